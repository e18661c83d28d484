"""SQL of the base connection for a sort of rows: the input's rows numbered afresh in the
order of the sort keys, and the first rows of that order (or the last, the first of the
reversed order) taken as a top-N."""

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.error_codes import MarlixError, make_exception


# The columns of the first left row of each key, by the left rows of the key.
_KEY_FIRST_ROW = "_MARLIX_KEY_FIRST_ROW_"
_KEYED_ROW = "_MARLIX_KEYED_ROW_"


def _break(blanks):
    return "\n" + " " * blanks


class SortingSQLMixin:
    def _rows_with_count(self, sql, row_count, total):
        """The rows of `sql` with the scalar `row_count` as the column `total`. A count that is
        a statement of its own is taken once, as a one-row aggregate joined to the rows: a
        planner that folds a sub-select into the expressions reading its columns would run the
        count once for each of them."""
        rows = self._dialect.generate_subselect_expression(sql)
        if str(row_count).isdigit():
            return "SELECT *, " + row_count + " AS " + total + " FROM " + rows
        counted = self.format_name("_MARLIX_COUNTED_")
        once = (
            "(SELECT MIN(" + counted + ") AS " + total + " FROM (SELECT " + row_count + " AS " + counted
            + ") AS MARLIX_COUNT) AS MARLIX_TOTAL"
        )  # fmt: skip
        return "SELECT * FROM " + rows + " CROSS JOIN " + once

    def _sort_key_clause(
        self, input_node, sort_columns, ascending, na_last, ties_last_first, key_categories=None, reverse=False,
        input_order=True,
    ):  # fmt: skip
        """The ORDER BY list of a sort: each key with its own direction and its missing
        values placed explicitly, then the input's own order, which keeps tied rows as they
        came (or reverses them, `ties_last_first`, except among rows missing the last key:
        pandas' nlargest and nsmallest, which look at that key last, keep those in order). A categorical key, whose
        categories `key_categories` gives by name, sorts by its category's position, as pandas
        sorts it (the database may hold the values as text). With `reverse` the list puts the
        rows in the exact reverse of that order: every item, the tie-breaking input order
        among them, with its direction and its missing values' place flipped. Without
        `input_order`, the keys' items alone."""

        def item(key, key_ascending, key_na_last):
            return self._dialect.generate_order_by_item(key, key_ascending != reverse, key_na_last != reverse)

        if len(ascending) != len(sort_columns):
            raise make_exception(
                ValueError,
                MarlixError.SORT_ASCENDING_LENGTH_MISMATCH,
                f"Length of ascending ({len(ascending)}) != length of by ({len(sort_columns)})",
            )
        items = []
        seen = set()
        key_categories = key_categories or {}
        for name, key_ascending in zip(sort_columns, ascending):
            if name in seen:
                continue
            seen.add(name)
            key = self.format_name(name)
            if key_categories.get(name):
                key = self._dialect.generate_category_position(key, list(key_categories[name]))
            items.append(item(key, bool(key_ascending), na_last))
        if not input_order:
            return ", ".join(items)
        if ties_last_first:
            missing_key = self.format_name(sort_columns[-1])
            for key in input_node.get_order_keys():
                in_order = self._dialect.generate_order_key_where_missing(self.format_name(key.column_name), missing_key)
                items.append(item(in_order, key.ascending, key.na_last))
        for key in input_node.get_order_keys():
            if key.column_name in seen:
                continue
            seen.add(key.column_name)
            key_ascending = key.ascending != ties_last_first
            na_key_last = key.na_last != ties_last_first
            items.append(item(self.format_name(key.column_name), key_ascending, na_key_last))
        return ", ".join(items)

    def generate_sort_values_positions(self, node, start, limit, from_end=False):
        """The rows of a run of positions of a sort (`OrderByNode`) written in a form of the
        engine's own (`from_end`: the `limit` rows before the last `start`, numbered from 0);
        None where it has none and the sort's own top-N serves."""
        if from_end or limit is None:
            return None
        return self._sort_positions_over_join_groups(node, int(start), int(limit))

    def _sort_positions_over_join_groups(self, node, start, limit):
        """The rows at positions `start` to `start + limit` of a sort whose labels are dropped,
        over an inner join below it (through nodes that compute each row from one row of it),
        where the database keeps the ties of a top-N: the join's rows unnumbered, the first of
        them by the sort keys with every row tied with the last, and only for those the first
        left row of each key, which orders the join's rows of one key after the keys that come
        first, as pandas orders a merge; those rows are then put in the sort's order, ties
        broken by the join's order (that first left row, the left row, the right row), and
        numbered. The numbered join would number every joined row by windows (or group every
        left row) to break the ties of the few rows kept. None where that does not apply."""
        from marlix.core.query_tree.deep_plans import query_name
        from marlix.core.query_tree.select_nodes import sql_first_rows_over_join_groups

        dialect = self._dialect
        if (
            not node._labels_dropped
            or node._handle_duplicates not in (None, "first")
            or node._na_position not in ("first", "last")
            or "generate_first_rows_with_ties" in dialect.refused_operations
        ):
            return None
        input_node = node._input_node
        if {input_node.get_order_column_name(), *input_node.get_row_labels_column_names()}.intersection(node._sort_columns):
            return None
        found = sql_first_rows_over_join_groups(input_node)
        if found is None:
            return None
        rows_sql, join, order, label = found
        keys = self._sort_key_clause(
            input_node, list(node._sort_columns), list(node._ascending), node._na_position == "last", False,
            node._key_categories, input_order=False,
        )  # fmt: skip
        candidates = dialect.generate_first_rows_with_ties(
            self._embed_input_statement("generate_sort_values_positions", rows_sql), keys, start + limit
        )
        if candidates is None:
            return None
        # In the join's rows, the order values are the left rows' and the labels the right rows'.
        left_order, right_order = self.format_name(order), self.format_name(label)
        group, group_row = self.format_name(_KEY_FIRST_ROW), self.format_name(_KEYED_ROW)
        # Named by its text, as every named query (see `query_name`).
        kept = self.format_name(query_name("_MARLIX_CANDIDATES_", candidates))
        first_rows = self._first_left_rows_of_keys(join, lambda own, same: f"{own} IN (SELECT {left_order} FROM {kept})")
        ties = ", ".join(dialect.generate_order_by_item(name, True, True) for name in (group, left_order, right_order))
        in_order = keys + ", " + ties
        top = (
            f"SELECT {kept}.*, MARLIX_GROUPS.{group} FROM {kept} INNER JOIN ({first_rows})"
            f" AS MARLIX_GROUPS ON {kept}.{left_order} = MARLIX_GROUPS.{group_row}"
            f" ORDER BY {in_order} " + dialect.generate_limit_offset_clause(limit, start)
        )
        shift = " - 1" if start == 0 else f" + {start - 1}"
        items = self.format_names_list(list(input_node.get_column_names())) + self.made_missing_marker_items(input_node)
        items.append(f"ROW_NUMBER() OVER (ORDER BY {in_order}){shift} AS {self.format_name(__MARLIX_ORDER_COLUMN_NAME__)}")
        items += [name for name in self.format_names_list(node.get_row_labels_column_names()) if name not in items]
        return (
            f"WITH {kept} AS ({candidates})"
            + _break(12) + "SELECT " + ", ".join(items)
            + _break(12) + "FROM " + dialect.generate_subselect_expression(top)
        )  # fmt: skip

    def _first_left_rows_of_keys(self, join, restriction):
        """For left rows of the inner join `join` (in `_KEYED_ROW`, by their order values), the
        first left row of their key (in `_KEY_FIRST_ROW`), by which the join orders the keys'
        rows: the rows are those `restriction` keeps, a condition over the order value of a
        row (`own`) and of a row of its key (`same`), which a left row of the key meets."""
        left = join._left
        own_order = self.format_name(left.get_order_column_name())
        left_sql = self._embed_input_statement("first_left_rows_of_keys", left.generate_sql())
        same_key = " AND ".join(
            f"MARLIX_OWN.{self.format_name(key)} = MARLIX_SAME_KEY.{self.format_name(key)}" for key in join.join_keys()[0]
        )
        own, same = f"MARLIX_OWN.{own_order}", f"MARLIX_SAME_KEY.{own_order}"
        return (
            f"SELECT {own} AS {self.format_name(_KEYED_ROW)}, MIN({same}) AS {self.format_name(_KEY_FIRST_ROW)}"
            f" FROM ({left_sql}) AS MARLIX_OWN INNER JOIN ({left_sql}) AS MARLIX_SAME_KEY ON {same_key}"
            f" WHERE {restriction(own, same)} GROUP BY {own}"
        )

    def generate_join_groups_positions(self, node, start, limit):
        """The rows at positions `start` to `start + limit` of the rows of an inner join below
        `node` (through nodes that compute each row from one row of it) whose labels are
        dropped (`LabelsDroppedNode`), numbered from `start`: the join orders its rows by their
        key's first left row, then the left row, then the right row. The first rows kept by
        their left rows alone end at some left row; every row among the first ones by the
        join's order has a key whose first left row comes no later, so only the keys of the
        left rows up to it are grouped for their first left rows, and only the rows of those
        keys are put in order and numbered. None where there is no such join.

        The kept rows are read twice (for the last left row, and to be put in order): they are
        named once and computed where each reads them, so that no sub-plan of theirs is named
        alone (a join stored whole, its filters above it) and the planner moves their filters
        below the join at both places."""
        from marlix.core.query_tree.deep_plans import names_queries, query_name
        from marlix.core.query_tree.select_nodes import sql_first_rows_over_join_groups

        found = sql_first_rows_over_join_groups(node._input_node)
        if found is None:
            return None
        rows_sql, join, order, label = found
        dialect = self._dialect
        kept_sql = self._embed_input_statement("generate_join_groups_positions", rows_sql)
        named = names_queries(dialect)
        kept_name = query_name("_MARLIX_KEPT_ROWS_", kept_sql)
        rows = "SELECT * FROM " + self.format_name(kept_name) if named else kept_sql
        left_order, right_order = self.format_name(order), self.format_name(label)
        group, group_row = self.format_name(_KEY_FIRST_ROW), self.format_name(_KEYED_ROW)
        last = (
            f"SELECT MAX({left_order}) FROM (SELECT {left_order} FROM ({rows}) AS MARLIX_KEPT ORDER BY {left_order} "
            + dialect.generate_limit_offset_clause(start + limit, 0)
            + ") AS MARLIX_FIRST_KEPT"
        )
        first_rows = self._first_left_rows_of_keys(join, lambda own, same: f"{same} <= ({last})")
        in_order = ", ".join(dialect.generate_order_by_item(name, True, True) for name in (group, left_order, right_order))
        top = (
            f"SELECT MARLIX_KEPT.*, MARLIX_GROUPS.{group} FROM ({rows}) AS MARLIX_KEPT INNER JOIN ({first_rows})"
            f" AS MARLIX_GROUPS ON MARLIX_KEPT.{left_order} = MARLIX_GROUPS.{group_row}"
            f" ORDER BY {in_order} " + dialect.generate_limit_offset_clause(limit, start)
        )
        shift = " - 1" if start == 0 else f" + {start - 1}"
        items = self.format_names_list(list(node.get_column_names()))
        items.append(f"ROW_NUMBER() OVER (ORDER BY {in_order}){shift} AS {self.format_name(node.get_order_column_name())}")
        items += [name for name in self.format_names_list(node.get_row_labels_column_names()) if name not in items]
        statement = "SELECT " + ", ".join(items) + " FROM " + dialect.generate_subselect_expression(top)
        if not named:
            return statement
        return dialect.generate_inlined_named_queries_statement([kept_name], [kept_sql], statement)

    def generate_last_rows_query(self, input_node, count, skip=0, input_sql=None, taken_sql=None):
        """The `count` rows of `input_node` before its last `skip` (fewer where it holds fewer),
        numbered from 0: the first rows of the exact reverse of its order keys, a top-N, then
        numbered in the node's own order over those rows alone, so that nothing counts the
        rows nor numbers the others. The node's labels go along, but for `input_sql`, the
        node's rows in a form whose order values alone order them and which holds no labels.
        `taken_sql` holds those rows already taken, in the node's form: they are only numbered."""
        from marlix.core.query_tree.base import OrderKey

        keys = input_node.get_order_keys() if input_sql is None else [OrderKey(input_node.get_order_column_name())]

        def clause(reverse):
            return ", ".join(
                self._dialect.generate_order_by_item(self.format_name(key.column_name), key.ascending != reverse, key.na_last != reverse)
                for key in keys
            )

        quoted_order = self.format_name(input_node.get_order_column_name())
        items = self.format_names_list(list(input_node.get_column_names())) + self.made_missing_marker_items(input_node)
        if input_sql is None:
            labels = self.format_names_list(input_node.get_row_labels_column_names())
            items += [name for name in labels if name not in items]
        items.append("ROW_NUMBER() OVER (ORDER BY " + clause(False) + ") - 1 AS " + quoted_order)
        if taken_sql is not None:
            top = taken_sql
        else:
            input_sql = input_node.generate_sql() if input_sql is None else input_sql
            input_sql = self._embed_input_statement("generate_last_rows_query", input_sql)
            top = (
                "SELECT * FROM " + self._dialect.generate_subselect_expression(input_sql)
                + " ORDER BY " + clause(True) + " " + self._dialect.generate_limit_offset_clause(int(count), int(skip))
            )  # fmt: skip
        return (
            _break(12) + "SELECT" + _break(16) + ", ".join(items)
            + _break(12) + "FROM " + self._dialect.generate_subselect_expression(top) + _break(12)
        )  # fmt: skip

    def generate_last_rows_by_positions(self, input_node, row_count, count, skip, labels_from=None):
        """The `count` rows of `input_node` before its last `skip`, numbered from 0, where its
        order values are its positions shifted by its order offset: a range of them, bounded by
        the scalar `row_count` of its rows, which reads the rows in their order and sorts none.
        The node's labels go along, or with `labels_from` the rows' positions counted from that
        label are their labels."""
        quoted_order = self.format_name(input_node.get_order_column_name())
        total, first = self.format_name("_MARLIX_ROW_COUNT_"), self.format_name("_MARLIX_FIRST_POSITION_")
        through = int(count) + int(skip)
        position = f"({quoted_order} - {int(input_node.order_offset())})"
        items = self.format_names_list(list(input_node.get_column_names())) + self.made_missing_marker_items(input_node)
        if labels_from is None:
            labels = self.format_names_list(input_node.get_row_labels_column_names())
            items += [name for name in labels if name not in items and name != quoted_order]
        else:
            shift = f" + {int(labels_from)}" if labels_from else ""
            items.append(f"{position}{shift} AS {self.format_name(__MARLIX_ROW_LABELS_COLUMN_NAME__)}")
        items.append(f"{position} - {first} AS {quoted_order}")
        input_sql = self._embed_input_statement("generate_last_rows_by_positions", input_node.generate_sql())
        counted = self._rows_with_count(input_sql, row_count, total)
        bounded = (
            f"SELECT *, CASE WHEN {total} > {through} THEN {total} - {through} ELSE 0 END AS {first} FROM "
            + self._dialect.generate_subselect_expression(counted)
        )
        return (
            _break(12) + "SELECT" + _break(16) + ", ".join(items)
            + _break(12) + "FROM " + self._dialect.generate_subselect_expression(bounded)
            + _break(12) + f"WHERE {position} >= {first} AND {position} < {total} - {int(skip)}" + _break(12)
        )  # fmt: skip

    def generate_positions_from_count(self, sql, input_node, row_count, through, labels_from, order_name):
        """The rows of `sql`, the last rows of `input_node` up to `through` rows before its end
        numbered from 0 in `order_name`, with their positions in it (counted from the label
        `labels_from`) as their labels: the first row taken stands `through` rows before the
        end, as the scalar `row_count` counts the rows, or first where there are fewer."""
        quoted_order = self.format_name(order_name)
        total = self.format_name("_MARLIX_ROW_COUNT_")
        items = self.format_names_list(list(input_node.get_column_names())) + self.made_missing_marker_items(input_node)
        items.append(quoted_order)
        through = int(through)
        first = f"CASE WHEN {total} > {through} THEN {total} - {through} ELSE 0 END"
        shift = f" + {int(labels_from)}" if labels_from else ""
        items.append(f"{first} + {quoted_order}{shift} AS {self.format_name(__MARLIX_ROW_LABELS_COLUMN_NAME__)}")
        counted = self._rows_with_count(sql, row_count, total)
        return (
            _break(12) + "SELECT" + _break(16) + ", ".join(items)
            + _break(12) + "FROM " + self._dialect.generate_subselect_expression(counted) + _break(12)
        )  # fmt: skip

    def generate_sorted_rows_for_fetch(
        self,
        input_node,
        sort_columns,
        ascending,
        input_node_order_column_name,
        keep_old_row_numbers,
        row_labels_column_names,
        handle_duplicates,
        na_position="last",
        key_categories=None,
        input_sql=None,
    ):
        """(statement, ORDER BY list) of a sort's rows fetched whole: the input's columns and
        row labels with the columns its own order is kept by, and the sort's keys that put
        them in order. The fetch orders the rows once; nothing numbers them. None where a
        tie column would take the name the row labels are given. `input_sql`, where given,
        is the input's rows in the form to read in place of its own SQL."""
        if handle_duplicates not in (None, "first", "last") or na_position not in ("first", "last"):
            return None
        if not isinstance(ascending, (list, tuple)):
            ascending = [ascending] * len(sort_columns)
        key_clause = self._sort_key_clause(
            input_node, list(sort_columns), list(ascending), na_position == "last", handle_duplicates == "last",
            key_categories,
        )  # fmt: skip
        column_names = list(input_node.get_column_names())
        names = list(column_names)
        items = self.format_names_list(column_names) + self.made_missing_marker_items(input_node)
        if keep_old_row_numbers and __MARLIX_ROW_LABELS_COLUMN_NAME__ not in column_names:
            names.append(__MARLIX_ROW_LABELS_COLUMN_NAME__)
            items.append(
                self.format_name(input_node_order_column_name) + " AS " + self.format_name(__MARLIX_ROW_LABELS_COLUMN_NAME__)
            )
            label_names = []
        else:
            label_names = list(row_labels_column_names)
        labels_renamed = keep_old_row_numbers and __MARLIX_ROW_LABELS_COLUMN_NAME__ not in column_names
        needed = list(sort_columns) + label_names + [key.column_name for key in input_node.get_order_keys()]
        for name in needed:
            if labels_renamed and name == __MARLIX_ROW_LABELS_COLUMN_NAME__:
                # The input's own labels as a key, where their name is taken by the order
                # values that become the labels.
                return None
            if name not in names:
                names.append(name)
                items.append(self.format_name(name))
        input_sql = self._embed_input_statement(
            "generate_sorted_rows_for_fetch", input_node.generate_sql() if input_sql is None else input_sql
        )
        statement = (
            _break(12) + "SELECT" + _break(16) + ", ".join(items)
            + _break(12) + "FROM " + self._dialect.generate_subselect_expression(input_sql) + _break(12)
        )  # fmt: skip
        return statement, key_clause

    def _top_rows_of_sort(self, input_node, input_sql, order_by, limit, offset):
        """The rows `offset` to `offset + limit` (every row from `offset` where `limit` is None)
        of `input_sql`, the rows of `input_node`, in the order `order_by`, which ends on the
        input's own order: a top-N."""
        return (
            "SELECT * FROM " + self._dialect.generate_subselect_expression(input_sql) + " ORDER BY " + order_by + " "
            + self._dialect.generate_limit_offset_clause(limit, offset)
        )  # fmt: skip

    def generate_sort_values_query(
        self,
        input_node,
        sort_columns,
        ascending,
        input_node_order_column_name,
        keep_old_row_numbers,
        row_labels_column_names,
        handle_duplicates,
        na_position="last",
        offset=0,
        limit=None,
        key_categories=None,
        input_sql=None,
        from_end=False,
    ):
        """The input's rows numbered from `offset` in sort order. `ascending` is one flag for
        every key or a list with one flag per key; missing values go where `na_position`
        says, in every key. Tied rows keep the input's order (`handle_duplicates` "last":
        the reverse). With `limit`, only the rows at positions `offset` to `offset + limit`
        of that order are kept, as a top-N: nothing numbers the other rows. With `from_end` (and
        `limit`) the `limit` rows of that order before its last `offset` are kept, numbered from
        0: rows of the reversed order, a top-N that neither counts the rows nor numbers the others.
        `input_sql`, where given, is the input's rows in the form to read in place of its own SQL."""
        if from_end and limit is None:
            raise make_exception(
                RuntimeError,
                MarlixError.QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                "Marlix Internal Error: the last rows of a sort are a number of rows from its end",
            )
        if handle_duplicates not in (None, "first", "last"):
            raise make_exception(
                RuntimeError,
                MarlixError.QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                f"Marlix Internal Error: unknown way to order tied rows: {handle_duplicates!r}",
            )
        if na_position not in ("first", "last"):
            raise make_exception(
                ValueError, MarlixError.SORT_NA_POSITION_INVALID, f"invalid na_position: {na_position}"
            )
        if not isinstance(ascending, (list, tuple)):
            ascending = [ascending] * len(sort_columns)
        key_clause = self._sort_key_clause(
            input_node, list(sort_columns), list(ascending), na_position == "last", handle_duplicates == "last",
            key_categories,
        )  # fmt: skip
        quoted_order = self.format_name(__MARLIX_ORDER_COLUMN_NAME__)
        column_names = list(input_node.get_column_names())
        items = self.format_names_list(column_names) + self.made_missing_marker_items(input_node)
        # The last rows are numbered from 0, whatever rows after them the top-N leaves out.
        shift = " - 1" if offset == 0 or from_end else f" + {int(offset) - 1}"
        items.append("ROW_NUMBER() OVER (ORDER BY " + key_clause + ")" + shift + " AS " + quoted_order)
        if keep_old_row_numbers and __MARLIX_ROW_LABELS_COLUMN_NAME__ not in column_names:
            # The rows' previous order values, which are their positional labels, go along.
            items.append(
                self.format_name(input_node_order_column_name) + " AS " + self.format_name(__MARLIX_ROW_LABELS_COLUMN_NAME__)
            )
        else:
            items += [name for name in self.format_names_list(row_labels_column_names) if name not in items]
        input_sql = self._embed_input_statement(
            "generate_sort_values_query", input_node.generate_sql() if input_sql is None else input_sql
        )
        source = self._dialect.generate_subselect_expression(input_sql)
        if limit is not None or offset > 0:
            top_clause = key_clause
            if from_end:
                top_clause = self._sort_key_clause(
                    input_node, list(sort_columns), list(ascending), na_position == "last",
                    handle_duplicates == "last", key_categories, reverse=True,
                )  # fmt: skip
            top = self._top_rows_of_sort(input_node, input_sql, top_clause, limit, int(offset))
            source = self._dialect.generate_subselect_expression(top)
        return (
            _break(12)
            + "SELECT"
            + _break(16)
            + ", ".join(items)
            + _break(12)
            + "FROM "
            + source
            + _break(12)
        )
