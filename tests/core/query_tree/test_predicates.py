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
    (P.RowValueBeyond("k", 1, True), "generate_row_gt_value_predicate", ("k", 1), False),
    (P.RowValueBeyond("k", 1, False), "generate_row_lt_value_predicate", ("k", 1), False),
    (P.TimeOfDayInRange("k", "datetime64[ns]", 1.0, 2, 1, 0), "generate_time_of_day_filter", ("k", "datetime64[ns]", 1, 2, True, False), False),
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


def _renamed(value):
    if isinstance(value, list):
        return [_renamed(item) for item in value]
    return {"k": "K_DB", "g": "G_DB"}.get(value, value) if isinstance(value, str) else value


@pytest.mark.parametrize("predicate, operation, args, memoised", KINDS)
def test_each_kind_renamed_asks_the_same_operation_of_the_database_names(predicate, operation, args, memoised):
    renamed = predicate.update_column_names(Mapper({"k": "K_DB", "g": "G_DB"}), None)
    conn = Conn()
    renamed.generate_predicate(conn)
    assert type(renamed) is type(predicate) and conn.calls[0] == (operation, tuple(_renamed(a) for a in args))


def test_renaming_gives_a_new_predicate_and_leaves_the_old_one():
    columns, labels = Mapper({"a": "A_DB"}), Mapper({"idx": "IDX_DB"})
    old = P.RowValueGE("idx", 5)
    new = old.update_column_names(columns, labels)
    assert type(new) is P.RowValueGE and new.generate_predicate(Conn()) == "generate_row_ge_value_predicate('IDX_DB', 5)"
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
