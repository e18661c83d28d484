"""Reading and writing SQL text the way one connection writes it: grafting one expression
into another by its column names, and literals typed as a column of a given dtype."""

import pandas

class SqlTokens:
    """How one connection writes identifiers and text literals, learnt from the
    connection itself so that grafting never depends on one dialect's quoting."""

    def __init__(self, conn):
        quoted = conn.format_name("x")
        self.bare_names = quoted == "x"
        self.open_quote = quoted[0]
        self.close_quote = quoted[-1]
        # Where identifiers are not double-quoted, double quotes delimit text (BigQuery).
        self.literal_quotes = {"'"} if self.open_quote == '"' else {"'", '"'}
        self.backslash_escapes = "\\\\" in conn.format_value_by_type("\\")

    def _end_of_literal(self, text, start):
        quote = text[start]
        i = start + 1
        while i < len(text):
            c = text[i]
            if c == "\\" and self.backslash_escapes:
                i += 2
                continue
            if c == quote:
                if i + 1 < len(text) and text[i + 1] == quote:
                    i += 2
                    continue
                return i + 1
            i += 1
        return len(text)

    def _end_of_name(self, text, start):
        i = start + 1
        while i < len(text):
            c = text[i]
            if c == "\\" and self.open_quote == "`":
                i += 2
                continue
            if c == self.close_quote:
                if self.open_quote != "`" and i + 1 < len(text) and text[i + 1] == self.close_quote:
                    i += 2
                    continue
                return i + 1
            i += 1
        return len(text)

    def graftable(self, expression):
        """`expression` ready to stand in another one: a lone name as it is, anything
        else in parentheses so that it keeps its precedence."""
        lone_name = expression[:1] == self.open_quote and self._end_of_name(expression, 0) == len(expression)
        if lone_name and not self.bare_names:
            return expression
        return f"({expression})"

    def substitute(self, expression, replacements):
        """`expression` with every name that is a key of `replacements` replaced by its
        value, in one pass: text inside literals and inserted text are never rewritten."""
        out = []
        i = 0
        n = len(expression)
        while i < n:
            c = expression[i]
            if c in self.literal_quotes:
                end = self._end_of_literal(expression, i)
            elif not self.bare_names and c == self.open_quote:
                end = self._end_of_name(expression, i)
            elif self.bare_names and (c.isalnum() or c == "_"):
                end = i
                while end < n and (expression[end].isalnum() or expression[end] in "_$"):
                    end += 1
            else:
                out.append(c)
                i += 1
                continue
            token = expression[i:end]
            out.append(replacements.get(token, token))
            i = end
        return "".join(out)


_CAST_PROBE = "_MARLIX_LITERAL_"


_CAST_PROBE = "_MARLIX_LITERAL_"


def typed_literal(conn, value, dtype):
    """`value` as an SQL literal of the database type for `dtype`: a bare 5 or 2.5 is a
    32-bit integer or a decimal to some databases, and a bare NULL has no type at all."""
    literal = conn.format_value_by_type(value)
    try:
        dtype = pandas.api.types.pandas_dtype(dtype)
    except TypeError:
        return literal
    if dtype.kind not in "iufbM":
        return literal
    # The dialect knows how it casts a column of that dtype; the literal takes the
    # column's place in that expression.
    cast = conn.generate_casted_columns([_CAST_PROBE], {_CAST_PROBE: dtype}, {_CAST_PROBE: dtype})[0]
    return SqlTokens(conn).substitute(cast, {conn.format_name(_CAST_PROBE): f"({literal})"})
