"""Whether a column is monotonic along the row order, as pandas answers it: equal neighbours
keep a column monotonic, a missing value makes it not monotonic, and an empty column is
monotonic. `MonotonicityNode` answers in one node; the `QueryTree` builders answer through
column nodes and one aggregate."""

from __future__ import annotations

import numpy as np

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import HashedAsInput, QueryTreeNode, QueryTreeNodeDependency, log_generated_sql
from marlix.core.query_tree.projection import ChangeColumns


class MonotonicityNode(HashedAsInput, QueryTreeNode):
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
        sql = self._conn.generate_monotonicity_command(
            self.monotonicity_check_column_name,
            self._increasing,
            self._input_node.generate_sql(),
            self._input_node.get_order_column_name(),
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
            self._result_column_name,
        )
        return log_generated_sql(self, sql)

    def get_column_names(self):
        return [self._result_column_name]

    def get_column_types(self):
        return [np.dtype("bool")]

    def order_offset(self):
        # One row, numbered 0.
        return 0

    def known_row_count(self):
        return 1

    _own_rows_at_most = known_row_count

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
        flag_expression = conn.generate_monotonic_flag(increasing, lag_val_column_name, column)
        flag_node = ChangeColumns(
            conn,
            inner_tree._root,
            [intermediate_column_name],
            [flag_expression],
            [np.dtype(bool)],
            inner_tree._root.get_order_column_name(),
        )
        flag_tree = type(self)(conn, flag_node)

        answer_expression = conn.generate_monotonic_answer(intermediate_column_name)
        answer_node = ChangeColumns(
            conn,
            flag_tree._root,
            ["MONOTONIC_RESULT", inner_tree._root.get_order_column_name()],
            [answer_expression, "1"],
            [np.dtype(bool), np.dtype(int)],
            flag_tree._root.get_order_column_name(),
            True,
            # The one row's label is its order value: the input's labels are not carried (an
            # aggregate of them would fail where the database has no MIN of their type).
            new_row_labels_column_names=[],
        )
        return type(self)(conn, answer_node)

    def is_monotonic_increasing(self):
        return self._is_monotonic(True)

    def is_monotonic_decreasing(self):
        return self._is_monotonic(False)
