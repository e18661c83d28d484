"""A lazy frame with a scalar over DuckDB: one more column holding the scalar, every column
combined with it, and the rows where a boolean key over the frame holds."""

import decimal

import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core.index import DBMSIndex
from marlix.core.query_tree.binary_operators import BinaryComparisonNode
from tests.core.conftest import DATA


@pytest.mark.parametrize("value, dtype", [(7, "int64"), ("it's", "object"), (2.5, "float64"), (None, "object")])
def test_a_broadcast_column_takes_the_values_dtype_and_a_name_of_its_own(qc_of, value, dtype):
    frame = qc_of()._dataframe
    result = frame.setitem_scalar_broadcast("a", value)
    assert qc_of.sent == []
    assert list(result.columns) == ["a", "b", "c", "d", "a"] and result.dtypes.iloc[-1] == np.dtype(dtype)
    # The repeated label has a database column of its own.
    assert len(set(result._query_tree.get_column_names())) == 5
    assert result._row_positions_cache is frame._row_positions_cache
    expected = pandas.concat([DATA, pandas.Series([value] * 3, name="a", dtype=dtype)], axis=1)
    tm.assert_frame_equal(result.to_pandas(), expected)


def test_a_broadcast_of_a_list_is_refused(qc_of):
    message = r"^Internal error- query compiler setitem/insert should handle non-scalar setitem broadcast \[MARLIX-200012\]$"
    with pytest.raises(RuntimeError, match=message):
        qc_of()._dataframe.setitem_scalar_broadcast("x", [1, 2, 3])


def test_an_operator_with_a_scalar_keeps_labels_and_rows(qc_of):
    frame = qc_of().getitem_column_array(["a", "c"])._dataframe
    result = frame.binary_op_with_scalar("-", decimal.Decimal("1.5"), True)
    node = result._query_tree.get_root()
    assert isinstance(node, BinaryComparisonNode) and node._other == 1.5 and node._self_on_right
    assert list(result.dtypes) == [np.dtype("float64")] * 2 and result.index is frame.index
    assert qc_of.sent == [] and node.data_hash() != frame._query_tree.data_hash()
    tm.assert_frame_equal(result.to_pandas(), 1.5 - DATA[["a", "c"]])
    with pytest.raises(TypeError, match=r"\[MARLIX-40003d\]$"):
        qc_of()._dataframe.binary_op_with_scalar("-", "x", False)


def test_rows_where_a_key_holds_keep_their_labels(qc_of):
    qc = qc_of(pandas.DataFrame({"a": [5, 1, 7, 2, 0, 9]}))
    kept = qc.getitem_array(qc.gt(2))
    assert isinstance(kept.index, DBMSIndex) and len(kept.index) == 3
    tm.assert_frame_equal(kept.to_pandas(), pandas.DataFrame({"a": [5, 7, 9]}, index=[0, 2, 5]))
    # Over labels held in the database, the same label columns and a fresh count.
    indexed = qc_of().set_index_from_columns(["b"])
    kept = indexed.getitem_array(indexed.getitem_column_array(["a"]).ge(2))
    assert kept.index.column_names == ["b"] and len(kept.index) == 2
    tm.assert_frame_equal(kept.to_pandas(), DATA.set_index("b")[lambda x: x.a >= 2])
