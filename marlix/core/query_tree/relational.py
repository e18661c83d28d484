"""Relational nodes: selection, group-by, filter, projection, map, reductions, row numbering
and sorting. Each has one input node."""

from __future__ import annotations

from typing import Iterable, Optional

from pandas.api.types import is_dict_like, is_list_like

from marlix.core.common import GROUPBY_FUNCTIONS, REDUCE_FUNCTION, MapFunction, __MARLIX_ORDER_COLUMN_NAME__
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import QueryTreeNode, QueryTreeNodeDependency, not_built


def _convert_to_truthy_values(conn, input_node, exclude=[]):  # noqa: B006 - a shared default, only read
    raise not_built("query_tree", "_convert_to_truthy_values")


class GroupByNode(QueryTreeNode):
    def __init__(
        self,
        conn,
        node,
        by: list[str],
        aggregation,
        sort_by_group_keys,
        columns_to_aggregate: Optional[Iterable],
        order_column_name="",
        agg_args=None,
        agg_kwargs=None,
        dropna=True,
        other_col_id=None,
    ):
        super().__init__(conn, order_column_name)
        self._conn = conn
        self._input_node = node
        self._by = by
        self._aggregation = aggregation
        self._sort_by_group_keys = sort_by_group_keys
        self._columns_to_aggregate = columns_to_aggregate
        self._agg_args = agg_args if agg_args else []
        self._agg_kwargs = agg_kwargs if agg_kwargs else {}
        self._dropna = dropna
        self._other_col_id = other_col_id
        if aggregation in (GROUPBY_FUNCTIONS.ALL, GROUPBY_FUNCTIONS.ANY):
            self._input_node = _convert_to_truthy_values(conn, node, by)
        elif (
            aggregation in (GROUPBY_FUNCTIONS.SIZE, GROUPBY_FUNCTIONS.CUMCOUNT, GROUPBY_FUNCTIONS.NGROUP)
            or is_dict_like(aggregation)
            or is_list_like(aggregation)
        ):
            # These aggregations rebuild the input and the aggregation first.
            raise not_built(self, "__init__")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_input(self):
        raise not_built(self, "get_input")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class FilterNode(QueryTreeNode):
    def __init__(self, conn, node, predicate: RowWiseFilterPredicates.RowWiseFilterPredicate, order_column_name):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._predicate = predicate

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def return_metadata(self):
        pass

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class ProjectNode(QueryTreeNode):
    def __init__(self, conn, node, columns_selection, project_column_names, project_column_types, order_column_name):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._columns_selection = columns_selection
        self._precompute_columns = project_column_names is None
        if project_column_names is None:
            project_column_names = conn.get_project_columns(node, columns_selection)
        self._column_names = project_column_names
        self._column_types = project_column_types

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_expressions(self):
        raise not_built(self, "get_expressions")

    def return_metadata(self):
        pass

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class MapNode(QueryTreeNode):
    """Functions that are built in to a given database."""

    def __init__(self, conn, node, fn: MapFunction, labels_to_apply_over, order_column_name):
        super().__init__(conn, order_column_name)
        if labels_to_apply_over is None:
            raise make_exception(
                NotImplementedError,
                MarlixError.MAP_NODE_CANNOT_MAP_OVER_ALL_COLUMNS,
                "Marlix Internal Error: Cannot map across all columns",
            )
        self._input_node = node
        self._function = fn
        self._labels_to_apply_over = labels_to_apply_over

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def return_metadata(self):
        pass

    def generate_sql(self):
        raise not_built(self, "generate_sql")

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


class ColumnWiseReduceNode(QueryTreeNode):
    def __init__(
        self,
        conn,
        node,
        fn: REDUCE_FUNCTION,
        labels_to_apply_over,
        new_dtypes: pandas.Series,
        percentile: float = None,
        params_list: object = None,
        other_col_id=None,
    ):
        super().__init__(conn)
        if labels_to_apply_over is None:
            raise make_exception(
                NotImplementedError,
                MarlixError.REDUCE_NODE_CANNOT_REDUCE_OVER_ALL_COLUMNS,
                "Marlix Internal Error: Cannot apply reduction across all columns",
            )
        self._input_node = node
        if fn in (REDUCE_FUNCTION.LOGICAL_AND, REDUCE_FUNCTION.LOGICAL_OR):
            self._input_node = _convert_to_truthy_values(conn, node)
        self._function = fn
        self._labels_to_apply_over = labels_to_apply_over
        self._column_types = list(new_dtypes)
        self._percentile = percentile
        self._params_list = params_list
        self._other_col_id = other_col_id

    def percentile(self) -> Optional[float]:
        return self._percentile

    def params_list(self) -> Optional[object]:
        return self._params_list

    def return_metadata(self):
        pass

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


class RowWiseReduceNode(QueryTreeNode):
    """This applies a reduction to each row."""

    def __init__(
        self,
        conn,
        node,
        function: REDUCE_FUNCTION,
        result_column_name,
        result_dtype: pandas_dtype,
        order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
    ):
        super().__init__(conn, order_column_name=order_column_name)
        self._input_node = node
        self._function = function
        self._result_column_name = result_column_name
        self._result_dtype = result_dtype

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class OrderByNode(QueryTreeNode):
    def __init__(self, conn, input_node, columns, ascending, keep_old_row_numbers, handle_duplicates):
        super().__init__(conn)
        self._input_node = input_node
        self._sort_columns = columns
        self._ascending = ascending
        self._keep_old_row_numbers = keep_old_row_numbers
        self._handle_duplicates = handle_duplicates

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
