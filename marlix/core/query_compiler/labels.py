"""Construction of the query compiler, its labels and dtypes."""

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping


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
        if isinstance(new_index, DBMSIndex):
            # Old label columns are discarded, not turned into data columns.
            base = self.reset_index(drop=True) if isinstance(self.index, DBMSIndex) else self
            if new_index.name in base.columns:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.QUERY_COMPILER_SET_INDEX_TO_EXISTING_COLUMN_NAME,
                    "Marlix Internal Error: cannot set index to a DBMSIndex with the same name as a column yet",
                )
            label_columns = new_index._reset_query_compiler().getitem_column_array(new_index.names)
            new_frame = base.concat(1, label_columns).set_index_from_columns(keys=new_index.names)._dataframe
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
        return self._dataframe.index

    columns = property(_get_columns, _set_columns)
    index = property(_get_index, _set_index)

    @property
    def dtypes(self):
        return self._dataframe.dtypes

    @property
    def _modin_frame(self):
        return _KnownDtypes(self)

    @property
    def debug_vis(self):
        return self._dataframe.debug_vis
