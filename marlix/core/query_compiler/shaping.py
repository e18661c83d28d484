"""Inserting and assigning columns."""

import numpy as np
import pandas
from pandas.api.types import is_scalar

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping
from marlix.core.dataframequerytreehelper import labels_with_one_more
from marlix.core.query_tree.binary_predicate import offered_expressions, offered_predicates
from marlix.core.query_tree.sql_text import names_read


def _placed_at(frame, loc, count):
    """`frame`, whose last column is new, with that column moved to position `loc` among the
    `count` columns it had before (a negative `loc` counts from the end, as pandas'
    `Index.insert` does)."""
    positions = pandas.Index(list(range(count))).insert(loc, count) if loc < count else None
    if positions is None:
        return frame
    return frame.mask(col_positions=list(positions))


def _rows_source(node):
    """The node below `node` whose rows, in their order, `node` keeps: the nodes between
    them only compute or choose columns. Two plans over sources with equal data hashes hold
    the same rows in the same order."""
    # Kept on each node walked (a memo, which a copy of a node over another input drops): a
    # frame that gains its columns one by one asks this at every step, of a chain as long as
    # the steps so far.
    walked = []
    while True:
        known = node.__dict__.get("_rows_source_cache")
        if known is not None:
            break
        source = node._same_rows_input()
        if source is None:
            known = node
            break
        walked.append(node)
        node = source
    node.__dict__["_rows_source_cache"] = known
    for upper in walked:
        upper.__dict__["_rows_source_cache"] = known
    return known


def _reads_columns_not_in(value_root, own_root):
    """Whether the expression of `value_root`, a plan of one column over the same rows as
    `own_root`, reads a column of its input that `own_root` no longer holds (a column a
    selection or a drop left out): it cannot then be computed over `own_root`'s columns."""
    source = value_root._same_rows_input()
    if source is None:
        return False
    conn = value_root._conn
    expressions = offered_expressions(value_root) or offered_predicates(value_root)
    held = {*own_root.get_column_names(), *own_root.get_row_labels_column_names(), own_root.get_order_column_name()}
    missing = {conn.format_name(name) for name in source.get_column_names() if name not in held}
    reads = [getattr(expression, "reads", None) for expression in expressions]
    if all(read is not None for read in reads):
        return any(missing & read for read in reads)
    # A text the plan did not build: a quoted name seen in a text literal only sends the
    # value the slower, equally right way.
    text = " ".join(str(expression) for expression in expressions)
    return any(name in text for name in missing)


def _quoted_column_names(node):
    """`node`'s column names as its connection quotes them, in their order, quoted once per
    node: a node's columns never change, and every new column asks this of each node below."""
    from marlix.core.query_tree.projection import DerivedColumnNode

    quoted = node.__dict__.get("_quoted_column_names")
    if quoted is None:
        below = node._input_node.__dict__.get("_quoted_column_names") if type(node) is DerivedColumnNode else None
        if below is not None:
            # The input's columns and the new one: quoting them all again would cost the
            # number of columns at each column added.
            quoted = (*below, node._conn.format_name(node._new_column_name))
        else:
            quoted = tuple(node._conn.format_name(name) for name in node.get_column_names())
        node.__dict__["_quoted_column_names"] = quoted
    return quoted


def _held_quoted_names(node):
    """The set of `_quoted_column_names(node)`, built once per node."""
    held = node.__dict__.get("_held_quoted_names")
    if held is None:
        held = node.__dict__["_held_quoted_names"] = frozenset(_quoted_column_names(node))
    return held


def _keeps_unchanged(node, names):
    """Whether `node` hands on its input's columns of the quoted `names` as they are: a
    selection, reordering or appending of columns, or expressions that are those columns."""
    from marlix.core.query_tree.labels import NewRowLabelsColumnsNode
    from marlix.core.query_tree.projection import DerivedColumnNode, ReorderColumnsNode
    from marlix.core.query_tree.select_nodes import SelectFromWhereNode

    source = node._same_rows_input()
    if source is None:
        return False
    # Naming columns of the input as the row labels leaves its statement as it is; a choice
    # of columns of every row (its rows kept: it has a same-rows input) hands them on.
    names_labels = isinstance(node, NewRowLabelsColumnsNode) and node._new_row_labels is None
    choice = type(node) is SelectFromWhereNode
    if names_labels or choice or isinstance(node, (DerivedColumnNode, ReorderColumnsNode)):
        return names <= _held_quoted_names(source)
    expressions = [str(expression) for expression in offered_expressions(node) or offered_predicates(node) or []]
    columns = _quoted_column_names(node)
    if len(expressions) != len(columns):
        return False
    by_column = dict(zip(columns, expressions))
    return all(by_column.get(name, name).strip() == name for name in names)


def written_over(value_root, own_root):
    """Whether the one expression `value_root` offers, which reads columns of the plan below
    it, reads the same values when written over `own_root`, a plan of the same rows: the
    two plans meet at a node, and the columns it reads come down to that node unchanged on
    both sides. A column recomputed under its own name (`(df * 2).assign(k=df.x)`) is other
    values under the same name."""
    offered = offered_expressions(value_root) or offered_predicates(value_root) or []
    if len(offered) != 1:
        return False
    expressions = [str(offered[0])]
    conn = value_root._conn
    names = names_read(offered[0])
    if names is None:
        return False
    # Written over the own plan's columns, the expression reads only names it holds: a
    # merge's key column is one column over the merge, made of the two sides' keys that an
    # expression of the merge's columns reads.
    # (The own plan's columns quoted once per node: a program adding columns one by one asks
    # this of a plan of more columns at each step.)
    outside = names - _held_quoted_names(own_root)
    bookkeeping = [*own_root.get_row_labels_column_names(), own_root.get_order_column_name()]
    if outside and not outside <= {conn.format_name(name) for name in bookkeeping if name is not None}:
        return False
    # The value's expression reads the first node below it that offers no expressions of
    # its own, through nodes that do (their expressions are written into the value's): one
    # the own plan reached, or one whose columns come down unchanged from such a node. A
    # node both plans share whose expressions the value's takes in is not read: its input is
    # (`df.round(-1)` beside `df.round(-1).x.clip()`, which rounds once).
    node = value_root._same_rows_input()
    while node is not None and (offered_expressions(node) or offered_predicates(node)):
        if _read_by_name(node, expressions[0]):
            break
        node = node._same_rows_input()
    return holds_unchanged(own_root, node, names)


def _read_by_name(node, expression):
    """Whether `expression`, written through `node`, reads `node`'s columns by their names
    rather than taking in its expressions: a choice of columns offers its columns as plain
    names to a parent that takes conditions (`t["x"].isna()` over an update's COALESCE), and
    an expression that holds none of the texts `node` computes took in none of them."""
    plain = _held_quoted_names(node)
    offered = [str(p).strip() for p in offered_predicates(node)]
    if not offered or any(text not in plain for text in offered):
        return False
    computed = [text for text in (str(e).strip() for e in offered_expressions(node)) if text not in plain]
    return not any(text in expression for text in computed)


def _changed_at(node, name):
    """The first node from `node` down its same-rows inputs that does not hand on its input's
    column of the quoted `name` as it is (`name` None: the first that hands on no column as it
    is, whatever it holds), and how many nodes down it lies. Kept on each node it passes: a
    node's inputs never change, and a program adding columns one by one asks this of a plan
    one node taller at each step. A node that is itself the answer is kept as None: a reference
    to itself would hold it in a cycle, and the tables its plan reads, until the collector ran."""
    names = frozenset() if name is None else frozenset((name,))
    passed, below = [], node
    while True:
        memo = below.__dict__.setdefault("_changed_at", {})
        found = memo.get(name)
        if found is not None:
            found = (below if found[0] is None else found[0], found[1])
            break
        if not _keeps_unchanged(below, names):
            memo[name] = (None, 0)
            found = (below, 0)
            break
        passed.append(below)
        below = below._same_rows_input()
    changed, steps = found
    for above in reversed(passed):
        steps += 1
        above.__dict__["_changed_at"][name] = found = (changed, steps)
    return found


def _first_change(node, names):
    """The first node from `node` down that changes one of the columns of the quoted `names`:
    whether a node keeps a set of columns is whether it keeps each of them."""
    if not names:
        return _changed_at(node, None)[0]
    return min((_changed_at(node, name) for name in names), key=lambda found: found[1])[0]


def holds_unchanged(own_root, node, names):
    """Whether `own_root` holds the columns of the quoted `names` of `node`, a plan of the same
    rows, as they are: the two plans meet at a node, and the columns come down to it
    unchanged on both sides."""
    # Each plan's nodes down to the first that changes one of the columns, that one too: the
    # two ways down meet where the rest of the way is common, so they meet within both runs
    # exactly where the runs end at the same node.
    if node is None:
        return False
    own, theirs = _first_change(own_root, names), _first_change(node, names)
    # Two plans built alike (a frame sorted twice by the same key) meet at equal nodes.
    return own is theirs or (own is not None and theirs is not None and own.same_plan_as(theirs))


def _expression_over(value_root, own_root):
    """The one expression of `value_root` as it reads `own_root`'s columns, where it computes
    over `own_root` or a choice of its columns (`r.round(-1)` beside `r.round(-1).x.clip()`,
    `m["i"] + 1` beside `m`, a column of `m[["i", "j"]] * 2`): None otherwise."""
    from marlix.core.query_tree.binary_operators import AlignedRowsJoinNode, BinaryComparisonNode, BinaryPostJoinNode
    from marlix.core.query_tree.projection import ChangeColumns, ReorderColumnsNode
    from marlix.core.query_tree.select_nodes import SelectFromWhereNode

    def below_choices(node):
        # Choices of columns, all rows kept: they keep each column's name and values.
        while type(node) in (ReorderColumnsNode, SelectFromWhereNode) and node._same_rows_input() is not None:
            node = node._same_rows_input()
        return node

    names = list(value_root.get_column_names())
    if len(names) != 1:
        return None
    node = below_choices(value_root)
    if node is own_root and names[0] in own_root.get_column_names():
        # A column of `own_root` itself (`r.assign(i=r["i"])` for `r = df * 2`): read as it is.
        return value_root._conn.format_name(names[0])
    if type(node) is BinaryPostJoinNode and not isinstance(node._input_node, AlignedRowsJoinNode):
        # An operation on two columns of the one plan, read by their names (`r["a"] + r["b"]`).
        (_, text, _), = node._expressions()
        return text if below_choices(node._input_node) is own_root else None
    # An operation with a scalar, or columns computed, over the input's columns as they are.
    if type(node) is not BinaryComparisonNode and not (isinstance(node, ChangeColumns) and offered_expressions(node)):
        return None
    by_name = dict(zip(node.get_column_names(), node.expressions_over_input()))
    expression = by_name.get(names[0])
    return expression if expression is not None and below_choices(node._input_node) is own_root else None


def _marked_expression_over(value_root, own_root):
    """(expression, marks) of the one column of `value_root` as it reads `own_root`'s columns,
    where a choice of it is a column that marks the NULLs its expression makes (see
    `QueryTreeNode.made_missing_rows`): `df.assign(g=df["g"].where(df["g"] != "w"))`, whose
    NaN pandas tells from the column's own None. `marks` is ((SQL, values), ...), the marks
    of that column written over the same columns. None otherwise."""
    from marlix.core.query_tree.projection import ChangeColumns, ReorderColumnsNode
    from marlix.core.query_tree.select_nodes import SelectFromWhereNode

    names = list(value_root.get_column_names())
    if len(names) != 1:
        return None
    node = value_root
    while type(node) in (ReorderColumnsNode, SelectFromWhereNode) and node._same_rows_input() is not None:
        node = node._same_rows_input()
    if not isinstance(node, ChangeColumns) or not node._own_marks or node._same_rows_input() is None:
        return None
    source = node._input_node
    # The marks read only the columns of the input: no marks of its own that they carry on.
    if source.made_missing_rows() is not None or names[0] not in node.get_column_names():
        return None
    if list(source.get_row_labels_column_names()) != list(own_root.get_row_labels_column_names()):
        return None
    if source.get_order_column_name() != own_root.get_order_column_name():
        return None
    expression = dict(zip(node.get_column_names(), node.expressions_over_input()))[names[0]]
    marks = [(marker, made[names[0]]) for _, marker, made in node._own_marks if names[0] in made]
    # Written over the own plan, the texts read the input's columns by their names: each of
    # those it reads must come down to both plans unchanged.
    text = " ".join([str(expression), *(str(marker) for marker, _ in marks)])
    read = {name for name in _quoted_column_names(source) if name in text}
    if not read <= _held_quoted_names(own_root) or not holds_unchanged(own_root, source, frozenset(read)):
        return None
    return expression, marks


def _one_column(values, label):
    """A pandas frame of one column, `label`, holding `values` (a list or a one-dimensional
    array) with the dtype pandas gives them as a column."""
    return pandas.DataFrame({0: pandas.Series(values) if isinstance(values, list) else values}).set_axis(
        pandas.Index([label], tupleize_cols=False), axis=1
    )


def _refuse(code, option):
    raise make_exception(NotImplementedError, code, f"reindex() with {option} is not supported yet")


class ShapingMixin:
    def insert(self, loc, column, value):
        count = len(self.columns)
        if isinstance(value, (list, np.ndarray)):
            frame = self._dataframe.insert_pandas_df(_one_column(value, column), add_col_last=True)
            return self.__constructor__(_placed_at(frame, loc, count))
        if isinstance(value, pandas.Series):
            # Aligned on the row labels, as pandas aligns a series.
            frame = self._same_rows_column(column, self._uploaded_series(value))
            return self.__constructor__(_placed_at(frame, loc, count))
        if isinstance(value, type(self)):
            frame = self._same_rows_column(column, value)
            return self.__constructor__(_placed_at(frame, loc, count))
        if is_scalar(value):
            frame = self._dataframe.setitem_scalar_broadcast(column, value)
            return self.__constructor__(_placed_at(frame, loc, count))
        if loc != 0:
            raise make_exception(
                NotImplementedError,
                MarlixError.QUERY_COMPILER_INSERT_NONZERO_LOC,
                f"Cannot insert column at nonzero position {loc} yet",
            )
        if isinstance(value, DBMSPositionMapping):
            labels = value._to_pandas().to_frame(index=False, name=column)
            return self.__constructor__(self._dataframe.insert_pandas_df(labels))
        if hasattr(value, "to_frame"):
            try:
                labels = value.to_frame(index=False, name=column)
                frame = self._dataframe.from_labels(drop=True)
                return self.__constructor__(frame.insert_pandas_df(labels))
            except Exception:  # noqa: BLE001 - every failure of this way is the one refusal
                raise make_exception(
                    NotImplementedError,
                    MarlixError.QUERY_COMPILER_INSERT_TO_FRAME_FAILED,
                    f"Marlix Internal Error: failed to use to_frame() to insert value of type {type(value).__name__}",
                ) from None
        raise make_exception(
            NotImplementedError,
            MarlixError.QUERY_COMPILER_INSERT_UNSUPPORTED_TYPE,
            f"Cannot insert column of type {type(value).__name__} yet",
        )

    def _uploaded_series(self, series):
        """A compiler over the values and row labels of `series`, a pandas series, uploaded
        through this frame's connection."""
        from marlix.core.dataframe import DBMSDataframe

        levels = [f"_MARLIX_PDF_LEVEL_{i}_" for i in range(series.index.nlevels)]
        flat = series.to_frame(name="values")
        flat = flat.set_axis(flat.index.set_names(levels), axis=0).reset_index()
        tree = self._dataframe._query_tree.make_tree_from_pdf_using_connection(flat)
        uploaded = self.__constructor__(
            DBMSDataframe(tree, new_column_labels=tree.get_dataframe_column_names(), new_dtypes=tree.get_column_types())
        ).set_index_from_columns(levels)
        uploaded.set_index_names(list(series.index.names))
        return uploaded

    def holds_same_rows_as(self, other):
        """Whether `other`, another compiler, holds this frame's rows in their order (both keep
        the rows of one source): one of them has no rows exactly when the other has none, so
        nothing needs counting to tell."""
        own = _rows_source(self._dataframe.get_query_tree().get_root())
        return own.data_hash() == _rows_source(other._dataframe.get_query_tree().get_root()).data_hash()

    def _column_over_own_rows(self, column, value):
        """This frame with the one column of `value` appended last under `column`, computed
        over this frame's rows, where `value` is an expression over them; else None."""
        own_root = self._dataframe.get_query_tree().get_root()
        value_root = value._dataframe.get_query_tree().get_root()
        if (
            self.holds_same_rows_as(value)
            and (offered_expressions(value_root) or offered_predicates(value_root))
            and not _reads_columns_not_in(value_root, own_root)
            and written_over(value_root, own_root)
        ):
            # Written over this frame's rows. A value over them that offers nothing to write
            # so (an operation with a column aligned from other rows) is paired by the caller.
            return self._dataframe.derived_column(value._dataframe, column)
        over_own = _expression_over(value_root, own_root)
        if over_own is not None:
            return self._dataframe.derived_column(value._dataframe, column, over_own)
        marked = _marked_expression_over(value_root, own_root) if self.holds_same_rows_as(value) else None
        if marked is not None:
            return self._dataframe.derived_column(value._dataframe, column, *marked)
        return None

    def insert_item(self, axis, loc, value, how="inner", replace=False):
        # New columns (`df[["a", "b"]] = df[["x", "y"]] + 1`) computed over this frame's rows
        # are appended as expressions over them: the front end's concat would join the frame
        # with the value, which reads the frame's plan once on each side.
        if axis == 1 and not replace and loc == len(self.columns) and self.holds_same_rows_as(value):
            result = self
            for position, label in enumerate(value.columns):
                column = value.getitem_column_array([position], numeric=True)
                frame = result._column_over_own_rows(label, column)
                if frame is None:
                    break
                result = self.__constructor__(frame)
            else:
                return result
        return super().insert_item(axis, loc, value, how=how, replace=replace)

    def _same_rows_column(self, column, value):
        """This frame with the one column of `value`, another compiler, appended last under
        `column`. A value over this frame's rows, in this frame's order, is computed over
        them; any other is aligned on the row labels, as pandas aligns it: a left join on
        the labels, a missing value where the value lacks a row's label."""
        if len(value.columns) != 1:
            raise make_exception(
                ValueError,
                MarlixError.QUERY_COMPILER_SET_COLUMNS_LENGTH_MISMATCH,
                f"Expected one column to insert, got {len(value.columns)}",
            )
        over_own_rows = self._column_over_own_rows(column, value)
        if over_own_rows is not None:
            return over_own_rows
        value_root = value._dataframe.get_query_tree().get_root()
        value_labels = value._dataframe.index
        if isinstance(value_labels, DBMSIndex) and len(value_labels.column_names) == 1:
            conn = value_root._conn
            if conn.has_repeated_values(value_root, value_labels.get_index_database_column_names()[0]):
                # pandas cannot tell which of a repeated label's values a row takes.
                raise make_exception(
                    ValueError, MarlixError.REINDEX_DUPLICATE_LABELS, "cannot reindex on an axis with duplicate labels"
                )
        relabelled = value.copy()
        relabelled.columns = [column]
        joined = self._dataframe.concat(1, [relabelled._dataframe], how="left")
        return joined.rename(new_col_labels=labels_with_one_more(self.columns, column))

    def setitem(self, axis, key, value):
        if axis != 0:
            raise make_exception(
                NotImplementedError, MarlixError.QUERY_COMPILER_SETITEM_AXIS_1, "Inserting rows is not supported yet"
            )
        if isinstance(value, np.ndarray) and value.ndim != 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.QUERY_COMPILER_SETITEM_NON_SCALAR_OR_QUERY_COMPILER,
                f"Cannot insert column of {value.ndim} dimensions yet",
            )
        if not isinstance(value, (type(self), list, np.ndarray, pandas.Series)) and not is_scalar(value):
            raise make_exception(
                NotImplementedError,
                MarlixError.QUERY_COMPILER_SETITEM_NON_SCALAR_OR_QUERY_COMPILER,
                f"Cannot insert column of type {type(value).__name__} yet",
            )
        columns = self.columns
        if key not in columns:
            return self.insert(len(columns), key, value)
        # The new column is computed last, then takes the place of every column labelled
        # `key`; the old column leaves the plan in the same selection.
        if isinstance(value, type(self)):
            frame = self._same_rows_column(key, value)
        elif isinstance(value, pandas.Series):
            frame = self._same_rows_column(key, self._uploaded_series(value))
        elif isinstance(value, (list, np.ndarray)):
            frame = self._dataframe.insert_pandas_df(_one_column(value, key), add_col_last=True)
        else:
            frame = self._dataframe.setitem_scalar_broadcast(key, value)
        count = len(columns)
        replaced = columns.get_indexer_for([key])
        positions = [count if position in set(replaced) else position for position in range(count)]
        return self.__constructor__(frame.mask(col_positions=positions))

    def reindex(self, axis, labels, method=None, level=None, fill_value=np.nan, limit=None, tolerance=None):
        """The frame with exactly the given row labels (axis 0) or column labels (other
        axes), missing values where the frame lacks a label. Only missing values fill."""
        # Checked in this order, each only when the ones before pass.
        if method is not None:
            _refuse(MarlixError.REINDEX_METHOD_NOT_IMPLEMENTED, "non-None method")
        if level is not None:
            _refuse(MarlixError.REINDEX_LEVEL_NOT_IMPLEMENTED, "non-None level")
        if not np.isnan(fill_value):
            _refuse(MarlixError.REINDEX_FILL_VALUE_NOT_IMPLEMENTED, "fill_value != np.nan")
        if limit is not None:
            _refuse(MarlixError.REINDEX_LIMIT_NOT_IMPLEMENTED, "limit != None")
        if tolerance is not None:
            _refuse(MarlixError.REINDEX_TOLERANCE_NOT_IMPLEMENTED, "tolerance != None")
        if is_scalar(labels):
            raise make_exception(
                TypeError,
                MarlixError.REINDEX_SCALAR_LABELS_INVALID,
                "Index(...) must be called with a collection of some kind, 'invalid' was passed",
            )
        if axis != 0:
            return self.__constructor__(self._dataframe.reindex_columns(labels))
        if isinstance(labels, (DBMSIndex, DBMSPositionMapping)):
            # Labels held by another lazy frame are joined on, never fetched.
            return self.__constructor__(self._dataframe.reindex_rows(labels))
        return self.__constructor__(self._dataframe.reindex_row_labels(labels))
