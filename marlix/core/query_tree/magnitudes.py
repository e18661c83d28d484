"""How large the values of a numeric column can be: a bound on their magnitude that every value
of the column keeps, known from the read of a table and carried through the operations that
compute with the column.

A column so bounded holds no infinity, and a sum of its values cannot overflow to one. That
is what pandas' compensated group sums need to be read in any order: an infinity among a
group's floats makes the running compensation NaN for every value after it, so where it falls
among the rows decides the result, and a plan that keeps the rows' order for that alone keeps
order values through every join below it.

Bounds are floats worked out with floats: rounding is monotonic, so a sum, a difference or a
product of values within bounds is within the same operation of the bounds."""

from __future__ import annotations

import math

import numpy as np

# What the read of a table tests its float columns against, where the database answers the
# test from its blocks' statistics: far above the values most data holds, and low enough that
# products of a dozen such values stay finite.
READ_MAGNITUDE_BOUND = 2.0**64

# The largest bound whose sums of up to 2**63 values (and pandas' running compensation of
# them) stay finite, with room to spare.
SUMMABLE_BOUND = 2.0**900

# How deep a column's computation is followed; deeper, its bound is unknown.
_DEPTH = 200


def magnitude_bound(node, column):
    """A bound that no value of the numeric column `column` of `node` exceeds in magnitude, every
    value present being finite; None where none is known (a float column of a table whose read
    tests no bound, a division, a function)."""
    return _Bounds().of(node, column, 0)


def sums_stay_finite(node, column):
    """Whether every sum of values of `column` of `node` is finite, as is every term of it."""
    bound = magnitude_bound(node, column)
    return bound is not None and bound <= SUMMABLE_BOUND


def dtype_bound(dtype):
    """The bound a dtype gives by itself (whole numbers and booleans are finite; the database
    may compute them wider than their dtype, never beyond 64 bits); None for floats and the rest."""
    if not isinstance(dtype, np.dtype):
        return None
    if dtype.kind == "b":
        return 1.0
    if dtype.kind == "i":
        return 2.0**63
    if dtype.kind == "u":
        return 2.0**64
    return None


def scalar_magnitude(value):
    """The magnitude of a finite real number; None for anything else."""
    if isinstance(value, (bool, np.bool_)):
        return float(value)
    if not isinstance(value, (int, float, np.integer, np.floating)):
        return None
    try:
        magnitude = abs(float(value))
    except OverflowError:
        return None
    return magnitude if math.isfinite(magnitude) else None


def _combined(op, left, right, divisor_is_literal=False):
    """The bound of `left op right` for operands within the bounds `left` and `right`."""
    if left is None or right is None:
        return None
    if op == "+" or op == "-":
        bound = left + right
    elif op == "*":
        bound = left * right
    elif op == "/" and divisor_is_literal and right > 0:
        bound = left / right
    else:
        return None
    return bound if math.isfinite(bound) else None


class _Bounds:
    """One question's walk down the plan, each (node, column) worked out once: both operands of
    `a.x * (1 - a.y)` read the same plan below."""

    def __init__(self):
        self._known = {}

    def of(self, node, column, depth):
        key = (id(node), column)
        if key not in self._known:
            self._known[key] = (node, self._bound(node, column, depth))
        return self._known[key][1]

    def _bound(self, node, column, depth):
        from marlix.core.query_tree.binary_operators import (
            AlignedRowsJoinNode,
            BinaryComparisonNode,
            BinaryPostJoinNode,
            GetFromBinaryComparisonNode,
        )
        from marlix.core.query_tree.constant_columns import LiteralColumnNode
        from marlix.core.query_tree.join_union import EquiJoinNode
        from marlix.core.query_tree.labels import RenameColumnsNode
        from marlix.core.query_tree.leaves import LeafNode
        from marlix.core.query_tree.membership import KeysAmongNode
        from marlix.core.query_tree.projection import ChangeColumns, DerivedColumnNode
        from marlix.core.query_tree.relational import FilterNode, OrderByNode
        from marlix.core.query_tree.select_nodes import (
            LabelsDroppedNode,
            PositionSliceNode,
            RowIdSelectionNode,
            RowNumberNode,
            SelectFromWhereNode,
        )

        # Nodes that keep some of their input's rows, or all in another order, with their values.
        same_values = (
            SelectFromWhereNode, FilterNode, GetFromBinaryComparisonNode, PositionSliceNode, RowIdSelectionNode,
            OrderByNode, RowNumberNode, LabelsDroppedNode, KeysAmongNode,
        )  # fmt: skip
        while True:
            if depth > _DEPTH:
                return None
            depth += 1
            names = list(node.get_column_names())
            if column not in names or column == node.get_order_column_name():
                return None
            dtype = node.get_column_types()[names.index(column)]
            if dtype_bound(dtype) is not None:
                return dtype_bound(dtype)
            if not (isinstance(dtype, np.dtype) and dtype.kind == "f"):
                return None
            kind = type(node)
            if kind in same_values:
                node = node._input_node
            elif kind is RenameColumnsNode:
                column = {new: old for old, new in node._column_name_renames.items()}.get(column, column)
                node = node._input_node
            elif kind is ChangeColumns and not node._has_aggregation:
                magnitude_of = getattr(node, "magnitude_of", None)
                told = None if magnitude_of is None else magnitude_of(column)
                if told is not None:
                    # By the builder of its expression.
                    return told
                # A column copied from one of the input's (under its own name or another).
                expression = node._column_expressions[node._column_names.index(column)]
                copied = {node._conn.format_name(name): name for name in node._input_node.get_column_names()}
                if expression == column:
                    node = node._input_node
                elif expression in copied:
                    column, node = copied[expression], node._input_node
                else:
                    return None
            elif kind is LiteralColumnNode:
                if column not in node._new_columns:
                    node = node._input_node
                    continue
                value = node._new_values[list(node._new_columns).index(column)]
                return 0.0 if value is None else scalar_magnitude(value)
            elif kind is DerivedColumnNode:
                if column == node._new_column_name:
                    (column,) = node._column_node.get_column_names()
                    node = node._column_node
                else:
                    node = node._input_node
            elif kind is EquiJoinNode:
                # A row without a partner holds missing values of the other side, never others.
                node = node._left if column in node._left.get_column_names() else node._right
            elif kind is AlignedRowsJoinNode:
                position = names.index(column)
                left_width = len(node._left.get_column_names())
                side, position = (node._left, position) if position < left_width else (node._right, position - left_width)
                column = side.get_column_names()[position]
                node = side
            elif kind is BinaryPostJoinNode:
                return self._paired(node, column, depth)
            elif kind is BinaryComparisonNode:
                return self._with_scalar(node, column, depth)
            elif kind is LeafNode:
                return node.magnitude_bound(column)
            else:
                return None

    def _paired(self, node, column, depth):
        """A column of two operands' operation, each a column of the node's input or missing."""
        _, left, _, right, _ = next(pair for pair in node._pairs if pair[0] == column)
        fill = None if node._fill_value is None else scalar_magnitude(node._fill_value)
        if node._fill_value is not None and fill is None:
            return None
        operands = []
        for name in (left, right):
            if name is None:
                # The side lacks the column: every value is missing, or the fill value.
                operands.append(fill)
                continue
            bound = self.of(node._input_node, name, depth)
            operands.append(None if bound is None else max(bound, fill or 0.0))
        if node._reflected:
            operands.reverse()
        return _combined(node._op, *operands)

    def _with_scalar(self, node, column, depth):
        """A column combined with a scalar."""
        position = list(node._columns).index(column)
        scalar = scalar_magnitude(node._others()[position])
        bound = self.of(node._input_node, column, depth)
        if node._self_on_right:
            return _combined(node._op, scalar, bound)
        return _combined(node._op, bound, scalar, divisor_is_literal=True)
