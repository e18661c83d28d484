"""Nodes that give their input columns of one value each: a constant, or missing values.

Each keeps its input's rows and row labels and returns its input's `data_hash`."""

import pandas

from marlix.core.query_tree.base import (
    HashedAsInput,
    InputRowLabels,
    QueryTreeNode,
    QueryTreeNodeDependency,
    SameRowsAsInput,
    log_generated_sql,
    made_missing_of_columns,
)
from marlix.core.query_tree.sql_text import typed_literal


def _literal_dtype(dtype, value):
    # A column set to one scalar takes the dtype pandas gives that scalar; the text type
    # `str` is only a placeholder for "whatever the value is".
    if dtype is str:
        return pandas.Series([value]).dtype
    return dtype


def _select_list(node, items):
    """The node's order and label columns, then `items`, which may be none (a frame without
    columns): PostgreSQL refuses a trailing comma, where DuckDB takes it."""
    return ",\n            ".join([node.get_order_and_labels_column_strings(), *([", ".join(items)] if items else [])])


class LiteralColumnNode(InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Appends columns holding one constant value each."""

    def __init__(self, conn, node, new_columns, new_dtypes, new_values=None):
        super().__init__(conn)
        self._conn = conn
        self._input_node = node
        new_dtypes = list(new_dtypes)
        assert len(new_columns) == len(new_dtypes)
        if new_values is None:
            new_values = [None] * len(new_columns)
        else:
            new_values = list(new_values)
            assert len(new_values) == len(new_columns)
        self._new_columns = new_columns
        self._new_dtypes = [_literal_dtype(dtype, value) for dtype, value in zip(new_dtypes, new_values)]
        self._new_values = new_values
        self._current_columns = node.get_column_names()
        self._all_columns = [*self._current_columns, *new_columns]
        input_types = node.get_column_types()
        if isinstance(input_types, pandas.Series):
            self._all_dtypes = pandas.Series([*input_types.tolist(), *self._new_dtypes])
        else:
            self._all_dtypes = [*input_types, *self._new_dtypes]

    def generate_sql(self):
        conn = self._conn
        items = [conn.format_name(name) for name in self._current_columns]
        for name, dtype, value in zip(self._new_columns, self._new_dtypes, self._new_values):
            if name in self._current_columns:
                items.append(conn.format_name(name))
            else:
                items.append(f"{typed_literal(conn, value, dtype)} AS {conn.format_name(name)}")
        items += [conn.format_name(marker) for marker, _ in self.made_missing_rows() or ()]
        sql = (
            "\n        SELECT\n            "
            + _select_list(self, items)
            + "\n        FROM "
            + conn.generate_subselect_expression(self._input_node.generate_sql())
            + "\n        "
        )
        return log_generated_sql(self, sql)

    def get_column_names(self):
        return self._all_columns

    def get_column_types(self):
        return self._all_dtypes

    def _made_missing_input(self):
        # Its input's columns pass on unchanged, the markers of made NULLs among them.
        return self._input_node

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"new_columns": self._new_columns, "new_dtypes": self._new_dtypes, "new_values": self._new_values},
        )


class NullColumnNode(InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Gives its input a new list of data columns; listed columns the input lacks are null
    (or hold `value` in every row)."""

    def __init__(self, conn, node, current_columns, new_columns, new_dtypes, value=None):
        super().__init__(conn)
        self._conn = conn
        self._input_node = node
        self._current_columns = current_columns
        self._new_columns = new_columns
        self._new_dtypes = new_dtypes
        self._value = value

    def generate_sql(self):
        conn = self._conn
        items = [
            conn.format_name(name)
            if name in self._current_columns
            else f"{typed_literal(conn, self._value, dtype)} AS {conn.format_name(name)}"
            for name, dtype in zip(self._new_columns, self._dtypes_in_column_order())
        ]
        items += [conn.format_name(marker) for marker, _ in self.made_missing_rows() or ()]
        sql = (
            "\n        SELECT\n            "
            + _select_list(self, items)
            + "\n        FROM\n            "
            + conn.generate_subselect_expression(self._input_node.generate_sql())
            + "\n        "
        )
        return log_generated_sql(self, sql)

    def _dtypes_in_column_order(self):
        dtypes = self._new_dtypes
        if isinstance(dtypes, pandas.Series) and dtypes.index.is_unique and set(self._new_columns) <= set(dtypes.index):
            return [dtypes[name] for name in self._new_columns]
        dtypes = list(dtypes)
        return dtypes + [object] * (len(self._new_columns) - len(dtypes))

    def get_column_names(self):
        return list(self._new_columns)

    def get_column_types(self):
        return self._new_dtypes

    def _made_missing_input(self):
        # The columns it keeps pass on unchanged, the markers of made NULLs among them.
        return self._input_node

    def _kept_made_missing(self, marks):
        kept = set(self._current_columns) & set(self._new_columns)
        return made_missing_of_columns(marks, {name: name for name in kept})

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "current_columns": self._current_columns,
                "new_columns": self._new_columns,
                "new_dtypes": self._new_dtypes,
                "value": self._value,
            },
        )
