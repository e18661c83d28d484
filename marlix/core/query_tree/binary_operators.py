"""Nodes of typed binary operations: comparison with a scalar, selection by a boolean frame,
element-wise operations after a join, broadcast operations and the matrix product."""

from __future__ import annotations

from typing import Any

import pandas

from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.query_tree.base import (
    QueryTreeNode,
    QueryTreeNodeDependency,
    log_generated_sql,
    not_built,
    throw_exception_on_cross_database_operations,
)
from marlix.core.query_tree.binary_predicate import BinaryPredicate, offered_predicates


class BinaryComparisonNode(QueryTreeNode):
    """Every listed column combined by one operator with one scalar, or with a scalar of its own
    (`per_column`: `other` then lists one value for each column)."""

    def __init__(
        self, conn, input_node, op: str, other: Any, columns: pandas.Series, column_types, self_on_right, per_column=False
    ):
        super().__init__(conn)
        self._input_node = input_node
        self._op = op
        self._other = other
        self._columns = columns
        self._column_types = column_types
        self._self_on_right = self_on_right
        self._per_column = per_column

    def _others(self):
        return list(self._other) if self._per_column else [self._other] * len(self._columns)

    def _predicate(self, operand, operand_type, is_column, other):
        other_type = type(other)
        if self._self_on_right:
            return BinaryPredicate(
                self._conn, lhs=other, lhs_type=other_type, lhs_is_literal=True, lhs_is_column=False,
                op=self._op, rhs=operand, rhs_type=operand_type, rhs_is_literal=False, rhs_is_column=is_column,
            )  # fmt: skip
        return BinaryPredicate(
            self._conn, lhs=operand, lhs_type=operand_type, lhs_is_literal=False, lhs_is_column=is_column,
            op=self._op, rhs=other, rhs_type=other_type, rhs_is_literal=True, rhs_is_column=False,
        )  # fmt: skip

    def _quoted_columns(self):
        return self._conn.format_names_list(list(self._columns))

    def _types(self):
        types = self._column_types
        return list(types.values) if isinstance(types, pandas.Series) else list(types)

    def generate_sql(self):
        input_sql = self._conn._embed_input_statement("BinaryComparisonNode.generate_sql", self._input_node.generate_sql())
        quoted = self._quoted_columns()
        expressions = [
            f"{self._predicate(name, dtype, True, other)} AS {name}"
            for name, dtype, other in zip(quoted, self._types(), self._others())
        ]
        sql = (
            "SELECT "
            + ", ".join([self.get_order_and_labels_column_strings()] + expressions)
            + " FROM "
            + self._conn.generate_subselect_expression(input_sql)
        )
        log_generated_sql(self, sql)
        return sql

    def get_column_names(self):
        return list(self._columns)

    def get_column_types(self):
        return [predicate.return_type() for predicate in self.get_predicates()]

    def get_predicates(self):
        input_predicates = offered_predicates(self._input_node)
        if not input_predicates:
            operands = zip(self._quoted_columns(), self._types(), [True] * len(self._columns))
        else:
            operands = ((p, p.return_type(), False) for p in input_predicates)
        return [
            self._predicate(operand, dtype, is_column, other)
            for (operand, dtype, is_column), other in zip(operands, self._others())
        ]

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def _same_rows_input(self):
        return self._input_node

    def data_hash(self):
        hashes = list(dict.fromkeys([self._input_node.data_hash()]))
        return hash(tuple(hashes))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "other": self._other,
                "per_column": self._per_column,
                "op": self._op,
                "columns": self._columns,
                "column_types": self._column_types,
            },
        )


class GetFromBinaryComparisonNode(QueryTreeNode):
    """The input's rows where every condition of a boolean key over the same rows holds."""

    def __init__(self, conn, input_node, indexer_node):
        super().__init__(conn)
        self._input_node = input_node
        self._indexer_node = indexer_node

    def generate_sql(self):
        sql = self._conn.generate_get_from_binary_comparison_node_query(self._input_node, self._indexer_node)
        log_generated_sql(self, sql)
        return sql

    def get_column_names(self):
        return self._input_node.get_column_names()

    def get_column_types(self):
        return self._input_node.get_column_types()

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def _order_values_input(self):
        # The rows it keeps stay in the input's order, with their order values.
        return self._input_node

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node, self._indexer_node])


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
