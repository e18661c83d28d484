"""`QueryTree`, the immutable handle of one lazy plan: a connection and the root node of a
tree of query-tree nodes, with the factories that make a plan from a source, the builders
that put nodes over the root, and execution.

A QueryTree is a tree of nodes that represents a query.
The query tree's interface is IMMUTABLE: every builder returns a new tree on the same
connection, and the tree it was called on, with every node below it, stays as it was."""

from __future__ import annotations

import copy
import logging
import random
import string
from typing import TYPE_CHECKING, Dict, Iterable, Optional

import numpy as np
import pandas
from pandas._libs import lib

if TYPE_CHECKING:
    from pandas._typing import DtypeObj
    from pandas.api.types import pandas_dtype

from marlix.core.common import (
    GROUPBY_FUNCTIONS,
    MAP_FUNCTION,
    REDUCE_FUNCTION,
    MapFunction,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_REDUCED_COLUMN_NAME__,
    groupby_view_funcs,
    groupby_window_funcs,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree import expression_builders
from marlix.core.query_tree.base import logger
from marlix.core.query_tree.binary_ops import (
    BinaryComparisonNode,
    BinaryPostJoinNode,
    BroadcastBinaryOpNode,
    GetFromBinaryComparisonNode,
)
from marlix.core.query_tree.column_changing import (
    ChangeColumns,
    DerivedColumnNode,
    GetDummiesNode,
    LiteralColumnNode,
    NewRowLabelsColumnsNode,
    NullColumnNode,
    RenameColumnsNode,
    ReplaceValueNode,
)
from marlix.core.query_tree.join_union import EquiJoinNode, MergeAsOfNode, ReassignOrderPostUnionAllNode, UnionAllNode
from marlix.core.query_tree.leaves import CsvNode, LeafNode, ParquetNode, PdfNode, RawSQLLeafNode
from marlix.core.query_tree.predicates import RowWiseFilterPredicates
from marlix.core.query_tree.relational import (
    ColumnWiseReduceNode,
    FilterNode,
    GroupByNode,
    MapNode,
    OrderByNode,
    ProjectNode,
    RowWiseReduceNode,
)
from marlix.core.query_tree.select_nodes import RowNumberNode, SelectFromWhereNode, SelectInKeyOrderNode

# Suffix of an input column carried on beside a grafted group key of the same name; the
# column-name mapping strips it again.
_RENAMED_SUFFIX = "_RENAMED"


def _random_table_name():
    return "MARLIX_" + "".join(random.choice(string.ascii_uppercase) for _ in range(10))


class QueryTree(object):
    """A QueryTree is a tree of nodes that represents a query.

    The query tree's interface is IMMUTABLE."""

    def __init__(self, conn, root):
        self._conn = conn
        self._root = root

    # --- factories -----------------------------------------------------------------------

    @staticmethod
    def make_tree_from_table(conn, sql, order_column_name=""):
        return QueryTree(conn, LeafNode(sql, conn, order_column_name))

    @staticmethod
    def make_tree_from_raw_sql(conn, sql_query, column_names, column_types, order_column_name=""):
        return QueryTree(conn, RawSQLLeafNode(conn, sql_query, column_names, column_types, order_column_name))

    @staticmethod
    def make_tree_from_csv(
        conn,
        file_path,
        sep,
        header,
        skipfooter,
        parse_dates,
        date_format,
        na_values,
        names=lib.no_default,
        dtype=None,
        on_bad_lines="error",
        order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
    ):
        root_logger = logging.getLogger()
        root_logger.debug("Determining schema for file")
        # A malformed line in the sample stops here, unless the caller asked to skip or warn.
        sample = pandas.read_csv(
            file_path,
            sep=sep,
            header=header,
            parse_dates=parse_dates,
            date_format=date_format,
            na_values=na_values,
            names=names,
            dtype=dtype,
            on_bad_lines=on_bad_lines,
            nrows=1000,
        )
        root_logger.debug("Finished determining schema for file")
        table_name = _random_table_name()
        leaf = CsvNode(
            conn,
            table_name,
            sample,
            file_path,
            sep,
            header,
            skipfooter,
            parse_dates,
            date_format,
            na_values,
            on_bad_lines,
            order_column_name,
        )
        return QueryTree(conn=conn, root=leaf)

    @staticmethod
    def make_tree_from_parquet(conn, file_path, engine, columns, storage_options, use_nullable_dtypes):
        from fsspec.core import url_to_fs

        root_logger = logging.getLogger()
        root_logger.debug("Determining schema for file")
        from pyarrow.dataset import HivePartitioning
        from pyarrow.parquet import ParquetDataset

        if not storage_options:
            storage_options = {}
        fs, fs_path = url_to_fs(file_path, **storage_options)
        dataset = ParquetDataset(fs_path, filesystem=fs)
        hive_partitioning = False
        protocol = fs.protocol
        if "file" in protocol:
            fs_files = dataset.files
        else:
            fs_files = [fs.unstrip_protocol(path) for path in dataset.files]
        table_name = _random_table_name()
        df_columns, df_dtypes = _parquet_columns_and_dtypes(dataset.schema)
        if isinstance(dataset.partitioning, HivePartitioning):
            hive_partitioning = True
        root_logger.debug("Finished determining schema for file")
        leaf = ParquetNode(
            conn,
            table_name=table_name,
            column_names=df_columns,
            column_types=df_dtypes,
            files=fs_files,
            columns=columns,
            storage_options=storage_options,
            fs=fs,
            hive_partitioning=hive_partitioning,
        )
        return QueryTree(conn=conn, root=leaf)

    @staticmethod
    def make_tree_from_pdf(conn, pdf):
        return QueryTree(conn, PdfNode(conn, pdf))

    def make_tree_from_pdf_using_connection(self, pdf):
        return QueryTree.make_tree_from_pdf(self._conn, pdf)

    # --- accessors -----------------------------------------------------------------------

    def get_row_transfer_limit(self):
        return self._conn.get_row_transfer_limit()

    def get_column_names(self):
        return self._root.get_column_names()

    def get_dataframe_column_names(self):
        return self._root.get_dataframe_column_names()

    def get_column_types(self):
        return self._root.get_column_types()

    def get_row_labels_column_names(self):
        return self._root.get_row_labels_column_names()

    @property
    def dtypes(self) -> pandas.Series:
        return self._root.dtypes

    @property
    def columns(self) -> pandas.Index:
        return self._root.columns

    def get_conn(self):
        return self._conn

    def get_num_rows(self):
        return self._conn.get_num_rows(self)

    def get_unique_values(self, column):
        return self._conn.get_unique_values(self._root, column)

    def generate_sanitized_values(self, value_list):
        return self._conn.generate_sanitized_values(value_list)

    def data_hash(self):
        """Get a hash of all leaf nodes within this tree."""
        return self._root.data_hash()

    # --- joins ---------------------------------------------------------------------------

    def add_merge_asof(
        self,
        other,
        left_on=None,
        right_on=None,
        left_index=False,
        right_index=False,
        left_by=None,
        right_by=None,
        suffixes=("_x", "_y"),
        tolerance=None,
        allow_exact_matches=True,
        direction="backward",
    ):
        node = MergeAsOfNode(
            self._conn,
            self.get_root(),
            other.get_root(),
            left_on,
            right_on,
            left_by,
            right_by,
            suffixes,
            tolerance,
            allow_exact_matches,
            direction,
        )
        return QueryTree(self._conn, node.get_real_node())

    def handle_join_on_columns(self, join_node):
        if not join_node._matched_fields or join_node._suffixes is None:
            return join_node
        left_suffix, right_suffix = (suffix or "" for suffix in join_node._suffixes)
        # A shared key is folded only with its partner at the same position of the key lists,
        # as pandas does: left_on=[a, b] with right_on=[b, a] keeps all four columns.
        folded = {}
        for left_key, right_key in zip(join_node._left_on, join_node._right_on):
            if right_key not in join_node._matched_fields:
                continue
            original = left_key[: -len(left_suffix)] if left_suffix and left_key.endswith(left_suffix) else left_key
            if original + right_suffix == right_key:
                folded[left_key] = (original, right_key)
        folded_right = {right_key for _, right_key in folded.values()}

        final_column_names, final_column_expressions, final_dtypes = [], [], []
        for column_name, column_type in zip(join_node.get_column_names(), join_node.get_column_types()):
            if column_name in folded_right:
                continue
            final_dtypes.append(column_type)
            if column_name in folded:
                original, right_key = folded[column_name]
                final_column_names.append(original)
                final_column_expressions.append(self._conn.generate_coalesce([column_name, right_key]))
            else:
                final_column_names.append(column_name)
                final_column_expressions.append(column_name)
        return ChangeColumns(
            self._conn,
            join_node,
            final_column_names,
            final_column_expressions,
            final_dtypes,
            join_node.get_order_column_name(),
            False,
        )

    def add_join(
        self,
        right,
        how,
        left_on,
        right_on,
        suffixes,
        order_column_name="",
        use_db_index: bool = False,
        indicator: bool = False,
    ):
        logger.debug(f"{type(self).__name__}.add_join")
        node = EquiJoinNode(
            self._conn,
            self._root,
            right._root,
            how,
            left_on,
            right_on,
            suffixes,
            order_column_name,
            use_db_index,
            indicator=indicator,
        )
        return QueryTree(self._conn, self.handle_join_on_columns(node))

    # --- single-node builders ------------------------------------------------------------

    def add_filter(self, condition: RowWiseFilterPredicates.RowWiseFilterPredicate, order_column_name=""):
        return QueryTree(self._conn, FilterNode(self._conn, self._root, condition, order_column_name))

    def add_project(self, columns_selection, project_column_names=None, project_column_types=None, order_column_name=""):
        node = ProjectNode(
            self._conn, self._root, columns_selection, project_column_names, project_column_types, order_column_name
        )
        return QueryTree(self._conn, node)

    def add_map(self, fn: MapFunction, labels_to_apply_over=None):
        expand = self._expands_split(fn)
        if expand:
            assert len(labels_to_apply_over) == 1
            splits = self._conn.get_max_str_splits(self, labels_to_apply_over[0], fn._params_list[1], fn._params_list[2])
            # The caller's record stays as it was: a later call with it must not be capped by
            # this column's count. No count (no value holds the pattern) means no split.
            fn = copy.copy(fn)
            fn._params_list = list(fn._params_list)
            fn._params_list[2] = 0 if splits is None else int(splits)
        map_node = MapNode(self._conn, self._root, fn, labels_to_apply_over, self._root.get_order_column_name())
        if not expand:
            return QueryTree(self._conn, map_node)
        intermediate_tree = QueryTree(self._conn, map_node)
        n = fn._params_list[2] + 1
        final_column_names = [f"Part_{i}" for i in range(n)]
        final_column_expressions = self._conn.generate_map_column_expressions(labels_to_apply_over, n)
        final_dtypes = [np.dtype("O")] * n
        final_node = ChangeColumns(
            self._conn,
            intermediate_tree._root,
            final_column_names,
            final_column_expressions,
            final_dtypes,
            intermediate_tree._root.get_order_column_name(),
            False,
        )
        return QueryTree(self._conn, final_node)

    @staticmethod
    def _expands_split(fn):
        return fn._id in (MAP_FUNCTION.str_split, MAP_FUNCTION.str_rsplit) and fn._params_list[3] is True

    def add_column_wise_reduce(
        self,
        fn: REDUCE_FUNCTION,
        new_dtypes: pandas.Series,
        labels_to_apply_over=None,
        percentile: float = None,
        params_list: object = None,
        other_col_id=None,
    ):
        node = ColumnWiseReduceNode(
            self._conn, self._root, fn, labels_to_apply_over, new_dtypes, percentile, params_list, other_col_id
        )
        return QueryTree(self._conn, node)

    def add_row_wise_reduce(self, fn: REDUCE_FUNCTION, new_column_name, new_dtype: pandas_dtype, order_column_name=""):
        node = RowWiseReduceNode(self._conn, self._root, fn, new_column_name, new_dtype, order_column_name)
        return QueryTree(self._conn, node)

    def add_mask(self, column_names_for_filter, row_positions, col_positions, order_column_name):
        node = SelectFromWhereNode(
            self._conn, self._root, column_names_for_filter, row_positions, col_positions, order_column_name
        )
        return QueryTree(self._conn, node)

    def add_mask_in_key_order(
        self, column_names_for_filter, row_positions, col_positions, order_column_name, key_row_labels=None
    ):
        """As `add_mask`, with the rows in the order of `row_positions`, once per entry."""
        node = SelectInKeyOrderNode(
            self._conn, self._root, column_names_for_filter, row_positions, col_positions, order_column_name, key_row_labels
        )
        return QueryTree(self._conn, node)

    def add_literal_columns(self, new_columns, new_dtypes: Iterable, values: Iterable):
        return QueryTree(self._conn, LiteralColumnNode(self._conn, self._root, new_columns, new_dtypes, values))

    def add_null_columns(self, current_columns, new_columns, new_dtypes: Iterable):
        return QueryTree(self._conn, NullColumnNode(self._conn, self._root, current_columns, new_columns, new_dtypes))

    def add_union_all(self, right_trees, new_dtypes: pandas.Series):
        right_roots = [tree._root for tree in right_trees]
        union_node = UnionAllNode(self._conn, self._root, right_roots, new_dtypes)
        return QueryTree(self._conn, ReassignOrderPostUnionAllNode(self._conn, union_node))

    def generate_row_numbers(self, keep_old_row_numbers=False, order_column_name=""):
        return QueryTree(self._conn, RowNumberNode(self._conn, self._root, keep_old_row_numbers))

    def add_binary_comparison(self, op, other, columns: pandas.Series, column_types, self_on_right):
        node = BinaryComparisonNode(self._conn, self._root, op, other, columns, column_types, self_on_right)
        return QueryTree(self._conn, node)

    def add_get_from_binary_comparison(self, other):
        return QueryTree(self._conn, GetFromBinaryComparisonNode(self._conn, self._root, other))

    # --- group-by composition --------------------------------------------------------------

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
    ):
        node = self._root
        for obj, param in by.get_map().items():
            if not param.get("graft_predicates"):
                continue
            obj_node = obj.get_root() if isinstance(obj, QueryTree) else obj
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
        elif operator in (GROUPBY_FUNCTIONS.IDXMAX, GROUPBY_FUNCTIONS.IDXMIN):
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
            )

        if as_index:
            new_row_label_column_names = by_columns
        elif operator in groupby_window_funcs or operator in groupby_view_funcs:
            new_row_label_column_names = node.get_row_labels_column_names()
        else:
            new_row_label_column_names = []

        if operator in (GROUPBY_FUNCTIONS.FIRST, GROUPBY_FUNCTIONS.LAST):
            groupby_reduce_node = GroupByNode(
                self._conn,
                new_node,
                by_columns,
                GROUPBY_FUNCTIONS.MIN,
                sort_by_group_keys,
                columns_to_aggregate,
                agg_args=agg_args,
                agg_kwargs=agg_kwargs,
                dropna=dropna,
                other_col_id=other_col_id,
            )
            new_row_label_column_names = by_columns if as_index else []
            groupby_reduce_correct_labels = NewRowLabelsColumnsNode(
                self._conn, groupby_reduce_node, None, new_row_label_column_names
            )
            return QueryTree(self._conn, groupby_reduce_correct_labels)

        new_node = NewRowLabelsColumnsNode(
            self._conn, new_node, new_row_labels=None, new_row_label_column_names=new_row_label_column_names
        )
        return QueryTree(self._conn, new_node)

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

    def add_sort(self, columns, ascending, keep_old_row_numbers, handle_duplicates):
        node = OrderByNode(self._conn, self._root, columns, ascending, keep_old_row_numbers, handle_duplicates)
        return QueryTree(self._conn, node)

    def add_binary_post_join(self, left_columns, left_types, right_columns, right_types, suffixes, op):
        node = BinaryPostJoinNode(
            self._conn, self._root, left_columns, left_types, right_columns, right_types, suffixes, op
        )
        return QueryTree(self._conn, node)

    def add_column_rename(self, column_renames: dict):
        return QueryTree(self._conn, RenameColumnsNode(self._conn, self._root, column_renames))

    def add_derived_column(self, column_tree: "QueryTree", new_column_name):
        node = DerivedColumnNode(self._conn, self._root, column_tree._root, new_column_name)
        return QueryTree(self._conn, node)

    def add_replace_value(self, column_name, replace_values_dict):
        return QueryTree(self._conn, ReplaceValueNode(self._conn, self._root, column_name, replace_values_dict))

    def add_pivot(
        self,
        grouping_column_name,
        pivot_column_name,
        values_column_name,
        unique_values,
        aggfunc,
        add_qualifier_to_new_column_names=True,
    ):
        # Imported here: the pivot module itself imports the node base from this package.
        from marlix.core.pivot import PivotNode

        node = PivotNode(
            self._conn,
            self._root,
            grouping_column_name,
            pivot_column_name,
            values_column_name,
            unique_values,
            aggfunc,
            add_qualifier_to_new_column_names,
        )
        if grouping_column_name is not None:
            node = NewRowLabelsColumnsNode(self._conn, node, None, [grouping_column_name])
        return QueryTree(self._conn, node)

    def add_get_dummies(self, column, unique_values, prefix: str, prefix_sep: str):
        node = GetDummiesNode(self._conn, self._root, column, unique_values, prefix, prefix_sep)
        return QueryTree(self._conn, node)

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
        return QueryTree(self._conn, labelled)

    def add_row_labels_columns(self, new_row_labels: Optional[dict], new_row_labels_names: list[str]):
        node = NewRowLabelsColumnsNode(self._conn, self._root, new_row_labels, new_row_labels_names)
        return QueryTree(self._conn, node)

    def reset_row_labels_columns(self, row_labels_types: list[DtypeObj], drop: bool, index_pos_map: bool):
        """Converts the row labels columns to data columns.

        `row_labels_types` are the types of the row-label columns; `drop` says whether to drop
        the row labels from the columns; `index_pos_map` whether the index is a position map.
        Returns a new tree."""
        new_column_names, expressions = [], []
        if not drop:
            if index_pos_map:
                new_column_names.append("index")
                expressions.append(self._conn.format_name(__MARLIX_ORDER_COLUMN_NAME__))
            else:
                for name in self._root.get_row_labels_column_names():
                    new_column_names.append(name)
                    expressions.append(self._conn.format_name(name))
        for name in self._root.get_column_names():
            new_column_names.append(name)
            expressions.append(self._conn.format_name(name))
        column_types = (tuple(row_labels_types) if not drop else ()) + tuple(self._root.get_column_types())
        node = ChangeColumns(
            conn=self._conn,
            node=self._root,
            column_names=new_column_names,
            column_expressions=expressions,
            column_types=column_types,
            order_column_name=self._root.get_order_column_name(),
            has_aggregation=False,
            new_row_labels_column_names=[],
        )
        return QueryTree(self._conn, node)

    def add_broadcast_binary_op(self, broadcast_tree, op, new_columns):
        node = BroadcastBinaryOpNode(self._conn, self._root, broadcast_tree._root, op, new_columns)
        return QueryTree(self._conn, node)

    # --- execution -----------------------------------------------------------------------

    def execute(self):
        return self._conn.execute(self._root)

    def to_pandas(self):
        return self._conn.to_pandas(self._root)

    def to_csv(self, path, sep=",", header=True, date_format=None, na_rep=""):
        return self._conn.to_csv(
            path=path, node=self._root, sep=sep, header=header, date_format=date_format, na_rep=na_rep
        )

    def get_root(self):
        return self._root

    def _is_monotonic(self, increasing):
        root = self._root
        column_names = root.get_column_names()
        if len(column_names) != 1:
            raise make_exception(
                ValueError,
                MarlixError.IS_MONOTONIC_WITH_MULTIPLE_COLUMNS,
                "DataFrame can have only one column for invoking is_monotonic variants",
            )
        conn = self._conn
        column = column_names[0]
        column_type = root.get_column_types()[0]
        order_column_name = root.get_order_column_name()
        lag_val_column_name = "LAG_" + column
        lag_expression = conn.generate_lag_val_expr(column, order_column_name)
        inner_node = ChangeColumns(
            conn,
            root,
            [column, lag_val_column_name],
            [column, lag_expression],
            [column_type, column_type],
            order_column_name,
        )
        inner_tree = QueryTree(conn, inner_node)

        intermediate_column_name = "FLAG_" + column
        # A missing value anywhere breaks monotonicity in pandas; the comparison with the
        # previous row alone lets a missing first value through.
        flag_expression = (
            "CASE WHEN "
            + conn.format_name(column)
            + " IS NULL THEN "
            + conn.format_value(False)
            + " ELSE "
            + conn._dialect.generate_monotonic_intermediate(increasing, lag_val_column_name, column)
            + " END"
        )
        flag_node = ChangeColumns(
            conn,
            inner_tree._root,
            [intermediate_column_name],
            [flag_expression],
            [np.dtype(bool)],
            inner_tree._root.get_order_column_name(),
        )
        flag_tree = QueryTree(conn, flag_node)

        # Over no rows the aggregate is missing; pandas calls an empty column monotonic.
        answer_expression = (
            "COALESCE("
            + conn._dialect.generate_reduction_column_transformation(
                REDUCE_FUNCTION.LOGICAL_AND, conn.format_name(intermediate_column_name)
            )
            + ", "
            + conn.format_value(True)
            + ")"
        )
        answer_node = ChangeColumns(
            conn,
            flag_tree._root,
            ["MONOTONIC_RESULT", inner_tree._root.get_order_column_name()],
            [answer_expression, "1"],
            [np.dtype(bool), np.dtype(int)],
            flag_tree._root.get_order_column_name(),
            True,
        )
        return QueryTree(conn, answer_node)

    def is_monotonic_increasing(self):
        return self._is_monotonic(True)

    def is_monotonic_decreasing(self):
        return self._is_monotonic(False)

    def to_sql(self, table_name, row_labels_column_types: list[np.dtype], if_exists="fail", index=True, index_label=None):
        column_names = self._root.get_column_names()
        column_types = self._root.get_column_types()
        row_labels_column_names = self._root.get_row_labels_column_names()
        sql = self._root.generate_sql()
        self._conn.materialize_rows_to_table(
            table_name,
            column_names,
            column_types,
            if_exists,
            index,
            index_label,
            row_labels_column_names,
            row_labels_column_types,
            sql,
        )

    # --- expression, window and resample builders; the visualiser entry ----------------------
    add_dot_product = expression_builders.add_dot_product
    add_dropna = expression_builders.add_dropna
    add_pandas_mask = expression_builders.add_pandas_mask
    add_fillna = expression_builders.add_fillna
    add_cast_function = expression_builders.add_cast_function
    add_with_self_cross_join = expression_builders.add_with_self_cross_join
    add_cumulative_function = expression_builders.add_cumulative_function
    add_resample_function = expression_builders.add_resample_function
    add_abs = expression_builders.add_abs
    add_invert = expression_builders.add_invert
    add_round = expression_builders.add_round
    add_str_extract = expression_builders.add_str_extract
    add_str_partition = expression_builders.add_str_partition
    add_str_rpartition = expression_builders.add_str_rpartition
    add_isin_dict = expression_builders.add_isin_dict
    add_dataframe_isin_series = expression_builders.add_dataframe_isin_series
    add_dataframe_isin_dataframe = expression_builders.add_dataframe_isin_dataframe
    add_clip = expression_builders.add_clip
    add_coalesce = expression_builders.add_coalesce
    add_compare_post_join = expression_builders.add_compare_post_join
    add_melt = expression_builders.add_melt
    add_replace_all = expression_builders.add_replace_all
    add_apply = expression_builders.add_apply
    add_cut = expression_builders.add_cut
    add_pct_change = expression_builders.add_pct_change
    add_diff = expression_builders.add_diff
    add_reorder_columns = expression_builders.add_reorder_columns
    debug_vis = expression_builders.debug_vis


def _parquet_columns_and_dtypes(schema):
    """The columns of a Parquet schema, in schema order, and their dtypes as pandas reads them.

    The dtypes come from an empty table converted by PyArrow itself, so that text, time-zone
    aware, categorical and nullable columns get real pandas dtypes rather than the type names
    of the pandas metadata ("unicode", "datetimetz", ...), which are not dtypes."""
    empty = schema.empty_table().to_pandas(ignore_metadata=True)
    return list(empty.columns), empty.dtypes
