"""The reduction expressions of the PostgreSQL-family and DuckDB dialects run on their databases,
over the whole column, over no rows, over one row and over a few rows, and per group: each gives
what pandas' own reduction gives for the same values."""

import math
from decimal import Decimal

import duckdb
import numpy as np
import pandas
import pytest

from marlix.core.common import GROUPBY_FUNCTIONS as G
from marlix.core.common import REDUCE_FUNCTION as R
from tests.engines.test_row_order import postgres_rows_scanned, sent_during, statements  # noqa: F401

NAN = np.nan
# Rows in their logical order ("row"); they are stored in reverse, so only an aggregate told
# the order sees them in it.
FRAME = pandas.DataFrame(
    {
        "row": range(8),
        "g": ["x", "y", "x", "y", "x", "y", "x", "z"],
        "f": [2.5, NAN, -1.0, 2.5, 4.0, -3.5, 0.5, NAN],
        "i": [3, 1, -2, 3, 7, 0, 5, -2],
        "p": [1.5, -2.0, NAN, 4.0, 0.5, -1.0, 3.0, NAN],
        "o": [1.0, 2.0, NAN, 0.5, 3.0, 2.0, -1.0, 4.0],
        # A mean large beside the spread, and a constant: the moments of skew and kurtosis.
        "big": [1e9 + 0.1, 1e9 + 0.2, NAN, 1e9 + 0.5, 1e9 + 0.9, 1e9 + 1.3, 1e9 + 0.2, 1e9 + 2.0],
        "k": [2.0, 2.0, NAN, 2.0, 2.0, 2.0, 2.0, 2.0],
        "b": pandas.array([True, False, None, True, True, None, False, None], dtype="boolean"),
        "s": ["b", None, "a", "b", "C", "a", "c", None],
        # pandas refuses the minimum of a text column with missing values: this one has none.
        "w": ["b", "B", "a", "b", "C", "a", "c", "é"],
    }
)
# The second column of a pair and the order column, named in the kwargs and quoted by the
# engine's dialect when the test runs.
ORDER = "row"
# pandas warns when it takes the statistics of no values.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")
SUBSETS = {"all": list(range(8)), "none": [], "one": [1], "few": [1, 2, 3, 5]}


@pytest.fixture
def loaded(engine):
    return engine, engine.dialect(), engine.load(FRAME.iloc[::-1])


def first_mode(s):
    modes = s.mode()
    return modes.iloc[0] if len(modes) else NAN


# (member, columns, keyword arguments, pandas' reduction of a Series, with the frame for a second column)
COLUMN_WISE = [
    (R.SUM, "f i", {}, lambda s, d: s.sum()),
    (R.COUNT, "f s b", {}, lambda s, d: s.count()),
    (R.COUNT_UNIQUE_INCLUDING_NULL, "f i s", {}, lambda s, d: s.nunique(dropna=False)),
    (R.COUNT_UNIQUE_EXCLUDING_NULL, "f s", {}, lambda s, d: s.nunique()),
    (R.MEAN, "f i", {}, lambda s, d: s.mean()),
    (R.MEDIAN, "f i", {}, lambda s, d: s.median()),
    (R.MODE, "f i s", {}, lambda s, d: first_mode(s)),
    (R.STANDARD_DEVIATION, "f i", {}, lambda s, d: s.std()),
    (R.VARIANCE, "f i", {}, lambda s, d: s.var()),
    (R.SEM, "f i", {}, lambda s, d: s.sem()),
    (R.SKEW, "f i big k", {}, lambda s, d: s.skew()),
    (R.KURTOSIS, "f i big k", {}, lambda s, d: s.kurt()),
    (R.CORR, "f i", {"formatted_other_col": "o"}, lambda s, d: s.corr(d["o"])),
    (R.COV, "f i", {"formatted_other_col": "o"}, lambda s, d: s.cov(d["o"])),
    (R.MIN, "f i w", {}, lambda s, d: s.min()),
    (R.MAX, "f i w", {}, lambda s, d: s.max()),
    (R.LOGICAL_OR, "b", {}, lambda s, d: s.any()),
    (R.LOGICAL_AND, "b", {}, lambda s, d: s.all()),
    (R.BOOL_COUNT, "b", {}, lambda s, d: s.sum()),
    (R.CONSTANT_ZERO, "f", {}, lambda s, d: 0),
    *[
        (R.PERCENTILE, "f i", {"percentile": q}, lambda s, d, q=q: s.quantile(q))
        for q in (0, 0.25, 0.9, 1)
    ],
    *[
        (R.STR_CAT, "s", {"params_list": [sep, na_rep], "formatted_order_col": ORDER},
         lambda s, d, sep=sep, na_rep=na_rep: s.str.cat(sep=sep, na_rep=na_rep))
        for sep, na_rep in (("-", None), (None, "it's"), (", ", ""))
    ],
]

GROUP_WISE = [
    (G.SUM, "f i", {}, lambda g: g.sum()),
    (G.COUNT, "f s", {}, lambda g: g.count()),
    (G.MEAN, "f i", {}, lambda g: g.mean()),
    (G.MEDIAN, "f i", {}, lambda g: g.median()),
    (G.STD, "f i", {}, lambda g: g.std()),
    (G.VAR, "f i", {}, lambda g: g.var()),
    (G.SEM, "f i", {}, lambda g: g.sem()),
    (G.SKEW, "f i", {}, lambda g: g.skew()),
    (G.CORR, "f", {"formatted_other_col": "o"}, lambda g: g.apply(lambda s: s.corr(FRAME.loc[s.index, "o"]))),
    (G.COV, "f", {"formatted_other_col": "o"}, lambda g: g.apply(lambda s: s.cov(FRAME.loc[s.index, "o"]))),
    (G.MIN, "f w", {}, lambda g: g.min()),
    (G.MAX, "f w", {}, lambda g: g.max()),
    (G.PROD, "f i p", {}, lambda g: g.prod()),
    (G.ANY, "b", {}, lambda g: g.any()),
    (G.ALL, "b", {}, lambda g: g.all()),
    (G.QUANTILE, "f i", {"percentile": 0.25}, lambda g: g.quantile(0.25)),
    (G.UNIQUE, "f s i", {"formatted_order_col": ORDER}, lambda g: g.unique()),
    (G.SIZE, "f", {}, lambda g: g.size()),
]


def quoted(dialect, kwargs):
    """The keyword arguments with the column names they give quoted as the dialect quotes them."""
    return {k: dialect.format_name(v) if k.startswith("formatted_") else v for k, v in kwargs.items()}


def _is_missing(value):
    return value is None or value is pandas.NA or (isinstance(value, float) and math.isnan(value))


def assert_same(got, expected):
    if isinstance(expected, (list, np.ndarray)):
        assert len(got) == len(expected), (got, expected)
        for g, e in zip(got, expected):
            assert_same(g, e)
        return
    if isinstance(got, Decimal):
        got = float(got)
    if _is_missing(expected):
        assert _is_missing(got), (got, expected)
    elif isinstance(expected, (float, np.floating)):
        assert got == pytest.approx(float(expected), rel=1e-9, abs=1e-12)
    else:
        assert got == expected, (got, expected)


def _column_cases():
    for function, columns, kwargs, reduce in COLUMN_WISE:
        for column in columns.split():
            extra = kwargs.get("params_list", [kwargs.get("percentile")])
            tag = "-".join([function.name, column, *(str(v) for v in extra if v is not None)])
            yield pytest.param(function, column, kwargs, reduce, id=tag)


def reduced(engine, dialect, function, column, kwargs, partition=()):
    """The reduction of `column`, read as the connection's statements read it: the dialect's
    aggregate, or where the database takes the reduction only as a window (SQL Server's
    quantiles), the window over the groups of `partition`, whose value every row of a group
    holds. Gives the aggregate expression and what it reads the rows from."""
    quoted_column = dialect.format_name(column)
    keys = [engine.quote(key) for key in partition]
    window = dialect.generate_windowed_reduction(
        function, quoted_column, kwargs.get("percentile"), kwargs.get("params_list"), keys, engine.quote("row")
    )
    if window is None:
        return dialect.generate_reduction_column_transformation(function, quoted_column, **quoted(dialect, kwargs)), "*"
    name = dialect.format_name("_MARLIX_WINDOW_")
    return f"MIN({name})", f"*, {window} AS {name}"


@pytest.mark.parametrize("function, column, kwargs, reduce", list(_column_cases()))
def test_column_wise_reductions_give_pandas_answer(loaded, function, column, kwargs, reduce):
    engine, dialect, table = loaded
    expression, items = reduced(engine, dialect, function, column, kwargs)
    for name, rows in SUBSETS.items():
        subset = FRAME.iloc[rows]
        # No rows: a test every engine's SQL reads (T-SQL has no FALSE).
        where = f"{engine.quote('row')} IN ({', '.join(map(str, rows))})" if rows else "1 = 0"
        source = engine.quote_table(table)
        [(got,)] = engine.fetch(f"SELECT {expression} FROM (SELECT {items} FROM {source} WHERE {where}) AS MARLIX_INPUT")
        expected = reduce(subset[column].reset_index(drop=True), subset.reset_index(drop=True))
        try:
            assert_same(got, expected)
        except AssertionError as error:
            raise AssertionError(f"{name} rows: {error}") from None


def _group_cases():
    for function, columns, kwargs, reduce in GROUP_WISE:
        for column in columns.split():
            yield pytest.param(function, column, kwargs, reduce, id=f"{function.name}-{column}")


@pytest.mark.parametrize("function, column, kwargs, reduce", list(_group_cases()))
def test_group_wise_aggregations_give_pandas_answer(loaded, function, column, kwargs, reduce):
    """Group z holds only missing values in every column but "i"."""
    engine, dialect, table = loaded
    g, source = engine.quote("g"), engine.quote_table(table)
    if function == G.UNIQUE:
        # A group's distinct values as the connection lists them: by the dialect's group-by
        # statement, which a database without arrays or an ordered distinct aggregate (Redshift,
        # SQL Server) lists from each distinct value's first row, found below the list.
        dtype = FRAME[column].dtype
        grouped = dialect.generate_groupby_command(
            f"SELECT * FROM {source}", list(FRAME.columns), {column: function}, ["g"], ORDER, "_MARLIX_ORDER_", True,
            [], {"unique_dtypes": {column: [str(dtype), dtype.kind, ""]}}, True, None,
        )  # fmt: skip
        statement = f"SELECT {g}, {engine.quote(column)} FROM ({grouped}) AS MARLIX_INPUT ORDER BY {g}"
    else:
        expression, items = reduced(engine, dialect, function, column, kwargs, ["g"])
        statement = f"SELECT {g}, {expression} FROM (SELECT {items} FROM {source}) AS MARLIX_INPUT GROUP BY {g} ORDER BY {g}"
    # Through marlix's own read of a result, which turns an engine's array (JSON text on some
    # clients) into the list of its values.
    connection = engine.marlix_connection()
    result = connection.run_query_and_return_dataframe(statement, use_cache=False)
    if function == G.UNIQUE:
        result.iloc[:, 1] = connection.lists_of_fetched_column(result.iloc[:, 1])
    rows = list(result.itertuples(index=False, name=None))
    expected = reduce(FRAME.groupby("g")[column])
    assert [key for key, _ in rows] == list(expected.index)
    for (key, got), want in zip(rows, expected):
        try:
            assert_same(got, want)
        except AssertionError as error:
            raise AssertionError(f"group {key}: {error}") from None


def test_product_edges(engine):
    """A zero gives 0 (never the logarithm of zero), signs multiply, whole numbers stay whole,
    no values give 1, and beyond a double's range the product is infinite or 0."""
    dialect = engine.dialect()
    frame = pandas.DataFrame(
        {
            "g": ["zero", "zero", "sign", "sign", "sign", "whole", "whole", "whole", "huge", "huge", "tiny", "tiny"]
            + ["near 2**53"] * 4,
            # The last product's logarithms put it eleven away from the whole number it is.
            "v": [0.0, -5.0, -2.0, -3.0, -0.5, 123456789.0, 987654.0, 3.0, 1e300, -1e10, 1e-300, 1e-30]
            + [97.0, -89.0, 1000003.0, 999983.0],
        }
    )
    table = engine.load(frame)
    expression = dialect.generate_reduction_column_transformation(G.PROD, engine.quote("v"))
    g, source = engine.quote("g"), engine.quote_table(table)
    got = dict(engine.fetch(f"SELECT {g}, {expression} FROM {source} GROUP BY {g}"))
    with np.errstate(over="ignore", under="ignore"):
        expected = frame.groupby("g")["v"].prod()
    for key, want in expected.items():
        assert float(got[key]) == want, (key, got[key], want)
    assert got["whole"] == 123456789 * 987654 * 3


@pytest.mark.notyet("duckdb", raises=duckdb.BinderException, reason="DuckDB has no sum of intervals")
def test_sum_of_no_intervals_is_a_zero_interval(engine):
    dialect = engine.dialect()
    frame = pandas.DataFrame({"t": pandas.to_timedelta(["1 days", None, "2 hours"])})
    table = engine.load(frame)
    expression = dialect.generate_reduction_column_transformation(R.SUM, engine.quote("t"))
    for where, expected in (("TRUE", frame["t"].sum()), ("FALSE", frame["t"].iloc[:0].sum())):
        [(got,)] = engine.fetch(f"SELECT {expression} FROM {engine.quote_table(table)} WHERE {where}")
        assert pandas.Timedelta(got) == expected


# any() and all() of columns: each column is settled by the first row that decides it, and an
# empty column or one of missing values alone answers as pandas. (program, whether a row among
# the first few settles it)
SETTLED_BY_A_ROW = {
    "any of a comparison": (lambda df: (df["x"] > 0).any(), True),
    "any of missing values": (lambda df: df["y"].isna().any(), True),
    "all of a comparison": (lambda df: (df["x"] >= 100).all(), True),
    "any of no rows": (lambda df: (df[df["x"] < 0]["x"] > 0).any(), False),
    "all of no rows": (lambda df: (df[df["x"] < 0]["x"] > 0).all(), False),
    "any of a comparison with missing values": (lambda df: (df["y"] > 1e9).any(), False),
    "all of a comparison with missing values": (lambda df: (df["y"] < 1e9).all(), False),
    # Of several columns, each column's own first rows settle it.
    "any of missing values of columns": (lambda df: df[["y", "z"]].isna().any(), True),
    "any of comparisons of columns": (lambda df: (df[["x", "y", "z"]] > 0).any(), True),
    "all of comparisons of columns": (lambda df: (df[["x", "y"]] >= 1).all(), True),
    "any of missing values of a column without them": (lambda df: df.isna().any(), False),
    "all of columns of no rows": (lambda df: df[df["x"] < 0].notna().all(), False),
}
SETTLED_DATA = pandas.DataFrame(
    {
        "x": np.arange(3000),
        "y": np.where(np.arange(3000) % 7 == 5, np.nan, 1.0),
        "z": np.where(np.arange(3000) % 5 == 3, np.nan, 2.0),
    }
)


@pytest.mark.parametrize("program, settled_early", SETTLED_BY_A_ROW.values(), ids=SETTLED_BY_A_ROW.keys())
def test_any_and_all_of_columns(pd, engine, program, settled_early):
    from tests.harness import run_program

    run_program(engine, SETTLED_DATA, program)


@pytest.mark.parametrize(
    "program", [program for program, early in SETTLED_BY_A_ROW.values() if early],
    ids=[name for name, (_, early) in SETTLED_BY_A_ROW.items() if early],
)  # fmt: skip
def test_postgres_any_and_all_stop_at_the_row_that_settles_them(pd, postgres_con, statements, program):  # noqa: F811
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    frame = engine.read(engine.load(SETTLED_DATA))
    with sent_during(statements) as sent:
        result = program(frame)
        getattr(result, "_to_pandas", lambda: result)()  # a series of columns is fetched when read
    plan = [row[0] for row in postgres_con.execute("EXPLAIN ANALYZE " + sent[-1]).fetchall()]
    scans = [line for line in plan if "Seq Scan" in line and "never executed" not in line]
    # An aggregate would read all 3000 rows; a column's test stops at the first that settles
    # it, and the first rows settle several columns.
    assert scans and all(int(line.split("rows=")[2].split()[0]) < len(SETTLED_DATA) for line in scans), plan


def test_postgres_any_of_columns_no_row_settles_is_one_pass(pd, postgres_con):
    # Where no row settles a column, a test per column would read the table once for each
    # of them: the columns no first row settles are read by one pass over every row.
    from tests.harness import PostgresEngine, assert_same_result

    engine = PostgresEngine(postgres_con)
    rows = pandas.DataFrame({"a": np.arange(3000), "b": np.arange(3000) * 0.5, "c": np.arange(3000) % 7 == 0})
    name = engine.load(rows)
    df = engine.read(name)
    for program in (lambda d: d.isna().any(), lambda d: d.notna().all(), lambda d: (d[["a", "b"]] < 0).any()):
        before = postgres_rows_scanned(postgres_con, name)
        assert_same_result(program(rows), program(df)._to_pandas())
        assert postgres_rows_scanned(postgres_con, name) - before < 2 * len(rows)


def test_duckdb_compares_columns_without_missing_values_inside_its_scan(pd, duckdb_con, statements):  # noqa: F811
    # An integer column holds no missing value, so its comparison needs no COALESCE to be
    # false for one: bare, DuckDB checks it in the scan against each block's value range and
    # skips the blocks it rules out. A float column may hold one and keeps the COALESCE, but
    # under any(), which skips a missing comparison as it skips a false one; all() keeps it.
    from tests.harness import DuckDBEngine, assert_same_result

    engine = DuckDBEngine(duckdb_con)
    frame = engine.read(engine.load(SETTLED_DATA))
    for program, bare in (
        (lambda df: (df["x"] > 2990).any(), True),
        (lambda df: df[(df["x"] >= 2990) & (df["x"] < 2995)]["y"].sum(), True),
        (lambda df: (df["y"] > 0.5).any(), True),
        (lambda df: (df[["z", "y"]] > 0.5).any(), True),
        (lambda df: (df["y"] < 1.5).all(), False),
    ):
        with sent_during(statements) as sent:
            assert_same_result(program(SETTLED_DATA.copy()), program(frame))
        plan = duckdb_con.execute("EXPLAIN " + sent[-1]).fetchall()[0][1]
        assert ("COALESCE" not in plan) == bare, plan
        assert not bare or "Filters:" in plan, plan
