"""Binary operations of the lazy frame: every column with a scalar, and between frames.

Two frames are aligned as pandas aligns them: columns by label, rows by row label. Rows are
paired by their order values only where both frames hold the same rows of one plan under the
same row labels; there the operation is one selection when both are columns of one plan."""

import numpy as np
import pandas
from pandas.api.types import is_bool_dtype, is_numeric_dtype
from pandas.core.dtypes.cast import find_common_type

from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__, holds_decimals
from marlix.core.dataframequerytreehelper import replace_dtype_column_names
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping
from marlix.core.query_tree.binary_operators import (
    AlignedRowsJoinNode,
    BinaryComparisonNode,
    BinaryPostJoinNode,
    GetFromBinaryComparisonNode,
)
from marlix.core.query_tree.labels import RenameColumnsNode
from marlix.core.query_tree.relational import FilterNode
from marlix.core.query_tree.select_nodes import (
    PositionSliceNode,
    RowIdSelectionNode,
    RowNumberNode,
    SelectFromWhereNode,
    SelectInKeyOrderNode,
    _over_other_input,
)


def _refuse(message, kind=NotImplementedError, code=MarlixError.BINARY_OP_NOT_IMPLEMENTED):
    raise make_exception(kind, code, message)


def _rows_chain(node):
    """The node and every input whose rows, order values and order it keeps."""
    chain = [node]
    while (node := node._same_rows_input()) is not None:
        chain.append(node)
    return chain


def _order_values_chain(node):
    """The node and every input whose order values its rows keep (all or some of its rows)."""
    chain = [node]
    while (node := node._order_values_input()) is not None:
        chain.append(node)
    return chain


# Nodes that keep some or all of their input's rows with the input's order values and row
# label columns, untouched.
_LABELS_KEPT = (
    SelectFromWhereNode,
    RowIdSelectionNode,
    GetFromBinaryComparisonNode,
    FilterNode,
    PositionSliceNode,
    BinaryComparisonNode,
    BinaryPostJoinNode,
)


def _labels_are_order_values(frame):
    """Whether each row's label is its order value, so that rows of two such frames pair by
    label exactly where they pair by order value, and the labels increase in row order."""
    labels = frame.index
    if isinstance(labels, DBMSPositionMapping):
        # Unless reset, a mapping shows the order values themselves.
        return not labels.is_reset
    if not isinstance(labels, DBMSIndex) or [str(t) for t in labels._marlix_dtypes_list()] != ["int64"]:
        return False
    node = frame._query_tree.get_root()
    label_columns = list(node.get_row_labels_column_names())
    if labels.get_index_database_column_names() != label_columns:
        return False
    while True:
        if isinstance(node, RowNumberNode):
            # The order values copied into the label column.
            return node._keep_old_row_numbers and not node._renumber
        if isinstance(node, AlignedRowsJoinNode):
            if node._on_order == "outer":
                return True
            source = node._same_rows_input()
        elif isinstance(node, RenameColumnsNode) and _renames_data_only(node):
            source = node._input_node
        elif isinstance(node, _LABELS_KEPT) and not isinstance(node, SelectInKeyOrderNode):
            source = node._order_values_input()
        else:
            return False
        if source is None or list(source.get_row_labels_column_names()) != label_columns:
            return False
        node = source


def _order_join(left, right, same_labels):
    """How the rows of two frames pair by order value as pandas pairs them by label (see
    `AlignedRowsJoinNode`), or None when they must be paired by label."""
    left_root, right_root = left._query_tree.get_root(), right._query_tree.get_root()
    left_rows = set(map(id, _rows_chain(left_root)))
    if same_labels and left_rows & set(map(id, _rows_chain(right_root))):
        return "inner"
    if list(left.index.names) != list(right.index.names):
        # pandas names the labels of an alignment by whether both sides hold the same ones.
        return None
    if not (_labels_are_order_values(left) and _labels_are_order_values(right)):
        return None
    if left_rows & set(map(id, _order_values_chain(right_root))):
        return "left"
    return "outer"


def _selected_rows_by_row_id(left, right):
    """Where `left` holds every row of a table read in place, labelled by its position, and
    `right` rows selected from that table under the same labels: `right`'s plan with the
    table's row ids as its order values, so that the two pair by row id (a left join) rather
    than by positions computed for every row of both; else None."""
    labels = left.index
    if not (
        isinstance(labels, DBMSPositionMapping)
        and labels.is_counted_later()
        and labels.is_reset
        and labels.labels_start() == 0
        and list(labels.names) == list(right.index.names)
        and _labels_are_order_values(right)
    ):
        return None
    table = left._query_tree.get_root()
    while (source := table._same_rows_input()) is not None:
        table = source
    if not table.order_is_row_id() or table.order_offset() is not None:
        return None
    between, node = [], right._query_tree.get_root()
    while not isinstance(node, RowIdSelectionNode):
        source = node._same_rows_input()
        if source is None or not node.rewritable_over(source):
            return None
        between.append(node)
        node = source
    if node._numbered is not table or node._start != 0:
        return None
    rows = node._by_row_id
    for upper in reversed(between):
        rows = _over_other_input(upper, rows)
    return type(right._query_tree)(right._query_tree._conn, rows)


def _types_after_alignment(join, column_types):
    """The dtypes of the columns an operation over aligned rows gives, as pandas gives them:
    where a side lacks some row, pandas reindexes it, so a value is missing there and an integer
    result is float64 (whether a side lacks one depends on the rows, so the pairing asks its plan
    once). Booleans keep their dtype: pandas reads a missing operand of a comparison or a logical
    operation as False."""
    column_types = list(column_types)
    if not isinstance(join, AlignedRowsJoinNode) or not any(_is_integer(dtype) for dtype in column_types):
        return column_types
    if not any(join.rows_without_partner()):
        return column_types
    return [np.dtype("float64") if _is_integer(dtype) else dtype for dtype in column_types]


def _is_integer(dtype):
    return isinstance(dtype, np.dtype) and dtype.kind in "iu"


def same_row_labels(left, right):
    """Whether two frames over the same rows show the same row labels for them."""
    a, b = left.index, right.index
    if a is b:
        return True
    if isinstance(a, DBMSPositionMapping) and isinstance(b, DBMSPositionMapping):
        return a._same_rows_as(b)
    if isinstance(a, DBMSIndex) and isinstance(b, DBMSIndex):
        return a.get_index_database_column_names() == b.get_index_database_column_names() and [
            str(t) for t in a._marlix_dtypes_list()
        ] == [str(t) for t in b._marlix_dtypes_list()]
    return False


def _one_plan(left, right):
    """Whether two plans are one: the same node, or equal plans (the same selection of the same
    rows built twice), whose columns are the same columns of the same rows in the same order."""
    return left is right or left.same_plan_as(right)


def _projection_of(node):
    """The plan a node only picks or renames data columns of, and the name each of the node's
    data columns has there."""
    names = {name: name for name in node.get_column_names()}
    while True:
        if isinstance(node, SelectFromWhereNode) and node._row_labels is None:
            node = node.get_input_node()
        elif isinstance(node, RenameColumnsNode) and _renames_data_only(node):
            original = {new: old for old, new in node._column_name_renames.items()}
            names = {name: original.get(inner, inner) for name, inner in names.items()}
            node = node._input_node
        else:
            return node, names


def _renames_data_only(node):
    inner = node._input_node
    touched = set(node._column_name_renames)
    return node.get_order_column_name() == inner.get_order_column_name() and not touched & (
        set(inner.get_row_labels_column_names()) | {inner.get_order_column_name()}
    )


def _label_kind(dtype):
    if is_bool_dtype(dtype):
        return "bool"
    if is_numeric_dtype(dtype):
        return "number"
    return str(dtype)


def _column_pairs(left_labels, right_labels, right_for_every_column):
    """The result's column labels and, for each, the position of its left and right operand
    columns (None where that side lacks the label), as pandas aligns columns."""
    if right_for_every_column:
        return left_labels, [(i, 0) for i in range(len(left_labels))]
    if left_labels.equals(right_labels):
        return left_labels, [(i, i) for i in range(len(left_labels))]
    if not (left_labels.is_unique and right_labels.is_unique):
        _refuse("cannot reindex on an axis with duplicate labels", ValueError, MarlixError.BINARY_OP_DUPLICATE_LABELS)
    new_labels = left_labels.union(right_labels)
    left_positions = {label: i for i, label in enumerate(left_labels)}
    right_positions = {label: i for i, label in enumerate(right_labels)}
    return new_labels, [(left_positions.get(label), right_positions.get(label)) for label in new_labels]


class BinaryOperatorsMixin:
    def _over(self, new_tree, new_labels, new_row_labels, new_row_positions, column_types=None):
        """A frame over `new_tree`, whose columns' dtypes it takes from the plan unless given."""
        if column_types is None:
            column_types = new_tree.get_root().get_column_types()
        new_dtypes = replace_dtype_column_names(column_types, new_labels)
        return self.__constructor__(
            new_tree,
            new_column_labels=new_labels,
            new_row_labels=new_row_labels,
            new_dtypes=new_dtypes,
            new_row_positions=new_row_positions,
        )

    def binary_op(self, op, right_frame, reflected=False, fill_value=None, right_for_every_column=False, as_objects=False):
        """This frame combined with `right_frame` cell by cell: columns paired by label (or
        the right frame's one column with every column), rows by row label.
        `right_frame` may be the transposed view of a one-row frame, whose row then meets
        every row of this frame. `reflected`: the right operand comes first in each
        operation; `fill_value`: a value missing on one side only is read as it.
        With `as_objects` (a logical operator of two series of integers whose labels differ),
        the operation as pandas takes it over its operands aligned as objects (see
        `_logical_op_as_objects`)."""
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        if isinstance(right_frame, TransposedDBMSDataframe):
            return self._broadcast_binary_op(op, right_frame.transpose(), reflected)
        new_labels, positions = _column_pairs(self.columns, right_frame.columns, right_for_every_column)
        left_types, right_types = list(self.dtypes), list(right_frame.dtypes)
        tree, left_names, right_names, new_row_labels, new_row_positions = self._paired_rows(right_frame)
        pairs = _operand_pairs(positions, list(self.database_columns), left_names, left_types, right_names, right_types)
        if as_objects:
            return self._logical_op_as_objects(op, tree, pairs, new_labels, new_row_labels)
        new_tree = tree.add_binary_post_join(pairs, op, reflected, fill_value)
        computed_types = list(new_tree.get_root().get_column_types())
        column_types = _types_after_alignment(tree.get_root(), computed_types)
        if column_types != computed_types:
            # The plan holds them as float64 too, so that what follows computes with floats.
            new_tree = new_tree.add_missing_values_shown(
                {
                    name: shown
                    for name, computed, shown in zip(new_tree.get_column_names(), computed_types, column_types)
                    if computed != shown
                }
            )
        return self._over(new_tree, new_labels, new_row_labels, new_row_positions, column_types)

    def _logical_op_as_objects(self, op, tree, pairs, new_labels, new_row_labels):
        """pandas aligns two series whose labels differ as objects before a logical operator,
        and takes the truth of each result: a right value without a partner reads as False (0),
        a left one without a partner gives False, and so do pandas.NA on either side. The
        integers (or truth values) are combined as they are, and each result is True where it
        is not 0 (False)."""
        from marlix.core.query_tree.binary_operators import coalesced, pair_expression, present_and_true
        from marlix.core.query_tree.projection import ChangeColumns
        from marlix.core.query_tree.sql_text import made_of

        conn = tree._conn
        root = tree.get_root()
        names, expressions = [], []
        for name, left, left_type, right, right_type in pairs:
            zero = conn.format_value_by_type(False if is_bool_dtype(left_type) else 0)
            own = conn.format_name(left)
            combined, dtype = pair_expression(conn, op, own, left_type, coalesced(conn.format_name(right), zero), right_type)
            truth, _ = pair_expression(conn, "!=", made_of(f"({combined})", [combined]), dtype, zero, dtype)
            names.append(name)
            expressions.append(present_and_true(conn, own, truth))
        types = [np.dtype(bool)] * len(names)
        node = ChangeColumns(conn, root, names, expressions, types, root.get_order_column_name())
        return self._over(type(tree)(conn, node), new_labels, new_row_labels, None, types)

    def _pairs_row_for_row(self, right_frame):
        """Whether `right_frame` holds this frame's rows under the same labels in the same order,
        so that `_paired_rows` pairs them row by row rather than by label."""
        if not same_row_labels(self, right_frame):
            return False
        left_root, right_root = self._query_tree.get_root(), right_frame._query_tree.get_root()
        return _one_plan(_projection_of(left_root)[0], _projection_of(right_root)[0]) or _order_join(self, right_frame, True) == "inner"

    def _paired_rows(self, right_frame):
        """A plan pairing this frame's rows with `right_frame`'s as pandas aligns them; the
        names of each side's columns in it, by position; and the row labels and positions of
        the pairs."""
        left_root, right_root = self._query_tree.get_root(), right_frame._query_tree.get_root()
        same_labels = same_row_labels(self, right_frame)
        (left_base, left_map), (right_base, right_map) = _projection_of(left_root), _projection_of(right_root)
        if same_labels and _one_plan(left_base, right_base):
            # Columns of one plan: the operation is one selection over it.
            tree = type(self._query_tree)(self._query_tree._conn, left_base)
            left_names = [left_map[name] for name in self.database_columns]
            right_names = [right_map[name] for name in right_frame.database_columns]
            return tree, left_names, right_names, self.index, self._row_positions_cache
        new_row_labels, new_row_positions = self.index, self._row_positions_cache
        by_row_id = _selected_rows_by_row_id(self, right_frame)
        order_join = "left" if by_row_id is not None else _order_join(self, right_frame, same_labels)
        if by_row_id is not None:
            tree = self._query_tree.add_aligned_rows_join(by_row_id, on_order="left")
        elif order_join is None:
            tree, new_row_labels = self._aligned_by_row_labels(right_frame)
            new_row_positions = None
        else:
            tree = self._query_tree.add_aligned_rows_join(right_frame._query_tree, on_order=order_join)
            if order_join == "outer":
                new_row_labels = DBMSIndex([AlignedRowsJoinNode.LABEL_COLUMN], [np.dtype("int64")], None)
                new_row_labels.names = list(self.index.names)
                new_row_positions = None
        join = tree.get_root()
        left_names = [join.left_name(i) for i in range(len(self.columns))]
        right_names = [join.right_name(i) for i in range(len(right_frame.columns))]
        return tree, left_names, right_names, new_row_labels, new_row_positions

    def aligned_with(self, right_frame, one_column, fill_value=None, same_rows_only=False):
        """This frame and `right_frame` as pandas' outer `align` gives them: each over the
        union of both sides' row labels as arithmetic pairs them and, unless `one_column` (two
        series, whose one columns pair whatever their labels), over the union of their column
        labels; a value is missing where its side lacks the row or the column, or is
        `fill_value` (a number) where one is given. With `same_rows_only`, the two must hold
        the same row labels in the same order (refused otherwise)."""
        from marlix.core.query_tree.projection import ChangeColumns

        if one_column:
            column_labels, positions = (self.columns, right_frame.columns), [(0, 0)]
        else:
            new_labels, positions = _column_pairs(self.columns, right_frame.columns, False)
            column_labels = (new_labels, new_labels)
        tree, left_names, right_names, row_labels, row_positions = self._paired_rows(right_frame)
        conn, root = tree._conn, tree.get_root()
        gaps = root.rows_without_partner() if isinstance(root, AlignedRowsJoinNode) else (False, False)
        # A pairing by label shows the labels sorted, which is the rows' order where each side's
        # labels are their positions (or order values), increasing in row order.
        in_row_order = isinstance(self.index, DBMSPositionMapping) and isinstance(right_frame.index, DBMSPositionMapping)
        if same_rows_only and (
            any(gaps) or (isinstance(root, AlignedRowsJoinNode) and root._on_order is None and not in_row_order)
        ):
            _refuse("Pairing the rows of two frames of other row labels, or of labels in another order, is not implemented here")
        sides = []
        for side, (frame, names) in enumerate(((self, left_names), (right_frame, right_names))):
            # The left side lacks the right's rows without a partner, and the other way round.
            lacks_rows = gaps[1 - side]
            dtypes = list(frame.dtypes)
            result_names, expressions, types = [], [], []
            for n, pair in enumerate(positions):
                position = pair[side]
                result_names.append(f"_MARLIX_ALIGNED_{n}_")
                if position is None and fill_value is not None:
                    # pandas reindexes a column the side lacks as the fill value's own dtype.
                    types.append(pandas.Series([fill_value]).dtype)
                    expressions.append(conn.format_value(fill_value))
                    continue
                if position is None:
                    # pandas reindexes a column the side lacks as missing floats.
                    types.append(np.dtype("float64"))
                    expressions.append(conn.generate_typed_null(types[-1]))
                    continue
                dtype = dtypes[position]
                if lacks_rows and fill_value is not None:
                    # pandas fills only the rows it adds, which the pairing does not mark.
                    _refuse("align() of frames with a fill value where a side lacks some of the rows is not implemented yet")
                if lacks_rows and not (
                    isinstance(dtype, np.dtype) and dtype.kind in "iufM" and not is_bool_dtype(dtype)
                ):
                    # pandas makes such a column objects, or shows its new missing values
                    # apart from its own.
                    _refuse(f"align() of a column of dtype {dtype} that lacks some of the rows is not implemented yet")
                expressions.append(conn.format_name(names[position]))
                types.append(np.dtype("float64") if lacks_rows and _is_integer(dtype) else dtype)
            node = ChangeColumns(conn, root, result_names, expressions, types, root.get_order_column_name())
            sides.append(self._over(type(tree)(conn, node), column_labels[side], row_labels, row_positions, types))
        return tuple(sides)

    def compare(self, other, compared, keep_shape, keep_equal, new_column_labels, never_equal=()):
        """Side by side, for each column position of `compared`, this frame's values and
        `other`'s (same labels), blanked where the two are equal or both missing unless
        `keep_equal`; only the rows with a difference unless `keep_shape`. The columns at the
        positions `never_equal` hold no equal pair, so nothing of them is blanked and they keep
        their dtypes."""
        left, kept_row_labels = (self, None) if keep_shape else self._labels_of_kept_rows()
        tree, left_names, right_names, row_labels, row_positions = left._paired_rows(other)
        if not keep_shape:
            row_labels = kept_row_labels if row_labels is left.index else _with_unknown_length(row_labels)
            row_positions = None
        left_types, right_types = list(self.dtypes), list(other.dtypes)
        pairs = [(left_names[i], left_types[i], right_names[i], right_types[i]) for i in compared]
        kept_dtypes = [n for n, i in enumerate(compared) if i in never_equal]
        new_tree = tree.add_compare_post_join(pairs, keep_equal, not keep_shape, kept_dtypes)
        return self._over(new_tree, new_column_labels, row_labels, row_positions)

    def _aligned_by_row_labels(self, right_frame):
        """The two frames' rows paired by row label, and the row labels of the pairs."""
        left, left_label = self._single_row_label_column()
        right, right_label = right_frame._single_row_label_column()
        if left_label is None or right_label is None:
            _refuse("Aligning the rows of two frames is implemented only for row labels of one level")
        (left_name, left_type), (right_name, right_type) = left_label, right_label
        if _label_kind(left_type) != _label_kind(right_type):
            _refuse(f"Aligning row labels of dtype {left_type} with row labels of dtype {right_type} is not implemented")
        label_type = left_type if left_type == right_type else np.result_type(left_type, right_type)
        left_names, right_names = list(self.index.names), list(right_frame.index.names)
        # Labels pandas shows as a MultiIndex of one level stay one when both sides are such
        # and share their name; pandas makes objects of tuples and labels of a mix, and
        # refuses two level names that differ.
        as_levels = [getattr(labels, "shown_as_levels", False) for labels in (self.index, right_frame.index)]
        if any(as_levels) and (not all(as_levels) or left_names != right_names):
            _refuse("Aligning a MultiIndex of one level with other row labels is not implemented")
        tree = left._query_tree.add_aligned_rows_join(
            right._query_tree, on_order=None, left_label=left_name, right_label=right_name, label_dtype=label_type
        )
        row_labels = DBMSIndex([tree.get_root().LABEL_COLUMN], [label_type], None)
        row_labels.names = [left_names[0] if left_names == right_names else None]
        row_labels.shown_as_levels = all(as_levels)
        return tree, row_labels

    def _broadcast_binary_op(self, op, broadcast_frame, reflected):
        """Every row of this frame combined with the one row of `broadcast_frame`, columns
        paired by label."""
        new_labels, positions = _column_pairs(self.columns, broadcast_frame.columns, False)
        left_types, right_types = list(self.dtypes), list(broadcast_frame.dtypes)
        left_names, right_names = list(self.database_columns), list(broadcast_frame.database_columns)
        pairs = _operand_pairs(positions, left_names, left_names, left_types, right_names, right_types)
        new_tree = self._query_tree.add_broadcast_binary_op(broadcast_frame._query_tree, pairs, op, reflected)
        return self._over(new_tree, new_labels, self.index, self._row_positions_cache)

    def _as_matrix(self):
        """This frame's plan with its data columns named by their positions and its rows
        numbered from 0 in their order, as the matrix product reads an operand."""
        names = list(self.database_columns)
        tree = self._query_tree
        types = list(self._query_tree.get_column_types())
        common = find_common_type(types) if types else None
        # NumPy multiplies an operand's values in their common dtype: float32 beside float64
        # is read as float64, where its own products would overflow to infinity.
        widened = {
            name: common for name, dtype in zip(names, types) if dtype != common and getattr(common, "kind", "") == "f"
        }
        if widened:
            tree = tree.add_cast_function(
                dict(zip(names, types)), widened, names, [widened.get(name, dtype) for name, dtype in zip(names, types)]
            )
        tree = tree.add_column_rename({name: str(i) for i, name in enumerate(names)})
        return tree.generate_row_numbers()

    def dot(self, other_frame, transposed, transposed_other, new_column_labels, new_row_labels=None):
        """The matrix product of this frame (read transposed when `transposed`) and
        `other_frame` (likewise), under `new_column_labels`; its rows are labelled by
        `new_row_labels`, or by this frame's row labels when it is not read transposed."""
        width = len(other_frame.index) if transposed_other else len(other_frame.columns)
        frame, right = self, other_frame._as_matrix()
        label_tree, label_columns, own = None, None, self.index
        if new_row_labels is None:
            if isinstance(own, DBMSPositionMapping):
                if not _positions_from_zero(own):
                    _refuse("The matrix product of a frame whose positional row labels are not 0, 1, ... is not implemented")
            else:
                label_columns = own.get_index_database_column_names()
                order = self._query_tree.get_root().get_order_column_name()
                if order in label_columns:
                    # Labels held in the order column move to a column of their own before the
                    # rows are numbered afresh.
                    frame = self.__constructor__(
                        self._query_tree.with_order_as_row_labels(), self.columns, self.index, self.dtypes
                    )
                    label_columns = [__MARLIX_ROW_LABELS_COLUMN_NAME__ if name == order else name for name in label_columns]
        left = frame._as_matrix()
        if label_columns is not None:
            label_tree = left
        tree = left.add_dot_product(right, width, transposed, transposed_other, label_tree, label_columns)
        if new_row_labels is None:
            if label_tree is None:
                new_row_labels = DBMSPositionMapping.counted_later(0, tree.get_num_rows, 0)
                new_row_labels.names = list(self.index.names)
            else:
                new_row_labels = DBMSIndex(list(label_columns), list(own._marlix_dtypes_list()), None)
                new_row_labels.names = list(own.names)
        new_dtypes = replace_dtype_column_names(tree.get_root().get_column_types(), new_column_labels)
        return self.__constructor__(
            tree, new_column_labels=new_column_labels, new_row_labels=new_row_labels, new_dtypes=new_dtypes
        )

    def _filled_with(self, value):
        """This frame with every missing value read as `value` (dtypes unchanged)."""
        from marlix.core.query_tree.binary_operators import coalesced
        from marlix.core.query_tree.projection import ChangeColumns

        tree = self._query_tree
        conn = tree._conn
        root = tree.get_root()
        literal = conn.format_value_by_type(value)
        names = list(root.get_column_names())
        node = ChangeColumns(
            conn,
            root,
            names,
            [coalesced(conn.format_name(name), literal) for name in names],
            list(root.get_column_types()),
            root.get_order_column_name(),
        )
        return self.__constructor__(
            type(tree)(conn, node),
            new_column_labels=self.columns,
            new_row_labels=self.index,
            new_dtypes=self.dtypes,
            new_row_positions=self._row_positions_cache,
        )

    def binary_op_with_scalar(self, sql_infix, other, self_on_right, per_column=False):
        """Every column combined with the scalar `other` (`per_column`: with its own scalar of
        the list `other`); labels and rows unchanged."""
        import decimal

        # The database names and dtypes in column order, as lists: Series of them cost more than
        # the whole plan step.
        names, types = self._database_column_names(), self._column_types_list()
        # A decimal beside numbers counts as a float; beside a column of decimals it is compared
        # as the decimal it is.
        exact = any(holds_decimals(dtype) for dtype in types)

        def plain(value):
            return float(value) if isinstance(value, decimal.Decimal) and not exact else value

        other = [plain(value) for value in other] if per_column else plain(other)
        new_query_tree = self._query_tree.add_binary_comparison(
            sql_infix, other, names, types, self_on_right, per_column
        )
        # Reading the types builds every column's typed operation: refused operand types fail
        # here, at the operator call, not when the data is fetched.
        # (A list, paired with the labels: the frame makes its Series of them when asked.)
        new_dtypes = list(new_query_tree.get_root().get_column_types())
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=self.index,
            new_dtypes=new_dtypes,
            new_row_positions=self._row_positions_cache,
        )


def _with_unknown_length(row_labels):
    """Row labels held in the plan's columns, for a selection of its rows."""
    labels = DBMSIndex(list(row_labels.column_names), list(row_labels._marlix_dtypes_list()), None)
    labels.names = list(row_labels.names)
    return labels


def _positions_from_zero(labels):
    """Whether positional row labels are 0, 1, ... in row order."""
    if labels.is_counted_later():
        return labels.labels_start() == 0
    shown = labels._to_pandas()
    return isinstance(shown, pandas.RangeIndex) and shown.start == 0 and shown.step == 1


def _operand_pairs(positions, result_names, left_names, left_types, right_names, right_types):
    """For each result column (a pair of column positions, None for a side that lacks it): its
    name, the left operand's column name and dtype, and the right's."""
    pairs = [
        (
            f"_MARLIX_RESULT_{n}_" if left is None else result_names[left],
            None if left is None else left_names[left],
            None if left is None else left_types[left],
            None if right is None else right_names[right],
            None if right is None else right_types[right],
        )
        for n, (left, right) in enumerate(positions)
    ]
    return _unique_result_names(pairs)


def _unique_result_names(pairs):
    """Result columns take the left operand's database names; a name met again (repeated
    labels, or a name only the right side has) gets a name of its own."""
    seen, result = set(), []
    for n, (name, *rest) in enumerate(pairs):
        if name in seen:
            name = f"_MARLIX_RESULT_{n}_"
        seen.add(name)
        result.append((name, *rest))
    return result
