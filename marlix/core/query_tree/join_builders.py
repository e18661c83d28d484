"""The `QueryTree` builders that combine plans: joins, as-of merges and unions. They are
methods of a mixin of `QueryTree`; each returns a new tree on the same connection."""

from __future__ import annotations

import pandas

from marlix.core.query_tree.base import logger
from marlix.core.query_tree.join_union import EquiJoinNode, MergeAsOfNode, ReassignOrderPostUnionAllNode, UnionAllNode
from marlix.core.query_tree.projection import ChangeColumns


def _dtype_of(plan, name):
    return dict(zip(plan.get_column_names(), plan.get_column_types())).get(name)


def _groups_on(node, key):
    """(groups, between, name) where `node` is the groups of a group-by on the column `name`
    alone, reached from `node`'s column `key` through `between` (renames and selections of
    columns that read no row label; nearest `node` first); else None. The groups are one
    aggregate row each, without the missing key's group (dropna)."""
    from marlix.core.query_tree.labels import NewRowLabelsColumnsNode, RenameColumnsNode
    from marlix.core.query_tree.relational import GroupByNode
    from marlix.core.query_tree.select_nodes import SelectFromWhereNode

    between, below, name = [], node, key
    while not isinstance(below, GroupByNode):
        if below.get_column_names().count(name) != 1 or not below.rewritable_over(getattr(below, "_input_node", None)):
            return None
        if isinstance(below, RenameColumnsNode):
            sources = [n for n in below._input_node.get_column_names() if below._column_name_renames.get(n, n) == name]
            if len(sources) != 1:
                return None
            name = sources[0]
        elif isinstance(below, SelectFromWhereNode):
            if below._row_labels is not None:
                return None
        elif not isinstance(below, NewRowLabelsColumnsNode) or below._new_row_labels is not None:
            return None
        between.append(below)
        below = below._input_node
    groups = below
    if (
        list(groups._by) != [name]
        or not groups._dropna
        or groups._made_flags
        or groups._label_column is not None
        or not groups._is_aggregating()
    ):
        return None
    return groups, between, name


def _column_below(conn, node, name):
    """(input, its column) of which the column `name` of `node` is a copy, row for row, where
    `node` keeps some of its input's rows and columns, renamed or not; else None."""
    from marlix.core.query_tree.labels import RenameColumnsNode
    from marlix.core.query_tree.select_nodes import SelectFromWhereNode

    below = getattr(node, "_input_node", None)
    if below is None or node.get_column_names().count(name) != 1:
        return None
    if isinstance(node, SelectFromWhereNode):
        sources = [name] if name in below.get_column_names() else []
    elif isinstance(node, RenameColumnsNode):
        sources = [n for n in below.get_column_names() if node._column_name_renames.get(n, n) == name]
    elif isinstance(node, ChangeColumns) and not node._has_aggregation:
        expression = node._column_expressions[node._column_names.index(name)]
        sources = [n for n in below.get_column_names() if expression in (n, conn.format_name(n))]
    else:
        return None
    return (below, sources[0]) if len(sources) == 1 else None


def _rows_among(conn, node, name, values_node, values_key):
    """Whether the rows of `node` are some of `values_node`'s, its column `name` a copy of
    `values_key`: then every value of `name` is among those of `values_key` already."""
    while node is not values_node:
        step = _column_below(conn, node, name)
        if step is None:
            return False
        node, name = step
    return name == values_key


def _keys_within(conn, values_node, values_key):
    """A plan and its column holding every value of `values_key` in `values_node`, perhaps
    more, read with less work: where `values_node` is an inner join on that key (its key
    columns shown as they are) one of whose sides is groups already read only for the keys of
    another plan, that plan's keys, since the join's keys are among that side's and those among
    the plan's. A chain of merges with such groups thus names its first side's keys once,
    where each further group-by would repeat the joins before it."""
    from marlix.core.query_tree.join_union import EquiJoinNode
    from marlix.core.query_tree.membership import KeysAmongNode

    while True:
        node, name = values_node, values_key
        if isinstance(node, ChangeColumns):
            node, name = _column_below(conn, node, name) or (node, name)
        if not (
            isinstance(node, EquiJoinNode)
            and node._how == "inner"
            and not node._use_db_index
            and len(node._left_on) == 1
            and name in (node._left_on[0], node._right_on[0])
            and _dtype_of(node._left, node._left_on[0]) == _dtype_of(node._right, node._right_on[0])
        ):
            return values_node, values_key
        for side, side_key in ((node._left, node._left_on[0]), (node._right, node._right_on[0])):
            found = _groups_on(side, side_key)
            if found is not None and isinstance(found[0]._input_node, KeysAmongNode):
                among = found[0]._input_node
                if among._key == found[2]:
                    values_node, values_key = among._values_node, among._values_key
                    break
        else:
            return values_node, values_key


def _groups_among_keys(conn, node, key, values_node, values_key):
    """`node`, or, where it is the groups of a group-by on `key` alone, the same groups read
    from the input rows whose key is among the values of `values_key` in `values_node`:
    what an inner join of the two on those keys keeps of them. Each group kept keeps all its
    rows, so its values are the same; the groups are one aggregate row each (no rows kept or
    computed row by row), without the missing key's group (dropna), reached through renames
    and selections of columns only, and their row labels (positions) are read by none of the
    nodes between (a join on columns reads no label of its inputs). A float key is left as it
    is: NaN is grouped as a missing key but compared as a value by `IN`."""
    from marlix.core.query_tree.membership import KeysAmongNode
    from marlix.core.query_tree.select_nodes import _over_other_input, copy_without_memos

    dtype = _dtype_of(node, key)
    if dtype is None or dtype != _dtype_of(values_node, values_key) or getattr(dtype, "kind", "f") in "fc":
        return node
    if key == node.get_order_column_name() or values_key == values_node.get_order_column_name():
        return node
    found = _groups_on(node, key)
    if found is None:
        return node
    groups, between, name = found
    if _rows_among(conn, groups._input_node, name, values_node, values_key):
        # Groups of the other side's own rows (merged back onto them) hold none of the keys
        # the other side lacks: an IN list would only compute that side once more.
        return node
    values_node, values_key = _keys_within(conn, values_node, values_key)
    rebuilt = copy_without_memos(groups)
    rebuilt._input_node = KeysAmongNode(conn, groups._input_node, name, values_node, values_key)
    for upper in reversed(between):
        rebuilt = _over_other_input(upper, rebuilt)
    return rebuilt


class JoinBuildersMixin:
    def add_merge_asof(
        self,
        other,
        left_on=None,
        right_on=None,
        left_index=False,
        right_index=False,
        left_by=None,
        right_by=None,
        suffixes=("_x", "_y"),
        tolerance=None,
        allow_exact_matches=True,
        direction="backward",
    ):
        node = MergeAsOfNode(
            self._conn,
            self.get_root(),
            other.get_root(),
            left_on,
            right_on,
            left_by,
            right_by,
            suffixes,
            tolerance,
            allow_exact_matches,
            direction,
        )
        return type(self)(self._conn, node.get_real_node())

    def handle_join_on_columns(self, join_node, widen_missing=False, keys_filled=False):
        """The join's columns as pandas shows them: a key both frames name alike once (the
        left's where it has one, else the right's), and, with `widen_missing`, the integer and
        boolean columns that rows without a partner leave missing as float64 and object."""
        folded = {}
        if join_node._matched_fields and join_node._suffixes is not None:
            left_suffix, right_suffix = (suffix or "" for suffix in join_node._suffixes)
            # A shared key is folded only with its partner at the same position of the key
            # lists, as pandas does: left_on=[a, b] with right_on=[b, a] keeps all four columns.
            for left_key, right_key in zip(join_node._left_on, join_node._right_on):
                if right_key not in join_node._matched_fields:
                    continue
                original = left_key[: -len(left_suffix)] if left_suffix and left_key.endswith(left_suffix) else left_key
                if original + right_suffix == right_key:
                    folded[left_key] = (original, right_key)
        folded_right = {right_key for _, right_key in folded.values()}
        kept_as_they_are = set(folded) | folded_right
        if keys_filled:
            kept_as_they_are |= set(join_node._left_on) | set(join_node._right_on)
        widened = join_node.columns_missing_on_some_rows(kept_as_they_are) if widen_missing else {}
        if not folded and not widened:
            return join_node

        final_column_names, final_column_expressions, final_dtypes = [], [], []
        dtypes = dict(zip(join_node.get_column_names(), join_node.get_column_types()))
        for column_name, column_type in zip(join_node.get_column_names(), join_node.get_column_types()):
            if column_name in folded_right:
                continue
            if column_name in folded:
                original, right_key = folded[column_name]
                final_column_names.append(original)
                final_column_expressions.append(self._folded_key(join_node._how, column_name, right_key, dtypes))
                final_dtypes.append(column_type)
                continue
            final_column_names.append(column_name)
            if column_name in widened:
                # Integers are read as floats from here on, as a read does; booleans stay
                # booleans in the database and show as objects.
                final_dtypes.append(widened[column_name])
                kind = getattr(column_type, "kind", None)
                final_column_expressions.append(
                    self._conn.generate_read_column(column_name, "float64") if kind in ("i", "u") else column_name
                )
            else:
                final_dtypes.append(column_type)
                final_column_expressions.append(column_name)
        return ChangeColumns(
            self._conn,
            join_node,
            final_column_names,
            final_column_expressions,
            final_dtypes,
            join_node.get_order_column_name(),
            False,
        )

    def _folded_key(self, how, left_key, right_key, dtypes):
        """The value of a key both frames name alike: the left's where every row has a left
        row (an inner or left join: where the left key is missing, so is the right one), else
        the first present. A bare column keeps a chain of joins reorderable by the database,
        an expression between them does not. Keys of two dtypes take the expression's common
        type."""
        if how in ("inner", "left") and dtypes.get(left_key) == dtypes.get(right_key):
            return self._conn.format_name(left_key)
        return self._conn.generate_coalesce([left_key, right_key])

    def add_join(
        self,
        right,
        how,
        left_on,
        right_on,
        suffixes,
        order_column_name="",
        use_db_index: bool = False,
        indicator: bool = False,
        widen_missing: bool = False,
        keys_filled: bool = False,
    ):
        """The join of this tree (left) and `right`; with `widen_missing` the integer and
        boolean columns that rows without a partner leave missing take pandas' dtypes (but
        the key columns, with `keys_filled`: the caller fills them)."""
        logger.debug(f"{type(self).__name__}.add_join")
        left_root, right_root = self._root, right._root
        if how == "inner" and not use_db_index and len(left_on) == 1 and len(right_on) == 1:
            # Each side's groups whose key the other side lacks find no partner: a group-by
            # reads only the rows of the keys the other side has.
            left_root = _groups_among_keys(self._conn, self._root, left_on[0], right._root, right_on[0])
            right_root = _groups_among_keys(self._conn, right._root, right_on[0], self._root, left_on[0])
        node = EquiJoinNode(
            self._conn,
            left_root,
            right_root,
            how,
            left_on,
            right_on,
            suffixes,
            order_column_name,
            use_db_index,
            indicator=indicator,
            mark_rows_without_partner=widen_missing,
        )
        return type(self)(self._conn, self.handle_join_on_columns(node, widen_missing, keys_filled))

    # --- single-node builders ------------------------------------------------------------

    def add_union_all(
        self, right_trees, new_dtypes: pandas.Series, row_labels_column_name=None, made_missing=None,
        carried_made_missing=None,
    ):  # fmt: skip
        """This tree's rows and then each right tree's, numbered afresh from 0. Without
        `row_labels_column_name` each row is labelled by its order value in its input; with
        it, every input carries its labels in that row-label column, and the rows keep them
        there. `made_missing` gives, of text columns some inputs lack, the positions of those
        inputs, and `carried_made_missing` the inputs' own marker columns of made NULLs that
        every input carries (see `UnionAllNode`)."""
        from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
        from marlix.core.query_tree.labels import RenameColumnsNode

        def under_order_name(node):
            # The union lists one order column name for all its inputs, the name the
            # renumbering reads.
            if node.get_order_column_name() == __MARLIX_ORDER_COLUMN_NAME__:
                return node
            return RenameColumnsNode(self._conn, node, {}, __MARLIX_ORDER_COLUMN_NAME__)

        # Without a label column the inputs' own row labels do not reach the result.
        label_names = [] if row_labels_column_name is None else [row_labels_column_name]
        right_roots = [under_order_name(tree._root) for tree in right_trees]
        union_node = UnionAllNode(
            self._conn, under_order_name(self._root), right_roots, new_dtypes, label_names, made_missing,
            carried_made_missing,
        )  # fmt: skip
        return type(self)(self._conn, ReassignOrderPostUnionAllNode(self._conn, union_node, row_labels_column_name))
