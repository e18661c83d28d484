"""Membership tests of the lazy frame (`isin`): each cell replaced by whether its value is
among given values. Rows are neither added, dropped nor reordered."""



class MembershipMixin:
    def isin(self, values, nullable=False, made_missing_found=None):
        """`values` maps each column's database name to the collection its cells are looked up
        in (every column needs an entry). `nullable`: pandas' nullable numbers and booleans give
        its nullable booleans. `made_missing_found` maps a column's database name to whether
        its NULLs a plan made and marks are found (see `QueryTree.add_isin_dict`)."""
        return self.with_boolean_columns(self._query_tree.add_isin_dict(values, nullable, made_missing_found or {}))

    def with_boolean_columns(self, new_query_tree):
        """A frame over `new_query_tree`, which holds one boolean column for each of this
        frame's columns over the same rows: labels, row labels and positions kept."""
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=self._row_labels_cache,
            new_dtypes=list(new_query_tree.get_root().get_column_types()),
            new_row_positions=self._row_positions_cache,
        )
