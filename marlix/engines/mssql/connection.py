"""The SQL Server engine connection: runs the SQL of query-tree nodes through the user's own
pymssql connection and turns results into pandas frames.

The connection belongs to the user, and so does any transaction open on it. The engine never
switches the connection's autocommit setting and never commits or rolls back a transaction
it did not start: where the connection is not in autocommit mode (pymssql's default, under
which the server opens a transaction at the first statement), each engine statement that
began a transaction of its own is committed after it, and one run inside the user's open
transaction is left to the user's commit.

A SQL table has no row order: a table read is numbered in the order the server reads it.
"""

import json
import logging
import os
import re
from contextlib import contextmanager

import numpy as np
import pandas

from marlix.core.common import (
    BYTES_DTYPE,
    DATES_DTYPE,
    as_typed_objects,
    holds_decimals,
    holds_intervals,
    holds_lists,
    holds_several_kinds,
    holds_typed_objects,
    kind_of_lists,
    missing_shown_as,
    objects_stored_as,
    random_name,
    refuse_decimals_without_one_type,
    typed_objects_dtype,
    typed_objects_made,
    with_missing_as_none_where_said,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.sql_connection import SQLConnection
from marlix.core.sql_connection.conversion import (
    TYPE_TAG_KEY,
    VALUE_TAG,
    decode_tagged_texts,
    refuse_times_of_day,
    refuse_timestamps_beyond_nanoseconds,
)
from marlix.core.sql_connection.execution import NON_FINITE_TO_INTEGER, whole_numbers_as_objects
# The system's own columns in either case a folding database gives them, as the base leaves them out.
from marlix.core.sql_connection.tables import RESERVED_COLUMNS
from marlix.engines.mssql.mssql_dialect import mssql_dialect

logger = logging.getLogger(__name__)

# The client's text for a fetch after a statement that gave no rows (an INSERT, a DROP).
_NO_RESULTSET = "statement has no resultset"
# The server's error 8115, which the client raises as it raises every other failure: a result
# past the range of its type (a product of BIGINTs past 2**63).
_ARITHMETIC_OVERFLOW = "Arithmetic overflow error"


class _OutOfRange(Exception):
    """A statement's failure for a result past the range of its type, passed on as the coded
    refusal of such a result."""


class _ValueNotConverted(Exception):
    """A statement's failure for a value the server could not convert, passed on as pandas'
    ValueError: its message is the value, or the server's words where they name none."""


# The text the dialect casts to a whole number in place of a value that does not convert (a
# text that holds no number, a missing value made a whole number): the client raises every
# server error as one kind.
_NOT_CONVERTIBLE = "a value that does not convert: "
# The code at the end of a refusal the dialect wrote into a statement (a coded text whose cast to
# a whole number fails where a row meets it).
_WRITTEN_CODE = re.compile(r" \[MARLIX-([0-9a-f]{6})\]")


def _server_message(error):
    """The server's message of a client error: the client gives it as bytes beside the error's
    number (its text shown as bytes would escape every character past ASCII)."""
    texts = [arg.decode("utf-8", errors="replace") if isinstance(arg, bytes) else arg for arg in error.args]
    return " ".join(text for text in texts if isinstance(text, str)) or str(error)


def _quoted(message, start):
    """The text from `start` to the end of the quotes that open just before it, or None: the
    server quotes the text it could not convert and names the type after it ("... the nvarchar
    value '...' to data type int.")."""
    quote = message[start - 1] if start > 0 else ""
    end = message.find(quote + " to ", start) if quote in ("'", '"') else -1
    return message[start:end] if end >= start else None


def _refused_value(message):
    """The error a failed conversion of a text the dialect wrote stands for: the coded refusal
    it carried, or the value that does not convert (or NaN made a whole number) it named; None
    for a failure of another kind."""
    code = _WRITTEN_CODE.search(message)
    if code is not None:
        opening = min((found for found in (message.find("'"), message.find('"')) if found >= 0), default=-1)
        if 0 <= opening < code.start():
            try:
                coded = MarlixError(code[1])
            except ValueError:
                return None
            return make_exception(NotImplementedError, coded, message[opening + 1 : code.start()])
        return None
    for marker, kept_from in ((_NOT_CONVERTIBLE, len(_NOT_CONVERTIBLE)), (NON_FINITE_TO_INTEGER, 0)):
        start = message.find(marker)
        if start >= 0:
            value = _quoted(message, start)
            return _ValueNotConverted(message if value is None else value[kept_from:])
    return None


# The system type names SQL Server describes result columns by, without their arguments
# ("nvarchar(max)" is "nvarchar"), and the pandas dtype a column of each reads as. Any type
# not listed reads as Python objects. `timestamp` is rowversion: binary, not a time.
MSSQL_TO_PANDAS_TYPES = {
    "bigint": "int64",
    "int": "int64",
    "smallint": "int64",
    "tinyint": "int64",
    "bit": "bool",
    "float": "float64",
    "real": "float32",
    "numeric": "object",
    "decimal": "object",
    "money": "object",
    "smallmoney": "object",
    "datetime": "datetime64[ns]",
    "datetime2": "datetime64[ns]",
    "smalldatetime": "datetime64[ns]",
    # An instant with an offset of its own: shown in UTC, as pandas.read_sql gives it.
    "datetimeoffset": "datetime64[ns, UTC]",
    "time": "object",
    "char": "object",
    "varchar": "object",
    "text": "object",
    "nchar": "object",
    "nvarchar": "object",
    "ntext": "object",
    "binary": "object",
    "varbinary": "object",
    "image": "object",
    "timestamp": "object",
    "rowversion": "object",
}

_TYPE_ARGUMENTS = re.compile(r"\s*\(.*\)\s*$")


def client():
    """The pymssql module, imported on first use."""
    try:
        import pymssql
    except ImportError:
        raise make_exception(
            ModuleNotFoundError,
            MarlixError.MSSQL_CLIENT_NOT_INSTALLED,
            "The SQL Server engine needs the pymssql package: `pip install marlix[mssql]`",
        ) from None
    return pymssql


# Integers SQL Server stores narrower than the int64 pandas reads them as: a read widens them
# to BIGINT, so that arithmetic is done in the 64 bits the frame shows (T-SQL adds two
# SMALLINTs as a SMALLINT, overflowing at 32767).
_NARROW_INTEGER_TYPES = frozenset({"int", "smallint", "tinyint"})


def pandas_dtype_of(system_type_name):
    """The pandas dtype of a column SQL Server describes as `system_type_name`
    ("nvarchar(50)", "decimal(18,2)", "datetime2(7)", ...)."""
    base = _TYPE_ARGUMENTS.sub("", str(system_type_name)).strip().lower()
    if base == "date":
        # The client reads a DATE as datetime.date objects, as pandas.read_sql keeps them.
        return DATES_DTYPE
    return pandas.api.types.pandas_dtype(MSSQL_TO_PANDAS_TYPES.get(base, "object"))


def dbapi_to_pandas(rows, description, nominal_dtypes=None, objects=frozenset()):
    """A frame of fetched rows, labelled by the description's names, each column cast by
    position: to `nominal_dtypes` where given (what the server's metadata says), else kept
    as the client's values. Whole numbers and bits stay exact where they fit their dtype; a
    missing value among them gives floats and objects, as pandas gives, but whole numbers
    among objects in the columns named in `objects` (those the plan holds as plain objects)."""
    if description is None:
        return pandas.DataFrame(list(rows)) if rows else pandas.DataFrame()
    names = [entry[0] for entry in description]
    columns = []
    for position, name in enumerate(names):
        values = np.empty(len(rows), dtype=object)
        values[:] = [row[position] for row in rows]
        dtype = None if nominal_dtypes is None else nominal_dtypes[position]
        if dtype is None and name in objects and _whole_numbers_beside_missing(values):
            columns.append(pandas.Series(whole_numbers_as_objects(values), dtype=object, copy=False))
            continue
        columns.append(_column(values, dtype))
    frame = pandas.DataFrame(
        dict(enumerate(columns)), index=pandas.RangeIndex(len(rows))
    )
    frame.columns = names
    return frame


def _whole_numbers_beside_missing(values):
    """Whether the client's `values` are ints (no truth values) and missing values, one at least."""
    kinds = {type(value) for value in values}
    return type(None) in kinds and kinds <= {int, type(None)}


# The largest whole number below which every whole number is a float.
_EXACT_IN_FLOAT = 2**53


def _column(values, dtype):
    series = pandas.Series(values, dtype=object, copy=False)
    if dtype is None:
        if not len(series):
            return series
        inferred = series.infer_objects()
        if (
            inferred.dtype.kind == "f"
            and inferred.isna().any()
            and (inferred.abs() > _EXACT_IN_FLOAT).any()
            and pandas.api.types.infer_dtype(series, skipna=True) == "integer"
        ):
            # Whole numbers beside a missing one, past those a float holds exactly (a span's
            # nanoseconds): kept as the client's ints, which the plan's dtype reads exactly.
            return series
        return inferred
    if not isinstance(dtype, (np.dtype, pandas.api.extensions.ExtensionDtype)):
        # A plan may name a dtype by its Python type (a merge's indicator is `str`).
        dtype = pandas.api.types.pandas_dtype(dtype)
    if holds_typed_objects(dtype):
        # Bytes, decimals, dates and spans of days, as pandas holds them.
        return as_typed_objects(series, dtype)
    shown = missing_shown_as(dtype)
    if shown is not None:
        # The server holds NULL for every missing value: the plan says how pandas shows it.
        return series.where(series.notna(), shown)
    if dtype.kind in "iub" and series.isna().any():
        # pandas holds whole numbers with a missing value among them as floats, and
        # booleans with one as objects.
        return series.astype("float64") if dtype.kind in "iu" else series
    if dtype.kind == "m":
        # A span comes as its nanoseconds (BIGINT), or as a float where the plan averaged them.
        return _spans_of_nanoseconds(series, dtype)
    if dtype.kind == "M":
        # In the plan's unit (astype("datetime64[s]") keeps seconds, as pandas does).
        # Zoned values may carry offsets of their own: each is read as its instant.
        try:
            datetimes = pandas.to_datetime(series, utc=isinstance(dtype, pandas.DatetimeTZDtype))
        except pandas.errors.OutOfBoundsDatetime:
            # DATETIME2 holds the years 1 to 9999: a result beyond pandas' nanoseconds (a
            # datetime moved past Timestamp.max) is refused, as pandas' arithmetic refuses it.
            refuse_timestamps_beyond_nanoseconds(series)
            raise
        if isinstance(dtype, pandas.DatetimeTZDtype) and datetimes.dtype != dtype:
            return datetimes.dt.tz_convert(dtype.tz)
        return datetimes.astype(dtype) if isinstance(dtype, np.dtype) and datetimes.dtype != dtype else datetimes
    try:
        return series.astype(dtype)
    except (TypeError, ValueError, OverflowError):
        return series


def _spans_of_nanoseconds(series, dtype):
    """The spans of `dtype` whose nanoseconds `series` holds: Python ints (or decimals), floats
    or None for a missing span."""
    try:
        nanoseconds = pandas.array(series, dtype="Int64")
    except (TypeError, ValueError):
        # A mean of spans is a float: pandas drops its fraction of a nanosecond.
        nanoseconds = pandas.array(series, dtype="Float64")
    spans = pandas.Series(pandas.to_timedelta(nanoseconds, unit="ns"), index=series.index, name=series.name)
    return spans.astype(dtype) if spans.dtype != dtype else spans


# The JSON of a list's items: texts, numbers, booleans and missing values (None; NaN, which
# JSON lacks, is written as Python's json writes it and read back alike).
_JSON_ITEMS = (str, bool, int, float, type(None))


def _tagged_list_text(value):
    """A list as the text of the tagged record of its JSON array, in the form the dialect's own
    lists take: its items after '[' joined by ',' alone, so that a list of texts breaks between
    its pieces at '","', and each text escaped as STRING_ESCAPE escapes it (a slash too), so
    that equal lists are equal texts."""
    items = ",".join(json.dumps(item, ensure_ascii=False).replace("/", "\\/") for item in value)
    return '{"' + TYPE_TAG_KEY + '": "' + VALUE_TAG + '", "data": [' + items + "]}"


def _lists_as_tagged_texts(frame):
    """`frame` with each column of lists (of texts, numbers, booleans and missing values) held
    as the texts of their tagged records, which SQL Server keeps in NVARCHAR and the fetch reads
    back as lists; a list of other items is left for the upload to refuse."""
    changed = {}
    for position in range(frame.shape[1]):
        column = frame.iloc[:, position]
        if column.dtype != np.dtype(object) or kind_of_lists(column) is None:
            continue
        if not all(
            all(isinstance(item, _JSON_ITEMS) for item in value) for value in column if isinstance(value, list)
        ):
            continue
        changed[position] = column.map(lambda v: _tagged_list_text(v) if isinstance(v, list) else v)
    if not changed:
        return frame
    frame = frame.copy(deep=False)
    for position, texts in changed.items():
        frame.isetitem(position, texts)
    return frame


def _fresh_table_name():
    """A fresh name for a table of this system: "marlix_" and ten random lower-case letters."""
    return random_name("marlix_")


class MSSQLConnection(SQLConnection):
    """A `SQLConnection` over the user's pymssql connection."""

    csv_load_refusal = "Marlix Internal Error: SQL Server loads CSV files through pandas"
    # A list is the NVARCHAR text of its tagged record, which the dialect's list functions read
    # (JSON_VALUE) and the fetch reads back.
    holds_list_values = True
    # pymssql hands whole numbers beside a NULL over as ints beside None, which a frame makes floats.
    hands_whole_numbers_beside_missing_as_floats = True
    # A value of a column of several kinds is the NVARCHAR text of its tagged record, whose
    # parts the dialect reads from the text it writes.
    compares_values_of_several_kinds = True

    def __init__(self, connection, dialect=None):
        # Each connection gets a dialect of its own unless it is given one.
        super().__init__(connection, mssql_dialect() if dialect is None else dialect)

    def initialize(self, connection, dialect):
        self._pymssql = client()
        # Inside the engine's own transaction (a write of several statements).
        self._in_own_transaction = False
        # Per table, its narrow integer columns, as its metadata found them, which a read widens.
        self._narrow_integers = {}
        self._rows_written = -1
        return None

    _out_of_range_errors = (_OutOfRange,)
    _value_conversion_errors = (_ValueNotConverted,)

    def translating_errors(self, fetch, query):
        def classified(statement):
            try:
                return fetch(statement)
            except (self._pymssql.OperationalError, self._pymssql.ProgrammingError) as error:
                message = _server_message(error)
                if _ARITHMETIC_OVERFLOW in message:
                    raise _OutOfRange(message[message.index(_ARITHMETIC_OVERFLOW) :]) from error
                # A statement that stops on a text the dialect wrote into it (the failed cast of
                # a coded refusal, or of a text naming the value that does not convert): the
                # server's words around that text are left out.
                refused = _refused_value(message)
                if refused is not None:
                    raise refused from error
                raise

        try:
            return super().translating_errors(classified, query)
        except (self._pymssql.OperationalError, self._pymssql.ProgrammingError) as error:
            # The client raises a missing table or column as it raises any other failure: a
            # read table whose columns changed under a frame is told by its coded error.
            changed = self.changed_table_error(query)
            if changed is None:
                raise
            raise changed from error

    # --- statements -------------------------------------------------------------------

    @property
    def held_table_prefix(self):
        # A table holding a long statement is a temporary table of the session too.
        return self._dialect.session_table_name("marlix_")

    def copy_table_name(self):
        # A local temporary table of the session under a fresh name.
        return self._dialect.session_table_name(_fresh_table_name())

    def create_temp_table_name(self):
        name = self.copy_table_name()
        self._result_cache.note_own_table(name)
        return name

    def _sibling_table_name(self, table_name):
        # A permanent table beside the user's, not a temporary table of the session: only a
        # permanent table can take the user's table's name.
        schema, dot, _ = table_name.rpartition(".")
        return schema + dot + _fresh_table_name()

    def run_query(self, query, cursor):
        # A plan's steps read by name sit in WITHs inside the statement: T-SQL takes one, at its top.
        query = self._dialect.named_queries_at_top(query)
        if os.environ.get("MARLIX_SHOW_SQL", "").lower() == "true":
            logger.info(
                "*********** Run MSSQL query ************\n"
                + query
                + "\n*********** DONE run MSSQL query ************"
            )
        cursor.execute(query)

    def _autocommits(self):
        state = getattr(self._connection, "autocommit_state", True)
        return bool(state)

    def _open_transactions(self):
        # Whether the user has a transaction open, and whether the server opened one for the
        # engine's statement (implicit transactions, pymssql's default).
        return self.open_transactions_on_the_client()

    def _fetch(self, query):
        """(rows, description) of a statement; description None without a result set."""
        self.prepare_statement(query)
        own = (
            not self._autocommits()
            and not self._in_own_transaction
            and self._open_transactions() == 0
        )
        cursor = self._connection.cursor()
        description = None
        rows = []
        try:
            self.run_query(query, cursor)
            # The rows the statement wrote, where the client tells them (-1 otherwise).
            self._rows_written = getattr(cursor, "rowcount", -1)
            description = cursor.description
            rows = cursor.fetchall()
        except self._pymssql.OperationalError as error:
            message = error.args[0] if error.args else None
            if isinstance(message, bytes):
                message = message.decode("utf-8", "replace")
            if not (isinstance(message, str) and _NO_RESULTSET in message):
                raise
            rows = []
        if own:
            # The statement began the transaction the server opened for it: the engine's own.
            self._connection.commit()
        return rows, description

    def run_query_and_return_results(self, query):
        # A refusal written into a statement (a write's too) reaches the user as its coded error.
        rows, _ = self.translating_errors(self._fetch, query)
        return [tuple(row) for row in rows]

    def _run_query_and_return_dataframe_uncached(self, query, objects=frozenset()):
        rows, description = self._fetch(query)
        return dbapi_to_pandas(rows, description, objects=objects)

    def run_statement_counting_rows(self, statement):
        # The server counts the rows a SELECT ... INTO wrote (unless the session counts none).
        self._rows_written = -1
        self.run_query_no_results(statement)
        count = self._rows_written
        return count if isinstance(count, int) and count >= 0 else None

    @contextmanager
    def writing_atomically(self):
        if self._in_own_transaction or self._open_transactions() > 0:
            # The user's open transaction: the writes take effect with the user's commit.
            yield
            return
        self.run_query_no_results(self._dialect.generate_begin_transaction_command())
        self._in_own_transaction = True
        try:
            yield
        except BaseException:
            try:
                self.run_query_no_results(self._dialect.generate_rollback_command())
            except Exception:  # noqa: BLE001 - a broken connection ends the transaction itself
                logger.debug("the rollback of a failed write failed too")
            raise
        finally:
            self._in_own_transaction = False
        self.run_query_no_results(self._dialect.generate_commit_command())

    def outside_users_transaction(self):
        # One probe of the open transactions, run only where the client is free between two
        # statements: the client tells no transaction state itself.
        return not self.users_transaction_open()

    def users_transaction_open(self):
        return self._open_transactions() > 0

    # --- probes -----------------------------------------------------------------------

    def get_num_rows(self, tree_node):
        # A count may read a user's table itself: a table dropped under the frame is told by its
        # coded error.
        rows, _ = self.translating_errors(self._fetch, self.generate_row_count_statement(tree_node.get_root()))
        return int(rows[0][0])

    def _read_table_metadata(self, table_name):
        probed = self.table_probed_by_read(table_name)
        if probed == table_name:
            rows, _ = self._fetch(self._dialect.generate_read_table_metadata_statement(probed))
        else:
            rows = self._read_probe(table_name, probed)
        kept = [
            (name, kind) for name, kind in rows if name is not None and kind is not None
        ]
        kept = [(name, kind) for name, kind in kept if name not in RESERVED_COLUMNS]
        uploaded = self.uploaded_dtypes(table_name)
        self._narrow_integers[table_name] = {
            name: "int64"
            for name, kind in kept
            if name not in uploaded and _TYPE_ARGUMENTS.sub("", str(kind)).strip().lower() in _NARROW_INTEGER_TYPES
        }
        dtypes = [uploaded.get(name, pandas_dtype_of(kind)) for name, kind in kept]
        if any(holds_typed_objects(dtype) for dtype in dtypes):
            # Operations look for such columns once one has been met.
            typed_objects_made()
        return [name for name, _ in kept], dtypes

    def _read_probe(self, copy, table_name):
        """The (name, system type) of each column of the user's table `table_name`, read
        through `copy`, in order. The description reads no row, and no copy was made whose
        count would tell one: whether the table has a row (pandas' dtypes of an empty frame's
        results follow it) is asked in the same statement, and so are the tests for a NULL of
        an earlier read of the table, whose answers are the copy's read's."""
        tested = self.null_tests_of_an_earlier_read(copy)
        try:
            rows, _ = self._fetch(self._dialect.generate_read_probe(table_name, list(tested)))
        except (self._pymssql.OperationalError, self._pymssql.ProgrammingError):
            if not tested:
                raise
            # A column tested before has gone (or been renamed): the table is read afresh.
            self.forget_null_tests_of(copy)
            return self._read_probe(copy, table_name)
        # (ordinal, name, system type, found): the columns from 1, the tests from 0 down.
        found = {int(row[0]): row[3] for row in rows if int(row[0]) <= 0}
        self.note_first_row_read(copy, bool(found[0]))
        self.note_nulls_read(copy, {name: bool(found[-1 - i]) for i, name in enumerate(tested)})
        return [(row[1], row[2]) for row in sorted((row for row in rows if int(row[0]) > 0), key=lambda row: int(row[0]))]

    def generate_select_with_renamed_columns(
        self, table_name, column_list, renamed_column_list, non_renamed_columns, widened=None, read_from=None
    ):
        widened = {**self._narrow_integers.get(table_name, {}), **(widened or {})}
        return super().generate_select_with_renamed_columns(
            table_name, column_list, renamed_column_list, non_renamed_columns, widened, read_from
        )

    def table_exists(self, table_name):
        rows, _ = self._fetch(self._dialect.generate_table_exists_probe(table_name))
        return bool(rows) and rows[0][0] is not None

    def get_last_table_update_time(self, table_name):
        # SQL Server tells no version of a table's rows without change tracking, which a
        # database must have enabled (sys.tables.modify_date moves on a change of its columns
        # alone, sys.dm_db_index_usage_stats.last_user_update is lost when the server restarts).
        return None

    def copies_follow_their_tables(self):
        # No last change to keep a copy by: the copy of a table is made afresh for each statement
        # that reads it, so that a frame never answers from rows its table no longer holds.
        return True

    def reads_followed_tables_in_any_order(self):
        # The copy is remade (DROP, then SELECT ... INTO with ROW_NUMBER()) for each statement
        # that reads it: the read and a statement that needs no row positions read the table
        # itself.
        return True

    # --- fetching results -----------------------------------------------------------

    def fetched_column_list(self, names, dtypes):
        # The fetched values are made again from the client's objects (`_column`).
        return self._dialect.format_names_list(names)

    @staticmethod
    def lists_of_fetched_column(column):
        # A list is the text of its tagged record (T-SQL has no arrays).
        return decode_tagged_texts(column, MarlixError.MSSQL_CANNOT_DESERIALIZE_JSON_OBJECT)

    def fetched_in_node_dtypes(self, query, statement, names, node_dtypes):
        # The client hands a result over as rows: its frame's columns by position.
        frame = self.run_query_and_return_dataframe(query, True, objects=self.plain_object_columns(node_dtypes))
        columns = {}
        for position, name in enumerate(names):
            column, dtype = frame.iloc[:, position], node_dtypes.get(name)
            if dtype is None or holds_several_kinds(dtype) or holds_lists(dtype) or holds_intervals(dtype):
                # A column of values of several kinds (describe's), of lists or of intervals
                # (pd.cut's categories) comes as the JSON texts of tagged records, which read
                # back as the values they stand for. A column of texts is the user's texts,
                # whatever they begin with.
                column = decode_tagged_texts(column, MarlixError.MSSQL_CANNOT_DESERIALIZE_JSON_OBJECT)
            columns[name] = column if dtype is None else with_missing_as_none_where_said(_column(column.to_numpy(dtype=object), dtype), dtype)
        return columns

    # --- uploads ----------------------------------------------------------------------

    def upload_column_types(self, pandas_dataframe):
        # A column of Python bytes is stored as VARBINARY (NumPy's bytes dtype stands for it),
        # one of dates as DATE (a datetime of whole days) and one of decimals as a DECIMAL of
        # their one scale (Arrow's decimal of it), which the client reads back as those objects;
        # as NVARCHAR they would come back as texts.
        import pyarrow

        types = []
        for position, dtype in enumerate(pandas_dataframe.dtypes):
            column = pandas_dataframe.iloc[:, position]
            typed = typed_objects_dtype(column) if dtype == np.dtype(object) else None
            if typed is BYTES_DTYPE:
                dtype = np.dtype(bytes)
            elif typed is DATES_DTYPE:
                dtype = np.dtype("datetime64[D]")
            elif holds_decimals(typed):
                scale = refuse_decimals_without_one_type(column, pandas_dataframe.columns[position], "SQL Server")
                dtype = pandas.ArrowDtype(pyarrow.decimal128(38, scale))
            elif dtype == np.dtype(object) and objects_stored_as(column) is not None:
                # Booleans or numbers with missing values, which pandas holds as objects: a BIT
                # or number column, as the other engines store them (in NVARCHAR they would come
                # back as texts).
                dtype = objects_stored_as(column)
            types.append(dtype)
        return types

    @staticmethod
    def keeps_uploaded_dtype(dtype):
        # Spans, which SQL Server holds as their nanoseconds in BIGINT, read back as uploaded,
        # as the narrow numbers and categories do.
        return SQLConnection.keeps_uploaded_dtype(dtype) or dtype == np.dtype("timedelta64[ns]")

    def materialize_pandas_dataframe_as_table(
        self, table_name, pandas_df, order_column_name
    ):
        # The upload is a temporary table of the session (a user function's result comes
        # named as any other table).
        table_name = self._dialect.session_table_name(table_name)
        # The upload writes no TIME column (a time of day is no value the dialect writes), and
        # as text the times would come back as texts.
        for position, name in enumerate(pandas_df.columns):
            refuse_times_of_day(pandas_df.iloc[:, position], str(name))
        self.default_materialize_pandas_dataframe_as_table(table_name, _lists_as_tagged_texts(pandas_df), order_column_name)
        self.note_uploaded_dtypes(table_name, pandas_df.dtypes)
        return table_name
