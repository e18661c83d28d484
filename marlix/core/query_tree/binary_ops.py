"""Typed binary operations and the nodes built on them: comparison with a scalar, selection
by a boolean frame, element-wise operations after a join, broadcast operations and the
matrix product."""

from __future__ import annotations

from typing import Any, Union

from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.query_tree.base import (
    QueryTreeNode,
    QueryTreeNodeDependency,
    not_built,
    throw_exception_on_cross_database_operations,
)


def _rewrite_literal_for_binary_op(literal: Any, literal_type: Union[type, pandas_dtype], connection) -> Any:
    raise not_built("query_tree", "_rewrite_literal_for_binary_op")


class BinaryPredicate:
    def __init__(self, conn, lhs, lhs_type, lhs_is_literal, lhs_is_column, op: str, rhs, rhs_type, rhs_is_literal, rhs_is_column):
        self._conn = conn
        self._lhs = lhs
        self._lhs_type = lhs_type
        self._lhs_is_literal = lhs_is_literal
        self._lhs_is_column = lhs_is_column
        self._op = op
        self._rhs = rhs
        self._rhs_type = rhs_type
        self._rhs_is_literal = rhs_is_literal
        self._rhs_is_column = rhs_is_column
        self._check_types()
        self._coerce_and_rewrite()

    def __str__(self):
        raise not_built(self, "__str__")

    def __format__(self, format_spec) -> str:
        """Need this method for f-strings."""
        return str(self)

    def _check_types(self):
        raise not_built(self, "_check_types")

    def _coerce_and_rewrite(self):
        raise not_built(self, "_coerce_and_rewrite")

    def return_type(self):
        raise not_built(self, "return_type")


class BinaryComparisonNode(QueryTreeNode):
    def __init__(self, conn, input_node, op: str, other: Any, columns: pandas.Series, column_types, self_on_right):
        super().__init__(conn)
        self._input_node = input_node
        self._op = op
        self._other = other
        self._columns = columns
        self._column_types = column_types
        self._self_on_right = self_on_right

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_predicates(self):
        raise not_built(self, "get_predicates")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class GetFromBinaryComparisonNode(QueryTreeNode):
    def __init__(self, conn, input_node, indexer_node):
        super().__init__(conn)
        self._input_node = input_node
        self._indexer_node = indexer_node

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class BinaryPostJoinNode(QueryTreeNode):
    def __init__(self, conn, input_node, left_columns, left_types, right_columns, right_types, suffixes, op):
        super().__init__(conn)
        self._input_node = input_node
        self._left_columns = left_columns
        self._left_types = left_types
        self._right_columns = right_columns
        self._right_types = right_types
        self._left_suffix = suffixes[0]
        self._right_suffix = suffixes[1]
        self._op = op
        self._query, metadata = conn.get_binary_post_join_query_and_metadata(
            left_columns, left_types, right_columns, right_types, op, self._left_suffix, self._right_suffix, input_node
        )
        self._output_columns = [entry[0] for entry in metadata]
        self._output_types = [entry[1] for entry in metadata]

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_predicates(self):
        raise not_built(self, "get_predicates")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class BroadcastBinaryOpNode(QueryTreeNode):
    def __init__(self, conn, input_node, broadcast_node, op, new_columns):
        if input_node._conn != broadcast_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._input_node = input_node
        self._broadcast_node = broadcast_node
        self._op = op
        self._new_columns = new_columns

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class DotProductNode(QueryTreeNode):
    def __init__(
        self,
        conn,
        left_input_node,
        left_index,
        right_input_node,
        right_index,
        transposed=False,
        transposed_other=False,
    ):
        if left_input_node._conn != right_input_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._left_input_node = left_input_node
        self._left_index = left_index
        self._right_input_node = right_input_node
        self._right_index = right_index
        self._transposed = transposed
        self._transposed_other = transposed_other
        # The operands' types, the result's names and its numeric dtype are fixed here.
        raise not_built(self, "__init__")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_order_column_name(self):
        return super().get_order_column_name()

    def get_row_labels_column_names(self):
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")
