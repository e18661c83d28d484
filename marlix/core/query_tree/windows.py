"""Window nodes whose statistics one window function cannot express."""

from marlix.core.query_tree.base import (
    HashedAsInput,
    OrderKey,
    QueryTreeNode,
    QueryTreeNodeDependency,
    log_generated_sql,
)
from marlix.core.query_tree.projection import ChangeColumns


class WithClauseCrossJoin(HashedAsInput, QueryTreeNode):
    """Window statistics that one window function cannot express, as a self cross join."""

    def __init__(
        self,
        conn,
        node,
        column_names,
        column_expressions,
        column_types,
        order_column_name="",
        new_row_labels_column_names=None,
        kwargs=None,
    ):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._conn = conn
        self._column_names = column_names
        self._column_expressions = column_expressions
        self._column_types = column_types
        if new_row_labels_column_names is None:
            self._row_labels_column_names = node.get_row_labels_column_names()
        else:
            self._row_labels_column_names = new_row_labels_column_names
        self._kwargs = kwargs

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def get_expressions(self):
        # Aggregates over the two joined views, which no parent's statement has: none offered.
        return []

    def get_row_labels_column_names(self):
        return self._row_labels_column_names

    def return_metadata(self):
        return None

    def _same_rows_input(self):
        # One row for each row of the input, under its order value and labels.
        return self._input_node

    def generate_sql(self):
        sql = self._conn.generate_with_cross_join_full_command(
            self._input_node,
            self._column_names,
            self._column_expressions,
            self.get_order_column_name(),
            self.get_row_labels_column_names(),
            self._kwargs,
        )
        return log_generated_sql(self, sql)

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "column_names": self._column_names,
                "column_expressions": self._column_expressions,
                "column_types": self._column_types,
            },
        )


class WindowColumns(ChangeColumns):
    """Data columns computed by window functions over the input's row order (running,
    rolling and expanding aggregates, values a number of rows away). The rows, their order
    values and their labels are the input's.

    A window expression means what it means only over this node's input: a parent that
    filtered, sliced or reordered the rows would change every frame. So the node offers no
    expressions to graft, and a parent selects from it."""

    def get_expressions(self):
        return []

    def get_predicates(self):
        return []

    def reads_no_later_row(self):
        """Whether every window reads the rows up to the current one alone, in the row order
        (a running aggregate, a value some rows back), not the rows after it (a value some
        rows ahead, a centred window) nor every row: each window is ordered by the row order
        alone. A window ordered by values (a rank) or by none (a count of a value's repeats)
        reads every row."""
        order = self._conn.format_name(self.get_order_column_name())
        for expression in self._column_expressions:
            text = str(expression)
            if "LEAD(" in text.upper():
                return False
            for window in _windows_of(text):
                keys, frame = _order_keys_and_frame(window)
                if keys not in (order, order + " ASC") or "FOLLOWING" in frame.upper():
                    return False
        return True

    def get_order_keys(self):
        # The rows keep their order; a key among the recomputed columns no longer holds it.
        keys = self._input_node.get_order_keys()
        if any(key.column_name in self.get_column_names() for key in keys):
            return [OrderKey(self.get_order_column_name())]
        return keys


class StackColumnsNode(HashedAsInput, QueryTreeNode):
    """Each row of the input repeated once for each of `stack_labels`: the kept columns as
    they are, a column `label_column_name` holding the label, and each result column the
    input column `source_column_names[position][i]` names for the label at that position.
    The rows stand in the input's order, then the labels' order, numbered afresh; no row
    labels (the caller makes them from the columns)."""

    def __init__(
        self,
        conn,
        node,
        kept_column_names,
        result_column_names,
        result_column_types,
        source_column_names,
        stack_labels,
        label_column_name,
        label_dtype,
    ):
        super().__init__(conn)
        self._input_node = node
        self._kept_column_names = list(kept_column_names)
        self._result_column_names = list(result_column_names)
        self._source_column_names = [list(names) for names in source_column_names]
        self._stack_labels = list(stack_labels)
        self._label_column_name = label_column_name
        input_types = dict(zip(node.get_column_names(), node.get_column_types()))
        self._column_types = (
            [input_types[name] for name in self._kept_column_names] + [label_dtype] + list(result_column_types)
        )

    def get_column_names(self):
        return self._kept_column_names + [self._label_column_name] + self._result_column_names

    def get_column_types(self):
        return self._column_types

    def get_row_labels_column_names(self):
        return []

    def order_offset(self):
        return 0

    def generate_sql(self):
        sql = self._conn.generate_stack_columns_query(
            self._input_node,
            self._kept_column_names,
            self._result_column_names,
            self._source_column_names,
            self._stack_labels,
            self._label_column_name,
            self.get_order_column_name(),
        )
        return log_generated_sql(self, sql)

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "kept_column_names": self._kept_column_names,
                "result_column_names": self._result_column_names,
                "stack_labels": self._stack_labels,
            },
        )


def _windows_of(text):
    """The text inside the parentheses of each `OVER (...)` of an SQL expression."""
    windows, upper, start = [], text.upper(), 0
    while (found := upper.find("OVER", start)) >= 0:
        start = found + 4
        opening = start + len(text[start:]) - len(text[start:].lstrip())
        if opening >= len(text) or text[opening] != "(" or (found and (text[found - 1].isalnum() or text[found - 1] == "_")):
            continue
        depth, end = 0, opening
        for end in range(opening, len(text)):
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            if depth == 0:
                break
        windows.append(text[opening + 1 : end])
        start = end
    return windows


def _order_keys_and_frame(window):
    """(the ORDER BY keys of a window's text, stripped, "" where none; its frame clause)."""
    upper = window.upper()
    at = upper.find("ORDER BY")
    if at < 0:
        return "", ""
    rest = window[at + len("ORDER BY") :]
    ends = [place for word in (" ROWS ", " RANGE ", " GROUPS ") if (place := rest.upper().find(word)) >= 0]
    cut = min(ends, default=len(rest))
    return rest[:cut].strip(), rest[cut:]
