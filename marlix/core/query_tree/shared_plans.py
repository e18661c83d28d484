"""Sub-plans that one statement reads in several places, written once.

A node's statement embeds each input's statement where it reads it, so a sub-plan that two
nodes read (the rows of a join that a merge reads and that a group-by reads for the keys it
keeps) is written, and computed by the database, once per reader. Where such a sub-plan
combines the rows of several inputs (a join, a union), the statement names it once in a WITH
and reads it by name at each place: the databases compute a named query read more than once
once. Rows read from one table stay written out at each place: a planner estimates what reads
them from the table's statistics, which it has none of for rows a WITH holds.

A node read in several places may be read in several forms: a merge's rows ordered by their
keys for the merge that reads them, and unnumbered for the group-by whose groups are merged
back onto them. A reader of rows in any order reads no order value nor label, so where the
statement writes the node's rows ordered by no window elsewhere, it reads that form in place of
the unnumbered one: the joined rows are then one sub-plan read twice, named once, rather than
two sub-plans that each join the same tables.

Two forms of one node may also hold the same rows under different wrappers: a join's rows
numbered by windows over them for one reader and unnumbered for another are one joined rows
text in both. A subquery that combines inputs and stands whole in two forms of a node is named
as the forms themselves are, so that the join is computed once for both readers.

A node read numbered by one reader and in any order by another, with no form ordered without a
window written, is read by the latter unnumbered over its inputs as the numbered form reads them:
both forms then hold one joined rows text, named once, where the form unnumbered throughout
would join the tables again below it (its inputs unnumbered too).

Otherwise only statements the nodes below have already written are looked for (their memos),
and a text is named only where it stands as a whole subquery."""

from __future__ import annotations

import re

from marlix.core.query_tree.base import _CACHEABLE_NODE_FORMS
from marlix.core.query_tree.deep_plans import names_queries, node_inputs, query_name

_FORMS = ("generate_sql",) + _CACHEABLE_NODE_FORMS
_IN_ANY_ORDER = "generate_sql_in_any_order"
# The forms of a node's rows that a reader of them in any order may read in place of the
# unnumbered one: all of its rows and columns, ordered by values that such a reader ignores, and
# numbered by no window. Rows numbered by windows over all of them are not: named, they keep
# every column through the windows' sorts (PostgreSQL spills them to disk), which costs as
# much as joining the tables again for the reader that needs no number, or more. (The form of
# a join's rows by input rows carries labels of another meaning: one of its readers reads them.)
_ORDERED_FORMS = ("generate_sql_in_key_order", "generate_sql_in_compared_order", "generate_sql_in_key_columns")
_OVER_NUMBERED_INPUTS = "generate_sql_in_any_order_over_numbered_inputs"


def _written_forms(node, forms=_FORMS):
    """The statements `node` has written so far, of each of `forms` (none is computed)."""
    for form in forms:
        stored = node.__dict__.get(f"_{form}_cache")
        for text in stored if isinstance(stored, tuple) else (stored,):
            if isinstance(text, str) and text:
                yield text


def _combines_inputs(text):
    return " JOIN " in text or " UNION " in text


def _read_more_than_once(node):
    """The nodes below `node` that it reads along more than one path (two readers, one reader
    twice, or one reader read twice, in one form or in two)."""
    nodes, readers, inputs, pending = {id(node): node}, {}, {}, [node]
    while pending:
        reader = pending.pop()
        read = node_inputs(reader)
        inputs[id(reader)] = [id(parent) for parent in read]
        for parent in read:
            readers[id(parent)] = readers.get(id(parent), 0) + 1
            if id(parent) not in nodes:
                nodes[id(parent)] = parent
                pending.append(parent)
    # The paths from `node` to each node below, counted to two, readers before what they read.
    paths, ready, unread = {id(node): 1}, [id(node)], dict(readers)
    while ready:
        key = ready.pop()
        for parent in inputs[key]:
            paths[parent] = min(2, paths.get(parent, 0) + paths[key])
            unread[parent] -= 1
            if unread[parent] == 0:
                ready.append(parent)
    return [nodes[key] for key, count in paths.items() if count > 1]


def _combined_texts(nodes, backslash_escapes):
    """The written statements of `nodes` that combine inputs, and the subqueries combining
    inputs that two written forms of one node both hold, longest first."""
    texts = set()
    for node in nodes:
        forms = [text for text in dict.fromkeys(_written_forms(node)) if _combines_inputs(text)]
        texts.update(forms)
        if len(forms) < 2:
            continue
        held = []
        for form in forms:
            named = _named_queries(form)
            held.append({text for text in _combined_subqueries(form, backslash_escapes) if not _reads_names_around(form, named, text)})
        for index, subqueries in enumerate(held):
            texts.update(text for text in subqueries if any(text in other for other in held[index + 1 :]))
    return sorted(texts, key=len, reverse=True)


# A query named in a WITH: its name (bare or quoted) before AS and the opening parenthesis.
_WITH_NAME = re.compile(
    r"(?:\bWITH|,)\s+(\"[^\"]+\"|`[^`]+`|\[[^\]]+\]|\w+)\s+AS\s+(?:NOT\s+)?(?:MATERIALIZED\s+)?\(", re.IGNORECASE
)


def _named_queries(text):
    """The queries `text` names in a WITH: where each name stands, and the name."""
    if _WITH_WORD.search(text) is None:
        return []
    return [(found.start(), found.group(1)) for found in _WITH_NAME.finditer(text)]


_WITH_WORD = re.compile(r"\bWITH\b", re.IGNORECASE)


def _reads_names_around(text, named, subquery):
    """Whether `subquery` of `text` reads a query that `text` names in a WITH outside it
    (`named`, from `_named_queries(text)`; a join's rows read their inputs by the names their
    statement gives them): named on its own, at the head of the statement, it would read a name
    that nothing there defines."""
    if not named:
        return False
    # The places of `subquery` in `text`, as a replacement of it would find them.
    places, at = [], text.find(subquery)
    while at != -1:
        places.append((at, at + len(subquery)))
        at = text.find(subquery, at + len(subquery))
    around = {name for start, name in named if not any(begin <= start < end for begin, end in places)}
    lowered = subquery.lower() if around else ""
    return any(
        name.lower() in lowered
        and re.search(r"\b(?:FROM|JOIN)\s+" + re.escape(name) + r"(?![\w\"`\]])", subquery, re.IGNORECASE)
        for name in around
    )


_READ_AS_TABLE = re.compile(r"\b(?:FROM|JOIN)\s*$")
# From a place in a statement to its next parenthesis (the last group; empty at the end): its
# quoted names and literals are taken whole (to the end of the text where one is never closed),
# so that a parenthesis there closes nothing. A quote is doubled inside; in a literal, a
# backslash may escape the character after it instead. Each part begins with its own
# character, so the scan never backtracks.
_QUOTED_NAMES = r'"[^"]*(?:""[^"]*)*(?:"|\Z)|`[^`]*(?:``[^`]*)*(?:`|\Z)'
_TO_PARENTHESIS = {
    escapes: re.compile(r"(?:[^()'\"`]+|" + literal + "|" + _QUOTED_NAMES + r")*([()]?)")
    for escapes, literal in (
        (False, r"'[^']*(?:''[^']*)*(?:'|\Z)"),
        (True, r"'[^'\\]*(?:(?:''|\\[\s\S]?)[^'\\]*)*(?:'|\Z)"),
    )
}


def _combined_subqueries(text, backslash_escapes):
    """The texts between the parentheses of each subquery of `text` that combines inputs and
    is read as a table (after FROM or JOIN): such a subquery reads no column of the query
    around it, as a test of EXISTS may. Quoted names and literals are skipped: a parenthesis
    there closes nothing. In a literal a quote is doubled, or escaped by a backslash where
    `backslash_escapes` (the backslash is then itself escaped)."""
    found, opened, at, end = set(), [], 0, len(text)
    to_parenthesis = _TO_PARENTHESIS[bool(backslash_escapes)].match
    while at < end:
        scanned = to_parenthesis(text, at)
        parenthesis, at = scanned.group(1), scanned.end()
        if not parenthesis:
            break
        if parenthesis == "(":
            opened.append((at - 1, _READ_AS_TABLE.search(text, max(0, at - 17), at - 1) is not None))
        elif opened:
            start, as_table = opened.pop()
            if as_table:
                inner = text[start + 1 : at - 1].strip()
                if inner.startswith(("SELECT ", "WITH ")) and _combines_inputs(inner):
                    found.add(inner)
    return found


def _read_in_one_form(statement, nodes, backslash_escapes):
    """`statement` with each of `nodes` that it reads unnumbered (in any order) as a whole
    subquery and in an ordered form elsewhere read in that ordered form at each place; where
    the node is read numbered elsewhere instead, read unnumbered over its inputs as the
    numbered form reads them (`_over_numbered_inputs`). The nodes with the longest unnumbered
    texts go first: a node's text holds those of the nodes below it, which it takes along."""
    unnumbered = []
    for node in nodes:
        text = next(_written_forms(node, (_IN_ANY_ORDER,)), None)
        if text is not None and _combines_inputs(text):
            unnumbered.append((text, node))
    for text, node in sorted(unnumbered, key=lambda pair: len(pair[0]), reverse=True):
        places = _whole_subqueries(statement, text)
        if not places:
            continue
        ordered = next((form for form in _written_forms(node, _ORDERED_FORMS) if _whole_subqueries(statement, form)), None)
        if ordered is None:
            ordered = _over_numbered_inputs(statement, node, backslash_escapes)
        if ordered is not None and ordered != text:
            statement = _replaced(statement, text, places, ordered)
    return statement


def _over_numbered_inputs(statement, node, backslash_escapes):
    """The form of `node`'s rows unnumbered over its inputs as its numbered form reads them
    (`generate_sql_in_any_order_over_numbered_inputs`), where the numbered form stands whole
    in `statement` and both join their inputs in one subquery: a reader in any order then reads
    the joined rows that the numbered reader reads, named once, where the form unnumbered
    throughout would join the tables once more. None where there is no such form."""
    form = getattr(node, _OVER_NUMBERED_INPUTS, None)
    numbered = next(_written_forms(node, ("generate_sql",)), None)
    if form is None or numbered is None or not _whole_subqueries(statement, numbered):
        return None
    text = form()
    if text is None or not _combined_subqueries(text, backslash_escapes) & _combined_subqueries(numbered, backslash_escapes):
        return None
    return text


def _whole_subqueries(statement, text):
    """Where `text` stands in `statement` as a whole subquery: between an opening and a closing
    parenthesis (spaces apart)."""
    places, at = [], statement.find(text)
    while at != -1:
        end = at + len(text)
        before, after = at - 1, end
        while before >= 0 and statement[before].isspace():
            before -= 1
        while after < len(statement) and statement[after].isspace():
            after += 1
        if before >= 0 and statement[before] == "(" and after < len(statement) and statement[after] == ")":
            places.append(at)
            at = statement.find(text, end)
        else:
            at = statement.find(text, at + 1)
    return places


def _replaced(statement, text, places, reference):
    pieces, last = [], 0
    for at in places:
        pieces += [statement[last:at], reference]
        last = at + len(text)
    pieces.append(statement[last:])
    return "".join(pieces)


def shared_plans_named(conn, node, statement):
    """`statement`, which reads `node`'s plan, with each sub-plan below `node` that it writes
    as a whole subquery in more than one place named once in a WITH and read by name; the
    same text where nothing repeats, or where the connection's dialect writes no named
    queries."""
    if not names_queries(conn._dialect):
        return statement
    shared = _read_more_than_once(node)
    # A dialect that escapes the backslash in a literal writes a quote there as \\' too.
    backslash_escapes = conn.format_value("\\") != "'\\'"
    statement = _read_in_one_form(statement, shared, backslash_escapes)
    names, queries = [], []
    for text in _combined_texts(shared, backslash_escapes):
        places = _whole_subqueries(statement, text)
        held = [_whole_subqueries(query, text) for query in queries]
        if len(places) + sum(len(found) for found in held) < 2:
            continue
        name = query_name("_MARLIX_SHARED_", text)
        reference = "SELECT * FROM " + conn.format_name(name)
        statement = _replaced(statement, text, places, reference)
        queries = [_replaced(query, text, found, reference) if found else query for query, found in zip(queries, held)]
        # A shorter text is read by the longer ones named before it, never the other way: it
        # goes first.
        names.insert(0, name)
        queries.insert(0, text)
    if not names:
        return statement
    # The statement may open with a WITH of its own: it is read as a subquery of this one's.
    reader = "SELECT * FROM " + conn._dialect.generate_subselect_expression(statement)
    return conn._dialect.generate_named_queries_statement(names, queries, reader)
