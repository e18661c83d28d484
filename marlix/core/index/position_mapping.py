"""`DBMSPositionMapping`: row labels held in memory as the positions of the row-order column,
and `bool_range_array`, the boolean mask its comparisons build."""

from typing import Any

import numpy as np
import pandas
from pandas.core.indexes.frozen import FrozenList
from pandas.api.types import is_integer, is_list_like, is_scalar

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index.pandas_protocol import PandasIndexProtocol


class bool_range_array:
    """A boolean mask that is true on one run of offsets, kept as three integers."""

    def __init__(self, size, start, stop):
        self._size = size
        self._start = start
        self._stop = stop

    def __repr__(self) -> str:
        return f"{self.__class__.__name__}(N={self._size:},start={self._start:}, stop={self._stop:})"

    def __array__(self, dtype=None):
        return np.concatenate(
            [
                np.repeat([False], self._start),
                np.repeat([True], self._stop - self._start),
                np.repeat([False], self._size - self._stop),
            ]
        )

    def __contains__(self, key):
        if isinstance(key, str):
            try:
                key = pandas.Timestamp(key)
            except Exception:
                return False
        return key in self.__array__()


# The mapping's own fields and copy hooks, which must never be looked up on its positions.
_NOT_FORWARDED = frozenset(
    {"position_map", "_positions", "_is_reset", "_true_labels", "_counted_later", "_label_names", "_dataframe", "_handing_frame",
     "_user_view", "_user_view_names",
     "__deepcopy__", "__copy__", "__getstate__", "__setstate__",
     # What the plan's own labels tell beside pandas' (database_index.py): positions have
     # none of it, and looking it up on them would count the table.
     "shown_as_levels", "kept_levels", "levels_source", "positions_when_empty", "dtypes_when_empty", "level_from_labels",
     "unnamed_when_empty"}
)


class _PositionOutOfBounds(IndexError, KeyError):
    """An offset outside the rows: pandas' kind (IndexError), and the kind callers of the
    one-offset check catch (KeyError)."""

    def __str__(self):
        return IndexError.__str__(self)


class DBMSPositionMapping(PandasIndexProtocol):
    """Row labels held in memory: for each row, in row order, its value of the order
    column (its position). A reset mapping shows separate true labels instead.

    A mapping may also be counted later: the labels are `start`, `start` + 1, ... and the
    number of rows is counted only when something asks for it (a length, every label). Its
    order values are then the positions shifted by the plan's known order offset, or not known
    in memory at all (`order_values_known`), when the plan's order column has gaps."""

    def __init__(self, positions, is_reset=False, true_labels=None):
        assert isinstance(positions, pandas.Index), "Incorrect positions mapping type"
        assert true_labels is None or isinstance(true_labels, pandas.Index), "Incorrect true labels type"
        self._positions = positions
        self._is_reset = is_reset
        self._true_labels = true_labels
        self._counted_later = None
        self._label_names = None

    @classmethod
    def counted_later(cls, start, count_rows, order_offset):
        """Labels `start`, `start` + 1, ... of as many rows as `count_rows()` answers, asked
        only when needed; `order_offset` is the plan's (order value = offset + position), or
        None when the order values are not the positions shifted, or the plan's own question
        that answers it.

        Both are asked afresh each time, never kept: the rows of a table read in place follow
        the table as it is now, and a write into it changes their count and, where it deleted
        rows, their order values."""
        mapping = cls.__new__(cls)
        mapping._positions = None
        mapping._true_labels = None
        mapping._is_reset = None
        mapping._counted_later = (int(start), count_rows, order_offset)
        mapping._label_names = None
        return mapping

    # --- the three views of the rows ----------------------------------------------------

    def _count(self):
        start, count_rows, _ = self._counted_later
        return int(count_rows())

    def _order_offset(self):
        order_offset = self._counted_later[2]
        return order_offset() if callable(order_offset) else order_offset

    @staticmethod
    def _kept_range(kept, start, count):
        # The range made for the same rows before, so that its names and identity carry over.
        if kept is not None and kept.start == start and len(kept) == count:
            return kept
        return pandas.RangeIndex(start, start + count)

    @property
    def position_map(self):
        self._adopt_names_set_by_user()
        if self._counted_later is not None:
            order_offset = self._order_offset()
            if order_offset is None:
                raise make_exception(
                    RuntimeError,
                    MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR,
                    "Marlix Internal Error: the order values of these rows are not known in memory",
                )
            self._positions = self._kept_range(self._positions, order_offset, self._count())
        return self._positions

    @property
    def is_reset(self):
        if self._counted_later is not None:
            return self._order_offset() != self._counted_later[0]
        return self._is_reset

    @property
    def true_labels(self):
        self._adopt_names_set_by_user()
        if self._counted_later is not None and self.is_reset:
            self._true_labels = self._kept_range(self._true_labels, self._counted_later[0], self._count())
        return self._true_labels

    def _labels_changed_since(self, view):
        return self._counted_later is not None and len(view) != self._count()

    def is_counted_later(self):
        return self._counted_later is not None

    def _known_empty(self):
        """Whether the mapping is known to hold no rows without counting them."""
        if self._counted_later is not None:
            # A plan's count known with no statement (`QueryTree.get_num_rows` of a plan).
            tree = getattr(self._counted_later[1], "__self__", None)
            root = getattr(tree, "get_root", None)
            return root is not None and root().known_row_count() == 0
        return len(self._positions) == 0

    def _same_rows_as(self, other):
        """Whether two mappings over one plan stand for the same rows, names aside."""
        if self._counted_later is not None or other._counted_later is not None:
            return self._counted_later is not None and other._counted_later is not None and (
                (self._counted_later[0], self._order_offset()) == (other._counted_later[0], other._order_offset())
            )
        return self.is_reset == other.is_reset and self.position_map.equals(other.position_map)

    def order_values_known(self):
        """Whether the order value of each row can be told in memory (`position_map`)."""
        return self._counted_later is None or self._order_offset() is not None

    def labels_start(self):
        """The first label of a mapping counted later."""
        return self._counted_later[0]

    def first_labels(self, count):
        """The labels of the first `count` rows, without counting the rows."""
        self._adopt_names_set_by_user()
        if self._counted_later is not None:
            start = self._counted_later[0]
            labels = pandas.RangeIndex(start, start + count)
            return labels if self._label_names is None else labels.set_names(self._label_names)
        return self._to_pandas()[:count]

    def copy(self, name=None, deep=False):
        if deep:
            raise make_exception(
                ValueError,
                MarlixError.DBMS_POSITION_MAPPING_COPY_DEEP_NOT_IMPLEMENTED,
                "DBMSPositionMapping.copy not implemented for `deep=True`.",
            )
        new_index = self._detached_copy()
        if name is not None:
            new_index.names = name if is_list_like(name) and not isinstance(name, tuple) else [name]
        if "_handing_frame" in self.__dict__:
            new_index._dataframe = self._dataframe.copy()
        return new_index

    def _detached_copy(self):
        """A copy with no back reference to a frame: the positions and labels are shared,
        which is safe because naming replaces them rather than changing them."""
        self._adopt_names_set_by_user()
        if self._counted_later is not None:
            new_index = type(self).counted_later(*self._counted_later)
        else:
            new_index = type(self)(self.position_map, self.is_reset, self.true_labels)
        new_index._label_names = self._label_names
        return new_index

    # --- names --------------------------------------------------------------------------
    #
    # The names are those of the labels shown: the true labels of a reset mapping, else the
    # positions. Those index objects may be shared with other mappings, so a new name
    # replaces them with renamed views instead of renaming them in place.

    # A mapping counted later keeps its names apart, so that naming it counts nothing.

    def _get_names(self):
        self._adopt_names_set_by_user()
        if self._counted_later is not None:
            return FrozenList(self._label_names or [None])
        return self._to_pandas().names

    def _take_names(self, names):
        if self._counted_later is not None:
            self._label_names = list(names)
            return
        # The labels hold the names from now on, over those a selection of a mapping counted
        # later carried apart.
        self._label_names = None
        if self.is_reset:
            self._true_labels = self.true_labels.set_names(names)
        else:
            self._positions = self.position_map.set_names(names)

    def _set_names(self, names):
        self._take_names(names)
        self._show_names_to_user(names)

    names = property(_get_names, _set_names)

    def _get_name(self):
        return self.names[0]

    def _set_name(self, name):
        self.names = [name]

    name = property(_get_name, _set_name)

    def rename(self, name, inplace=False):
        """pandas' `rename` of an index: its name."""
        return self.set_names(name, inplace=inplace)

    def set_names(self, names, level=None, inplace=False):
        target = self if inplace else self.copy()
        # An empty index with these names answers what pandas' set_names gives them.
        target.names = pandas.Index([], dtype="int64", name=None).set_names(self.names).set_names(names, level=level).names
        return None if inplace else target

    def _has_names(self):
        return any(name is not None for name in self.names)

    def _offsets_key(self, item):
        """The key as pandas' `iloc` reads it: a slice, or an array of offsets counted from
        the start (negative offsets count from the end); an offset outside the rows fails."""
        if isinstance(item, slice):
            return item
        key = np.asarray(item)
        size = len(self)
        if key.dtype == bool:
            if len(key) != size:
                raise make_exception(
                    _PositionOutOfBounds,
                    MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR,
                    f"Boolean index has wrong length: {len(key)} instead of {size}",
                )
            return np.flatnonzero(key)
        if key.size == 0:
            return np.array([], dtype=np.int64)
        if key.dtype.kind not in "iu":
            raise make_exception(
                _PositionOutOfBounds,
                MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR,
                str(key),
            )
        key = key.astype(np.int64).ravel()
        if (key >= size).any() or (key < -size).any():
            raise make_exception(_PositionOutOfBounds, MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR, str(key))
        return np.where(key < 0, key + size, key)

    def __getitem__(self, item):
        if is_scalar(item):
            # One label, as pandas' Index answers it: a reset mapping shows its true labels.
            labels = self.true_labels if self.is_reset else self.position_map
            if not is_integer(item):
                return labels[item]
            try:
                return labels[item]
            except IndexError:
                raise make_exception(
                    _PositionOutOfBounds,
                    MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR,
                    "index " + str(item) + " is out of bounds for axis 0 with size " + str(len(self)),
                ) from None
        key = self._offsets_key(item)
        if not self.order_values_known():
            # Only the database knows these rows' order values: the labels selected, as pandas
            # selects them from an index (a transposed frame's columns, say).
            return self._to_pandas()[key]
        positions = self.position_map
        if isinstance(key, slice):
            new_positions = positions[key]
        elif (
            isinstance(positions, pandas.RangeIndex)
            and positions.step == 1
            and len(key) > 0
            and (len(key) == 1 or bool((np.diff(key) == 1).all()))
        ):
            # Consecutive ascending offsets of a range stay a range: constant size.
            new_positions = pandas.RangeIndex(positions.start + key[0], positions.start + key[-1] + 1)
        else:
            new_positions = positions[key]
        new_true_labels = self.true_labels[key] if self.is_reset else None
        if isinstance(new_positions, pandas.RangeIndex) and not self.is_reset and positions.name is not None:
            new_positions = new_positions.rename(positions.name)
        selected = DBMSPositionMapping(new_positions, self.is_reset, new_true_labels)
        # A mapping counted later keeps its names apart from its positions.
        selected._label_names = self._label_names
        return selected

    def _comparison_mask(self, other, op_name, member):
        if not is_integer(other):
            raise make_exception(TypeError, member, str(other))
        labels = self._to_pandas()
        size = len(labels)
        if isinstance(labels, pandas.RangeIndex) and labels.step == 1:
            # True on one run of rows: the rows whose label is at least (at most) `other`.
            if op_name == "ge":
                start, stop = min(max(other - labels.start, 0), size), size
            else:
                start, stop = 0, min(max(other - labels.start + 1, 0), size)
            return bool_range_array(size, start, stop).__array__()
        values = np.asarray(labels)
        return values >= other if op_name == "ge" else values <= other

    def __ge__(self, other):
        return self._comparison_mask(other, "ge", MarlixError.DBMS_POSITION_MAPPING_GE_INVALID_COMPARISON)

    def __le__(self, other):
        return self._comparison_mask(other, "le", MarlixError.DBMS_POSITION_MAPPING_LE_INVALID_COMPARISON)

    def _to_pandas(self) -> pandas.Index:
        self._adopt_names_set_by_user()
        labels = self.true_labels if self.is_reset else self.position_map
        if self._label_names is not None:
            labels = labels.set_names(self._label_names)
        return labels

    def reset(self):
        if self._counted_later is not None:
            _, count_rows, order_offset = self._counted_later
            return DBMSPositionMapping.counted_later(0, count_rows, order_offset)
        # The labels 0 to n-1 of a reset carry no name, as pandas' reset_index gives them.
        return DBMSPositionMapping(self.position_map.rename(None), True, pandas.RangeIndex(len(self.position_map)))

    def is_true_labels(self):
        """Whether the labels shown are the positions 0, 1, ..."""
        if self._counted_later is not None:
            return self._counted_later[0] == 0
        labels = self._to_pandas()
        if len(labels) == 0:
            # No labels of another dtype (no fractions of a quantile) stand for positions.
            return labels.dtype.kind in "iu"
        return isinstance(labels, pandas.RangeIndex) and labels.start == 0 and labels.step == 1

    @property
    def type(self):
        return np.dtype("int64")

    def __getattr__(self, item):
        if item == "get_type":
            return np.dtype("int64")
        if item in _NOT_FORWARDED:
            # Not forwarded: the fields may not be set yet (during unpickling), and a copy of
            # the mapping must be a mapping, not a copy of its labels.
            raise make_exception(AttributeError, MarlixError.OBJECT_HAS_NO_ATTRIBUTE, item)
        # What pandas would answer for the labels shown (a reset mapping's true labels).
        return self._to_pandas().__getattribute__(item)

    def __repr__(self):
        return repr(self._to_pandas())

    def __len__(self):
        if self._counted_later is not None:
            return self._count()
        return len(self.position_map)

    def _marlix_dtypes_list(self):
        if self._counted_later is not None:
            return [np.dtype("int64")]
        return [np.dtype(self.position_map.dtype)]

    def equals(self, other: Any) -> bool:
        # Imported here: the database-held index refers to this module when it loads.
        from marlix.core.index.database_index import DBMSIndex

        if isinstance(other, DBMSIndex):
            return other.equals(self)
        if isinstance(other, DBMSPositionMapping):
            other = other._to_pandas()
        if not isinstance(other, pandas.Index):
            return False
        return self._to_pandas().equals(other)

    def get_indexer_for(self, locs) -> "np.ndarray[np.intp]":
        # The positions of labels among the labels shown, which are the order values only
        # where the mapping is not reset.
        return self._to_pandas().get_indexer_for(locs)
