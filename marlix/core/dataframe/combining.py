"""Concatenation, joins, derived columns and transposition of the lazy frame."""

from marlix.core.dataframe.unbuilt import not_built


class CombiningMixin:
    concat = not_built("concat")
    insert_pandas_df = not_built("insert_pandas_df")
    derived_column = not_built("derived_column")
    filter_rows = not_built("filter_rows")
    project = not_built("project")
    join = not_built("join")
    update = not_built("update")
    merge_asof = not_built("merge_asof")

    def transpose(self):
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        return TransposedDBMSDataframe(self)
