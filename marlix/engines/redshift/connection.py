"""The Amazon Redshift engine connection: runs the SQL of query-tree nodes through the user's
own `redshift_connector` connection.

It is the PostgreSQL connection where Redshift differs: the session is set up for
case-sensitive identifiers with the connection in autocommit mode, every statement runs on a
cursor of its own, results are read from the cursor's description and rows, a user's table
is read where it is for answers that follow no row order and through a numbered copy for the
others (Redshift has no physical row address to order rows by and no PostgreSQL catalogue to
probe), and frames are uploaded as literal INSERT statements.
"""

import contextlib
import json
import logging
import os

import numpy as np
import pandas

from marlix.core.common import (
    LISTS_DTYPE,
    LISTS_OF_TEXT_DTYPE,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    holds_decimals,
    holds_intervals,
    holds_several_kinds,
    kind_of_lists,
    random_name,
    refuse_decimals_without_one_type,
    typed_objects_dtype,
)
from marlix.core.dataframequerytreehelper import DFCaseFold
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.sql_connection import SQLConnection
from marlix.core.sql_connection.conversion import (
    decode_tagged_texts,
    refuse_times_of_day,
    tagged_list,
    tuple_block,
)
from marlix.core.sql_connection.tables import RESERVED_COLUMNS
from marlix.core.sql_connection.tables import text_holding_lists
from marlix.engines.postgres.connection import (
    exact_with_node_dtype,
    _NARROW_TYPES,
    MarlixPostgreSQLConnection,
    _column,
    _ResultColumn,
    _stored_dtype,
)
from marlix.engines.redshift.redshift_dialect import redshift_dialect

marlix_logger = logging.getLogger(__name__)

# Rows per INSERT statement of an upload.
UPLOAD_BLOCK_ROWS = 1000

# Zoned timestamps come back in UTC, as pandas.read_sql gives them.
_FETCH_TIME_ZONE = "UTC"

# The type OID of Redshift's VARBYTE, whose values the client hands over as hexadecimal text.
_VARBYTE_OID = 6551
# The type OID of Redshift's SUPER, whose values the client hands over as JSON text, and that of
# PostgreSQL's JSON, whose values the family's fetch decodes from that text.
_SUPER_OID = 4000
_JSON_OID = 114
_NUMERIC_OID = 1700


def _whole_past_doubles(values):
    """Whether the client's decimals `values` are all whole (or missing) and one is past the
    2**53 that a double holds exactly."""
    # The doubles first, which tell most columns in one step: none past 2**53, nothing to keep.
    doubles = np.array(values, dtype="float64")
    if not len(doubles) or not np.nanmax(np.abs(doubles), initial=0) > 2**53:
        return False
    return all(value is None or (value.is_finite() and value == value.to_integral_value()) for value in values)


# The type OID of REAL, a single-precision number.
_REAL_TYPE_CODE = 700


def redshift_client():
    """The `redshift_connector` module; a coded error naming the package and the extra when it
    is not installed."""
    try:
        import redshift_connector
    except ImportError:
        raise make_exception(
            ImportError,
            MarlixError.REDSHIFT_CLIENT_NOT_INSTALLED,
            "The Amazon Redshift engine needs the package redshift_connector: pip install marlix[redshift]",
        ) from None
    return redshift_connector


def _described_columns(cursor):
    """The name and type OID of each column of the cursor's result, None without a result set."""
    description = cursor.description
    if not description:
        return None
    return [_ResultColumn(str(column[0]), int(column[1])) for column in description]


def _bytes_of_varbyte(rows, description):
    """The rows with each VARBYTE value (hexadecimal text from the client) as the bytes it holds."""
    positions = [i for i, column in enumerate(description or ()) if column.type_code == _VARBYTE_OID]
    if not positions:
        return rows
    rows = [list(row) for row in rows]
    for row in rows:
        for i in positions:
            if isinstance(row[i], str):
                row[i] = bytes.fromhex(row[i])
    return rows


def _held_types(frame):
    """For each column of the frame, what it holds in a type of its own ("bytes", "decimals",
    "dates", "lists", or "" for its dtype's type), and the scale of its decimals (else 0)."""
    held, scales = [], []
    for position, label in enumerate(frame.columns):
        column = frame.iloc[:, position]
        dtype = typed_objects_dtype(column) if column.dtype == np.dtype(object) else None
        if dtype is None and column.dtype == np.dtype(object) and kind_of_lists(column) is LISTS_DTYPE:
            held.append("lists")
            scales.append(0)
            continue
        held.append("" if dtype is None else dtype.metadata["values"])
        scales.append(refuse_decimals_without_one_type(column, label, "Amazon Redshift") if holds_decimals(dtype) else 0)
    return held, scales


def _sqlstate(error):
    """The SQLSTATE of a database error of the client (which gives its fields as a dict)."""
    fields = error.args[0] if error.args and isinstance(error.args[0], dict) else {}
    return str(fields.get("C", ""))


def _error_kinds():
    """The client's errors of a statement, by what failed: a value the database could not
    convert, a result out of its type's range, an object that is not there, and a refusal the
    dialect wrote into the statement."""
    if _ERROR_KINDS:
        return _ERROR_KINDS
    base = redshift_client().ProgrammingError
    kinds = {
        name: type(name, (base,), {"__module__": __name__})
        for name in ("ValueConversionError", "OutOfRangeError", "MissingObjectError", "RaisedError")
    }
    _ERROR_KINDS.update(kinds)
    return kinds


_ERROR_KINDS = {}
# What Redshift answers a LISTAGG whose text is longer than its VARCHAR(MAX) with (its
# reference: "Invalid operation: Result size exceeds LISTAGG limit").
_LISTAGG_LIMIT = "exceeds LISTAGG limit"
_MISSING_OBJECT_STATES = {"42P01", "42703", "42883"}


def _classified(error):
    """The error as one of `_error_kinds`, or None where it is none of them."""
    state = _sqlstate(error)
    kinds = _error_kinds()
    if state == "22003":
        return kinds["OutOfRangeError"]
    if state.startswith("22"):
        return kinds["ValueConversionError"]
    if state in _MISSING_OBJECT_STATES:
        return kinds["MissingObjectError"]
    if state == "P0001":
        return kinds["RaisedError"]
    return None


class MarlixRedshiftConnection(MarlixPostgreSQLConnection):
    """A `SQLConnection` over the user's `redshift_connector` connection."""

    # Every connection made without a dialect of its own shares this one.
    default_dialect = redshift_dialect()
    # A tagged record is SUPER, whose fields its dialect does not read by value.
    compares_values_of_several_kinds = False
    # A table written by a session without case-sensitive identifiers holds the system's own
    # columns under lower-case names.
    _reserved_columns = RESERVED_COLUMNS
    # The client reads a single-precision number in binary, as the double it widens to
    # (0.10000000149..., where psycopg reads the 0.1 the server prints): pandas' read of the
    # table gives that double, and so does the frame.
    _narrow_types = {**_NARROW_TYPES, _REAL_TYPE_CODE: "float64"}
    column_in_node_dtype = staticmethod(exact_with_node_dtype)
    # A list is Redshift's SUPER (a user function's result of lists among them), uploaded from
    # its JSON text and handed back as that text.
    holds_list_values = True

    def format_value_by_type(self, value):
        # A list (a cell of an uploaded column of lists) is Redshift's SUPER, made of its JSON
        # text; one holding NaN or an infinity, which JSON lacks, is the tagged record of a list
        # whose floats are tagged by their text, as the dialect lists a group's values; a list
        # whose items JSON does not hold has no literal.
        if isinstance(value, list):
            try:
                text = json.dumps(value, allow_nan=False, ensure_ascii=False)
            except ValueError:
                text = json.dumps(tagged_list(value), allow_nan=False, ensure_ascii=False)
            except TypeError:
                return super().format_value_by_type(value)
            return "JSON_PARSE(" + self._dialect.format_value(text) + ")"
        return super().format_value_by_type(value)
    # Redshift loads files only by COPY from Amazon S3 (or a host it reaches by SSH), none from
    # the client's machine: the reader parses a CSV file with pandas and uploads the frame.
    csv_load_refusal = (
        "Amazon Redshift loads no file from this machine (its COPY reads Amazon S3): read_csv parses the "
        "file with pandas and uploads the frame"
    )

    @property
    def _value_conversion_errors(self):
        return (_error_kinds()["ValueConversionError"],)

    @property
    def _out_of_range_errors(self):
        return (_error_kinds()["OutOfRangeError"],)

    @property
    def _missing_object_errors(self):
        return (_error_kinds()["MissingObjectError"],)

    @property
    def _raised_errors(self):
        return (_error_kinds()["RaisedError"],)

    def translating_errors(self, fetch, query):
        def classified(statement):
            try:
                return fetch(statement)
            except redshift_client().ProgrammingError as error:
                # The database's message is the error's text, as the other clients give it.
                fields = error.args[0] if error.args and isinstance(error.args[0], dict) else {}
                message = str(fields.get("M", str(error)))
                if _LISTAGG_LIMIT in message:
                    raise make_exception(
                        NotImplementedError,
                        MarlixError.REDSHIFT_LIST_RESULT_NOT_SUPPORTED,
                        "A group's distinct values or joined texts, which Amazon Redshift's LISTAGG joins, are "
                        f"longer than its VARCHAR holds (65535 bytes): {message}",
                    ) from error
                kind = _classified(error)
                if kind is None or isinstance(error, kind):
                    raise
                raise kind(message) from error

        return super().translating_errors(classified, query)

    def __init__(self, connection, dialect=None):
        SQLConnection.__init__(self, connection, self.default_dialect if dialect is None else dialect)

    def initialize(self, connection, dialect):
        MarlixPostgreSQLConnection.initialize(self, connection, dialect)
        # The client then commits every statement by itself; the user's connection stays in
        # autocommit mode afterwards.
        connection.autocommit = True
        self.run_query_no_results(dialect.generate_case_sensitive_identifiers_command())
        self.run_query_no_results(dialect.generate_exact_float_digits_command())

    def case_insensitive_identifiers(self):
        # With case-sensitive identifiers on for the session, a quoted name keeps its case.
        return False

    def case_fold_identifiers(self):
        return DFCaseFold.NO_FOLD

    def copy_table_name(self):
        return random_name("marlix_")

    def create_temp_table_name(self):
        name = self.copy_table_name()
        self._result_cache.note_own_table(name)
        return name

    # --- statements -------------------------------------------------------------------

    def _execute(self, query):
        """Runs one statement, as it is, on a cursor of its own, and returns the cursor with the
        result (if any) on it; a failed statement's cursor is closed and its error raised
        unchanged."""
        self.prepare_statement(query)
        if os.environ.get("MARLIX_SHOW_SQL", "").lower() == "true":
            marlix_logger.info(
                "*********** run redshift query ************\n"
                + query
                + "\n*********** DONE run redshift query ************"
            )
        cursor = self._connection.cursor()
        try:
            cursor.execute(query)
        except BaseException:
            cursor.close()
            raise
        return cursor

    def run_query_no_results(self, query):
        # A statement's failure for one of its values (an INSERT ... SELECT of a value that does
        # not convert) is passed on as pandas' or a coded error, as a fetch's is.
        self.translating_errors(lambda statement: self._execute(statement).close(), query)

    def outside_users_transaction(self):
        # The client keeps the server's transaction state of its last statement.
        return getattr(self._connection, "in_transaction", True) is False

    def writing_atomically(self):
        return self._transaction()

    @contextlib.contextmanager
    def _transaction(self):
        # The connection is in autocommit mode: a block of statements is a transaction of its
        # own, begun and ended by statements.
        self.run_query_no_results("BEGIN")
        try:
            yield
        except BaseException:
            self.run_query_no_results("ROLLBACK")
            raise
        self.run_query_no_results("COMMIT")

    def _fetch_rows_untranslated(self, query):
        cursor = self._execute(query)
        try:
            description = _described_columns(cursor)
            return (_bytes_of_varbyte(cursor.fetchall(), description) if description is not None else []), description
        finally:
            cursor.close()

    def _fetch_arrays(self, query, objects=frozenset()):
        cursor = self._execute(query)
        try:
            description = _described_columns(cursor)
            if description is None:
                return None
            rows = _bytes_of_varbyte(cursor.fetchall() or (), description)
        finally:
            cursor.close()
        columns = []
        for i, column in enumerate(description):
            values = np.fromiter((row[i] for row in rows), dtype=object, count=len(rows))
            if column.type_code == _NUMERIC_OID and _whole_past_doubles(values):
                # Whole numbers past 2**53 (uint64, held in DECIMAL(20)) stay exact, as Python's
                # ints, where the family's doubles would round them.
                columns.append(np.array([None if v is None else int(v) for v in values], dtype=object))
                continue
            if column.type_code == _SUPER_OID:
                # The client hands SUPER over as its JSON text: lists, and the records the
                # dialect writes for Python objects, read back as those.
                values = np.array([json.loads(v) if isinstance(v, str) else v for v in values] + [None], dtype=object)[:-1]
                columns.append(_column(values, _JSON_OID, _FETCH_TIME_ZONE))
                continue
            columns.append(_column(values, column.type_code, _FETCH_TIME_ZONE, column.name in objects))
        return description, columns, len(rows)

    def columns_in_node_dtypes(self, statement, columns, node_dtypes, convert):
        # A fetched column of values of several kinds (row labels among them, which the plan
        # gives no dtype here) or of intervals (pd.cut's categories) comes as the JSON texts of
        # the tagged records the dialect writes, which read back as the values they stand for.
        # A column of texts is the user's texts, whatever they begin with.
        for name, values in columns.items():
            dtype = node_dtypes.get(name)
            if dtype is None or holds_several_kinds(dtype) or holds_intervals(dtype):
                texts = values if isinstance(values, pandas.Series) else pandas.Series(values, dtype=object, copy=False)
                columns[name] = decode_tagged_texts(texts, MarlixError.POSTGRES_CANNOT_DESERIALIZE_JSON_OBJECT)
        return super().columns_in_node_dtypes(statement, columns, node_dtypes, convert)

    def table_exists(self, table_name):
        probe = self._dialect.generate_read_table_metadata_statement(table_name)
        try:
            self._fetch(probe)
        except redshift_client().Error:
            return False
        return True

    # --- reading tables ---------------------------------------------------------------

    def get_temp_table_metadata(self, table_name):
        # A later read of a table asks the tests for a NULL of its last read beside the columns,
        # in one statement; outside the user's transaction only, which a statement failing for a
        # column gone since would abort (Redshift has no savepoint).
        tested = self.null_tests_of_an_earlier_read(table_name)
        if tested and table_name not in self._probed_columns and self.outside_users_transaction():
            statement = self._dialect.generate_read_probe(self.table_probed_by_read(table_name), list(tested))
            try:
                rows, description = self._fetch_rows_untranslated(statement)
            except redshift_client().ProgrammingError as error:
                if _classified(error) is not _error_kinds()["MissingObjectError"]:
                    raise
                # A column tested before has gone (or been renamed): the table is read afresh.
                self.forget_null_tests_of(table_name)
            else:
                # (whether it has a row, a flag per test, the table's columns).
                width = 1 + len(tested)
                self.note_first_row_read(table_name, bool(rows[0][0]))
                self.note_nulls_read(table_name, {name: bool(flag) for name, flag in zip(tested, rows[0][1:width])})
                self._probed_columns[table_name] = description[width:]
        return super().get_temp_table_metadata(table_name)

    def materialize_table(self, table_name, materialized_table_name):
        # A numbered copy, made with the first statement that needs the rows' order: Redshift
        # keeps no row address that would order a table read in place. It is one of this
        # connection's temporary tables, named as they are.
        copy = SQLConnection.materialize_table(self, table_name, materialized_table_name)
        self.note_temporary_table(copy)
        return copy

    def copies_follow_their_tables(self):
        # Redshift tells no user cheaply and exactly when a table last changed (SVV_TABLE_INFO,
        # STV_TBL_PERM and STL_COMMIT_STATS are its superusers', PG_STATISTIC_INDICATOR's
        # counts are approximate, SYS_QUERY_HISTORY shows a user's own statements only): the
        # copy of a table is made afresh for each statement that reads it. The DROP and the
        # CREATE go as statements of their own: the client sends every execute as a prepared
        # statement, which holds one command only.
        return True

    def reads_followed_tables_in_any_order(self):
        # The copy is remade (DROP, then CREATE ... AS with ROW_NUMBER()) for each statement
        # that reads it: the read and a statement that needs no row positions read the table
        # itself.
        return True

    def table_row_order(self, table_name):
        return SQLConnection.table_row_order(self, table_name)

    def orders_by_row_id(self, table_name):
        return False

    # --- uploads ----------------------------------------------------------------------

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_df, order_column_name):
        """Creates the temporary table `table_name` holding the frame's rows and returns its
        name: literal INSERT statements of 1000 rows, and a commit after them. With an
        order-column name the rows' positions 0, 1, ... are sent as data in that column and in
        the row-label column (identity values are neither consecutive nor in insertion order
        on Redshift)."""
        frame = pandas_df
        if order_column_name is not None:
            frame = pandas_df.copy(deep=False)
            positions = np.arange(len(frame), dtype=np.int64)
            frame[order_column_name] = positions
            if __MARLIX_ROW_LABELS_COLUMN_NAME__ not in frame.columns and order_column_name != __MARLIX_ROW_LABELS_COLUMN_NAME__:
                frame[__MARLIX_ROW_LABELS_COLUMN_NAME__] = positions
        # Redshift has no arrays: a column of lists of texts is held in a text, as the dialect
        # holds a split's pieces, which the fetch reads back as lists.
        lists_of_text = [
            position
            for position in range(frame.shape[1])
            if frame.dtypes.iloc[position] == np.dtype(object)
            and kind_of_lists(frame.iloc[:, position]) is LISTS_OF_TEXT_DTYPE
        ]
        if lists_of_text:
            frame = frame.copy(deep=False)
            marks = self._dialect.text_list_marks()
            for position in lists_of_text:
                held = text_holding_lists(frame.iloc[:, position], *marks)
                frame.isetitem(position, pandas.Series(held, dtype=object, index=frame.index))
        column_names = [str(name) for name in frame.columns]
        for position, name in enumerate(column_names):
            refuse_times_of_day(frame.iloc[:, position], name)
        # Bytes, decimals and dates are stored in types of their own, which the client reads
        # back as those objects; an object column of booleans (and missing values) as booleans.
        held, scales = _held_types(frame)
        table_types = [_stored_dtype(frame.iloc[:, i], dtype) for i, dtype in enumerate(frame.dtypes)]
        create = self._dialect.generate_create_upload_table_command(table_name, column_names, table_types, held, scales)
        prefix = (
            f"INSERT INTO {self._dialect.format_table_name(table_name)} "
            f"({', '.join(self.format_names_list(column_names))}) VALUES "
        )
        # Rendered in full before anything is sent: a value that cannot be written leaves the
        # database untouched.
        rows = self._render_rows(frame, False)
        self._result_cache.note_own_table(table_name)
        try:
            self.run_query_no_results(create)
            for block in tuple_block(rows, UPLOAD_BLOCK_ROWS):
                self.run_query_no_results(prefix + ", ".join(block))
        finally:
            self._connection.commit()
        self.note_uploaded_dtypes(table_name, frame.dtypes)
        return table_name


__all__ = ["MarlixRedshiftConnection", "redshift_client"]
