"""The SQL Server connection, readers and writer against the fake client: every statement sent
is checked as T-SQL by the fake, and answered through DuckDB."""

import logging
import re

import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core import registry
from marlix.core.io import DBMSIO
from marlix.engines.mssql.connection import (
    MSSQLConnection,
    dbapi_to_pandas,
    pandas_dtype_of,
)
from marlix.engines.mssql.io import MSSQLIO
from tests.engines.mssql import fake_pymssql


def as_pandas(tree):
    return DBMSIO.create_query_compiler_from_query_tree(tree).to_pandas()


FRAME = pandas.DataFrame(
    {
        "n": [1, 2**53 + 1, -3],
        "x": [0.5, np.nan, 1e300],
        "s": ["it's", None, "Zürich \\ ]"],
        "b": [True, False, True],
        "t": pandas.to_datetime(
            ["2021-01-02 03:04:05.123456", None, "1999-12-31 00:00:00.000000"]
        ),
        "a]b": [1, 2, 3],
    }
)


def test_an_uploaded_frame_reads_back_as_it_went_in(mssql_con):
    result = as_pandas(MSSQLIO.from_pandas(FRAME, mssql_con))
    tm.assert_frame_equal(result, FRAME)
    # The fake refused any statement that is not T-SQL; the final fetch is limited after its order.
    fetch = [s for s in mssql_con.statements if "FETCH NEXT 10001 ROWS ONLY" in s]
    assert len(fetch) == 1 and fetch[0].startswith("SELECT [")
    assert fetch[0].endswith("OFFSET 0 ROWS FETCH NEXT 10001 ROWS ONLY")
    assert any(s.startswith("CREATE TABLE [#marlix_") for s in mssql_con.statements)


def test_read_sql_of_a_table_and_of_a_query(mssql_con):
    mssql_con._db.execute("CREATE TABLE t (a BIGINT, s VARCHAR)")
    mssql_con._db.execute("INSERT INTO t VALUES (1, 'x'), (2, NULL)")
    table = as_pandas(MSSQLIO.read_sql("t", mssql_con))
    tm.assert_frame_equal(table, pandas.DataFrame({"a": [1, 2], "s": ["x", None]}))
    query = as_pandas(
        MSSQLIO.read_sql("SELECT a * 10 AS b FROM t WHERE a > 1", mssql_con)
    )
    tm.assert_frame_equal(query, pandas.DataFrame({"b": [20]}))
    # A query is read as a derived table, never pasted where a table name goes.
    assert any(
        "FROM (SELECT a * 10 AS b FROM t WHERE a > 1) AS MARLIX_INPUT" in s
        for s in mssql_con.statements
    )
    # A change to the table is seen by the next read: no copy is reused.
    mssql_con._db.execute("INSERT INTO t VALUES (3, 'z')")
    assert as_pandas(MSSQLIO.read_sql("t", mssql_con))["a"].tolist() == [1, 2, 3]


def test_to_sql_into_the_same_and_another_connection(mssql_con):
    frame = DBMSIO.create_query_compiler_from_query_tree(
        MSSQLIO.from_pandas(FRAME[["n", "s"]], mssql_con)
    )
    frame._dataframe.to_sql(name="dbo.out]x", con=mssql_con, index=False)
    assert any(
        s.startswith("CREATE TABLE [dbo].[out]]x] ([n] BIGINT, [s] NVARCHAR(MAX))")
        for s in mssql_con.statements
    )
    with pytest.raises(ValueError, match="already exists"):
        frame._dataframe.to_sql(name="dbo.out]x", con=mssql_con, index=False)
    # "replace": the new table is written in full, then takes the old one's name by sp_rename.
    first_row = DBMSIO.create_query_compiler_from_query_tree(
        MSSQLIO.from_pandas(FRAME[["n", "s"]].iloc[:1], mssql_con)
    )
    first_row._dataframe.to_sql(
        name="dbo.out]x", con=mssql_con, index=False, if_exists="replace"
    )
    assert mssql_con._db.execute('SELECT n, s FROM dbo."out]x"').fetchall() == [
        (1, "it's")
    ]
    assert any(s.startswith("EXECUTE sp_rename N'[dbo].[") for s in mssql_con.statements)
    other = fake_pymssql.connect(autocommit=True)
    MSSQLIO.to_sql(frame, name="copy", con=other, index=False)
    written = other._db.execute('SELECT n, s FROM "copy" ORDER BY n').fetchall()
    assert written == sorted(zip(FRAME["n"], FRAME["s"]))
    other.close()


def test_the_users_transaction_and_autocommit_setting_are_left_alone():
    # pymssql's default: not in autocommit mode.
    mssql_con = fake_pymssql.connect()
    assert mssql_con.autocommit_state is False
    as_pandas(MSSQLIO.from_pandas(FRAME[["n"]], mssql_con))
    # Without a transaction of the user's, each engine statement's own one is committed.
    assert (
        mssql_con.autocommit_state is False
        and mssql_con.commits > 0
        and mssql_con.trancount == 0
    )
    mssql_con.cursor().execute(
        "SELECT 1 AS a"
    )  # the user's statement opens a transaction
    commits = mssql_con.commits
    as_pandas(MSSQLIO.from_pandas(FRAME[["n"]], mssql_con))
    assert mssql_con.commits == commits and mssql_con.trancount == 1
    mssql_con.close()


def test_a_read_after_a_column_was_dropped_leaves_no_transaction_open(mssql_con, pd):
    # A later read asks the tests for a NULL of the last one beside the table's columns: a test
    # of a column dropped since fails to compile, which opens no transaction, and the read asks
    # the table as it is. Not in autocommit mode, each statement's own transaction is committed.
    mssql_con.autocommit(False)
    mssql_con._db.execute("CREATE TABLE t (a BIGINT, s VARCHAR)")
    mssql_con._db.execute("INSERT INTO t VALUES (1, 'p'), (NULL, 'q')")
    assert pd.read_sql("t", mssql_con)._to_pandas()["a"].dtype == "float64"
    mssql_con._db.execute("ALTER TABLE t DROP COLUMN a")
    tm.assert_frame_equal(pd.read_sql("t", mssql_con)._to_pandas(), pandas.DataFrame({"s": ["p", "q"]}))
    assert mssql_con.trancount == 0


def test_statements_without_rows_and_client_errors(mssql_con):
    engine = MSSQLConnection(mssql_con)
    engine.run_query_and_return_results("CREATE TABLE [#e] ([a] BIGINT)")
    empty = engine.run_query_and_return_results("INSERT INTO [#e] ([a]) VALUES (1)")
    assert empty == []
    assert engine.run_query_and_return_results("SELECT 1 AS a, N'x' AS b") == [(1, "x")]
    with pytest.raises(fake_pymssql.ProgrammingError, match="not T-SQL"):
        engine.run_query_and_return_results("SELECT a FROM t LIMIT 1")

    class Failing(fake_pymssql.Cursor):
        def fetchall(self):
            raise self.error

    for error in (
        fake_pymssql.ProgrammingError(fake_pymssql.NO_RESULTSET),
        fake_pymssql.OperationalError("lost"),
    ):
        cursor = Failing(mssql_con)
        cursor.error = error
        mssql_con.cursor = lambda cursor=cursor: cursor
        with pytest.raises(type(error)):
            engine.run_query_and_return_results("SELECT 1 AS a")


@pytest.mark.parametrize(
    "system_type, dtype",
    [
        ("bigint", "int64"),
        ("bit", "bool"),
        ("float", "float64"),
        ("real", "float32"),
        ("datetime2(7)", "datetime64[ns]"),
        ("datetime", "datetime64[ns]"),
        ("nvarchar(50)", "object"),
        ("varchar(max)", "object"),
        ("decimal(18,2)", "object"),
        ("timestamp", "object"),
        ("money", "object"),
        ("geography", "object"),
        # an instant with an offset of its own, shown in UTC
        ("datetimeoffset(7)", pandas.DatetimeTZDtype("ns", "UTC")),
    ],
)
def test_described_types(system_type, dtype):
    assert pandas_dtype_of(system_type) == pandas.api.types.pandas_dtype(dtype)


def test_dates_are_datetime_date_objects_as_read_sql_keeps_them():
    from marlix.core.common import DATES_DTYPE

    assert pandas_dtype_of("date") is DATES_DTYPE


def test_instants_of_several_offsets_come_back_in_utc():
    import datetime

    east = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
    rows = [(datetime.datetime(2024, 3, 10, 12, 0, tzinfo=east),), (None,),
            (datetime.datetime(2024, 3, 10, 6, 30, tzinfo=datetime.timezone.utc),)]
    frame = dbapi_to_pandas(rows, [("z", 4)], [pandas_dtype_of("datetimeoffset(7)")])
    expected = pandas.Series(pandas.to_datetime(["2024-03-10 06:30", None, "2024-03-10 06:30"]).tz_localize("UTC"))
    pandas.testing.assert_series_equal(frame["z"], expected, check_names=False)


def test_result_conversion_keeps_whole_numbers_and_casts_by_position():
    big = 2**53 + 1
    rows = [(big, True, 1.5, "a"), (2, False, None, None)]
    description = [("n", 3), ("b", 3), ("x", 3), ("x", 1)]
    frame = dbapi_to_pandas(
        rows,
        description,
        [np.dtype("int64"), np.dtype("bool"), np.dtype("float64"), np.dtype("O")],
    )
    assert frame.iloc[0, 0] == big and frame.dtypes.iloc[0] == np.dtype("int64")
    assert frame.dtypes.tolist() == [
        np.dtype("int64"),
        np.dtype("bool"),
        np.dtype("float64"),
        np.dtype("O"),
    ]
    assert dbapi_to_pandas([], None).shape == (0, 0)
    assert list(dbapi_to_pandas([], [("a", 3), ("b", 1)]).columns) == ["a", "b"]


def test_readers_registry_and_missing_client(mssql_con, monkeypatch, caplog):
    assert registry.get_connection_type(mssql_con) is registry.EngineEnum.MSSQL
    with pytest.raises(
        NotImplementedError,
        match=r"^read_parquet\(\) is not supported on MSSQL yet: .* \[MARLIX-1000fc\]$",
    ):
        MSSQLIO.read_parquet("x.parquet", mssql_con)
    caplog.set_level(logging.INFO, logger="client logger")
    first = MSSQLIO.from_pandas(FRAME[["n"]], mssql_con)._conn
    assert MSSQLIO.from_pandas(FRAME[["n"]], mssql_con)._conn is first
    other = fake_pymssql.connect()
    assert MSSQLIO.from_pandas(FRAME[["n"]], other)._conn is not first
    assert [r.getMessage() for r in caplog.records] == [
        "Resetting MSSQL connection to new connection"
    ]
    monkeypatch.setitem(__import__("sys").modules, "pymssql", None)
    with pytest.raises(
        ModuleNotFoundError, match=r"pip install marlix\[mssql\]`? \[MARLIX-1001f5\]"
    ):
        MSSQLConnection(other)
    other.close()


def test_show_sql_logs_each_statement(mssql_con, monkeypatch, caplog):
    caplog.set_level(logging.INFO, logger="marlix.engines.mssql.connection")
    engine = MSSQLConnection(mssql_con)
    for value, logged in (("TRUE", True), ("1", False)):
        caplog.clear()
        monkeypatch.setenv("MARLIX_SHOW_SQL", value)
        engine.run_query_and_return_results("SELECT 1 AS a")
        assert (
            any(
                "Run MSSQL query" in r.getMessage()
                and "SELECT 1 AS a" in r.getMessage()
                for r in caplog.records
            )
            is logged
        )


def test_spreads_read_centred_values_and_a_product_past_the_largest_float_is_refused(mssql_con, pd):
    """A variance, deviation or standard error is taken of values less their mean, which keeps
    the digits of values far from zero whatever sum the server forms; pandas' infinite product
    is refused with its code, as no SQL Server float holds it."""
    from tests.harness import MSSQLEngine

    engine = MSSQLEngine(mssql_con)
    frame = pandas.DataFrame(
        {"x": [1e9 + 0.1, 1e9 + 0.2, np.nan, 1e9 + 0.5], "y": [1e300, 1e10, 2.0, -1.0], "g": ["a", "b", "a", "a"]}
    )
    df = engine.read(engine.load(frame))
    sent = len(mssql_con.statements)
    for spread in ("var", "std", "sem"):
        tm.assert_series_equal(getattr(df[["x"]], spread)()._to_pandas(), getattr(frame[["x"]], spread)())
    spreads = [s for s in mssql_con.statements[sent:] if "STDEV(" in s or "VAR(" in s]
    centred = re.compile(r"\bAS FLOAT\) - AVG\(CAST\(\[\w+\] AS FLOAT\)\) OVER \(\) AS (\[_MARLIX_WINDOW_\d+_\])")
    assert len(spreads) == 3
    for statement in spreads:
        [window] = centred.findall(statement)
        assert re.search(rf"\b(?:VAR|STDEV)\(CAST\({re.escape(window)} AS FLOAT\)\)", statement), statement
    # A group's values are centred on the group's mean.
    sent = len(mssql_con.statements)
    tm.assert_series_equal(df.groupby("g")["x"].std()._to_pandas(), frame.groupby("g")["x"].std())
    assert any("AS FLOAT)) OVER (PARTITION BY [" in s and "STDEV(" in s for s in mssql_con.statements[sent:])
    with pytest.raises(NotImplementedError, match=r"product past the largest float.*\[MARLIX-"):
        df["y"].prod()
    assert df["y"].iloc[1:].prod() == frame["y"].iloc[1:].prod()


# A statement that stops on a text the dialect wrote into it: the user gets marlix's words and
# code, none of the server's or the client's around them.
STOPPED_STATEMENTS = {
    "division by zero": (
        lambda df: df["x"] / df["y"],
        NotImplementedError,
        r"A division by zero, which pandas answers with an infinity or NaN, is not supported on SQL Server, "
        r"whose floats hold neither \[MARLIX-10011d\]",
    ),
    "NaN to int": (
        lambda df: df["x"].astype(int),
        pandas.errors.IntCastingNaNError,
        r"Cannot convert non-finite values \(NA or inf\) to integer: non-finite value NaN \[MARLIX-400060\]",
    ),
    "text to int": (
        lambda df: df["k"].astype(int),
        ValueError,
        r"A value could not be converted: it's b \[MARLIX-400060\]",
    ),
    "text to float": (
        lambda df: df["k"].astype(float),
        ValueError,
        r"A value could not be converted: it's b \[MARLIX-400060\]",
    ),
    "text to datetime": (
        lambda df: df["k"].astype("datetime64[ns]"),
        ValueError,
        r"A value could not be converted: 1 \[MARLIX-400060\]",
    ),
}


@pytest.mark.parametrize("program, error, message", STOPPED_STATEMENTS.values(), ids=STOPPED_STATEMENTS.keys())
def test_a_stopped_statement_gives_marlix_message_alone(mssql_con, pd, program, error, message):
    from tests.harness import MSSQLEngine

    engine = MSSQLEngine(mssql_con)
    frame = pandas.DataFrame({"x": [1.0, np.nan], "y": [0.0, 1.0], "k": ["1", "it's b"]})
    with pytest.raises(error, match=f"^{message}$"):
        program(engine.read(engine.load(frame)))._to_pandas()


@pytest.mark.parametrize(
    "server_message, error, message",
    [
        (
            "Conversion failed when converting the nvarchar value 'A pattern \u00e9: \"x\" is not supported "
            "[MARLIX-10011d]' to data type int.",
            NotImplementedError,
            r'A pattern \u00e9: "x" is not supported \[MARLIX-10011d\]',
        ),
        (
            "Conversion failed when converting the nvarchar value 'a value that does not convert: \u00e9' to data "
            "type bigint.",
            ValueError,
            r"A value could not be converted: \u00e9 \[MARLIX-400060\]",
        ),
    ],
)
def test_the_clients_form_of_a_stopped_statement(mssql_con, server_message, error, message):
    """The client gives the server's message as UTF-8 bytes beside its number, after which it
    adds words of its own."""
    engine = MSSQLConnection(mssql_con)
    raised = fake_pymssql.OperationalError(
        245,
        (
            server_message + "DB-Lib error message 20018, severity 16:\nGeneral SQL Server error: Check messages "
            "from the SQL Server\n"
        ).encode(),
    )

    def fetch(query):
        raise raised

    with pytest.raises(error, match=f"^{message}$"):
        engine.translating_errors(fetch, "SELECT 1 AS a")


def test_a_datetime_beyond_pandas_nanoseconds_is_refused_at_the_read():
    # DATETIME2 holds the years 1 to 9999: Timestamp.max moved on a day is held by the server.
    import datetime

    rows = [(datetime.datetime(2262, 4, 12),), (None,)]
    with pytest.raises(OverflowError, match=r"beyond what pandas' nanoseconds hold.*\[MARLIX-"):
        dbapi_to_pandas(rows, [("t", 4)], [pandas_dtype_of("datetime2(7)")])


@pytest.mark.parametrize(
    "texts, format",
    [
        (["04/03/2021 05:06", None, "31/12/1999 23:59"], "%d/%m/%Y %H:%M"),
        (["2021.03.04", "1999.12.31"], "%Y.%m.%d"),
        (["20210304T050607"], "%Y%m%dT%H%M%S"),
        # A fraction of a second ends the text (the stand-in keeps six of the seven digits DATETIME2 holds).
        (["04/03/2021 05:06:07.12", None, "31/12/1999 00:00:01.000001", "01/01/2000 00:00:00.5"], "%d/%m/%Y %H:%M:%S.%f"),
    ],
)
def test_to_datetime_with_a_format_reads_fields_by_their_places(mssql_con, pd, texts, format):
    from tests.harness import MSSQLEngine

    engine = MSSQLEngine(mssql_con)
    frame = pandas.DataFrame({"t": texts})
    got = pd.to_datetime(engine.read(engine.load(frame))["t"], format=format)._to_pandas()
    tm.assert_series_equal(got, pandas.to_datetime(frame["t"], format=format))


def test_to_datetime_with_a_format_refuses_what_it_would_read_otherwise(mssql_con, pd):
    from tests.harness import MSSQLEngine

    engine = MSSQLEngine(mssql_con)
    df = engine.read(engine.load(pandas.DataFrame({"t": ["04/03/2021", "4/3/2021"]})))
    # pandas reads the day and month without their zeros too.
    with pytest.raises(NotImplementedError, match=r"another shape than its format.*\[MARLIX-10011d\]"):
        pd.to_datetime(df["t"], format="%d/%m/%Y")._to_pandas()
    with pytest.raises(NotImplementedError, match=r"MARLIX-100131"):
        pd.to_datetime(df["t"], format="%d %b %Y")
    # A fraction is read at the end of the format only; DATETIME2 holds seven of the nine digits
    # pandas reads, and a blank after them or no digit is no fraction pandas reads.
    with pytest.raises(NotImplementedError, match=r"MARLIX-100131"):
        pd.to_datetime(df["t"], format="%H:%M:%S.%f %d/%m/%Y")
    for text in ("04/03/2021 05:06:07.12345678", "04/03/2021 05:06:07.12 ", "04/03/2021 05:06:07."):
        fractions = engine.read(engine.load(pandas.DataFrame({"t": [text]})))
        with pytest.raises(NotImplementedError, match=r"another shape than its format.*\[MARLIX-10011d\]"):
            pd.to_datetime(fractions["t"], format="%d/%m/%Y %H:%M:%S.%f")._to_pandas()


# Spans past 2**53 nanoseconds (a float holds them no longer exactly), negative, zero, missing.
SPANS = pandas.DataFrame(
    {
        "d": pandas.to_timedelta(["300 days 00:00:00.000000001", "-1 ns", None, "0 s"]),
        "t": pandas.to_datetime(["2020-01-01 00:00:00", "2021-06-01 12:00:00", "2022-01-01 00:00:00", None]),
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df,
        lambda df: df[df["d"] > pandas.Timedelta("-1 day")],
        lambda df: df["d"].sum(),
        lambda df: df["d"].min(),
        lambda df: df["d"] + pandas.Timedelta("1 us"),
        lambda df: df["t"] - pandas.Timestamp("2020-01-01"),
        lambda df: df["t"] + pandas.Timedelta("1 us"),
        lambda df: df.assign(e=pandas.Timedelta("2 days")),
    ],
    ids=["read", "compared with a span", "sum", "min", "plus a span", "difference of datetimes", "datetime plus a span", "a span assigned"],
)
def test_time_spans_are_held_as_their_nanoseconds(mssql_con, pd, program):
    """T-SQL has no span type: an upload's span is its nanoseconds in BIGINT, a span literal
    too, and the plan's dtype reads them back exactly."""
    import marlix
    from tests.harness import assert_same_result

    marlix.configure(default_connection=mssql_con)
    assert_same_result(program(SPANS), program(pd.DataFrame(SPANS)))
    [create] = [s for s in mssql_con.statements if s.startswith("CREATE TABLE [#marlix_")]
    assert re.match(r"CREATE TABLE \[#marlix_\w+\] \(\[\w+\] BIGINT, \[\w+\] DATETIME2, ", create)


def test_a_read_copies_its_table_only_for_statements_that_number_its_rows(mssql_con, pd):
    # SQL Server tells no version of a table's rows: a frame's copy, which numbers them, is
    # made for each statement that reads the rows in their order. The read itself and the
    # answers that need no positions read the table where it is.
    mssql_con._db.execute("CREATE TABLE t (a BIGINT)")
    mssql_con._db.execute("INSERT INTO t VALUES (1), (2), (3)")
    mssql_con._db.execute("CREATE TABLE e (a BIGINT, x DOUBLE)")

    def sent_while(run):
        sent = len(mssql_con.statements)
        result = run()
        statements = mssql_con.statements[sent:]
        return result, [s for s in statements if " INTO [#marlix_" in s], statements

    df, made, read = sent_while(lambda: pd.read_sql("t", mssql_con))
    empty = pd.read_sql("e", mssql_con)
    assert not made and read and not any("ROW_NUMBER" in s for s in read), read
    # The first read asks the columns beside whether the table has a row, then whether "a"
    # holds a NULL; a later one asks all of it again in one statement.
    assert len(read) == 2, read
    assert len(sent_while(lambda: pd.read_sql("t", mssql_con))[2]) == 1
    mssql_con._db.execute("INSERT INTO t VALUES (4)")
    for program, answer in [(len, 4), (lambda frame: int(frame.a.sum()), 10), (lambda frame: frame.groupby("a").size().tolist(), [1] * 4)]:
        result, made, statements = sent_while(lambda: program(df))
        assert result == answer and len(statements) == 1 and not made, statements
    # Whether a table has a row, which its read tells without a copy's count, gives an empty
    # frame's results pandas' dtypes, and a merge of it needs no count.
    expected = pandas.DataFrame({"a": pandas.Series([], dtype="int64"), "x": pandas.Series([], dtype="float64")})
    assert empty.groupby("a").x.idxmin()._to_pandas().dtype == expected.groupby("a").x.idxmin().dtype
    result, _, statements = sent_while(lambda: empty.merge(empty, on="a").a.sum())
    assert result == 0 and len(statements) == 1, statements
    result, made, _ = sent_while(lambda: df.a.tolist())
    assert result == [1, 2, 3, 4] and len(made) == 1
