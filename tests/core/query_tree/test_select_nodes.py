"""What selection and row-number nodes report about themselves: columns, dtypes, expressions
for a parent to inline, row-label columns and the data hash."""

import numpy as np
import pytest

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.query_tree import (
    QueryTreeNode,
    QueryTreeNodeDependency,
    RowNumberNode,
    SelectFromWhereNode,
    SelectInKeyOrderNode,
)

INT, TEXT, FLOAT = np.dtype("int64"), np.dtype("O"), np.dtype("float64")


class Input(QueryTreeNode):
    def __init__(self, labels=(LABELS,)):
        super().__init__(None)
        self._labels = list(labels)

    def generate_sql(self):
        return "SELECT 1"

    def get_column_names(self):
        return ["a", "b", "c"]

    def get_column_types(self):
        return [INT, TEXT, FLOAT]

    def get_expressions(self):
        return ["ea", "eb", "ec"]

    def get_row_labels_column_names(self):
        return self._labels

    def data_hash(self):
        return 7

    def depends_on(self):
        return QueryTreeNodeDependency()


def select(rows, columns, node=None, filter_columns=(ORDER,)):
    return SelectFromWhereNode(None, node or Input(), list(filter_columns), rows, columns, ORDER)


def test_column_selection_reports_columns_in_its_own_order():
    node = select(None, ["c", "a", "c", "zz"])
    assert node.get_column_names() == ["c", "a", "c", "zz"]
    assert node.get_column_types() == [FLOAT, INT, FLOAT]  # a name the input lacks has no dtype
    assert node.get_expressions() == ["ec", "ea", "ec"]  # paired with the names, not the input's order
    assert node.get_row_labels_column_names() == [LABELS]
    whole = select(None, None)
    assert whole.get_column_names() == ["a", "b", "c"] and whole.get_expressions() == ["ea", "eb", "ec"]


def test_row_selections_cannot_be_inlined():
    for node in (select([], None), select([1], ["a"]), SelectInKeyOrderNode(None, Input(), [ORDER], [2, 1], None, ORDER)):
        for ask in (node.get_predicates, node.get_expressions):
            with pytest.raises(RuntimeError, match=r"Select clause missing row labels \[MARLIX-200045\]"):
                ask()


def test_data_hash_names_the_rows_and_their_order():
    input_node = Input()
    assert select(None, ["a"], input_node).data_hash() == input_node.data_hash()
    hashes = {
        select([1, 2], None, input_node).data_hash(),
        select([1, 3], None, input_node).data_hash(),
        SelectInKeyOrderNode(None, input_node, [ORDER], [2, 1], None, ORDER).data_hash(),
        SelectInKeyOrderNode(None, input_node, [ORDER], [2, 1], None, ORDER, [5, 6]).data_hash(),
        RowNumberNode(None, input_node, False).data_hash(),
        input_node.data_hash(),
    }
    assert len(hashes) == 6
    assert select([1, 2], ["b"], input_node).data_hash() == select([1, 2], None, input_node).data_hash()
    assert RowNumberNode(None, input_node, True).data_hash() == RowNumberNode(None, input_node, False).data_hash()


def test_dependencies():
    input_node = Input()
    dependency = select(None, None, input_node, ["x", "y"]).depends_on()
    assert list(dependency.parents) == [input_node] and dependency.extras == {"filter": "['x', 'y']"}
    assert list(RowNumberNode(None, input_node, True).depends_on().parents) == [input_node]


def test_row_labels_of_key_order_and_row_number_nodes():
    input_node = Input(labels=["k1", "k2"])
    assert SelectInKeyOrderNode(None, input_node, ["k1"], [1], None, ORDER).get_row_labels_column_names() == ["k1", "k2"]
    assert SelectInKeyOrderNode(None, input_node, [ORDER], [1], None, ORDER, [9]).get_row_labels_column_names() == [
        LABELS
    ]
    assert RowNumberNode(None, input_node, True).get_row_labels_column_names() == [LABELS]
    renumbered = RowNumberNode(None, input_node, False)
    assert renumbered.get_row_labels_column_names() == ["k1", "k2"]
    assert renumbered.get_column_names() == ["a", "b", "c"] and renumbered.get_column_types() == [INT, TEXT, FLOAT]
    assert renumbered.get_order_column_name() == ORDER


# --- order keys and runs of positions ----------------------------------------------------------


class Keyed(QueryTreeNode):
    """Its input's rows ordered by keys of its own, as a sort leaves them: the order column keeps
    the input's values, and only the keys tell the order."""

    def __init__(self, conn, node, keys):
        super().__init__(conn)
        self._input_node, self._keys = node, keys

    def generate_sql(self):
        return self._input_node.generate_sql()

    def get_column_names(self):
        return self._input_node.get_column_names()

    def get_column_types(self):
        return self._input_node.get_column_types()

    def get_order_keys(self):
        return self._keys

    def data_hash(self):
        return 9

    def depends_on(self):
        return QueryTreeNodeDependency(parents=[self._input_node])


def test_runs_of_positions_follow_order_keys_without_numbering_rows(db):
    import pandas

    from marlix.core.query_tree import LeafNode, OrderKey, PositionSliceNode, QueryTree

    table = db.load(pandas.DataFrame({"k": [2.0, None, 5.0, 1.0, 5.0], "v": list("abcde")}))
    leaf = LeafNode(table, db.conn, retain_table_column_names=True)
    keyed = Keyed(db.conn, leaf, [OrderKey("k", ascending=False, na_last=False), OrderKey(ORDER)])
    # A column selection keeps the keys; the top-N of a run is written over them.
    selected = SelectFromWhereNode(db.conn, keyed, [ORDER], None, ["v", "k"], ORDER)
    run = PositionSliceNode(db.conn, selected, 1, 4)
    assert run.get_order_keys() == keyed.get_order_keys() and run.order_offset() is None
    sql = run.generate_sql()
    # A page of three rows after the first, in the database's own words (T-SQL's OFFSET ... FETCH).
    assert "OVER" not in sql and ("LIMIT 3 OFFSET 1" in sql or "OFFSET 1 ROWS FETCH NEXT 3 ROWS ONLY" in sql)
    fetched = QueryTree(db.conn, run).to_pandas()
    assert fetched["v"].tolist() == ["c", "e", "a"]
    # Where positions are needed the rows are numbered by the keys, in one window.
    numbered = RowNumberNode(db.conn, keyed, False)
    assert numbered.order_offset() == 0 and numbered.generate_sql().count("OVER") == 1
    assert QueryTree(db.conn, numbered).to_pandas()["v"].tolist() == ["b", "c", "e", "a", "d"]
    # A selection that drops a key falls back on the order column.
    assert SelectFromWhereNode(db.conn, keyed, [ORDER], None, ["v"], ORDER).get_order_keys() == [OrderKey(ORDER)]


def test_a_choice_of_columns_is_the_same_plan_as_another_of_the_same_columns_of_the_same_plan():
    input_node = Input()
    chosen = select(None, ["a", "c"], input_node)
    assert chosen.same_plan_as(chosen) and chosen.same_plan_as(select(None, ["a", "c"], input_node))
    # Other columns, another order of them, rows chosen, or an input of equal text is another plan.
    for other in (
        select(None, ["c", "a"], input_node),
        select(None, ["a"], input_node),
        select([1], ["a", "c"], input_node),
        select(None, ["a", "c"], Input()),
    ):
        assert not chosen.same_plan_as(other) and not other.same_plan_as(chosen)
    assert not chosen.same_plan_as(input_node) and not input_node.same_plan_as(chosen)
