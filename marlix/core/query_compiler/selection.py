"""Selection, insertion and ordering operations of the query compiler: prefixes and suffixes
of column labels, setting and resetting the row index, missing-value tests and inversion."""

import numpy as np
import pandas
from pandas.api.extensions import no_default
from pandas.api.types import is_bool_dtype, is_integer_dtype

from marlix.core.common import (
    MAP_FUNCTION,
    MapFunction,
    __MARLIX_AGG_OTHER_COL_ID__,
    __MARLIX_AGG_OTHER_COL_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    __UNNAMED_INDEX_COLUMN__,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping

# Level names that the engine gives levels pandas shows without a name.
_UNNAMED_LEVEL_NAMES = (
    "index",
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    __UNNAMED_INDEX_COLUMN__,
    __MARLIX_AGG_OTHER_COL_ID__,
    __MARLIX_AGG_OTHER_COL_NAME__,
)


def _shown_level_names(row_labels):
    """The names pandas shows for the levels of a row index held in the database."""
    if hasattr(row_labels, "_marlix_pandas_index_names"):
        return list(row_labels._marlix_pandas_index_names)
    return [None if name in _UNNAMED_LEVEL_NAMES else name for name in row_labels.column_names]


def _column_labels_of_levels(row_labels, columns):
    """The labels pandas' `reset_index` gives the levels as columns: their names, an unnamed
    single level "index" (or "level_0" beside a column "index"), unnamed levels "level_<i>"."""
    names = _shown_level_names(row_labels)
    if len(names) == 1:
        default = "index" if "index" not in columns else "level_0"
        labels = [default if names[0] is None else names[0]]
    else:
        labels = [f"level_{i}" if name is None else name for i, name in enumerate(names)]
    for label in reversed(labels):
        if label in columns:
            raise make_exception(ValueError, MarlixError.RESET_INDEX_COLUMN_EXISTS, f"cannot insert {label}, already exists")
    return labels


def _refuse_set_index(message):
    return make_exception(NotImplementedError, MarlixError.SET_INDEX_OPTION_NOT_IMPLEMENTED, message)


def _refuse_reset_index(message):
    return make_exception(NotImplementedError, MarlixError.RESET_INDEX_OPTION_NOT_IMPLEMENTED, message)


class SelectionMixin:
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
        not_text = [key for key in keys if not isinstance(key, str)]
        if not_text:
            # Row-label levels are named by text in the database.
            raise _refuse_set_index(f"set_index() on column labels that are not text {not_text} is not implemented yet")
        return self.__constructor__(self._dataframe.to_labels(list(keys)))

    def reset_index(
        self, level=None, drop=False, col_level=0, col_fill="", allow_duplicates=no_default, names=None
    ):
        row_labels = self.index
        if (
            isinstance(row_labels, DBMSPositionMapping)
            and drop
            and (len(row_labels) == 0 or row_labels.is_true_labels())
        ):
            # The labels are already the positions 0 to n-1.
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

    # --- missing-value tests and inversion -----------------------------------------------

    def isna(self):
        # A cell is missing when the database holds no value in it.
        return self.__constructor__(self._dataframe.map(MapFunction(MAP_FUNCTION.ISNA, ["{0}"], np.dtype(bool))))

    def notna(self):
        return self.__constructor__(self._dataframe.map(MapFunction(MAP_FUNCTION.NOTNA, ["{0}"], np.dtype(bool))))

    def invert(self):
        for dtype in self.dtypes:
            if not (is_integer_dtype(dtype) or is_bool_dtype(dtype)):
                raise TypeError(f"bad operand type for unary ~: '{dtype}'")
        return self.__constructor__(self._dataframe.invert())
