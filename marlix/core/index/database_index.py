"""`DBMSIndex`: row labels held as columns of the lazy frame's query tree, one per level, and
`DBMSDateTimeIndex`, a one-level datetime index with a frequency. The class holds the levels'
names, dtypes and name mappings; its checks and display come from mixins."""

import numpy as np
import pandas
from pandas.api.types import is_list_like, pandas_dtype
from pandas.core.indexes.frozen import FrozenList
from pandas.tseries.frequencies import to_offset

from marlix.core.common import (
    __MARLIX_AGG_OTHER_COL_ID__,
    __MARLIX_AGG_OTHER_COL_NAME__,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    __UNNAMED_INDEX_COLUMN__,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index.database_checks import DatabaseChecksMixin, _refuse_above_row_limit, _row_transfer_limit
from marlix.core.index.display import DisplayMixin
from marlix.core.index.pandas_protocol import PandasIndexProtocol

# Level labels the engine makes up for levels that pandas shows without a name.
_GENERATED_LEVEL_LABELS = frozenset(
    (
        __MARLIX_ROW_LABELS_COLUMN_NAME__,
        __UNNAMED_INDEX_COLUMN__,
        __MARLIX_ORDER_COLUMN_NAME__,
        __MARLIX_AGG_OTHER_COL_ID__,
        __MARLIX_AGG_OTHER_COL_NAME__,
    )
)


def is_generated_level_label(label):
    """Whether a level label is one the engine made up (the row-labels column, numbered
    or not, and the other reserved names), which pandas shows as an unnamed level."""
    if label in _GENERATED_LEVEL_LABELS:
        return True
    suffix = label[len(__MARLIX_ROW_LABELS_COLUMN_NAME__) :]
    return label.startswith(__MARLIX_ROW_LABELS_COLUMN_NAME__) and suffix.isdigit()


class DBMSIndex(DatabaseChecksMixin, DisplayMixin, PandasIndexProtocol):
    """Row labels held as columns of the lazy frame's query tree, one per level."""

    _supports_partial_string_indexing = False

    def __init__(self, column_names, dtypes, length, column_name_mappings=None):
        if not isinstance(column_names, list) or not all(isinstance(name, str) for name in column_names):
            raise make_exception(
                ValueError,
                MarlixError.INDEX_INIT_WITH_INVALID_COLUMN_NAMES,
                "Initializing DBMSIndex with invalid column_names " + str(column_names),
            )
        if not isinstance(dtypes, list):
            raise make_exception(
                TypeError,
                MarlixError.INDEX_INIT_WITH_INVALID_DTYPES,
                "Initializing DBMSIndex with invalid dtypes " + str(dtypes),
            )
        if len(column_names) != len(dtypes):
            raise make_exception(
                ValueError,
                MarlixError.INDEX_INIT_COLUMN_NAMES_DTYPES_LENGTH_MISMATCH,
                "column_names " + str(column_names) + " and dtypes " + str(dtypes) + " must have same " + "length",
            )
        self.column_names = column_names
        self._column_name_mappings = column_name_mappings
        self._dtypes = [pandas_dtype(dtype) for dtype in dtypes]
        self._count_rows = None
        self.length = length
        self._is_monotonic_increasing = False
        self._is_monotonic_decreasing = False
        self._monotonic_set = False
        self._hasnans = False
        self._hasnans_set = False
        # pandas labels the rows of a merge that gives none 0 to n-1, whatever labels the
        # rows it gives would have had: the plan node of that merge (see
        # `labels_are_positions_when_empty`), or False.
        self.positions_when_empty = False
        # Whether those positions go unnamed (a frame's duplicated() of no rows).
        self.unnamed_when_empty = False
        # The level dtypes pandas shows once no label is left, where they are not the plan's
        # (group keys of booleans held as objects are booleans while a key is there, objects
        # when there is none), or None.
        self.dtypes_when_empty = None
        # A level made of other frames' row labels, which pandas shows as positions where none
        # of those has a row (see `level_of_positions_when_empty`): (its position, those
        # labels and their plans' roots), or None.
        self.level_from_labels = None
        # A one-level label set that pandas shows as a MultiIndex of one level (the counts
        # of a frame's value_counts of one column).
        self.shown_as_levels = False
        if len(column_names) > 1:
            self._multiindex_name = None
            # pandas' own levels where they are known without a query (labels uploaded from
            # memory): pandas keeps a MultiIndex's levels through row selections, unused
            # values and all, so an empty selection still has them.
            self.kept_levels = None
            # Where the levels were made from the data (set_index, a group-by's keys): the plan
            # node and its level columns, whose distinct values are pandas' levels. They are
            # read only for labels of no rows, whose levels nothing else tells (see
            # `on_kept_levels`), or None.
            self.levels_source = None

    # --- the number of rows ---------------------------------------------------------
    #
    # A frame's rows are counted only when something asks for their number: until then the
    # length is None and the frame's plan is asked at each read of `length`. The plan keeps its
    # count while the user's tables it reads are unchanged, and counts them again once they
    # may have changed.

    @property
    def length(self):
        if self._length is None and self._count_rows is not None:
            return int(self._count_rows())
        return self._length

    @length.setter
    def length(self, value):
        self._length = value

    def known_length(self):
        """The number of rows when it is fixed, None otherwise (a plan's count, which a write
        into a table it reads changes, included); counts nothing."""
        return self._length

    def count_rows_with(self, count_rows):
        """Where the length is not known, `count_rows()` gives it when it is first asked for."""
        if self._length is None:
            self._count_rows = count_rows

    # Labels held in the database change with the user's tables they are read from: those
    # handed out are kept with the versions of the tables, as the plan's count is.

    def _plan_root(self):
        tree = getattr(self._count_rows, "__self__", None)
        return tree.get_root() if hasattr(tree, "get_root") else None

    def _labels_version(self):
        from marlix.core.query_tree.base import count_version

        root = self._plan_root()
        return None if root is None else count_version(root)

    def _labels_changed_since(self, view):
        from marlix.core.query_tree.base import count_holds

        root = self._plan_root()
        return root is not None and not count_holds(root, self.__dict__.get("_user_view_version"), confirm=True)

    def _carry_length_to(self, new_index):
        new_index._length = self._length
        new_index._count_rows = self._count_rows
        return new_index

    # --- name mappings --------------------------------------------------------------

    def get_database_column_name(self, dataframe_column_name):
        if self._column_name_mappings is None:
            return dataframe_column_name
        return self._column_name_mappings.get_db_name_from_df_name(dataframe_column_name)

    def get_dataframe_column_name(self, database_column_name):
        if self._column_name_mappings is None:
            return database_column_name
        return self._column_name_mappings.get_df_name_from_db_name(database_column_name)

    def get_db_to_df_map(self):
        return self._column_name_mappings

    def get_index_database_column_names(self):
        if self._column_name_mappings is None:
            return self.column_names
        return self._column_name_mappings.get_database_names_from_dataframe_names(self.column_names)

    def _marlix_set_pandas_index_names(self, names):
        self._marlix_pandas_index_names = names

    def _is_memory_usage_qualified(self):
        return True

    def __len__(self):
        return self.length

    def _known_empty(self):
        return self.length == 0

    def get_indexer_for(self, locs):
        raise make_exception(
            NotImplementedError,
            MarlixError.INDEX_GET_INDEXER_FOR_NOT_IMPLEMENTED,
            "Marlix internal error: get_indexer_for not implemented for DBMSIndex",
        )

    # --- dtypes, names and copies ------------------------------------------------------

    def _marlix_dtypes_list(self):
        return self._dtypes

    def dtypes_shown(self, empty):
        """The level dtypes pandas shows of these labels, `empty` telling whether none is left."""
        dtypes = self.dtypes_when_empty if empty and self.dtypes_when_empty is not None else self._dtypes
        if empty and self.level_from_labels is not None:
            position, sources = self.level_from_labels
            if all(labels.labels_are_positions_when_empty(root) for labels, root in sources):
                dtypes = [*dtypes[:position], np.dtype("int64"), *dtypes[position + 1 :]]
        return dtypes

    def level_of_positions_when_empty(self, position, frames):
        """Level `position` of these labels holds the row labels of `frames`: where pandas
        labels each of those by positions once it has no row (a merge's rows), the level of
        no labels is of positions too."""
        sources = [(frame.index, frame._query_tree.get_root()) for frame in frames]
        if all(getattr(labels, "positions_when_empty", False) is not False for labels, _ in sources):
            self.level_from_labels = (position, sources)

    @property
    def dtype(self):
        if len(self.column_names) > 1:
            return np.dtype("O")
        return self._dtypes[0]

    @property
    def dtypes(self):
        if len(self.column_names) == 1:
            raise make_exception(
                AttributeError,
                MarlixError.INDEX_WITH_ONE_COLUMN_HAS_NO_DTYPES,
                "Index of type " + str(self._dtypes[0]) + " has no attribute 'dtypes'",
            )
        names = [f"level_{i}" if name is None else name for i, name in enumerate(self.names)]
        return pandas.Series(self._dtypes, index=names, dtype="object")

    @property
    def nlevels(self):
        return len(self.column_names)

    def copy(self, name=None, deep=False, same_column_names_in_qt_df=False):
        if deep:
            raise make_exception(
                NotImplementedError,
                MarlixError.INDEX_COPY_DEEP_NOT_IMPLEMENTED,
                "Index.copy with `deep=True` is not implemented.",
            )
        mapping = self.get_db_to_df_map() if same_column_names_in_qt_df is False else None
        new_index = self._carry_length_to(self._same_levels(None, mapping))
        self._carry_over_to_copy(new_index, name)
        return new_index

    def _same_levels(self, length, column_name_mappings, dtypes=None):
        """A new index of the same kind over the same level columns, with the names pandas
        shows; `length` rows (None: not counted) and, where given, new level dtypes."""
        self._adopt_names_set_by_user()
        new_index = self._new_of_same_kind(
            list(self.column_names), list(self._dtypes if dtypes is None else dtypes), length, column_name_mappings
        )
        if hasattr(self, "_marlix_pandas_index_names"):
            new_index._marlix_pandas_index_names = list(self._marlix_pandas_index_names)
        if len(self.column_names) > 1:
            new_index._multiindex_name = self._multiindex_name
            if dtypes is None or list(dtypes) == self._dtypes:
                new_index.kept_levels = self.kept_levels
                new_index.levels_source = self.levels_source
        if dtypes is None or list(dtypes) == self._dtypes:
            new_index.positions_when_empty = self.positions_when_empty
            new_index.unnamed_when_empty = self.unnamed_when_empty
            new_index.dtypes_when_empty = self.dtypes_when_empty
            new_index.level_from_labels = self.level_from_labels
            if getattr(self, "are_group_keys", False):
                # The same keys, whichever rows are kept and in whatever order.
                new_index.are_group_keys = True
                new_index.missing_keys_as_held = getattr(self, "missing_keys_as_held", False)
        new_index.shown_as_levels = self.shown_as_levels
        return new_index

    def _detached_copy(self):
        """The same labels with no back reference to a frame; the cached answers hold."""
        new_index = self._carry_length_to(self._same_levels(None, self._column_name_mappings))
        for field in ("_is_monotonic_increasing", "_is_monotonic_decreasing", "_monotonic_set", "_hasnans", "_hasnans_set"):
            setattr(new_index, field, getattr(self, field))
        return new_index

    def _new_of_same_kind(self, column_names, dtypes, length, column_name_mappings):
        return DBMSIndex(column_names, dtypes, length, column_name_mappings)

    def _carry_over_to_copy(self, new_index, name):
        if hasattr(self, "_dataframe"):
            new_index._dataframe = self._dataframe.copy()
        if name is not None:
            new_index.set_names(name, inplace=True)

    # --- names ------------------------------------------------------------------------
    #
    # A level's label (`column_names`) is how the frame finds the level's column; it never
    # changes once the index is made. The names pandas shows are kept beside the labels:
    # given names where some were set, else the labels, with the engine's own labels shown
    # as unnamed levels. Setting names never touches the plan, so frames that share this
    # object stay whole, and names of any hashable kind are kept.

    def _pandas_names(self):
        self._adopt_names_set_by_user()
        if hasattr(self, "_marlix_pandas_index_names"):
            return list(self._marlix_pandas_index_names)
        return [None if is_generated_level_label(label) else label for label in self.column_names]

    def _marlix_get_name(self):
        if len(self.column_names) == 1:
            return self._pandas_names()[0]
        return self._multiindex_name

    def _marlix_set_names(self, names):
        if not is_list_like(names):
            raise make_exception(
                ValueError, MarlixError.INDEX_INTERNAL_SET_NAMES_NON_LIST_LIKE, "Names must be a list-like"
            )
        if len(names) != len(self.column_names):
            raise make_exception(
                ValueError,
                MarlixError.INDEX_INTERNAL_SET_NAMES_WRONG_LENGTH,
                "Length of new names must be " + str(len(self.column_names)) + ", but got " + str(len(names)),
            )
        self._marlix_pandas_index_names = list(names)
        self._show_names_to_user(names)

    def _take_names(self, names):
        self._marlix_pandas_index_names = list(names)

    def _fits_in_memory(self):
        limit = _row_transfer_limit()
        return limit is None or len(self) <= limit

    def _marlix_set_name(self, name):
        if len(self.column_names) > 1:
            self._multiindex_name = name
        else:
            self.names = [name]

    name = property(_marlix_get_name, _marlix_set_name)

    def _marlix_get_names(self):
        return FrozenList(self._pandas_names())

    names = property(_marlix_get_names, _marlix_set_names)

    def _level_position(self, level):
        """The position of a level given by its name or its position, as pandas reads it."""
        names = self._pandas_names()
        if level in names:
            if names.count(level) > 1:
                raise make_exception(
                    ValueError,
                    MarlixError.DBMS_INDEX_LEVEL_NAME_NOT_UNIQUE,
                    f"The name {level} occurs multiple times, use a level number",
                )
            return names.index(level)
        if isinstance(level, int) and not isinstance(level, bool):
            position = level + len(names) if level < 0 else level
            if 0 <= position < len(names):
                return position
            raise make_exception(
                IndexError,
                MarlixError.DBMS_INDEX_LEVEL_OUT_OF_RANGE,
                f"Too many levels: Index has only {len(names)} levels, not {level + 1}",
            )
        raise make_exception(
            KeyError, MarlixError.DBMS_INDEX_GET_LEVEL_VALUES_LEVEL_NOT_FOUND, "Level " + str(level) + " not found"
        )

    # --- levels -------------------------------------------------------------------------

    def _levels_in_order(self, positions):
        """The same labels with the levels in another order, over the same frame, so that
        the frame takes them without moving data."""
        reordered = self._new_of_same_kind(
            [self.column_names[p] for p in positions],
            [self._dtypes[p] for p in positions],
            self.length,
            self._column_name_mappings,
        )
        names = self._pandas_names()
        reordered.names = [names[p] for p in positions]
        if len(positions) > 1:
            reordered._multiindex_name = self._multiindex_name
            if self.kept_levels is not None:
                reordered.kept_levels = [self.kept_levels[p] for p in positions]
            if self.levels_source is not None:
                node, names = self.levels_source
                reordered.levels_source = (node, [names[p] for p in positions])
        if hasattr(self, "_dataframe"):
            reordered._dataframe = self._dataframe
        return reordered

    def _require_levels(self, member):
        if len(self.column_names) < 2:
            raise make_exception(
                AttributeError, MarlixError.OBJECT_HAS_NO_ATTRIBUTE, f"'Index' object has no attribute '{member}'"
            )

    def swaplevel(self, i=-2, j=-1):
        self._require_levels("swaplevel")
        positions = list(range(len(self.column_names)))
        first, second = self._level_position(i), self._level_position(j)
        positions[first], positions[second] = positions[second], positions[first]
        return self._levels_in_order(positions)

    def reorder_levels(self, order):
        self._require_levels("reorder_levels")
        if len(order) != len(self.column_names):
            raise make_exception(
                AssertionError,
                MarlixError.DBMS_INDEX_REORDER_LEVELS_LENGTH_MISMATCH,
                f"Length of order must be same as number of levels ({len(self.column_names)}), got {len(order)}",
            )
        return self._levels_in_order([self._level_position(level) for level in order])

    @property
    def levels(self):
        """Each level's labels as pandas keeps them (missing ones left out): the level kept
        where one is, else the distinct labels, sorted, of the data the levels were made of,
        which pandas keeps through any selection; read from the database, which is refused
        above the row-transfer limit."""
        self._require_levels("levels")
        _refuse_above_row_limit(len(self))
        tree = self._dataframe._query_tree
        width = len(self.column_names)
        kept = getattr(self, "kept_levels", None) or [None] * width
        source, source_names = (
            self.levels_source if self._rows_may_be_fewer_than_levels_source() else (None, [None] * width)
        )
        levels = []
        for position, (database_name, dtype, name) in enumerate(
            zip(self.get_index_database_column_names(), self._dtypes, self.names)
        ):
            if kept[position] is not None:
                levels.append(kept[position].rename(name))
                continue
            if source_names[position] is not None:
                found = source._conn.get_unique_values(source, source_names[position])
            else:
                found = tree.get_unique_values(database_name)
            values = pandas.Series(found, dtype=object).dropna()
            levels.append(pandas.Index(values.sort_values().tolist(), dtype=dtype, name=name))
        return FrozenList(levels)

    def rename(self, name, inplace=False):
        """pandas' `rename` of an index: its name, or the names of its levels."""
        return self.set_names(name, inplace=inplace)

    def set_names(self, names, level=None, inplace=False):
        if not inplace:
            new_index = self.copy()
            new_index.set_names(names, level=level, inplace=True)
            return new_index
        if level is None:
            # One level takes a single name of any hashable kind, as pandas allows.
            one_name = len(self.column_names) == 1 and (isinstance(names, tuple) or not is_list_like(names))
            self.names = [names] if one_name else names
        elif isinstance(level, int):
            list_names = list(self._marlix_get_names())
            list_names[level] = names
            self.names = list_names
        elif is_list_like(level) and all(isinstance(lev, int) for lev in level):
            list_names = list(self._marlix_get_names())
            for lev, name in zip(level, names):
                list_names[lev] = name
            self.names = list_names
        else:
            wrong_type = type(level[0]) if is_list_like(level) else type(level)
            raise make_exception(
                TypeError,
                MarlixError.INDEX_SET_NAMES_LEVEL_PARAM_WRONG_TYPE,
                "objects of type " + str(wrong_type) + " not supported for level argument.",
            )
        return None


class DBMSDateTimeIndex(DBMSIndex):
    """A one-level datetime row index with a frequency.

    An index made from this one by a selection of rows keeps `freq`, the frequency of the
    labels the rows were taken from. pandas takes rows by their positions, and gives the
    result a frequency where the positions are evenly spaced: `freq` times their step. The
    fetched labels get that frequency. Where pandas keeps the frequency whatever the values
    now look like (a change of time zone), `freq_kept_as_is` says so."""

    _supports_partial_string_indexing = True
    _pandas_kind = "DatetimeIndex"

    def __init__(self, column_names, dtypes, length, freq, column_name_mappings=None):
        super().__init__(column_names, dtypes, length, column_name_mappings)
        self.freq = freq
        self.freq_kept_as_is = False
        # The product of the steps of the runs of positions (iloc's slices) the rows were
        # taken by: pandas' frequency of fewer than two labels so taken is `freq` times it.
        self.taken_step = 1

    def shift(self, periods=1, freq=None):
        if freq is None:
            if self.freq is None:
                raise make_exception(ValueError, MarlixError.DBMS_INDEX_SHIFT_NO_FREQ, "Cannot shift with no freq")
            freq = self.freq
        elif isinstance(freq, str):
            freq = to_offset(freq)
        offset = freq * periods
        label = self.column_names[0]
        qc = self._reset_query_compiler()
        qc = qc.getitem_column_array([label]).add(offset)
        shifted = qc.set_index_from_columns([label], drop=True).index
        shifted.names = self.names
        return shifted

    def copy(self, name=None, deep=False, same_column_names_in_qt_df=False):
        if deep:
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_DATETIME_INDEX_COPY_DEEP_NOT_IMPLEMENTED,
                "DBMSDateTimeIndex.copy not implemented for `deep=True`.",
            )
        mapping = self._column_name_mappings if same_column_names_in_qt_df is False else None
        # The names pandas shows travel with the copy, as they do on a pandas index.
        new_index = self._carry_length_to(self._same_levels(None, mapping))
        self._carry_over_to_copy(new_index, name)
        return new_index

    def _new_of_same_kind(self, column_names, dtypes, length, column_name_mappings):
        new_index = DBMSDateTimeIndex(column_names, dtypes, length, self.freq, column_name_mappings)
        new_index.taken_step = self.taken_step
        return new_index
