"""SQL of the base connection for windows: window aggregates that one window function cannot
express, computed by joining the input with itself. The dialect writes the statement."""


class WindowsSQLMixin:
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

    def generate_stack_columns_query(
        self,
        input_node,
        kept_column_names,
        result_column_names,
        source_column_names,
        stack_labels,
        label_column_name,
        result_order_column_name,
    ):
        return self._dialect.generate_stack_columns_command(
            input_node.generate_sql(),
            kept_column_names,
            result_column_names,
            source_column_names,
            stack_labels,
            label_column_name,
            self.generate_order_by_list(input_node),
            result_order_column_name,
        )
