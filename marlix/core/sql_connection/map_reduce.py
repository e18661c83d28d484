"""SQL of the base connection for the nodes that map, reduce and pivot: each gathers its
node's fields, embeds the input's statement and returns the dialect's statement unchanged.

The two reductions put a long input behind a temporary table first; a map or a pivot
always embeds its input's statement."""

import numpy as np

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__, REDUCE_FUNCTION

_OBJECT = np.dtype("object")
# Reductions whose values are truth values.
_TRUTH_REDUCTIONS = (REDUCE_FUNCTION.LOGICAL_AND, REDUCE_FUNCTION.LOGICAL_OR)
# Reductions of a pair of columns that do not depend on the pair's order.
_SYMMETRIC_REDUCTIONS = (REDUCE_FUNCTION.CORR, REDUCE_FUNCTION.COV)
# The most frequent value of a column and how often it occurs.
_MOST_FREQUENT_REDUCTIONS = (REDUCE_FUNCTION.MOST_FREQUENT, REDUCE_FUNCTION.MOST_FREQUENT_COUNT)
# The spreads of one column, which a shift of its values leaves as they are: taken of values
# centred on their mean where the database centres a pair's values, so that a sum of squares
# over values far from zero keeps its digits.
_SPREAD_REDUCTIONS = (REDUCE_FUNCTION.VARIANCE, REDUCE_FUNCTION.STANDARD_DEVIATION, REDUCE_FUNCTION.SEM)


def _select_items(aliased):
    return ", ".join(f"{expression} AS {alias}" for expression, alias in aliased)


class MapReduceSQLMixin:
    def generate_map_node_query(self, node):
        function_sql = node._function.generate_sql(self)
        labels_to_apply_over = node._labels_to_apply_over
        all_columns = [*node.get_column_names(), node.get_order_column_name(), *node.get_row_labels_column_names()]
        # The input's markers of the NULLs a plan made, where the node carries them on.
        all_columns += [marker for marker, _ in node.made_missing_rows() or ()]
        input_node_sql = node._input_node.generate_sql()
        return self._dialect.generate_map_node_command(
            self, function_sql, labels_to_apply_over, all_columns, input_node_sql
        )

    def generate_column_wise_reduce_node_query(self, node):
        input_node = node._input_node
        if node._function == REDUCE_FUNCTION.LOGICAL_OR and node._other_col_id is None:
            node = self._reading_true_values(node)
        input_node_sql = self._embed_input_statement(
            "generate_column_wise_reduce_node_query", self._reduced_rows_sql(node)
        )
        params = node.params_list()
        if node._function == REDUCE_FUNCTION.SUM and (whole := self._whole_number_columns(node)):
            # pandas sums signed whole numbers as int64, wrapped around past 2**63: a database
            # whose SUM of them would overflow takes them exactly and wraps them.
            params = {**(params or {}), "whole_number_sums": sorted(whole)}
        # A reduction that follows the rows' order (a concatenation) orders by the input's
        # own order column, which the embedded statement carries.
        sql = self._dialect.generate_column_wise_reduce_node_command(
            node._function,
            node._labels_to_apply_over,
            input_node_sql,
            node.percentile(),
            params,
            node._other_col_id,
            input_node.get_order_column_name(),
        )
        if node._function == REDUCE_FUNCTION.SUM:
            sql = self._sums_wrapped_to_int64(node, sql)
        # A statistic of infinities may be NaN (inf - inf), which the database would compare
        # above every number: it is pandas' missing value, as where data enters a plan.
        return self.generate_select_nan_as_missing(node, sql)

    @staticmethod
    def _reading_true_values(node):
        """`node`, an `any` down the columns, over a copy of its input comparisons that leaves a
        comparison with a missing operand missing, where its input compares each column with a
        scalar: `any` skips a missing value as it skips a false one, and the test for a true
        row then reads the bare comparison."""
        from marlix.core.query_tree.binary_operators import BinaryComparisonNode
        from marlix.core.query_tree.select_nodes import copy_without_memos

        if type(node._input_node) is not BinaryComparisonNode:
            return node
        reduction = copy_without_memos(node)
        reduction._input_node = node._input_node.read_for_true_values()
        return reduction

    @staticmethod
    def _whole_number_columns(node):
        """The columns of signed 64-bit (NumPy) integers that the reduction `node` reduces."""
        input_node = node._input_node
        whole = {
            name
            for name, dtype in zip(input_node.get_column_names(), input_node.get_column_types())
            if isinstance(dtype, np.dtype) and dtype.kind == "i"
        }
        return whole.intersection(node._labels_to_apply_over)

    def _sums_wrapped_to_int64(self, node, sql):
        """The sums of `sql`, a column-wise reduction, where those of 64-bit integers are wrapped
        around past 2**63 as pandas' are: the database sums them exactly in a wider type."""
        whole = self._whole_number_columns(node)
        if not whole:
            return sql
        items = [
            f"{self._dialect.generate_wrapped_to_int64(self.format_name(name))} AS {self.format_name(name)}"
            if name in whole
            else self.format_name(name)
            for name in node.get_column_names()
        ]
        return (
            f"SELECT {self.get_order_and_labels_column_strings(node)}, {', '.join(items)} "
            f"FROM {self._dialect.generate_subselect_expression(sql)}"
        )

    @staticmethod
    def _reduced_rows_sql(node):
        """The SQL of the rows a reduction node reads: in any order where its values do not
        depend on their order, in a form ordered by keys where only comparisons of order values
        reach them, or by one whole number each where only comparisons of such values do (a
        group's first value), so that no window numbers them for it."""
        from marlix.core.query_tree.select_nodes import sql_in_any_order, sql_in_compared_order, sql_in_key_order

        if node.reads_rows_in_any_order():
            return sql_in_any_order(node._input_node)
        if node.reads_rows_in_key_order():
            return sql_in_key_order(node._input_node)[0]
        if node.reads_rows_in_compared_order():
            compared = sql_in_compared_order(node._input_node)
            if compared is not None:
                return compared
        return node._input_node.generate_sql()

    def generate_stacked_reduce_node_query(self, node):
        """One row of every reduction of the node, taken in one pass over the input, then
        spread over one result row per reduction: result row k takes, under each column,
        the value of that column's k-th reduction. With group keys, one such row of
        reductions per group, spread over its own result rows, labelled by the group's keys
        and the label of each result row."""
        # A statistic of infinities may be NaN: pandas' missing value, as down a column.
        if node.get_group_by():
            return self.generate_select_nan_as_missing(node, self._generate_grouped_stacked_reduce(node))
        input_node_sql = self._embed_input_statement("generate_stacked_reduce_node_query", self._reduced_rows_sql(node))
        aggregates, values_by_column, source, checks = self._stacked_reductions(node, input_node_sql, checks_apart=True)
        reductions = f"SELECT {_select_items(aggregates)} FROM {source}"
        if checks:
            # A pair's min_periods is checked over the aggregates: DuckDB plans an aggregate
            # inside an expression far slower than the same aggregate alone.
            items = [f"{checks[alias]} AS {alias}" if alias in checks else alias for _, alias in aggregates]
            reductions = f"SELECT {', '.join(items)} FROM ({reductions}) AS {self.format_name('_MARLIX_AGGREGATES_')}"
        # Result row k takes the k-th value of each column; a column with no reduction is
        # missing (NULL, tagged values or not), as pandas' NaN is to count and isna.
        count = len(node._rows)
        positions = [str(k) for k in range(count)]
        names = [self.format_name(__MARLIX_ORDER_COLUMN_NAME__), self.format_name(__MARLIX_ROW_LABELS_COLUMN_NAME__)]
        values = positions + positions
        for name, entries in zip(self._quoted_columns(node), values_by_column):
            slots = ["NULL"] * count
            for k, value in entries:
                slots[k] = value
            names.append(name)
            values.extend(slots)
        return self.generate_select_nan_as_missing(
            node, self._dialect.generate_spread_over_rows_command(reductions, names, values, count)
        )

    def _quoted_columns(self, node):
        return [self.format_name(name) for name in node._labels_to_apply_over]

    def _generate_grouped_stacked_reduce(self, node):
        input_node = node._input_node
        input_node_sql = self._embed_input_statement("generate_stacked_reduce_node_query", input_node.generate_sql())
        order = self.format_name(input_node.get_order_column_name())
        position = self.format_name("_MARLIX_STACK_POSITION_")
        first_row = self.format_name("_MARLIX_GROUP_FIRST_ROW_")
        keys = [self.format_name(name) for name in node.get_group_by()]
        aggregates, values, source, _ = self._stacked_reductions(node, input_node_sql, checks_apart=False, keys=keys)
        columns = []
        for name, entries in zip(self._quoted_columns(node), values):
            # Where a column has no reduction it is missing, tagged values or not.
            branches = " ".join(f"WHEN {k} THEN {value}" for k, value in entries)
            value = f"CASE {position} {branches} END" if entries else "NULL"
            columns.append(f"{value} AS {name}")
        aggregates = [*keys, f"MIN({order}) AS {first_row}", _select_items(aggregates)]
        labels = " ".join(
            f"WHEN {k} THEN {self.format_value(label)}" for k, label in enumerate(node.get_row_label_values())
        )
        label_column = f"CASE {position} {labels} END AS {self.format_name(node.get_label_column_name())}"
        ordering = [self._dialect.generate_order_by_item(key, True, True) for key in keys] if node.sorts_groups() else []
        ordering += [first_row]
        result_order = (
            f"ROW_NUMBER() OVER (ORDER BY {', '.join([*ordering, position])}) AS "
            f"{self.format_name(__MARLIX_ORDER_COLUMN_NAME__)}"
        )
        number = node.get_group_number_column_name()
        if number is not None:
            # The groups numbered from 0 in their order.
            result_order += f", DENSE_RANK() OVER (ORDER BY {', '.join(ordering)}) - 1 AS {self.format_name(number)}"
        where = f" WHERE {' AND '.join(f'{key} IS NOT NULL' for key in keys)}" if node.drops_missing_keys() else ""
        numbers = " UNION ALL ".join(f"SELECT {k} AS {position}" for k in range(len(node._rows)))
        return (
            f"SELECT {result_order}, {', '.join(keys)}, {label_column}, {', '.join(columns)} FROM (SELECT "
            f"{', '.join(aggregates)} FROM {source}{where} "
            f"GROUP BY {', '.join(keys)}) AS {self.format_name('_MARLIX_REDUCTIONS_')} "
            f"CROSS JOIN ({numbers}) AS {self.format_name('_MARLIX_ROW_NUMBERS_')}"
        )

    def _stacked_reductions(self, node, input_node_sql, checks_apart, keys=()):
        """The aggregates of a stacked reduction as (expression, alias) pairs, per column its
        values as (result row, value) pairs, the source the aggregates read, and, with
        `checks_apart`, the min_periods checks of pairs by the alias they replace (else
        each pair's aggregate checks its own).

        The source is the input, below which the finite values of the columns that pairs
        read as finite are taken once per column (a frame of n columns has n * (n + 1) / 2
        pairs), their values centred on their means where the database takes a pair's statistic
        from sums of products, and the windows of the reductions the database takes only as
        windows."""
        input_node = node._input_node
        order = self.format_name(input_node.get_order_column_name())
        quoted = self._quoted_columns(node)
        column_types = input_node.get_column_types()
        whole_numbers = [isinstance(dtype, np.dtype) and dtype.kind == "i" for dtype in column_types]
        whole_or_float = [isinstance(dtype, np.dtype) and dtype.kind in "iuf" for dtype in column_types]
        taken = set(input_node.get_column_names())
        finite_names, added_items = {}, []

        def free_name(name):
            while name in taken:
                name = "_" + name
            return self.format_name(name)

        def added(name, expression):
            # A column of the source below the aggregates, under a name the input leaves free.
            name = free_name(name)
            added_items.append(f"{expression} AS {name}")
            return name

        def finite(column):
            if column not in finite_names:
                finite_names[column] = added(f"_MARLIX_FINITE_{column}_", self.generate_finite_or_null(quoted[column]))
            return finite_names[column]

        centred_names = {}

        def centred(column, finite_values):
            # The column's values (finite ones) less a centre near their mean, where the
            # database takes a pair's statistic from sums of products: None where it does not.
            key = (column, bool(finite_values))
            if key not in centred_names:
                value = self.generate_finite_or_null(quoted[column]) if finite_values else quoted[column]
                expression = self._dialect.generate_centred_value(value, list(keys))
                centred_names[key] = (
                    None
                    if expression is None
                    else added(f"_MARLIX_CENTRED_{column}_{'F' if finite_values else ''}_", expression)
                )
            return centred_names[key]

        most_frequent_names, most_frequent = {}, []

        def most_frequent_operand(column, function):
            # The columns that hold the most frequent value and its count, added below.
            names = most_frequent_names.get(column)
            if names is None:
                names = most_frequent_names[column] = tuple(
                    free_name(f"{stem}{column}_") for stem in ("_MARLIX_TOP_", "_MARLIX_TOP_COUNT_")
                )
                most_frequent.append((quoted[column], *names, column_types[column]))
            return names[0] if function == REDUCE_FUNCTION.MOST_FREQUENT else names[1]

        # The one row of reductions has at least one column, whatever the frame holds.
        aggregates = [("COUNT(*)", self.format_name("_MARLIX_ROWS_"))]
        values = [[] for _ in quoted]
        checks, pair_counts = {}, {}
        # Each aggregate is taken once: equal cells share it, and so do the two cells of one
        # pair of columns in a correlation or covariance, which pandas mirrors too.
        aliases = {}
        for k, row in enumerate(node._rows):
            for j, cell in enumerate(row):
                if cell is None:
                    continue
                column, other = j, cell.other_column
                if cell.function in _SYMMETRIC_REDUCTIONS and other is not None and other < column:
                    column, other = other, column
                key = (cell.function, column, other, cell.percentile, repr(cell.params_list), cell.categories)
                sums_whole_numbers = cell.function == REDUCE_FUNCTION.SUM and not cell.categories and whole_numbers[column]
                alias = aliases.get(key)
                if alias is None:
                    alias = aliases[key] = self.format_name(f"_MARLIX_REDUCTION_{k}_{j}_")
                    params = cell.params_list
                    operands = (quoted[column], None if other is None else quoted[other])
                    if cell.categories:
                        operands = (self._dialect.generate_category_position(quoted[column], list(cell.categories)), None)
                    elif cell.function in _MOST_FREQUENT_REDUCTIONS and self._dialect.reads_most_frequent_apart():
                        operands = (most_frequent_operand(column, cell.function), None)
                    if other is None and cell.function in _SPREAD_REDUCTIONS and whole_or_float[column]:
                        centre = centred(column, False)
                        if centre is not None:
                            operands = (centre, None)
                    if other is not None:
                        finite_values = isinstance(params, dict) and params.get("finite")
                        centres = (centred(column, finite_values), centred(other, finite_values))
                        if centres[0] is not None:
                            # The pair reads the centred values taken below it.
                            params = {**(params if isinstance(params, dict) else {}), "finite": False, "centred": True}
                            operands = centres
                    if other is not None and isinstance(params, dict):
                        if params.get("finite"):
                            # The pair reads the finite values taken below it.
                            params = {**params, "finite": False}
                            operands = (finite(column), finite(other))
                        periods = params.get("min_periods")
                        if checks_apart and isinstance(periods, int) and periods > 1:
                            params = {name: value for name, value in params.items() if name != "min_periods"}
                            count = pair_counts.get(operands)
                            if count is None:
                                count = pair_counts[operands] = self.format_name(f"_MARLIX_PAIRS_{k}_{j}_")
                                aggregates.append((self.generate_pair_count(*operands), count))
                            checks[alias] = f"CASE WHEN {count} >= {periods} THEN {alias} END"
                    window = None
                    if operands[1] is None:
                        window = self._dialect.generate_windowed_reduction(
                            cell.function, operands[0], cell.percentile, params, list(keys), order
                        )
                    if window is not None:
                        # A reduction the database takes only as a window is read from a column
                        # of the source that holds it on every row of the group.
                        expression = f"MIN({added(f'_MARLIX_WINDOW_{k}_{j}_', window)})"
                    else:
                        if sums_whole_numbers and operands[1] is None and isinstance(params, (dict, type(None))):
                            # Summed as NumPy sums int64, where the database's SUM would overflow.
                            params = {**(params or {}), "whole_number_sum": True}
                        expression = self._dialect.generate_reduction_column_transformation(
                            cell.function, operands[0], cell.percentile, params, operands[1], order
                        )
                    aggregates.append((expression, alias))
                if sums_whole_numbers:
                    # The database sums 64-bit integers exactly in a wider type; pandas' sum
                    # wraps around past 2**63, as NumPy's arithmetic does.
                    value = self._dialect.generate_wrapped_to_int64(alias)
                elif cell.datetime_dtype is not None:
                    value = self.generate_datetime_from_epoch_nanoseconds(alias, cell.datetime_dtype)
                elif cell.categories:
                    value = self._dialect.generate_category_at_position(alias, list(cell.categories))
                elif cell.tagged_dtype is not None:
                    # A missing reduction (the most frequent of no values) stays missing.
                    value = f"CASE WHEN {alias} IS NOT NULL THEN {self.generate_tagged_value(alias, cell.tagged_dtype)} END"
                else:
                    value = alias
                values[j].append((k, value))
        source = self._dialect.generate_subselect_expression(input_node_sql)
        if most_frequent:
            columns, tops, counts, dtypes = (list(names) for names in zip(*most_frequent))
            source = self._dialect.generate_subselect_expression(
                self._dialect.generate_most_frequent_source(source, columns, tops, counts, order, list(keys), dtypes)
            )
        if added_items:
            source = self._dialect.generate_subselect_expression(f"SELECT *, {', '.join(added_items)} FROM {source}")
        return aggregates, values, source, checks

    def generate_row_wise_reduce_node_query(self, node):
        input_node = node._input_node
        input_node_sql = self._embed_input_statement("generate_row_wise_reduce_node_query", input_node.generate_sql())
        if node._more_results or node.over_times():
            names, types = input_node.get_column_names(), input_node.get_column_types()

            def value(params):
                expression = self._dialect.generate_row_wise_reduce_expression(names, node._function, params, types)
                if node.over_times():
                    return self.generate_datetime_from_epoch_nanoseconds(expression, node._result_dtype)
                return expression

            items = [
                f"{value(params)} AS {self.format_name(result_name)}"
                for result_name, params in [(node._result_column_name, node._params_list), *node._more_results]
            ]
            sql = (
                f"SELECT {self.get_order_and_labels_column_strings(node)}, {', '.join(items)} FROM "
                f"{self._dialect.generate_subselect_expression(input_node_sql)}"
            )
        else:
            sql = self._dialect.generate_row_wise_reduce_node_command(
                input_node.get_column_names(),
                input_node.get_column_types(),
                node._function,
                input_node_sql,
                self.get_order_and_labels_column_strings(node),
                node._result_column_name,
                node._params_list,
            )
        if node._function in _TRUTH_REDUCTIONS or not input_node.get_column_names():
            # Truth values whatever the declared dtype, or a row of no values: no NaN to read.
            return sql
        # NaN from infinities across a row is pandas' missing value, as down a column.
        return self.generate_select_nan_as_missing(node, sql)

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
        input_node_query = input_node.generate_sql()
        return self._dialect.generate_pivot_command(
            grouping_column_name,
            pivot_column_name,
            values_column_name,
            unique_values,
            input_node_query,
            input_node.get_order_column_name(),
            aggfunc,
            add_qualifier_to_new_column_names,
        )
