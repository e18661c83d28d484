"""The base dialect writes portable SQL: every statement it gives for the sample arguments of an
operation parses in sqlglot's own dialect and writes back in it with no form left
unsupported, and none holds a form that only one vendor's SQL reads."""

import itertools
import re

import sqlglot
from sqlglot import exp
from sqlglot.errors import ErrorLevel

from marlix import _sql_testing
from marlix.core.abstract_dialect import DIALECT_OPERATIONS
from tests.sql import operation_samples as samples
from tests.sql.test_dialect_operations_run import _refused, _statements
from tests.sqlcheck import deep_calls

# Snowflake's (and PostgreSQL's) own spellings, none of which the base may write.
VENDOR_FORMS = re.compile(
    r"\bIFF\(|\bIFNULL\(|\bCOUNT_IF\(|\bQUALIFY\b|IGNORE NULLS|::|\bVARIANT\b|\bBITAND\(|\bBITOR\(|\bBITXOR\("
    r"|\bARRAY_CONSTRUCT\(|\bARRAY_CONTAINS\(|\bPOW\(|\bDIV0\(|\bff9\b|\bSTRUCT<",
    re.IGNORECASE,
)


def assert_reads_as_standard(sql):
    """Reads `sql` in sqlglot's own dialect with every error raised and writes it back there
    with every unsupported form raised (tests/sqlcheck.py checks the databases' dialects; this
    is the dialect of none)."""
    with deep_calls():
        for tree in sqlglot.parse(sql, error_level=ErrorLevel.RAISE):
            assert tree is not None and not isinstance(tree, exp.Command), f"read only as an opaque command: {sql}"
            sqlglot.parse_one(tree.sql(unsupported_level=ErrorLevel.RAISE), error_level=ErrorLevel.RAISE)


def _base_statements(tmp_path):
    dialect = _sql_testing.SQLDialectProbe()
    counter = itertools.count()
    # Statements are wrapped as for PostgreSQL (TO_TIMESTAMP reads a datetime format).
    context = samples.Context("postgres", lambda: f"T{next(counter)}", tmp_path)
    out = []
    for operation in DIALECT_OPERATIONS:
        sample = samples.SAMPLES[operation]
        kwargs = sample.kwargs(context) if callable(sample.kwargs) else sample.kwargs
        try:
            answer = getattr(dialect, operation)(**kwargs)
        except Exception as error:
            if not _refused(error) and not str(error).endswith("[MARLIX-1000fc]"):
                raise
            continue
        if sample.source or answer is None:
            # None: the dialect has no form of it (the caller takes another path).
            continue
        out += [(operation, sql) for sql in _statements(dialect, context, sample, answer)]
    return out


def test_every_base_statement_is_portable(tmp_path):
    statements = _base_statements(tmp_path)
    assert statements
    failures = []
    for operation, sql in statements:
        if VENDOR_FORMS.search(sql):
            failures.append(f"{operation}: a vendor's form: {sql.strip()[:200]}")
            continue
        try:
            assert_reads_as_standard(sql)
        except Exception as error:
            failures.append(f"{operation}: {type(error).__name__}: {str(error).splitlines()[0]}\n    {sql.strip()[:200]}")
    assert not failures, "\n".join(failures)

