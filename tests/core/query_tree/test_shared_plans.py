import pytest

from marlix.core.query_tree.shared_plans import _combined_subqueries

JOINED = "SELECT * FROM a JOIN b ON a.k = b.k"


@pytest.mark.parametrize(
    "text, backslash_escapes, found",
    [
        # Read as a table, after FROM or JOIN, spaces around it left out.
        (f"SELECT * FROM ( {JOINED}\n) AS t", False, {JOINED}),
        (f"SELECT * FROM x JOIN ({JOINED}) AS t ON TRUE", False, {JOINED}),
        # Nested: the outer subquery holds the inner one, and both combine inputs.
        (
            f"SELECT * FROM (SELECT * FROM ({JOINED}) AS i UNION ALL SELECT 1) AS o",
            False,
            {JOINED, f"SELECT * FROM ({JOINED}) AS i UNION ALL SELECT 1"},
        ),
        # Not read as a table, or combining nothing.
        (f"SELECT * FROM x WHERE EXISTS ({JOINED})", False, set()),
        ("SELECT * FROM (SELECT * FROM a) AS t", False, set()),
        # A parenthesis inside a quoted name or a literal closes nothing.
        (f'SELECT * FROM ({JOINED} WHERE "a)"" (b" = \')\') AS t', False, {f'{JOINED} WHERE "a)"" (b" = \')\''}),
        (f"SELECT * FROM ({JOINED} WHERE c = 'it''s )') AS t", False, {f"{JOINED} WHERE c = 'it''s )'"}),
        # Where a backslash escapes in a literal, an escaped quote ends nothing.
        (f"SELECT * FROM ({JOINED} WHERE c = 'a\\') (') AS t", True, {f"{JOINED} WHERE c = 'a\\') ('"}),
        # Without that rule the literal ends at that quote, and the subquery with it.
        (f"SELECT * FROM ({JOINED} WHERE c = 'a\\') (') AS t", False, {f"{JOINED} WHERE c = 'a\\'"}),
    ],
)
def test_subqueries_that_combine_inputs_are_found_outside_quotes(text, backslash_escapes, found):
    assert _combined_subqueries(text, backslash_escapes) == found
