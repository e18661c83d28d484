"""Typed binary operations: one operation between two operands (or one operand alone), checked
against pandas' operand rules, written as the SQL that computes it, with the dtype pandas gives
its result."""

from __future__ import annotations

import datetime
import decimal
import functools
import operator
import warnings
from typing import Any, Union

import numpy as np
import pandas
from pandas.api.types import (
    is_bool_dtype,
    is_datetime64_any_dtype,
    is_datetime64_dtype,
    is_float_dtype,
    is_integer_dtype,
    is_numeric_dtype,
    is_scalar,
    is_string_dtype,
    is_timedelta64_dtype,
)
from pandas.core.arrays.masked import BaseMaskedDtype
from pandas.tseries.offsets import BaseOffset, DateOffset

from marlix.core.common import (
    DATES_MISSING_AS_NAT_DTYPE,
    DAY_SPANS_DTYPE,
    TEXT_MISSING_AS_NA_DTYPE,
    TEXT_MISSING_AS_NAN_DTYPE,
    holds_booleans_as_objects,
    holds_dates,
    holds_lists,
    holds_numbers_as_objects,
    holds_several_kinds,
    holds_typed_objects,
    shows_missing_text_as_nan,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import RowsSelectedError
from marlix.core.query_tree.sql_text import Sql, SqlTokens, made_of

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


def _is_boolean(t):
    """Booleans, or the object column of booleans that hold missing values."""
    return is_bool_dtype(t) or holds_booleans_as_objects(t)


def _is_integer_or_bool(t):
    return is_integer_dtype(t) or is_bool_dtype(t)


def _any(rules, left, right):
    return any(left_test(left) and right_test(right) for left_test, right_test in rules)


def _anything(_):
    return True


def _time_class(t):
    return isinstance(t, type) and (t is pandas.Timestamp or t is pandas.Timedelta or issubclass(t, BaseOffset))


def _string(t):
    # pandas counts the classes of None and of its time scalars among text types; neither
    # is text.
    return t is not type(None) and not _time_class(t) and is_string_dtype(t)


_numeric, _datetime, _timedelta = is_numeric_dtype, is_datetime64_dtype, is_timedelta64_dtype
# Arithmetic takes naive and zoned datetimes alike; they may not be mixed (checked apart).
_any_datetime = is_datetime64_any_dtype


def _zoned(t):
    return isinstance(t, pandas.DatetimeTZDtype)


def _is_zoned(operand, t, is_literal):
    """Whether a datetime operand carries a zone; None for an operand of another kind."""
    if _zoned(t):
        return True
    if is_datetime64_dtype(t):
        return False
    if is_literal and isinstance(operand, pandas.Timestamp):
        return operand.tz is not None
    return None


_TYPE_RULES = {
    "division": [(_numeric, _numeric), (_timedelta, _timedelta), (_timedelta, _is_timedelta_class),
                 (_is_timedelta_class, _timedelta)],
    "**": [(_numeric, _numeric)],
    "-": [(_numeric, _numeric), (_any_datetime, _any_datetime), (_any_datetime, _is_time_literal),
          (_is_timestamp, _any_datetime),
          (_timedelta, _timedelta), (_timedelta, _is_timedelta_class), (_is_timedelta_class, _timedelta)],
    "+": [(_numeric, _numeric), (_string, _string), (_timedelta, _timedelta), (_timedelta, _is_timedelta_class),
          (_is_timedelta_class, _timedelta), (_any_datetime, _is_time_addend), (_is_time_addend, _any_datetime)],
    "*": [(_numeric, _numeric), (_string, is_bool_dtype), (_string, is_integer_dtype), (is_bool_dtype, _string),
          (is_integer_dtype, _string)],
}  # fmt: skip


def _parsed_timestamp(text):
    try:
        return pandas.Timestamp(text)
    except (ValueError, TypeError):
        return None


def _is_missing_literal(value):
    return value is None or (np.ndim(value) == 0 and not isinstance(value, str) and pandas.isna(value))


def _literal_kind(value):
    """What a literal operand of a comparison holds."""
    if _is_missing_literal(value):
        return "missing-time" if value is pandas.NaT else "missing"
    if isinstance(value, (bool, int, float, np.number, np.bool_)):
        return "number"
    if isinstance(value, str):
        return "text"
    if isinstance(value, pandas.Timestamp):
        return "zoned" if value.tz is not None else "naive"
    if isinstance(value, pandas.Timedelta):
        return "timedelta"
    if isinstance(value, decimal.Decimal):
        return "decimal"
    if isinstance(value, bytes):
        return "bytes"
    if type(value) is datetime.date:
        return "date"
    return "other"


def _column_kind(dtype):
    """What a column (or a computed operand) of a comparison holds, by its dtype."""
    if isinstance(dtype, pandas.DatetimeTZDtype):
        return "zoned"
    if isinstance(dtype, type):
        # A computed value may state its type as NumPy's scalar class or Python's.
        if not issubclass(dtype, (np.generic, bool, int, float, str)):
            return "other"
        dtype = np.dtype(dtype)
    if isinstance(dtype, pandas.CategoricalDtype):
        return "other"
    if holds_typed_objects(dtype):
        return {"bytes": "bytes", "decimals": "decimal", "dates": "date", "day spans": "other"}[dtype.metadata["values"]]
    if holds_lists(dtype):
        # A list equals no text or number; ordering it against one raises in pandas.
        return "lists"
    if is_bool_dtype(dtype) or is_numeric_dtype(dtype) or holds_booleans_as_objects(dtype) or holds_numbers_as_objects(dtype):
        return "number"
    if is_datetime64_dtype(dtype):
        return "naive"
    if is_timedelta64_dtype(dtype):
        return "timedelta"
    if is_string_dtype(dtype):
        return "text"
    return "other"


def _as_pandas_time(value, value_type, is_literal):
    """A literal datetime or time span of Python or NumPy as pandas' own, which pandas
    compares with datetime columns as it does its own."""
    if not is_literal or _is_missing_literal(value):
        return value, value_type
    if isinstance(value, (datetime.datetime, np.datetime64)) and not isinstance(value, pandas.Timestamp):
        return pandas.Timestamp(value), pandas.Timestamp
    if isinstance(value, (datetime.timedelta, np.timedelta64)) and not isinstance(value, pandas.Timedelta):
        return pandas.Timedelta(value), pandas.Timedelta
    return value, value_type


# pandas orders a missing literal against nothing of these kinds.
_UNORDERED_AGAINST_MISSING = {"missing": ("naive", "zoned", "timedelta"), "missing-time": ("number",)}


def _as_dtype(t):
    """A result type as a dtype: a literal's class never reaches a frame's dtypes."""
    if not isinstance(t, type):
        return t
    if is_bool_dtype(t) or is_numeric_dtype(t):
        return np.dtype(t)
    return np.dtype(object)


def _rewrite_literal_for_binary_op(literal: Any, literal_type: Union[type, np.dtype], connection, comparison=False) -> Any:
    """The SQL text of a literal operand. Every value is written by the dialect's own value
    writer, which escapes text as its database reads it and refuses what it cannot write. A
    timestamp compared with datetimes is a typed literal of its own kind."""
    if isinstance(literal, str):
        return connection.format_value(literal)
    if _is_timestamp(literal_type) and not comparison:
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
    if _is_missing_literal(literal):
        return "NULL"
    if isinstance(literal, bytes):
        return connection.format_bytes_literal(literal.hex())
    if isinstance(literal, decimal.Decimal):
        # Plain digits with a point read as an exact DECIMAL (NUMERIC) on every database, with
        # the literal's own scale; an exponent would read as a float.
        return "(" + format(literal, "f") + ")"
    return connection.format_value_by_type(literal)


def _not_implemented(op, left_type, right_type):
    return make_exception(
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
        f"The operator {op} between {left_type} and {right_type} is not implemented yet",
    )


class _Operand:
    """What is known of one operand before it becomes SQL text: a literal's value, or a column
    (or computed value) of a dtype."""

    def __init__(self, value, dtype, is_literal, finite=False):
        self.value, self.dtype, self.is_literal = value, dtype, bool(is_literal)
        # A column whose values the plan bounds (see `magnitudes`) holds no infinity.
        self.finite = finite

    def _number(self):
        value = self.value
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.number)):
            return None
        return float(value)

    def can_be_infinite(self):
        if self.is_literal:
            number = self._number()
            return number is not None and np.isinf(number)
        return is_float_dtype(self.dtype) and not self.finite

    def can_be_missing(self):
        if self.is_literal:
            number = self._number()
            return not isinstance(self.value, (bool, np.bool_)) and (number is None or np.isnan(number))
        # An integer or boolean column that held a missing value would show float64 or object.
        return not (isinstance(self.dtype, np.dtype) and self.dtype.kind in "iub")

    def can_be_zero(self):
        return not self.is_literal or self._number() == 0 or isinstance(self.value, (bool, np.bool_))

    def can_be_negative_finite(self):
        if self.is_literal:
            number = self._number()
            return number is not None and np.isfinite(number) and number < 0
        return True

    def can_be_fractional(self):
        if self.is_literal:
            number = self._number()
            return number is not None and np.isfinite(number) and not number.is_integer()
        return is_float_dtype(self.dtype)


def _may_give_nan(op, left: _Operand, right: _Operand):
    """Whether IEEE arithmetic can give NaN from these operands, none of which holds NaN (a
    float's missing value is NULL in the database)."""
    if op in ("+", "-"):
        return left.can_be_infinite() and right.can_be_infinite()
    if op == "*":
        return (left.can_be_zero() and right.can_be_infinite()) or (left.can_be_infinite() and right.can_be_zero())
    if op == "/":
        return (left.can_be_zero() and right.can_be_zero()) or (left.can_be_infinite() and right.can_be_infinite())
    if op == "//":
        return (left.can_be_zero() and right.can_be_zero()) or left.can_be_infinite()
    if op == "%":
        return right.can_be_zero() or left.can_be_infinite()
    if op == "**":
        # A square root (the power 0.5) is NaN at -inf too.
        return (left.can_be_negative_finite() or left.can_be_infinite()) and right.can_be_fractional()
    return False


# --- pandas' nullable dtypes -------------------------------------------------------------
#
# pandas computes with its nullable integers, floats, booleans and texts as with NumPy's, but
# a missing operand makes the result missing (a comparison too), and the result's dtype is a
# nullable one, which pandas decides from the operands' dtypes (and a literal's value). The
# database computes them as it computes NumPy's, keeping NULL where an operand is NULL; the
# result's dtype, and the answer of a comparison pandas makes the same for every value, are
# pandas' own, asked of a two-row sample of each operand.

PANDAS_OPERATORS = {
    "+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "//": operator.floordiv,
    "%": operator.mod, "**": operator.pow, "&": operator.and_, "|": operator.or_, "^": operator.xor,
    "==": operator.eq, "!=": operator.ne, "<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge,
}  # fmt: skip


def tagged_cell(conn, expression, dtype):
    """`expression`, of dtype `dtype`, as a cell of a column of values of several kinds."""
    if pandas.api.types.is_datetime64_any_dtype(dtype):
        expression = conn.generate_epoch_nanoseconds(expression)
    return conn.generate_tagged_value(expression, dtype)


def is_nullable_dtype(dtype):
    """Whether `dtype` is one of pandas' nullable dtypes, whose missing value is pandas.NA."""
    return isinstance(dtype, (BaseMaskedDtype, pandas.StringDtype))


NULLABLE_NAN_REFUSAL = (
    "A NaN among pandas' nullable floats, which pandas keeps apart from their missing values, is not supported"
)


def is_nullable_float_dtype(dtype):
    """Whether `dtype` is one of pandas' nullable floats, which hold NaN as a value apart from
    their missing value pandas.NA."""
    return isinstance(dtype, BaseMaskedDtype) and dtype.kind == "f"


def holds_nan_apart_from_missing(values):
    """Whether a column of pandas' nullable floats holds a NaN that is a value, not missing:
    the database would hold it as NULL, as it holds the missing ones."""
    array = values.array
    return isinstance(array, pandas.arrays.FloatingArray) and bool(np.isnan(array.to_numpy("float64", na_value=0.0)).any())


def numpy_stand_in(dtype):
    """The NumPy dtype whose SQL computes a nullable dtype's values."""
    if isinstance(dtype, BaseMaskedDtype):
        return dtype.numpy_dtype
    if isinstance(dtype, pandas.StringDtype):
        return np.dtype(object)
    return dtype


def _sample_value(dtype):
    if is_bool_dtype(dtype) or holds_booleans_as_objects(dtype):
        return True
    if is_integer_dtype(dtype):
        return 1
    if is_numeric_dtype(dtype):
        return 1.5
    if is_datetime64_any_dtype(dtype):
        return pandas.Timestamp("2001-02-03", tz=getattr(dtype, "tz", None))
    if is_timedelta64_dtype(dtype):
        return pandas.Timedelta(seconds=1)
    if isinstance(dtype, pandas.CategoricalDtype):
        return None
    return "a"


def _sample(value, dtype, is_literal, array_dtype=None):
    """An operand as pandas holds it: a literal as it is, or as the rows of an array of
    `array_dtype` (a value of a list given along the columns, which pandas reads as an array);
    a column as two rows, the first a value of its dtype, the second missing where the dtype
    holds pandas.NA."""
    if is_literal:
        return value if array_dtype is None else np.array([value, value], dtype=array_dtype)
    if isinstance(dtype, type):
        dtype = np.dtype(dtype) if issubclass(dtype, (np.generic, bool, int, float)) else np.dtype(object)
    first = _sample_value(dtype)
    if first is None:
        raise _not_implemented("", dtype, "a nullable dtype")
    second = None if is_nullable_dtype(dtype) else first
    return pandas.Series([first, second], dtype=dtype)


def _pandas_outcome(op, left, right):
    """pandas' result of `op` between two samples, or its error as a coded one."""
    try:
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")
            return pandas.Series(PANDAS_OPERATORS[op](left, right))
    except TypeError as error:
        raise make_exception(TypeError, MarlixError.BINARY_OP_INVALID_TYPES, str(error)) from None
    except ValueError as error:
        raise make_exception(ValueError, MarlixError.BINARY_OP_INVALID_TYPES, str(error)) from None


# --- NumPy's narrow dtypes ----------------------------------------------------------------
#
# NumPy computes whole numbers of fewer than 64 bits in their own width, wrapping around past
# its ends, and 32-bit floats in single precision; the result's dtype follows NumPy's promotion
# of the operands' dtypes (and of a literal's value). The database computes in 64 bits: the
# result is wrapped around, or rounded to single precision, as NumPy gives it.

_FLOAT32 = np.dtype("float32")
_FLOAT64 = np.dtype("float64")
_INT64 = np.dtype("int64")
_UINT64 = np.dtype("uint64")


def _is_narrow(dtype):
    return isinstance(dtype, np.dtype) and dtype.kind in "iuf" and dtype.itemsize < 8


def _numpy_number_dtype(t):
    """A NumPy operand's dtype where it holds numbers or booleans, else None."""
    if isinstance(t, type) and issubclass(t, np.generic):
        t = np.dtype(t)
    return t if isinstance(t, np.dtype) and t.kind in "biuf" else None


def _in_float32_precision(value, column_dtype):
    """A number literal as NumPy takes it beside a column of 32-bit floats: rounded to a
    float32 where NumPy computes or compares the two in single precision."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.number)):
        return value
    if _numpy_number_dtype(numpy_stand_in(column_dtype)) != _FLOAT32:
        return value
    try:
        single = np.result_type(np.empty(0, _FLOAT32), value) == _FLOAT32
    except (OverflowError, TypeError):
        return value
    # Else in double precision, where a database would take a whole number as a float32 too.
    return float(np.float32(value)) if single else float(value)


def refuse_float32_accumulation(function_name, dtypes):
    """NumPy sums and multiplies 32-bit floats in single precision, rounding at every step in
    an order of its own (pairwise, for a sum); the database's double-precision result, rounded
    once, differs from it in the last digits."""
    if any(numpy_stand_in(dtype) == _FLOAT32 for dtype in dtypes):
        raise make_exception(
            NotImplementedError,
            MarlixError.NARROW_FLOAT_NOT_IMPLEMENTED,
            f"{function_name}() of float32 values, which NumPy accumulates in single precision, is not implemented yet",
        )


@functools.lru_cache(maxsize=1024)
def _promoted(op, left, right):
    """pandas' result dtype of `op` between operands given as a dtype (an empty column of it,
    or an empty array where the literal is one) or a literal's (class, value)."""
    samples = [pandas.Series([], dtype=key) if isinstance(key, np.dtype) else key[1] for key in (left, right)]
    return _pandas_outcome(op, *samples).dtype


def _numpy_result_dtype(op, left: _Operand, right: _Operand, array_dtype):
    """NumPy's dtype for `op` between NumPy operands one of which is a column of a narrow dtype
    (whole numbers of fewer than 64 bits, floats of fewer) or of uint64, else None. pandas' own
    answer for an empty column of each dtype, and a literal as it is given (a value given one
    per column as an array of `array_dtype`). uint64 beside a signed number is float64 to NumPy
    (no integer dtype holds both), and its bits beside one are objects."""
    keys = []
    for operand in (left, right):
        if operand.is_literal:
            if not isinstance(operand.value, (bool, int, float, np.number, np.bool_)):
                return None
            # A literal by its class as well: 1 and True are equal keys.
            keys.append((type(operand.value), operand.value) if array_dtype is None else np.dtype(array_dtype))
            continue
        dtype = _numpy_number_dtype(operand.dtype)
        if dtype is None:
            return None
        keys.append(dtype)
    if not any(_is_narrow(key) or key == _UINT64 for key, operand in zip(keys, (left, right)) if not operand.is_literal):
        return None
    dtype = _promoted(op, *keys)
    if (op in _LOGICAL and dtype.kind not in "iu") or (dtype == _UINT64 and op == "**"):
        # Bits of uint64 and a signed number are Python's whole numbers; the database's
        # powers would pass through its doubles.
        raise _not_implemented(op, left.dtype if not left.is_literal else type(left.value), right.dtype if not right.is_literal else type(right.value))
    if dtype.kind == "f" and dtype.itemsize < 4:
        raise make_exception(
            NotImplementedError,
            MarlixError.NARROW_FLOAT_NOT_IMPLEMENTED,
            f"The operator {op} with a result of {dtype}, which NumPy computes in its own precision, is not "
            "implemented yet",
        )
    return dtype


class BinaryPredicate:
    """One typed operation between two operands (or one operand alone), held as the SQL that
    computes it and the dtype of its result."""

    def __init__(
        self, conn, lhs, lhs_type, lhs_is_literal, lhs_is_column, op: str, rhs, rhs_type, rhs_is_literal, rhs_is_column,
        literal_array_dtype=None, over_no_rows=False, finite=(False, False),
    ):  # fmt: skip
        self._conn = conn
        # Set where the operands are known to hold no rows and pandas answers with its dtype
        # alone what it refuses for any row.
        self._over_no_rows = over_no_rows
        self._dtype_over_no_rows = None
        # The operands that read columns: what the operation reads is what they read (a
        # rewriting of them below casts or guards them, and names no other column).
        self._read_operands = [operand for operand, literal in ((lhs, lhs_is_literal), (rhs, rhs_is_literal)) if not literal]
        # The operands as given, before they are written as text: a WHERE reads the conditions
        # an AND or an OR joins (`where_condition`).
        self._given_operands = (lhs, rhs)
        self._lhs = lhs
        self._lhs_type = lhs_type
        self._lhs_is_literal = lhs_is_literal
        self._lhs_is_column = lhs_is_column
        self._op = op
        self._op_given = op
        self._rhs = rhs
        self._rhs_type = rhs_type
        self._rhs_is_literal = rhs_is_literal
        self._rhs_is_column = rhs_is_column
        # Set when pandas answers a comparison with one value for every row.
        self._constant = None
        # pandas' result over samples of the operands, where one is of a nullable dtype.
        self._nullable_outcome = None
        # The SQL of an equality of categories with a literal, which pandas decides by code.
        self._category_equality = None
        # The SQL and dtype of arithmetic with a column of dates.
        self._date_result = None
        if op in PANDAS_OPERATORS and (is_nullable_dtype(lhs_type) or is_nullable_dtype(rhs_type)):
            self._nullable_outcome = _pandas_outcome(
                op,
                _sample(lhs, lhs_type, lhs_is_literal, literal_array_dtype),
                _sample(rhs, rhs_type, rhs_is_literal, literal_array_dtype),
            )
            self._lhs_type, self._rhs_type = numpy_stand_in(lhs_type), numpy_stand_in(rhs_type)
            # In an array pandas reads NaN as a missing value, which the database computes.
            if op not in _COMPARISONS and literal_array_dtype is None and any(
                is_literal and _is_missing_literal(value) for value, is_literal in ((lhs, lhs_is_literal), (rhs, rhs_is_literal))
            ):
                # pandas keeps a NaN computed from present values as a value of its nullable
                # floats, apart from its missing values; the database holds both as NULL.
                raise _not_implemented(op, lhs_type, rhs_type)
            if op in _COMPARISONS and op != "equal_null":
                # The database orders NaN above every number and finds it equal to itself, where
                # pandas finds a NaN among its nullable floats neither: a row that holds one is
                # refused, kept by the comparison or not.
                if not lhs_is_literal and is_nullable_float_dtype(lhs_type):
                    self._lhs = conn.generate_refused_if_nan(str(lhs), NULLABLE_NAN_REFUSAL)
                if not rhs_is_literal and is_nullable_float_dtype(rhs_type):
                    self._rhs = conn.generate_refused_if_nan(str(rhs), NULLABLE_NAN_REFUSAL)
        if op in ("+", "-") and not any(
            holds_dates(dtype) and not is_literal for dtype, is_literal in ((lhs_type, lhs_is_literal), (rhs_type, rhs_is_literal))
        ):
            # pandas takes Python's and NumPy's datetimes and spans as its own Timestamp and
            # Timedelta beside its datetimes (among dates, Python's own arithmetic holds).
            self._lhs, self._lhs_type = _as_pandas_time(self._lhs, self._lhs_type, lhs_is_literal)
            self._rhs, self._rhs_type = _as_pandas_time(self._rhs, self._rhs_type, rhs_is_literal)
        self._check_types()
        # `finite`: whether the left and the right operand, where they read columns, hold no
        # infinity (their values are bounded), so that arithmetic over them gives no NaN to
        # write as missing.
        self._operands = (
            _Operand(self._lhs, self._lhs_type, lhs_is_literal, finite[0]),
            _Operand(self._rhs, self._rhs_type, rhs_is_literal, finite[1]),
        )
        # NumPy's result dtype, where a NumPy operand is narrower than 64 bits.
        self._numpy_result = None
        if self._nullable_outcome is None and (
            op in _ARITHMETIC or (op in _LOGICAL and is_integer_dtype(self._lhs_type) and is_integer_dtype(self._rhs_type))
        ):
            self._numpy_result = _numpy_result_dtype(op, *self._operands, literal_array_dtype)
        self._coerce_and_rewrite()

    # --- text ----------------------------------------------------------------------------

    def __str__(self):
        """The text as a value (of a select list, an operand of another operation)."""
        text = self.__dict__.get("_value_cache")
        if text is None:
            text = self._written()
            if self.is_condition():
                text = self._as_read(self._conn.generate_condition_as_value(text))
            self._value_cache = text
        return text

    def _written(self):
        # Built once: an operand may be a predicate of its own, and a chain of operations
        # would otherwise write every inner one again for each outer one.
        text = self.__dict__.get("_text_cache")
        if text is None:
            text = self._as_read(self._write())
            self._text_cache = text
        return text

    def is_condition(self):
        """Whether the text is written as a condition (a comparison, AND and OR of conditions,
        NOT of one) rather than as a value. A database whose conditions are its boolean values
        writes both alike; one without booleans (T-SQL) turns one into the other where it
        stands in the other's place."""
        if self._op in (" AND ", " OR ", "equal_null"):
            return True
        if self._op in _SQL_COMPARISONS:
            # A comparison with a missing literal is written as the false constant, a value.
            return not any(isinstance(side, str) and side == "NULL" for side in (self._lhs, self._rhs))
        return self.__dict__.get("_collapsed_condition", False)

    def condition_text(self):
        """The text as a condition (of a WHERE, an operand of AND and OR)."""
        text = self._written()
        return text if self.is_condition() else self._as_read(self._conn.generate_value_as_condition(text))

    def _as_read(self, text):
        # The text as an expression that knows the columns it reads, where the plan does.
        reads = self.reads
        return text if reads is None else Sql(text, reads)

    @property
    def reads(self):
        """The quoted names of the columns the operation reads, from its operands; None where
        an operand's text was not built by the plan."""
        if "_reads" not in self.__dict__:
            if self._op in _SQL_COMPARISONS and any(isinstance(side, str) and side == "NULL" for side in (self._lhs, self._rhs)):
                self._reads = frozenset()  # a comparison with a missing literal is written as a constant
            else:
                self._reads = getattr(made_of("", self._read_operands), "reads", None)
        return self._reads

    def text_missing_where_an_operand_is(self):
        """This predicate's text with a missing operand left missing rather than false: for a
        reader that takes only true values (a filter, `any`), which reads both alike and may
        then check the comparison against the value ranges of the table's blocks."""
        comparison = str(self._lhs) + self._op + str(self._rhs)
        if self._op in _SQL_COMPARISONS and self._written() == self._conn.generate_false_if_null(comparison):
            return self._as_read(self._conn.generate_condition_as_value("(" + comparison + ")"))
        return str(self)

    def _write(self):
        left, op, right = str(self._lhs), self._op, str(self._rhs)
        lt, rt = self._lhs_type, self._rhs_type
        if op == "equal_null":
            if holds_several_kinds(lt) or holds_several_kinds(rt):
                # Tagged records of equal values differ where their kinds do (1 and 1.0); a
                # column of one kind beside them is compared as its tagged cells.
                left = left if holds_several_kinds(lt) else tagged_cell(self._conn, left, lt)
                right = right if holds_several_kinds(rt) else tagged_cell(self._conn, right, rt)
                return self._conn.generate_equal_values_of_several_kinds(left, right)
            return self._conn.generate_equal_null_predicate(left, right)
        if op in _SQL_COMPARISONS:
            if isinstance(self._lhs, str) and self._lhs == "NULL":
                return self._conn.generate_false_constant()
            if isinstance(self._rhs, str) and self._rhs == "NULL":
                return self._conn.generate_false_constant()
            if self._nullable_outcome is not None:
                # A missing operand makes the comparison of a nullable dtype missing.
                return "(" + left + op + right + ")"
            if not any(operand.can_be_missing() for operand in self._operands):
                # Bare, a comparison is a filter the database checks against its blocks' value
                # ranges, which it cannot see through COALESCE.
                return "(" + left + op + right + ")"
            # A missing operand makes a pandas comparison false, never missing.
            return self._conn.generate_false_if_null(left + op + right)
        if op == "-" and (
            (_any_datetime(lt) and _any_datetime(rt))
            or (_any_datetime(lt) and _is_timestamp(rt))
            or (_is_timestamp(lt) and _any_datetime(rt))
        ):
            return self._conn.generate_datetime_minus_datetime(left, right)
        if op == "-" and _any_datetime(lt) and (_is_timedelta_class(rt) or _is_offset_class(rt)):
            return self._conn.generate_datetime_minus_timedelta(left, right)
        if op == "+" and _any_datetime(lt) and (_is_timedelta_class(rt) or _is_offset_class(rt)):
            return self._conn.generate_datetime_plus_timedelta(datetime_sql=left, timedelta_sql=right)
        if op == "+" and _any_datetime(rt) and (_is_timedelta_class(lt) or _is_offset_class(lt)):
            return self._conn.generate_datetime_plus_timedelta(datetime_sql=right, timedelta_sql=left)
        return left + " " + op + " " + right

    def where_condition(self):
        """The text as a WHERE condition, which keeps only the rows where it is true: a
        comparison needs no guard against a missing operand there, nor one that AND and OR join
        up to it (a missing comparison keeps no row, as a false one does, where nothing but AND
        and OR stands between it and the WHERE: a NOT would turn it), and a guard would keep
        the database from filtering while it scans."""
        text = self.__dict__.get("_where_cache")
        if text is not None:
            return text
        # Written from the innermost condition out, without recursion: a chain of a thousand
        # conditions joined one after another is as deep as it is long.
        pending, joined = [self], []
        while pending:
            current = pending.pop()
            if current._joins_conditions() and "_where_cache" not in current.__dict__:
                joined.append(current)
                pending.extend(current._given_operands)
        for current in reversed(joined):
            current._where_cache = current._write_where()
        return self._write_where() if not joined else self._where_cache

    def _joins_conditions(self):
        return self._op in (" AND ", " OR ") and all(isinstance(side, BinaryPredicate) for side in self._given_operands)

    def _write_where(self):
        """`where_condition`, the conditions it joins written already."""
        if self._op in _SQL_COMPARISONS and "NULL" not in (self._lhs, self._rhs):
            return str(self._lhs) + self._op + str(self._rhs)
        if self._joins_conditions():
            terms = []
            for side in self._given_operands:
                if side._op == self._op and side._joins_conditions():
                    side.where_condition()
                    terms.extend(side._where_terms_cache)
                else:
                    terms.append(side.where_condition())
            # The terms of a chain of one operator, written flat: nested parentheses as deep as
            # the chain is long passed the expression depth a database parses.
            self._where_terms_cache = terms
            return self._as_read("(" + self._op.join(terms) + ")")
        return self.condition_text()

    def __format__(self, format_spec) -> str:
        """Need this method for f-strings."""
        return str(self)

    # --- operand types ---------------------------------------------------------------------

    def _check_types(self):
        op, left, right = self._op, self._lhs_type, self._rhs_type
        if op not in (None, "equal_null") and any(
            holds_several_kinds(dtype) and not is_literal
            for dtype, is_literal in ((left, self._lhs_is_literal), (right, self._rhs_is_literal))
        ):
            # The database holds such values tagged with their kinds, which only fetching
            # reads: pandas compares and computes them value by value.
            raise _not_implemented(op, left, right)
        if op in _COMPARISONS and op != "equal_null":
            self._check_comparison()
            return
        if op in _ARITHMETIC and any(
            holds_dates(dtype) and not is_literal
            for dtype, is_literal in ((left, self._lhs_is_literal), (right, self._rhs_is_literal))
        ):
            self._date_result = self._date_arithmetic()
            return
        if op == "equal_null":
            return
        if op is not None and any(
            holds_booleans_as_objects(dtype) and not is_literal
            for dtype, is_literal in ((left, self._lhs_is_literal), (right, self._rhs_is_literal))
        ):
            # pandas computes with booleans held as objects value by value, and gives NaN or
            # raises at a missing one: the rows would decide.
            raise _not_implemented(op, left, right)
        if op in _LOGICAL:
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
        self._check_zones(op, left, right)
        if op in _LOGICAL and is_bool_dtype(left) != is_bool_dtype(right):
            # pandas treats a number combined with a boolean as a logical operation.
            raise _not_implemented(op, left, right)
        if op in ("//", "%") and _is_integer_or_bool(left) and _is_integer_or_bool(right):
            # pandas turns the result to floats when a divisor is zero, which a column may hold.
            if not self._rhs_is_literal or not self._rhs:
                raise _not_implemented(op, left, right)
        if op in _DIVISIONS and any(is_timedelta64_dtype(t) or _is_timedelta_class(t) for t in (left, right)):
            raise _not_implemented(op, left, right)
        if op == "**" and _is_integer_or_bool(left) and _is_integer_or_bool(right):
            if self._over_no_rows and (self._lhs_is_literal or self._rhs_is_literal):
                # NumPy raises a negative integer power only for a value it computes.
                self._dtype_over_no_rows = _pandas_outcome(
                    op,
                    self._lhs if self._lhs_is_literal else pandas.Series([], dtype=left),
                    self._rhs if self._rhs_is_literal else pandas.Series([], dtype=right),
                ).dtype
                return
            # pandas gives a narrow integer for a boolean base, and refuses negative integer
            # powers of integers, which a column may hold.
            if is_bool_dtype(left) or not self._rhs_is_literal:
                raise _not_implemented(op, left, right)
            if self._rhs < 0:
                raise make_exception(
                    ValueError, MarlixError.BINARY_OP_INVALID_TYPES, "Integers to negative integer powers are not allowed."
                )

    def _date_arithmetic(self):
        """The SQL and dtype of arithmetic with a column of dates, which pandas computes value
        by value as Python does: a date plus or less a time span is a date moved by the span's
        whole days (Python's date arithmetic reads only its days), NaT where missing; a date
        less a date is a time span of whole days, NaN where either is missing. A Timestamp
        never meets a date. Other operands are refused: pandas raises or not as the rows
        decide."""
        op, conn = self._op, self._conn
        left, right = (self._lhs, self._lhs_type, self._lhs_is_literal), (self._rhs, self._rhs_type, self._rhs_is_literal)

        def is_dates(value, dtype, is_literal):
            return type(value) is datetime.date if is_literal else holds_dates(dtype)

        def span(value, dtype, is_literal):
            return is_literal and isinstance(value, datetime.timedelta) and value is not pandas.NaT

        def text(value, dtype, is_literal):
            return conn.format_value_by_type(value) if is_literal else self._text(value)

        if op == "-" and is_dates(*left) and is_dates(*right):
            return conn._dialect.generate_days_between_dates(text(*left), text(*right)), DAY_SPANS_DTYPE
        moved, by = (left, right) if span(*right) else (right, left) if op == "+" and span(*left) else (None, None)
        if op in ("+", "-") and moved is not None and is_dates(*moved) and not moved[2]:
            days = by[0].days if op == "+" else -by[0].days
            return conn._dialect.generate_date_plus_days(text(*moved), days), DATES_MISSING_AS_NAT_DTYPE
        if op == "-" and right[2] and isinstance(right[0], datetime.datetime) and right[0] is not pandas.NaT:
            # pandas takes the datetime as a Timestamp, which no array of objects subtracts.
            raise make_exception(
                TypeError,
                MarlixError.BINARY_OP_INVALID_TYPES,
                "unsupported operand type(s) for -: 'numpy.ndarray' and 'Timestamp'",
            )
        raise _not_implemented(op, self._lhs_type, self._rhs_type)

    def _side_kind(self, left):
        value, dtype, is_literal = (
            (self._lhs, self._lhs_type, self._lhs_is_literal) if left else (self._rhs, self._rhs_type, self._rhs_is_literal)
        )
        return _literal_kind(value) if is_literal else _column_kind(dtype)

    def _check_comparison(self):
        """pandas compares values of one kind. Between kinds, == is false and != true for every
        row, and an ordering is a TypeError; a text compared with datetimes is read as a
        timestamp (in the column's zone when it names none); a missing value equals nothing."""
        op = self._op
        given = (self._lhs, self._rhs)
        self._lhs, self._lhs_type = _as_pandas_time(self._lhs, self._lhs_type, self._lhs_is_literal)
        self._rhs, self._rhs_type = _as_pandas_time(self._rhs, self._rhs_type, self._rhs_is_literal)
        sides = ((self._lhs_type, self._lhs_is_literal), (self._rhs_type, self._rhs_is_literal))
        if op in _ORDERINGS[1:] and any(holds_booleans_as_objects(dtype) and not is_literal for dtype, is_literal in sides):
            # pandas orders booleans held as objects value by value and raises at a missing
            # one, so the rows would decide.
            raise _not_implemented(op, self._lhs_type, self._rhs_type)
        if op in _ORDERINGS[1:] and [self._side_kind(True), self._side_kind(False)].count("number") == 1 and any(
            holds_numbers_as_objects(dtype) and not is_literal for dtype, is_literal in sides
        ):
            # Numbers held as objects, ordered against a value of another kind: pandas raises
            # at each number and gives False at each missing one, so the rows would decide.
            raise _not_implemented(op, self._lhs_type, self._rhs_type)
        if self._compares_categories_with_a_literal():
            return
        kinds = [self._side_kind(True), self._side_kind(False)]
        for side, other in ((0, 1), (1, 0)):
            if kinds[side] == "text" and kinds[other] in ("naive", "zoned") and self._is_literal(side):
                kinds[side] = self._read_as_timestamp(side, self._type(other))
        missing = [kind for kind in kinds if kind.startswith("missing")]
        if missing:
            other = kinds[1] if kinds[0] in missing else kinds[0]
            if op in _ORDERINGS[1:] and other in _UNORDERED_AGAINST_MISSING[missing[0]]:
                raise self._invalid_comparison()
            return
        if sorted(kinds) == ["date", "naive"] and not self._is_literal(kinds.index("date")):
            if not (self._lhs_is_literal or self._rhs_is_literal):
                # Beside datetimes pandas reads dates as the midnights of their days, as the
                # database compares a DATE with a TIMESTAMP.
                return
            if op in _ORDERINGS[1:]:
                # Python's dates refuse to be ordered against a datetime, and pandas' Timestamp
                # against a date (== is false, != true, as between other kinds).
                stamp = given[kinds.index("naive")]
                message = (
                    "Cannot compare Timestamp with datetime.date. Use ts == pd.Timestamp(date) or ts.date() == date instead."
                    if isinstance(stamp, pandas.Timestamp) or not isinstance(stamp, datetime.datetime)
                    else "can't compare datetime.datetime to datetime.date"
                )
                raise make_exception(TypeError, MarlixError.BINARY_OP_INVALID_TYPES, message)
        if kinds[0] == kinds[1] and kinds[0] != "other":
            if kinds[0] == "decimal" and any(
                is_literal and len(value.as_tuple().digits) > 38
                for value, is_literal in ((self._lhs, self._lhs_is_literal), (self._rhs, self._rhs_is_literal))
            ):
                raise _not_implemented(op, self._lhs_type, self._rhs_type)  # beyond any DECIMAL
            return
        if sorted(kinds) == ["decimal", "number"] and self._compares_decimals_with_whole_numbers():
            return
        columns_of_other_kinds = [
            kind == "other" and not is_literal for kind, is_literal in zip(kinds, (self._lhs_is_literal, self._rhs_is_literal))
        ]
        if any(columns_of_other_kinds):
            if self._lhs_type == self._rhs_type and not (self._lhs_is_literal or self._rhs_is_literal):
                return
            raise _not_implemented(op, self._lhs_type, self._rhs_type)
        if op in ("==", "!="):
            self._constant = False
            return
        if "lists" in kinds or any(
            kind in kinds and not self._is_literal(kinds.index(kind)) for kind in ("text", "bytes", "decimal", "date")
        ):
            # pandas orders an object column value by value: it raises only where a value is
            # there to compare, which the rows decide.
            raise _not_implemented(op, self._lhs_type, self._rhs_type)
        raise self._invalid_comparison()

    def _compares_categories_with_a_literal(self):
        """pandas compares categories with a value by their codes: the value's own where it is
        a category, else none (== false, != true everywhere, missing rows too; an ordering
        raises, as it does for categories not ordered). Asked of one row of each category and a
        missing one, pandas tells which rows are true; the condition tests the fewer categories."""
        sides = ((self._lhs, self._lhs_type, self._lhs_is_literal), (self._rhs, self._rhs_type, self._rhs_is_literal))
        columns = [side for side in sides if not side[2] and isinstance(side[1], pandas.CategoricalDtype)]
        literals = [side for side in sides if side[2]]
        if len(columns) != 1 or len(literals) != 1 or not is_scalar(literals[0][0]):
            return False
        column, dtype = columns[0][0], columns[0][1]
        sample = pandas.Series(pandas.Categorical([*dtype.categories, None], dtype=dtype))
        truth = _pandas_outcome(self._op, sample, literals[0][0]).to_numpy(dtype=bool)
        in_categories, at_missing = truth[:-1], bool(truth[-1])
        column = self._text(column)
        conn = self._conn
        if in_categories.all() == at_missing and len(set(in_categories)) <= 1:
            self._category_equality = conn.format_value_by_type(at_missing)
            return True
        # The categories whose rows are true, or those whose rows are false where they are fewer.
        tested = bool(in_categories.sum() * 2 <= len(in_categories))
        listed = [category for category, true in zip(dtype.categories, in_categories) if true == tested]
        among = conn._dialect.generate_category_position(column, listed) + " IS NOT NULL"
        self._category_equality = made_of(
            f"CASE WHEN {column} IS NULL THEN {conn.format_value_by_type(at_missing)} "
            f"WHEN {among} THEN {conn.format_value_by_type(tested)} ELSE {conn.format_value_by_type(not tested)} END",
            [column],
        )
        return True

    def _compares_decimals_with_whole_numbers(self):
        """Python compares a decimal with an integer exactly, as a database compares DECIMAL
        with an integer; with a float it compares the float's exact binary value, where the
        database would round the decimal to a float. Booleans and floats are refused."""
        for value, dtype, is_literal in (
            (self._lhs, self._lhs_type, self._lhs_is_literal),
            (self._rhs, self._rhs_type, self._rhs_is_literal),
        ):
            if holds_typed_objects(dtype) or isinstance(value, decimal.Decimal):
                continue
            whole = (
                isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_))
                if is_literal
                else is_integer_dtype(dtype) and not is_bool_dtype(dtype)
            )
            if not whole:
                raise _not_implemented(self._op, self._lhs_type, self._rhs_type)
        return True

    def _is_literal(self, side):
        return self._lhs_is_literal if side == 0 else self._rhs_is_literal

    def _type(self, side):
        return self._lhs_type if side == 0 else self._rhs_type

    def _read_as_timestamp(self, side, column_type):
        """The kind of a text literal compared with datetimes, once it is read as pandas reads
        it; a text that names no time is text."""
        timestamp = _parsed_timestamp(self._lhs if side == 0 else self._rhs)
        if timestamp is None or timestamp is pandas.NaT:
            return "text"
        if timestamp.tz is None and isinstance(column_type, pandas.DatetimeTZDtype):
            try:
                timestamp = timestamp.tz_localize(column_type.tz)
            except (ValueError, TypeError) as error:
                raise make_exception(ValueError, MarlixError.BINARY_OP_INVALID_TYPES, str(error)) from None
        if side == 0:
            self._lhs, self._lhs_type = timestamp, pandas.Timestamp
        else:
            self._rhs, self._rhs_type = timestamp, pandas.Timestamp
        return _literal_kind(timestamp)

    def _invalid_comparison(self):
        def described(value, dtype, is_literal):
            return type(value).__name__ if is_literal else f"dtype={dtype}"

        left = described(self._lhs, self._lhs_type, self._lhs_is_literal)
        right = described(self._rhs, self._rhs_type, self._rhs_is_literal)
        return make_exception(TypeError, MarlixError.BINARY_OP_INVALID_TYPES, f"Invalid comparison between {left} and {right}")

    def _check_zones(self, op, left, right):
        # pandas never mixes naive readings with instants: it refuses to subtract or order
        # them, and finds them all unequal, which is refused here as not built.
        left_zoned = _is_zoned(self._lhs, left, self._lhs_is_literal)
        right_zoned = _is_zoned(self._rhs, right, self._rhs_is_literal)
        if left_zoned is None or right_zoned is None or left_zoned == right_zoned:
            return
        if op == "-":
            message = "Cannot subtract tz-naive and tz-aware datetime-like objects"
        elif op in _ORDERINGS[1:]:
            message = f"Invalid comparison between {left} and {right}"
        else:
            raise _not_implemented(op, left, right)
        raise make_exception(TypeError, MarlixError.BINARY_OP_INVALID_TYPES, message)

    # --- rewriting into SQL ------------------------------------------------------------------

    def _text(self, operand):
        return str(operand)

    def _collapse(self, text, dtype, condition=False):
        """The operation as the one text `text` of `dtype`, a condition where `condition`."""
        if isinstance(text, Sql):
            # Written by the dialect from what it reads (a constant reads nothing).
            self._read_operands = [text]
        self._lhs = text
        self._lhs_type = dtype
        self._lhs_is_column = False
        self._op = ""
        self._rhs = ""
        self._collapsed_condition = condition

    def _condition_operand(self, operand, is_literal, is_column):
        """An operand of AND or OR, as a condition."""
        if isinstance(operand, BinaryPredicate):
            text = operand.condition_text()
        else:
            text = self._conn.generate_value_as_condition(self._text(operand))
        return text if is_literal or is_column else "(" + text + ")"

    def _parenthesised(self, operand, is_literal, is_column):
        if is_literal or is_column:
            return self._text(operand)
        return "(" + self._text(operand) + ")"

    def _nullable_constant(self):
        """Where pandas gives a comparison of a nullable dtype one answer for every present
        value (operands of other kinds, a missing literal): that answer, missing where the
        column is. None otherwise."""
        if self._op not in _COMPARISONS:
            return None
        missing_literal = any(
            is_literal and _is_missing_literal(value)
            for value, is_literal in ((self._lhs, self._lhs_is_literal), (self._rhs, self._rhs_is_literal))
        )
        if self._constant is None and not missing_literal:
            return None
        if not (self._lhs_is_literal or self._rhs_is_literal):
            raise _not_implemented(self._op, self._lhs_type, self._rhs_type)
        column = self._rhs if self._lhs_is_literal else self._lhs
        present, missing = (self._conn.format_value_by_type(v) if v is not pandas.NA else "NULL" for v in self._nullable_outcome)
        column = self._text(column)
        return made_of(f"CASE WHEN {column} IS NULL THEN {missing} ELSE {present} END", [column])

    def _coerce_and_rewrite(self):
        op, conn = self._op, self._conn
        if self._dtype_over_no_rows is not None:
            column = self._rhs if self._lhs_is_literal else self._lhs
            self._collapse(self._text(column), self._dtype_over_no_rows)
            return
        if self._date_result is not None:
            self._collapse(*self._date_result)
            return
        if self._category_equality is not None:
            self._collapse(self._category_equality, np.dtype(bool))
            return
        if self._nullable_outcome is not None:
            constant = self._nullable_constant()
            if constant is not None:
                self._collapse(constant, np.dtype(bool))
                return
        if self._constant is not None and op == "==":
            self._collapse(conn.format_value_by_type(self._constant), np.dtype(bool))
            return
        comparison = op in _COMPARISONS
        if comparison and op != "!=":
            # NumPy compares a number with 32-bit floats in single precision.
            if self._lhs_is_literal:
                self._lhs = _in_float32_precision(self._lhs, self._rhs_type)
            if self._rhs_is_literal:
                self._rhs = _in_float32_precision(self._rhs, self._lhs_type)
        if op is not None and op != "!=":
            if self._lhs_is_literal:
                self._lhs = _rewrite_literal_for_binary_op(self._lhs, self._lhs_type, conn, comparison)
            if self._rhs_is_literal:
                self._rhs = _rewrite_literal_for_binary_op(self._rhs, self._rhs_type, conn, comparison)
        lt, rt = self._lhs_type, self._rhs_type
        cast_lhs_to_int = cast_rhs_to_int = cast_lhs_to_double = cast_rhs_to_double = False
        if op in _ORDERINGS or op in _LOGICAL:
            cast_lhs_to_int = _is_boolean(lt) and not _is_boolean(rt)
            cast_rhs_to_int = _is_boolean(rt) and not _is_boolean(lt)
        if op in _ARITHMETIC:
            cast_lhs_to_int = is_bool_dtype(lt)
            cast_rhs_to_int = is_bool_dtype(rt)
        # NumPy divides whole numbers whole, past the 2**53 a double holds exactly, and takes
        # their remainder so too.
        whole_quotient = (
            op in ("//", "%")
            and _is_integer_or_bool(lt)
            and _is_integer_or_bool(rt)
            and getattr(self._numpy_result, "kind", None) != "f"
        )
        if op in _DIVISIONS and not whole_quotient:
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
        if self._numpy_result is not None and self._numpy_result.kind == "f":
            self._floats_in_numpy_precision()

        either_float = is_float_dtype(lt) or is_float_dtype(rt) or getattr(self._numpy_result, "kind", None) == "f"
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
            if self._nullable_outcome is not None:
                comparison._nullable_outcome = self._nullable_outcome
            self._collapse("NOT (" + comparison.condition_text() + ")", np.dtype(bool), condition=True)
        elif op == "+" and _string(lt) and _string(rt):
            # pandas joins object text value by value and gives NaN where one is missing; NA
            # where that is NA (texts whose missing values are NA, beside a text or such texts).
            of_na = [getattr(t, "metadata", None) == TEXT_MISSING_AS_NA_DTYPE.metadata for t in (lt, rt)]
            na_kept = any(of_na) and all(na or t is str for na, t in zip(of_na, (lt, rt)))
            self._collapse(
                conn.generate_string_concat(self._text(self._lhs), self._text(self._rhs)),
                TEXT_MISSING_AS_NA_DTYPE if na_kept else TEXT_MISSING_AS_NAN_DTYPE,
            )
        elif op == "*" and _string(lt) and _is_integer_or_bool(rt):
            self._collapse(
                conn.generate_string_repeat(self._text(self._lhs), self._text(self._rhs)), TEXT_MISSING_AS_NAN_DTYPE
            )
        elif op == "*" and _is_integer_or_bool(lt) and _string(rt):
            self._collapse(
                conn.generate_string_repeat(self._text(self._rhs), self._text(self._lhs)), TEXT_MISSING_AS_NAN_DTYPE
            )
        elif op in ("+", "-", "*") and _is_integer_or_bool(lt) and _is_integer_or_bool(rt) and self._narrow_result():
            self._collapse_wrapped(self._widened_arithmetic(op, self._narrow_result()))
        elif op in ("+", "-", "*") and self._numpy_result == _UINT64:
            # The database's own unsigned numbers where it has them (it refuses an overflow,
            # which NumPy wraps around).
            left = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            right = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)
            self._collapse("(" + left + " " + op + " " + right + ")", _UINT64)
        elif op in ("+", "-", "*") and is_numeric_dtype(lt) and is_numeric_dtype(rt) and either_float:
            left = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            right = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)
            self._collapse_numeric(left + " " + op + " " + right, True)
        elif op == "**" and self._numpy_result == _FLOAT32 and self._operands[1].value != 0.5:
            self._collapse_numeric(self._float32_power(), True)
        elif op == "**" and self._rhs_is_literal and not self._lhs_is_literal and self._operands[1].value == 0.5:
            # NumPy takes the square root for a power of 0.5, which differs from C's pow at
            # -inf and -0.0.
            self._collapse_numeric(conn.generate_square_root(self._text(self._lhs)), True)
        elif op == "**" and not either_float and self._narrow_result():
            self._collapse_wrapped(self._exact_integer_power())
        elif op == "**":
            self._collapse_numeric(conn.generate_power(self._text(self._lhs), self._text(self._rhs)), either_float)
        elif op in _DIVISIONS:
            left = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            right = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)
            if op != "/" and self._narrow_result() is not None:
                # The database would compute in the column's own narrow type, which overflows
                # on the way (the magnitude of its least value).
                left = left if self._lhs_is_literal else conn.generate_integer_result(left)
            # Each gives pandas' answer where a divisor is zero or an operand infinite, which
            # not every database gives itself.
            if op == "/":
                self._collapse_numeric(conn.generate_division(left, right), True)
            elif whole_quotient and op == "%":
                self._collapse_numeric(conn.generate_integer_remainder(left, right), False)
            elif whole_quotient:
                self._collapse_numeric(conn.generate_integer_floor_division(left, right), False)
            elif op == "//":
                self._collapse_numeric(conn.generate_floor_division(left, right), either_float)
            else:
                self._collapse_numeric(conn.generate_modulo(left, right), either_float)
        elif op == "&" and is_bool_dtype(lt) and is_bool_dtype(rt):
            self._op = " AND "
        elif op == "|" and is_bool_dtype(lt) and is_bool_dtype(rt):
            self._op = " OR "
        elif op == "^" and is_bool_dtype(lt) and is_bool_dtype(rt):
            # Exclusive or of two booleans is a boolean in pandas.
            self._collapse("(" + self._text(self._lhs) + " <> " + self._text(self._rhs) + ")", np.dtype(bool), condition=True)
        elif op in _LOGICAL:
            bitwise = {"&": conn.generate_bitwise_and, "|": conn.generate_bitwise_or, "^": conn.generate_bitwise_xor}
            # Bits of numbers in range stay in range: a narrower dtype needs no wrapping.
            dtype = np.dtype("int64") if self._numpy_result is None else self._numpy_result
            left, right = self._text(self._lhs), self._text(self._rhs)
            if getattr(dtype, "numpy_dtype", dtype) != _UINT64:
                # The database may hold whole numbers in a type without bits (PostgreSQL's
                # NUMERIC sums): the operands are 64-bit integers.
                left = left if self._lhs_is_literal else conn.generate_integer_result(left)
                right = right if self._rhs_is_literal else conn.generate_integer_result(right)
                lt, rt = _INT64, _INT64
            # The dialect takes the bits of a uint64 by the type that holds it.
            self._collapse(bitwise[op](left, right, lt, rt), dtype)
        if self._op in (" AND ", " OR "):
            self._lhs = self._condition_operand(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            self._rhs = self._condition_operand(self._rhs, self._rhs_is_literal, self._rhs_is_column)
        elif self._op:
            self._lhs = self._parenthesised(self._lhs, self._lhs_is_literal, self._lhs_is_column)
            self._rhs = self._parenthesised(self._rhs, self._rhs_is_literal, self._rhs_is_column)

    # --- whole numbers narrower than 64 bits -----------------------------------------------

    def _narrow_result(self):
        """The NumPy dtype of a whole-number result narrower than 64 bits (of NumPy's dtypes or
        pandas' nullable ones), or None. pandas computes such numbers in their own width and
        wraps around where the database would overflow; the database computes them in 64 bits
        and wraps them as NumPy does."""
        dtype = self._numpy_result if self._nullable_outcome is None else self._nullable_outcome.dtype
        if isinstance(dtype, BaseMaskedDtype):
            dtype = dtype.numpy_dtype
        if isinstance(dtype, np.dtype) and dtype.kind in "iu" and dtype.itemsize < 8:
            return dtype
        return None

    def _floats_in_numpy_precision(self):
        """Operands as NumPy computes a float result with them. In single precision, each is
        a 32-bit float (a literal rounded to one, as NumPy rounds it): the database's sum,
        difference and product of two such floats is NumPy's, and a quotient, root or square
        computed in double precision and rounded once is too, since a double holds more than
        twice a float's digits. In double precision, a 32-bit float column is widened, which
        the database would otherwise keep for a sum with a whole number, and so is a whole
        number, which NumPy makes a double first (the database would add uint64 and int64
        exactly, then round once)."""
        conn = self._conn
        single = self._numpy_result == _FLOAT32
        operands = []
        for text, operand in ((self._lhs, self._operands[0]), (self._rhs, self._operands[1])):
            if operand.is_literal and single:
                text = conn.generate_float32_result(conn.format_value_by_type(_in_float32_precision(operand.value, _FLOAT32)))
            elif not operand.is_literal and (single or np.dtype(operand.dtype).kind in "iu" or np.dtype(operand.dtype) == _FLOAT32):
                widen = conn.generate_float32_result if single else conn.generate_float_result
                text = widen(self._text(text))
            operands.append(text)
        self._lhs, self._rhs = operands

    def _float32_power(self):
        """A power of 32-bit floats that NumPy takes by one correctly rounded operation (a
        square, a reciprocal), as that operation in single precision; its single-precision pow
        of other powers is refused."""
        exponent = self._operands[1].value if self._rhs_is_literal and not self._lhs_is_literal else None
        base = self._parenthesised(self._lhs, False, self._lhs_is_column)
        if exponent == 2:
            return base + " * " + base
        if exponent == -1:
            return self._conn.generate_division(self._conn.generate_float32_result("1"), base)
        if exponent in (0, 1):
            return self._conn.generate_power(self._text(self._lhs), self._text(self._rhs))
        raise make_exception(
            NotImplementedError,
            MarlixError.NARROW_FLOAT_NOT_IMPLEMENTED,
            f"The power {'by a column' if exponent is None else exponent} of {self._lhs_type} values, which NumPy computes "
            "in single precision, is implemented only for the powers -1, 0, 0.5, 1 and 2 of a column",
        )

    def _widened_arithmetic(self, op, dtype):
        conn = self._conn
        left, right = (conn.generate_integer_result(self._text(operand)) for operand in (self._lhs, self._rhs))
        if op == "*" and dtype == np.uint32:
            # Two such numbers may multiply past 2**63. Split into low and high halves of 16
            # bits, the product of the high halves is a multiple of 2**32, which wraps around
            # to nothing.
            left_low, right_low = (conn.generate_wrapped_integer(operand, 16, False) for operand in (left, right))
            return f"({left_low} * {right} + ({left} - {left_low}) * {right_low})"
        return "(" + left + " " + op + " " + right + ")"

    def _exact_integer_power(self):
        """A whole power of a narrow integer, computed by the database in doubles: exact only
        while it stays below 2**53, beyond which its wrapped low bits would be lost."""
        bits = 8 * np.dtype(self._lhs_type).itemsize if not self._lhs_is_literal else 64
        if bits * self._operands[1].value > 53:
            raise make_exception(
                NotImplementedError,
                MarlixError.NARROW_INTEGER_POWER_NOT_IMPLEMENTED,
                f"The power {self._operands[1].value} of {self._lhs_type} values, which pandas wraps around in "
                "their own width, is implemented only while it stays below 2**53",
            )
        return self._conn.generate_integer_result(self._conn.generate_power(self._text(self._lhs), self._text(self._rhs)))

    def _collapse_wrapped(self, expression):
        """`expression`, a whole number in 64 bits, wrapped around into the result's width."""
        dtype = self._narrow_result()
        self._collapse(self._conn.generate_wrapped_integer(expression, 8 * dtype.itemsize, dtype.kind == "i"), dtype)

    def _collapse_numeric(self, text, is_float):
        """A numeric result. A float is missing where IEEE arithmetic gives NaN, as pandas
        holds it, when these operands can give one; a result pandas keeps integral is written
        back as one, in NumPy's dtype."""
        narrow = self._narrow_result()
        float_dtype = _FLOAT64
        if is_float and self._numpy_result == _FLOAT32:
            text, float_dtype = self._conn.generate_float32_result(text), _FLOAT32
        if not is_float and narrow is not None and self._op == "//" and narrow.kind == "i" and self._operands[1].value < 0:
            # The least number over -1 is one past the greatest, which wraps around to itself.
            self._collapse(self._conn.generate_wrapped_integer(self._conn.generate_integer_result(text), 8 * narrow.itemsize, True), narrow)
        elif not is_float:
            # A uint64 quotient or remainder stays in the type that holds uint64: BIGINT would
            # refuse one past 2**63.
            if narrow is None and self._numpy_result == _UINT64:
                self._collapse(self._conn.generate_uint64_result(text), _UINT64)
            else:
                self._collapse(self._conn.generate_integer_result(text), narrow or np.dtype("int64"))
        elif self._nullable_outcome is not None and _may_give_nan(self._op, *self._operands):
            # pandas keeps such a NaN in its nullable floats as a value apart from the missing
            # ones, which the database holds alike as NULL: a row that gives one is refused.
            message = (
                f"A NaN computed by {self._op_given} between values of pandas' nullable dtypes, which pandas keeps "
                "apart from its missing values, is not supported"
            )
            self._collapse(self._conn.generate_refused_if_nan(text, message), float_dtype)
        elif _may_give_nan(self._op, *self._operands):
            self._collapse(self._conn.generate_null_if_nan(text), float_dtype)
        else:
            self._collapse("(" + text + ")", float_dtype)

    # --- result type ------------------------------------------------------------------------

    def return_type(self):
        if self._nullable_outcome is not None:
            return self._nullable_outcome.dtype
        if self._op_given is None and is_nullable_dtype(self._lhs_type):
            # An operand alone keeps its dtype.
            return self._lhs_type
        return _as_dtype(self._return_type())

    def _return_type(self):
        op, lt, rt = self._op, self._lhs_type, self._rhs_type
        if op in ("=", "<", "<=", ">", ">=", "equal_null"):
            return np.dtype(bool)
        if op == "-" and (
            (_any_datetime(lt) and _any_datetime(rt))
            or (_any_datetime(lt) and _is_timestamp(rt))
            or (_is_timestamp(lt) and _any_datetime(rt))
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
        if op == "+" and _any_datetime(rt) and _is_time_addend(lt):
            # A span added to a datetime is a datetime, whichever side the span is on.
            return rt
        if (op == "+" and _string(lt) and _string(rt)) or (
            op == "*" and ((_string(lt) and _is_integer_or_bool(rt)) or (_is_integer_or_bool(lt) and _string(rt)))
        ):
            return TEXT_MISSING_AS_NAN_DTYPE
        # A collapsed operation carries its result type on the left alone.
        if not op and (shows_missing_text_as_nan(lt) or holds_typed_objects(lt)):
            return lt
        if (is_string_dtype(lt) and not _is_offset_class(lt) and not _is_timedelta_class(lt)) or (
            op and is_string_dtype(rt) and not _is_offset_class(rt) and not _is_timedelta_class(rt)
        ):
            return np.dtype(object)
        if isinstance(lt, np.dtype) and lt.kind == "m":
            return _TIMEDELTA64
        return lt


def expression_predicate(conn, expression, dtype, is_column=False):
    """The values of one SQL expression (a column's name where `is_column`) of `dtype`, as a
    condition or column expression a parent writes in its place."""
    return BinaryPredicate(
        conn,
        lhs=expression,
        lhs_type=dtype,
        lhs_is_literal=False,
        lhs_is_column=is_column,
        op=None,
        rhs=None,
        rhs_type=None,
        rhs_is_literal=None,
        rhs_is_column=None,
    )


def negated_condition(conn, predicate):
    """NOT of a condition, itself a condition: pandas' ~ of a comparison. A database without
    booleans (T-SQL) negates a truth value as a number, not a condition; this negation a
    WHERE reads as it is."""
    condition = SqlTokens(conn).graftable(predicate.condition_text().strip())
    negation = expression_predicate(conn, made_of("NOT (" + condition + ")", [condition]), np.dtype(bool))
    negation._collapsed_condition = True
    return negation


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
