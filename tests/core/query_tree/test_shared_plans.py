"""The scans that find the subqueries of a statement that combine inputs, and the queries it names around them."""

import pytest

from marlix.core.query_tree.shared_plans import _combined_subqueries, _named_queries, _reads_names_around

JOINED = "SELECT * FROM a JOIN b ON a.k = b.k"

# (statement, whether a backslash escapes in a literal, the subqueries found)
CASES = [
    ("SELECT * FROM (" + JOINED + ") AS t", False, {JOINED}),
    ("SELECT * FROM t JOIN (" + JOINED + ") AS u ON t.k = u.k", False, {JOINED}),
    # Nested: both levels combine inputs and are read as tables.
    (
        "SELECT * FROM (SELECT * FROM (" + JOINED + ") AS t UNION ALL SELECT * FROM c) AS u",
        False,
        {JOINED, "SELECT * FROM (" + JOINED + ") AS t UNION ALL SELECT * FROM c"},
    ),
    # Read by a test, not as a table: EXISTS may read the outer query's columns.
    ("SELECT * FROM t WHERE EXISTS (" + JOINED + ")", False, set()),
    # A subquery that combines nothing.
    ("SELECT * FROM (SELECT * FROM a) AS t", False, set()),
    # Parentheses inside quoted names and literals close nothing.
    ("SELECT * FROM (SELECT ')' AS x FROM a JOIN b ON a.k = b.k) AS t", False, {"SELECT ')' AS x FROM a JOIN b ON a.k = b.k"}),
    ('SELECT * FROM (SELECT ")(" FROM a JOIN b ON a.k = b.k) AS t', False, {'SELECT ")(" FROM a JOIN b ON a.k = b.k'}),
    ("SELECT * FROM (SELECT `)` FROM a JOIN b ON a.k = b.k) AS t", False, {"SELECT `)` FROM a JOIN b ON a.k = b.k"}),
    # A doubled quote stays inside the literal.
    ("SELECT * FROM (SELECT 'a'')' FROM a JOIN b ON a.k = b.k) AS t", False, {"SELECT 'a'')' FROM a JOIN b ON a.k = b.k"}),
    ('SELECT * FROM (SELECT "a"")" FROM a JOIN b ON a.k = b.k) AS t', False, {'SELECT "a"")" FROM a JOIN b ON a.k = b.k'}),
    # A backslash escapes the quote after it only where the dialect says so.
    ("SELECT * FROM (SELECT 'a\\')' FROM a JOIN b ON a.k = b.k) AS t", True, {"SELECT 'a\\')' FROM a JOIN b ON a.k = b.k"}),
    ("SELECT * FROM (SELECT 'a\\' FROM a JOIN b ON a.k = b.k) AS t", False, {"SELECT 'a\\' FROM a JOIN b ON a.k = b.k"}),
    ("SELECT * FROM (SELECT 'a\\\\' FROM a JOIN b ON a.k = b.k) AS t", True, {"SELECT 'a\\\\' FROM a JOIN b ON a.k = b.k"}),
    # A literal never closed runs to the end: nothing after it closes.
    ("SELECT * FROM (SELECT 'x) FROM a JOIN b", False, set()),
    ("SELECT * FROM (SELECT 'x\\') FROM a JOIN b) AS t'", True, set()),
    # An unmatched closing parenthesis is passed over.
    (") SELECT * FROM (" + JOINED + ")", False, {JOINED}),
]


@pytest.mark.parametrize("statement, backslash_escapes, expected", CASES)
def test_combined_subqueries_skip_what_is_quoted(statement, backslash_escapes, expected):
    assert _combined_subqueries(statement, backslash_escapes) == expected


INNER = "SELECT * FROM r JOIN s ON r.k = s.k"

# (statement, subquery of it, whether the subquery reads a query the statement names outside it)
NAMES_AROUND = [
    # Reads the WITH around it: named on its own it would read a name nothing defines.
    ("WITH l AS (SELECT 1) SELECT * FROM (SELECT * FROM l JOIN s ON l.k = s.k) AS t", "SELECT * FROM l JOIN s ON l.k = s.k", True),
    ('WITH "L" AS (SELECT 1), m AS (SELECT 2) SELECT * FROM (SELECT * FROM m JOIN s ON m.k = s.k) AS t', "SELECT * FROM m JOIN s ON m.k = s.k", True),
    # The name's spelling in another case is the same unquoted name.
    ("with l as (SELECT 1) SELECT * FROM (SELECT * FROM r JOIN L ON r.k = L.k) AS t", "SELECT * FROM r JOIN L ON r.k = L.k", True),
    # Names its own WITH: what it reads is inside it.
    ("SELECT * FROM (WITH l AS (SELECT 1) SELECT * FROM l JOIN s ON l.k = s.k) AS t", "WITH l AS (SELECT 1) SELECT * FROM l JOIN s ON l.k = s.k", False),
    # A query named around that it does not read, or only as a longer name.
    ("WITH l AS (SELECT 1) SELECT * FROM l, (" + INNER + ") AS t", INNER, False),
    ("WITH r AS (SELECT 1) SELECT * FROM (SELECT * FROM r2 JOIN s ON r2.k = s.k) AS t", "SELECT * FROM r2 JOIN s ON r2.k = s.k", False),
    # No WITH at all.
    ("SELECT * FROM (" + INNER + ") AS t, (" + INNER + ") AS u", INNER, False),
    # A name defined inside one copy of the subquery and read by the other copy is inside both.
    (
        "SELECT * FROM (WITH r AS (SELECT 1) SELECT * FROM r JOIN s ON r.k = s.k) AS t, (WITH r AS (SELECT 1) SELECT * FROM r JOIN s ON r.k = s.k) AS u",
        "WITH r AS (SELECT 1) SELECT * FROM r JOIN s ON r.k = s.k",
        False,
    ),
]


@pytest.mark.parametrize("statement, subquery, expected", NAMES_AROUND)
def test_a_subquery_reading_a_query_named_around_it_is_told(statement, subquery, expected):
    assert _reads_names_around(statement, _named_queries(statement), subquery) is expected
