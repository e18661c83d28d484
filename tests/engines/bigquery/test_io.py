"""The BigQuery engine on the emulator: reads, uploads, CSV files, writes to tables and exports,
with the copies a session holds."""

import datetime

import pandas
import pytest

from tests.harness import BigQueryEngine, assert_same_result, to_pandas


@pytest.fixture
def bq(bigquery_con, pd):
    return BigQueryEngine(bigquery_con)


FRAME = pandas.DataFrame({"a": [3, 1, 2, 5], "b": ["x", None, "z", "it's"], "c": [1.5, None, 2.0, -1.0]})


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df,
        lambda df: df[df["a"] > 1],
        lambda df: df.assign(d=df["a"] * 2 + 1),
        lambda df: df[["c", "a"]],
        lambda df: df.head(2),
        lambda df: df.tail(2),
        lambda df: df.iloc[1:3],
        lambda df: df.iloc[[3, 0]],
        lambda df: df.loc[[2, 0]],
        lambda df: df.set_index("a").loc[[5, 1]],
        lambda df: df["a"] + df["c"],
    ],
    ids=["read", "filter", "assign", "select", "head", "tail", "iloc slice", "iloc positions", "loc labels",
         "loc by a column's labels", "arithmetic"],
)  # fmt: skip
def test_the_main_road_as_pandas(bq, pd, program):
    table = bq.load(FRAME)
    assert_same_result(program(FRAME.copy()), program(bq.read(table)))


def test_frames_from_memory_and_csv_files(bq, pd, tmp_path):
    import marlix

    marlix.configure(default_connection=bq.con)
    got = pd.DataFrame(FRAME)
    assert_same_result(FRAME[FRAME["a"] > 1], got[got["a"] > 1])
    path = tmp_path / "f.csv"
    path.write_text("1,x\n2,y\n")
    # names without a header: the first line is data, as pandas reads it.
    assert_same_result(pandas.read_csv(path, names=["n", "s"]), pd.read_csv(path, names=["n", "s"]))


def test_a_frame_is_loaded_into_the_configured_dataset(bq, pd):
    import marlix

    marlix.configure(default_connection=bq.con, bigquery_dataset=bq.dataset)
    got = pd.DataFrame(FRAME)
    assert_same_result(FRAME, got)
    # One table of the dataset holds the upload (the emulator keeps no expiry: the statement's
    # text is checked with the dialect's).
    assert len(list(bq.client.list_tables(bq.dataset))) == 1


@pytest.mark.notyet(
    "bigquery", raises=AssertionError, reason="the emulator keeps a table's last_modified_time through INSERT, "
    "where BigQuery's INFORMATION_SCHEMA.PARTITIONS moves it with every change"
)
def test_a_copy_is_reused_until_its_table_changes(bq, pd):
    table = bq.load(FRAME)
    first = bq.read(table)
    conn = first._query_compiler._dataframe._query_tree._conn

    def copies():
        return {copy for copy, (source, _) in conn._followed_copies.items() if source == table}

    (copy,) = copies()
    assert_same_result(FRAME, bq.read(table))
    assert copies() == {copy}
    bq.execute_elsewhere(f"INSERT INTO {table} (a, b, c) VALUES (9, 'n', 0.5)")
    assert len(bq.read(table)) == 5 and len(first) == 5


def test_to_sql_writes_and_replaces_only_what_it_can(bq, pd):
    table = bq.load(FRAME)
    frame = bq.read(table)
    target = f"{bq.dataset}.written"
    frame[frame["a"] > 1].to_sql(target, bq.con, index=False)
    assert sorted(row[0] for row in bq.fetch(f"SELECT a FROM {target}")) == [2, 3, 5]
    with pytest.raises(ValueError, match="already exists"):
        frame.to_sql(target, bq.con, index=False)
    frame.to_sql(target, bq.con, index=False, if_exists="replace")
    assert len(bq.fetch(f"SELECT a FROM {target}")) == 4
    # A column BigQuery cannot hold is refused before the user's table is touched.
    import numpy as np

    conn = frame._query_compiler._dataframe._query_tree._conn
    with pytest.raises(RuntimeError, match="MARLIX-300001"):
        conn.materialize_rows_to_table(
            target, ["a", "t"], [np.dtype("int64"), np.dtype("complex128")], "replace", False, None, [], [],
            f"SELECT a, a AS t FROM {table}",
        )
    assert len(bq.fetch(f"SELECT a FROM {target}")) == 4


def test_to_csv_and_to_pandas(bq, pd, tmp_path):
    frame = bq.read(bq.load(FRAME))
    path = tmp_path / "out.csv"
    frame.to_csv(path, index=False)
    pandas.testing.assert_frame_equal(pandas.read_csv(path), FRAME)
    assert_same_result(FRAME, to_pandas(frame))


def test_table_exists(bq, pd):
    from marlix.engines.bigquery.connection import MarlixBigQueryConnection

    conn = MarlixBigQueryConnection(bq.con)
    table = bq.load(FRAME.iloc[:0])
    assert conn.table_exists(table) and not conn.table_exists(f"{bq.dataset}.missing")
    assert conn.get_temp_table_metadata(table) == (["a", "b", "c"], [FRAME.dtypes["a"], FRAME.dtypes["b"], FRAME.dtypes["c"]])


# Lists of each kind of item a BigQuery array holds, empty ones among them; the extremes of
# INT64 and a float of many digits, which come back as they went.
LISTS = pandas.DataFrame(
    {
        "i": [[1, -(2**63)], [], [2**63 - 1]],
        "f": [[0.1], [], [2.5, -1e300]],
        "b": [[True], [], [False, True]],
        "t": [["it's"], [], ["a"]],
        "none": [[], [], []],
    }
)


@pytest.mark.parametrize("in_dataset", [False, True], ids=["as literals", "loaded into the dataset"])
def test_lists_are_uploaded_as_arrays_of_their_items(bq, pd, in_dataset):
    import marlix

    marlix.configure(default_connection=bq.con, **({"bigquery_dataset": bq.dataset} if in_dataset else {}))
    frame = pd.DataFrame(LISTS)
    got = frame._to_pandas()
    assert got.to_dict("list") == LISTS.to_dict("list")
    assert [type(item) for value in got["i"] for item in value] == [int, int, int]
    conn = frame._query_compiler._dataframe._query_tree._conn
    (table,) = conn._uploaded_dtypes
    _, rows = conn._run_job(f"SELECT * FROM {conn._dialect.format_table_name(table)} LIMIT 0")
    schema = {field.name: (field.field_type, field.mode) for field in rows.schema}
    columns = frame._query_compiler._dataframe._query_tree.get_root().get_column_names()
    assert [schema[name] for name in columns] == [
        ("INTEGER", "REPEATED"), ("FLOAT", "REPEATED"), ("BOOLEAN", "REPEATED"), ("STRING", "REPEATED"),
        ("STRING", "REPEATED"),
    ]


def _items(lists):
    """Each item with its type: a whole number and a float of one value are told apart."""
    return [None if value is None else [(type(item), repr(item)) for item in value] for value in lists]


# Lists no one BigQuery array holds, which a JSON column does: whole numbers beside floats
# (a float of no fraction among them), booleans beside numbers, missing and infinite items;
# a missing list and an empty one beside them.
MIXED_LISTS = pandas.DataFrame(
    {
        "l": [[1, 2.0, 0.5], [True, 1], [None, float("nan")], [float("-inf"), -0.0], None, [], ["it's", None]],
        "k": range(7),
    }
)


@pytest.mark.parametrize("in_dataset", [False, True], ids=["as literals", "loaded into the dataset"])
def test_lists_no_array_holds_come_back_with_the_kinds_of_their_items(bq, pd, in_dataset):
    import marlix

    marlix.configure(default_connection=bq.con, **({"bigquery_dataset": bq.dataset} if in_dataset else {}))
    frame = pd.DataFrame(MIXED_LISTS)
    for select in (lambda df: df, lambda df: df[df["k"] > 0].head(3)):
        got, expected = select(frame)._to_pandas(), select(MIXED_LISTS)
        assert_same_result(expected, got)
        assert _items(got["l"]) == _items(expected["l"])


@pytest.mark.parametrize(
    "lists",
    [[[2**63]], [[datetime.date(2020, 1, 1)]]],
    ids=["past INT64", "dates"],
)
@pytest.mark.parametrize("in_dataset", [False, True], ids=["as literals", "loaded into the dataset"])
def test_lists_bigquery_does_not_hold_are_refused_on_upload(bq, pd, lists, in_dataset):
    import marlix

    marlix.configure(default_connection=bq.con, **({"bigquery_dataset": bq.dataset} if in_dataset else {}))
    with pytest.raises(TypeError, match=r"^A column of lists holds a list with the item .*: BigQuery holds lists of .* only \[MARLIX-400041\]$"):
        pd.DataFrame({"l": lists, "k": range(len(lists))})


# Spans past 2**53 nanoseconds (a float holds them no longer exactly), negative, zero, missing.
SPANS = pandas.DataFrame(
    {
        "d": pandas.to_timedelta(["300 days 00:00:00.000000001", "-1 ns", None, "0 s"]),
        "t": pandas.to_datetime(["2020-01-01 00:00:00", "2021-06-01 12:00:00", "2022-01-01 00:00:00", None]),
        "k": [1, 2, 3, 4],
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df,
        lambda df: df[df["d"] > pandas.Timedelta("-1 day")],
        lambda df: df["d"].sum(),
        lambda df: df["d"] + pandas.Timedelta("1 us"),
        lambda df: df["t"] - pandas.Timestamp("2020-01-01"),
        lambda df: df.assign(e=pandas.Timedelta("2 days")),
    ],
    ids=["read", "compared with a span", "sum", "plus a span", "difference of datetimes", "a span assigned"],
)
@pytest.mark.parametrize("in_dataset", [False, True], ids=["as literals", "loaded into the dataset"])
def test_time_spans_are_uploaded_as_their_nanoseconds(bq, pd, program, in_dataset):
    import marlix

    marlix.configure(default_connection=bq.con, **({"bigquery_dataset": bq.dataset} if in_dataset else {}))
    assert_same_result(program(SPANS), program(pd.DataFrame(SPANS)))


def test_swapcase_lowers_a_capital_sigma_by_its_place_in_the_word(bq, pd):
    # Final after a cased letter, case-ignorable characters (an apostrophe, a combining mark)
    # skipped on either side; not alone, not inside a word, not before a cased letter.
    texts = pandas.DataFrame({"s": ["ΑΣ'", "Σ", "ΑΣΑ", "ΑΣ'Β", "Α\u0301Σ", "'Σ", "ΟΔΟΣ ΑΣ", "x\u0345Σ"]})
    assert_same_result(texts["s"].str.swapcase(), bq.read(bq.load(texts))["s"].str.swapcase())
