"""The `QueryTree` builders of group-by plans: grafting computed keys and resample buckets
into the input, the group-by itself with its row labels, and the arg-min and arg-max plans.
They are methods of a mixin of `QueryTree`; each returns a new tree on the same connection."""

from __future__ import annotations

from typing import Dict, Iterable, Optional

import numpy as np
import pandas

from marlix.core.common import GROUPBY_FUNCTIONS, __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_REDUCED_COLUMN_NAME__
from marlix.core.common import groupby_view_funcs, groupby_window_funcs
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.join_union import ReassignOrderPostUnionAllNode, UnionAllNode
from marlix.core.query_tree.labels import NewRowLabelsColumnsNode
from marlix.core.query_tree.predicates import RowWiseFilterPredicates
from marlix.core.query_tree.projection import ChangeColumns
from marlix.core.query_tree.relational import FilterNode, GroupByNode, OrderByNode, _is_boolean_type

# Suffix of an input column carried on beside a grafted group key of the same name; the
# column-name mapping strips it again.
_RENAMED_SUFFIX = "_RENAMED"


class GroupByBuildersMixin:
    def merge_replace(self, target_query_node, source_query_node):
        clauses = source_query_node.get_predicates()
        source_columns = source_query_node.get_column_names()
        if all(clause._op == "" and clause._lhs_is_column for clause in clauses):
            return target_query_node
        column_names_list, column_expressions_list, column_types_list = [], [], []
        for col, expression in zip(source_columns, clauses):
            column_names_list.append(col)
            column_expressions_list.append(str(expression))
            column_types_list.append(expression.return_type())
        for col, col_type in zip(target_query_node.get_column_names(), target_query_node.get_column_types()):
            column_names_list.append(col if col not in source_columns else col + _RENAMED_SUFFIX)
            column_expressions_list.append(self._conn.format_name(col))
            column_types_list.append(col_type)
        return ChangeColumns(
            target_query_node._conn,
            target_query_node,
            column_names_list,
            column_expressions_list,
            column_types_list,
            target_query_node.get_order_column_name(),
            False,
        )

    def merge_grouper(self, source_query_node, grouper, resample_args):
        index_col_expression = self._conn.generate_downsample_function(
            col=grouper.key,
            offset=resample_args["offset"],
            start_val=resample_args["index_start"],
            end_val=resample_args["index_end"],
            sum_interval=resample_args["sum_index_interval"],
        )
        column_names_list, column_expressions_list, column_types_list = [], [], []
        for col, col_type in zip(source_query_node.get_column_names(), source_query_node.get_column_types()):
            column_names_list.append(col)
            column_types_list.append(col_type)
            column_expressions_list.append(
                index_col_expression if col == grouper.key else self._conn.format_name(col)
            )
        return ChangeColumns(
            source_query_node._conn,
            source_query_node,
            column_names_list,
            column_expressions_list,
            column_types_list,
            source_query_node.get_order_column_name(),
            False,
        )

    def add_groupby(
        self,
        by,
        as_index,
        operator,
        sort_by_group_keys,
        columns_to_aggregate: Optional[Iterable],
        agg_args: Optional[tuple] = None,
        agg_kwargs: Optional[Dict] = None,
        dropna: bool = True,
        other_col_id=None,
        row_labels_dtypes=None,
        label_column=None,
    ):
        node = self._root
        for obj, param in by.get_map().items():
            if not param.get("graft_predicates"):
                continue
            obj_node = obj.get_root() if isinstance(obj, type(self)) else obj
            predicates = obj_node.get_predicates() if hasattr(obj_node, "get_predicates") else []
            if predicates:
                node = self.merge_replace(node, obj_node)
            elif isinstance(obj_node, pandas.Grouper):
                node = self.merge_grouper(node, obj_node, param.get("resample_args"))

        if operator == GROUPBY_FUNCTIONS.NTH and not as_index:
            sort_by_group_keys = False
        by_columns = by.columns

        if operator == GROUPBY_FUNCTIONS.GET_GROUP:
            lookup_key = agg_kwargs.get("name")
            if len(by_columns) > 1:
                if not isinstance(lookup_key, tuple):
                    raise make_exception(
                        ValueError,
                        MarlixError.GROUPBY_GET_GROUP_KEY_NOT_TUPLE,
                        "must supply a tuple to get_group with multiple grouping keys",
                    )
                if len(by_columns) != len(lookup_key):
                    raise make_exception(
                        ValueError,
                        MarlixError.GROUPBY_GET_GROUP_KEY_NOT_SAME_LENGTH_AS_BY,
                        "must supply a same-length tuple to get_group with multiple grouping keys",
                    )
                lookup_key = list(lookup_key)
            else:
                lookup_key = [lookup_key]
            predicate = RowWiseFilterPredicates.RowValueEqualsGroupByLookupKey(by_columns, lookup_key)
            new_node = FilterNode(self._conn, node, predicate, order_column_name=node.get_order_column_name())
        elif operator in (GROUPBY_FUNCTIONS.IDXMAX, GROUPBY_FUNCTIONS.IDXMIN) and label_column is None:
            new_node = self._get_groupby_idx_minmax(
                node,
                by_columns=by_columns,
                operator=operator,
                columns_to_aggregate=columns_to_aggregate,
                sort_by_group_keys=sort_by_group_keys,
                row_labels_dtypes=row_labels_dtypes,
            )
        else:
            new_node = GroupByNode(
                self._conn,
                node,
                by_columns,
                operator,
                sort_by_group_keys,
                columns_to_aggregate,
                agg_args=agg_args,
                agg_kwargs=agg_kwargs,
                dropna=dropna,
                other_col_id=other_col_id,
                label_column=label_column,
                label_dtype=row_labels_dtypes[0] if row_labels_dtypes else None,
            )
            if operator == GROUPBY_FUNCTIONS.CUMPROD:
                new_node = self._whole_number_results(new_node)
            else:
                new_node = self._truth_value_extremes(new_node)

        if as_index:
            new_row_label_column_names = list(by_columns)
        elif isinstance(new_node, GroupByNode) or operator == GROUPBY_FUNCTIONS.CUMPROD:
            # Rows kept or computed row by row keep their labels; a group has none.
            new_row_label_column_names = new_node.get_row_labels_column_names()
        elif operator in groupby_window_funcs or operator in groupby_view_funcs:
            new_row_label_column_names = node.get_row_labels_column_names()
        else:
            new_row_label_column_names = []

        new_node = NewRowLabelsColumnsNode(
            self._conn, new_node, new_row_labels=None, new_row_label_column_names=new_row_label_column_names
        )
        return type(self)(self._conn, new_node)

    def _whole_number_results(self, node):
        """`node` with its whole-number results made whole numbers again: a running product
        is reckoned through logarithms."""
        from pandas.api.types import is_bool_dtype, is_integer_dtype

        names, types = list(node.get_column_names()), list(node.get_column_types())
        expressions = [
            self._conn.generate_integer_result(self._conn.format_name(name))
            if name in node._functions and is_integer_dtype(dtype) and not is_bool_dtype(dtype)
            else self._conn.format_name(name)
            for name, dtype in zip(names, types)
        ]
        return ChangeColumns(self._conn, node, names, expressions, types, node.get_order_column_name())

    def _truth_value_extremes(self, node):
        """`node` with the smallest and largest of truth values, reckoned as the numbers 0
        and 1, truth values again, so that later steps compare them as such."""
        extremes = (GROUPBY_FUNCTIONS.MIN, GROUPBY_FUNCTIONS.MAX)
        booleans = [
            name
            for name, function in node._functions.items()
            if function in extremes and _is_boolean_type(node._source_dtypes.get(name))
        ]
        names = [name for name in node.get_column_names() if name in booleans]
        if not names:
            return node
        casts = dict(
            zip(
                names,
                self._conn.generate_casted_columns(
                    names, dict.fromkeys(names, np.dtype("int64")), dict.fromkeys(names, np.dtype(bool))
                ),
            )
        )
        all_names = list(node.get_column_names())
        expressions = [casts.get(name, self._conn.format_name(name)) for name in all_names]
        return ChangeColumns(
            self._conn, node, all_names, expressions, list(node.get_column_types()), node.get_order_column_name()
        )

    def _get_groupby_idx_minmax(
        self, node, by_columns, operator, columns_to_aggregate, sort_by_group_keys, row_labels_dtypes
    ):
        if columns_to_aggregate is None:
            columns_to_aggregate = [name for name in node.get_column_names() if name not in by_columns]
        if len(columns_to_aggregate) > 1:
            raise make_exception(
                ValueError,
                MarlixError.GROUPBY_IDX_MINMAX_MULTIPLE_COLUMNS,
                "we should only process one column at a time for\n                    groupby.idxmax/idxmin",
            )
        column = columns_to_aggregate[0]
        if operator == GROUPBY_FUNCTIONS.IDXMIN:
            predicate = RowWiseFilterPredicates.ColumnIsMin(column, by_columns)
        else:
            predicate = RowWiseFilterPredicates.ColumnIsMax(column, by_columns)
        order_column_name = node.get_order_column_name()
        extremes = FilterNode(self._conn, node, predicate, order_column_name)
        # pandas reports one label per group, the first occurrence of the extreme by position.
        first_extreme = FilterNode(
            self._conn, extremes, RowWiseFilterPredicates.ColumnIsMin(order_column_name, by_columns), order_column_name
        )
        sort_keys = by_columns if sort_by_group_keys else [__MARLIX_ORDER_COLUMN_NAME__]
        sort_node = OrderByNode(
            self._conn, first_extreme, columns=sort_keys, ascending=True, keep_old_row_numbers=False, handle_duplicates=None
        )
        row_labels = sort_node.get_row_labels_column_names()
        if len(row_labels) > 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_IDX_MINMAX_MULTIINDEX,
                "idxmax()/idxmin() with multiindex is not supported yet",
            )
        names, types, expressions = [], [], []
        for name, dtype in zip(sort_node.get_column_names(), sort_node.get_column_types()):
            if name in by_columns:
                names.append(name)
                types.append(dtype)
                expressions.append(self._conn.format_name(name))
            elif name == column:
                names.append(name)
                types.append(row_labels_dtypes[0])
                expressions.extend(self._conn.format_names_list(row_labels))
        return ChangeColumns(
            self._conn,
            node=sort_node,
            column_names=names,
            column_expressions=expressions,
            column_types=types,
            order_column_name=self._root.get_order_column_name(),
            has_aggregation=False,
        )

    # --- builders that change columns, rows or labels ----------------------------------------

    def add_idx_minmax(self, index_column_name, index_column_type, min: bool):
        result_types = pandas.Series(
            {"COLUMN_NAME": np.dtype("O"), __MARLIX_REDUCED_COLUMN_NAME__: index_column_type}, dtype=object
        )
        root = self._root
        order_column_name = root.get_order_column_name()
        per_column_nodes = []
        for name in root.get_column_names():
            if min:
                predicate = RowWiseFilterPredicates.ColumnIsMin(name)
            else:
                predicate = RowWiseFilterPredicates.ColumnIsMax(name)
            extremes = FilterNode(self._conn, root, predicate, order_column_name)
            # pandas reports the first occurrence of the extreme by position, whatever its label.
            first_extreme = FilterNode(
                self._conn, extremes, RowWiseFilterPredicates.ColumnIsMin(order_column_name), order_column_name
            )
            name_expression = self._conn.format_value(name)
            value_expression = "MIN(" + self._conn.format_name(index_column_name) + ")"
            per_column_nodes.append(
                ChangeColumns(
                    self._conn,
                    node=first_extreme,
                    column_names=["COLUMN_NAME", __MARLIX_REDUCED_COLUMN_NAME__],
                    column_expressions=[name_expression, value_expression],
                    column_types=list(result_types.values),
                    order_column_name=order_column_name,
                    has_aggregation=True,
                )
            )
        union_node = UnionAllNode(self._conn, per_column_nodes[0], per_column_nodes[1:], result_types)
        reordered = ReassignOrderPostUnionAllNode(self._conn, union_node)
        labelled = NewRowLabelsColumnsNode(self._conn, reordered, None, ["COLUMN_NAME"])
        return type(self)(self._conn, labelled)
