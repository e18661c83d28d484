"""Writing query results into tables of the user's database, and temporary copies of tables."""

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.sql_connection.upload import NO_ORDER_COLUMN


def _is_change_marker(update_time):
    # 0 is what an engine answers when it cannot tell when a table changed: it proves nothing.
    if update_time is None:
        return False
    return not (isinstance(update_time, (int, float)) and not isinstance(update_time, bool) and update_time == 0)


class MaterializeMixin:
    def materialize_rows_to_table(
        self,
        table_name,
        column_names,
        column_types,
        if_exists,
        index,
        index_label,
        row_labels_column_names,
        row_labels_types,
        input_query,
    ):
        table_already_exists = self.table_exists(table_name)
        if if_exists == "fail" and table_already_exists:
            raise make_exception(
                RuntimeError,
                MarlixError.GENERIC_SQL_MATERIALIZE_ROWS_TO_TABLE_THAT_ALREADY_EXISTS,
                f"{table_name} already exists.",
            )
        create_columns_list = [name for name in column_names if name not in row_labels_column_names]
        create_columns_types = [
            column_types[i] for i in range(len(column_types)) if column_names[i] not in row_labels_column_names
        ]
        if index:
            # A single label column written under `index_label` is created under that name, as
            # pandas names it and as the insert statement writes it.
            if isinstance(index_label, str) and index_label and len(row_labels_column_names) == 1:
                create_columns_list.append(index_label)
            else:
                create_columns_list += list(row_labels_column_names)
            create_columns_types += list(row_labels_types)

        def create_command(name, is_temp):
            return self._dialect.generate_create_table_command(
                name, create_columns_list, create_columns_types, NO_ORDER_COLUMN, None, is_temp, False
            )

        def insert_rows_command(name):
            return self._dialect.generate_insert_rows_command(
                name, column_names, row_labels_column_names, index, index_label, input_query
            )

        # Both statements are built before anything changes: a dtype without a database type
        # fails here, with the user's table untouched.
        create, insert = create_command(table_name, False), insert_rows_command(table_name)
        self._result_cache.forget_table(table_name)
        if table_already_exists and if_exists == "replace":
            self._replace_table(table_name, create_columns_list, create, create_command, insert_rows_command)
            return
        if not table_already_exists:
            self.run_query_no_results(create)
        self.run_query_no_results(insert)

    def _replace_table(self, table_name, columns, create, create_command, insert_rows_command):
        """Replaces the table's rows only once the new rows are known to be writable: they are
        first written into a temporary table of the same layout, and the old table is dropped
        only after that succeeded."""
        staging = self.create_temp_table_name()
        self.run_query_no_results(create_command(staging, True))
        try:
            self.run_query_no_results(insert_rows_command(staging))
        except Exception:
            try:
                self.drop_table(staging)
            except Exception:
                pass  # the first failure is the one to report
            raise
        self.drop_table(table_name)
        self.run_query_no_results(create)
        names = ", ".join(self.format_names_list(columns))
        self.run_query_no_results(
            f"INSERT INTO {self._dialect.format_table_name(table_name)} ({names}) "
            f"SELECT {names} FROM {self._dialect.format_table_name(staging)}"
        )
        self.drop_table(staging)

    def materialize_table(self, table_name, materialized_table_name):
        most_recent_table_update_time = self.get_last_table_update_time(table_name)
        # A copy is reused only when the engine proves the source unchanged since it was made.
        if (
            _is_change_marker(most_recent_table_update_time)
            and table_name in self.table_materialization_time
            and table_name in self.materialized_tables
            and _is_change_marker(self.table_materialization_time[table_name])
            and most_recent_table_update_time <= self.table_materialization_time[table_name]
        ):
            return self.materialized_tables[table_name]
        self._result_cache.note_own_table(materialized_table_name)
        self.run_query_no_results(
            self._dialect.generate_create_temp_table_with_rowid_command(materialized_table_name, table_name)
        )
        self.materialized_tables[table_name] = materialized_table_name
        self.table_materialization_time[table_name] = most_recent_table_update_time
        return materialized_table_name
