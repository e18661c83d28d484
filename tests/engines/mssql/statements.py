"""Checks of SQL Server statements without a server.

`assert_writes_back` parses a statement with sqlglot's T-SQL reader AND writes it back in
T-SQL with unsupported forms raising (a plain parse accepts nearly every invalid form), then
looks for the forms T-SQL lacks (`DENY`). `smoke_run` transpiles a statement to DuckDB and runs
it there: a check of the statement's shape for the forms whose meaning survives the transpile,
never an oracle of SQL Server's answer.
"""

import re

import sqlglot
from sqlglot import exp
from sqlglot.errors import ErrorLevel
from sqlglot.optimizer.annotate_types import annotate_types
from sqlglot.optimizer.qualify import qualify

# Forms other databases write that T-SQL lacks, with what T-SQL writes instead.
DENY = {
    r"\bLIMIT\b": "LIMIT (T-SQL: TOP or OFFSET ... FETCH)",
    r"\bQUALIFY\b": "QUALIFY (T-SQL: a window in a sub-select and WHERE)",
    r"::": ":: casts (T-SQL: CAST)",
    r"\bIFF\s*\(": "IFF (T-SQL: IIF)",
    r"\b(TRUE|FALSE)\b": "boolean literals (T-SQL: bits 1/0)",
    r"CREATE\s+(TEMP(ORARY)?\s+)?TABLE\s+\S+\s+AS\b": "CREATE TABLE ... AS (T-SQL: SELECT ... INTO)",
    r"\bILIKE\b": "ILIKE",
    r"\|\|": "|| (T-SQL: +)",
    r"\bNULLS\s+(FIRST|LAST)\b": "NULLS FIRST/LAST",
    r"\bIS\s+(NOT\s+)?DISTINCT\s+FROM\b": "IS DISTINCT FROM (SQL Server 2022 only)",
    r"\bCREATE\s+TEMP": "CREATE TEMP TABLE (T-SQL: #tables)",
}

# Texts inside literals and [names] are not looked at by the deny-list.
_QUOTED = re.compile(r"N?'(?:[^']|'')*'|\[(?:[^\]]|\]\])*\]")


def denied_forms(sql):
    bare = _QUOTED.sub(" ", sql)
    return [
        why for pattern, why in DENY.items() if re.search(pattern, bare, re.IGNORECASE)
    ]


def assert_writes_back(sql, dialect="tsql"):
    """The statement parses and writes back in `dialect` with nothing unsupported, and holds
    none of the forms that database lacks."""
    trees = sqlglot.parse(sql, read=dialect, error_level=ErrorLevel.RAISE)
    assert trees and all(tree is not None for tree in trees), sql
    for tree in trees:
        tree.sql(dialect=dialect, unsupported_level=ErrorLevel.RAISE)
    found = denied_forms(sql)
    assert not found, f"{found} in: {sql}"


def smoke_run(duckdb_con, sql, schema):
    """Runs a T-SQL statement on DuckDB through sqlglot's transpile, its types annotated from
    `schema` ({table: {column: T-SQL type}}) so that '+' of texts becomes concatenation;
    returns the rows."""
    tree = qualify(
        sqlglot.parse_one(sql, read="tsql"),
        schema=schema,
        dialect="tsql",
        quote_identifiers=False,
    )
    tree = annotate_types(tree, schema=schema, dialect="tsql")
    # T-SQL's '+' of texts is concatenation, missing where either side is: DuckDB's '||'.
    for add in list(tree.find_all(exp.Add)):
        if add.type is not None and add.type.is_type(*exp.DataType.TEXT_TYPES):
            add.replace(exp.DPipe(this=add.this, expression=add.expression))
    return duckdb_con.execute(to_duckdb(tree)).fetchall()


def to_duckdb(tree):
    """DuckDB's text of a T-SQL tree, with the forms sqlglot's transpile leaves as they are
    read as T-SQL means them: bits are booleans, FLOAT (float(53)) is DOUBLE, and national
    text literals plain ones."""
    for node in list(tree.find_all(exp.DataType)):
        if node.this == exp.DataType.Type.BIT:
            node.replace(exp.DataType.build("BOOLEAN"))
        elif node.this == exp.DataType.Type.FLOAT and not node.expressions:
            node.replace(exp.DataType.build("DOUBLE"))
    for node in list(tree.find_all(exp.National)):
        node.replace(exp.Literal.string(node.this))
    return tree.sql(dialect="duckdb", unsupported_level=ErrorLevel.RAISE)
