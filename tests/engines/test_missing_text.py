"""How a missing text shows: None where pandas shows None (text read from a table, text of a
frame from memory), NaN where pandas shows NaN (text read from a file, text joined or
repeated), kept through the steps that keep the values. pandas' testing helpers take None and
NaN for the same, so the printed results are compared too."""

import pandas
import pytest

import marlix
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
    "pivoted, pairs missing": lambda df: df.dropna().pivot(index="t", columns="n", values="s"),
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
