"""The statement checker refuses what each database lacks, including forms sqlglot reads and
writes without complaint, and passes the forms each database has."""

import pytest

from tests.sqlcheck import assert_writes_back, check_all, problems

# (dialect, statement, the start of what is wrong with it: None when nothing is)
CASES = [
    ("redshift", "SELECT ARRAY_AGG(x) FROM t", "uses ARRAY_AGG"),
    ("redshift", "SELECT COUNT(*) FILTER (WHERE x > 1) FROM t", "uses FILTER (WHERE ...)"),
    ("redshift", "SELECT * FROM (VALUES (1), (2)) AS v(a)", "uses VALUES as a table"),
    ("redshift", "SELECT x::jsonb FROM t", "uses JSON"),
    ("redshift", "SELECT * FROM t CROSS JOIN LATERAL (SELECT 1) AS s", "uses LATERAL"),
    ("redshift", "SELECT STRING_AGG(x, ',') FROM t", "uses STRING_AGG"),
    ("redshift", "SELECT DISTINCT ON (a) a FROM t", "uses DISTINCT ON"),
    ("redshift", "SELECT ctid FROM t", "uses ctid"),
    ("redshift", "SELECT 't'::regclass", "uses the regclass type"),
    ("redshift", "CREATE TABLE t (a BIGINT GENERATED ALWAYS AS IDENTITY)", "uses GENERATED"),
    ("redshift", "SELECT * FROM UNNEST(a) WITH ORDINALITY", "uses WITH ORDINALITY"),
    ("redshift", "SELECT LISTAGG(x, ',') WITHIN GROUP (ORDER BY x) FROM t", None),
    ("redshift", "SELECT a::BIGINT, NVL(b, 0) FROM t WHERE s ILIKE 'x%' LIMIT 1", None),
    ("redshift", "CREATE TABLE t (a BIGINT IDENTITY(0, 1))", None),
    ("redshift", "SELECT DIV(a, b) FROM t", "uses DIV"),
    ("redshift", "SELECT STARTS_WITH(s, 'a') FROM t", "uses STARTS_WITH"),
    ("redshift", 'SELECT ("a" # 3) AS r FROM t', None),
    # Words inside quoted texts and names never count.
    ("redshift", """SELECT 'ARRAY_AGG(' AS "ctid", 'it''s LATERAL' FROM t""", None),
    ("tsql", "SELECT a FROM t LIMIT 1", "uses LIMIT"),
    ("tsql", "SELECT a FROM t QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1", "uses QUALIFY"),
    ("tsql", "SELECT a::INT FROM t", "uses :: casts"),
    ("tsql", "SELECT IFF(a > 1, 1, 2) FROM t", "uses IFF"),
    ("tsql", "SELECT a FROM t WHERE TRUE", "uses the boolean literals"),
    ("tsql", "CREATE TABLE #t AS SELECT 1 AS a", "uses CREATE TABLE ... AS"),
    ("tsql", "SELECT a FROM t WHERE a ILIKE 'x'", "uses ILIKE"),
    ("tsql", "SELECT a || b FROM t", "uses ||"),
    ("tsql", "SELECT TOP 1 [a b], N'TRUE || LIMIT' FROM #t", None),
    ("tsql", "SELECT IIF(a > 1, 1, 0), CONCAT(a, b) FROM t ORDER BY a OFFSET 2 ROWS FETCH NEXT 3 ROWS ONLY", None),
    ("tsql", "SELECT * INTO #t FROM t", None),
    ("tsql", "SELECT GREATEST(a, b), LEAST(a, 1) FROM t", "uses GREATEST and LEAST"),
    ("tsql", "SELECT MOD(a, 3) FROM t", "uses a MOD function"),
    ("tsql", "SELECT * FROM (SELECT a FROM t ORDER BY a) AS s", "uses ORDER BY in a derived table"),
    ("tsql", "SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b)", "uses ORDER BY in a derived table"),
    ("tsql", "WITH w AS (SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a) SELECT * FROM w", "uses ORDER BY in a derived table"),
    # ORDER BY with TOP or OFFSET inside, at the top of a statement, or in a window.
    ("tsql", "SELECT a % 3, [GREATEST] FROM (SELECT TOP 2 a, [GREATEST] FROM t ORDER BY a) AS s "
     "WHERE a IN (SELECT b FROM u ORDER BY b OFFSET 0 ROWS) ORDER BY a", None),
    ("tsql", "SELECT a, ROW_NUMBER() OVER (ORDER BY a) AS n INTO #t FROM (SELECT a FROM t) AS s ORDER BY a", None),
    # T-SQL has no booleans: a condition is no value, a value (a bit, a CASE, a ~) no condition.
    ("tsql", "SELECT (IIF(a <= b, 1, 0) = 1) AS [c] FROM t", "uses a condition as a value"),
    ("tsql", "SELECT COUNT(a > 1), IIF(a > 1, 1, 0) + (b = 2) FROM t", "uses a condition as a value"),
    ("tsql", "SELECT * FROM t WHERE (~(a > b))", "uses a condition as a value"),
    ("tsql", "SELECT * FROM t WHERE [b]", "uses a value as a condition"),
    ("tsql", "SELECT * FROM t WHERE NOT (CASE WHEN a > 1 THEN CAST(1 AS BIT) END)", "uses a value as a condition"),
    ("tsql", "SELECT * FROM t WHERE a > 1 OR b", "uses a value as a condition"),
    ("tsql", "SELECT * FROM t INNER JOIN u ON t.k", "uses a value as a condition"),
    ("tsql", "SELECT IIF(CAST(1 AS BIT), 1, 0) FROM t", "uses a value as a condition"),
    ("tsql", "SELECT CASE WHEN a > 1 THEN CAST(1 AS BIT) WHEN NOT (a > 1) THEN CAST(0 AS BIT) END, CASE a WHEN 1 "
     "THEN 2 END, IIF(s LIKE N'x!%' ESCAPE N'!', 1, 0) FROM t WHERE ([b] = 1) AND NOT (c IS NULL) AND a = ANY "
     "(SELECT 1) AND EXISTS (SELECT 1 FROM u WHERE u.k = t.k AND u.v BETWEEN 1 AND 2) AND a IN (1, 2)", None),
    ("tsql", "UPDATE t SET a = 1, b = CASE WHEN c = 2 THEN 3 END WHERE d = 4", None),
    ("postgres", "SELECT (a > 1) AS c FROM t WHERE b AND NOT (~a = 1)", None),
    ("snowflake", "SELECT ctid FROM t", "uses the ctid"),
    ("snowflake", "SELECT a::jsonb FROM t", "uses the jsonb type"),
    ("snowflake", "SELECT DISTINCT ON (a) a FROM t", "uses DISTINCT ON"),
    ("snowflake", "SELECT a FROM t LIMIT ALL", "uses LIMIT ALL"),
    ("snowflake", 'SELECT a COLLATE "C" FROM t', "uses a collation named"),
    ("snowflake", "SELECT DIV(a, 3) FROM t", "uses DIV"),
    ("snowflake", "SELECT a COLLATE 'en-ci', IFF(b, 1, 2) FROM t QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1", None),
    ("snowflake", "SELECT TO_TIMESTAMP(a, 'YYYY-MM-DD HH24:MI:SS.FF9') FROM t, LATERAL FLATTEN(input => t.v) AS f", None),
    ("bigquery", 'SELECT "a" FROM t', "uses double quotes"),
    ("bigquery", "SELECT a::INT64 FROM t", "uses :: casts"),
    ("bigquery", "SELECT a FROM t WHERE a ILIKE 'x'", "uses ILIKE"),
    ("bigquery", "SELECT a FROM t QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1", "uses QUALIFY in a SELECT without"),
    ("bigquery", "SELECT a AS `x` FROM t AS order", "uses a reserved word"),
    ("bigquery", "SELECT a AS select FROM t", "sqlglot cannot read it"),
    ("bigquery", "SELECT `a` AS `select` FROM `t` WHERE TRUE QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1", None),
    ("bigquery", "SELECT SAFE_CAST(b AS FLOAT64), STRING_AGG(a, ',' ORDER BY a) FROM t GROUP BY 1 LIMIT 5 OFFSET 1", None),
    ("postgres", "SELECT a FROM t WHERE", "sqlglot cannot read it"),
    ("postgres", "SELECT DISTINCT ON (a) a, ctid FROM t CROSS JOIN LATERAL (SELECT 1) AS s", None),
    # What sqlglot rewrites into a form the database has, no deny-list needed.
    ("postgres", "SELECT a FROM t QUALIFY x = 1", "sqlglot writes it back without its Qualify"),
    ("duckdb", "SELECT 'x' ILIKE 'X', a::DOUBLE FROM t LIMIT 1", None),
]


@pytest.mark.parametrize("dialect, sql, wrong", CASES)
def test_each_database_has_its_forms(dialect, sql, wrong):
    found = problems(sql, dialect)
    if wrong is None:
        assert found == []
    else:
        assert any(one.startswith(wrong) for one in found), found


def test_a_failure_shows_the_statements_and_all_failures_are_listed():
    with pytest.raises(AssertionError, match=r"(?s)statement: SELECT TOP 1 a FROM t LIMIT 1\n    - uses LIMIT"):
        assert_writes_back("SELECT TOP 1 a FROM t LIMIT 1", "tsql")
    with pytest.raises(AssertionError) as info:
        check_all(["SELECT 1", "SELECT TRUE", "SELECT a::INT"], "tsql")
    assert "2 statement(s)" in str(info.value) and "SELECT TRUE" in str(info.value) and "SELECT a::INT" in str(info.value)
    with pytest.raises(ValueError, match="no checks are known for the dialect 'oracle'"):
        problems("SELECT 1", "oracle")
