"""Reshaping nodes: one column replaced by an indicator column per distinct value, and value
columns turned into rows (melt)."""

import numpy as np

from marlix.core.common import generate_column_name_from_value
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    HashedAsInput,
    InputRowLabels,
    QueryTreeNode,
    QueryTreeNodeDependency,
    log_generated_sql,
    made_missing_of_columns,
)


class GetDummiesNode(InputRowLabels, HashedAsInput, QueryTreeNode):
    """Replaces one column by a boolean indicator column per distinct value."""

    def __init__(self, conn, node, column, unique_values, prefix, prefix_sep, dummy_column_names=None):
        super().__init__(conn)
        self._input_node = node
        self._column = column
        self._unique_vals = unique_values
        self._non_dummy_cols = [name for name in node.get_column_names() if name != column]
        self._prefix = prefix
        self._prefix_sep = prefix_sep
        # Names given for the dummy columns, one per value, in place of the values' texts.
        self._dummy_column_names = None if dummy_column_names is None else list(dummy_column_names)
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
        if self._dummy_column_names is not None:
            return list(self._dummy_column_names)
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
            self._dummy_column_names,
        )
        return log_generated_sql(self, sql)

    def get_column_names(self):
        return [*self._non_dummy_cols, *self._dummy_names()]

    def get_column_types(self):
        names = list(self._input_node.get_column_names())
        types = self._input_node.get_column_types()
        kept = [types[names.index(name)] for name in self._non_dummy_cols]
        return [*kept, *([np.dtype("bool")] * len(self._unique_vals))]

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "column": self._column,
                "unique_values": self._unique_vals,
                "prefix": self._prefix,
                "prefix_sep": self._prefix_sep,
                "dummy_column_names": self._dummy_column_names,
            },
        )


class MeltNode(HashedAsInput, QueryTreeNode):
    """Every input row once for each value column: the kept columns, a column holding the value
    column's label and one holding its value. Rows come value column by value column, each in
    the input's order (or, `row_major`, input row by input row, each in the value columns'
    order), numbered from 0; with `drop_missing_values`, the rows whose value is missing are
    left out and the others keep their numbers."""

    def __init__(
        self, conn, node, kept_column_names, value_column_names, value_labels, var_column_name, value_column_name,
        var_dtype, value_dtype, row_major=False, drop_missing_values=False,
    ):  # fmt: skip
        super().__init__(conn)
        self._input_node = node
        self._kept_column_names = list(kept_column_names)
        self._value_column_names = list(value_column_names)
        self._value_labels = list(value_labels)
        self._var_column_name = var_column_name
        self._value_column_name = value_column_name
        self._var_dtype = var_dtype
        self._value_dtype = value_dtype
        self._row_major = row_major
        self._drop_missing_values = drop_missing_values

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_melt_query(self))

    def get_column_names(self):
        return [*self._kept_column_names, self._var_column_name, self._value_column_name]

    def _made_missing_input(self):
        # The statement carries the input's markers of made NULLs beside the kept columns.
        return self._input_node

    def _kept_made_missing(self, marks):
        kept = made_missing_of_columns(marks, {name: name for name in self._kept_column_names}) or ()
        # A value comes from one of the value columns, told by its label, which no mark can
        # name: the values take the value columns' marks only where those are one and the same.
        conditions = {
            name: frozenset((marker, values) for marker, made in marks for column, values in made.items() if column == name)
            for name in self._value_column_names
        }
        shared = next(iter(conditions.values()))
        if not shared or any(condition != shared for condition in conditions.values()):
            return kept or None
        values_of = dict(shared)
        merged = [(marker, dict(made)) for marker, made in kept]
        for marker, made in merged:
            if marker in values_of:
                made[self._value_column_name] = values_of.pop(marker)
        merged += [(marker, {self._value_column_name: values}) for marker, values in values_of.items()]
        return tuple(merged) or None

    def get_column_types(self):
        names = list(self._input_node.get_column_names())
        types = self._input_node.get_column_types()
        kept = [types[names.index(name)] for name in self._kept_column_names]
        return [*kept, self._var_dtype, self._value_dtype]

    def get_row_labels_column_names(self):
        return []

    def order_offset(self):
        return None if self._drop_missing_values else 0

    def known_row_count(self):
        kept = self._kept_row_count()
        if kept is not None or self._drop_missing_values:
            return kept
        count = self._input_node.known_row_count()
        return None if count is None else count * len(self._value_column_names)

    def row_count_from_input(self):
        return None if self._drop_missing_values else (self._input_node, len(self._value_column_names))

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "kept_column_names": self._kept_column_names,
                "value_column_names": self._value_column_names,
                "value_labels": self._value_labels,
                "row_major": self._row_major,
                "drop_missing_values": self._drop_missing_values,
            },
        )
