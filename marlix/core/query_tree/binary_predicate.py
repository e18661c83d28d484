"""Typed binary operations: one operation between two operands (or one operand alone), checked
against pandas' operand rules, written as the SQL that computes it, with the dtype pandas gives
its result."""

from __future__ import annotations

from typing import Any, Union

import numpy as np
import pandas
from pandas.api.types import (
    is_bool_dtype,
    is_datetime64_dtype,
    is_float_dtype,
    is_integer_dtype,
    is_numeric_dtype,
    is_string_dtype,
    is_timedelta64_dtype,
)
from pandas.tseries.offsets import BaseOffset, DateOffset

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import RowsSelectedError

_COMPARISONS = ("==", "<", "<=", ">", ">=", "!=", "equal_null")
_ORDERINGS = ("==", "<", "<=", ">", ">=")
_LOGICAL = ("&", "|", "^")
_DIVISIONS = ("/", "//", "%")
_ARITHMETIC = ("+", "-", "*", "**", "/", "//", "%")
_SQL_COMPARISONS = ("=", "<", "<=", ">", ">=")
_TIMEDELTA64 = np.dtype("m8[ns]")


# --- tests on an operand's type (a dtype, or a literal's class) ---------------------------


def _is_offset_class(t):
    return isinstance(t, type) and issubclass(t, BaseOffset)


def _is_timestamp(t):
    return t == pandas.Timestamp


def _is_timedelta_class(t):
    return t == pandas.Timedelta


def _is_time_literal(t):
    return (t != "object" and t in (pandas.Timestamp, pandas.Timedelta)) or _is_offset_class(t)


def _is_time_addend(t):
    # pandas adds a time span to a datetime, never a second timestamp.
    return _is_time_literal(t) and not _is_timestamp(t)


def _is_integer_or_bool(t):
    return is_integer_dtype(t) or is_bool_dtype(t)


def _any(rules, left, right):
    return any(left_test(left) and right_test(right) for left_test, right_test in rules)


def _anything(_):
    return True


def _string(t):
    # pandas counts the class of None among text types; a missing value is not text.
    return t is not type(None) and is_string_dtype(t)


_numeric, _datetime, _timedelta = is_numeric_dtype, is_datetime64_dtype, is_timedelta64_dtype

_TYPE_RULES = {
    "division": [(_numeric, _numeric), (_timedelta, _timedelta), (_timedelta, _is_timedelta_class),
                 (_is_timedelta_class, _timedelta)],
    "**": [(_numeric, _numeric)],
    "-": [(_numeric, _numeric), (_datetime, _datetime), (_datetime, _is_time_literal), (_is_timestamp, _datetime),
          (_timedelta, _timedelta), (_timedelta, _is_timedelta_class), (_is_timedelta_class, _timedelta)],
    "+": [(_numeric, _numeric), (_string, _string), (_timedelta, _timedelta), (_timedelta, _is_timedelta_class),
          (_is_timedelta_class, _timedelta), (_datetime, _is_time_addend), (_is_time_addend, _datetime)],
    "*": [(_numeric, _numeric), (_string, is_bool_dtype), (_string, is_integer_dtype), (is_bool_dtype, _string),
          (is_integer_dtype, _string)],
}  # fmt: skip


def _is_nan(value):
    # A missing number passes any comparison (it is never equal); other numbers must match.
    return isinstance(value, float) and value != value


def _parses_as_timestamp(text):
    try:
        pandas.Timestamp(text)
    except (ValueError, TypeError):
        return False
    return True


def _as_dtype(t):
    """A result type as a dtype: a literal's class never reaches a frame's dtypes."""
    if not isinstance(t, type):
        return t
    if is_bool_dtype(t) or is_numeric_dtype(t):
        return np.dtype(t)
    return np.dtype(object)


def _rewrite_literal_for_binary_op(literal: Any, literal_type: Union[type, np.dtype], connection) -> Any:
    """The SQL text of a literal operand. Every value is written by the dialect's own value
    writer, which escapes text as its database reads it and refuses what it cannot write."""
    if isinstance(literal, str):
        return connection.format_value(literal)
    if _is_timestamp(literal_type):
        return connection.scalar_timestamp_for_subtraction(literal)
    if _is_timedelta_class(literal_type):
        return connection.timedelta_to_datetime_addend(literal)
    if literal_type == DateOffset:
        raise make_exception(
            NotImplementedError,
            MarlixError.BINARY_OP_WITH_DATEOFFSET_SCALAR_NOT_SUPPORTED,
            "Binary operations with DateOffset are not supported",
        )
    if _is_offset_class(literal_type):
        try:
            timedelta = pandas.to_timedelta(literal)
        except ValueError:
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_WITH_OFFSET_SCALAR_NOT_CONVERTABLE_TO_NANOSECONDS,
                "Marlix Internal Error: Cannot add or subtract time offsets that can't be converted to nanoseconds",
            ) from None
        return connection.timedelta_to_datetime_addend(timedelta)
    if literal is None or (np.ndim(literal) == 0 and pandas.isna(literal)):
        return "NULL"
    return connection.format_value_by_type(literal)


def _not_implemented(op, left_type, right_type):
    return make_exception(
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
        f"The operator {op} between {left_type} and {right_type} is not implemented yet",
    )


class BinaryPredicate:
    """One typed operation between two operands (or one operand alone), held as the SQL that
    computes it and the dtype of its result."""

    def __init__(self, conn, lhs, lhs_type, lhs_is_literal, lhs_is_column, op: str, rhs, rhs_type, rhs_is_literal, rhs_is_column):
        self._conn = conn
        self._lhs = lhs
        self._lhs_type = lhs_type
        self._lhs_is_literal = lhs_is_literal
        self._lhs_is_column = lhs_is_column
        self._op = op
        self._rhs = rhs
        self._rhs_type = rhs_type
        self._rhs_is_literal = rhs_is_literal
        self._rhs_is_column = rhs_is_column
        self._check_types()
        self._coerce_and_rewrite()

    # --- text ----------------------------------------------------------------------------

    def __str__(self):
        left, op, right = str(self._lhs), self._op, str(self._rhs)
        lt, rt = self._lhs_type, self._rhs_type
        if op == "equal_null":
            return self._conn.generate_equal_null_predicate(left, right)
        if op in _SQL_COMPARISONS:
            if isinstance(self._lhs, str) and self._lhs == "NULL":
                return "FALSE"
            if isinstance(self._rhs, str) and self._rhs == "NULL":
                return "FALSE"
            # A missing operand makes a pandas comparison false, never missing.
            return self._conn.generate_false_if_null(left + op + right)
        if op == "-" and (
            (is_datetime64_dtype(lt) and is_datetime64_dtype(rt))
            or (is_datetime64_dtype(lt) and _is_timestamp(rt))
            or (_is_timestamp(lt) and is_datetime64_dtype(rt))
        ):
            return self._conn.generate_datetime_minus_datetime(left, right)
        if op == "-" and is_datetime64_dtype(lt) and (_is_timedelta_class(rt) or _is_offset_class(rt)):
            return self._conn.generate_datetime_minus_timedelta(left, right)
        if op == "+" and is_datetime64_dtype(lt) and (_is_timedelta_class(rt) or _is_offset_class(rt)):
            return self._conn.generate_datetime_plus_timedelta(datetime_sql=left, timedelta_sql=right)
        if op == "+" and is_datetime64_dtype(rt) and (_is_timedelta_class(lt) or _is_offset_class(lt)):
            return self._conn.generate_datetime_plus_timedelta(datetime_sql=right, timedelta_sql=left)
        return left + " " + op + " " + right

    def __format__(self, format_spec) -> str:
        """Need this method for f-strings."""
        return str(self)

    # --- operand types ---------------------------------------------------------------------

    def _check_types(self):
        op, left, right = self._op, self._lhs_type, self._rhs_type
        if op in _COMPARISONS:
            accepted = (
                left == right
                or _any([(_numeric, _numeric), (_string, _string), (_string, _datetime), (_datetime, _string),
                         (_datetime, _datetime), (_timedelta, _is_timedelta_class), (_is_timedelta_class, _timedelta)],
                        left, right)
                or self._lhs is None
                or self._rhs is None
                or _is_nan(self._lhs)
                or _is_nan(self._rhs)
            )  # fmt: skip
            if accepted and op in _ORDERINGS[1:] and (_datetime(left) or _datetime(right)):
                missing = self._lhs if self._lhs_is_literal else self._rhs
                if missing is None or _is_nan(missing):
                    # pandas cannot order datetimes against a missing value.
                    accepted = False
            if accepted and _datetime(left) != _datetime(right):
                text = self._lhs if self._lhs_is_literal else self._rhs
                if isinstance(text, str) and not _parses_as_timestamp(text):
                    raise _not_implemented(op, left, right)
        elif op in _LOGICAL:
            accepted = _is_integer_or_bool(left) and _is_integer_or_bool(right)
        elif op in _DIVISIONS:
            accepted = _any(_TYPE_RULES["division"], left, right)
        elif op in _TYPE_RULES:
            accepted = _any(_TYPE_RULES[op], left, right)
        else:
            return
        if op in _ARITHMETIC and is_bool_dtype(left) and is_bool_dtype(right):
            # pandas gives logical results for two booleans, or refuses subtraction.
            accepted = accepted and op != "-"
            if accepted:
                raise _not_implemented(op, left, right)
        if op == "*" and accepted and (self._lhs_is_literal and _string(left) or self._rhs_is_literal and _string(right)):
            # NumPy repeats text held in a column, never a text literal.
            accepted = _string(left) and _string(right)
        if not accepted:
            raise make_exception(
                TypeError,
                MarlixError.BINARY_OP_INVALID_TYPES,
                f"unsupported operand type(s) for {op}: {left} and {right}",
            )
        if op in _LOGICAL and is_bool_dtype(left) != is_bool_dtype(right):
            # pandas treats a number combined with a boolean as a logical operation.
            raise _not_implemented(op, left, right)
        if op in ("//", "%") and _is_integer_or_bool(left) and _is_integer_or_bool(right):
            # pandas turns the result to floats when a divisor is zero, which a column may hold.
            if not self._rhs_is_literal or not self._rhs:
                raise _not_implemented(op, left, right)
        if op == "**" and _is_integer_or_bool(left) and _is_integer_or_bool(right):
            # pandas gives a narrow integer for a boolean base, and refuses negative integer
            # powers of integers, which a column may hold.
            if is_bool_dtype(left) or not self._rhs_is_literal:
                raise _not_implemented(op, left, right)
            if self._rhs < 0:
                raise make_exception(
                    ValueError, MarlixError.BINARY_OP_INVALID_TYPES, "Integers to negative integer powers are not allowed."
                )

    # --- rewriting into SQL ------------------------------------------------------------------

    def _text(self, operand):
        return str(operand)

    def _collapse(self, text, dtype):
        self._lhs = text
        self._lhs_type = dtype
        self._lhs_is_column = False
        self._op = ""
        self._rhs = ""

    def _parenthesised(self, operand, is_literal, is_column):
        if is_literal or is_column:
            return self._text(operand)
        return "(" + self._text(operand) + ")"

    def _coerce_and_rewrite(self):
        op, conn = self._op, self._conn
        if op is not None and op != "!=":
            if self._lhs_is_literal:
                self._lhs = _rewrite_literal_for_binary_op(self._lhs, self._lhs_type, conn)
            if self._rhs_is_literal:
                self._rhs = _rewrite_literal_for_binary_op(self._rhs, self._rhs_type, conn)
        lt, rt = self._lhs_type, self._rhs_type
        cast_lhs_to_int = cast_rhs_to_int = cast_lhs_to_double = cast_rhs_to_double = False
        if op in _ORDERINGS or op in _LOGICAL:
            cast_lhs_to_int = is_bool_dtype(lt) and not is_bool_dtype(rt)
            cast_rhs_to_int = is_bool_dtype(rt) and not is_bool_dtype(lt)
        if op in _ARITHMETIC:
            cast_lhs_to_int = is_bool_dtype(lt)
            cast_rhs_to_int = is_bool_dtype(rt)
        if op in _DIVISIONS:
            cast_rhs_to_double = is_integer_dtype(rt)
            cast_lhs_to_double = is_integer_dtype(lt)
        if cast_lhs_to_int:
            self._lhs = conn.generate_boolean_to_integer(self._text(self._lhs))
        if cast_rhs_to_int:
            self._rhs = conn.generate_boolean_to_integer(self._text(self._rhs))
        if cast_rhs_to_double and self._rhs_is_literal:
            self._rhs = self._text(self._rhs) + ".0"
        if cast_lhs_to_double and self._lhs_is_literal:
            self._lhs = self._text(self._lhs) + ".0"

        either_float = is_float_dtype(lt) or is_float_dtype(rt)
        if op is None:
            self._op = ""
            self._rhs = ""
        elif op == "==":
            self._op = "="
        elif op == "!=":
            comparison = BinaryPredicate(
                conn,
                self._lhs,
                self._lhs_type,
                self._lhs_is_literal,
                self._lhs_is_column,
                "==",
                self._rhs,
                self._rhs_type,
                self._rhs_is_literal,
                self._rhs_is_column,
            )
            self._collapse("NOT (" + str(comparison) + ")", np.dtype(bool))
        elif op == "+" and _string(lt) and _string(rt):
            self._collapse(conn.generate_string_concat(self._text(self._lhs), self._text(self._rhs)), np.dtype(str))
        elif op == "*" and _string(lt) and _is_integer_or_bool(rt):
            self._collapse(conn.generate_string_repeat(self._text(self._lhs), self._text(self._rhs)), self._lhs_type)
        elif op == "*" and _is_integer_or_bool(lt) and _string(rt):
            self._collapse(conn.generate_string_repeat(self._text(self._rhs), self._text(self._lhs)), np.dtype(str))
        elif op == "**":
            self._collapse_numeric(conn.generate_power(self._text(self._lhs), self._text(self._rhs)), either_float)
        elif op == "/":
            left = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            right = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)
            # Division by zero gives pandas' infinities, which not every database gives itself.
            self._collapse("(" + conn.generate_division(left, right) + ")", np.dtype("float64"))
        elif op == "//":
            left = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            right = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)
            self._collapse_numeric(conn.generate_floor_division(left, right), either_float)
        elif op == "&" and is_bool_dtype(lt) and is_bool_dtype(rt):
            self._op = " AND "
        elif op == "|" and is_bool_dtype(lt) and is_bool_dtype(rt):
            self._op = " OR "
        elif op == "^" and is_bool_dtype(lt) and is_bool_dtype(rt):
            # Exclusive or of two booleans is a boolean in pandas.
            self._collapse("(" + self._text(self._lhs) + " <> " + self._text(self._rhs) + ")", np.dtype(bool))
        elif op in _LOGICAL:
            bitwise = {"&": conn.generate_bitwise_and, "|": conn.generate_bitwise_or, "^": conn.generate_bitwise_xor}
            self._collapse(bitwise[op](self._text(self._lhs), self._text(self._rhs)), np.dtype("int64"))
        elif op == "%":
            left = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            right = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)
            text = conn.generate_modulo(left, right)
            if either_float:
                self._collapse(text, np.dtype("float64"))
            elif is_timedelta64_dtype(rt) or _is_timedelta_class(rt):
                self._collapse(text, np.dtype("m8"))
                self._rhs_type = np.dtype("m8")
            else:
                self._collapse(conn.generate_integer_result(text), np.dtype("int64"))
        if self._op:
            self._lhs = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            self._rhs = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)

    def _collapse_numeric(self, text, either_float):
        # Computed in floating point; a result pandas keeps integral is written back as one.
        if either_float:
            self._collapse(text, np.dtype("float64"))
        else:
            self._collapse(self._conn.generate_integer_result(text), np.dtype("int64"))

    # --- result type ------------------------------------------------------------------------

    def return_type(self):
        return _as_dtype(self._return_type())

    def _return_type(self):
        op, lt, rt = self._op, self._lhs_type, self._rhs_type
        if op in ("=", "<", "<=", ">", ">=", "equal_null"):
            return np.dtype(bool)
        if op == "-" and (
            (is_datetime64_dtype(lt) and is_datetime64_dtype(rt))
            or (is_datetime64_dtype(lt) and _is_timestamp(rt))
            or (_is_timestamp(lt) and is_datetime64_dtype(rt))
        ):
            return _TIMEDELTA64
        if op in ("-", "+") and (
            (is_timedelta64_dtype(lt) and is_timedelta64_dtype(rt))
            or (is_timedelta64_dtype(lt) and _is_timedelta_class(rt))
            or (_is_timedelta_class(lt) and is_timedelta64_dtype(rt))
        ):
            return _TIMEDELTA64
        if op in ("+", "-", "*") and is_numeric_dtype(lt) and is_numeric_dtype(rt):
            return np.dtype("float64") if is_float_dtype(lt) or is_float_dtype(rt) else np.dtype("int64")
        if op == "/":
            return np.dtype("float64")
        if op == "+" and is_datetime64_dtype(rt) and _is_time_addend(lt):
            # A span added to a datetime is a datetime, whichever side the span is on.
            return rt
        # A collapsed operation carries its result type on the left alone.
        if (is_string_dtype(lt) and not _is_offset_class(lt) and not _is_timedelta_class(lt)) or (
            op and is_string_dtype(rt) and not _is_offset_class(rt) and not _is_timedelta_class(rt)
        ):
            return np.dtype(object)
        if isinstance(lt, np.dtype) and lt.kind == "m":
            return _TIMEDELTA64
        return lt


def offered_predicates(node):
    """A node's conditions for a parent to write in its place. A selection of rows offers
    none: its conditions would read the rows it leaves out."""
    try:
        return node.get_predicates()
    except RowsSelectedError:
        return []


def offered_expressions(node):
    """A node's column expressions for a parent to write in its place; none from a selection
    of rows, for the same reason."""
    try:
        return node.get_expressions()
    except RowsSelectedError:
        return []
