"""A frame read from a table has pandas.read_sql's dtypes from the start, whichever rows a later
step keeps: an integer column that holds a NULL is float64, a boolean one object; the lazy
dtypes always equal the fetched ones. Which columns hold a NULL is found once per read, and
kept while the engine can tell the table is unchanged."""

import datetime
import gc
import warnings

import numpy as np
import pandas
import pytest

import marlix

from tests.engines.test_row_order import postgres_rows_scanned, sent_during, statements  # noqa: F401 - a fixture
from tests.harness import assert_same_result, to_pandas

# n holds a NULL, k holds none though it may, id may not; b holds a NULL, c none; m is a
# narrower integer, which pandas reads as int64 too.
TABLE = """CREATE TABLE {name} ({id} BIGINT NOT NULL, {n} BIGINT, {k} BIGINT, {m} INTEGER, {b} BOOLEAN, {c} BOOLEAN,
                                {x} DOUBLE PRECISION)"""
ROWS = """INSERT INTO {name} VALUES (0, 3, 1, 1, TRUE, TRUE, 1.5), (1, NULL, 2, 2, NULL, FALSE, NULL),
                                   (2, -7, 3, 3, FALSE, TRUE, 2.0), (3, 0, 4, 4, TRUE, FALSE, -1.0)"""


COLUMNS = ("id", "n", "k", "m", "b", "c", "x", "d", "i", "e")


def _written(engine, template, name):
    """The statement of `template` for the table `name`, its column names quoted as the
    engine's SQL writes them (Snowflake folds a name left bare to upper case)."""
    return template.format(name=name, **{column: engine.quote(column) for column in COLUMNS})


def _reference(con, name):
    with warnings.catch_warnings():
        # pandas warns that it was handed a DB-API connection other than sqlite3; it reads it.
        warnings.simplefilter("ignore", UserWarning)
        return pandas.read_sql(f"SELECT * FROM {name}", con)


@pytest.fixture
def numbers(engine):
    name = engine.new_table_name()
    write = getattr(engine, "write_own_table", None)
    if write is None:
        engine.execute(_written(engine, TABLE, name))
    else:
        # The engine spells the PostgreSQL family's types otherwise (BigQuery's FLOAT64 for
        # DOUBLE PRECISION): the statement goes in that family's SQL, its names double-quoted.
        write(TABLE.format(name=name, **{column: f'"{column}"' for column in COLUMNS}))
    engine.execute(ROWS.format(name=name))
    return name


def _lazy_dtypes(result):
    dtypes = result.dtypes
    return dtypes if isinstance(dtypes, pandas.Series) else pandas.Series([dtypes])


PROGRAMS = {
    "read": lambda r: r,
    "filter keeping no NULL": lambda r: r[r["id"] < 1],
    "no rows": lambda r: r.head(0),
    "one row by position": lambda r: r.iloc[[2]],
    "labels from an integer column holding NULL": lambda r: r.set_index("n"),
    "labels from a boolean column holding NULL": lambda r: r.set_index("b"),
    "negative power": lambda r: r["n"] ** -7,
    "integers read as floats compute as floats": lambda r: r[["n", "k", "m"]] * 3 + 1,
    "boolean with NULL equals": lambda r: r["b"] == True,  # noqa: E712 - the program under test
    "boolean with NULL differs": lambda r: r["b"] != False,  # noqa: E712
    "boolean with NULL among values": lambda r: r[["b", "c"]].isin([True]),
    "boolean with NULL sorted": lambda r: r.sort_values(["b", "id"]),
    "boolean with NULL in a truth test": lambda r: r[["b", "c"]].any(axis=1),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_dtypes_are_read_sql_s_and_held(pd, engine, numbers, program):
    expected = program(_reference(engine.con, numbers))
    got = program(engine.read(numbers))
    lazy = _lazy_dtypes(got)
    assert_same_result(expected, got)
    fetched = to_pandas(got)
    assert list(lazy) == list(_lazy_dtypes(fetched))


REFUSED = {
    # pandas decides these value by value for booleans held as objects: raises at a missing
    # one, answers over rows without one.
    "ordering": (lambda r: r["b"] > 0, NotImplementedError),
    "arithmetic": (lambda r: r["b"] + 1, NotImplementedError),
    "cast": (lambda r: r["b"].astype(int), NotImplementedError),
    "extreme": (lambda r: r["b"].max(), NotImplementedError),
    "invert": (lambda r: ~r["b"], TypeError),
    "negate": (lambda r: -r["b"], TypeError),
    "absolute value": (lambda r: r["b"].abs(), TypeError),
    "text accessor": (lambda r: r["b"].str.len(), AttributeError),
}


@pytest.mark.parametrize("program, error", REFUSED.values(), ids=REFUSED.keys())
def test_booleans_held_as_objects_refuse_what_the_rows_decide(pd, engine, numbers, program, error):
    with pytest.raises(error, match=r"\[MARLIX-|unary ~"):
        to_pandas(program(engine.read(numbers)))


def test_uploaded_frames_keep_their_own_dtypes(pd, engine):
    import marlix

    marlix.configure(default_connection=engine.con)
    frame = pandas.DataFrame({"i": [1, 2, 3], "b": [True, None, False], "f": [1.0, None, 2.0]})
    got = pd.DataFrame(frame)
    assert list(got.dtypes) == list(frame.dtypes)
    assert_same_result(frame, got)
    # Stored as booleans, not as their texts: the database compares them as booleans.
    assert_same_result(frame["b"] == True, got["b"] == True)  # noqa: E712 - the program under test
    assert_same_result(frame[["b"]].any(axis=1), got[["b"]].any(axis=1))


# A DATE is a column of datetime.date objects (None where missing) to pandas.read_sql through
# either engine's client; every program pandas runs over such a column runs on both engines.
# Selects joined by UNION ALL rather than a VALUES table, which not every engine takes.
DATES_TABLE = """CREATE TABLE {name} AS
    SELECT DATE '1998-09-01' AS {d}, 1 AS {i}, 'x' AS {k}, DATE '1998-09-01' AS {e}
    UNION ALL SELECT DATE '1998-09-03', 2, 'y', DATE '1999-01-01'
    UNION ALL SELECT NULL, 3, 'x', NULL
    UNION ALL SELECT DATE '1998-09-01', 4, 'y', DATE '1997-01-01'"""

DATE_PROGRAMS = {
    "read": lambda r: r,
    "filter by a date": lambda r: r[r["d"] <= datetime.date(1998, 9, 2)],
    "filter by a range of dates": lambda r: r[r["d"].between(datetime.date(1998, 1, 1), datetime.date(1998, 9, 2))],
    "equal to a date": lambda r: r["d"] == datetime.date(1998, 9, 1),
    "equal to a timestamp": lambda r: r["d"] == pandas.Timestamp("1998-09-01"),
    "ordered against another date column": lambda r: r["d"] < r["e"],
    "grouped by a date": lambda r: r.groupby("d")["i"].sum(),
    "grouped by a date, missing kept": lambda r: r.groupby("d", dropna=False)["i"].sum(),
    "grouped by a key and a date": lambda r: r.groupby(["k", "d"])["i"].sum(),
    "counted by date": lambda r: r["d"].value_counts(),
    "dates of a group counted": lambda r: r.groupby("k")["d"].nunique(),
    "sorted by date": lambda r: r.sort_values(["d", "i"]),
    "labelled by date": lambda r: r.set_index("d")[["i"]],
    "merged on a date": lambda r: r.merge(r[["d", "i"]], on="d"),
    "merged on other keys, dates carried": lambda r: r[["i", "k"]].merge(r[["i", "d"]], on="i"),
    "without repeated dates": lambda r: r.drop_duplicates("d"),
    "latest date of the rows that hold one": lambda r: r.dropna()["d"].max(),
    "shifted": lambda r: r["d"].shift(),
    # a date equals only a date where pandas matches values (a Timestamp or a datetime never)
    "among dates": lambda r: r["d"].isin([datetime.date(1998, 9, 3), pandas.Timestamp("1998-09-01")]),
    "among dates and None": lambda r: r["d"].isin([datetime.date(1998, 9, 1), None]),
    "among NaN, texts and datetimes": lambda r: r["d"].isin([np.nan, "1998-09-01", datetime.datetime(1998, 9, 3)]),
    "a frame among dates and numbers": lambda r: r[["d", "i"]].isin([datetime.date(1999, 1, 1), 2]),
    "among the values of a text column": lambda r: r["d"].isin(r["k"]),
    "texts among the values of a date column": lambda r: r["k"].isin(r["d"]),
    # the midnight of each day, NaT where missing, which then compares with Timestamps
    "cast to datetimes": lambda r: r["d"].astype("datetime64[ns]"),
    "cast to datetimes, then filtered by a timestamp": lambda r: (lambda f: f[f["e"] <= pandas.Timestamp("1998-09-02")])(
        r.astype({"e": "datetime64[ns]"})
    ),
    # moved by a span: Python's date arithmetic reads the span's whole days alone; NaT where missing
    "plus a span of days": lambda r: r["d"] + pandas.Timedelta(days=3),
    "a span plus dates": lambda r: datetime.timedelta(days=1) + r["e"],
    "less a span of days": lambda r: r["d"] - pandas.Timedelta(days=400),
    "plus and less spans of hours": lambda r: pandas.DataFrame(
        {"a": r["d"] + pandas.Timedelta(hours=-5), "b": r["d"] - pandas.Timedelta(hours=-5), "c": r["e"] - pandas.Timedelta(hours=5)}
    ),
    "moved, then filtered by a date": lambda r: r[r["d"] + pandas.Timedelta(days=1) >= datetime.date(1998, 9, 3)],
    # one date less another is a span of whole days, NaN where either is missing
    "less another date column": lambda r: r["d"] - r["e"],
    "less a date": lambda r: r["e"] - datetime.date(1998, 1, 1),
    "a date less dates": lambda r: datetime.date(1998, 1, 1) - r["d"],
    # beside a datetime column dates are the midnights of their days
    "ordered against datetimes": lambda r: (lambda f: pandas.DataFrame({"lt": f["d"] < f["t"], "ne": f["d"] != f["t"]}))(
        r.assign(t=r["e"].astype("datetime64[ns]"))
    ),
    # beside dates, a column computed over the filtered rows, a list and the CSV text
    "filtered, a column added": lambda r: r[r["d"] <= datetime.date(1998, 9, 2)].assign(j=lambda f: f["i"] * 2),
    "as a list": lambda r: r["d"].tolist(),
    "as CSV": lambda r: r.to_csv(),
}


@pytest.mark.parametrize("program", DATE_PROGRAMS.values(), ids=DATE_PROGRAMS.keys())
def test_dates_are_read_sql_s_dates_on_every_engine(pd, engine, program):
    name = engine.new_table_name()
    engine.execute(_written(engine, DATES_TABLE, name))
    assert_same_result(program(_reference(engine.con, name)), program(engine.read(name)))


def test_the_extreme_of_dates_beside_a_missing_one_raises_as_pandas(pd, engine):
    name = engine.new_table_name()
    engine.execute(_written(engine, DATES_TABLE, name))
    message = "'>=' not supported between instances of 'datetime.date' and 'float'"
    with pytest.raises(TypeError, match=f"^{message}$"):
        _reference(engine.con, name)["d"].max()
    with pytest.raises(TypeError, match=rf"^{message} \[MARLIX-\w+\]$"):
        engine.read(name)["d"].max()


@pytest.mark.parametrize(
    "program, error, message",
    [
        (lambda r: r["d"] <= pandas.Timestamp("1998-09-02"), TypeError, "Cannot compare Timestamp with datetime.date"),
        (lambda r: r["d"] > datetime.datetime(1998, 9, 2), TypeError, "can't compare datetime.datetime to datetime.date"),
        (lambda r: r["d"] - pandas.Timestamp("1998-09-02"), TypeError, r"unsupported operand type\(s\) for -"),
        (lambda r: r["d"] + 1, NotImplementedError, r"\[MARLIX-\w+\]$"),
        (lambda r: r["d"] + r["d"], NotImplementedError, r"\[MARLIX-\w+\]$"),
        # to pandas the dates are objects, which hold no datetimes and no text
        (lambda r: r["d"].dt.year, AttributeError, "Can only use .dt accessor with datetimelike values"),
        (lambda r: r["e"].dt.strftime("%Y"), AttributeError, "Can only use .dt accessor with datetimelike values"),
        (lambda r: r["d"].str.len(), AttributeError, "Can only use .str accessor with string values!"),
    ],
    ids=[
        "ordered against a Timestamp", "ordered against a datetime", "less a Timestamp", "plus a number", "plus dates",
        "a field", "formatted", "a text method",
    ],
)
def test_dates_refuse_what_pandas_refuses(pd, engine, program, error, message):
    name = engine.new_table_name()
    engine.execute(_written(engine, DATES_TABLE, name))
    if error is not NotImplementedError:
        with pytest.raises(error, match=message):
            program(_reference(engine.con, name))
    with pytest.raises(error, match=message):
        program(engine.read(name))


def test_a_concat_where_a_frame_lacks_the_date_column_is_refused(pd, engine):
    # PostgreSQL's union refuses a DATE beside the untyped NULL of the other frame's rows.
    name = engine.new_table_name()
    engine.execute(_written(engine, DATES_TABLE, name))
    r = engine.read(name)
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-\w+\]$"):
        pd.concat([r, r[["i"]]])


DECIMAL_PROGRAMS = {
    # A quantile between two DECIMAL(18, 1) values kept one decimal: 6.3 for 6.375.
    "quantile": lambda r: r[["x", "h"]].quantile([0.1, 0.75]),
    "quotient": lambda r: r["h"] / 7,
    "product": lambda r: r["x"] * 0.3,
}


@pytest.mark.parametrize("engine", ["duckdb"], indirect=True)
@pytest.mark.parametrize("program", DECIMAL_PROGRAMS.values(), ids=DECIMAL_PROGRAMS.keys())
def test_duckdb_decimals_and_wide_integers_compute_as_the_floats_pandas_reads(pd, engine, program):
    name = engine.new_table_name()
    engine.execute(f"CREATE TABLE {name} AS SELECT (i % 7) * 1.5 AS x, CAST(i AS HUGEINT) * 3 AS h FROM range(40) r(i)")
    expected = program(_reference(engine.con, name))
    # In place, and copied from query text.
    assert_same_result(expected, program(engine.read(name)))
    assert_same_result(expected, program(engine.read(f"SELECT * FROM {name}")))


def test_a_deleted_null_no_longer_widens(pd, engine):
    name = engine.new_table_name()
    engine.execute(f"CREATE TABLE {name} (n BIGINT, b BOOLEAN)")
    engine.execute(f"INSERT INTO {name} VALUES (1, TRUE), (NULL, NULL), (2, FALSE)")
    engine.execute(f"DELETE FROM {name} WHERE n IS NULL")
    got = engine.read(name)
    assert list(got.dtypes) == ["int64", "bool"]
    assert_same_result(_reference(engine.con, name), got)


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
def test_postgres_probes_once_per_table_version(pd, engine, statements):  # noqa: F811
    name = engine.new_table_name()
    engine.execute(f"CREATE TABLE {name} (n BIGINT, s BIGINT NOT NULL)")
    engine.execute(f"INSERT INTO {name} SELECT i, i FROM generate_series(1, 3000) AS i")
    # The read probe tests n for a NULL (s is declared NOT NULL), one scan of the table; the
    # probe of a later read of the same version skips the test.
    before = postgres_rows_scanned(engine.con, name)
    with sent_during(statements) as first:
        assert list(engine.read(name).dtypes) == ["int64", "int64"]
    scanned = postgres_rows_scanned(engine.con, name)
    assert scanned - before >= 3000
    with sent_during(statements) as again:
        engine.read(name).head()._to_pandas()
    assert len(first) == 1 and len(again) == 2, (list(first), list(again))
    # (The head reads the rows of its first pages.)
    assert postgres_rows_scanned(engine.con, name) - scanned < 3000
    # A change moves the version: the next read looks again.
    engine.execute(f"INSERT INTO {name} VALUES (NULL, 3)")
    assert list(engine.read(name).dtypes) == ["float64", "int64"]
    # Inside a transaction that wrote, its own later writes leave the version as it is:
    # nothing kept is used there.
    with engine.con.transaction():
        engine.execute(f"DELETE FROM {name} WHERE n IS NULL")
        assert list(engine.read(name).dtypes) == ["int64", "int64"]
        engine.execute(f"INSERT INTO {name} VALUES (NULL, 4)")
        assert list(engine.read(name).dtypes) == ["float64", "int64"]


@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
def test_postgres_asks_an_index_whether_its_column_holds_null(pd, engine):
    # A nullable column that leads a B-tree index over every row is tested by the index: where
    # each column tested is one, the read probe reads no row of the table, and its answers
    # follow the table's changes. A partial index holds only some rows: its column is read.
    name = engine.new_table_name()
    engine.execute(f"CREATE TABLE {name} (n BIGINT, t TIMESTAMP, p BIGINT)")
    engine.execute(
        f"INSERT INTO {name} SELECT i, TIMESTAMP '2020-01-01' + i * INTERVAL '1 second', i FROM generate_series(1, 3000) AS i"
    )
    engine.execute(f"CREATE INDEX ON {name} (n)")
    engine.execute(f"CREATE INDEX ON {name} (t, n)")
    engine.execute(f"CREATE INDEX {name}_some ON {name} (p) WHERE p > 10")

    def dtypes_and_rows_scanned():
        before = postgres_rows_scanned(engine.con, name)
        dtypes = [str(dtype) for dtype in engine.read(name).dtypes]
        return dtypes, postgres_rows_scanned(engine.con, name) - before

    dtypes, scanned = dtypes_and_rows_scanned()
    assert dtypes == ["int64", "datetime64[ns]", "int64"] and scanned >= 3000
    # (Beyond the tests, the probe reads the first row, which tells whether there is one.)
    engine.execute(f"DROP INDEX {name}_some")
    engine.execute(f"CREATE INDEX ON {name} (p DESC)")
    assert dtypes_and_rows_scanned() == (["int64", "datetime64[ns]", "int64"], 1)
    engine.execute(f"UPDATE {name} SET t = NULL WHERE n = 2999")
    engine.execute(f"UPDATE {name} SET p = NULL WHERE n = 7")
    assert dtypes_and_rows_scanned() == (["int64", "datetime64[ns]", "float64"], 1)


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
def test_postgres_keeps_whether_a_text_column_holds_null_per_table_version(pd, engine, statements):  # noqa: F811
    # A test of each text is object where a missing text is there, else bool: the scan that
    # tells is kept while the table is unchanged, and asked again once it changed.
    name = engine.new_table_name()
    engine.execute(f"CREATE TABLE {name} (s TEXT, t TEXT)")
    engine.execute(f"INSERT INTO {name} VALUES ('ab', NULL), ('b', 'a')")

    def contains(column):
        test = engine.read(name)[column].str.contains("a")
        fetched = test._to_pandas()
        assert test.dtype == fetched.dtype
        return test.dtype, fetched.tolist()

    assert contains("s") == (bool, [True, False])
    with sent_during(statements) as again:
        assert contains("s") == (bool, [True, False])
        assert contains("t") == (object, [None, True])
    # t's scan only: no scan for a missing text of s, by a probe of the table or of the frame.
    assert sum("IS NULL) THEN 1" in statement or "IS NULL LIMIT 1" in statement for statement in again) == 1
    # The version the read found stands for the table as read: the test sends its fetch alone.
    frame = engine.read(name)
    with sent_during(statements) as tested:
        assert frame["s"].str.contains("a")._to_pandas().tolist() == [True, False]
    assert len(tested) == 1, tested
    engine.execute(f"UPDATE {name} SET s = NULL WHERE s = 'b'")
    assert contains("s") == (object, [True, None])


def _append_nulls(engine, name):
    appender = engine.con.appender(name)
    appender.append_row(None, None)
    appender.flush()


def _inside_a_rolled_back_transaction(engine, name):
    engine.execute("BEGIN")
    engine.execute(f"INSERT INTO {name} VALUES (NULL, NULL)")
    assert list(engine.read(name).dtypes) == ["float64", "object"]
    engine.execute("ROLLBACK")


def _own_tables_made_and_dropped(pd, engine, name):
    """Statements of marlix's own on its temporary tables alone: an upload, a copy of a query's
    rows, a pivot's saved rows and a user function's result, then their drops."""
    marlix.configure(default_connection=engine.con)
    uploaded = pd.DataFrame({"a": [1, 2]})
    copied = pd.read_sql(f"SELECT n FROM {name}", engine.con)
    frame = engine.read(name)
    pivoted = frame.assign(v=1).pivot_table(index="s", columns="n", values="v", aggfunc="sum")
    applied = frame["n"].apply(lambda value: value + 1)
    for result in (uploaded, copied, pivoted, applied):
        to_pandas(result)
    del uploaded, copied, pivoted, applied, frame, result
    gc.collect()
    # The drops go before the next statement.
    engine.con.execute("SELECT 1").fetchall()
    to_pandas(pd.DataFrame({"a": [1]}))


# Each way a DuckDB table changes between two reads: every one moves what the second read sees.
DUCKDB_WRITES = {
    "a statement": lambda engine, name: engine.execute(f"INSERT INTO {name} VALUES (NULL, NULL)"),
    "another connection": lambda engine, name: engine.con.cursor().execute(
        f"UPDATE {name} SET n = NULL, s = NULL WHERE n = 2"
    ),
    "a deletion, leaving a gap in the row ids": lambda engine, name: engine.execute(
        f"DELETE FROM {name} WHERE n = 1"
    ),
    "an appender": _append_nulls,
    "a transaction rolled back": _inside_a_rolled_back_transaction,
}


@pytest.mark.parametrize("engine", ["duckdb"], indirect=True)
@pytest.mark.parametrize("write", DUCKDB_WRITES.values(), ids=DUCKDB_WRITES.keys())
def test_duckdb_keeps_what_a_read_found_until_a_statement_may_change_the_table(pd, engine, statements, write):  # noqa: F811
    name = engine.new_table_name()
    engine.execute(f"CREATE TABLE {name} (n BIGINT, s TEXT)")
    engine.execute(f"INSERT INTO {name} VALUES (1, 'ab'), (2, 'b'), (3, 'a'), (4, 'ba')")

    def program(r):
        # The dtypes, the length, positions and whether a text column holds a missing value
        # (object where one is there, else bool) all come from what the read found.
        return r, len(r), r.iloc[1:3], r["s"].str.contains("a")

    def same(expected, got):
        assert list(got.dtypes) == list(expected.dtypes)
        for expected_part, got_part in zip(program(expected), program(got)):
            assert_same_result(expected_part, got_part)

    # The first read asks the table, the second once whether an outside writer could change it.
    same(_reference(engine.con, name), engine.read(name))
    same(_reference(engine.con, name), engine.read(name))
    _own_tables_made_and_dropped(pd, engine, name)
    with sent_during(statements) as again:
        got = engine.read(name)
        assert len(got) == 4
        got["s"].str.contains("a")
    assert again == []
    write(engine, name)
    same(_reference(engine.con, name), engine.read(name))
