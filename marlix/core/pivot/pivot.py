"""`PivotNode`: one row per group, one column per cell, each cell the value of the group's
row that holds the cell's pivot key."""

import itertools

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
from marlix.core.query_tree.base import MARKER_NULL, QueryTreeNode, QueryTreeNodeDependency, log_generated_sql


class PivotNode(QueryTreeNode):
    """Over an input with at most one row per group and pivot key (a group-by by both): the
    grouping columns, then one column per cell `(source column, pivot key, name)` holding the
    source column's value in the group's row with that key (or `fill_value`, missing when
    None: in every missing cell, or, without `fill_missing_values`, only where the group has
    no row with that key). Rows in which every column of `kept_when_any_present` is missing take no part.
    Groups keep the order of their first input row; with `ranked_column_sets`, those with a
    value in a column of the first set come first, then those with one in the second, and so on.
    For each (pivot key, cell names) of `marked_keys`, the statement carries a marker column,
    NULL on the groups without a row of that key, which marks those cells' NULLs there as made
    missing (see `made_missing_rows`)."""

    def __init__(
        self, conn, input_node, grouping_column_names, pivot_column_names, cells, cell_dtypes,
        kept_when_any_present=(), fill_value=None, missing_groups_first=False, fill_missing_values=True,
        ranked_column_sets=(), marked_keys=(), grouping_column_types=None,
    ):  # fmt: skip
        super().__init__(conn)
        self._input_node = input_node
        self._grouping_column_names = list(grouping_column_names)
        # The grouping columns' dtypes, where the input (rows saved from the group-by, say)
        # holds them as row labels without telling their dtypes.
        self._grouping_column_types = None if grouping_column_types is None else list(grouping_column_types)
        self._pivot_column_names = list(pivot_column_names)
        self._cells = [(source, tuple(key), name) for source, key, name in cells]
        self._cell_dtypes = list(cell_dtypes)
        self._kept_when_any_present = list(kept_when_any_present)
        self._fill_value = fill_value
        self._missing_groups_first = missing_groups_first
        self._fill_missing_values = fill_missing_values
        self._ranked_column_sets = [list(names) for names in ranked_column_sets]
        taken = {*self._grouping_column_names, *(name for _, _, name in self._cells)}
        markers = (name for name in map("_MARLIX_PAIR_ROW_{}_".format, itertools.count()) if name not in taken)
        self._marked_keys = [(next(markers), tuple(key), list(names)) for key, names in marked_keys]

    def marker_cells(self):
        """(source column, pivot key, name) of the marker columns (see `marked_keys`): the
        input's order column, never NULL, of the group's row of the key."""
        order = self._input_node.get_order_column_name()
        return [(order, key, marker) for marker, key, _ in self._marked_keys]

    def _own_made_missing_rows(self):
        marks = tuple((marker, {name: frozenset({MARKER_NULL}) for name in names}) for marker, _, names in self._marked_keys)
        return marks or None

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_pivot_cells_query(self))

    def get_column_names(self):
        return [*self._grouping_column_names, *(name for _, _, name in self._cells)]

    def get_row_labels_column_names(self):
        return list(self._grouping_column_names)

    def get_order_column_name(self):
        return __MARLIX_ORDER_COLUMN_NAME__

    def get_column_types(self):
        types = dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types()))
        types.update(zip(self._input_node.get_row_labels_column_names(), self._row_label_types()))
        if self._grouping_column_types is not None:
            types.update(zip(self._grouping_column_names, self._grouping_column_types))
        return [*(types[name] for name in self._grouping_column_names), *self._cell_dtypes]

    def _row_label_types(self):
        label_types = getattr(self._input_node, "get_row_labels_column_types", None)
        return label_types() if label_types is not None else []

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "grouping_column_names": self._grouping_column_names,
                "pivot_column_names": self._pivot_column_names,
                "cells": self._cells,
                "fill_value": self._fill_value,
                "missing_groups_first": self._missing_groups_first,
                "fill_missing_values": self._fill_missing_values,
                "ranked_column_sets": self._ranked_column_sets,
                "marked_keys": self._marked_keys,
            },
        )
