"""The row-transfer limit and CSV export."""

import pandas

from marlix.core import common
from tests.core.sql_connection.support import ORDER, DuckDBEngine, Node


def test_limit_is_read_at_every_call(configuration):
    conn = DuckDBEngine(None)
    configuration(row_transfer_limit=10000)
    assert (conn.get_row_transfer_limit(), conn.generate_limit_clause()) == (10000, "LIMIT 10001")
    configuration(row_transfer_limit=1)
    assert (conn.get_row_transfer_limit(), conn.generate_limit_clause()) == (1, "LIMIT 2")
    common.set_execution_configuration(None)
    assert conn.generate_limit_clause() == "LIMIT 10001"


def test_fetches_stop_one_row_past_the_limit_and_exports_do_not(conn, configuration, tmp_path):
    configuration(row_transfer_limit=5)
    frame = pandas.DataFrame(
        {
            "a": range(20),
            "b": ["x", None] * 10,
            "when": pandas.date_range("2021-03-04 05:06:07", periods=20, freq="D"),
        }
    )
    table = conn.materialize_pandas_dataframe_as_table(conn.create_temp_table_name(), frame, ORDER)
    node = Node(conn.generate_select(table, ["a", "b", "when"]), ["a", "b"])
    assert len(conn.to_pandas(node)) == 6
    assert len(conn.to_pandas(node, enforce_row_limit=False)) == 20

    conn.to_csv(tmp_path / "default.csv", node)
    lines = (tmp_path / "default.csv").read_text().splitlines()
    assert lines[:3] == ["a,b", "0,x", "1,"] and len(lines) == 21

    conn.to_csv(tmp_path / "options.csv", Node(node.sql, ["when", "b"]), sep=";", header=False, date_format="%d/%m", na_rep="NA")
    assert (tmp_path / "options.csv").read_text().splitlines()[:2] == ["04/03;x", "05/03;NA"]
