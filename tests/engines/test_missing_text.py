"""How a missing text shows: None where pandas shows None (text read from a table, text of a
frame from memory), NaN where pandas shows NaN (text read from a file, text joined or
repeated), kept through the steps that keep the values; so too a missing boolean held as an
object (None as read, NaN where one of pandas' operations makes it missing), and pandas.NA
among numbers held as objects. pandas' testing helpers take None, NaN and pandas.NA for the
same, so the printed results are compared too."""

import datetime
import decimal

import numpy as np
import pandas
import pytest

import marlix
from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import assert_same_result, to_pandas

TEXT = pandas.DataFrame({"s": ["a", None, "c", "it's"], "t": ["x", "y", None, "z"], "n": [1, 2, 3, 4]})

PROGRAMS = {
    "as read": lambda df: df,
    "joined with a text": lambda df: df["s"] + "x",
    "joined after a text": lambda df: "x" + df["s"],
    "two columns joined": lambda df: df["s"] + df["t"],
    "repeated": lambda df: df["s"] * 2,
    "a frame joined": lambda df: df[["s", "t"]] + "!",
    "joined, then rows selected": lambda df: (df["s"] + "x")[df["n"] > 1],
    "joined, then sorted": lambda df: (df["s"] + "x").sort_values(),
    "joined, then upper-cased": lambda df: (df["s"] + "x").str.upper(),
    "upper-cased": lambda df: df["s"].str.upper(),
    # value_counts labels a missing value as the column holds it, where a group-by shows NaN.
    "values counted": lambda df: df["s"].value_counts(dropna=False),
    "values counted in their order, as shares": lambda df: df["t"].value_counts(dropna=False, sort=False, normalize=True),
    "grouped by a column, missing keys kept": lambda df: df.groupby("s", dropna=False)["n"].sum(),
    "pivoted, pairs missing": lambda df: df.dropna().pivot(index="t", columns="n", values="s"),
    "pivoted, pairs and values missing": lambda df: df.pivot(index="n", columns="t", values="s"),
    "pivoted, then rows selected": lambda df: df.pivot(index="n", columns="t", values="s").iloc[::-2],
    # A user function meets the missing value pandas holds: str() of NaN is "nan".
    "mapped by a function": lambda df: df["s"].map(str),
    "joined, then mapped by a function": lambda df: (df["s"] + "x").map(lambda v: f"<{v}>"),
    "every cell mapped by a function": lambda df: df[["s", "t"]].applymap(str),
    # pandas' map makes NaN of a value it finds no key for, a missing one too.
    "mapped, keys missed": lambda df: df["s"].map({"a": "A", "c": "C"}),
    "numbers mapped to text": lambda df: df["n"].map({1: "one", 3: "three"}),
    # The extreme of a group whose texts are all missing is NaN.
    "a group's greatest text, none present": lambda df: df.groupby("n").s.max(),
    "a group's least texts, keys as columns": lambda df: df.groupby("n", as_index=False)[["s", "t"]].min(),
    # The first or last text of a group without one is None, whichever missing value it held.
    "a group's last text, none present": lambda df: df.groupby("n").s.last(),
    "a group's first texts, of groups' least": lambda df: df.groupby("n").min().groupby("t", dropna=False).first(),
    # pandas sorts the modes, unless a missing one among texts makes them not compare.
    "modes, one missing": lambda df: df["t"].mode(dropna=False),
    "modes, none missing": lambda df: df["s"].fillna("c").mode(dropna=False),
    # A concat keeps each value as its frame shows it.
    "concatenated": lambda df: pandas_of(df).concat([df, df.iloc[:2]], ignore_index=True),
    "joined, then concatenated": lambda df: pandas_of(df).concat([df["s"] + "x", df["t"] + "y"]),
}


def _same(expected, got):
    assert repr(to_pandas(got)) == repr(expected)
    assert_same_result(expected, got)


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_text_read_from_a_table(pd, engine, program):
    table = engine.load(TEXT)
    _same(program(TEXT.copy()), program(engine.read(table)))


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_text_read_from_a_file(pd, engine, program, tmp_path):
    marlix.configure(default_connection=engine.con)
    path = tmp_path / "text.csv"
    TEXT.to_csv(path, index=False)
    _same(program(pandas.read_csv(path)), program(pd.read_csv(path)))


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_text_of_a_frame_from_memory(pd, engine, program):
    marlix.configure(default_connection=engine.con)
    _same(program(TEXT.copy()), program(pd.DataFrame(TEXT)))


@pytest.mark.parametrize("missing", [np.nan, None], ids=["NaN", "None"])
@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_text_of_a_frame_from_memory_shows_its_own_missing_values(pd, engine, program, missing):
    marlix.configure(default_connection=engine.con)
    frame = TEXT.where(TEXT.notna(), missing)
    _same(program(frame.copy()), program(pd.DataFrame(frame)))


BOOLEANS = pandas.DataFrame(
    {
        "b": [True, False, True, False],
        "m": [True, None, False, None],
        "s": ["a", None, "b", "ab"],
        "k": [1, 1, 2, 2],
    }
)
MADE_MISSING = {
    "where": lambda df: df["b"].where(df["k"] == 1),
    "mask of a frame": lambda df: df[["b"]].mask(df[["k"]].rename(columns={"k": "b"}) == 2),
    "where by None": lambda df: df["b"].where(df["k"] == 1, None),
    "reindex": lambda df: df["b"].reindex([0, 1, 7]),
    "merge": lambda df: df[["k", "b"]].merge(df[["k"]].iloc[:1].assign(c=True), on="k", how="left"),
    "pivot, pairs missing": lambda df: df.pivot_table(index="k", columns="s", values="b", aggfunc="max"),
    # The missing pairs are NaN beside the column's own None.
    "pivot, pairs and values missing": lambda df: df.pivot(index="s", columns="k", values="m"),
    "bfill within groups": lambda df: df.assign(k=[1, 2, 3, 4]).groupby("k").bfill(),
    "a fill that leaves nothing missing": lambda df: df.ffill(),
    "isin of NaN after where": lambda df: df["b"].where(df["k"] == 1).isin([np.nan]),
}


@pytest.mark.parametrize("program", MADE_MISSING.values(), ids=MADE_MISSING.keys())
def test_booleans_made_missing(pd, engine, program):
    table = engine.load(BOOLEANS)
    _same(program(BOOLEANS.copy()), program(engine.read(table)))


# Texts of "w" are never missing, those of "s" are: a cell that an operation makes missing is
# NaN to pandas beside the column's own None, which the database cannot tell apart.
TEXTS_MADE_MISSING = {
    "where": lambda df: df["w"].where(df["n"] > 2),
    "where of a frame": lambda df: df[["w", "n"]].where(df["n"] > 2),
    "mask": lambda df: df["w"].mask(df["n"] > 2),
    "where replacing the column's own None": lambda df: df["s"].where(df["n"] != 2),
    "mask replacing the column's own None, then isin": lambda df: df["s"].mask(df["n"] < 3).isin([np.nan]),
    "reindex": lambda df: df["w"].reindex([0, 1, 7]),
    "reindex of a frame": lambda df: df[["w", "n"]].reindex([3, 9]),
    "merge, rows without a partner": lambda df: df[["n", "w"]].merge(df[["n", "w"]].iloc[:1], on="n", how="left"),
    "outer merge": lambda df: df[["n"]].iloc[2:].merge(df[["n", "w"]].iloc[:3], on="n", how="outer"),
    "concat of a frame without the column": lambda df: pandas_of(df).concat([df[["w", "n"]], df[["n"]]]),
    # The values assigned are paired with the merge's rows, whose NULLs keep their marks.
    "left merge beside the column's own None, then a column of values assigned": lambda df: df[["n", "w"]].merge(
        df[["n", "s"]].iloc[:2], on="n", how="left"
    ).assign(k=[4, 3, 2, 1]),
    "isin of NaN after where": lambda df: df["w"].where(df["n"] > 2).isin([np.nan, "x"]),
    "isin of a series after mask": lambda df: df["n"].astype(float).where(df["n"] > 1).isin(df["w"].mask(df["n"] > 2)),
    "isin of NaN after reindex": lambda df: df["w"].reindex([0, 7]).isin([np.nan]),
    "isin of NaN after merge": lambda df: df[["n"]].merge(df[["n", "w"]].iloc[:1], on="n", how="left")["w"].isin([np.nan]),
    "isin of None after where": lambda df: df["w"].where(df["n"] > 2).isin([None]),
    "where, then filled": lambda df: df["w"].where(df["n"] > 2).fillna("-"),
    "concat, values counted": lambda df: pandas_of(df).concat([df[["w", "n"]], df[["n"]]])["w"].value_counts(dropna=False),
}

# "s" holds a None of its own: the rows a join finds no partner for are NaN beside it, which
# the join tells by a column of its own, not by a probe of the inputs.
TEXTS_A_JOIN_LEAVES_MISSING = {
    "left merge": lambda df: df[["n", "w"]].merge(df[["n", "s", "t"]].iloc[:2], on="n", how="left"),
    "right merge": lambda df: df[["s", "n"]].iloc[1:].merge(df[["n", "w"]].iloc[2:], on="n", how="right"),
    "outer merge": lambda df: df[["s", "n"]].iloc[:2].merge(df[["n", "t"]].iloc[1:], on="n", how="outer"),
    "left merge on keys of other names": lambda df: df[["n", "w"]].merge(
        df[["s", "t"]].iloc[1:].rename(columns={"t": "k"}), left_on="w", right_on="s", how="left"
    ),
    "left merge, then rows selected": lambda df: (lambda m: m[m["n"] > 1])(
        df[["n", "w"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left")
    ),
    "left merge, then sorted": lambda df: df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left").sort_values("n", ascending=False),
    "left merge, then shifted either way": lambda df: (lambda m: m.shift(1).join(m.shift(-2), rsuffix="_r"))(
        df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left")
    ),
    "left merge, then a constant column": lambda df: df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left").assign(c=1),
    "left merge, then the column alone": lambda df: df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left")["s"],
    "left merge, then distinct values": lambda df: pandas.Series(
        df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left")["s"].unique()
    ),
    "left merge, then values counted": lambda df: df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left")["s"].value_counts(dropna=False),
    "left merge, then distinct values counted": lambda df: df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left").nunique(dropna=False),
    "left merge, then duplicates dropped": lambda df: df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left")["s"].drop_duplicates(),
    "merges chained": lambda df: df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left").merge(
        df[["n", "t"]].iloc[2:], on="n", how="left"
    ),
    "merge, then stacked": lambda df: pandas_of(df).concat(
        [df[["n"]].merge(df[["n", "s"]].iloc[:2], on="n", how="left"), df[["n", "s"]]]
    ),
    "joined on labels": lambda df: df[["w"]].join(df[["s", "t"]].iloc[1:3]),
    "joined on labels, outer": lambda df: df[["w"]].iloc[:2].join(df[["s"]].iloc[1:], how="outer"),
    "merge of a concat": lambda df: pandas_of(df).concat([df[["n"]], df[["n", "s"]].iloc[1:]]).merge(
        df[["n", "t"]].iloc[2:], on="n", how="left"
    ),
}


@pytest.mark.parametrize("program", TEXTS_A_JOIN_LEAVES_MISSING.values(), ids=TEXTS_A_JOIN_LEAVES_MISSING.keys())
def test_texts_a_join_leaves_missing_beside_their_own_none(pd, engine, program):
    frame = TEXT.assign(w=["p", "q", "r", "s"])
    _same(program(frame.copy()), to_pandas(program(engine.read(engine.load(frame)))))


@pytest.mark.parametrize("program", TEXTS_A_JOIN_LEAVES_MISSING.values(), ids=TEXTS_A_JOIN_LEAVES_MISSING.keys())
def test_texts_a_join_leaves_missing_cost_one_statement(pd, engine, statements, program):  # noqa: F811
    # No probe of the inputs asks whether a side holds a None of its own.
    frame = TEXT.assign(w=["p", "q", "r", "s"])
    df = engine.read(engine.load(frame))
    with sent_during(statements) as sent:
        got = to_pandas(program(df))
    _same(program(frame.copy()), got)
    assert len(sent) == 1, sent


# The new rows of a reindex are NaN beside a column's own None (texts, truth values, bytes):
# the selection marks the rows of absent keys by the input row they lack.
NEW_ROWS_OF_A_REINDEX = {
    "texts": lambda df: df["s"].reindex([0, 1, 7]),
    "a frame, new rows first": lambda df: df[["s", "t", "n"]].reindex([9, 2, 1]),
    "renamed after": lambda df: df[["s", "m"]].reindex([1, 7]).add_suffix("_x"),
    "truth values": lambda df: df["m"].reindex([7, 1, 0]),
    "then selected": lambda df: (lambda r: r[r["n"] != 3])(df[["s", "n"]].reindex([1, 7, 2])),
    # Values of several kinds (a fill of another kind), none of them missing of its own.
    "values of several kinds": lambda df: df["s"].fillna(1).reindex([0, 7]),
}


@pytest.mark.parametrize("program", NEW_ROWS_OF_A_REINDEX.values(), ids=NEW_ROWS_OF_A_REINDEX.keys())
def test_new_rows_of_a_reindex_beside_their_own_none(pd, engine, program):
    frame = TEXT.assign(m=[True, None, False, None])
    _same(program(frame.copy()), program(engine.read(engine.load(frame))))


# Columns whose every missing value pandas shows as NaN (truth values or texts holding none of
# their own), made missing again by a reindex or a join: the earlier ones stay NaN too.
MADE_MISSING_AGAIN = {
    "truth values reindexed twice": lambda df: df[["v", "n"]].reindex([0, 7]).reindex([0, 7, 9]),
    # Membership of truth values held as objects (some missing) holds none missing.
    "membership shorter than its neighbours": lambda df: (
        lambda r: pandas_of(df).concat([r["n"], r["m"].head(2), r["v"]], axis=1)
    )(df[["n", "m", "v"]].isin({"n": [1]}).dropna(axis=1)),
    "new rows of a reindex, then shorter than their neighbours": lambda df: (
        lambda r: pandas_of(df).concat([r["n"], r["w"].head(2), r["v"].head(1)], axis=1)
    )(df[["n", "w", "v"]].reindex([0, 1, 7])),
}


@pytest.mark.parametrize("program", MADE_MISSING_AGAIN.values(), ids=MADE_MISSING_AGAIN.keys())
def test_values_made_missing_again_stay_nan(pd, engine, program):
    frame = TEXT.assign(w=["p", "q", "r", "s"], v=[True, False, True, True], m=[True, None, False, None])
    _same(program(frame.copy()), program(engine.read(engine.load(frame))))


def pandas_of(frame):
    """The library of `frame`: pandas, or Modin's pandas."""
    import modin.pandas

    return pandas if isinstance(frame, pandas.DataFrame) else modin.pandas


@pytest.mark.parametrize("program", TEXTS_MADE_MISSING.values(), ids=TEXTS_MADE_MISSING.keys())
def test_texts_made_missing(pd, engine, program):
    frame = TEXT.assign(w=["p", "q", "r", "s"])
    table = engine.load(frame)
    _same(program(frame.copy()), program(engine.read(table)))


def _stacked(df):
    """The rows of "n" alone, then of "s" alone: "s" is NULL on the first rows, which pandas
    shows as NaN beside the column's own None."""
    return pandas_of(df).concat([df[["n"]], df[["s", "n"]].iloc[1:], df[["s"]]])


TEXTS_A_CONCAT_LEAVES_MISSING = {
    "as stacked": _stacked,
    "with new labels": lambda df: pandas_of(df).concat([df[["n"]], df[["s"]]], ignore_index=True),
    "first rows": lambda df: _stacked(df).head(6),
    "a run of rows": lambda df: _stacked(df).iloc[2:9],
    "last rows": lambda df: _stacked(df).tail(5),
    "the column alone": lambda df: _stacked(df)["s"],
    "columns reordered": lambda df: _stacked(df)[["s", "n"]],
    "rows selected": lambda df: (lambda c: c[c["n"] > 1])(_stacked(df)),
    "then filled": lambda df: _stacked(df).fillna({"s": "-"}),
    "sorted by a number": lambda df: _stacked(df).sort_values("n", ascending=False),
    "sorted by the text": lambda df: _stacked(df).sort_values("s", na_position="first"),
    "sorted, then first rows": lambda df: _stacked(df).sort_values("n").head(4),
    "labels made a column": lambda df: _stacked(df).reset_index(),
    "labels dropped": lambda df: _stacked(df).reset_index(drop=True),
    "another column assigned": lambda df: _stacked(df).assign(m=lambda d: d["n"] * 2),
    "another column assigned, then sorted": lambda df: _stacked(df).assign(m=lambda d: -d["n"]).sort_values("m"),
    "isin of its values": lambda df: _stacked(df).isin({"s": ["a"], "n": [2.0]}),
    "stacked again": lambda df: pandas_of(df).concat([_stacked(df), df[["n"]]]),
    "stacked again under a frame lacking it": lambda df: pandas_of(df).concat([df[["t"]], _stacked(df)]),
    "stacked again, first rows": lambda df: pandas_of(df).concat([_stacked(df), df[["n"]]]).head(6),
    "stacked again, a run of rows": lambda df: pandas_of(df).concat([_stacked(df), df[["n"]]]).iloc[5:12],
    "stacked again, rows selected": lambda df: (lambda c: c[c["n"] > 1])(pandas_of(df).concat([df[["t", "n"]], _stacked(df)])),
    "stacked three deep": lambda df: pandas_of(df).concat(
        [pandas_of(df).concat([df[["t"]], _stacked(df)]), _stacked(df)], ignore_index=True
    ),
    # pandas' distinct values, counts and duplicates of a series take None and NaN as two
    # values; its duplicates of several columns as one.
    "distinct values": lambda df: pandas.Series(_stacked(df)["s"].unique()),
    "distinct values, stacked again": lambda df: pandas.Series(
        pandas_of(df).concat([df[["t"]], _stacked(df)])["s"].unique()
    ),
    "distinct values, none of its own": lambda df: pandas.Series(
        pandas_of(df).concat([df[["n"]], df[["t", "n"]].iloc[:2]])["t"].unique()
    ),
    "distinct values counted": lambda df: _stacked(df)["s"].nunique(dropna=False),
    "distinct values of each column counted": lambda df: _stacked(df).nunique(dropna=False),
    "distinct present values counted": lambda df: _stacked(df)["s"].nunique(),
    "values counted": lambda df: _stacked(df)["s"].value_counts(dropna=False),
    "values counted in their order": lambda df: _stacked(df)["s"].value_counts(dropna=False, sort=False),
    "values counted, rows selected": lambda df: (lambda c: c[c["n"] > 1])(_stacked(df))["s"].value_counts(dropna=False),
    "values counted, none of its own": lambda df: pandas_of(df)
    .concat([df[["n"]], df[["t", "n"]].iloc[:2]])["t"]
    .value_counts(dropna=False),
    "duplicates dropped": lambda df: _stacked(df).drop_duplicates(),
    "duplicates of the column dropped, the last kept": lambda df: _stacked(df).drop_duplicates(subset="s", keep="last"),
    "duplicates of the column dropped, none kept": lambda df: _stacked(df).drop_duplicates(subset=["s"], keep=False),
    "duplicates of the series dropped": lambda df: _stacked(df)["s"].drop_duplicates(),
    "duplicates of the series": lambda df: _stacked(df)["s"].duplicated(keep="last"),
    "duplicates of the frame": lambda df: _stacked(df)[["s"]].duplicated(),
    "grouped by the text, missing keys kept": lambda df: _stacked(df).groupby("s", dropna=False)["n"].sum(),
    # A join carries the marks of both its inputs, each of which may be such a concat.
    "merged": lambda df: _stacked(df).merge(df[["n", "t"]].iloc[:2], on="n"),
    "merged, rows without a partner": lambda df: _stacked(df).merge(df[["n", "t"]].iloc[:2], on="n", how="outer"),
    "merged on the right": lambda df: df[["n"]].merge(_stacked(df), on="n", how="right"),
    "merged with itself": lambda df: _stacked(df).merge(_stacked(df), on="n", suffixes=("_l", "_r")),
    "merged, then sorted": lambda df: _stacked(df).merge(df[["n", "t"]].iloc[:2], on="n").sort_values("s"),
    "joined on its new labels": lambda df: _stacked(df).reset_index(drop=True).join(df[["n"]].rename(columns={"n": "m"})),
    "merged, then distinct values": lambda df: pandas.Series(_stacked(df).merge(df[["n"]], on="n")["s"].unique()),
    # A melt's values keep the marks of the columns they come from, where those are alike.
    "melted": lambda df: _stacked(df).melt(id_vars=["n"], value_vars=["s"]),
    "melted with its labels": lambda df: _stacked(df).melt(value_vars=["s"], ignore_index=False),
    "two columns melted": lambda df: pandas_of(df).concat([df[["n"]], df[["s", "t"]]]).melt(value_vars=["s", "t"]),
}


@pytest.mark.parametrize("program", TEXTS_A_CONCAT_LEAVES_MISSING.values(), ids=TEXTS_A_CONCAT_LEAVES_MISSING.keys())
def test_texts_a_concat_leaves_missing_beside_their_own_none(pd, engine, program):
    table = engine.load(TEXT)
    _same(program(TEXT.copy()), program(engine.read(table)))


TRUTHS = pandas.DataFrame({"b": [True, None, False, True], "n": [1, 2, 3, 4]})


@pytest.mark.parametrize(
    "program",
    [
        lambda df: pandas_of(df).concat([df[["n"]], df[["b", "n"]]]),
        lambda df: (lambda c: c[c["b"] == True])(pandas_of(df).concat([df[["b", "n"]], df[["n"]]])),  # noqa: E712
        # A join's rows without a partner likewise.
        lambda df: df[["n"]].merge(df[["n", "b"]].iloc[:2], on="n", how="left"),
        lambda df: pandas_of(df).merge_asof(df[["n"]], df[["n", "b"]].iloc[:2], on="n", direction="forward"),
        lambda df: df[["n"]].merge(df[["n", "b"]].iloc[:2], on="n", how="left").drop([0, 9], errors="ignore"),
    ],
    ids=["stacked under a frame lacking them", "then compared", "left merge", "merge_asof forward", "left merge, rows dropped"],
)
def test_truth_values_a_concat_or_join_leaves_missing(pd, engine, program):
    # pandas shows the rows lacking them NaN, the column's own missing values None; the
    # database's NULLs of those rows are truth values too.
    table = engine.load(TRUTHS)
    _same(program(TRUTHS.copy()), program(engine.read(table)))


OBJECTS = pandas.DataFrame(
    {
        "n": [1, 2, 3],
        "m": [decimal.Decimal("1.50"), None, decimal.Decimal("-0.25")],
        "d": [datetime.date(2024, 3, 10), None, datetime.date(1970, 1, 1)],
        "y": [b"ab", None, b""],
    }
)


@pytest.mark.parametrize(
    "labels, printed_alike",
    [([0, 9], True), ([9, 2], True), ([1, 9], True)],
    ids=["rows without None", "new row first", "a row holding None"],
)
def test_bytes_decimals_and_dates_of_new_rows_of_a_reindex(pd, engine, labels, printed_alike):
    marlix.configure(default_connection=engine.con)
    expected, got = OBJECTS.reindex(labels), to_pandas(pd.DataFrame(OBJECTS).reindex(labels))
    assert_same_result(expected, got)
    if printed_alike:
        assert repr(got) == repr(expected)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df[["n"]].merge(df[["n", "d"]].iloc[1:], on="n", how="left"),
        lambda df: pandas_of(df).concat([df["n"], df["d"].iloc[1:]], axis=1),
    ],
    ids=["left merge", "concat of columns of other rows"],
)
def test_dates_a_join_leaves_missing_beside_their_own_none(pd, engine, program):
    # pandas over the columns as read (a DATE's dtype is the engine's client's).
    table = engine.load(OBJECTS[["n", "d"]])
    _same(program(to_pandas(engine.read(table))), program(engine.read(table)))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df["s"].where(df["n"] < 3).isin(df["t"]),
    ],
    ids=["isin of a series"],
)
def test_texts_missing_as_none_and_made_missing_are_not_matched_as_one(pd, engine, program):
    # pandas matches None and NaN apart; the database holds both as NULL.
    with pytest.raises(NotImplementedError, match="holding both|holds both"):
        program(engine.read(engine.load(TEXT)))


# where and mask mark the rows they make missing: the values pandas takes as two (its None
# and NaN) are counted, kept and dropped as two.
TOLD_APART_AFTER_WHERE = {
    "values counted": lambda df: df["s"].where(df["n"] < 3).value_counts(dropna=False),
    "distinct values": lambda df: pandas.Series(df["s"].where(df["n"] < 3).unique()),
    "distinct values counted": lambda df: df[["s", "n"]].where(df["n"] < 3).nunique(dropna=False),
    "duplicates": lambda df: df["s"].where(df["n"] < 3).duplicated(),
    "duplicates of the column dropped": lambda df: df[["s", "n"]].where(df["n"] < 3).drop_duplicates(subset="s"),
    "mask, then sorted": lambda df: df[["s", "n"]].mask(df["n"] > 2).sort_values("n", ascending=False),
    "mask of truth values": lambda df: df[["m", "n"]].mask(df["n"] != 2),
    "mask of a where's values": lambda df: (lambda r: r.mask(r == "c"))(df["s"].where(df["n"] > 1)),
    "where of a where's values, counted": lambda df: (lambda r: r.where(r != "it's", "z"))(
        df["s"].where(df["n"] < 3)
    ).value_counts(dropna=False),
    # An item beyond a text's end is NaN beside the column's own None, through the text
    # methods after it too.
    "item beyond the end": lambda df: df["s"].str.get(1),
    "item beyond the end, then a test": lambda df: df["s"].str[-2].str.contains("t"),
    "item beyond the end, then upper-cased": lambda df: df["s"].str.get(1).str.upper(),
    "item of a where's values": lambda df: df["s"].where(df["n"] > 1).str.get(2),
    "items counted": lambda df: df["s"].str.get(1).value_counts(dropna=False),
    # A translation by no table fails for every text but the empty one: NaN beside None.
    "translated by no table": lambda df: df["s"].replace("c", "").str.translate(None),
    "translated by no table, then a test": lambda df: df["s"].replace("c", "").str.translate(None).str.isspace(),
    # isin finds NaN among the made NULLs, None among the others.
    "membership of NaN": lambda df: df["s"].where(df["n"] < 3).isin([np.nan]),
    "membership of None": lambda df: df["s"].where(df["n"] < 3).isin([None, "c"]),
    "membership of None among new rows": lambda df: df["s"].reindex([0, 1, 7]).isin([None]),
    "membership of NaN among new rows of a frame": lambda df: df[["s", "m", "n"]].reindex([0, 1, 7]).isin([np.nan, 1]),
}


@pytest.mark.parametrize("program", TOLD_APART_AFTER_WHERE.values(), ids=TOLD_APART_AFTER_WHERE.keys())
def test_missing_values_made_by_where_beside_their_own_none(pd, engine, program):
    frame = TEXT.assign(m=[True, None, False, None])
    _same(program(frame.copy()), program(engine.read(engine.load(frame))))


def test_booleans_of_a_frame_from_memory_and_of_a_file(pd, engine, tmp_path):
    marlix.configure(default_connection=engine.con)
    frame = BOOLEANS.assign(m=[True, np.nan, False, np.nan])
    _same(frame, pd.DataFrame(frame))
    path = tmp_path / "text.csv"
    BOOLEANS.to_csv(path, index=False)
    _same(pandas.read_csv(path)["s"].str.startswith("a"), pd.read_csv(path)["s"].str.startswith("a"))


def test_a_skew_of_too_few_nullable_numbers_is_missing_as_na(pd, engine):
    marlix.configure(default_connection=engine.con)
    frame = pandas.DataFrame(
        {"k": [1, 1, 1, 2], "x": pandas.array([1.0, 2.0, 4.5, 1.0], dtype="Float64"), "n": pandas.array([1, 5, 2, None], dtype="Int64")}
    )
    _same(frame.groupby("k")[["x", "n"]].skew(), pd.DataFrame(frame).groupby("k")[["x", "n"]].skew())


# pandas takes the text accessor on booleans held as objects where no value is there: each
# missing value stays as it was shown (None as read, NaN made by a reindex).
TEXT_METHODS_OF_BOOLEANS_WITHOUT_A_VALUE = {
    "no rows": lambda df: df["m"][df["n"] > 9].str.upper(),
    "every one missing": lambda df: df["m"][df["n"] % 2 == 0].str.pad(2, fillchar="*"),
    "new rows of a reindex": lambda df: df["m"][df["n"] > 9].reindex([5, 6]).str.pad(1, side="both"),
    "missing as read, then tested": lambda df: df["m"][df["n"] == 2].str.contains("a"),
}


@pytest.mark.parametrize(
    "program", TEXT_METHODS_OF_BOOLEANS_WITHOUT_A_VALUE.values(), ids=TEXT_METHODS_OF_BOOLEANS_WITHOUT_A_VALUE.keys()
)
def test_text_methods_of_booleans_held_as_objects_without_a_value(pd, engine, program):
    frame = TEXT.assign(m=[True, None, False, None])
    _same(program(frame.copy()), program(engine.read(engine.load(frame))))


def test_text_methods_of_booleans_held_as_objects_with_a_value_are_refused_as_by_pandas(pd, engine):
    frame = TEXT.assign(m=[True, None, False, None])
    with pytest.raises(AttributeError, match="Can only use .str accessor"):
        engine.read(engine.load(frame))["m"].str.upper()


# idxmin and idxmax label a group whose values are all missing NaN, beside text labels.
TEXT_LABELS_OF_GROUPS_WITHOUT_VALUES = {
    "idxmax of a frame": lambda df: df.set_index("w").groupby("k")[["x"]].idxmax(),
    "idxmin of a column": lambda df: df.set_index("w").groupby("k")["x"].idxmin(),
    "idxmax, missing key kept": lambda df: df.set_index("w").groupby("t", dropna=False)[["x", "n"]].idxmax(),
}


@pytest.mark.parametrize(
    "program", TEXT_LABELS_OF_GROUPS_WITHOUT_VALUES.values(), ids=TEXT_LABELS_OF_GROUPS_WITHOUT_VALUES.keys()
)
def test_text_labels_of_groups_without_values(pd, engine, program):
    frame = TEXT.assign(w=["p", "q", "r", "s"], x=[1.0, None, None, 2.0], k=[1, 2, 2, 1])
    _same(program(frame.copy()), program(engine.read(engine.load(frame))))


# Floats, datetimes and pandas' nullable values, each showing its own missing value (NaN, NaT,
# pandas.NA) once held among objects.
MIXED = pandas.DataFrame(
    {
        "x": [1.5, np.nan, 0.0],
        "ts": pandas.to_datetime(["2024-01-01 00:00", "2024-03-10 02:30", None]),
        "i": pandas.array([1, None, 3], dtype="Int64"),
        "s": pandas.array(["a", None, "c"], dtype="string"),
        "n": [4, 5, 6],
        "b": [True, False, True],
    }
)
MISSING_OF_EACH_KIND = {
    "a new row of a reindex taken as a series": lambda df: df[["x", "ts"]].reindex([0, 7]).iloc[-1],
    # Rows taken from the view keep the values as the whole view held them (a number among
    # each of its columns: objects, not datetimes).
    "rows of a transposed frame": lambda df: df[["x", "ts", "n"]].T.loc[["ts", "x"]],
    "transposed twice": lambda df: df.T.T,
    "nullable values as objects": lambda df: df[["i", "s"]].astype(object),
    "datetimes without values summarised": lambda df: df["ts"].iloc[2:].describe(),
    # Numbers beside truth values are summed as objects: too few values leave None.
    "a row's sum of floats beside truth values, too few for min_count": lambda df: df[["x", "b"]].sum(axis=1, min_count=2),
}


@pytest.mark.parametrize("program", MISSING_OF_EACH_KIND.values(), ids=MISSING_OF_EACH_KIND.keys())
def test_missing_values_of_each_kind_among_objects(pd, engine, program):
    marlix.configure(default_connection=engine.con)
    _same(program(MIXED.copy()), program(pd.DataFrame(MIXED)))
