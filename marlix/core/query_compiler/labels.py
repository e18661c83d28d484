"""Construction of the query compiler, its column and row labels and dtypes: setting labels,
prefixes and suffixes of column labels, and setting and resetting the row index."""

import pandas
from pandas.api.extensions import no_default

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping


def _column_labels_of_levels(row_labels, columns):
    """The labels pandas' `reset_index` gives the levels as columns: their names, an unnamed
    single level "index" (or "level_0" beside a column "index"), unnamed levels "level_<i>"."""
    names = list(row_labels.names)
    if len(names) == 1:
        default = "index" if "index" not in columns else "level_0"
        labels = [default if names[0] is None else names[0]]
    else:
        labels = [f"level_{i}" if name is None else name for i, name in enumerate(names)]
    for label in reversed(labels):
        if label in columns:
            raise make_exception(ValueError, MarlixError.RESET_INDEX_COLUMN_EXISTS, f"cannot insert {label}, already exists")
    return labels


def known_empty(row_labels):
    """Whether the label objects are known to hold no rows, without counting them."""
    if isinstance(row_labels, DBMSIndex):
        return row_labels.known_length() == 0
    return isinstance(row_labels, DBMSPositionMapping) and row_labels._known_empty()


def _own_row_labels(frame, row_labels):
    """Whether `row_labels` were handed out by a frame over `frame`'s plan and stand for its
    own rows and level columns, perhaps under other names or with the levels in another
    order."""
    source = getattr(row_labels, "_dataframe", None)
    if source is None or source._query_tree is not frame._query_tree:
        return False
    current = frame.index
    if isinstance(row_labels, DBMSPositionMapping) and isinstance(current, DBMSPositionMapping):
        return row_labels._same_rows_as(current)
    if isinstance(row_labels, DBMSIndex) and isinstance(current, DBMSIndex):
        return sorted(row_labels.column_names) == sorted(current.column_names) and len(row_labels) == len(current)
    return False


def _refuse_set_index(message):
    return make_exception(NotImplementedError, MarlixError.SET_INDEX_OPTION_NOT_IMPLEMENTED, message)


def _refuse_reset_index(message):
    return make_exception(NotImplementedError, MarlixError.RESET_INDEX_OPTION_NOT_IMPLEMENTED, message)


def _length_mismatch(code, old_len, new_len):
    return make_exception(
        ValueError,
        code,
        f"Length mismatch: Expected axis has {old_len} elements, new values have {new_len} elements",
    )


class _KnownDtypes:
    """What Modin's frontend reads as `_modin_frame` to compare dtypes without a copy:
    a lazy frame always knows its dtypes from the plan."""

    has_materialized_dtypes = True

    def __init__(self, query_compiler):
        self._query_compiler = query_compiler

    @property
    def dtypes(self):
        return self._query_compiler.dtypes


def _empty_labels_alike(current, wanted):
    """Whether the empty pandas index `wanted` can be `current`'s own labels handed back: as
    many levels, of the same dtypes (in any order). Other empty labels (a DatetimeIndex put on
    a frame without rows) are new labels."""
    if getattr(current, "nlevels", 1) != wanted.nlevels:
        return False
    if isinstance(current, DBMSPositionMapping):
        return pandas.api.types.is_integer_dtype(wanted.dtype)
    held = current._to_pandas()
    if isinstance(wanted, pandas.MultiIndex):
        return sorted(map(str, held.dtypes)) == sorted(map(str, wanted.dtypes))
    return held.dtype == wanted.dtype


def _own_empty_labels_as(current, wanted):
    """`current`, labels known to hold no rows, as the empty pandas index `wanted` that they
    handed out came back: renamed, and with the levels in `wanted`'s order where it holds
    the same levels in another order (swaplevel, reorder_levels)."""
    if isinstance(current, DBMSIndex) and isinstance(wanted, pandas.MultiIndex) and wanted.nlevels == current.nlevels:
        held = current._to_pandas().levels
        order = []
        for level in wanted.levels:
            match = next(
                (p for p in range(len(held)) if p not in order and held[p].dtype == level.dtype and held[p].equals(level)),
                None,
            )
            if match is None:
                break
            order.append(match)
        if len(order) == len(held) and order != sorted(order):
            current = current._levels_in_order(order)
    return current.set_names(wanted.names)


class LabelsMixin:
    def __init__(self, dataframe):
        self._dataframe = dataframe

    def _set_columns(self, new_columns):
        old_len = len(self.columns)
        new_len = len(new_columns)
        if old_len != new_len:
            raise _length_mismatch(MarlixError.QUERY_COMPILER_SET_COLUMNS_LENGTH_MISMATCH, old_len, new_len)
        self._dataframe = self._dataframe.rename(new_col_labels=new_columns)

    def _get_columns(self):
        return self._dataframe.columns

    def _set_index(self, new_index):
        old_len = len(self.index)
        new_len = len(new_index)
        if old_len != new_len:
            raise _length_mismatch(MarlixError.QUERY_COMPILER_SET_INDEX_LENGTH_MISMATCH, old_len, new_len)
        current = self._dataframe.index
        if (
            isinstance(new_index, pandas.Index)
            and len(new_index) == 0
            and isinstance(current, (DBMSIndex, DBMSPositionMapping))
            and current._known_empty()
            and _empty_labels_alike(current, new_index)
        ):
            # The frame's own empty labels handed back, perhaps renamed or with their levels in
            # another order: names, dtypes and kept levels are all they hold.
            new_index = _own_empty_labels_as(current, new_index)
        if _own_row_labels(self._dataframe, new_index):
            # This frame's own labels, renamed or with their levels in another order: no
            # data moves.
            new_frame = self._dataframe.index_to_labels([new_index])
        elif isinstance(new_index, DBMSIndex):
            # Old label columns are discarded, not turned into data columns.
            base = self.reset_index(drop=True) if isinstance(self._dataframe.index, DBMSIndex) else self
            if any(label in base.columns for label in new_index.column_names):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.QUERY_COMPILER_SET_INDEX_TO_EXISTING_COLUMN_NAME,
                    "Marlix Internal Error: cannot set index to a DBMSIndex with the same name as a column yet",
                )
            label_columns = new_index._level_columns_query_compiler()
            new_frame = base.concat(1, label_columns).set_index_from_columns(keys=new_index.column_names)._dataframe
            new_frame.index.names = new_index.names
        elif isinstance(new_index, DBMSPositionMapping):
            raise make_exception(
                NotImplementedError,
                MarlixError.QUERY_COMPILER_SET_INDEX_TO_POSITION_MAPPING,
                "Cannot set index to a DBMSPositionMapping yet",
            )
        else:
            new_frame = self._dataframe.rename(new_row_labels=new_index)
        self._dataframe = new_frame

    def _get_index(self):
        row_labels = self._dataframe.index
        if isinstance(row_labels, (DBMSIndex, DBMSPositionMapping)) and row_labels._known_empty():
            # No labels to keep in the database: a frame known to hold no rows hands out a
            # pandas index.
            return row_labels._to_pandas()
        return row_labels

    columns = property(_get_columns, _set_columns)
    index = property(_get_index, _set_index)

    def has_multiindex(self, axis=0):
        # The label objects answer as pandas' index only once they are known to hold no rows;
        # asking the front end's question through `index` would count the rows to find out.
        row_labels = self._dataframe.index
        if axis == 0 and isinstance(row_labels, (DBMSIndex, DBMSPositionMapping)) and not known_empty(row_labels):
            return False
        return super().has_multiindex(axis)

    def get_index_names(self, axis=0):
        # The names of the row labels are theirs whether or not the frame holds rows: asking
        # for them counts nothing (a groupby asks before it is planned).
        if axis == 0 and isinstance(self._dataframe.index, (DBMSIndex, DBMSPositionMapping)):
            return self._dataframe.index.names
        return self.get_axis(axis).names

    def set_index_names(self, names, axis=0):
        # The frame's own row labels take the names: a frame known to hold no rows hands out
        # a new pandas index each time, which would take them and lose them.
        (self._dataframe.index if axis == 0 else self.columns).names = names

    @property
    def dtypes(self):
        return self._dataframe.dtypes

    @property
    def _modin_frame(self):
        return _KnownDtypes(self)

    @property
    def debug_vis(self):
        return self._dataframe.debug_vis

    # --- prefixes and suffixes of column labels ----------------------------------------

    def _with_column_labels(self, new_labels):
        # The copy takes the new labels; the frame shared with this compiler is not changed.
        renamed = self.copy()
        renamed.columns = new_labels
        return renamed

    def add_prefix(self, prefix, axis=1):
        if axis != 1:
            raise make_exception(
                NotImplementedError, MarlixError.ADD_PREFIX_AXIS_0, "add_prefix() on axis=0 is not supported yet"
            )
        # pandas works the labels out (each level of a MultiIndex on its own).
        labels = pandas.DataFrame(columns=self.columns).add_prefix(prefix, axis=1).columns
        return self._with_column_labels(labels)

    def add_suffix(self, suffix, axis=1):
        if axis != 1:
            raise make_exception(
                NotImplementedError, MarlixError.ADD_SUFFIX_AXIS_0, "add_suffix() on axis=0 is not supported yet"
            )
        labels = pandas.DataFrame(columns=self.columns).add_suffix(suffix, axis=1).columns
        return self._with_column_labels(labels)

    # --- setting and resetting the row index ---------------------------------------------

    def set_index_from_columns(self, keys, drop=True, append=False):
        if not drop:
            raise _refuse_set_index("set_index() that keeps the columns (drop=False) is not implemented yet")
        if append:
            raise _refuse_set_index("set_index() that appends to the row index (append=True) is not implemented yet")
        if len(keys) > 0 and isinstance(keys[0], DBMSIndex):
            return self.__constructor__(self._dataframe.index_to_labels(keys))
        if len(keys) == 0:
            raise make_exception(ValueError, MarlixError.SET_INDEX_WITHOUT_KEYS, "Must pass non-zero number of levels/codes")
        if isinstance(self.columns, pandas.MultiIndex):
            # A text key may name a column whose lower levels are empty ("a" for ("a", "")).
            raise _refuse_set_index("set_index() on columns with several levels is not implemented yet")
        not_text = [key for key in keys if not isinstance(key, str)]
        if not_text:
            # Row-label levels are named by text in the database.
            raise _refuse_set_index(f"set_index() on column labels that are not text {not_text} is not implemented yet")
        return self.__constructor__(self._dataframe.to_labels(list(keys)))

    def reset_index(
        self, level=None, drop=False, col_level=0, col_fill="", allow_duplicates=no_default, names=None
    ):
        row_labels = self._dataframe.index
        if (
            isinstance(row_labels, DBMSPositionMapping)
            and drop
            and row_labels.is_true_labels()
            and not row_labels._has_names()
        ):
            # The labels are already the positions 0 to n-1 (a name would go with the reset).
            return self.copy()
        if level is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.RESET_INDEX_LEVEL_NOT_SUPPORTED,
                "Resetting a specific level of an index is not yet supported",
            )
        # False is pandas' own behaviour (a label already among the columns is refused), which
        # Modin's Series passes by name; only allowing duplicates is not carried out.
        if allow_duplicates is not no_default and allow_duplicates is not False:
            raise make_exception(
                NotImplementedError,
                MarlixError.RESET_INDEX_ALLOW_DUPLICATES_NOT_SUPPORTED,
                "reset_index() does not support `allow_duplicates`",
            )
        if not drop:
            if names is not None:
                raise _refuse_reset_index("reset_index() with `names` is not implemented yet")
            if isinstance(self.columns, pandas.MultiIndex):
                raise _refuse_reset_index("reset_index() into columns with several levels is not implemented yet")
        if drop or not isinstance(row_labels, DBMSIndex):
            return self.__constructor__(self._dataframe.from_labels(drop))
        level_labels = _column_labels_of_levels(row_labels, self.columns)
        frame = self._dataframe.from_labels(drop)
        if level_labels != list(row_labels.column_names):
            # The levels keep their database columns; only the labels pandas shows change.
            labels = pandas.Index(level_labels).append(self.columns)
            dtypes = frame.dtypes.copy()
            dtypes.index = labels
            frame = frame.__constructor__(frame._query_tree, labels, frame._row_labels_cache, dtypes, None)
        return self.__constructor__(frame)
