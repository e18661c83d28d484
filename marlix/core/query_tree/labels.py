"""Nodes that change the labels of a plan's columns: new names for data and row-label
columns, and which columns are the row labels (or label values held in memory).

Each keeps its input's rows and returns its input's `data_hash`."""

import dataclasses

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    HashedAsInput,
    QueryTreeNode,
    QueryTreeNodeDependency,
    SameRowsAsInput,
    log_generated_sql,
    made_missing_of_columns,
)


class RenameColumnsNode(HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Gives some of its input's data and row-label columns new names."""

    def __init__(self, conn, node, column_name_renames, order_column_name=__MARLIX_ORDER_COLUMN_NAME__):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._column_name_renames = column_name_renames
        self._column_names = [column_name_renames.get(name, name) for name in node.get_column_names()]
        self._column_types = list(node.get_column_types())
        self._conn = conn
        self._row_labels_column_names = [
            column_name_renames.get(name, name) for name in node.get_row_labels_column_names()
        ]

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def get_row_labels_column_names(self):
        return self._row_labels_column_names

    def generate_sql(self):
        sql = self._conn.generate_rename_columns(
            self._input_node,
            self._column_name_renames,
            self._input_node.get_order_column_name(),
            self._order_column_name,
            self._input_node.get_row_labels_column_names(),
        )
        return log_generated_sql(self, sql)

    def _made_missing_input(self):
        # The statement lists the input's columns, the markers of made NULLs among them.
        return self._input_node

    def carries_order_keys(self):
        return True

    def get_order_keys(self):
        # The input's keys under their new names (the input's order column under this node's).
        renames = dict(self._column_name_renames)
        renames[self._input_node.get_order_column_name()] = self.get_order_column_name()
        return [
            dataclasses.replace(key, column_name=renames.get(key.column_name, key.column_name))
            for key in self._input_node.get_order_keys()
        ]

    def _kept_made_missing(self, marks):
        renames = self._column_name_renames
        named = [*self._input_node.get_column_names(), *self._input_node.get_row_labels_column_names()]
        return made_missing_of_columns(marks, {name: renames.get(name, name) for name in named})

    def get_predicates(self):
        # New names change no condition: each column's stays its input's.
        from marlix.core.query_tree.binary_predicate import offered_predicates

        return offered_predicates(self._input_node)

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"column_name_renames": self._column_name_renames},
        )


class NewRowLabelsColumnsNode(HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Says which columns are the row labels, or attaches label values held in memory."""

    def __init__(self, conn, node, new_row_labels, new_row_label_column_names, labels_dtype=None):
        if not isinstance(new_row_label_column_names, list) or not all(
            isinstance(name, str) for name in new_row_label_column_names
        ):
            raise make_exception(
                RuntimeError,
                MarlixError.NEW_ROW_LABELS_COLUMNS_NOT_LIST_OF_STRINGS,
                f"new_row_label_column_names must be a list of strings, but instead is: {new_row_label_column_names}",
            )
        super().__init__(conn)
        self._input_node = node
        self._new_row_labels = new_row_labels
        self._new_row_label_column_names = new_row_label_column_names
        # The dtype of labels held in memory, which types the label column where none is given.
        self._labels_dtype = labels_dtype

    def generate_sql(self):
        if self._new_row_labels is not None:
            # The input's markers of made NULLs are selected with its columns.
            markers = [marker for marker, _ in self._input_node.made_missing_rows() or ()]
            sql = self._conn.generate_new_row_labels_columns_command(
                self._new_row_label_column_names,
                self._input_node.get_column_names() + markers,
                self._input_node.generate_sql(),
                self._new_row_labels,
                self._labels_dtype,
            )
            return log_generated_sql(self, sql, " if cond")
        return log_generated_sql(self, self._input_node.generate_sql(), " else cond")

    def get_column_names(self):
        return [name for name in self._input_node.get_column_names() if name not in self._new_row_label_column_names]

    def get_column_types(self):
        names = self._input_node.get_column_names()
        types = self._input_node.get_column_types()
        return [dtype for name, dtype in zip(names, types) if name not in self._new_row_label_column_names]

    def get_row_labels_column_names(self):
        return self._new_row_label_column_names

    def get_row_labels_column_types(self):
        return self._input_node.dtypes[self._new_row_label_column_names].tolist()

    def _made_missing_input(self):
        # Naming label columns leaves the input's statement as it is, its markers with it;
        # labels held in memory are joined to its rows, the markers selected beside them.
        return self._input_node

    def depends_on(self):
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "new_row_labels": self._new_row_labels,
                "new_row_label_column_names": self._new_row_label_column_names,
            },
        )
