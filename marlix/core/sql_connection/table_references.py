"""Which tables a SELECT reads, found from its text.

The result cache may only serve a query whose every source is one of the connection's own
temporary tables, which nothing changes once they are written. This scanner names the tables
a statement reads (every name after FROM, JOIN or a comma of a FROM clause, at every nesting
level) and answers None whenever the statement holds a form it does not understand: a table
function, a file read, a parenthesised join, a PIVOT, an unterminated literal. None means "do
not cache", so every doubt falls on the safe side.
"""

import functools

_QUERY_STARTS = {"SELECT", "WITH", "VALUES", "FROM"}
# Forms that read tables in ways this scanner does not follow.
_UNKNOWN_SOURCES = {"PIVOT", "UNPIVOT", "TABLE", "SUMMARIZE", "DESCRIBE", "SHOW", "MATCH_RECOGNIZE"}
# Statements that are not a plain read, where they could hide inside parentheses.
_NOT_READS = {
    "INSERT", "UPDATE", "DELETE", "MERGE", "CREATE", "DROP", "ALTER", "COPY", "CALL", "EXEC", "EXECUTE",
    "TRUNCATE", "ATTACH", "DETACH", "INSTALL", "LOAD", "PRAGMA",
}  # fmt: skip
# Keywords that end the FROM clause of their level.
_CLAUSE_ENDS = {
    "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "QUALIFY", "WINDOW", "UNION", "EXCEPT", "INTERSECT",
    "OFFSET", "FETCH", "RETURNING", "SELECT", "TOP",
}  # fmt: skip
# Words that may follow a table reference without being its alias.
_NOT_ALIASES = _CLAUSE_ENDS | {
    "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS", "NATURAL", "ASOF", "POSITIONAL", "SEMI", "ANTI",
    "ON", "USING", "AS", "LATERAL", *_UNKNOWN_SOURCES,
}  # fmt: skip


class _Unknown(Exception):
    """The statement holds a form whose sources cannot be told."""


class _Token:
    __slots__ = ("kind", "text")

    def __init__(self, kind, text):
        self.kind = kind  # "word", "name" (quoted identifier), "bracket", "string", "symbol"
        self.text = text

    def is_word(self, *words):
        return self.kind == "word" and self.text.upper() in words


def _tokens(sql, backslash_escapes):
    i, n = 0, len(sql)
    while i < n:
        c = sql[i]
        if c.isspace():
            i += 1
        elif sql.startswith("--", i):
            end = sql.find("\n", i)
            i = n if end < 0 else end + 1
        elif sql.startswith("/*", i):
            end = sql.find("*/", i + 2)
            if end < 0:
                raise _Unknown
            i = end + 2
        elif c in "'\"`":
            text, i = _quoted(sql, i, c, backslash_escapes or c == "`")
            yield _Token("string" if c == "'" else "name", text)
        elif c == "[":
            end = sql.find("]", i)
            if end < 0:
                raise _Unknown
            yield _Token("bracket", sql[i + 1 : end])
            i = end + 1
        elif c == "$" and i + 1 < n and not sql[i + 1].isdigit():
            # A dollar-quoted body ($$ ... $$ or $tag$ ... $tag$) is one literal.
            tag_end = sql.find("$", i + 1)
            tag = sql[i : tag_end + 1]
            if tag_end < 0 or not all(ch.isalnum() or ch == "_" for ch in tag[1:-1]):
                raise _Unknown
            end = sql.find(tag, tag_end + 1)
            if end < 0:
                raise _Unknown
            yield _Token("string", sql[tag_end + 1 : end])
            i = end + len(tag)
        elif c.isalnum() or c in "_#@":
            start = i
            while i < n and (sql[i].isalnum() or sql[i] in "_#@$"):
                i += 1
            yield _Token("word", sql[start:i])
        else:
            yield _Token("symbol", c)
            i += 1


def _quoted(sql, start, quote, backslash_escapes):
    i, n, text = start + 1, len(sql), []
    while i < n:
        c = sql[i]
        if backslash_escapes and c == "\\" and i + 1 < n:
            text.append(sql[i + 1])
            i += 2
        elif c == quote:
            if i + 1 < n and sql[i + 1] == quote:
                text.append(quote)
                i += 2
            else:
                return "".join(text), i + 1
        else:
            text.append(c)
            i += 1
    raise _Unknown


class _Scanner:
    def __init__(self, tokens, backslash_escapes):
        self.tokens = tokens
        self.pos = 0
        self.tables = set()
        self.backslash_escapes = backslash_escapes

    def peek(self, offset=0):
        index = self.pos + offset
        return self.tokens[index] if index < len(self.tokens) else None

    def next(self):
        token = self.peek()
        self.pos += 1
        return token

    def statement(self):
        first = self.peek()
        if first is None:
            return
        if not (first.is_word(*_QUERY_STARTS) or (first.kind == "symbol" and first.text == "(")):
            raise _Unknown
        self.level(query=True)
        if self.peek() is not None:  # an unmatched ")"
            raise _Unknown

    def open_paren(self):
        """Just past a "(": reads to its ")", as a query or as an expression."""
        first = self.peek()
        if first is None:
            raise _Unknown
        if first.is_word(*_UNKNOWN_SOURCES, *_NOT_READS):
            raise _Unknown
        query = first.is_word(*_QUERY_STARTS) or (first.kind == "symbol" and first.text == "(")
        self.level(query=query)
        closing = self.next()
        if closing is None or closing.text != ")" or closing.kind != "symbol":
            raise _Unknown

    def level(self, query):
        """Reads tokens up to the ")" that closes this level (not consumed) or the end.

        At a query level FROM, JOIN and the commas of a FROM clause introduce table references;
        inside an expression's parentheses FROM is a keyword of the expression
        (EXTRACT(YEAR FROM x), SUBSTRING(s FROM 2)), while nested queries are still read."""
        in_from = False
        previous = None
        while True:
            token = self.peek()
            if token is None or (token.kind == "symbol" and token.text == ")"):
                return
            self.pos += 1
            if token.kind == "symbol" and token.text == "(":
                self.open_paren()
            elif token.kind == "symbol" and token.text == ";":
                if self.peek() is not None:
                    raise _Unknown  # a second statement
            elif token.kind == "bracket":
                # [...] is a quoted name on SQL Server and a list elsewhere; read what it holds.
                self.tables |= _references_or_raise(token.text, self.backslash_escapes)
            elif query and token.is_word(*_UNKNOWN_SOURCES):
                raise _Unknown
            elif query and token.is_word("FROM") and not (previous is not None and previous.is_word("DISTINCT")):
                in_from = True
                self.table_item()
            elif query and token.is_word("JOIN"):
                self.table_item()
            elif query and in_from and token.kind == "symbol" and token.text == ",":
                self.table_item()
            elif query and token.is_word(*_CLAUSE_ENDS):
                in_from = False
            previous = token

    def table_item(self):
        while self.peek() is not None and self.peek().is_word("LATERAL", "ONLY"):
            self.pos += 1
        token = self.next()
        if token is None:
            raise _Unknown
        if token.kind == "symbol" and token.text == "(":
            first = self.peek()
            if first is None or not (first.is_word(*_QUERY_STARTS) or (first.kind == "symbol" and first.text == "(")):
                raise _Unknown  # a parenthesised join or something stranger
            self.open_paren()
        elif token.kind in ("word", "name", "bracket"):
            parts = [token.text]
            while self.peek() is not None and self.peek().kind == "symbol" and self.peek().text == ".":
                self.pos += 1
                part = self.next()
                if part is None or part.kind not in ("word", "name", "bracket"):
                    raise _Unknown
                parts.append(part.text)
            following = self.peek()
            if following is not None and following.kind == "symbol" and following.text == "(":
                raise _Unknown  # a table function
            if token.kind == "word" and token.text.upper() in _NOT_ALIASES | _QUERY_STARTS | _UNKNOWN_SOURCES:
                raise _Unknown
            self.tables.add(".".join(parts))
        else:
            raise _Unknown  # a file path or another literal source
        self.alias()

    def alias(self):
        token = self.peek()
        if token is not None and token.is_word("AS"):
            self.pos += 1
            token = self.peek()
        if token is not None and token.kind in ("word", "name") and token.text.upper() not in _NOT_ALIASES:
            self.pos += 1
            following = self.peek()
            if following is not None and following.kind == "symbol" and following.text == "(":
                self.pos += 1  # column aliases
                self.open_paren_expression()

    def open_paren_expression(self):
        self.level(query=False)
        closing = self.next()
        if closing is None or closing.text != ")":
            raise _Unknown


def _references_or_raise(sql, backslash_escapes):
    scanner = _Scanner(list(_tokens(sql, backslash_escapes)), backslash_escapes)
    scanner.level(query=True)
    if scanner.peek() is not None:
        raise _Unknown
    return scanner.tables


@functools.lru_cache(maxsize=64)
def table_references(sql):
    """The names of the tables `sql` reads ("schema.table" for a dotted name, quotes removed),
    as a frozenset, or None when that cannot be told for sure.

    The text is read twice, with and without backslash escapes in string literals, and the
    answer is given only when both readings agree: a literal never hides a table. The answer
    depends on the text alone and is kept for the texts read last: a probe or a fetch asked
    again (each run of a program over the same tables asks its own again) costs no second
    reading of a statement whose text may run to many kilobytes."""
    answers = []
    # Without a backslash both readings are the same.
    for backslash_escapes in (False, True) if "\\" in sql else (False,):
        try:
            scanner = _Scanner(list(_tokens(sql, backslash_escapes)), backslash_escapes)
            scanner.statement()
        except _Unknown:
            return None
        answers.append(scanner.tables)
    return frozenset(answers[0]) if answers[0] == answers[-1] else None
