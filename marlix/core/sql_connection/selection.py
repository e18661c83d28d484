"""SQL of the base connection for selections of rows by value: the rows of an input whose
filter column holds one of a list of values (positions are order numbers, labels are values
of a row-label column), and the same in the order of the list, once per entry.

Every value is written as a literal of its own type by the dialect; a missing value is
matched with IS NULL, since `IN (NULL)` matches nothing."""

import pandas

from marlix.core import common
from marlix.core.error_codes import MarlixError, make_exception


# Columns of the key table that a selection in key order joins: the key, its place in the
# list of keys and, when the selection gives the rows new labels, the label.
__MARLIX_KEY_COLUMN__ = "_MARLIX_KEY_"
__MARLIX_KEY_POSITION_COLUMN__ = "_MARLIX_KEY_POSITION_"
__MARLIX_KEY_LABEL_COLUMN__ = "_MARLIX_KEY_LABEL_"


def _break(blanks):
    return "\n" + " " * blanks


def _is_missing(value):
    try:
        return bool(pandas.isna(value))
    except (TypeError, ValueError):
        return False


def _refuse_multiple_filter_columns(node):
    # Only a single-column filter can be written; testing the first column alone would
    # return the wrong rows.
    if len(node._column_names_for_filter) > 1:
        raise make_exception(
            NotImplementedError,
            MarlixError.GENERIC_SQL_IN_FILTER_ON_MULTIPLE_COLUMNS_NOT_SUPPORTED,
            "Marlix Internal Error: cannot filter with a condition on multiple columns yet",
        )


def _uses_value_table(values):
    config = common.get_execution_configuration()
    masking = config is not None and config.mask_with_temp_table
    return masking and len(values) > common.__ROWID_VALUE_SIZE_TO_MATERIALIZE__


class SelectionSQLMixin:
    def generate_get_from_binary_comparison_node_query(self, input_node, indexer_node):
        """The input's rows where every condition of the key holds; the conditions name
        columns of the input, from which the key was computed."""
        condition = " AND ".join(predicate.where_condition() for predicate in indexer_node.get_predicates())
        return self.generate_rows_where(input_node, condition)

    def generate_rows_where(self, input_node, condition):
        """The input's rows where `condition`, over the input's columns, holds; every column of
        the input kept."""
        input_sql = self._embed_input_statement(
            "generate_get_from_binary_comparison_node_query", input_node.generate_sql()
        )
        return (
            _break(12)
            + "SELECT *"
            + _break(12)
            + "FROM "
            + self.generate_subselect_expression(input_sql)
            + _break(12)
            + "WHERE"
            + _break(16)
            + condition
        )

    def _selection_column_list(self, node):
        if node._col_labels is None:
            return "*"
        carried = self.made_missing_marker_items(node)
        return ", ".join(
            [self.get_order_and_labels_column_strings(node)] + [self.format_name(name) for name in node._col_labels]
            + carried
        )

    def generate_select_from_in(self, node):
        column_list = self._selection_column_list(node)
        input_sql = self._embed_input_statement("generate_select_from_in", node._input_node.generate_sql())
        source = self._dialect.generate_subselect_expression(input_sql)
        if node._row_labels is None:
            return "SELECT " + column_list + " FROM " + source
        _refuse_multiple_filter_columns(node)
        filter_column = self.format_name(node._column_names_for_filter[0])
        if isinstance(node._row_labels, pandas.RangeIndex) and node._row_labels.step == 1 and len(node._row_labels):
            # A run of consecutive order numbers (a head, a tail, a slice) is a range: its
            # text stays short however many rows it holds.
            first, last = node._row_labels[0], node._row_labels[-1]
            return self._selection_statement(
                column_list, source, f"{filter_column} BETWEEN {self.format_value_by_type(first)} AND "
                f"{self.format_value_by_type(last)}"
            )
        values = list(node._row_labels)
        if len(values) == 0:
            return "SELECT " + column_list + " FROM " + source + " " + self._dialect.generate_limit_offset_clause(0, 0)
        present = [value for value in values if not _is_missing(value)]
        conditions = []
        if present and _uses_value_table(present):
            # A long list of values is read from a temporary table (made before the query runs).
            read_values = self._held_in_table(
                lambda name: self._dialect.generate_create_temp_table_for_wherein(temp_table_name=name, rowids=present)
            )
            conditions.append(filter_column + " IN (" + read_values + ")")
        elif present:
            literals = ", ".join(self.format_value_by_type(value) for value in present)
            conditions.append(filter_column + " IN (" + literals + ")")
        if len(present) < len(values):
            conditions.append(filter_column + " IS NULL")
        return self._selection_statement(column_list, source, " OR ".join(conditions))

    def generate_position_slice_query(self, node):
        """The rows of a run of positions. Where the input's order values are its positions
        shifted by a known offset the run is a range of order values, which needs no sort;
        otherwise the database takes the rows as a top-N over the input's order."""
        input_node = node.get_input_node()
        # The first rows of a sort are a top-N over its keys, those of a join come from the
        # first input rows only: the other rows are never numbered.
        sql = node.sql_of_a_positions_form()
        if sql is not None:
            return sql
        input_sql = self._embed_input_statement("generate_position_slice_query", input_node.generate_sql())
        source = self._dialect.generate_subselect_expression(input_sql)
        start, limit = node.offset(), node.limit()
        order_offset = input_node.order_offset()
        if order_offset is not None:
            order = self.format_name(input_node.get_order_column_name())
            lower = order_offset + start
            conditions = []
            if start > 0:
                conditions.append(f"{order} >= {self.format_value_by_type(lower)}")
            if limit is not None:
                conditions.append(f"{order} < {self.format_value_by_type(lower + limit)}")
            where = (" WHERE " + " AND ".join(conditions)) if conditions else ""
            return "SELECT * FROM " + source + where
        order_by = self.generate_order_by_list(input_node)
        order = self.format_name(input_node.get_order_column_name())
        bound = ""
        if self._first_rows_of_a_table_read(node):
            # Any `start + limit` rows of the input hold order values up to their largest, so
            # the first `start + limit` rows by order do too: a LIMIT without ORDER BY, which
            # the database stops as soon as it has them, bounds the top-N, which then reads
            # only the rows up to that bound (the row ids are distinct and never missing).
            sample = (
                "SELECT " + order + " FROM " + source + " " + self._dialect.generate_limit_offset_clause(start + limit, 0)
            )
            bound = (
                " WHERE " + order + " <= (SELECT MAX(" + order + ") FROM "
                + self._dialect.generate_subselect_expression(sample) + ")"
            )  # fmt: skip
        return (
            "SELECT * FROM "
            + source
            + bound
            + " ORDER BY "
            + order_by
            + " "
            + self._dialect.generate_limit_offset_clause(limit, start)
        )

    def _first_rows_of_a_table_read(self, node):
        """Whether a run of positions of at most `limit` rows, of an input read row by row from a
        table in place and ordered by its order column alone, is bounded by a sample where no
        other form takes it (see `generate_position_slice_query`)."""
        input_node = node.get_input_node()
        return (
            node.limit() is not None
            and self.bounds_first_rows_by_a_sample()
            and self.generate_order_by_list(input_node) == self.format_name(input_node.get_order_column_name())
            and node.input_read_row_by_row()
        )

    def generate_position_slice_fetch(self, node):
        """The rows of a run of positions as fetched: where the database hands the rows of a
        query over in the order its table holds them (`keeps_insertion_order`), the first rows of
        a table read row by row are a LIMIT alone, which stops as soon as it has them (a filter
        or a range of row ids reads on); the fetch checks their order. None where the slice's
        own statement is fetched."""
        if (
            not self.keeps_insertion_order()
            or not self._first_rows_of_a_table_read(node)
            or node.sql_of_a_positions_form() is not None
            # Past the first row, rows numbered from a known offset are a range of order
            # values, which the database finds without reading the rows before it.
            or (node.offset() > 0 and node.get_input_node().order_offset() is not None)
        ):
            return None
        source = self._dialect.generate_subselect_expression(
            self._embed_input_statement("generate_position_slice_query", node.get_input_node().generate_sql())
        )
        return "SELECT * FROM " + source + " " + self._dialect.generate_limit_offset_clause(node.limit(), node.offset())

    def keeps_insertion_order(self):
        """Whether the database, at this moment, hands the rows of a query without ORDER BY over
        in the order its tables hold them (the row ids' order), a LIMIT taking the first ones;
        known without a statement of its own."""
        return False

    def bounds_first_rows_by_a_sample(self):
        """Whether the first rows of an input read row by row from a table in place are taken
        as a top-N bounded by the largest order value of any as many rows (see
        `generate_position_slice_query`), where the database's own top-N would read further."""
        return False

    def generate_key_order_positions(self, node, input_sql, start, limit):
        """The rows at positions `start` to `start + limit` of `input_sql`, a node's rows whose
        order values are the arrays of their order keys: a top-N over those arrays, the rows
        taken numbered from `start` in the same order."""
        order_by = self.generate_order_by_list(node)
        source = self._dialect.generate_subselect_expression(
            self._embed_input_statement("generate_key_order_positions", input_sql)
        )
        top = "SELECT * FROM " + source + " ORDER BY " + order_by + " " + self._dialect.generate_limit_offset_clause(limit, int(start))
        quoted_order = self.format_name(node.get_order_column_name())
        shift = " - 1" if start == 0 else f" + {int(start) - 1}"
        items = self.format_names_list(list(node.get_column_names()))
        items.append("ROW_NUMBER() OVER (ORDER BY " + order_by + ")" + shift + " AS " + quoted_order)
        items += [name for name in self.format_names_list(node.get_row_labels_column_names()) if name not in items]
        return "SELECT " + ", ".join(items) + " FROM " + self._dialect.generate_subselect_expression(top)

    def generate_row_numbers_positions(self, node, start, limit):
        """The rows of a run of positions of a node that numbers its input's rows afresh, taken
        without numbering the others (see `RowNumberNode`); None where the engine has no such
        form."""
        return None

    def generate_row_id_selection_positions(self, node, start, limit):
        """The rows of a run of positions of a selection of a table read in place, taken by
        row id (see `RowIdSelectionNode`); None where the engine has no such form."""
        return None

    def generate_last_rows_by_row_id(self, node, count, skip):
        """The `count` rows before the last `skip` of a node whose rows are those of one table
        read in place, each computed from its own row and ordered by the row id, in the node's
        form, in no particular order; None where the engine has no such form."""
        return None

    def generate_row_id_selection_last_positions(self, node, count, skip, with_positions=True):
        """The `count` rows before the last `skip` of a selection of a table read in place,
        taken by row id (see `RowIdSelectionNode`); None where the engine has no such form."""
        return None

    def _selection_statement(self, column_list, source, condition):
        return (
            _break(20)
            + "SELECT"
            + _break(24)
            + column_list
            + _break(20)
            + "FROM "
            + source
            + _break(20)
            + "WHERE"
            + _break(24)
            + condition
            + _break(20)
        )

    def generate_select_in_key_order(self, node):
        """The rows of the input whose filter column holds a key, for each key of the node in
        turn, in the input's order within a key; numbered afresh from 0 in that order."""
        _refuse_multiple_filter_columns(node)
        input_node = node._input_node
        keys = list(node._row_labels)
        labels = None if node._key_row_labels is None else list(node._key_row_labels)

        key_names = [__MARLIX_KEY_COLUMN__, __MARLIX_KEY_POSITION_COLUMN__]
        if labels is not None:
            key_names.append(__MARLIX_KEY_LABEL_COLUMN__)
        rows = []
        for position, key in enumerate(keys):
            row = [self.format_value_by_type(key), str(position)]
            if labels is not None:
                row.append(self.format_value_by_type(labels[position]))
            rows.append(row)
        key_query = self._dialect.generate_literal_rows_query(rows, key_names)
        if _uses_value_table(keys):
            # A long key table is read from a temporary table (made before the query runs).
            key_query = self._held_in_table(lambda name: self._dialect.generate_temp_table_for_subquery(name, key_query))
        key_table = "(" + key_query + ") AS MARLIX_KEYS"

        quoted = self.format_name
        items = self.format_names_list(node.get_column_names())
        if labels is not None:
            items.append(quoted(__MARLIX_KEY_LABEL_COLUMN__) + " AS " + quoted(node.get_row_labels_column_names()[0]))
        else:
            items += self.format_names_list(node.get_row_labels_column_names())
        input_order = quoted(input_node.get_order_column_name())
        # The markers of made NULLs: the input's carried on, the rows of absent keys marked by
        # the input's order value, NULL on them.
        marks = node.made_missing_rows() or ()
        absent = node.absent_key_marker() if node._keep_absent_keys and marks else None
        items += [input_order + " AS " + quoted(marker) if marker == absent else quoted(marker) for marker, _ in marks]
        items.append(
            "ROW_NUMBER() OVER (ORDER BY "
            + quoted(__MARLIX_KEY_POSITION_COLUMN__)
            + ", "
            + input_order
            + ") - 1 AS "
            + quoted(node.get_order_column_name())
        )

        filter_column = quoted(node._column_names_for_filter[0])
        key_column = quoted(__MARLIX_KEY_COLUMN__)
        if any(_is_missing(key) for key in keys):
            join_condition = self.generate_equal_null_predicate(filter_column, key_column)
        else:
            join_condition = filter_column + " = " + key_column
        input_sql = self._embed_input_statement("generate_select_in_key_order", input_node.generate_sql())
        return (
            _break(20)
            + "SELECT"
            + _break(24)
            + ", ".join(items)
            + _break(20)
            + "FROM "
            + self._dialect.generate_subselect_expression(input_sql)
            + _break(20)
            + ("RIGHT JOIN " if node._keep_absent_keys else "INNER JOIN ")
            + key_table
            + _break(20)
            + "ON "
            + join_condition
            + _break(20)
        )
