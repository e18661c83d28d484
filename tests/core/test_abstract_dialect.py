"""The dialect interface: its operations, their Python names, and dispatch to a subclass."""

import numpy as np
import pandas
import pytest

from marlix import _sql_testing
from marlix.core.abstract_dialect import DIALECT_OPERATIONS, AbstractDialect, fill_map_template
from marlix.core.common import UnionAllDataForDialect
from marlix.core.sql_dialect import SQLDialect
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect

def test_every_listed_operation_is_bound_once_on_the_interface():
    missing = [name for name in DIALECT_OPERATIONS if name not in AbstractDialect.__dict__]
    assert missing == []
    # The concrete dialects add construction, type maps and switches, never an operation the
    # list does not name.
    for cls in (SQLDialect, postgres_dialect, duckdb_dialect):
        assert {n for n in cls.__dict__ if n.startswith(("generate_", "format_"))} == set(), cls


def test_the_list_gives_each_binding_its_python_parameters():
    assert str(DIALECT_OPERATIONS["generate_read_table_command"].signature) == "(table_name, column_list=None, skipfooter=0)"
    assert str(DIALECT_OPERATIONS["generate_casted_columns"].signature) == (
        "(column_names, cast_from_map, cast_to_map, **kwargs)"
    )
    # operations bound by hand list the parameters Python passes, not the dialect's own
    assert list(DIALECT_OPERATIONS["generate_map_node_command"].signature.parameters)[0] == "conn"


def test_a_refused_operation_is_refused_although_a_parent_writes_it():
    duckdb, postgres = duckdb_dialect(), postgres_dialect()
    assert duckdb.refused_operations | postgres.refused_operations <= set(DIALECT_OPERATIONS)
    # PostgreSQL has no QUALIFY; DuckDB, derived from it, writes the clause itself.
    with pytest.raises(NotImplementedError, match=r"PostgreSQL generate_groupby_head_predicate not implemented"):
        postgres.generate_groupby_head_predicate('"g"', '"o"', 1)
    assert "QUALIFY" in duckdb.generate_groupby_head_predicate('"g"', '"o"', 1)
    assert "generate_autoincrement_type" in duckdb.refused_operations
    assert postgres.generate_autoincrement_type()
    with pytest.raises(NotImplementedError, match=r"DuckDB generate_autoincrement_type not implemented \[MARLIX-1000f4\]$"):
        duckdb.generate_autoincrement_type()


def test_the_interface_cannot_be_instantiated():
    with pytest.raises(TypeError):
        AbstractDialect()


def test_a_subclass_answers_through_virtual_dispatch():
    probe = _sql_testing.AbstractDialectProbe()
    assert isinstance(probe, AbstractDialect)
    assert probe.format_name(name='say "hi"') == '"say ""hi"""'
    # A label that is not text is quoted as its text.
    assert probe.format_name(5) == '"5"'
    assert probe.generate_str_rindex(["{0}", "a", 0, None]) == probe.generate_str_rfind(params_list=["{0}"]) == "RFIND({0})"


def test_an_unbuilt_operation_raises_the_coded_not_implemented_error():
    probe = _sql_testing.AbstractDialectProbe()
    with pytest.raises(NotImplementedError, match=r"probe generate_pivot_command not implemented \[MARLIX-1000fc\]$"):
        probe.generate_pivot_command(None, "p", "v", [1], "SELECT 1", "o", None, False)


@pytest.mark.parametrize(
    "call",
    [
        # keywords and defaults of the Python callers
        lambda d: d.generate_read_table_command(table_name="t"),
        lambda d: d.generate_window_function(function="SUM", col="c", skipna=True, non_numeric_col=False, other_col=None),
        lambda d: d.generate_rename_columns_command("q", ["a"], "o", {"a": "b"}, original_row_labels_column_names=[]),
        lambda d: d.generate_join_command(["a"], "l", "r", "cross", [], [], "lo", "ro", "o", None, indicator=True),
        lambda d: d.generate_map_node_command(object(), "F({0})", ["a"], ["a", "o"], "SELECT 1"),
        lambda d: d.generate_casted_columns(["a"], {"a": "int64"}, pandas.Series({"a": np.dtype("float64")}), unit="s"),
        lambda d: d.generate_union_all_query(
            [UnionAllDataForDialect("SELECT 1", pandas.Series({"a": np.dtype("int64")}))],
            column_names=["a"], row_labels_column_names=["l"], order_column_name="o", new_dtypes={"a": "object"},
        ),
        lambda d: d.generate_create_table_command("t", ["a"], [np.dtype("int64")], "o", None, True, False),
        lambda d: d.generate_groupby_nth_predicate(by='"g"', order_column='"o"', n=[np.int64(0), -1]),
        lambda d: d.generate_method_fill_na("ffill", None, ["a"]),
        lambda d: d.generate_column_wise_reduce_node_command("SUM", ["a"], "SELECT 1"),
    ],
)
def test_python_callers_reach_the_operation(call):
    # Reaching the probe's "not built" error proves that the arguments were accepted.
    with pytest.raises(NotImplementedError, match="MARLIX-1000fc"):
        call(_sql_testing.AbstractDialectProbe())


@pytest.mark.parametrize(
    "template, column, expected",
    [
        ("UPPER({0})", '"a"', 'UPPER("a")'),
        ("CONCAT({0}, {0})", "x", "CONCAT(x, x)"),
        # braces of user text arrive doubled and come out single; "{0}" inside them stays text
        ("REGEXP_LIKE({0}, '\\d{{2}}{{0}}{{')", "c", "REGEXP_LIKE(c, '\\d{2}{0}{')"),
        ("(.{{5}})", "c", "(.{5})"),
        # the column's own text is never read again
        ("F({0})", '"{0}{{"', 'F("{0}{{")'),
    ],
)
def test_fill_map_template(template, column, expected):
    assert fill_map_template(template, column) == expected


@pytest.mark.parametrize("template", ["F({0}, {1})", "F({})", "{0.__class__}", "a } b"])
def test_fill_map_template_refuses_a_lone_brace(template):
    with pytest.raises(RuntimeError, match="MARLIX-200070"):
        fill_map_template(template, "c")
