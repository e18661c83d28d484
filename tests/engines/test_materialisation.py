"""A lazy frame read from a database, end to end through Modin: what it knows without
running its plan, and what it gives back as pandas, CSV and a table."""

import warnings

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix

DATA = pandas.DataFrame(
    {
        "a": np.arange(5, dtype="int64"),
        "b": ["v", None, "x", "y's", "z"],
        "c": [0.5, np.nan, 2.5, 3.5, -4.5],
    }
)


def _recording(monkeypatch, df):
    """Every data fetch and row count that the frame's connection makes from now on."""
    conn = df._query_compiler._dataframe._query_tree._conn
    queries = []
    for name in ("run_query_and_return_dataframe", "get_num_rows"):
        original = getattr(conn, name)

        def recorded(*args, _original=original, _name=name, **kwargs):
            queries.append(_name)
            return _original(*args, **kwargs)

        monkeypatch.setattr(conn, name, recorded)
    return queries


def test_labels_dtypes_and_row_labels_need_no_data_query(pd, engine, monkeypatch):
    df = engine.read(engine.load(DATA))
    queries = _recording(monkeypatch, df)
    frame = df._query_compiler._dataframe
    assert list(frame.columns) == ["a", "b", "c"]
    assert [t.kind for t in frame.dtypes] == ["i", "O", "f"]
    assert len(frame.index) == 5
    assert "run_query_and_return_dataframe" not in queries
    tm.assert_frame_equal(df._to_pandas(), DATA)
    assert queries.count("run_query_and_return_dataframe") == 1


@pytest.mark.parametrize("engine", ["duckdb"], indirect=True)
@pytest.mark.parametrize(
    "program, most",
    [
        (lambda df: df.head(3), 3),
        (lambda df: df[df.a > 1].head(2), 2),
        (lambda df: df.head(3)[lambda f: f.a > 0], 3),
        (lambda df: df.iloc[1:3], 2),
        (lambda df: df.head(4).iloc[1:], 4),
        (lambda df: df.head(0), 0),
    ],
)
def test_the_most_rows_of_a_plan_are_known_without_a_statement(pd, engine, monkeypatch, program, most):
    # What lets a fetch of few rows take the quicker path of its client: a bound, never below
    # the rows the plan has (only DuckDB's fetch reads it; other plans number a head's rows).
    df = engine.read(engine.load(DATA))
    plan = program(df)
    queries = _recording(monkeypatch, df)
    known = plan._query_compiler._dataframe._query_tree.get_root().rows_at_most()
    assert len(program(DATA)) <= known <= most
    # Rows a filter keeps of every row of a table are not known to be fewer than the table's.
    assert df[df.a > 1]._query_compiler._dataframe._query_tree.get_root().rows_at_most() in (None, len(DATA))
    assert queries == []
    tm.assert_frame_equal(plan._to_pandas(), program(DATA))


def test_reads_of_a_table_in_place_leave_no_table_names_behind(pd, engine):
    # The result cache looks for each of the system's own tables in every statement it may
    # keep: a read that copies nothing adds none, however often the table is read.
    table = engine.load(DATA)
    cache = engine.read(table)._query_compiler._dataframe._query_tree._conn._result_cache
    own = set(cache._own_tables)
    for _ in range(3):
        tm.assert_frame_equal(engine.read(table).head(2)._to_pandas(), DATA.head(2))
    assert cache._own_tables == own


def test_pandas_frame_round_trip_keeps_dtypes_and_labels(pd, engine):
    data = pandas.DataFrame(
        {
            "cat": pandas.Categorical(["lo", "hi", None, "lo"], categories=["lo", "mid", "hi"], ordered=True),
            "when": pandas.to_datetime(["2021-03-28 01:30", None, "2021-10-31 02:30", "2022-01-01 00:00"]),
            7: [1.5, np.nan, -2.0, 0.0],
            "_MARLIX_ROW_LABELS_": [1, 2, 3, 4],
        },
    )
    marlix.configure(default_connection=engine.con)
    tm.assert_frame_equal(pd.DataFrame(data)._to_pandas(), data)


def test_the_pandas_frame_given_back_is_the_users_to_write_into(pd, engine):
    # pandas writes into a frame's arrays: a cell set, a median partitioning them in place.
    data = pandas.DataFrame({"f": [-np.inf, 1.5, 2.0], "i": [1, 2, 3], "m": [1.0, None, 3.0], "b": [True, False, True]})
    fetched = engine.read(engine.load(data))._to_pandas()
    assert fetched["f"].median() == 1.5
    fetched.loc[0, "i"] = 7
    fetched.iloc[1] = [0.5, 8, 2.0, True]
    expected = data.assign(i=[7, 8, 3], f=[-np.inf, 0.5, 2.0], m=[1.0, 2.0, 3.0], b=[True, True, True])
    tm.assert_frame_equal(fetched, expected)


def test_a_series_lists_its_values_as_pandas_does(pd, engine):
    data = DATA.assign(t=pandas.to_datetime(["2021-03-28 01:30", None, "2021-10-31 00:00", "2022-01-01 00:00", "2022-01-02 00:00"]))
    df = engine.read(engine.load(data))
    for label in data.columns:
        # Python's scalars, and pandas' own for times and missing values.
        assert repr(df[label].tolist()) == repr(data[label].tolist())
    assert df[df["a"] > 2]["b"].to_list() == ["y's", "z"] and df["a"].head(0).tolist() == []


def test_rows_past_the_transfer_limit_are_cut_with_a_warning(pd, engine):
    marlix.configure(default_connection=engine.con, row_transfer_limit=3)
    df = engine.read(engine.load(DATA))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = df._to_pandas()
        reordered = df.iloc[[4, 0, 3, 1]]._to_pandas()
    messages = [str(w.message) for w in caught if "limited sample" in str(w.message)]
    assert len(messages) == 2 and all(" 3 rows was loaded" in m for m in messages)
    tm.assert_frame_equal(result, DATA.iloc[:3])
    tm.assert_frame_equal(reordered, DATA.iloc[[4, 0, 3]])


def test_csv_export_writes_every_row_under_the_labels(pd, engine, tmp_path):
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    data = DATA.rename(columns={"a": "a b", "c": 3})
    df = pd.DataFrame(data)
    df.to_csv(tmp_path / "got.csv", index=False, na_rep="NA")
    data.to_csv(tmp_path / "expected.csv", index=False, na_rep="NA")
    assert (tmp_path / "got.csv").read_text() == (tmp_path / "expected.csv").read_text()


def test_pickle_and_parquet_files_hold_every_row_without_a_warning(pd, engine, tmp_path):
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    df = engine.read(engine.load(DATA)).set_index("a")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        df.to_pickle(tmp_path / "got.pkl")
        df.to_parquet(tmp_path / "got.parquet")
    assert [str(w.message) for w in caught] == []
    tm.assert_frame_equal(pandas.read_pickle(tmp_path / "got.pkl"), DATA.set_index("a"))
    tm.assert_frame_equal(pandas.read_parquet(tmp_path / "got.parquet"), DATA.set_index("a"))


def test_sql_export_copies_every_row_into_a_table(pd, engine):
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    df = engine.read(engine.load(DATA))
    table = engine.new_table_name()
    df.to_sql(table, engine.con, index=False)
    a, b, c = (engine.quote(name) for name in "abc")
    assert engine.fetch(f"SELECT {a}, {b}, {c} FROM {engine.quote_table(table)} ORDER BY {a}") == [
        tuple(None if isinstance(v, float) and np.isnan(v) else v for v in row)
        for row in DATA.itertuples(index=False, name=None)
    ]


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.to_dict(),
        lambda df: df.interpolate(),
        lambda df: df.explode("b"),
        lambda df: df.convert_dtypes(),
    ],
)
def test_pandas_functions_without_a_database_form_are_refused(pd, engine, monkeypatch, program):
    df = engine.read(engine.load(DATA))
    queries = _recording(monkeypatch, df)
    with pytest.raises(NotImplementedError, match=r"^The pandas function [\w.]+ has not been implemented yet \[MARLIX-10003b\]$"):
        program(df)
    assert "run_query_and_return_dataframe" not in queries
