"""Row and column selection by the query compiler and the lazy frame, over frames on DuckDB:
which rows and labels come back, in which order, which plan nodes select them, and which errors
pandas' own would be. The same selections run through Modin on each engine in
tests/engines/test_selection.py."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core import common
from marlix.core.dataframe import DBMSDataframe
from marlix.core.index import DBMSIndex
from marlix.core.query_compiler import DBMSQueryCompiler
from marlix.core.query_tree import SelectFromWhereNode, SelectInKeyOrderNode

DATA = pandas.DataFrame({"a": [10, 11, 12, 13, 14], "b": list("vwxyz"), "c": [0.5, 1.5, 2.5, 3.5, 4.5]})


@pytest.fixture(autouse=True)
def configuration(row_limit):
    saved = common.get_execution_configuration()
    common.set_execution_configuration(common.Configuration(10000, True, 600, None, False))
    yield
    common.set_execution_configuration(saved)


@pytest.fixture
def compiler(tree_of):
    """A compiler over `data`; with `index_column`, that column holds the row labels."""

    def make(data=DATA, index_column=None):
        frame = data.reset_index(drop=True)
        if index_column is None:
            tree = tree_of(frame, db_names=[_db_name(frame, c) for c in range(len(frame.columns))])
            return DBMSQueryCompiler(DBMSDataframe(tree, list(frame.columns)))
        index_name = _db_name(frame, list(frame.columns).index(index_column))
        data_positions = [i for i, c in enumerate(frame.columns) if c != index_column]
        tree = tree_of(
            frame.iloc[:, data_positions],
            db_names=[_db_name(frame, i) for i in data_positions],
            row_labels={index_name: list(frame[index_column])},
        )
        index = DBMSIndex([index_name], [frame[index_column].dtype], len(frame))
        return DBMSQueryCompiler(DBMSDataframe(tree, [frame.columns[i] for i in data_positions], new_row_labels=index))

    return make


def _db_name(frame, position):
    return f"db{position}_{frame.columns[position]}"


def expected_with_index(index_column, data=DATA):
    name = _db_name(data, list(data.columns).index(index_column))
    return data.set_index(index_column).rename_axis(name)


def check(qc, expected):
    got = qc.to_pandas()
    tm.assert_frame_equal(got, expected, check_index_type="equiv")


@pytest.mark.parametrize(
    "rows, columns",
    [
        ([0, 2, 4], None),  # in the frame's order: a plain filter
        ([3, 1], [2, 0]),  # out of order
        ([2, 2, 0, 2], None),  # repeats
        ([-1, -5], [-1]),  # counted from the end
        ([], [1]),
        (None, [2, 0]),
    ],
)
def test_positions_as_pandas_iloc(compiler, rows, columns):
    qc = compiler().take_2d_positional(rows, columns)
    check(qc, DATA.iloc[rows if rows is not None else slice(None), columns if columns is not None else slice(None)])
    # Rows in the frame's order stay a filter; any other order is selected in key order.
    in_order = rows is None or list(rows) == sorted(set(rows))
    root = qc._dataframe._query_tree.get_root()
    assert type(root) is (SelectFromWhereNode if in_order else SelectInKeyOrderNode)


def test_selections_of_selections_keep_pandas_labels(compiler):
    qc = compiler()
    once = qc.take_2d_positional([4, 0, 2])
    check(once, DATA.iloc[[4, 0, 2]])
    check(once.take_2d_positional([1, 0, 1]), DATA.iloc[[4, 0, 2]].iloc[[1, 0, 1]])
    check(once.getitem_row_labels_array([2, 4]), DATA.iloc[[4, 0, 2]].loc[[2, 4]])
    sparse = qc.take_2d_positional([1, 3, 4])
    check(sparse.getitem_row_labels_array([4, 1]), DATA.iloc[[1, 3, 4]].loc[[4, 1]])
    check(sparse.getitem_row_labels_array(slice(3, None)), DATA.iloc[[1, 3, 4]].loc[3:])
    check(sparse.take_2d_positional([2, 0]), DATA.iloc[[1, 3, 4]].iloc[[2, 0]])


@pytest.mark.parametrize("labels", [["x", "v"], ["w"], "w", slice(None)])
def test_labels_held_in_the_database(compiler, labels):
    qc = compiler(index_column="b")
    expected = expected_with_index("b")
    check(qc.getitem_row_labels_array(labels), expected.loc[labels if labels != "w" else ["w"]])
    check(qc.take_2d_positional([3, 1]), expected.iloc[[3, 1]])


def test_non_unique_database_labels_come_back_as_pandas_gives_them(compiler):
    data = pandas.DataFrame({"k": ["p", "q", "p", "r"], "v": [1, 2, 3, 4]})
    qc = compiler(data, index_column="k")
    expected = expected_with_index("k", data)
    got = qc.getitem_row_labels_array(["r", "p"])
    check(got, expected.loc[["r", "p"]])
    assert len(got.index) == 3


@pytest.mark.parametrize(
    "select, error, code",
    [
        (lambda qc: qc.take_2d_positional([5]), IndexError, "400043"),
        (lambda qc: qc.take_2d_positional([-6]), IndexError, "400043"),
        (lambda qc: qc.getitem_row_array(7), IndexError, "400043"),
        (lambda qc: qc.getitem_row_labels_array([1, 9]), KeyError, "400044"),
        (lambda qc: qc.take_2d_positional([4, 1]).getitem_row_labels_array([0]), KeyError, "400044"),
        (lambda qc: qc.getitem_column_array(["a", "zz"]), KeyError, "40000b"),
        (lambda qc: qc.getitem_array(["zz", "a", "yy"]), KeyError, "40000b"),
    ],
)
def test_errors_of_pandas_kinds(compiler, select, error, code):
    with pytest.raises(error, match=rf"\[MARLIX-{code}\]"):
        select(compiler())


def test_missing_database_labels_are_refused(compiler):
    qc = compiler(index_column="b")
    with pytest.raises(KeyError, match=r"\['q'\] not in index \[MARLIX-400044\]"):
        qc.getitem_row_labels_array(["v", "q"])
    # pandas names the labels after the row labels' name.
    with pytest.raises(KeyError, match=r"None of \[Index\(\['q'\], dtype='object', name='db1_b'\)\] are in the \[index\]"):
        qc.getitem_row_labels_array(["q"])


def test_column_selection(tree_of, compiler):
    qc = compiler()
    selected = qc.getitem_array(["c", "a"])
    # A column selection keeps every row and the row labels: nothing is counted.
    assert tree_of.counts == 0
    check(selected, DATA[["c", "a"]])
    check(qc.getitem_column_array("b"), DATA[["b"]])
    check(qc.getitem_column_array([0, 2], numeric=True), DATA.iloc[:, [0, 2]])
    check(qc.getitem_column_array([True, False, True]), DATA.loc[:, [True, False, True]])
    check(qc.getitem_column_array(slice("b", "c")), DATA.loc[:, "b":"c"])
    check(qc.getitem_column_array(slice(None, None, 2), numeric=True), DATA.iloc[:, ::2])
    assert qc.getitem_column_array(slice(None))._dataframe._query_tree is qc._dataframe._query_tree
    dup = compiler(pandas.DataFrame([[1, 2, 3]], columns=["a", "b", "a"]))
    check(dup.getitem_column_array(["a"]), pandas.DataFrame([[1, 2, 3]], columns=["a", "b", "a"])[["a"]])


def test_a_column_selected_twice_is_refused(compiler):
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100111\]"):
        compiler().take_2d_positional(None, [2, 0, 2])


def test_mask_refuses_both_labels_and_positions(compiler):
    frame = compiler()._dataframe
    with pytest.raises(Exception, match=r"row_labels and row_positions.*\[MARLIX-200010\]"):
        frame.mask(row_labels=[1], row_positions=[1], col_labels=["a"], col_positions=[0])
    with pytest.raises(Exception, match=r"col_labels and col_positions.*\[MARLIX-200011\]"):
        frame.mask(col_labels=["a"], col_positions=[0])


def test_filter_by_types(compiler):
    frame = compiler()._dataframe
    assert list(frame.filter_by_types("Float64").columns) == ["c"]
    assert list(frame.filter_by_types([np.integer, np.floating]).columns) == ["a", "c"]
    assert list(frame.filter_by_types(np.bool_).columns) == []
