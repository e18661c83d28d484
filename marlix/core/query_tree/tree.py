"""`QueryTree`, the immutable handle of one lazy plan: a connection and the root node of a
tree of query-tree nodes, with the builders that put nodes over the root, and execution.

A QueryTree is a tree of nodes that represents a query.
The query tree's interface is IMMUTABLE: every builder returns a new tree on the same
connection, and the tree it was called on, with every node below it, stays as it was.

The class is put together from topic mixins: the factories that start a plan
(`sources.py`), joins and unions (`join_builders.py`), group-by plans
(`groupby_builders.py`) and monotonicity (`monotonicity.py`); the per-column expression,
window and resample builders are bound from `expression_builders.py`."""

from __future__ import annotations

import copy
from typing import TYPE_CHECKING, Iterable, Optional

import numpy as np
import pandas

if TYPE_CHECKING:
    from pandas._typing import DtypeObj
    from pandas.api.types import pandas_dtype

from marlix.core.common import (
    MAP_FUNCTION,
    REDUCE_FUNCTION,
    MapFunction,
    __MARLIX_ORDER_COLUMN_NAME__,
    built_module,
    shows_every_missing_as_nan,
)
from marlix.core.dataframequerytreehelper import generate_new_db_column_name
from marlix.core.query_tree import expression_builders
from marlix.core.query_tree.base import MARKER_NULL
from marlix.core.query_tree.binary_operators import (
    BinaryComparisonNode,
    AlignedRowsJoinNode,
    BinaryPostJoinNode,
    BroadcastBinaryOpNode,
    GetFromBinaryComparisonNode,
)
from marlix.core.query_tree.constant_columns import LiteralColumnNode, NullColumnNode
from marlix.core.query_tree.groupby_builders import GroupByBuildersMixin
from marlix.core.query_tree.join_builders import JoinBuildersMixin
from marlix.core.query_tree.labels import NewRowLabelsColumnsNode, RenameColumnsNode
from marlix.core.query_tree.leaves import SavedRowsNode
from marlix.core.query_tree.membership import MembershipBuildersMixin
from marlix.core.query_tree.monotonicity import MonotonicityBuildersMixin
from marlix.core.query_tree.predicates import RowWiseFilterPredicates
from marlix.core.query_tree.projection import ChangeColumns, DerivedColumnNode, ReplaceValueNode
from marlix.core.query_tree.relational import (
    ColumnWiseReduceNode,
    FilterNode,
    MapNode,
    OrderByNode,
    ProjectNode,
    RowWiseReduceNode,
    StackedReduceNode,
)
from marlix.core.query_tree.reshaping import GetDummiesNode, MeltNode
from marlix.core.query_tree.select_nodes import (
    LabelsDroppedNode,
    LastPositionsNode,
    PositionSliceNode,
    RowIdSelectionNode,
    RowNumberNode,
    SelectFromWhereNode,
    SelectInKeyOrderNode,
    last_positions_form,
    offers_last_positions,
    over_selected_rows,
)
from marlix.core.query_tree.sources import TreeSourcesMixin


def _missing_as_fetched(dtype):
    """The object dtype a marked column is fetched in: `dtype`'s kind of objects (bytes,
    decimals, dates) kept, its missing values as the client gives them, to be told apart after."""
    metadata = dict(getattr(dtype, "metadata", None) or {})
    metadata.pop("missing", None)
    return np.dtype(object, metadata=metadata) if metadata else np.dtype(object)


def rows_made_missing(marks, columns, names):
    """{name: rows} of each of `names` a mark of `marks` (see `QueryTreeNode.made_missing_rows`)
    tells: where the plan made its NULLs. The markers' columns are taken out of `columns`, a
    mapping of fetched columns."""
    made_rows = {name: None for name in names}
    for marker, made in marks:
        rows = pandas.Series(columns.pop(marker), copy=False)
        for name, values in made.items():
            if name in made_rows:
                these = rows.isin([value for value in values if value is not MARKER_NULL]).to_numpy(dtype=bool)
                if MARKER_NULL in values:
                    these = these | rows.isna().to_numpy(dtype=bool)
                made_rows[name] = these if made_rows[name] is None else made_rows[name] | these
    return made_rows


class _WithMarkerColumns:
    """A node as a fetch reads it, with the columns that mark its made NULLs among its data
    columns (see `QueryTreeNode.made_missing_rows`)."""

    def __init__(self, node, markers):
        self._node = node
        self._markers = list(markers)

    def __getattr__(self, name):
        return getattr(self._node, name)

    @property
    def fetched_with_markers(self):
        """The node whose statement, which carries the marker columns, the fetch reads."""
        return self._node

    def get_column_names(self):
        return list(self._node.get_column_names()) + self._markers

    def get_column_types(self):
        return list(self._node.get_column_types()) + [np.dtype(np.int64)] * len(self._markers)


class QueryTree(
    TreeSourcesMixin, JoinBuildersMixin, GroupByBuildersMixin, MonotonicityBuildersMixin, MembershipBuildersMixin
):
    """A QueryTree is a tree of nodes that represents a query.

    The query tree's interface is IMMUTABLE."""

    def __init__(self, conn, root):
        self._conn = conn
        self._root = root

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
        """The number of rows: known, or counted once by the database and remembered. A node
        with as many rows as an input (or a multiple of them) counts that input, and a union
        the inputs it stacks, so that the count reads the tables rather than the windows or
        joins over them."""
        node, path = self._root, []
        while True:
            count = node.known_row_count()
            if count is None:
                count = node.remembered_row_count()
            if count is not None:
                break
            stacked = node.row_count_from_inputs()
            if stacked is not None:
                count = sum(QueryTree(self._conn, source).get_num_rows() for source in stacked)
                node.remember_row_count(count)
                break
            from_input = node.row_count_from_input()
            if from_input is None:
                count = self._conn.get_num_rows(self if node is self._root else QueryTree(self._conn, node))
                node.remember_row_count(count)
                break
            path.append((node, from_input[1]))
            node = from_input[0]
        for counted, factor in reversed(path):
            count *= factor
            counted.remember_row_count(count)
        return count

    def count_rows_where(self, predicate):
        return self._conn.count_rows_where(self._root, predicate)

    def has_rows_where(self, predicate):
        return self._conn.has_rows_where(self._root, predicate)

    def get_unique_values(self, column):
        return self._conn.get_unique_values(self._root, column)

    def generate_sanitized_values(self, value_list):
        return self._conn.generate_sanitized_values(value_list)

    def data_hash(self):
        """Get a hash of all leaf nodes within this tree."""
        return self._root.data_hash()

    # --- single-node builders ------------------------------------------------------------

    def add_filter(self, condition: RowWiseFilterPredicates.RowWiseFilterPredicate, order_column_name=""):
        return QueryTree(self._conn, FilterNode(self._conn, self._root, condition, order_column_name))

    def add_project(self, columns_selection, project_column_names=None, project_column_types=None, order_column_name=""):
        node = ProjectNode(
            self._conn, self._root, columns_selection, project_column_names, project_column_types, order_column_name
        )
        return QueryTree(self._conn, node)

    def add_map(self, fn: MapFunction, labels_to_apply_over=None, marking_made_missing=False):
        """`fn` over the columns of `labels_to_apply_over`; with `marking_made_missing`, a function
        that makes missing some values present (an item beyond a text's end), which pandas shows
        as NaN beside a column's own None: its node marks the rows it makes missing."""
        if marking_made_missing:
            return self.add_map_marking_made_missing(fn, labels_to_apply_over)
        expand = self._expands_split(fn)
        if expand:
            assert len(labels_to_apply_over) == 1
            splits = self._conn.get_max_str_splits(
                self, labels_to_apply_over[0], fn._params_list[1], fn._params_list[2], function=fn._id
            )
            splits = 0 if splits is None else int(splits)
            # The caller's record stays as it was: a later call with it must not be capped by
            # this column's count. Where no value splits, the caller's own `n` is kept: a
            # count of 0 would read as "every split" (a regular expression with an `n` below
            # -1 makes none).
            fn = copy.copy(fn)
            fn._params_list = list(fn._params_list)
            if splits != 0:
                fn._params_list[2] = splits
            # The parts of pandas' nullable text are of its dtype; the lists they come from
            # are objects.
            part_dtype = fn._return_type if isinstance(fn._return_type, pandas.StringDtype) else np.dtype("O")
            fn._return_type = "object"
        map_node = MapNode(self._conn, self._root, fn, labels_to_apply_over, self._root.get_order_column_name())
        if not expand:
            return QueryTree(self._conn, map_node)
        intermediate_tree = QueryTree(self._conn, map_node)
        n = splits + 1
        final_column_names = [f"Part_{i}" for i in range(n)]
        final_column_expressions = self._conn.generate_map_column_expressions(labels_to_apply_over, n)
        final_dtypes = [part_dtype] * n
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

    def add_stacked_reduce(self, rows, labels_to_apply_over, column_types, groups=None):
        """One result row per entry of `rows`: each a list of one `ReductionCell` (or None)
        per column of `labels_to_apply_over`; with `groups` (see `StackedReduceNode`), that
        many rows per group."""
        node = StackedReduceNode(self._conn, self._root, rows, labels_to_apply_over, column_types, groups)
        return QueryTree(self._conn, node)

    def add_row_wise_reduce(
        self,
        fn: REDUCE_FUNCTION,
        new_column_name,
        new_dtype: pandas_dtype,
        order_column_name="",
        params_list=None,
        more_results=(),
    ):
        node = RowWiseReduceNode(
            self._conn,
            self._root,
            fn,
            new_column_name,
            new_dtype,
            order_column_name,
            params_list=params_list,
            more_results=more_results,
        )
        return QueryTree(self._conn, node)

    def add_mask(self, column_names_for_filter, row_positions, col_positions, order_column_name):
        node = SelectFromWhereNode(
            self._conn, self._root, column_names_for_filter, row_positions, col_positions, order_column_name
        )
        return QueryTree(self._conn, node)

    def add_mask_in_key_order(
        self,
        column_names_for_filter,
        row_positions,
        col_positions,
        order_column_name,
        key_row_labels=None,
        keep_absent_keys=False,
    ):
        """As `add_mask`, with the rows in the order of `row_positions`, once per entry (and,
        with `keep_absent_keys`, one row of missing values for an entry no row holds)."""
        node = SelectInKeyOrderNode(
            self._conn,
            self._root,
            column_names_for_filter,
            row_positions,
            col_positions,
            order_column_name,
            key_row_labels,
            keep_absent_keys,
        )
        return QueryTree(self._conn, node)

    def add_literal_columns(self, new_columns, new_dtypes: Iterable, values: Iterable):
        return QueryTree(self._conn, LiteralColumnNode(self._conn, self._root, new_columns, new_dtypes, values))

    def add_null_columns(self, current_columns, new_columns, new_dtypes: Iterable, value=None):
        return QueryTree(
            self._conn, NullColumnNode(self._conn, self._root, current_columns, new_columns, new_dtypes, value)
        )


    def generate_row_numbers(self, keep_old_row_numbers=False, order_column_name="", start=0):
        """The rows numbered afresh from `start` in their order (one window over the rows)."""
        return QueryTree(self._conn, RowNumberNode(self._conn, self._root, keep_old_row_numbers, start=start))

    def with_labels_dropped(self):
        """The same rows, whose labels the frame drops: where a node below orders its rows by
        the arrays of its order keys at less cost than it numbers them (a join), a run of
        positions is taken in that order; else this plan, unchanged."""
        node = LabelsDroppedNode(self._conn, self._root)
        return QueryTree(self._conn, node) if node.offers_positions_form() else self

    def with_order_as_row_labels(self):
        """The same rows, with their order values copied into the row-label column."""
        return QueryTree(self._conn, RowNumberNode(self._conn, self._root, True, renumber=False))

    def saved(self):
        """This plan with its rows computed once and kept, where the connection can keep
        them; else this plan."""
        saved = self._conn.save_rows(self._root.generate_sql())
        if saved is None:
            return self
        table_name, row_count = saved
        return QueryTree(self._conn, SavedRowsNode(self._conn, self._root, table_name, row_count))

    def add_position_slice(self, start, stop):
        """The rows at positions `start` to `stop` (excluded; None: to the end)."""
        return QueryTree(self._conn, PositionSliceNode(self._conn, self._root, start, stop))

    def offers_last_positions(self):
        """Whether the last rows of this plan are taken without counting its rows (see
        `LastPositionsNode`)."""
        return offers_last_positions(self._root)

    def takes_last_rows_of_a_sort(self):
        """Whether the last rows of this plan are a top-N of a sort's reversed keys."""
        return last_positions_form(self._root) is not None

    def add_last_positions(self, count, skip=0, labels_from=None):
        """The `count` rows before the last `skip`, numbered afresh from 0 (only where
        `offers_last_positions`); with `labels_from`, labelled by their positions counted from
        it."""
        return QueryTree(self._conn, LastPositionsNode(self._conn, self._root, count, skip, labels_from))

    def order_offset(self):
        return self._root.order_offset()

    def add_binary_comparison(self, op, other, columns: pandas.Series, column_types, self_on_right, per_column=False):
        node = BinaryComparisonNode(self._conn, self._root, op, other, columns, column_types, self_on_right, per_column)
        return QueryTree(self._conn, node)

    def add_get_from_binary_comparison(self, other, under=None, numbering=None):
        """The rows where the conditions of `other` hold. `under`: a node under the root, whose
        rows the nodes above it hand on one for one, over which the conditions are written
        (the root no longer holds the columns they read); the selection is made over it and
        those nodes put over the selected rows. `numbering`: a node over the root that gives
        the rows their labels by numbering them, put under the selection."""
        if under is None:
            return QueryTree(self._conn, GetFromBinaryComparisonNode(self._conn, self._root, other))
        root = over_selected_rows(
            self._root, under, lambda rows: GetFromBinaryComparisonNode(self._conn, rows, other), numbering
        )
        return QueryTree(self._conn, root)

    def with_row_id_selection(self, by_row_id, numbered, start):
        """This selection of rows numbered from `start` in the order of `numbered`, a table
        read in place, with `by_row_id` (the same selection over `numbered` itself) as the
        form that a run of positions is taken from."""
        return QueryTree(self._conn, RowIdSelectionNode(self._conn, self._root, by_row_id._root, numbered, start))

    # --- builders that change columns, rows or labels ----------------------------------------

    def add_sort(
        self, columns, ascending, keep_old_row_numbers, handle_duplicates, na_position="last", key_dtypes=None,
        labels_dropped=False,
    ):  # fmt: skip
        node = OrderByNode(
            self._conn, self._root, columns, ascending, keep_old_row_numbers, handle_duplicates, na_position, key_dtypes,
            labels_dropped,
        )  # fmt: skip
        return QueryTree(self._conn, node)

    def add_binary_post_join(self, pairs, op, reflected=False, fill_value=None):
        """One operation per pair of this plan's columns (see `BinaryPostJoinNode`)."""
        return QueryTree(self._conn, BinaryPostJoinNode(self._conn, self._root, pairs, op, reflected, fill_value))

    def add_aligned_rows_join(self, right_tree, on_order, left_label=None, right_label=None, label_dtype=None):
        """This plan's rows paired with `right_tree`'s (see `AlignedRowsJoinNode`)."""
        node = AlignedRowsJoinNode(
            self._conn, self._root, right_tree._root, on_order, left_label, right_label, label_dtype
        )
        return QueryTree(self._conn, node)

    def add_column_rename(self, column_renames: dict):
        return QueryTree(self._conn, RenameColumnsNode(self._conn, self._root, column_renames))

    def add_derived_column(self, column_tree: "QueryTree", new_column_name, column_expression=None):
        node = DerivedColumnNode(self._conn, self._root, column_tree._root, new_column_name, column_expression)
        return QueryTree(self._conn, node)

    def add_replace_value(self, column_name, replace_values_dict):
        return QueryTree(self._conn, ReplaceValueNode(self._conn, self._root, column_name, replace_values_dict))

    def add_pivot(
        self, grouping_column_names, pivot_column_names, cells, cell_dtypes, kept_when_any_present, fill_value,
        missing_groups_first=False, fill_missing_values=True, ranked_column_sets=(), marked_keys=(),
        grouping_column_types=None,
    ):  # fmt: skip
        """One row per group of this tree's rows (at most one per group and pivot key), one
        column per cell; the grouping columns (of `grouping_column_types`) become the row
        labels. `marked_keys`, (pivot key, cell names): the missing values those cells take
        from groups without a row of that key are marked as made missing."""
        # Loaded here: the pivot module itself imports the node base from this package.
        node = built_module("marlix.core.pivot.pivot", "pivot").PivotNode(
            self._conn,
            self._root,
            grouping_column_names,
            pivot_column_names,
            cells,
            cell_dtypes,
            kept_when_any_present,
            fill_value,
            missing_groups_first,
            fill_missing_values,
            ranked_column_sets,
            marked_keys,
            grouping_column_types,
        )
        node = NewRowLabelsColumnsNode(self._conn, node, None, list(grouping_column_names))
        return QueryTree(self._conn, node)

    def add_melt(
        self, kept_column_names, value_column_names, value_labels, var_column_name, value_column_name, var_dtype,
        value_dtype, row_major=False, drop_missing_values=False,
    ):  # fmt: skip
        node = MeltNode(
            self._conn, self._root, kept_column_names, value_column_names, value_labels, var_column_name,
            value_column_name, var_dtype, value_dtype, row_major, drop_missing_values,
        )  # fmt: skip
        return QueryTree(self._conn, node)

    def add_get_dummies(self, column, unique_values, prefix: str, prefix_sep: str, dummy_column_names=None):
        node = GetDummiesNode(self._conn, self._root, column, unique_values, prefix, prefix_sep, dummy_column_names)
        return QueryTree(self._conn, node)


    def add_row_labels_columns(self, new_row_labels: Optional[dict], new_row_labels_names: list[str], labels_dtype=None):
        node = NewRowLabelsColumnsNode(self._conn, self._root, new_row_labels, new_row_labels_names, labels_dtype)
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
                taken = [*self._root.get_column_names(), *self._root.get_row_labels_column_names()]
                for name in self._root.get_row_labels_column_names():
                    # A bookkeeping name (the labels a selection keeps) would meet the next
                    # plan's own row labels: as a data column it takes a name of its own.
                    new_name = generate_new_db_column_name(taken, name, self._conn) if name.startswith("_MARLIX_") else name
                    taken.append(new_name)
                    new_column_names.append(new_name)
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

    def add_broadcast_binary_op(self, broadcast_tree, pairs, op, reflected=False):
        node = BroadcastBinaryOpNode(self._conn, self._root, broadcast_tree._root, pairs, op, reflected)
        return QueryTree(self._conn, node)

    # --- execution -----------------------------------------------------------------------

    def execute(self):
        return self._conn.execute(self._root)

    def to_pandas(self, column_dtypes=None, row_labels=True):
        return self._conn.to_pandas(self._root, column_dtypes=column_dtypes, row_labels=row_labels)

    def fetch_columns(self, column_dtypes=None, row_labels=True, enforce_row_limit=True):
        marks = self._root.made_missing_rows()
        if marks is None:
            return self._conn.fetch_columns(
                self._root, enforce_row_limit=enforce_row_limit, column_dtypes=column_dtypes, row_labels=row_labels
            )
        # The NULLs the plan made are NaN, the others as the columns' inputs show them (None):
        # the fetch reads the columns that tell them apart, and no probe is needed.
        # Row labels made of marked columns (the values value_counts counts) are told too.
        names = set(self._root.get_column_names()) | set(self._root.get_row_labels_column_names() if row_labels else ())
        declared = {**dict(zip(self._root.get_column_names(), self._root.get_column_types())), **(column_dtypes or {})}
        # A column whose dtype shows every missing value as NaN is fetched as declared.
        plain = {
            name: _missing_as_fetched(declared.get(name))
            for _, made in marks for name in made
            if name in names and not shows_every_missing_as_nan(declared.get(name))
        }  # fmt: skip
        columns = self._conn.fetch_columns(
            _WithMarkerColumns(self._root, [marker for marker, _ in marks]), enforce_row_limit=enforce_row_limit,
            column_dtypes={**(column_dtypes or {}), **plain}, row_labels=row_labels,
        )  # fmt: skip
        made_rows = rows_made_missing(marks, columns, plain)
        for name, rows in made_rows.items():
            column = pandas.Series(columns[name], copy=False).astype(object)
            missing = column.isna().to_numpy()
            column = column.where(~(missing & rows), np.nan)
            if pandas.api.types.infer_dtype(column, skipna=True) in ("boolean", "floating", "mixed-integer-float", "empty"):
                # Truth values, which come as pandas' nullable booleans, and floats, which
                # come NaN: their own NULLs are None among objects, as pandas shows them.
                column = column.where(~(missing & ~rows), None)
            columns[name] = column
        return columns

    def to_csv(self, path, sep=",", header=True, date_format=None, na_rep=""):
        return self._conn.to_csv(
            path=path, node=self._root, sep=sep, header=header, date_format=date_format, na_rep=na_rep
        )

    def get_root(self):
        return self._root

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
    add_row_extreme_of_several_kinds = expression_builders.add_row_extreme_of_several_kinds
    add_dropna = expression_builders.add_dropna
    add_pandas_mask = expression_builders.add_pandas_mask
    add_fillna = expression_builders.add_fillna
    columns_kept_by_dropna = expression_builders.columns_kept_by_dropna
    add_conditional_values = expression_builders.add_conditional_values
    add_map_marking_made_missing = expression_builders.add_map_marking_made_missing
    add_marked_column = expression_builders.add_marked_column
    add_replace_values = expression_builders.add_replace_values
    add_missing_values_shown = expression_builders.add_missing_values_shown
    add_column_types = expression_builders.add_column_types
    add_columns_read_as = expression_builders.add_columns_read_as
    add_columns_wrapped = expression_builders.add_columns_wrapped
    add_replace_from_neighbours = expression_builders.add_replace_from_neighbours
    add_cast_function = expression_builders.add_cast_function
    add_with_self_cross_join = expression_builders.add_with_self_cross_join
    add_cumulative_function = expression_builders.add_cumulative_function
    add_shift = expression_builders.add_shift
    add_pairwise_window = expression_builders.add_pairwise_window
    add_resample_function = expression_builders.add_resample_function
    add_abs = expression_builders.add_abs
    add_invert = expression_builders.add_invert
    add_category_codes = expression_builders.add_category_codes
    add_round = expression_builders.add_round
    add_str_extract = expression_builders.add_str_extract
    add_str_partition = expression_builders.add_str_partition
    add_str_rpartition = expression_builders.add_str_rpartition
    add_isin_dict = expression_builders.add_isin_dict
    add_dataframe_isin_series = expression_builders.add_dataframe_isin_series
    add_clip = expression_builders.add_clip
    add_coalesce = expression_builders.add_coalesce
    add_compare_post_join = expression_builders.add_compare_post_join
    add_replace_all = expression_builders.add_replace_all
    add_apply = expression_builders.add_apply
    run_user_function = expression_builders.run_user_function
    run_column_wise_function = expression_builders.run_column_wise_function
    add_cut = expression_builders.add_cut
    add_pct_change = expression_builders.add_pct_change
    add_diff = expression_builders.add_diff
    add_rank = expression_builders.add_rank
    add_share_of_total = expression_builders.add_share_of_total
    add_reorder_columns = expression_builders.add_reorder_columns
    debug_vis = expression_builders.debug_vis
