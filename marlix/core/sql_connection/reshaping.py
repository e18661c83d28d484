"""SQL of the base connection for reshaping nodes that hand their whole statement to the
dialect: one indicator column per value (get-dummies).

The input's statement goes through the long-input step (a temporary table when the
statement has grown too long) and the dialect's text is returned unchanged."""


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
