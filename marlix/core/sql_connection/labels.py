"""SQL of the base connection for renaming columns: the input's rows unchanged, some of its data
and row-label columns under new names, and its order column under the node's own name.

Joins put such a node over each of their inputs, so that clashing columns and the two order
columns get distinct names, and an export puts one over the frame's plan, so that the
database sees the frame's labels."""


class LabelsSQLMixin:
    def generate_rename_columns(
        self,
        tree_node_input,
        column_name_renames,
        input_order_column_name,
        result_order_column_name,
        original_row_labels_column_names,
    ):
        input_column_names = list(tree_node_input.get_column_names())
        # The markers of made NULLs pass on under their names, which no rename names.
        input_column_names += [marker for marker, _ in tree_node_input.made_missing_rows() or ()]
        # So do the order keys it carries beside them.
        input_column_names += tree_node_input.carried_order_keys()
        input_node_sql = self._embed_input_statement("generate_rename_columns", tree_node_input.generate_sql())
        # The dialect takes the mapping after the input's order column and the result's order
        # column last: its order is not this operation's.
        return self._dialect.generate_rename_columns_command(
            input_query=input_node_sql,
            input_column_names=list(input_column_names),
            input_order_column_name=input_order_column_name,
            column_name_renames=column_name_renames,
            original_row_labels_column_names=list(original_row_labels_column_names),
            result_order_column_name=result_order_column_name,
        )
