"""The base dialect writes portable SQL: every statement it gives for the sample arguments of an
operation parses in sqlglot's own dialect and writes back in it with no form left
unsupported, and none holds a form that only one vendor's SQL reads."""

import itertools
import re

import sqlglot
from sqlglot.errors import ErrorLevel

from marlix import _sql_testing
from marlix.core.abstract_dialect import DIALECT_OPERATIONS
from tests.sql import operation_samples as samples
from tests.sql.test_dialect_operations_run import _refused, _statements

# Snowflake's (and PostgreSQL's) own spellings, none of which the base may write.
VENDOR_FORMS = re.compile(
    r"\bIFF\(|\bIFNULL\(|\bCOUNT_IF\(|\bQUALIFY\b|IGNORE NULLS|::|\bVARIANT\b|\bBITAND\(|\bBITOR\(|\bBITXOR\("
    r"|\bARRAY_CONSTRUCT\(|\bARRAY_CONTAINS\(|\bPOW\(|\bDIV0\(|\bff9\b|\bSTRUCT<",
    re.IGNORECASE,
)


def assert_writes_back(sql, dialect):
    """Parses `sql` in the sqlglot `dialect` and writes it back there; a form the dialect
    cannot write raises."""
    for expression in sqlglot.parse(sql, read=dialect):
        assert expression is not None
        expression.sql(dialect=dialect, unsupported_level=ErrorLevel.RAISE)


def _base_statements(tmp_path):
    dialect = _sql_testing.SQLDialectProbe()
    counter = itertools.count()
    context = samples.Context("base", lambda: f"T{next(counter)}", tmp_path)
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
        if sample.source and "base" not in sample.source:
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
            assert_writes_back(sql, "")
        except Exception as error:
            failures.append(f"{operation}: {type(error).__name__}: {str(error).splitlines()[0]}\n    {sql.strip()[:200]}")
    assert not failures, "\n".join(failures)

