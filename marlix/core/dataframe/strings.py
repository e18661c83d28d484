"""String operations of the lazy frame that change the number of columns: extraction of the
groups of a regular expression, and partition at a separator."""

import re

import pandas

from marlix.core.error_codes import MarlixError, make_exception


class StringsMixin:
    def str_extract(self, pat, flags, expand):
        """The capture groups of `pat` (with `flags`) in the frame's one column, one column each;
        labelled as pandas labels them: by the group's name, else by its position."""
        if not isinstance(expand, bool):
            raise make_exception(ValueError, MarlixError.STR_INVALID_ARGUMENT, "expand must be True or False")
        regex = re.compile(pat, flags=flags)
        if regex.groups == 0:
            raise make_exception(ValueError, MarlixError.STR_INVALID_ARGUMENT, "pattern contains no capture groups")
        new_query_tree = self._query_tree.add_str_extract(list(self.database_columns), pat, flags, expand)
        names = {number: name for name, number in regex.groupindex.items()}
        if expand or regex.groups > 1:
            labels = [names.get(1 + i, i) for i in range(regex.groups)]
        elif names:
            labels = [names[1]]
        else:
            labels = None
        return self._with_new_columns(new_query_tree, labels)

    def _with_new_columns(self, new_query_tree, labels):
        """A frame of the new tree's columns under `labels` (none: the frame's own labels of
        the tree's database names), on the frame's rows."""
        if labels is None:
            labels = [self.get_df_column_name(name) for name in new_query_tree.get_root().get_column_names()]
        return self.__constructor__(
            new_query_tree,
            labels,
            new_row_labels=self._row_labels_cache,
            new_dtypes=new_query_tree.get_root().get_column_types(),
            new_row_positions=self._row_positions_cache,
        )

    def _partition(self, builder, sep, expand):
        new_query_tree = builder(list(self.database_columns), sep, expand)
        # Without expansion the frame keeps its own label, for either side (pandas keeps the
        # Series' name).
        return self._with_new_columns(new_query_tree, pandas.RangeIndex(0, 3, 1) if expand else None)

    def str_partition(self, sep, expand):
        return self._partition(self._query_tree.add_str_partition, sep, expand)

    def str_rpartition(self, sep, expand):
        return self._partition(self._query_tree.add_str_rpartition, sep, expand)
