"""The Snowflake engine connection over a fake of the connector: the session set-up, running
statements, converting results, the probes, staging, loads, the export and user functions."""

import base64
import gzip
import logging
import os

import cloudpickle
import numpy as np
import pandas
import pytest
from snowflake.connector.errors import ProgrammingError

from marlix.core import common
from marlix.core.common import APPLY_FUNCTION
from marlix.engines.snowflake import connection as sf
from marlix.engines.snowflake import user_functions
from marlix.engines.snowflake.connection import MarlixSnowflakeConnection
from tests.engines.snowflake.fake_connector import COPY_COLUMNS, NO_FILE_COPIED, Column, FakeSnowflake

SET_UP = [
    "ALTER SESSION SET STATEMENT_TIMEOUT_IN_SECONDS=600",
    "ALTER SESSION SET QUERY_TAG='MARLIX QUERY'",
    "ALTER SESSION SET ABORT_DETACHED_QUERY=TRUE;",
    "SELECT CURRENT_DATABASE()",
    "SELECT CURRENT_SCHEMA()",
]


# --- session set-up ------------------------------------------------------------------------


# A configured time-out, none, and no configuration at all (the default time-out).
@pytest.mark.parametrize("timeout, sent", [(600, SET_UP), (None, SET_UP[1:]), ("unconfigured", SET_UP)])
def test_set_up_statements_in_order(fake_con, make_connection, timeout, sent):
    configuration = None if timeout == "unconfigured" else common.ExecutionConfiguration(10000, True, timeout, None, False)
    common.set_execution_configuration(configuration)
    connection = make_connection(clear=False)
    assert fake_con.statements == sent
    assert fake_con.cursors == 1
    assert (connection._database, connection._schema) == ("DB", "PUBLIC")


def test_session_without_database_or_schema(fake_con, make_connection):
    fake_con.answer(r"^SELECT CURRENT_(DATABASE|SCHEMA)", rows=[(None,)])
    connection = make_connection()
    assert connection._database is None and connection._schema is None


def test_no_dialect_is_refused_before_a_cursor(fake_con):
    with pytest.raises(RuntimeError, match=r"Dialect not set for connection \[MARLIX-500015\]"):
        MarlixSnowflakeConnection(fake_con, None)
    assert fake_con.cursors == 0


def test_connections_share_the_default_dialect():
    one, two = FakeSnowflake(), FakeSnowflake()
    assert MarlixSnowflakeConnection.__init__.__defaults__[0] is MarlixSnowflakeConnection._default_dialect
    assert isinstance(MarlixSnowflakeConnection._default_dialect, sf.snowflake_dialect)
    one.close(), two.close()


@pytest.mark.parametrize("value, echoed", [("TRUE", True), ("True", True), ("1", False), ("yes", False)])
def test_show_sql_is_read_for_every_statement(make_connection, monkeypatch, caplog, value, echoed):
    connection = make_connection()
    monkeypatch.setenv("MARLIX_SHOW_SQL", value)
    with caplog.at_level(logging.INFO, logger=sf.logger.name):
        connection.run_query("SELECT 1")
    shown = [r.message for r in caplog.records if "run snowflake query" in r.message]
    assert shown == (["*********** run snowflake query ************\nSELECT 1\n*********** DONE run snowflake query ************"] if echoed else [])


# --- running statements and converting results --------------------------------------------


def test_statement_time_out_is_coded_with_the_stored_timeout(fake_con, make_connection):
    connection = make_connection()
    common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 5, None, False))
    fake_con.answer("SLOW", error=630)
    with pytest.raises(RuntimeError, match=r"^Snowflake query timed out after 600 second\(s\)\..*\[MARLIX-300010\]$") as raised:
        connection.run_query_and_return_results("SELECT SLOW")
    assert isinstance(raised.value.__cause__, ProgrammingError) and raised.value.__cause__.errno == 630


def test_other_errors_pass_unchanged(fake_con, make_connection):
    connection = make_connection()
    fake_con.answer("BAD", error=1003)
    with pytest.raises(ProgrammingError) as raised:
        connection.run_query("SELECT BAD")
    assert raised.value.errno == 1003


def test_result_types_are_repaired_from_the_metadata(fake_con, make_connection):
    frame = pandas.DataFrame(
        {
            "small": np.array([1, 2], dtype="int8"),
            "mid": np.array([1, 2], dtype="int16"),
            "dec": np.array([__import__("decimal").Decimal("1.25"), None], dtype=object),
            "day": np.array([__import__("datetime").date(2020, 1, 2), None], dtype=object),
            "arr": ["[1, 2]", None],
            "obj": ['{"a": 1}', '{"_marlix_python_object_type": "pandas.Interval", "data": {"left": 0, "right": 5, "closed": "right"}}'],
            "var": ['"text"', "null"],
            "txt": ["x", None],
        }
    )
    description = [
        Column("small", 0, 38, 0), Column("mid", 0, 38, 0), Column("dec", 0, 12, 2), Column("day", 3),
        Column("arr", 10), Column("obj", 9), Column("var", 5), Column("txt", 2),
    ]  # fmt: skip
    fake_con.answer("RESULT", frame=frame, description=description)
    df = make_connection()._run_query_and_return_dataframe_uncached("SELECT RESULT")
    assert df["small"].dtype == "int64" and df["mid"].dtype == "int64"
    assert df["dec"].dtype == "float64" and df["dec"].iloc[0] == 1.25 and np.isnan(df["dec"].iloc[1])
    # Dates stay the Python dates pandas.read_sql holds.
    assert df["day"].tolist() == [__import__("datetime").date(2020, 1, 2), None]
    assert df["arr"].iloc[0] == [1, 2] and df["arr"].iloc[1] is None
    # A user's own object comes back decoded; a tagged one as the object it stands for.
    assert df["obj"].iloc[0] == {"a": 1} and df["obj"].iloc[1] == pandas.Interval(0, 5, closed="right")
    assert df["var"].tolist() == ["text", None]
    assert df["txt"].tolist() == ["x", None]


def test_a_timestamp_beyond_nanoseconds_is_kept_as_an_object_and_refused_as_a_datetime(fake_con, make_connection):
    # Snowflake holds years up to 9999; the result's batch gives them in microseconds.
    beyond = pandas.Series(np.array(["2262-04-12T00:00:00", "2020-01-01T00:00:00"], dtype="datetime64[us]"))
    fake_con.answer("RESULT", frame=pandas.DataFrame({"t": beyond}), description=[Column("t", 8)])
    df = make_connection()._run_query_and_return_dataframe_uncached("SELECT RESULT")
    assert df["t"].dtype == object and df["t"].iloc[0] == pandas.Timestamp("2262-04-12")
    # Where the plan holds nanosecond datetimes (Timestamp.max plus a day), pandas' overflow.
    with pytest.raises(OverflowError, match=r"beyond what pandas' nanoseconds hold.*\[MARLIX-"):
        sf._with_node_dtype(df["t"], np.dtype("datetime64[ns]"))


def test_a_table_s_dates_and_bytes_are_typed_objects(fake_con, make_connection):
    # pandas.read_sql holds a DATE column as Python dates and a BINARY one as bytes: a read
    # promises those, whatever dtypes the connector's frame would give them.
    frame = pandas.DataFrame({"d": [None], "b": [None], "n": np.array([1], dtype="int8"), "_MARLIX_ROW_NUMBER_": [0]})
    description = [Column("d", 3), Column("b", 11), Column("n", 0, 38, 0), Column("_MARLIX_ROW_NUMBER_", 0, 38, 0)]
    fake_con.answer(r'SELECT \* FROM "T" LIMIT 1', frame=frame, description=description)
    names, dtypes = make_connection().get_temp_table_metadata("T")
    assert names == ["d", "b", "n"]
    assert dtypes[:2] == [common.DATES_DTYPE, common.BYTES_DTYPE]
    assert [common.holds_dates(dtypes[0]), dtypes[1].metadata, dtypes[2]] == [True, {"values": "bytes"}, np.dtype("int64")]


def test_unknown_tag_fails_the_fetch(fake_con, make_connection):
    fake_con.answer("RESULT", frame=pandas.DataFrame({"o": ['{"_marlix_python_object_type": "other", "data": 1}']}),
                    description=[Column("o", 9)])  # fmt: skip
    with pytest.raises(RuntimeError, match=r"Cannot deserialize JSON object of type other \[MARLIX-20006c\]"):
        make_connection()._run_query_and_return_dataframe_uncached("SELECT RESULT")


# --- probes -------------------------------------------------------------------------------


class _Node:
    def __init__(self, names, sql="SELECT * FROM T", labels=()):
        self._names, self._sql, self._labels = list(names), sql, list(labels)

    def generate_sql(self):
        return self._sql

    def get_column_names(self):
        return self._names

    def get_row_labels_column_names(self):
        return self._labels

    def get_root(self):
        return self


@pytest.mark.parametrize(
    "rows, kept",
    [([(True, False, True)], ["a", "c"]), ([(False, False, False)], []), ([], ["a", "b", "c"])],
    ids=["some", "none", "no rows keeps every column"],
)
def test_project_columns(fake_con, make_connection, rows, kept):
    fake_con.answer("INNER_QUERY", rows=rows)
    connection = make_connection()
    assert connection.get_project_columns(_Node("abc"), "sel") == kept
    assert fake_con.statements[-1].endswith("LIMIT 1")


@pytest.mark.parametrize("most, n, expected", [(2, -1, 2), (2, 0, 2), (2, 1, 1), (2, 2, 2), (2, 5, 2), (None, 0, -1)])
def test_max_str_splits(fake_con, make_connection, monkeypatch, most, n, expected):
    connection = make_connection()
    monkeypatch.setattr(type(connection), "split_expression", lambda self, column, pat, n, function: "SPLIT(x)")
    fake_con.answer("ARRAY_SIZE", rows=[(most,)])
    assert connection.get_max_str_splits(_Node(["s"]), "s", None, n) == expected


def test_copy_of_a_table_is_made_again_once_it_changed(fake_con, make_connection):
    """A read copies the user's table; a later statement over the copy keeps it while the
    table's last change is no later than the copy, and makes it afresh otherwise. The session's
    database names the table asked about."""
    import datetime

    connection = make_connection()
    first, later = datetime.datetime(2026, 1, 1), datetime.datetime(2026, 1, 2)
    fake_con.answer("LAST_ALTERED", rows=[(first,)])
    assert connection.materialize_table("SALES", "COPY_1") == "COPY_1"
    connection.read_done("COPY_1")
    connection.prepare_statement('SELECT * FROM "COPY_1"')
    assert len(fake_con.statements_matching("^CREATE TEMP TABLE")) == 1
    fake_con.answer("LAST_ALTERED", rows=[(later,)])
    connection.prepare_statement('SELECT * FROM "COPY_1"')
    assert len(fake_con.statements_matching("^CREATE TEMP TABLE")) == 2
    assert all("TABLE_CATALOG = 'DB'" in s for s in fake_con.statements_matching("LAST_ALTERED"))


def test_a_read_probes_the_table_once_and_a_read_of_the_same_version_shares_its_copy(fake_con, make_connection):
    """The probe of a read serves the first statement over its copy; a later statement asks
    again (another session may have written), and so does the next one after this
    connection's own write into the table. A read at the version a held copy was made at reads
    that copy; one at a later version makes its own."""
    import datetime

    class Frame:
        pass

    connection = make_connection()
    first, later = datetime.datetime(2026, 1, 1), datetime.datetime(2026, 1, 2)
    fake_con.answer("LAST_ALTERED", rows=[(first,)])

    def read(copy):
        frame = Frame()
        made = connection.materialize_table("SALES", copy)
        connection.release_with(frame, made)
        connection.read_done(made)
        return frame, made

    def probes_and_copies():
        return len(fake_con.statements_matching("LAST_ALTERED")), len(fake_con.statements_matching("^CREATE TEMP TABLE"))

    frame, made = read("COPY_1")
    connection.prepare_statement('SELECT * FROM "COPY_1"')
    assert probes_and_copies() == (1, 1)
    connection.prepare_statement('SELECT * FROM "COPY_1"')
    assert probes_and_copies() == (2, 1)
    again, shared = read("COPY_2")
    assert shared == "COPY_1" and probes_and_copies() == (3, 1)
    connection.prepare_statement('SELECT * FROM "COPY_1"')
    assert probes_and_copies() == (3, 1) and not fake_con.statements_matching("^DROP")
    connection.note_table_written('"SALES"')
    connection.prepare_statement('SELECT * FROM "COPY_1"')
    assert probes_and_copies() == (4, 1)
    fake_con.answer("LAST_ALTERED", rows=[(later,)])
    newer, own = read("COPY_3")
    assert own == "COPY_3" and probes_and_copies() == (5, 2)


def test_a_copy_s_first_row_and_columns_hold_while_it_is_the_copy_read(fake_con, make_connection):
    """The read of a copy's columns reads its first row: whether the copy has a row is known,
    and holds for the frames over it after the copy is made afresh (as a read in place keeps
    what it found); its columns are asked once, until the copy is made afresh (its table
    changed). A statement over two copies of one table asks the table's last change once. A
    read's copy goes as the frames that read it go, whatever follows."""
    import datetime

    class Frame:
        pass

    connection = make_connection()
    days = [datetime.datetime(2026, 1, day) for day in (1, 2, 3)]
    fake_con.answer("LAST_ALTERED", rows=[(days[0],)])
    frame = pandas.DataFrame({"a": [1], "_MARLIX_ROW_NUMBER_": [0]})
    description = [Column("a", 0, 38, 0), Column("_MARLIX_ROW_NUMBER_", 0, 38, 0)]
    fake_con.answer(r'SELECT \* FROM "COPY_\d" LIMIT 1', frame=frame, description=description)

    def read(copy):
        owner = Frame()
        made = connection.materialize_table("SALES", copy)
        connection.release_with(owner, made)
        names, _ = connection.get_temp_table_metadata(made)
        connection.read_done(made)
        return owner, made, names

    def sent(pattern):
        return len(fake_con.statements_matching(pattern))

    first, made, names = read("COPY_1")
    assert names == ["a"] and connection.table_has_rows("COPY_1") is True
    second, shared, _ = read("COPY_2")
    assert shared == "COPY_1" and sent("LIMIT 1") == 1
    fake_con.answer("LAST_ALTERED", rows=[(days[1],)])
    third, own, _ = read("COPY_3")
    assert own == "COPY_3" and sent("LIMIT 1") == 2
    fake_con.answer("LAST_ALTERED", rows=[(days[2],)])
    probes = sent("LAST_ALTERED")
    connection.prepare_statement('SELECT * FROM "COPY_1" JOIN "COPY_3" ON TRUE')
    # The third read found the first copy old; the one probe it takes tells the third copy old
    # too: both are made afresh, and what their reads found of their rows stays theirs.
    assert sent("LAST_ALTERED") == probes + 1 and sent("^CREATE TEMP TABLE") == 4
    assert connection.table_has_rows("COPY_1") is True and connection.table_has_rows("COPY_3") is True
    assert sent("^DROP") == 2  # the two copies made afresh
    del first
    assert sent("^DROP") == 2  # the second read's frame still reads the first copy
    del second
    assert sent('^DROP TABLE.*"COPY_1"') == 2 and sent("^DROP") == 3
    fake_con.answer("LAST_ALTERED", rows=[(days[0] + datetime.timedelta(days=3),)])
    read("COPY_4")  # a frame that goes at once: its copy goes with it
    assert sent('^CREATE TEMP TABLE.*"COPY_4"') == 1 and sent('^DROP TABLE.*"COPY_4"') == 1 and sent("^DROP") == 4
    # A read of the same version makes a copy again, but what the last one's read found of its
    # columns and its first row holds for it: the columns are not asked again.
    columns_read = sent("LIMIT 1")
    fifth, made, names = read("COPY_5")
    assert made == "COPY_5" and names == ["a"] and sent("LIMIT 1") == columns_read
    assert connection.table_has_rows("COPY_5") is True


# --- staging -------------------------------------------------------------------------------


def test_local_csv_is_put_where_it_is(fake_con, make_connection, tmp_path, monkeypatch):
    source = tmp_path / "data.csv"
    source.write_text("a\n1\n")
    made = []
    monkeypatch.setattr(sf.tempfile, "TemporaryDirectory", lambda *a, **k: made.append(1))
    make_connection()._move_file_to_snowflake_staging(str(source), "MARLIX_T")
    assert fake_con.statements == [f"put 'file://{source}' @%MARLIX_T"]
    assert made == []


def test_windows_path_reaches_put_with_forward_slashes(statements_dialect):
    assert statements_dialect.generate_put_command(r"C:\data\sales.csv", "T") == "put 'file://C:/data/sales.csv' @%T"


def test_remote_csv_is_downloaded_under_a_random_name(fake_con, make_connection, tmp_path):
    source = tmp_path / "x.csv.gz"
    source.write_bytes(b"a\n1\n")
    make_connection()._move_file_to_snowflake_staging(source.as_uri(), "MARLIX_T")
    (put,) = fake_con.statements
    name = os.path.basename(put.split("'")[1])
    assert len(name) == 14 and name.endswith(".csv") and len(set(name[:10])) == 10 and name[:10].islower()
    assert fake_con.staged() == [name]
    assert not os.path.exists(put.split("'")[1][len("file://"):])  # the download is gone


def test_parquet_files_local_in_place_remote_numbered(fake_con, make_connection, tmp_path):
    import fsspec

    local = tmp_path / "a.parquet"
    local.write_bytes(b"PAR1")
    with fsspec.open("memory://bucket/b.parquet", "wb") as out:
        out.write(b"PAR1")
    make_connection()._move_parquet_files_to_snowflake_staging([str(local), "memory://bucket/b.parquet"], "MARLIX_T", {})
    assert fake_con.statements[0] == f"put 'file://{local}' @%MARLIX_T"
    assert fake_con.statements[1].endswith("/file-1.parquet' @%MARLIX_T")
    assert fake_con.staged() == ["a.parquet", "file-1.parquet"]


def test_empty_parquet_list_sends_nothing(fake_con, make_connection):
    make_connection()._move_parquet_files_to_snowflake_staging([], "MARLIX_T", {})
    assert fake_con.statements == []


# --- loads ---------------------------------------------------------------------------------



def _load_csv(connection, path, on_bad_lines="error", sep=",", header="infer"):
    return connection.materialize_csv_file_as_table(
        "MARLIX_T", ["a"], [np.dtype("int64")], str(path), sep, header, 0, None, None, "", on_bad_lines,
        "_MARLIX_ROW_NUMBER_",
    )  # fmt: skip


@pytest.fixture
def csv_file(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("a\n1\n2\n")
    return path


def test_csv_load_statements_and_progress(fake_con, make_connection, csv_file, caplog):
    fake_con.answer("^COPY INTO", rows=[("f", "LOADED", 2, 2, 1, 0, None)], description=COPY_COLUMNS)
    connection = make_connection()
    with caplog.at_level(logging.INFO, logger="client logger"):
        assert _load_csv(connection, csv_file) == "MARLIX_T"
    assert [s.split(" ")[0] for s in fake_con.statements] == ["CREATE", "put", "COPY"]
    assert "SKIP_HEADER=1" in fake_con.statements[2] and "ON_ERROR" not in fake_con.statements[2]
    assert [r.message for r in caplog.records if r.name == "client logger"] == [
        "Preparing table in Snowflake using CSV file...",
        "Configuring Marlix DataFrame in Snowflake...",
        "Marlix DataFrame successfully configured in Snowflake",
    ]


def test_copy_that_loads_fewer_rows_than_it_parsed_is_an_error(fake_con, make_connection, csv_file):
    fake_con.answer("^COPY INTO", rows=[("f", "PARTIALLY_LOADED", 1001, 1000, 1, 1, "Numeric value 'x' is not recognized")],
                    description=COPY_COLUMNS)  # fmt: skip
    with pytest.raises(pandas.errors.ParserError, match=r"1 of 1001 rows .*Numeric value 'x'.*\[MARLIX-3000ff\]"):
        _load_csv(make_connection(), csv_file)


def _load_parquet(connection, path):
    return connection.materialize_parquet_files_as_table("MARLIX_T", ["a"], [np.dtype("int64")], [str(path)], None, None, False)


@pytest.mark.parametrize("load", [_load_csv, _load_parquet], ids=["csv", "parquet"])
def test_copy_that_loads_no_file_of_a_staged_one_is_an_error(fake_con, make_connection, csv_file, load):
    fake_con.answer("^COPY INTO", **NO_FILE_COPIED)
    with pytest.raises(RuntimeError, match=r"loaded no file of the 6 bytes staged: Copy executed with 0 files processed\. \[MARLIX-3000ff\]$"):
        load(make_connection(), csv_file)


@pytest.mark.parametrize("on_bad_lines, warned", [("skip", False), ("warn", True)])
def test_skipped_rows_when_asked(fake_con, make_connection, csv_file, on_bad_lines, warned, recwarn):
    fake_con.answer("^COPY INTO", rows=[("f", "PARTIALLY_LOADED", 3, 2, 1, 1, "bad")], description=COPY_COLUMNS)
    _load_csv(make_connection(), csv_file, on_bad_lines)
    assert fake_con.statements[-1].endswith("ON_ERROR=CONTINUE")
    assert [str(w.message) for w in recwarn if issubclass(w.category, pandas.errors.ParserWarning)] == (
        ["1 of 3 rows of the file could not be loaded; the first error: bad"] if warned else []
    )


@pytest.mark.parametrize("sep, sent", [("\\t", "\t"), ("\t", "\t"), ("|", "|")])
def test_separator_escapes_are_written_out(fake_con, make_connection, csv_file, sep, sent):
    _load_csv(make_connection(), csv_file, sep=sep)
    assert f"sep={sent!r}" in fake_con.statements[-1]


# The separator pandas' Python engine finds from the first line, at which it then splits every
# line: a quoted field holding another candidate does not mislead it.
@pytest.mark.parametrize(
    "text, found", [("a;b\n1;2\n", ";"), ("a\tb\n1\t2\n", "\t"), ("a b\n1 2\n", " "), ('a|"b,c"\n1|2\n', "|")]
)
def test_a_separator_to_find_is_the_one_pandas_finds(fake_con, make_connection, tmp_path, text, found):
    path = tmp_path / "data.csv"
    path.write_text(text)
    pandas.testing.assert_frame_equal(pandas.read_csv(path, sep=found), pandas.read_csv(path, sep=None, engine="python"))
    _load_csv(make_connection(), path, sep=None)
    assert f"sep={found!r}" in fake_con.statements[-1]


@pytest.mark.parametrize("sep", ["\\s+", ";;"])
def test_regex_separator_is_refused_before_anything_is_sent(fake_con, make_connection, csv_file, sep):
    with pytest.raises(NotImplementedError, match=r"MARLIX-10011f"):
        _load_csv(make_connection(), csv_file, sep=sep)
    assert fake_con.statements == []


@pytest.mark.parametrize("header, skip", [("infer", 1), (None, 0), (2, 3)])
def test_header_lines_skipped(fake_con, make_connection, csv_file, header, skip):
    _load_csv(make_connection(), csv_file, header=header)
    assert f"SKIP_HEADER={skip}" in fake_con.statements[-1]


def test_table_exists_only_a_missing_object_means_no(fake_con, make_connection):
    connection = make_connection()
    fake_con.answer('"GONE"', error=2003)
    fake_con.answer('"SECRET"', error=3001)
    assert connection.table_exists("HERE") is True
    assert connection.table_exists("GONE") is False
    with pytest.raises(ProgrammingError):
        connection.table_exists("SECRET")


def test_frame_upload_adds_order_and_labels(fake_con, make_connection, monkeypatch):
    calls = []
    monkeypatch.setattr(
        "snowflake.connector.pandas_tools.write_pandas", lambda *args, **kwargs: calls.append((args, kwargs))
    )
    frame = pandas.DataFrame({"x": [3, 4]})
    connection = make_connection()
    assert connection.materialize_pandas_dataframe_as_table("Marlix_t", frame, order_column_name="anything") == "Marlix_t"
    ((con, uploaded, name), options), = calls
    assert con is fake_con and name == "Marlix_t"
    assert list(uploaded.columns) == ["x", "_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_LABELS_"]
    assert options == {"table_type": "temp", "auto_create_table": True, "use_logical_type": True}
    assert list(frame.columns) == ["x"]


# --- export ----------------------------------------------------------------------------------


@pytest.mark.parametrize("suffix, compressed", [("csv", False), ("csv.gz", True), ("GZ", False)])
def test_export_unloads_downloads_and_removes(fake_con, make_connection, tmp_path, suffix, compressed):
    fake_con.unloaded = pandas.DataFrame({"a": [1, 2]})
    path = tmp_path / f"out.{suffix}"
    path.write_text("old content that must go")
    make_connection().to_csv(path=str(path), node=_Node(["a"]))
    assert [s.split(" ")[0] for s in fake_con.statements] == ["COPY", "get", "REMOVE"]
    staged = fake_con.statements[0].split("@~/")[1].split(" ")[0]
    assert len(staged) == 13 and staged.endswith(".gz") and len(set(staged[:10])) == 10
    assert fake_con.statements[2] == "REMOVE @~/" + staged and fake_con.staged() == []
    data = path.read_bytes()
    assert (gzip.decompress(data) if compressed else data) == b"a\n1\n2\n"


def test_failed_unload_still_removes_the_staged_file(fake_con, make_connection, tmp_path):
    fake_con.answer("^COPY INTO @~", error=1003)
    with pytest.raises(ProgrammingError):
        make_connection().to_csv(path=str(tmp_path / "out.csv"), node=_Node(["a"]))
    assert fake_con.statements[-1].startswith("REMOVE @~/")
    assert not (tmp_path / "out.csv").exists()


def test_missing_folder_fails_after_the_download_and_still_removes(fake_con, make_connection, tmp_path):
    with pytest.raises(FileNotFoundError):
        make_connection().to_csv(path=str(tmp_path / "nowhere" / "out.csv"), node=_Node(["a"]))
    assert [s.split(" ")[0] for s in fake_con.statements] == ["COPY", "get", "REMOVE"]


# --- user functions ---------------------------------------------------------------------------


def _udtf(connection, func, names=("a", "b", "c"), apply_type=APPLY_FUNCTION.ROW_WISE, args=(), kwargs=None, out=("x", "y")):
    return connection.setup_udtf(
        "MARLIX_F", cloudpickle.dumps(func), list(names), pandas.Series([np.dtype("int64")] * len(names)),
        list(out), [np.dtype("int64")] * len(out), "_MARLIX_ROW_NUMBER_", ["_MARLIX_ROW_LABELS_"],
        [np.dtype("int64")], apply_type, None, args, kwargs or {},
    )  # fmt: skip


def _handler_source(statement):
    return statement.split("$$\n", 1)[1].rsplit("$$;", 1)[0]


def test_table_function_aliases_and_lazy_creation(fake_con, make_connection):
    connection = make_connection()
    aliases, alias_map = _udtf(connection, lambda row: [row.sum(), row.max()])
    assert aliases == ["F0", "F1", "F2", "F3"]
    assert alias_map == {"F0": "x", "F1": "y", "F2": "_MARLIX_ROW_NUMBER_", "F3": "_MARLIX_ROW_LABELS_"}
    assert fake_con.statements == []  # created by the first statement that calls it
    # A statement that only names it, reading its result uploaded already, creates nothing.
    connection.run_query('SELECT * FROM "USERFUNC_MARLIX_F"')
    assert fake_con.statements == ['SELECT * FROM "USERFUNC_MARLIX_F"']
    fake_con.statements.clear()
    connection.run_query("SELECT * FROM TABLE(MARLIX_F(...))")
    create, call = fake_con.statements
    assert create.startswith("\n        create temp function MARLIX_F (F0 BIGINT, F1 BIGINT, F2 BIGINT, F3 BIGINT, F4 BIGINT)")
    assert "returns TABLE (F0 BIGINT, F1 BIGINT, F2 BIGINT, F3 BIGINT)" in create
    assert "handler = 'MARLIX_F_class'" in create and "class MARLIX_F_class:" in create
    assert "runtime_version = '3.11'" in create
    connection.run_query("SELECT * FROM TABLE(MARLIX_F(...))")
    assert len(fake_con.statements) == 3  # created once


def _run_handler(statement, *row):
    namespace = {}
    exec(_handler_source(statement), namespace)  # noqa: S102 - the generated handler, run as Snowflake would
    handler = [value for name, value in namespace.items() if name.endswith("_class")][0]()
    return list(handler.process(*row))


def test_handler_runs_the_function_with_its_arguments(fake_con, make_connection):
    secret = "'); DROP TABLE x; --$$"
    connection = make_connection()
    _udtf(connection, lambda row, k, word: pandas.Series([row["a"] * k, len(word)]), args=(10,), kwargs={"word": secret})
    connection.run_query("SELECT * FROM TABLE(MARLIX_F(...))")
    statement = fake_con.statements[0]
    # The arguments travel pickled, never as source text.
    assert secret not in statement and "DROP" not in statement and statement.count("$$") == 2
    assert _run_handler(statement, 1, 2, 3, 0, 7) == [(10, len(secret), 0, 7)]


def test_element_wise_body_and_odd_names(fake_con, make_connection):
    connection = make_connection()
    _udtf(connection, lambda v: v + 1, names=("it's", "$$a", "c"), apply_type=APPLY_FUNCTION.ELEMENT_WISE,
          out=("it's", "$$a", "c"))  # fmt: skip
    connection.run_query("SELECT * FROM TABLE(MARLIX_F(...))")
    statement = fake_con.statements[0]
    assert statement.count("$$") == 2
    assert "\"it's\"" in statement and "'\\x24\\x24a'" in statement
    assert _run_handler(statement, 1, 2, 3, 0, 5) == [(2, 3, 4, 0, 5)]


def test_lists_given_stay_unchanged(make_connection):
    names, labels = ["a"], ["_MARLIX_ROW_LABELS_"]
    connection = make_connection()
    connection.setup_udtf("MARLIX_F", cloudpickle.dumps(abs), names, [np.dtype("int64")], ["x"], [np.dtype("int64")],
                          "_MARLIX_ROW_NUMBER_", labels, [np.dtype("int64")], APPLY_FUNCTION.ROW_WISE, None, (), {})  # fmt: skip
    assert names == ["a"] and labels == ["_MARLIX_ROW_LABELS_"]


def test_runtime_must_be_one_snowflake_offers(fake_con, make_connection, monkeypatch):
    assert user_functions.runtime_version((3, 12)) == "3.12"
    monkeypatch.setattr(user_functions.sys, "version_info", (3, 8, 0))
    with pytest.raises(NotImplementedError, match=r"\(3\.8\).*\[MARLIX-1001ff\]"):
        _udtf(make_connection(), abs)
    assert fake_con.statements == []


class _Session:
    """What the procedure's handler calls on Snowpark's session."""

    def __init__(self, frame):
        self.frame, self.sent = frame, []

    def sql(self, text):
        self.sent.append(text)
        return self

    def to_pandas(self):
        return self.frame

    def collect(self):
        return []


def _procedure(connection, fake_con, func):
    connection.setup_stored_procedure_temp_table(
        "SELECT * FROM T", cloudpickle.dumps(func), "MARLIX_P", "MARLIX_OUT", ["a"], [np.dtype("int64")],
        "_MARLIX_SP_ROW_LABEL_COLUMN_NAME_", np.dtype("int64"),
    )  # fmt: skip
    (create_table, procedure, call) = fake_con.statements
    assert create_table.startswith("CREATE TEMPORARY TABLE") and call.startswith("CALL MARLIX_P")
    namespace = {}
    exec(_handler_source(procedure), namespace)  # noqa: S102
    return namespace["run"]


@pytest.mark.parametrize("rows, inserts", [(2500, [1000, 1000, 500]), (1000, [1000]), (0, [])])
def test_procedure_inserts_a_thousand_rows_a_statement(fake_con, make_connection, rows, inserts):
    run = _procedure(make_connection(), fake_con, lambda column: column * 2)
    session = _Session(pandas.DataFrame({"a": range(rows), "_MARLIX_ROW_NUMBER_": range(rows)}))
    assert run(session, "SELECT 1", "MARLIX_OUT", "_L_") == rows
    sent = session.sent[1:]
    assert [statement.count("(") - 1 for statement in sent] == inserts
    assert all(s.startswith('INSERT INTO MARLIX_OUT("_MARLIX_SP_ROW_LABEL_COLUMN_NAME_", "a") VALUES ') for s in sent)


def test_procedure_writes_values_as_literals(fake_con, make_connection):
    run = _procedure(make_connection(), fake_con, lambda column: column)
    frame = pandas.DataFrame(
        {"a": [None, "it's", "a\\b", pandas.Timestamp("2020-01-02 03:04:05.123456+01:00"), float("nan"), pandas.NA, pandas.NaT]},
        dtype=object,
    )
    session = _Session(frame)
    run(session, "SELECT 1", "MARLIX_OUT", "_L_")
    values = session.sent[1].split(" VALUES ", 1)[1]
    assert values == (
        "( 0, NULL), ( 1, 'it\\'s'), ( 2, 'a\\\\b'), ( 3, '2020-01-02T03:04:05.123456+01:00'), "
        "( 4, NULL), ( 5, NULL), ( 6, NULL);"
    )


def test_pickled_function_is_base64(make_connection):
    text = user_functions.pickled_function(cloudpickle.dumps(len))
    assert cloudpickle.loads(base64.b64decode(text)) is len
