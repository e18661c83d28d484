"""Column-changing nodes: they add, derive, rename, reorder, recode or compute the data
columns of one input."""

from __future__ import annotations

from typing import Iterable, Optional

import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    QueryTreeNode,
    QueryTreeNodeDependency,
    not_built,
    throw_exception_on_cross_database_operations,
)


class RenameColumnsNode(QueryTreeNode):
    def __init__(self, conn, node, column_name_renames: dict[str, str], order_column_name=__MARLIX_ORDER_COLUMN_NAME__):
        super().__init__(conn, order_column_name)
        self._conn = conn
        self._input_node = node
        self._column_name_renames = column_name_renames
        self._column_names = [column_name_renames.get(name, name) for name in node.get_column_names()]
        self._column_types = list(node.get_column_types())
        self._row_labels_column_names = [
            column_name_renames.get(name, name) for name in node.get_row_labels_column_names()
        ]

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class LiteralColumnNode(QueryTreeNode):
    def __init__(self, conn, node, new_columns, new_dtypes: Iterable, new_values: Iterable = None):
        super().__init__(conn)
        assert len(new_dtypes) == len(new_columns)
        assert new_values is None or len(new_values) == len(new_columns)
        self._conn = conn
        self._input_node = node
        self._new_columns = new_columns
        self._new_dtypes = new_dtypes
        self._new_values = new_values
        self._current_columns = node.get_column_names()
        self._all_columns = self._current_columns + list(new_columns)
        input_types = node.get_column_types()
        if isinstance(input_types, pandas.Series):
            self._all_dtypes = pandas.Series(list(input_types) + list(new_dtypes))
        else:
            self._all_dtypes = list(input_types) + list(new_dtypes)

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


class NullColumnNode(QueryTreeNode):
    def __init__(self, conn, node, current_columns, new_columns, new_dtypes: Iterable):
        super().__init__(conn)
        self._conn = conn
        self._input_node = node
        self._current_columns = current_columns
        self._new_columns = new_columns
        self._new_dtypes = new_dtypes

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


class NewRowLabelsColumnsNode(QueryTreeNode):
    """Adds new row-label columns to its input, and/or turns one or more of the input's data
    columns into row-label columns. When it only turns columns into row labels, its SQL is
    the input's SQL: only the roles of the columns change.

    Example: over an input with the data columns "a", "b" and "c" and the default row-label
    column, `new_row_labels` None and `new_row_label_column_names` ["a"] give a node whose SQL
    is the input's, whose `get_column_names()` is ["b", "c"] and whose
    `get_row_labels_column_names()` is ["a"]."""

    def __init__(self, conn, node, new_row_labels, new_row_label_column_names: list[str]):
        if not isinstance(new_row_label_column_names, list) or not all(
            isinstance(name, str) for name in new_row_label_column_names
        ):
            raise make_exception(
                RuntimeError,
                MarlixError.NEW_ROW_LABELS_COLUMNS_NOT_LIST_OF_STRINGS,
                f"new_row_label_column_names must be a list of strings, but instead is: {new_row_label_column_names}",
            )
        super().__init__(conn)
        self._input_node = node
        self._new_row_labels = new_row_labels
        self._new_row_label_column_names = new_row_label_column_names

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

    def get_row_labels_column_types(self) -> list[str]:
        raise not_built(self, "get_row_labels_column_types")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class DerivedColumnNode(QueryTreeNode):
    def __init__(self, conn, input_node, column_node, new_column_name):
        if input_node._conn != column_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._input_node = input_node
        self._column_node = column_node
        self._new_column_name = new_column_name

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


class MonotonicityNode(QueryTreeNode):
    def __init__(self, conn, input_node, monotonicity_check_column_name, result_column_name, increasing):
        super().__init__(conn)
        self._input_node = input_node
        self._monotonicity_check_column_name = monotonicity_check_column_name
        self._result_column_name = result_column_name
        self._increasing = increasing

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class GetDummiesNode(QueryTreeNode):
    def __init__(self, conn, node, column, unique_values, prefix: str, prefix_sep: str):
        super().__init__(conn)
        self._input_node = node
        self._column = column
        self._unique_values = unique_values
        self._prefix = prefix
        self._prefix_sep = prefix_sep
        self._other_column_names = [name for name in node.get_column_names() if name != column]

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class ChangeColumns(QueryTreeNode):
    def __init__(
        self,
        conn,
        node,
        column_names,
        column_expressions,
        column_types,
        order_column_name="",
        has_aggregation=False,
        new_row_labels_column_names: Optional[list[str]] = None,
        reset_order=False,
    ):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._column_names = column_names
        self._column_expressions = column_expressions
        self._column_types = column_types
        self._has_aggregation = has_aggregation
        self._reset_order = reset_order
        if new_row_labels_column_names is None:
            new_row_labels_column_names = node.get_row_labels_column_names()
        self._row_labels_column_names = new_row_labels_column_names

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def return_metadata(self):
        pass

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_expressions(self):
        raise not_built(self, "get_expressions")

    def get_predicates(self):
        raise not_built(self, "get_predicates")

    def get_order_column_name(self):
        return super().get_order_column_name()

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class ReplaceValueNode(QueryTreeNode):
    def __init__(self, conn, node, column_name_to_replace_values_in, replace_values_dict):
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._column_name_to_replace_values_in = column_name_to_replace_values_in
        self._replace_values_dict = replace_values_dict

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_order_column_name(self):
        return self._input_node.get_order_column_name()

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_predicates(self):
        raise not_built(self, "get_predicates")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class ReorderColumnsNode(QueryTreeNode):
    def __init__(self, conn, node, column_names):
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._column_names = column_names
        input_types = dict(zip(node.get_column_names(), node.get_column_types()))
        self._column_types = [input_types[name] for name in column_names]

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_order_column_name(self):
        return super().get_order_column_name()

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def get_predicates(self):
        raise not_built(self, "get_predicates")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")


class WithClauseCrossJoin(QueryTreeNode):
    """A generic template for queries of this shape:

        WITH view (columns) AS (SELECT selected columns FROM input)
        SELECT fixed statements, IFF-based clauses or other aggregations
        FROM view AS T1, view AS T2
        WHERE selection predicates AND join predicates
        GROUP BY ...
        ORDER BY ...

    Adapt it as needed; at present it serves only the gaussian-weighted rolling sum,
    `df.rolling(window=<window>, win_type='gaussian').sum(std=<std>)`."""

    def __init__(
        self,
        conn,
        node,
        column_names,
        column_expressions,
        column_types,
        order_column_name="",
        new_row_labels_column_names: Optional[list[str]] = None,
        kwargs=None,
    ):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._column_names = column_names
        self._column_expressions = column_expressions
        self._column_types = column_types
        if new_row_labels_column_names is None:
            new_row_labels_column_names = node.get_row_labels_column_names()
        self._row_labels_column_names = new_row_labels_column_names
        self._kwargs = kwargs

    def get_column_names(self):
        raise not_built(self, "get_column_names")

    def return_metadata(self):
        pass

    def generate_sql(self):
        raise not_built(self, "generate_sql")

    def get_expressions(self):
        raise not_built(self, "get_expressions")

    def get_order_column_name(self):
        return super().get_order_column_name()

    def get_row_labels_column_names(self):
        raise not_built(self, "get_row_labels_column_names")

    def get_column_types(self):
        raise not_built(self, "get_column_types")

    def data_hash(self):
        raise not_built(self, "data_hash")

    def depends_on(self) -> QueryTreeNodeDependency:
        raise not_built(self, "depends_on")
