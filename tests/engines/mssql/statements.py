"""Checks of SQL Server statements without a server.

`assert_writes_back` is the shared statement checker's (tests/sqlcheck.py) for T-SQL: sqlglot
reads the statement, writes it back with unsupported forms raising and reads it again, and a
deny-list names the forms T-SQL lacks. `smoke_run` transpiles a statement to DuckDB and runs
it there: a check of the statement's shape for the forms whose meaning survives the transpile,
never an oracle of SQL Server's answer.
"""

import sqlglot
from sqlglot import exp
from sqlglot.errors import ErrorLevel
from sqlglot.optimizer.annotate_types import annotate_types
from sqlglot.optimizer.qualify import qualify

from tests import sqlcheck

def assert_writes_back(sql, dialect="tsql"):
    """The statement parses and writes back in T-SQL with nothing unsupported, and holds none
    of the forms T-SQL lacks (the shared checker's deny-list)."""
    sqlcheck.assert_writes_back(sql, dialect)


def denied_forms(sql):
    return [found for found in sqlcheck.problems(sql, "tsql") if found.startswith("uses ")]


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
    read as T-SQL means them: bits are booleans, FLOAT (float(53)) is DOUBLE, a text of
    length MAX a text of no stated length, and national text literals plain ones."""
    for node in list(tree.find_all(exp.DataType)):
        if node.is_type(*exp.DataType.TEXT_TYPES) and any(
            isinstance(param.this, exp.Var) and param.this.name.upper() == "MAX"
            for param in node.expressions
        ):
            node.replace(exp.DataType.build("VARCHAR"))
        elif node.this == exp.DataType.Type.BIT:
            node.replace(exp.DataType.build("BOOLEAN"))
        elif node.this == exp.DataType.Type.FLOAT and not node.expressions:
            node.replace(exp.DataType.build("DOUBLE"))
    for node in list(tree.find_all(exp.National)):
        node.replace(exp.Literal.string(node.this))
    return tree.sql(dialect="duckdb", unsupported_level=ErrorLevel.RAISE)
