"""Binary operations of the lazy frame: every column with a scalar, and between frames."""

from marlix.core.dataframe.unbuilt import not_built
from marlix.core.dataframequerytreehelper import replace_dtype_column_names


class BinaryOperatorsMixin:
    binary_op = not_built("binary_op")

    def binary_op_with_scalar(self, sql_infix, other, self_on_right, per_column=False):
        """Every column combined with the scalar `other` (`per_column`: with its own scalar of
        the list `other`); labels and rows unchanged."""
        import decimal

        def plain(value):
            return float(value) if isinstance(value, decimal.Decimal) else value

        other = [plain(value) for value in other] if per_column else plain(other)
        new_query_tree = self._query_tree.add_binary_comparison(
            sql_infix, other, self.database_columns, self.database_dtypes, self_on_right, per_column
        )
        # Reading the types builds every column's typed operation: refused operand types fail
        # here, at the operator call, not when the data is fetched.
        new_dtypes = replace_dtype_column_names(new_query_tree.get_root().get_column_types(), self.columns)
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=self.index,
            new_dtypes=new_dtypes,
            new_row_positions=self._row_positions_cache,
        )
