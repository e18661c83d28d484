"""Row conditions: the connection operation behind each kind, the memo of five kinds, and
renaming into database column names."""

import pytest

import marlix.core.query_tree as qt
from marlix.core.query_tree import RowWiseFilterPredicates as P


class Conn:
    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def record(*args):
            self.calls.append((name, args))
            return f"{name}{args}"

        return record


KINDS = [
    (P.RowValueEqualsGroupByLookupKey(["k"], [1]), "generate_row_value_equals_group_by_key_predicate", (["k"], [1]), True),
    (P.RowValueNotEquals("k", [1, 2]), "generate_row_value_not_equals_predicate", ("k", [1, 2]), True),
    (P.RowValueGE("k", 1), "generate_row_ge_value_predicate", ("k", 1), True),
    (P.RowValueLE("k", 1), "generate_row_le_value_predicate", ("k", 1), True),
    (P.RowValueBetweenInclusive("k", 1, 2), "generate_row_between_inclusive_predicate", ("k", 1, 2), True),
    (P.TimesInRange("k", 1, 2, True, False, False, True), "generate_between_time_filter_expression", ("k", 1, 2, True, False, False, True), False),
    (P.ColumnIsMax("k"), "generate_column_is_max_predicate", ("k", None), False),
    (P.ColumnIsMin("k", ["g"]), "generate_column_is_min_predicate", ("k", ["g"]), False),
    (P.DropNaRows("any", None, ["k"]), "generate_drop_na_rows_predicate", ("any", None, ["k"]), False),
    (P.DatesWithinOffsetOfMin("k", "2D"), "generate_dates_within_offset_of_min_predicate", ("k", "2D"), False),
    (P.DatesWithinOffsetOfMax("k", "2D"), "generate_dates_within_offset_of_max_predicate", ("k", "2D"), False),
]


@pytest.mark.parametrize("predicate, operation, args, memoised", KINDS)
def test_each_kind_asks_its_connection_operation(predicate, operation, args, memoised):
    conn, other = Conn(), Conn()
    assert predicate.generate_predicate(conn) == f"{operation}{args}"
    predicate.generate_predicate(conn)
    predicate.generate_predicate(other)
    assert conn.calls == [(operation, args)] * (1 if memoised else 2)
    assert other.calls == [(operation, args)]


class Mapper:
    def __init__(self, names):
        self.names = names

    def get_db_name_from_df_name(self, name):
        return self.names.get(name, name)


def test_renaming_gives_a_new_predicate_and_leaves_the_old_one():
    columns, labels = Mapper({"a": "A_DB"}), Mapper({"idx": "IDX_DB"})
    old = P.RowValueGE("idx", 5)
    new = old.update_column_names(columns, labels)
    assert type(new) is P.RowValueGE and (new._column_name, new._value) == ("IDX_DB", 5)
    assert old._column_name == "idx"
    # Group columns of min/max conditions are data columns: the label mapping is not asked.
    grouped = P.ColumnIsMin("a", ["idx", "a"]).update_column_names(columns, labels)
    assert (grouped._column_name, grouped._by_columns) == ("A_DB", ["idx", "A_DB"])
    assert P.ColumnIsMax("a").update_column_names(columns, None)._by_columns is None
    assert P.DropNaRows("all", 1, []).update_column_names(columns, labels)._columns is None
    assert P.RowValueEqualsGroupByLookupKey(["a"], [1]).update_column_names(columns, None)._by_columns == ["A_DB"]
    assert P.RowWiseFilterPredicate.update_column_names(old, columns, labels) is None


def test_the_namespace_is_the_only_module_level_name():
    assert hasattr(qt, "RowWiseFilterPredicates")
    assert not hasattr(qt, "RowWiseFilterPredicate") and not hasattr(qt, "ColumnIsMax")
    assert P.ColumnIsMax.__qualname__ == "RowWiseFilterPredicates.ColumnIsMax"
    with pytest.raises(TypeError):
        P.RowWiseFilterPredicate()
    with pytest.raises(TypeError):
        P.DropNaRows("any", ["k"])
