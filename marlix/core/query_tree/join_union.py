"""Join and union nodes: equi-joins, as-of merges, unions of rows and the renumbering of the
order column after a union. Each checks first that its inputs share one connection."""

from __future__ import annotations

import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    QueryTreeNode,
    QueryTreeNodeDependency,
    not_built,
    throw_exception_on_cross_database_operations,
)


def rename_input_columns(join_node):
    raise not_built("query_tree", "rename_input_columns")


def _as_key_list(keys):
    if isinstance(keys, str):
        return [keys]
    return [] if keys is None else list(keys)


class EquiJoinNode(QueryTreeNode):
    def __init__(
        self,
        conn,
        left,
        right,
        how,
        left_on,
        right_on,
        suffixes,
        order_column_name="",
        use_db_index: bool = False,
        indicator: bool = False,
    ):
        if left._conn != right._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn, order_column_name)
        self._left = left
        self._right = right
        self._left_on = _as_key_list(left_on)
        self._right_on = _as_key_list(right_on)
        self._use_db_index = use_db_index
        self._indicator = indicator
        self._matched_fields = [name for name in self._right_on if name in self._left_on]
        self._suffixes = suffixes
        self._how = how
        rename_input_columns(self)

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def return_metadata(self):
        pass

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class MergeAsOfNode(QueryTreeNode):
    def __init__(
        self, conn, left, right, left_on, right_on, left_by, right_by, suffixes, tolerance, allow_exact_matches, direction
    ):
        if left._conn != right._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._left = left
        self._right = right
        self._left_on = [left_on] if isinstance(left_on, str) else left_on
        self._right_on = [right_on] if isinstance(right_on, str) else right_on
        self._left_by = [left_by] if isinstance(left_by, str) else (list(left_by) if left_by is not None else None)
        self._right_by = [right_by] if isinstance(right_by, str) else (list(right_by) if right_by is not None else None)
        self._suffixes = ("_x", "_y") if suffixes is None else type(suffixes)(suffixes)
        self._tolerance = tolerance
        self._allow_exact_matches = allow_exact_matches
        self._direction = direction
        self._matched_fields = []
        renames = rename_input_columns(self)
        self._change_columns_node = None
        if renames:
            raise not_built(self, "__init__")

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def return_metadata(self):
        pass

    def get_row_labels_column_names(self):
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def get_real_node(self):
        raise not_built(self, "get_real_node")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class UnionAllNode(QueryTreeNode):
    """Union the rows of all input nodes together.

    The inputs are assumed to have the same order, row-label and data column names; the
    result takes every name from the left input."""

    def __init__(self, conn, left_node, right_nodes, new_dtypes: pandas.Series):
        for right_node in right_nodes:
            if right_node._conn != left_node._conn:
                throw_exception_on_cross_database_operations()
        super().__init__(conn)
        if not isinstance(new_dtypes, pandas.Series):
            raise make_exception(
                TypeError,
                MarlixError.UNION_ALL_DTYPES_NOT_SERIES,
                f"new_dtypes must be a pandas.Series, not {type(new_dtypes)}",
            )
        self._input_node = left_node
        self._right_nodes = right_nodes
        self._new_dtypes = new_dtypes

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class ReassignOrderPostUnionAllNode(QueryTreeNode):
    def __init__(self, conn, node):
        super().__init__(conn)
        self._input_node = node

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_row_labels_column_names(self) -> list[str]:
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def get_order_column_name(self):
        return __MARLIX_ORDER_COLUMN_NAME__

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")
