"""The Google BigQuery engine connection: runs the SQL of query-tree nodes as BigQuery query jobs
through the client of the user's DB-API connection and turns results into pandas frames.

BigQuery keeps temporary tables only inside a session. The connection opens one session with its
first statement that makes a temporary table (a copy of a table or of a query's rows) and runs
every later query job inside it, where those tables are visible. It never ends the session.
"""

import contextlib
import functools
import json
import logging
import os
import re
import warnings

import numpy as np
import pandas

from marlix.core.common import (
    BYTES_DTYPE,
    DATES_DTYPE,
    DECIMALS_DTYPE,
    as_typed_objects,
    get_execution_configuration,
    holds_lists,
    kind_of_lists,
    missing_shown_as,
    objects_stored_as,
    typed_objects_dtype,
    typed_objects_made,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.sql_connection import SQLConnection
from marlix.core.sql_connection.conversion import JSONDocument, decode_tagged_object, lists_as_json
from marlix.core.sql_connection.tables import RESERVED_COLUMNS
from marlix.engines.bigquery.bigquery_dialect import bigquery_dialect

logger = logging.getLogger(__name__)

valid_name_regex_pattern = re.compile("^[a-zA-Z_][a-zA-Z0-9_]*")

# Statements that make a session's temporary table: the first of them opens the session.
_TEMP_TABLE_STATEMENT = re.compile(r"^\s*CREATE\s+(TEMP|TEMPORARY)\s+TABLE\b", re.IGNORECASE)


# A job that failed on a value its statement could not convert (text that holds no number or
# no datetime): BigQuery says "Bad int64 value: x" or "Invalid datetime string "x""; the
# emulator passes on its DuckDB's conversion error.
_VALUE_NOT_CONVERTED = re.compile(
    r"Bad (?:int64|double|numeric|bignumeric|bool) value|Invalid (?:datetime|timestamp|date|time) string"
    r"|Invalid (?:timestamp|date): |Conversion Error: (?:Could not convert|invalid (?:timestamp|date) field format)"
)
# A job that failed on a whole number past 64 bits: BigQuery says "int64 overflow: a + b"; the
# emulator, its DuckDB's "Out of Range Error: Overflow in ... of INT64".
_OUT_OF_RANGE = re.compile(r"(?i:int64 overflow)|Out of Range Error: Overflow")


class _ValueNotConverted(Exception):
    """A failed job's error for a value not converted, passed on as pandas' ValueError."""


class _OutOfRange(Exception):
    """A failed job's error for a result past the range of its type, passed on as the coded
    refusal of such a result."""


# The refusals a statement holds: the coded texts of its ERROR calls, as the dialect's text
# literals write them (single-quoted, a backslash before a quote, a backslash or a line break).
_WRITTEN_REFUSAL = re.compile(r"ERROR\('((?:[^'\\]|\\.)*) \[MARLIX-([0-9a-f]{6})\]'\)")
_LITERAL_ESCAPES = {"n": "\n", "r": "\r"}


def _client_error(error):
    """The client's own error at the root of a failed job's (the job's failure in the service's
    words: the statement's text is no part of it)."""
    while error.__cause__ is not None:
        error = error.__cause__
    return error


def _report(error):
    """The failed job's report in the client's words: the messages of the job's errors (the
    client's own error adds the job's place and id)."""
    client_error = _client_error(error)
    details = getattr(client_error, "errors", None) or ()
    report = " ".join(str(detail.get("message", "")) for detail in details if isinstance(detail, dict))
    return report or str(client_error)


def _refusal(query, report):
    """The coded not-implemented error of a job that stopped on a refusal `query` wrote (an
    ERROR call with its code), or None. The service reports the refusal's text among words of
    its own (the emulator: "Query execution failed: Invalid Input Error: ..."): the text is
    taken whole from the statement, not cut from the report."""
    for written in _WRITTEN_REFUSAL.finditer(query):
        text = re.sub(r"\\(.)", lambda escape: _LITERAL_ESCAPES.get(escape[1], escape[1]), written[1])
        coded = f"{text} [MARLIX-{written[2]}]"
        if coded in report:
            try:
                code = MarlixError(written[2])
            except ValueError:
                continue
            return make_exception(NotImplementedError, code, text)
    return None


def client_library():
    """The BigQuery client package, imported when an engine connection is made; without it, a
    coded error that names the package to install."""
    try:
        from google.cloud import bigquery
    except ImportError as error:
        raise make_exception(
            ImportError,
            MarlixError.BIGQUERY_CLIENT_NOT_INSTALLED,
            "The BigQuery engine needs the package google-cloud-bigquery: pip install marlix[bigquery]",
        ) from error
    return bigquery


@contextlib.contextmanager
def _without_client_notices():
    """The client's notice that its frame calls are deprecated in favour of pandas-gbq's is
    meant for its own callers: the user called this system, which makes those calls itself."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=r"(Retrieving|Loading) DataFrames via google-cloud-bigquery is deprecated")
        yield


def _show(query):
    if os.environ.get("MARLIX_SHOW_SQL", "").lower() == "true":
        logger.info(
            "*********** run bigquery query ************\n" + query + "\n*********** DONE run bigquery query ************"
        )


def _with_node_dtype(column, node_dtype):
    """A fetched column in the dtype the plan promised, where the client gave another: TIMESTAMP
    comes as UTC instants (a naive plan column reads them as wall-clock times), DATE in the
    client's own date dtype, and whole numbers with a missing value as floats, as pandas holds them."""
    if node_dtype is None:
        return column
    if isinstance(node_dtype, type) and issubclass(node_dtype, np.generic):
        node_dtype = np.dtype(node_dtype)
    shown = missing_shown_as(node_dtype)
    if shown is not None:
        # NULL stands for the NaN (or pandas.NA) pandas holds in this column of objects.
        return column.astype(object).where(column.notna(), shown)
    dtype = column.dtype
    if str(dtype) == "dbdate":
        column = pandas.to_datetime(column.astype(object))
        dtype = column.dtype
    if isinstance(node_dtype, pandas.DatetimeTZDtype):
        if isinstance(dtype, pandas.DatetimeTZDtype):
            # The client keeps TIMESTAMP's microseconds: the plan's unit (pandas' nanoseconds).
            column = column.dt.tz_convert(node_dtype.tz)
            return column if column.dtype == node_dtype else column.astype(node_dtype)
        return column
    if isinstance(dtype, pandas.DatetimeTZDtype) and not isinstance(node_dtype, pandas.DatetimeTZDtype):
        column = column.dt.tz_convert("UTC").dt.tz_localize(None)
        dtype = column.dtype
    if not isinstance(node_dtype, np.dtype) or dtype == node_dtype:
        return column
    kind = node_dtype.kind
    if kind == "m":
        # A span comes as its nanoseconds (INT64): whole numbers, or Python ints and None
        # beside a missing one.
        return pandas.Series(
            pandas.to_timedelta(pandas.array(column.astype(object), dtype="Int64"), unit="ns"),
            index=column.index, name=column.name,
        ).astype(node_dtype)
    if kind in "iu" and dtype.kind == "f" and column.isna().any():
        return column
    if kind in "iu" and dtype == object and column.isna().any():
        # The client hands INT64 with a missing value over as Python ints and None.
        return column.astype(np.float64)
    if kind == "b" and dtype == object and column.isna().any():
        return column
    if kind == "O" and isinstance(dtype, np.dtype) and dtype.kind == "f":
        # Floats held as objects keep NaN as their missing value, as pandas' astype(object) does.
        return column.astype(object)
    if kind == "O":
        return column.astype(object).where(column.notna(), None) if dtype.kind != "O" else column
    try:
        return column.astype(node_dtype)
    except (TypeError, ValueError):
        return column


class MarlixBigQueryConnection(SQLConnection):
    """A `SQLConnection` over the client of the user's BigQuery DB-API connection."""


    def __init__(self, connection, dialect=None):
        super().__init__(connection, _default_dialect() if dialect is None else dialect)

    def initialize(self, connection, dialect):
        bigquery = client_library()
        self._bigquery = bigquery
        self._jobconf_init = bigquery.QueryJobConfig(allow_large_results=True, create_session=True)
        self._jobconf_session = None
        self._session_id = None
        self._connection_properties = None
        # The BigQuery client (not a cursor): every job goes through it.
        self._cur = connection._client
        self._valid_name_regex_pattern = valid_name_regex_pattern

    # --- sessions ---------------------------------------------------------------------

    def _wait(self, job):
        """Waits for the job's end: within the configured query time-out, where there is one."""
        timeout = self._query_timeout
        return job.result(timeout=timeout) if timeout else job.result()

    def run_query_create_session(self, query, temp_table_name):
        """Runs a statement that makes a table; the first one opens the connection's session."""
        if self._session_id is not None:
            return self.create_temp_table_same_session(query, temp_table_name)
        _show(query)
        try:
            job = self._cur.query(query, job_config=self._jobconf_init)
            if job.errors:
                raise make_exception(RuntimeError, MarlixError.BIGQUERY_RUN_QUERY_CREATE_SESSION_HAD_ERRORS, str(job.errors))
            self._wait(job)
            session_id = job.session_info.session_id
        except Exception as error:
            raise make_exception(
                RuntimeError,
                MarlixError.BIGQUERY_RUN_QUERY_CREATE_SESSION_FAILED_AFTER_SUBMITTING_JOB,
                f"Unable to create {temp_table_name} due to {error}",
            ) from error
        bigquery = self._bigquery
        self._session_id = session_id
        self._connection_properties = [bigquery.ConnectionProperty(key="session_id", value=session_id)]
        self._jobconf_session = bigquery.QueryJobConfig(
            allow_large_results=True, connection_properties=self._connection_properties
        )
        return job

    def create_temp_table_same_session(self, query, temp_table_name):
        _show(query)
        try:
            job = self._cur.query(query, job_config=self._jobconf_session)
            self._wait(job)
        except Exception as error:
            raise make_exception(
                RuntimeError,
                MarlixError.BIGQUERY_CREATE_TEMP_TABLE_SAME_SESSION_FAILED,
                f"Unable to create {temp_table_name} due to {error}",
            ) from error
        return job

    # --- statements -------------------------------------------------------------------

    def _run_job(self, query):
        """Runs one statement as a query job in the connection's session: the finished job and
        its rows (None for a statement that opened the session)."""
        self.prepare_statement(query)
        if self._session_id is None and _TEMP_TABLE_STATEMENT.match(query):
            # A temporary table exists only in a session: this statement opens it.
            return self.run_query_create_session(query, "a temporary table"), None
        _show(query)
        try:
            job = self._cur.query(query, job_config=self._jobconf_session)
            rows = self._wait(job)
            if job.errors:
                raise make_exception(RuntimeError, MarlixError.BIGQUERY_RUN_QUERY_AND_RETURN_RESULTS_HAD_ERRORS, str(job.errors))
        except Exception as error:
            raise make_exception(
                RuntimeError,
                MarlixError.BIGQUERY_RUN_QUERY_AND_RETURN_RESULTS_HAD_ERRORS_2,
                f"Error in {query} because {error}",
            ) from error
        return job, rows

    _value_conversion_errors = (_ValueNotConverted,)
    _out_of_range_errors = (_OutOfRange,)

    def translating_errors(self, fetch, query):
        def classified(statement):
            try:
                return fetch(statement)
            except RuntimeError as error:
                # A statement that failed on purpose (the dialect's ERROR with a coded refusal)
                # is passed on as the coded error it wrote.
                report = _report(error)
                refused = _refusal(statement, report)
                if refused is not None:
                    raise refused from error
                # The database's words from the value on.
                found = _VALUE_NOT_CONVERTED.search(report)
                if found:
                    raise _ValueNotConverted(report[found.start() :]) from error
                found = _OUT_OF_RANGE.search(report)
                if found:
                    raise _OutOfRange(report[found.start() :]) from error
                raise

        return super().translating_errors(classified, query)

    def execute(self, tree_node):
        self._run_job(tree_node.generate_sql())

    def run_query_no_results(self, query):
        # A write meets the failures of the plan it writes, as its fetch does.
        self.translating_errors(self._run_job, query)

    def run_query_and_return_results(self, query):
        """The statement's rows as tuples of their values by position (none for a statement
        without a result set)."""
        job, rows = self.translating_errors(self._run_job, query)
        if rows is None or job.statement_type not in (None, "SELECT", "SCRIPT"):
            return []
        return [tuple(row.values()) for row in rows]

    def _run_query_and_return_dataframe_uncached(self, query):
        try:
            job, _ = self._run_job(query)
            if job.statement_type not in (None, "SELECT", "SCRIPT"):
                return pandas.DataFrame()
            with _without_client_notices():
                frame = job.to_dataframe(
                    bool_dtype=None, int_dtype=None, float_dtype=None, string_dtype=None, create_bqstorage_client=False
                )
            # A result's columns under the names the plan gives them, where the dialect named
            # them otherwise for BigQuery (see column_name_for).
            frame.columns = [self._dialect.name_of_column(name) for name in frame.columns]
            schema = job._query_results.schema if job._query_results is not None else []
            for field in schema:
                name = self._dialect.name_of_column(field.name)
                if field.field_type == "JSON" and name in frame.columns:
                    frame[name] = pandas.Series([_convert(cell) for cell in frame[name]], index=frame.index, dtype=object)
        except Exception as error:
            raise make_exception(
                RuntimeError,
                MarlixError.BIGQUERY_RUN_QUERY_AND_RETURN_DATAFRAME_FAILED,
                f"Error in getting table metadata {query} because {error}",
            ) from error
        return frame

    # --- probes -----------------------------------------------------------------------

    def _read_table_metadata(self, table_name):
        frame = self.run_query_and_return_dataframe(
            self._dialect.generate_read_table_metadata_statement(table_name), use_cache=False
        )
        self.note_first_row_read(table_name, len(frame) > 0)
        names, dtypes = [], []
        uploaded = self.uploaded_dtypes(table_name)
        for position, name in enumerate(frame.columns):
            if name in RESERVED_COLUMNS:
                continue
            dtype = uploaded.get(name, frame.dtypes.iloc[position])
            if str(dtype) == "dbdate":
                # A DATE column holds Python dates, as pandas.read_sql reads it through the client.
                dtype = DATES_DTYPE
                typed_objects_made()
            elif str(dtype) == "dbtime":
                # A TIME column holds times of day, which pandas holds as objects.
                dtype = np.dtype(object)
            elif isinstance(dtype, np.dtype) and dtype.kind == "M":
                # A DATETIME column holds naive datetimes, as pandas holds them: in nanoseconds.
                dtype = np.dtype("datetime64[ns]")
            elif isinstance(dtype, pandas.DatetimeTZDtype):
                # A TIMESTAMP is an instant, shown in UTC.
                dtype = pandas.DatetimeTZDtype("ns", "UTC")
            names.append(name)
            dtypes.append(dtype)
        return names, dtypes

    def _last_change_probe(self, table_name):
        if "." not in table_name:
            table_name = self._dataset_qualified(table_name)
        return self._dialect.generate_find_last_altered_time_command("", "", table_name)

    def table_exists(self, table_name):
        probe = self._dialect.generate_read_table_metadata_statement(table_name)
        try:
            self._run_job(probe)
        except Exception:
            return False
        return True

    # --- copies and uploads -----------------------------------------------------------

    def _dataset(self):
        config = get_execution_configuration()
        dataset = None if config is None else config.bigquery_dataset
        return dataset

    def _dataset_qualified(self, table_name):
        dataset = self._dataset()
        if dataset is None:
            raise make_exception(
                ValueError,
                MarlixError.BIGQUERY_MATERIALIZE_PANDAS_DATAFRAME_MISSING_DATASET,
                "Bigquery needs the name of a dataset it should read CSVs to. Please call marlix.configure() with "
                "the parameter `bigquery_dataset`.",
            )
        logger.debug("Adding default bigquery dataset to table name.")
        return dataset + "." + table_name

    def materialize_table(self, table_name, materialized_table_name):
        if "." not in table_name and not self._dialect.is_query_like(table_name):
            table_name = self._dataset_qualified(table_name)
        return super().materialize_table(table_name, materialized_table_name)

    def _make_copy(self, copy, table_name):
        # The held tables a query reads are made first; the copy may open the session.
        self.prepare_statement(table_name)
        self.run_query_create_session(self._dialect.generate_create_temp_table_with_rowid_command(copy, table_name), copy)

    def copies_follow_their_tables(self):
        # A read copies the user's table into the session; a later statement over the copy
        # reads the table as it is then: the copy is kept while the table's last_modified_time
        # (which every DML or DDL statement moves) is no later than the copy's, and made afresh
        # otherwise.
        return True

    # A fetch asks the table's last_modified_time by its own probe, run as the statement's
    # preparation before it (the default of `reads_last_change_beside_a_fetch`): GoogleSQL allows
    # a sub-query of INFORMATION_SCHEMA.PARTITIONS beside any select list, but the emulator's
    # stand-in for that view loses its column names in a statement that builds JSON, arrays or
    # structs (TO_JSON, ARRAY_AGG of a STRUCT), and the sub-query fails to bind there.

    @staticmethod
    def keeps_uploaded_dtype(dtype):
        # The narrow numbers, which BigQuery holds as INT64 and FLOAT64, uint64, which it
        # holds as NUMERIC (read back as Python decimals), and time spans, which it holds as
        # their nanoseconds, read back as uploaded.
        return SQLConnection.keeps_narrow_numbers(dtype) or dtype in (np.dtype("uint64"), np.dtype("timedelta64[ns]"))

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_df, order_column_name):
        table_name = self._uploaded_table(table_name, pandas_df, order_column_name)
        self.note_uploaded_dtypes(table_name, pandas_df.dtypes)
        return table_name

    def _uploaded_table(self, table_name, pandas_df, order_column_name):
        if "." not in table_name and self._dataset() is None:
            # No dataset to load into: the rows go into a temporary table of the session as
            # literals, and no copy of them outlives the session.
            return self.default_materialize_pandas_dataframe_as_table(
                table_name, _lists_as_json(pandas_df, JSONDocument), order_column_name
            )
        upload = self.update_pandas_df_with_supplementary_columns(pandas_df)
        # Under the names its statements give them: a name BigQuery holds as no column name
        # goes by one of the dialect's.
        upload.columns = [self._dialect.column_name_for(str(label)) for label in upload.columns]
        types = self.upload_column_types(upload)
        # The client loads a JSON column from the texts of its documents.
        upload = _lists_as_json(upload, str)
        for position, dtype in enumerate(upload.dtypes):
            if dtype == np.dtype("timedelta64[ns]"):
                # The client loads no time span: its nanoseconds, which the column holds.
                spans = upload.iloc[:, position]
                upload.isetitem(position, pandas.Series(
                    pandas.arrays.IntegerArray(spans.to_numpy().view("int64"), spans.isna().to_numpy()),
                    index=upload.index,
                ))
        if "." not in table_name:
            table_name = self._dataset_qualified(table_name)
        create = self._dialect.generate_create_table_command(
            table_name, list(upload.columns), types, order_column_name, None, True, False, True
        )
        self.run_query_create_session(create, table_name)
        bigquery = self._bigquery
        config = bigquery.LoadJobConfig()
        config.write_disposition = bigquery.WriteDisposition.WRITE_TRUNCATE
        with _without_client_notices():
            job = self._cur.load_table_from_dataframe(upload.reset_index(drop=True), table_name, job_config=config)
        self._wait(job)
        self._result_cache.note_own_table(table_name)
        return table_name

    uploads_lists_of_text_as_lists = True
    # A list is an ARRAY of its items' type (see upload_column_types), a user function's result
    # of lists among them.
    holds_list_values = True

    def upload_column_types(self, pandas_dataframe):
        # A column of Python bytes is stored as BYTES (NumPy's bytes dtype stands for it) and one
        # of Python dates as DATE (a datetime of whole days stands for it), which the fetch reads
        # back as bytes and dates; as STRING they would come back as text.
        # Pairs, not a mapping: the tagged dtypes all compare equal to the object dtype.
        stored = [(BYTES_DTYPE, np.dtype(bytes)), (DATES_DTYPE, np.dtype("datetime64[D]"))]
        # A column of truth values, of whole numbers or of floats beside missing ones (a user
        # function's result among pandas.NA) is stored as BOOL, INT64 or FLOAT64: GoogleSQL puts
        # no truth value into a STRING column, and numbers stored as text come back as text.
        # A column of lists is stored as an ARRAY of its items' type (Arrow's list type stands
        # for it): ARRAY<STRING>, which GoogleSQL's array functions read, ARRAY<INT64>,
        # ARRAY<FLOAT64> or ARRAY<BOOL>; a STRING column takes no array at all. Lists no ARRAY
        # holds (see _array_item_type) are stored in a JSON column, as their tagged records.
        types = []
        for position, dtype in enumerate(pandas_dataframe.dtypes):
            values = pandas_dataframe.iloc[:, position]
            # Its documents and missing lists alone: the first value tells.
            if dtype == np.dtype(object) and isinstance(next((v for v in values if v is not None), None), JSONDocument):
                types.append("json")
                continue
            typed = typed_objects_dtype(values) if dtype == np.dtype(object) else None
            numbers = objects_stored_as(values) if dtype == np.dtype(object) else None
            if numbers is not None:
                types.append(numbers)
                continue
            if dtype == np.dtype(object) and pandas.api.types.infer_dtype(values, skipna=True) == "time":
                # Times of day are stored as TIME, which the fetch reads back as times.
                types.append("time")
                continue
            if dtype == np.dtype(object) and kind_of_lists(values) is not None:
                item_type = _array_item_type(values)
                types.append("json" if item_type is None else _arrays_dtype(item_type))
                continue
            if typed is DECIMALS_DTYPE:
                # A column of Python decimals is stored as BIGNUMERIC, a number that compares
                # with numbers (as STRING it would not) and holds more digits than NUMERIC.
                types.append("decimal")
                continue
            types.append(next((form for tag, form in stored if typed is tag), dtype))
        return types

    # --- writing ----------------------------------------------------------------------

    def materialize_rows_to_table(self, table_name, *args):
        # A plain name is a table of the configured dataset, as it is when read: BigQuery
        # takes no table name without its dataset.
        if "." not in table_name and self._dataset() is not None:
            table_name = self._dataset_qualified(table_name)
        return super().materialize_rows_to_table(table_name, *args)

    def outside_users_transaction(self):
        # No transaction spans two of the client's query jobs.
        return True

    @contextlib.contextmanager
    def writing_atomically(self):
        # Each query job is atomic on its own; a replaced table is written in full under a name
        # of its own before the user's table is dropped (see materialize_rows_to_table).
        yield

    def users_transaction_open(self):
        return False

    # --- fetching ---------------------------------------------------------------------

    def fetched_in_node_dtypes(self, query, statement, names, node_dtypes):
        # The client hands a result over as a frame: its columns by position.
        frame = self.run_query_and_return_dataframe(query, True)
        columns = {label: _times_as_objects(frame.iloc[:, position].reset_index(drop=True))
                   for position, label in enumerate(names)}
        for label, column in columns.items():
            node_dtype = node_dtypes.get(label)
            if node_dtype is None and str(column.dtype) == "dbdate":
                # A DATE column the plan gives no dtype (row labels): Python dates and None, as
                # pandas.read_sql reads them through the client, not the client's NaT.
                columns[label] = as_typed_objects(column, DATES_DTYPE)
            elif holds_lists(node_dtype):
                # Fetched as JSON (see generate_fetched_lists), a missing list apart from an
                # empty one; an ARRAY the client hands over as a NumPy array: pandas holds lists.
                columns[label] = pandas.Series(
                    [_as_list(cell) for cell in column],
                    index=column.index,
                    name=column.name,
                    dtype=object,
                )
        return self.columns_in_node_dtypes(statement, columns, node_dtypes, _with_node_dtype)


@functools.cache
def _arrays_dtype(item_type):
    import pyarrow

    return pandas.ArrowDtype(pyarrow.list_(getattr(pyarrow, item_type)()))


_INT64_RANGE = (-(2**63), 2**63 - 1)


def _item_type(item):
    """The kind of a list item that a BigQuery array holds and reads back as it was, by the
    name of its Arrow type (ARRAY<STRING>, ARRAY<BOOL>, ARRAY<INT64>, ARRAY<FLOAT64>);
    "missing" for None and NaN, "infinite" for an infinite float, which no array holds, as
    JSON holds them (null, a tagged float); None for any other item."""
    if isinstance(item, str):
        return "string"
    if isinstance(item, (bool, np.bool_)):
        return "bool_"
    if isinstance(item, (int, np.integer)):
        return "int64" if _INT64_RANGE[0] <= item <= _INT64_RANGE[1] else None
    if item is None:
        return "missing"
    if isinstance(item, (float, np.floating)):
        if np.isnan(item):
            return "missing"
        # The infinities have no JSON number, through which the fetch reads an array's lists.
        return "float64" if np.isfinite(item) else "infinite"
    return None


def _array_item_type(values):
    """The Arrow type name of the items of a column of lists that one BigQuery ARRAY holds
    (texts for one of empty lists alone); None for lists that no array holds but a JSON column
    does: items of several kinds (whole numbers beside floats, which pandas keeps apart),
    missing or infinite ones (the list methods read lists of texts alone, as arrays). Items
    JSON holds no value for are refused with their code."""
    found = set()
    for value in values:
        if not isinstance(value, list):
            continue
        for item in value:
            kind = _item_type(item)
            if kind is None:
                raise make_exception(
                    TypeError,
                    MarlixError.VALUE_NOT_REPRESENTABLE_IN_SQL,
                    f"A column of lists holds a list with the item {item!r}: BigQuery holds lists of texts, whole "
                    "numbers of 64 bits, floats, booleans and None only",
                )
            found.add(kind)
    if len(found) <= 1 and not found & {"missing", "infinite"}:
        return found.pop() if found else "string"
    return None


def _lists_as_json(frame, document):
    """`frame` with each column of lists that a JSON column holds (see _array_item_type) made
    JSON documents. A float of no fraction is tagged too: a JSON number may read back as a
    whole one."""
    return lists_as_json(frame, lambda values: _array_item_type(values) is None, document, whole_floats=True)[0]


def _as_list(cell):
    if isinstance(cell, np.ndarray):
        return cell.tolist()
    if isinstance(cell, str):
        return _convert(cell)
    return cell


def _times_as_objects(column):
    """TIME comes in the client's own dtype: pandas holds times of day as objects, None where
    one is missing."""
    if str(column.dtype) != "dbtime":
        return column
    return column.astype(object).where(column.notna(), None)


def _convert(cell):
    """One cell of a JSON column: the tagged records this system writes become the Python objects
    they stand for; any other JSON value comes back decoded."""
    if cell is None or (isinstance(cell, float) and np.isnan(cell)):
        return cell
    if isinstance(cell, str):
        try:
            cell = json.loads(cell)
        except ValueError:
            return cell
    return decode_tagged_object(cell, MarlixError.BIGQUERY_CANNOT_DESERIALIZE_JSON_OBJECT)


_DEFAULT_DIALECT = []


def _default_dialect():
    """The one dialect every connection made without one shares."""
    if not _DEFAULT_DIALECT:
        _DEFAULT_DIALECT.append(bigquery_dialect())
    return _DEFAULT_DIALECT[0]
