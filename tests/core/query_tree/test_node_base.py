"""The node base: memo per node, SQL comments, the dependency record, the class hook's
refusals and the cross-database guard."""

import numpy as np
import pandas
import pytest

import marlix.core.query_tree as qt
from marlix.core.query_tree import QueryTreeNode, QueryTreeNodeDependency


class Calls:
    def __init__(self):
        self.count = 0


class Node(QueryTreeNode):
    def __init__(self, conn=None, names=("a", "b"), types=(np.dtype("int64"), np.dtype("O")), order_column_name=""):
        super().__init__(conn, order_column_name)
        self._names = list(names) if names is not None else None
        self._types = types
        self.sql_calls = Calls()

    def generate_sql(self):
        self.sql_calls.count += 1
        return "SELECT 1"

    def get_column_names(self):
        return self._names

    def get_column_types(self):
        return list(self._types) if not isinstance(self._types, pandas.Series) else self._types

    def data_hash(self):
        return 0

    def depends_on(self):
        return QueryTreeNodeDependency()


def test_order_column_and_row_labels_defaults():
    assert Node().get_order_column_name() == "_MARLIX_ROW_NUMBER_"
    assert Node(order_column_name="ORD").get_order_column_name() == "ORD"
    assert Node().get_row_labels_column_names() == ["_MARLIX_ROW_LABELS_"]
    first, second = Node().get_expressions(), Node().get_expressions()
    assert first == [] and first is not second


def test_memo_hands_out_independent_copies():
    node = Node()
    names = node.get_column_names()
    names.append("x")
    assert node.get_column_names() == ["a", "b"]
    dtypes = node.dtypes
    assert dtypes.dtype == object and list(dtypes.index) == ["a", "b"]
    assert list(dtypes) == [np.dtype("int64"), np.dtype("O")]
    dtypes["a"] = np.dtype("float64")
    assert node.dtypes["a"] == np.dtype("int64")
    assert list(node.columns) == ["a", "b"] and node.columns is not node.columns
    node.generate_sql(), node.generate_sql()
    assert node.sql_calls.count == 1
    other = Node()
    assert "_generate_sql_cache" not in vars(other) and other.sql_calls.count == 0


def test_a_none_result_is_remembered_too():
    # A node that answers None (an unknown order offset, say) must not be asked again on
    # every call, or long plans would ask each ancestor once per descendant.
    node = Node(names=None)
    assert node.get_column_names() is None
    assert node.get_column_names() is None
    assert "_get_column_names_cache" in vars(node) and node._get_column_names_cache is None


def test_dtypes_refuses_a_series_of_types_but_columns_still_work():
    node = Node(types=pandas.Series([np.dtype("int64"), np.dtype("O")]))
    with pytest.raises(AssertionError, match="Column types are a pandas.Series object for node"):
        node.dtypes
    assert list(node.columns) == ["a", "b"]


@pytest.mark.parametrize(
    "value, framed",
    [(None, False), ("", False), ("false", False), ("1", False), ("true", True), ("TRUE", True), ("True", True)],
)
def test_sql_comments_follow_the_switch_at_first_generation(monkeypatch, value, framed):
    if value is None:
        monkeypatch.delenv("DEBUG_EMBED_QUERY_NODE_INFO", raising=False)
    else:
        monkeypatch.setenv("DEBUG_EMBED_QUERY_NODE_INFO", value)
    node = Node()
    expected = "\n /* Node begin */ \n SELECT 1 \n /* Node end */" if framed else "SELECT 1"
    assert node.generate_sql() == expected
    # The text is fixed by the first call, whatever the switch says later.
    monkeypatch.setenv("DEBUG_EMBED_QUERY_NODE_INFO", "false" if framed else "true")
    assert node.generate_sql() == expected


def test_class_hook_refuses_missing_operations_at_definition():
    with pytest.raises(RuntimeError, match=r"does not implement get_column_names \[MARLIX-200042\]"):

        class NoNames(QueryTreeNode):
            def generate_sql(self):
                return ""

    with pytest.raises(RuntimeError, match=r"does not implement generate_sql \[MARLIX-200042\]"):

        class NoSql(QueryTreeNode):
            def get_column_names(self):
                return []

            def get_column_types(self):
                return []

    class NoHash(QueryTreeNode):
        generate_sql = get_column_names = get_column_types = lambda self: []

    with pytest.raises(TypeError):
        NoHash(None)
    with pytest.raises(TypeError):
        QueryTreeNode(None)


def test_base_bodies_raise_coded_errors():
    node = Node()
    with pytest.raises(NotImplementedError, match=r"does not implement generate_sql \[MARLIX-200043\]"):
        QueryTreeNode.generate_sql(node)
    with pytest.raises(NotImplementedError, match=r"does not implement data_hash \[MARLIX-200044\]"):
        QueryTreeNode.data_hash(node)


def test_dependency_record():
    empty = QueryTreeNodeDependency()
    assert tuple(empty.parents) == () and dict(empty.extras) == {}
    assert dict(QueryTreeNodeDependency(extras=None).extras) == {}
    node = Node()
    given = {"n": 5, "x": None}
    record = QueryTreeNodeDependency(parents=[node], extras=given)
    assert record.extras == {"n": "5", "x": "None"} and given == {"n": 5, "x": None}
    assert record == QueryTreeNodeDependency(parents=[node], extras={"n": 5, "x": None})
    with pytest.raises(AssertionError) as failure:
        QueryTreeNodeDependency(parents=[node, "text"])
    assert failure.value.args == ("text",)
    with pytest.raises(AssertionError) as failure:
        QueryTreeNodeDependency(extras={1: "one"})
    assert failure.value.args == (1,)
    with pytest.raises(AttributeError):
        record.parents = []
    with pytest.raises(TypeError):
        QueryTreeNodeDependency([node])


def test_cross_database_guard():
    with pytest.raises(NotImplementedError, match=r"^Marlix does not support cross-database operations yet. \[MARLIX-200067\]$"):
        qt.throw_exception_on_cross_database_operations()
    with pytest.raises(TypeError):
        qt.throw_exception_on_cross_database_operations(1)


def test_unbuilt_operations_raise_the_coded_not_implemented_error():
    # Bodies that belong to parts of the query tree not written yet never return a value.
    from marlix.core.query_tree.base import not_built

    node = Node()
    assert str(not_built(node, "generate_sql")) == "Internal error: Node does not implement generate_sql [MARLIX-200043]"
    assert str(not_built(node, "get_column_names")).endswith("[MARLIX-200042]")
    assert isinstance(not_built("FilterNode", "data_hash"), NotImplementedError)


def test_every_node_class_passed_through_the_hook():
    node_classes = [c for c in vars(qt).values() if isinstance(c, type) and issubclass(c, QueryTreeNode)]
    # Those the package defines beside them, in the query tree's modules and elsewhere, too.
    import marlix.core.apply  # noqa: F401 - its user-function nodes

    def subclasses(cls):
        for sub in cls.__subclasses__():
            yield sub
            yield from subclasses(sub)

    node_classes += [c for c in subclasses(QueryTreeNode) if c.__module__.startswith("marlix.") and c not in node_classes]
    assert qt.FilterNode in node_classes and marlix.core.apply.ApplyUDFNode in node_classes
    for cls in node_classes:
        if cls is not QueryTreeNode:
            assert "_generate_sql_cache" in vars(cls) and "_dtypes_cache" in vars(cls), cls
    assert not issubclass(qt.BinaryPredicate, QueryTreeNode)
