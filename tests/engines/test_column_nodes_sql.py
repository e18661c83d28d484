"""The column nodes that write their own SELECT, run on DuckDB and PostgreSQL through the
real dialects: values, NULLs and types come back as pandas would hold them."""

import datetime

import numpy as np
import pandas
import pytest

from marlix.core.connection_dialect_mixin import ConnectionDialectPassthroughMixin
from marlix.core.query_tree import (
    LiteralColumnNode,
    MonotonicityNode,
    NullColumnNode,
    QueryTreeNode,
    QueryTreeNodeDependency,
)

ORDER, LABELS = "_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_LABELS_"


class DialectOnly(ConnectionDialectPassthroughMixin):
    """Just what these nodes ask of a connection, over an engine's real dialect."""

    def __init__(self, dialect):
        self._dialect = dialect

    def get_order_and_labels_column_strings(self, node):
        names = [node.get_order_column_name(), *node.get_row_labels_column_names()]
        return ", ".join(self.format_name(name) for name in names)


def dialect_of(engine):
    if engine.name == "duckdb":
        from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect

        return duckdb_dialect()
    from marlix.engines.postgres.postgres_dialect import postgres_dialect

    return postgres_dialect()


class Table(QueryTreeNode):
    def __init__(self, conn, table, names, types):
        super().__init__(conn)
        self._table, self._names, self._types = table, names, types

    def generate_sql(self):
        names = ", ".join(self._conn.format_name(n) for n in self._names)
        return f'SELECT {names}, "row" AS "{ORDER}", "row" AS "{LABELS}" FROM "{self._table}"'

    def get_column_names(self):
        return self._names

    def get_column_types(self):
        return self._types

    def data_hash(self):
        return self._table

    def depends_on(self):
        return QueryTreeNodeDependency()


@pytest.fixture
def source(engine):
    frame = pandas.DataFrame({"row": [0, 1, 2], "a": [1, 2, 2], "b": [3.5, np.nan, 1.0]})
    conn = DialectOnly(dialect_of(engine))
    table = engine.load(frame)
    return engine, conn, Table(conn, table, ["a", "b"], [np.dtype("int64"), np.dtype("float64")])


def run(engine, node):
    names = [node.get_order_column_name(), *node.get_column_names()]
    select = ", ".join(node._conn.format_name(n) for n in names)
    rows = engine.fetch(f"SELECT {select} FROM ({node.generate_sql()}) AS q ORDER BY 1")
    return pandas.DataFrame(rows, columns=names).drop(columns=ORDER)


@pytest.mark.parametrize(
    "value",
    [
        7,
        2**62,
        2.5,
        "it's a \\ back'slash",
        None,
        True,
        pandas.Timestamp("2024-01-01 08:00"),
        pandas.Timestamp("2024-01-01 08:00", tz="UTC"),
    ],
)
def test_literal_column_round_trip(source, value):
    engine, conn, table = source
    node = LiteralColumnNode(conn, table, ["new"], [str], [value])
    got = run(engine, node)["new"]
    expected = pandas.Series([value] * 3, name="new")
    assert node.get_column_types()[-1] == expected.dtype
    if isinstance(value, pandas.Timestamp):
        got = pandas.to_datetime(got, utc=value.tz is not None)
        expected = expected.dt.as_unit("ns") if hasattr(expected.dt, "as_unit") else expected
    assert [None if pandas.isna(v) else v for v in got] == [None if pandas.isna(v) else v for v in expected]


def test_literal_column_with_a_name_the_input_has_and_a_date(source):
    engine, conn, table = source
    types = [np.dtype("int64"), np.dtype("O")]
    node = LiteralColumnNode(conn, table, ["a", "day"], types, [99, datetime.date(2020, 1, 2)])
    assert node.get_column_names() == ["a", "b", "a", "day"]
    # The same name twice cannot be selected by name: read the node's own SELECT list.
    rows = engine.fetch(f"SELECT * FROM ({node.generate_sql()}) AS q ORDER BY 1")
    day = datetime.date(2020, 1, 2)
    assert [row[2:] for row in rows] == [(1, 3.5, 1, day), (2, None, 2, day), (2, 1.0, 2, day)]


def test_null_columns_reorder_keep_and_add(source):
    engine, conn, table = source
    types = [np.dtype("float64"), np.dtype("float64"), np.dtype("int64")]
    node = NullColumnNode(conn, table, ["a", "b"], ["b", "missing", "a"], types)
    got = run(engine, node)
    assert list(got.columns) == ["b", "missing", "a"]
    assert got["a"].tolist() == [1, 2, 2] and got["missing"].isna().all()


@pytest.mark.parametrize(
    "values, increasing",
    [([1, 2, 2], True), ([1, 2, 2], False), ([3, 2, 2], False), ([1, None, 3], True), ([2, 1, 3], True)],
)
def test_monotonicity_as_pandas_sees_it(engine, values, increasing):
    frame = pandas.DataFrame({"row": [0, 1, 2], "v": pandas.Series(values, dtype="float64")})
    conn = DialectOnly(dialect_of(engine))
    table = Table(conn, engine.load(frame), ["v"], [np.dtype("float64")])
    node = MonotonicityNode(conn, table, "v", "answer", increasing)
    expected = frame["v"].is_monotonic_increasing if increasing else frame["v"].is_monotonic_decreasing
    assert bool(run(engine, node)["answer"].iloc[0]) is expected
    assert node.get_column_names() == ["answer"] and node.get_column_types() == [np.dtype(bool)]
