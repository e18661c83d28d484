"""Casting and element-wise value functions of the lazy frame: casts, absolute values,
rounding, clipping and binning. None adds, drops or reorders rows: each result keeps the
input's row labels and row positions."""

import pandas

from marlix.core.dataframequerytreehelper import (
    get_column_names_and_types_from_query_tree,
    replace_dtype_column_names,
    replace_map_with_database_columns,
)


class CastingMixin:
    def _with_new_tree(self, new_query_tree, new_column_labels, new_dtypes):
        """A frame over `new_query_tree` with this frame's row labels and positions."""
        return self.__constructor__(
            new_query_tree,
            new_column_labels=new_column_labels,
            new_row_labels=self._row_labels_cache,
            new_dtypes=new_dtypes,
            new_row_positions=self._row_positions_cache,
        )

    def cast_func(
        self, cast_from_map, cast_to_map, column_names, return_types, new_col_names=None, reset_order=False, **kwargs
    ):
        """The columns whose labels `cast_to_map` holds cast from their type in
        `cast_from_map` to their target, the others unchanged; the result declares
        `return_types`. `new_col_names` names the result's database columns, `reset_order`
        numbers its rows afresh, and the keyword options go to the dialect's cast."""
        db_columns = [self.get_db_column_name(label) for label in column_names]
        new_query_tree = self._query_tree.add_cast_function(
            cast_from_map=replace_map_with_database_columns(cast_from_map, self._db_df_column_name_mappings),
            cast_to_map=replace_map_with_database_columns(cast_to_map, self._db_df_column_name_mappings),
            columns=db_columns,
            return_types=list(return_types),
            new_col_names=new_col_names,
            reset_order=reset_order,
            **kwargs,
        )
        new_column_labels = [self.get_df_column_name(name) for name in new_query_tree.get_column_names()]
        new_dtypes = replace_dtype_column_names(new_query_tree.get_root().get_column_types(), new_column_labels)
        if new_col_names is None:
            # The labels are this frame's, as they were (a MultiIndex stays one).
            new_column_labels = self.columns
            new_dtypes.index = new_column_labels
        return self._with_new_tree(new_query_tree, new_column_labels, new_dtypes)

    def _rewritten(self, new_query_tree):
        labels, dtypes = get_column_names_and_types_from_query_tree(new_query_tree, self.get_db_to_df_map())
        if len(labels) == len(self.columns):
            labels = self.columns
            dtypes.index = labels
        return self._with_new_tree(new_query_tree, labels, dtypes)

    def abs(self):
        return self._rewritten(self._query_tree.add_abs(list(self.database_columns)))

    def category_codes(self, codes_dtype):
        """The one column of categories as their codes, of `codes_dtype`, unnamed as pandas
        gives them."""
        from marlix.core.common import __MARLIX_REDUCED_COLUMN_NAME__

        labels = pandas.Index([__MARLIX_REDUCED_COLUMN_NAME__])
        new_query_tree = self._query_tree.add_category_codes(codes_dtype)
        return self._with_new_tree(new_query_tree, labels, pandas.Series([codes_dtype], index=labels, dtype=object))

    def round(self, decimals):
        """Every column rounded to `decimals` places, or, with one count per column (a list
        in column order, None where a column is left as it is), each to its own."""
        return self._rewritten(self._query_tree.add_round(list(self.database_columns), decimals))

    def clip(self, lower, upper, axis):
        """Each column limited to its own bounds (`lower` and `upper` hold one per column,
        or are None); labels and dtypes kept."""
        new_query_tree = self._query_tree.add_clip(
            columns=list(self.database_columns), lower_list=lower, upper_list=upper
        )
        return self._with_new_tree(new_query_tree, self.columns, self.dtypes)

    def cut(self, bins, labels, precision, right, include_lowest):
        """The one column replaced by the label of its bin, as an ordered categorical."""
        new_query_tree = self._query_tree.add_cut(bins, labels, precision, right, include_lowest)
        new_dtypes = pandas.Series(list(new_query_tree.get_column_types()), index=self.columns, dtype=object)
        return self._with_new_tree(new_query_tree, self.columns, new_dtypes)
