"""Frames built from in-memory pandas data on each engine: what comes back equals the data
that went in."""

import datetime
import decimal

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix
from tests.harness import refused_on


@pytest.fixture
def pd(pd, engine):
    """Frames read without a connection of their own go to the engine's."""
    marlix.configure(default_connection=engine.con)
    return pd


@pytest.mark.parametrize(
    "data",
    [
        pandas.DataFrame(index=range(3)),
        pandas.DataFrame({"a": pandas.Series([], dtype="int64"), "b": pandas.Series([], dtype="object")}),
        pandas.DataFrame({}, index=pandas.Index([], name="k"), columns=["a", "b"]),
    ],
    ids=["rows without columns", "columns without rows", "columns without rows, labels named"],
)
def test_frames_without_rows_or_columns(pd, data):
    frame = pd.DataFrame(data)
    assert frame.shape == data.shape
    # An empty column index may come back as an object index rather than a range.
    tm.assert_frame_equal(frame._to_pandas(), data, check_index_type=False, check_column_type=False)


TWICE_A_DAY = pandas.DataFrame({"a": range(10)}, index=pandas.date_range("2008-01-01", periods=10, freq="12H"))
# Spaced by days in a zone with daylight saving: in UTC the spacing changes by an hour.
EVERY_OTHER_DAY_IN_LA = pandas.DataFrame(
    {"a": range(200)}, index=pandas.date_range("2012-01-01", periods=200, freq="2D", tz="America/Los_Angeles")
)


@pytest.mark.parametrize(
    "data, program",
    [
        # Rows taken by position: the frequency follows the step between them.
        (TWICE_A_DAY, lambda df: df.at_time("12:00")),
        (TWICE_A_DAY, lambda df: df.at_time("3:00")),
        (TWICE_A_DAY, lambda df: df["a"].between_time("0:00", "12:00")),
        (TWICE_A_DAY, lambda df: df.between_time("12:00", "17:00").head(3)),
        # A mask keeps the frequency only for rows next to each other.
        (TWICE_A_DAY, lambda df: df[df["a"] % 2 == 0]),
        (TWICE_A_DAY, lambda df: df[df["a"] < 4]),
        (TWICE_A_DAY, lambda df: df.iloc[[0, 1, 3]].reindex_like(df)),
        (EVERY_OTHER_DAY_IN_LA, lambda df: df.tz_convert("UTC")),
    ],
    ids=["at a time", "at no time", "between times", "head between times", "mask", "mask of a run",
         "reindex like", "time zone"],
)
def test_datetime_row_labels_keep_pandas_frequency(pd, data, program):
    expected = program(data)
    got = program(pd.DataFrame(data))._to_pandas()
    assert got.index.freq == expected.index.freq
    compare = tm.assert_series_equal if isinstance(expected, pandas.Series) else tm.assert_frame_equal
    compare(got, expected)


@pytest.mark.parametrize(
    "index",
    [
        pandas.Index(["x", "y", "z"], name="k"),
        pandas.Index([10, 20, 30]),
        pandas.RangeIndex(5, 8),
        pandas.RangeIndex(0, 3, name="n"),
        pandas.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)], names=["g", None]),
        pandas.DatetimeIndex(["2024-01-01", "2024-01-02", "2024-01-05"], name="day"),
    ],
)
def test_frames_keep_their_row_labels(pd, index):
    data = pandas.DataFrame({"a": [1, 2, 3], "b": ["u", None, "w"]}, index=index)
    frame = pd.DataFrame(data)
    tm.assert_frame_equal(frame._to_pandas(), data, check_index_type=False)


SELECTIONS = {
    "head": lambda df: df.head(2),
    "tail": lambda df: df.tail(1),
    "positions out of order": lambda df: df.iloc[[2, 0]],
    "a mask": lambda df: df[df["a"] > 1],
    "a mask of the first rows": lambda df: df.head(3)[lambda r: r["b"].isna()],
    "back into columns": lambda df: df.iloc[[2, 0]].reset_index(),
    "transposed": lambda df: df.T,
}


@pytest.mark.parametrize("program", SELECTIONS.values(), ids=SELECTIONS.keys())
def test_selections_keep_the_names_of_row_labels_from_memory(pd, program):
    data = pandas.DataFrame(
        {"a": [1, 2, 3], "b": ["u", None, "w"]},
        index=pandas.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)], names=["g", None]),
    )
    result = program(pd.DataFrame(data))
    expected = program(data)
    assert list(result.index.names) == list(expected.index.names)
    tm.assert_frame_equal(result._to_pandas(), expected)


# pandas keeps the levels of a MultiIndex through a selection of rows, values no row has left
# among them: an empty selection still has them, and compares by their kind.
TWO_LEVELS = pandas.DataFrame(
    {"n": [5, -1, 0, 3], "x": [0.5, np.nan, np.inf, 2.0], "s": ["u", None, "it's", ""]},
    index=pandas.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1), ("c", 2)], names=["k", "l"]),
)
LEVELS_KEPT = {
    "a mask of no rows": lambda df: df[df["n"] > 100],
    "a mask of some rows": lambda df: df[df["n"] > 0],
    "positions past the end": lambda df: df.head(10).iloc[6:],
    "no first rows, shifted": lambda df: df.head(0).shift(1),
    "a text method, then no last rows": lambda df: df["s"].str.upper().tail(0),
    "a mask of no rows, cast, then masked cells": lambda df: (lambda r: r[["x"]].mask(r[["x"]] < 1))(
        df[df["x"] > 100].astype({"n": "string"})
    ),
    "a mask of no rows, levels swapped": lambda df: df[df["n"] > 100].swaplevel(),
}


@pytest.mark.parametrize("program", LEVELS_KEPT.values(), ids=LEVELS_KEPT.keys())
def test_selections_keep_the_levels_of_row_labels_from_memory(pd, program):
    result, expected = program(pd.DataFrame(TWO_LEVELS))._to_pandas(), program(TWO_LEVELS)
    assert [list(level) for level in result.index.levels] == [list(level) for level in expected.index.levels]
    (tm.assert_series_equal if isinstance(expected, pandas.Series) else tm.assert_frame_equal)(result, expected)


@pytest.mark.parametrize("rows", [3, 0])
def test_a_column_of_lists_comes_back_as_lists(pd, rows):
    # Whole numbers beside floats and a NaN item ("m") keep their kinds, which the comparisons
    # of lists take as equal to floats and None.
    data = pandas.DataFrame(
        {"l": [[1, 2], [3], []], "t": [["a", None], None, ["it's"]], "m": [[1, 2.5], [float("nan")], None], "k": [1, 2, 3]}
    ).head(rows)
    frame = pd.DataFrame(data)
    tm.assert_frame_equal(frame._to_pandas(), data)
    assert frame._to_pandas()[["l", "t"]].to_dict("list") == data[["l", "t"]].to_dict("list")
    kinds = lambda lists: [None if value is None else [type(item) for item in value] for value in lists]  # noqa: E731
    assert kinds(frame._to_pandas()["m"]) == kinds(data["m"])


def test_categorical_columns_keep_their_dtype(pd):
    """Whatever the categories' type, ordered or not: the dtype the frame was given, through a
    selection and out of `ravel`."""
    data = pandas.DataFrame(
        {
            "whole": pandas.Categorical([1, 2, 1, None]),
            "unordered": pandas.Categorical(["x", "y", "x", "y"], ordered=False),
            "ordered floats": pandas.Categorical([1.5, 2.5, 1.5, 1.5], categories=[2.5, 1.5], ordered=True),
            "dates": pandas.Categorical(pandas.to_datetime(["2024-01-01", None, "2024-01-02", "2024-01-01"])),
        }
    )
    frame = pd.DataFrame(data)
    tm.assert_series_equal(frame.dtypes, data.dtypes)
    tm.assert_frame_equal(frame._to_pandas(), data)
    tm.assert_frame_equal(frame.iloc[[3, 1]]._to_pandas(), data.iloc[[3, 1]])
    tm.assert_extension_array_equal(frame["whole"].ravel(), data["whole"].ravel())


def test_nullable_columns_keep_their_dtype(pd):
    """pandas' nullable numbers, booleans and texts, with their missing values, through a
    selection."""
    data = pandas.DataFrame(
        {
            "i": pandas.array([1, None, -3], dtype="Int64"),
            "u": pandas.array([None, 2, 3], dtype="UInt8"),
            "f": pandas.array([1.5, None, 2.0], dtype="Float64"),
            "b": pandas.array([True, None, False], dtype="boolean"),
            "s": pandas.array(["x", None, "it's"], dtype="string"),
        }
    )
    frame = pd.DataFrame(data)
    tm.assert_series_equal(frame.dtypes, data.dtypes)
    tm.assert_frame_equal(frame._to_pandas(), data)
    tm.assert_frame_equal(frame.iloc[[2, 0]]._to_pandas(), data.iloc[[2, 0]])


BOTH_AXES = {
    "whole": lambda df: df,
    "first rows": lambda df: df.head(2),
    "positions out of order": lambda df: df.iloc[[2, 0]],
    "transposed": lambda df: df.T,
}


@pytest.mark.parametrize("program", BOTH_AXES.values(), ids=BOTH_AXES.keys())
def test_labels_of_several_levels_on_both_axes(pd, program):
    data = pandas.DataFrame(
        [[1, 2.5, "s"], [3, None, None], [5, 6.0, "t"]],
        index=pandas.MultiIndex.from_tuples([("p", 1), ("p", 2), ("q", 1)], names=["g", "h"]),
        columns=pandas.MultiIndex.from_tuples([("x", "a"), ("x", "b"), ("y", "c")], names=["u", "v"]),
    )
    result = program(pd.DataFrame(data))
    expected = program(data)
    tm.assert_frame_equal(result._to_pandas(), expected)
    assert repr(result) == repr(expected)


@pytest.mark.parametrize(
    "columns",
    [
        pandas.date_range(end="2018-01-01", periods=3, freq="h", name="some meta"),
        pandas.date_range(end="2018-01-01", periods=0, freq="D"),
        pandas.Index(["a", "b"], name="n"),
    ],
    ids=["times named, with a frequency", "no times", "texts named"],
)
def test_frames_keep_their_column_labels(pd, columns):
    data = pandas.DataFrame([list(range(len(columns)))] if len(columns) else {}, columns=columns)
    frame = pd.DataFrame(data)
    tm.assert_index_equal(frame.columns, data.columns, exact=True)
    assert getattr(frame.columns, "freq", None) == getattr(data.columns, "freq", None)
    if len(columns):
        backwards = list(reversed(columns))
        tm.assert_frame_equal(frame.reindex(columns=backwards)._to_pandas(), data.reindex(columns=backwards))
    else:
        # A series set on a frame of no columns: the labels keep their kind and frequency.
        frame[pandas.Timestamp("2018-01-01")] = pd.Series([1])
        data[pandas.Timestamp("2018-01-01")] = pandas.Series([1])
        tm.assert_frame_equal(frame._to_pandas(), data)
        assert frame.columns.freq == data.columns.freq


def _set(frame, column, value, loc=None):
    if loc is None:
        frame[column] = value
    else:
        frame.insert(loc, column, value)
    return frame


# A column added beside column labels of several levels: a label that is not a tuple takes
# empty texts for the other levels, and the levels keep their names.
COLUMNS_ADDED = {
    "a number set last": lambda pd, df: _set(df, "n", 1),
    "a tuple set last": lambda pd, df: _set(df, ("z", "w"), 1.5),
    "a number inserted first": lambda pd, df: _set(df, "n", 1, loc=0),
    "a column computed from another": lambda pd, df: _set(df, "n", df.iloc[:, 0] * 2),
    "a series aligned on the labels": lambda pd, df: _set(df, "n", pd.Series([7, 8], index=[30, 10])),
    "a list": lambda pd, df: _set(df, "n", [1, 2, 3]),
    "assign": lambda pd, df: df.assign(n=1),
}


@pytest.mark.parametrize("program", COLUMNS_ADDED.values(), ids=COLUMNS_ADDED.keys())
def test_columns_added_beside_labels_of_several_levels(pd, program):
    data = pandas.DataFrame(
        [[1, 2.5, "s"], [3, None, None], [5, 6.0, "t"]],
        index=[10, 20, 30],
        columns=pandas.MultiIndex.from_tuples([("x", "a"), ("x", "b"), ("y", "c")], names=["u", "v"]),
    )
    tm.assert_frame_equal(program(pd, pd.DataFrame(data))._to_pandas(), program(pandas, data.copy()))


# pandas gives a frame with columns and no rows the rows of a series set as a new column, the
# other columns missing there, with the dtypes such columns take.
NO_ROWS = pandas.DataFrame(
    {"i": pandas.Series([], dtype="int64"), "t": pandas.Series([], dtype=object), "f": pandas.Series([], dtype=float)}
)
GROWN_BY_A_SERIES = {
    "set last": lambda pd, df: _set(df, "n", pd.Series([11, 22, 33], index=[5, 6, 7])),
    "inserted first, a number as label": lambda pd, df: _set(df, 123, pd.Series(["x", None]), loc=0),
    "under a named index": lambda pd, df: _set(df.rename_axis("k"), "n", pd.Series([1.5])),
}


@pytest.mark.parametrize("program", GROWN_BY_A_SERIES.values(), ids=GROWN_BY_A_SERIES.keys())
def test_a_series_set_on_a_frame_without_rows(pd, program):
    expected = program(pandas, NO_ROWS.copy())
    result = program(pd, pd.DataFrame(NO_ROWS))
    tm.assert_frame_equal(result._to_pandas(), expected)


def test_set_index_on_columns_of_several_levels_is_refused(pd):
    data = pandas.DataFrame([[1.5, 2, 3]], columns=[["a", "b", "c"], ["", "", "x"]])
    with pytest.raises(NotImplementedError, match=r"several levels is not implemented yet \[MARLIX-\w+\]$"):
        pd.DataFrame(data).set_index("a")


@pytest.mark.parametrize(
    "data",
    [
        pandas.DataFrame({"s": pandas.arrays.SparseArray([0, 0, 1.5, np.nan]), "k": [1, 2, 3, 4]}),
        pandas.DataFrame({"p": pandas.period_range("2020-01", periods=2, freq="M")}),
        pandas.DataFrame({"i": pandas.interval_range(0, 2)}),
        pandas.DataFrame({"c": np.array([1 + 2j, 0])}),
        pandas.DataFrame({"a": [1, 2]}, index=pandas.period_range("2020-01", periods=2, freq="M")),
        pandas.DataFrame({"o": [decimal.Decimal("NaN"), None]}),
        pandas.DataFrame({"o": [decimal.Decimal("1E+2"), None]}),
        pandas.DataFrame({"o": [decimal.Decimal("-0.00"), None]}),
        pandas.DataFrame({"o": [datetime.date(2020, 1, 2), datetime.datetime(2020, 1, 2, 3)]}),
        pandas.DataFrame({"o": [b"ab", "ab"]}),
        pandas.DataFrame({"o": [{"a": 1}, None]}),
        pandas.DataFrame({"o": ["a", 1]}),
        pandas.DataFrame({"a": [1, 2]}, index=pandas.Index([b"x", b"y"], dtype=object)),
        # pandas' nullable floats hold a computed NaN apart from their missing value.
        pandas.DataFrame({"f": pandas.array([0.0, None, 1.0], dtype="Float64") / 0}),
    ],
    ids=[
        "sparse", "periods", "intervals", "complex numbers", "period labels", "decimal NaN",
        "decimal exponent", "decimal signed zero", "dates and datetimes", "bytes and texts", "mappings",
        "texts and numbers", "bytes as labels", "nullable floats holding NaN",
    ],
)
def test_values_no_column_type_holds_are_refused(pd, data):
    # No database column holds them as pandas has them (a sparse column's fill value, a
    # period's frequency): refused before anything is sent, rather than changed.
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10014c\]$"):
        pd.DataFrame(data)


# Bytes, decimals and dates, as pandas holds them in object columns, with missing values.
TYPED_OBJECTS = pandas.DataFrame(
    {
        "k": [3, 1, 2, 4],
        "b": [b"x\x00y", None, b"\xffab", b"x"],
        "m": [decimal.Decimal("1.50"), decimal.Decimal("-2.25"), None, decimal.Decimal("12345678901234567890.12")],
        "t": [datetime.date(2020, 1, 2), None, datetime.date(1999, 12, 31), datetime.date(2020, 1, 2)],
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df,
        lambda df: df.iloc[[2, 0]].tail(1),
        lambda df: df.sort_values("m", ascending=False),
        lambda df: df.sort_values(["t", "b"]),
        lambda df: df.isna(),
        lambda df: df.dropna(),
        lambda df: df[df["m"] == decimal.Decimal("1.5")],
        lambda df: df[df["m"] >= 1],
        lambda df: df["m"] < 2,
        lambda df: df[df["t"] < datetime.date(2020, 1, 1)],
        lambda df: df["t"] == "2020-01-02",
        lambda df: df["t"] != pandas.Timestamp("2020-01-02"),
        lambda df: df["b"] == df["b"],
        lambda df: df[df["b"] == b"x"],
        lambda df: df["b"] > b"x\x00",
        lambda df: df.head(2).T,
        lambda df: df.groupby("t")["k"].sum(),
        lambda df: df["t"] - datetime.date(2020, 1, 1),
    ],
    ids=["whole", "positions", "sort decimals", "sort dates and bytes", "isna", "dropna", "equal decimal",
         "decimal above a whole number", "decimal against a whole number", "dates before", "date against text", "date against timestamp",
         "bytes against bytes", "equal bytes", "bytes after bytes", "transposed", "grouped by dates", "date less a date"],
)
def test_bytes_decimals_and_dates_come_back_as_pandas_holds_them(pd, program):
    expected = program(TYPED_OBJECTS)
    got = program(pd.DataFrame(TYPED_OBJECTS))._to_pandas()
    compare = tm.assert_series_equal if isinstance(expected, pandas.Series) else tm.assert_frame_equal
    compare(got, expected)
    # Equal values are not enough: 1.5 and 1.50, a date and its midnight, bytes and a bytearray.
    assert [repr(value) for value in pandas.DataFrame(got).to_numpy().ravel()] == [
        repr(value) for value in pandas.DataFrame(expected).to_numpy().ravel()
    ]


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df["m"] + 1,
        lambda df: df["m"].sum(),
        lambda df: df["t"] + 1,
        lambda df: df.groupby("m")["k"].sum(),
        lambda df: df["m"].astype(str),
        lambda df: df["m"] == 1.5,
        lambda df: df.set_index("t"),
        lambda df: df["b"].str.len(),
        lambda df: df.xs(2).any(),
    ],
    ids=["arithmetic", "sum", "date arithmetic", "decimal group key", "astype", "decimal against float", "as labels", "text method",
         "truth of a row"],
)
def test_operations_computing_with_bytes_decimals_or_dates_are_refused(pd, program):
    # pandas computes with them as Python does, value by value; SQL would compute with the
    # database's numbers, timestamps and byte strings.
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-\w+\]$"):
        program(pd.DataFrame(TYPED_OBJECTS))


@pytest.mark.parametrize(
    "result",
    [
        lambda v: datetime.date(2020, 1, v),
        lambda v: bytes([v]),
        lambda v: decimal.Decimal(v * 25).scaleb(-2),
    ],
    ids=["dates", "bytes", "decimals"],
)
def test_user_function_results_of_bytes_decimals_and_dates(pd, result):
    data = pandas.DataFrame({"k": [3, 1, 2]})
    expected = data["k"].apply(result)
    got = pd.DataFrame(data)["k"].apply(result)
    tm.assert_series_equal(got[got.index > 0]._to_pandas(), expected[expected.index > 0])
    assert [repr(value) for value in got._to_pandas()] == [repr(value) for value in expected]


def test_user_function_results_of_decimals_no_decimal_type_holds_are_refused(pd):
    # 1E+2 would come back as 100, NaN not at all.
    data = pandas.DataFrame({"k": [3, 1, 2]})
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10014a\]$"):
        pd.DataFrame(data)["k"].apply(lambda v: decimal.Decimal("1E+2") if v > 1 else decimal.Decimal("NaN"))._to_pandas()


def test_decimals_of_several_scales_are_kept_or_refused(pd, engine):
    # PostgreSQL's NUMERIC keeps each value's scale; DuckDB, Redshift, Snowflake and SQL Server
    # hold one scale per column.
    data = pandas.DataFrame({"m": [decimal.Decimal("1.5"), decimal.Decimal("2.25")]})
    one_scale = (NotImplementedError, r"\[MARLIX-10014c\]$")
    with refused_on(engine, {"duckdb": one_scale, "redshift": one_scale, "snowflake": one_scale, "mssql": one_scale}):
        assert pd.DataFrame(data)._to_pandas()["m"].tolist() == data["m"].tolist()


def test_times_of_day_come_back_as_times_or_are_refused(pd, engine):
    # PostgreSQL keeps an object column as text: its times would come back as texts (Redshift's,
    # Snowflake's and SQL Server's TIME, which would hold them, is not built).
    data = pandas.DataFrame({"t": [datetime.time(1, 2), None, datetime.time(23, 59, 59)]})
    no_times = (NotImplementedError, r"\[MARLIX-10014c\]$")
    with refused_on(engine, {"postgres": no_times, "redshift": no_times, "snowflake": no_times, "mssql": no_times}):
        tm.assert_frame_equal(pd.DataFrame(data)._to_pandas(), data)


# Lists of texts, a missing value and an empty list; pandas' text methods read their items.
LISTS_OF_TEXT = pandas.Series([["a", "bc"], ["CdE"], None, []])


@pytest.mark.parametrize(
    "program",
    [
        lambda s: s.str.join(","),
        lambda s: s.str.len(),
        lambda s: s.str.get(-1),
        lambda s: s.str[1:],
        lambda s: s[s.str.len() > 0].str.join("-"),
        lambda s: s.head(2).str.join(""),
        lambda s: s.str.join(",").str.split(",").head(3).str.join("+"),
        lambda s: s.str.join(",").str.split(","),
    ],
    ids=["join", "len", "get", "slice", "join of a filter", "join of a head", "join of a split's head", "split of a join"],
)
def test_text_methods_of_uploaded_lists(pd, engine, program):
    expected = program(LISTS_OF_TEXT)
    # PostgreSQL keeps them as JSON, which its text functions do not read.
    with refused_on(engine, {"postgres": (NotImplementedError, r"\[MARLIX-")}):
        got = program(pd.Series(LISTS_OF_TEXT))._to_pandas()
        tm.assert_series_equal(got, expected)
        # Lists, as pandas holds them, not arrays (which the comparison above lets pass).
        assert [isinstance(value, list) for value in got] == [isinstance(value, list) for value in expected]


@pytest.mark.parametrize(
    "data, program",
    [
        (LISTS_OF_TEXT, lambda s: s.str.upper()),  # pandas: NaN for each list
        (pandas.Series([[1, 2], [3]]), lambda s: s.str.join(",")),  # pandas: NaN, the items are no texts
        (pandas.Series([["a", None]]), lambda s: s.str.join(",")),
    ],
    ids=["text method of lists", "join of numbers", "join of a missing item"],
)
def test_text_methods_lists_cannot_answer_are_refused(pd, data, program):
    with pytest.raises(NotImplementedError, match=r"of a column of lists .*\[MARLIX-"):
        program(pd.Series(data))


# Narrow unsigned numbers complement within their own width (~4 is 251 in uint8), whatever
# wider type the database holds them in.
@pytest.mark.parametrize(
    "column",
    [
        np.array([0, 4, 200, 255], dtype="uint8"),
        np.array([0, 4, 40000, 65535], dtype="uint16"),
        pandas.array([0, 4, None, 255], dtype="UInt8"),
        pandas.array([1, None, 7, 2**32 - 1], dtype="UInt32"),
    ],
    ids=["uint8", "uint16", "UInt8", "UInt32"],
)
def test_inverting_narrow_unsigned_numbers(pd, column):
    data = pandas.DataFrame({"u": column, "i": range(4)})
    tm.assert_frame_equal((~pd.DataFrame(data)[["u"]])._to_pandas(), ~data[["u"]])


@pytest.mark.parametrize(
    "values", [[1, None, 3], [1, 2, 3], [1, np.nan, 3]], ids=["beside None", "alone", "beside NaN"]
)
def test_whole_numbers_held_as_objects_are_refused(pd, values):
    # pandas keeps them as Python integers; the databases would hand back numbers or texts.
    with pytest.raises(NotImplementedError, match=r"holding (integer|mixed-integer-float) values .*\[MARLIX-10014c\]"):
        pd.DataFrame(pandas.DataFrame({"a": pandas.Series(values, dtype=object), "b": [1.5, 2.5, 3.5]}))
