"""The user-function nodes over a connection that records what it is asked: the names and
types they report, their hashes and dependency records, and that a column-wise node runs its
function once, when built."""

import numpy as np
import pytest

from marlix.core.apply import ApplyStoredProcedureNode, ApplyUDFNode
from marlix.core.common import APPLY_FUNCTION
from marlix.core.query_tree.base import QueryTreeNode

ORDER, LABELS = "_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_LABELS_"
INT, FLOAT, TEXT = np.dtype("int64"), np.dtype("float64"), np.dtype("O")


class Input(QueryTreeNode):
    def __init__(self, conn, columns=("a", "b")):
        super().__init__(conn)
        self._columns = list(columns)

    def generate_sql(self):
        return "SELECT * FROM input"

    def get_column_names(self):
        return self._columns

    def get_column_types(self):
        return [INT] * len(self._columns)

    def data_hash(self):
        return hash("input")

    def depends_on(self):
        return None


class Recording:
    """Answers as the base connection does, and records the calls."""

    def __init__(self):
        self.calls = []

    def setup_udtf(self, name, func, *args):
        self.calls.append(("setup_udtf", name))
        outputs = args[2]
        return list(outputs), {alias: alias for alias in outputs}

    def _embed_input_statement(self, method_name, sql):
        return sql

    def generate_apply_command(self, sql, name, *args):
        self.calls.append(("generate_apply_command", name))
        return f"SELECT * FROM USERFUNC_{name}"

    def upload_column_wise_result(self, result, table, outputs, label_column, label_type):
        self.calls.append(("upload_column_wise_result", result, table, label_column, label_type))
        return f'SELECT * FROM "{table}"'

    def get_temp_table_metadata(self, table):
        self.calls.append(("get_temp_table_metadata", table))
        return ["_MARLIX_SP_ROW_LABEL_COLUMN_NAME_", "x"], [TEXT, FLOAT]


def _udf(conn, node, outputs=("x", "y"), types=(FLOAT, TEXT), args=(), kwargs=None, apply_type=APPLY_FUNCTION.ROW_WISE):
    return ApplyUDFNode(
        conn, node, b"func", list(outputs), list(types), list(types), 1, None, [INT], apply_type, None, args, kwargs or {}
    )  # fmt: skip


def test_a_table_function_node_reports_the_outputs_over_the_input_rows():
    conn = Recording()
    node = _udf(conn, Input(conn))
    assert node.get_column_names() == ["x", "y"] and node.get_column_types() == [FLOAT, TEXT]
    assert node.get_order_column_name() == ORDER and node.get_row_labels_column_names() == [LABELS]
    # An output named like the order or a row-label column is not a data column, nor its type.
    assert _udf(conn, Input(conn), outputs=(ORDER, "x", LABELS), types=(INT, FLOAT, TEXT)).get_column_types() == [FLOAT]
    assert node.generate_sql() == node.generate_sql()
    assert [call[0] for call in conn.calls].count("generate_apply_command") == 1


def test_table_function_hashes_and_dependencies():
    conn = Recording()
    source = Input(conn)
    # Arguments that have no hash of their own (lists, maps) are hashed in their pickled form.
    first = _udf(conn, source, args=([1, 2], {"k": [3]}))
    other_keywords = _udf(conn, source, args=([1, 2], {"k": [3]}), kwargs={"m": 1}, apply_type=APPLY_FUNCTION.ELEMENT_WISE)
    assert first.data_hash() == other_keywords.data_hash() != source.data_hash()
    assert first.data_hash() != _udf(conn, source, args=([1, 3], {"k": [3]})).data_hash()
    # Values computed from the input are other data, also under the input's names.
    assert _udf(conn, source, outputs=("a", "b")).data_hash() != source.data_hash()
    twin = _udf(conn, source, args=([1, 2], {"k": [3]}))
    differing = {k for k, v in first.depends_on().extras.items() if twin.depends_on().extras[k] != v}
    assert differing == {"function_name"}
    assert first.depends_on().parents == [source]


def test_a_stored_procedure_node_uploads_the_result_once_when_built():
    conn = Recording()
    result = object()
    node = ApplyStoredProcedureNode(conn, Input(conn), ["x"], "_MARLIX_SP_ROW_LABEL_COLUMN_NAME_", [TEXT, INT], b"f", result)
    (_, uploaded, table, label_column, label_type), metadata = conn.calls
    assert uploaded is result and label_type == TEXT and metadata == ("get_temp_table_metadata", table)
    assert table.startswith("MARLIX_") and len(table) == 17
    assert node.get_column_names() == ["_MARLIX_SP_ROW_LABEL_COLUMN_NAME_", "x"]
    assert node.generate_sql() == node.generate_sql() == f'SELECT * FROM "{table}"'
    assert len(conn.calls) == 2  # reading the node runs nothing
    other = ApplyStoredProcedureNode(conn, Input(conn), ["x"], "_MARLIX_SP_ROW_LABEL_COLUMN_NAME_", [TEXT], b"f", result)
    assert other.data_hash() != node.data_hash()
    assert other.depends_on().extras["materialized_table_name"] != node.depends_on().extras["materialized_table_name"]


def test_a_stored_procedure_node_needs_the_row_label_dtype():
    conn = Recording()
    with pytest.raises(IndexError):
        ApplyStoredProcedureNode(conn, Input(conn), ["x"], "lbl", [], b"f", object())
    assert conn.calls == []
