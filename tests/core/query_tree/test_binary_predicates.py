"""Typed binary operations: the SQL text they leave, the dtype of their result and the operand
types they refuse, over the PostgreSQL and DuckDB dialects. What they compute is checked
against pandas on the databases themselves (tests/engines/test_scalar_operations.py)."""

import numpy as np
import pandas
import pytest
from pandas.tseries.offsets import DateOffset, Day, MonthEnd

from marlix.core.connection_dialect_mixin import ConnectionDialectPassthroughMixin
from marlix.core.query_tree import BinaryPredicate
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect

I64, F64, BOOL, OBJ = np.dtype("int64"), np.dtype("float64"), np.dtype(bool), np.dtype(object)
DT = np.dtype("datetime64[ns]")


class Conn(ConnectionDialectPassthroughMixin):
    def __init__(self, dialect):
        self.initialize(None, dialect)

    # The PostgreSQL family writes no interval addend yet; a stand-in shows where one goes.
    def timedelta_to_datetime_addend(self, timedelta):
        return str(timedelta.value)


@pytest.fixture(params=[postgres_dialect, duckdb_dialect], ids=["postgres", "duckdb"])
def conn(request):
    return Conn(request.param())


def column_op(conn, column_type, op, literal, column='"a"'):
    return BinaryPredicate(conn, column, column_type, False, True, op, literal, type(literal), True, False)


def literal_op(conn, literal, op, column_type, column='"a"'):
    return BinaryPredicate(conn, literal, type(literal), True, False, op, column, column_type, False, True)


def test_comparisons_are_never_missing_and_missing_literals_compare_false(conn):
    # A column that may hold a missing value compares false there; an integer or boolean
    # column of NumPy's dtypes holds none (it would be float64 or object), so its comparison
    # is written bare, which lets the database skip blocks by their value ranges.
    assert str(column_op(conn, F64, ">", 5)) == 'COALESCE("a">5, FALSE)'
    assert str(column_op(conn, F64, "!=", 5)) == 'NOT (COALESCE("a"=5, FALSE))  '
    assert str(column_op(conn, I64, ">", 5)) == '("a">5)'
    assert str(column_op(conn, I64, "==", -3)) == '("a"=-3)'
    assert str(column_op(conn, F64, "<", None)) == "FALSE"
    assert str(column_op(conn, F64, ">=", np.nan)) == "FALSE"
    assert str(column_op(conn, I64, "!=", 5)) == 'NOT (("a"=5))  '
    assert str(column_op(conn, I64, "equal_null", None)) == '"a" IS NOT DISTINCT FROM NULL'
    assert f"{column_op(conn, BOOL, '==', 1):anything}" == '(CAST("a" AS INT)=1)'


def test_literals_are_written_by_the_dialect():
    conn = Conn(postgres_dialect())
    assert str(column_op(conn, OBJ, "==", "it's a\\b")) == "COALESCE(\"a\"='it''s a\\b', FALSE)"
    assert str(column_op(conn, F64, "<", float("inf"))) == "COALESCE(\"a\"<'Infinity'::DOUBLE PRECISION, FALSE)"
    with pytest.raises(TypeError, match=r"\[MARLIX-400041\]"):
        column_op(conn, OBJ, "+", object())


@pytest.mark.parametrize(
    "make, text, dtype",
    [
        (lambda c: column_op(c, I64, "+", 1), '"a" + 1', I64),
        (lambda c: column_op(c, I64, "+", 2.5), '("a" + 2.5::DOUBLE)  ', F64),
        (lambda c: column_op(c, I64, "//", 2), None, I64),
        (lambda c: column_op(c, F64, "%", 3), None, F64),
        (lambda c: literal_op(c, "x", "+", OBJ), "('x' || \"a\")  ", OBJ),
        (lambda c: literal_op(c, 3, "*", OBJ), "REPEAT(\"a\", CAST(3 AS INTEGER))  ", OBJ),
        (lambda c: column_op(c, BOOL, "&", True), '"a"  AND  True', BOOL),
        (lambda c: column_op(c, BOOL, "^", True), '("a" <> True)  ', BOOL),
        (lambda c: column_op(c, I64, "!=", 5), None, BOOL),
        (lambda c: column_op(c, OBJ, "!=", "x"), None, BOOL),
        (lambda c: literal_op(c, Day(2), "+", DT), None, DT),
        (lambda c: column_op(c, DT, "-", pandas.Timedelta("1D")), None, DT),
        (lambda c: BinaryPredicate(c, '"a"', np.dtype(str), False, True, None, None, None, None, None), '"a"  ', OBJ),
    ],
)  # fmt: skip
def test_text_and_result_type(make, text, dtype):
    predicate = make(Conn(duckdb_dialect()))
    if text is not None:
        assert str(predicate) == text
    assert predicate.return_type() == dtype


def test_nested_operations_are_parenthesised():
    conn = Conn(duckdb_dialect())
    inner = column_op(conn, I64, "+", 1)
    outer = BinaryPredicate(conn, inner, inner.return_type(), False, False, ">", 5, int, True, False)
    assert str(outer) == '(("a" + 1)>5)'


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda c: column_op(c, I64, "-", "x"), TypeError, r"^unsupported operand type\(s\) for -: int64 and <class 'str'> \[MARLIX-40003d\]$"),
        (lambda c: column_op(c, OBJ, "<", 2.5), NotImplementedError, r"\[MARLIX-10011a\]$"),
        (lambda c: column_op(c, F64, "<", "x"), TypeError, r"^Invalid comparison between dtype=float64 and str \[MARLIX-40003d\]$"),
        (lambda c: column_op(c, DT, "<", None), TypeError, r"\[MARLIX-40003d\]$"),
        (lambda c: column_op(c, DT, "+", pandas.Timestamp("2020")), TypeError, r"\[MARLIX-40003d\]$"),
        (lambda c: literal_op(c, "x", "*", I64), TypeError, r"\[MARLIX-40003d\]$"),
        (lambda c: column_op(c, I64, "*", None), TypeError, r"\[MARLIX-40003d\]$"),
        (lambda c: column_op(c, I64, "**", -1), ValueError, r"^Integers to negative integer powers are not allowed"),
        (lambda c: literal_op(c, 2, "**", I64), NotImplementedError, r"\[MARLIX-10011a\]$"),
        (lambda c: column_op(c, BOOL, "+", True), NotImplementedError, r"\[MARLIX-10011a\]$"),
        (lambda c: column_op(c, BOOL, "-", True), TypeError, r"\[MARLIX-40003d\]$"),
        (lambda c: column_op(c, I64, "//", 0), NotImplementedError, r"\[MARLIX-10011a\]$"),
        (lambda c: literal_op(c, 7, "%", I64), NotImplementedError, r"\[MARLIX-10011a\]$"),
        (lambda c: column_op(c, I64, "&", True), NotImplementedError, r"\[MARLIX-10011a\]$"),
        (lambda c: column_op(c, DT, "+", DateOffset(days=1)), NotImplementedError, r"^Binary operations with DateOffset are not supported \[MARLIX-1000ba\]$"),
        (lambda c: column_op(c, DT, "+", MonthEnd(1)), NotImplementedError, r"\[MARLIX-1000bb\]$"),
    ],
)  # fmt: skip
def test_refusals(make, error, message):
    with pytest.raises(error, match=message):
        make(Conn(duckdb_dialect()))


def test_a_number_against_a_missing_value_or_equal_types_passes():
    conn = Conn(duckdb_dialect())
    for make in (
        lambda: column_op(conn, OBJ, "==", None),
        lambda: column_op(conn, OBJ, "==", np.nan),
        lambda: BinaryPredicate(conn, '"a"', pandas.CategoricalDtype(["x"]), False, True, "==", '"b"',
                                pandas.CategoricalDtype(["x"]), False, True),
    ):  # fmt: skip
        assert make().return_type() == BOOL
