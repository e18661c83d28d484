"""Checks of SQL Server statements without a server.

`assert_writes_back` is the shared statement checker's (tests/sqlcheck.py) for T-SQL: sqlglot
reads the statement, writes it back with unsupported forms raising and reads it again, and a
deny-list names the forms T-SQL lacks. `smoke_run` transpiles a statement to DuckDB and runs
it there: a check of the statement's shape for the forms whose meaning survives the transpile,
never an oracle of SQL Server's answer.
"""

import sqlglot
from sqlglot import exp
from sqlglot.errors import ErrorLevel
from sqlglot.optimizer.annotate_types import annotate_types
from sqlglot.optimizer.qualify import qualify
from sqlglot.schema import MappingSchema

from tests import sqlcheck

def assert_writes_back(sql, dialect="tsql"):
    """The statement parses and writes back in T-SQL with nothing unsupported, and holds none
    of the forms T-SQL lacks (the shared checker's deny-list)."""
    sqlcheck.assert_writes_back(sql, dialect)


def denied_forms(sql):
    return [found for found in sqlcheck.problems(sql, "tsql") if found.startswith("uses ")]


def smoke_run(duckdb_con, sql, schema):
    """Runs a T-SQL statement on DuckDB through sqlglot's transpile, '+' of texts read by the
    types of `schema` ({table: {column: T-SQL type}}); returns the rows."""
    tree = sqlglot.parse_one(sql, read="tsql")
    join_texts_by_type(tree, schema, "tsql")
    return duckdb_con.execute(to_duckdb(tree)).fetchall()


def undecided_adds(tree):
    """Whether `tree` holds a '+' that its operands' forms leave open: a join of texts or a sum,
    as the types of the columns it reads say."""
    return any(
        not any(_is_text(side) or _is_number(side) for side in (node.left, node.right))
        for node in tree.find_all(exp.Add)
    )


def join_texts_by_type(tree, schema, dialect):
    """T-SQL's '+' of two texts as DuckDB's '||' (missing where either is), where the types of
    the columns it reads make both operands texts: `schema` is {table: {column: type}} in the
    type names of `dialect`. SQL Server decides '+' by its operands' types, which sqlglot reads
    from the tables through every sub-query; the statement is left to the operands' forms where
    it cannot."""
    adds = list(tree.find_all(exp.Add))
    for number, node in enumerate(adds):
        node.meta["marlix_add"] = number
    try:
        typed = annotate_types(
            qualify(tree.copy(), schema=MappingSchema(schema, dialect=dialect), dialect="tsql", quote_identifiers=False),
            schema=MappingSchema(schema, dialect=dialect),
            dialect="tsql",
        )
    except Exception:  # a form sqlglot does not qualify: the operands' forms decide
        return
    texts = {
        node.meta["marlix_add"]
        for node in typed.find_all(exp.Add)
        if "marlix_add" in node.meta
        and all(side.type is not None and side.type.is_type(*exp.DataType.TEXT_TYPES) for side in (node.left, node.right))
    }
    for number in texts:
        node = adds[number]
        node.replace(exp.DPipe(this=node.left, expression=node.right))


def _is_text(node):
    """Whether `node` is a text by its form alone: a text literal, a cast to a text type, or a
    join of texts."""
    while isinstance(node, exp.Paren):
        node = node.this
    if isinstance(node, (exp.National, exp.DPipe, exp.Concat)):
        return True
    if isinstance(node, exp.Literal):
        return node.is_string
    if isinstance(node, exp.Cast):
        return node.to.is_type(*exp.DataType.TEXT_TYPES)
    if isinstance(node, exp.Add):
        return _is_text(node.left) or _is_text(node.right)
    if isinstance(node, _TEXT_FUNCTIONS):
        return True
    if isinstance(node, exp.Anonymous):
        return node.name.upper() in ("REPLICATE", "LTRIM", "RTRIM", "STUFF", "NCHAR", "TRANSLATE")
    if isinstance(node, exp.Case):
        return any(_is_text(branch.args.get("true")) for branch in node.args.get("ifs") or []) or _is_text(
            node.args.get("default")
        )
    if isinstance(node, exp.If):
        return _is_text(node.args.get("true")) or _is_text(node.args.get("false"))
    if isinstance(node, exp.Coalesce):
        # A text put in place of a missing value makes the whole a text.
        return _is_text(node.this) or any(_is_text(other) for other in node.expressions)
    return False


_TEXT_FUNCTIONS = (exp.Upper, exp.Lower, exp.Substring, exp.Left, exp.Right, exp.Repeat, exp.Trim, exp.Chr)


_FIRST_HIGH, _FIRST_LOW, _LAST_LOW = 0xD800, 0xDC00, 0xDFFF


def _merged(ranges):
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], hi))
        else:
            out.append((lo, hi))
    return out


def _clipped(ranges, lo, hi):
    return [(max(a, lo), min(b, hi)) for a, b in ranges if b >= lo and a <= hi]


def _code_point_class(ranges):
    if not ranges:
        return "[^\\x{0}-\\x{10ffff}]"
    return "[" + "".join(f"\\x{{{lo:x}}}" + (f"-\\x{{{hi:x}}}" if hi > lo else "") for lo, hi in _merged(ranges)) + "]"


def _plane(units):
    """The units of the Basic Multilingual Plane that are characters (no surrogates)."""
    return _clipped(units, 0, _FIRST_HIGH - 1) + _clipped(units, _LAST_LOW + 1, 0xFFFF)


def _pairs(highs, lows):
    """The supplementary characters whose high surrogate is in `highs` and low one in `lows`."""
    out = []
    for a, b in highs:
        for high in range(a, b + 1):
            first = 0x10000 + ((high - _FIRST_HIGH) << 10)
            out += [(first + lo - _FIRST_LOW, first + hi - _FIRST_LOW) for lo, hi in lows]
    return out


def _like_pattern(node):
    """The text of a LIKE pattern: a literal, or the cast of its UTF-16 bytes (which carry lone
    surrogates), code unit by code unit; None for any other expression."""
    if isinstance(node, (exp.National, exp.Literal)):
        return node.this
    if isinstance(node, exp.Cast) and isinstance(node.this, exp.HexString):
        units = bytes.fromhex(node.this.this)
        return "".join(chr(units[k] | units[k + 1] << 8) for k in range(0, len(units), 2))
    return None


def _like_as_regex(pattern, escape):
    """T-SQL's LIKE pattern (binary collation: sets of UTF-16 code units) as a regular
    expression over code points, matching the whole text. A set is its characters of the
    Basic Multilingual Plane; a set holding high surrogates followed by another set also
    matches the supplementary characters whose two units the two sets hold; a set alone
    matches a supplementary character one of whose units it holds."""

    def char(ch):
        return f"\\x{{{ord(ch):x}}}"

    tokens, i = [], 0
    while i < len(pattern):
        ch = pattern[i]
        if ch == escape:
            tokens.append(char(pattern[i + 1]))
            i += 2
        elif ch == "%":
            tokens.append(".*")
            i += 1
        elif ch == "_":
            tokens.append(".")
            i += 1
        elif ch == "[":
            i += 1
            negated = pattern[i] == "^"
            i += negated
            members = []
            while pattern[i] != "]":
                escaped = pattern[i] == escape
                i += escaped
                if not escaped and pattern[i] == "-" and members and pattern[i + 1] != "]":
                    members[-1] = (members[-1][0], ord(pattern[i + 1]))
                    i += 2
                    continue
                members.append((ord(pattern[i]), ord(pattern[i])))
                i += 1
            i += 1
            units = _merged(members)
            if negated:
                edges = [0] + [x for lo, hi in units for x in (lo - 1, hi + 1)] + [0xFFFF]
                units = [(lo, hi) for lo, hi in zip(edges[::2], edges[1::2]) if lo <= hi]
            tokens.append(units)
        else:
            tokens.append(char(ch))
            i += 1
    out, k = ["(?s)"], 0
    while k < len(tokens):
        token, after = tokens[k], tokens[k + 1] if k + 1 < len(tokens) else None
        k += 1
        if not isinstance(token, list):
            out.append(token)
            continue
        highs = _clipped(token, _FIRST_HIGH, _FIRST_LOW - 1)
        if highs and isinstance(after, list):
            pairs = _pairs(highs, _clipped(after, _FIRST_LOW, _LAST_LOW))
            out.append(f"(?:{_code_point_class(_plane(token))}{_code_point_class(_plane(after))}|{_code_point_class(pairs)})")
            k += 1
            continue
        lows = _clipped(token, _FIRST_LOW, _LAST_LOW)
        supplementary = _pairs(highs, [(_FIRST_LOW, _LAST_LOW)]) + _pairs([(_FIRST_HIGH, _FIRST_LOW - 1)], lows)
        out.append(_code_point_class(_plane(token) + supplementary))
    return "".join(out)


# A stand-in step: SQL Server names zones by Windows' names, DuckDB by IANA's. The Windows zones
# the dialect writes, back to the IANA zone CLDR's windowsZones table gives for each (territory
# "001").
_IANA_ZONE_OF_WINDOWS_ZONE = {
    "UTC": "UTC",
    "Eastern Standard Time": "America/New_York",
    "Central Standard Time": "America/Chicago",
    "Mountain Standard Time": "America/Denver",
    "Pacific Standard Time": "America/Los_Angeles",
    "GMT Standard Time": "Europe/London",
    "Romance Standard Time": "Europe/Paris",
    "W. Europe Standard Time": "Europe/Berlin",
    "India Standard Time": "Asia/Calcutta",
    "China Standard Time": "Asia/Shanghai",
    "Tokyo Standard Time": "Asia/Tokyo",
    "AUS Eastern Standard Time": "Australia/Sydney",
    "Lord Howe Standard Time": "Australia/Lord_Howe",
}


def _zone_of_offset(offset):
    """The IANA zone of a whole-hour offset "+hh:mm" (its sign reversed, as IANA writes it)."""
    hours = int(offset[1:3])
    if offset[3:] != ":00":
        raise AssertionError(f"the stand-in reads whole-hour offsets only: {offset}")
    return "UTC" if hours == 0 else f"Etc/GMT{'-' if offset[0] == '+' else '+'}{hours}"


def _zones_as_duckdb(tree):
    """AT TIME ZONE with Windows' zone names, SWITCHOFFSET and TODATETIMEOFFSET as DuckDB's AT
    TIME ZONE of the IANA zone (a DATETIMEOFFSET shown on a zone's clock is, to DuckDB, the
    clock's reading: what the dialect reads it as)."""
    for node in list(tree.find_all(exp.AtTimeZone)):
        # DATEADD's transpile is a '+', which binds less tightly than AT TIME ZONE.
        if not isinstance(node.this, (exp.Column, exp.Paren)):
            node.set("this", exp.Paren(this=node.this))
        zone = node.args.get("zone")
        if isinstance(zone, exp.Literal) and zone.this in _IANA_ZONE_OF_WINDOWS_ZONE:
            zone.replace(exp.Literal.string(_IANA_ZONE_OF_WINDOWS_ZONE[zone.this]))
    for node in list(tree.find_all(exp.Anonymous)):
        name = node.name.upper()
        if name in ("SWITCHOFFSET", "TODATETIMEOFFSET") and isinstance(node.expressions[1], exp.Literal):
            zone = exp.Literal.string(_zone_of_offset(node.expressions[1].this))
            node.replace(exp.Paren(this=exp.AtTimeZone(this=exp.Paren(this=node.expressions[0]), zone=zone)))


def _is_number(node):
    """Whether `node` is a number by its form alone: a numeric literal or a whole number."""
    while isinstance(node, exp.Paren):
        node = node.this
    return (isinstance(node, exp.Literal) and not node.is_string) or _is_whole(node)


def _is_whole(node):
    """Whether `node` is a whole number by its form alone: an integer literal, a length, a cast
    to an integer type, or the sum, difference or product of such."""
    while isinstance(node, exp.Paren):
        node = node.this
    if isinstance(node, exp.Literal):
        return not node.is_string and node.this.lstrip("-").isdigit()
    if isinstance(node, exp.Length):
        return True
    if isinstance(node, exp.Cast):
        return node.to.is_type(*exp.DataType.INTEGER_TYPES)
    if isinstance(node, (exp.Add, exp.Sub, exp.Mul)):
        return _is_whole(node.left) and _is_whole(node.right)
    if isinstance(node, exp.Neg):
        return _is_whole(node.this)
    return False


def _is_bit(node):
    """Whether `node` is a bit by its form alone: a cast to BIT, a CASE or IIF whose every
    answer is one (or missing), or its complement."""
    while isinstance(node, exp.Paren):
        node = node.this
    if isinstance(node, exp.Cast):
        return node.to.is_type(exp.DataType.Type.BIT)
    if isinstance(node, exp.BitwiseNot):
        return _is_bit(node.this)
    if isinstance(node, exp.Case):
        answers = [branch.args.get("true") for branch in node.args.get("ifs") or []] + [node.args.get("default")]
    elif isinstance(node, exp.If):
        answers = [node.args.get("true"), node.args.get("false")]
    else:
        return False
    present = [answer for answer in answers if answer is not None and not isinstance(answer, exp.Null)]
    return bool(present) and all(_is_bit(answer) for answer in present)


def _is_no_order(node):
    """Whether `node` is T-SQL's (SELECT NULL) of a window that orders by nothing."""
    return (
        isinstance(node, exp.Subquery)
        and isinstance(node.this, exp.Select)
        and len(node.this.expressions) == 1
        and isinstance(node.this.expressions[0], exp.Null)
        and not node.this.args.get("from")
    )


def to_duckdb(tree):
    """DuckDB's text of a T-SQL tree, with the forms sqlglot's transpile leaves as they are
    read as T-SQL means them: bits are booleans, FLOAT (float(53)) is DOUBLE, a text of
    length MAX a text of no stated length, and national text literals plain ones."""
    # T-SQL's ~ of a bit is its complement; a bit is DuckDB's BOOLEAN, which ~ does not take.
    # Decided from the casts to BIT, before they are rewritten; the outermost first, which
    # sees the ~ inside it as it is.
    for node in list(tree.find_all(exp.BitwiseNot)):
        if _is_bit(node.this):
            node.replace(exp.Not(this=exp.Paren(this=node.this)))
    for node in list(tree.find_all(exp.DataType)):
        of_max_length = any(
            isinstance(param.this, exp.Var) and param.this.name.upper() == "MAX"
            for param in node.expressions
        )
        if of_max_length and node.is_type(*exp.DataType.TEXT_TYPES):
            node.replace(exp.DataType.build("VARCHAR"))
        elif of_max_length and node.is_type(exp.DataType.Type.VARBINARY):
            node.replace(exp.DataType.build("BLOB"))
        elif node.this == exp.DataType.Type.BIT:
            node.replace(exp.DataType.build("BOOLEAN"))
        elif node.this == exp.DataType.Type.FLOAT and not node.expressions:
            node.replace(exp.DataType.build("DOUBLE"))
    # '+' with a text operand joins texts in T-SQL (missing where either is); DuckDB's '+'
    # adds numbers only, its '||' joins texts the same way.
    for node in list(tree.find_all(exp.Add)):
        if any(_is_text(side) for side in (node.left, node.right)):
            node.replace(exp.DPipe(this=node.left, expression=node.right))
    # A text cast to bytes is its encoding (UTF-16 on SQL Server, UTF-8 in DuckDB: equal
    # texts give equal bytes either way); DuckDB's cast takes ASCII text only.
    for node in list(tree.find_all(exp.Cast)):
        if node.to.is_type(exp.DataType.Type.VARBINARY) and _is_text(node.this):
            node.replace(exp.Anonymous(this="ENCODE", expressions=[node.this]))
    # LIKE under a binary collation, with its escape character: its sets and wildcards as
    # DuckDB's regular expression (DuckDB's LIKE has no sets).
    for node in list(tree.find_all(exp.Escape)):
        like = node.this
        if (
            isinstance(like, exp.Like)
            and isinstance(like.this, exp.Collate)
            and like.this.expression.name.upper().endswith("_BIN2")
            and _like_pattern(like.expression) is not None
        ):
            regex = _like_as_regex(_like_pattern(like.expression), node.expression.this)
            node.replace(
                exp.Anonymous(this="REGEXP_FULL_MATCH", expressions=[like.this.this, exp.Literal.string(regex)])
            )
    # A binary collation orders and compares by code point, as DuckDB's texts always do.
    for node in list(tree.find_all(exp.Collate)):
        if node.expression.name.upper().endswith("_BIN2"):
            node.replace(node.this)
    for node in list(tree.find_all(exp.National)):
        node.replace(exp.Literal.string(node.this))
    # T-SQL's '/' of two whole numbers drops the fraction; DuckDB's '//' does.
    for node in list(tree.find_all(exp.Div)):
        if _is_whole(node.left) and _is_whole(node.right):
            node.replace(exp.IntDiv(this=node.left, expression=node.right))
    # CONVERT's style 3 writes a float's 17 significant digits (the dialect gives that style to
    # floats only); DuckDB's text of a double is its shortest exact one.
    for node in list(tree.find_all(exp.Convert)):
        style = node.args.get("style")
        if isinstance(style, exp.Literal) and style.this == "3" and node.this.is_type(*exp.DataType.TEXT_TYPES):
            node.replace(exp.Cast(this=node.expression, to=exp.DataType.build("VARCHAR")))
    # STRING_ESCAPE(x, 'json'): the inside of DuckDB's JSON text of x. The innermost first, as
    # each is written out from the text of its argument.
    for node in reversed(list(tree.find_all(exp.Anonymous))):
        if node.name.upper() == "STRING_ESCAPE":
            quoted = f"CAST(TO_JSON({node.expressions[0].sql(dialect='duckdb')}) AS VARCHAR)"
            node.replace(sqlglot.parse_one(f"SUBSTRING({quoted}, 2, LENGTH({quoted}) - 2)", read="duckdb"))
    # VAR and VARP are T-SQL's sample and population variances, which the transpile leaves
    # under their T-SQL names.
    for node in list(tree.find_all(exp.Anonymous)):
        duckdb_name = {"VAR": "VAR_SAMP", "VARP": "VAR_POP"}.get(node.name.upper())
        if duckdb_name:
            node.replace(exp.Anonymous(this=duckdb_name, expressions=node.expressions))
    _zones_as_duckdb(tree)
    # TOP (n) of the numbered positions of a text, n read from the outer row: DuckDB takes no
    # LIMIT that refers to the outer query; the positions below n are the same rows.
    for node in list(tree.find_all(exp.Select)):
        limit = node.args.get("limit")
        if (
            limit is None
            or len(node.expressions) != 1
            or node.expressions[0].alias != "marlix_p"
            or not any(True for _ in limit.expression.find_all(exp.Column))
        ):
            continue
        count = limit.expression
        node.set("limit", None)
        numbered = exp.Subquery(this=node.copy(), alias=exp.TableAlias(this=exp.to_identifier("marlix_numbered")))
        node.replace(
            exp.select("*").from_(numbered).where(exp.LT(this=exp.column("marlix_p"), expression=count))
        )
    # T-SQL's window takes no empty ORDER BY: ORDER BY (SELECT NULL) numbers the rows in the
    # order the server reads them, which is DuckDB's window of no order (its one thread reads a
    # table in the order of its rows); DuckDB sorts by the constant otherwise, in no order.
    for node in list(tree.find_all(exp.Window)):
        order = node.args.get("order")
        if order is not None and all(_is_no_order(ordered.this) for ordered in order.expressions):
            node.set("order", None)
    # T-SQL's DATEPART(microsecond) is the second's fraction; DuckDB's counts the seconds too.
    for node in list(tree.find_all(exp.Extract)):
        if node.this.name.lower() == "microsecond":
            node.replace(exp.Paren(this=exp.Mod(this=node.copy(), expression=exp.Literal.number(1000000))))
    return tree.sql(dialect="duckdb", unsupported_level=ErrorLevel.RAISE)
