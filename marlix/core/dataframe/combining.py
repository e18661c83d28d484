"""Concatenation, joins, derived columns and transposition of the lazy frame."""

import pandas
from pandas.api.types import is_list_like

from marlix.core.dataframe.unbuilt import not_built
from marlix.core.dataframequerytreehelper import generate_join_schema
from marlix.core.error_codes import MarlixError, make_exception

_JOIN_KINDS = ("inner", "left", "right", "outer", "cross")


def refuse_merge_option(message):
    raise make_exception(NotImplementedError, MarlixError.MERGE_OPTION_NOT_IMPLEMENTED, message)


def _key_labels(keys):
    if keys is None:
        return None
    return list(keys) if is_list_like(keys) and not isinstance(keys, tuple) else [keys]


class CombiningMixin:
    concat = not_built("concat")
    insert_pandas_df = not_built("insert_pandas_df")
    derived_column = not_built("derived_column")
    filter_rows = not_built("filter_rows")
    project = not_built("project")
    update = not_built("update")
    merge_asof = not_built("merge_asof")

    def join(self, other, how, left_on, right_on, suffixes, indicator):
        """pandas' merge of this frame (left) with `other` (right) on key columns: one join in
        the plan, rows in pandas' order, labelled 0 to n-1."""
        if how not in _JOIN_KINDS:
            refuse_merge_option(f"merge() with how={how!r} is not implemented yet")
        left_on, right_on = _key_labels(left_on), _key_labels(right_on)
        # pandas decides the labels and refuses what it refuses before any plan is built.
        new_columns = generate_join_schema(
            self.columns.values,
            other.columns,
            how=how,
            left_on=left_on,
            right_on=right_on,
            suffixes=suffixes,
            indicator=indicator,
        )
        database_left_on = [] if left_on is None else [self.get_db_column_name(label) for label in left_on]
        database_right_on = [] if right_on is None else [other.get_db_column_name(label) for label in right_on]
        new_query_tree = self._query_tree.add_join(
            other._query_tree,
            how,
            database_left_on,
            database_right_on,
            suffixes,
            indicator=indicator,
        )
        new_dtypes = list(new_query_tree.get_column_types())
        if len(new_dtypes) != len(new_columns):
            refuse_merge_option(
                "merge() of these key columns gives pandas' columns in a form not implemented yet"
            )
        if indicator:
            new_dtypes[-1] = pandas.CategoricalDtype(["left_only", "right_only", "both"])
        return self.__constructor__(new_query_tree, new_column_labels=new_columns, new_dtypes=new_dtypes)

    def transpose(self):
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        return TransposedDBMSDataframe(self)
