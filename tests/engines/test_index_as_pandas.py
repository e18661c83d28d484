"""The row-label objects answer as the pandas index they stand for: slices, levels, arithmetic,
comparisons, equality and conversions, and what Modin's front end asks of them when it prints
or renames a frame, on each engine. A user is handed the pandas index itself, or the label
object where the labels are too many to read: both must answer as pandas does."""

import numpy as np
import pandas
import pytest

from marlix.core.index.pandas_protocol import PandasIndexProtocol
from tests.harness import run_program

DATA = pandas.DataFrame(
    {
        "a": np.array([3, 1, 2, 2, 5], dtype="int64"),
        "b": ["x", "y", None, "w's", "v"],
        "c": [0.5, np.nan, 1.5, 2.5, -1.0],
        "d": pandas.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03", "2020-02-05", "2020-03-08"]),
    }
)


def _two_levels(df):
    return df.set_index(["a", "b"])


def _with_two_column_levels(df):
    df = df[["a", "c"]]
    df.columns = pandas.MultiIndex.from_tuples([("x", "a"), ("x", "c")], names=["k", "l"])
    return df


def _named(df, name):
    df.index.name = name
    return df


PROGRAMS = {
    "datetime slice with []": lambda df: df.set_index("d")["2020-01-02":"2020-02-05"],
    "datetime slice of months": lambda df: df.set_index("d").loc["2020-01":"2020-02"],
    "datetime slice from a timestamp": lambda df: df.set_index("d").loc[pandas.Timestamp("2020-01-02 12:00"):],
    "duplicated labels": lambda df: list(df.set_index("a").index.duplicated(keep="last")),
    "swaplevel": lambda df: _two_levels(df).swaplevel(),
    "swaplevel of the index": lambda df: list(_two_levels(df).index.swaplevel(0, 1).names),
    "reorder_levels": lambda df: _two_levels(df).reorder_levels(["b", "a"]).reset_index(),
    "levels": lambda df: [(level.name, list(level)) for level in _two_levels(df).index.levels],
    # pandas keeps the levels of the rows set_index or a group-by made them of through a selection.
    "levels after a selection": lambda df: [(level.name, list(level)) for level in _two_levels(df)[lambda d: d["c"] > 0].index.levels],
    "levels of group keys after a selection": lambda df: [
        list(level) for level in df.groupby(["a", "b"])[["c"]].sum()[lambda g: g["c"] > 1].index.levels
    ],
    "levels after head": lambda df: [list(level) for level in _two_levels(df).head(2).index.levels],
    "arithmetic": lambda df: df.set_index("a").index % 2,
    "reflected arithmetic": lambda df: 10 - df.set_index("c").index,
    "arithmetic of positional labels": lambda df: df.iloc[[4, 1]].index * 3,
    "comparison": lambda df: list(df.set_index("a").index > 2),
    "comparison with missing labels": lambda df: list(df.set_index("c").index != 1.5),
    "equals the pandas index": lambda df: df.set_index("a").index.equals(pandas.Index([3, 1, 2, 2, 5])),
    "not equal to another pandas index": lambda df: df.set_index("a").index.equals(pandas.Index([3, 1, 2, 2, 6])),
    "axes equal the pandas index": lambda df: df.set_index("b").axes[0].equals(DATA.set_index("b").index),
    "positional labels equal a range": lambda df: df.index.equals(pandas.RangeIndex(5)),
    "labels held in the database equal positional ones": lambda df: df.set_index("a").index.equals(df.index),
    "an empty frame's index is a pandas index": lambda df: df[df["a"] > 10].index,
    # pandas keeps every label of the levels an empty selection no longer holds; what the
    # labels are is compared.
    "an empty index of two levels": lambda df: (
        lambda index: (type(index).__name__, list(index.names), list(index.dtypes), len(index))
    )(_two_levels(df)[lambda r: r["c"] > 10].index),
    # A key of another kind is no label (a series' attribute lookup asks this too).
    "membership of keys of other kinds": lambda df: [
        key in df.set_index(column).index
        for column, keys in (("a", ["columns", True, 2.0, None]), ("c", [1.5, "x", None]), ("b", ["y", None, 3, 1.5]))
        for key in keys
    ],
    # pandas finds its own missing value among nullable labels, never None or NaN.
    "membership in nullable labels": lambda df: [
        key in df.astype({"a": "Int64", "b": "string"}).set_index(column).index
        for column, keys in (("a", ["columns", True, 2.0, pandas.NA, None]), ("b", ["y", "_typ", pandas.NA, None, np.nan, 3]))
        for key in keys
    ],
    "an attribute a series lacks": lambda df: hasattr(df.set_index("a")["c"], "columns"),
    "positions of labels": lambda df: [
        df.set_index("b").index.get_loc("w's"),
        df.set_index("c").index.get_loc(np.nan),
        list(df.set_index("a").index.get_loc(2)),
        df.set_index("a").sort_index().index.get_loc(2),
        _two_levels(df).index.get_loc((2, "w's")),
    ],
    "labels as a list": lambda df: df.set_index("b").index.tolist(),
    "labels by iteration": lambda df: list(df.set_index("d").index),
    "labels as an array": lambda df: list(np.asarray(df.set_index("a").index)),
    "asof on increasing labels": lambda df: pandas.Series(
        [df.iloc[[1, 2, 0, 4]].set_index("a").index.asof(key) for key in (0, 2, 2.5, 9)]
    ),
    "asof on decreasing labels": lambda df: pandas.Series(
        [df.iloc[[4, 0, 2, 1]].set_index("a").index.asof(key) for key in (0, 2, 4, 9)]
    ),
    "labels unique": lambda df: [df.set_index(column).index.is_unique for column in DATA.columns]
    + [df.set_index("c").iloc[[1, 1]].index.is_unique],
    "asof of repeated labels": lambda df: df.set_index("a").sort_index().index.asof(2),
    "asof of a frame by dates": lambda df: df.set_index("d")[["a", "c"]].asof(
        pandas.DatetimeIndex(["2019-12-31", "2020-01-02 06:00", "2020-03-09"])
    ),
    "asof of a frame by one date": lambda df: df.set_index("d")[["a", "c"]].asof(pandas.Timestamp("2020-02-06")),
    "labels converted": lambda df: [
        (index.tolist(), str(index.dtype), index.name)
        for index in (df.set_index("a").index.astype(dtype) for dtype in ("float64", str))
    ],
    "group by the names of the levels": lambda df: _two_levels(df).groupby(list(_two_levels(df).index.names)).count(),
    "a column by a tuple of its labels": lambda df: _with_two_column_levels(df).loc[:, ("x", "c")],
    "column level names set by assignment": lambda df: _with_two_column_levels(df),
    "xs of one label": lambda df: df.set_index("b").xs("y"),
    "xs of repeated labels": lambda df: df.set_index("a").xs(2),
    "a named index reset and dropped": lambda df: _named(df, "N").reset_index(drop=True),
    "print a frame of no rows": lambda df: repr(df[df["a"] > 10]),
    "print a frame of no columns": lambda df: repr(df.set_index("b")[[]]),
    "print a frame of neither": lambda df: repr(df[df["a"] > 10][[]]),
    # The frame's own row labels take a scalar set as its first column, their names kept.
    "a scalar set on a frame of no columns": lambda df: df.set_index(["b", "a"])[[]].assign(n=2.5, m="x"),
    # Every column made labels, then the labels dropped: rows that no column holds.
    "a frame of no columns under positions": lambda df: df[["a", "b"]].set_index(["a", "b"]).reset_index(drop=True),
    "print a series of no rows": lambda df: repr(df.set_index("b")["a"][lambda s: s > 10]),
}


@pytest.fixture
def label_objects(monkeypatch):
    """Users are handed the label objects themselves, as they are above the row-transfer limit."""
    monkeypatch.setattr(PandasIndexProtocol, "handed_to_user", lambda labels: labels)


@pytest.fixture(params=["pandas index", "label object"])
def handed_out(request):
    if request.param == "label object":
        request.getfixturevalue("label_objects")


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_index_as_pandas(pd, engine, handed_out, program):
    run_program(engine, DATA, program)


def test_an_empty_frame_hands_out_a_pandas_index(pd, engine):
    frame = engine.read(engine.load(DATA))
    empty = frame[frame["a"] > 10]
    assert type(empty.index) is pandas.Index and empty.index.dtype == np.dtype("int64")
    renamed = empty.rename_axis("kept")
    assert renamed.index.name == "kept" and renamed._to_pandas().index.name == "kept"


def test_asof_raises_as_pandas_does(pd, engine, label_objects):
    frame = engine.read(engine.load(DATA))
    with pytest.raises(ValueError, match=r"must be monotonic increasing or decreasing \[MARLIX-400083\]$"):
        frame.set_index("a").index.asof(2)
    with pytest.raises(pandas.errors.InvalidIndexError, match=r"uniquely valued Index objects \[MARLIX-400085\]$"):
        frame.set_index("a").sort_index().index.asof(2.5)


def test_xs_by_level_or_keeping_the_levels_is_refused(pd, engine):
    frame = _two_levels(engine.read(engine.load(DATA)))
    for program in (lambda df: df.xs("y", level=1), lambda df: df.xs(2, drop_level=False)):
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-100152\]$"):
            program(frame)


def test_slices_the_labels_cannot_place_are_refused(pd, engine):
    frame = engine.read(engine.load(DATA))
    with pytest.raises(NotImplementedError, match=r"not sorted is not implemented yet \[MARLIX-100110\]$"):
        frame.set_index("b").loc["w's":"y"]
    with pytest.raises(NotImplementedError, match=r"several row-label levels is not implemented yet \[MARLIX-100110\]$"):
        _two_levels(frame).loc[1:3]
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100118\]$"):
        _two_levels(frame).rename(index={"x": "X"})


# Frames whose labels a user reads: every way of asking hands out the pandas index itself.
LABELLED = {
    "positions": lambda df: df,
    "a selection of positions": lambda df: df.iloc[[4, 1]],
    "labels of text": lambda df: df.set_index("b"),
    "two levels": _two_levels,
    "dates": lambda df: df.set_index("d"),
    "no rows": lambda df: df[df["a"] > 10],
    "no rows under labels of text": lambda df: df.set_index("b")[lambda r: r["a"] > 10],
}


@pytest.mark.parametrize("make", LABELLED.values(), ids=LABELLED.keys())
def test_users_are_handed_the_pandas_index(pd, engine, make):
    got, expected = make(engine.read(engine.load(DATA))), make(DATA.copy())
    pairs = [
        (got.index, expected.index),
        (got.axes[0], expected.axes[0]),
        (got.keys(), expected.keys()),
        (got.T.columns, expected.T.columns),
        (got["c"].index, expected["c"].index),
        (got["c"].keys(), expected["c"].keys()),
        (got["c"].axes[0], expected["c"].axes[0]),
    ]
    for got_labels, expected_labels in pairs:
        pandas.testing.assert_index_equal(got_labels, expected_labels, exact=True)
    assert got.index.get_loc(expected.index[-1]) == expected.index.get_loc(expected.index[-1]) if len(expected) else True


def test_names_set_here_rename_the_frame_not_the_index_handed_out(pd, engine):
    frame = engine.read(engine.load(DATA)).set_index("b")
    handed_out = frame.index
    frame.rename_axis("renamed", inplace=True)
    assert handed_out.name == "b" and frame.index.name == "renamed"
    frame.index.name = "by the user"
    assert frame._to_pandas().index.name == "by the user" and list(frame.reset_index().columns)[0] == "by the user"


def test_above_the_row_transfer_limit_users_get_the_label_object(pd, engine):
    import marlix

    frame = engine.read(engine.load(DATA)).set_index("b")
    marlix.configure(row_transfer_limit=3)
    labels = frame.index
    # Nothing reads the five labels whole: that would be refused.
    assert not isinstance(labels, pandas.Index) and len(labels) == 5 and labels.name == "b"
    assert labels.get_loc("w's") == 3 and "v" in labels
    for absent in ("q", 3, ("v",)):
        with pytest.raises(KeyError, match=r"\[MARLIX-400087\]"):
            labels.get_loc(absent)
    with pytest.raises(pandas.errors.InvalidIndexError, match=r"\[MARLIX-400088\]"):
        labels.get_loc(["v"])
    labels.name = "B"
    assert "B" in repr(frame.head(2)) and frame[frame["a"] > 2].index.name == "B"
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10010b\]$"):
        labels.tolist()
