"""The in-memory position mapping and its boolean range: selections and comparisons
agree with pandas' positional indexing."""

import copy
import pickle

import numpy as np
import pandas
import pytest

from marlix.core.index import DBMSIndex, DBMSPositionMapping, bool_range_array

RANGE = pandas.RangeIndex(0, 10)


def as_list(mapping):
    return list(mapping.position_map)


@pytest.mark.parametrize(
    "positions, key",
    [
        (RANGE, slice(2, 5)),
        (RANGE, slice(2, None)),
        (RANGE, slice(None, 0)),
        (RANGE, slice(None, None, 2)),
        (RANGE, slice(8, 2, -2)),
        (RANGE, slice(None, None, -1)),
        (RANGE, slice(-3, None)),
        (RANGE, slice(5, 100)),
        (RANGE, [2, 3, 4]),
        (RANGE, [4, 2]),
        (RANGE, [2, 2]),
        (RANGE, []),
        (RANGE, [-1]),
        (RANGE, [0, -2, -10]),
        (RANGE, np.array([1, 3])),
        (RANGE, [True, False] * 5),
        (pandas.RangeIndex(5, 10), [0, 1]),
        (pandas.RangeIndex(5, 10), slice(1, 3)),
        (pandas.Index([2, 5, 7]), [0, 2]),
        (pandas.Index([2, 5, 7]), slice(1, None)),
        (pandas.Index([2, 5, 7]), slice(None, None, -1)),
    ],
)
def test_selection_keeps_the_positions_pandas_iloc_selects(positions, key):
    frame = pandas.DataFrame({"a": range(len(positions))}, index=positions)
    expected = list(frame.iloc[key].index)
    selected = DBMSPositionMapping(positions)[key]
    assert isinstance(selected, DBMSPositionMapping)
    assert as_list(selected) == expected


def test_consecutive_offsets_of_a_range_stay_a_range():
    selected = DBMSPositionMapping(pandas.RangeIndex(5, 1000))[[3, 4, 5]]
    assert selected.position_map.equals(pandas.RangeIndex(8, 11))
    assert isinstance(selected.position_map, pandas.RangeIndex)


@pytest.mark.parametrize("positions", [RANGE, pandas.Index([2, 5, 7, 8, 9, 11, 12, 13, 14, 20])])
@pytest.mark.parametrize("key", [[12], [0, 100], [-11], np.array([3, 10]), [True, False]])
def test_out_of_range_offsets_raise_pandas_index_error_with_a_code(positions, key):
    frame = pandas.DataFrame({"a": range(10)}, index=positions)
    with pytest.raises(IndexError):
        frame.iloc[key]
    with pytest.raises(IndexError, match=r"\[MARLIX-400006\]"):
        DBMSPositionMapping(positions)[key]
    # Callers written for the single-offset check catch KeyError.
    with pytest.raises(KeyError):
        DBMSPositionMapping(positions)[key]


def test_scalar_offsets():
    mapping = DBMSPositionMapping(pandas.Index([2, 5, 7]))
    assert mapping[0] == 2
    assert mapping[-1] == 7
    with pytest.raises(IndexError, match=r"out of bounds for axis 0 with size 3 \[MARLIX-400006\]"):
        mapping[3]
    # Iteration and membership walk the positions until the first refused offset.
    assert list(mapping) == [2, 5, 7]
    assert 5 in mapping and 3 not in mapping


def test_selection_on_a_reset_mapping_carries_true_labels_of_the_same_length():
    reset = DBMSPositionMapping(pandas.RangeIndex(5, 15)).reset()
    assert reset.is_reset and list(reset._to_pandas()) == list(range(10))
    for key in [[3, 4], slice(2, 5), slice(None, None, -3), [True] * 4 + [False] * 6]:
        selected = reset[key]
        assert selected.is_reset
        assert len(selected.true_labels) == len(selected.position_map)
        expected = pandas.DataFrame({"a": range(10)}).iloc[key].index
        assert list(selected.true_labels) == list(expected)
        assert list(selected.position_map) == [p + 5 for p in expected]
    # One entry is a label, as pandas' Index gives it; Modin reads a reduction's row this way.
    assert reset[0] == 0 and reset[-1] == 9
    assert DBMSPositionMapping(pandas.RangeIndex(1), True, pandas.Index(["__reduced__"]))[0] == "__reduced__"
    with pytest.raises(IndexError, match=r"index 10 is out of bounds"):
        reset[10]


@pytest.mark.parametrize(
    "positions",
    [RANGE, pandas.RangeIndex(5, 10), pandas.Index([4, 1, 9, 3]), pandas.RangeIndex(0, 0)],
)
@pytest.mark.parametrize("other", [-2, -1, 0, 2, 4, 7, 9, 10, 11])
def test_comparisons_are_masks_over_the_labels(positions, other):
    mapping = DBMSPositionMapping(positions)
    np.testing.assert_array_equal(mapping >= other, np.asarray(positions >= other))
    np.testing.assert_array_equal(mapping <= other, np.asarray(positions <= other))
    reset = mapping.reset()
    labels = pandas.RangeIndex(len(positions))
    np.testing.assert_array_equal(reset >= other, np.asarray(labels >= other))
    np.testing.assert_array_equal(reset <= other, np.asarray(labels <= other))


@pytest.mark.parametrize("other, op, code", [(2.0, "ge", "400007"), (True, "ge", "400007"), ("a", "le", "400008")])
def test_comparison_with_a_non_integer_is_refused(other, op, code):
    mapping = DBMSPositionMapping(RANGE)
    with pytest.raises(TypeError, match=rf"^{other} \[MARLIX-{code}\]$"):
        mapping >= other if op == "ge" else mapping <= other


def test_copy_reset_equals_and_forwarding():
    mapping = DBMSPositionMapping(RANGE)
    assert mapping.name is None
    assert mapping.get_type == np.dtype("int64") and mapping.type == np.dtype("int64")
    assert mapping.start == 0 and len(mapping) == 10 and repr(mapping) == repr(RANGE)
    assert mapping._marlix_dtypes_list() == [np.dtype("int64")]
    assert list(mapping.get_indexer_for([3, 42])) == [3, -1]
    with pytest.raises(AttributeError):
        mapping.no_such_attribute

    copied = mapping.copy()
    assert copied.position_map is mapping.position_map
    reset = mapping.reset()
    for duplicate in (copy.deepcopy(reset), pickle.loads(pickle.dumps(reset))):
        assert isinstance(duplicate, DBMSPositionMapping) and duplicate.equals(reset) and duplicate.is_reset
    named = mapping.copy(name="x")
    assert named.names == ["x"] and mapping.names == [None]
    # Names are those of the labels shown, and the shared positions are never renamed.
    named.name = "y"
    reset_named = mapping[[2, 3]].reset()
    reset_named.name = "z"
    assert named._to_pandas().name == "y" and reset_named._to_pandas().name == "z" and reset_named.name == "z"
    assert RANGE.name is None and mapping.name is None and mapping[[2, 3]].reset().name is None
    with pytest.raises(ValueError, match=r"\[MARLIX-100034\]"):
        mapping.copy(deep=True)

    assert mapping.equals(mapping.reset())
    assert not mapping.equals(mapping[[1, 2]])
    # Equal to the pandas index of the same labels, as pandas' own equals answers.
    assert mapping.equals(RANGE) and not mapping.equals(RANGE[1:]) and not mapping.equals(list(RANGE))
    assert not mapping.equals(DBMSIndex(["a"], ["int64"], 9))

    assert mapping.is_true_labels()
    for positions in [pandas.RangeIndex(1, 10), pandas.RangeIndex(0, 10, 2), pandas.Index([0, 1, 2])]:
        assert not DBMSPositionMapping(positions).is_true_labels()


@pytest.mark.parametrize("order_offset", [0, 3], ids=["positions", "reset"])
def test_a_selection_of_a_mapping_counted_later_takes_new_names(order_offset):
    counted = DBMSPositionMapping.counted_later(0, lambda: 4, order_offset)
    counted.names = [None]
    selected = counted[[3]]
    selected.names = ["k"]
    assert selected.names == ["k"] and selected._to_pandas().names == ["k"]
    assert selected.copy(name="m").names == ["m"] and selected.names == ["k"]


def test_constructor_checks_its_arguments():
    with pytest.raises(AssertionError, match="Incorrect positions mapping type"):
        DBMSPositionMapping([0, 1])
    with pytest.raises(AssertionError, match="Incorrect true labels type"):
        DBMSPositionMapping(RANGE, True, [0, 1])


@pytest.mark.parametrize(
    "size, start, stop, expected",
    [(0, 0, 0, []), (5, 2, 2, [False] * 5), (5, 0, 5, [True] * 5), (5, 1, 3, [False, True, True, False, False])],
)
def test_bool_range_array(size, start, stop, expected):
    array = bool_range_array(size, start, stop).__array__("int64")
    assert array.dtype == bool and list(array) == expected


def test_bool_range_array_text_errors_and_membership():
    assert repr(bool_range_array(10, 3, 7)) == "bool_range_array(N=10,start=3, stop=7)"
    for bad in [(5, 3, 2), (5, 0, 6)]:
        with pytest.raises(ValueError):
            bool_range_array(*bad).__array__()
    mask = bool_range_array(3, 0, 1)
    assert "not a time" not in mask
    assert True in mask and False in mask and True not in bool_range_array(3, 1, 1)
