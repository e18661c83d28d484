"""Whether a column is monotonic along the row order, as pandas answers it: equal neighbours
keep a column monotonic, a missing value makes it not monotonic, and an empty column is
monotonic. `MonotonicityNode` answers in one node; the `QueryTree` builders answer through
column nodes and one aggregate."""

from __future__ import annotations

import numpy as np

from marlix.core.common import REDUCE_FUNCTION
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import QueryTreeNode, QueryTreeNodeDependency, log_generated_sql
from marlix.core.query_tree.projection import ChangeColumns


class MonotonicityNode(QueryTreeNode):
    """One boolean: is a column monotonic along its input's row order?

    As in pandas, equal neighbours keep a column monotonic, a missing value makes it
    not monotonic, and an empty column is monotonic.
    """

    def __init__(self, conn, input_node, monotonicity_check_column_name, result_column_name, increasing):
        super().__init__(conn)
        self._conn = conn
        self._input_node = input_node
        self.monotonicity_check_column_name = monotonicity_check_column_name
        self._result_column_name = result_column_name
        self._increasing = increasing

    def generate_sql(self):
        conn = self._conn
        column = conn.format_name(self.monotonicity_check_column_name)
        previous = conn.format_name("_MARLIX_PREVIOUS_")
        step = ">=" if self._increasing else "<="
        in_order = f"CASE WHEN {previous} IS NULL OR {column} {step} {previous} THEN 1 ELSE 0 END"
        labels = ", ".join(f"0 AS {conn.format_name(name)}" for name in self.get_row_labels_column_names())
        sql = (
            f"\n        SELECT\n            0 AS {conn.format_name(self.get_order_column_name())}"
            + (f", {labels}" if labels else "")
            + f",\n            CASE WHEN COUNT(*) = COUNT({column}) AND MIN({in_order}) = 1 OR COUNT(*) = 0"
            f" THEN TRUE ELSE FALSE END AS {conn.format_name(self._result_column_name)}"
            f"\n        FROM (\n            SELECT {column}, LAG({column}, 1) OVER (ORDER BY "
            f"{conn.format_name(self._input_node.get_order_column_name())}) AS {previous}"
            f"\n            FROM {conn.generate_subselect_expression(self._input_node.generate_sql())}"
            f"\n        ) AS {conn.format_name('_MARLIX_MONOTONIC_')}\n        "
        )
        return log_generated_sql(self, sql)

    def get_column_names(self):
        return [self._result_column_name]

    def get_column_types(self):
        return [np.dtype("bool")]

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(parents=[self._input_node])


class MonotonicityBuildersMixin:
    def _is_monotonic(self, increasing):
        root = self._root
        column_names = root.get_column_names()
        if len(column_names) != 1:
            raise make_exception(
                ValueError,
                MarlixError.IS_MONOTONIC_WITH_MULTIPLE_COLUMNS,
                "DataFrame can have only one column for invoking is_monotonic variants",
            )
        conn = self._conn
        column = column_names[0]
        column_type = root.get_column_types()[0]
        order_column_name = root.get_order_column_name()
        lag_val_column_name = "LAG_" + column
        lag_expression = conn.generate_lag_val_expr(column, order_column_name)
        inner_node = ChangeColumns(
            conn,
            root,
            [column, lag_val_column_name],
            [column, lag_expression],
            [column_type, column_type],
            order_column_name,
        )
        inner_tree = type(self)(conn, inner_node)

        intermediate_column_name = "FLAG_" + column
        # A missing value anywhere breaks monotonicity in pandas; the comparison with the
        # previous row alone lets a missing first value through.
        flag_expression = (
            "CASE WHEN "
            + conn.format_name(column)
            + " IS NULL THEN "
            + conn.format_value(False)
            + " ELSE "
            + conn._dialect.generate_monotonic_intermediate(increasing, lag_val_column_name, column)
            + " END"
        )
        flag_node = ChangeColumns(
            conn,
            inner_tree._root,
            [intermediate_column_name],
            [flag_expression],
            [np.dtype(bool)],
            inner_tree._root.get_order_column_name(),
        )
        flag_tree = type(self)(conn, flag_node)

        # Over no rows the aggregate is missing; pandas calls an empty column monotonic.
        answer_expression = (
            "COALESCE("
            + conn._dialect.generate_reduction_column_transformation(
                REDUCE_FUNCTION.LOGICAL_AND, conn.format_name(intermediate_column_name)
            )
            + ", "
            + conn.format_value(True)
            + ")"
        )
        answer_node = ChangeColumns(
            conn,
            flag_tree._root,
            ["MONOTONIC_RESULT", inner_tree._root.get_order_column_name()],
            [answer_expression, "1"],
            [np.dtype(bool), np.dtype(int)],
            flag_tree._root.get_order_column_name(),
            True,
        )
        return type(self)(conn, answer_node)

    def is_monotonic_increasing(self):
        return self._is_monotonic(True)

    def is_monotonic_decreasing(self):
        return self._is_monotonic(False)
