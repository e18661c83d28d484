"""Sign changes and memory usage through Modin, end to end: each equal to what pandas gives for
the same frame, on each engine."""

import numpy as np
import pandas
import pytest

from tests.harness import assert_same_result, run_program

FRAME = pandas.DataFrame(
    {
        "i": np.array([3, -1, 0, 7], dtype="int64"),
        "f": [1.5, np.nan, -0.0, -2.25],
        "b": [True, False, True, True],
        "s": ["a", None, "it's", "é"],
        # Text of each width Python holds: ASCII, Latin-1, the basic plane, beyond it.
        "w": ["naïve ✓", "😀x", "", "café"],
        "t": pandas.to_datetime(["2021-01-01", None, "1999-12-31", "2000-02-29"]),
        "Index": [0.5, 1.5, 2.5, 3.5],
    }
)

PROGRAMS = {
    "negative": lambda df: -df[["i", "f"]],
    "negative of a column": lambda df: -df["f"],
    "negative, absolute and rounded": lambda df: (-df[["i", "f"]]).abs().round(1),
    # Column labels that are integers other than 0: the dtypes are checked by position.
    "negative under integer column labels": lambda df: -df[["i", "f"]].set_axis([3, 5], axis=1),
    "memory usage": lambda df: df.memory_usage(),
    "memory usage without the index": lambda df: df.memory_usage(index=False),
    "memory usage of no columns": lambda df: df[[]].memory_usage(index=False),
    "memory usage of no columns, with the index": lambda df: df.set_index("i")[[]].memory_usage(),
    "memory usage, deep, without objects": lambda df: df[["i", "b", "t"]].memory_usage(deep=True),
    "memory usage of a column": lambda df: df["f"].memory_usage(),
    "memory usage of nullable columns": lambda df: df[["i", "b"]].astype({"i": "Int64", "b": "boolean"}).memory_usage(),
    "memory usage under a row index": lambda df: df.set_index("i").memory_usage(),
    "memory usage of a reduction": lambda df: (df[["i", "f"]].max().memory_usage(), df.count().memory_usage(deep=True)),
    "memory usage of repeated labels": lambda df: df[["i", "f"]].rename(columns={"f": "i"}).memory_usage(),
    # pandas counts each level's distinct values (a missing one is none), its lookup table,
    # a code per row and the names.
    "memory usage under labels of several levels": lambda df: df.set_index(["i", "s", "t"]).memory_usage(),
    "memory usage, deep, under levels of numbers": lambda df: df[["f", "b", "i"]].set_index(["f", "b"]).memory_usage(deep=True),
    # pandas counts the categories' lookup table too, which even no categories have. The
    # texts are lengthened: a one-letter text beyond ASCII ("é") is the interpreter's one
    # shared string, which grows by its UTF-8 form once any client in the process has asked
    # for it, so what pandas counts for it would depend on what ran before.
    "memory usage of categories": lambda df: df[["s", "i"]]
    .assign(s=df["s"] + "s")
    .astype({"s": "category", "i": "category"})
    .memory_usage(deep=True),
}
FRAMES = {"frame": FRAME, "no rows": FRAME.iloc[:0]}


@pytest.mark.parametrize("frame", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_as_pandas(pd, engine, program, frame):
    run_program(engine, frame, program)


DEEP = {
    "text": lambda df: df.memory_usage(deep=True),
    "a text column": lambda df: df["w"].memory_usage(deep=True),
    "text labels": lambda df: df.set_index("w").memory_usage(deep=True),
    "filtered text": lambda df: df[df["i"] > 0][["w", "i"]].memory_usage(deep=True, index=False),
    "no rows": lambda df: df.iloc[:0].memory_usage(deep=True),
    # pandas adds the sizes of a level's distinct values, missing ones left out.
    "labels of several levels, one of texts": lambda df: df.set_index(["i", "w"]).memory_usage(deep=True),
    "two text levels": lambda df: df.assign(v=df["w"].str.upper()).set_index(["w", "v"]).memory_usage(deep=True),
    # The text of a missing datetime is NaN, which Python holds in more bytes than None.
    "text missing as NaN": lambda df: df["t"].dt.strftime("%d %b").to_frame().memory_usage(deep=True),
}


@pytest.mark.parametrize("program", DEEP.values(), ids=DEEP.keys())
def test_deep_memory_usage_measures_text_as_python_holds_it(pd, engine, program):
    # pandas adds the bytes of each text value. A string once encoded keeps its UTF-8 form
    # beside it, which pandas counts too, so its figure is taken over text freshly decoded,
    # as pandas reads it from a database.
    frame = FRAME.drop(columns="s").assign(w=FRAME["w"].where(FRAME["i"] != 7, None))
    frame = pandas.concat([frame, frame.iloc[[0]]], ignore_index=True)  # a text twice
    table = engine.load(frame)
    fresh = frame.assign(w=[None if value is None else value.encode().decode() for value in frame["w"]])
    assert_same_result(program(fresh), program(engine.read(table)))


@pytest.mark.parametrize("deep", [False, True])
def test_memory_usage_under_a_level_of_booleans_and_a_missing_value(pd, engine, deep):
    # Booleans with a missing value are objects: the level holds the distinct booleans.
    frame = FRAME[["i", "f"]].assign(n=[True, None, False, True])
    run_program(engine, frame, lambda df: df.set_index(["i", "n"]).memory_usage(deep=deep))


def test_memory_usage_of_selected_rows_counts_their_labels(pd, engine):
    run_program(engine, FRAME, lambda df: df[df["i"] > 0].memory_usage())


def test_memory_usage_reads_only_the_row_count(pd, engine):
    table = engine.load(FRAME)
    df = engine.read(table)
    len(df)
    plan = df.memory_usage()._query_compiler._dataframe._query_tree
    # The answer is a row of constants: no part of the user's table is read to give it.
    assert table not in plan.get_root().generate_sql()


REFUSED = [
    (lambda df: -df[["b"]], TypeError, "40003d"),
    (lambda df: df.astype({"s": "string"}).memory_usage(deep=True), NotImplementedError, "10011e"),
    # Values of several kinds, which the database holds as no text.
    (lambda df: df.describe(include="all").memory_usage(deep=True), NotImplementedError, "10011e"),
]


@pytest.mark.parametrize("program, kind, code", REFUSED)
def test_what_is_not_carried_out_is_refused(pd, engine, program, kind, code):
    table = engine.load(FRAME)
    with pytest.raises(kind, match=rf"\[MARLIX-{code}\]$"):
        program(engine.read(table))
