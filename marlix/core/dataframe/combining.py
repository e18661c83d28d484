"""Concatenation, joins, binary operations, reductions and transposition of the lazy frame."""

import numpy as np

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
from marlix.core.dataframe._unbuilt import not_built
from marlix.core.index import DBMSIndex


class CombiningMixin:
    concat = not_built("concat")
    insert_pandas_df = not_built("insert_pandas_df")
    binary_op = not_built("binary_op")
    derived_column = not_built("derived_column")
    filter_rows = not_built("filter_rows")
    project = not_built("project")
    map = not_built("map")
    reduce = not_built("reduce")
    join = not_built("join")
    update = not_built("update")
    merge_asof = not_built("merge_asof")

    def transpose(self):
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        return TransposedDBMSDataframe(self)

    # --- monotonicity ----------------------------------------------------------------------

    def _monotonic_frame(self, monotonic_tree):
        """The one-row answer of a monotonicity plan: row label 1 (the plan's order value,
        kept as the label when the rows are renumbered), one bool column."""
        row_labels = DBMSIndex([__MARLIX_ORDER_COLUMN_NAME__], [np.dtype("int64")], None, self.get_db_to_df_map())
        return self.__constructor__(
            monotonic_tree(),
            new_column_labels=["MONOTONIC_RESULT"],
            new_row_labels=row_labels,
            new_dtypes=[np.dtype(bool)],
            new_row_positions=None,
        )

    def is_monotonic_increasing(self):
        return self._monotonic_frame(self._query_tree.is_monotonic_increasing)

    def is_monotonic_decreasing(self):
        return self._monotonic_frame(self._query_tree.is_monotonic_decreasing)
