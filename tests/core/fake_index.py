"""Stand-ins for the row-label objects while their module is being written; used only when
`marlix.core.index` cannot be imported."""

import sys

import numpy as np
import pandas
from pandas.api.types import pandas_dtype

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__


class DBMSIndex:
    def __init__(self, column_names, dtypes, length, column_name_mappings=None):
        self.column_names = column_names
        self._column_name_mappings = column_name_mappings
        self._dtypes = [pandas_dtype(t) for t in dtypes]
        self.length = length

    def get_database_column_name(self, dataframe_column_name):
        if self._column_name_mappings is None:
            return dataframe_column_name
        return self._column_name_mappings.get_db_name_from_df_name(dataframe_column_name)

    def get_db_to_df_map(self):
        return self._column_name_mappings

    def get_index_database_column_names(self):
        if self._column_name_mappings is None:
            return self.column_names
        return self._column_name_mappings.get_database_names_from_dataframe_names(self.column_names)

    def _marlix_set_pandas_index_names(self, names):
        self._marlix_pandas_index_names = names

    def __len__(self):
        return self.length

    def _marlix_dtypes_list(self):
        return self._dtypes

    @property
    def dtype(self):
        return np.dtype("O") if len(self._dtypes) > 1 else self._dtypes[0]

    @property
    def dtypes(self):
        return pandas.Series(self._dtypes, index=self.column_names, dtype=object)

    @property
    def names(self):
        return pandas.core.indexes.frozen.FrozenList(self.column_names)

    @property
    def name(self):
        return self.column_names[0] if len(self.column_names) == 1 else None


class DBMSDateTimeIndex(DBMSIndex):
    def __init__(self, column_names, dtypes, length, column_name_mappings=None, freq=None):
        super().__init__(column_names, dtypes, length, column_name_mappings)
        self.freq = freq


class DBMSPositionMapping:
    name = __MARLIX_ORDER_COLUMN_NAME__

    def __init__(self, positions, is_reset=False, true_labels=None):
        assert isinstance(positions, pandas.Index), "Incorrect positions mapping type"
        self.position_map = positions
        self.is_reset = is_reset
        self.true_labels = true_labels

    def __len__(self):
        return len(self.position_map)

    def _marlix_dtypes_list(self):
        return [np.dtype(self.position_map.dtype)]


def install():
    try:
        import marlix.core.index  # noqa: F401
    except ImportError:
        sys.modules["marlix.core.index"] = sys.modules[__name__]
