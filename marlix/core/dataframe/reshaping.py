"""Reshaping, cleaning and element-wise functions of the lazy frame."""

import pandas

from marlix.core.dataframe.unbuilt import not_built
from marlix.core.dataframequerytreehelper import (
    copy_index_with_qt_df_having_same_column_names,
    get_renamed_query_tree_with_df_column_names,
)


class ReshapingMixin:
    pivot = not_built("pivot")
    get_dummies = not_built("get_dummies")
    idx_minmax = not_built("idx_minmax")
    dot = not_built("dot")
    dropna = not_built("dropna")
    pandas_mask = not_built("pandas_mask")
    fillna = not_built("fillna")
    # No table of string functions stands behind `str_func` (string functions go
    # through `map`), so it refuses for good.
    str_func = not_built("str_func")
    cumulative_func = not_built("cumulative_func")
    reindex_columns = not_built("reindex_columns")
    reindex_rows = not_built("reindex_rows")
    compare = not_built("compare")
    melt = not_built("melt")
    apply = not_built("apply")
    pct_change = not_built("pct_change")
    diff = not_built("diff")

    def _replace_all(self, value):
        """Every cell set to `value`; labels, row labels and positions kept, every dtype the
        one pandas gives a series made from `value`."""
        new_query_tree = self._query_tree.add_replace_all(value)
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=self._row_labels_cache,
            new_dtypes=pandas.Series(new_query_tree.get_column_types(), index=self.columns),
            new_row_positions=self._row_positions_cache,
        )

    def pushdown_df_names_to_query_tree(self):
        """The same frame over a plan whose columns (and database-held row-label columns)
        are named by their frame labels, so that SQL over the plan can use the labels."""
        new_tree = get_renamed_query_tree_with_df_column_names(self)
        return self.__constructor__(
            new_tree,
            new_column_labels=self.columns,
            new_row_labels=copy_index_with_qt_df_having_same_column_names(self),
            new_dtypes=self.dtypes,
            new_row_positions=self._row_positions_cache,
        )
