"""The SQL of the join and union nodes: an equi-join and an as-of join of two plans, assembled by
the dialect, and the first rows of a union."""

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__


class JoinUnionSQLMixin:
    def generate_join(
        self,
        tree_node_left,
        tree_node_right,
        select_list,
        how,
        left_on,
        right_on,
        left_order_column_name,
        right_order_column_name,
        result_order_column_name,
        db_index_column_name,
        indicator=False,
        nulls_equal=True,
        first_row=0,
        row_count=None,
        key_dtypes=None,
        in_any_order=False,
        left_sql=None,
        right_sql=None,
        in_key_order=(False, False, False),
        from_end=False,
        order_keys=None,
    ):
        """The join statement; with `row_count`, only the rows at positions `first_row` to
        `first_row + row_count`, the join reading only the input rows they come from; with
        `in_any_order`, the rows unnumbered (each order value its left row's, or 0 where a row
        may have none), for a reader that does not follow their order. `left_sql` and `right_sql`, where given, are the inputs' rows in
        the form to read (unnumbered ones, for such a reader) in place of their own SQL. With
        `in_key_order` (whether the rows are ordered by keys, whether the left input's are,
        whether the right input's are), the order values are the arrays of the order keys. With
        `from_end`, `row_count` asks for the last rows: the rows of the input rows they come
        from, numbered in the join's order, the rows before them left in. With `order_keys`
        (each input's order keys after its order column), the rows are ordered by keys held as
        columns (`JoinNode.generate_sql_in_key_columns`)."""
        if indicator and "_merge" in select_list:
            # The dialect writes the indicator column itself; the caller's list stays whole.
            select_list = list(select_list)
            select_list.remove("_merge")
        left_node_query = self._embed_input_statement(
            "generate_join", tree_node_left.generate_sql() if left_sql is None else left_sql
        )
        right_node_query = self._embed_input_statement(
            "generate_join", tree_node_right.generate_sql() if right_sql is None else right_sql
        )
        return self._dialect.generate_join_command(
            list(select_list),
            left_node_query,
            right_node_query,
            how,
            list(left_on),
            list(right_on),
            left_order_column_name,
            right_order_column_name,
            result_order_column_name,
            None if db_index_column_name is None else list(db_index_column_name),
            indicator,
            nulls_equal,
            first_row,
            row_count,
            None if key_dtypes is None else list(key_dtypes),
            bool(in_any_order),
            *(bool(flag) for flag in in_key_order),
            bool(from_end),
            *((None, None) if order_keys is None else (list(order_keys[0]), list(order_keys[1]))),
        )

    def rows_without_partner(self, join_node, left_rows, right_rows):
        """(whether some left row of `join_node` has no partner, whether some right row has
        none), each asked only where `left_rows` / `right_rows` (else False): one statement."""
        left_on, right_on = join_node.join_keys()
        # Whether a row has a partner does not follow the rows' order: the inputs unnumbered.
        left_sql = join_node._input_sql_in_any_order(join_node._left, join_node._left_on)
        right_sql = join_node._input_sql_in_any_order(join_node._right, join_node._right_on)
        probe = self._dialect.generate_rows_without_partner_probe(
            self._embed_input_statement("rows_without_partner", left_sql),
            self._embed_input_statement("rows_without_partner", right_sql),
            left_on,
            right_on,
            bool(left_rows),
            bool(right_rows),
            join_node._nulls_equal,
            join_node.key_dtypes(),
        )
        flags = self.kept_probe_row(probe)
        return bool(int(flags[0])), bool(int(flags[1]))

    def same_unique_labels(self, left_node, left_label, right_node, right_label):
        """Whether either node has no rows, or both hold the same labels (in these columns) in
        the same order with no label twice: one statement."""
        probe = self._dialect.generate_same_unique_labels_probe(
            self._embed_input_statement("same_unique_labels", left_node.generate_sql()),
            self._embed_input_statement("same_unique_labels", right_node.generate_sql()),
            left_label,
            right_label,
            left_node.get_order_column_name(),
            right_node.get_order_column_name(),
        )
        return bool(int(self.kept_probe_row(probe)[0]))

    def generate_join_asof(
        self,
        tree_node_left,
        tree_node_right,
        left_on,
        right_on,
        left_by,
        right_by,
        tolerance,
        allow_exact_matches,
        direction,
        left_order_column_name,
        right_order_column_name,
        result_order_column_name,
    ):
        # The left key's dtype tells a dialect how to measure the distance of two keys.
        left_types = dict(zip(tree_node_left.get_column_names(), tree_node_left.get_column_types()))
        key_dtype = left_types.get(left_on[0]) if len(left_on) == 1 else None
        left_node_query = self._embed_input_statement("generate_join_asof", tree_node_left.generate_sql())
        right_node_query = self._embed_input_statement("generate_join_asof", tree_node_right.generate_sql())
        return self._dialect.generate_join_asof_command(
            left_node_query,
            list(tree_node_left.get_column_names()),
            right_node_query,
            list(tree_node_right.get_column_names()),
            list(left_on),
            list(right_on),
            list(left_by),
            list(right_by),
            tolerance,
            bool(allow_exact_matches),
            direction,
            left_order_column_name,
            right_order_column_name,
            result_order_column_name,
            "" if key_dtype is None else str(key_dtype),
        )

    def generate_first_input_positions_query(self, union_node, column_names, offset):
        """The rows of a union of its first input alone, whose order values are their positions
        shifted by `offset`, numbered and labelled as the renumbering after the union numbers
        and labels them (see `generate_reassign_order_post_union_command`), without a sort."""
        order = self.format_name(__MARLIX_ORDER_COLUMN_NAME__)
        position = order if offset == 0 else order + " - " + self.format_value_by_type(offset)
        return (
            "SELECT " + order + " AS " + self.format_name(__MARLIX_ROW_LABELS_COLUMN_NAME__) + ", "
            + position + " AS " + order + ", "
            + ", ".join(self._dialect.format_names_list(column_names))
            + " FROM " + self._dialect.generate_subselect_expression(union_node.generate_sql())
        )  # fmt: skip

    def generate_union_positions_query(self, union_node, column_names, start, limit):
        """The union's rows at positions `start` to `start + limit` (None: to the end), in the
        order the renumbering after a union gives them, numbered from `start`."""
        source = self._dialect.generate_subselect_expression(union_node.generate_sql())
        if start > 0:
            # Numbered over all rows, then the run kept.
            numbered = self._dialect.generate_subselect_expression(
                self.generate_reassign_order_post_union_command(column_names, union_node.generate_sql())
            )
            order = self.format_name(__MARLIX_ORDER_COLUMN_NAME__)
            conditions = [f"{order} >= {self.format_value_by_type(start)}"]
            if limit is not None:
                conditions.append(f"{order} < {self.format_value_by_type(start + limit)}")
            return "SELECT * FROM " + numbered + " WHERE " + " AND ".join(conditions)
        top = (
            "SELECT * FROM "
            + source
            + " ORDER BY "
            + self.format_name("_TABLE_ORDER_")
            + ", "
            + self.format_name(union_node.get_order_column_name())
            + " "
            + self._dialect.generate_limit_offset_clause(limit, 0)
        )
        return self.generate_reassign_order_post_union_command(column_names, top)
