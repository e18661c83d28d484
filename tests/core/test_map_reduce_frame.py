"""The lazy frame's map and reduce and the query compiler's missing-value tests, inversion,
any/all and boolean cast, over frames read from DuckDB: labels, row labels and dtypes of the
results, and the refusals. The values themselves are compared with pandas end to end in
tests/engines/test_map_reduce.py."""

import numpy as np
import pandas
import pytest
from modin.core.dataframe.base.dataframe.utils import Axis

from marlix.core.common import MAP_FUNCTION, REDUCE_FUNCTION, MapFunction
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping
from marlix.core.query_compiler import DBMSQueryCompiler
from marlix.core.query_compiler.casting import _generalize_types, _get_types
from marlix.core.query_compiler.map_reduce import _cast_to_int_if_needed

ISNA = MapFunction(MAP_FUNCTION.ISNA, ["{0}"], np.dtype(bool))


@pytest.fixture
def compiler(qc_of):
    return lambda pdf: qc_of(pdf, counted=False)


FRAME = pandas.DataFrame({3: [1, None, 2], "s": ["x", None, ""], "b": [True, False, True]})


def test_a_column_reduction_is_one_row_labelled_as_modin_labels_a_reduction(compiler):
    qc = compiler(FRAME)
    dtypes = pandas.Series([np.dtype(bool)] * 3, index=qc.columns)
    frame = qc._dataframe.reduce(REDUCE_FUNCTION.LOGICAL_OR, Axis.COL_WISE, dtypes)
    assert list(frame.columns) == [3, "s", "b"] and frame.dtypes is dtypes
    assert isinstance(frame.index, DBMSPositionMapping) and len(frame.index) == 1 and frame.index[0] == "__reduced__"
    assert frame.to_pandas().equals(pandas.DataFrame([[True, True, True]], index=["__reduced__"], columns=[3, "s", "b"]))
    assert frame.reduce(REDUCE_FUNCTION.LOGICAL_OR, 0, dtypes).index[0] == "__reduced__"
    # A Series of it is indexed by the frame's labels and has no name.
    series = qc.any(axis=0).columnarize()
    assert series.columns[0] == "__reduced__" and list(series.index) == [3, "s", "b"]


def test_a_row_reduction_keeps_the_rows_and_their_labels(compiler):
    qc = compiler(FRAME)
    dtypes = pandas.Series([np.dtype(bool)], index=["__REDUCED__"])
    frame = qc._dataframe.reduce(REDUCE_FUNCTION.LOGICAL_AND, Axis.ROW_WISE, dtypes)
    assert list(frame.columns) == ["__reduced__"] and frame.index is qc._dataframe.index
    assert list(frame.to_pandas()["__reduced__"]) == [True, False, False]


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda f: f.reduce("sum", 0, None), RuntimeError, r"Reduce only supports .* as function, not sum of type <class 'str'> \[MARLIX-200017\]$"),
        (lambda f: f.reduce(MAP_FUNCTION.COUNT, 0, None), RuntimeError, r"\[MARLIX-200017\]$"),
        (lambda f: f.reduce(REDUCE_FUNCTION.SUM, 1, None), AssertionError, "^Easy case first$"),
        (lambda f: f.reduce(REDUCE_FUNCTION.MIN, Axis.ROW_WISE, pandas.Series([float]), percentile=0.5, params_list=[1]),
         RuntimeError, r"^percentile does not make sense for row-wise reduce. \[MARLIX-200018\]$"),
        (lambda f: f.reduce(REDUCE_FUNCTION.MIN, 1, pandas.Series([float, float])), AssertionError,
         "^Internal error: row-wise reduce dtypes should be length 1$"),
        (lambda f: f.map(MAP_FUNCTION.ISNA), RuntimeError,
         r"^Map only supports .*MapFunction'> as func, not MAP_FUNCTION.ISNA of type .* \[MARLIX-200016\]$"),
    ],
)  # fmt: skip
def test_refusals(compiler, call, kind, message):
    with pytest.raises(kind, match=message):
        call(compiler(FRAME)._dataframe)


@pytest.mark.parametrize("index_class", [DBMSIndex, DBMSDateTimeIndex])
def test_map_keeps_the_kind_and_the_names_of_database_row_labels(compiler, index_class):
    frame = compiler(FRAME)._dataframe
    extra = {"freq": pandas.offsets.Day()} if index_class is DBMSDateTimeIndex else {}
    labels = index_class(column_names=["k"], dtypes=[np.dtype("int64")], length=3, **extra)
    labels._marlix_pandas_index_names = ["key"]
    frame._row_labels_cache = labels
    mapped = frame.map(ISNA)
    new = mapped._row_labels_cache
    assert type(new) is index_class and new is not labels and new._marlix_pandas_index_names == ["key"]
    assert new._marlix_dtypes_list() == [np.dtype("int64")] and new.length == 3
    assert getattr(new, "freq", None) == extra.get("freq")
    assert frame.map(ISNA, ["k"])._row_labels_cache._marlix_dtypes_list() == [np.dtype(bool)]


def test_map_over_some_columns_by_label(compiler):
    frame = compiler(FRAME)._dataframe
    mapped = frame.map(ISNA, [3])
    assert list(mapped.columns) == [3, "s", "b"] and list(mapped.dtypes) == [np.dtype(bool), np.dtype("O"), np.dtype(bool)]
    assert mapped._row_positions_cache is frame._row_positions_cache
    assert mapped.to_pandas()[3].tolist() == [False, True, False]


def test_missing_value_tests_and_inversion_keep_labels(compiler):
    qc = compiler(FRAME)
    for result in (qc.isna(), qc.notna()):
        assert list(result.columns) == [3, "s", "b"] and set(result.dtypes) == {np.dtype(bool)}
    inverted = qc.getitem_column_array(["b"]).invert()
    assert list(inverted.dtypes) == [np.dtype(bool)] and inverted.to_pandas()["b"].tolist() == [False, True, False]
    with pytest.raises(TypeError, match=r"^bad operand type for unary ~: 'float64' \[MARLIX-40004e\]$"):
        qc.invert()


def test_boolean_columns_are_cast_to_integers_before_sums(compiler, monkeypatch):
    casts = []
    monkeypatch.setattr(DBMSQueryCompiler, "astype", lambda self, mapping: casts.append(mapping) or "cast")
    qc = compiler(pandas.DataFrame({7: [1, 2], "flag": [True, False], "other": [False, True], "s": ["a", "b"]}))
    assert _cast_to_int_if_needed(qc) == "cast" and casts == [{"flag": int, "other": int}]
    without = qc.getitem_column_array([7, "s"])
    assert _cast_to_int_if_needed(without) is without
    empty = qc.getitem_column_array([])
    assert _cast_to_int_if_needed(empty) is empty


def test_generalised_types():
    values = [1, 2.5, "a", None, True]
    assert _get_types(values) == [np.dtype("int64"), np.dtype("float64"), np.dtype(str), np.dtype("O"), np.dtype(bool)]
    assert _generalize_types(_get_types(values)) == ["num", "num", "str", "str", "bool"]
    assert _generalize_types(_get_types(values), False) == ["int", "float", "str", "str", "bool"]
    assert _generalize_types(["int64", "datetime64[ns]", "category", "object", "boolean"], False) == [
        "int", "date", "category", "str", "bool"
    ]  # fmt: skip
    assert _generalize_types(_get_types([[1, "a"], 2])) == [["num", "str"], "num"]
    zoned, span, complex_ = pandas.DatetimeTZDtype(tz="UTC"), np.dtype("m8[ns]"), np.dtype("complex128")
    assert _generalize_types([zoned, span, complex_], False) == [zoned, span, complex_]
    assert _generalize_types([complex_]) == ["num"] and _generalize_types([]) == []
