"""SQL of the base connection for a derived column: every column of an input plan, plus one
column that another plan over the same data computes.

The two plans are not joined: the column plan's expression (or, without expressions, its
predicate) is evaluated over the input's statement under the new column's name. It names
columns of the plan it was written over, which the input exposes under the same names."""

from marlix.core.error_codes import MarlixError, make_exception


def _break(blanks):
    return "\n" + " " * blanks


def _refuse(count):
    raise make_exception(
        NotImplementedError,
        MarlixError.DERIVED_COLUMN_NOT_ONE_EXPRESSION_NOT_IMPLEMENTED,
        f"Marlix Internal Error: a derived column needs a column plan of one expression, got {count}",
    )


class DerivedColumnSQLMixin:
    def generate_derived_columns_sql(self, input_node):
        """`input_node` is the derived-column node itself."""
        column_node = input_node._column_node
        # Column plans hand over their expressions without aliases, so an expression is used
        # whole: cutting SQL text at " AS " would split literals, quoted names and casts.
        # Predicates are built afresh on every request: asked for only when there is no
        # expression.
        values = [str(expression) for expression in column_node.get_expressions() or []]
        if not values:
            values = [str(predicate) for predicate in column_node.get_predicates() or []]
        # A plan that offers no expression (a filter, a group-by) cannot be evaluated over the
        # input's rows, and several expressions would make several columns where the node
        # declares one.
        if len(values) != 1:
            _refuse(len(values))
        new_column = values[0] + " AS " + self.format_name(input_node._new_column_name)

        items = [self.get_order_and_labels_column_strings(input_node)]
        input_columns = self.format_names_list(input_node._input_node.get_column_names())
        if input_columns:
            items.append(", ".join(input_columns))
        items.append(new_column)
        input_sql = self._embed_input_statement(
            "generate_derived_columns_sql", input_node._input_node.generate_sql()
        )
        return (
            _break(8)
            + "SELECT"
            + _break(12)
            + ("," + _break(12)).join(items)
            + _break(8)
            + "FROM"
            + _break(12)
            + self._dialect.generate_subselect_expression(input_sql)
            + _break(4)
        )
