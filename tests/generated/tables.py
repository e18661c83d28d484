"""The awkward tables the generated programs start from.

A table is either written into the database with SQL types of its own and read back with
`read_sql` (the reference is `pandas.read_sql` of the same table over the same connection), or
an in-memory pandas frame handed to Modin's constructor (the reference is that frame). Values
are written with the client's own parameters, so a float NaN is stored as NaN and None as NULL.
"""

import datetime
import decimal
import math
from dataclasses import dataclass

import numpy as np
import pandas

NAN, INF = math.nan, math.inf


def _utc(text):
    return datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc)


def _is_nan(value):
    return isinstance(value, float) and math.isnan(value)


def _naive(text):
    return datetime.datetime.fromisoformat(text)


@dataclass(frozen=True)
class Table:
    name: str
    # For tables stored in the database: (label, SQL type, values) per column.
    columns: tuple = ()
    # Rows deleted after the load, as a condition on the stored columns.
    deleted: str = ""
    # For frames built in memory: a function giving the pandas frame.
    frame: object = None

    @property
    def in_memory(self):
        return self.frame is not None

    def without_nan(self):
        """The same table with every float NaN stored as NULL."""
        columns = tuple((label, sql_type, [None if _is_nan(v) else v for v in values]) for label, sql_type, values in self.columns)
        return Table(self.name, columns, self.deleted, self.frame)

    def holds_nan(self):
        return any(_is_nan(v) for _, _, values in self.columns for v in values)

    def holds_zoned(self):
        return any(sql_type == "TIMESTAMPTZ" for _, sql_type, _ in self.columns)

    def source_text(self):
        """The first line of a program over this table."""
        if self.in_memory:
            return f"r = pd.DataFrame({self.name})"
        return f'r = pd.read_sql("{self.name}", con)'


ID = ("id", "BIGINT", list(range(8)))

TABLES = (
    Table(
        "numbers",
        columns=(
            ID,
            ("x", "DOUBLE PRECISION", [1.5, None, NAN, INF, -INF, -0.0, 0.0, -2.5]),
            ("n", "BIGINT", [3, None, -7, 0, 5, None, 1, 2]),
            ("b", "BOOLEAN", [True, None, False, True, False, True, None, False]),
        ),
    ),
    Table(
        "complete",
        columns=(
            ID,
            ("x", "DOUBLE PRECISION", [0.5, 2.0, -1.25, 3.0, 0.0, 7.5, -4.0, 1.0]),
            ("n", "BIGINT", [4, -2, 0, 9, 1, 3, -5, 2]),
            ("b", "BOOLEAN", [True, False, False, True, True, False, True, False]),
        ),
    ),
    Table(
        "text",
        columns=(
            ID,
            ("s", "TEXT", ["a", "it's", 'say "hi"', "", None, "é✓ ü", "back\\slash", "a"]),
            ("t", "TEXT", ["x", "y", None, "x", "z", "O'Brien", "", None]),
            ("n", "BIGINT", [1, 2, 3, 4, 5, 6, 7, 8]),
        ),
    ),
    Table(
        "times",
        columns=(
            ("id", "BIGINT", list(range(6))),
            (
                "ts",
                "TIMESTAMP",
                [_naive("2024-01-01 00:00"), None, _naive("2024-03-10 02:30"), _naive("1970-01-01"),
                 _naive("2024-11-03 01:30"), _naive("2023-12-31 23:59:59.123456")],
            ),
            (
                "tz",
                "TIMESTAMPTZ",
                # Either side of both of New York's clock changes in 2024, and a missing one.
                [_utc("2024-03-10 06:30"), _utc("2024-03-10 07:30"), None, _utc("2024-11-03 05:30"),
                 _utc("2024-11-03 06:30"), _utc("2024-07-01 12:00")],
            ),
            ("x", "DOUBLE PRECISION", [1.0, -1.0, NAN, 2.0, None, 0.0]),
        ),
    ),
    Table(
        "dates",
        columns=(
            ID,
            ("d", "DATE", [datetime.date(1998, 9, 2), None, datetime.date(1970, 1, 1), datetime.date(2024, 2, 29),
                           datetime.date(1998, 9, 2), datetime.date(1999, 12, 31), None, datetime.date(1995, 3, 15)]),
            ("e", "DATE", [datetime.date(1998, 9, 1), datetime.date(2000, 1, 1), datetime.date(1970, 1, 1), None,
                           datetime.date(1998, 9, 3), datetime.date(1999, 12, 31), datetime.date(1990, 1, 1),
                           datetime.date(1995, 3, 15)]),
            ("n", "BIGINT", [3, 1, 4, 1, 5, 9, 2, 6]),
            ("s", "TEXT", ["a", "b", "a", None, "c", "b", "a", "c"]),
        ),
    ),
    Table(
        "rowids",
        columns=(
            # Columns named like the engines' own row ids and labels, in no order of their own.
            ("rowid", "BIGINT", [5, 3, 9, 1, 7, 2]),
            ("index", "BIGINT", [40, 10, 30, 20, 60, 50]),
            ("x", "DOUBLE PRECISION", [0.5, -1.0, 2.0, NAN, 4.0, None]),
            ("s", "TEXT", ["f", "d", "b", "a", "e", "c"]),
        ),
    ),
    Table(
        "deleted",
        columns=(
            ID,
            ("x", "DOUBLE PRECISION", [1.0, 2.0, NAN, 4.0, None, 6.0, -7.0, 8.0]),
            ("s", "TEXT", ["a", "b", "c", None, "e", "f", "g", "h"]),
        ),
        deleted='"id" IN (0, 3, 4)',
    ),
    Table(
        "empty",
        columns=(("id", "BIGINT", []), ("x", "DOUBLE PRECISION", []), ("s", "TEXT", []), ("b", "BOOLEAN", [])),
    ),
    Table(
        "single",
        columns=(("id", "BIGINT", [7]), ("x", "DOUBLE PRECISION", [NAN]), ("s", "TEXT", ["only"]), ("b", "BOOLEAN", [True])),
    ),
    Table(
        "multi",
        frame=lambda: pandas.DataFrame(
            {
                "n": np.array([5, -1, 0, 3, 2], dtype="int64"),
                "x": [0.5, NAN, INF, -0.0, 2.0],
                "s": ["u", None, "it's", "é", ""],
            },
            index=pandas.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1), ("b", 2), ("c", 1)], names=["k", "l"]),
        ),
    ),
    Table(
        "nullable",
        frame=lambda: pandas.DataFrame(
            {
                "n": pandas.array([3, None, -7, 0, 5, 2], dtype="Int64"),
                "u": pandas.array([1, 2, None, 0, 4, 200], dtype="UInt8"),
                "x": pandas.array([1.5, None, -2.5, 0.0, 4.0, -0.5], dtype="Float64"),
                "b": pandas.array([True, None, False, True, False, True], dtype="boolean"),
                "s": pandas.array(["a", "it's", None, "", "a", "é"], dtype="string"),
                "k": np.array([1, 2, 3, 4, 5, 6], dtype="int64"),
            }
        ),
    ),
    Table(
        "narrow",
        # NumPy computes these in their own width: whole numbers wrap around at their ends, the
        # 32-bit floats round in single precision.
        frame=lambda: pandas.DataFrame(
            {
                "a": np.array([100, -128, 127, 0, 5, -1], dtype="int8"),
                "u": np.array([200, 255, 0, 3, 1, 128], dtype="uint8"),
                "h": np.array([30000, -32768, 7, 1, -5, 300], dtype="int16"),
                "w": np.array([4000000000, 5, 0, 3, 1, 65536], dtype="uint32"),
                "f": np.array([0.1, 3e38, -2.5, NAN, INF, -0.0], dtype="float32"),
                "k": np.array([1, 2, 3, 4, 5, 6], dtype="int64"),
            }
        ),
    ),
    Table(
        "objects",
        # Bytes, decimals (one scale, as DuckDB keeps them) and dates, as pandas holds them.
        frame=lambda: pandas.DataFrame(
            {
                "n": np.array([2, -1, 0, 7, 2], dtype="int64"),
                "m": [decimal.Decimal("1.50"), None, decimal.Decimal("-0.25"), decimal.Decimal("10.00"),
                      decimal.Decimal("1.50")],
                "d": [datetime.date(2024, 3, 10), datetime.date(1970, 1, 1), None, datetime.date(2024, 3, 10),
                      datetime.date(1999, 12, 31)],
                "y": [b"ab", b"", None, b"\x00z", b"ab"],
            }
        ),
    ),
    Table(
        "repeated",
        frame=lambda: pandas.DataFrame(
            {
                "n": np.array([1, 2, 3, 4, 5], dtype="int64"),
                "x": [NAN, 1.5, -2.0, 0.0, -INF],
                "b": [True, False, True, True, False],
            },
            index=pandas.Index([3, 1, 3, 2, 1]),
        ),
    ),
)

BY_NAME = {table.name: table for table in TABLES}


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


def load(table, con, marker):
    """Writes `table` into the database behind `con` (a DB-API connection whose parameter
    marker is `marker`)."""
    columns = ", ".join(f"{quoted(label)} {sql_type}" for label, sql_type, _ in table.columns)
    con.execute(f"CREATE TABLE {quoted(table.name)} ({columns})")
    rows = list(zip(*(values for _, _, values in table.columns)))
    if rows:
        marks = ", ".join([marker] * len(table.columns))
        cursor = con.cursor()
        cursor.executemany(f"INSERT INTO {quoted(table.name)} VALUES ({marks})", rows)
        cursor.close()
    if table.deleted:
        con.execute(f"DELETE FROM {quoted(table.name)} WHERE {table.deleted}")


def reference(table, con):
    """What pandas gives for the table: `pandas.read_sql` over the same connection, or the frame."""
    if table.in_memory:
        return table.frame()
    import warnings

    with warnings.catch_warnings():
        # pandas warns that it was handed a DB-API connection other than sqlite3; it reads it.
        warnings.simplefilter("ignore", UserWarning)
        frame = pandas.read_sql(f"SELECT * FROM {quoted(table.name)}", con)
    if len(frame) == 0:
        # With no rows pandas has no values to infer from and gives object columns; a column's
        # dtype is that of its database type when no NULL can make it wider.
        frame = frame.astype({label: EMPTY_DTYPES[sql_type] for label, sql_type, _ in table.columns})
    return frame


EMPTY_DTYPES = {
    "BIGINT": "int64",
    "DOUBLE PRECISION": "float64",
    "BOOLEAN": "bool",
    "TEXT": "object",
    "TIMESTAMP": "datetime64[ns]",
    "TIMESTAMPTZ": "datetime64[ns, UTC]",
    "DATE": "object",
}
