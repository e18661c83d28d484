"""The connection interface: its abstract surface, its one body, and how it pairs with the
pass-through layer."""

import inspect

import pytest

from marlix.core.abstract_connection import AbstractConnection
from marlix.core.abstract_dialect import DIALECT_OPERATIONS
from marlix.core.connection_dialect_mixin import CONNECTION_OPERATION_NAMES, ConnectionDialectPassthroughMixin
from marlix.engines.duckdb.connection import MarlixDuckDBConnection
from marlix.engines.postgres.connection import MarlixPostgreSQLConnection


def _operations(cls):
    return {name: member for name, member in vars(cls).items() if inspect.isfunction(member) and name != "__init__"}


def test_interface_shape():
    operations = _operations(AbstractConnection)
    assert AbstractConnection.__abstractmethods__ == set(operations) - {
        "generate_datetime_minus_datetime",
        "generate_equal_null_predicate",
    }
    # Every engine's connection answers the whole interface.
    for connection in (MarlixDuckDBConnection, MarlixPostgreSQLConnection):
        assert issubclass(connection, AbstractConnection) and not inspect.isabstract(connection), connection


def test_pass_through_layer_answers_the_fragment_operations_with_the_same_parameters():
    interface = _operations(AbstractConnection)
    layer = {name: f for name, f in _operations(ConnectionDialectPassthroughMixin).items() if not name.startswith("_")}
    shared = sorted(set(layer) & set(interface))
    # Beyond the interface: the layer's own three, and every operation the list of dialect
    # operations marks as handed on by the connection.
    listed = {CONNECTION_OPERATION_NAMES.get(op.name, op.name) for op in DIALECT_OPERATIONS.values() if op.forwarded}
    assert set(layer) == {"initialize", "generate_subquery_table_name", "generate_lag_val_expr"} | listed
    # Each such operation the interface declares is one the layer answers, as checked below.
    assert set(interface) & listed and set(interface) & listed <= set(shared)
    # Callers pass these arguments by name: the two classes must agree on every name and default.
    for name in shared:
        declared = [(p.name, p.default, p.kind) for p in inspect.signature(interface[name]).parameters.values()]
        forwarded = [(p.name, p.default, p.kind) for p in inspect.signature(layer[name]).parameters.values()]
        assert declared == forwarded, name


class _Node:
    def __init__(self, order, labels):
        self._order, self._labels = order, labels

    def get_order_column_name(self):
        return self._order

    def get_row_labels_column_names(self):
        return list(self._labels)


class _QuotingDialect:
    def format_name(self, name):
        return '"' + name.replace('"', '""') + '"'

    def format_names_list(self, names):
        return [self.format_name(n) for n in names]


def _quoting_layer():
    layer = ConnectionDialectPassthroughMixin()
    layer.initialize(None, _QuotingDialect())
    return layer


@pytest.mark.parametrize(
    "order, labels, expected",
    [
        ("o", ["a", "b"], '"o", "a", "b"'),
        ("o", [], '"o"'),
        ('q"o', ["x y"], '"q""o", "x y"'),
    ],
)
def test_order_and_labels_column_strings(order, labels, expected):
    conn = _quoting_layer()
    assert AbstractConnection.get_order_and_labels_column_strings(conn, _Node(order, labels)) == expected


def test_order_column_among_the_row_labels_is_refused():
    conn = _quoting_layer()
    with pytest.raises(AssertionError, match=r"^Row and Order column must be named differently! \[MARLIX-200075\]$"):
        AbstractConnection.get_order_and_labels_column_strings(conn, _Node("o", ["a", "o"]))


def test_a_connection_missing_an_operation_cannot_be_made():
    class Partial(ConnectionDialectPassthroughMixin, AbstractConnection):
        def get_order_and_labels_column_strings(self, node):
            return super().get_order_and_labels_column_strings(node)

    with pytest.raises(TypeError, match="abstract"):
        Partial()
