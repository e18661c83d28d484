"""The database-backed row index: what it answers without running a query."""

import numpy as np
import pandas
import pytest

from marlix.core.dataframequerytreehelper import DBDFColumnNameMapping, DFCaseFold
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex


@pytest.mark.parametrize(
    "column_names, dtypes, kind, code, text",
    [
        (("a",), ["int64"], ValueError, "200021", "invalid column_names ('a',)"),
        (["a", 1], ["int64", "int64"], ValueError, "200021", "invalid column_names ['a', 1]"),
        (["a", 1], ("int64",), ValueError, "200021", "invalid column_names"),
        (["a"], ("int64",), TypeError, "200022", "invalid dtypes ('int64',)"),
        (["a"], [], ValueError, "200023", "column_names ['a'] and dtypes [] must have same length"),
    ],
)
def test_constructor_refusals(column_names, dtypes, kind, code, text):
    with pytest.raises(kind, match=rf"{__import__('re').escape(text)}.* \[MARLIX-{code}\]$"):
        DBMSIndex(column_names, dtypes, 3)


def test_constructor_keeps_names_and_converts_dtypes():
    names = ["a"]
    index = DBMSIndex(names, [np.int64], None)
    assert index.column_names is names and index._dtypes == [np.dtype("int64")]
    assert DBMSIndex(["a"], ["int64"], 0)._dtypes == index._dtypes
    assert not hasattr(index, "_multiindex_name")
    assert DBMSIndex(["a", "b"], ["int64", "object"], 2)._multiindex_name is None
    assert DBMSIndex([], [], 0).nlevels == 0
    with pytest.raises(TypeError):
        len(index)
    assert len(DBMSIndex(["a"], ["int64"], 0)) == 0
    with pytest.raises(TypeError):
        DBMSIndex(["a"], ["no such dtype"], 1)


def test_name_mappings():
    plain = DBMSIndex(["a"], ["int64"], 1)
    assert plain.get_database_column_name("a") == "a" and plain.get_dataframe_column_name("A_0") == "A_0"
    assert plain.get_index_database_column_names() is plain.column_names
    assert plain.get_db_to_df_map() is None

    mapping = DBDFColumnNameMapping(["a", "b"], ["A_0", "B_1"], df_case_fold=DFCaseFold.NO_FOLD)
    mapped = DBMSIndex(["a"], ["int64"], 1, mapping)
    assert mapped.get_database_column_name("a") == "A_0"
    assert mapped.get_dataframe_column_name("B_1") == "b"
    assert mapped.get_database_column_name("unknown") == "unknown"
    assert mapped.get_index_database_column_names() == ["A_0"]
    assert mapped.get_db_to_df_map() is mapping


def test_dtypes_and_names_of_one_and_two_levels():
    one = DBMSIndex(["a"], ["int64"], 3)
    assert one.dtype == np.dtype("int64") and one.nlevels == 1 and one.name == "a"
    with pytest.raises(AttributeError, match=r"^Index of type int64 has no attribute 'dtypes' \[MARLIX-400003\]$"):
        one.dtypes

    two = DBMSIndex(["a", "b"], ["int64", "object"], 3)
    assert two.dtype == np.dtype("O") and two.nlevels == 2
    pandas.testing.assert_series_equal(
        two.dtypes, pandas.Series([np.dtype("int64"), np.dtype("O")], index=["a", "b"], dtype="object")
    )
    assert isinstance(two.names, pandas.core.indexes.frozen.FrozenList) and list(two.names) == ["a", "b"]
    with pytest.raises(TypeError):
        two.names[0] = "x"
    # A name of the whole multi-level index changes nothing else.
    two.name = "whole"
    assert two.name == "whole" and list(two.names) == ["a", "b"] and two.copy().name == "whole"
    pandas.testing.assert_series_equal(
        DBMSIndex(["_MARLIX_ROW_LABELS_0", "b"], ["int64", "object"], 3).dtypes,
        pandas.Series([np.dtype("int64"), np.dtype("O")], index=["level_0", "b"], dtype="object"),
    )


@pytest.mark.parametrize(
    "levels, names, level, kind, text",
    [
        (2, ["x"], None, ValueError, "Length of new names must be 2, but got 1 [MARLIX-200026]"),
        (2, 5, None, ValueError, "Names must be a list-like [MARLIX-200025]"),
        (1, "x", "a", TypeError, "objects of type <class 'str'> not supported for level argument. [MARLIX-400004]"),
        (2, ["p", "q"], [0, "b"], TypeError, "objects of type <class 'int'> not supported"),
    ],
)
def test_set_names_refusals(levels, names, level, kind, text):
    index = DBMSIndex(["a", "b"][:levels], ["int64"] * levels, 3)
    with pytest.raises(kind) as raised:
        index.set_names(names, level=level, inplace=True)
    assert text in str(raised.value)


def test_copies():
    mapping = DBDFColumnNameMapping(["a"], ["A_0"], df_case_fold=DFCaseFold.NO_FOLD)
    index = DBMSIndex(["a"], ["int64"], 4, mapping)
    index._marlix_set_pandas_index_names([1, None])
    copied = index.copy()
    assert type(copied) is DBMSIndex and copied.get_db_to_df_map() is mapping and copied.length == 4
    assert copied._marlix_pandas_index_names == [1, None]
    assert index.copy(same_column_names_in_qt_df=True).get_db_to_df_map() is None
    # Only the value False itself keeps the mapping.
    assert index.copy(same_column_names_in_qt_df=0).get_db_to_df_map() is None
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-200024\]"):
        index.copy(deep=True)

    stamps = DBMSDateTimeIndex(["t"], ["datetime64[ns]"], 4, pandas.offsets.Day(), mapping)
    stamps._marlix_set_pandas_index_names(["when"])
    stamped = stamps.copy()
    assert type(stamped) is DBMSDateTimeIndex and stamped.freq == pandas.offsets.Day()
    assert stamped._marlix_pandas_index_names == ["when"] and stamped.get_db_to_df_map() is mapping
    assert stamps._supports_partial_string_indexing and not index._supports_partial_string_indexing
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100033\]"):
        stamps.copy(deep=True)
    with pytest.raises(ValueError, match=r"^Cannot shift with no freq \[MARLIX-200027\]$"):
        DBMSDateTimeIndex(["t"], ["datetime64[ns]"], 4, None).shift(1)


@pytest.mark.parametrize(
    "key, kind, code",
    [
        (-1, NotImplementedError, "10002f"),
        (True, NotImplementedError, "10002f"),
        (2.0, NotImplementedError, "10002f"),
        ("a", NotImplementedError, "10002f"),
        (None, NotImplementedError, "10002f"),
        (slice(1, 3), NotImplementedError, "100030"),
        ((0, 1), NotImplementedError, "100030"),
        (np.array([0, 1]), NotImplementedError, "100030"),
        ([True, False], NotImplementedError, "100030"),
        ([0, -1], NotImplementedError, "100030"),
        (5, IndexError, "400005"),
        ([1, 5], IndexError, "400005"),
    ],
)
def test_getitem_refusals_run_no_query(key, kind, code):
    with pytest.raises(kind, match=rf"\[MARLIX-{code}\]$"):
        DBMSIndex(["a"], ["int64"], 5)[key]


def test_refusals_that_need_no_query():
    index = DBMSIndex(["a"], ["int64"], 5)
    assert index._is_memory_usage_qualified()
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10002e\]"):
        index.get_indexer_for([])
    with pytest.raises(NotImplementedError, match=r"^is_unique over several .* yet \[MARLIX-100032\]$"):
        DBMSIndex(["a", "b"], ["int64"] * 2, 5).is_unique
    # Labels of another length, or not labels at all, are never equal.
    assert index.equals(pandas.Index(range(4))) is False and index.equals([0, 1, 2, 3, 4]) is False
    assert index.equals(DBMSIndex(["b"], ["int64"], 4)) is False
    assert [1, 2] not in index
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-1000fa\]"):
        index.to_series(index=1, name="x")
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-1000f9\]"):
        index.to_series(name="x")
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-1000fb\]"):
        DBMSIndex(["a", "b"], ["int64"] * 2, 5).to_series()
    with pytest.raises(KeyError, match=r"Level c not found \[MARLIX-20006e\]"):
        index.get_level_values("c")
    assert DBMSIndex(["a", "b"], ["int64"] * 2, 0)._summary() == "MultiIndex: 0 entries"
    assert DBMSIndex(["a"], ["int64"], 0)._summary("Foo") == "Foo: 0 entries"
