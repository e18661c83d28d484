"""The Redshift engine connection and readers over the real client, through the proxy: the
session set-up, statements and their results, the upload of frames, and which engine
connection a read goes through."""

import gc
import logging
import re
import sys

import numpy as np
import pandas
import pytest

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.error_codes import MarlixError
from marlix.core.registry import EngineEnum, get_connection_type
from marlix.engines.redshift import connection as rs_connection
from marlix.engines.redshift.connection import MarlixRedshiftConnection
from marlix.engines.redshift.io import RedshiftIO


@pytest.fixture
def conn(redshift_con):
    return MarlixRedshiftConnection(redshift_con)


def test_set_up_of_the_session(redshift_connect, redshift_proxy):
    con = redshift_connect()
    con.autocommit = False
    sent = len(redshift_proxy.statements)
    conn = MarlixRedshiftConnection(con)
    # The set-up runs once: autocommit for good, and the session statements sent once.
    assert con.autocommit is True
    assert redshift_proxy.statements[sent:] == [
        "SET enable_case_sensitive_identifier TO true;",
        "SET extra_float_digits TO 2;",
    ]
    assert conn._dialect is MarlixRedshiftConnection(con)._dialect
    name = conn.create_temp_table_name()
    assert re.fullmatch("marlix_[a-z]{10}", name)
    con.close()


@pytest.mark.parametrize("value, echoed", [("true", True), ("TRUE", True), (" true", False), ("1", False), (None, False)])
def test_statements_are_echoed_only_when_asked(conn, monkeypatch, caplog, value, echoed):
    if value is None:
        monkeypatch.delenv("MARLIX_SHOW_SQL", raising=False)
    else:
        monkeypatch.setenv("MARLIX_SHOW_SQL", value)
    caplog.set_level(logging.INFO, logger=rs_connection.__name__)
    conn.run_query_and_return_dataframe("SELECT 1 AS one ", use_cache=False)
    messages = [r.getMessage() for r in caplog.records if r.name == rs_connection.__name__]
    expected = "*********** run redshift query ************\nSELECT 1 AS one \n*********** DONE run redshift query ************"
    assert messages == ([expected] if echoed else [])


def test_results_without_rows(conn):
    # A statement without a result set gives an empty frame; a result without rows keeps its
    # columns, with their case.
    assert conn.run_query_and_return_dataframe('CREATE TABLE "t" ("Id" BIGINT, "name" VARCHAR(10))', use_cache=False).shape == (0, 0)
    empty = conn.run_query_and_return_dataframe('SELECT "Id", "name" FROM "t"', use_cache=False)
    assert list(empty.columns) == ["Id", "name"] and len(empty) == 0
    assert conn.run_query_and_return_dataframe('DROP TABLE "t"', use_cache=False).shape == (0, 0)


def test_database_errors_are_passed_on(conn):
    with pytest.raises(Exception, match="does_not_exist"):
        conn.run_query_and_return_dataframe("SELECT * FROM does_not_exist", use_cache=False)
    # The connection goes on.
    assert conn.run_query_and_return_dataframe("SELECT 2 AS two", use_cache=False).iloc[0, 0] == 2


def test_upload_keeps_long_text_and_row_order(conn):
    long_text = "ü" * 300  # 600 bytes: more than Redshift's TEXT holds
    frame = pandas.DataFrame({"s": [long_text, "b", None, "a"], "n": [4, 3, 2, 1]})
    table = conn.materialize_pandas_dataframe_as_table(conn.create_temp_table_name(), frame, ORDER)
    got = conn.run_query_and_return_dataframe(f'SELECT * FROM "{table}" ORDER BY "{ORDER}"', use_cache=False)
    # The positions are sent as data, in the order column and as the row labels.
    assert got.to_dict("list") == {
        "s": [long_text, "b", None, "a"], "n": [4, 3, 2, 1], ORDER: [0, 1, 2, 3], LABELS: [0, 1, 2, 3]
    }


def test_reads_share_an_engine_connection_per_client_connection(redshift_con, redshift_connect, caplog, pd):
    caplog.set_level(logging.INFO, logger="client logger")
    RedshiftIO.marlix_redshift_connection = None
    frame = pandas.DataFrame({"a": [1, 2]})
    RedshiftIO.from_pandas(frame, redshift_con)
    first = RedshiftIO.marlix_redshift_connection
    RedshiftIO.read_sql("SELECT 1 AS a", redshift_con)
    assert RedshiftIO.marlix_redshift_connection is first
    assert not [r for r in caplog.records if "Resetting" in r.getMessage()]
    other = redshift_connect()
    RedshiftIO.from_pandas(frame, other)
    assert RedshiftIO.marlix_redshift_connection is not first
    assert [r.getMessage() for r in caplog.records if "Resetting" in r.getMessage()] == [
        "Resetting Redshift connection to new connection"
    ]
    other.close()


def test_read_parquet_is_refused_without_a_connection(redshift_con, tmp_path):
    RedshiftIO.marlix_redshift_connection = None
    with pytest.raises(NotImplementedError) as raised:
        RedshiftIO.read_parquet(str(tmp_path / "x.parquet"), redshift_con)
    assert MarlixError.MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED.value in str(raised.value)
    assert RedshiftIO.marlix_redshift_connection is None


def test_registry_tells_the_clients_apart(redshift_con, postgres_con):
    assert get_connection_type(redshift_con) is EngineEnum.REDSHIFT
    assert get_connection_type(postgres_con) is EngineEnum.POSTGRESQL


def test_a_missing_client_is_a_coded_error(monkeypatch):
    monkeypatch.setitem(sys.modules, "redshift_connector", None)
    with pytest.raises(ImportError, match=r"pip install marlix\[redshift\]") as raised:
        rs_connection.redshift_client()
    assert MarlixError.REDSHIFT_CLIENT_NOT_INSTALLED.value in str(raised.value)


def test_values_the_database_cannot_convert_are_value_errors(conn):
    with pytest.raises(ValueError, match="could not be converted"):
        conn.run_query_and_return_dataframe("SELECT CAST('x' AS BIGINT)", use_cache=False)
    assert np.dtype("int64") == conn.run_query_and_return_dataframe("SELECT CAST('7' AS BIGINT) AS n", use_cache=False)["n"].dtype


def test_a_listagg_past_its_limit_is_a_coded_refusal(conn):
    # Redshift's own error (the stand-in's STRING_AGG has no limit to meet).
    import redshift_connector

    def fetch(statement):
        raise redshift_connector.ProgrammingError({"S": "ERROR", "C": "XX000", "M": "Result size exceeds LISTAGG limit"})

    with pytest.raises(NotImplementedError, match=r"65535 bytes.*LISTAGG limit \[MARLIX-1001fd\]$"):
        conn.translating_errors(fetch, "SELECT 1")


@pytest.mark.parametrize("count", [0, 1, 10, 11, 1000])
def test_integer_series_numbers_each_row_once(conn, count):
    # Redshift's series is made of digit tables: the counts at a power of ten are its edges.
    rows = conn.run_query_and_return_results(conn._dialect.generate_integer_series_query(count, ["n", "m"]))
    assert sorted(rows) == [(i, i) for i in range(count)]


def test_a_read_copies_its_table_only_for_statements_that_number_its_rows(redshift_con, redshift_proxy, pd):
    # Redshift tells no user when a table last changed: a frame's copy, which numbers the rows,
    # is made afresh for each statement that reads the rows in their order. The read itself
    # and the answers that need no positions read the table where it is.
    cursor = redshift_con.cursor()
    cursor.execute('CREATE TABLE "copied" ("a" BIGINT)')
    cursor.execute('INSERT INTO "copied" VALUES (1), (2), (3)')
    cursor.close()

    def sent_while(run):
        sent = len(redshift_proxy.statements)
        result = run()
        statements = redshift_proxy.statements[sent:]
        return result, [s for s in statements if s.startswith("CREATE TEMP TABLE")], statements

    df, made, statements = sent_while(lambda: pd.read_sql("copied", redshift_con))
    read = [s for s in statements if not s.startswith("SET ")]
    assert not made and read and all('"copied"' in s and "ROW_NUMBER" not in s for s in read), statements
    cursor = redshift_con.cursor()
    cursor.execute('INSERT INTO "copied" VALUES (4)')
    cursor.close()
    # Answers that follow no row order: one statement each, over the table as it is now.
    in_any_order = [
        (len, 4),
        (lambda frame: int(frame.a.sum()), 10),
        (lambda frame: frame.a.nunique(), 4),
        (lambda frame: frame.groupby(frame.a % 2)["a"].sum().tolist(), [6, 4]),
        (lambda frame: frame.groupby("a").size().tolist(), [1, 1, 1, 1]),
    ]
    for program, answer in in_any_order:
        result, made, statements = sent_while(lambda: program(df))
        assert result == answer
        assert len(statements) == 1 and not made and '"copied"' in statements[0], statements
    # A frame that numbered no row goes without a DROP: its copy was never made.
    _, _, statements = sent_while(lambda: (pd.read_sql("copied", redshift_con).a.sum(), gc.collect()))
    assert not any(s.startswith("DROP") for s in statements), statements
    # Answers in the rows' order make the copy with their statement, afresh each time.
    copies = []
    for program, answer in [(lambda frame: frame.a.tolist(), [1, 2, 3, 4]), (lambda frame: frame.a.cumsum().tolist(), [1, 3, 6, 10])]:
        result, made, statements = sent_while(lambda: program(df))
        assert result == answer and len(made) == 1 and '"copied"' in made[0], statements
        copies.append(re.search('CREATE TEMP TABLE "([a-z_]+)"', made[0]).group(1))
        assert any(copies[-1] in s for s in statements if not s.startswith(("CREATE", "DROP")))
    assert copies[0] == copies[1]


# Floats that 15 significant digits, Redshift's default, would write alike: the session's
# setting keeps every digit of the texts that tagged values hold.
_CLOSE_FLOATS = pandas.DataFrame({"k": [1, 1, 1, 2], "x": [0.1 + 0.2, 0.3, 0.1 + 0.2, 1 / 3]})
_CLOSE_FLOAT_PROGRAMS = {
    "unique within groups": lambda d: d.groupby("k")["x"].unique(),
    "grouped by values of several kinds": lambda d: d.assign(m=[0.1 + 0.2, "a", 0.3, 0.3])
    .groupby("m", sort=False)["k"]
    .sum()
    .reset_index(drop=True),
}


@pytest.mark.parametrize("program", _CLOSE_FLOAT_PROGRAMS.values(), ids=_CLOSE_FLOAT_PROGRAMS.keys())
def test_tagged_floats_keep_every_digit(redshift_con, pd, program):
    from tests.harness import RedshiftEngine, run_program

    run_program(RedshiftEngine(redshift_con), _CLOSE_FLOATS, program)


# Redshift orders and compares text by its UTF-8 bytes (code points), case-sensitive, missing
# values last ascending and first descending, as pandas does: no collation is written, and the
# stand-in refuses PostgreSQL's.
_MIXED_TEXTS = pandas.DataFrame(
    {"s": ["b", "B", "a", "Z", "é", "É", "ä", None, "aa", "ß"], "n": range(10)}
)
_TEXT_PROGRAMS = {
    "sort": lambda d: d.sort_values("s"),
    "sort descending, missing first": lambda d: d.sort_values("s", ascending=False, na_position="first"),
    "comparison": lambda d: d[d["s"] < "a"],
    "comparison of columns": lambda d: d[d["s"] > d["s"].str.upper()],
    "lower-cased, sorted": lambda d: d.assign(t=d["s"].str.lower()).sort_values(["t", "n"]),
    "least": lambda d: d["s"].dropna().min(),
    "greatest": lambda d: d["s"].dropna().max(),
    "groups in order": lambda d: d.groupby("s")["n"].sum(),
}


@pytest.mark.parametrize("program", _TEXT_PROGRAMS.values(), ids=_TEXT_PROGRAMS.keys())
def test_text_sorts_and_compares_as_pandas_without_collations(redshift_con, redshift_proxy, pd, program):
    from tests.harness import RedshiftEngine, run_program

    sent = len(redshift_proxy.statements)
    run_program(RedshiftEngine(redshift_con), _MIXED_TEXTS, program)
    assert not [s for s in redshift_proxy.statements[sent:] if "COLLATE" in s.upper()]


# Texts holding the characters that mark a held list's pieces, blank and empty texts, Unicode
# whitespace, separators side by side and at the ends.
_LISTED_TEXTS = pandas.DataFrame(
    {"s": ["a,b c", "\x01,\x02\x03 \x01\x03", "", None, " \u3000\t", ",,", "é\u2003,x  y ", "one"], "n": range(8)}
)
_LIST_PROGRAMS = {
    "split": lambda d: d["s"].str.split(","),
    "split on whitespace": lambda d: d["s"].str.split(),
    "right split n": lambda d: d["s"].str.rsplit(",", n=1),
    "pieces counted": lambda d: d["s"].str.split(",").str.len(),
    "last word": lambda d: d["s"].str.split().str[-1],
    "second piece": lambda d: d["s"].str.split(",").str.get(1),
    "words joined": lambda d: d["s"].str.split().str.join(" | "),
}


@pytest.mark.parametrize("program", _LIST_PROGRAMS.values(), ids=_LIST_PROGRAMS.keys())
def test_lists_of_texts_held_in_a_text_read_back_as_pandas_lists(redshift_con, pd, program):
    from tests.harness import RedshiftEngine, run_program

    run_program(RedshiftEngine(redshift_con), _LISTED_TEXTS, program)


def test_a_split_by_a_pattern_refuses_a_text_holding_the_mark_character(redshift_con, pd):
    from tests.harness import RedshiftEngine, run_program

    split = lambda d: d["s"].str.split(r"[,\s]+")  # noqa: E731
    run_program(RedshiftEngine(redshift_con), _LISTED_TEXTS.drop(index=1).reset_index(drop=True), split)
    engine = RedshiftEngine(redshift_con)
    with pytest.raises(NotImplementedError, match="U\\+0001"):
        split(engine.read(engine.load(_LISTED_TEXTS)))._to_pandas()


def test_ascii_encoding_replaces_leaves_out_or_refuses_what_ascii_lacks(redshift_con, pd):
    from tests.harness import RedshiftEngine, check_ascii_encoding

    check_ascii_encoding(RedshiftEngine(redshift_con))
