"""SQL of the element-wise operations between two plans: the operations over paired rows,
the operations of every row with a one-row plan, and the pairing of two plans' rows (by
their order values, or by row label as pandas aligns them). The operations themselves are
typed expressions the dialect writes; the statements around them are plain selections,
joins and unions that every database reads alike."""



def _break(blanks):
    return "\n" + " " * blanks


class BinaryOperatorsSQLMixin:
    def get_binary_post_join_query_and_metadata(self, node):
        """(SQL, [(column name, dtype), ...]) of a post-join node."""
        return self.get_binary_post_join_query(node), list(zip(node.get_column_names(), node.get_column_types()))

    def get_binary_post_join_query(self, node, shared=None):
        """The node's statement; `shared`: the one plan of the same rows both operands are
        expressions over, and the operations written over it (see `over_shared_rows`)."""
        if shared is None:
            input_node, select_list = node._input_node, node._select_list()
        else:
            # The operands are expressions over one plan: the operations read it once.
            input_node, texts = shared
            select_list = [f"{text} AS {self.format_name(name)}" for name, text in zip(node.get_column_names(), texts)]
        input_sql = self._embed_input_statement("get_binary_post_join_query", input_node.generate_sql())
        items = [self.get_order_and_labels_column_strings(node)] + select_list
        condition = node.differences()
        return (
            _break(12) + "SELECT" + _break(16) + ("," + _break(16)).join(items)
            + _break(12) + "FROM " + self.generate_subselect_expression(input_sql)
            + ("" if condition is None else _break(12) + "WHERE " + condition) + _break(12)
        )  # fmt: skip

    def generate_broadcast_binary_op_query(self, node):
        broadcast_node = node._broadcast_node
        broadcast_sql = self._embed_input_statement("generate_broadcast_binary_op_query", broadcast_node.generate_sql())
        broadcast_items = [
            f"{self.format_name(name)} AS {self.format_name(node._right_operand_name(name))}"
            for name in dict.fromkeys(right for _, _, _, right, _ in node._pairs if right is not None)
        ]
        input_sql = self._embed_input_statement("generate_broadcast_binary_op_query", node._input_node.generate_sql())
        # The input's columns are read under their own names; the broadcast row's carry a suffix.
        order_and_labels = [
            "_MARLIX_LEFT_." + self.format_name(name)
            for name in [node.get_order_column_name()] + list(node.get_row_labels_column_names())
        ]
        broadcast = (
            _break(12) + "SELECT" + _break(16) + ", ".join(broadcast_items or ["1 AS " + self.format_name("_MARLIX_ONE_")])
            + _break(12) + "FROM " + self.generate_subselect_expression(broadcast_sql) + _break(12)
        )  # fmt: skip
        return (
            _break(12) + "SELECT" + _break(16) + ("," + _break(16)).join(order_and_labels + node._select_list())
            + _break(12) + "FROM (" + input_sql + ") AS _MARLIX_LEFT_"
            + _break(12) + "CROSS JOIN (" + broadcast + ") AS _MARLIX_RIGHT_"
        )  # fmt: skip

    def _renamed_side(self, input_node, names, order_alias, label, label_alias, position_alias):
        """A side of a row pairing: its order value, its row label and its position (when
        asked for), then its data columns under the names `names`."""
        order = self.format_name(input_node.get_order_column_name())
        items = [f"{order} AS {self.format_name(order_alias)}"]
        if label is not None:
            items.append(f"{self.format_name(label)} AS {self.format_name(label_alias)}")
        if position_alias is not None:
            items.append(f"ROW_NUMBER() OVER (ORDER BY {order}) AS {self.format_name(position_alias)}")
        items += [
            f"{self.format_name(name)} AS {self.format_name(alias)}"
            for name, alias in zip(input_node.get_column_names(), names)
        ]
        sql = self._embed_input_statement("generate_aligned_rows_join", input_node.generate_sql())
        return "SELECT " + ", ".join(items) + " FROM " + self.generate_subselect_expression(sql)

    def _row_position(self, node):
        """Each row's position (from 0) among `node`'s rows, in a select over them: the order
        value shifted where the order values are the positions shifted by a known offset,
        else one window numbering the rows in their order."""
        offset = node.order_offset()
        if offset is not None:
            return f"{self.format_name(node.get_order_column_name())} - {int(offset)}"
        return f"ROW_NUMBER() OVER (ORDER BY {self.generate_order_by_list(node)}) - 1"

    def generate_aligned_rows_join(self, node):
        from marlix.core.query_tree.deep_plans import query_name

        left_names = [node.left_name(i) for i in range(len(node._left.get_column_names()))]
        right_names = [node.right_name(i) for i in range(len(node._right.get_column_names()))]
        q = self.format_name
        if node._on_order == "outer":
            return self._aligned_rows_outer_join(node, left_names, right_names)
        if node._on_order:
            labels = list(node._left.get_row_labels_column_names())
            left_sql = self._embed_input_statement("generate_aligned_rows_join", node._left.generate_sql())
            left_items = [q(node._left.get_order_column_name()) + " AS " + q("_MARLIX_LO_")]
            left_items += [q(name) for name in labels]
            left_items += [f"{q(name)} AS {q(alias)}" for name, alias in zip(node._left.get_column_names(), left_names)]
            # The left's markers of the NULLs its plan made go on with its rows.
            markers = self.made_missing_marker_items(node._left)
            left_items += markers
            left_key, right_key = "_MARLIX_LO_", "_MARLIX_RO_"
            if node._on_order == "position":
                left_key, right_key = "_MARLIX_LP_", "_MARLIX_RP_"
                left_items.append(self._row_position(node._left) + " AS " + q(left_key))
            left_side = "SELECT " + ", ".join(left_items) + " FROM " + self.generate_subselect_expression(left_sql)
            right_side = self._renamed_side(node._right, right_names, "_MARLIX_RO_", None, None, None)
            if node._on_order == "position":
                # The right plan's order values are its positions shifted by a known offset.
                offset = node._right.order_offset()
                right_side = (
                    f"SELECT {q('_MARLIX_RO_')} - {int(offset)} AS {q(right_key)}, "
                    + ", ".join(q(name) for name in right_names)
                    + f" FROM ({right_side}) AS MARLIX_RIGHT_ROWS"
                )
            items = [f"MARLIX_L.{q('_MARLIX_LO_')} AS {q(node.get_order_column_name())}"]
            items += [f"MARLIX_L.{q(name)} AS {q(name)}" for name in labels]
            items += [q(name) for name in left_names + right_names]
            items += [f"MARLIX_L.{marker}" for marker in markers]
            join = "INNER JOIN" if node._on_order == "inner" else "LEFT JOIN"
            return (
                "SELECT " + ", ".join(items) + _break(12) + f"FROM ({left_side}) AS MARLIX_L"
                + _break(12) + f"{join} ({right_side}) AS MARLIX_R"
                + _break(12) + f"ON MARLIX_L.{q(left_key)} = MARLIX_R.{q(right_key)}"
            )  # fmt: skip
        lo, ro, lk, rk, lp, rp = (q(n) for n in ("_MARLIX_LO_", "_MARLIX_RO_", "_MARLIX_LK_", "_MARLIX_RK_", "_MARLIX_LP_", "_MARLIX_RP_"))
        left_side = self._renamed_side(node._left, left_names, "_MARLIX_LO_", node._left_label, "_MARLIX_LK_", "_MARLIX_LP_")
        right_side = self._renamed_side(node._right, right_names, "_MARLIX_RO_", node._right_label, "_MARLIX_RK_", "_MARLIX_RP_")
        # Each named query is named by its text: SQL Server's connection moves the named queries
        # of a statement to its top, each name once, where two pairings would share fixed names.
        left_rows = q(query_name("_MARLIX_L_", left_side))
        right_rows = q(query_name("_MARLIX_R_", right_side))
        counts_sql = (
            f"SELECT (SELECT COUNT(*) FROM {left_rows}) AS {q('_MARLIX_NL_')}, "
            f"(SELECT COUNT(*) FROM {right_rows}) AS {q('_MARLIX_NR_')}"
        )
        counts = q(query_name("_MARLIX_COUNTS_", counts_sql))
        same_label = self.generate_equal_null_predicate(f"{left_rows}.{lk}", f"{right_rows}.{rk}", node.label_key_dtype())
        data = [q(name) for name in left_names + right_names]
        order, label = q(node.get_order_column_name()), q(node.LABEL_COLUMN)
        # pandas pairs the rows by position when both sides hold the same labels in the same
        # order, and by label otherwise.
        same_labels = (
            f"{q('_MARLIX_NL_')} = {q('_MARLIX_NR_')} AND NOT EXISTS "
            f"(SELECT 1 FROM {left_rows} INNER JOIN {right_rows} ON {lp} = {rp} WHERE NOT ({same_label}))"
        )
        same_sql = (
            f"SELECT {self.generate_condition_as_value(same_labels)} AS {q('_MARLIX_SAME_')}, "
            f"{q('_MARLIX_NL_')}, {q('_MARLIX_NR_')} FROM {counts}"
        )
        same_rows = q(query_name("_MARLIX_SAME_", same_sql))
        # Whether the labels are the same, a truth value of the one row of `same_rows`.
        same = self.generate_value_as_condition(f"(SELECT {q('_MARLIX_SAME_')} FROM {same_rows})")
        by_position = (
            f"SELECT {lp} - 1 AS {order}, {lk} AS {label}, " + ", ".join(data)
            + f" FROM {left_rows} INNER JOIN {right_rows} ON {lp} = {rp} WHERE {same}"
        )  # fmt: skip
        matched = (
            f"SELECT CASE WHEN {lo} IS NULL THEN {rk} ELSE {lk} END AS {q('_MARLIX_K_')}, {lo}, {ro}, "
            + ", ".join(data) + f" FROM {left_rows} LEFT JOIN {right_rows} ON {same_label}"
        )  # fmt: skip
        right_only = (
            f"SELECT {rk}, NULL, {ro}, "
            + ", ".join(["NULL"] * len(left_names) + [q(name) for name in right_names])
            + f" FROM {right_rows} WHERE NOT EXISTS (SELECT 1 FROM {left_rows} WHERE {same_label})"
        )  # fmt: skip
        key = q("_MARLIX_K_")
        # Sorted by label, missing labels last; when one side has no rows, the other keeps its
        # order, as pandas keeps it.
        one_side = self.generate_value_as_condition(
            f"(SELECT {self.generate_condition_as_value(q('_MARLIX_NL_') + ' = 0 OR ' + q('_MARLIX_NR_') + ' = 0')} "
            f"FROM {same_rows})"
        )
        by_label = (
            f"SELECT ROW_NUMBER() OVER (ORDER BY CASE WHEN {one_side} THEN 0 WHEN {key} IS NULL THEN 1 ELSE 0 END, "
            f"CASE WHEN {one_side} THEN NULL ELSE {key} END, {lo}, {ro}) - 1 AS {order}, "
            + f"{key} AS {label}, " + ", ".join(data)
            + f" FROM ({matched} UNION ALL {right_only}) AS MARLIX_PAIRS"
            + f" WHERE NOT {same}"
        )  # fmt: skip
        return (
            f"WITH {left_rows} AS ({left_side}),"
            + _break(12) + f"{right_rows} AS ({right_side}),"
            + _break(12) + f"{counts} AS ({counts_sql}),"
            + _break(12) + f"{same_rows} AS ({same_sql})"
            + _break(12) + f"SELECT * FROM ({by_position}) AS MARLIX_BY_POSITION"
            + _break(12) + f"UNION ALL SELECT * FROM ({by_label}) AS MARLIX_BY_LABEL"
        )  # fmt: skip

    def aligned_rows_without_partner(self, node, left_rows, right_rows):
        """(whether some left row of the pairing `node` has no partner, whether some right row
        has none), each asked only where `left_rows` / `right_rows`: one statement."""
        left, right = node._left, node._right
        if node._on_order:
            keys = [left.get_order_column_name()], [right.get_order_column_name()]
            nulls_equal, key_dtypes = False, ["int64"]
        else:
            keys = [node._left_label], [node._right_label]
            nulls_equal, key_dtypes = True, [node.label_key_dtype()]
        probe = self._dialect.generate_rows_without_partner_probe(
            self._embed_input_statement("aligned_rows_without_partner", left.generate_sql()),
            self._embed_input_statement("aligned_rows_without_partner", right.generate_sql()),
            keys[0],
            keys[1],
            bool(left_rows),
            bool(right_rows),
            nulls_equal,
            key_dtypes,
        )
        flags = self.kept_probe_row(probe)
        return bool(int(flags[0])), bool(int(flags[1]))

    def _aligned_rows_outer_join(self, node, left_names, right_names):
        """Rows paired by order value where each side's order values are its row labels: one
        row per value found on either side, which is both its order value and its label."""
        q = self.format_name
        lo, ro = q("_MARLIX_LO_"), q("_MARLIX_RO_")
        left_side = self._renamed_side(node._left, left_names, "_MARLIX_LO_", None, None, None)
        right_side = self._renamed_side(node._right, right_names, "_MARLIX_RO_", None, None, None)
        key = f"COALESCE(MARLIX_L.{lo}, MARLIX_R.{ro})"
        items = [f"{key} AS {q(node.get_order_column_name())}", f"{key} AS {q(node.LABEL_COLUMN)}"]
        items += [q(name) for name in left_names + right_names]
        return (
            "SELECT " + ", ".join(items) + _break(12) + f"FROM ({left_side}) AS MARLIX_L"
            + _break(12) + f"FULL OUTER JOIN ({right_side}) AS MARLIX_R"
            + _break(12) + f"ON MARLIX_L.{lo} = MARLIX_R.{ro}"
        )  # fmt: skip

    def generate_dot_product_command(
        self, left_node, right_node, output_cols, transposed, transposed_other, label_node=None, label_columns=()
    ):
        """The matrix product of two prepared plans in one query, from the dialect's cells,
        products and layout; with `label_node`, each product row takes the row labels of the
        row of that plan with the same order value."""
        dialect = self._dialect
        left_sql = self._embed_input_statement("generate_dot_product_command", left_node.generate_sql())
        unpivot_left = dialect.generate_simple_unpivot(left_sql, list(left_node.get_column_names()), transposed)
        right_sql = self._embed_input_statement("generate_dot_product_command", right_node.generate_sql())
        unpivot_right = dialect.generate_simple_unpivot(right_sql, list(right_node.get_column_names()), transposed_other)
        product = dialect.generate_serialized_dot_product_from_unpivot(
            unpivot_left, unpivot_right, transposed_left=transposed, transposed_right=transposed_other
        )
        matrix = dialect.generate_dot_product_matrix(product, list(output_cols))
        if label_node is None:
            return matrix
        q = self.format_name
        order = q(label_node.get_order_column_name())
        labels_sql = self._embed_input_statement("generate_dot_product_command", label_node.generate_sql())
        items = [f"MARLIX_PRODUCT.{q(name)}" for name in [self._order_name()] + list(output_cols)]
        items += [f"MARLIX_LABELS.{q(name)} AS {q(name)}" for name in label_columns]
        return (
            "SELECT " + ", ".join(items) + f" FROM ({matrix}) AS MARLIX_PRODUCT"
            + f" LEFT JOIN ({labels_sql}) AS MARLIX_LABELS ON MARLIX_PRODUCT.{q(self._order_name())} = MARLIX_LABELS.{order}"
        )  # fmt: skip

    @staticmethod
    def _order_name():
        from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__

        return __MARLIX_ORDER_COLUMN_NAME__
