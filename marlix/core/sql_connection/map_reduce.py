"""SQL of the base connection for the nodes that map, reduce and pivot: each gathers its
node's fields, embeds the input's statement and returns the dialect's statement unchanged.

The two reductions put a long input behind a temporary table first; a map or a pivot
always embeds its input's statement."""


class MapReduceSQLMixin:
    def generate_map_node_query(self, node):
        function_sql = node._function.generate_sql(self)
        labels_to_apply_over = node._labels_to_apply_over
        all_columns = [*node.get_column_names(), node.get_order_column_name(), *node.get_row_labels_column_names()]
        input_node_sql = node._input_node.generate_sql()
        return self._dialect.generate_map_node_command(
            self, function_sql, labels_to_apply_over, all_columns, input_node_sql
        )

    def generate_column_wise_reduce_node_query(self, node):
        input_node = node._input_node
        input_node_sql = self._embed_input_statement("generate_column_wise_reduce_node_query", input_node.generate_sql())
        # A reduction that follows the rows' order (a concatenation) orders by the input's
        # own order column, which the embedded statement carries.
        return self._dialect.generate_column_wise_reduce_node_command(
            node._function,
            node._labels_to_apply_over,
            input_node_sql,
            node.percentile(),
            node.params_list(),
            node._other_col_id,
            input_node.get_order_column_name(),
        )

    def generate_row_wise_reduce_node_query(self, node):
        input_node = node._input_node
        input_node_sql = self._embed_input_statement("generate_row_wise_reduce_node_query", input_node.generate_sql())
        return self._dialect.generate_row_wise_reduce_node_command(
            input_node.get_column_names(),
            input_node.get_column_types(),
            node._function,
            input_node_sql,
            self.get_order_and_labels_column_strings(node),
            node._result_column_name,
        )

    def generate_pivot(
        self,
        grouping_column_name,
        pivot_column_name,
        values_column_name,
        unique_values,
        input_node,
        aggfunc,
        add_qualifier_to_new_column_names,
    ):
        input_node_query = input_node.generate_sql()
        return self._dialect.generate_pivot_command(
            grouping_column_name,
            pivot_column_name,
            values_column_name,
            unique_values,
            input_node_query,
            input_node.get_order_column_name(),
            aggfunc,
            add_qualifier_to_new_column_names,
        )
