"""The scan that finds the subqueries of a statement that combine inputs."""

import pytest

from marlix.core.query_tree.shared_plans import _combined_subqueries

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
