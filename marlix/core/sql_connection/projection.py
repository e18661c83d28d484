"""SQL of the base connection for statements that recompute the columns of one input: the
embedding of an input statement (through a temporary table when it has grown too long),
projected columns, fresh row numbers, the leaf's renaming select and its reading of NaN as
missing, column reordering and
value replacement, and a derived column.

A derived column is every column of an input plan plus one column that another plan over the
same data computes. The two plans are not joined: the column plan's expression (or, without
expressions, its predicate) is evaluated over the input's statement under the new column's
name. It names columns of the plan it was written over, which the input exposes under the
same names.

Every statement is one SELECT over the input statement as a derived table; names are quoted
and sub-selects written by the connection's dialect."""

import numpy as np
from pandas.api.types import is_float_dtype

from marlix.core import common
from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.binary_predicate import NULLABLE_NAN_REFUSAL, is_nullable_float_dtype
from marlix.core.query_tree.sql_text import Sql, made_of
from marlix.core.sql_connection.log import logger



def _is_float(dtype):
    """pandas' is_float_dtype, answered at once for a NumPy dtype (a read asks it of every
    column)."""
    return dtype.kind == "f" if isinstance(dtype, np.dtype) else is_float_dtype(dtype)


def _break(blanks):
    return "\n" + " " * blanks


def _refuse(count):
    raise make_exception(
        NotImplementedError,
        MarlixError.DERIVED_COLUMN_NOT_ONE_EXPRESSION_NOT_IMPLEMENTED,
        f"Marlix Internal Error: a derived column needs a column plan of one expression, got {count}",
    )


def _numbered_offset(node):
    """k where the rows' order values are their positions shifted by k, numbered so by a
    statement of the plan (a grouping of sorted groups, a numbering) and not by a table's row
    ids, which a change of the table would leave with gaps after the SQL is written; else None."""
    from marlix.core.query_tree.leaves import LeafNode
    from marlix.core.query_tree.relational import GroupByNode

    source = node
    while (below := source._same_rows_input()) is not None:
        source = below
    if isinstance(source, GroupByNode):
        return source.numbered_from()
    if isinstance(source, LeafNode):
        return None
    return node.order_offset()


class ProjectionSQLMixin:
    def get_order_and_labels_column_strings(self, node):
        """The select list's leading items: the quoted order column, then the quoted row-label
        columns, joined by ", "."""
        order_column_name = node.get_order_column_name()
        row_labels_column_names = node.get_row_labels_column_names()
        if order_column_name in row_labels_column_names:
            raise make_exception(
                AssertionError,
                MarlixError.ORDER_AND_ROW_LABELS_COLUMN_SAME_NAME,
                "Row and Order column must be named differently!",
            )
        return ", ".join([self.format_name(order_column_name)] + self.format_names_list(row_labels_column_names))

    def made_missing_marker_items(self, node):
        """The quoted columns that tell which NULLs of `node`'s rows a plan made (see
        `QueryTreeNode.made_missing_rows`), where the node's statement carries them on."""
        return [self.format_name(marker) for marker, _ in node.made_missing_rows() or ()]

    def made_missing_condition(self, name, marks):
        """Whether column `name` is a NULL a plan made, as `marks` ((marker column, values),
        ...) tell (see `QueryTreeNode.made_missing_rows`)."""
        from marlix.core.query_tree.base import MARKER_NULL

        tests = []
        for marker, values in marks:
            listed = sorted(value for value in values if value is not MARKER_NULL)
            if listed:
                tests.append(f"{self.format_name(marker)} IN ({', '.join(self.format_value(value) for value in listed)})")
            if MARKER_NULL in values:
                tests.append(self.generate_is_missing(self.format_name(marker)))
        quoted = [self.format_name(name), *(self.format_name(marker) for marker, _ in marks)]
        return made_of(f"{quoted[0]} IS NULL AND ({' OR '.join(tests)})", quoted)

    def generate_made_missing_flag(self, name, marks):
        """1 where text column `name` is a NULL a plan made (see `made_missing_condition`), 0
        elsewhere."""
        condition = self.made_missing_condition(name, marks)
        return made_of(f"CASE WHEN {condition} THEN 1 ELSE 0 END", [condition])

    def generate_made_missing_as_a_value(self, name, marks):
        """Text column `name` with the NULLs a plan made (see `made_missing_condition`) as a
        text no other value equals (every value is prefixed), its own NULLs as NULL: its
        distinct values are pandas' with None and NaN apart."""
        prefixed = self.generate_string_concat(self.format_value("x"), self.format_name(name))
        condition = self.made_missing_condition(name, marks)
        return made_of(f"CASE WHEN {condition} THEN {self.format_value('')} ELSE {prefixed} END", [condition, prefixed])

    def _embed_input_statement(self, method_name, sql):
        """The statement to embed for an input statement: the statement itself, or, when
        masking is on and it is at least the length limit, a selection from a temporary table
        that holds its rows (made before the query runs). `method_name` names the caller in
        the debug lines."""
        config = common.get_execution_configuration()
        if config is None or not config.mask_with_temp_table:
            return sql
        if len(sql) < common.__SQL_QUERY_LEN_LIMIT__:
            return sql
        logger.debug(f"{type(self).__name__}.{method_name}: a long input is read from a temporary table")
        return self._held_in_table(lambda name: self._dialect.generate_temp_table_for_subquery(name, sql))

    def generate_project_columns_query(
        self,
        input_node,
        column_names,
        column_expressions,
        order_column_name,
        row_labels_column_names,
        has_aggregation,
        reset_order=False,
        marked_node=None,
    ):
        """`marked_node`, where given, is the node whose marker column of made NULLs (see
        `made_missing_marker_items`) the statement carries on from the input."""
        items = []
        for name, expression in zip(column_names, column_expressions):
            # A column that passes through unchanged is referred to by its quoted name.
            passes_through = isinstance(expression, str) and expression == name
            expression_text = self.format_name(expression) if passes_through else str(expression)
            items.append(f"{expression_text} AS {self.format_name(name)}")
        for name in row_labels_column_names:
            if name in column_names:
                continue
            quoted = self.format_name(name)
            items.append(f"MIN({quoted}) AS {quoted}" if has_aggregation else quoted)
        if order_column_name not in column_names:
            quoted = self.format_name(order_column_name)
            if has_aggregation:
                items.append(f"MIN({quoted}) AS {quoted}")
            elif reset_order:
                items.append(f"ROW_NUMBER() OVER (ORDER BY {quoted}) -1 AS {quoted}")
            else:
                items.append(quoted)
        if marked_node is not None:
            # The markers the node makes itself are computed here; the input's pass on.
            own = getattr(marked_node, "marker_expressions", None) or {}
            items += [
                f"{own[marker]} AS {self.format_name(marker)}" if marker in own else self.format_name(marker)
                for marker, _ in marked_node.made_missing_rows() or ()
            ]
            if marked_node.carries_order_keys():
                items += self.format_names_list(input_node.carried_order_keys())
        input_sql = self._embed_input_statement("generate_project_columns_query", input_node.generate_sql())
        return self._select_items_from(items, input_sql)

    def generate_bucket_number_query(self, node):
        """The rows of a `BucketNumberColumn` node: its input's rows joined to the series of
        the bucket numbers on the last expression, the number read from the series."""
        from marlix.core.dataframequerytreehelper import generate_new_db_column_name

        names, expressions = node._column_names, node._column_expressions
        taken = list(names) + list(node.get_row_labels_column_names()) + [node.get_order_column_name()]
        number_name = generate_new_db_column_name(taken, "bucket_number", self)
        number = self.format_name(number_name)
        items = [
            f"{self.format_name(expression) if expression == name else expression} AS {self.format_name(name)}"
            for name, expression in zip(names[:-1], expressions[:-1])
        ]
        items.append(f"MARLIX_BUCKETS.{number} AS {self.format_name(names[-1])}")
        items += [self.format_name(name) for name in dict.fromkeys(taken[len(names) :]) if name not in names]
        series = self._dialect.generate_integer_series_query(node._count, [number_name])
        input_sql = self._embed_input_statement("generate_bucket_number_query", node._input_node.generate_sql())
        return (
            "SELECT " + ", ".join(items) + " FROM " + self._dialect.generate_subselect_expression(input_sql)
            + f" JOIN ({series}) AS MARLIX_BUCKETS ON MARLIX_BUCKETS.{number} = {expressions[-1]}"
        )  # fmt: skip

    def reads_bucket_numbers_from_series(self):
        """Whether a group-by of resample buckets reads each row's bucket number from the series
        of the numbers (`BucketNumberColumn`), which tells the database how few groups there
        are; where the database does not plan by such estimates, the number is computed."""
        return False

    def generate_project_node_query(self, node):
        """The statement of a project node: its bookkeeping columns, then either the input
        columns it kept (quoted) or its select list as given, over the input's rows."""
        input_sql = self._embed_input_statement("generate_project_node_query", node._input_node.generate_sql())
        if node._precompute_columns:
            columns = ", ".join(self.format_names_list(node._column_names))
        else:
            columns = node._columns_selection
        select_list = self.get_order_and_labels_column_strings(node)
        if columns != "":
            select_list += ", " + columns
        return "SELECT " + select_list + " FROM " + self.generate_subselect_expression(input_sql)

    def _select_items_from(self, items, input_sql):
        """SELECT of the select-list `items` from the input statement, read as a sub-select."""
        return (
            _break(8)
            + "SELECT"
            + _break(12)
            + ", ".join(items)
            + _break(8)
            + "FROM "
            + self._dialect.generate_subselect_expression(input_sql)
            + _break(8)
        )

    def generate_row_numbers_query(self, node):
        column_names = node.get_column_names()
        input_node = node._input_node
        quoted_order = self.format_name(__MARLIX_ORDER_COLUMN_NAME__)
        order_column_name_clauses = []
        if __MARLIX_ORDER_COLUMN_NAME__ in column_names:
            pass
        elif not node._renumber:
            order_column_name_clauses.append(self.format_name(input_node.get_order_column_name()) + " AS " + quoted_order)
        elif (offset := _numbered_offset(input_node)) is not None:
            # The input's order values are its positions shifted by `offset`: shifted back,
            # they number the rows with no window.
            shift = node._start - offset
            previous = self.format_name(input_node.get_order_column_name())
            order_column_name_clauses.append(
                previous + ("" if shift == 0 else f" + {shift}" if shift > 0 else f" - {-shift}") + " AS " + quoted_order
            )
        else:
            # One window, over the input's own order keys; numbered from the node's start.
            shift = " -1" if node._start == 0 else f" + {node._start - 1}"
            order_column_name_clauses.append(
                _break(12)
                + "ROW_NUMBER()"
                + _break(12)
                + "OVER ("
                + _break(16)
                + "ORDER BY "
                + self.generate_order_by_list(input_node)
                + _break(12)
                + ")"
                + shift
                + " AS "
                + quoted_order
                + _break(12)
            )
        if node._keep_old_row_numbers and __MARLIX_ROW_LABELS_COLUMN_NAME__ not in column_names:
            # The previous order numbers become the row labels.
            previous_order = self.format_name(input_node.get_order_column_name())
            row_label_select_clauses = [f"{previous_order} AS {self.format_name(__MARLIX_ROW_LABELS_COLUMN_NAME__)}"]
        else:
            row_label_select_clauses = self.format_names_list(node.get_row_labels_column_names())
        input_sql = self._embed_input_statement("generate_row_numbers_query", input_node.generate_sql())
        select_items = self.format_names_list(column_names) + order_column_name_clauses + row_label_select_clauses
        select_items += self.made_missing_marker_items(input_node)
        return (
            _break(12)
            + "SELECT"
            + _break(16)
            + ",".join(select_items)
            + _break(12)
            + "FROM "
            + self._dialect.generate_subselect_expression(input_sql)
            + _break(12)
        )

    def generate_order_by_list(self, node):
        """The ORDER BY list that puts `node`'s rows in their order: its order keys. The order
        column, never missing and always ascending, is written as its name alone."""
        order_column_name = node.get_order_column_name()
        items, reads = [], set()
        for key in node.get_order_keys():
            quoted = self.format_name(key.column_name)
            reads.add(quoted)
            if key.column_name == order_column_name and key.ascending:
                items.append(quoted)
            else:
                items.append(self._dialect.generate_order_by_item(quoted, key.ascending, key.na_last))
        return Sql(", ".join(items), frozenset(reads))

    def generate_select_nan_as_missing(self, node, input_sql, without_nan=()):
        """`node`'s rows from `input_sql`, each float column with NaN read as NULL. pandas has
        one missing value for floats; the database keeps NaN apart from NULL, compares it above
        every number and counts it as a value. Read so where data enters a plan, every later
        step (masks, comparisons, isna, reductions) sees pandas' missing value. The columns
        named in `without_nan` (integers read as floats) hold no NaN and are read as they are."""
        names, types = node.get_column_names(), node.get_column_types()
        floats = [_is_float(dtype) and name not in without_nan for name, dtype in zip(names, types)]
        if not any(floats):
            return input_sql
        items = [self.get_order_and_labels_column_strings(node)]
        for name, dtype, is_float in zip(names, types, floats):
            quoted = self.format_name(name)
            items.append(self.generate_nan_as_missing(quoted, dtype) + " AS " + quoted if is_float else quoted)
        items += self.made_missing_marker_items(node)
        return "SELECT " + ", ".join(items) + " FROM " + self.generate_subselect_expression(input_sql)

    def generate_nan_as_missing(self, expression, dtype):
        """A float `expression` of a column of `dtype` with the database's NaN (which a
        computation makes of infinities) as pandas' missing value; any other as it is."""
        if not _is_float(dtype):
            return expression
        if is_nullable_float_dtype(dtype):
            # pandas keeps a NaN among its nullable floats as a value apart from NA.
            return self._dialect.generate_refused_if_nan(expression, NULLABLE_NAN_REFUSAL)
        return self._dialect.generate_null_if_nan(expression)

    def generate_read_column(self, name, dtype=None):
        """A stored column as a read gives it: in `dtype` (a pandas dtype name) where the frame
        shows the column wider than the table stores it, so that later steps compute with the
        type the frame shows."""
        if dtype is None:
            return self.format_name(name)
        return self.generate_cast_to_type(name, dtype)

    def generate_select_with_renamed_columns(
        self, table_name, column_list, renamed_column_list, non_renamed_columns, widened=None, read_from=None
    ):
        """The read of `table_name`'s columns under their new names, its order column copied
        into `non_renamed_columns`. With `read_from`, the table that the copy `table_name`
        follows is read in its place, for a reader that follows neither the rows' order nor
        their labels: every order value alike, and no copy made."""
        widened = widened or {}
        items = [
            self.generate_read_column(name, widened.get(name))
            + _break(20)
            + "AS "
            + self.format_name(renamed_column_list[position])
            for position, name in enumerate(column_list)
        ]
        select_list = ", ".join(items)
        if len(non_renamed_columns) > 0:
            # A table read in place is ordered by the engine's own row id, a copy by its order
            # column.
            if read_from is not None:
                order_source = self.format_value(0)
            elif self.orders_by_row_id(table_name):
                order_source = self._dialect.generate_physical_row_id()
            else:
                order_source = self.format_name(__MARLIX_ORDER_COLUMN_NAME__)
            select_list += ", " + ", ".join(
                " " + order_source + _break(26) + "AS " + self.format_name(name) for name in non_renamed_columns
            )
        return "SELECT " + select_list + " FROM " + self._dialect.format_table_name(table_name if read_from is None else read_from)

    def generate_reorder_columns_statement(self, input_node_sql, column_list, order_column_name, row_labels_column_names):
        columns = list(column_list)
        if order_column_name not in columns:
            columns.append(order_column_name)
        for name in row_labels_column_names:
            if name not in columns:
                columns.append(name)
        return self._dialect.generate_reorder_columns_statement(input_node_sql, columns)

    def generate_replace_values_statement(
        self, input_node, replace_values_column_name, replace_values_dict, order_column_name, row_label_columns_names
    ):
        columns = list(input_node.get_column_names())
        if order_column_name not in columns:
            columns.append(order_column_name)
        for name in row_label_columns_names:
            if name not in columns:
                columns.append(name)
        return self._dialect.generate_replace_values_statement(
            input_node.generate_sql(), columns, replace_values_column_name, replace_values_dict
        )

    def generate_memory_usage(self, column_names, sizes=None):
        """One row, no FROM: under each column name, the row-label column and the order column
        (each once) its memory size in bytes, from `sizes` (one per column name) or 0.

        The sizes are the caller's to work out (pandas counts dtype item sizes times rows);
        without them every size reads 0."""
        sizes = [0] * len(column_names) if sizes is None else list(sizes)
        size_of = {}
        for name, size in zip(column_names, sizes):
            size_of.setdefault(name, size)
        for name in (__MARLIX_ROW_LABELS_COLUMN_NAME__, __MARLIX_ORDER_COLUMN_NAME__):
            size_of.setdefault(name, 0)
        items = [f" {int(size)} AS {self._dialect.format_name(name)}" for name, size in size_of.items()]
        return _break(12) + "SELECT" + _break(16) + ", ".join(items) + _break(8)

    def generate_derived_columns_sql(self, input_node):
        """`input_node` is the derived-column node itself. Derived columns appended one after
        another, none read by a later one, are one SELECT over the rows below them all: a
        SELECT each would list every column again at every step, so that a program adding
        columns one by one would grow its statement with the square of their number."""
        appended = [input_node]
        for _ in range(self._derived_run_length(input_node) - 1):
            appended.append(appended[-1]._input_node)
        values = [_derived_value(node) for node in appended]
        below = appended[-1]._input_node
        items = [self.get_order_and_labels_column_strings(input_node)]
        input_columns = self.format_names_list(below.get_column_names())
        input_columns += self.made_missing_marker_items(below)
        if input_columns:
            items.append(", ".join(input_columns))
        for node, value in zip(reversed(appended), reversed(values)):
            items.append(value + " AS " + self._quoted_new_name(node))
        input_sql = self._embed_input_statement("generate_derived_columns_sql", below.generate_sql())
        return (
            _break(8)
            + "SELECT"
            + _break(12)
            + ("," + _break(12)).join(items)
            + _break(8)
            + "FROM"
            + _break(12)
            + self._dialect.generate_subselect_expression(input_sql)
            + _break(4)
        )


    def _derived_run_length(self, node):
        """How many derived-column nodes, from `node` down its inputs, one SELECT computes: a
        run stops below a node whose column a later expression of the run reads (a quoted name
        seen anywhere in it, a text literal too, keeps its column in a SELECT of its own: slower,
        as right). A node's run is its input's run cut where the node's own expression reads
        one of its columns, so each node checks only its own expression and the lengths are
        kept on the nodes: asked of every node of a long run, the whole run was checked again
        against every expression above it."""
        from marlix.core.query_tree.projection import DerivedColumnNode

        # The nodes down to the first whose length is known (or that starts no run), then
        # each length from the one below it, without recursion.
        chain = [node]
        while "_derived_run_length" not in chain[-1].__dict__ and type(chain[-1]._input_node) is DerivedColumnNode:
            chain.append(chain[-1]._input_node)
        if "_derived_run_length" not in chain[-1].__dict__:
            chain[-1].__dict__["_derived_run_length"] = 1
        for current in reversed(chain[:-1]):
            value = _derived_value(current)
            below = current._input_node
            length = 0
            for _ in range(below.__dict__["_derived_run_length"]):
                if self._quoted_new_name(below) in value:
                    break
                length += 1
                below = below._input_node
            current.__dict__["_derived_run_length"] = 1 + length
        return node.__dict__["_derived_run_length"]

    def _quoted_new_name(self, node):
        name = node.__dict__.get("_derived_quoted_name")
        if name is None:
            name = node.__dict__["_derived_quoted_name"] = self.format_name(node._new_column_name)
        return name


def _derived_value(node):
    """The expression of a derived-column node's one column, over its input's columns, made
    once per node: the SELECT of every later node of a run reads it again."""
    value = node.__dict__.get("_derived_value")
    if value is None:
        value = node.__dict__["_derived_value"] = _derived_value_of(node)
    return value


def _derived_value_of(node):
    # Column plans hand over their expressions without aliases, so an expression is used
    # whole: cutting SQL text at " AS " would split literals, quoted names and casts.
    # Predicates are built afresh on every request: asked for only when there is no
    # expression.
    from marlix.core.query_tree.binary_predicate import offered_expressions, offered_predicates

    if node._column_expression is not None:
        return node._column_expression
    values = [str(expression) for expression in offered_expressions(node._column_node) or []]
    if not values:
        values = [str(predicate) for predicate in offered_predicates(node._column_node) or []]
    # A plan that offers no expression (a filter, a group-by) cannot be evaluated over the
    # input's rows, and several expressions would make several columns where the node
    # declares one.
    if len(values) != 1:
        _refuse(len(values))
    return values[0]
