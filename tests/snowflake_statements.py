"""Statements checked as Snowflake SQL text: parsed, and written back, by sqlglot's Snowflake
dialect with unsupported forms raising, and searched for forms Snowflake lacks that sqlglot
would take."""

import re

import sqlglot
from sqlglot.errors import ErrorLevel

# Forms another database speaks that Snowflake has not, each with why.
DENY = {
    "snowflake": (
        (r"\bctid\b", "PostgreSQL's row address"),
        (r"\bjsonb\b", "PostgreSQL's binary JSON type"),
        (r"\bDISTINCT\s+ON\s*\(", "PostgreSQL's DISTINCT ON"),
        (r"\bLIMIT\s+ALL\b", "PostgreSQL's LIMIT ALL"),
        (r"\bCOLLATE\s+\"(C|POSIX|pg_[^\"]*|[a-z][a-z]_[A-Z][A-Z][^\"]*)\"", "a PostgreSQL collation"),
    ),
}

# Statements the client carries out itself or that sqlglot reads as opaque commands.
_CLIENT_STATEMENTS = re.compile(r"^\s*(put|get|remove)\s", re.I)


def assert_writes_back(sql, dialect):
    """`sql` parses and is written back in `dialect` with no unsupported form, and holds no
    form of the dialect's deny-list."""
    for pattern, why in DENY.get(dialect, ()):
        found = re.search(pattern, sql, re.I)
        assert found is None, f"{why} ({found.group(0)!r}) in a {dialect} statement:\n{sql}"
    if _CLIENT_STATEMENTS.match(sql):
        return
    for expression in sqlglot.parse(sql, read=dialect, error_level=ErrorLevel.RAISE):
        if expression is not None:
            expression.sql(dialect=dialect, unsupported_level=ErrorLevel.RAISE)
