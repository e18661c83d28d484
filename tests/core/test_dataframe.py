"""The lazy frame over a query tree on DuckDB: its construction, its caches, what it gives back
as pandas, and its exports."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.dataframe import DBMSDataframe, _get_categories_from_snowflake_object
from marlix.core.error_codes import MarlixError
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping
from marlix.core.query_tree import RowNumberNode

ORDER = __MARLIX_ORDER_COLUMN_NAME__
ROW_LABELS = __MARLIX_ROW_LABELS_COLUMN_NAME__


def frame_over(tree, labels=None, **kwargs):
    return DBMSDataframe(tree, labels if labels is not None else tree.get_column_names(), **kwargs)


# --- construction -------------------------------------------------------------------------


@pytest.mark.parametrize("known_length", [False, True])
def test_index_over_the_order_column_moves_into_the_label_column_without_a_count(tree_of, known_length):
    tree = tree_of({"a": [1, 2, 3]})
    given = DBMSIndex([ORDER], [np.int64], 3 if known_length else None)
    frame = frame_over(tree, new_row_labels=given)

    labels = frame._row_labels_cache
    assert labels is not given and labels.column_names == [ROW_LABELS]
    assert labels.known_length() == (3 if known_length else None)
    assert labels._marlix_dtypes_list() == [np.dtype("int64")]
    copied = frame.get_query_tree().get_root()
    # The order values are copied into the label column: nothing is numbered or counted.
    assert isinstance(copied, RowNumberNode) and copied._input_node is tree.get_root() and not copied._renumber
    assert copied.order_offset() == tree.get_root().order_offset()
    assert list(frame.to_pandas().index) == [0, 1, 2] and frame._row_positions_cache is None
    assert len(labels) == 3 and tree_of.counts == 0


def test_index_over_other_columns_is_kept_over_the_same_plan(tree_of):
    tree = tree_of({"a": [1, 2]}, row_labels={"k": ["x", "y"]})
    given = DBMSIndex(["k"], [object], None)
    frame = frame_over(tree, new_row_labels=given)
    assert frame._row_labels_cache is given and frame.get_query_tree() is tree
    assert list(frame.to_pandas().index) == ["x", "y"]
    assert len(given) == 2 and tree_of.counts == 0  # the table read counted its rows


def test_two_level_index_containing_the_order_column_is_not_the_order_column_case(tree_of):
    tree = tree_of({"a": [1, 2]}, row_labels={"k": ["x", "y"]})
    given = DBMSIndex(["k", ORDER], [object, np.int64], 2)
    assert frame_over(tree, new_row_labels=given)._row_labels_cache is given


@pytest.mark.parametrize(
    "row_labels, positions",
    [
        (DBMSIndex(["k"], [object], 2), DBMSPositionMapping(pandas.RangeIndex(2))),
        (DBMSPositionMapping(pandas.RangeIndex(2)), None),
        (None, None),
    ],
)
def test_other_row_labels_are_held_unchanged(tree_of, row_labels, positions):
    tree = tree_of({"a": [1, 2]})
    frame = frame_over(tree, new_row_labels=row_labels, new_row_positions=positions)
    assert frame.get_query_tree() is tree
    assert frame._row_labels_cache is row_labels and frame._row_positions_cache is positions
    assert tree_of.counts == 0


def test_renumbering_needs_column_labels(tree_of):
    with pytest.raises(AssertionError, match="Columns must be set to proceed"):
        DBMSDataframe(tree_of({"a": [1]}), new_row_labels=DBMSIndex([ORDER], [np.int64], 1))


def test_copy_shares_plan_and_row_labels_and_starts_with_fresh_database_caches(tree_of):
    tree = tree_of({"a": [1, 2]})
    frame = frame_over(tree, new_dtypes=[np.dtype("int64")])
    frame.database_dtypes
    copied = frame.copy()
    assert copied._query_tree is tree and copied._row_labels_cache is frame._row_labels_cache
    assert copied._column_types_cache is frame._column_types_cache
    assert copied._database_types_cache is None and copied._database_column_labels_cache is None
    assert copied.get_db_to_df_map() is not frame.get_db_to_df_map()

    class Derived(DBMSDataframe):
        pass

    assert frame.__constructor__ is DBMSDataframe
    assert Derived(tree, ["a"]).copy().__class__ is Derived


# --- lazily filled caches -----------------------------------------------------------------


def test_dtypes_given_as_a_list_become_a_series_over_the_labels(tree_of):
    frame = frame_over(tree_of({"a": [1], "b": ["x"]}), ["A", "B"], new_dtypes=[np.dtype("int64"), np.dtype("O")])
    dtypes = frame.dtypes
    assert isinstance(frame._column_types_cache, pandas.Series) and dtypes.dtype == object
    assert list(dtypes.index) == ["A", "B"] and list(dtypes) == [np.dtype("int64"), np.dtype("O")]


def test_dtypes_without_given_types_keep_the_given_labels(tree_of):
    frame = frame_over(tree_of({"c0": [1.5], "c1": ["x"]}), ["my col", 7])
    assert list(frame.dtypes.index) == ["my col", 7]
    assert list(frame.columns) == ["my col", 7]
    assert list(frame.dtypes) == [np.dtype("float64"), np.dtype("O")]


def test_frame_without_labels_takes_the_database_names(tree_of):
    frame = DBMSDataframe(tree_of({"a": [1]}), new_dtypes=[np.dtype("float32")])
    assert list(frame.columns) == ["a"]
    assert list(frame.dtypes) == [np.dtype("int64")]  # the tree's types replace the given ones


def test_dtypes_of_another_kind_are_refused(tree_of):
    frame = frame_over(tree_of({"a": [1]}), new_dtypes={"a": np.dtype("int64")})
    with pytest.raises(AssertionError, match="Invalid column types object"):
        frame.dtypes


def test_index_is_counted_when_asked_and_points_back_at_the_reading_frame(tree_of):
    tree = tree_of({"a": [1, 2, 3]})
    frame = frame_over(tree.add_position_slice(1, None))
    index = frame.index
    assert isinstance(index, DBMSPositionMapping) and index.is_counted_later()
    # The table read knew its count; the run of rows over it needs no statement for its own.
    assert list(index.position_map) == [1, 2] and list(index._to_pandas()) == [0, 1]
    assert frame.index is index and tree_of.counts == 0
    # A copy holds row labels of its own, so naming one leaves the other as it is.
    copied = frame.copy()
    assert copied.index is not index and copied.index._dataframe is copied and index._dataframe is frame
    copied.index.name = "x"
    assert copied.index.name == "x" and frame.index.name is None and tree_of.counts == 0


def test_database_names_of_labels_and_levels(tree_of):
    tree = tree_of({"c0": [1], "c1": [2]}, row_labels={"lvl_db": ["x"]})
    index = DBMSIndex(["lvl"], [object], 1)
    frame = frame_over(tree, ["a", 5], new_row_labels=index, new_row_positions=DBMSPositionMapping(pandas.RangeIndex(1)))
    index._column_name_mappings = type(frame.get_db_to_df_map())(["lvl"], ["lvl_db"])
    assert frame.get_db_column_name("a") == "c0"
    assert frame.get_db_column_name("lvl") == "lvl_db"
    assert frame.get_df_column_name("c1") == 5
    assert frame.get_db_to_df_map() is frame.get_db_to_df_map()
    assert list(frame.database_columns) == ["c0", "c1"]
    assert list(frame.database_dtypes.index) == ["c0", "c1"]
    assert list(frame.database_dtypes) == list(frame.dtypes)


def test_unpaired_labels_resolve_without_the_index(tree_of, monkeypatch):
    tree = tree_of({"a": [1]})
    # As a database that matches names regardless of case answers (neither database here does).
    monkeypatch.setattr(tree_of.conn, "case_insensitive_identifiers", lambda: True)
    frame = frame_over(tree)
    assert frame.get_db_column_name(12) == "12"
    assert frame.get_db_column_name("MiXed") == "mixed"
    assert tree_of.counts == 0


def test_data_column_wins_over_a_level_of_the_same_label(tree_of):
    tree = tree_of({"a": [1, 2], "a_lvl": ["x", "y"]}, row_labels={"a_idx": ["p", "q"]})
    frame = frame_over(tree, ["a", "b"], new_row_labels=DBMSIndex(["a"], [object], 2))
    frame.index._column_name_mappings = type(frame.get_db_to_df_map())(["a"], ["a_idx"])
    assert list(frame.database_columns) == ["a", "a_lvl"]
    result = frame.to_pandas()
    assert list(result["a"]) == [1, 2] and list(result.index) == ["p", "q"]


# --- materialisation ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "n_rows, expected_labels",
    [
        (3, [10, 20, 30]),  # under the limit
        (4, [10, 20, 30, 40]),  # exactly the limit
        (5, [10, 20, 30, 40, 50]),  # one row past it: the fetch is cut at limit + 1
        (9, [10, 20, 30, 40, 50]),
    ],
)
def test_position_mapped_labels_follow_the_fetched_rows(tree_of, row_limit, n_rows, expected_labels):
    row_limit(4)
    tree = tree_of({"a": list(range(n_rows))})
    mapping = DBMSPositionMapping(pandas.Index([10 * (i + 1) for i in range(n_rows)]))
    result = frame_over(tree, new_row_labels=mapping).to_pandas()
    assert list(result.index) == expected_labels and list(result.columns) == ["a"]


def test_reset_mapping_shows_its_true_labels(tree_of):
    tree = tree_of({"a": [1, 2]})
    mapping = DBMSPositionMapping(pandas.Index([4, 7]), is_reset=True, true_labels=pandas.RangeIndex(2))
    assert list(frame_over(tree, new_row_labels=mapping).to_pandas().index) == [0, 1]


def test_limit_zero_fetches_one_row_and_keeps_its_label(tree_of, row_limit):
    row_limit(0)
    tree = tree_of({"a": [1, 2]})
    mapping = DBMSPositionMapping(pandas.Index([5, 6]))
    assert list(frame_over(tree, new_row_labels=mapping).to_pandas().index) == [5]


def test_categories_are_restored_for_data_and_index_levels(tree_of):
    data_type = pandas.CategoricalDtype(["lo", "hi"], ordered=True)
    level_type = pandas.CategoricalDtype(["z", "y", "x"])
    tree = tree_of({"c": ["hi", "lo", None]}, row_labels={"k": ["x", "y", "x"]})
    frame = frame_over(tree, ["c"], new_dtypes=[data_type], new_row_labels=DBMSIndex(["k"], [level_type], 3))
    result = frame.to_pandas()
    assert result["c"].dtype == data_type
    assert result.index.dtype == level_type and list(result.index) == ["x", "y", "x"]
    assert result.index.name == "k"


@pytest.mark.parametrize(
    "fetched, recorded, expected",
    [
        # zone-aware values under a naive recorded dtype keep their wall-clock time
        (pandas.to_datetime(["2021-01-01 10:00"]).tz_localize("Europe/Paris"), np.dtype("M8[ns]"),
         pandas.DatetimeIndex(["2021-01-01 10:00"])),
        (pandas.to_datetime(["2021-01-01 10:00"]).tz_localize("UTC"), "datetime64[ns, Europe/Paris]",
         pandas.to_datetime(["2021-01-01 11:00"]).tz_localize("Europe/Paris")),
        (pandas.to_datetime(["2021-01-01"]), np.dtype("datetime64"), pandas.DatetimeIndex(["2021-01-01"])),
        # the difference of two datetimes is recorded without a unit
        (pandas.to_timedelta(["1 day"]), np.dtype("timedelta64"), pandas.TimedeltaIndex(["1 day"])),
        (pandas.Index([1, 2]), np.dtype("float64"), pandas.Index([1.0, 2.0])),
    ],
)  # fmt: skip
def test_index_dtypes_are_reconciled_with_the_recorded_ones(tree_of, duckdb_con, fetched, recorded, expected):
    # Zoned values come back in the session's zone, at DuckDB's microsecond precision.
    duckdb_con.execute("SET TimeZone = 'Europe/Paris'")
    tree = tree_of({"a": range(len(fetched))}, row_labels={"k": fetched})
    frame = frame_over(tree, new_row_labels=DBMSIndex(["k"], [recorded], len(fetched)))
    tm.assert_index_equal(frame.to_pandas().index, expected.rename("k"))


def test_multi_level_index_reconciles_each_level(tree_of):
    stamps = pandas.to_datetime(["2021-01-01", "2021-01-02"])
    tree = tree_of({"a": [1, 2]}, row_labels={"k1": stamps, "k2": pandas.to_timedelta(["1h", "2h"])})
    index = DBMSIndex(["k1", "k2"], [np.dtype("datetime64"), np.dtype("timedelta64")], 2)
    result = frame_over(tree, new_row_labels=index).to_pandas()
    expected = pandas.MultiIndex.from_arrays([stamps, pandas.to_timedelta(["1h", "2h"])], names=["k1", "k2"])
    tm.assert_index_equal(result.index, expected)


@pytest.mark.parametrize(
    "level, pandas_names, expected_name",
    [
        (ROW_LABELS, None, None),
        ("_MARLIX_AGG_OTHER_COL_ID_", None, None),
        (ROW_LABELS + "1", None, None),
        # A user's labels, even those that look like the engine's own, are names.
        ("index", None, "index"),
        ("x" + ROW_LABELS, None, "x" + ROW_LABELS),
        ("keep", None, "keep"),
        (ROW_LABELS, [ROW_LABELS], ROW_LABELS),  # names set for pandas win
        ("keep", [("t", 1)], ("t", 1)),
    ],
)
def test_index_names(tree_of, level, pandas_names, expected_name):
    tree = tree_of({"a": [1]}, row_labels={level: ["x"]})
    index = DBMSIndex([level], [object], 1)
    if pandas_names is not None:
        index._marlix_set_pandas_index_names(pandas_names)
    assert frame_over(tree, new_row_labels=index).to_pandas().index.name == expected_name


# The index's frequency is that of the labels its rows were taken from: pandas gives the rows
# taken that frequency times their step, where they are evenly spaced.
@pytest.mark.parametrize(
    "days, freq, expected",
    [([1, 2, 3], "D", "D"), ([1, 2, 3], "H", "24H"), ([3, 2, 1], "D", "-1D"), ([1, 2, 4], "D", None), ([1, 2, 4], "M", None)],
)
def test_datetime_index_frequency_follows_the_spacing_of_the_rows(tree_of, days, freq, expected):
    stamps = pandas.DatetimeIndex([f"2021-01-0{day}" for day in days])
    tree = tree_of({"a": [1, 2, 3]}, row_labels={"d": stamps})
    index = DBMSDateTimeIndex(["d"], [np.dtype("M8[ns]")], 3, freq=pandas.tseries.frequencies.to_offset(freq))
    assert frame_over(tree, new_row_labels=index).to_pandas().index.freqstr == expected


def test_labels_of_any_hashable_kind_and_reserved_names_come_back(tree_of):
    labels = pandas.Index([ROW_LABELS, ORDER, 3, ("t", 1), None], name="cols")
    tree = tree_of({f"c{i}": [i] for i in range(5)})
    result = frame_over(tree, labels).to_pandas()
    tm.assert_index_equal(result.columns, labels)
    assert list(result.iloc[0]) == [0, 1, 2, 3, 4]
    tm.assert_index_equal(result.index, pandas.RangeIndex(1))


def test_multi_level_column_labels_and_repeated_labels(tree_of):
    tree = tree_of({"c0": [1], "c1": [2], "c2": [3]})
    columns = pandas.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "x")], names=["l0", "l1"])
    tm.assert_index_equal(frame_over(tree, columns).to_pandas().columns, columns)
    repeated = frame_over(tree, ["a", "a", "b"]).to_pandas()
    assert list(repeated.columns) == ["a", "a", "b"] and list(repeated.iloc[0]) == [1, 2, 3]


@pytest.mark.parametrize(
    "data, dtypes",
    [
        ({"a": ["x", "y", "x"]}, [pandas.CategoricalDtype(["y", "x"])]),  # cast after the fetch
        ({"a": [1, 2, 3], "b": ["p", None, "q"]}, [np.dtype("int64"), pandas.StringDtype()]),
        ({}, []),  # no data columns: the rows keep their labels
    ],
)
def test_fetched_columns_are_framed_under_the_rows_labels(tree_of, data, dtypes):
    # Columns cast to pandas' own dtypes come as Series numbered from 0: framed under labels
    # that are not positions, they keep their values rather than being aligned away.
    labels = pandas.Index([10, 30, 20], name="k")
    tree = tree_of(data or {"unused": [0, 0, 0]}, row_labels={"k": labels.to_numpy()})
    columns = list(data)
    index = DBMSIndex(["k"], [np.dtype("int64")], 3)
    frame = DBMSDataframe(tree, columns, new_dtypes=dtypes, new_row_labels=index)
    expected = pandas.DataFrame(data, index=labels).astype(dict(zip(columns, dtypes))) if data else pandas.DataFrame(index=labels, columns=pandas.Index([]))
    tm.assert_frame_equal(frame.to_pandas(), expected)


def test_missing_level_columns_leave_positions(tree_of):
    tree = tree_of({"a": [1, 2]})
    index = DBMSIndex(["gone"], [np.dtype("int64")], 2)
    result = frame_over(tree, new_row_labels=index, new_row_positions=DBMSPositionMapping(pandas.RangeIndex(2))).to_pandas()
    assert list(result.index) == [0, 1] and result.index.name == "gone" and list(result.columns) == ["a"]


def test_materialisation_runs_one_query_and_leaves_the_frame_alone(tree_of):
    tree = tree_of({"a": [1, 2]})
    frame = frame_over(tree, new_row_labels=DBMSPositionMapping(pandas.RangeIndex(2)))
    frame.to_pandas()
    frame.to_pandas()
    assert tree_of.fetches == 2 and tree_of.counts == 0
    assert list(frame.columns) == ["a"]


# --- export -----------------------------------------------------------------------------------

MODIN_CSV_DEFAULTS = dict(
    path_or_buf=None, sep=",", na_rep="", float_format=None, columns=None, header=True, index=True,
    index_label=None, mode="w", encoding=None, compression="infer", quoting=None, quotechar='"',
    lineterminator=None, chunksize=None, date_format=None, doublequote=True, escapechar=None, decimal=".",
    errors="strict", storage_options=None,
)  # fmt: skip


def test_csv_header_shows_the_labels(tree_of, tmp_path):
    tree = tree_of({"c0": [1, 2], "c1": ["x", None]})
    path = tmp_path / "out.csv"
    frame_over(tree, ["a b", 7]).to_csv(**{**MODIN_CSV_DEFAULTS, "path_or_buf": str(path), "na_rep": "NA"})
    assert path.read_text().splitlines() == ["a b,7", "1,x", "2,NA"]


def test_csv_export_needs_its_five_options(tree_of, tmp_path):
    tree = tree_of({"a": [1]})
    path = tmp_path / "x.csv"
    with pytest.raises(KeyError, match="na_rep"):
        frame_over(tree).to_csv(path_or_buf=str(path), sep=",", header=True, date_format=None)
    assert not path.exists()


@pytest.mark.parametrize(
    "option, value",
    [("mode", "a"), ("columns", ["a"]), ("decimal", ","),
     ("compression", "gzip"), ("float_format", "%.2f"), ("quoting", 1)],
)  # fmt: skip
def test_csv_options_the_export_cannot_honour_are_refused(tree_of, tmp_path, option, value):
    tree = tree_of({"a": [1]})
    path = tmp_path / "x.csv"
    with pytest.raises(NotImplementedError, match=r"to_csv\(\).*\[MARLIX-" + MarlixError.DATAFRAME_TO_CSV_OPTION_NOT_IMPLEMENTED.value):
        frame_over(tree).to_csv(**{**MODIN_CSV_DEFAULTS, "path_or_buf": str(path), option: value})
    assert not path.exists()


def test_sql_export_writes_the_labels_and_the_row_index(tree_of, duckdb_con):
    tree = tree_of({"c0": [1]}, row_labels={"k1": ["x"], "k2": [1.5]})
    index = DBMSIndex(["k1", "k2"], [object, np.float64], 1)
    frame = frame_over(tree, ["my label"], new_row_labels=index)
    # The rows are copied inside the database: chunks and insert methods have nothing to act on.
    frame.to_sql("t", con=duckdb_con, chunksize=5, method="multi")
    written = duckdb_con.execute('SELECT * FROM "t"').df()
    tm.assert_frame_equal(written, pandas.DataFrame({"k1": ["x"], "k2": [1.5], "my label": [1]}), check_like=True)
    with pytest.raises(ValueError):  # pandas' if_exists="fail"
        frame.to_sql("t", con=duckdb_con)


@pytest.mark.parametrize("option", ["schema", "dtype"])
def test_sql_options_that_would_change_the_table_are_refused(tree_of, duckdb_con, option):
    tree = tree_of({"a": [1]})
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-" + MarlixError.DATAFRAME_TO_SQL_OPTION_NOT_IMPLEMENTED.value):
        frame_over(tree).to_sql("t", con=duckdb_con, **{option: "s"})
    assert duckdb_con.execute("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 't'").fetchone() == (0,)


# --- module members ---------------------------------------------------------------------------


def test_category_decoder():
    col_type = pandas.CategoricalDtype(["a", "b", "c"])
    assert np.isnan(_get_categories_from_snowflake_object({"_marlix_category": -1}, col_type))
    assert _get_categories_from_snowflake_object({"_marlix_category": 0}, col_type) == "a"
    assert _get_categories_from_snowflake_object({"_marlix_category": 2}, col_type) == "c"
    for value in ("a", 3, None):
        assert _get_categories_from_snowflake_object(value, col_type) is None


def test_read_only_properties_and_debug_vis(tree_of):
    tree = tree_of({"a": [1]})
    frame = frame_over(tree)
    for name in ("columns", "index", "dtypes", "database_columns", "database_dtypes", "debug_vis"):
        with pytest.raises(AttributeError):
            setattr(frame, name, None)
    assert frame.debug_vis == tree.debug_vis  # the plan's drawing, not drawn by reading it


def test_not_built_operations_refuse_with_the_coded_error(tree_of):
    with pytest.raises(NotImplementedError, match=r"pivot has not been implemented yet \[MARLIX-10003b\]"):
        frame_over(tree_of({"a": [1]})).pivot(["a"], ["a"], ["a"])
