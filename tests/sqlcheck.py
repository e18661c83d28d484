"""Statements for a database with no server here, checked as far as a parser can check them.

    assert_writes_back(dialect.generate_drop_table_command("t"), "tsql")

reads the statement with sqlglot in that database's dialect, every error raised, writes it
back in the same dialect with every form sqlglot cannot write there raised, and reads what it
wrote: the two readings must agree, since sqlglot rewrites a form the database lacks into one
it has (T-SQL's QUALIFY into a subquery, BigQuery's ILIKE into LOWER ... LIKE) rather than
refuse it. A plain parse accepts almost any text. Forms sqlglot reads and writes unchanged
although the database lacks them are listed in DENY, by database; forms a database has that
sqlglot cannot read or write back unchanged are listed in ALLOW, with the reason.

    check_all(statements, "redshift")

checks many at once and reports every one that fails.
"""

import contextlib
import re
import sys

import sqlglot
from sqlglot import exp
from sqlglot.errors import ErrorLevel, SqlglotError

DIALECTS = ("postgres", "duckdb", "redshift", "snowflake", "bigquery", "tsql")

# BigQuery's reserved words, which a name can only be as a quoted one.
BIGQUERY_RESERVED = frozenset(
    "ALL AND ANY ARRAY AS ASC ASSERT_ROWS_MODIFIED AT BETWEEN BY CASE CAST COLLATE CONTAINS CREATE CROSS CUBE "
    "CURRENT DEFAULT DEFINE DESC DISTINCT ELSE END ENUM ESCAPE EXCEPT EXCLUDE EXISTS EXTRACT FALSE FETCH "
    "FOLLOWING FOR FROM FULL GROUP GROUPING GROUPS HASH HAVING IF IGNORE IN INNER INTERSECT INTERVAL INTO IS "
    "JOIN LATERAL LEFT LIKE LIMIT LOOKUP MERGE NATURAL NEW NO NOT NULL NULLS OF ON OR ORDER OUTER OVER "
    "PARTITION PRECEDING PROTO QUALIFY RANGE RECURSIVE RESPECT RIGHT ROLLUP ROWS SELECT SET SOME STRUCT "
    "TABLESAMPLE THEN TO TREAT TRUE UNBOUNDED UNION UNNEST USING WHEN WHERE WINDOW WITH WITHIN".split()
)


def _qualify_alone(tree):
    return any(
        select.args.get("qualify") and not any(select.args.get(c) for c in ("where", "group", "having"))
        for select in tree.find_all(exp.Select)
    )


def _reserved_alias(tree):
    for node in tree.find_all(exp.Alias, exp.TableAlias):
        alias = node.args.get("alias") if isinstance(node, exp.Alias) else node.this
        if isinstance(alias, exp.Identifier) and not alias.quoted and alias.name.upper() in BIGQUERY_RESERVED:
            return True
    return False


def _ordered_table_expression(tree):
    """An ORDER BY of a query inside another (a derived table, a subquery, a WITH, a member of
    a union) without TOP or OFFSET, which SQL Server refuses: there it orders nothing."""
    for query in tree.find_all(exp.Select, exp.SetOperation):
        if not query.args.get("order") or query.args.get("limit") or query.args.get("offset"):
            continue
        if query.find_ancestor(exp.Subquery, exp.CTE, exp.SetOperation) is not None:
            return True
    return False


def _bare(node):
    while isinstance(node, exp.Paren):
        node = node.this
    return node


def _is_predicate(node):
    """Whether `node` is a condition to SQL Server: a comparison, IN, IS, LIKE, BETWEEN, EXISTS,
    or AND, OR, NOT of conditions. ANY and ALL are operands of a comparison, not conditions."""
    node = _bare(node)
    return isinstance(node, (exp.Predicate, exp.Connector, exp.Not, exp.Escape)) and not isinstance(
        node, (exp.Any, exp.All)
    )


def _conditions(tree):
    """The nodes `tree` holds where a condition goes: WHERE, HAVING, ON, a CASE's WHEN (not a
    simple CASE's value), IIF's first argument, a MERGE's WHEN ... AND, and the operands of
    AND, OR and NOT."""
    for node in tree.walk():
        if isinstance(node, (exp.Where, exp.Having, exp.Qualify, exp.Not)):
            yield node.this
        elif isinstance(node, (exp.Join, exp.Merge)) and node.args.get("on") is not None:
            yield node.args["on"]
        elif isinstance(node, exp.When) and node.args.get("condition") is not None:
            yield node.args["condition"]
        elif isinstance(node, exp.If) and not (isinstance(node.parent, exp.Case) and node.parent.this):
            yield node.this
        elif isinstance(node, exp.Connector):
            yield from (node.this, node.expression)


def _value_as_condition(tree):
    """SQL Server has no boolean values: a column, a bit, a CASE or a ~ is no condition (a bit
    tests as `b = 1`)."""
    return next((_bare(node).sql("tsql") for node in _conditions(tree) if not _is_predicate(node)), None)


def _predicate_as_value(tree):
    """A condition SQL Server takes only where a condition goes, never as a value: a selected
    column, a function's argument, an operand of arithmetic, of ~ or of a comparison."""
    slots = {id(node) for node in _conditions(tree)}
    for node in tree.walk():
        if isinstance(node, exp.Paren) or not _is_predicate(node):
            continue
        top = node
        while isinstance(top.parent, exp.Paren):
            top = top.parent
        # UPDATE's SET a = v is an assignment, not a comparison; LIKE's ESCAPE belongs to it.
        assignment = isinstance(node, exp.EQ) and isinstance(top.parent, exp.Update) and top.arg_key == "expressions"
        if id(top) not in slots and not assignment and not isinstance(top.parent, exp.Escape):
            return top.sql("tsql")
    return None


# What each database lacks, as a pattern over the statement with the insides of its quoted
# texts and names taken out (so a name or a value that holds these words never counts), or as
# a test of its sqlglot tree (true, or the text of the part at fault).
DENY = {
    "postgres": [],
    "duckdb": [],
    "redshift": [
        (r"\bARRAY_AGG\s*\(", "ARRAY_AGG: Redshift has no arrays to aggregate into"),
        (r"\bARRAY\s*[\[(]|::\s*\w+(\s*\(\s*\d+\s*\))?\s*\[\]"
         r"|\b(UNNEST|CARDINALITY|ARRAY_POSITION|ARRAY_LENGTH|STRING_TO_ARRAY|REGEXP_SPLIT_TO_ARRAY)\s*\(", "arrays"),
        (r"\bFILTER\s*\(\s*WHERE\b", "FILTER (WHERE ...) of an aggregate"),
        (r"\(\s*VALUES\b", "VALUES as a table"),
        # JSON_PARSE and JSON_SERIALIZE are Redshift's own, between a SUPER value and its JSON text.
        (r"\bJSONB?\b|\bJSONB?_(?!(PARSE|SERIALIZE)\b)\w+\s*\(|->>?", "JSON: the json and jsonb types and their functions"),
        (r"\bLATERAL\b", "LATERAL joins"),
        (r"\bWITH\s+ORDINALITY\b", "WITH ORDINALITY"),
        (r"\bSTRING_AGG\s*\(", "STRING_AGG: Redshift writes LISTAGG"),
        # PostgreSQL's regexp_match and regexp_matches give arrays of a match's groups.
        (r"\bREGEXP_MATCH(ES)?\s*\(", "regexp_matches and regexp_match"),
        (r"\bGENERATE_SERIES\s*\(", "generate_series over user tables (it runs on the leader node only)"),
        (r"\bDISTINCT\s+ON\b", "DISTINCT ON"),
        (r"\bctid\b", "ctid, the row address"),
        (r"\bpg_class\b|\bpg_attribute\b", "the PostgreSQL catalogue (leader node only)"),
        (r"::\s*regclass\b", "the regclass type"),
        (r"\bCOPY\b[^;]*\bFROM\s+STDIN\b", "COPY FROM STDIN"),
        (r"\bCONVERT_(TO|FROM)\s*\(", "convert_to and convert_from"),
        (r"\bSTARTS_WITH\s*\(", "STARTS_WITH: Redshift tests a prefix by LIKE"),
        (r"\bDIV\s*\(", "DIV: Redshift has no integer quotient function"),
        (r"\bGENERATED\s+(?:ALWAYS|BY\s+DEFAULT)\s+AS\s+IDENTITY\b", "GENERATED ... AS IDENTITY: Redshift writes IDENTITY(seed, step)"),
        # Redshift's collations are case_sensitive and case_insensitive, named by its COLLATE
        # function or in a column's definition; PostgreSQL's names ("C", "und-x-icu") are none.
        (r'\bCOLLATE\s+(?!(?:case_sensitive|case_insensitive|cs|ci)\b)(?:"|\w)', "a PostgreSQL collation"),
    ],
    "tsql": [
        (r"\bLIMIT\b", "LIMIT: T-SQL writes TOP or OFFSET ... FETCH"),
        (r"\bQUALIFY\b", "QUALIFY"),
        (r"::", ":: casts"),
        (r"\bIFF\s*\(", "IFF: T-SQL writes IIF"),
        (r"\b(?:TRUE|FALSE)\b", "the boolean literals TRUE and FALSE"),
        (r"\bCREATE\s+(?:TEMP(?:ORARY)?\s+)?TABLE\s+\S+\s+AS\b", "CREATE TABLE ... AS: T-SQL writes SELECT ... INTO"),
        (r"\bILIKE\b", "ILIKE"),
        (r"\|\|", "|| for joining texts: T-SQL writes + or CONCAT"),
        (r"\bNULLS\s+(?:FIRST|LAST)\b", "NULLS FIRST/LAST: T-SQL orders by a missing-value key first"),
        (r"\bIS\s+(?:NOT\s+)?DISTINCT\s+FROM\b", "IS DISTINCT FROM (SQL Server 2022 and later only)"),
        (r"\bCREATE\s+TEMP", "CREATE TEMP TABLE: T-SQL's temporary tables are #tables"),
        (r"\b(?:GREATEST|LEAST)\s*\(", "GREATEST and LEAST (SQL Server 2022 and later only)"),
        (r"\bMOD\s*\(", "a MOD function: T-SQL writes the % operator"),
        (_ordered_table_expression, "ORDER BY in a derived table, subquery or WITH without TOP or OFFSET"),
        (_predicate_as_value, "a condition as a value (T-SQL has no booleans: CASE WHEN p THEN 1 WHEN NOT (p) THEN 0 END)"),
        (_value_as_condition, "a value as a condition (T-SQL has no booleans: a bit tests as b = 1)"),
    ],
    "snowflake": [
        (r"\bctid\b", "the ctid row address"),
        (r"\bJSONB\w*", "the jsonb type and its functions"),
        (r"\bDISTINCT\s+ON\b", "DISTINCT ON"),
        (r"\bLIMIT\s+ALL\b", "LIMIT ALL"),
        (r'\bCOLLATE\s+""', "a collation named as a PostgreSQL name (Snowflake's are texts, COLLATE 'en-ci')"),
        (r"\bDIV\s*\(", "DIV: Snowflake has no integer quotient function (DIV0 and DIV0NULL divide exactly)"),
    ],
    "bigquery": [
        (r'""', "double quotes, which BigQuery reads as a text, not a name"),
        (r"::", ":: casts"),
        (r"\bILIKE\b", "ILIKE"),
        (_qualify_alone, "QUALIFY in a SELECT without WHERE, GROUP BY or HAVING"),
        (_reserved_alias, "a reserved word as an unquoted alias"),
    ],
}

# Forms the database has that sqlglot cannot read or write back unchanged, as patterns over
# the statement with its quoted parts taken out: a statement one matches skips the reading and
# writing (the deny-list still applies).
ALLOW = {dialect: [] for dialect in DIALECTS} | {
    "duckdb": [
        (r"\bWITHIN\s+GROUP\b", "sqlglot writes an ordered-set aggregate (PERCENTILE_CONT, MODE) ... WITHIN GROUP back in "
         "DuckDB's own spelling, QUANTILE_CONT(x, q ORDER BY x) or MODE(ORDER BY x)"),
        (r"(?:\bREPLACE\s*\(\s*){40}", "sqlglot stops at its recursion limit in a deep nest of REPLACE calls"),
        (r"^\s*(?:WITH\b.*\)\s*)?PIVOT\b", "sqlglot cannot read DuckDB's PIVOT statement with named IN values"),
    ],
    "redshift": [
        (r"\s#\s", "sqlglot's Redshift reads # only as the start of a temporary table's name, not as Redshift's "
         "bitwise exclusive or"),
        (r"(?:\bREPLACE\s*\(\s*){40}", "sqlglot stops at its recursion limit in a deep nest of REPLACE calls"),
    ],
    "snowflake": [
        (r"^\s*REMOVE\s+@", "sqlglot reads Snowflake's REMOVE of a staged file only as an opaque command"),
        (r"^\s*CALL\s", "sqlglot reads Snowflake's CALL of a stored procedure only as an opaque command"),
    ],
}

_QUOTED = {"IDENTIFIER"}


def without_quoted_parts(sql, dialect):
    """`sql` with the inside of every quoted text and quoted name taken out, quotes kept:
    `'it''s'` becomes `''`, `"a b"` becomes `""`, `[a b]` becomes `[]`."""
    tokens = sqlglot.tokenize(sql, read=dialect)
    pieces, at = [], 0
    for token in tokens:
        if token.token_type.name in _QUOTED or token.token_type.name.endswith("STRING"):
            text = sql[token.start : token.end + 1]
            opening = next((i for i, c in enumerate(text) if c in "'\"`[$"), 0)
            pieces.append(sql[at : token.start] + text[: opening + 1] + text[-1])
            at = token.end + 1
    pieces.append(sql[at:])
    return "".join(pieces)


@contextlib.contextmanager
def deep_calls():
    """sqlglot reads each nested call some twenty Python calls deeper: a statement nesting a
    function call fifty deep (the REPLACE of each character swapcase() maps to several) passes
    Python's default recursion limit, which says nothing of its SQL. Within this it does not."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 10_000))
    try:
        yield
    finally:
        sys.setrecursionlimit(limit)


def _allowed(stripped, dialect):
    return next((reason for pattern, reason in ALLOW[dialect] if re.search(pattern, stripped, re.IGNORECASE)), None)


def problems(sql, dialect):
    """What is wrong with `sql` in `dialect`, as a list of texts (empty: nothing found)."""
    with deep_calls():
        return _problems(sql, dialect)


def _problems(sql, dialect):
    if dialect not in DENY:
        raise ValueError(f"no checks are known for the dialect {dialect!r} (known: {', '.join(DIALECTS)})")
    try:
        stripped = without_quoted_parts(sql, dialect)
    except SqlglotError as error:
        return [f"sqlglot cannot read it: {error}"]
    found = [f"uses {lack}" for pattern, lack in DENY[dialect] if isinstance(pattern, str) and re.search(pattern, stripped, re.IGNORECASE)]
    if _allowed(stripped, dialect):
        return found
    try:
        trees = [tree for tree in sqlglot.parse(sql, read=dialect, error_level=ErrorLevel.RAISE) if tree is not None]
    except SqlglotError as error:
        return found + [f"sqlglot cannot read it: {error}"]
    for tree in trees:
        for test, lack in DENY[dialect]:
            hit = test(tree) if callable(test) else None
            if hit:
                # The part at fault on a line of its own: the first line names the form alone.
                found.append(f"uses {lack}" + (f"\n        at: {hit}" if isinstance(hit, str) else ""))
        if isinstance(tree, exp.Command):
            found.append(f"sqlglot reads it only as an opaque command: {tree.sql(dialect=dialect)}")
            continue
        try:
            written = tree.sql(dialect=dialect, unsupported_level=ErrorLevel.RAISE)
            again = sqlglot.parse_one(written, read=dialect, error_level=ErrorLevel.RAISE)
        except SqlglotError as error:
            found.append(f"sqlglot cannot write it back: {error}")
            continue
        lost = _kinds(tree) - _kinds(again)
        if lost:
            names = ", ".join(sorted(kind.__name__ for kind in lost))
            found.append(f"sqlglot writes it back without its {names}, in a form the database has: {written}")
    return found


def _kinds(tree):
    return {type(node) for node in tree.walk()}


def assert_writes_back(sql, dialect):
    """Fails, showing the statement, when `sql` is not a statement `dialect`'s database runs as far
    as sqlglot and the deny-list can tell."""
    found = problems(sql, dialect)
    assert not found, _report([(sql, found)], dialect)


def check_all(statements, dialect):
    """Checks every statement and fails once, listing all that fail."""
    failures = [(sql, found) for sql in statements for found in [problems(sql, dialect)] if found]
    assert not failures, _report(failures, dialect)


def _report(failures, dialect):
    lines = [f"{len(failures)} statement(s) the {dialect} database would not run as written:"]
    for sql, found in failures:
        lines.append(f"  statement: {sql}")
        lines.extend(f"    - {one}" for one in found)
    return "\n".join(lines)
