"""Column-changing nodes: they add, derive, rename, reorder, recode or compute the data
columns of one input, and keep its rows.

Each node keeps its input by reference and never changes after construction. Every node
here reads the same data as its input, so each returns its input's `data_hash`.
"""

import numpy as np
import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, generate_column_name_from_value
from marlix.core.dataframequerytreehelper import replace_dtype_column_names
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.binary_ops import BinaryPredicate
from marlix.core.query_tree.base import (
    QueryTreeNode,
    QueryTreeNodeDependency,
    logger,
    throw_exception_on_cross_database_operations,
)


def _log_sql(node, sql, branch=""):
    indent = "\n                " if branch else "\n            "
    logger.debug(f"{type(node).__name__}.generate_sql{branch}{indent}{sql}")
    return sql


# --- expression grafting -----------------------------------------------------------------


class _SqlTokens:
    """How one connection writes identifiers and text literals, learnt from the
    connection itself so that grafting never depends on one dialect's quoting."""

    def __init__(self, conn):
        quoted = conn.format_name("x")
        self.bare_names = quoted == "x"
        self.open_quote = quoted[0]
        self.close_quote = quoted[-1]
        # Where identifiers are not double-quoted, double quotes delimit text (BigQuery).
        self.literal_quotes = {"'"} if self.open_quote == '"' else {"'", '"'}
        self.backslash_escapes = "\\\\" in conn.format_value_by_type("\\")

    def _end_of_literal(self, text, start):
        quote = text[start]
        i = start + 1
        while i < len(text):
            c = text[i]
            if c == "\\" and self.backslash_escapes:
                i += 2
                continue
            if c == quote:
                if i + 1 < len(text) and text[i + 1] == quote:
                    i += 2
                    continue
                return i + 1
            i += 1
        return len(text)

    def _end_of_name(self, text, start):
        i = start + 1
        while i < len(text):
            c = text[i]
            if c == "\\" and self.open_quote == "`":
                i += 2
                continue
            if c == self.close_quote:
                if self.open_quote != "`" and i + 1 < len(text) and text[i + 1] == self.close_quote:
                    i += 2
                    continue
                return i + 1
            i += 1
        return len(text)

    def graftable(self, expression):
        """`expression` ready to stand in another one: a lone name as it is, anything
        else in parentheses so that it keeps its precedence."""
        lone_name = expression[:1] == self.open_quote and self._end_of_name(expression, 0) == len(expression)
        if lone_name and not self.bare_names:
            return expression
        return f"({expression})"

    def substitute(self, expression, replacements):
        """`expression` with every name that is a key of `replacements` replaced by its
        value, in one pass: text inside literals and inserted text are never rewritten."""
        out = []
        i = 0
        n = len(expression)
        while i < n:
            c = expression[i]
            if c in self.literal_quotes:
                end = self._end_of_literal(expression, i)
            elif not self.bare_names and c == self.open_quote:
                end = self._end_of_name(expression, i)
            elif self.bare_names and (c.isalnum() or c == "_"):
                end = i
                while end < n and (expression[end].isalnum() or expression[end] in "_$"):
                    end += 1
            else:
                out.append(c)
                i += 1
                continue
            token = expression[i:end]
            out.append(replacements.get(token, token))
            i = end
        return "".join(out)


class ChangeColumns(QueryTreeNode):
    """Replaces the data columns of its input by one SQL expression each."""

    def __init__(
        self,
        conn,
        node,
        column_names,
        column_expressions,
        column_types,
        order_column_name="",
        has_aggregation=False,
        new_row_labels_column_names=None,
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
            self._row_labels_column_names = node.get_row_labels_column_names()
        else:
            self._row_labels_column_names = new_row_labels_column_names

    def get_column_names(self):
        return self._column_names

    def return_metadata(self):
        return None

    def generate_sql(self):
        sql = self._conn.generate_project_columns_query(
            input_node=self._input_node,
            column_names=self._column_names,
            column_expressions=self._column_expressions,
            order_column_name=self.get_order_column_name(),
            row_labels_column_names=self.get_row_labels_column_names(),
            has_aggregation=self._has_aggregation,
            reset_order=self._reset_order,
        )
        return _log_sql(self, sql)

    def get_expressions(self):
        # Aggregates collapse the rows and renumbering changes the order column, so the
        # expressions of such a node only hold over its own result: offer none, and a
        # parent selects from this node instead of inlining it.
        if self._has_aggregation or self._reset_order:
            return []
        input_node = self._input_node
        input_expressions = input_node.get_expressions()
        if not input_expressions:
            predicates = input_node.get_predicates()
            if not predicates:
                return list(self._column_expressions)
            input_expressions = [str(predicate) for predicate in predicates]
        tokens = _SqlTokens(self._conn)
        replacements = {}
        for name, expression in zip(input_node.get_column_names(), input_expressions):
            quoted = self._conn.format_name(name)
            if expression == name:
                expression = quoted
            replacements.setdefault(quoted, tokens.graftable(expression.strip()))
        grafted = []
        for name, expression in zip(self._column_names, self._column_expressions):
            if expression == name:
                expression = self._conn.format_name(name)
            grafted.append(tokens.substitute(expression, replacements))
        # Expressions beyond the names are grafted as they stand.
        for expression in self._column_expressions[len(self._column_names) :]:
            grafted.append(tokens.substitute(expression, replacements))
        return grafted

    def get_predicates(self):
        return [
            BinaryPredicate(
                self._conn,
                lhs=expression,
                lhs_type=dtype,
                lhs_is_literal=False,
                lhs_is_column=False,
                op=None,
                rhs=None,
                rhs_type=None,
                rhs_is_literal=None,
                rhs_is_column=None,
            )
            for expression, dtype in zip(self.get_expressions(), self._column_types)
        ]

    def get_row_labels_column_names(self):
        return self._row_labels_column_names

    def get_column_types(self):
        return self._column_types

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "column_names": self._column_names,
                "column_expressions": self._column_expressions,
                "column_types": self._column_types,
            },
        )


class DerivedColumnNode(QueryTreeNode):
    """Appends one column that another plan over the same data computes."""

    def __init__(self, conn, input_node, column_node, new_column_name):
        if conn != input_node._conn or column_node._conn != input_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._input_node = input_node
        self._column_node = column_node
        self._new_column_name = new_column_name

    def generate_sql(self):
        return _log_sql(self, self._conn.generate_derived_columns_sql(self))

    def get_column_names(self):
        return [*self._input_node.get_column_names(), self._new_column_name]

    def get_column_types(self):
        return [*self._input_node.get_column_types(), *self._column_node.get_column_types()]

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node, self._column_node],
            extras={"new_column_name": self._new_column_name},
        )


class MonotonicityNode(QueryTreeNode):
    """One boolean: is a column monotonic along its input's row order?

    As in pandas, equal neighbours keep a column monotonic, a missing value makes it
    not monotonic, and an empty column is monotonic.
    """

    def __init__(self, conn, input_node, monotonicity_check_column_name, result_column_name, increasing):
        super().__init__(conn)
        self._conn = conn
        self._input_node = input_node
        self.monotonicity_check_column_name = monotonicity_check_column_name
        self._result_column_name = result_column_name
        self._increasing = increasing

    def generate_sql(self):
        conn = self._conn
        column = conn.format_name(self.monotonicity_check_column_name)
        previous = conn.format_name("_MARLIX_PREVIOUS_")
        step = ">=" if self._increasing else "<="
        in_order = f"CASE WHEN {previous} IS NULL OR {column} {step} {previous} THEN 1 ELSE 0 END"
        labels = ", ".join(f"0 AS {conn.format_name(name)}" for name in self.get_row_labels_column_names())
        sql = (
            f"\n        SELECT\n            0 AS {conn.format_name(self.get_order_column_name())}"
            + (f", {labels}" if labels else "")
            + f",\n            CASE WHEN COUNT(*) = COUNT({column}) AND MIN({in_order}) = 1 OR COUNT(*) = 0"
            f" THEN TRUE ELSE FALSE END AS {conn.format_name(self._result_column_name)}"
            f"\n        FROM (\n            SELECT {column}, LAG({column}, 1) OVER (ORDER BY "
            f"{conn.format_name(self._input_node.get_order_column_name())}) AS {previous}"
            f"\n            FROM {conn.generate_subselect_expression(self._input_node.generate_sql())}"
            f"\n        ) AS {conn.format_name('_MARLIX_MONOTONIC_')}\n        "
        )
        return _log_sql(self, sql)

    def get_column_names(self):
        return [self._result_column_name]

    def get_column_types(self):
        return [np.dtype("bool")]

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(parents=[self._input_node])


def _literal_dtype(dtype, value):
    # A column set to one scalar takes the dtype pandas gives that scalar; the text type
    # `str` is only a placeholder for "whatever the value is".
    if dtype is str:
        return pandas.Series([value]).dtype
    return dtype


class LiteralColumnNode(QueryTreeNode):
    """Appends columns holding one constant value each."""

    def __init__(self, conn, node, new_columns, new_dtypes, new_values=None):
        super().__init__(conn)
        self._conn = conn
        self._input_node = node
        new_dtypes = list(new_dtypes)
        assert len(new_columns) == len(new_dtypes)
        if new_values is None:
            new_values = [None] * len(new_columns)
        else:
            new_values = list(new_values)
            assert len(new_values) == len(new_columns)
        self._new_columns = new_columns
        self._new_dtypes = [_literal_dtype(dtype, value) for dtype, value in zip(new_dtypes, new_values)]
        self._new_values = new_values
        self._current_columns = node.get_column_names()
        self._all_columns = [*self._current_columns, *new_columns]
        input_types = node.get_column_types()
        if isinstance(input_types, pandas.Series):
            self._all_dtypes = pandas.Series([*input_types.tolist(), *self._new_dtypes])
        else:
            self._all_dtypes = [*input_types, *self._new_dtypes]

    def generate_sql(self):
        conn = self._conn
        items = [conn.format_name(name) for name in self._current_columns]
        for name, dtype, value in zip(self._new_columns, self._new_dtypes, self._new_values):
            if name in self._current_columns:
                items.append(conn.format_name(name))
            else:
                items.append(f"{_typed_literal(conn, value, dtype)} AS {conn.format_name(name)}")
        sql = (
            "\n        SELECT\n            "
            + self.get_order_and_labels_column_strings()
            + ",\n            "
            + ", ".join(items)
            + "\n        FROM "
            + conn.generate_subselect_expression(self._input_node.generate_sql())
            + "\n        "
        )
        return _log_sql(self, sql)

    def get_column_names(self):
        return self._all_columns

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def get_column_types(self):
        return self._all_dtypes

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"new_columns": self._new_columns, "new_dtypes": self._new_dtypes, "new_values": self._new_values},
        )


_CAST_PROBE = "_MARLIX_LITERAL_"


def _typed_literal(conn, value, dtype):
    """`value` as an SQL literal of the database type for `dtype`: a bare 5 or 2.5 is a
    32-bit integer or a decimal to some databases, and a bare NULL has no type at all."""
    literal = conn.format_value_by_type(value)
    try:
        dtype = pandas.api.types.pandas_dtype(dtype)
    except TypeError:
        return literal
    if dtype.kind not in "iufbM":
        return literal
    # The dialect knows how it casts a column of that dtype; the literal takes the
    # column's place in that expression.
    cast = conn.generate_casted_columns([_CAST_PROBE], {_CAST_PROBE: dtype}, {_CAST_PROBE: dtype})[0]
    return _SqlTokens(conn).substitute(cast, {conn.format_name(_CAST_PROBE): f"({literal})"})


class NullColumnNode(QueryTreeNode):
    """Gives its input a new list of data columns; listed columns the input lacks are null."""

    def __init__(self, conn, node, current_columns, new_columns, new_dtypes):
        super().__init__(conn)
        self._conn = conn
        self._input_node = node
        self._current_columns = current_columns
        self._new_columns = new_columns
        self._new_dtypes = new_dtypes

    def generate_sql(self):
        conn = self._conn
        items = [
            conn.format_name(name)
            if name in self._current_columns
            else f"{_typed_literal(conn, None, dtype)} AS {conn.format_name(name)}"
            for name, dtype in zip(self._new_columns, self._dtypes_in_column_order())
        ]
        sql = (
            "\n        SELECT\n            "
            + self.get_order_and_labels_column_strings()
            + ",\n            "
            + ", ".join(items)
            + "\n        FROM\n            "
            + conn.generate_subselect_expression(self._input_node.generate_sql())
            + "\n        "
        )
        return _log_sql(self, sql)

    def _dtypes_in_column_order(self):
        dtypes = self._new_dtypes
        if isinstance(dtypes, pandas.Series) and dtypes.index.is_unique and set(self._new_columns) <= set(dtypes.index):
            return [dtypes[name] for name in self._new_columns]
        dtypes = list(dtypes)
        return dtypes + [object] * (len(self._new_columns) - len(dtypes))

    def get_column_names(self):
        return list(self._new_columns)

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def get_column_types(self):
        return self._new_dtypes

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "current_columns": self._current_columns,
                "new_columns": self._new_columns,
                "new_dtypes": self._new_dtypes,
            },
        )


class ReplaceValueNode(QueryTreeNode):
    """Rewrites the values of one column through a mapping."""

    def __init__(self, conn, node, column_name_to_replace_values_in, replace_values_dict):
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._replace_values_column_name = column_name_to_replace_values_in
        self._replace_values_dict = replace_values_dict

    def get_column_names(self):
        return self._input_node.get_column_names()

    def generate_sql(self):
        sql = self._conn.generate_replace_values_statement(
            self._input_node,
            self._replace_values_column_name,
            self._replace_values_dict,
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
        )
        return _log_sql(self, sql)

    def get_order_column_name(self):
        return self._input_node.get_order_column_name()

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def get_column_types(self):
        return self._input_node.get_column_types()

    def get_predicates(self):
        # The input's predicates describe the column before its values were replaced.
        return []

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(parents=[self._input_node])


class RenameColumnsNode(QueryTreeNode):
    """Gives some of its input's data and row-label columns new names."""

    def __init__(self, conn, node, column_name_renames, order_column_name=__MARLIX_ORDER_COLUMN_NAME__):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._column_name_renames = column_name_renames
        self._column_names = [column_name_renames.get(name, name) for name in node.get_column_names()]
        self._column_types = list(replace_dtype_column_names(node.get_column_types(), self._column_names).values)
        self._conn = conn
        self._row_labels_column_names = [
            column_name_renames.get(name, name) for name in node.get_row_labels_column_names()
        ]

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def get_row_labels_column_names(self):
        return self._row_labels_column_names

    def generate_sql(self):
        sql = self._conn.generate_rename_columns(
            self._input_node,
            self._column_name_renames,
            self._input_node.get_order_column_name(),
            self._order_column_name,
            self._input_node.get_row_labels_column_names(),
        )
        return _log_sql(self, sql)

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"column_name_renames": self._column_name_renames},
        )


class ReorderColumnsNode(QueryTreeNode):
    """Selects its input's data columns in a new order (or a subset of them)."""

    def __init__(self, conn, node, column_names):
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._conn = conn
        self._column_names = column_names
        positions = self._positions()
        self._column_types = [node.get_column_types()[position] for position in positions]

    def _positions(self):
        names = self._input_node.get_column_names()
        index = names if isinstance(names, pandas.Index) else pandas.Index(names)
        positions = []
        for name in self._column_names:
            position = index.get_loc(name)
            if not isinstance(position, (int, np.integer)):
                # A repeated input name would make the choice of column a guess.
                raise make_exception(
                    NotImplementedError,
                    MarlixError.REORDER_COLUMNS_DUPLICATE_NAME_NOT_IMPLEMENTED,
                    f"Marlix Internal Error: cannot reorder columns by the repeated name {name}",
                )
            positions.append(position)
        return positions

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def get_predicates(self):
        predicates = self._input_node.get_predicates()
        if not predicates:
            return []
        return [predicates[position] for position in self._positions()]

    def generate_sql(self):
        sql = self._conn.generate_reorder_columns_statement(
            self._input_node.generate_sql(),
            self._column_names,
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
        )
        return _log_sql(self, sql)

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"column_names": self._column_names, "column_types": self._column_types},
        )


class WithClauseCrossJoin(QueryTreeNode):
    """Window statistics that one window function cannot express, as a self cross join."""

    def __init__(
        self,
        conn,
        node,
        column_names,
        column_expressions,
        column_types,
        order_column_name="",
        new_row_labels_column_names=None,
        kwargs=None,
    ):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._conn = conn
        self._column_names = column_names
        self._column_expressions = column_expressions
        self._column_types = column_types
        if new_row_labels_column_names is None:
            self._row_labels_column_names = node.get_row_labels_column_names()
        else:
            self._row_labels_column_names = new_row_labels_column_names
        self._kwargs = kwargs

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def get_expressions(self):
        return self._column_expressions

    def get_row_labels_column_names(self):
        return self._row_labels_column_names

    def return_metadata(self):
        return None

    def generate_sql(self):
        sql = self._conn.generate_with_cross_join_full_command(
            self._input_node,
            self._column_names,
            self._column_expressions,
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
            self._kwargs,
        )
        return _log_sql(self, sql)

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "column_names": self._column_names,
                "column_expressions": self._column_expressions,
                "column_types": self._column_types,
            },
        )


class NewRowLabelsColumnsNode(QueryTreeNode):
    """Says which columns are the row labels, or attaches label values held in memory."""

    def __init__(self, conn, node, new_row_labels, new_row_label_column_names):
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
        if self._new_row_labels is not None:
            sql = self._conn.generate_new_row_labels_columns_command(
                self._new_row_label_column_names,
                self._input_node.get_column_names(),
                self._input_node.generate_sql(),
                self._new_row_labels,
            )
            return _log_sql(self, sql, " if cond")
        return _log_sql(self, self._input_node.generate_sql(), " else cond")

    def get_column_names(self):
        return [name for name in self._input_node.get_column_names() if name not in self._new_row_label_column_names]

    def get_column_types(self):
        names = self._input_node.get_column_names()
        types = self._input_node.get_column_types()
        return [dtype for name, dtype in zip(names, types) if name not in self._new_row_label_column_names]

    def get_row_labels_column_names(self):
        return self._new_row_label_column_names

    def data_hash(self):
        return self._input_node.data_hash()

    def get_row_labels_column_types(self):
        return self._input_node.dtypes[self._new_row_label_column_names].tolist()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "new_row_labels": self._new_row_labels,
                "new_row_label_column_names": self._new_row_label_column_names,
            },
        )


class GetDummiesNode(QueryTreeNode):
    """Replaces one column by a boolean indicator column per distinct value."""

    def __init__(self, conn, node, column, unique_values, prefix, prefix_sep):
        super().__init__(conn)
        self._input_node = node
        self._column = column
        self._unique_vals = unique_values
        self._non_dummy_cols = [name for name in node.get_column_names() if name != column]
        self._prefix = prefix
        self._prefix_sep = prefix_sep
        # 1 and "1", True and "True", None and "na" would name two columns alike, and a
        # table cannot hold both.
        names = self._dummy_names()
        if len(set(names)) != len(names) or set(names) & set(self._non_dummy_cols):
            raise make_exception(
                NotImplementedError,
                MarlixError.GET_DUMMIES_DUPLICATE_COLUMN_NAMES_NOT_IMPLEMENTED,
                "get_dummies() with values that give the same column name is not implemented yet",
            )

    def _dummy_names(self):
        start = f"{self._prefix}{self._prefix_sep}"
        return [start + generate_column_name_from_value(value) for value in self._unique_vals]

    def generate_sql(self):
        sql = self._conn.generate_get_dummies_query(
            self._input_node,
            self._non_dummy_cols,
            self._column,
            self._unique_vals,
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
            self._prefix,
            self._prefix_sep,
        )
        return _log_sql(self, sql)

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    def get_column_names(self):
        return [*self._non_dummy_cols, *self._dummy_names()]

    def get_column_types(self):
        names = list(self._input_node.get_column_names())
        types = self._input_node.get_column_types()
        kept = [types[names.index(name)] for name in self._non_dummy_cols]
        return [*kept, *([np.dtype("bool")] * len(self._unique_vals))]

    def data_hash(self):
        return self._input_node.data_hash()

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "column": self._column,
                "unique_values": self._unique_vals,
                "prefix": self._prefix,
                "prefix_sep": self._prefix_sep,
            },
        )
