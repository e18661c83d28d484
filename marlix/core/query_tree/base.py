"""The node base of the query tree: the dependency record, the abstract node, the class hook
that memoises seven node operations per node and frames the SQL in optional comments, and
the guard against operations over two connections."""

from __future__ import annotations

import copy
import functools
import logging
import os
import sys
from abc import ABC, abstractmethod
from dataclasses import dataclass
from typing import Any, Mapping, Sequence

import numpy as np
import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.dataframequerytreehelper import dtypes_series
from marlix.core.error_codes import MarlixError, make_exception

# Every part of the query-tree package logs as the one module the rest of the system knows.
logger = logging.getLogger("marlix.core.query_tree")

# The standard unbounded memoiser; the row conditions memoise their SQL text with it.
cache = functools.cache


def not_built(owner, name):
    """The error of an operation whose body belongs to a part of the query tree that is not
    written yet: a coded not-implemented error, never a silent value."""
    if isinstance(owner, str):
        owner_text = owner
    else:
        owner_text = owner.__name__ if isinstance(owner, type) else type(owner).__name__
    code = {
        "generate_sql": MarlixError.QUERY_TREE_GENERATE_SQL_NOT_IMPLEMENTED,
        "data_hash": MarlixError.QUERY_TREE_DATA_HASH_NOT_IMPLEMENTED,
    }.get(name, MarlixError.QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED)
    return make_exception(NotImplementedError, code, f"Internal error: {owner_text} does not implement {name}")


class RowsSelectedError(RuntimeError):
    """A node that selects rows has no conditions to offer a parent: they would read the rows
    it leaves out. A parent that can do without catches this kind; anyone else sees the coded
    error."""


def log_generated_sql(node, sql, branch=""):
    """The debug line every node writes when it generates its SQL; returns the SQL. `branch`
    names the way a node with several forms of statement took."""
    method = sys._getframe(1).f_code.co_name
    indent = "\n                " if branch else "\n            "
    logger.debug(f"{type(node).__name__}.{method}{branch}{indent}{sql}")
    return sql


def with_row_ids_as_numbers(node, sql):
    """`sql`, the rows of `node` ordered by the engine's own row ids, with those order values
    written as whole numbers that compare as the row ids do (the dialect's form of them): for
    a reader that only compares order values, and reads no position or label. The data columns,
    the other label columns and the markers of made NULLs are kept."""
    conn = node._conn
    order = node.get_order_column_name()
    kept_names = [*node.get_column_names(), *(name for name in node.get_row_labels_column_names() if name != order)]
    kept_names += [marker for marker, _ in node.made_missing_rows() or () if marker not in kept_names]
    number = conn._dialect.generate_physical_row_id_as_number(conn.format_name(order))
    items = [*conn.format_names_list(kept_names), number + " AS " + conn.format_name(order)]
    return "SELECT " + ", ".join(items) + " FROM " + conn._dialect.generate_subselect_expression(sql)


def throw_exception_on_cross_database_operations():
    raise make_exception(
        NotImplementedError,
        MarlixError.CROSS_DATABASE_QUERIES_NOT_SUPPORTED,
        "Marlix does not support cross-database operations yet.",
    )


_CACHEABLE_NODE_METHODS = (
    "get_order_column_name",
    "get_order_keys",
    "carried_order_keys",
    "order_offset",
    "generate_sql",
    "get_column_names",
    "get_column_types",
    "get_row_labels_column_names",
    "columns",
    "dtypes",
)

# The other forms of a node's SQL, for readers that need less than its statement (rows in any
# order, ordered by keys): kept per node like its statement, on the nodes that write them. A
# merge of merges asks each input's form for its own forms and for the probes around it.
_CACHEABLE_NODE_FORMS = (
    "generate_sql_in_any_order",
    "generate_sql_in_key_order",
    "generate_sql_in_compared_order",
    "generate_sql_in_group_key_order",
    "generate_sql_by_input_rows",
    "generate_sql_in_any_order_over_numbered_inputs",
    "generate_sql_in_key_columns",
)

# Operations whose results (lists of immutable conditions or texts) are kept per node and
# handed out as new lists of the same items.
_SHARED_RESULT_NODE_METHODS = ("get_predicates", "get_expressions")
# Memoised methods whose answer is a fact of the user's tables as they are now.
_CACHED_WHILE_TABLE_UNCHANGED = ("order_offset",)

# What a memo slot holds before its first computation (None is a result like any other).
_NOT_COMPUTED = object()

# Values nobody can change in place: a memo hands them out as they are.
_UNCHANGEABLE = (str, bytes, int, float, bool, type(None), type, np.dtype, pandas.api.extensions.ExtensionDtype)


# Whether values of a type are unchangeable, by the type itself: asked of every item of every
# memoised list, an isinstance test against the whole tuple would cost more than the copy.
_unchangeable_types = {}


def _is_unchangeable(value):
    return _is_unchangeable_kind(type(value))


def _is_unchangeable_kind(kind):
    known = _unchangeable_types.get(kind)
    if known is None:
        known = _unchangeable_types[kind] = issubclass(kind, _UNCHANGEABLE)
    return known


def _private_copy(value):
    """A copy of a memoised result that its caller may change without changing the memo. A
    text, a dtype or a list of them (the common results) needs no deep copy."""
    if _is_unchangeable(value):
        return value
    if type(value) is list and all(map(_is_unchangeable, value)):
        return list(value)
    if type(value) is tuple and all(map(_is_unchangeable, value)):
        return value
    if isinstance(value, pandas.Index) or (
        isinstance(value, pandas.Series) and all(map(_is_unchangeable, value))
    ):
        # A new object over the same unchangeable items (labels, dtypes): nothing a caller does
        # to it reaches the memo, and no item needs copying.
        return value.copy()
    return copy.deepcopy(value)


def _as_it_is(value):
    return value


def _copied(value):
    return value.copy()


def _all_unchangeable(values):
    # By the kinds of the items, gathered without a Python call per item.
    return all(map(_is_unchangeable_kind, set(map(type, values))))


def _copier_of(value):
    """How copies of the memoised `value` are handed out, worked out once when it is stored:
    asked at every read, the test of each item of a list of a plan's columns would cost the
    number of columns at every step that reads them."""
    if _is_unchangeable(value) or (type(value) is tuple and _all_unchangeable(value)):
        return _as_it_is
    if type(value) is list and _all_unchangeable(value):
        return list
    if isinstance(value, pandas.Index) or (isinstance(value, pandas.Series) and _all_unchangeable(value)):
        return _copied
    return _private_copy


# Operations a node computes from its inputs' results: asked of a plan of many steps for the
# first time, each node would ask its input in turn, one call deeper per step, past Python's
# recursion limit (a column reassigned a few hundred times).
_COMPUTED_INPUTS_FIRST = (
    "generate_sql",
    "get_column_names",
    "get_column_types",
    "get_row_labels_column_names",
    "get_order_keys",
    "order_offset",
)


def _inputs_read_by(node, name):
    """The inputs of `node` whose `name` its own `name` reads: all of them, unless the node
    says fewer (`_inputs_read_for`). Computing an answer no one reads costs as much as one read:
    a selection by a key reads only the key's conditions, and the key's statement, which holds
    the whole plan below it once more, would be written at every step of a chain of them."""
    chosen = getattr(node, "_inputs_read_for", None)
    if chosen is not None:
        inputs = chosen(name)
        if inputs is not None:
            return inputs
    dependency = node.depends_on()
    return () if dependency is None else dependency.parents


def _compute_inputs_first(node, name, slot):
    """Computes `name` for the inputs of `node` that have not computed it, those nearest the
    tables first, without recursion: each input then finds its own inputs' results memoised."""
    pending, entered = [(node, False)], set()
    while pending:
        current, inputs_done = pending.pop()
        if inputs_done:
            if current is not node and getattr(current, slot, None) is _NOT_COMPUTED:
                try:
                    getattr(current, name)()
                except Exception:  # noqa: BLE001 - the reader asks again, and meets the error, if it needs the answer
                    # An input whose reader does not ask it (a value grafted as an expression)
                    # may have no answer to give.
                    pass
            continue
        if id(current) in entered:
            continue
        entered.add(id(current))
        pending.append((current, True))
        for parent in _inputs_read_by(current, name):
            if getattr(parent, slot, None) is _NOT_COMPUTED and id(parent) not in entered:
                pending.append((parent, False))


def _cache_cacheable_node_methods(cls) -> None:
    """Query-tree nodes have a stateless interface: every public operation returns the same
    result for the same inputs. This rewrites the operations of `cls` that take no arguments
    into versions computed once per node and then handed out as copies the caller may change.
    It runs per class, because each node class implements those operations in its own way.

    `cls` is the node class to rewrite."""

    def share_method(name):
        # A node's conditions and expressions are built from its input's, so without a memo a
        # plan of n steps would build every ancestor's again at each step. The conditions never
        # change once built: the memo hands out a new list of the same ones.
        member = getattr(cls, name)
        if getattr(member, "_marlix_shared", False):
            return
        slot = f"_{name}_shared"
        setattr(cls, slot, _NOT_COMPUTED)

        @functools.wraps(member)
        def shared_method(self):
            stored = self.__dict__.get(slot, _NOT_COMPUTED)
            if stored is _NOT_COMPUTED:
                _compute_inputs_first(self, name, slot)
                stored = member(self)
                self.__dict__[slot] = stored
            return list(stored)

        shared_method._marlix_shared = True
        setattr(cls, name, shared_method)

    def cache_method(name):
        member = getattr(cls, name)
        if getattr(member, "__isabstractmethod__", False):
            raise make_exception(
                RuntimeError,
                MarlixError.QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                f"Internal error: {cls} does not implement {name}",
            )
        slot = f"_{name}_cache"
        # How the memo is copied (see `_copier_of`); named as a memo, so that a node copied
        # without its memos drops it too.
        copier_slot = f"_{name}_copier_cache"
        setattr(cls, slot, _NOT_COMPUTED)
        is_property = isinstance(member, property)
        compute = member.fget if is_property else member

        @functools.wraps(compute)
        def cached_method(self):
            stored = getattr(self, slot)
            if stored is _NOT_COMPUTED:
                if name in _COMPUTED_INPUTS_FIRST:
                    _compute_inputs_first(self, name, slot)
                stored = compute(self)
                if name == "generate_sql":
                    from marlix.core.query_tree.deep_plans import kept_shallow

                    stored = kept_shallow(self, stored)
                setattr(self, slot, stored)
                copier = self.__dict__[copier_slot] = _copier_of(stored)
                return copier(stored)
            return self.__dict__.get(copier_slot, _private_copy)(stored)

        @functools.wraps(compute)
        def cached_while_table_unchanged(self):
            # An order offset of rows of a user's table read in place holds only while the
            # table is unchanged: a delete leaves gaps among its row ids. Not knowing one (None)
            # is always true, and kept.
            stored = getattr(self, slot)
            if stored is _NOT_COMPUTED or (stored[0] is not None and not count_holds(self, stored[1], confirm=False)):
                value = compute(self)
                stored = (value, None if value is None else count_version(self))
                setattr(self, slot, stored)
            return stored[0]

        if name in _CACHED_WHILE_TABLE_UNCHANGED:
            setattr(cls, name, cached_while_table_unchanged)
            return
        setattr(cls, name, property(cached_method) if is_property else cached_method)

    for name in _CACHEABLE_NODE_METHODS:
        cache_method(name)
    for name in _CACHEABLE_NODE_FORMS:
        if callable(getattr(cls, name, None)):
            cache_method(name)
    for name in _SHARED_RESULT_NODE_METHODS:
        share_method(name)


def embed_node_info(query_generator):
    @functools.wraps(query_generator)
    def func_wrapper(self, *args, **kwargs):
        query = query_generator(self, *args, **kwargs)
        if os.environ.get("DEBUG_EMBED_QUERY_NODE_INFO", "").lower() == "true":
            class_name = type(self).__name__
            query = f"\n /* {class_name} begin */ \n {query} \n /* {class_name} end */"
        return query

    return func_wrapper


@dataclass(frozen=True)
class OrderKey:
    """One key of a node's row order: a column of the node, its direction and where its
    missing values go. A node whose rows are in the order of its order column has that
    column as its one key; a sort may leave its own keys, so that a later top-N is written
    over them and nothing numbers the rows first."""

    column_name: str
    ascending: bool = True
    na_last: bool = True


# A key of a row order is frozen: a memo hands out a list of them without copying each.
_UNCHANGEABLE = (*_UNCHANGEABLE, OrderKey)


@dataclass(frozen=True, init=False)
class QueryTreeNodeDependency:
    parents: Sequence[QueryTreeNode]

    def __init__(self, *, parents: Sequence[QueryTreeNode] = (), extras: Mapping[str, Any] | None = None):
        object.__setattr__(self, "parents", parents)
        object.__setattr__(self, "_extras", {} if extras is None else dict(extras))
        self.__post_init__()

    def __post_init__(self):
        for parent in self.parents:
            assert _is_node_type(type(parent)), parent
        for key in self._extras:
            assert isinstance(key, str), key

    @property
    def extras(self):
        """The extras as text, which the visualiser shows. Made when asked for: walks of the
        tree read the parents of every node, and the text of an extra (a Series of dtypes)
        costs more than the walk."""
        return {key: str(value) for key, value in self._extras.items()}


# Whether instances of a type are nodes, by the type: every walk of a plan builds the dependency
# of each node it passes, and an isinstance test against the abstract class costs more than it.
_node_types = {}


def _is_node_type(kind):
    known = _node_types.get(kind)
    if known is None:
        known = _node_types[kind] = issubclass(kind, QueryTreeNode)
    return known


# The version of a count that no later ask can confirm: the count is asked again each time.
UNCONFIRMED = ("unconfirmed",)


def tables_read_in_place(node):
    """The user's tables that `node`'s rows are read from where they are, kept on the node."""
    kept = node.__dict__.get("_tables_read_in_place")
    if kept is None:
        table = getattr(node, "table_read_in_place", None)
        if table is not None:
            kept = frozenset(name for name in [table()] if name is not None)
        else:
            kept = frozenset().union(*(tables_read_in_place(parent) for parent in node.depends_on().parents))
        node._tables_read_in_place = kept
    return kept


def columns_read_in_place(node):
    """(table, the columns its read found, as the connection signs them) of each read in place
    of a user's table that `node`'s rows come from, kept on the node."""
    # Walked without recursion: asked first at a fetch, of a plan of thousands of steps.
    pending = [node]
    while pending:
        top = pending[-1]
        if "_columns_read_in_place" in top.__dict__:
            pending.pop()
            continue
        own = getattr(top, "read_in_place_columns", None)
        parents = [] if own is not None else top.depends_on().parents
        unknown = [parent for parent in parents if "_columns_read_in_place" not in parent.__dict__]
        if unknown:
            pending.extend(unknown)
            continue
        top._columns_read_in_place = (
            frozenset(own()) if own is not None else frozenset().union(*(p._columns_read_in_place for p in parents))
        )
        pending.pop()
    return node._columns_read_in_place


def count_version(node):
    """What a count of `node`'s rows (or the order offset of a table's rows) depends on: the
    versions of the user's tables it reads in place, as the connection tells them; None where
    it reads none (the count holds for ever)."""
    tables = tables_read_in_place(node)
    return node._conn.tables_version(tables) if tables else None


def count_holds(node, version, confirm):
    """Whether what was found at `version` still holds; with `confirm`, a statement may ask."""
    return version is None or (version is not UNCONFIRMED and node._conn.version_holds(version, confirm))


class QueryTreeNode(ABC):
    # The number of rows, once the database has counted them (see `known_row_count`), and the
    # versions of the user's tables it was counted at (see `count_version`).
    _row_count = None
    _row_count_version = None

    def __init__(self, conn, order_column_name=""):
        self._order_column_name = __MARLIX_ORDER_COLUMN_NAME__
        if len(order_column_name) != 0:
            self._order_column_name = order_column_name
        self._conn = conn

    def __str__(self):
        from marlix.core.debug_vis import MARLIX_SHOW_FORMATTED_SQL

        return MARLIX_SHOW_FORMATTED_SQL(self)

    @abstractmethod
    def generate_sql(self) -> str:
        raise make_exception(
            NotImplementedError,
            MarlixError.QUERY_TREE_GENERATE_SQL_NOT_IMPLEMENTED,
            f"Internal error: {type(self)} does not implement generate_sql",
        )

    def made_missing_rows(self):
        """((column, {column name: values}), ...) where the node's statement carries columns
        telling which of its NULLs an operation made missing where pandas shows NaN (a union's
        rows of the inputs lacking a text column, told by the input each row came from; a union
        of such unions carries its inputs' columns too): a NULL of a named column on a row whose
        value in one of those columns is among its values is such a one. None where it carries
        none. Walked down without recursion, and kept on each node walked: a plan may chain
        thousands of nodes that pass the columns on, each of which asks while it writes its
        statement."""
        passing, node = [], self
        while "_made_missing_cache" not in node.__dict__ and node._made_missing_input() is not None:
            passing.append(node)
            node = node._made_missing_input()
        marks = node.__dict__.get("_made_missing_cache", _NOT_ASKED)
        if marks is _NOT_ASKED:
            marks = node._own_made_missing_rows()
            node._made_missing_cache = marks
        for upper in reversed(passing):
            marks = None if marks is None else upper._kept_made_missing(marks)
            upper._made_missing_cache = marks
        return marks

    def _made_missing_input(self):
        """The input whose marker column (see `made_missing_rows`) the statement carries on; None
        by default: no node above a union carries it."""
        return None

    def _own_made_missing_rows(self):
        """The marker column the node's own statement makes (see `made_missing_rows`)."""
        return None

    def _kept_made_missing(self, marks):
        """Of the input's marks, those of the columns the node keeps; None where none."""
        return marks

    def generate_fetch_sql(self):
        """(statement, ORDER BY list over its columns) of this node's rows fetched: by default
        the node's own statement and None, for the order of its order keys. A node whose rows
        a fetch can put in order more cheaply than its statement does gives its own form."""
        return self.generate_sql(), None

    def __init_subclass__(cls, *args, **kwargs) -> None:
        super().__init_subclass__(*args, **kwargs)
        # The memo wraps the comment wrapper, so the memoised text is the framed one.
        cls.generate_sql = embed_node_info(cls.generate_sql)
        _cache_cacheable_node_methods(cls)

    def get_order_column_name(self):
        return self._order_column_name

    def get_row_labels_column_names(self) -> list[str]:
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def get_order_and_labels_column_strings(self):
        return self._conn.get_order_and_labels_column_strings(self)

    # --- row order and row counts ----------------------------------------------------------
    #
    # Rows have an order, not stored positions. The order column orders a node's rows and may
    # have gaps (the engine's row id, the values a filter kept); positions are numbered only
    # where an operation needs them. A node that keeps its input's rows, in the input's order
    # and with the input's order values, names that input in `_same_rows_input`; the order
    # and the row count then carry over without any SQL.

    def _same_rows_input(self):
        """The input whose rows, order values and order this node keeps, or None."""
        return None

    def rewritable_over(self, source):
        """Whether a copy of this node that reads another input in place of `source`
        (`_over_other_input`) computes from it what this node computes from `source`: the
        node reads `source` alone, as its `_input_node`, and computes its rows in SQL."""
        return source is getattr(self, "_input_node", None) and [id(p) for p in self.depends_on().parents] == [id(source)]

    def _order_values_input(self):
        """The input whose order values, in their order, this node's rows keep (all of them or
        fewer), or None."""
        return self._same_rows_input()

    def order_is_row_id(self):
        """Whether the order column is the engine's own row id of a table read in place, so
        that a bound on it can narrow the reading of the table."""
        source = self._order_values_input()
        return source is not None and source.order_is_row_id()

    def order_offset(self):
        """k when the order column holds k, k+1, ..., k+n-1 in row order (the rows' positions
        shifted by k), so that a position can be turned into an order value without numbering
        the rows; None when that is not known."""
        source = self._same_rows_input()
        return None if source is None else source.order_offset()

    def get_order_keys(self):
        """The keys that give this node's row order, as `OrderKey` records over its own
        columns. They are the input's keys where those columns are still here, else the
        order column."""
        source = self._order_values_input()
        if source is not None:
            keys = source.get_order_keys()
            if all(self._has_column(key.column_name) for key in keys):
                return keys
        return [OrderKey(self.get_order_column_name())]

    def carried_order_keys(self):
        """The columns beside the data, label and order columns by which, after the order
        column, the rows are ordered, where they are a join's rows ordered by keys held as
        columns (`rows_in_key_columns`) and the node's statement carries them on: none by
        default. Walked down without recursion: a plan may chain thousands of projections."""
        node = self
        while node.carries_order_keys():
            node = node._input_node
        return node._own_carried_order_keys()

    def _own_carried_order_keys(self):
        return []

    def carries_order_keys(self):
        """Whether the node's statement carries on its input's `carried_order_keys`, each row's
        beside the columns it computes from that row alone."""
        return False

    def _has_column(self, name):
        return (
            name == self.get_order_column_name()
            or name in self.get_row_labels_column_names()
            or name in list(self.get_column_names())
        )

    def known_row_count(self):
        """The number of rows, when it is known without running a statement, else None. A count
        of rows of the user's tables read in place is known only while the connection can tell,
        with no statement, that those tables are unchanged since it was counted."""
        count = self._kept_row_count()
        if count is not None:
            return count
        source = self._same_rows_input()
        return None if source is None else source.known_row_count()

    def rows_at_most(self):
        """The most rows the node can have, known without running a statement, or None: the
        least bound of the nodes whose order values its rows keep (each such node keeps some or
        all of its input's rows), each node's own (a count it remembers, a run of positions,
        a single row), walked without recursion: `known_row_count` asks its input, one call
        deeper per step, past Python's recursion limit in a plan of a few thousand steps."""
        most, node = None, self
        while node is not None:
            bound = node._own_rows_at_most()
            if bound is not None and (most is None or bound < most):
                most = bound
            node = node._order_values_input()
        return most

    def _own_rows_at_most(self):
        """The most rows the node has by itself, whatever its input holds, or None."""
        return self._kept_row_count()

    def known_to_have_rows(self):
        """Whether the node is known to have a row without running a statement (a count, or
        what the read probe of its table found); None when that is not known."""
        count = self.known_row_count()
        if count is not None:
            return count > 0
        source = self._same_rows_input()
        if source is not None:
            return source.known_to_have_rows()
        # A node of as many rows as an input has (a union renumbered) or of the rows of
        # inputs stacked (a union) has a row where they have.
        counted = self.row_count_from_input()
        if counted is not None and counted[1] > 0:
            return counted[0].known_to_have_rows()
        stacked = self.row_count_from_inputs()
        if not stacked:
            return None
        answers = [node.known_to_have_rows() for node in stacked]
        if True in answers:
            return True
        return False if all(answer is False for answer in answers) else None

    def row_count_from_input(self):
        """(input, factor) when this node has `factor` rows for each row of `input`, so that
        counting the input counts this node; else None. A node that keeps its input's rows
        has one for each."""
        source = self._same_rows_input()
        return None if source is None else (source, 1)

    def row_count_from_inputs(self):
        """The inputs whose rows this node stacks, one row for each, so that their counts add
        up to this node's; else None."""
        return None

    def _kept_row_count(self):
        """The count remembered, where it still holds with no statement asked; else None."""
        if self._row_count is not None and count_holds(self, self._row_count_version, confirm=False):
            return self._row_count
        return None

    def remembered_row_count(self):
        """The count remembered, where the tables it was counted from are confirmed unchanged
        (a statement may ask); else None."""
        if self._row_count is not None and count_holds(self, self._row_count_version, confirm=True):
            return self._row_count
        return None

    def remember_row_count(self, count):
        self._row_count = int(count)
        self._row_count_version = count_version(self)

    @abstractmethod
    def get_column_names(self):
        pass

    @abstractmethod
    def get_column_types(self):
        pass

    def get_expressions(self):
        predicates = self.get_predicates()
        if len(predicates) == 0:
            return []
        return [str(predicate) for predicate in predicates]

    def get_predicates(self):
        return []

    @property
    def dtypes(self) -> pandas.Series:
        if isinstance(self.get_column_types(), pandas.Series):
            raise make_exception(
                AssertionError,
                MarlixError.NODE_COLUMN_TYPES_AS_SERIES,
                f"Column types are a pandas.Series object for node {type(self)}",
            )
        return dtypes_series(self.get_column_types(), self.get_column_names())

    @property
    def columns(self) -> pandas.Index:
        return pandas.Index(self.get_column_names())

    def same_plan_as(self, other):
        """Whether `other` is this plan: this very node, or (for a node kind that says so) a
        node of the same kind with the same parameters over the same plan. The values of two
        equal plans are the same columns of the same rows."""
        return other is self

    @abstractmethod
    def data_hash(self):
        raise make_exception(
            NotImplementedError,
            MarlixError.QUERY_TREE_DATA_HASH_NOT_IMPLEMENTED,
            f"Internal error: {type(self)} does not implement data_hash",
        )

    @abstractmethod
    def depends_on(self) -> QueryTreeNodeDependency:
        pass


# What a node's memo of its marks holds before they are asked.
_NOT_ASKED = object()


# Among a mark's values (see `QueryTreeNode.made_missing_rows`), the marker's NULL: a join's
# rows without a partner hold NULL in the column the other side carries, 1 elsewhere.
MARKER_NULL = None

# The value a marker's NULL is carried as once a node makes the marker a data column of its
# own (a union, whose inputs without the column hold NULL there; a join over the node).
MARKER_NULL_AS_DATA = -1


def made_missing_as_data(made):
    """{name: values} of a mark (see `QueryTreeNode.made_missing_rows`) once its marker is
    carried as data (see `with_markers_as_columns`): the marker's NULL as `MARKER_NULL_AS_DATA`."""
    return {
        name: frozenset(MARKER_NULL_AS_DATA if value is MARKER_NULL else value for value in values)
        for name, values in made.items()
    }


def made_missing_of_columns(marks, kept):
    """Of `marks` (see `QueryTreeNode.made_missing_rows`), those of the columns that `kept`
    holds, under the names it maps them to; None where none is left."""
    kept_marks = []
    for marker, made in marks:
        named = {kept[name]: values for name, values in made.items() if name in kept}
        if named:
            kept_marks.append((marker, named))
    return tuple(kept_marks) or None


class InputRowLabels:
    """For a node over one input (`_input_node`) whose row labels are its input's."""

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()


class HashedAsInput:
    """For a node over one input (`_input_node`) whose values are hashed as its input's: what
    it adds is told apart by its `depends_on`."""

    def data_hash(self):
        return self._input_node.data_hash()


class InputColumns:
    """For a node over one input (`_input_node`) whose data columns and their dtypes are its
    input's."""

    def get_column_names(self):
        return list(self._input_node.get_column_names())

    def get_column_types(self):
        return self._input_node.get_column_types()


class RowsKeptOfInput:
    """For a node that keeps some of its input's rows (`_input_node`) in their order, with
    their order values (gaps where rows were left out)."""

    def _order_values_input(self):
        return self._input_node

    def get_predicates(self):
        # Its rows are not the input's: a parent cannot inline the input's expressions.
        return []

    def get_expressions(self):
        return []


class SameRowsAsInput:
    """For a node that keeps its input's rows, their order values and their order (see
    `QueryTreeNode._same_rows_input`)."""

    def _same_rows_input(self):
        return self._input_node
