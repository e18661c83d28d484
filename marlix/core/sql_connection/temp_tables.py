"""Temporary-table names, table metadata, last-change times and dropping tables."""

import random
import string

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.sql_connection.execution import first_column_of_rows

_RESERVED_COLUMNS = {
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    __MARLIX_ORDER_COLUMN_NAME__.lower(),
    __MARLIX_ROW_LABELS_COLUMN_NAME__.lower(),
}


class TempTablesMixin:
    def create_temp_table_name(self):
        name = "Marlix_" + "".join(random.choices(string.ascii_lowercase, k=10))
        self._result_cache.note_own_table(name)
        return name

    def get_temp_table_metadata(self, table_name):
        # Never from the result cache: the answer must be the table as it is now.
        frame = self.run_query_and_return_dataframe(
            self._dialect.generate_read_table_metadata_statement(table_name), use_cache=False
        )
        kept = [i for i, name in enumerate(frame.columns) if name not in _RESERVED_COLUMNS]
        return [frame.columns[i] for i in kept], [frame.dtypes.iloc[i] for i in kept]

    def get_last_table_update_time(self, table_name):
        if self._dialect.is_query_like(table_name):
            return None
        result = self.run_query_and_return_results(
            self._dialect.generate_find_last_altered_time_command(self._database, self._schema, table_name)
        )
        values = first_column_of_rows(result)
        return values[0] if values else None

    def drop_table(self, table_name):
        self.run_query_and_return_results(self._dialect.generate_drop_table_command(table_name))
        self._result_cache.forget_table(table_name)
