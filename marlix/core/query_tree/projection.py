"""Nodes that recompute the data columns of one input and keep its rows: one SQL expression
per column, a column computed by another plan over the same data, a new order or subset of
columns, and values recoded through a mapping.

Each node keeps its input by reference and never changes after construction. Every node
here reads the same data as its input, so each returns its input's `data_hash`.
"""

import itertools

import numpy as np
import pandas

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    HashedAsInput,
    InputColumns,
    MARKER_NULL,
    MARKER_NULL_AS_DATA,
    InputRowLabels,
    QueryTreeNode,
    QueryTreeNodeDependency,
    SameRowsAsInput,
    log_generated_sql,
    made_missing_of_columns,
    throw_exception_on_cross_database_operations,
)
from marlix.core.query_tree.binary_predicate import expression_predicate, negated_condition, offered_predicates
from marlix.core.query_tree.sql_text import Sql, SqlTokens


# The columns in which a node computing columns marks the NULLs its expressions make.
_CHANGED_COLUMNS_MARKER = "_MADE_MISSING_{}_"


def _copies_reading_themselves(conn, column_names, column_expressions):
    """`column_expressions` with each bare name that copies the input's column of that name (the
    expression is the column's own name) knowing that it reads that column: an `Sql` of the
    same text, so that it still stands as the copy it is."""
    expressions = list(column_expressions)
    for position, (name, expression) in enumerate(zip(column_names, expressions)):
        if expression == name and isinstance(expression, str) and getattr(expression, "reads", None) is None:
            expressions[position] = Sql(expression, frozenset((conn.format_name(name),)))
    return expressions


class ChangeColumns(HashedAsInput, QueryTreeNode):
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
        missing_as_input=(),
        made_missing=(),
        magnitude_of=None,
    ):
        super().__init__(conn, order_column_name)
        self._input_node = node
        # A column's name -> a bound on the magnitude of its values, or None, where the builder
        # of the expressions can tell (see `magnitudes`).
        self.magnitude_of = magnitude_of
        # ((SQL over the input, {column name: values}), ...): markers of the NULLs the node's
        # own expressions make (see `QueryTreeNode.made_missing_rows`), each written under a
        # fresh name, `marker_expressions`.
        taken = {*column_names, *node.get_column_names(), *node.get_row_labels_column_names(), order_column_name}
        taken |= {marker for marker, _ in node.made_missing_rows() or ()} if made_missing else set()
        fresh = (name for name in map(_CHANGED_COLUMNS_MARKER.format, itertools.count()) if name not in taken)
        self._own_marks = tuple((next(fresh), expression, made) for expression, made in made_missing)
        self.marker_expressions = {marker: expression for marker, expression, _ in self._own_marks}
        self._column_names = column_names
        self._column_expressions = _copies_reading_themselves(conn, column_names, column_expressions)
        # The columns missing exactly where the input's column of the same name is (a cast
        # that keeps NULL and makes no other value NULL).
        self.missing_as_input = frozenset(missing_as_input)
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
            marked_node=self,
        )
        return log_generated_sql(self, sql)

    def carries_order_keys(self):
        # Aggregates collapse the rows and renumbering orders them anew.
        return not self._has_aggregation and not self._reset_order

    def get_expressions(self):
        # Aggregates collapse the rows and renumbering changes the order column, so the
        # expressions of such a node only hold over its own result: offer none, and a
        # parent selects from this node instead of inlining it. So do its own markers.
        if self._has_aggregation or self._reset_order or self._own_marks:
            return []
        input_node = self._input_node
        if getattr(input_node, "conditions_over_input", False):
            # A choice of columns hands on its input's expressions, but a parent writing this
            # node's conditions in its place reads them over the choice's input, whose
            # columns hold those expressions' values already (`conditions_source`).
            return self.expressions_over_input()
        input_expressions = input_node.get_expressions()
        if not input_expressions:
            predicates = input_node.get_predicates()
            if not predicates:
                return self.expressions_over_input()
            input_expressions = [str(predicate) for predicate in predicates]
        tokens = SqlTokens(self._conn)
        replacements = {}
        for name, expression in zip(input_node.get_column_names(), input_expressions):
            quoted = self._conn.format_name(name)
            if expression == name:
                expression = quoted
            replacements.setdefault(quoted, tokens.graftable(expression.strip()))
        return [tokens.substitute(expression, replacements) for expression in self.expressions_over_input()]

    def expressions_over_input(self):
        """The column expressions as they read the input's columns; a bare name, quoted.
        Expressions beyond the names stand as they are."""
        named = [
            self._conn.format_name(name) if expression == name else expression
            for name, expression in zip(self._column_names, self._column_expressions)
        ]
        return named + list(self._column_expressions[len(self._column_names) :])

    def get_predicates(self):
        return [
            expression_predicate(self._conn, expression, dtype)
            for expression, dtype in zip(self.get_expressions(), self._column_types)
        ]

    def get_row_labels_column_names(self):
        return self._row_labels_column_names

    def get_column_types(self):
        return self._column_types

    def _made_missing_input(self):
        # Aggregates leave no row of the input's as it was; a node marking NULLs of its own
        # gives its marks itself.
        return None if self._has_aggregation or self._own_marks else self._input_node

    def _own_made_missing_rows(self):
        if not self._own_marks:
            return None
        marks = self._input_node.made_missing_rows() or ()
        marks = tuple(self._kept_made_missing(marks) or ()) if marks and not self._has_aggregation else ()
        return marks + tuple((marker, made) for marker, _, made in self._own_marks)

    def _kept_made_missing(self, marks):
        # A column the node passes on unchanged keeps its marks, as does one of objects missing
        # where its input is (a datetime parsed from text shows its missing values as NaT); a
        # computed one takes none.
        kept = [
            name
            for name, expression, dtype in zip(self._column_names, self._column_expressions, self._column_types)
            if expression in (name, self._conn.format_name(name))
            or (name in self.missing_as_input and isinstance(dtype, np.dtype) and dtype.kind == "O")
        ]
        return made_missing_of_columns(marks, {name: name for name in kept})

    def _same_rows_input(self):
        # Aggregates collapse the rows; renumbering keeps them but numbers them afresh.
        if self._has_aggregation or self._reset_order:
            return None
        return self._input_node

    def order_offset(self):
        if self._reset_order and not self._has_aggregation:
            return 0
        return super().order_offset()

    def known_row_count(self):
        if self._kept_row_count() is None and self._reset_order and not self._has_aggregation:
            return self._input_node.known_row_count()
        return super().known_row_count()

    def depends_on(self):
        return QueryTreeNodeDependency(parents=[self._input_node], extras=self._dependency_extras())

    def _dependency_extras(self):
        return {
            "column_names": self._column_names,
            "column_expressions": self._column_expressions,
            "column_types": self._column_types,
            "made_missing": [(expression, made) for _, expression, made in self._own_marks],
        }


def with_markers_as_columns(conn, node, renamed):
    """`node` with its columns that mark the NULLs a plan made (see
    `QueryTreeNode.made_missing_rows`) as data columns too, each under the name `renamed` maps
    it to: a node that numbers or joins its inputs by names of its own (a union, a join) carries
    them on as its data."""
    names, dtypes = list(node.get_column_names()), list(node.get_column_types())
    # A marker's NULL (a join's row without a partner) is carried as a value: NULL is what the
    # carrier's other inputs hold (see `made_missing_as_data`).
    null_as_data = conn.format_value_by_type(MARKER_NULL_AS_DATA)
    nullable = {marker for marker, made in node.made_missing_rows() or () if any(MARKER_NULL in v for v in made.values())}
    expressions = [
        conn.generate_choice(conn.generate_is_missing(conn.format_name(marker)), null_as_data, conn.format_name(marker))
        if marker in nullable
        else conn.format_name(marker)
        for marker in renamed
    ]
    return ChangeColumns(
        conn, node, names + list(renamed.values()), names + expressions,
        dtypes + [np.dtype(np.int64)] * len(renamed), node.get_order_column_name(),
    )  # fmt: skip


class NegatedColumns(ChangeColumns):
    """`~` of each column of its input (the expressions given), where a column the input
    offers as a condition (a comparison, AND and OR of them) is negated as that condition,
    NOT (...): so a WHERE reads it as a condition, and a database without booleans selects
    it as a truth value."""

    def _negations(self):
        # Kept: a chain of negations would otherwise ask each input for its conditions again
        # for every one above it.
        negations = self.__dict__.get("_negations_cache")
        if negations is None:
            negations = {}
            if not (self._has_aggregation or self._reset_order or self._own_marks):
                offered = dict(zip(self._input_node.get_column_names(), offered_predicates(self._input_node)))
                negations = {
                    position: negated_condition(self._conn, offered[name])
                    for position, (name, dtype) in enumerate(zip(self._column_names, self._column_types))
                    if pandas.api.types.is_bool_dtype(dtype) and name in offered and offered[name].is_condition()
                }
            self._negations_cache = negations
        return negations

    def get_expressions(self):
        expressions = super().get_expressions()
        negations = self._negations() if expressions else {}
        return [str(negations[position]) if position in negations else e for position, e in enumerate(expressions)]

    def get_predicates(self):
        negations = self._negations()
        return [negations.get(position, predicate) for position, predicate in enumerate(super().get_predicates())]


class BucketNumberColumn(ChangeColumns):
    """Its input's columns and, last, the number of the bucket (of `count`, numbered from 0)
    each row falls into, as the last expression gives it; rows in no bucket are left out. The
    number is read from the series of bucket numbers the rows are joined to, so that the
    database knows how few values a group-by of it finds (it takes an expression over a
    column for one value a row)."""

    def __init__(self, conn, node, column_names, column_expressions, column_types, order_column_name, count):
        super().__init__(conn, node, column_names, column_expressions, column_types, order_column_name)
        self._count = count

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_bucket_number_query(self))

    def get_expressions(self):
        # The number is the series', not the expression's: a parent selects from this node.
        return []

    def get_predicates(self):
        return []

    def _same_rows_input(self):
        return None

    def _dependency_extras(self):
        return {**super()._dependency_extras(), "count": self._count}

# What a node's memo of the node below its run holds before it is worked out (None is an answer).
_NO_RUN_KNOWN = object()


class DerivedColumnNode(InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Appends one column that another plan over the same data computes."""

    def __init__(self, conn, input_node, column_node, new_column_name, column_expression=None):
        """`column_expression`, where given, is the column's expression over the input's
        columns; otherwise the column plan's own expression is written over them."""
        if conn != input_node._conn or column_node._conn != input_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._input_node = input_node
        self._column_node = column_node
        self._new_column_name = new_column_name
        self._column_expression = column_expression

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_derived_columns_sql(self))

    def _run_below(self):
        """The node whose rows the one SELECT of this node's run of appended columns reads,
        where the run holds more than this node (see `generate_derived_columns_sql`); None
        otherwise, or where the run cannot be told."""
        below = self.__dict__.get("_run_below_cache", _NO_RUN_KNOWN)
        if below is _NO_RUN_KNOWN:
            try:
                length = self._conn._derived_run_length(self)
            except NotImplementedError:
                length = 1
            below = self
            for _ in range(length):
                below = below._input_node
            below = None if length < 2 else below
            self.__dict__["_run_below_cache"] = below
        return below

    def _inputs_read_for(self, name):
        # The statement of a run of appended columns reads the statement below the run alone:
        # the statements of the run's other nodes, and of their column plans, each hold the
        # whole plan below them once more.
        below = self._run_below() if name == "generate_sql" else None
        return None if below is None else [below]

    def _statement_inputs(self):
        # How deep the run's statement nests is counted from the one it embeds.
        below = self._run_below()
        return None if below is None else [below]

    def get_column_names(self):
        return [*self._input_node.get_column_names(), self._new_column_name]

    def get_column_types(self):
        return [*self._input_node.get_column_types(), *self._column_node.get_column_types()]

    def _made_missing_input(self):
        # The statement lists the input's columns, then the new one.
        return self._input_node

    def _kept_made_missing(self, marks):
        kept = [name for name in self._input_node.get_column_names() if name != self._new_column_name]
        marks = made_missing_of_columns(marks, {name: name for name in kept})
        copied = self._copied_column(kept)
        if marks is None or copied is None:
            return marks
        # A copy of a marked column (a series grouped by itself) is marked as the column is.
        return tuple(
            (marker, {**made, self._new_column_name: made[copied]} if copied in made else made) for marker, made in marks
        )

    def _copied_column(self, names):
        """The one of the input's columns `names` that the new column copies; None where it
        computes another value."""
        from marlix.core.sql_connection.projection import _derived_value

        try:
            value = _derived_value(self)
        except NotImplementedError:
            return None
        quoted = {self._conn.format_name(name): name for name in names}
        return quoted.get(value.strip())

    def rewritable_over(self, source):
        # The column is written as an expression over the input's columns, its plan's rows
        # never read: over other rows of those columns it computes the same.
        return source is self._input_node

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node, self._column_node],
            extras={"new_column_name": self._new_column_name, "column_expression": self._column_expression},
        )


class ReorderColumnsNode(InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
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
        return log_generated_sql(self, sql)

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"column_names": self._column_names, "column_types": self._column_types},
        )


class ReplaceValueNode(InputColumns, InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Rewrites the values of one column through a mapping."""

    def __init__(self, conn, node, column_name_to_replace_values_in, replace_values_dict):
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._replace_values_column_name = column_name_to_replace_values_in
        self._replace_values_dict = replace_values_dict

    def generate_sql(self):
        sql = self._conn.generate_replace_values_statement(
            self._input_node,
            self._replace_values_column_name,
            self._replace_values_dict,
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
        )
        return log_generated_sql(self, sql)

    def get_order_column_name(self):
        return self._input_node.get_order_column_name()

    def get_predicates(self):
        # The input's predicates describe the column before its values were replaced.
        return []

    def depends_on(self):
        return QueryTreeNodeDependency(parents=[self._input_node])

