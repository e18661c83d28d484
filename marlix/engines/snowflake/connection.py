"""The Snowflake engine connection: runs every statement of the engine on one cursor of the
user's own Snowflake connector connection, and turns results into pandas frames.

The connector is imported by the operations that use it, so that this module loads without
it. The connection belongs to the user: this engine never closes, commits or rolls it back.
The session settings it makes at construction (statement time-out, query tag, abort of
detached queries) stay in force for the user's own later use of the connection. Everything
the engine creates in Snowflake (temporary tables, functions, procedures) lives as long as
the session.
"""

import gzip
import importlib
import json
import logging
import os
import random
import re
import shutil
import string
import tempfile
import urllib.request
import warnings

import numpy as np
import pandas

from marlix.core.common import (
    BYTES_DTYPE,
    DATES_DTYPE,
    __MARLIX_ORDER_COLUMN_NAME__,
    holds_booleans_as_objects,
    kind_of_lists,
    missing_shown_as,
    objects_stored_as,
    refuse_decimals_of_several_types,
    truth_values_of_numbers,
    typed_objects_made,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.sql_connection import SQLConnection
from marlix.core.sql_connection.conversion import (
    decode_tagged_object,
    refuse_times_of_day,
    refuse_timestamps_beyond_nanoseconds,
)
from marlix.core.sql_connection.execution import whole_numbers_as_objects
from marlix.core.sql_connection.tables import RESERVED_COLUMNS
from marlix.engines.snowflake import user_functions
from marlix.engines.snowflake.snowflake_dialect import snowflake_dialect

logger = logging.getLogger(__name__)
client_logger = logging.getLogger("client logger")

# The connector's error number of a statement stopped by the session's statement time-out, and
# of a statement that names an object that does not exist (or that the role may not see).
STATEMENT_TIMED_OUT = 630
OBJECT_DOES_NOT_EXIST = 2003

# The connector's column type codes that a fetch acts on.
_FIXED = 0
_REAL = 1  # FLOAT, a double
_DATE = 3
_JSON_TYPES = (5, 9, 10)  # VARIANT, OBJECT, ARRAY
_BINARY = 11

# The columns of Python objects pandas.read_sql reads through the connector, by type code:
# DATE as datetime.date, BINARY as bytes.
_TYPED_OBJECT_COLUMNS = {_DATE: DATES_DTYPE, _BINARY: BYTES_DTYPE}

_CLIENT_PACKAGE = "snowflake-connector-python[pandas]"

# The SQLSTATEs of a statement that failed for a value it could not convert: to a number
# (Snowflake's "Numeric value '...' is not recognized") or to a date or time.
_VALUE_NOT_CONVERTED_STATES = ("22018", "22007")

# Snowflake's error numbers for a statement that names what the database does not have: an
# object that does not exist (2003, 2043) and an invalid identifier, a column's (904).
_MISSING_OBJECT_ERRNOS = (2003, 2043, 904)


_REFUSAL_CODE_OPENING = "[MARLIX-"


class _ValueNotConverted(Exception):
    """A failed statement's error for a value not converted, passed on as pandas' ValueError
    (or as the coded refusal the value carried)."""


def snowflake_client(module="snowflake.connector"):
    """A module of the Snowflake connector; a coded error naming the package to install when
    it is not there."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise make_exception(
            ImportError,
            MarlixError.SNOWFLAKE_CLIENT_NOT_INSTALLED,
            f"The Snowflake engine needs the package {_CLIENT_PACKAGE}: pip install marlix[snowflake]",
        ) from error


def _random_letters():
    """Ten distinct lower-case letters, in the order drawn."""
    return "".join(random.sample(string.ascii_lowercase, 10))


def _extract(json_string):
    """One value of a VARIANT, OBJECT or ARRAY column: its JSON decoded, a tagged record as the
    Python object it stands for, a missing value as it is. An object without a tag (a user's
    own OBJECT column) is returned decoded."""
    if not isinstance(json_string, (str, bytes)) and pandas.isna(json_string):
        return json_string
    value = json.loads(json_string) if isinstance(json_string, (str, bytes)) else json_string
    return decode_tagged_object(value, MarlixError.SNOWFLAKE_CANNOT_DESERIALIZE_JSON_OBJECT)


def _json_texts(values):
    """The JSON texts of a column of lists (None for a missing value), or None where an item
    is no number, text, truth value or list of them."""

    def plain(item):
        if isinstance(item, list):
            return [plain(inner) for inner in item]
        item = item.item() if isinstance(item, np.generic) else item
        if item is not None and not isinstance(item, (bool, int, float, str)):
            raise _NotWritable
        return item

    try:
        return [json.dumps(plain(value)) if isinstance(value, list) else None for value in values]
    except _NotWritable:
        return None


class _NotWritable(Exception):
    """An item of a list that JSON does not write."""


# The nullable dtype that carries an object column of booleans or numbers (`objects_stored_as`)
# to the connector's file in a type of its own.
_NULLABLE_OF = {np.dtype(bool): "boolean", np.dtype(np.int64): "Int64", np.dtype(float): "Float64"}


def _typed_numbers(column):
    """An object column of booleans or numbers among missing values (a user function's result)
    as the nullable column its file types as BOOLEAN or NUMBER, or None for other objects: the
    connector's file would otherwise type the column from its objects, texts among them."""
    stored = objects_stored_as(column) if column.dtype == np.dtype(object) else None
    if stored is None:
        return None
    return pandas.Series(pandas.array(column.to_numpy(), dtype=_NULLABLE_OF[stored]), index=column.index)


def _unit_of(dtype):
    return dtype.unit if isinstance(dtype, pandas.DatetimeTZDtype) else np.datetime_data(dtype)[0]


def _repaired(df, description, objects=frozenset()):
    """The fetched frame with its columns typed from the result's metadata: whole NUMBERs as
    int64 (the Arrow batches give the narrowest integer type that holds the values, which would
    change from query to query), other NUMBERs as numbers, JSON decoded, and timestamps in
    nanoseconds, as pandas holds them (Arrow keeps the unit of the batch). DATEs stay the
    Python dates the connector gives, as pandas.read_sql holds them. Whole NUMBERs beside a
    NULL come as floats, but as whole numbers among objects in the columns named in `objects`
    (those the plan holds as plain objects)."""
    for position, column in enumerate(description):
        values = df.iloc[:, position]
        if values.dtype.kind == "M" and _unit_of(values.dtype) != "ns":
            tz = getattr(values.dtype, "tz", None)
            try:
                values = values.astype(pandas.DatetimeTZDtype("ns", tz) if tz is not None else "datetime64[ns]")
            except pandas.errors.OutOfBoundsDatetime:
                # Beyond what nanoseconds hold (Snowflake's reach years 0 to 9999): pandas keeps
                # such values as objects.
                values = values.astype(object)
        elif column.type_code == _FIXED:
            if values.dtype.kind in "iu" and (column.scale or 0) == 0:
                values = values.astype("int64")
            elif values.dtype == object:
                values = pandas.to_numeric(values)
            if column.name in objects and (column.scale or 0) == 0 and values.hasnans:
                values = pandas.Series(whole_numbers_as_objects(values), index=values.index)
        elif column.type_code in _JSON_TYPES:
            extracted = [_extract(value) for value in values]
            values = pandas.Series(extracted, index=values.index)
            if values.dtype.kind == "f" and any(type(value) is int for value in extracted):
                # Whole numbers beside missing values (a summary's count beside the statistics
                # of no values) stay whole numbers among objects, as pandas holds them.
                values = pandas.Series(extracted, index=values.index, dtype=object)
        else:
            continue
        df.isetitem(position, values)
    return df


def _with_node_dtype(column, node_dtype):
    """The fetched column in the dtype that the plan promised, where the database gave another:
    zoned datetimes in their zone, spans from their nanosecond counts, whole numbers computed as
    floats as integers again; missing values keep an integer column float64 and a boolean
    column object, as in pandas."""
    if isinstance(node_dtype, type) and issubclass(node_dtype, np.generic):
        node_dtype = np.dtype(node_dtype)
    shown = missing_shown_as(node_dtype)
    if shown is not None:
        return column.astype(object).where(column.notna(), shown)
    if isinstance(node_dtype, pandas.DatetimeTZDtype):
        if isinstance(column.dtype, pandas.DatetimeTZDtype):
            return column.dt.tz_convert(node_dtype.tz)
        if column.dtype.kind == "M":
            return column.dt.tz_localize("UTC").dt.tz_convert(node_dtype.tz)
        return column.astype(node_dtype)
    if not isinstance(node_dtype, np.dtype) or column.dtype == node_dtype:
        return column
    kind, column_kind = node_dtype.kind, column.dtype.kind
    if kind == "m" and column_kind in "iuf":
        return pandas.to_timedelta(column, unit="ns").astype(node_dtype)
    if kind == "O" and column_kind in "iufb":
        if holds_booleans_as_objects(node_dtype) and column_kind != "b":
            return truth_values_of_numbers(column)
        return column.astype(object)
    if kind == "M" and column_kind == "O":
        refuse_timestamps_beyond_nanoseconds(column)
    if kind in "mM":
        return column.astype(node_dtype) if column_kind in "mM" else column
    if kind == "f" and column_kind == "O" and column.isna().all():
        # A column of NULLs alone comes back as None objects (its type from no value): the plan
        # holds floats, whose missing value is NaN.
        return column.astype(node_dtype)
    if kind not in "iufb" or column_kind not in "iufb":
        return column
    if kind in "iub" and column.hasnans:
        return column
    if kind in "iu" and column_kind == "f":
        values = column.to_numpy()
        if not (np.isfinite(values).all() and (values == np.round(values)).all()):
            return column
    return column.astype(node_dtype)


def _copy_separator(sep):
    """The field delimiter of a CSV load: an escape sequence written out (a backslash and "t"
    is a tab, as pandas reads it), one character otherwise. pandas reads a longer separator as
    a regular expression, which a load in the database cannot follow."""
    if isinstance(sep, str) and "\\" in sep:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)  # a backslash before a letter of no escape
                sep = sep.encode("latin-1", "backslashreplace").decode("unicode_escape")
        except UnicodeDecodeError:
            pass
    if not isinstance(sep, str) or len(sep) != 1:
        raise make_exception(
            NotImplementedError,
            MarlixError.READER_OPTION_NOT_IMPLEMENTED,
            f"read_csv() with sep={sep!r}, which pandas reads as a regular expression, is not supported yet",
        )
    return sep


def _separator_found(file_path):
    """The separator pandas' Python engine finds for sep=None: csv.Sniffer's delimiter of the
    file's first line (the reader skips no line and takes no comment here), which it then
    splits every line at. csv.Error where the line tells none, as pandas raises it."""
    import csv

    import fsspec

    with fsspec.open(file_path, "rt", encoding="utf-8", newline="") as file:
        line = file.readline()
    return csv.Sniffer().sniff(line).delimiter


# The columns of the result of a COPY INTO a table that tell what it loaded, per file.
_ROWS_PARSED = "rows_parsed"
_ROWS_LOADED = "rows_loaded"
_FIRST_ERROR = "first_error"


class MarlixSnowflakeConnection(SQLConnection):
    """A `SQLConnection` over the user's Snowflake connector connection."""

    _default_dialect = snowflake_dialect()
    column_in_node_dtype = staticmethod(_with_node_dtype)
    # The Arrow batches of a whole NUMBER with a NULL are floats in pandas (see `_repaired`).
    hands_whole_numbers_beside_missing_as_floats = True

    def __init__(self, snowflake_connection, dialect=_default_dialect):
        super().__init__(snowflake_connection, dialect)

    _value_conversion_errors = (_ValueNotConverted,)

    # Only the narrow numbers, which Snowflake holds as NUMBER(38, 0) and FLOAT (a double); a
    # read takes every other dtype from the table's column types.
    keeps_uploaded_dtype = staticmethod(SQLConnection.keeps_narrow_numbers)
    holds_list_values = True  # an ARRAY column, made from JSON texts at upload

    def translating_errors(self, fetch, query):
        errors = snowflake_client("snowflake.connector.errors")

        def classified(statement):
            try:
                return fetch(statement)
            except errors.ProgrammingError as error:
                if error.errno in _MISSING_OBJECT_ERRNOS:
                    # A table read in place that was dropped or lost a column since: named.
                    changed = self.changed_table_error(statement)
                    if changed is not None:
                        raise changed from error
                if error.sqlstate not in _VALUE_NOT_CONVERTED_STATES:
                    raise
                message = str(error.msg or error)
                # The value is the first quoted text of the message; a refusal the dialect
                # wrote is that value, its code at its end.
                start, end = message.find("'"), message.find(_REFUSAL_CODE_OPENING)
                refusal = message[start + 1 : message.find("]", end) + 1] if 0 <= start < end else None
                raise _ValueNotConverted(refusal or message) from error

        return super().translating_errors(classified, query)

    def initialize(self, connection, dialect):
        """The session set-up: one cursor, the statement time-out, the query tag, the abort of
        detached queries, and the session's current database and schema."""
        # User functions whose CREATE statement waits for the first statement that calls them.
        self._pending_functions = {}
        self._cur = self._connection.cursor()
        if self._query_timeout is not None:
            self.run_query_and_return_results(self._dialect.generate_query_timeout_command(self._query_timeout))
        self.run_query_and_return_results(self._dialect.generate_query_tag_command())
        self.run_query_and_return_results(self._dialect.generate_abort_detached_queries_command())
        self._database = self._first_value(self._dialect.generate_get_current_database_command())
        self._schema = self._first_value(self._dialect.generate_get_current_schema_command())

    def _first_value(self, query):
        rows = self.run_query_and_return_results(query)
        return rows[0][0] if rows else None

    # --- running statements -----------------------------------------------------------

    def run_query(self, query):
        """Runs one statement on the connection's cursor, which then holds its result."""
        errors = snowflake_client("snowflake.connector.errors")
        self.prepare_statement(query)
        self._create_functions_called_by(query)
        if os.environ.get("MARLIX_SHOW_SQL", "").lower() == "true":
            logger.info(
                "*********** run snowflake query ************\n"
                + query
                + "\n*********** DONE run snowflake query ************"
            )
        try:
            self._cur.execute(query)
        except errors.ProgrammingError as error:
            if error.errno == STATEMENT_TIMED_OUT:
                raise make_exception(
                    RuntimeError,
                    MarlixError.SNOWFLAKE_RUN_QUERY_TIMED_OUT,
                    "Snowflake query timed out after "
                    + str(self._query_timeout)
                    + " second(s). To avoid this error, "
                    + "override the default query timeout by using "
                    + "marlix.configure(query_timeout = your_new_timeout).",
                ) from error
            raise

    def outside_users_transaction(self):
        # One probe of the session's open transaction, run only where the client is free between
        # two statements (the client tells no transaction state itself): a DROP inside the
        # user's transaction would commit it, as every DDL statement does.
        return self.open_transactions_on_the_client() == 0

    def run_query_and_return_results(self, query):
        # Its errors read as every fetch's are (a table that changed under a frame named).
        return self.translating_errors(self._rows_of, query)

    def _rows_of(self, query):
        self.run_query(query)
        return self._cur.fetchall()

    def _run_query_and_return_dataframe_uncached(self, query, objects=frozenset()):
        return self._frame_and_description(query, objects)[0]

    def _frame_and_description(self, query, objects=frozenset()):
        self.run_query(query)
        # The metadata of this statement's result, taken before the fetch reads it.
        description = self._cur.description or []
        self.note_fetched_doubles(column.name for column in description if column.type_code == _REAL)
        return _repaired(self._cur.fetch_pandas_all(), description, objects), description

    def _read_table_metadata(self, table_name):
        # Never from the result cache: the answer must be the table as it is now.
        frame, description = self.translating_errors(
            self._frame_and_description, self._dialect.generate_read_table_metadata_statement(table_name)
        )
        self.note_first_row_read(table_name, len(frame) > 0)
        names, dtypes = [], []
        uploaded = self.uploaded_dtypes(table_name)
        for position, column in enumerate(description):
            if column.name in RESERVED_COLUMNS:
                continue
            dtype = _TYPED_OBJECT_COLUMNS.get(column.type_code)
            if dtype is None:
                dtype = uploaded.get(column.name, frame.dtypes.iloc[position])
            else:
                typed_objects_made()
            names.append(column.name)
            dtypes.append(dtype)
        return names, dtypes

    # --- probes and fetching results ----------------------------------------------------

    # --- staging files ------------------------------------------------------------------

    def _move_file_to_snowflake_staging(self, file_path, table_name):
        """Puts the CSV file at `file_path` (a local path, or a URL, which is downloaded first)
        on the table stage of `table_name`; returns its size in bytes."""
        if "://" not in file_path:
            self.run_query_and_return_results(self._dialect.generate_put_command(file_path, table_name))
            return os.path.getsize(file_path)
        with tempfile.TemporaryDirectory() as temp_dir:
            file_name_with_path = os.path.join(temp_dir, _random_letters() + ".csv")
            if file_path.startswith(("s3://", "S3://")):
                from modin.core.io.file_dispatcher import OpenFile

                with OpenFile(file_path) as open_file:
                    open_file.fs.download(open_file.path, file_name_with_path)
            else:
                urllib.request.urlretrieve(file_path, file_name_with_path)
            self.run_query_and_return_results(self._dialect.generate_put_command(file_name_with_path, table_name))
            return os.path.getsize(file_name_with_path)

    def _move_parquet_files_to_snowflake_staging(self, files, table_name, storage_options):
        """Puts every file of a Parquet dataset on the table stage of `table_name`, in order;
        a remote one is downloaded first. Returns their size in bytes."""
        size = 0
        with tempfile.TemporaryDirectory() as temp_dir:
            for i, file_path in enumerate(files):
                if "://" in file_path and not file_path.startswith("file://"):
                    full_file_path = os.path.join(temp_dir, f"file-{i}.parquet")
                    if file_path.startswith(("https://", "http://")):
                        urllib.request.urlretrieve(file_path, full_file_path)
                    else:
                        import fsspec

                        openfile = fsspec.open(file_path, **storage_options)
                        openfile.fs.download(openfile.path, full_file_path)
                    put_command = self._dialect.generate_put_command(full_file_path, table_name)
                else:
                    full_file_path = file_path.removeprefix("file://")
                    put_command = self._dialect.generate_put_command(file_path, table_name)
                self.run_query_and_return_results(put_command)
                size += os.path.getsize(full_file_path)
        return size

    # --- tables from files and frames ---------------------------------------------------

    def materialize_csv_file_as_table(
        self,
        table_name,
        column_names,
        column_types,
        file_path,
        sep,
        header,
        skipfooter,
        parse_dates,
        date_format,
        na_values,
        on_bad_lines,
        order_column_name,
    ):
        if header == "infer":
            header = 0
        # Checked before anything is sent.
        sep = _copy_separator(_separator_found(file_path) if sep is None else sep)
        create_statement = self._dialect.generate_create_table_command(
            table_name, column_names, list(column_types), order_column_name, None, True, False
        )
        skipping = on_bad_lines in ("skip", "warn")
        copy_into_table_command = self._dialect.generate_copy_into_table_command(
            table_name, column_names, list(column_types), sep, header, date_format, na_values,
            "skip" if skipping else "error",
        )  # fmt: skip
        client_logger.info("Preparing table in Snowflake using CSV file...")
        self._result_cache.note_own_table(table_name)
        self.run_query_and_return_results(create_statement)
        staged = self._move_file_to_snowflake_staging(file_path, table_name)
        client_logger.info("Configuring Marlix DataFrame in Snowflake...")
        self._copy_every_row(copy_into_table_command, staged, on_bad_lines)
        client_logger.info("Marlix DataFrame successfully configured in Snowflake")
        return table_name

    def _copy_every_row(self, copy_command, staged_bytes, on_bad_lines="error"):
        """Runs a COPY INTO a table and reads what it loaded: a row that was parsed and not
        loaded stops the load with an error, unless the caller asked to skip bad lines (and,
        with "warn", is told how many were skipped). So does an answer of no file loaded
        ("Copy executed with 0 files processed.", a status alone) where `staged_bytes` were
        staged: the files were put on the table's stage just before, so none was left out as
        loaded already."""
        rows = self.run_query_and_return_results(copy_command)
        names = [column.name.lower() for column in (self._cur.description or [])]
        if _ROWS_PARSED not in names or _ROWS_LOADED not in names:
            if staged_bytes:
                status = next((str(row[0]) for row in rows if row), "no answer")
                raise make_exception(
                    RuntimeError,
                    MarlixError.SNOWFLAKE_COPY_ROWS_NOT_LOADED,
                    f"Snowflake loaded no file of the {staged_bytes} bytes staged: {status}",
                )
            return
        parsed = sum(int(row[names.index(_ROWS_PARSED)] or 0) for row in rows)
        loaded = sum(int(row[names.index(_ROWS_LOADED)] or 0) for row in rows)
        if loaded >= parsed:
            return
        first_errors = [row[names.index(_FIRST_ERROR)] for row in rows if _FIRST_ERROR in names]
        first_error = next((error for error in first_errors if error), None)
        lost = parsed - loaded
        message = f"{lost} of {parsed} rows of the file could not be loaded" + (
            f"; the first error: {first_error}" if first_error else ""
        )
        if on_bad_lines == "skip":
            return
        if on_bad_lines == "warn":
            warnings.warn(message, pandas.errors.ParserWarning, stacklevel=2)
            return
        raise make_exception(pandas.errors.ParserError, MarlixError.SNOWFLAKE_COPY_ROWS_NOT_LOADED, message)

    def materialize_parquet_files_as_table(
        self, table_name, column_names, column_types, files, storage_options, fs, hive_partitioning
    ):
        create_statement = self._dialect.generate_create_table_command(
            table_name, column_names, list(column_types), __MARLIX_ORDER_COLUMN_NAME__, None, True, False
        )
        copy_into_table_command = self._dialect.generate_copy_into_table_parquet_command(
            table_name, column_names, list(files), bool(hive_partitioning)
        )
        client_logger.info("Preparing table in Snowflake using Parquet file(s)...")
        self._result_cache.note_own_table(table_name)
        self.run_query_and_return_results(create_statement)
        staged = self._move_parquet_files_to_snowflake_staging(files, table_name, storage_options or {})
        client_logger.info("Configuring Marlix DataFrame in Snowflake...")
        self._copy_every_row(copy_into_table_command, staged)
        client_logger.info("Marlix DataFrame successfully configured in Snowflake")
        return table_name

    def copies_follow_their_tables(self):
        # A read copies the user's table; a later statement over the copy reads the table as
        # it is then: the copy is kept while the table's LAST_ALTERED (the time of its last DML
        # or DDL) is no later than the copy's, and made afresh otherwise.
        return True

    def reads_last_change_beside_a_fetch(self):
        # LAST_ALTERED is read by a sub-query of INFORMATION_SCHEMA."TABLES" beside any select list.
        return True

    def table_exists(self, table_name):
        """Whether `table_name` (or query text) can be read. Only Snowflake's answer that the
        object does not exist means no: any other error (a refused permission, a syntax error)
        reaches the caller, who would otherwise go on as if there were no table."""
        errors = snowflake_client("snowflake.connector.errors")
        try:
            self.run_query_and_return_results(self._dialect.generate_read_table_metadata_statement(table_name))
        except errors.ProgrammingError as error:
            if error.errno == OBJECT_DOES_NOT_EXIST:
                return False
            raise
        return True

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_df, order_column_name):
        write_pandas = snowflake_client("snowflake.connector.pandas_tools").write_pandas
        # The connector's Parquet file types a column of decimals by the largest precision and
        # scale among them, which the table's NUMBER(p, s) then holds (1.5 beside 2.25 as 1.50).
        refuse_decimals_of_several_types(pandas_df, "Snowflake")
        # The connector's file carries times of day as texts, which come back as texts (a TIME
        # column, which would hold them, is not built).
        for position, name in enumerate(pandas_df.columns):
            refuse_times_of_day(pandas_df.iloc[:, position], str(name))
        pandas_df_copy = self.update_pandas_df_with_supplementary_columns(pandas_df)
        self._result_cache.note_own_table(table_name)
        # Columns of lists travel as their JSON texts, which the table then holds as ARRAYs:
        # how the connector's file types a list is not the ARRAY that the list methods read.
        # (A column whose items JSON does not write, times among them, travels as before.)
        texts = {
            position: _json_texts(pandas_df_copy.iloc[:, position])
            for position in range(pandas_df_copy.shape[1])
            if pandas_df_copy.dtypes.iloc[position] == np.dtype(object) and kind_of_lists(pandas_df_copy.iloc[:, position])
        }  # fmt: skip
        lists = [pandas_df_copy.columns[position] for position, column in texts.items() if column is not None]
        for position in range(pandas_df_copy.shape[1]):
            typed = None if position in texts else _typed_numbers(pandas_df_copy.iloc[:, position])
            if typed is not None:
                pandas_df_copy.isetitem(position, typed)
        staged = table_name
        if lists:
            for position, column in texts.items():
                if column is not None:
                    pandas_df_copy.isetitem(position, column)
            staged = self.create_temp_table_name()
        # Datetimes travel as Parquet's logical timestamps: without it the connector stages
        # them as plain numbers, which load as wrong times.
        write_pandas(
            self._connection, pandas_df_copy, staged, table_type="temp", auto_create_table=True,
            use_logical_type=True,
        )  # fmt: skip
        if lists:
            command = self._dialect.generate_table_with_arrays_command(
                table_name, staged, [str(name) for name in pandas_df_copy.columns], [str(name) for name in lists]
            )
            self.run_query_no_results(command)
            self.run_query_no_results(self._dialect.generate_drop_table_command(staged))
        self.note_uploaded_dtypes(table_name, pandas_df.dtypes)
        return table_name

    # --- export to CSV ------------------------------------------------------------------

    def to_csv(self, path, node, sep=",", header=True, date_format=None, na_rep=""):
        """Writes the node's result to the local CSV file `path` by Snowflake's own unload
        through the user's stage: one gzip file staged, downloaded, then removed from the stage.
        A header of aliases is written by the generic export, which renames the columns."""
        if not isinstance(header, (bool, np.bool_)):
            return super().to_csv(path, node, sep=sep, header=header, date_format=date_format, na_rep=na_rep)
        file_name = _random_letters() + ".gz"
        stage_path = "~/" + file_name
        copy_command = self._dialect.generate_copy_into_stage_command(
            list(node.get_column_names()),
            query=node.generate_sql(),
            file_name=file_name,
            sep=sep,
            header=bool(header),
            date_format=date_format,
            na_rep=na_rep,
        )
        try:
            client_logger.info("Moving query data into snowflake staging area")
            self.run_query_and_return_results(copy_command)
            with tempfile.TemporaryDirectory() as temp_dir:
                self.run_query_and_return_results(self._dialect.generate_get_command(stage_path, temp_dir))
                file_name_with_path = os.path.join(temp_dir, file_name)
                if str(path).endswith(".gz"):
                    shutil.copyfile(file_name_with_path, path)
                else:
                    with gzip.open(file_name_with_path, "rb") as source, open(path, "wb") as target:
                        shutil.copyfileobj(source, target)
        finally:
            self.run_query_and_return_results(self._dialect.generate_remove_file_from_staging_command(stage_path))

    # --- user functions -----------------------------------------------------------------

    def setup_udtf(
        self,
        function_name,
        func,
        input_column_names,
        input_column_types,
        output_column_names,
        output_column_types,
        order_column_names,
        row_label_column_names,
        row_label_dtypes,
        apply_type,
        na_action,
        func_args,
        func_kwargs,
    ):
        """Prepares the temporary table function `function_name` that runs the user's function
        inside Snowflake, one input row at a time; returns the output aliases and the map from
        each to its column name. The function is created before the first statement that calls
        it, so a node whose result comes from elsewhere creates nothing."""
        statement, aliases, alias_map = user_functions.table_function_statement(
            self._dialect,
            function_name,
            func,
            input_column_names,
            input_column_types,
            output_column_names,
            output_column_types,
            order_column_names,
            row_label_column_names,
            row_label_dtypes,
            apply_type,
            na_action,
            func_args,
            func_kwargs,
        )
        self._pending_functions[function_name] = statement
        return aliases, alias_map

    def _create_functions_called_by(self, query):
        # A call of the function, not a name that holds it (its uploaded result's table).
        called = [name for name in self._pending_functions if re.search(r"(?<![\w\"])" + re.escape(name) + r"\s*\(", query)]
        for name in called:
            statement = self._pending_functions.pop(name)
            self.run_query(statement)

    def generate_apply_command(
        self,
        input_node_sql,
        function_name,
        func,
        input_column_names,
        input_column_types,
        output_column_names,
        output_alias_map,
        order_column_names,
        row_label_column_names,
        apply_type,
        na_action,
        func_args,
        func_kwargs,
    ):
        return self._dialect.generate_apply_command(
            input_node_sql,
            function_name,
            list(input_column_names),
            list(input_column_types),
            list(output_column_names),
            dict(output_alias_map),
        )

    def setup_stored_procedure_temp_table(
        self,
        input_query,
        pickled_function,
        function_name,
        output_table_name,
        output_column_names,
        output_column_types,
        row_labels_column_name,
        row_labels_dtype,
    ):
        """Runs the user's function column by column inside Snowflake through a temporary
        stored procedure that writes its result into the temporary table `output_table_name`;
        returns the query that reads that table."""
        create_table = self._dialect.generate_create_table_for_sp_command(
            output_table_name, list(output_column_names), list(output_column_types), row_labels_column_name,
            row_labels_dtype,
        )  # fmt: skip
        full_output_columns = [row_labels_column_name, *output_column_names]
        procedure = user_functions.stored_procedure_statement(
            function_name, pickled_function, ", ".join(self.format_name(name) for name in full_output_columns)
        )
        call = self._dialect.generate_stored_procedure_call(
            input_query, function_name, output_table_name, row_labels_column_name
        )
        self._result_cache.note_own_table(output_table_name)
        self.run_query_and_return_results(create_table)
        self.run_query(procedure)
        self.run_query_and_return_results(call)
        return self._dialect.generate_read_sp_temp_table(
            output_table_name, list(output_column_names), row_labels_column_name
        )
