"""The base connection's SQL for map and reduce nodes, run through the real dialects on
DuckDB and PostgreSQL: element-wise maps, reductions down each column and across each row
give what pandas gives for the same values, and only the reductions put a long input behind
a temporary table."""

import logging

import numpy as np
import pandas
import pytest

from marlix.core import common
from marlix.core.common import MAP_FUNCTION, REDUCE_FUNCTION, MapFunction
from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.query_tree import ColumnWiseReduceNode, MapNode, RowWiseReduceNode
from marlix.core.sql_connection import SQLConnection
from marlix.core.sql_connection.connection import ClientLock
from tests.core.sql_connection.selection_support import TableNode, connection, held_table, made

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

# Stored in reverse, so that only a statement told the order sees the rows in it.
FRAME = pandas.DataFrame(
    {
        "row": range(6),
        "f": [0.5, np.nan, 0.0, 2.0, np.nan, -1.0],
        "i": [1, 0, 3, 0, 5, 2],
        "g": [2.0, np.nan, 3.0, 0.0, np.nan, 2.0],
        "s": ["a", "", None, "b", None, "a"],
        "b": [True, False, True, False, False, True],
    }
)
TYPES = dict(FRAME.dtypes)
SUBSETS = {"all": list(range(6)), "none": [], "one": [4], "some": [1, 3, 4]}


class Rows(TableNode):
    """The loaded rows whose "row" is among `rows`, under the order and row-label columns."""

    def __init__(self, conn, table, names, rows=None):
        super().__init__(conn, table, names, [TYPES[n] for n in names])
        self._rows = rows

    def generate_sql(self):
        columns = ", ".join(self._conn.format_names_list(self._names))
        row, order, labels = self._conn.format_names_list(["row", ORDER, LABELS])
        where = "" if self._rows is None else " WHERE " + ("1 = 0" if not self._rows else f'{row} IN ({", ".join(map(str, self._rows))})')
        table = ".".join(self._conn.format_names_list(self._table.split(".")))
        return f"SELECT {row} AS {order}, {row} AS {labels}, {columns} FROM {table}{where}"


@pytest.fixture
def loaded(engine, monkeypatch, configuration):
    configuration()
    conn = connection(engine.con, monkeypatch)
    return engine, conn, engine.load(FRAME.iloc[::-1])


def fetch(engine, conn, node):
    names = [node.get_order_column_name(), *node.get_row_labels_column_names(), *node.get_column_names()]
    select = ", ".join(conn.format_names_list(names))
    sql = f"SELECT {select} FROM ({node.generate_sql()}) AS q ORDER BY 1"
    conn.prepare_statement(sql)
    rows = engine.fetch(sql)
    return pandas.DataFrame(rows, columns=names)


def same(got, expected):
    assert len(got) == len(expected), (got, expected)
    for g, e in zip(got, expected):
        if pandas.isna(e):
            assert g is None or pandas.isna(g), (got, expected)
        else:
            assert g == pytest.approx(e) if isinstance(e, float) else g == e, (got, expected)


@pytest.mark.parametrize("function, test", [(MAP_FUNCTION.ISNA, pandas.isna), (MAP_FUNCTION.NOTNA, pandas.notna)])
def test_map_tests_only_the_listed_columns(loaded, function, test):
    engine, conn, table = loaded
    node = MapNode(conn, Rows(conn, table, ["f", "s", "i"]), MapFunction(function, ["{0}"], np.dtype(bool)), ["f", "s"], "")
    assert node.get_column_types() == [np.dtype(bool), np.dtype(bool), TYPES["i"]]
    got = fetch(engine, conn, node)
    assert list(got[ORDER]) == list(got[LABELS]) == list(range(6))
    for name in ("f", "s"):
        assert list(got[name]) == [bool(v) for v in test(FRAME[name])]
    assert list(got["i"]) == list(FRAME["i"])


LOGICAL = [(REDUCE_FUNCTION.LOGICAL_OR, "any"), (REDUCE_FUNCTION.LOGICAL_AND, "all")]


@pytest.mark.parametrize("subset", SUBSETS.values(), ids=SUBSETS.keys())
@pytest.mark.parametrize("function, method", LOGICAL)
def test_any_and_all_of_each_column(loaded, function, method, subset):
    engine, conn, table = loaded
    names = ["f", "i", "s", "b"]
    node = ColumnWiseReduceNode(conn, Rows(conn, table, names, subset), function, names, pandas.Series([bool] * 4))
    got = fetch(engine, conn, node)
    assert len(got) == 1
    expected = getattr(FRAME.iloc[subset][names], method)()
    assert [bool(v) for v in got[names].iloc[0]] == list(expected)


def test_concatenation_follows_the_order_of_the_input(loaded):
    engine, conn, table = loaded
    node = ColumnWiseReduceNode(conn, Rows(conn, table, ["s"]), REDUCE_FUNCTION.STR_CAT, ["s"], pandas.Series([object]),
                                params_list=["|", "-"])  # fmt: skip
    assert fetch(engine, conn, node)["s"][0] == FRAME["s"].str.cat(sep="|", na_rep="-")


def test_one_pass_of_a_pairwise_reduction_names_its_second_column(loaded):
    engine, conn, table = loaded
    names = ["f", "g", "i"]
    node = ColumnWiseReduceNode(conn, Rows(conn, table, names), REDUCE_FUNCTION.CORR, names, FRAME.dtypes[names], other_col_id=1)
    got = fetch(engine, conn, node).iloc[0]
    assert got["_MARLIX_AGG_OTHER_COL_ID_"] == 1 and got["_MARLIX_AGG_OTHER_COL_"] == "g"
    same([got[n] for n in names], [FRAME["g"].corr(FRAME[n]) for n in names])


ROW_WISE = [
    (REDUCE_FUNCTION.LOGICAL_OR, ["f", "s", "b", "i"], lambda df: df.any(axis=1)),
    (REDUCE_FUNCTION.LOGICAL_AND, ["f", "s", "b", "i"], lambda df: df.all(axis=1)),
    (REDUCE_FUNCTION.LOGICAL_OR, ["f", "s"], lambda df: df.any(axis=1)),
    (REDUCE_FUNCTION.LOGICAL_AND, ["f", "g"], lambda df: df.all(axis=1)),
    (REDUCE_FUNCTION.MIN, ["f", "g", "i"], lambda df: df.min(axis=1)),
    (REDUCE_FUNCTION.MAX, ["f", "g"], lambda df: df.max(axis=1)),
    (REDUCE_FUNCTION.SUM, ["f", "g", "i"], lambda df: df.sum(axis=1)),
    (REDUCE_FUNCTION.SUM, ["g"], lambda df: df.sum(axis=1)),
    (REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL, ["f", "g", "i"], lambda df: df.nunique(axis=1)),
    (REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL, ["f", "g", "i"], lambda df: df.nunique(axis=1, dropna=False)),
    (REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL, ["s"], lambda df: df.nunique(axis=1, dropna=False)),
]


@pytest.mark.parametrize("function, names, expected", ROW_WISE)
def test_each_row_reduced_as_pandas_reduces_it(loaded, function, names, expected):
    engine, conn, table = loaded
    node = RowWiseReduceNode(conn, Rows(conn, table, names), function, "r", np.dtype("float64"))
    got = fetch(engine, conn, node)
    assert list(got[ORDER]) == list(got[LABELS]) == list(range(6))
    same(list(got["r"]), list(expected(FRAME[names])))


class RowsHoldingNaN(Rows):
    """The loaded rows with NaN, not a missing value, where "f" is missing: a float column of a
    table may hold NaN, which the database may rank above every number."""

    def generate_sql(self):
        f, g, i = self._conn.format_names_list(["f", "g", "i"])
        nan = self._conn.format_value_by_type(float("nan"))
        return super().generate_sql().replace(f"{f}, {g}, {i} FROM", f"COALESCE({f}, {nan}) AS {f}, {g}, {i} FROM")


# (member, options of each result, pandas' reduction of the rows); a second option makes a
# second result of the same statement.
ROW_WISE_OVER_NAN = [
    (REDUCE_FUNCTION.MAX, [None], lambda df: [df.max(axis=1)]),
    (REDUCE_FUNCTION.MIN, [None], lambda df: [df.min(axis=1)]),
    (REDUCE_FUNCTION.SUM, [None], lambda df: [df.sum(axis=1)]),
    (REDUCE_FUNCTION.MEAN, [None], lambda df: [df.mean(axis=1)]),
    (REDUCE_FUNCTION.COUNT, [None], lambda df: [df.count(axis=1)]),
    (REDUCE_FUNCTION.MEDIAN, [None], lambda df: [df.median(axis=1)]),
    (REDUCE_FUNCTION.PERCENTILE, [{"percentile": 0.9}], lambda df: [df.quantile(0.9, axis=1)]),
    (
        REDUCE_FUNCTION.PERCENTILE,
        [{"percentile": 0.5}, {"percentile": 1.0, "interpolation": "higher"}],
        lambda df: [df.quantile(0.5, axis=1), df.quantile(1.0, axis=1, interpolation="higher")],
    ),
]


@pytest.mark.parametrize(
    "function, options, expected",
    ROW_WISE_OVER_NAN,
    ids=["max", "min", "sum", "mean", "count", "median", "quantile", "two quantiles of one statement"],
)
def test_a_row_reduction_passes_over_nan_as_pandas_does(loaded, function, options, expected):
    engine, conn, table = loaded
    names = ["f", "g", "i"]
    more = [(f"r{n}", params) for n, params in enumerate(options[1:], 1)]
    node = RowWiseReduceNode(
        conn, RowsHoldingNaN(conn, table, names), function, "r0", np.dtype("float64"), params_list=options[0],
        more_results=more,
    )
    got = fetch(engine, conn, node)
    for n, reduced in enumerate(expected(FRAME[names])):
        same(list(got[f"r{n}"]), list(reduced))


# Each dialect's own code for a row-wise reduction it has no form for.
NO_ROW_WISE_FORM = {"duckdb": "200055", "postgres": "200062", "redshift": "200062", "snowflake": "200062", "bigquery": "200062", "mssql": "200062"}


def test_a_row_wise_reduction_without_a_form_is_refused(loaded):
    engine, conn, table = loaded
    code = NO_ROW_WISE_FORM[engine.name]
    node = RowWiseReduceNode(conn, Rows(conn, table, ["f"]), REDUCE_FUNCTION.MODE, "r", np.dtype("float64"))
    with pytest.raises(ValueError, match=rf"^Cannot execute row-wise reduce function REDUCE_FUNCTION.MODE \[MARLIX-{code}\]$"):
        node.generate_sql()


@pytest.mark.parametrize(
    "build, method",
    [
        (lambda conn, t: ColumnWiseReduceNode(conn, t, REDUCE_FUNCTION.LOGICAL_AND, ["f"], pandas.Series([bool])),
         "generate_column_wise_reduce_node_query"),
        (lambda conn, t: RowWiseReduceNode(conn, t, REDUCE_FUNCTION.MAX, "r", np.dtype("float64")),
         "generate_row_wise_reduce_node_query"),
        (lambda conn, t: MapNode(conn, t, MapFunction(MAP_FUNCTION.ISNA, ["{0}"], bool), ["f"], ""), None),
    ],
    ids=["column-wise", "row-wise", "map"],
)  # fmt: skip
def test_only_the_reductions_put_a_long_input_behind_a_temporary_table(loaded, monkeypatch, caplog, build, method):
    engine, conn, table = loaded
    caplog.set_level(logging.DEBUG, logger="marlix.core.sql_connection")
    # The node's own input: the truth values of the column, for all.
    input_sql = build(conn, Rows(conn, table, ["f"]))._input_node.generate_sql()
    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", len(input_sql) + 1)
    inline = build(conn, Rows(conn, table, ["f"]))
    expected = fetch(engine, conn, inline)
    assert conn.statements_run == []

    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", len(input_sql))
    node = build(conn, Rows(conn, table, ["f"]))
    sql = node.generate_sql()
    if method is None:
        assert input_sql in sql and conn.statements_run == []
        return
    table_name = held_table(conn, sql, input_sql)
    assert build(conn, Rows(conn, table, ["f"])).generate_sql() == sql and conn.statements_run == []
    assert any(method in r.getMessage() for r in caplog.records if r.name == "marlix.core.sql_connection")
    pandas.testing.assert_frame_equal(fetch(engine, conn, node), expected)
    assert made(conn, table_name) == 1


class RecordingDialect:
    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def record(*args):
            self.calls.append((name, args))
            return "STATEMENT"

        return record


def test_pivot_hands_the_node_fields_and_the_input_to_the_dialect(monkeypatch):
    monkeypatch.setattr(SQLConnection, "__abstractmethods__", frozenset())
    conn = SQLConnection.__new__(SQLConnection)
    conn._dialect, conn._lock = RecordingDialect(), ClientLock()
    source = TableNode(conn, "t", ["k", "p", "v"])
    source._conn = type("Quote", (), {"format_names_list": staticmethod(lambda names: [f'"{n}"' for n in names]),
                                      "format_name": staticmethod(lambda n: f'"{n}"')})()  # fmt: skip
    assert conn.generate_pivot("k", "p", "v", ["x", "y"], source, "SUM", True) == "STATEMENT"
    assert conn._dialect.calls == [
        ("generate_pivot_command", ("k", "p", "v", ["x", "y"], source.generate_sql(), ORDER, "SUM", True))
    ]

