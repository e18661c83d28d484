"""Row index and column labels through Modin, end to end: `set_index`, `reset_index`,
`add_prefix`, `add_suffix`, `rename`, and the checks of a row index held in the database,
give what pandas gives on the same data, on each engine."""

import numpy as np
import pandas
import pytest

from tests.harness import run_program

DATA = pandas.DataFrame(
    {
        "a": np.array([3, 1, 2, 2, 5], dtype="int64"),
        "b": ["x", "y", None, "w's", "v"],
        "c": [0.5, np.nan, 1.5, 2.5, -1.0],
        "d": pandas.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03", "2020-01-05", "2020-01-08"]),
    }
)


PROGRAMS = {
    "set_index": lambda df: df.set_index("a"),
    "set_index on text labels": lambda df: df.set_index("b"),
    "set_index on two columns": lambda df: df.set_index(["a", "b"]),
    "set_index on a datetime column": lambda df: df.set_index("d"),
    "set_index then positions": lambda df: df.set_index("c").iloc[[3, 0]],
    "reset_index": lambda df: df.reset_index(),
    "reset_index dropping": lambda df: df.reset_index(drop=True),
    # The labels the largest rows keep, made a column, are paired by row as any column.
    "labels of a selection reset, then aligned": lambda df: df.nlargest(3, "a")
    .reset_index()
    .pipe(lambda d: d[["index", "a"]].iloc[::2] + d[["index", "a"]]),
    "reset_index dropping labels of no fractions": lambda df: df[["c"]].quantile([]).reset_index(drop=True),
    # Fractions that are whole numbers, or none, stay floats once they are a column.
    "reset_index of whole fractions": lambda df: df[["c"]].quantile([0.0, 1.0]).reset_index(),
    "reset_index of no fractions": lambda df: df[["c"]].quantile([]).reset_index(),
    "a function of each row of no fractions": lambda df: df[["a", "c"]].quantile([]).apply(lambda row: row.max(), axis=1),
    "set_index then reset_index": lambda df: df.set_index("b").reset_index(),
    "set_index then reset_index dropping": lambda df: df.set_index("b").reset_index(drop=True),
    "two levels back into columns": lambda df: df.set_index(["b", "a"]).reset_index(),
    "reset_index of a selection": lambda df: df.iloc[[4, 1, 3]].reset_index(),
    "reset_index of a reset selection": lambda df: df.iloc[2:].reset_index(drop=True).reset_index(),
    "reset_index of a selection of a reset selection": lambda df: df.iloc[1:].reset_index(drop=True).iloc[[3, 0]]
    .reset_index(),
    "reset_index beside a column named index": lambda df: df.rename(columns={"c": "index"}).reset_index(),
    "a series back into a frame": lambda df: df["c"].reset_index(),
    "a series of a frame indexed by a column back into a frame": lambda df: df.set_index("b")["a"].reset_index(),
    "a series with new row labels": lambda df: df["a"].rename({0: 5}),
    "rows of a transpose renamed": lambda df: df[["a"]].T.rename(index={"a": "a!"}),
    "add_prefix": lambda df: df.add_prefix("p_"),
    "add_suffix": lambda df: df.add_suffix("_s"),
    "add_prefix after set_index": lambda df: df.set_index("a").add_prefix(1),
    "rename columns": lambda df: df.rename(columns={"a": "A", "c": 1}),
    "rename columns to labels of one text": lambda df: df.rename(columns={"a": 1, "c": "1"}),
    "rename columns by a function": lambda df: df.rename(columns=str.upper),
    "rename a column to the index name": lambda df: df.set_index("a").rename(columns={"c": "a"}),
    "rename rows": lambda df: df.rename(index={0: 10, 3: 30}),
    "rename rows to text": lambda df: df.rename(index=lambda i: f"r{i}"),
    "rename rows of a selection": lambda df: df.iloc[[1, 3, 4]].rename(index={3: 33}),
}
PROGRAMS["rename rows of a reset selection"] = lambda df: df.iloc[2:].reset_index(drop=True).rename(index={0: -1})
PROGRAMS["rename rows held in the database"] = lambda df: df.set_index("b").rename(index={"x": "X"})
PROGRAMS["rename rows held in the database by a function"] = lambda df: df.set_index("a").rename(index=str)


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_labels_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


def _in_place(change):
    """A program that changes the frame in place, then hands it back."""

    def program(df):
        change(df)
        return df

    return program


def _two_levels(df):
    return df.set_index(["a", "b"])


def _multi_level_columns(df):
    df.columns = pandas.MultiIndex.from_tuples([("p", "a"), ("p", "b"), ("q", "c"), ("q", "d")], names=["top", "sub"])


def _beside_column_levels(df):
    # Columns of several levels stay so while the row labels are renamed.
    df.columns = pandas.MultiIndex.from_tuples([("p", "b"), ("q", "c"), ("q", "d")])
    return df


def _renamed_copy(df):
    copied = df.copy()
    copied.index.name = "copy"
    return [df.index.name, copied.index.name]


# The names pandas shows for the row and column axes: what the user gave, never a name of the
# engine's own, through selections, moves into the columns and in-place renames.
NAMES = {
    "levels keep their names through selections": lambda df: [
        list(r.index.names)
        for r in (_two_levels(df).head(2), _two_levels(df).tail(2), _two_levels(df).iloc[[3, 0]],
                  _two_levels(df)[_two_levels(df)["c"] > 0], df.set_index("b").loc[["v", "x"]])
    ],  # fmt: skip
    "a name given to positional labels kept through selections": lambda df: [
        r.index.name
        for r in (df.rename_axis("k").iloc[::-1], df.rename_axis("k").iloc[[4, 1]],
                  df.rename_axis("k").loc[[False, True, True, False, True]], df.rename_axis("k")["c"].iloc[[2, 0]])
    ],  # fmt: skip
    "positional labels have no name": lambda df: [df.index.name, df[df["c"] > 0].index.name, df.iloc[[2, 0]].index.name],
    "a selection of two levels back into columns": lambda df: _two_levels(df).iloc[[3, 0]].reset_index(),
    "a mask of two levels back into columns": lambda df: _two_levels(df)[lambda r: r["c"] > 0].reset_index(),
    "set_index on a column named index": lambda df: df.rename(columns={"a": "index"}).set_index("index"),
    "transpose of two levels": lambda df: _two_levels(df)[["c"]].T,
    "column level names through a test of every cell": lambda df: _in_place(_multi_level_columns)(df).isna(),
    "rename_axis": lambda df: df.rename_axis("foo"),
    "rename_axis in place": _in_place(lambda df: df.rename_axis("foo", inplace=True)),
    "index name set in place": _in_place(lambda df: setattr(df.index, "name", "X")),
    "index name of a selection set in place": lambda df: _in_place(lambda r: setattr(r.index, "name", "X"))(df.iloc[[4, 1]]),
    "a named index back into columns": lambda df: _in_place(lambda r: setattr(r.index, "name", "X"))(df).reset_index(),
    "level names set in place": lambda df: _in_place(lambda r: setattr(r.index, "names", ["p", None]))(_two_levels(df)),
    "column levels with names": _in_place(_multi_level_columns),
    "a copy renamed in place": _renamed_copy,
    "names of several levels renamed": lambda df: _two_levels(df).rename_axis(["p", None]).reset_index(),
    "levels renamed by a function and by a mapping": lambda df: [
        list(_two_levels(df).rename_axis(index=str.upper).index.names),
        list(_two_levels(df).rename_axis(index={"a": "A"}).index.names),
    ],
    "the column axis named": lambda df: df.rename_axis(columns="cols"),
    "a named axis of positions, reversed": lambda df: df.rename_axis("k").iloc[::-1],
    "a named axis of positions, masked": lambda df: df.rename_axis("k").loc[[True, False, True, True, False]],
    "the name taken away": lambda df: df.set_index("a").rename_axis(None),
    "the name taken away beside column levels": lambda df: _beside_column_levels(df.set_index("a")).rename_axis([None]),
    "a series' row axis named": lambda df: df.set_index("a")["c"].rename_axis("w"),
    "an index renamed": lambda df: [list(df.set_index("a").index.rename("r").names),
                                    list(_two_levels(df).index.rename(["p", "q"]).names)],
    "labels of a sort back into columns": lambda df: df.sort_values(["a", "b"], ascending=False)
    .set_index(["a", "b"]).reset_index(),
}


@pytest.mark.parametrize("program", NAMES.values(), ids=NAMES.keys())
def test_axis_names_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


# Labels of results without rows (their kind and the dtype of each level compare), and the
# column labels of results about columns, before the fetch too.
EMPTY_LABELS = {
    "a frame of no rows stacked": lambda df: df.head(0)[["c", "a"]].stack(),
    "a frame of no rows unstacked": lambda df: df[df["a"] > 99][["c"]].unstack(),
    "levels of no rows swapped": lambda df: df.head(0).set_index(["a", "b"]).swaplevel(),
    "no quantiles, then a mask": lambda df: df[["a", "c"]].quantile([])[lambda r: r["a"] > 0],
    # The labels of no rows keep their kind in the database, for the keys they are compared with.
    "no quantiles, reindexed by a fraction": lambda df: df[["c"]].quantile([]).reindex([1e9, 0.5]),
    "memory of named columns": lambda df: df[["a", "c"]].rename_axis(columns="cols").memory_usage(index=False),
    "dtypes of an unstacked level, before the fetch": lambda df: df.set_index(["b", "a"])[["c"]].unstack().dtypes,
    # pandas keeps the values of the levels no label holds any longer: an empty level of texts
    # would be of another inferred type.
    "levels selected to no rows": lambda df: df.set_index(["a", "b"])[lambda r: r["c"] > 10],
    "group keys selected to no rows": lambda df: df.groupby(["b", "a"]).count()[lambda r: r["c"] > 10],
    "group keys of no rows as column labels": lambda df: df.groupby(["b", "a"]).count()[lambda r: r["c"] > 10].T,
    "levels melted, then selected to no rows": lambda df: df.set_index(["a", "b"])
    .melt(value_vars=["c"], ignore_index=False)[lambda r: r["value"] > 10],
    "levels of no rows unstacked into the column labels": lambda df: df.set_index(["a", "b"])[lambda r: r["c"] > 10][
        ["c"]
    ].unstack(),
    "the first level of no rows unstacked": lambda df: df.set_index(["a", "b"])[lambda r: r["c"] > 10][["c"]].unstack(0),
    # Every pair is dropped with its missing row key; the column keys stay in their level.
    "pivot table of no columns": lambda df: df[df["c"].isna()].pivot_table(index="c", columns="b", values=["a"]),
}


@pytest.mark.parametrize("program", EMPTY_LABELS.values(), ids=EMPTY_LABELS.keys())
def test_labels_of_results_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


# pandas' checks of a row index; an answer of "sorted" is confirmed by a test for missing labels.
INDEX_LABELS = {
    "increasing with a repeat": [1, 2, 2, 3],
    "decreasing": [3.0, 2.0, -1.0],
    "unordered": [3, 1, 2],
    "missing first label": [np.nan, 1.0, 2.0],
    "missing label in the middle": [1.0, np.nan, 2.0],
    "missing text label first": [None, "a", "b"],
    "only a missing label": [np.nan],
    "one label": [7],
    "zero rows": pandas.Series([], dtype="float64"),
    "datetimes": pandas.to_datetime(["2021-01-01", "2021-01-03"]),
}


@pytest.mark.parametrize("labels", INDEX_LABELS.values(), ids=INDEX_LABELS.keys())
@pytest.mark.parametrize("check", ["is_monotonic_increasing", "is_monotonic_decreasing"])
def test_monotonic_index_held_in_the_database(pd, engine, labels, check):
    frame = pandas.DataFrame({"k": labels, "v": range(len(labels))})
    run_program(engine, frame, lambda df: getattr(df.set_index("k").index, check))


# Labels of several levels are compared level after level; a missing one anywhere makes them
# sorted in neither direction.
LEVELS = pandas.DataFrame(
    {"a": [1, 1, 2, 2, 3], "b": ["x", "y", "x", "z", "z"], "c": [1.0, None, 3.0, 4.0, 5.0], "v": [5, 4, 3, 2, 1]}
)
SEVERAL_LEVELS = {
    "sorted by the first, then the second": lambda df: df.set_index(["a", "b"]),
    "sorted by the first, not the second": lambda df: df.set_index(["a", "v"]),
    "decreasing by the first": lambda df: df.set_index(["v", "a"]),
    "decreasing, equal first levels": lambda df: df.sort_values(["a", "b"], ascending=False).set_index(["a", "b"]),
    "a missing label": lambda df: df.set_index(["a", "c"]),
    "no rows": lambda df: df.head(0).set_index(["a", "b"]),
}


@pytest.mark.parametrize("program", SEVERAL_LEVELS.values(), ids=SEVERAL_LEVELS.keys())
def test_monotonic_labels_of_several_levels(pd, engine, program):
    run_program(
        engine,
        LEVELS,
        lambda df: [program(df).index.is_monotonic_increasing, program(df).index.is_monotonic_decreasing],
    )


def test_monotonic_series(pd, engine):
    run_program(
        engine,
        LEVELS,
        lambda df: [df["v"].is_monotonic_decreasing, df["a"].is_monotonic_increasing, df["c"].is_monotonic_increasing,
                    df["b"].is_monotonic_increasing, df["a"].head(0).is_monotonic_decreasing,
                    # Under labels the database takes no minimum of (PostgreSQL's booleans).
                    df.set_index(df["a"] > 1)["v"].is_monotonic_decreasing],
    )


@pytest.mark.parametrize("labels", INDEX_LABELS.values(), ids=INDEX_LABELS.keys())
def test_hasnans_of_an_index_held_in_the_database(pd, engine, labels):
    frame = pandas.DataFrame({"k": labels, "v": range(len(labels))})
    run_program(engine, frame, lambda df: df.set_index("k").index.hasnans)


REFUSALS = {
    "set_index keeping the column": (lambda df: df.set_index("a", drop=False), "100116"),
    "set_index appending": (lambda df: df.set_index("a", append=True), "100116"),
    "reset_index of one level": (lambda df: df.set_index(["a", "b"]).reset_index(level="a"), "10005d"),
    "reset_index allowing duplicates": (lambda df: df.reset_index(allow_duplicates=True), "10005e"),
    "reset_index naming the columns": (lambda df: df.set_index("a").reset_index(names="k"), "100117"),
    "rename rows to labels of mixed types": (lambda df: df.rename(index={3: "three"}), "100118"),
    "add_prefix to the row labels": (lambda df: df.add_prefix("p_", axis=0), "10003c"),
    "add_suffix to the row labels": (lambda df: df.add_suffix("_s", axis="index"), "10003d"),
}


@pytest.mark.parametrize("program, code", REFUSALS.values(), ids=REFUSALS.keys())
def test_options_not_carried_out_are_refused(pd, engine, program, code):
    program(DATA)
    table = engine.load(DATA)
    with pytest.raises(NotImplementedError, match=rf"\[MARLIX-{code}\]$"):
        program(engine.read(table))


def test_set_index_without_keys_is_pandas_error(pd, engine):
    table = engine.load(DATA)
    with pytest.raises(ValueError, match=r"^Must pass non-zero number of levels/codes \[MARLIX-400045\]$"):
        engine.read(table).set_index([])


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.rename(columns={"a": "index", "b": "level_0"}).reset_index(),
        lambda df: df.set_index("a").rename(columns={"c": "a"}).reset_index(),
        lambda df: _in_place(lambda r: setattr(r.index, "name", "c"))(df.copy()).reset_index(),
    ],
)
def test_reset_index_onto_an_existing_column_is_pandas_error(pd, engine, program):
    with pytest.raises(ValueError) as expected:
        program(DATA)
    table = engine.load(DATA)
    with pytest.raises(ValueError, match=rf"^{expected.value} \[MARLIX-400046\]$"):
        program(engine.read(table))


def test_slice_by_tuples_of_one_level_takes_them_as_labels(pd, engine):
    # A MultiIndex of one level reads tuples as labels, never as positions: over sorted
    # labels the rows between them; over unsorted ones pandas raises, refused with a code.
    run_program(engine, DATA, lambda df: df[["a"]].value_counts().sort_index()[(2,):(3,)])
    counts = engine.read(engine.load(DATA))[["a"]].value_counts()
    with pytest.raises(NotImplementedError, match=r"labels that are not sorted .*\[MARLIX-"):
        counts[(2,):(1,)]
    # A list of such tuples is a list of labels, a repeated one taken twice.
    run_program(engine, DATA, lambda df: df[["a"]].value_counts().loc[[(2,), (5,), (2,)]])
