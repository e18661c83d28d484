"""Uploading pandas frames: the generic INSERT path, and the order and row-label columns that
the bulk-loading engines give a frame before they load it."""

import numpy as np

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__

INSERT_BLOCK_ROWS = 1000
# The order-column name with which a dialect's create statement adds no order column.
NO_ORDER_COLUMN = ""


def tuple_block(iterable, block_size=INSERT_BLOCK_ROWS):
    """Consecutive slices of at most `block_size` items."""
    for start in range(0, len(iterable), block_size):
        yield iterable[start : start + block_size]


class UploadMixin:
    def _render_rows(self, pandas_dataframe, positions):
        """Every row as the SQL literals of its values, one per column (then the row's position
        when `positions`): each value is written by its type through the dialect's literal
        writer, and every missing value (None, NaN, NaT, NA) is NULL."""
        columns = [
            pandas_dataframe.iloc[:, i].to_numpy(dtype=object, na_value=None)
            for i in range(pandas_dataframe.shape[1])
        ]

        def convert(value):
            return "NULL" if value is None else self.format_value_by_type(value)

        rendered = [[convert(value) for value in column] for column in columns]
        if positions:
            rendered.append([str(i) for i in range(len(pandas_dataframe))])
        return ["(" + ", ".join(row) + ")" for row in zip(*rendered)] if rendered else []

    def default_materialize_pandas_dataframe_as_table(self, table_name, pandas_dataframe, order_column_name):
        column_names = [str(label) for label in pandas_dataframe.columns]
        # The order column is sent as data, numbered 0..n-1 in row order, rather than left to an
        # identity column: identity values need be neither consecutive nor in insertion order.
        with_order = order_column_name is not None
        create = self._dialect.generate_create_table_command(
            table_name,
            column_names,
            list(pandas_dataframe.dtypes),
            order_column_name if with_order else NO_ORDER_COLUMN,
            np.dtype("int64") if with_order else None,
            True,
            False,
        )
        insert_columns = column_names + ([order_column_name] if with_order else [])
        prefix = (
            f"INSERT INTO {self._dialect.format_table_name(table_name)} "
            f"({', '.join(self.format_names_list(insert_columns))}) VALUES "
        )
        # Rendered in full before anything is sent: a value that cannot be written leaves the
        # database untouched.
        rows = self._render_rows(pandas_dataframe, with_order)
        self._result_cache.note_own_table(table_name)
        self.run_query_no_results(create)
        for block in tuple_block(rows):
            self.run_query_no_results(prefix + ", ".join(block))
        return table_name

    def update_pandas_df_with_supplementary_columns(self, pandas_df):
        frame = pandas_df.copy(deep=True)
        positions = np.arange(len(frame), dtype=np.int64)
        frame[__MARLIX_ORDER_COLUMN_NAME__] = positions
        # Row labels the frame already carries (a user function's result keeps its input's
        # labels) are kept; only a frame without them gets its positions as labels.
        if __MARLIX_ROW_LABELS_COLUMN_NAME__ not in frame.columns:
            frame[__MARLIX_ROW_LABELS_COLUMN_NAME__] = positions
        return frame
