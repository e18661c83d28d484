"""What the user reads: no warning that is not so, and refusals that name the pandas call typed."""

import gc
import warnings

import numpy as np
import pandas
import pytest

import marlix
from tests.harness import run_program

DATA = pandas.DataFrame(
    {
        "a": np.arange(10),
        "b": list("xyxyxyxyxy"),
        "c": np.linspace(0.5, 5.0, 10),
        "t": pandas.date_range("2024-01-01", periods=10, freq="D"),
    }
)


def _warnings_of(call):
    # What earlier tests left for the collector (a client connection left open warns when it
    # goes) is collected first: only the program's own warnings are recorded.
    gc.collect()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught]


# Each answer is small; the frame holds more rows than the limit, which a fetch of a column
# only for its dtype would cut, with the row limit's warning.
@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.query("a > 2 and b == 'x'"),
        lambda df: df.query("c > @df.c.mean()").a.sum(),
        lambda df: df.eval("a * 2 + c").sum(),
        lambda df: df.eval("d = a + c").query("d > 8"),
        lambda df: df.query("t > '2024-01-07'"),
    ],
    ids=["query", "query of a local series", "eval", "eval of a new column", "query of times"],
)
def test_query_and_eval_give_the_exact_answer_without_a_sample_warning(pd, engine, program):
    marlix.configure(row_transfer_limit=4)
    _, told = _warnings_of(lambda: run_program(engine, DATA, program))
    assert told == []


@pytest.mark.parametrize(
    "build",
    [
        lambda pd: pd.DataFrame({"a": [1, 2]}),
        lambda pd: pd.DataFrame([[1, "x"], [2, "y"]]),
        lambda pd: pd.Series([1.5, 2.5], name="s"),
        lambda pd: pd.DataFrame(DATA),
    ],
    ids=["mapping", "rows", "series", "pandas frame"],
)
def test_a_frame_from_memory_is_uploaded_without_modins_distributing_notice(pd, engine, build):
    marlix.configure(default_connection=engine.con)
    frame, told = _warnings_of(lambda: build(pd))
    assert len(frame) > 0 and told == []


def test_merge_asof_tells_of_no_pandas_fallback(pd, engine):
    left = engine.read(engine.load(DATA[["a", "b"]]))
    right = engine.read(engine.load(DATA[["a", "c"]].iloc[::3]))
    _, told = _warnings_of(lambda: pd.merge_asof(left, right, on="a").to_numpy())
    refused, told_of_refusal = _warnings_of(lambda: _refusal(lambda: pd.merge_asof(left.set_index("a"), right, left_index=True, right_on="c")))
    assert told == told_of_refusal == [] and "[MARLIX-" in str(refused)


def _refusal(call):
    try:
        call()
    except NotImplementedError as error:
        return error
    raise AssertionError("not refused")


@pytest.mark.parametrize(
    "program, call",
    [
        (lambda df: df.to_dict(), "DataFrame.to_dict"),
        (lambda df: df["a"].to_dict(), "Series.to_dict"),
        (lambda df: df["t"].dt.normalize(), "Series.dt.normalize"),
        (lambda df: df["t"].dt.to_period("M"), "Series.dt.to_period"),
        (lambda df: df["c"].rolling(2).apply(np.sum), "Rolling.apply"),
        (lambda df: df.to_json(), "DataFrame.to_json"),
        (lambda df: df["c"].interpolate(), "Series.interpolate"),
        (lambda df: df.__setitem__(df["a"] > 2, 0), "DataFrame[...] = ..."),  # df[df["a"] > 2] = 0
        # Named as typed, with the call that reached the refusal on the way.
        (lambda df: df["c"].autocorr(), "Series.corr (in Series.autocorr)"),
    ],
    ids=lambda value: value if isinstance(value, str) else "",
)
def test_a_refusal_names_the_pandas_call_and_tells_of_no_fallback(pd, engine, program, call):
    df = engine.read(engine.load(DATA))
    refused, told = _warnings_of(lambda: _refusal(lambda: program(df)))
    assert str(refused) == f"The pandas function {call} has not been implemented yet [MARLIX-10003b]"
    assert told == []
