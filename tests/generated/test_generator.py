"""The generator and its verdicts: a seed names one program whatever is added beside it, and the
verdict passes exactly pandas' answers and coded refusals."""

import numpy as np
import pandas
import pytest

from tests.generated import programs, sessions
from tests.generated.programs import Outcome, judge


def test_an_operation_added_changes_only_the_programs_that_draw_it(monkeypatch):
    full = {seed: sessions.program(seed) for seed in range(200)}
    every = programs.OPERATIONS
    for left_out in ("rows by a condition", "head", "set_index"):
        fewer = tuple(op for op in every if op.name != left_out)
        monkeypatch.setattr(programs, "OPERATIONS", fewer)
        for seed, program in full.items():
            if left_out not in program.operations:
                assert programs.generate(seed, sessions.generation_reference) == program, seed
        assert any(left_out in program.operations for program in full.values())


def coded(kind, text="refused"):
    return kind(f"{text} [MARLIX-10003b]")


FRAME = pandas.DataFrame({"a": [1.0, np.nan]})

VERDICTS = {
    "the same frame": (Outcome(FRAME), Outcome(FRAME.copy()), "same"),
    "a coded refusal": (Outcome(FRAME), Outcome(error=coded(NotImplementedError)), "refused"),
    "a refusal without a code": (Outcome(FRAME), Outcome(error=NotImplementedError("no")), "uncoded error"),
    "a coded error of another kind": (Outcome(FRAME), Outcome(error=coded(TypeError)), "coded error where pandas answers"),
    "both raise pandas' kind": (Outcome(error=KeyError("k")), Outcome(error=KeyError("k")), "both raise"),
    "both raise, marlix coded": (Outcome(error=TypeError("t")), Outcome(error=coded(ValueError)), "both raise"),
    "both raise, marlix neither": (Outcome(error=TypeError("t")), Outcome(error=AttributeError("a")), "uncoded error"),
    "an answer where pandas raises": (Outcome(error=TypeError("t")), Outcome(FRAME), "answers where pandas raises"),
    "another dtype": (Outcome(FRAME), Outcome(pandas.DataFrame({"a": np.array([1, 2])})), "different answer"),
    "None for NaN in an array": (
        Outcome(np.array([[1, np.nan]], dtype=object)),
        Outcome(np.array([[1, None]], dtype=object)),
        "different answer",
    ),
    "NaN for NaN in an array": (
        Outcome(np.array([[1, np.nan]], dtype=object)),
        Outcome(np.array([[1, float("nan")]], dtype=object)),
        "same",
    ),
    "NA for NA in an array": (
        Outcome(np.array([[1, pandas.NA]], dtype=object)),
        Outcome(np.array([[1, pandas.NA]], dtype=object)),
        "same",
    ),
    "None for NA in an array": (
        Outcome(np.array([[1, pandas.NA]], dtype=object)),
        Outcome(np.array([[1, None]], dtype=object)),
        "different answer",
    ),
    # pandas' testing tolerance holds for a float however it comes: a scalar, an object cell.
    "a float sum in another order": (Outcome(0.0625), Outcome(0.06250000000000001), "same"),
    "a float in an object column, in another order": (
        Outcome(pandas.Series([0.1 + 0.2], dtype=object)),
        Outcome(pandas.Series([0.3], dtype=object)),
        "same",
    ),
    "a float beyond the tolerance": (Outcome(0.0625), Outcome(0.0626), "different answer"),
    "a scalar of another kind": (Outcome(np.int64(1)), Outcome("1"), "different answer"),
    "NA for NA": (Outcome(pandas.NA), Outcome(pandas.NA), "same"),
    "None for NA": (Outcome(pandas.NA), Outcome(None), "different answer"),
    "lazy labels that the fetch does not keep": (
        Outcome(FRAME),
        Outcome(FRAME.copy(), lazy={"index names": ["_MARLIX_ROW_LABELS_"], "len": 2}),
        "lazy metadata",
    ),
    # Two NaN labels made names are two objects; pandas' helpers would find them different.
    "labels named by NaN": (
        Outcome(pandas.Series([1], index=pandas.Index([7], name=np.float64("nan")))),
        Outcome(pandas.Series([1], index=pandas.Index([7], name=np.float64("nan")))),
        "same",
    ),
    "labels named by NaN and by None": (
        Outcome(pandas.DataFrame({"a": [1]}).rename_axis(columns=np.float64("nan"))),
        Outcome(pandas.DataFrame({"a": [1]})),
        "different answer",
    ),
    "a lazy length that holds": (Outcome(FRAME), Outcome(FRAME.copy(), lazy={"len": 2}), "same"),
}


@pytest.mark.parametrize("expected, got, kind", VERDICTS.values(), ids=VERDICTS.keys())
def test_verdict(expected, got, kind):
    assert judge(expected, got).kind == kind
