"""What the row-label objects answer as a pandas `Index` beyond their own members: the array
and iteration protocols, the shape, comparisons and arithmetic, level reordering and the
conversion of a slice of labels into positions.

Answers that are as long as the index (an array, a list, a mask) are the labels read into
memory, which is refused above the row-transfer limit. A row-label object that keeps its labels
in the database computes there what it can: comparisons and arithmetic with one value, and the
counts that place the ends of a slice."""

import operator
import weakref

import numpy as np
import pandas

from marlix.core.error_codes import MarlixError, make_exception

# Comparison operators: each answers one truth value per label.
_COMPARISONS = {
    "__eq__": ("eq", operator.eq),
    "__ne__": ("ne", operator.ne),
    "__lt__": ("lt", operator.lt),
    "__le__": ("le", operator.le),
    "__gt__": ("gt", operator.gt),
    "__ge__": ("ge", operator.ge),
}

# Arithmetic operators: each answers a new index.
_ARITHMETIC = {
    "__add__": ("add", operator.add),
    "__sub__": ("sub", operator.sub),
    "__mul__": ("mul", operator.mul),
    "__truediv__": ("truediv", operator.truediv),
    "__floordiv__": ("floordiv", operator.floordiv),
    "__mod__": ("mod", operator.mod),
    "__pow__": ("pow", operator.pow),
    "__radd__": ("radd", lambda left, right: right + left),
    "__rsub__": ("rsub", lambda left, right: right - left),
    "__rmul__": ("rmul", lambda left, right: right * left),
    "__rtruediv__": ("rtruediv", lambda left, right: right / left),
    "__rfloordiv__": ("rfloordiv", lambda left, right: right // left),
    "__rmod__": ("rmod", lambda left, right: right % left),
    "__rpow__": ("rpow", lambda left, right: right**left),
}


def _operator(name, kind):
    query_compiler_name, in_memory = (_COMPARISONS if kind == "compare" else _ARITHMETIC)[name]

    def apply(self, other):
        return self._binary_operation(kind, query_compiler_name, in_memory, other)

    apply.__name__ = name
    return apply


class _HandingFrame:
    """The frame that handed out a row-label object (its `index`), which the labels' own
    operations read (a check of their columns, a display of a few, a reindex by them): held
    weakly, beside what makes an equal frame again once it is gone. The frame holds its labels,
    so a strong reference back would make a cycle of every frame whose labels were asked, which
    only the garbage collector frees, late, and with it the system's tables that the frame's
    reads hold: their DROP could then run only at the next statement (see `release_with`)."""

    def __get__(self, labels, owner=None):
        if labels is None:
            return self
        held = labels.__dict__.get("_handing_frame")
        if held is None:
            raise make_exception(AttributeError, MarlixError.OBJECT_HAS_NO_ATTRIBUTE, "_dataframe")
        reference, (constructor, tree, column_labels, row_labels, dtypes, positions) = held
        frame = reference()
        if frame is None:
            # The same plan, columns and dtypes under these labels (the frame's own, or those
            # it held when these labels are a copy or another order of its levels).
            frame = constructor(tree, column_labels, labels if row_labels is None else row_labels, dtypes, positions)
            labels.__dict__["_handing_frame"] = (weakref.ref(frame), held[1])
        return frame

    def __set__(self, labels, frame):
        own = frame._row_labels_cache
        parts = (
            frame.__constructor__,
            frame._query_tree,
            frame._column_labels_cache,
            None if own is labels else own,
            frame._column_types_cache,
            frame._row_positions_cache,
        )
        labels.__dict__["_handing_frame"] = (weakref.ref(frame), parts)


class PandasIndexProtocol:
    """pandas `Index` behaviour shared by the row-label objects. A subclass gives
    `_to_pandas()` (its labels as a pandas index) and `_binary_operation`."""

    # Comparisons answer element-wise, yet the objects stay usable as keys by identity (the
    # frames and the caches hold them).
    __hash__ = object.__hash__

    ndim = 1

    _dataframe = _HandingFrame()

    def __array__(self, dtype=None):
        return np.asarray(self._to_pandas(), dtype=dtype)

    def __iter__(self):
        return iter(self._to_pandas())

    def tolist(self):
        return self._to_pandas().tolist()

    to_list = tolist

    def to_numpy(self, *args, **kwargs):
        return self._to_pandas().to_numpy(*args, **kwargs)

    @property
    def values(self):
        return self._to_pandas().values

    @property
    def shape(self):
        return (len(self),)

    @property
    def size(self):
        return len(self)

    @property
    def empty(self):
        return len(self) == 0

    # --- the labels handed to the user ---------------------------------------------------
    #
    # Someone who asks a frame for its labels gets the pandas index they stand for, read into
    # memory once per label object (above the row-transfer limit, the label object itself).
    # The index is the user's to rename, as a pandas frame's own index is: names set on it
    # are this object's names from then on. Names set here (`rename_axis`) give the frame a
    # renamed index, as pandas does, and leave the one handed out as it was.

    def _fits_in_memory(self):
        return True

    def _labels_changed_since(self, view):
        """Whether the labels stand for other rows than those of `view`, handed out before."""
        return False

    def _labels_version(self):
        """What `_labels_changed_since` compares with: kept with the labels handed out."""
        return None

    def handed_to_user(self):
        view = self.__dict__.get("_user_view")
        if view is not None and self._labels_changed_since(view):
            # Rows written into the table since: the labels handed out are those of the rows now.
            self._adopt_names_set_by_user()
            view = None
        if view is None:
            if not self._fits_in_memory():
                return self
            # A copy: the index this object keeps may be shared with other label objects.
            version = self._labels_version()
            view = self._to_pandas().copy()
            if isinstance(view, pandas.MultiIndex) and self._rows_may_be_fewer_than_levels_source():
                # The levels pandas keeps through a selection of the rows they were made of are
                # read where a user asks for the labels themselves, not for each read of a frame.
                view = self.on_kept_levels(view, read_source=True)
            self.__dict__["_user_view"] = view
            self.__dict__["_user_view_version"] = version
            self.__dict__["_user_view_names"] = list(view.names)
        return view

    def _rows_may_be_fewer_than_levels_source(self):
        """Whether these labels' levels were made of data whose rows these may not all be."""
        from marlix.core.dataframe.binary_operators import _rows_chain

        source = getattr(self, "levels_source", None)
        frame = getattr(self, "_dataframe", None)
        if source is None or frame is None:
            return False
        return not any(node is source[0] for node in _rows_chain(frame._query_tree.get_root()))

    def handed_out_as(self, labels):
        """Whether `labels` is the pandas index this object handed to the user."""
        return labels is not None and labels is self.__dict__.get("_user_view")

    def _adopt_names_set_by_user(self):
        view = self.__dict__.get("_user_view")
        if view is not None:
            names = list(view.names)
            if names != self.__dict__["_user_view_names"]:
                self.__dict__["_user_view_names"] = names
                self._take_names(names)

    def _show_names_to_user(self, names):
        view = self.__dict__.get("_user_view")
        if view is not None and list(view.names) != list(names):
            view = view.set_names(list(names))
            self.__dict__["_user_view"] = view
            self.__dict__["_user_view_names"] = list(view.names)

    def duplicated(self, keep="first"):
        return self._to_pandas().duplicated(keep=keep)

    def _binary_operation(self, kind, query_compiler_name, in_memory, other):
        return in_memory(self._to_pandas(), other)

    for _name in _COMPARISONS:
        locals()[_name] = _operator(_name, "compare")
    for _name in _ARITHMETIC:
        locals()[_name] = _operator(_name, "arithmetic")
    del _name

    def __neg__(self):
        return -self._to_pandas()

    def __abs__(self):
        return abs(self._to_pandas())
