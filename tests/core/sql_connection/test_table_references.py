"""Which tables a query reads: the result cache relies on this never missing one."""

import pytest

from marlix.core.sql_connection.table_references import table_references


@pytest.mark.parametrize(
    "sql, tables",
    [
        ('SELECT * FROM "Marlix_abc"', {"Marlix_abc"}),
        ("SELECT 1", set()),
        # nested selections, dotted names, aliases, ordering and limits
        ('SELECT "a" FROM (SELECT * FROM "s"."T" AS x) AS MARLIX_INPUT ORDER BY "a" LIMIT 10001', {"s.T"}),
        # joins, comma lists (also after ON), subqueries in every clause
        ("SELECT * FROM a LEFT JOIN b ON a.x = b.y, c", {"a", "b", "c"}),
        ("SELECT (SELECT max(z) FROM zz) FROM t1 NATURAL JOIN t2 USING (a, b)", {"t1", "t2", "zz"}),
        ("SELECT * FROM t WHERE x IN (SELECT y FROM u) AND EXISTS (SELECT 1 FROM v)", {"t", "u", "v"}),
        ("SELECT * FROM t1 UNION ALL SELECT * FROM t2", {"t1", "t2"}),
        ("SELECT [x FOR x IN (SELECT 1 FROM h)] FROM t", {"h", "t"}),
        # FROM as a keyword of an expression, never a source
        ('SELECT EXTRACT(YEAR FROM "d"), SUBSTRING(s FROM 2) FROM "t1", "t2" AS y WHERE a IS NOT DISTINCT FROM b', {"t1", "t2"}),
        # literals, quoted names and comments hide nothing and invent nothing
        ("""SELECT 'FROM x' AS "FROM y", $$ FROM q $$ FROM t""", {"t"}),
        ('/* node */ SELECT * FROM "t" -- FROM u\n', {"t"}),
        ('SELECT * FROM "we""ird"', {'we"ird'}),
        # other databases' quoting
        ("SELECT * FROM [#marlix_abc] WHERE x IN (SELECT y FROM [dbo].[t])", {"#marlix_abc", "dbo.t"}),
        ("SELECT TOP 5 * FROM `ds.Marlix_x`", {"ds.Marlix_x"}),
        # forms whose sources cannot be told
        ("SELECT * FROM read_csv('f.csv')", None),
        ("SELECT * FROM 'f.parquet'", None),
        ("SELECT * FROM (a JOIN b ON 1=1)", None),
        ("PIVOT t ON a", None),
        ("SELECT * FROM t PIVOT (SUM(x) FOR c IN (1, 2))", None),
        ("SELECT * FROM x WHERE EXISTS (DELETE FROM t RETURNING 1)", None),
        ("SELECT 1; DROP TABLE t", None),
        ("DELETE FROM t", None),
        ("SELECT 'unterminated FROM t", None),
        # a literal read differently with and without backslash escapes
        ("SELECT 'a\\' FROM t -- '", None),
    ],
)
def test_table_references(sql, tables):
    assert table_references(sql) == tables
