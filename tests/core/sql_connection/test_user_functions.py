"""User functions run with pandas: once per node, on the input's own rows and labels."""

import cloudpickle
import duckdb
import numpy as np
import pandas
import pytest

from marlix.core.common import APPLY_FUNCTION
from tests.core.sql_connection.support import LABELS, ORDER, DuckDBEngine, Node, PostgresEngine

INPUT = pandas.DataFrame(
    {"a": [1, 2, 3], "b": ["x", None, "z"], ORDER: [2, 0, 1], LABELS: ["r2", "r0", "r1"]}
)  # stored out of order: the rows' order is the order column's


class BulkDuckDBEngine(DuckDBEngine):
    """Loads frames the way the bulk-loading engines do: positions as order, labels added."""

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_dataframe, order_column_name):
        self._connection.register(table_name, self.update_pandas_df_with_supplementary_columns(pandas_dataframe))
        return table_name


class Log:
    """What the user functions saw. The functions travel pickled and run as copies, so they
    record into this class, which is pickled by reference."""

    entries = []


@pytest.fixture(autouse=True)
def _fresh_log():
    Log.entries = []


@pytest.fixture(params=["duckdb", "postgres", "bulk"])
def engine(request):
    if request.param == "bulk":
        return BulkDuckDBEngine(duckdb.connect())
    if request.param == "duckdb":
        return DuckDBEngine(request.getfixturevalue("duckdb_con"))
    return PostgresEngine(request.getfixturevalue("postgres_con"))


@pytest.fixture
def source(engine):
    table = engine.create_temp_table_name()
    engine.default_materialize_pandas_dataframe_as_table(table, INPUT, None)
    return f'SELECT * FROM "{table}"'


def _apply(conn, sql, function, apply_type=APPLY_FUNCTION.ROW_WISE, name="MARLIX_ABCDEFGHIJ", outputs=("out",), **kw):
    return conn.generate_apply_command(
        sql, name, cloudpickle.dumps(function), ["a", "b", ORDER, LABELS], None, list(outputs), None, ORDER, [LABELS],
        apply_type, kw.get("na_action"), kw.get("func_args", [()]), kw.get("func_kwargs", {}),
    )  # fmt: skip


def _read(conn, sql, columns, labels=(LABELS,)):
    return conn.to_pandas(Node(sql, columns, labels))


def test_setup_udtf_names_the_outputs():
    conn = DuckDBEngine(None)
    assert conn.setup_udtf("f", b"", [], [], ["a", "b"], [], ORDER, [], [], None, None, [], {}) == (
        ["a", "b"],
        {"a": "a", "b": "b"},
    )
    assert conn.statements == []


def test_a_row_wise_function_sees_the_data_columns_under_the_row_labels(engine, source):
    def f(row, suffix, sep="-"):
        Log.entries.append(list(row.index))
        return f"{row.name}{sep}{row['a']}{suffix}"

    sql = _apply(engine, source, f, func_args=[("!",)], func_kwargs={"sep": ":"})
    got = _read(engine, sql, ["out"])
    assert got["out"].tolist() == ["r0:2!", "r1:3!", "r2:1!"]
    assert got[LABELS].tolist() == ["r0", "r1", "r2"]
    assert Log.entries == [["a", "b"]] * 3


def test_an_element_wise_function(engine, source):
    sql = _apply(
        engine, source, lambda v, k: f"{v}{k}", APPLY_FUNCTION.ELEMENT_WISE, outputs=("A", "B"),
        na_action="ignore", func_args=None, func_kwargs={"k": "+"},
    )  # fmt: skip
    got = _read(engine, sql, ["A", "B"])
    assert got["A"].tolist() == ["2+", "3+", "1+"] and got["B"].tolist() == [None, "z+", "x+"]


def test_a_node_runs_its_function_once(engine, source):
    def f(row):
        Log.entries.append(1)
        return row["a"] * 10

    first = _apply(engine, source, f)
    fetches = len(engine.fetches)
    assert _apply(engine, source, f) == first
    assert len(Log.entries) == 3 and len(engine.fetches) == fetches
    # Another function under the same name is another result.
    other = _apply(engine, source, lambda row: -row["a"])
    assert other != first and _read(engine, other, ["out"])["out"].tolist() == [-2, -3, -1]


def test_a_qualified_upload_name_is_remembered_too():
    class Qualifying(DuckDBEngine):
        def materialize_pandas_dataframe_as_table(self, table_name, pandas_dataframe, order_column_name):
            super().materialize_pandas_dataframe_as_table(table_name, pandas_dataframe, order_column_name)
            return "main." + table_name

    conn = Qualifying(duckdb.connect())
    table = conn.create_temp_table_name()
    conn.default_materialize_pandas_dataframe_as_table(table, INPUT, None)

    def f(row):
        Log.entries.append(1)
        return 1

    sql = _apply(conn, f'SELECT * FROM "{table}"', f)
    assert _apply(conn, f'SELECT * FROM "{table}"', f) == sql
    assert len(Log.entries) == 3 and '"main"."USERFUNC_MARLIX_ABCDEFGHIJ"' in sql


def test_a_failing_function_uploads_nothing(engine, source):
    def f(row):
        raise ZeroDivisionError("boom")

    statements = len(engine.statements)
    with pytest.raises(ZeroDivisionError, match="boom"):
        _apply(engine, source, f)
    assert engine.materialized_udfs == {}
    assert not [s for s in engine.statements[statements:] if not s.startswith("SELECT")]


def _stored_procedure(conn, sql, function, outputs=("v",)):
    result = conn.run_column_wise_function(sql, cloudpickle.dumps(function))
    return conn.upload_column_wise_result(result, conn.create_temp_table_name(), list(outputs), "lbl", None)


def test_a_column_wise_reduction_is_labelled_by_the_columns(engine, source):
    got = _read(engine, _stored_procedure(engine, source, lambda column: column.count()), ["v"], ["lbl"])
    assert got["lbl"].tolist() == ["a", "b"] and got["v"].tolist() == [3, 2]


def test_a_column_wise_function_keeps_the_input_rows_and_labels(engine, source):
    def f(column):
        Log.entries.append(column.tolist())
        return column.map(lambda v: None if v is None else v * 2)

    got = _read(engine, _stored_procedure(engine, source, f, outputs=("a2", "b2")), ["a2", "b2"], ["lbl"])
    assert got["lbl"].tolist() == ["r0", "r1", "r2"]
    assert got["a2"].tolist() == [4, 6, 2] and got["b2"].tolist() == [None, "zz", "xx"]
    assert Log.entries[-2:] == [[2, 3, 1], [None, "z", "x"]]


def test_missing_values_reach_a_column_wise_function_as_pandas_holds_them():
    conn = DuckDBEngine(duckdb.connect())
    table = conn.create_temp_table_name()
    frame = pandas.DataFrame({"f": [1.5, np.nan], "o": ["x", None], ORDER: [0, 1], LABELS: [0, 1]})
    conn.default_materialize_pandas_dataframe_as_table(table, frame, None)

    def f(column):
        Log.entries.append(column.tolist())
        return 0

    _stored_procedure(conn, f'SELECT * FROM "{table}"', f)
    assert np.isnan(Log.entries[0][1]) and Log.entries[1] == ["x", None]


class UntypedDuckDBEngine(DuckDBEngine):
    """Hands results over as a client that types values only by those it meets (pymssql's
    rows): every column of no rows comes as objects."""

    def _run_query_and_return_dataframe_uncached(self, query):
        frame = super()._run_query_and_return_dataframe_uncached(query)
        return frame.astype(object) if frame.empty else frame


def test_over_no_rows_a_function_meets_the_columns_own_dtypes():
    """pandas keeps an empty column's dtype through apply and applymap: int64 stays int64, where
    the client's objects would make the result objects."""
    conn = UntypedDuckDBEngine(duckdb.connect())
    table = conn.create_temp_table_name()
    frame = pandas.DataFrame({"a": [1], "t": pandas.to_datetime(["2024-01-01"]).tz_localize("UTC"), ORDER: [0], LABELS: [7]})
    conn.default_materialize_pandas_dataframe_as_table(table, frame, None)
    sql = f'SELECT * FROM "{table}" WHERE "a" > 1'
    dtypes = [np.dtype("int64"), frame["t"].dtype]
    names = ["a", "t", ORDER, LABELS]
    result, _ = conn.run_user_function(
        sql, cloudpickle.dumps(lambda v: v), names, ORDER, [LABELS], APPLY_FUNCTION.ELEMENT_WISE, None, None, {}, dtypes
    )
    assert list(result.dtypes) == dtypes

    got = conn.run_column_wise_function(
        sql, cloudpickle.dumps(lambda column: column), dict(zip(names, dtypes)), row_labels=(None, np.dtype("int64"))
    )
    assert list(got.dtypes) == dtypes and got.index.dtype == np.dtype("int64")
