"""Column-changing nodes: what they report about their columns, and the expression grafting
that lets a parent inline a chain of them. Their SQL is run in tests/engines."""

import datetime

import numpy as np
import pandas
import pytest

from marlix.core.query_tree import (
    ChangeColumns,
    DerivedColumnNode,
    GetDummiesNode,
    LiteralColumnNode,
    NewRowLabelsColumnsNode,
    QueryTreeNode,
    QueryTreeNodeDependency,
    RenameColumnsNode,
    ReorderColumnsNode,
)

INT, OBJ, FLOAT = np.dtype("int64"), np.dtype("O"), np.dtype("float64")


class Quoting:
    """The two ways a dialect writes names and text that grafting must respect."""

    def __init__(self, quote='"', backslash_escapes=False):
        self.quote = quote
        self.backslash_escapes = backslash_escapes

    def format_name(self, name):
        if self.quote == "`":
            return "`" + name.replace("\\", "\\\\").replace("`", "\\`") + "`"
        return '"' + name.replace('"', '""') + '"'

    def format_value_by_type(self, value):
        text = value.replace("\\", "\\\\") if self.backslash_escapes else value
        return "'" + text.replace("'", "''") + "'"


class Source(QueryTreeNode):
    def __init__(self, conn, names=("a", "b", "c"), types=(INT, OBJ, FLOAT), predicates=()):
        super().__init__(conn)
        self._names, self._types, self._predicates = list(names), list(types), list(predicates)

    def generate_sql(self):
        return "SELECT 1"

    def get_column_names(self):
        return self._names

    def get_column_types(self):
        return self._types

    def get_predicates(self):
        return self._predicates

    def data_hash(self):
        return 7

    def depends_on(self):
        return QueryTreeNodeDependency()


def change(conn, node, expressions, **kwargs):
    names = list(expressions)
    return ChangeColumns(conn, node, names, [expressions[n] for n in names], [INT] * len(names), **kwargs)


@pytest.mark.parametrize(
    "inner, outer, expected",
    [
        # The inlined expression keeps its precedence.
        ({"x": '"a" + 1'}, {"y": '"x" * 2'}, ['("a" + 1) * 2']),
        # A name inside a text literal is text, not a column.
        ({"x": '"a" + 1'}, {"y": "CASE WHEN \"x\" = '\"x\"' THEN 1 END"}, ["CASE WHEN (\"a\" + 1) = '\"x\"' THEN 1 END"]),
        # One pass: what was inlined is never rewritten again.
        ({"x": '"y" + 1', "y": '"x"'}, {"z": '"x" - "y"'}, ['("y" + 1) - "x"']),
        # A bare name equal to its column stands for that column, on both levels.
        ({"a": "a", "b": '"c"'}, {"a": "a", "w": 'ABS("a") + "b"'}, ['"a"', 'ABS("a") + "c"']),
        # The unquoted name is not a reference.
        ({"x": '"a" + 1'}, {"y": "x + 1"}, ["x + 1"]),
    ],
)
def test_grafting_substitutes_each_reference_once(inner, outer, expected):
    conn = Quoting()
    node = change(conn, change(conn, Source(conn), inner), outer)
    assert node.get_expressions() == expected


def test_grafting_respects_backtick_names_and_backslash_escapes():
    conn = Quoting("`", backslash_escapes=True)
    inner = change(conn, Source(conn), {"x": "`a` + 1"})
    outer = change(conn, inner, {"y": "CONCAT(`x`, 'it\\'s `x`', \"`x`\")"})
    assert outer.get_expressions() == ["CONCAT((`a` + 1), 'it\\'s `x`', \"`x`\")"]


def test_chains_collapse_and_stop_at_aggregates_and_renumbering():
    conn = Quoting()
    node = Source(conn)
    for _ in range(10):
        node = change(conn, node, {"a": '"a" + 1'})
    assert node.get_expressions() == ["(" * 9 + '"a" + 1' + ") + 1" * 9]

    for flag in ({"has_aggregation": True}, {"reset_order": True}):
        stop = change(conn, change(conn, Source(conn), {"a": '"a" + 1'}), {"a": 'MIN("a")'}, **flag)
        assert stop.get_expressions() == []
        assert change(conn, stop, {"b": '"a" * 2'}).get_expressions() == ['"a" * 2']


def test_grafting_over_inputs_without_expressions_or_with_predicates():
    conn = Quoting()
    own = {"x": '"a" + "b"'}
    node = change(conn, Source(conn), own)
    assert node.get_expressions() == ['"a" + "b"'] and node.data_hash() == 7

    class Predicate:
        def __init__(self, text):
            self.text = text

        def __str__(self):
            return self.text + "  "

    predicated = Source(conn, names=("a", "b"), predicates=[Predicate('"q" > 1'), Predicate('"r"')])
    assert change(conn, predicated, own).get_expressions() == ['("q" > 1) + "r"']


def test_change_columns_metadata():
    conn = Quoting()
    source = Source(conn)
    assert change(conn, source, {"x": "1"}).get_row_labels_column_names() == ["_MARLIX_ROW_LABELS_"]
    assert change(conn, source, {"x": "1"}, new_row_labels_column_names=[]).get_row_labels_column_names() == []
    node = ChangeColumns(conn, source, ["x", "y", "z"], ["1", "2", "3"], [INT, FLOAT], reset_order=True)
    assert node.get_order_column_name() == "_MARLIX_ROW_NUMBER_"
    assert node.depends_on().parents == [source] and set(node.depends_on().extras) == {
        "column_names",
        "column_expressions",
        "column_types",
        "made_missing",
    }


@pytest.mark.parametrize(
    "value, dtype",
    [
        (5, INT),
        (2.5, FLOAT),
        ("text", OBJ),
        (None, OBJ),
        (True, np.dtype(bool)),
        (pandas.Timestamp("2024-01-01", tz="UTC"), pandas.DatetimeTZDtype(tz="UTC")),
    ],
)
def test_literal_column_takes_the_dtype_pandas_gives_the_value(value, dtype):
    conn = Quoting()
    node = LiteralColumnNode(conn, Source(conn), ["new"], [str], [value])
    assert node.get_column_names() == ["a", "b", "c", "new"]
    assert node.get_column_types() == [INT, OBJ, FLOAT, dtype]


def test_literal_column_checks_lengths_and_keeps_a_series_of_types():
    conn = Quoting()
    with pytest.raises(AssertionError):
        LiteralColumnNode(conn, Source(conn), ["x", "y", "z"], [INT, INT])
    with pytest.raises(AssertionError):
        LiteralColumnNode(conn, Source(conn), ["x", "y", "z"], [INT] * 3, [1, 2])
    series_input = Source(conn)
    series_input._types = pandas.Series([INT, OBJ, FLOAT], index=["a", "b", "c"])
    node = LiteralColumnNode(conn, series_input, ["d"], [FLOAT])
    assert list(node.get_column_types()) == [INT, OBJ, FLOAT, FLOAT]
    assert list(node.get_column_types().index) == [0, 1, 2, 3]


def test_rename_and_reorder_metadata():
    conn = Quoting()
    source = Source(conn)
    renamed = RenameColumnsNode(conn, source, {"a": "A", "_MARLIX_ROW_LABELS_": "L", "zzz": "q"}, "LEFT_ORDER")
    assert renamed.get_column_names() == ["A", "b", "c"] and renamed.get_column_types() == [INT, OBJ, FLOAT]
    assert renamed.get_row_labels_column_names() == ["L"] and renamed.get_order_column_name() == "LEFT_ORDER"
    assert renamed.get_predicates() == [] and renamed.data_hash() == 7

    predicated = Source(conn, predicates=["pa", "pb", "pc"])
    reordered = ReorderColumnsNode(conn, predicated, ["c", "a"])
    assert reordered.get_column_types() == [FLOAT, INT] and reordered.get_predicates() == ["pc", "pa"]
    with pytest.raises(KeyError):
        ReorderColumnsNode(conn, source, ["nope"])
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100108\]"):
        ReorderColumnsNode(conn, Source(conn, names=("a", "a", "c")), ["a"])


def test_new_row_labels_columns():
    conn = Quoting()
    source = Source(conn)
    relabelled = NewRowLabelsColumnsNode(conn, source, None, ["a"])
    assert relabelled.get_column_names() == ["b", "c"] and relabelled.get_column_types() == [OBJ, FLOAT]
    assert relabelled.get_row_labels_column_names() == ["a"]
    assert relabelled.get_row_labels_column_types() == [INT]
    assert relabelled.generate_sql() == "SELECT 1"
    for bad in (("a",), ["a", 1]):
        with pytest.raises(RuntimeError, match=r"instead is: .*\[MARLIX-200047\]"):
            NewRowLabelsColumnsNode(conn, source, None, bad)


def test_get_dummies_names_and_refusal_of_colliding_names():
    conn = Quoting()
    source = Source(conn, names=("x", "c", "y"), types=(INT, OBJ, FLOAT))
    values = [None, 1, "b", datetime.datetime(2020, 1, 2)]
    node = GetDummiesNode(conn, source, "c", values, "c", "_")
    assert node.get_column_names() == ["x", "y", "c_na", "c_1", "c_b", "c_2020-01-02 00:00:00"]
    assert node.get_column_types() == [INT, FLOAT] + [np.dtype(bool)] * 4
    assert GetDummiesNode(conn, source, "c", [], "c", "_").get_column_names() == ["x", "y"]
    for clash in ([1, "1"], [True, "True"], [None, "na"]):
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-100107\]"):
            GetDummiesNode(conn, source, "c", clash, "c", "_")


def test_derived_column_refuses_plans_on_other_connections():
    conn, other = Quoting(), Quoting()
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-200067\]"):
        DerivedColumnNode(conn, Source(conn), Source(other), "new")
    node = DerivedColumnNode(conn, Source(conn), Source(conn, names=("v",), types=(FLOAT,)), "new")
    assert node.get_column_names() == ["a", "b", "c", "new"] and node.get_column_types()[-1] == FLOAT
