"""SQL compared by meaning, not by layout: both texts are parsed by sqlglot in the database's
own dialect and their trees compared, so indentation, line breaks and spacing never count,
while every name, quote, literal and operator does.

    assert_same_sql(dialect.generate_drop_table_command("t"), 'DROP TABLE "t"', dialect)

A piece that is not a statement is parsed inside one: `fragment="SELECT {}"` for an
expression, `"SELECT * FROM t {}"` for a clause, `"CREATE TABLE t (c {})"` for a column type.
Placeholders of a map template ("{0}") are read as a column named by their number.
"""

import re

import sqlglot
from sqlglot import exp
from sqlglot.errors import ErrorLevel

# The sqlglot dialect that reads each dialect's SQL. The default dialect writes Snowflake's forms.
SQLGLOT_DIALECTS = {
    "postgres_dialect": "postgres",
    "duckdb_dialect": "duckdb",
    "snowflake_dialect": "snowflake",
    "mssql_dialect": "tsql",
    "bigquery_dialect": "bigquery",
    "SQLDialect": "snowflake",
}

_PLACEHOLDER = re.compile(r"(?<!\{)\{(\d+)\}(?!\})")


def sqlglot_dialect(dialect):
    """The sqlglot dialect name for a marlix dialect (object or class), for the dialect of a
    connection, or a name given as is."""
    if isinstance(dialect, str):
        return dialect
    dialect = getattr(dialect, "_dialect", dialect)  # a connection: the dialect it speaks
    for klass in (dialect if isinstance(dialect, type) else type(dialect)).__mro__:
        if klass.__name__ in SQLGLOT_DIALECTS:
            return SQLGLOT_DIALECTS[klass.__name__]
    raise KeyError(f"no sqlglot dialect is known for {dialect!r}")


def parse_sql(sql, dialect, fragment="{}"):
    """The statements of `sql` as sqlglot trees; a text sqlglot cannot read fails the test."""
    read = sqlglot_dialect(dialect)
    text = fragment.replace("{}", _PLACEHOLDER.sub(r'"_MARLIX_PLACEHOLDER_\1_"', sql))
    statements = sqlglot.parse(text, read=read, error_level=ErrorLevel.RAISE)
    return [_comparable(s, read) for s in statements if s is not None]


def _comparable(statement, read):
    """A statement sqlglot cannot read (it keeps those as a command with their text) compares
    by its tokens, so that its spacing does not count either."""
    if not isinstance(statement, exp.Command):
        return statement
    tokens = sqlglot.tokenize(statement.sql(dialect=read), read=read)
    words = "\x1f".join(f"{t.token_type.name}:{t.text}" for t in tokens)
    return exp.Command(this="TOKENS", expression=exp.Literal.string(words))


def normalised_sql(sql, dialect, fragment="{}"):
    """`sql` as sqlglot writes it back, one statement per item, with its layout."""
    read = sqlglot_dialect(dialect)
    return [s.sql(dialect=read, pretty=True) for s in parse_sql(sql, dialect, fragment)]


def assert_same_sql(got, expected, dialect, fragment="{}"):
    """`got` says what `expected` says. Both may be a text or a list (or tuple) of texts."""
    if isinstance(expected, (list, tuple)):
        assert isinstance(got, (list, tuple)) and len(got) == len(expected), (got, expected)
        for one, other in zip(got, expected):
            assert_same_sql(one, other, dialect, fragment)
        return
    assert isinstance(got, str), got
    got_trees, expected_trees = parse_sql(got, dialect, fragment), parse_sql(expected, dialect, fragment)
    if got_trees != expected_trees:
        # The texts as sqlglot writes them back make the difference readable.
        written_got = ";\n".join(normalised_sql(got, dialect, fragment))
        written_expected = ";\n".join(normalised_sql(expected, dialect, fragment))
        assert written_got == written_expected
        assert got_trees == expected_trees, "the SQL differs in a part sqlglot does not write back"


def selected_expressions(sql, dialect):
    """The output columns of a one-statement SELECT, by name, as sqlglot trees."""
    [statement] = parse_sql(sql, dialect)
    return {select.alias_or_name: select.unalias() for select in statement.selects}


def expression(text, dialect):
    """One SQL expression as a sqlglot tree."""
    return parse_sql(text, dialect, "SELECT {}")[0].selects[0]
