"""The statement checker passes every statement the PostgreSQL and DuckDB dialects write for
the sample operations, which tests/sql/test_dialect_operations_run.py runs on their databases:
what the checker refuses, a database runs."""

import itertools

import pytest

from marlix.core.abstract_dialect import DIALECT_OPERATIONS
from tests.sql import operation_samples as samples
from tests.sql.test_dialect_operations_run import DIALECTS, _statements
from tests.sqlcheck import check_all


# The dialects whose sample statements all run on their databases here, and the checker's name
# of each database's SQL where it differs.
RUN_HERE = ("postgres", "duckdb", "redshift", "snowflake", "mssql")
CHECKER_NAMES = {"mssql": "tsql"}


@pytest.mark.parametrize("name", RUN_HERE)
def test_the_checker_passes_what_the_database_runs(name, tmp_path):
    dialect = DIALECTS[name]()
    numbers = itertools.count()
    context = samples.Context(name, lambda: f"marlix_test_{next(numbers)}", tmp_path)
    statements = []
    for operation in DIALECT_OPERATIONS:
        if operation in dialect.refused_operations:
            continue
        sample = samples.SAMPLES[operation]
        kwargs = sample.kwargs(context) if callable(sample.kwargs) else sample.kwargs
        try:
            answer = getattr(dialect, operation)(**kwargs)
        except NotImplementedError:
            continue
        statements += _statements(dialect, context, sample, answer)
    assert statements
    check_all(statements, CHECKER_NAMES.get(name, name))
