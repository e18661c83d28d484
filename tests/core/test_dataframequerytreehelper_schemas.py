"""Labels of joins, as-of merges and compares, checked against pandas on real frames."""

import warnings

import pandas
import pytest
from pandas.errors import MergeError

from marlix.core.dataframequerytreehelper import (
    generate_add_compare_post_join_columns,
    generate_join_schema,
    generate_merge_asof_schema,
)


def frame(labels, key_values=(1, 2)):
    """A frame of real data: text, float and integer columns, so that no label
    depends on the one-row integer frames the schema is computed from."""
    data = {}
    for i, label in enumerate(labels):
        data[i] = list(key_values) if i % 3 == 0 else ([0.5, 1.5] if i % 3 == 1 else ["p", "q"])
    result = pandas.DataFrame(data)
    result.columns = list(labels)
    return result


JOIN_CASES = [
    # left labels, right labels, how, left_on, right_on, suffixes, indicator
    (["a", "b"], ["a", "c"], "inner", ["a"], ["a"], ("_x", "_y"), False),
    (["k", "v"], ["k", "v"], "left", ["k"], ["k"], ("_x", "_y"), False),
    (["a", "v"], ["b", "v"], "outer", ["a"], ["b"], ("_l", "_r"), True),
    (["a", "v"], ["b", "v"], "right", ["a"], ["b"], ("_x", "_y"), "src"),
    (["a", "v", "w"], ["a", "v", "x"], "inner", None, None, ("_x", "_y"), False),
    (["a"], ["a"], "cross", None, None, ("_x", "_y"), False),
    ([1, "v", ("t", 1)], [1, "v", ("t", 1)], "inner", [1], [1], ("", "_r"), False),
    (["k", "v"], ["k", "v"], "inner", ["k"], ["k"], (None, "_r"), False),
    (["a", "b", "v"], ["b", "a", "v"], "inner", ["a", "b"], ["b", "a"], ("_x", "_y"), False),
    (["k", "v"], ["k", "v"], "inner", ["k"], ["k"], ("_x", "_y", "_z"), False),
]


@pytest.mark.parametrize("left, right, how, left_on, right_on, suffixes, indicator", JOIN_CASES)
def test_join_schema_equals_pandas(left, right, how, left_on, right_on, suffixes, indicator):
    expected = frame(left).merge(
        frame(right), how=how, left_on=left_on, right_on=right_on, suffixes=suffixes[:2], indicator=indicator
    )
    result = generate_join_schema(left, right, how, left_on, right_on, suffixes, indicator)
    assert result == expected.columns.tolist()


def test_join_keys_that_are_not_columns_leave_no_trace():
    # row-label keys: added to both sides for pandas, removed again
    assert generate_join_schema(["v"], ["v"], "inner", ["idx"], ["idx"], ("_x", "_y"), False) == ["v_x", "v_y"]
    # a key only the right side has as a column: pandas keeps the right one merged with the added left one
    assert generate_join_schema(["v"], ["k", "w"], "inner", ["k"], ["k"], ("_x", "_y"), False) == ["v", "w"]



def test_join_schemas_asked_again_are_pandas_own():
    # Labels a dict holds as one (1, 1.0, True) are three merges to pandas, each of its own labels.
    for key in (1, 1.0, True, 1):
        result = generate_join_schema([key, "v"], [key, "v"], "inner", [key], [key], ("_x", "_y"), False)
        expected = frame([key, "v"]).merge(frame([key, "v"]), on=[key], suffixes=("_x", "_y")).columns.tolist()
        assert [(type(label), label) for label in result] == [(type(label), label) for label in expected]
    # The labels handed out are the caller's to change.
    generate_join_schema(["a", "v"], ["a", "w"], "inner", ["a"], ["a"], ("_x", "_y"), False).append("z")
    assert generate_join_schema(["a", "v"], ["a", "w"], "inner", ["a"], ["a"], ("_x", "_y"), False) == ["a", "v", "w"]


def test_join_schema_warns_as_often_as_pandas(monkeypatch):
    merge = pandas.DataFrame.merge

    def warning_merge(self, *args, **kwargs):
        warnings.warn("a merge pandas warns of", FutureWarning)
        return merge(self, *args, **kwargs)

    monkeypatch.setattr(pandas.DataFrame, "merge", warning_merge)
    for _ in range(2):
        with pytest.warns(FutureWarning, match="a merge pandas warns of"):
            assert generate_join_schema(["q", "v"], ["q"], "left", ["q"], ["q"], ("_x", "_y"), False) == ["q", "v"]

@pytest.mark.parametrize(
    "left_on, right_on, suffixes, error",
    [
        (["a"], None, ("_x", "_y"), MergeError),
        (["a"], ["a"], ("_x",), IndexError),
        (["a", "v"], ["a"], ("_x", "_y"), ValueError),
    ],
)
def test_join_schema_errors_are_pandas_errors(left_on, right_on, suffixes, error):
    with pytest.raises(error):
        generate_join_schema(["a", "v"], ["a", "v"], "inner", left_on, right_on, suffixes, False)


ASOF_CASES = [
    # left, right, left_on, right_on, left_index, right_index, left_by, right_by
    (["t", "v"], ["t", "w"], ["t"], ["t"], False, False, None, None),
    (["t", "v"], ["s", "v"], ["t"], ["s"], False, False, None, None),
    (["t", "g", "v"], ["t", "g", "v"], ["t"], ["t"], False, False, ["g"], ["g"]),
    (["t", "g", "v"], ["t", "h", "v"], ["t"], ["t"], False, False, ["g"], ["h"]),
    (["v"], ["t", "w"], None, ["t"], True, False, None, None),
]


@pytest.mark.parametrize("left, right, left_on, right_on, left_index, right_index, left_by, right_by", ASOF_CASES)
def test_merge_asof_schema_equals_pandas(left, right, left_on, right_on, left_index, right_index, left_by, right_by):
    def timed(labels):
        result = frame(labels)
        for label in ("t", "s"):
            if label in result.columns:
                result[label] = pandas.to_datetime(["2024-01-01", "2024-01-02"])
        for label in ("g", "h"):
            if label in result.columns:
                result[label] = ["x", "y"]
        return result

    left_frame = timed(left)
    if left_index:
        left_frame.index = pandas.to_datetime(["2024-01-01", "2024-01-02"])
    tolerance = pandas.Timedelta("1D")
    expected = pandas.merge_asof(
        left_frame,
        timed(right),
        left_on=left_on,
        right_on=right_on,
        left_index=left_index,
        right_index=right_index,
        left_by=left_by,
        right_by=right_by,
        suffixes=("_x", "_y"),
        tolerance=tolerance,
        direction="nearest",
    )
    result = generate_merge_asof_schema(
        left, right, left_on, right_on, left_index, right_index, left_by, right_by, ("_x", "_y", "_z"),
        tolerance, True, "nearest",
    )  # fmt: skip
    assert result == expected.columns.tolist()


def test_merge_asof_keys_that_are_not_columns_and_pandas_errors():
    result = generate_merge_asof_schema(
        ["v"], ["v"], ["t"], ["t"], False, False, ["g"], ["g"], ("_x", "_y"), None, True, "backward"
    )
    assert result == ["v_x", "v_y"]
    with pytest.raises(MergeError):
        generate_merge_asof_schema(
            ["t"], ["t"], ["t"], ["t"], False, False, None, None, ("_x", "_y"), 5, "no", "backward"
        )


def test_compare_names():
    assert generate_add_compare_post_join_columns(["a", 1, ("t", 2)], ["self", "other"]) == [
        "a_self",
        "a_other",
        "1_self",
        "1_other",
        "('t', 2)_self",
        "('t', 2)_other",
    ]
