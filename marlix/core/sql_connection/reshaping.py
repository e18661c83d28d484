"""SQL of the base connection for reshaping nodes that hand their whole statement to the
dialect: one indicator column per value (get-dummies), value columns to rows (melt) and rows
to value columns (pivot).

The input's statement goes through the long-input step (a temporary table when the
statement has grown too long) and the dialect's text is returned unchanged."""

from pandas.api.types import is_bool_dtype

from marlix.core.common import holds_booleans_as_objects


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
        dummy_column_names=None,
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
            dummy_column_names,
        )

    def generate_melt_query(self, node):
        """Every input row once for each value column: the kept columns, the value column's
        label and its value, numbered column by column (or row by row) from 0."""
        input_node = node._input_node
        input_node_sql = self._embed_input_statement("generate_melt_query", input_node.generate_sql())
        return self._dialect.generate_melt_command(
            input_node_sql,
            input_node.get_order_column_name(),
            node._kept_column_names + [marker for marker, _ in input_node.made_missing_rows() or ()],
            node._value_column_names,
            list(node._value_labels),
            node._var_column_name,
            node._value_column_name,
            node.get_order_column_name(),
            node._row_major,
            node._drop_missing_values,
        )

    def generate_pivot_cells_query(self, node):
        """One row per group of an input that holds at most one row per group and pivot key,
        one column per cell."""
        input_node = node._input_node
        input_node_sql = self._embed_input_statement("generate_pivot_cells_query", input_node.generate_sql())
        # Each cell says whether its column holds truth values, which some databases' MAX does not
        # take: booleans with missing values too, which pandas holds as objects and the database
        # keeps BOOLEAN.
        dtypes = dict(zip(input_node.get_column_names(), input_node.get_column_types()))
        return self._dialect.generate_pivot_cells_command(
            input_node_sql,
            input_node.get_order_column_name(),
            node._grouping_column_names,
            node._pivot_column_names,
            [[source, list(key), name, _holds_truth_values(dtypes.get(source))] for source, key, name in node._cells]
            + [[source, list(key), name, False] for source, key, name in node.marker_cells()],
            node._kept_when_any_present,
            node._fill_value,
            node.get_order_column_name(),
            node._missing_groups_first,
            node._fill_missing_values,
            node._ranked_column_sets,
        )

    def get_pivot_shape(self, input_node, grouping_column_names, pivot_column_names, counted, whole_checked, kept,
                        group_size=""):  # fmt: skip
        """Runs at once: per pivot key, its rows, the values present in each counted column,
        the values of each checked column that are not whole numbers and, given the column of
        each group's rows (`group_size`), the most rows of a group; and the number of groups.
        Rows of the result: key values, then those counts, then the groups. None of these
        follows the rows' order: they are read in any order."""
        from marlix.core.query_tree.select_nodes import sql_in_any_order

        sql = self._dialect.generate_pivot_shape_query(
            sql_in_any_order(input_node), grouping_column_names, pivot_column_names, counted, whole_checked, kept,
            group_size,
        )
        return [tuple(row) for row in self.run_query_and_return_results(sql)]

    def get_pivot_labels(self, input_node, grouping_column_names, pivot_column_names, counted):
        """Runs at once: per pivot key of the input's rows whose keys are all present, its rows
        and the values present in each counted column. Rows of the result: key values, then
        those counts, read in any order as the shape's are."""
        from marlix.core.query_tree.select_nodes import sql_in_any_order

        sql = self._dialect.generate_pivot_labels_query(
            sql_in_any_order(input_node), grouping_column_names, pivot_column_names, counted
        )
        return [tuple(row) for row in self.run_query_and_return_results(sql)]


def _holds_truth_values(dtype):
    return is_bool_dtype(dtype) or holds_booleans_as_objects(dtype)
