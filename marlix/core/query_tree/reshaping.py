"""Reshaping nodes: one column replaced by an indicator column per distinct value."""

import numpy as np

from marlix.core.common import generate_column_name_from_value
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import QueryTreeNode, QueryTreeNodeDependency, log_generated_sql


class GetDummiesNode(QueryTreeNode):
    """Replaces one column by a boolean indicator column per distinct value."""

    def __init__(self, conn, node, column, unique_values, prefix, prefix_sep):
        super().__init__(conn)
        self._input_node = node
        self._column = column
        self._unique_vals = unique_values
        self._non_dummy_cols = [name for name in node.get_column_names() if name != column]
        self._prefix = prefix
        self._prefix_sep = prefix_sep
        # 1 and "1", True and "True", None and "na" would name two columns alike, and a
        # table cannot hold both.
        names = self._dummy_names()
        if len(set(names)) != len(names) or set(names) & set(self._non_dummy_cols):
            raise make_exception(
                NotImplementedError,
                MarlixError.GET_DUMMIES_DUPLICATE_COLUMN_NAMES_NOT_IMPLEMENTED,
                "get_dummies() with values that give the same column name is not implemented yet",
            )

    def _dummy_names(self):
        start = f"{self._prefix}{self._prefix_sep}"
        return [start + generate_column_name_from_value(value) for value in self._unique_vals]

    def generate_sql(self):
        sql = self._conn.generate_get_dummies_query(
            self._input_node,
            self._non_dummy_cols,
            self._column,
            self._unique_vals,
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
            self._prefix,
            self._prefix_sep,
        )
        return log_generated_sql(self, sql)

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def get_column_names(self):
        return [*self._non_dummy_cols, *self._dummy_names()]

    def get_column_types(self):
        names = list(self._input_node.get_column_names())
        types = self._input_node.get_column_types()
        kept = [types[names.index(name)] for name in self._non_dummy_cols]
        return [*kept, *([np.dtype("bool")] * len(self._unique_vals))]

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "column": self._column,
                "unique_values": self._unique_vals,
                "prefix": self._prefix,
                "prefix_sep": self._prefix_sep,
            },
        )
