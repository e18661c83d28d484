"""Nodes that keep some rows and columns of their input, and the node that numbers the rows
of its input afresh.

A selection keeps the input's order values: the rows it keeps come back in the input's
order, with gaps in their order numbers. A selection that must return rows in the order of
its keys, or the same row more than once, renumbers them instead (`SelectInKeyOrderNode`).
A run of positions (a head, an iloc slice) is `PositionSliceNode`: a range of order values
where those are positions, else a top-N over the input's order."""

from __future__ import annotations

import itertools

import pandas

from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__, booleans_showing_none, objects_taking_nan
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    MARKER_NULL,
    HashedAsInput,
    InputColumns,
    InputRowLabels,
    QueryTreeNode,
    QueryTreeNodeDependency,
    RowsSelectedError,
    SameRowsAsInput,
    log_generated_sql,
    made_missing_of_columns,
    with_row_ids_as_numbers,
)
from marlix.core.query_tree.binary_predicate import expression_predicate
from marlix.core.sql_connection.tables import widened_by_null


def _values_hash(values):
    """A hash of a list of filter values; values that cannot be hashed make the node's hash
    its own, so that it never equals another plan's by accident."""
    if isinstance(values, pandas.RangeIndex):
        return hash(("range", values.start, values.stop, values.step))
    try:
        return hash(tuple(values))
    except TypeError:
        return None


def _dtype_holding_missing_values(dtype):
    """The dtype pandas gives a column of `dtype` once missing values join it: float64 for
    integers; for booleans the object dtype that tells the plan its values are booleans (the
    column stays boolean in the database)."""
    return widened_by_null(dtype) or dtype


def _missing_row_labels_error():
    return make_exception(
        RowsSelectedError,
        MarlixError.SELECT_CLAUSE_MISSING_ROW_LABELS,
        "Marlix Internal Error: Select clause missing row labels",
    )


class SelectFromWhereNode(InputRowLabels, QueryTreeNode):
    """Keeps the input's rows whose first filter column holds one of `row_labels` (every row
    when it is None) and the data columns named in `col_labels` (every column when None)."""

    # Its conditions name its input's columns, whatever conditions the input offers: they are
    # written over the input, never over the rows below it.
    conditions_over_input = True

    def __init__(self, conn, node, column_names_for_filter, row_labels, col_labels, order_column_name):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._row_labels = row_labels
        self._col_labels = col_labels
        self._column_names_for_filter = column_names_for_filter

    def return_metadata(self):
        pass

    def get_column_names(self):
        if self._col_labels is None:
            return self._input_node.get_column_names()
        return list(self._col_labels)

    def generate_sql(self):
        sql = self._conn.generate_select_from_in(self)
        log_generated_sql(self, sql)
        return sql

    def get_input_node(self):
        return self._input_node

    def get_column_types(self):
        input_types = self._input_node.get_column_types()
        if self._col_labels is None:
            return input_types
        input_names = self._input_node.get_column_names()
        types = []
        for name in self._col_labels:
            for input_name, input_type in zip(input_names, input_types):
                if input_name == name:
                    types.append(input_type)
                    break
        return types

    def get_predicates(self):
        if self._row_labels is not None:
            raise _missing_row_labels_error()
        return [
            expression_predicate(self._conn, self._conn.format_name(name), column_type, is_column=True)
            for name, column_type in zip(self.get_column_names(), self.get_column_types())
        ]

    def _made_missing_input(self):
        # The selection carries the input's marker column beside the columns it keeps.
        return self._input_node

    def _kept_made_missing(self, marks):
        if self._col_labels is None:
            return marks
        return made_missing_of_columns(marks, {name: name for name in self._col_labels})

    def _same_rows_input(self):
        return self._input_node if self._row_labels is None else None

    def _order_values_input(self):
        # A selection of rows keeps the input's order values and order, with gaps.
        return self._input_node

    def same_plan_as(self, other):
        # A choice of columns of every row is its input's plan and its column labels.
        if other is self:
            return True
        return (
            type(other) is type(self)
            and self._row_labels is None
            and other._row_labels is None
            and self.get_order_column_name() == other.get_order_column_name()
            and list(self.get_column_names()) == list(other.get_column_names())
            and self._input_node.same_plan_as(other._input_node)
        )

    def data_hash(self):
        # Equal hashes mean the same rows in the same order: a selection of rows is other data.
        input_hash = self._input_node.data_hash()
        if self._row_labels is None:
            return input_hash
        values_hash = _values_hash(self._row_labels)
        if values_hash is None:
            return hash((type(self).__name__, input_hash, id(self)))
        return hash((type(self).__name__, input_hash, tuple(self._column_names_for_filter), values_hash))

    def get_expressions(self):
        # A parent that inlined these expressions would read the input's rows, not this
        # node's: a selection of rows cannot be inlined.
        if self._row_labels is not None:
            raise _missing_row_labels_error()
        input_expressions = self._input_node.get_expressions()
        if self._col_labels is None:
            return input_expressions
        by_name = {}
        for name, expression in zip(self._input_node.get_column_names(), input_expressions):
            by_name.setdefault(name, expression)
        # In this node's column order, so that expressions and names stay paired.
        return [by_name[name] for name in self._col_labels if name in by_name]

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node], extras={"filter": self._column_names_for_filter})


# The column in which a selection in key order marks the rows of keys no input row holds.
_ABSENT_KEY_MARKER = "_ABSENT_KEY_{}_"


class SelectInKeyOrderNode(SelectFromWhereNode):
    """A selection whose rows come back in the order of its keys, once per key: for each key
    of `row_labels` in turn, the input's rows whose filter column holds it, in the input's
    order. Its order column numbers the result rows from 0.

    With `key_row_labels` (one label per key) the rows take those labels as their one
    row-label column `__MARLIX_ROW_LABELS_COLUMN_NAME__`; the input's row-label columns are
    then not kept. Without it the input's row-label columns are kept."""

    def __init__(
        self,
        conn,
        node,
        column_names_for_filter,
        row_labels,
        col_labels,
        order_column_name,
        key_row_labels=None,
        keep_absent_keys=False,
    ):
        super().__init__(conn, node, column_names_for_filter, row_labels, col_labels, order_column_name)
        self._key_row_labels = key_row_labels
        # A key no input row holds gives one row of missing values (a reindex), instead of none.
        self._keep_absent_keys = keep_absent_keys

    def get_column_types(self):
        types = super().get_column_types()
        if not self._keep_absent_keys:
            return types
        # The rows of absent keys hold missing values, which change dtypes as in pandas;
        # objects missing there are NaN, told from the None of the rows kept by one probe.
        if getattr(self, "_types_with_absent_keys", None) is None:
            source = SelectInKeyOrderNode(
                self._conn, self._input_node, self._column_names_for_filter, self._row_labels, self._col_labels,
                self.get_order_column_name(), self._key_row_labels,
            )
            self._types_with_absent_keys = [
                objects_taking_nan(
                    _dtype_holding_missing_values(dtype),
                    lambda name=name: self._conn.holds_missing_values(source, [name]),
                )
                for name, dtype in zip(self.get_column_names(), types)
            ]
        return list(self._types_with_absent_keys)

    def _made_missing_input(self):
        # The rows of absent keys are made missing here: the node marks them itself.
        return None if self._keep_absent_keys else self._input_node

    def _own_made_missing_rows(self):
        """The input's marks of the columns kept, and, where some key may be absent, the
        input's order value as the marker of the rows of absent keys: NULL on exactly those,
        whose objects pandas shows as NaN beside the input's own None."""
        marks = self._input_node.made_missing_rows() or ()
        marks = tuple(self._kept_made_missing(marks) or ()) if marks else ()
        held = dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types()))
        names = [
            name
            for name in self.get_column_names()
            if name in held
            and (objects_taking_nan(held[name], lambda: False) is not held[name] or booleans_showing_none(held[name]))
        ]
        if not names:
            return marks or None
        return marks + ((self.absent_key_marker(), {name: frozenset({MARKER_NULL}) for name in names}),)

    def absent_key_marker(self):
        """The name of the column that marks the rows of absent keys (see `_own_made_missing_rows`)."""
        taken = {*self.get_column_names(), *self.get_row_labels_column_names(), self.get_order_column_name()}
        taken |= {marker for marker, _ in self._input_node.made_missing_rows() or ()}
        return next(name for name in map(_ABSENT_KEY_MARKER.format, itertools.count()) if name not in taken)

    def generate_sql(self):
        sql = self._conn.generate_select_in_key_order(self)
        log_generated_sql(self, sql)
        return sql

    def get_row_labels_column_names(self):
        if self._key_row_labels is not None:
            return [__MARLIX_ROW_LABELS_COLUMN_NAME__]
        return self._input_node.get_row_labels_column_names()

    def _order_values_input(self):
        return None

    def order_offset(self):
        return 0

    def data_hash(self):
        labels_hash = 0 if self._key_row_labels is None else _values_hash(self._key_row_labels)
        values_hash = _values_hash(self._row_labels)
        if values_hash is None or labels_hash is None:
            return hash((type(self).__name__, self._input_node.data_hash(), id(self)))
        return hash(
            (
                type(self).__name__,
                self._input_node.data_hash(),
                tuple(self._column_names_for_filter),
                values_hash,
                labels_hash,
                self._keep_absent_keys,
            )
        )


class RowNumberNode(InputColumns, QueryTreeNode):
    """The input's rows numbered afresh from `start` in the input's order (`renumber`), or
    with their order values kept (not `renumber`). With `keep_old_row_numbers` the input's
    order values become the row labels, in the row-label column."""

    def __init__(self, conn, node, keep_old_row_numbers, renumber=True, start=0):
        super().__init__(conn)
        if not renumber and not keep_old_row_numbers:
            raise make_exception(
                RuntimeError,
                MarlixError.QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                "Marlix Internal Error: a row-number node that neither numbers rows nor keeps their numbers",
            )
        self._input_node = node
        self._keep_old_row_numbers = keep_old_row_numbers
        self._renumber = renumber
        self._start = int(start)

    def generate_sql(self):
        sql = self._conn.generate_row_numbers_query(self)
        log_generated_sql(self, sql)
        return sql

    def get_row_labels_column_names(self):
        if self._keep_old_row_numbers:
            return [__MARLIX_ROW_LABELS_COLUMN_NAME__]
        return self._input_node.get_row_labels_column_names()

    def _same_rows_input(self):
        # Without renumbering the rows keep their order values; the row labels are new.
        return None if self._renumber else self._input_node

    def offers_positions_form(self):
        # Without renumbering the rows are the input's, whose own form may serve.
        return self._renumber

    def generate_sql_of_positions(self, start, limit):
        """The rows at positions `start` to `start + limit`, numbered as the whole form numbers
        them, where the connection takes them without numbering every row (a top-N over a
        table's row ids); None otherwise."""
        if limit is None or not self._renumber or self.made_missing_rows():
            # (That form lists the columns alone, not the markers of made NULLs.)
            return None
        sql = self._conn.generate_row_numbers_positions(self, start, limit)
        return None if sql is None else log_generated_sql(self, sql, ".positions")

    def _made_missing_input(self):
        # The statement lists the input's columns, the markers of made NULLs among them.
        return self._input_node

    def generate_sql_in_compared_order(self):
        """The rows, for a reader that only compares their order values, with the order values
        of the input's form for such a reader (`sql_in_compared_order`) in place of the
        positions this node numbers: they compare as the positions do. None where the input has
        no such form."""
        sql = sql_in_compared_order(self._input_node)
        if sql is None:
            return None
        if not self._keep_old_row_numbers:
            # The input's labels are these rows' own: its form's statement is theirs.
            return sql
        # The labels copy the order values; the reader reads neither.
        rows = _RowsInComparedOrder(self._conn, self._input_node, sql, None, None)
        return RowNumberNode(self._conn, rows, keep_old_row_numbers=True, renumber=False).generate_sql()

    @property
    def positions_keep_order_values(self):
        # Numbered from `start`, the rows of a run at `p` hold `start + p`.
        return self._start != 0

    def row_count_from_input(self):
        return (self._input_node, 1)

    def order_offset(self):
        return self._start if self._renumber else self._input_node.order_offset()


    def known_row_count(self):
        count = self._kept_row_count()
        if count is not None:
            return count
        return self._input_node.known_row_count()

    def data_hash(self):
        if not self._renumber:
            return hash((type(self).__name__, "labels", self._input_node.data_hash()))
        # The order numbers change (gaps close up), so a column computed over the input
        # cannot be matched to these rows by order number.
        return hash((type(self).__name__, self._input_node.data_hash(), self._start))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node])


class LabelsDroppedNode(InputColumns, InputRowLabels, SameRowsAsInput, QueryTreeNode):
    """The input's rows, order values and order, once the frame's labels are dropped
    (`reset_index(drop=True)`): the frame labels its rows by position, so nothing reads the
    input's labels or order values but for their order. Its own statement is the input's;
    a run of positions is taken from the input's rows in the order of their order keys
    (`generate_sql_of_positions`), where a join below would number every joined row, and only
    the rows taken are numbered. A plan over this node (a merge) still reads numbers as order
    values: the arrays of order keys never leave the run's statement."""

    def __init__(self, conn, node):
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node

    def generate_sql(self):
        return self._input_node.generate_sql()

    def offers_positions_form(self):
        """Whether a node below orders its rows by the arrays of its order keys at less cost
        than it numbers them (a join), or is an inner join whose first rows the connection takes
        by its leading keys (`generate_join_groups_positions`), reached through nodes that keep
        the rows one by one."""
        return self._reads_join_groups_first_rows() or self._orders_by_key_arrays()

    def _orders_by_key_arrays(self):
        dialect = self._conn._dialect
        # A dialect that refuses the question has no such form: the plan stays as it is.
        if "key_arrays_cost_less_than_numbering" in dialect.refused_operations:
            return False
        if not dialect.key_arrays_cost_less_than_numbering():
            return False
        return _walk_to_form_below(self._input_node, "generate_sql_in_key_order") is not None

    def generate_sql_of_positions(self, start, limit):
        """The rows at positions `start` to `start + limit`, numbered from `start`: the rows of
        an inner join's leading keys put in its order (`generate_join_groups_positions`), which
        group only the left rows up to the last of the first rows kept; else a top-N of the
        input's rows over the arrays of their order keys, which group every left row, and only
        those rows numbered. None where every row from `start` on is asked for, or the input
        has no such form."""
        if limit is None or not self.offers_positions_form():
            return None
        if self._takes_join_groups_first():
            sql = self._conn.generate_join_groups_positions(self, int(start), int(limit))
            if sql is not None:
                return log_generated_sql(self, sql, ".positions")
        if not self._orders_by_key_arrays():
            return None
        sql, in_key_order = sql_in_key_order(self._input_node)
        if not in_key_order:
            return None
        return log_generated_sql(self, self._conn.generate_key_order_positions(self, sql, start, limit), ".positions")

    def _takes_join_groups_first(self):
        """Whether a run of positions is taken from the rows of the join's leading keys before
        the arrays of its order keys are tried: always where the dialect builds those arrays at
        more cost than it numbers rows; elsewhere where both inputs of the join are tables read
        in place (their order values the engine's row ids), as neither is then numbered by a
        window over all its rows for the join's rows by input rows, which the arrays need not
        do, and only the left rows up to the last of the first rows kept are grouped."""
        if not self._reads_join_groups_first_rows():
            return False
        if not self._orders_by_key_arrays():
            return True
        join = _walk_to_form_below(self._input_node, "generate_sql_by_input_rows")[0]
        return join._left.order_is_row_id() and join._right.order_is_row_id()

    def _reads_join_groups_first_rows(self):
        dialect = self._conn._dialect
        if "joins_read_only_first_rows" in dialect.refused_operations or not dialect.joins_read_only_first_rows():
            return False
        walk = _walk_to_form_below(self._input_node, "generate_sql_by_input_rows")
        return walk is not None and walk[0].has_sql_by_input_rows()

    def get_predicates(self):
        return []

    def get_expressions(self):
        return []

    def data_hash(self):
        # Other labels than the input's: a column computed over the input is not paired with
        # these rows by their order values.
        return hash((type(self).__name__, self._input_node.data_hash()))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node])


class RowIdSelectionNode(InputColumns, InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """The rows a selection keeps of a table read in place, labelled by their positions in
    the table. `node` is the selection over the table's rows numbered first (the form every
    statement over all its rows uses); `by_row_id` keeps the same rows of `numbered`, the
    rows before numbering, with their row ids as order values. A run of positions is taken
    from `by_row_id` by row id, and only its rows are given their positions in the table
    (`generate_sql_of_positions`): the table is never numbered as a whole for a head."""

    def __init__(self, conn, node, by_row_id, numbered, start):
        super().__init__(conn, node.get_order_column_name())
        self._input_node = node
        self._by_row_id = by_row_id
        self._numbered = numbered
        self._start = int(start)

    def generate_sql(self):
        return log_generated_sql(self, self._input_node.generate_sql())

    def generate_sql_of_positions(self, start, limit):
        """The rows at positions `start` to `start + limit` of the selection, with the order
        values and labels the whole form gives them; None where the connection has no such
        form or every row from `start` on is asked for."""
        if limit is None or self.markers_by_row_id() is None:
            return None
        sql = self._conn.generate_row_id_selection_positions(self, start, limit)
        return None if sql is None else log_generated_sql(self, sql, ".positions")

    def markers_by_row_id(self):
        """The columns marking made NULLs (see `QueryTreeNode.made_missing_rows`) that the rows
        kept by row id carry as the whole form does, a list; None where that form lacks some:
        the rows' own markers are those of the selection's input, which both forms select from
        (a column assigned from a `where`), and the form by row id carries its input's columns."""
        marks = self.made_missing_rows()
        if marks is None:
            return []
        return [marker for marker, _ in marks] if self._by_row_id.made_missing_rows() == marks else None

    def generate_sql_of_last_positions(self, count, skip, with_positions=True):
        """The `count` rows before the last `skip` of the selection (fewer where it holds
        fewer), with the order values and labels the whole form gives them, taken by row id
        from the end; without `with_positions`, their row ids in place of the order values,
        which order them alike. None where the connection has no such form."""
        sql = self._conn.generate_row_id_selection_last_positions(self, count, skip, with_positions)
        return None if sql is None else log_generated_sql(self, sql, ".last_positions")

    def generate_sql_in_any_order(self):
        """The rows for a reader that follows neither their order nor their labels (a count,
        a test for a row): the same rows kept by row id (`by_row_id`), so that the window
        numbering every row of the table, which the selection's conditions would wait for, is
        left out. None where the rows carry markers of made NULLs that form lacks."""
        if self.markers_by_row_id() is None:
            return None
        return log_generated_sql(self, self._by_row_id.generate_sql(), ".any_order")

    def generate_sql_in_compared_order(self):
        """The rows for a reader that only compares their order values, as whole numbers, and
        reads no position or label (a join ordering its rows): the rows kept by row id, as in
        any order, the row ids as numbers. None where the dialect has no number of a row id,
        or there is no such form."""
        dialect = self._conn._dialect
        sql = self.generate_sql_in_any_order()
        if sql is None or "generate_physical_row_id_as_number" in dialect.refused_operations:
            return None
        return log_generated_sql(self, with_row_ids_as_numbers(self._by_row_id, sql), ".compared_order")

    # The rows of a run taken so keep the selection's order values: they are not renumbered.
    positions_keep_order_values = True

    def row_count_from_input(self):
        # The same rows before the table's are numbered: a count reads them unnumbered.
        return (self._by_row_id, 1)

    def get_input_node(self):
        return self._input_node

    def _made_missing_input(self):
        # The whole form is the input's statement itself.
        return self._input_node

    def get_predicates(self):
        return self._input_node.get_predicates()

    def get_expressions(self):
        return self._input_node.get_expressions()

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node])


class PositionSliceNode(InputColumns, InputRowLabels, QueryTreeNode):
    """The input's rows at positions `start` (from 0) up to `stop` (excluded; None: to the
    end), with their order values. Where the input's order values are its positions shifted
    by a known offset, the rows are a range of order values and nothing is sorted; otherwise
    the database takes them as a top-N over the input's order."""

    def __init__(self, conn, node, start, stop):
        super().__init__(conn, node.get_order_column_name())
        if start < 0 or (stop is not None and stop < 0):
            raise make_exception(
                RuntimeError,
                MarlixError.QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                "Marlix Internal Error: a slice of positions counts from the first row",
            )
        self._input_node = node
        self._start = int(start)
        self._stop = None if stop is None else max(int(stop), int(start))

    def generate_sql(self):
        sql = self._conn.generate_position_slice_query(self)
        log_generated_sql(self, sql)
        return sql

    def generate_fetch_sql(self):
        # Made afresh for each fetch: the form may rest on what the database does at this moment.
        fetch = self._conn.generate_position_slice_fetch(self)
        if fetch is None:
            return super().generate_fetch_sql()
        return log_generated_sql(self, fetch, ".fetch"), None

    def get_input_node(self):
        return self._input_node

    def _made_missing_input(self):
        # Every form of the slice keeps the input's columns (its positions form's too).
        return self._input_node

    def limit(self):
        """How many rows at most (None: every row from `start` on)."""
        return None if self._stop is None else self._stop - self._start

    def offset(self):
        return self._start

    def _own_rows_at_most(self):
        kept, limit = self._kept_row_count(), self.limit()
        return limit if kept is None else kept

    def _order_values_input(self):
        return self._input_node

    def order_offset(self):
        input_offset = self._input_node.order_offset()
        return None if input_offset is None else input_offset + self._start

    def known_row_count(self):
        count = self._kept_row_count()
        if count is not None:
            return count
        if self._stop is not None and self._stop <= self._start:
            return 0  # an empty run of positions, whatever the input holds
        input_count = self._input_node.known_row_count()
        if input_count is None:
            return None
        available = max(input_count - self._start, 0)
        return available if self._stop is None else min(available, self._stop - self._start)

    def known_to_have_rows(self):
        known = super().known_to_have_rows()
        if known is None and self._input_node.known_to_have_rows() is False:
            return False  # a run of positions of no rows
        return known

    def get_predicates(self):
        # Its rows are not the input's: a parent cannot inline the input's expressions.
        return []

    def get_expressions(self):
        return []

    def data_hash(self):
        return hash((type(self).__name__, self._input_node.data_hash(), self._start, self._stop))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node], extras={"start": self._start, "stop": self._stop})

    def input_read_row_by_row(self):
        """Whether the input's rows are those of one table read in place, each computed from its
        own row alone (filters, projections, columns computed row by row), ordered by the row id:
        reading them twice costs no more than reading the table's rows twice."""
        return self._input_node.order_is_row_id() and _read_row_by_row(self._input_node)

    def sql_of_a_positions_form(self):
        """The slice's SQL where a node below it has a form of its own for a run of positions
        (`generate_sql_of_positions`: a top-N over a sort's keys, also of the rows filters keep
        of it; a join that reads only the input rows the run comes from), with the nodes between, which keep that node's rows
        one for one and read nothing else, put over that form. None where there is none."""
        between = []
        below = self._input_node
        while not _offers_positions_form(below):
            # Rows that filters keep of a sort: the sort's top-N of the rows kept of its input,
            # numbered from the run's start as the sort's own form numbers them.
            sql = _positions_of_a_sort_kept_by_conditions(below, self.offset(), self.limit())
            if sql is not None:
                break
            source = below._same_rows_input()
            if source is None or not below.rewritable_over(source) or not _reads_no_later_row(below, self.offset()):
                return None
            between.append(below)
            below = source
        else:
            sql = below.generate_sql_of_positions(self.offset(), self.limit())
        if sql is None or not between:
            return sql
        keeps_order = getattr(below, "positions_keep_order_values", False)
        node = _RowsOfPositions(self._conn, below, sql, None if keeps_order else self.offset(), self.limit())
        for upper in reversed(between):
            node = _over_other_input(upper, node)
        return node.generate_sql()


class LastPositionsNode(InputColumns, InputRowLabels, QueryTreeNode):
    """The input's `count` rows before its last `skip` (fewer where it holds fewer), numbered
    afresh from 0, without counting the rows nor numbering those not taken. Where the input is
    a sort, or rows that filters keep of one, under nodes that compute each row from its own
    row alone (`last_positions_form`), they are the first rows of the sort's reversed order, a
    top-N, put back in the sort's order; of any other input whose order keys are its own
    columns (`takes_last_rows_by_order_keys`), the first of the reverse of those keys.

    With `labels_from` the rows' labels are their positions in the input counted from that
    label, which the same statement numbers from a count of the input's rows (of the tables it
    reads, where it keeps their count): a frame whose labels are positions takes its last rows
    in one statement, its input's rows counted, never numbered."""

    def __init__(self, conn, node, count, skip=0, labels_from=None):
        super().__init__(conn, node.get_order_column_name())
        if not offers_last_positions(node) or count < 0 or skip < 0:
            raise make_exception(
                RuntimeError,
                MarlixError.QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                "Marlix Internal Error: the last rows of a plan are taken over its order keys",
            )
        self._input_node = node
        self._count = int(count)
        self._skip = int(skip)
        self._labels_from = None if labels_from is None else int(labels_from)

    def generate_sql(self):
        form = last_positions_form(self._input_node)
        # A join's last rows, of the input rows they come from alone, read less than any form
        # of every joined row.
        taken = None if form is not None else _last_rows_of_a_join(self._input_node, self._count, self._skip)
        in_key_order = None if form is not None or taken is not None else self._input_sql_in_key_order()
        if taken is None and form is None and in_key_order is None and self._input_node.order_offset() is None:
            # Rows labelled by their positions here need no positions of the selection's.
            taken = _last_rows_of_a_row_id_selection(
                self._input_node, self._count, self._skip, self._labels_from is None
            )
            if taken is None and self._input_node.order_is_row_id() and _read_row_by_row(self._input_node):
                # Rows of one table in the order of its row ids: its last pages first.
                taken = self._conn.generate_last_rows_by_row_id(self._input_node, self._count, self._skip)
        if taken is not None:
            # The rows taken keep the selection's order values: only they are numbered afresh.
            sql = self._conn.generate_last_rows_query(self._input_node, self._count, taken_sql=taken)
        elif form is None and in_key_order is None and self._input_node.order_offset() is not None:
            # The order values are the positions shifted: a range of them, bounded by the count.
            return log_generated_sql(
                self,
                self._conn.generate_last_rows_by_positions(
                    self._input_node, row_count_sql(self._conn, self._input_node), self._count, self._skip,
                    self._labels_from,
                ),
            )  # fmt: skip
        elif form is None:
            sql = self._conn.generate_last_rows_query(self._input_node, self._count, self._skip, input_sql=in_key_order)
        else:
            sort, between = form
            sql = sort.generate_sql_of_last_positions(self._count, self._skip)
            if between:
                node = _RowsOfPositions(self._conn, sort, sql, 0, self._count)
                for upper in reversed(between):
                    node = _over_other_input(upper, node)
                sql = node.generate_sql()
        if self._labels_from is not None:
            sql = self._conn.generate_positions_from_count(
                sql, self._input_node, row_count_sql(self._conn, self._input_node), self._count + self._skip,
                self._labels_from, self.get_order_column_name(),
            )  # fmt: skip
        return log_generated_sql(self, sql)

    def get_row_labels_column_names(self):
        if self._labels_from is not None:
            return [__MARLIX_ROW_LABELS_COLUMN_NAME__]
        return self._input_node.get_row_labels_column_names()

    def _input_sql_in_key_order(self):
        """The input's rows ordered by the arrays of a join's order keys, where a join below
        would number every joined row and the engine builds the arrays at less cost: the rows
        taken are labelled by positions counted here, so none of the input's labels is read.
        None where the input's own SQL serves."""
        dialect = self._conn._dialect
        if self._labels_from is None or "key_arrays_cost_less_than_numbering" in dialect.refused_operations:
            return None
        if not dialect.key_arrays_cost_less_than_numbering():
            return None
        sql, in_key_order = sql_in_key_order(self._input_node)
        return sql if in_key_order else None

    def get_input_node(self):
        return self._input_node

    def _made_missing_input(self):
        return self._input_node

    def order_offset(self):
        return 0

    def known_row_count(self):
        count = self._kept_row_count()
        if count is not None:
            return count
        input_count = self._input_node.known_row_count()
        return None if input_count is None else max(0, min(input_count - self._skip, self._count))

    def _own_rows_at_most(self):
        return self._count

    def get_predicates(self):
        return []

    def get_expressions(self):
        return []

    def data_hash(self):
        return hash((type(self).__name__, self._input_node.data_hash(), self._count, self._skip, self._labels_from))

    def depends_on(self) -> QueryTreeNodeDependency:
        extras = {"last": self._count, "skip": self._skip, "labels_from": self._labels_from}
        return QueryTreeNodeDependency(parents=[self._input_node], extras=extras)


def row_count_sql(conn, node):
    """A scalar SQL expression of the number of `node`'s rows: known, or counted as the plan
    counts them (a node with as many rows as an input, or a multiple of them, counts that
    input, and a table read in place the table itself)."""
    factor = 1
    while True:
        count = node.known_row_count()
        if count is None:
            count = node.remembered_row_count()
        if count is not None:
            return str(int(count) * factor)
        from_input = node.row_count_from_input()
        if from_input is None:
            break
        node, step = from_input
        factor *= int(step)
    counted = conn.generate_row_count_subquery(node)
    return counted if factor == 1 else f"{counted} * {factor}"


def _last_rows_of_a_row_id_selection(node, count, skip, positions_read):
    """The SQL of the `count` rows of `node` before its last `skip`, with their order values,
    where `node` is a selection of a table read in place (`RowIdSelectionNode`) under nodes
    that keep its rows one for one, each computed from its own row alone: the selection's last
    rows taken by row id, given their positions without numbering the table's rows, with the
    nodes between put over them. Unless `positions_read` or a node between reads the order
    values or labels, the rows keep their row ids as order values, and nothing counts the
    table's rows. None where there is no such selection or form."""
    between = []
    below = node
    while type(below) is not RowIdSelectionNode:
        source = below._same_rows_input()
        if source is None or not below.rewritable_over(source) or not _computes_row_by_row(below):
            return None
        positions_read = positions_read or _reads_labels_or_order(below, source)
        between.append(below)
        below = source
    sql = below.generate_sql_of_last_positions(count, skip, positions_read)
    if sql is None:
        return None
    rows = _RowsOfPositions(below._conn, below, sql, None, count)
    for upper in reversed(between):
        rows = _over_other_input(upper, rows)
    return rows.generate_sql()


def offers_last_positions(node):
    """Whether `LastPositionsNode` takes the last rows of `node` (see there), at less cost than
    a count of the rows and then a run of positions from the start that count tells."""
    if last_positions_form(node) is not None or _join_below_for_last_rows(node) is not None:
        return True
    return takes_last_rows_by_order_keys(node) and not _join_run_costs_less(node)


def _join_run_costs_less(node):
    """Whether `node` is a join (under nodes that compute each row from its own row alone)
    whose run of positions from a known start reads only the input rows that lead to them,
    and the engine builds no arrays of order keys at less cost than it numbers rows, nor
    reads its last rows from the input rows they come from (`_last_rows_of_a_join`): its
    last rows, counted first, then cost less than one statement over every joined row
    numbered."""
    from marlix.core.query_tree.join_union import EquiJoinNode

    dialect = node._conn._dialect
    if "key_arrays_cost_less_than_numbering" not in dialect.refused_operations and dialect.key_arrays_cost_less_than_numbering():
        return False
    below = node
    while type(below) is not EquiJoinNode:
        source = below._same_rows_input()
        if source is None or not _computes_row_by_row(below):
            return False
        below = source
    if _join_below_for_last_rows(node) is not None:
        return False
    return not below._on_positions()


def _join_below_for_last_rows(node):
    """(the join, the nodes between, top first) where `node` is a join that writes the rows of
    its last rows' input rows (`generate_sql_of_last_rows`), under nodes that keep its rows one
    for one, each computed from its own row alone and not from the order values or labels; None
    where it is not."""
    from marlix.core.query_tree.join_union import EquiJoinNode

    between = []
    below = node
    while type(below) is not EquiJoinNode:
        source = below._same_rows_input()
        if source is None or not below.rewritable_over(source) or not _computes_row_by_row(below):
            return None
        if _reads_labels_or_order(below, source):
            return None
        between.append(below)
        below = source
    return (below, between) if below.has_sql_of_last_rows() else None


def _last_rows_of_a_join(node, count, skip):
    """The SQL of the `count` rows of `node` before its last `skip`, with their order values
    (which order them as the node's do), where `node` is a join that reads only the input rows
    its last rows come from (`_join_below_for_last_rows`): a top-N of those rows' reversed
    order, with the nodes between put over them. None where there is no such join."""
    found = _join_below_for_last_rows(node)
    if found is None or count <= 0:
        return None
    join_node, between = found
    conn = join_node._conn
    rows = join_node.generate_sql_of_last_rows(int(count) + int(skip))
    order = conn._dialect.generate_order_by_item(conn.format_name(join_node.get_order_column_name()), False, False)
    sql = (
        "SELECT * FROM " + conn._dialect.generate_subselect_expression(rows) + " ORDER BY " + order + " "
        + conn._dialect.generate_limit_offset_clause(int(count), int(skip))
    )  # fmt: skip
    taken = _RowsOfPositions(conn, join_node, sql, None, count)
    for upper in reversed(between):
        taken = _over_other_input(upper, taken)
    return taken.generate_sql()


def takes_last_rows_by_order_keys(node):
    """Whether the last rows of `node` are the first of the exact reverse of its order keys:
    the keys are columns of its own, and its order column is none of its labels (the rows
    taken are numbered afresh in it)."""
    order = node.get_order_column_name()
    if order in node.get_row_labels_column_names() or order in list(node.get_column_names()):
        return False
    return all(node._has_column(key.column_name) for key in node.get_order_keys())


def last_positions_form(node):
    """(the sort whose last rows are those of `node`, the nodes between, top first) where
    `node` is a sort (`OrderByNode`), or the rows filters keep of one by conditions over its
    columns (the sort, by the same keys, of the rows they keep of its input), under nodes that
    keep its rows one for one, each computed from its own row alone (a row that reads earlier
    ones would miss them) and not from the order values; None where it is none of these."""
    between = []
    below = node
    while True:
        sort, _ = _sort_of_kept_rows(below)
        if sort is not None:
            return sort, between
        source = below._same_rows_input()
        if source is None or not below.rewritable_over(source) or not _computes_row_by_row(below):
            return None
        if type(below) is RowNumberNode or _reads_labels_or_order(below, source):
            # The rows taken are numbered from 0, not from their positions in the sort.
            return None
        between.append(below)
        below = source


def _computes_row_by_row(node):
    """Whether `node` computes each of its rows from one row of its inputs alone, with no
    window, join, sort, grouping or statement of its own."""
    from marlix.core.query_tree.binary_operators import BinaryComparisonNode, GetFromBinaryComparisonNode
    from marlix.core.query_tree.constant_columns import LiteralColumnNode
    from marlix.core.query_tree.labels import NewRowLabelsColumnsNode, RenameColumnsNode
    from marlix.core.query_tree.projection import ChangeColumns, DerivedColumnNode, ReorderColumnsNode
    from marlix.core.query_tree.relational import MapNode

    row_by_row = (
        BinaryComparisonNode, ChangeColumns, DerivedColumnNode, GetFromBinaryComparisonNode, LabelsDroppedNode,
        LiteralColumnNode, MapNode, RenameColumnsNode, ReorderColumnsNode, SelectFromWhereNode,
    )  # fmt: skip
    # Exact classes: a subclass may read its rows otherwise (a selection in key order joins).
    kind = type(node)
    if kind is NewRowLabelsColumnsNode:
        # Naming some columns the labels changes no row; labels held in memory are joined on.
        return node._new_row_labels is None
    return kind in row_by_row or (kind is RowNumberNode and not node._renumber)


def _reads_no_later_row(node, start):
    """Whether each row of `node` in a run of positions from `start` is computed from the
    input's rows of that run alone: each from its own input row, or, for a run from the first
    row, from its own and the rows before it (a window over earlier rows, such as a diff, reads
    rows before a later start, which the run's rows of the input leave out)."""
    from marlix.core.query_tree.windows import WindowColumns

    if _computes_row_by_row(node):
        return True
    return start == 0 and isinstance(node, WindowColumns) and node.reads_no_later_row()


def _read_row_by_row(node):
    """Whether every node that `node` reads, down to the one table it reads, computes each row
    from one input row alone, with no window, join, sort, grouping or statement of its own."""
    from marlix.core.query_tree.leaves import LeafNode

    tables, seen, pending = set(), set(), [node]
    while pending:
        current = pending.pop()
        if id(current) in seen:
            continue
        seen.add(id(current))
        if type(current) is LeafNode:
            if not current.order_is_row_id():
                return False
            tables.add(current._materialized_table_name)
            continue
        if not _computes_row_by_row(current):
            return False
        pending.extend(current.depends_on().parents)
    return len(tables) == 1


def sql_in_any_order(node):
    """The SQL of `node`'s rows for a reader that does not follow their order (a sum, a count,
    a mean): where a node below it would number its rows by windows such a reader does not
    need (a join), that node's unnumbered form, with the nodes between, which compute each
    row from one row of it, put over that form. Else the node's own SQL."""
    sql = _sql_over_form_below(node, "generate_sql_in_any_order", _RowsInAnyOrder)
    return node.generate_sql() if sql is None else sql


def sql_in_key_order(node):
    """(SQL, whether its rows are ordered by keys) of `node`'s rows for a reader that follows
    their order only by comparing order values, and reads no position or label: where a join
    below would number its rows by a window over all of them, its form whose order values are
    the arrays of its order keys, with the nodes between, which compute each row from one row
    of it, put over that form. Else the node's own SQL."""
    sql = _sql_over_form_below(node, "generate_sql_in_key_order", _RowsInKeyOrder)
    return (node.generate_sql(), False) if sql is None else (sql, True)


def rows_in_key_columns(node):
    """`node`'s rows over the form of a join below ordered by its order keys held as columns
    (`generate_sql_in_key_columns`), with the nodes between, which compute each row's columns
    from its own row, put over that form: rows ordered by their order column, then the keys
    they carry beside their columns (`carried_order_keys`), for a reader that orders them by
    all of those and reads no position or label. None where there is no such join, or a node
    between is one whose statement carries no such keys on."""
    walk = _walk_to_form_below(node, "generate_sql_in_key_columns")
    if walk is None or not all(upper.carries_order_keys() for upper in walk[1]):
        return None
    below, between = walk
    form = below.generate_sql_in_key_columns()
    if form is None:
        return None
    rows = _RowsInKeyColumns(below._conn, below, *form)
    for upper in reversed(between):
        rows = _over_other_input(upper, rows)
    return rows


def sql_in_compared_order(node):
    """The SQL of `node`'s rows for a reader that follows their order only by comparing order
    values, each read as one whole number, and reads no position or label: where a group-by
    below would number its groups by a window over all of them (to make positions that a
    filter then keeps few of), its form whose order values are its key, with the nodes
    between, which compute each row from one row of it, put over that form. None where there
    is no such form."""
    return _sql_over_form_below(node, "generate_sql_in_compared_order", _RowsInComparedOrder)


def rows_in_group_key_order(node):
    """`node`'s rows over the unnumbered form of a group-by below sorted by its keys
    (`generate_sql_in_group_key_order`), with the nodes between, which compute each row from
    one row of it, put over that form: rows whose order keys are the group keys, for a reader
    that only breaks ties by the rows' order and reads no position of them. None where there
    is no such group-by, or where the keys do not reach `node`. A numbering of the rows in
    their order that keeps no label above them only makes order values, which such a reader
    takes from the keys instead."""
    while type(node) is RowNumberNode and node._renumber and not node._keep_old_row_numbers:
        node = node._input_node
    rows = _rows_over_form_below(node, "generate_sql_in_group_key_order", _RowsInGroupKeyOrder)
    if rows is None:
        return None
    # Where a node between drops or computes over a key, its rows are ordered by their order
    # values again, which are all alike here.
    if any(key.column_name == rows.get_order_column_name() for key in rows.get_order_keys()):
        return None
    return rows


def sql_first_rows_over_join_groups(node):
    """(SQL, the join, its order column, its label column) of `node`'s rows over the form of an
    inner join below that orders none of its rows (`generate_sql_by_input_rows`: order values
    the left rows', labels the right rows'), with the nodes between, which compute each row from
    one row of it, put over that form: for a reader that puts only a few of the rows in the
    join's order and reads the columns of `node` by name. None where there is no such join."""
    from marlix.core.query_tree.projection import ChangeColumns

    walk = _walk_to_form_below(node, "generate_sql_by_input_rows")
    if walk is None:
        return None
    below, between = walk
    labels = list(below.get_row_labels_column_names())

    def relabels_only(upper):
        # A node that only makes the rows' order values their labels, or that only drops the
        # labels, would put the left rows' order values in place of the right rows' the form
        # carries, or drop them: no reader of the rows reads a label.
        if isinstance(upper, RowNumberNode):
            return not upper._renumber
        if type(upper) is ChangeColumns and not upper.get_row_labels_column_names():
            names = list(upper.get_column_names())
            return list(upper._column_expressions) == [upper._conn.format_name(name) for name in names]
        return False

    kept = [upper for upper in between if not relabels_only(upper)]
    if len(labels) != 1 or any(list(upper.get_row_labels_column_names()) != labels for upper in kept):
        return None
    sql = below.generate_sql_by_input_rows()
    if sql is None:
        return None
    rows = _RowsInAnyOrder(below._conn, below, sql, None, None)
    for upper in reversed(kept):
        rows = _over_other_input(upper, rows)
    return rows.generate_sql(), below, rows.get_order_column_name(), labels[0]


def _walk_to_form_below(node, form):
    """(the nearest node below `node` that writes the form `form`, the nodes between, top
    first), reached through nodes that keep the rows one by one and read neither their labels
    nor their order values; None where there is none."""
    between = []
    below = node
    while not hasattr(below, form):
        shared = _shared_rows_below(below)
        if shared is not None:
            # Operations between columns of one plan's rows are one selection over it.
            between.append(below)
            below = shared
            continue
        source = below._same_rows_input()
        if source is None and (
            _keeps_rows_by_conditions_over(below, below._order_values_input()) or _keeps_rows_by_keys_among(below)
        ):
            source = below._order_values_input()
        elif source is None or not _computes_row_by_row(below) or not below.rewritable_over(source):
            return None
        if _reads_labels_or_order(below, source):
            return None
        between.append(below)
        below = source
    return below, between


def _sql_over_form_below(node, form, rows_kind):
    """The SQL of `node`'s rows over the form `form` of the nearest node below that writes
    one, the nodes between rewritten over it (`rows_kind` holds the form's rows); None where
    no such node is reached through nodes that keep the rows one by one, or it has no form."""
    rows = _rows_over_form_below(node, form, rows_kind)
    return None if rows is None else rows.generate_sql()


def _rows_over_form_below(node, form, rows_kind):
    """`node`'s rows over the form `form` of the nearest node below that writes one, as
    `_sql_over_form_below` writes them: the top node of the rewritten nodes."""
    walk = _walk_to_form_below(node, form)
    if walk is None:
        return None
    below, between = walk
    sql = getattr(below, form)()
    if sql is None:
        return None
    rows = rows_kind(below._conn, below, sql, None, None)
    for upper in reversed(between):
        rows = _over_other_input(upper, rows)
    return rows


def _shared_rows_below(node):
    """The one plan whose rows an element-wise operation between expressions over its
    columns (`a.x * (1 - a.y)`) computes row by row, where `node` is one that reads neither
    their labels nor their order values; else None."""
    from marlix.core.query_tree.binary_operators import BinaryPostJoinNode

    if type(node) is not BinaryPostJoinNode or node.differences() is not None:
        return None
    shared = node.over_shared_rows()
    return None if shared is None else shared[0]


def _reads_labels_or_order(node, source):
    """Whether `node` computes a value or keeps rows by the row labels or order values of
    `source` (copies them into a column, selects rows by label): rows read in any order have
    none of their own."""
    from marlix.core.query_tree.projection import ChangeColumns, DerivedColumnNode
    from marlix.core.query_tree.sql_text import names_read

    conn = node._conn
    bookkeeping = {conn.format_name(name) for name in (source.get_order_column_name(), *source.get_row_labels_column_names())}
    kind = type(node)
    if kind is ChangeColumns:
        texts = list(node._column_expressions)
    elif kind is DerivedColumnNode:
        from marlix.core.sql_connection.projection import _derived_value

        texts = [_derived_value(node)]
    elif kind is SelectFromWhereNode and node._row_labels is not None:
        # A selection by label names the columns it reads: no text to read them from.
        return any(conn.format_name(name) in bookkeeping for name in node._column_names_for_filter or [])
    else:
        return False
    # What the plan does not know an expression to read, it may read.
    return any(names_read(text) is None or bookkeeping & names_read(text) for text in texts if isinstance(text, str))


def _keeps_rows_by_conditions_over(node, source):
    """Whether `node` keeps the rows of `source` where a boolean key computed from them holds,
    its conditions written over the columns of `source` and not over its row labels or order
    values: the key's own rows are never read, so a copy over other rows of the same columns
    keeps those rows where the conditions hold."""
    from marlix.core.query_tree.binary_operators import GetFromBinaryComparisonNode

    if type(node) is not GetFromBinaryComparisonNode or source is None or source is not node._input_node:
        return False
    conditions = " ".join(predicate.where_condition() for predicate in node._indexer_node.get_predicates())
    bookkeeping = [source.get_order_column_name(), *source.get_row_labels_column_names()]
    return not any(node._conn.format_name(name) in conditions for name in bookkeeping)


def _keeps_rows_by_keys_among(node):
    """Whether `node` keeps the rows of its input whose key is among another plan's keys (a
    semi-join), the key a data column: which rows it keeps follows neither their order nor
    their labels, and a copy over other rows of the same columns keeps those rows alike."""
    from marlix.core.query_tree.membership import KeysAmongNode

    if type(node) is not KeysAmongNode:
        return False
    source = node._input_node
    return node._key not in {source.get_order_column_name(), *source.get_row_labels_column_names()}


def _positions_of_a_sort_kept_by_conditions(node, start, limit):
    """The SQL of a run of positions of `node`, the rows of a sort (`OrderByNode`) that filters
    keep by conditions over the sort's columns, not over its order values or labels: those rows
    are the sort, by the same keys, of the rows the filters keep of the sort's input, whose own
    form for a run of positions is a top-N, where the filtered sort would number every row. None
    where `node` is no such filter or the run has no end."""
    if limit is None:
        return None
    sort, filtered = _sort_of_kept_rows(node)
    if sort is None or not filtered:
        return None
    return sort.generate_sql_of_positions(start, limit)


def _sort_of_kept_rows(node):
    """(the sort, whether filters were taken) where `node` is a sort (`OrderByNode`) or the
    rows filters keep of one by conditions over its columns: then the sort, by the same keys,
    of the rows they keep of its input; (None, False) otherwise."""
    from marlix.core.query_tree.relational import OrderByNode

    filters, sort = [], node
    while _keeps_rows_by_conditions_over(sort, sort._order_values_input()):
        filters.append(sort)
        sort = sort._order_values_input()
    if type(sort) is not OrderByNode:
        return None, False
    if filters:
        kept = sort._input_node
        for condition in reversed(filters):
            kept = _over_other_input(condition, kept)
        sort = _over_other_input(sort, kept)
    return sort, bool(filters)


def _labelling_nodes():
    from marlix.core.query_tree.labels import NewRowLabelsColumnsNode

    # Nodes that hand on their rows with labels of their own, not the positions in the table.
    return (LabelsDroppedNode, NewRowLabelsColumnsNode, RowNumberNode)


def row_id_selection_below(node):
    """(the nodes between, top first; the selection) where `node` holds, in their order and
    labelled by their order values, rows a `RowIdSelectionNode` keeps, through nodes that keep
    rows by conditions over their columns or compute columns row by row, none reading the
    labels or the order values. Put over the rows the selection keeps by row id
    (`over_rows_of`), those nodes hold the same rows ordered by their row ids, as their
    positions in the table order them: a second filter, or a column selection, of a filter of
    a table read in place is so taken by row id, where its whole form numbers every row of the
    table. None where `node` holds no such rows."""
    between, labelled = [], False
    while type(node) is not RowIdSelectionNode:
        source = getattr(node, "_input_node", None)
        if type(node) is RowNumberNode and node._keep_old_row_numbers and not node._renumber:
            # The order values become the labels: the selection's rows' positions in the table.
            labelled = True
        elif _keeps_rows_by_conditions_over(node, source) or (
            hands_on_rows(node, source)
            and not _reads_labels_or_order(node, source)
            and type(node) not in _labelling_nodes()
        ):
            between.append(node)
        else:
            return None
        node = source
    return (between, node) if labelled else None


def over_rows_of(between, rows):
    """The nodes `between` (top first), each of which reads the one below, put over `rows`."""
    for upper in reversed(between):
        rows = _over_other_input(upper, rows)
    return rows


def _offers_positions_form(node):
    """Whether `node` has a form of its own for a run of positions (a node that numbers its rows
    may keep its input's instead, and then has none)."""
    if not hasattr(node, "generate_sql_of_positions"):
        return False
    offers = getattr(node, "offers_positions_form", None)
    return offers is None or offers()


def hands_on_rows(node, source):
    """Whether `node` holds the rows of `source`, its one input, one for one, each computed
    from its own input row with nothing else read: a selection of rows of `source` with a copy
    of `node` put over it (`_over_other_input`) holds the same rows of `node`."""
    from marlix.core.query_tree.projection import DerivedColumnNode

    if source is None or source is not node._same_rows_input() or not _computes_row_by_row(node):
        return False
    # An appended column's expression reads the input's columns alone, whichever plan it was
    # taken from.
    return node.rewritable_over(source) or type(node) is DerivedColumnNode


def over_selected_rows(node, source, select, numbering=None):
    """`node`, a plan that holds the rows of `source` under it one for one (`hands_on_rows` for
    each node between), over the rows `select` keeps of `source`. `numbering`: a node over
    `node` that numbers its rows in their order, which numbers those of `source` alike; a
    copy of it over `source` numbers the rows before they are selected."""
    between = []
    while node is not source:
        between.append(node)
        node = node._same_rows_input()
    selected = select(source if numbering is None else _over_other_input(numbering, source))
    for upper in reversed(between):
        selected = _over_other_input(upper, selected)
    return selected


def copy_without_memos(node):
    """A copy of `node` with none of its memos (they hold what was computed over its rows,
    which the copy is given to change)."""
    import copy

    clone = copy.copy(node)
    clone.__dict__ = {
        name: value
        for name, value in node.__dict__.items()
        if not (name.endswith("_cache") or name.endswith("_shared") or name == "_row_count")
    }
    return clone


def _over_other_input(node, new_input):
    """A copy of `node` that reads `new_input` in place of its one input, none of the memos
    of `node` kept (they hold what was computed over the old input)."""
    if _shared_rows_below(node) is not None:
        return node.over_other_shared_rows(new_input)
    clone = copy_without_memos(node)
    clone._input_node = new_input
    return clone


class _RowsOfPositions(QueryTreeNode):
    """A node's rows at a run of positions, numbered from the run's start (`start`; None where
    the form keeps the node's own order values), as that node's own form for them writes them:
    the columns, types and labels are the node's."""

    def __init__(self, conn, node, sql, start, limit):
        super().__init__(conn, node.get_order_column_name())
        self._node = node
        self._sql = sql
        self._start = start
        self._limit = limit

    def generate_sql(self):
        return self._sql

    def _made_missing_input(self):
        return self._node

    def get_column_names(self):
        return list(self._node.get_column_names())

    def get_column_types(self):
        return self._node.get_column_types()

    def get_row_labels_column_names(self):
        return self._node.get_row_labels_column_names()

    def order_offset(self):
        return self._start

    def get_predicates(self):
        return []

    def get_expressions(self):
        return []

    def data_hash(self):
        return hash((type(self).__name__, self._node.data_hash(), self._start, self._limit))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._node], extras={"start": self._start, "limit": self._limit})


class _RowsInAnyOrder(_RowsOfPositions):
    """A node's rows in no particular order, every order value alike, as that node's own form
    for a reader in any order writes them."""


class _RowsInKeyOrder(_RowsOfPositions):
    """A node's rows whose order values are the arrays of its order keys, which compare as
    the rows' order does, as that node's own form for such a reader writes them."""


class _RowsInKeyColumns(_RowsOfPositions):
    """A join's rows ordered by its order keys held as columns, the order column the first, as
    that join's own form for such a reader writes them: the keys after the order column in the
    columns `key_names` names."""

    def __init__(self, conn, node, sql, key_names):
        super().__init__(conn, node, sql, None, None)
        self._key_names = list(key_names)

    def _own_carried_order_keys(self):
        return list(self._key_names)


class _RowsInGroupKeyOrder(_RowsOfPositions):
    """A group-by's groups whose order values are all alike and whose order keys are the group
    keys, which order the groups as their numbers do."""

    def get_order_keys(self):
        return self._node.group_key_order()


class _RowsInComparedOrder(_RowsOfPositions):
    """A node's rows whose order values are whole numbers that compare as the rows' order
    does, not their positions, as that node's own form for such a reader writes them."""
