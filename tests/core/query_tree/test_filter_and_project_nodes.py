"""The filter and project nodes over a real table: the rows and columns their statements
give, and what they report about themselves (the data hash above all: equal hashes mean the
same rows in the same order)."""

import numpy as np
import pandas
import pytest

from marlix.core.query_tree import FilterNode, LeafNode, ProjectNode
from marlix.core.query_tree.predicates import RowWiseFilterPredicates as P
from tests.core.query_tree.conftest import ORDER

SOURCE = pandas.DataFrame({"k": [3, 1, 2, 5], "name": ["c", "it's", None, "e"], "v": [0.5, np.nan, 2.5, 3.5]})


def _leaf(db):
    """A leaf over a new table of SOURCE, and the database name of each column label."""
    leaf = LeafNode(db.load(SOURCE), db.conn)
    return leaf, dict(zip(leaf.get_dataframe_column_names(), leaf.get_column_names()))


def _rows(db, node):
    names = "".join(db.quote(n) + ", " for n in node.get_column_names())
    sql = f"SELECT {names}{db.quote(ORDER)} FROM ({node.generate_sql()}) AS q ORDER BY {db.quote(ORDER)}"
    return db.conn.run_query_and_return_dataframe(sql, use_cache=False)


def test_filter_keeps_rows_columns_and_order_values(db):
    leaf, db_name = _leaf(db)
    all_rows = _rows(db, leaf)
    node = FilterNode(db.conn, leaf, P.RowValueNotEquals(db_name["name"], ["it's", "e"]), "")
    kept = _rows(db, node)
    # The row whose value is missing stays: it equals none of the labels.
    assert list(kept[db_name["k"]]) == [3, 2]
    assert list(kept[ORDER]) == list(all_rows[ORDER].iloc[[0, 2]])  # not renumbered
    assert node.get_column_names() == leaf.get_column_names()
    assert node.get_column_types() == leaf.get_column_types()
    assert node.get_row_labels_column_names() == leaf.get_row_labels_column_names()
    assert node.get_order_column_name() == ORDER
    assert node.get_expressions() == [] and node.get_predicates() == []
    dependency = node.depends_on()
    assert list(dependency.parents) == [leaf] and list(dependency.extras) == ["predicate"]


def test_filter_of_a_missing_value(db):
    leaf, db_name = _leaf(db)
    node = FilterNode(db.conn, leaf, P.RowValueNotEquals(db_name["name"], [None, "c"]), "")
    assert list(_rows(db, node)[db_name["k"]]) == [1, 5]


def test_data_hash_of_a_filter_names_its_rows(db):
    leaf = LeafNode(db.load(SOURCE), db.conn)

    def filtered(values):
        return FilterNode(db.conn, leaf, P.RowValueNotEquals("k", values), "")

    assert filtered([1]).data_hash() != leaf.data_hash()
    assert filtered([1]).data_hash() != filtered([2]).data_hash()
    assert filtered([1]).data_hash() == filtered([1]).data_hash()


def test_project_node_given_and_probed(db):
    leaf, db_name = _leaf(db)
    k, name = db.quote(db_name["k"]), db.quote(db_name["name"])
    given = ProjectNode(db.conn, leaf, f"{k} * 2 AS {db.quote('k2')}, {name} AS {db.quote('n')}", ["k2", "n"], None, "")
    rows = _rows(db, given)
    assert list(rows["k2"]) == [6, 2, 4, 10] and list(rows["n"].fillna("-")) == ["c", "it's", "-", "e"]
    # Without given types, a type is taken from the input for each output name it has.
    assert given.get_column_types() == []
    assert given.get_expressions() == []  # a select list is never grafted into a parent
    kept = ProjectNode(db.conn, leaf, f"{k} AS {k}", [db_name["k"]], None, "")
    assert kept.get_column_types() == [leaf.get_column_types()[0]]
    empty = ProjectNode(db.conn, leaf, "", [], [], "")
    assert empty.get_column_names() == [] and len(_rows(db, empty)) == 4
    # Probe mode: the columns whose test is true in the probe row, in the input's order.
    tests = ", ".join(
        f"{db.conn.format_value(value)} AS {db.quote(db_name[label])}" for label, value in zip(SOURCE, [True, False, True])
    )
    probed = ProjectNode(db.conn, leaf, tests, None, None, "")
    assert probed.get_column_names() == [db_name["k"], db_name["v"]]
    assert probed.get_column_types() == [leaf.get_column_types()[0], leaf.get_column_types()[2]]
    assert list(_rows(db, probed)[db_name["k"]]) == [3, 1, 2, 5]
    assert list(given.depends_on().extras) == ["columns_selection"]


def test_data_hash_of_a_projection(db):
    leaf = LeafNode(db.load(SOURCE), db.conn)
    other = LeafNode(db.load(SOURCE), db.conn)

    def project(node, selection):
        return ProjectNode(db.conn, node, selection, ["x"], [np.dtype("int64")], "")

    selection = f"{db.quote('k')} AS {db.quote('x')}"
    assert project(leaf, selection).data_hash() == project(leaf, selection).data_hash()
    assert project(leaf, selection).data_hash() != project(other, selection).data_hash()
    assert project(leaf, selection).data_hash() != leaf.data_hash()


@pytest.mark.parametrize("limit_offset", [0, -1], ids=["at the limit", "below it"])
def test_filter_reads_a_long_input_from_a_temporary_table(db, monkeypatch, limit_offset):
    from marlix.core import common

    leaf, db_name = _leaf(db)
    length = len(leaf.generate_sql())
    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", length - limit_offset)
    saved = common.get_execution_configuration()
    common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 600, None, False))
    try:
        node = FilterNode(db.conn, leaf, P.RowValueNotEquals(db_name["k"], [1]), "")
        sql = node.generate_sql()
        assert (leaf.generate_sql() not in sql) == (limit_offset == 0)
        assert list(_rows(db, node)[db_name["k"]]) == [3, 2, 5]
    finally:
        common.set_execution_configuration(saved)
