"""Membership nodes that read a second plan: a column tested against the values of another
plan (a series' `isin` of a series), and a frame compared, row label by row label, with
another frame or series (a frame's `isin` of those).

Both keep their input's rows, order and row labels; the other plan is read as a sub-query
and never changes the number of rows: the values are looked up as a set, and a label pairs
with at most one row of the other plan (the caller has made sure its labels are unique)."""

from __future__ import annotations

import numpy as np
import pandas
from pandas.core.arrays.masked import BaseMaskedDtype

from marlix.core.query_tree.base import (
    HashedAsInput,
    InputColumns,
    InputRowLabels,
    QueryTreeNode,
    QueryTreeNodeDependency,
    RowsKeptOfInput,
    SameRowsAsInput,
    log_generated_sql,
    throw_exception_on_cross_database_operations,
)
from marlix.core.query_tree.binary_predicate import expression_predicate, offered_expressions
from marlix.core.query_tree.sql_text import SqlTokens


def membership_types(types, nullable):
    """The dtypes of membership tests of columns of `types`: booleans, pandas' nullable ones
    for its nullable numbers and booleans where `nullable`."""
    return [pandas.BooleanDtype() if nullable and isinstance(t, BaseMaskedDtype) else np.dtype(bool) for t in types]


class _MembershipNode(InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Boolean columns over its input's rows, computed with a second plan read as a
    sub-query; `_sql_operation` names the connection's statement for the node."""

    _sql_operation = ""

    def __init__(self, conn, node, values_node, column_names):
        if node._conn != values_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._values_node = values_node
        self._column_names = list(column_names)

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return [np.dtype(bool)] * len(self.get_column_names())

    def generate_sql(self):
        sql = getattr(self._conn, self._sql_operation)(self)
        return log_generated_sql(self, sql)

    def depends_on(self):
        return QueryTreeNodeDependency(parents=[self._input_node, self._values_node], extras=self._described())


class IsinValuesNode(_MembershipNode):
    """Each column of `column_names` replaced by whether its value is among the values of
    the column `values_column` of `values_node` (a missing value matches a missing one).
    The other columns of the input are dropped."""

    _sql_operation = "generate_isin_values_query"

    def __init__(self, conn, node, values_node, column_names, values_column, nullable=False):
        super().__init__(conn, node, values_node, column_names)
        self._nullable = nullable
        self._values_column = values_column

    def get_column_types(self):
        types = dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types()))
        return membership_types([types[name] for name in self._column_names], self._nullable)

    def _described(self):
        return {"column_names": self._column_names, "values_column": self._values_column, "nullable": self._nullable}

    def get_predicates(self):
        """The tests as conditions over the input's rows, written where the input offers its
        columns' expressions over them (a choice of a column), so that a selection of rows
        by them runs as one filter."""
        input_node = self._input_node
        conn = self._conn
        tokens = SqlTokens(conn)
        expressions = dict(zip(input_node.get_column_names(), offered_expressions(input_node)))
        predicates = []
        for name, dtype in zip(self._column_names, self.get_column_types()):
            column = expressions.get(name)
            column = conn.format_name(name) if column is None or column == name else tokens.graftable(column.strip())
            predicates.append(expression_predicate(conn, conn.isin_values_condition(self, column, name), dtype))
        return predicates


class IsinAlignedNode(_MembershipNode):
    """Each column of the input replaced by whether it equals, in the row of the same row
    label, its partner column of `values_node`; a column without a partner is False. The
    rows are paired by `label_column` of the input and `values_label_column` of the other
    plan, whose labels are unique."""

    _sql_operation = "generate_isin_aligned_query"

    def __init__(self, conn, node, values_node, label_column, values_label_column, partners):
        super().__init__(conn, node, values_node, [column for column, _ in partners])
        self._label_column = label_column
        self._values_label_column = values_label_column
        # (column of the input, its partner column of the other plan or None), in column order.
        self._partners = list(partners)

    def _described(self):
        return {
            "label_column": self._label_column,
            "values_label_column": self._values_label_column,
            "partners": self._partners,
        }


class MembershipBuildersMixin:
    def add_isin_values_of(self, values_tree, column_names, values_column, nullable=False):
        """The columns `column_names` replaced by whether each value is among the values of
        `values_column` in `values_tree` (`nullable`: see `membership_types`)."""
        node = IsinValuesNode(self._conn, self._root, values_tree.get_root(), column_names, values_column, nullable)
        return type(self)(self._conn, node)

    def add_isin_aligned(self, values_tree, label_column, values_label_column, partners):
        """Each column compared, label by label, with its partner column of `values_tree`
        (None: no partner, False everywhere)."""
        node = IsinAlignedNode(
            self._conn, self._root, values_tree.get_root(), label_column, values_label_column, partners
        )
        return type(self)(self._conn, node)


class KeysAmongNode(InputColumns, InputRowLabels, RowsKeptOfInput, QueryTreeNode):
    """The input's rows whose value of the column `key` is among the values of the column
    `values_key` of `values_node` (a semi-join: each row kept once, whatever the number of
    partners; a missing value is never among them), with the input's columns, row labels
    and order values (gaps where rows were left out)."""

    def __init__(self, conn, node, key, values_node, values_key):
        if node._conn != values_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._key = key
        self._values_node = values_node
        self._values_key = values_key

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_keys_among_query(self))

    def data_hash(self):
        return hash(
            (type(self).__name__, self._input_node.data_hash(), self._key, self._values_node.data_hash(), self._values_key)
        )

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node, self._values_node], extras={"key": self._key, "values_key": self._values_key}
        )
