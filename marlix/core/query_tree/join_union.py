"""Join and union nodes: equi-joins, as-of merges, unions of rows and the renumbering of the
order column after a union. Each checks first that its inputs share one connection."""

from __future__ import annotations

import itertools

import numpy as np
import pandas

from marlix.core.common import (
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    UnionAllDataForDialect,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.projection import ChangeColumns
from marlix.core.query_tree.base import (
    HashedAsInput,
    InputColumns,
    QueryTreeNode,
    QueryTreeNodeDependency,
    log_generated_sql,
    made_missing_as_data,
    throw_exception_on_cross_database_operations,
    with_row_ids_as_numbers,
)


# The most order keys an input of a join ordered by keys as columns brings (`_input_in_key_columns`):
# an inner join holds each left key twice (its group's first row's too), so that a chain of
# joins would double them at each join; past these, the input's rows are numbered.
_MOST_KEY_COLUMNS = 8


def key_order_column_names(width):
    """The names of the order keys after the order column of rows ordered by `width` keys held
    as columns, as the dialect's join names them."""
    return [f"_MARLIX_ORDER_KEY_{i}_" for i in range(1, width)]


def _suffixed(name, suffix, taken):
    candidate = name + suffix
    while candidate in taken:
        candidate += suffix
    return candidate


def rename_input_columns(join_node):
    """Give every data column name both inputs have the left suffix on the left and the
    right suffix on the right (grown until free), and the two order columns distinct names,
    by putting renaming nodes over the inputs and rewriting the key lists. Returns the map
    of the renamed left columns. A side whose suffix is absent or empty keeps its names: an
    empty suffix never frees a name."""
    from marlix.core.query_tree.labels import RenameColumnsNode

    left_column_list = list(join_node._left.get_column_names())
    right_column_list = list(join_node._right.get_column_names())
    taken = set(left_column_list) | set(right_column_list)
    suffixes = join_node._suffixes if join_node._suffixes is not None else (None, None)
    left_suffix, right_suffix = suffixes[0], suffixes[1]
    left_map, right_map = {}, {}
    right_names = set(right_column_list)
    for name in left_column_list:
        if name not in right_names:
            continue
        if left_suffix:
            left_map[name] = _suffixed(name, left_suffix, taken)
        if right_suffix:
            right_map[name] = _suffixed(name, right_suffix, taken)

    original_left_order = join_node._left.get_order_column_name()
    original_right_order = join_node._right.get_order_column_name()
    same_order_names = original_left_order == original_right_order

    def mapped(names, renames):
        return [renames.get(name, name) for name in names]

    if left_map or same_order_names:
        join_node._left = RenameColumnsNode(join_node._conn, join_node._left, left_map, "LEFT_ORDER")
        if left_map:
            join_node._left_on = mapped(join_node._left_on, left_map)
            if getattr(join_node, "_left_by", None) is not None:
                join_node._left_by = mapped(join_node._left_by, left_map)
    if right_map or same_order_names:
        join_node._right = RenameColumnsNode(join_node._conn, join_node._right, right_map, "RIGHT_ORDER")
        if right_map:
            join_node._right_on = mapped(join_node._right_on, right_map)
            join_node._matched_fields = mapped(join_node._matched_fields, right_map)
            if getattr(join_node, "_right_by", None) is not None:
                join_node._right_by = mapped(join_node._right_by, right_map)
    return left_map


def common_key_dtype(left, right):
    """The name of the dtype two keys of these dtypes are compared in: their own where they
    are one (integers, floats, booleans, texts, times without a zone), float64 for an integer
    and a float; "" otherwise."""
    import numpy as np

    if not isinstance(left, np.dtype) or not isinstance(right, np.dtype):
        return ""
    if left == right and left.kind in "ifbOM":
        return str(left)
    if {left.kind, right.kind} == {"i", "f"} and np.dtype("float64") in (left, right):
        return "float64"
    return ""


def _as_key_list(keys):
    if isinstance(keys, str):
        return [keys]
    return [] if keys is None else list(keys)


# The columns in which a join carries the marks of the NULLs its inputs' plans made.
_JOIN_CARRIED_MARKER = "_JOINED_MADE_MISSING_{}_"


def _carry_inputs_markers(join_node):
    """{name: marks} of the columns that mark the NULLs the join's inputs made (see
    `QueryTreeNode.made_missing_rows`), which each input, put under a node that makes them data
    columns of fresh names, hands the join: the join lists its inputs' columns by name, and both
    inputs may carry a marker of one name (the union's input numbers)."""
    from marlix.core.query_tree.projection import with_markers_as_columns

    sides = [join_node._left.made_missing_rows() or (), join_node._right.made_missing_rows() or ()]
    if not any(sides):
        return {}
    taken = {*join_node._left.get_column_names(), *join_node._right.get_column_names()}
    taken |= {marker for marks in sides for marker, _ in marks}
    fresh = (name for name in map(_JOIN_CARRIED_MARKER.format, itertools.count()) if name not in taken)
    carried = {}
    for attribute, marks in zip(("_left", "_right"), sides):
        if marks:
            renamed = {marker: next(fresh) for marker, _ in marks}
            carried.update({renamed[marker]: made_missing_as_data(made) for marker, made in marks})
            setattr(join_node, attribute, with_markers_as_columns(join_node._conn, getattr(join_node, attribute), renamed))
    return carried


# The column of 1s a side of a join carries where the join marks the rows it leaves without a
# partner: NULL on those rows.
_JOIN_PARTNER_MARKER = "_JOIN_PARTNER_{}_"


def _holds_none_of_its_own(dtype):
    """Whether a column of objects of `dtype` may show a missing value of its own as None
    (texts, bytes, decimals, dates or truth values as read, or a union's texts holding one), beside which
    pandas shows a join's NaN."""
    from marlix.core.common import MadeMissing, booleans_showing_none, holds_booleans_as_objects

    if not isinstance(dtype, np.dtype) or dtype != np.dtype(object):
        return False
    if holds_booleans_as_objects(dtype):
        # Truth values with missing ones, which show None unless each shows NaN.
        return booleans_showing_none(dtype)
    metadata = dtype.metadata or {}
    if set(metadata) - {"missing", "values"} or metadata.get("values") not in (None, "bytes", "decimals", "dates"):
        return False
    missing = metadata.get("missing")
    return missing is None or isinstance(missing, MadeMissing) or missing == "none and nan"


def _mark_rows_without_partner(join_node):
    """{marker: {name: values}} (see `QueryTreeNode.made_missing_rows`) of the text columns of
    the sides a join leaves missing on rows without a partner (the right side of a left join,
    the left of a right join, both of an outer one): such a side carries a column of 1s, which
    the join leaves NULL on exactly those rows. pandas shows them as NaN beside the side's own
    None; the mark tells them apart in the join's own statement, with no probe."""
    attributes = [attribute for attribute, kinds in (("_left", ("right", "outer")), ("_right", ("left", "outer")))
                  if join_node._how in kinds]  # fmt: skip
    taken = {*join_node._left.get_column_names(), *join_node._right.get_column_names(), *join_node._carried_made_missing}
    # The sides' statements carry their own markers on beside their columns.
    taken |= {marker for side in (join_node._left, join_node._right) for marker, _ in side.made_missing_rows() or ()}
    fresh = (name for name in map(_JOIN_PARTNER_MARKER.format, itertools.count()) if name not in taken)
    marks = {}
    for attribute in attributes:
        side = getattr(join_node, attribute)
        names, dtypes = list(side.get_column_names()), list(side.get_column_types())
        texts = [
            name for name, dtype in zip(names, dtypes)
            if name not in join_node._carried_made_missing and _holds_none_of_its_own(dtype)
        ]  # fmt: skip
        if not texts:
            continue
        marker = next(fresh)
        marked, marks[marker] = _carrying_partner_marker(side, marker, texts)
        setattr(join_node, attribute, marked)
    return marks


def _fresh_partner_marker(*sides):
    """A name for a side's column of 1s (see `_carrying_partner_marker`) that no column of
    `sides`, nor a marker their statements carry, holds."""
    taken = {name for side in sides for name in side.get_column_names()}
    taken |= {marker for side in sides for marker, _ in side.made_missing_rows() or ()}
    return next(name for name in map(_JOIN_PARTNER_MARKER.format, itertools.count()) if name not in taken)


def _carrying_partner_marker(side, marker, texts):
    """`side` with a column of 1s named `marker`, which a join leaves NULL on exactly the rows
    it finds no partner for, and the mark of `texts` by it (see `QueryTreeNode.made_missing_rows`)."""
    from marlix.core.query_tree.base import MARKER_NULL

    conn = side._conn
    names, dtypes = list(side.get_column_names()), list(side.get_column_types())
    marked = ChangeColumns(
        conn, side, names + [marker], names + [conn.format_value_by_type(1)], dtypes + [np.dtype(np.int64)],
        side.get_order_column_name(),
    )  # fmt: skip
    return marked, {name: frozenset({MARKER_NULL}) for name in texts}


class EquiJoinNode(QueryTreeNode):
    def __init__(
        self,
        conn,
        left,
        right,
        how,
        left_on,
        right_on,
        suffixes,
        order_column_name="",
        use_db_index: bool = False,
        indicator: bool = False,
        nulls_equal: bool = True,
        mark_rows_without_partner: bool = False,
    ):
        """With `mark_rows_without_partner`, the join marks the NULLs its rows without a partner
        leave in text columns (see `_mark_rows_without_partner`)."""
        if left._conn != right._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn, order_column_name)
        self._left = left
        self._right = right
        self._left_on = _as_key_list(left_on)
        self._right_on = _as_key_list(right_on)
        self._use_db_index = use_db_index
        self._indicator = indicator
        self._matched_fields = [name for name in self._right_on if name in self._left_on]
        self._suffixes = suffixes
        self._how = how
        self._nulls_equal = nulls_equal
        rename_input_columns(self)
        self._carried_made_missing = _carry_inputs_markers(self)
        if mark_rows_without_partner:
            self._carried_made_missing.update(_mark_rows_without_partner(self))
        self._column_names = list(self._left.get_column_names()) + list(self._right.get_column_names())
        self._column_types = list(self._left.get_column_types()) + list(self._right.get_column_types())
        if indicator:
            self._column_names.append("_merge")
            # Texts naming each row's side, a category to pandas.
            self._column_types.append(pandas.CategoricalDtype(["left_only", "right_only", "both"]))

    def _on_positions(self):
        return (
            self._left_on == [self._left.get_order_column_name()]
            and self._right_on == [self._right.get_order_column_name()]
        )

    def generate_sql(self):
        return log_generated_sql(self, self._statement())

    def generate_sql_of_positions(self, start, limit):
        """The rows at positions `start` to `start + limit` of the join's order, numbered from
        `start`: the join reads only the input rows that lead to them, so the whole join is
        never numbered. None where the order values are the inputs' (a join on positions) or
        every row from `start` on is asked for."""
        if limit is None or self._on_positions():
            return None
        return log_generated_sql(self, self._statement(start, limit), ".positions")

    def generate_sql_of_last_rows(self, count):
        """The rows the join makes of the input rows its last `count` rows come from, numbered
        in its order (the last `count` are those of the whole join): a left or cross join's
        last left rows, a right join's last right rows, an inner join's rows of its last groups'
        keys. The whole join is never numbered. None where the dialect reads no join's first
        rows alone, for an outer join, or a join on positions or without keys."""
        if not self.has_sql_of_last_rows():
            return None
        return log_generated_sql(self, self._statement(0, int(count), from_end=True), ".last_rows")

    def has_sql_of_last_rows(self):
        """Whether `generate_sql_of_last_rows` writes this join's last rows."""
        dialect = self._conn._dialect
        if "joins_read_only_first_rows" in dialect.refused_operations or not dialect.joins_read_only_first_rows():
            return False
        if self._on_positions() or self._how == "outer":
            return False
        return self._how != "inner" or bool(self._left_on)

    def generate_sql_in_any_order(self):
        """The joined rows unnumbered, for a reader that does not follow their order: numbering
        them in pandas' order costs windows over every joined row. None where the order values
        are the inputs' (a join on positions), which cost nothing."""
        if self._on_positions():
            return None
        return log_generated_sql(self, self._statement(in_any_order=True), ".any_order")

    def generate_sql_in_key_order(self):
        """The joined rows with the arrays of their order keys (the left order value then the
        right one, as pandas orders the kind of join) as order values in place of positions,
        for a reader that compares order values and reads no label: numbering them costs a
        window over every joined row. None where the order values are the inputs' (a join on
        positions), where an outer join's order needs more than its keys, and where the
        dialect numbers every join."""
        if self._on_positions() or self._how == "outer" or not self._conn._dialect.orders_joins_by_key_arrays():
            return None
        return log_generated_sql(self, self._statement(in_key_order=True), ".key_order")

    def generate_sql_in_key_columns(self):
        """(SQL, names) of the joined rows ordered by their order keys held as columns of their
        own (`orders_joins_by_key_columns`): the order value the first key, the others after it
        in the columns `names` names, each input's own keys among them where it is a join read
        so too (`rows_in_key_columns`): for a reader that orders the rows by them all and reads
        no position or label, where numbering them would sort every joined row. None where the
        order values are the inputs' (a join on positions), for an outer join, and where the
        dialect carries no such keys."""
        dialect = self._conn._dialect
        if self._on_positions() or self._how == "outer" or "orders_joins_by_key_columns" in dialect.refused_operations:
            return None
        if not dialect.orders_joins_by_key_columns():
            return None
        left_sql, left_keys = self._input_in_key_columns(self._left, self._left_on)
        right_sql, right_keys = self._input_in_key_columns(self._right, self._right_on)
        statement = self._statement(
            in_key_order=True, key_columns=(left_sql, left_keys, right_sql, right_keys)
        )
        left_width, right_width = len(left_keys) + 1, len(right_keys) + 1
        # As the dialect orders them: an inner join's groups first, by their first left row.
        grouped = self._how == "inner" and bool(self._left_on)
        width = left_width + right_width + (left_width if grouped else 0)
        return log_generated_sql(self, statement, ".key_columns"), key_order_column_names(width)

    def _input_in_key_columns(self, side, keys):
        """(SQL, its order keys after its order column) of one input for the joined rows ordered
        by keys as columns: a join below read so too where nothing between reads its labels or
        order values and its keys are few; else the input's rows as they are numbered."""
        from marlix.core.query_tree.select_nodes import rows_in_key_columns

        rows = None if self._reads_order_or_labels_of(side, keys) else rows_in_key_columns(side)
        if rows is not None and len(rows.carried_order_keys()) < _MOST_KEY_COLUMNS:
            return rows.generate_sql(), rows.carried_order_keys()
        # Order values that compare as the rows' positions do serve as well as those; the
        # engine's row ids too, which the columns hold as they are (an array holds numbers).
        compared = self._input_sql_in_compared_order(side, keys)
        return (side.generate_sql() if compared is None else compared), []

    def generate_sql_in_any_order_over_numbered_inputs(self):
        """The joined rows unnumbered, each input read as the numbered join reads it: for a
        reader in any order of a join whose numbered rows the same statement reads elsewhere.
        Both then join the same input rows in the same text, which the statement names once
        (`shared_plans_named`), where the form unnumbered throughout would join the tables once
        more. None where the order values are the inputs' (a join on positions)."""
        if self._on_positions():
            return None
        return log_generated_sql(
            self, self._statement(in_any_order=True, inputs_as_numbered=True), ".any_order_over_numbered"
        )

    def _reads_inputs_ordered_by_keys(self):
        """Whether the numbered join takes its inputs in the form ordered by the arrays of their
        order keys: where the dialect builds those at less cost than it numbers rows, and the
        order values are not the rows' positions (a join on positions)."""
        dialect = self._conn._dialect
        if self._on_positions() or not dialect.orders_joins_by_key_arrays():
            return False
        return "key_arrays_cost_less_than_numbering" not in dialect.refused_operations and bool(
            dialect.key_arrays_cost_less_than_numbering()
        )

    def _input_sql_in_key_order(self, side, keys):
        """(SQL, whether ordered by keys) of one input for the join's rows ordered by keys:
        ordered by its own keys too, unless its row labels or order values are read."""
        from marlix.core.query_tree.select_nodes import sql_in_key_order

        order = side.get_order_column_name()
        if self._reads_order_or_labels_of(side, keys):
            sql, in_key_order = side.generate_sql(), False
        else:
            sql, in_key_order = sql_in_key_order(side)
            compared = None if in_key_order else self._input_sql_in_compared_order(side, keys)
            if compared is not None:
                # Order values that compare as the rows' positions do serve as well as those.
                return compared, False
        if not in_key_order and side.order_is_row_id() and order not in keys:
            # The engine's own row ids order the rows as they stand; a key of the join's
            # order is a number (a join on row labels too: `update` aligns by them).
            sql = with_row_ids_as_numbers(side, sql)
        return sql, in_key_order

    def _input_sql_in_compared_order(self, side, keys):
        """The SQL of one input whose order values are whole numbers that compare as its
        rows' positions do (`sql_in_compared_order`), for the joined rows, which only compare
        them; None where it has no such form or its row labels or order values are read."""
        from marlix.core.query_tree.select_nodes import sql_in_compared_order

        return None if self._reads_order_or_labels_of(side, keys) else sql_in_compared_order(side)

    def _reads_order_or_labels_of(self, side, keys):
        """Whether the join reads the row labels or order values of one input `side` (joined on
        its labels, or with them among its `keys`): its rows then keep its own statement."""
        kept = {side.get_order_column_name(), __MARLIX_ORDER_COLUMN_NAME__, *side.get_row_labels_column_names()}
        return self._use_db_index or bool(kept.intersection(keys))

    def _input_sql_in_any_order(self, side, keys):
        """The SQL of one input for the join's rows in any order: unnumbered too, unless its
        row labels or order values are read (as keys, or as the labels the rows keep)."""
        from marlix.core.query_tree.select_nodes import sql_in_any_order

        return side.generate_sql() if self._reads_order_or_labels_of(side, keys) else sql_in_any_order(side)

    def generate_sql_by_input_rows(self):
        """An inner join's rows on keys that hold no missing value, unnumbered, each order value
        its left row's and each label its right row's, the inputs read as they are: for a reader
        that puts a few of the rows in the numbered join's order itself, finding each key's first
        left row for those rows alone (`sql_first_rows_over_join_groups`). None for any other join."""
        if not self.has_sql_by_input_rows():
            return None
        return log_generated_sql(self, self._statement(in_any_order=True, inputs_as_read=True), ".input_rows")

    def has_sql_by_input_rows(self):
        """Whether `generate_sql_by_input_rows` writes this join's rows: an inner join on keys
        that hold no missing value, not on positions nor labels."""
        keys_plain = all(dtype == "bool" or dtype.startswith("int") for dtype in self.key_dtypes())
        return self._how == "inner" and bool(self._left_on) and not self._on_positions() and not self._use_db_index and keys_plain

    def _statement(
        self, first_row=0, row_count=None, in_any_order=False, in_key_order=False, inputs_as_read=False, from_end=False,
        inputs_as_numbered=False, key_columns=None,
    ):  # fmt: skip
        left_sql = right_sql = None
        left_in_key_order = right_in_key_order = False
        left_keys = right_keys = None
        if inputs_as_read:
            pass
        elif key_columns is not None:
            left_sql, left_keys, right_sql, right_keys = key_columns
        elif in_any_order and row_count is None and not inputs_as_numbered:
            left_sql = self._input_sql_in_any_order(self._left, self._left_on)
            right_sql = self._input_sql_in_any_order(self._right, self._right_on)
        elif in_key_order and row_count is None:
            left_sql, left_in_key_order = self._input_sql_in_key_order(self._left, self._left_on)
            right_sql, right_in_key_order = self._input_sql_in_key_order(self._right, self._right_on)
        elif self._reads_inputs_ordered_by_keys():
            # Numbered, the joined rows read their inputs' order values only to compare them
            # (the window's ORDER BY, each key's first left row, the input rows a run of
            # positions comes from): a join below need not number its own rows for them.
            left_sql, _ = self._input_sql_in_key_order(self._left, self._left_on)
            right_sql, _ = self._input_sql_in_key_order(self._right, self._right_on)
        elif row_count is None:
            # Numbered, the joined rows compare their inputs' order values and read no more of
            # them: a group-by below need not number its groups for them.
            left_sql = self._input_sql_in_compared_order(self._left, self._left_on)
            right_sql = self._input_sql_in_compared_order(self._right, self._right_on)
        return self._conn.generate_join(
            self._left,
            self._right,
            self._column_names,  # the carried markers among them
            self._how,
            self._left_on,
            self._right_on,
            self._left.get_order_column_name(),
            self._right.get_order_column_name(),
            self._order_column_name,
            self.get_row_labels_column_names() if self._use_db_index else None,
            indicator=self._indicator,
            nulls_equal=self._nulls_equal,
            first_row=first_row,
            row_count=row_count,
            key_dtypes=self.key_dtypes(),
            in_any_order=in_any_order,
            left_sql=left_sql,
            right_sql=right_sql,
            in_key_order=(in_key_order, left_in_key_order, right_in_key_order),
            from_end=from_end,
            order_keys=None if key_columns is None else (left_keys, right_keys),
        )

    def columns_missing_on_some_rows(self, skipped=()):
        """{name: dtype} of the integer, boolean and object columns (other than `skipped`) that a
        row without a partner leaves missing, with the dtype pandas then gives them (float64,
        object, objects missing as NaN): a left join's right columns when some left row has no partner, a right
        join's left columns when some right row has none, both for an outer join. The join
        kind decides alone where no such column can be missing; else one probe, each of its
        tests stopping at the first row without a partner, decides."""
        from marlix.core.common import objects_taking_nan, text_made_missing_dtype
        from marlix.core.query_tree.base import MARKER_NULL
        from marlix.core.sql_connection.tables import widened_by_null

        left_may_miss = self._how in ("right", "outer")
        right_may_miss = self._how in ("left", "outer")

        def candidates(side, may_miss):
            """{name: a function giving its widened dtype} of the side's columns that change."""
            if not may_miss:
                return {}
            found = {}
            for name, dtype in zip(side.get_column_names(), side.get_column_types()):
                if name in skipped or name in self._carried_made_missing:
                    continue
                if name in partnerless:
                    # The join marks these rows; the side's own None is asked only where asked.
                    if not dtype.metadata:
                        told[name] = text_made_missing_dtype(lambda name=name, side=side: self._conn.holds_missing_values(side, [name]))
                    continue
                if widened_by_null(dtype) is not None:
                    found[name] = lambda dtype=dtype: widened_by_null(dtype)
                elif objects_taking_nan(dtype, lambda: False) is not dtype:
                    # Objects missing for want of a partner are NaN, beside the side's own None.
                    found[name] = lambda name=name, dtype=dtype, side=side: objects_taking_nan(
                        dtype, lambda: self._conn.holds_missing_values(side, [name])
                    )
            return found

        partnerless = {name for made in self._carried_made_missing.values() for name, values in made.items()
                       if MARKER_NULL in values}  # fmt: skip
        told = {}
        left_candidates = candidates(self._left, left_may_miss)
        right_candidates = candidates(self._right, right_may_miss)
        if not left_candidates and not right_candidates:
            return told
        left_rows_alone, right_rows_alone = self._conn.rows_without_partner(
            self, left_rows=bool(right_candidates), right_rows=bool(left_candidates)
        )
        widened = {}
        if right_rows_alone:
            widened.update(left_candidates)
        if left_rows_alone:
            widened.update(right_candidates)
        return {**told, **{name: widen() for name, widen in widened.items()}}

    def key_dtypes(self):
        """For each pair of keys, the name of the dtype both are compared in (the float64 of an
        integer and a float key), or "" where the inputs' columns do not tell one."""
        left_on, right_on = self.join_keys()
        left_types = dict(zip(self._left.get_column_names(), self._left.get_column_types()))
        right_types = dict(zip(self._right.get_column_names(), self._right.get_column_types()))
        dtypes = []
        for left_key, right_key in zip(left_on, right_on):
            dtypes.append(common_key_dtype(left_types.get(left_key), right_types.get(right_key)))
        return dtypes

    def join_keys(self):
        """The key columns of each input as the inputs name them (a key on positions is the
        input's order column)."""

        def named(keys, side):
            order = side.get_order_column_name()
            return [order if key == __MARLIX_ORDER_COLUMN_NAME__ else key for key in keys]

        return named(self._left_on, self._left), named(self._right_on, self._right)

    def get_column_names(self):
        if not self._carried_made_missing:
            return self._column_names
        return [name for name in self._column_names if name not in self._carried_made_missing]

    def get_column_types(self):
        if not self._carried_made_missing:
            return self._column_types
        return [t for name, t in zip(self._column_names, self._column_types) if name not in self._carried_made_missing]

    def _own_made_missing_rows(self):
        return tuple(self._carried_made_missing.items()) or None

    def return_metadata(self):
        pass

    def get_row_labels_column_names(self):
        if self._use_db_index:
            return self._left.get_row_labels_column_names()
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def known_to_have_rows(self):
        # A side whose every row is kept decides alone; one without rows leaves an inner join,
        # and a cross join, none; for the rest of the rows, the keys decide.
        known = super().known_to_have_rows()
        if known is not None:
            return known
        left, right = self._left.known_to_have_rows(), self._right.known_to_have_rows()
        if self._how == "left":
            return left
        if self._how == "right":
            return right
        if self._how == "outer":
            return True if True in (left, right) else (False if left is False and right is False else None)
        if False in (left, right):
            return False
        return True if self._how == "cross" and left and right else None

    def order_offset(self):
        # The rows are numbered from 0 in their order, except when joined on positions, where
        # they keep the inputs' order values.
        return None if self._on_positions() else 0

    def data_hash(self):
        hashes = [self._left.data_hash()]
        right_hash = self._right.data_hash()
        if right_hash != hashes[0]:
            hashes.append(right_hash)
        return hash(tuple(hashes))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._left, self._right], extras={"left_on": self._left_on, "right_on": self._right_on}
        )


class MergeAsOfNode(QueryTreeNode):
    """pandas' merge_asof: each left row, in the left's order, with the one right row nearest
    by the key in the direction asked, among the rows of equal by-columns and within the
    tolerance (or with missing right columns). `get_real_node` is the plan's root over it: the
    columns pandas keeps (a right key or by-column named as its left partner is dropped), the
    left's under their own names."""

    def __init__(
        self, conn, left, right, left_on, right_on, left_by, right_by, suffixes, tolerance, allow_exact_matches, direction
    ):
        if left._conn != right._conn:
            throw_exception_on_cross_database_operations()
        super().__init__(conn)
        self._left = left
        self._right = right
        self._left_on = _as_key_list(left_on)
        self._right_on = _as_key_list(right_on)
        self._left_by = _as_key_list(left_by)
        self._right_by = _as_key_list(right_by)
        self._suffixes = ("_x", "_y") if suffixes is None else type(suffixes)(suffixes)
        self._tolerance = tolerance
        self._allow_exact_matches = allow_exact_matches
        self._direction = direction
        # The right keys and by-columns named as their left partners, which pandas shows once.
        self._matched_fields = [
            right_name
            for left_name, right_name in zip(self._left_on + self._left_by, self._right_on + self._right_by)
            if left_name == right_name
        ]
        left_map = rename_input_columns(self)
        self._partner_marks = self._mark_rows_without_partner()
        restored = {new: old for old, new in reversed(list(left_map.items()))}
        left_columns = list(zip(self._left.get_column_names(), self._left.get_column_types()))
        right_columns = [
            (name, column_type)
            for name, column_type in zip(self._right.get_column_names(), self._right.get_column_types())
            if name not in self._partner_marks
        ]
        kept = [(name, restored.get(name, name), column_type) for name, column_type in left_columns] + [
            (name, name, column_type) for name, column_type in right_columns if name not in self._matched_fields
        ]
        self._change_columns_node = ChangeColumns(
            self._conn,
            self,
            [shown for _, shown, _ in kept],
            [conn.format_name(name) for name, _, _ in kept],
            [column_type for _, _, column_type in kept],
            order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
        )

    def _mark_rows_without_partner(self):
        """{marker: {name: values}} (see `QueryTreeNode.made_missing_rows`) of the right's text
        columns, which a left row without a partner leaves NULL: pandas shows those as NaN
        beside the right's own None. The right carries a column of 1s, NULL on exactly those
        rows."""
        texts = [
            name for name, dtype in zip(self._right.get_column_names(), self._right.get_column_types())
            if _holds_none_of_its_own(dtype)
        ]  # fmt: skip
        if not texts:
            return {}
        marker = _fresh_partner_marker(self._left, self._right)
        self._right, marks = _carrying_partner_marker(self._right, marker, texts)
        return {marker: marks}

    def _own_made_missing_rows(self):
        return tuple(self._partner_marks.items()) or None

    def generate_sql(self):
        sql = self._conn.generate_join_asof(
            self._left,
            self._right,
            self._left_on,
            self._right_on,
            self._left_by,
            self._right_by,
            self._tolerance,
            self._allow_exact_matches,
            self._direction,
            self._left.get_order_column_name(),
            self._right.get_order_column_name(),
            self._order_column_name,
        )
        return log_generated_sql(self, sql)

    def get_column_names(self):
        return list(self._left.get_column_names()) + list(self._right.get_column_names())

    def get_column_types(self):
        return list(self._left.get_column_types()) + list(self._right.get_column_types())

    def return_metadata(self):
        pass

    def get_row_labels_column_names(self):
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def get_real_node(self):
        return self._change_columns_node

    def data_hash(self):
        return hash(tuple(dict.fromkeys([self._left.data_hash(), self._right.data_hash()])))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._left, self._right],
            extras={
                "left_on": self._left_on,
                "right_on": self._right_on,
                "left_by": self._left_by,
                "right_by": self._right_by,
            },
        )


def _named_dtypes(node):
    """The node's dtypes by column name, as the dialect takes them: a dict, which costs far less
    to make than a Series, unless a name repeats."""
    names, types = node.get_column_names(), node.get_column_types()
    if len(set(names)) == len(names):
        return dict(zip(names, types))
    return pandas.Series(types, index=names)


# The column in which a union numbers the input each row came from.
_UNION_INPUT = "_TABLE_ORDER_"


class UnionAllNode(QueryTreeNode):
    """Union the rows of all input nodes together.

    The inputs have the same data column names (in any order) and row-label names, and an
    order column of the one name; the result takes every name from the left input. Each row
    carries the position of its input in "_TABLE_ORDER_". `row_labels_column_names`, when
    given, are the row-label columns every input carries (in place of the left input's list).
    `made_missing` gives, of the text columns some inputs lack (NULL on their rows, which
    pandas shows as NaN beside the others' own None), the positions of those inputs.
    `carried_made_missing` gives, by name, the columns every input carries (NULL in an input
    without it) that mark the NULLs an input's own plan made (a union below), with the marks
    of each (see `QueryTreeNode.made_missing_rows`): the union carries them on, outside its
    data columns."""

    def __init__(
        self, conn, left_node, right_nodes, new_dtypes: pandas.Series, row_labels_column_names=None, made_missing=None,
        carried_made_missing=None,
    ):  # fmt: skip
        for right_node in right_nodes:
            if right_node._conn != left_node._conn:
                throw_exception_on_cross_database_operations()
        super().__init__(conn)
        if not isinstance(new_dtypes, pandas.Series):
            raise make_exception(
                TypeError,
                MarlixError.UNION_ALL_DTYPES_NOT_SERIES,
                f"new_dtypes must be a pandas.Series, not {type(new_dtypes)}",
            )
        self._input_node = left_node
        self._right_nodes = right_nodes
        self._new_dtypes = new_dtypes
        self._row_labels_column_names = row_labels_column_names
        self._made_missing = dict(made_missing or {})
        self._carried_made_missing = dict(carried_made_missing or {})

    def _inputs(self):
        return [self._input_node] + list(self._right_nodes)

    def row_count_from_inputs(self):
        return self._inputs()

    def generate_sql(self):
        data = [UnionAllDataForDialect(node.generate_sql(), _named_dtypes(node)) for node in self._inputs()]
        carried = list(self._carried_made_missing)
        new_dtypes = self._new_dtypes
        if carried:
            marker_dtypes = pandas.Series([np.dtype(np.int64)] * len(carried), index=carried, dtype=object)
            new_dtypes = pandas.concat([new_dtypes, marker_dtypes])
        sql = self._conn.generate_union_all_query(
            data,
            list(self.get_column_names()) + carried,
            self.get_row_labels_column_names(),
            self._input_node.get_order_column_name(),
            new_dtypes,
        )
        return log_generated_sql(self, sql)

    def get_column_types(self):
        return [self._new_dtypes[name] for name in self.get_column_names()]

    def get_column_names(self):
        return [name for name in self._input_node.get_column_names() if name not in self._carried_made_missing]

    def get_order_column_name(self):
        return self._input_node.get_order_column_name()

    def _own_made_missing_rows(self):
        own = ((_UNION_INPUT, dict(self._made_missing)),) if self._made_missing else ()
        return own + tuple(self._carried_made_missing.items()) or None

    def get_row_labels_column_names(self):
        if self._row_labels_column_names is not None:
            return list(self._row_labels_column_names)
        return self._input_node.get_row_labels_column_names()

    def data_hash(self):
        return hash((type(self).__name__,) + tuple(dict.fromkeys(node.data_hash() for node in self._inputs())))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=self._inputs(), extras={"new_dtypes": self._new_dtypes})


class ReassignOrderPostUnionAllNode(InputColumns, HashedAsInput, QueryTreeNode):
    """The rows of a union numbered from 0: by input, then by each input's own order. Each
    row's label is its order value in its input, or, with `labels_column`, the value of that
    row-label column of the union, which the statement carries as one more column."""

    def __init__(self, conn, node, labels_column=None):
        super().__init__(conn)
        self._input_node = node
        self._labels_column = labels_column

    def _carried(self):
        """The union's columns the statement carries besides the data columns: the row-label
        column, and the input each row came from where a fetch tells made NULLs by it."""
        carried = [self._labels_column] if self._labels_column is not None else []
        return carried + [marker for marker, _ in self._input_node.made_missing_rows() or ()]

    def _made_missing_input(self):
        return self._input_node

    def generate_sql(self):
        carried = self._carried()
        sql = self._conn.generate_reassign_order_post_union_command(
            list(self.get_column_names()) + carried, self._input_node.generate_sql()
        )
        return log_generated_sql(self, sql)

    def generate_sql_of_positions(self, start, limit):
        """The rows at positions `start` to `start + limit` (None: to the end), numbered from
        `start`: the first rows are a top-N over the union's order, the rest never numbered."""
        from marlix.core.query_tree.select_nodes import PositionSliceNode

        carried = self._carried()
        union = self._input_node
        if limit is not None and isinstance(union, UnionAllNode):
            # The rows up to `start + limit` of the union are among the first as many rows of
            # each input.
            taken = start + limit
            first = union._input_node
            offset, count = first.order_offset(), first.known_row_count()
            if offset is not None and count is not None and count >= taken:
                # All of them are rows of the first input, each at its own position there:
                # that input alone, numbered from its order values, with no sort and no window.
                alone = UnionAllNode(
                    self._conn,
                    PositionSliceNode(self._conn, first, start, taken),
                    [],
                    union._new_dtypes,
                    union._row_labels_column_names,
                    union._made_missing,
                    union._carried_made_missing,
                )
                sql = self._conn.generate_first_input_positions_query(
                    alone, list(self.get_column_names()) + carried, offset
                )
                return log_generated_sql(self, sql, ".positions")
            union = UnionAllNode(
                self._conn,
                PositionSliceNode(self._conn, union._input_node, 0, taken),
                [PositionSliceNode(self._conn, node, 0, taken) for node in union._right_nodes],
                union._new_dtypes,
                union._row_labels_column_names,
                union._made_missing,
                union._carried_made_missing,
            )
        sql = self._conn.generate_union_positions_query(union, list(self.get_column_names()) + carried, start, limit)
        return log_generated_sql(self, sql, ".positions")

    def get_row_labels_column_names(self) -> list[str]:
        if self._labels_column is not None:
            return [self._labels_column]
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def row_count_from_input(self):
        # The union's rows, numbered afresh.
        return (self._input_node, 1)

    def get_order_column_name(self):
        return __MARLIX_ORDER_COLUMN_NAME__

    def order_offset(self):
        return 0

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node])
