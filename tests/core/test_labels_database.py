"""Moving labels between the row index and the columns, renaming labels, and the monotonicity
frame, on the lazy frame and the query compiler over DuckDB: what each builds without running
a statement, and how each refuses."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping
from tests.core.conftest import DATA


def fetched(qc):
    return qc.to_pandas()


# --- labels <-> columns ----------------------------------------------------------------------


def test_set_index_keeps_rows_and_positions_and_runs_nothing(qc_of):
    qc = qc_of().take_2d_positional(index=[2, 0])
    frame = qc._dataframe
    indexed = qc.set_index_from_columns(["b"])._dataframe
    assert qc_of.sent == []
    assert list(indexed.columns) == ["a", "c", "d"]
    assert indexed._row_positions_cache is frame._row_positions_cache
    assert type(indexed.index) is DBMSIndex and indexed.index.column_names == ["b"] and len(indexed.index) == 2
    assert indexed._query_tree.get_root().get_row_labels_column_names() == [frame.get_db_column_name("b")]
    tm.assert_frame_equal(indexed.to_pandas(), DATA.iloc[[2, 0]].set_index("b"))


def test_round_trip_puts_the_former_index_first(qc_of):
    qc = qc_of()
    back = qc.set_index_from_columns(["b"]).reset_index()
    assert list(back.columns) == ["b", "a", "c", "d"]
    assert list(back.dtypes) == list(DATA[["b", "a", "c", "d"]].dtypes)
    tm.assert_frame_equal(fetched(back), DATA.set_index("b").reset_index())
    assert isinstance(back.index, DBMSPositionMapping) and back.index.is_true_labels()


@pytest.mark.parametrize(
    "keys, index_type", [(["d"], DBMSDateTimeIndex), (["d", "a"], DBMSIndex), (["a"], DBMSIndex)]
)  # fmt: skip
def test_a_single_datetime_column_gives_a_datetime_index(qc_of, keys, index_type):
    index = qc_of().set_index_from_columns(keys).index
    assert type(index) is index_type
    assert index._marlix_dtypes_list() == list(DATA[keys].dtypes)
    if index_type is DBMSDateTimeIndex:
        assert index.freq is None


def test_positional_labels_into_a_column(qc_of):
    qc = qc_of()
    moved = qc.reset_index()
    assert list(moved.columns) == ["index", "a", "b", "c", "d"] and moved.dtypes["index"] == np.dtype("int64")
    assert qc_of.sent == []
    tm.assert_frame_equal(fetched(moved), DATA.reset_index())


def test_reset_index_dropping_positional_labels_shares_the_plan(qc_of):
    qc = qc_of()
    # The labels already are the positions: nothing to do, whatever else is asked.
    for kwargs in ({}, {"level": 0}, {"allow_duplicates": False}):
        assert qc.reset_index(drop=True, **kwargs)._dataframe._query_tree is qc._dataframe._query_tree


def test_reset_index_refusals_come_in_order(qc_of):
    qc = qc_of().set_index_from_columns(["a"])
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10005d\]"):
        qc.reset_index(level=0, allow_duplicates=True)
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10005e\]"):
        qc.reset_index(allow_duplicates=True)
    # pandas' own default, which Modin's Series passes by name, is carried out.
    assert list(qc.reset_index(allow_duplicates=False).columns) == ["a", "b", "c", "d"]


def test_index_to_labels_takes_an_index_over_the_same_columns(qc_of):
    indexed = qc_of().set_index_from_columns(["a"])
    same = indexed.index.copy()
    same.name = "renamed"
    taken = indexed.set_index_from_columns([same])._dataframe
    assert taken.index.column_names == ["a"] and taken.index.name == "renamed"
    assert taken._query_tree is indexed._dataframe._query_tree
    assert indexed.index.name == "a"
    other = qc_of().set_index_from_columns(["b"]).index
    message = r"^Setting a new index with different columns than the original is not supported \[MARLIX-100015\]$"
    with pytest.raises(NotImplementedError, match=message):
        indexed.set_index_from_columns([other])
    with pytest.raises(NotImplementedError, match=message):
        qc_of().set_index_from_columns([other])


def test_labels_held_in_the_database_move_back_without_positions_in_memory(qc_of):
    # A selection by a key keeps its rows' order values (with gaps) and holds no positions:
    # the labels still move back into the columns, and the rows are numbered 0 to n-1.
    qc = qc_of().set_index_from_columns(["a"])
    frame = qc._dataframe.copy()
    frame._row_positions_cache = None
    moved = frame.from_labels(drop=False)
    assert qc_of.sent == []
    tm.assert_frame_equal(moved.to_pandas(), DATA.set_index("a").reset_index())


# --- renaming --------------------------------------------------------------------------------


def test_new_column_labels_rename_every_database_column(qc_of):
    frame = qc_of()._dataframe
    renamed = frame.rename(new_col_labels={"x": 1, "y": "1", "z": "c", "w": None})
    assert qc_of.sent == []
    assert list(renamed.columns) == [1, "1", "c", None] and list(renamed.dtypes) == list(DATA.dtypes)
    names = renamed._query_tree.get_column_names()
    # Labels of one text form still get distinct database names.
    assert len(set(names)) == 4
    expected = DATA.copy()
    expected.columns = [1, "1", "c", None]
    tm.assert_frame_equal(renamed.to_pandas(), expected)
    assert list(frame.columns) == ["a", "b", "c", "d"]


def test_new_column_labels_with_an_axis_name(qc_of):
    renamed = qc_of()._dataframe.rename(new_col_labels=pandas.Index(["p", "q", "r", "s"], name="kept"))
    assert renamed.columns.name == "kept"
    named = qc_of()._dataframe.rename(new_col_labels=("p", "q", "r", "s"), new_col_labels_name="axis")
    assert named.columns.name == "axis"


def test_a_column_taking_the_index_name_leaves_the_level_alone(qc_of):
    frame = qc_of().set_index_from_columns(["a"])._dataframe
    index, tree = frame.index, frame._query_tree
    renamed = frame.rename(new_col_labels=["b", "a", "d"])
    # The frame renamed from is not changed.
    assert index.column_names == ["a"] and frame.index is index and frame._query_tree is tree
    assert renamed.index is index
    expected = DATA.set_index("a").rename(columns={"c": "a"})
    tm.assert_frame_equal(renamed.to_pandas(), expected)
    tm.assert_frame_equal(frame.to_pandas(), DATA.set_index("a"))
    # Two levels, or positional labels, are left as they are.
    two = qc_of().set_index_from_columns(["a", "b"])._dataframe
    two.rename(new_col_labels=["a", "d"])
    assert two.index.column_names == ["a", "b"]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(new_col_labels=["p"], new_row_labels_names=["n"]), NotImplementedError,
         r"^Internal error: dataframe rename with both new_row_labels_names and new_col_labels_names \[MARLIX-100016\]$"),
        (dict(new_col_labels_name="n"), RuntimeError,
         r"^Internal error: dataframe rename with new row labels and new column labels both None \[MARLIX-200013\]$"),
        (dict(new_row_labels=[1, 2, 3], new_row_labels_names=[]), NotImplementedError,
         r"^Can only rename with a single row label name, but got label names \[\] \[MARLIX-100017\]$"),
        (dict(new_row_labels=[1, 2, 3], new_row_labels_names=["m", "n"]), NotImplementedError, r"\[MARLIX-100017\]$"),
        (dict(new_row_labels=[1, 2, 3], new_row_labels_names=[5]), RuntimeError, r"\[MARLIX-200047\]$"),
        (dict(new_col_labels=["p", "q"]), AssertionError, r"^Mismatched column lengths!$"),
    ],
)  # fmt: skip
def test_rename_refusals(qc_of, kwargs, error, message):
    frame = qc_of()._dataframe
    tree = frame._query_tree
    with pytest.raises(error, match=message):
        frame.rename(**kwargs)
    assert frame._query_tree is tree


@pytest.mark.parametrize(
    "labels, dtype",
    [(["a", "b"], np.dtype(object)), ([1, 2], np.dtype("int64")), (pandas.to_datetime(["2021", "2022"]), None)],
)
def test_new_row_labels_follow_the_rows_they_are_given_for(qc_of, labels, dtype):
    qc = qc_of().take_2d_positional(index=[0, 2])
    renamed = qc._dataframe.rename(new_row_labels=labels)
    index = renamed.index
    assert index.column_names == ["_MARLIX_IDX_COL_NAME_"] and len(index) == 2
    if dtype is None:
        assert isinstance(index, DBMSDateTimeIndex)
    else:
        assert index.dtype == dtype
    assert renamed._row_positions_cache is qc._dataframe.index
    expected = DATA.iloc[[0, 2]].set_axis(pandas.Index(labels))
    tm.assert_frame_equal(renamed.to_pandas(), expected, check_names=False)


# --- monotonicity -------------------------------------------------------------------------------


def test_monotonicity_frame_has_one_labelled_row(qc_of):
    frame = qc_of().getitem_column_array(["a"])._dataframe
    for check, value in ((frame.is_monotonic_increasing, False), (frame.is_monotonic_decreasing, False)):
        result = check()
        assert list(result.columns) == ["MONOTONIC_RESULT"] and list(result.dtypes) == [np.dtype(bool)]
        assert list(result.index.column_names) == [__MARLIX_ROW_LABELS_COLUMN_NAME__]
        tm.assert_frame_equal(
            result.to_pandas(), pandas.DataFrame({"MONOTONIC_RESULT": [value]}, index=pandas.Index([1])), check_names=False
        )
    sorted_frame = qc_of(DATA.sort_values("a")).getitem_column_array(["a"])._dataframe
    assert sorted_frame.is_monotonic_increasing().to_pandas().loc[1, "MONOTONIC_RESULT"]
    assert __MARLIX_ORDER_COLUMN_NAME__ not in sorted_frame.columns


def test_monotonicity_of_two_columns_is_refused_before_any_statement(qc_of):
    frame = qc_of()._dataframe
    with pytest.raises(ValueError, match=r"only one column for invoking is_monotonic variants \[MARLIX-400039\]"):
        frame.is_monotonic_increasing()
    assert qc_of.sent == []


# --- prefixes and suffixes --------------------------------------------------------------------


def test_prefix_and_suffix_change_only_the_copy(qc_of):
    qc = qc_of()
    prefixed = qc.add_prefix(1, axis=True)
    assert list(prefixed.columns) == ["1a", "1b", "1c", "1d"] and list(qc.columns) == ["a", "b", "c", "d"]
    numbered = qc.getitem_column_array(["a", "b"])
    numbered.columns = [0, 1]
    assert list(numbered.add_suffix("_s").columns) == ["0_s", "1_s"]
    tm.assert_frame_equal(fetched(prefixed), DATA.add_prefix("1"))
    with pytest.raises(NotImplementedError, match=r"^add_prefix\(\) on axis=0 is not supported yet \[MARLIX-10003c\]$"):
        qc.add_prefix("p", axis="columns")
    with pytest.raises(NotImplementedError, match=r"^add_suffix\(\) on axis=0 is not supported yet \[MARLIX-10003d\]$"):
        qc.add_suffix("s", axis=0)
