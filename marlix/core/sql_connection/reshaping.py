"""SQL of the base connection for reshaping nodes that hand their whole statement to the
dialect: one indicator column per value (get-dummies) and window aggregates computed by
joining the input with itself.

Each embeds its input's statement through the long-input step (a temporary table when the
statement has grown too long) and returns the dialect's text unchanged."""


class ReshapingSQLMixin:
    def generate_get_dummies_query(
        self,
        input_node,
        non_dummy_cols,
        column,
        unique_vals,
        order_column_name,
        row_labels_column_names,
        prefix,
        prefix_sep,
    ):
        input_node_sql = self._embed_input_statement("generate_get_dummies_query", input_node.generate_sql())
        # The input's names come from the node, also when its rows were written to a table.
        input_column_names = input_node.get_column_names()
        input_row_labels_column_names = input_node.get_row_labels_column_names()
        input_order_column_name = input_node.get_order_column_name()
        return self._dialect.generate_get_dummies_command(
            non_dummy_cols,
            column,
            unique_vals,
            order_column_name,
            row_labels_column_names,
            input_column_names,
            input_row_labels_column_names,
            input_order_column_name,
            input_node_sql,
            prefix,
            prefix_sep,
        )

    def generate_with_cross_join_full_command(
        self, input_node, column_names, column_expressions, order_column_name, row_labels_column_names, kwargs
    ):
        # The dialect's statement reads its input twice: a long input is written to a table once.
        input_node_sql = self._embed_input_statement(
            "generate_with_cross_join_full_command", input_node.generate_sql()
        )
        return self._dialect.generate_with_cross_join_full_command(
            input_node_sql, column_names, column_expressions, order_column_name, row_labels_column_names, kwargs
        )
