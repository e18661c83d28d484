"""The interface through which every layer above the database speaks to an engine connection.

Three groups of operations:
- execution, metadata and tables: running SQL, fetching results, row counts, distinct values,
  table metadata and copies, loading files and frames, identifier case rules;
- node SQL: one operation per kind of query-tree node, turning that node into one SELECT;
- SQL fragments: quoting, literals, expressions, predicates and small statements, which
  `ConnectionDialectPassthroughMixin` answers by asking the connection's dialect.

Callers pass some arguments by name, so the parameter names below are part of the interface.
Declared types describe intent only; nothing checks or converts them.
"""

from abc import ABC, abstractmethod
from typing import TYPE_CHECKING

from marlix.core.error_codes import MarlixError, make_exception

if TYPE_CHECKING:
    from marlix.core.query_tree.relational import ColumnWiseReduceNode, MapNode, RowWiseReduceNode


class AbstractConnection(ABC):
    # --- execution, metadata and tables -------------------------------------------------

    @abstractmethod
    def case_insensitive_identifiers(self) -> bool:
        """Whether the database matches unquoted identifiers without regard to case."""

    @abstractmethod
    def case_fold_identifiers(self):
        """How the database folds unquoted identifiers, as a `DFCaseFold` member."""

    @abstractmethod
    def get_user_connection(self):
        """The client connection object the user handed over, the very object."""

    @abstractmethod
    def run_query_and_return_results(self, query: str):
        """Runs one statement and returns once its effects are in place: its rows, a list of
        tuples of the values by column position ([] for a statement without a result set),
        on every engine."""

    @abstractmethod
    def format_name(self, name: str) -> str:
        """The quoted identifier of one name."""

    @abstractmethod
    def format_value(self, value) -> str:
        """The SQL literal of one scalar."""

    @abstractmethod
    def execute(self, tree_node):
        """Runs the node's SQL for its effect; returns None."""

    @abstractmethod
    def run_query_and_return_dataframe(self, query: str, use_cache: bool):
        """The query's rows as a frame. With `use_cache` a repeated text may be answered from
        the result cache, but only while nothing it reads can have changed; every call returns
        a frame of its own."""

    @abstractmethod
    def get_row_transfer_limit(self):
        """The largest number of rows a result may bring into local memory, read afresh."""

    @abstractmethod
    def get_temp_table_metadata(self, table_name: str):
        """(column names, dtypes) of a table or query, without the reserved order and
        row-label columns."""

    @abstractmethod
    def get_num_rows(self, tree_node):
        """The number of rows of a query tree's result (the argument is a whole tree)."""

    @abstractmethod
    def get_project_columns(self, tree_node, fn: str):
        """The node's column names whose boolean expression in the select list `fn` is true."""

    @abstractmethod
    def get_unique_values(self, node, column: str):
        """The distinct values of `column` in the node's result, in database order."""

    @abstractmethod
    def get_max_str_splits(self, query_tree, column: str, pat: str, n: int, function=None):
        """The largest number of parts minus one into which `pat` splits a value of `column`,
        capped at `n` when `n` is greater than 0; `function` names the split (str_split, the
        default, or str_rsplit), which reads `pat` its own way."""

    @abstractmethod
    def materialize_table(self, table_name: str, materialized_table_name: str):
        """Copies a table (or the query it holds) into a temporary table with an order column
        and returns the name to read. A copy is reused only while the engine proves the source
        unchanged."""

    @abstractmethod
    def generate_memory_usage(self, column_names):
        """One row holding 0 under each column, the row-label column and the order column."""

    @abstractmethod
    def to_pandas(self, tree_node, enforce_row_limit: bool = True, column_dtypes=None, row_labels: bool = True):
        """The node's data and row-label columns as a frame, in order; with the limit, at most
        the row-transfer limit plus one rows. `column_dtypes` (database name to dtype) gives
        the dtypes pandas holds columns in where the node's own differ. Without `row_labels`
        the row-label columns are not fetched (the frame's labels are its positions)."""

    @abstractmethod
    def generate_apply_command(
        self,
        input_node_sql,
        function_name,
        func,
        input_column_names,
        input_column_types,
        output_column_names,
        output_alias_map,
        order_column_names,
        row_label_column_names,
        apply_type,
        na_action,
        func_args,
        func_kwargs,
    ):
        """SQL yielding the user function's output columns with the input's order and
        row-label columns, for every input row."""

    # --- node SQL ----------------------------------------------------------------------------
    # Each returns one SELECT yielding the node's data columns, its order column and its
    # row-label columns. Generating it may create temporary tables (long inputs are copied first
    # while `mask_with_temp_table` is set), so a node's SQL is generated only on an open connection.

    @abstractmethod
    def generate_join(
        self,
        tree_node_left,
        tree_node_right,
        select_list,
        how,
        left_on,
        right_on,
        left_order_column_name,
        right_order_column_name,
        result_order_column_name,
        db_index_column_name,
        indicator,
    ):
        """An equi-join of two inputs whose names no longer clash; with `indicator` the result
        also has "_merge" (the caller's `select_list` is left unchanged)."""

    @abstractmethod
    def generate_join_asof(
        self,
        tree_node_left,
        tree_node_right,
        left_on,
        right_on,
        left_by,
        right_by,
        tolerance,
        allow_exact_matches,
        direction,
        left_order_column_name,
        right_order_column_name,
        result_order_column_name,
    ):
        """One row per left row joined to the nearest right row in `direction`."""

    @abstractmethod
    def generate_select(self, table_name: str, column_list, skipfooter: int = 0):
        """A selection of the listed columns, with the order and row-label columns, from a
        table the system created."""

    @abstractmethod
    def generate_rename_columns(
        self,
        tree_node_input,
        column_name_renames,
        input_order_column_name,
        result_order_column_name,
        original_row_labels_column_names: list,
    ):
        """The input's rows under new column names; the order column under
        `result_order_column_name`."""

    @abstractmethod
    def generate_groupby(
        self,
        sort_by_group_keys: bool,
        groupby_node,
        aggregation_function_map,
        row_labels_column_names,
        input_order_column_name,
        result_order_column_name,
        group_by_column_names: list,
        aggregation_func_args,
        aggregation_func_kwargs,
        dropna_groupby_keys,
        other_col_id,
    ):
        """A group-by statement chosen by the kinds of the aggregation functions (reduction,
        window or view); mixes are refused before anything is created in the database."""

    @abstractmethod
    def materialize_csv_file_as_table(
        self,
        table_name,
        column_names,
        column_types,
        file_path,
        sep,
        header,
        skipfooter,
        parse_dates,
        date_format,
        na_values,
        on_bad_lines,
        order_column_name,
    ):
        """Creates the table with the given columns and order column and loads the CSV file
        into it as pandas `read_csv` reads it."""

    @abstractmethod
    def table_exists(self, table_name: str):
        """Whether the table exists. Only the database's "does not exist" answer means false;
        any other failure of the probe (permissions, a lost connection) is raised."""

    @abstractmethod
    def drop_table(self, table_name: str):
        """Drops the table; returns None."""

    @abstractmethod
    def materialize_rows_to_table(
        self,
        table_name,
        column_names,
        column_types,
        if_exists,
        index,
        index_label,
        row_labels_column_names: list,
        row_labels_types: list,
        input_query,
    ):
        """Writes the rows of `input_query` into a table with pandas' `to_sql` rules ("fail",
        "replace", append). "replace" never loses the old table when the new one cannot be
        written."""

    @abstractmethod
    def get_order_and_labels_column_strings(self, node):
        """The quoted order column followed by the quoted row-label columns, joined by ", "."""
        order_column_name = node.get_order_column_name()
        row_labels_column_names = node.get_row_labels_column_names()
        if order_column_name in row_labels_column_names:
            raise make_exception(
                AssertionError,
                MarlixError.ORDER_AND_ROW_LABELS_COLUMN_SAME_NAME,
                "Row and Order column must be named differently!",
            )
        return ", ".join([self.format_name(order_column_name), *self.format_names_list(row_labels_column_names)])

    @abstractmethod
    def generate_select_from_in(self, node):
        """The input's rows whose filter column holds one of the node's values (every row when
        it has none); each value written as a typed literal."""

    @abstractmethod
    def generate_drop_na_columns_query(self, how, thresh, subset, index_name, columns):
        """A select list of one boolean per column: whether `dropna` keeps it."""

    @abstractmethod
    def generate_drop_na_rows_predicate(self, how, thresh, columns):
        """A WHERE clause for `dropna` over rows."""

    @abstractmethod
    def generate_get_from_binary_comparison_node_query(self, input_node, indexer_node):
        """The input's rows for which every condition of the indexer holds."""

    @abstractmethod
    def generate_sort_values_query(
        self,
        input_node,
        sort_columns,
        ascending,
        input_node_order_column_name,
        keep_old_row_numbers,
        row_labels_column_names,
        handle_duplicates,
    ):
        """The input's rows numbered from zero in sort order. `ascending` is one flag for every
        key or a list with one flag per key (a list of another length is refused with the
        invalid-argument error); ties keep the input order."""

    @abstractmethod
    def get_binary_post_join_query_and_metadata(self, node):
        """(SQL, [(column name, dtype), ...]) of a post-join node: one typed operation per pair
        of columns of its input, which pairs the two operands' rows."""

    @abstractmethod
    def generate_broadcast_binary_op_query(self, broadcast_binary_op_node):
        """One typed operation per pair of an input column and a column of the one-row
        broadcast plan, whose row meets every input row."""

    @abstractmethod
    def generate_method_fill_na(self, method, limit, columns, group_cols: list = None):
        """Forward or backward fill expressions."""

    @abstractmethod
    def generate_value_dict_fill_na(self, label, value_dict, limit, group_cols, upcast_to_object):
        """Fill expression of one column from a value mapping."""

    @abstractmethod
    def generate_project_columns_query(
        self,
        input_node,
        column_names,
        column_expressions,
        order_column_name,
        row_labels_column_names,
        has_aggregation,
        reset_order=False,
    ):
        """One column per expression, then the order and row-label columns not among them."""

    @abstractmethod
    def generate_string_values_from_values(self, values):
        """The text form of each value ("na" for None)."""

    @abstractmethod
    def generate_get_dummies_query(
        self,
        input_node,
        non_dummy_cols,
        column,
        unique_vals,
        order_column_name,
        row_labels_column_names,
        prefix,
        prefix_sep,
    ):
        """The input with one indicator column per value of `unique_vals`."""

    @abstractmethod
    def generate_row_numbers_query(self, node):
        """The input's rows renumbered 0..n-1 without gaps."""

    @abstractmethod
    def generate_column_is_min_predicate(self, column_name, by_columns):
        """Keeps the rows whose value is the minimum over the `by_columns` partition."""

    @abstractmethod
    def generate_column_is_max_predicate(self, column_name, by_columns):
        """Keeps the rows whose value is the maximum over the `by_columns` partition."""

    @abstractmethod
    def generate_lag_val_expr(self, column_name, order_column_name):
        """The column's value on the row before, in order-column order."""

    @abstractmethod
    def generate_map_node_query(self, node: "MapNode") -> str:
        """Every column of the node, the mapped ones through the map function."""

    @abstractmethod
    def generate_column_wise_reduce_node_query(self, node: "ColumnWiseReduceNode") -> str:
        """One row holding the reduction of each column."""

    @abstractmethod
    def generate_row_wise_reduce_node_query(self, node: "RowWiseReduceNode") -> str:
        """One reduced column per input row."""

    @abstractmethod
    def generate_project_node_query(self, node):
        """The node's order and row-label columns and its selected columns."""

    @abstractmethod
    def generate_map_function(self, function, params_list):
        """The substitution template of one element-wise function."""

    @abstractmethod
    def generate_map_column_expressions(self, labels_to_apply_over, n):
        """Column expressions of a map over `labels_to_apply_over`."""

    @abstractmethod
    def generate_str_rpartition(self, column_name, sep, expand):
        """Expressions of `str.rpartition`."""

    @abstractmethod
    def generate_cumulative_function(
        self, cumulative_function, col, skipna, window, non_numeric_col: bool, expanding, other_col, agg_kwargs=None, order_by=None
    ):
        """A cumulative, expanding or rolling window expression; `agg_kwargs` holds the
        window's options and `order_by` the ORDER BY list of the rows."""

    @abstractmethod
    def generate_downsample_function(self, col, offset, start_val, end_val, sum_interval: float):
        """The bucket expression of a downsampling resample."""

    @abstractmethod
    def generate_downsample_index_function(self, col, offset, start_val, end_val):
        """The bucket label expression of a downsampling resample."""

    @abstractmethod
    def generate_upsample_function(self, col, offset, start_val, end_val, sum_interval: float, interval: float):
        """The expression of an upsampling resample."""

    @abstractmethod
    def generate_cast_to_type(self, col, cast_type):
        """A cast of the column to a database type."""

    @abstractmethod
    def generate_get_first_element_by_row_label_rank(self, col, row_labels_column_name):
        """The first value of a column by row-label rank."""

    @abstractmethod
    def generate_replace_nan_with_0(self, col):
        """The column with missing values as 0."""

    @abstractmethod
    def generate_abs(self, col):
        """ABS of the column."""

    @abstractmethod
    def generate_round(self, col, decimals):
        """ROUND of the column."""

    @abstractmethod
    def generate_groupby_head_predicate(self, by, order_column, n):
        """Keeps the first `n` rows of each group."""

    @abstractmethod
    def generate_groupby_tail_predicate(self, by, order_column, n):
        """Keeps the last `n` rows of each group."""

    @abstractmethod
    def generate_groupby_nth_predicate(self, by, order_column, n, source=None):
        """Keeps the `n`-th row of each group of `source`, the table or query the clause follows."""

    @abstractmethod
    def generate_pivot(
        self,
        grouping_column_name,
        pivot_column_name,
        values_column_name,
        unique_values,
        input_node,
        aggfunc,
        add_qualifier_to_new_column_names,
    ):
        """One row per group, one column per pivot value."""

    @abstractmethod
    def generate_casted_columns(self, column_names, cast_from_map, cast_to_map, **kwargs):
        """One cast expression per column; further named options reach the dialect by name."""

    @abstractmethod
    def generate_truthy_bool_expression(self, column_name, column_type):
        """The truth value of a column of the given dtype."""

    @abstractmethod
    def generate_derived_columns_sql(self, input_node):
        """The input's columns plus one new column. The column node hands over its expression
        without an alias; SQL text is never cut apart to find one."""

    @abstractmethod
    def generate_reassign_order_post_union_command(self, column_names, input_node_sql):
        """Fresh order numbers after a union."""

    @abstractmethod
    def generate_new_row_labels_columns_command(
        self, new_row_label_column_name, column_names, input_node_sql, new_row_labels, labels_dtype=None
    ):
        """The input joined on its order column with new row labels given as values, of
        `labels_dtype` where it is given."""

    @abstractmethod
    def generate_isin_collection_expression(self, column_name: str, column_type, values):
        """Membership of the column's values in a collection."""

    @abstractmethod
    def generate_dataframe_isin_series(self, column_name):
        """Membership test against a series."""

    @abstractmethod
    def generate_dataframe_isin_dataframe(self, column_name, column_type, values_type):
        """Whether a column equals its partner column of another frame, row by row (their
        dtypes given)."""

    @abstractmethod
    def generate_between_time_filter_expression(
        self,
        index_name: str,
        start_time_micros: int,
        end_time_micros: int,
        include_start: bool,
        include_end: bool,
        compare_start_to_utc_time: bool,
        compare_end_to_utc_time: bool,
    ):
        """Keeps the rows whose time of day lies between the bounds."""

    @abstractmethod
    def generate_union_all_query(self, data: list, column_names, row_labels_column_names, order_column_name, new_dtypes):
        """The inputs joined by UNION ALL."""

    @abstractmethod
    def generate_row_value_equals_group_by_key_predicate(self, by_columns, lookup_key):
        """Keeps the rows whose key columns equal `lookup_key`."""

    @abstractmethod
    def generate_row_value_not_equals_predicate(self, column_name: str, values) -> str:
        """Keeps the rows whose value is not among `values`."""

    @abstractmethod
    def generate_pandas_query_predicate(self, query: str, local_dict: dict, global_dict: dict, input_columns: list, column_name_mapper):
        """A WHERE clause for a pandas query string."""

    @abstractmethod
    def generate_dates_within_offset_of_min_predicate(self, column_name: str, offset):
        """Keeps the rows within `offset` after the column's minimum."""

    @abstractmethod
    def generate_dates_within_offset_of_max_predicate(self, column_name: str, offset):
        """Keeps the rows within `offset` before the column's maximum."""

    @abstractmethod
    def _run_query_and_return_dataframe_uncached(self, query):
        """Runs the query without the cache and returns a frame."""

    @abstractmethod
    def materialize_pandas_dataframe_as_table(self, table_name, pandas_dataframe, order_column_name):
        """Uploads the frame into a new table and returns the name to read it by."""

    @abstractmethod
    def timedelta_to_datetime_addend(self, timedelta) -> str:
        """A time delta literal that can be added to a date-time."""

    @abstractmethod
    def scalar_timestamp_for_subtraction(self, timestamp):
        """A timestamp literal that can be subtracted from a date-time."""

    @abstractmethod
    def generate_datetime_plus_timedelta(self, datetime_sql: str, timedelta_sql: str) -> str:
        """A date-time plus a time delta."""

    @abstractmethod
    def generate_datetime_minus_timedelta(self, left_sql: str, right_sql: str) -> str:
        """A date-time minus a time delta."""

    def generate_datetime_minus_datetime(self, left_sql: str, right_sql: str) -> str:
        """A date-time minus a date-time; None unless a connection supplies it."""

    def generate_equal_null_predicate(self, lhs: str, rhs: str, dtype: str = "") -> str:
        """Equality that holds when both sides are NULL; None unless a connection supplies it."""

    @abstractmethod
    def generate_bitwise_and(self, op_1, op_2, dtype_1, dtype_2) -> str:
        """Bitwise AND of two SQL operands of dtypes `dtype_1` and `dtype_2`."""

    @abstractmethod
    def generate_bitwise_or(self, op_1, op_2, dtype_1, dtype_2) -> str:
        """Bitwise OR of two SQL operands of dtypes `dtype_1` and `dtype_2`."""

    @abstractmethod
    def generate_bitwise_xor(self, op_1, op_2, dtype_1, dtype_2) -> str:
        """Bitwise XOR of two SQL operands of dtypes `dtype_1` and `dtype_2`."""

    @abstractmethod
    def generate_coalesce(self, column_list) -> str:
        """COALESCE of the quoted columns."""

    @abstractmethod
    def generate_subselect_expression(self, input_sql):
        """The statement ready to stand after FROM."""

    @abstractmethod
    def generate_reorder_columns_statement(self, input_node_sql, column_list, order_column_name, row_labels_column_names):
        """The listed columns, then the order and row-label columns, each once."""

    @abstractmethod
    def get_last_table_update_time(self, table_name):
        """When the table last changed, as the database reports it; 0 when the engine cannot
        tell (a constant, never a change marker); None for query text or an unknown time."""
