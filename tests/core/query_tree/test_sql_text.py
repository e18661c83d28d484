import pytest

from marlix.core.query_tree.sql_text import SqlTokens


class _Quoting:
    """A connection reduced to how it quotes names and text."""

    def __init__(self, open_quote, close_quote):
        self.open_quote, self.close_quote = open_quote, close_quote

    def format_name(self, name):
        escaped = "\\" + self.close_quote if self.close_quote == "`" else self.close_quote * 2
        return self.open_quote + name.replace(self.close_quote, escaped) + self.close_quote

    def format_value_by_type(self, value):
        return "'" + value.replace("'", "''") + "'"


@pytest.mark.parametrize(
    "quotes, expression, names",
    [
        # Names quoted as the connection quotes them, a doubled closing quote inside one.
        (('"', '"'), '"a" + "b""c" * 2', {'"a"', '"b""c"'}),
        # (BigQuery's backticks escape by a backslash.)
        (("`", "`"), "`a` + `b\\`c`", {"`a`", "`b\\`c`"}),
        (("[", "]"), "[a] + [b]]c]", {"[a]", "[b]]c]"}),
        # A name spelled inside a text value is no name; neither is a collation's.
        (('"', '"'), '"a" || \'"b"\' || "s" COLLATE "C"', {'"a"', '"s"'}),
        # Where names are not double-quoted, double quotes delimit text.
        (("`", "`"), '`a` || "`b`"', {"`a`"}),
        # Another connection's quoting reads as no name at all.
        (("[", "]"), '"a" + `b`', set()),
    ],
)
def test_names_in_an_expression_follow_the_connections_quoting(quotes, expression, names):
    assert SqlTokens(_Quoting(*quotes)).names_in(expression) == names
