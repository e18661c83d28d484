"""A statement of the BigQuery dialect checked as GoogleSQL text: parsed and written back by
sqlglot's BigQuery dialect with unsupported forms raising, and free of the forms BigQuery lacks
that a parse lets through.

    assert_writes_back(sql, "bigquery")
"""

import re

import sqlglot
from sqlglot import exp
from sqlglot.errors import ErrorLevel

# BigQuery's reserved keywords: none may stand as a bare name.
RESERVED = {
    "all", "and", "any", "array", "as", "asc", "assert_rows_modified", "at", "between", "by", "case", "cast",
    "collate", "contains", "create", "cross", "cube", "current", "default", "define", "desc", "distinct", "else",
    "end", "enum", "escape", "except", "exclude", "exists", "extract", "false", "fetch", "following", "for",
    "from", "full", "group", "grouping", "groups", "hash", "having", "if", "ignore", "in", "inner", "intersect",
    "interval", "into", "is", "join", "lateral", "left", "like", "limit", "lookup", "merge", "natural", "new",
    "no", "not", "null", "nulls", "of", "on", "or", "order", "outer", "over", "partition", "preceding", "proto",
    "qualify", "range", "recursive", "respect", "right", "rollup", "rows", "select", "set", "some", "struct",
    "tablesample", "then", "to", "treat", "true", "unbounded", "union", "unnest", "using", "when", "where",
    "window", "with", "within",
}  # fmt: skip

# Forms of other databases that BigQuery does not have, by a pattern over the text outside
# string literals and quoted names.
DENY = {
    "a :: cast": re.compile(r"::"),
    "DOUBLE PRECISION": re.compile(r"\bDOUBLE\s+PRECISION\b", re.IGNORECASE),
    "IFF": re.compile(r"\bIFF\s*\(", re.IGNORECASE),
    "COUNT_IF": re.compile(r"\bCOUNT_IF\s*\(", re.IGNORECASE),
    "ILIKE": re.compile(r"\bILIKE\b", re.IGNORECASE),
    "a type REAL": re.compile(r"\bAS\s+REAL\b", re.IGNORECASE),
    "VARIANT": re.compile(r"\bVARIANT\b", re.IGNORECASE),
    "TOP": re.compile(r"\bSELECT\s+TOP\b", re.IGNORECASE),
}

_QUOTED = re.compile(r"'(?:\\.|[^'\\])*'|\"(?:\\.|[^\"\\])*\"|`(?:\\.|[^`\\])*`", re.DOTALL)
_BARE_ALIAS = re.compile(r"\bAS\s+([A-Za-z_][A-Za-z0-9_]*)\b", re.IGNORECASE)
_TYPES_AFTER_AS = {"int64", "float64", "string", "bool", "boolean", "bigint", "int", "datetime", "timestamp",
                   "date", "numeric", "bignumeric", "bytes", "json", "time", "interval", "select", "struct", "array"}  # fmt: skip


def forms_bigquery_lacks(sql):
    """The names of the forms of `sql` that BigQuery does not have."""
    unquoted = _QUOTED.sub("''", sql)
    found = [name for name, pattern in DENY.items() if pattern.search(unquoted)]
    for match in _BARE_ALIAS.finditer(unquoted):
        word = match.group(1).lower()
        if word in RESERVED and word not in _TYPES_AFTER_AS:
            found.append(f"the reserved word {match.group(1)} as a bare name")
    return found


def assert_writes_back(sql, dialect="bigquery"):
    """`sql` parses as GoogleSQL, every statement of it is written back with no unsupported form,
    and it holds none of the forms BigQuery lacks (the shared checker's and these)."""
    from tests.sqlcheck import assert_writes_back as shared_check

    shared_check(sql, dialect)
    statements = sqlglot.parse(sql, read=dialect, error_level=ErrorLevel.RAISE)
    for statement in statements:
        if statement is None:
            continue
        statement.sql(dialect=dialect, unsupported_level=ErrorLevel.RAISE)
        for select in statement.find_all(exp.Select):
            # BigQuery takes QUALIFY only beside a WHERE, GROUP BY or HAVING.
            if select.args.get("qualify") and not any(select.args.get(key) for key in ("where", "group", "having")):
                raise AssertionError(f"QUALIFY without WHERE, GROUP BY or HAVING: {sql}")
    lacking = forms_bigquery_lacks(sql)
    assert not lacking, f"forms BigQuery lacks ({', '.join(lacking)}): {sql}"
