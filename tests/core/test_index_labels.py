"""Labels of a database-backed row index fetched from DuckDB: by position, whole, and as
text, with no more rows fetched than the answer needs."""

import numpy as np
import pandas
import pytest

from marlix.core import common
from marlix.core.dataframe import DBMSDataframe
from marlix.core.dataframequerytreehelper import DBDFColumnNameMapping
from marlix.core.index import DBMSIndex
from marlix.engines.reader_support import engine_connection_registry


@pytest.fixture
def labelled(duckdb_con, monkeypatch):
    """An index over the row-label column of a frame of `labels`, and the statements run."""
    from marlix.engines.duckdb.io import DuckDBIO

    monkeypatch.setattr(DuckDBIO, "duckdb_connection", None)
    monkeypatch.setattr(DuckDBIO, "_engine_connections", engine_connection_registry())
    saved = common.get_execution_configuration()
    common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 600, None, False))
    sent = []

    def make(labels):
        labels = pandas.Series(labels, dtype=None if len(labels) else "int64")
        pdf = pandas.DataFrame({"v": range(len(labels)), "label": labels})
        tree = DuckDBIO.from_pandas(pdf, duckdb_con)
        mapping = DBDFColumnNameMapping(tree.get_dataframe_column_names(), tree.get_column_names())
        database_name = mapping.get_db_name_from_df_name("label")
        tree = tree.add_row_labels_columns(None, [database_name])
        conn = tree._conn
        execute = conn._execute
        monkeypatch.setattr(conn, "_execute", lambda query: sent.append(query) or execute(query))
        frame = DBMSDataframe(
            tree, new_column_labels=["v"], new_dtypes=[np.dtype("int64")],
            new_row_labels=DBMSIndex(["label"], [pdf["label"].dtype], None, mapping),
        )  # fmt: skip
        return frame.index

    make.sent = sent
    yield make
    common.set_execution_configuration(saved)


def test_labels_by_position(labelled):
    index = labelled(list(range(100, 105)))
    assert len(index) == 5
    count = len(labelled.sent)
    assert index[0] == 100 and index[4] == 104
    assert len(labelled.sent) - count == 2
    selected = index[[3, 1]]
    assert isinstance(selected, DBMSIndex) and list(selected._to_pandas()) == [103, 101]
    assert list(index[[]]._to_pandas()) == []
    pandas.testing.assert_index_equal(index._to_pandas(), pandas.Index(range(100, 105), name="label"), exact=False)
    frame = index.to_frame(False, "k")
    assert list(frame.columns) == ["k"] and frame["k"].tolist() == list(range(100, 105))


@pytest.mark.parametrize("length, queries", [(0, 1), (20, 1), (21, 2)])
def test_text_form_fetches_at_most_twenty_labels(labelled, length, queries):
    index = labelled(list(range(1000, 1000 + length)))
    count = len(labelled.sent)
    text = repr(index)
    assert len(labelled.sent) - count == queries
    expected = pandas.Index(list(range(1000, 1000 + length)), dtype="int64", name="label")
    if length <= 20:
        assert text == repr(expected)
    else:
        assert text == (
            "Index([1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009,\n"
            "       ...\n"
            "       1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020], dtype='int64', name='label', length=21)"
        )


def test_summary(labelled):
    assert labelled(list(range(10, 15)))._summary("Foo") == "Foo: 5 entries, 10 to 14"
    assert labelled([7])._summary() == "Index: 1 entries, 7 to 7"
    assert labelled(pandas.to_datetime(["2020-01-01", "2020-01-03"]))._summary() == (
        "Index: 2 entries, 2020-01-01 to 2020-01-03"
    )
    empty = labelled([])
    count = len(labelled.sent)
    assert empty._summary() == "Index: 0 entries" and len(labelled.sent) == count


def test_labels_above_the_row_transfer_limit_are_refused_not_cut(labelled):
    index = labelled([1, 2, 3, 4])
    common.set_execution_configuration(common.ExecutionConfiguration(3, True, 600, None, False))
    with pytest.raises(NotImplementedError, match=r"above the row transfer limit of 3 \[MARLIX-10010b\]$"):
        index._to_pandas()
    assert index[3] == 4
