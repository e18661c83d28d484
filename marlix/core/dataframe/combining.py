"""Concatenation, joins, binary operations, reductions and transposition of the lazy frame."""

from marlix.core.dataframe._unbuilt import not_built


class CombiningMixin:
    concat = not_built("concat")
    insert_pandas_df = not_built("insert_pandas_df")
    binary_op = not_built("binary_op")
    derived_column = not_built("derived_column")
    filter_rows = not_built("filter_rows")
    project = not_built("project")
    map = not_built("map")
    reduce = not_built("reduce")
    join = not_built("join")
    update = not_built("update")
    merge_asof = not_built("merge_asof")

    def transpose(self):
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        return TransposedDBMSDataframe(self)

    is_monotonic_increasing = not_built("is_monotonic_increasing")
    is_monotonic_decreasing = not_built("is_monotonic_decreasing")
