"""The PostgreSQL engine connection: runs the SQL of query-tree nodes through the user's own
psycopg connection and turns results into pandas frames.

The connection belongs to the user, and so does any transaction they have open on it: every
statement of this engine is a transaction of its own when none is open (run in autocommit mode,
or inside `connection.transaction()` where the connection begins its transactions with
characteristics of its own) and runs in a savepoint inside the user's transaction otherwise.
The engine therefore never commits nor rolls back work that it did not start.
"""

import datetime
import itertools
import logging
import math
import os
from collections import OrderedDict
from operator import itemgetter
from typing import NamedTuple

import numpy as np
import pandas
import psycopg
from psycopg.types.json import Jsonb
from psycopg.types.numeric import FloatDumper, FloatLoader

from marlix.core.common import (
    DATES_DTYPE,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    holds_booleans_as_objects,
    missing_shown_as,
    objects_stored_as,
    typed_objects_dtype,
    truth_values_of_numbers,
    typed_objects_made,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree import RowNumberNode
from marlix.core.query_tree.leaves import LeafNode
from marlix.core.query_tree.magnitudes import READ_MAGNITUDE_BOUND
from marlix.core.query_tree.select_nodes import PositionSliceNode, over_rows_of, row_count_sql, row_id_selection_below
from marlix.core.sql_connection import SQLConnection
from marlix.core.sql_connection.conversion import (
    decode_tagged_object,
    refuse_times_of_day,
    refuse_timestamps_beyond_nanoseconds,
    tagged_list,
    tuple_block,
)
from marlix.core.sql_connection.execution import whole_numbers_as_objects
from marlix.core.query_tree.base import UNCONFIRMED
from marlix.engines.postgres.postgres_dialect import postgres_dialect

marlix_logger = logging.getLogger(__name__)

# Rows per INSERT statement of an upload.
UPLOAD_BLOCK_ROWS = 10000

# The ranges of addresses a run of positions over a table read in place is taken from.
_ROW_ID_STEPS = 4
# A page number past the last page of any table (PostgreSQL numbers pages with 32 bits, the
# largest of them meaning none).
_PAGES_BEYOND_ANY = 2**32 - 1

_IDLE = psycopg.pq.TransactionStatus.IDLE
_IN_TRANSACTION = psycopg.pq.TransactionStatus.INTRANS
_IN_FAILED_TRANSACTION = psycopg.pq.TransactionStatus.INERROR

# The savepoint a statement runs in inside the user's transaction. The server takes the latest
# savepoint of a name, so a savepoint of the user's of the same name is left alone.
_SAVEPOINT = "SAVEPOINT marlix_statement"
_RELEASE_SAVEPOINT = "RELEASE SAVEPOINT marlix_statement"
_ROLLBACK_TO_SAVEPOINT = "ROLLBACK TO SAVEPOINT marlix_statement"

# How many of its latest queries a connection remembers, to prepare one it runs again.
_QUERIES_REMEMBERED = 256

# The server's refusal to run a prepared statement whose table changed the columns it gives.
_STALE_PLAN = "cached plan must not change result type"

# The columns of the dialect's row-order probe: (row count, count beyond, read in place,
# version, rows a page, text order (two), whether it has a row, the columns declared NOT NULL,
# the nullable columns tested for a NULL and those holding one or a float beyond the bound, the
# float columns tested against the bound), the table's own columns after them.
_PROBE_WIDTH = 12
_PROBE_IN_PLACE = 2
_PROBE_VERSION = 3
_PROBE_ROWS_PER_PAGE = 4
_PROBE_UNORDERED_TEXT = 5
_PROBE_DEFAULT_TEXT_ORDER = 6
_PROBE_HAS_ROWS = 7
_PROBE_NOT_NULL = 8
_PROBE_TESTED_FOR_NULL = 9
_PROBE_HOLDING_NULL = 10
_PROBE_TESTED_FOR_BOUND = 11

_RESERVED_COLUMNS = {__MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__}

# What pandas holds for each kind of PostgreSQL column, by the type's OID; every other type
# (text, dates, arrays, JSON, ...) comes back as Python objects.
_COLUMN_KINDS = {
    16: "bool",
    20: "int",  # bigint
    21: "int",  # smallint
    23: "int",  # integer
    26: "int",  # oid
    700: "float",  # real
    701: "float",  # double precision
    1700: "float",  # numeric, loaded as float
    1114: "timestamp",
    1184: "timestamptz",
    1186: "interval",
    1082: "date",
    114: "json",
    3802: "json",  # jsonb
}

# real and double precision.
_DOUBLE_OIDS = frozenset({700, 701})

# Numbers the server stores narrower than pandas reads them: a read widens them, so that
# arithmetic is done in the 64 bits the frame shows (SMALLINT + SMALLINT overflowed at 32767,
# REAL * REAL rounded to single precision). A single-precision number is read as pandas' read
# gives it: the double of the shortest text the server prints for it (0.1, not 0.10000000149...).
_AS_PRINTED = "float64 as printed"
_NARROW_TYPES = {21: "int64", 23: "int64", 700: _AS_PRINTED}
# Text the database orders by a language's rules ("a" < "B" < "b") is read as text ordered by
# code point, as pandas orders it ("B" < "a"): sorts, comparisons, extremes and sorted groups
# of it then follow pandas whatever the database's locale.
_IN_CODE_POINT_ORDER = "text in code point order"

# Results of up to this many rows have their datetimes counted by Python's own arithmetic;
# larger ones go through pandas' parser, which costs less past a few rows. Zoned datetimes ask
# their zone for its offset one by one: the parser costs less past a few dozen of them.
_FEW_ROWS = 1000
_FEW_ZONED_ROWS = 64
_EPOCH = datetime.datetime(1970, 1, 1)
_EPOCH_UTC = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_MICROSECOND = datetime.timedelta(microseconds=1)
# The microseconds since the epoch of the first and the last datetime nanoseconds hold.
_FIRST_NANOSECOND_MICROS = pandas.Timestamp.min.ceil("us").value // 1000
_LAST_NANOSECOND_MICROS = pandas.Timestamp.max.floor("us").value // 1000
_NAT = np.iinfo(np.int64).min

# Zoned timestamps are fetched in UTC, as pandas.read_sql gives them, whatever the session's
# zone; a plan that converts them says in its dtype which zone it wants.
_FETCH_TIME_ZONE = "UTC"


def _nominal_dtype(type_code, time_zone):
    """The dtype of a column of this type when it holds no missing value."""
    kind = _COLUMN_KINDS.get(type_code)
    if kind == "bool":
        return np.dtype("bool")
    if kind == "int":
        return np.dtype("int64")
    if kind == "float":
        return np.dtype("float64")
    if kind == "timestamp":
        return np.dtype("datetime64[ns]")
    if kind == "timestamptz":
        return pandas.DatetimeTZDtype("ns", time_zone)
    if kind == "interval":
        return np.dtype("timedelta64[ns]")
    if kind == "date":
        return DATES_DTYPE
    return np.dtype("object")


def _column(values, type_code, time_zone, as_objects=False):
    """One result column as pandas holds it, as an array: NULL becomes NaN in numbers (integers
    then turn into floats, unless `as_objects`: a column the plan holds as objects keeps its
    whole numbers, and None) and NaT in datetimes, and stays None among objects (booleans then turn into
    objects). Numbers go straight into NumPy arrays, which read None as NaN in floats."""
    kind = _COLUMN_KINDS.get(type_code)
    if kind == "json":
        # The records the dialect writes for Python objects (intervals) read back as those objects.
        values = [decode_tagged_object(value, MarlixError.POSTGRES_CANNOT_DESERIALIZE_JSON_OBJECT) for value in values]
    if kind == "int":
        try:
            return np.array(values, dtype="int64")
        except TypeError:
            # A NULL: the column is float64, or objects of whole numbers beside None (pandas'
            # missing value among objects, as the other engines fetch it).
            if as_objects:
                return whole_numbers_as_objects(values)
    if kind in ("int", "float"):
        doubles = np.array(values, dtype="float64")
        if kind == "float" and len(doubles) and np.nanmax(doubles, initial=0) > 2**53:
            return _whole_numbers_kept(values, doubles)
        return doubles
    if kind == "bool" and None not in values:
        return np.array(values, dtype="bool")
    # The values stay in an array of objects as they are: NumPy asked to make one of a list
    # looks into every value first (seconds for a column of datetimes).
    if not isinstance(values, np.ndarray):
        values = np.fromiter(values, dtype=object, count=len(values))
    if (kind == "timestamp" and len(values) <= _FEW_ROWS) or (kind == "timestamptz" and len(values) <= _FEW_ZONED_ROWS):
        nanoseconds = _few_datetimes_as_nanoseconds(values, _EPOCH if kind == "timestamp" else _EPOCH_UTC)
        if nanoseconds is not None and kind == "timestamp":
            return nanoseconds
        if nanoseconds is not None:
            return pandas.arrays.DatetimeArray(nanoseconds, dtype=pandas.DatetimeTZDtype("ns", time_zone))
    try:
        if kind == "timestamp":
            return pandas.to_datetime(values).to_numpy(dtype="datetime64[ns]")
        if kind == "timestamptz":
            return pandas.to_datetime(values, utc=True).tz_convert(time_zone).array
        if kind == "interval":
            return pandas.to_timedelta(values).to_numpy(dtype="timedelta64[ns]")
    except (pandas.errors.OutOfBoundsDatetime, pandas.errors.OutOfBoundsTimedelta, OverflowError):
        # Beyond what nanoseconds can hold: pandas keeps such values as objects.
        pass
    return values


def _carried_by_row_id(node):
    """The columns a run of a selection's rows taken by row id carries (see
    `RowIdSelectionNode`): the row labels but for the order values, the data columns and the
    markers of made NULLs."""
    order = node.get_order_column_name()
    carried = [name for name in node.get_row_labels_column_names() if name != order]
    return carried + list(node.get_column_names()) + node.markers_by_row_id()


class _NumericLoader(FloatLoader):
    """NUMERIC as a double, as pandas reads it, but a whole number of more digits than a double
    holds exactly (uint64 past 2**53, held in NUMERIC(20)) as Python's int."""

    def load(self, data):
        if len(data) > 15:
            text = bytes(data)
            if text.isdigit():
                return int(text)
        return super().load(data)


def _whole_numbers_kept(values, doubles):
    """A NUMERIC column one of whose values is past 2**53: Python's ints (see _NumericLoader)
    where every value is whole, which the plan's dtype then takes exactly (see
    exact_with_node_dtype); the doubles otherwise."""
    if not all(isinstance(value, int) or (value is not None and value.is_integer()) for value in values):
        return doubles
    return np.fromiter((int(value) for value in values), dtype=object, count=len(values))


def exact_with_node_dtype(column, node_dtype):
    """The column in the plan's dtype (see _with_node_dtype), and whole numbers past 2**53 read
    as Python's ints in the plan's integer or float dtype, exactly."""
    if (
        column.dtype == object
        and isinstance(node_dtype, np.dtype)
        and node_dtype.kind in "iuf"
        and len(column)
        and all(isinstance(value, int) for value in column)
    ):
        if node_dtype.kind == "f":
            return column.astype(node_dtype)
        # Past the dtype's range the bits wrap around, as NumPy's sums do.
        bits = np.array([value % 2**64 for value in column], dtype=np.uint64)
        wrapped = bits if node_dtype.kind == "u" else bits.view(np.int64)
        return pandas.Series(wrapped.astype(node_dtype), index=column.index, name=column.name, copy=False)
    return _with_node_dtype(column, node_dtype)


def _few_datetimes_as_nanoseconds(values, epoch):
    """Datetimes of the client (None where missing), naive or zoned as `epoch` is, as
    nanoseconds since the epoch (NaT where missing); None where one is beyond what nanoseconds
    hold (pandas keeps such values as objects)."""
    micros = [None if value is None else (value - epoch) // _MICROSECOND for value in values]
    present = [count for count in micros if count is not None]
    if present and (min(present) < _FIRST_NANOSECOND_MICROS or max(present) > _LAST_NANOSECOND_MICROS):
        return None
    numbers = [_NAT if count is None else count * 1000 for count in micros]
    return np.array(numbers, dtype=np.int64).view("datetime64[ns]")


def _with_node_dtype(column, node_dtype):
    """The column in the dtype that the plan promised, where the database gave another.

    The database widens: integer sums are NUMERIC, loaded as floats, and a zoned timestamp
    comes back in the session's zone. Missing values keep an integer column float64 and a
    boolean column object, as in pandas."""
    if isinstance(node_dtype, type) and issubclass(node_dtype, np.generic):
        # A plan may record a NumPy scalar type (np.bool_, np.int64) as a column's dtype.
        node_dtype = np.dtype(node_dtype)
    shown = missing_shown_as(node_dtype)
    if shown is not None:
        return column.astype(object).where(column.notna(), shown)
    if isinstance(node_dtype, pandas.DatetimeTZDtype):
        if isinstance(column.dtype, pandas.DatetimeTZDtype):
            return column.dt.tz_convert(node_dtype.tz)
        return column
    if not isinstance(node_dtype, np.dtype) or column.dtype == node_dtype:
        return column
    kind, column_kind = node_dtype.kind, column.dtype.kind
    if kind == "O" and column_kind in "iufb":
        # The plan holds these numbers in an object column, as pandas does for a row of
        # booleans beside numbers; booleans with missing values compared as numbers (their
        # extremes) come back as numbers.
        if holds_booleans_as_objects(node_dtype) and column_kind != "b":
            return truth_values_of_numbers(column)
        return column.astype(object)
    if kind == "m" and column_kind in "if":
        # A span computed by datetime arithmetic is a count of nanoseconds.
        return pandas.to_timedelta(column, unit="ns").astype(node_dtype)
    if kind == "M" and column_kind == "O":
        refuse_timestamps_beyond_nanoseconds(column)
    if kind in "mM":
        return column.astype(node_dtype) if column_kind == kind else column
    if kind == "f" and column_kind == "O" and column.isna().all():
        # A column of NULLs only (a boolean one, whose values all took NaN) comes back as Nones.
        return column.astype(node_dtype)
    if kind not in "iufb" or column_kind not in "iufb":
        return column
    if kind in "iu" and column_kind == "f":
        # Integer sums and the like come back as NUMERIC, loaded as floats: whole numbers are
        # integers again, but a float column is never narrowed where that would change values.
        values = column.to_numpy()
        if not (np.isfinite(values).all() and (values == np.round(values)).all()):
            return column
    return column.astype(node_dtype)


class _SignedZeroFloatDumper(FloatDumper):
    """Writes -0.0 as a float8 literal: the client writes it as the number -0.0, which the
    server reads as a NUMERIC zero and stores without its sign."""

    def quote(self, obj):
        if obj == 0 and math.copysign(1.0, obj) < 0:
            return b"'-0'::float8"
        return super().quote(obj)


def _stored_dtype(column, dtype):
    """The dtype whose database type stores `column` (see `objects_stored_as`)."""
    stored = objects_stored_as(column) if dtype == np.dtype(object) else None
    return dtype if stored is None else stored


def _holds_lists(values):
    """Whether a column's values are lists (and missing values), at least one."""
    present = [value for value in values if value is not None]
    return bool(present) and all(isinstance(value, list) for value in present)


def _json_list(items):
    """A list as JSON holds it: the tagged record of one whose floats JSON has no number for
    (NaN, infinities), which the fetch reads back."""
    finite = all(math.isfinite(item) for item in items if isinstance(item, float))
    return items if finite else tagged_list(items)


def _copies_as_text(column, values):
    """Whether a column's values, as `_column_values` gives them, are written by COPY as its
    INSERT would write them: each of the Python type whose text the column's type reads (a
    value of another type, cast by an INSERT, could read back otherwise)."""
    dtype = column.dtype
    if isinstance(dtype, pandas.DatetimeTZDtype) or (isinstance(dtype, np.dtype) and dtype.kind in "iufbM"):
        return True
    if dtype != np.dtype(object):
        return False
    kinds = {type(value) for value in values if value is not None}
    return kinds <= {str} or kinds == {bool}


# The binary COPY format: a signature, flags and a header extension length, then the rows,
# then a trailer of -1 (PostgreSQL's documentation of COPY, "Binary Format").
_BINARY_COPY_HEADER = b"PGCOPY\n\xff\r\n\x00" + b"\x00\x00\x00\x00" + b"\x00\x00\x00\x00"
_BINARY_COPY_TRAILER = b"\xff\xff"
# The dtypes whose values are the bytes of their database type (BIGINT, DOUBLE PRECISION,
# BOOLEAN), big-endian, as binary COPY reads them.
_BINARY_COPY_TYPES = {np.dtype("int64"): ">i8", np.dtype("float64"): ">f8", np.dtype("bool"): "u1"}


_BINARY_COPY_BLOCK_ROWS = 500_000


def _binary_copy_rows(frame):
    """The frame's rows in PostgreSQL's binary COPY format, in blocks of bytes, when every
    column is of a dtype whose values are stored as their own bytes (64-bit integers and
    floats, booleans: NaN is a missing value, written NULL); None otherwise."""
    if not len(frame) or not frame.shape[1] or any(dtype not in _BINARY_COPY_TYPES for dtype in frame.dtypes):
        return None
    blocks = (_binary_copy_block(frame.iloc[start : start + _BINARY_COPY_BLOCK_ROWS])
              for start in range(0, len(frame), _BINARY_COPY_BLOCK_ROWS))  # fmt: skip
    return itertools.chain([_BINARY_COPY_HEADER], blocks, [_BINARY_COPY_TRAILER])


def _binary_copy_block(frame):
    """Rows of binary COPY: each its field count, then for each field its length (-1 for NULL)
    and its bytes. Rows differ in length by their NULLs, so the fields are written where the
    rows' lengths put them, a column at a time."""
    rows, width = frame.shape
    fields = []
    for position in range(width):
        column = frame.iloc[:, position]
        present = column.notna().to_numpy()
        data = column.to_numpy().astype(_BINARY_COPY_TYPES[column.dtype]).view(np.uint8).reshape(rows, -1)
        fields.append((present, data))
    sizes = 2 + sum(4 + present * data.shape[1] for present, data in fields)
    starts = np.concatenate(([0], np.cumsum(sizes)[:-1]))
    out = np.empty(int(sizes.sum()), dtype=np.uint8)

    def put(at, values):
        out[at[:, None] + np.arange(values.shape[1])] = values

    put(starts, np.full(rows, width, dtype=">i2").view(np.uint8).reshape(rows, 2))
    at = starts + 2
    for present, data in fields:
        lengths = np.where(present, data.shape[1], -1).astype(">i4").view(np.uint8).reshape(rows, 4)
        put(at, lengths)
        put(at[present] + 4, data[present])
        at = at + 4 + present * data.shape[1]
    return out.tobytes()


def _column_values(column):
    """A column's cells as Python objects the client can write: every missing value (None,
    NaN, NaT, NA) becomes None, NumPy scalars become Python ones."""
    missing = column.isna().to_numpy()
    return [
        None if is_missing else (value.item() if isinstance(value, np.generic) else value)
        for value, is_missing in zip(column.to_numpy(dtype=object), missing)
    ]


def _refuse_text_with_nul(column):
    """PostgreSQL holds no NUL character in a text: a column holding one is refused, as the
    dialect refuses such a text in a statement."""
    for value in column:
        if isinstance(value, str) and "\x00" in value:
            raise make_exception(
                NotImplementedError,
                MarlixError.STR_VALUE_NOT_SUPPORTED,
                f"PostgreSQL cannot hold the NUL character (\\x00) in a text value: {value[:60]!r}",
            )


class _ResultColumn(NamedTuple):
    name: str
    type_code: int


def _result_columns(cursor):
    """The name and type OID of each column of the cursor's result, None without a result set.
    The client's own descriptions look each type up, each time they are asked for: several
    times what a small result's fetch costs besides."""
    result = cursor.pgresult
    if result is None or not (result.nfields or result.status == psycopg.pq.ExecStatus.TUPLES_OK):
        return None
    encoding = cursor.connection.info.encoding
    return [_ResultColumn(result.fname(i).decode(encoding), result.ftype(i)) for i in range(result.nfields)]


class MarlixPostgreSQLConnection(SQLConnection):
    """A `SQLConnection` over the user's psycopg (version 3) connection."""

    # The system's own columns, left out of a table's metadata.
    _reserved_columns = _RESERVED_COLUMNS
    # How each narrow type of the server is read (see _NARROW_TYPES).
    _narrow_types = _NARROW_TYPES
    # psycopg hands an integer column with a NULL over as ints beside None, which `_column`
    # makes floats unless the plan holds the column as objects.
    hands_whole_numbers_beside_missing_as_floats = True
    # The fields of a tagged record, read as JSONB.
    compares_values_of_several_kinds = True

    # The class of data exceptions: a failed cast, a text that holds no number or datetime.
    _value_conversion_errors = (psycopg.DataError,)
    _out_of_range_errors = (psycopg.errors.NumericValueOutOfRange,)
    _missing_object_errors = (psycopg.errors.UndefinedTable, psycopg.errors.UndefinedColumn, psycopg.errors.UndefinedFunction)
    column_in_node_dtype = staticmethod(exact_with_node_dtype)
    csv_load_refusal = "Marlix Internal Error: PostgreSQL read_csv not implemented"

    def __init__(self, connection, dialect=None):
        # Each connection gets a dialect of its own unless it is given one.
        super().__init__(connection, postgres_dialect() if dialect is None else dialect)

    def initialize(self, connection, dialect):
        # The user's tables read where they are, by name, with the version of each that its
        # last read saw (None where a read cannot tell).
        self._read_in_place = set()
        self._read_versions = {}
        # The columns of a table read in place, as its read probe found them, until the read
        # takes them.
        self._probed_columns = {}
        # The last answer of each table's read probe (its rows and column descriptions), which a
        # read of the same version takes again (see `_read_probe_answer`).
        self._probe_answers = {}
        # Per table, the columns read in another form than they are stored in: numbers stored
        # narrower than the 64-bit ones pandas reads them as, and text the database orders
        # otherwise than by code point, as pandas orders it.
        # Per table, the columns of text the database orders otherwise than by code point, as
        # its read found them, until the read takes them.
        self._unordered_text = {}
        # Whether the database's default collation orders text by code point, once a probe found
        # it out.
        self._default_in_code_point_order = None
        # The rows a page of a table read in place, from its statistics, by name.
        self._read_densities = {}
        self._read_has_rows = {}
        # The tables read in place whose read probe found their version and over which no
        # statement has run since but the probes of their plans (see `probe_version`).
        self._fresh_reads = set()
        self._asking_probe = False
        # The columns a table read in place declares NOT NULL, as its read probe found them.
        self._read_not_null = {}
        # Per table read in place, (its version, stored column name -> whether it holds a NULL)
        # for the columns the read probe of that version tested, and the float columns it found
        # finite and within READ_MAGNITUDE_BOUND.
        self._read_nulls = {}
        self._read_bounds = {}
        # The latest queries run, to prepare one the second time it runs (see `_prepares`), and
        # those that must not be prepared again, by the hashes of their texts.
        self._queries_seen = OrderedDict()
        self._queries_unprepared = set()
        # NUMERIC values are loaded as floats on the engine's own cursors only (see
        # `_new_cursor`): the user's connection keeps loading them as the user set it up.
        return None

    def _new_cursor(self, cursor_class=None):
        cursor = self._connection.cursor() if cursor_class is None else cursor_class(self._connection)
        cursor.adapters.register_loader("numeric", _NumericLoader)
        return cursor

    def execute(self, tree_node):
        self.run_query_and_return_results(tree_node.generate_sql())

    # --- statements -------------------------------------------------------------------

    def _execute(self, query):
        """Runs one statement and returns its cursor, open, with the result (if any) on it.

        The statement runs in its own transaction, or in a savepoint when the user has a
        transaction open; a failed statement is rolled back to where it began and its error
        raised unchanged, and the connection stays usable."""
        self.prepare_statement(query)
        if os.environ.get("MARLIX_SHOW_SQL", "").lower() == "true":
            marlix_logger.info(
                "*********** run postgres query ************\n"
                + query
                + "\n*********** DONE run postgres query ************"
            )
        cursor = self._new_cursor()
        statement = query.strip()
        if not statement.endswith(";"):
            statement += ";"
        try:
            try:
                self._run(cursor, statement, self._prepares(statement))
            except psycopg.errors.FeatureNotSupported as error:
                if _STALE_PLAN not in str(error):
                    raise
                # The statement was prepared over a table since changed to give other columns
                # (by another session, say): it runs unprepared from now on.
                self._queries_unprepared.add(hash(statement))
                self._run(cursor, statement, False)
        except BaseException:
            cursor.close()
            raise
        return cursor

    def _run(self, cursor, statement, prepare):
        connection = self._connection
        status = connection.info.transaction_status
        if status == _IN_TRANSACTION and not prepare:
            self._run_in_savepoint(cursor, statement)
        elif status != _IDLE:
            # Inside the user's transaction: a savepoint, to which a failed statement is rolled
            # back, the user's transaction going on. A prepared statement is run on its own
            # (the query that holds its savepoint too would be planned each time, which costs
            # more than the savepoint's two round trips).
            with connection.transaction():
                cursor.execute(statement, prepare=prepare)
        elif connection.autocommit:
            # Outside any transaction in autocommit mode, a statement is a transaction of its
            # own: a BEGIN and a COMMIT around it cost two more round trips and change nothing.
            cursor.execute(statement, prepare=prepare)
        elif connection.isolation_level is None and connection.read_only is None and connection.deferrable is None:
            # A connection that would begin a transaction of the server's defaults runs the
            # statement in autocommit mode for that statement alone: the same transaction of
            # its own, without those two round trips. Its results are on the cursor already.
            connection.autocommit = True
            try:
                cursor.execute(statement, prepare=prepare)
            finally:
                if connection.info.transaction_status == _IDLE:
                    # (A connection that broke keeps the mode: it runs nothing more.)
                    connection.autocommit = False
        else:
            with connection.transaction():
                cursor.execute(statement, prepare=prepare)

    def outside_users_transaction(self):
        # The client tells the server's transaction state after each statement (UNKNOWN once
        # the connection is closed or broken).
        status = self._connection.info.transaction_status
        return None if status == psycopg.pq.TransactionStatus.UNKNOWN else status == _IDLE

    def writing_atomically(self):
        # The client's own transaction block: a transaction of its own outside the user's, a
        # savepoint inside it (the statements run in it take savepoints of their own within).
        return self._connection.transaction()

    def _run_in_savepoint(self, cursor, statement):
        """Runs a statement that is not prepared inside the user's transaction in a savepoint of
        its own. The savepoint, the statement and the release go as three statements of one
        pipeline, answered together: one round trip, where a savepoint of the client's takes one
        for each. The server runs the savepoint before it reads the statement, so a statement
        that fails, even one it cannot parse, is rolled back to it, and the user's transaction
        goes on as it was (a savepoint sent in one text with the statement was never made when
        the text did not parse, and the rollback to it then failed too)."""
        connection = self._connection
        if not psycopg.Pipeline.is_supported():
            with connection.transaction():
                cursor.execute(statement, prepare=False)
            return
        with connection.cursor() as marks:
            try:
                with connection.pipeline():
                    marks.execute(_SAVEPOINT, prepare=False)
                    cursor.execute(statement, prepare=False)
                    marks.execute(_RELEASE_SAVEPOINT, prepare=False)
            except BaseException:
                if connection.info.transaction_status == _IN_FAILED_TRANSACTION:
                    connection.execute(f"{_ROLLBACK_TO_SAVEPOINT}; {_RELEASE_SAVEPOINT}", prepare=False)
                raise

    def _prepares(self, statement):
        """Whether to prepare a query: yes the second time it runs (a program run again, the
        probe of a table read again), for the server plans our statements for longer than it
        runs a small result's; None (the client's own rule) for other statements, and where the
        user's connection prepares nothing; False for a query whose prepared form failed.

        Without parameters, a prepared statement runs its one plan each time; the server plans
        it again where a table it reads changed."""
        if self._connection.prepare_threshold is None or not statement[:6].upper().startswith(("SELECT", "WITH")):
            return None
        key = hash(statement)
        if key in self._queries_unprepared:
            return False
        seen = self._queries_seen
        if key in seen:
            seen.move_to_end(key)
            return True
        seen[key] = None
        if len(seen) > _QUERIES_REMEMBERED:
            seen.popitem(last=False)
        return None

    def _fetch_rows(self, query):
        """The statement's rows as the client gives them, and its column descriptions: for the
        probes of a read, whose few values a frame would only cost time to build. A probe of a
        plan (its count) meets the plan's failures as its fetch does."""
        return self.translating_errors(self._fetch_rows_untranslated, query)

    def _fetch_rows_untranslated(self, query):
        with self._execute(query) as cursor:
            return cursor.fetchall(), _result_columns(cursor)

    def _fetch(self, query, objects=frozenset()):
        """The statement's result: (frame, nominal dtypes), or None without a result set (the
        columns named in `objects` as the plan's objects, see `_column`)."""
        fetched = self._fetch_arrays(query, objects)
        if fetched is None:
            return None
        description, columns, count = fetched
        self.note_fetched_doubles(column.name for column in description if column.type_code in _DOUBLE_OIDS)
        names = [column.name for column in description]
        # Arrays, not series: a frame of series aligns each one on its index first. Columns of
        # distinct names are keyed by them, which saves setting the labels afterwards.
        index = pandas.RangeIndex(count)
        if names and len(set(names)) == len(names):
            frame = pandas.DataFrame(dict(zip(names, columns)), index=index, copy=False)
        else:
            frame = pandas.DataFrame(dict(enumerate(columns)), index=index, copy=False)
            frame.columns = names
        return frame, [_nominal_dtype(column.type_code, _FETCH_TIME_ZONE) for column in description]

    def _fetch_arrays(self, query, objects=frozenset()):
        """The statement's result as (column descriptions, one array a column as pandas holds
        it, row count), or None without a result set. The columns named in `objects` are held
        as objects by the plan (see `_column`)."""
        if not self._asking_probe:
            self._fresh_reads.clear()
        cursor = self._execute(query)
        try:
            description = _result_columns(cursor)
            if description is None:
                return None
            rows = cursor.fetchall()
        finally:
            cursor.close()
        # Each column is taken from the rows into an array of objects in one pass, as the values
        # are: a transposition of the rows by zip costs several times as much.
        columns = [
            _column(
                np.fromiter(map(itemgetter(i), rows), dtype=object, count=len(rows)),
                column.type_code,
                _FETCH_TIME_ZONE,
                column.name in objects,
            )
            for i, column in enumerate(description)
        ]
        return description, columns, len(rows)

    def _fetch_columns(self, query, objects=frozenset()):
        """The result of `query` as its columns by name, each an array as its frame would hold
        it (those named in `objects` as the plan's objects)."""
        description, columns, _ = self._fetch_arrays(query, objects)
        self.note_fetched_doubles(column.name for column in description if column.type_code in _DOUBLE_OIDS)
        return {column.name: values for column, values in zip(description, columns)}

    def run_query_and_return_results(self, query):
        frame = self._run_query_and_return_dataframe_uncached(query)
        # The values as the frame holds them (Timestamps, floats for NUMERIC), one tuple a row.
        return list(frame.itertuples(index=False, name=None))

    def _run_query_and_return_dataframe_uncached(self, query, objects=frozenset()):
        fetched = self.translating_errors(lambda text: self._fetch(text, objects), query)
        if fetched is None:
            return pandas.DataFrame()
        return fetched[0]

    # --- probes -----------------------------------------------------------------------

    def get_num_rows(self, tree_node):
        root = tree_node.get_root()
        if isinstance(root, PositionSliceNode) and root.limit() is not None:
            # A run of positions has as many rows as its input has up to its end, less those
            # before its start: the count reads at most that many rows of the input, in any
            # order, rather than the rows of the run put in order.
            end = root.offset() + root.limit()
            source = self._dialect.generate_subselect_expression(root.get_input_node().generate_sql())
            first = "SELECT * FROM " + source + " " + self._dialect.generate_limit_offset_clause(end, 0)
            rows, _ = self._fetch_rows(self._dialect.generate_select_count_star_statement(first))
            return max(min(int(rows[0][0]), end) - root.offset(), 0)
        rows, _ = self._fetch_rows(self.generate_row_count_statement(root))
        return int(rows[0][0])

    def get_temp_table_metadata(self, table_name):
        # A table's column types, not those of its first row: a NULL there must not turn an
        # integer column into a float one.
        # The read of a table in place found its columns with its probe.
        description = self._probed_columns.pop(table_name, None)
        if description is None:
            probed = self.table_probed_by_read(table_name)
            rows, description = self._fetch_rows(self._dialect.generate_read_table_metadata_statement(probed))
            self.note_first_row_read(table_name, bool(rows))
        # A table uploaded from a frame keeps the dtypes the database cannot: categories, and
        # the narrower sizes of numbers.
        uploaded = self.uploaded_dtypes(table_name)
        kept = [column for column in description if column.name not in self._reserved_columns]
        forms = {
            column.name: self._narrow_types[column.type_code]
            for column in kept
            if column.type_code in self._narrow_types and column.name not in uploaded
        }
        forms.update((name, _IN_CODE_POINT_ORDER) for name in self._unordered_text.pop(table_name, ()))
        self._read_forms[table_name] = forms
        dtypes = [uploaded.get(column.name, _nominal_dtype(column.type_code, _FETCH_TIME_ZONE)) for column in kept]
        if DATES_DTYPE in dtypes:
            typed_objects_made()
        return [column.name for column in kept], dtypes

    def generate_read_column(self, name, dtype=None):
        if dtype == _AS_PRINTED:
            return self._dialect.generate_float_as_printed(self.format_name(name))
        if dtype == _IN_CODE_POINT_ORDER:
            return self._dialect.generate_text_in_code_point_order(self.format_name(name))
        return super().generate_read_column(name, dtype)

    def generate_select_with_renamed_columns(
        self, table_name, column_list, renamed_column_list, non_renamed_columns, widened=None, read_from=None
    ):
        widened = dict(widened or {})
        for name, form in self._read_forms.get(table_name, {}).items():
            widened[name] = form if form in (_AS_PRINTED, _IN_CODE_POINT_ORDER) else widened.get(name, form)
        return super().generate_select_with_renamed_columns(
            table_name, column_list, renamed_column_list, non_renamed_columns, widened, read_from
        )

    def scan_version(self, table_name):
        # The version the table's last read found, with no statement: a frame's facts (its
        # dtypes, which of its columns hold a NULL) are those of the table as it was read, and
        # a read of the table changed since finds its new version.
        return self.table_version(table_name)

    def probe_version(self, table_name):
        # Only the read's probe of the table tells its version with no statement, and that
        # version holds for the plans built over the read until a statement computes one of
        # their answers: another session may commit into the table any time after, and a probe
        # asked then is asked afresh (a frame read before a write answers as the table is).
        return self.table_version(table_name) if table_name in self._fresh_reads else None

    def kept_probe_answer(self, statement, ask, across_copies=False):
        asking, self._asking_probe = self._asking_probe, True
        try:
            return super().kept_probe_answer(statement, ask, across_copies)
        finally:
            self._asking_probe = asking

    def probe_row(self, statement):
        rows, _ = self._fetch_rows(statement)
        return list(rows[0])

    def table_exists(self, table_name):
        probe = self._dialect.generate_read_table_metadata_statement(table_name)
        try:
            # The client's own error, untranslated: a table gone is an answer here.
            self._fetch(probe)
        except psycopg.Error:
            # The failed probe was rolled back to where it began; the connection stays usable.
            return False
        return True

    def get_last_table_update_time(self, table_name):
        # PostgreSQL keeps no last-change time of a table: what is copied is copied afresh on
        # each read.
        return 0

    # --- reading tables in place ------------------------------------------------------
    #
    # A table is read where it is, its rows ordered by their physical address (ctid), which
    # PostgreSQL keeps while a row is not updated and the table not rewritten; each statement
    # reads the table as it then is, as a read of a DuckDB table by its row ids does. Query
    # text, views and tables whose rows have more than one address space (partitioned or
    # inherited ones) are copied once per read.

    def reads_tables_in_place(self):
        """Whether a table is read where it is, by its rows' physical addresses (the dialect's
        read-in-place operations), rather than copied once per read: a database of the family
        without them answers False."""
        return True

    def materialize_table(self, table_name, materialized_table_name):
        self._probed_columns.pop(table_name, None)
        if self.reads_tables_in_place() and not self._dialect.is_query_like(table_name):
            # One statement: the probe's row beside the table's columns (none of its rows), so
            # that a read in place asks the server once before its fetch (a read of a table
            # read before asks its version first, see `_read_probe_answer`).
            # The probe tests the columns for a NULL unless the version is the one whose
            # answers are kept.
            known_version = self._read_nulls.get(table_name, (None,))[0]
            rows, description = self._read_probe_answer(table_name, known_version)
            if rows and rows[0][_PROBE_IN_PLACE]:
                self._read_in_place.add(table_name)
                self._read_versions[table_name] = rows[0][_PROBE_VERSION]
                self._fresh_reads.add(table_name)
                self._probed_columns[table_name] = description[_PROBE_WIDTH:]
                self._unordered_text[table_name] = rows[0][_PROBE_UNORDERED_TEXT]
                self._default_in_code_point_order = rows[0][_PROBE_DEFAULT_TEXT_ORDER]
                density = rows[0][_PROBE_ROWS_PER_PAGE]
                self._read_densities[table_name] = float(density) if density else None
                self._read_has_rows[table_name] = bool(rows[0][_PROBE_HAS_ROWS])
                self._read_not_null[table_name] = frozenset(rows[0][_PROBE_NOT_NULL] or ())
                tested = rows[0][_PROBE_TESTED_FOR_NULL]
                if tested is not None:
                    holding = set(rows[0][_PROBE_HOLDING_NULL] or ())
                    version = rows[0][_PROBE_VERSION]
                    self._read_nulls[table_name] = (version, {name: name in holding for name in tested})
                    bounded = rows[0][_PROBE_TESTED_FOR_BOUND] or ()
                    self._read_bounds[table_name] = (version, frozenset(bounded) - holding)
                elif rows[0][_PROBE_VERSION] != known_version:
                    self._read_nulls.pop(table_name, None)
                    self._read_bounds.pop(table_name, None)
                return table_name
        copy = super().materialize_table(table_name, materialized_table_name)
        self.note_temporary_table(copy)
        # The copy's text keeps the collations of what it copied.
        self._unordered_text[copy] = self._text_order_probe(copy)
        return copy

    def _read_probe_answer(self, table_name, known_version):
        """The read probe's answer for `table_name`: its rows and column descriptions. Where the
        table's version is still the one of the last answer, nothing committed since (the version
        is a snapshot of what the server committed), so the catalogue and the rows the answer
        read are as they were: the answer is taken again after a probe of the version alone,
        which the server answers without reading the catalogue or the table. Only outside the
        user's transactions: a transaction that keeps one snapshot throughout (repeatable read)
        keeps its version while another session changes the table's columns, which its
        statements then see, and the probe of the version alone takes no lock on the table that
        would hold such a change back."""
        kept = self._probe_answers.get(table_name)
        if (
            kept is not None
            and kept[0]
            and kept[0][0][_PROBE_VERSION] is not None
            and self._connection.info.transaction_status == _IDLE
        ):
            rows, _ = self._fetch_rows(self._dialect.generate_table_version_probe(table_name))
            if rows and rows[0][0] == kept[0][0][_PROBE_VERSION]:
                return kept
        answer = self._fetch_rows(
            self._dialect.generate_read_in_place_probe(table_name, known_version, READ_MAGNITUDE_BOUND)
        )
        self._probe_answers[table_name] = answer
        return answer

    def _text_order_probe(self, table_name):
        """The columns of `table_name` whose text the database orders otherwise than by code
        point."""
        rows, _ = self._fetch_rows(self._dialect.generate_text_order_probe(table_name))
        self._default_in_code_point_order = rows[0][1]
        return rows[0][0]

    def tables_version(self, tables):
        versions = tuple(sorted((table, self.table_version(table)) for table in tables))
        return UNCONFIRMED if any(version is None for _, version in versions) else versions

    def version_holds(self, version, confirm):
        # The version is a snapshot of committed transactions: only the server can tell
        # whether one committed since, and the probe of the version asks it.
        if not confirm:
            return False
        for table, seen in version:
            rows, _ = self._fetch_rows(self._dialect.generate_table_version_probe(table))
            if not rows or rows[0][0] != seen:
                return False
        return True

    def table_version(self, table_name):
        # What the read probe of this table found; copies are read once.
        return self._read_versions.get(table_name) if table_name in self._read_in_place else None

    def table_has_rows(self, table_name):
        if table_name in self._read_in_place:
            return self._read_has_rows.get(table_name)
        return super().table_has_rows(table_name)

    def bounded_float_columns(self, table_name):
        if table_name not in self._read_in_place:
            return frozenset()
        version, bounded = self._read_bounds.get(table_name, (None, frozenset()))
        return bounded if version is not None and version == self.table_version(table_name) else frozenset()

    def nulls_known_from_read(self, table_name):
        if table_name not in self._read_in_place:
            return super().nulls_known_from_read(table_name)
        known = dict.fromkeys(self._read_not_null.get(table_name, ()), False)
        version, tested = self._read_nulls.get(table_name, (None, {}))
        if version is not None and version == self.table_version(table_name):
            known.update(tested)
        return known

    def table_row_order(self, table_name):
        if table_name in self._read_in_place:
            # Addresses have gaps, and PostgreSQL keeps no count to read.
            return None, None
        return super().table_row_order(table_name)

    def reads_bucket_numbers_from_series(self):
        # PostgreSQL takes an expression over a column for as many groups as the column has
        # values, and then sorts every row to group them; a number read from the series it
        # counts for what it is, and groups the rows in a hash table.
        return True

    def orders_by_row_id(self, table_name):
        return table_name in self._read_in_place

    def generate_position_slice_query(self, node):
        input_node = node.get_input_node()
        limit = node.limit()
        if input_node.order_offset() is not None or limit is None or not input_node.order_is_row_id():
            return super().generate_position_slice_query(node)
        return self._first_rows_by_row_id(input_node, node.offset(), limit)

    def _first_rows_by_row_id(self, input_node, offset, limit):
        """A run of positions over rows ordered by their physical addresses: the first pages
        are asked first, and the rest of the table only for the rows those lacked. Each step
        reads a bounded range of addresses; a step whose rows are not needed is not run, so
        a head reads a page or two instead of sorting the table.

        The steps are the rows of a list of ranges, each joined to the top-N of its range: the
        join takes the ranges in the list's order and stops at the rows wanted, and the server
        plans the input once for every range (a statement of a step per range planned it once
        per step, which cost more than running a small result)."""
        wanted = offset + limit
        input_sql = self._embed_input_statement("generate_position_slice_query", input_node.generate_sql())
        # Pages of the first step: room for the rows wanted at the table's rows a page as its
        # statistics last found them (a few a page where they tell none), then eight times as
        # many each step; the last step ends past every page a table can have.
        per_page = self._rows_per_page(input_node)
        first = max(1, int(wanted / per_page * 1.1) + 1 if per_page else wanted // 16 + 1)
        pages = [min(first * 8**step, _PAGES_BEYOND_ANY) for step in range(_ROW_ID_STEPS - 1)]
        bounds = [0, *pages, _PAGES_BEYOND_ANY]
        return self._dialect.generate_first_rows_by_row_id(
            input_sql, input_node.get_order_column_name(), bounds, limit, offset
        )

    def _rows_per_page(self, node):
        """The rows a page of the table read in place under `node`'s order values, as its read
        probe found them in the statistics; None where it does not know."""
        while node is not None and not isinstance(node, LeafNode):
            node = node._order_values_input()
        return None if node is None else self._read_densities.get(node.counted_source())

    def generate_row_numbers_positions(self, node, start, limit):
        """The rows at positions `start` to `start + limit` of the rows of a table read in place
        numbered afresh: the rows taken by row id, and only they numbered."""
        input_node = node._input_node
        if input_node.order_offset() is not None or not input_node.order_is_row_id():
            return None
        column_names = list(node.get_column_names())
        if __MARLIX_ORDER_COLUMN_NAME__ in column_names:
            return None
        quoted = self.format_name
        row_order = quoted(input_node.get_order_column_name())
        number = self._dialect.generate_row_number_from(row_order, int(node._start) + int(start))
        items = [quoted(name) for name in column_names] + [f"{number} AS {quoted(__MARLIX_ORDER_COLUMN_NAME__)}"]
        if node._keep_old_row_numbers and __MARLIX_ROW_LABELS_COLUMN_NAME__ not in column_names:
            items.append(f"{row_order} AS {quoted(__MARLIX_ROW_LABELS_COLUMN_NAME__)}")
        else:
            items += [quoted(name) for name in node.get_row_labels_column_names()]
        kept = self._first_rows_by_row_id(input_node, start, limit)
        return "SELECT " + ", ".join(items) + f" FROM ({kept}) AS MARLIX_ROWS"

    def generate_row_id_selection_positions(self, node, start, limit):
        """The rows at positions `start` to `start + limit` of a selection of a table read in
        place, numbered by their positions in the table as the whole form numbers them: the
        rows are taken by row id, and only they are given their positions."""
        by_row_id, numbered = node._by_row_id, node._numbered
        if numbered.order_offset() is not None or not numbered.order_is_row_id() or not by_row_id.order_is_row_id():
            return None
        order = node.get_order_column_name()
        carried = _carried_by_row_id(node)
        kept = self._first_rows_by_row_id(by_row_id, start, limit)
        return self._with_row_positions(kept, by_row_id.get_order_column_name(), numbered, node._start, order, carried)

    def generate_row_id_selection_last_positions(self, node, count, skip, with_positions=True):
        """The `count` rows before the last `skip` of a selection of a table read in place,
        with their positions in the table as the whole form numbers them: a top-N of the rows
        kept over their row ids reversed, each row's position the table's count of rows less
        those after it, which are counted by ranges of addresses from the first row taken on.
        Nothing numbers the table's rows. Without `with_positions` the rows' row ids stand in
        the order column, and nothing counts. None where no row is asked for."""
        by_row_id, numbered = node._by_row_id, node._numbered
        if count <= 0 or numbered.order_offset() is not None or not numbered.order_is_row_id():
            return None
        if not by_row_id.order_is_row_id() or node.markers_by_row_id() is None:
            return None
        order = node.get_order_column_name()
        carried = _carried_by_row_id(node)
        row_id = by_row_id.get_order_column_name()
        input_sql = self._embed_input_statement("generate_row_id_selection_last_positions", by_row_id.generate_sql())
        counted = getattr(numbered, "counted_source", None)
        if counted is not None:
            kept = self._last_pages_first(by_row_id, input_sql, counted(), count, skip)
        else:
            kept = (
                "SELECT * FROM " + self._dialect.generate_subselect_expression(input_sql) + " ORDER BY "
                + self._dialect.generate_order_by_item(self.format_name(row_id), False, False) + " "
                + self._dialect.generate_limit_offset_clause(int(count), int(skip))
            )  # fmt: skip
        if not with_positions:
            items = self.format_names_list(carried) + [self.format_name(row_id) + " AS " + self.format_name(order)]
            return "SELECT " + ", ".join(items) + " FROM " + self._dialect.generate_subselect_expression(kept)
        return self._with_row_positions(
            kept, row_id, numbered, node._start, order, carried, row_count=row_count_sql(self, numbered)
        )

    def _last_pages_first(self, node, input_sql, table_name, count, skip):
        """The `count` rows before the last `skip` of `input_sql`, the rows of `node` ordered by
        the row ids of `table_name`: the last pages first, as a head reads the first ones (see
        `_first_rows_by_row_id`)."""
        per_page = self._rows_per_page(node)
        wanted = int(count) + int(skip)
        first = max(1, int(wanted / per_page * 1.1) + 1 if per_page else wanted // 16 + 1)
        steps = [min(first * 8**step, _PAGES_BEYOND_ANY) for step in range(_ROW_ID_STEPS - 1)]
        return self._dialect.generate_last_rows_by_row_id(
            input_sql, node.get_order_column_name(), table_name, steps, int(count), int(skip)
        )

    def generate_last_rows_by_row_id(self, node, count, skip):
        """The last rows of a node that reads one table in place row by row in the order of
        its row ids, from its last pages back."""
        leaf = node
        while leaf is not None and not isinstance(leaf, LeafNode):
            leaf = leaf._order_values_input()
        if count <= 0 or leaf is None or not node.order_is_row_id():
            return None
        input_sql = self._embed_input_statement("generate_last_rows_by_row_id", node.generate_sql())
        # The table whose row ids the order values are (the one the leaf reads).
        return self._last_pages_first(node, input_sql, leaf._materialized_table_name, count, skip)

    def generate_sort_values_positions(self, node, start, limit, from_end=False):
        """The rows at positions `start` to `start + limit` (`from_end`: the `limit` before the
        last `start`) of a sort of a table read in place whose rows keep their positions in the table as labels: a
        top-N over the sort keys and the row ids, and only the rows taken are given their
        positions."""
        numbering = node._input_node
        if node._keep_old_row_numbers:
            if not isinstance(numbering, RowNumberNode):
                return super().generate_sort_values_positions(node, start, limit, from_end)
            source = numbering._input_node
            if (
                not numbering._renumber
                or numbering._keep_old_row_numbers
                or source.order_offset() is not None
                or not source.order_is_row_id()
            ):
                return None
            return self._top_rows_with_positions(node, source, source, numbering._start, start, limit, from_end)
        over_selection = self._sort_of_selection_positions(node, start, limit, from_end)
        if over_selection is not None:
            return over_selection
        return super().generate_sort_values_positions(node, start, limit, from_end)

    def _sort_of_selection_positions(self, node, start, limit, from_end):
        """The rows at positions `start` to `start + limit` (`from_end`: before the last
        `start`) of a sort of the rows a selection keeps of a table read in place, labelled by
        their positions in the table (see `RowIdSelectionNode`), and of the columns or rows
        taken of those (see `row_id_selection_below`): a top-N over the sort keys and the rows'
        row ids, which order tied rows as their positions do, of the rows kept by row id; only
        the rows taken are given their positions. The whole form would number every row of the
        table before the selection, to break the ties of the few rows kept. None where that
        does not apply."""
        below = row_id_selection_below(node._input_node)
        if below is None:
            return None
        between, selection = below
        by_row_id, numbered = over_rows_of(between, selection._by_row_id), selection._numbered
        if selection.markers_by_row_id() != []:
            return None
        if numbered.order_offset() is not None or not numbered.order_is_row_id() or not by_row_id.order_is_row_id():
            return None
        if __MARLIX_ROW_LABELS_COLUMN_NAME__ in node._sort_columns:
            return None
        return self._top_rows_with_positions(node, by_row_id, numbered, selection._start, start, limit, from_end)

    def _top_rows_with_positions(self, node, rows, table_rows, first_position, start, limit, from_end):
        """The top-N of the sort `node` taken over `rows`, whose order values are row ids of
        the table `table_rows` reads in place, ties broken by them; the rows taken labelled by
        their positions in that table (counted from `first_position`). None where `rows` holds
        a column of the labels' name."""
        labels = __MARLIX_ROW_LABELS_COLUMN_NAME__
        if labels in list(rows.get_column_names()):
            return None
        sorted_rows = self.generate_sort_values_query(
            rows,
            node._sort_columns,
            node._ascending,
            rows.get_order_column_name(),
            True,
            [labels],
            node._handle_duplicates,
            na_position=node._na_position,
            offset=start,
            limit=limit,
            key_categories=node._key_categories,
            from_end=from_end,
        )
        carried = list(node.get_column_names()) + [__MARLIX_ORDER_COLUMN_NAME__]
        return self._with_row_positions(sorted_rows, labels, table_rows, first_position, labels, carried)

    def _top_rows_of_sort(self, input_node, input_sql, order_by, limit, offset):
        # A top-N of a table read in place sorts the keys and the rows' addresses alone, and
        # reads the rows it keeps by their addresses (see the dialect's
        # `generate_top_rows_by_row_id`). Over the table's own rows only: the rows of a filter
        # or a join of it would be worked out a second time.
        if limit is not None and isinstance(input_node, LeafNode) and input_node.order_is_row_id():
            return self._dialect.generate_top_rows_by_row_id(
                input_sql, input_node.get_order_column_name(), order_by, int(limit), int(offset)
            )
        return super()._top_rows_of_sort(input_node, input_sql, order_by, limit, offset)

    def _with_row_positions(self, kept, row_id, table_rows, first_position, position, carried, row_count=None):
        """The rows of `kept`, whose column `row_id` holds row ids of the table that
        `table_rows` reads in place, with the columns `carried` and, in `position`, each row's
        position in the table (counted from `first_position`): the count of the table's rows
        with a smaller address. Each row counts only the addresses between the row before it
        (in address order) and its own, and a running sum adds the counts up, so the counts read
        the table up to the last row once, by ranges of addresses; nothing is sorted but the
        rows of `kept`. With `row_count`, a scalar SQL expression of the table's rows, the
        positions are counted back from it by the rows after each (`kept` holds the last rows),
        so the counts read the table from the first row kept on."""
        counted = getattr(table_rows, "counted_source", None)
        if counted is not None:
            counted_table, rows_query, rows_order = counted(), "", ""
        else:
            counted_table, rows_query, rows_order = None, table_rows.generate_sql(), table_rows.get_order_column_name()
        if row_count is not None:
            return self._dialect.generate_last_row_positions_by_row_id(
                kept, row_id, counted_table, rows_query, rows_order, row_count, int(first_position), position,
                list(carried),
            )  # fmt: skip
        return self._dialect.generate_row_positions_by_row_id(
            kept, row_id, counted_table, rows_query, rows_order, int(first_position), position, list(carried)
        )

    # --- tables -----------------------------------------------------------------------

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_df, order_column_name):
        """Creates the temporary table `table_name` holding the frame's rows in order and
        returns its name. With an order-column name, the table numbers its rows 0, 1, ... in
        that column; without one it holds exactly the frame's columns (which then carry
        their own order and row labels).

        The whole upload is one transaction (a savepoint inside the user's): a failure leaves
        no table behind."""
        column_names = [str(name) for name in pandas_df.columns]
        column_types = list(pandas_df.dtypes)
        for name, dtype, position in zip(column_names, column_types, range(len(column_names))):
            if dtype == np.dtype(object) or isinstance(dtype, pandas.StringDtype):
                _refuse_text_with_nul(pandas_df.iloc[:, position])
            refuse_times_of_day(pandas_df.iloc[:, position], name)
        table_types = [_stored_dtype(pandas_df.iloc[:, i], dtype) for i, dtype in enumerate(column_types)]
        if order_column_name is None:
            # The family's temporary tables number their rows by themselves; a frame that
            # brings its own order and labels is stored as a temporary table of its columns.
            create = self._dialect.generate_create_temp_table_of_columns_command(table_name, column_names, table_types)
        else:
            create = self._dialect.generate_create_table_command(
                table_name, column_names, table_types, order_column_name, None, True, False
            )
        # A frame of 64-bit numbers and booleans goes by binary COPY, built a column at a time;
        # any other frame value by value, as Python objects.
        binary = _binary_copy_rows(pandas_df)
        # Each column is taken on its own, as Python objects: a frame-wide array would turn
        # the integers of a frame with float columns into floats.
        columns = [] if binary is not None else [_column_values(pandas_df.iloc[:, i]) for i in range(pandas_df.shape[1])]
        # A column of lists is stored as JSON, which the client reads back as lists.
        list_columns = [position for position, values in enumerate(columns) if _holds_lists(values)]
        # Bytes, decimals and dates are stored in types of their own, which the client reads
        # back as those objects (decimals with their own scale each).
        typed_columns = {
            position: self._dialect.uploaded_values_type(typed_objects_dtype(pandas_df.iloc[:, position]).metadata["values"])
            for position, dtype in enumerate(column_types)
            if dtype == np.dtype(object) and typed_objects_dtype(pandas_df.iloc[:, position]) is not None
        }
        for position in list_columns:
            columns[position] = [None if value is None else Jsonb(_json_list(value)) for value in columns[position]]
        rows = list(zip(*columns))
        row_group = "(" + ",".join(["%s"] * len(column_names)) + ")"
        target = self._dialect.format_table_name(table_name) + " (" + ", ".join(self.format_names_list(column_names)) + ")"
        insert_prefix = "INSERT INTO " + target + " VALUES "
        with self._connection.transaction():
            self._execute(create).close()
            retyped = [(position, self._dialect.uploaded_values_type("lists")) for position in list_columns] + list(typed_columns.items())
            for position, database_type in retyped:
                self._execute(
                    self._dialect.generate_alter_column_type_command(table_name, column_names[position], database_type, True)
                ).close()
            if self._default_in_code_point_order is not True:
                # The frame's text is kept in pandas' order where the database's default is
                # another one.
                in_order = self._dialect.generate_text_in_code_point_order(self._dialect.uploaded_values_type("text"))
                for name in self._text_order_probe(table_name):
                    self._execute(self._dialect.generate_alter_column_type_command(table_name, name, in_order, False)).close()
            if not column_names and len(pandas_df):
                # Rows without columns: one row of defaults each, numbered all the same.
                self._execute(self._dialect.generate_insert_default_rows_command(table_name, len(pandas_df))).close()
            if binary is not None:
                with self._new_cursor() as cursor, cursor.copy("COPY " + target + " FROM STDIN (FORMAT BINARY)") as copy:
                    for block in binary:
                        copy.write(block)
            elif rows and all(_copies_as_text(pandas_df.iloc[:, i], values) for i, values in enumerate(columns)):
                # Numbers, booleans, datetimes and texts go by COPY: each value as the text the
                # column's type reads, with no statement for the server to parse.
                with self._new_cursor() as cursor, cursor.copy("COPY " + target + " FROM STDIN") as copy:
                    for row in rows:
                        copy.write_row(row)
                rows = []
            for block in tuple_block(rows, UPLOAD_BLOCK_ROWS):
                with self._new_cursor(psycopg.ClientCursor) as cursor:
                    cursor.adapters.register_dumper(float, _SignedZeroFloatDumper)
                    # The client writes every value as a literal; the server receives no
                    # parameters, so a "%" in a value is sent as it is.
                    values = cursor.mogrify(",".join([row_group] * len(block)), [v for row in block for v in row])
                    cursor.execute(insert_prefix + values)
        self.note_uploaded_dtypes(table_name, pandas_df.dtypes)
        self._result_cache.note_own_table(table_name)
        return table_name
