"""Statements of plans of many steps, kept shallow.

Each step embeds its input's statement as a subquery, so a plan of a thousand steps nests a
thousand subqueries, past what the databases parse (DuckDB stops at a depth of 1,000,
PostgreSQL's parser runs out of stack). Every `STEPS_PER_NAMED_QUERY` steps the statement so
far becomes a named query of a WITH, and the steps above read it by name: the text then nests
only as deep as the steps between two names. A named query is read as the subquery it
replaces (the databases inline a query named once), so the answer and the work are the same.

A node's statement with its named queries is still one whole statement: the node above finds
it verbatim in its own statement and takes its names up into its own WITH, so the names stay
in one list at the top however many there are."""

from __future__ import annotations

import hashlib
from dataclasses import dataclass

# Steps between two named queries: each step nests a few subqueries at most, far below the
# databases' limits for a run of this many.
STEPS_PER_NAMED_QUERY = 64

_RECORD = "_deep_plan_record"


@dataclass(frozen=True)
class _Named:
    """A node's statement as named queries: `names` and `queries` in the order they read each
    other, `statement` the whole statement that the node gave, which reads the last name."""

    names: tuple
    queries: tuple
    statement: str
    reference: str


@dataclass(frozen=True)
class _Record:
    # Steps since the nearest named queries below, and those named queries (the nodes' records
    # nearest the tables on each path that are named).
    depth: int
    named_below: tuple


def node_inputs(node):
    """The nodes `node` reads, as its dependency lists them."""
    try:
        dependency = node.depends_on()
    except Exception:  # noqa: BLE001 - a node without a dependency has no inputs to count
        return ()
    return () if dependency is None else tuple(dependency.parents)


def kept_shallow(node, statement):
    """`statement`, the SQL `node` generated, with the steps below it read from named queries
    where the steps since the last names reach `STEPS_PER_NAMED_QUERY`; the same text
    otherwise. The depth is kept on the node, read from its inputs' records, without recursion:
    the inputs' statements are generated first."""
    depth, below = 0, []
    statement_inputs = getattr(node, "_statement_inputs", None)
    parents = statement_inputs() if statement_inputs is not None else None
    for parent in node_inputs(node) if parents is None else parents:
        record = parent.__dict__.get(_RECORD)
        if record is None:
            continue
        if isinstance(record, _Named):
            candidates = (record,)
            depth = max(depth, 1)
        else:
            candidates = record.named_below
            depth = max(depth, record.depth + 1)
        for named in candidates:
            # By identity: the records hold whole statements, long to compare.
            if all(named is not other for other in below):
                below.append(named)
    if depth < STEPS_PER_NAMED_QUERY:
        node.__dict__[_RECORD] = _Record(depth, tuple(below))
        return statement
    dialect = getattr(getattr(node, "_conn", None), "_dialect", None)
    if dialect is None or not names_queries(dialect):
        node.__dict__[_RECORD] = _Record(depth, tuple(below))
        return statement
    names, queries = [], []
    for named in below:
        if named.statement not in statement:
            continue
        # The statement below, found verbatim, reads its last query by name; its own named
        # queries come up into this one's list.
        statement = statement.replace(named.statement, named.reference)
        for name, query in zip(named.names, named.queries):
            if name not in names:
                names.append(name)
                queries.append(query)
    # Named by its text: the same steps read on two sides of a join are one named query.
    name = query_name("_MARLIX_STEPS_", statement)
    reference = "SELECT * FROM " + node._conn.format_name(name)
    if name not in names:
        names.append(name)
        queries.append(statement)
    whole = dialect.generate_named_queries_statement(names, queries, reference)
    node.__dict__[_RECORD] = _Named(tuple(names), tuple(queries), whole, reference)
    return whole


def is_named(node):
    """Whether the statement `node` generated reads its steps from named queries."""
    return isinstance(node.__dict__.get(_RECORD), _Named)


def query_name(prefix, text):
    """The name of the named query `text`: the same text is given the same name, and other texts
    others, so that a connection that moves every named query of a statement to its top (and
    keeps each name once) reads each under its own name."""
    return prefix + hashlib.blake2b(text.encode(), digest_size=8).hexdigest() + "_"


def names_queries(dialect):
    """Whether the dialect writes named queries (a WITH inside a subquery): SQL Server's
    dialect does not, and keeps a plan's statement nested."""
    try:
        dialect.generate_named_queries_statement([], [], "")
    except (AttributeError, NotImplementedError):
        return False
    return True
