"""Nodes of typed binary operations: comparison with a scalar, selection by a boolean frame,
element-wise operations after a join, broadcast operations and the matrix product."""

from __future__ import annotations

from typing import Any

import numpy as np
import pandas
from pandas.api.types import is_bool_dtype, is_float_dtype, is_integer_dtype, is_list_like, is_numeric_dtype
from pandas.core.dtypes.cast import find_common_type

from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    HashedAsInput,
    InputColumns,
    InputRowLabels,
    QueryTreeNode,
    QueryTreeNodeDependency,
    SameRowsAsInput,
    made_missing_of_columns,
    log_generated_sql,
    throw_exception_on_cross_database_operations,
)
from marlix.core.query_tree.binary_predicate import BinaryPredicate, is_nullable_dtype, offered_predicates
from marlix.core.query_tree.join_union import common_key_dtype
from marlix.core.query_tree.magnitudes import magnitude_bound
from marlix.core.query_tree.sql_text import made_of, names_read


class BinaryComparisonNode(InputRowLabels, SameRowsAsInput, QueryTreeNode):
    """Every listed column combined by one operator with one scalar, or with a scalar of its own
    (`per_column`: `other` then lists one value for each column)."""

    def __init__(
        self, conn, input_node, op: str, other: Any, columns: pandas.Series, column_types, self_on_right, per_column=False
    ):
        super().__init__(conn)
        self._input_node = input_node
        self._op = op
        self._other = other
        self._columns = columns
        self._column_types = column_types
        self._self_on_right = self_on_right
        self._per_column = per_column

    def _others(self):
        return list(self._other) if self._per_column else [self._other] * len(self._columns)

    def _predicate(self, operand, operand_type, is_column, other):
        other_type = type(other)
        # pandas reads values given one per column as an array.
        array_dtype = np.asarray(self._others()).dtype if self._per_column else None
        no_rows = self._op == "**" and self._input_node.known_to_have_rows() is False
        if self._self_on_right:
            return BinaryPredicate(
                self._conn, lhs=other, lhs_type=other_type, lhs_is_literal=True, lhs_is_column=False,
                op=self._op, rhs=operand, rhs_type=operand_type, rhs_is_literal=False, rhs_is_column=is_column,
                literal_array_dtype=array_dtype,
            )  # fmt: skip
        return BinaryPredicate(
            self._conn, lhs=operand, lhs_type=operand_type, lhs_is_literal=False, lhs_is_column=is_column,
            op=self._op, rhs=other, rhs_type=other_type, rhs_is_literal=True, rhs_is_column=False,
            literal_array_dtype=array_dtype, over_no_rows=no_rows,
        )  # fmt: skip

    def _quoted_columns(self):
        return self._conn.format_names_list(list(self._columns))

    def _types(self):
        types = self._column_types
        return list(types.values) if isinstance(types, pandas.Series) else list(types)

    def expressions_over_input(self):
        """The column expressions as they read the input's columns (as `generate_sql` writes
        them), in the order of the columns."""
        predicates = [
            self._predicate(name, dtype, True, other)
            for name, dtype, other in zip(self._quoted_columns(), self._types(), self._others())
        ]
        if getattr(self, "_read_for_true_values", False):
            return [predicate.text_missing_where_an_operand_is() for predicate in predicates]
        return [str(predicate) for predicate in predicates]

    def read_for_true_values(self):
        """A copy of this node for a reader that takes only the true values of its columns
        (`any`): a comparison with a missing operand is left missing there, not made false."""
        from marlix.core.query_tree.select_nodes import copy_without_memos

        node = copy_without_memos(self)
        node._read_for_true_values = True
        return node

    def generate_sql(self):
        input_sql = self._conn._embed_input_statement("BinaryComparisonNode.generate_sql", self._input_node.generate_sql())
        expressions = [
            f"{expression} AS {name}" for expression, name in zip(self.expressions_over_input(), self._quoted_columns())
        ]
        sql = (
            "SELECT "
            + ", ".join([self.get_order_and_labels_column_strings()] + expressions)
            + " FROM "
            + self._conn.generate_subselect_expression(input_sql)
        )
        log_generated_sql(self, sql)
        return sql

    def get_column_names(self):
        return list(self._columns)

    def get_column_types(self):
        return [predicate.return_type() for predicate in self.get_predicates()]

    def get_predicates(self):
        input_predicates = offered_predicates(self._input_node)
        if not input_predicates:
            operands = zip(self._quoted_columns(), self._types(), [True] * len(self._columns))
        else:
            operands = ((p, p.return_type(), False) for p in input_predicates)
        return [
            self._predicate(operand, dtype, is_column, other)
            for (operand, dtype, is_column), other in zip(operands, self._others())
        ]

    def data_hash(self):
        hashes = list(dict.fromkeys([self._input_node.data_hash()]))
        return hash(tuple(hashes))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "other": self._other,
                "per_column": self._per_column,
                "op": self._op,
                "columns": self._columns,
                "column_types": self._column_types,
            },
        )


class GetFromBinaryComparisonNode(InputColumns, InputRowLabels, QueryTreeNode):
    """The input's rows where every condition of a boolean key over the same rows holds."""

    def __init__(self, conn, input_node, indexer_node):
        super().__init__(conn)
        self._input_node = input_node
        self._indexer_node = indexer_node
        self._data_hash = None

    def generate_sql(self):
        below = _rows_kept_where(self._input_node)
        if below is None:
            sql = self._conn.generate_get_from_binary_comparison_node_query(self._input_node, self._indexer_node)
            self.__dict__["_rows_where_cache"] = (self._input_node, None)
        else:
            # A selection of the rows a selection kept is one WHERE over the rows both read: a
            # chain of filters is then one flat conjunction, where a subquery per step nested
            # as deep as the chain is long. The conditions so far are kept as one text, extended
            # by each step: joined again at each, they would cost the length of the chain per
            # step.
            source, conditions = below
            condition = " AND ".join(predicate.where_condition() for predicate in self._indexer_node.get_predicates())
            conditions = f"{conditions} AND ({condition})"
            self.__dict__["_rows_where_cache"] = (source, conditions)
            sql = self._conn.generate_rows_where(source, conditions)
        log_generated_sql(self, sql)
        return sql

    def _statement_inputs(self):
        # The node whose statement its own embeds (see `generate_sql`): how deep the text
        # nests is counted from there.
        kept = self.__dict__.get("_rows_where_cache")
        return None if kept is None else [kept[0]]

    def _made_missing_input(self):
        # Its statement keeps every column of the input's.
        return self._input_node

    def _inputs_read_for(self, name):
        # Its statement and its columns are the input's; of the key it reads the conditions
        # alone (see `generate_get_from_binary_comparison_node_query`).
        return [self._input_node] if name in ("generate_sql", "get_column_names", "get_column_types") else None

    def _order_values_input(self):
        # The rows it keeps stay in the input's order, with their order values.
        return self._input_node

    def data_hash(self):
        # Equal hashes mean the same rows in the same order: the rows kept depend on the
        # key's conditions, which enter the hash as their text.
        # The key holds the input's rows (the selection checks it), so its conditions, over
        # the input's columns, tell the rows apart. Worked out once: a chain of selections
        # would otherwise ask every earlier one again through each key.
        if self._data_hash is None:
            conditions = self._condition_texts()
            if not conditions:
                conditions = (id(self),)
            self._data_hash = hash((type(self).__name__, self._input_node.data_hash(), conditions))
        return self._data_hash

    def _condition_texts(self):
        return tuple(str(predicate) for predicate in offered_predicates(self._indexer_node))

    def same_plan_as(self, other):
        # The same conditions (as the data hash tells them apart) over the same plan keep the
        # same rows in the same order; a key without conditions is told apart by identity.
        if other is self:
            return True
        if type(other) is not type(self):
            return False
        conditions = self._condition_texts()
        return bool(conditions) and conditions == other._condition_texts() and self._input_node.same_plan_as(other._input_node)

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node, self._indexer_node])


def _rows_kept_where(node):
    """(the node read, the text of its rows' conditions, each in parentheses, joined by AND) of
    `node` where it keeps the rows of the node read by conditions over its columns, every column
    kept, in one WHERE that a selection above may extend; None otherwise. A selection whose
    statement became a named query (see `kept_shallow`) is read as a whole."""
    from marlix.core.query_tree.deep_plans import is_named

    if type(node) is not GetFromBinaryComparisonNode or is_named(node):
        return None
    kept = node.__dict__.get("_rows_where_cache")
    if kept is None:
        return None
    source, conditions = kept
    if conditions is None:
        # The first of a chain: its own conditions, as it wrote them.
        condition = " AND ".join(predicate.where_condition() for predicate in node._indexer_node.get_predicates())
        conditions = f"({condition})"
    return source, conditions


def coalesced(expression, literal):
    """The expression, or the literal where it is missing (standard SQL in every database)."""
    return made_of(f"COALESCE({expression}, {literal})", [expression, literal])


def present_and_true(conn, own, truth):
    """Whether `own` is present and the truth value `truth` is true, as a truth value."""
    both_hold = f"({own} IS NOT NULL AND " + conn.generate_value_as_condition(f"({truth})") + ")"
    return made_of(conn.generate_condition_as_value(both_hold), [own, truth])


def pair_expression(
    conn, op, left, left_type, right, right_type, reflected=False, fill_value=None, may_miss=False, unpaired=False,
    finite=(False, False),
):  # fmt: skip
    """The typed operation of one result column: `left` and `right` are quoted operand texts of
    the two sides, or None for a side that lacks the column (pandas reads it as all missing,
    or as `fill_value` when one is given). With `fill_value`, a value missing on one side only
    is read as `fill_value`; a value missing on both sides stays missing. `reflected` puts the
    right side first, as the reflected operators do. `may_miss`: the pairing of rows may leave a
    side without a value, which pandas holds as NaN, so that integers filled with
    `fill_value` are floats. `unpaired`: a side may lack a row the other holds (its columns are
    NULL there), which pandas reads as missing. `finite`: whether the left and the right
    column hold no infinity (see `finite_operands`)."""
    both = left is not None and right is not None
    # pandas' nullable booleans read a row the other operand lacks as missing, which SQL's
    # logic of NULL computes as pandas' does.
    logical = (
        op in ("&", "|", "^")
        and is_bool_dtype(left_type)
        and is_bool_dtype(right_type)
        and not (is_nullable_dtype(left_type) or is_nullable_dtype(right_type))
    )
    if unpaired and both and fill_value is None and logical:
        # pandas reads a row the other operand lacks as False, and gives False where the
        # operand the method belongs to lacks the row, whatever the other holds.
        own, other = (right, left) if reflected else (left, right)
        other = coalesced(other, conn.format_value_by_type(False))
        left, right = (other, own) if reflected else (own, other)
        text, dtype = pair_expression(conn, op, left, left_type, right, right_type, reflected)
        return present_and_true(conn, own, text), dtype
    predicate = _pair_predicate(conn, op, left, left_type, right, right_type, reflected, fill_value, may_miss, finite)
    text = str(predicate)
    if fill_value is not None and left is not None and right is not None:
        # Missing on both sides: the result is missing whatever the fill value.
        text = made_of(f"CASE WHEN {left} IS NULL AND {right} IS NULL THEN NULL ELSE {text} END", [left, right, text])
    return text, predicate.return_type()


def _pair_predicate(
    conn, op, left, left_type, right, right_type, reflected=False, fill_value=None, may_miss=False, finite=(False, False)
):  # fmt: skip
    """The typed operation between two operand texts, as `pair_expression` reads them, before
    any guard for values missing on both sides."""
    sides = []
    both = left is not None and right is not None
    for operand, dtype, bounded in ((left, left_type, finite[0]), (right, right_type, finite[1])):
        if operand is None:
            value = np.nan if fill_value is None else fill_value
            sides.append(dict(operand=value, dtype=type(value), is_literal=True, is_column=False, finite=False))
        elif fill_value is not None and both:
            filled = coalesced(operand, conn.format_value_by_type(fill_value))
            if may_miss and isinstance(dtype, np.dtype) and (is_integer_dtype(dtype) or is_bool_dtype(dtype)):
                dtype = np.dtype("float64")
            sides.append(dict(operand=filled, dtype=dtype, is_literal=False, is_column=False, finite=False))
        else:
            sides.append(dict(operand=operand, dtype=dtype, is_literal=False, is_column=True, finite=bounded))
    first, second = (sides[1], sides[0]) if reflected else (sides[0], sides[1])
    return BinaryPredicate(
        conn,
        lhs=first["operand"], lhs_type=first["dtype"], lhs_is_literal=first["is_literal"],
        lhs_is_column=first["is_column"], op=op,
        rhs=second["operand"], rhs_type=second["dtype"], rhs_is_literal=second["is_literal"],
        rhs_is_column=second["is_column"], finite=(first["finite"], second["finite"]),
    )  # fmt: skip


# The operations whose float result IEEE arithmetic can make NaN from operands without one.
_MAY_MAKE_NAN = frozenset(("+", "-", "*", "/", "//", "%", "**"))


def finite_operands(op, node, operands):
    """For each (column name, dtype) of `operands` (a name None where there is no column),
    whether the column of `node` holds no infinity: its values are bounded (see
    `magnitudes`), so that `op` over it gives no NaN of an infinity. Asked only of float
    columns and of operations that can make NaN."""
    if op not in _MAY_MAKE_NAN:
        return tuple(False for _ in operands)
    return tuple(
        name is not None and is_float_dtype(dtype) and magnitude_bound(node, name) is not None for name, dtype in operands
    )


def _is_whole_number(dtype):
    return isinstance(dtype, np.dtype) and dtype.kind in "iu"


def _reindexed_operand(conn, text, dtype):
    """An operand of a side pandas reindexes: a whole number as the float64 it becomes."""
    if text is None or not _is_whole_number(dtype):
        return text, dtype
    return conn.generate_float_result(text), np.dtype("float64")


class _PairedColumns(InputRowLabels, SameRowsAsInput):
    """Result columns, each one operation between a column of the left side and a column of
    the right side (or a side that lacks it). `pairs` holds, per result column, its name, the
    left operand's column name and dtype, and the right operand's column name and dtype (a
    name None when that side lacks the column)."""

    def _right_operand_name(self, name):
        return name

    def _expressions(self):
        expressions = self.__dict__.get("_expressions_cache")
        if expressions is None:
            conn = self._conn
            expressions = []
            left_reindexed, right_reindexed = self._reindexed_sides()
            for name, left, left_type, right, right_type in self._pairs:
                right_name = None if right is None else self._right_operand_name(right)
                finite = finite_operands(self._op, self._input_node, ((left, left_type), (right_name, right_type)))
                left_text = None if left is None else conn.format_name(left)
                right_text = None if right is None else conn.format_name(right_name)
                if left_reindexed:
                    left_text, left_type = _reindexed_operand(conn, left_text, left_type)
                if right_reindexed:
                    right_text, right_type = _reindexed_operand(conn, right_text, right_type)
                expressions.append(
                    (name, *pair_expression(conn, self._op, left_text, left_type, right_text, right_type, self._reflected, self._fill_value, self._may_miss(), self._unpaired(), finite))
                )  # fmt: skip
            self._expressions_cache = expressions
        return expressions

    def _may_miss(self):
        return False

    def _unpaired(self):
        return False

    def _reindexed_sides(self):
        """Whether pandas reindexes the left side, and the right, before the operation."""
        return False, False

    def get_column_names(self):
        return [name for name, _, _, _, _ in self._pairs]

    def get_column_types(self):
        return [dtype for _, _, dtype in self._expressions()]

    def _select_list(self):
        return [f"{text} AS {self._conn.format_name(name)}" for name, text, _ in self._expressions()]


class BinaryPostJoinNode(HashedAsInput, _PairedColumns, QueryTreeNode):
    """One operation per pair of columns of its input, whose rows pair the two operands' rows:
    a join of the two plans, or the one plan both operands are columns of."""

    def __init__(self, conn, input_node, pairs, op, reflected=False, fill_value=None):
        super().__init__(conn, input_node.get_order_column_name())
        self._input_node = input_node
        self._pairs = list(pairs)
        self._op = op
        self._reflected = reflected
        self._fill_value = fill_value
        # Every operation is typed now, so that operand types pandas refuses fail at the call.
        self._expressions()

    def _may_miss(self):
        join = self._input_node
        if not isinstance(join, AlignedRowsJoinNode):
            return False
        # Rows paired by order value or by label miss a partner only where the data says so:
        # pandas aligns first, so a value filled in still makes integers floats. The pairing
        # asks its plan once, and only where a fill value meets integers.
        filled_integers = self._fill_value is not None and any(
            is_integer_dtype(dtype) or is_bool_dtype(dtype) for _, _, left_type, _, right_type in self._pairs for dtype in (left_type, right_type)
        )
        return filled_integers and any(join.rows_without_partner())

    def _unpaired(self):
        return isinstance(self._input_node, AlignedRowsJoinNode) and self._input_node._on_order != "inner"

    def _reindexed_sides(self):
        # A side that lacks a row of the other is reindexed, its whole numbers made float64:
        # pandas computes with those (int8 -128 + -128 is -256.0, not 0). The pairing asks
        # its plan once, and only where a whole number meets the operation.
        join = self._input_node
        if not isinstance(join, AlignedRowsJoinNode) or not any(
            _is_whole_number(dtype) for _, _, left_type, _, right_type in self._pairs for dtype in (left_type, right_type)
        ):
            return False, False
        left_rows_alone, right_rows_alone = join.rows_without_partner()
        return right_rows_alone, left_rows_alone

    def generate_sql(self):
        return log_generated_sql(self, self._conn.get_binary_post_join_query(self, self.over_shared_rows()))

    def over_shared_rows(self):
        """Where the input pairs by order value two plans whose columns are expressions over
        one plan of the same rows (`a.x * (1 - a.y)`), that plan and each operation written
        over its columns, so that the operations are one selection over it rather than a
        join of the plan with itself; else None."""
        found = self._shared_rows()
        if found is None:
            return None
        # A copy put over another form of those rows (one read in any order) reads that.
        over = self.__dict__.get("_shared_rows_over")
        return found if over is None else (over, found[1])

    def over_other_shared_rows(self, rows):
        """A copy of this node whose operations read `rows`, another form of the one plan
        `over_shared_rows` finds (with its columns, order column and labels)."""
        from marlix.core.query_tree.select_nodes import copy_without_memos

        clone = copy_without_memos(self)
        clone._shared_rows_over = rows
        return clone

    def _shared_rows(self):
        join = self._input_node
        if not isinstance(join, AlignedRowsJoinNode) or join._on_order != "inner":
            return None
        predicates = self.get_predicates()
        if not predicates or len(predicates) != len(self.get_column_names()):
            return None
        source = conditions_source(join._left)
        if conditions_source(join._right) is not source:
            return None
        if source.get_order_column_name() != self.get_order_column_name() or list(
            source.get_row_labels_column_names()
        ) != list(self.get_row_labels_column_names()):
            return None
        texts = [str(predicate) for predicate in predicates]
        conn = self._conn
        held = {conn.format_name(name) for name in source.get_column_names()}
        reads = [names_read(predicate) for predicate in predicates]
        if any(read is None or not read <= held for read in reads):
            return None
        return source, texts

    def differences(self):
        return None

    def get_predicates(self):
        """Where the input offers a condition for each column it pairs (two boolean keys over
        the same rows, say), each operation is offered over those conditions, so that a
        parent writes it over the rows the conditions read. Where both operands are columns
        of the one input plan, which offers none, each operation is offered over its
        columns (`df[df.a > df.b]` selects by it). Otherwise none: the operations read the
        join's own columns, which a parent does not have."""
        if self._fill_value is not None:
            return []
        input_predicates = offered_predicates(self._input_node)
        if not input_predicates:
            if isinstance(self._input_node, AlignedRowsJoinNode):
                return []
            conn = self._conn
            return [
                _pair_predicate(
                    conn, self._op, None if left is None else conn.format_name(left), left_type,
                    None if right is None else conn.format_name(right), right_type, self._reflected,
                    finite=finite_operands(self._op, self._input_node, ((left, left_type), (right, right_type))),
                )
                for _, left, left_type, right, right_type in self._pairs
            ]  # fmt: skip
        if self._reflected:
            return []
        by_name = dict(zip(self._input_node.get_column_names(), input_predicates))
        predicates = []
        for _, left, left_type, right, right_type in self._pairs:
            if left not in by_name or right not in by_name:
                return []
            predicates.append(
                BinaryPredicate(
                    self._conn,
                    lhs=by_name[left], lhs_type=left_type, lhs_is_literal=False, lhs_is_column=False, op=self._op,
                    rhs=by_name[right], rhs_type=right_type, rhs_is_literal=False, rhs_is_column=False,
                    finite=finite_operands(self._op, self._input_node, ((left, left_type), (right, right_type))),
                )
            )  # fmt: skip
        return predicates

    def get_expressions(self):
        """The operations over the conditions the input offers; else, where both operands
        are columns of the one input plan, the operations over its columns, which a parent
        over that plan's rows computes as they are (a column assigned from two others)."""
        expressions = super().get_expressions()
        if expressions or isinstance(self._input_node, AlignedRowsJoinNode):
            return expressions
        return [text for _, text, _ in self._expressions()]

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"pairs": self._pairs, "op": self._op, "reflected": self._reflected, "fill_value": self._fill_value},
        )


class BroadcastBinaryOpNode(_PairedColumns, QueryTreeNode):
    """One operation per pair of a column of its input and a column of the one-row plan
    `broadcast_node`, whose row meets every row of the input."""

    SUFFIX = "_marlix_right"

    def __init__(self, conn, input_node, broadcast_node, pairs, op, reflected=False):
        if input_node._conn != broadcast_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn, input_node.get_order_column_name())
        self._input_node = input_node
        self._broadcast_node = broadcast_node
        self._pairs = list(pairs)
        self._op = op
        self._reflected = reflected
        self._fill_value = None
        self._expressions()

    def _right_operand_name(self, name):
        # The broadcast row's columns are read under suffixed names, so that they never
        # meet the input's columns of the same name.
        return name + self.SUFFIX

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_broadcast_binary_op_query(self))

    def data_hash(self):
        hashes = list(dict.fromkeys([self._input_node.data_hash(), self._broadcast_node.data_hash()]))
        return hash(tuple(hashes))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node, self._broadcast_node], extras={"op": self._op, "pairs": self._pairs}
        )


def with_blanks(dtype):
    """The dtype pandas gives a column once some of its values are blanked: integers become
    floats and booleans objects; pandas' nullable dtypes hold a missing value of their own."""
    if is_nullable_dtype(dtype):
        return dtype
    if is_bool_dtype(dtype):
        return np.dtype(object)
    if is_integer_dtype(dtype):
        return np.dtype("float64")
    return dtype


class ComparePostJoinNode(InputRowLabels, HashedAsInput, QueryTreeNode):
    """For each pair of columns of its input (this frame's and the other frame's values of one
    column, in paired rows), the two values side by side, missing where they are equal or
    both missing unless `keep_equal`; with `only_differences`, only the rows where some pair
    differs. The pairs at the positions `kept_dtypes` are known to hold no equal values, so
    they keep their dtypes."""

    def __init__(self, conn, input_node, pairs, keep_equal, only_differences, kept_dtypes=()):
        super().__init__(conn, input_node.get_order_column_name())
        self._input_node = input_node
        self._pairs = list(pairs)
        self._keep_equal = keep_equal
        self._only_differences = only_differences
        self._kept_dtypes = set(kept_dtypes)

    def _equal(self, left, right):
        return self._conn.generate_equal_null_predicate(self._conn.format_name(left), self._conn.format_name(right))

    def _expressions(self):
        expressions = []
        for n, (left, left_type, right, right_type) in enumerate(self._pairs):
            for side, (operand, dtype) in (("self", (left, left_type)), ("other", (right, right_type))):
                text = self._conn.format_name(operand)
                if not self._keep_equal:
                    text = self._conn.generate_choice(self._equal(left, right), self._conn.format_value(None), text)
                    dtype = dtype if n in self._kept_dtypes else with_blanks(dtype)
                expressions.append((f"_MARLIX_RESULT_{n}_{side}_", text, dtype))
        return expressions

    def differences(self):
        """The condition that some pair differs, or None when every row is kept."""
        if not self._only_differences:
            return None
        if not self._pairs:
            return "1 = 0"
        return "NOT (" + " AND ".join(f"({self._equal(left, right)})" for left, _, right, _ in self._pairs) + ")"

    def _select_list(self):
        return [f"{text} AS {self._conn.format_name(name)}" for name, text, _ in self._expressions()]

    def get_column_names(self):
        return [name for name, _, _ in self._expressions()]

    def get_column_types(self):
        return [dtype for _, _, dtype in self._expressions()]

    def _same_rows_input(self):
        return None if self._only_differences else self._input_node

    def _order_values_input(self):
        return self._input_node

    def generate_sql(self):
        return log_generated_sql(self, self._conn.get_binary_post_join_query(self))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"pairs": self._pairs, "keep_equal": self._keep_equal, "only_differences": self._only_differences},
        )


def conditions_source(node):
    """The node whose rows and columns the conditions `node` offers are written over: the
    deepest node under it, through the nodes that offer conditions, that offers none, or the
    input of a node whose conditions name its input's columns."""
    while offered_predicates(node):
        below = getattr(node, "_input_node", None)
        if below is None:
            below = node._same_rows_input()
        if below is None:
            break
        over_input = getattr(node, "conditions_over_input", False)
        node = below
        if over_input:
            break
    return node



class AlignedRowsJoinNode(QueryTreeNode):
    """The rows of two plans paired for an element-wise operation.

    Paired by order value (`on_order`), where a row's order value tells its label on both
    sides:
    - "inner": the two plans hold the same rows under the same order values;
    - "left": the right plan's rows are some of the left plan's, under the same order values
      (a right row is missing where the left has none);
    - "outer": each side's row labels are its order values; the pairs are every label found
      on either side, sorted, and label and order value of a pair are that label;
    - "position": the n-th row of the right plan goes with the n-th row of the left plan,
      whatever their order values (a right row is missing where the right has fewer rows).
    With "inner", "left" and "position" the left side's rows, order and row labels are kept.

    Otherwise (`on_order` None) the rows are paired by row label as pandas aligns them: in
    the left rows' order when both sides hold the same labels in the same order, else one
    row per pair of equal labels and one per label found on one side only, sorted by label
    (missing labels last). The columns of each side are renamed `_MARLIX_L_<i>_` and
    `_MARLIX_R_<i>_` by position."""

    LABEL_COLUMN = __MARLIX_ROW_LABELS_COLUMN_NAME__
    ORDER_JOINS = ("inner", "left", "outer", "position")

    def __init__(self, conn, left, right, on_order, left_label=None, right_label=None, label_dtype=None):
        if left._conn != right._conn:
            throw_exception_on_cross_database_operations()
        assert on_order is None or on_order in self.ORDER_JOINS, on_order
        super().__init__(conn, left.get_order_column_name() if on_order else "")
        self._left = left
        self._right = right
        self._on_order = on_order
        self._left_label = left_label
        self._right_label = right_label
        self._label_dtype = label_dtype

    def keeps_left_rows(self):
        return self._on_order in ("inner", "left", "position")

    def rows_without_partner(self):
        """(whether some left row has no right row to pair with, whether some right row has
        no left row): by the kind of pairing where it tells, else by one statement, asked once."""
        if self._on_order == "inner":
            return False, False
        if self._on_order == "position":
            # The n-th rows pair, whatever their order values (a table's row ids, with gaps):
            # only the longer side's rows past the other's count are alone.
            from marlix.core.query_tree.tree import QueryTree

            left, right = (QueryTree(self._conn, side).get_num_rows() for side in (self._left, self._right))
            return left > right, right > left
        if not hasattr(self, "_rows_without_partner"):
            self._rows_without_partner = self._conn.aligned_rows_without_partner(
                self, left_rows=True, right_rows=self._on_order != "left"
            )
        return self._rows_without_partner

    def label_key_dtype(self):
        """The name of the dtype the two sides' row labels are compared in, or "" where their
        dtype does not tell one."""
        return common_key_dtype(self._label_dtype, self._label_dtype)

    @staticmethod
    def left_name(position):
        return f"_MARLIX_L_{position}_"

    @staticmethod
    def right_name(position):
        return f"_MARLIX_R_{position}_"

    def get_column_names(self):
        left = [self.left_name(i) for i in range(len(self._left.get_column_names()))]
        return left + [self.right_name(i) for i in range(len(self._right.get_column_names()))]

    def get_column_types(self):
        return list(self._left.get_column_types()) + list(self._right.get_column_types())

    def get_row_labels_column_names(self):
        if self.keeps_left_rows():
            return self._left.get_row_labels_column_names()
        return [self.LABEL_COLUMN]

    def _same_rows_input(self):
        return self._left if self.keeps_left_rows() else None

    def known_to_have_rows(self):
        known = super().known_to_have_rows()
        if known is not None or self.keeps_left_rows():
            return known
        # Every label of either side gives a row of its own, paired or not.
        sides = self._left.known_to_have_rows(), self._right.known_to_have_rows()
        return True if True in sides else (False if sides == (False, False) else None)

    def _made_missing_input(self):
        # Paired by order value, the statement carries on the left's markers of made NULLs.
        return self._left if self.keeps_left_rows() else None

    def _kept_made_missing(self, marks):
        names = self._left.get_column_names()
        return made_missing_of_columns(marks, {name: self.left_name(i) for i, name in enumerate(names)})

    def get_predicates(self):
        """Two plans of the same rows paired by order value: each side's conditions, where
        both sides offer them over rows of equal data (so that a parent writes them over
        those rows); else none."""
        if self._on_order != "inner":
            return []
        left, right = offered_predicates(self._left), offered_predicates(self._right)
        if not left or not right:
            return []
        sources = conditions_source(self._left), conditions_source(self._right)
        if sources[0] is not sources[1] and (
            sources[0].data_hash() != sources[1].data_hash() or not self._read_alike(sources, list(left) + list(right))
        ):
            return []
        return list(left) + list(right)

    def _read_alike(self, sources, predicates):
        """Whether the columns `predicates` read have one type in both `sources`, plans of the
        same rows: a node that casts its columns holds the rows of its input, whose columns of
        the same names hold values of another type."""
        types = [
            {self._conn.format_name(name): dtype for name, dtype in zip(source.get_column_names(), source.get_column_types())}
            for source in sources
        ]
        for predicate in predicates:
            read = names_read(predicate)
            names = (set(types[0]) | set(types[1])) if read is None else read
            if any(name in types[0] and name in types[1] and types[0][name] != types[1][name] for name in names):
                return False
        return True

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_aligned_rows_join(self))

    def data_hash(self):
        return hash(tuple(dict.fromkeys([self._left.data_hash(), self._right.data_hash()])))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._left, self._right],
            extras={"on_order": self._on_order, "left_label": self._left_label, "right_label": self._right_label},
        )


class DotProductNode(QueryTreeNode):
    """The matrix product of two plans, either read transposed. Each operand's data columns are
    named by their positions ("0", "1", ...) and its order column numbers its rows from 0;
    the product's rows are numbered by the left matrix's rows, and its columns are named
    "0" up to the number of columns of the right matrix, less one. With `label_node` (the
    left operand's plan, whose order column numbers the rows alike), the product's rows carry
    that plan's row-label columns `label_columns`."""

    def __init__(
        self,
        conn,
        left_input_node,
        right_input_node,
        result_width,
        transposed=False,
        transposed_other=False,
        label_node=None,
        label_columns=None,
    ):
        if left_input_node._conn != right_input_node._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._transposed = bool(transposed)
        self._transposed_other = bool(transposed_other)
        self._left_node = left_input_node
        self._left_column_types = left_input_node.get_column_types()
        self._right_node = right_input_node
        self._right_column_types = right_input_node.get_column_types()
        self._label_node = label_node
        self._label_columns = list(label_columns or [])
        for types in (self._left_column_types, self._right_column_types):
            if isinstance(types, str) or not is_list_like(types):
                raise make_exception(
                    TypeError,
                    MarlixError.DOT_PRODUCT_OPERAND_TYPES_NOT_LIST_OR_SERIES,
                    "\n                Left and right column types expected to be list or Series type,\n                got "
                    f"{type(self._left_column_types)} and\n                {type(self._right_column_types)}\n                ",
                )
        self._column_names = [str(position) for position in range(int(result_width))]
        self._result_type = dot_product_type(list(self._left_column_types), list(self._right_column_types))
        self._column_types = [self._result_type] * len(self._column_names)

    def get_column_names(self):
        return self._column_names

    def generate_sql(self):
        sql = self._conn.generate_dot_product_command(
            self._left_node, self._right_node, self._column_names, self._transposed, self._transposed_other,
            self._label_node, self._label_columns,
        )  # fmt: skip
        return log_generated_sql(self, sql)

    def get_order_column_name(self):
        return super().get_order_column_name()

    def get_row_labels_column_names(self):
        return self._label_columns or [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def get_column_types(self):
        return self._column_types

    def data_hash(self):
        return hash(tuple(dict.fromkeys([self._left_node.data_hash(), self._right_node.data_hash()])))

    def depends_on(self) -> QueryTreeNodeDependency:
        parents = [self._left_node, self._right_node] + ([self._label_node] if self._label_node is not None else [])
        return QueryTreeNodeDependency(
            parents=parents,
            extras={
                "transposed": self._transposed,
                "transposed_other": self._transposed_other,
                "left_types": self._left_column_types,
                "right_types": self._right_column_types,
            },
        )


def dot_product_type(left_types, right_types):
    """The dtype of a matrix product, as NumPy gives it: each operand's values take their
    columns' common dtype, and the product the result type of the two. Only numbers other
    than booleans multiply here."""
    if any(is_nullable_dtype(t) for types in (left_types, right_types) for t in types):
        # pandas multiplies the objects its nullable values become, pandas.NA among them.
        raise make_exception(
            NotImplementedError,
            MarlixError.BINARY_OP_NOT_IMPLEMENTED,
            "The matrix product of pandas' nullable dtypes is not implemented yet",
        )
    operands = [find_common_type(types) for types in (left_types, right_types) if len(types)]
    if not operands or not all(is_numeric_dtype(t) and not is_bool_dtype(t) for t in operands):
        raise make_exception(
            TypeError,
            MarlixError.DOT_PRODUCT_NEW_COL_TYPE_NOT_INT_OR_FLOAT,
            "Something wrong, column types neither int or float",
        )
    return np.result_type(*operands)
