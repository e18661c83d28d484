"""The database-backed row index on DuckDB: every answer that needs the labels is computed
in the database and agrees with pandas' `Index`."""

import numpy as np
import pandas
import pytest

from marlix.core import common
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex


@pytest.fixture
def indexed(qc_of):
    """Builds a lazy frame on DuckDB whose row labels are the given columns; `indexed.sent`
    holds the statements that reach the database."""

    def make(pdf, keys):
        return qc_of(pdf, counted=False).set_index_from_columns(keys).index

    make.sent = qc_of.sent
    return make


def values_frame(labels, **more):
    return pandas.DataFrame({"k": labels, "v": range(len(labels)), **more})


@pytest.mark.parametrize(
    "labels",
    [[1, 2, 2, 3], [3, 3, 1], [1, 1, 1], [5], [3, 1, 2], [np.nan, 1.0, 2.0], [1.0, np.nan], [np.nan], [None, "a", "b"]],
)
def test_monotonic_and_missing_labels_agree_with_pandas(indexed, labels):
    index = indexed(values_frame(labels), ["k"])
    expected = pandas.Index(labels)
    assert bool(index.is_monotonic_increasing) == expected.is_monotonic_increasing
    assert bool(index.is_monotonic_decreasing) == expected.is_monotonic_decreasing
    assert bool(index.hasnans) == expected.hasnans


def test_an_empty_index_is_sorted_both_ways_without_a_query(indexed):
    index = indexed(values_frame(pandas.Series([], dtype="float64")), ["k"])
    count = len(indexed.sent)
    assert index.is_monotonic_increasing and index.is_monotonic_decreasing
    assert len(indexed.sent) == count


def test_answers_are_cached_per_index_object(indexed):
    index = indexed(values_frame([1, 2, 3]), ["k"])
    index.hasnans
    count = len(indexed.sent)
    assert not index.hasnans
    assert len(indexed.sent) == count
    index.is_monotonic_increasing
    count = len(indexed.sent)
    index.is_monotonic_decreasing
    assert len(indexed.sent) == count


@pytest.mark.parametrize("sorted_, ascending, expected", [(True, True, (True, False)), (True, False, (False, True)),
                                                          (False, False, (False, False))])  # fmt: skip
def test_sort_state_settles_monotonicity_once_missing_labels_are_known_absent(indexed, sorted_, ascending, expected):
    index = indexed(values_frame([2, 1, 3]), ["k"])
    index._marlix_set_sort_state(sorted_, ascending)
    assert not index._monotonic_set
    assert not index.hasnans
    index._marlix_set_sort_state(sorted_, ascending)
    count = len(indexed.sent)
    assert (index.is_monotonic_increasing, index.is_monotonic_decreasing) == expected
    assert len(indexed.sent) == count


def test_equals_compares_labels_with_missing_values_as_pandas_does(indexed):
    left = indexed(values_frame([1.0, np.nan, 3.0]), ["k"])
    assert left.equals(indexed(values_frame([1.0, np.nan, 3.0]), ["k"]))
    assert not left.equals(indexed(values_frame([1.0, np.nan, 4.0]), ["k"]))
    assert not left.equals(indexed(values_frame([1.0, np.nan]), ["k"]))


def test_membership(indexed):
    one = indexed(values_frame([1.0, None, 3.0]), ["k"])
    # pandas finds NaN among float labels, and None in none of them.
    assert 3.0 in one and 2.0 not in one and float("nan") in one and None not in one and [1.0, 3.0] not in one
    two = indexed(values_frame([1, 1, 2], j=["a", "b", "a"]), ["k", "j"])
    assert 2 in two and (1, "b") in two and (2, "b") not in two and (2, "a", "ignored") in two


def test_positions_labels_and_display(indexed):
    pdf = values_frame(list(range(100, 121)))
    index = indexed(pdf, ["k"])
    assert index[0] == 100 and index[20] == 120
    with pytest.raises(IndexError, match=r"^index 21 is out of bounds for axis 0 with size 21 \[MARLIX-400005\]$"):
        index[21]
    assert len(index[[3, 1]]) == 2
    expected = pandas.Index(range(100, 121), name="k")
    pandas.testing.assert_index_equal(index._to_pandas(), expected, exact=False)
    count = len(indexed.sent)
    text = repr(index)
    assert len(indexed.sent) - count == 2
    assert text.startswith("Index([100, 101, 102, 103, 104, 105, 106, 107, 108, 109,\n")
    assert text.endswith("111, 112, 113, 114, 115, 116, 117, 118, 119, 120], dtype='int64', name='k', length=21)")
    assert repr(indexed(values_frame([1, 2]), ["k"])) == repr(pandas.Index([1, 2], name="k"))
    assert index._summary() == "Index: 21 entries, 100 to 120"
    assert index._summary("Foo") == "Foo: 21 entries, 100 to 120"
    frame = index.to_frame(False, "kk")
    assert list(frame.columns) == ["kk"] and frame["kk"].tolist() == list(range(100, 121))


def test_labels_above_the_row_transfer_limit_are_refused_not_cut(indexed):
    index = indexed(values_frame([1, 2, 3, 4]), ["k"])
    saved = common.get_execution_configuration()
    base = saved or common.ExecutionConfiguration(10000, False, None, None, False)
    common.set_execution_configuration(base._replace(row_transfer_limit=3))
    try:
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-10010b\]"):
            index._to_pandas()
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-10010b\]"):
            index >= 2
    finally:
        common.set_execution_configuration(saved)
    assert list(index >= 2) == [False, True, True, True]
    assert list(index <= 2) == [True, True, False, False]


def test_levels_names_and_series(indexed):
    import marlix

    marlix.init()  # `to_series` builds a Modin series
    two = indexed(values_frame([1, 2], j=["a", "b"]), ["k", "j"])
    assert list(two.get_level_values(-1)._to_pandas()) == ["a", "b"]
    assert list(two.get_level_values("k")._to_pandas()) == [1, 2]
    one = indexed(values_frame([1, 2]), ["k"])
    frame = one._dataframe
    # A new name changes what pandas shows, never the level's label or the plan.
    tree = frame._query_tree
    one.names = ["renamed"]
    assert frame.index is one and one.name == "renamed" and list(frame.columns) == ["v"]
    assert one.column_names == ["k"] and frame._query_tree is tree
    assert frame.to_pandas().index.name == "renamed"
    one.name = None
    assert one.name is None and frame.to_pandas().index.name is None
    series = indexed(values_frame([7, 8]), ["k"]).to_series()
    assert series.name == "k" and list(series._to_pandas()) == [7, 8]


def test_datetime_labels(indexed):
    stamps = ["2020-01-01", "2020-01-02"]
    as_text = indexed(values_frame(stamps), ["k"])._to_datetime()
    assert isinstance(as_text, DBMSDateTimeIndex) and as_text.freq is None
    dated = indexed(values_frame(pandas.to_datetime(stamps)), ["k"])
    assert isinstance(dated, DBMSDateTimeIndex)
    shifted = dated.shift(2, "D")
    assert list(shifted._to_pandas()) == list(pandas.to_datetime(stamps) + pandas.Timedelta(days=2))
    assert isinstance(indexed(values_frame([1, 2]), ["k"]), DBMSIndex)
