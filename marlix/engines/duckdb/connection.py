"""The DuckDB engine connection: runs the SQL of query-tree nodes on the user's own
in-process DuckDB connection and turns results into pandas frames."""

import contextlib
import functools
import logging
import os
import tempfile
import urllib.request

import numpy as np
import pandas

from marlix.core.common import (
    DATES_DTYPE,
    __MARLIX_ORDER_COLUMN_NAME__,
    as_typed_objects,
    holds_booleans_as_objects,
    holds_dates,
    holds_typed_objects,
    missing_shown_as,
    shows_every_missing_as_none,
    with_missing_as_none_where_said,
    refuse_decimals_of_several_types,
    truth_values_of_numbers,
    typed_objects_made,
)
from marlix.core.error_codes import MarlixError
from marlix.core.sql_connection import SQLConnection
from marlix.core.query_tree.base import UNCONFIRMED
from marlix.core.query_tree.magnitudes import READ_MAGNITUDE_BOUND
from marlix.core.sql_connection.tables import RESERVED_COLUMNS
from marlix.core.sql_connection.conversion import decode_tagged_object, lists_as_json, lists_of_one_kind
from marlix.core.sql_connection.execution import columns_of
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect

marlix_logger = logging.getLogger(__name__)
client_logger = logging.getLogger("client logger")

# The view name under which uploaded frames are handed to DuckDB.
_PANDAS_VIEW_NAME = "pandas_df_copy"

# The name of DuckDB's row id, which a column of the same name (in any case) hides.
_ROW_ID = "rowid"
# What such a column is called in the copy that lets the row id be read.
_SHADOWED_ROW_ID_COLUMN = "_MARLIX_SHADOWED_ROWID_"


def _type_id(type_code):
    """The kind of a result column as a lower-case word ("struct", "list", "integer", ...).

    Older clients describe a column by a Python type name ("dict" for STRUCT, "list" for
    LIST); newer ones by a type object whose `id` is the DuckDB type's kind."""
    if isinstance(type_code, str):
        return {"dict": "struct"}.get(type_code, type_code.lower())
    return str(getattr(type_code, "id", type_code)).lower()


_COMPRESSED_SUFFIXES = (".gz", ".bz2", ".zip", ".xz", ".zst", ".tar")


def _holds_a_nul(path):
    """Whether the local file at `path`, uncompressed, holds a NUL byte, found without reading it
    into memory (a compressed file's bytes tell nothing)."""
    import mmap

    if str(path).lower().endswith(_COMPRESSED_SUFFIXES):
        return False
    with open(path, "rb") as file:
        if os.fstat(file.fileno()).st_size == 0:
            return False
        with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as view:
            return view.find(b"\x00") >= 0


def _free_name(name, taken):
    candidate, suffix = name, 0
    while candidate in taken:
        suffix += 1
        candidate = f"{name}{suffix}"
    return candidate


def _convert(struct_dict):
    """Decode one cell of a STRUCT or JSON column.

    Only cells that carry this system's type tag stand for a host object; every other
    struct or JSON value is a user's own and comes back as DuckDB gave it."""
    return decode_tagged_object(struct_dict, MarlixError.DUCKDB_CANNOT_DESERIALIZE_JSON_OBJECT)


def _convert_list(cell):
    # DuckDB hands LIST cells over as NumPy arrays; pandas programs hold Python lists.
    if isinstance(cell, np.ndarray):
        return [_convert_list(item) for item in cell.tolist()]
    return cell


def _signature(names, type_texts):
    """The columns of a table as a read signs them: each name with its DuckDB type."""
    return tuple(name_and_type for name_and_type in zip(names, type_texts) if name_and_type[0] not in RESERVED_COLUMNS)


def _plan_dtype(dtype):
    """The dtype pandas would hold for a column that DuckDB's client typed `dtype`."""
    if isinstance(dtype, pandas.DatetimeTZDtype):
        # Zoned timestamps are held in UTC, as pandas.read_sql gives them, whatever the
        # session's zone.
        return pandas.DatetimeTZDtype("ns", "UTC")
    if isinstance(dtype, pandas.api.extensions.ExtensionDtype):
        numpy_dtype = getattr(dtype, "numpy_dtype", None)
        return dtype if numpy_dtype is None else numpy_dtype
    if dtype.kind == "M":
        return np.dtype("datetime64[ns]")
    if dtype.kind == "m":
        return np.dtype("timedelta64[ns]")
    return dtype


# The range of a datetime64[ns] value (NaT, the smallest int64, aside), in nanoseconds.
_NANOSECOND_BOUNDS = (np.iinfo(np.int64).min + 1, np.iinfo(np.int64).max)
_NAT = np.iinfo(np.int64).min


def _as_nanoseconds(column, node_dtype):
    """A datetime column of a coarser unit (DuckDB's microseconds) as nanoseconds; where a value
    does not fit, pandas' cast raises as it does."""
    scaled = _nanoseconds_of(column.to_numpy()) if node_dtype == _NANOSECONDS else None
    if scaled is None:
        return column.astype(node_dtype)
    return pandas.Series(scaled, index=column.index, name=column.name)


_NANOSECONDS = np.dtype("datetime64[ns]")


def _nanoseconds_of(values):
    """Datetimes of a coarser unit as nanoseconds where every value fits, the numbers scaled
    directly (NumPy's and pandas' casts go value by value and take several times as long);
    None otherwise."""
    unit, count = np.datetime_data(values.dtype)
    if unit not in ("s", "ms", "us") or count != 1 or not len(values):
        return None
    scale = {"s": 10**9, "ms": 10**6, "us": 10**3}[unit]
    numbers = values.view(np.int64)
    missing = numbers == _NAT
    some_missing = bool(missing.any())
    if some_missing:
        present = ~missing
        low = np.min(numbers, where=present, initial=np.iinfo(np.int64).max)
        high = np.max(numbers, where=present, initial=np.iinfo(np.int64).min)
    else:
        low, high = numbers.min(), numbers.max()
    if low < _NANOSECOND_BOUNDS[0] // scale + 1 or high > _NANOSECOND_BOUNDS[1] // scale:
        return None
    scaled = numbers * scale
    if some_missing:
        np.putmask(scaled, missing, _NAT)
    return scaled.view(_NANOSECONDS)


def _with_node_dtype(column, node_dtype):
    """The column in the dtype that the plan promised, where the client chose another.

    The client picks the narrowest type of the database (int32 for INTEGER, float32 for
    REAL, microsecond timestamps) and nullable extension types when a NULL is present;
    pandas would hold the plan's NumPy dtype. Missing values in an integer column make it
    float64 and in a boolean column object, as pandas does."""
    if isinstance(node_dtype, type) and issubclass(node_dtype, np.generic):
        # A plan may record a NumPy scalar type (np.bool_, np.int64) as a column's dtype.
        node_dtype = np.dtype(node_dtype)
    shown = missing_shown_as(node_dtype)
    if shown is not None:
        return column.astype(object).where(column.notna(), shown)
    if isinstance(node_dtype, pandas.DatetimeTZDtype):
        return column.astype(node_dtype)
    if not isinstance(node_dtype, np.dtype) or column.dtype == node_dtype:
        return column
    kind = node_dtype.kind
    if kind == "m":
        if pandas.api.types.is_timedelta64_dtype(column.dtype):
            return column.astype(node_dtype)
        # DuckDB returns a timedelta that went through an integer cast as microseconds.
        return pandas.to_timedelta(column, unit=MarlixDuckDBConnection.fetched_span_unit).astype(node_dtype)
    if kind == "M":
        if pandas.api.types.is_datetime64_dtype(column.dtype):
            return _as_nanoseconds(column, node_dtype)
        if column.dtype == object:
            # Dates of a DATE the plan takes as datetimes.
            return pandas.to_datetime(column).astype(node_dtype)
        return column
    column_kind = getattr(column.dtype, "kind", "O")
    if kind == "O" and column_kind in "iufb":
        # The plan holds these numbers in an object column, as pandas does for a row of
        # booleans beside numbers, or booleans with missing values, which pandas holds as None
        # (compared as numbers, as for their extremes, they come back as numbers).
        if holds_booleans_as_objects(node_dtype) and (column_kind != "b" or column.hasnans):
            return truth_values_of_numbers(column)
        if isinstance(column.dtype, pandas.api.extensions.ExtensionDtype) and column.hasnans:
            # The client's nullable column holds pandas.NA where pandas' objects hold None.
            return column.astype(object).where(column.notna(), None)
        return column.astype(object)
    if kind not in "iufb":
        return column
    if column_kind not in "iufb":
        return column
    has_missing = bool(column.isna().any())
    if has_missing and kind in "iu":
        return column.astype("float64")
    if has_missing and kind == "b":
        return column.astype(object).where(column.notna(), None)
    if kind in "iu" and column_kind == "f":
        # Integer sums are HUGEINT, which the client hands over as floats: whole numbers are
        # integers again, but a float column is never narrowed where that would change values.
        values = column.to_numpy()
        if not (np.isfinite(values).all() and (values == np.round(values)).all()):
            return column
    return column.astype(node_dtype)


# The result types whose columns the client hands over as NumPy arrays of the dtype its own
# frame holds: such a result is fetched as arrays and framed without the client's frame
# building, which costs milliseconds even for a few rows.
class _Fetched(str):
    """The text of a query whose whole result is fetched."""


class _FetchedFew(_Fetched):
    """The text of a query whose whole result is fetched, known to hold few rows (at most
    `_FEW_ROWS`): run on the connection, which parses and binds it once, where a relation binds
    it a second time when it runs (a millisecond or more of a small result's time). The copy of
    the rows the connection's result takes costs nothing at that size."""


_FEW_ROWS = 10_000


def _as_fetched(query):
    # A fetch of few rows stays one.
    return query if isinstance(query, _Fetched) else _Fetched(query)


# Types fetched through Arrow, whose conversion gives each the arrays the NumPy fetch gives in
# about half the time and memory (texts shared, no masked arrays). Decimals and 128-bit
# integers keep the NumPy fetch, which turns them into floats as a read of them promises.
_ARROW_FETCHED_TYPES = frozenset(
    {
        "BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT", "USMALLINT", "UINTEGER", "UBIGINT",
        "FLOAT", "DOUBLE", "VARCHAR", "TIMESTAMP", "DATE",
    }
)  # fmt: skip

_ARRAY_FETCHED_TYPES = frozenset(
    {
        "BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT", "USMALLINT", "UINTEGER", "UBIGINT",
        "HUGEINT", "FLOAT", "DOUBLE", "VARCHAR", "TIMESTAMP", "DATE",
    }
)  # fmt: skip


def _dates(values):
    """A DATE column as pandas.read_sql holds it through this client as through every other:
    dates, None where missing (the client's own frames hold datetimes)."""
    values = pandas.Series(values, copy=False)
    missing = values.isna().to_numpy()
    return np.array([None if gone else value.date() for value, gone in zip(values, missing)], dtype=object)


def _with_dates(columns, description):
    for entry in description:
        if str(entry[1]) == "DATE":
            columns[entry[0]] = _dates(columns[entry[0]])
    return columns


def _fetched_as_arrays(type_code):
    text = str(type_code)
    return text in _ARRAY_FETCHED_TYPES or text.startswith("DECIMAL(")


def _taken(values, positions):
    """A column's values at `positions`, in that order, numbered from 0 again."""
    if isinstance(values, pandas.Series):
        return values.take(positions).reset_index(drop=True)
    return values.take(positions)


def _unmasked(values):
    """A column the client handed over masked where it holds NULL, as its frame holds it:
    integers and booleans in pandas' nullable arrays, other values with the missing marker of
    their dtype (NaN, NaT, None)."""
    data, mask = values.data, np.ma.getmaskarray(values)
    kind = data.dtype.kind
    if kind == "b":
        return pandas.arrays.BooleanArray(data, mask)
    if kind in "iu":
        return pandas.arrays.IntegerArray(data, mask)
    if not data.flags.writeable:
        data = data.copy()
    np.putmask(data, mask, {"f": np.nan, "M": np.datetime64("NaT"), "m": np.timedelta64("NaT")}.get(kind))
    return data


def _arrow_values(column):
    """A column of an Arrow result as `_unmasked` gives the client's arrays: NumPy values,
    nullable integer and boolean arrays where a NULL is present, texts as objects with None (one
    object per distinct text, as Arrow's conversion shares them), dates as `_dates` gives them."""
    import pyarrow
    import pyarrow.compute

    kind = column.type
    if pyarrow.types.is_string(kind) or pyarrow.types.is_large_string(kind):
        return column.to_pandas(deduplicate_objects=True).to_numpy()
    if pyarrow.types.is_date32(kind):
        return column.to_pandas(date_as_object=True).to_numpy()
    if column.null_count and (pyarrow.types.is_integer(kind) or pyarrow.types.is_boolean(kind)):
        data = _own_array(pyarrow.compute.fill_null(column, False if pyarrow.types.is_boolean(kind) else 0).to_numpy())
        mask = _own_array(column.is_null().to_numpy())
        return (pandas.arrays.BooleanArray if data.dtype.kind == "b" else pandas.arrays.IntegerArray)(data, mask)
    return _own_array(column.to_numpy())


def _own_array(values):
    """`values`, copied where it is a read-only view of Arrow's buffers (a column of one chunk
    without NULLs): the pandas frame handed back is the user's to write into, and pandas
    writes into its arrays itself (the median partitions them in place)."""
    return values if values.flags.writeable else values.copy()


_ESCAPED_DELIMITERS = {"\\t": "\t"}


def _csv_delimiter(sep):
    """The one character that DuckDB's reader splits at, or None for a pattern.

    pandas reads a separator of more than one character as a regular expression; one
    that only escapes a single character ("\\t", "\\|") splits at that character; None it
    finds by looking at the file."""
    if sep is None:
        return None
    if len(sep) == 1:
        return sep
    if sep in _ESCAPED_DELIMITERS:
        return _ESCAPED_DELIMITERS[sep]
    if len(sep) == 2 and sep[0] == "\\" and not sep[1].isalnum():
        return sep[1]
    return None


def _duckdb_null_strings(na_values):
    """The texts DuckDB must read as missing: pandas' default markers plus the caller's."""
    from pandas._libs.parsers import STR_NA_VALUES

    markers = set(STR_NA_VALUES)
    if na_values is None:
        pass
    elif isinstance(na_values, str):
        markers.add(na_values)
    else:
        markers.update(str(value) for value in na_values)
    return sorted(markers)


def _writes_own_table(method):
    """A method whose statements write only the system's own temporary table named by its first
    argument (and the view that hands an upload over)."""

    @functools.wraps(method)
    def writing(self, table_name, *args, **kwargs):
        with self._writing_own_tables(table_name, _PANDAS_VIEW_NAME):
            return method(self, table_name, *args, **kwargs)

    return writing


# The read form of text columns (see `generate_read_column`).
_IN_CODE_POINT_ORDER = "text in code point order"

class MarlixDuckDBConnection(SQLConnection):
    """A `SQLConnection` over the user's DuckDB client connection."""

    _default_dialect = duckdb_dialect()
    holds_list_values = True  # a LIST column
    fetched_span_unit = "us"  # a time span that went through an integer cast
    compares_values_of_several_kinds = True  # the fields of its JSON, read by ->>

    @property
    def _value_conversion_errors(self):
        import duckdb

        # A failed cast.
        return (duckdb.ConversionException,)

    @property
    def _out_of_range_errors(self):
        import duckdb

        return (duckdb.OutOfRangeException,)

    @property
    def _missing_object_errors(self):
        import duckdb

        return (duckdb.CatalogException, duckdb.BinderException)

    @property
    def _raised_errors(self):
        import duckdb

        # What DuckDB's error() raises.
        return (duckdb.InvalidInputException,)

    def __init__(self, connection, dialect=_default_dialect):
        super().__init__(connection, dialect)

    def initialize(self, connection, dialect):
        """DuckDB needs no set-up: no cursor, no settings, no current schema."""
        # The metadata of a source read by `materialize_table`, kept for the leaf's next ask.
        self._metadata = {}
        # Copies made by `materialize_table`: their row counts, and the names under which they
        # store each column where a name had to change.
        self._copies = {}
        self._stored_names = {}
        # Per table, the columns read as another type than they are stored in, as pandas reads
        # them.
        # What the probe of a table read in place found, kept for the leaf's next ask.
        self._row_orders = {}
        self._missing_found = {}
        # The float columns the read's probe found finite and within READ_MAGNITUDE_BOUND.
        self._bounded_found = {}
        # The dtype that each DuckDB type (by its text) is read as, learnt from the client's
        # frames: a later read of columns of known types needs no frame.
        self._plan_dtypes = {}
        # What the read of a table in place found (its columns, row order and missing values),
        # by table, with the database's statement count when it was found: a later read at the
        # same count reads the same table and asks nothing again.
        self._kept_reads = {}
        # (statement count, ((name, DuckDB type text), ...)) of each table whose columns were
        # last bound: a frame over a table read in place checks them when the count has moved.
        self._bound_columns = {}
        # How far the statements this connection ran on its own temporary tables moved the
        # client's statement count, and, while such statements run, the names they write (None
        # otherwise): see `_statement_count`.
        self._own_moves = 0
        self._own_names = None
        # (statement count, whether an attached database may be changed from outside then).
        self._shared_storage = None
        # (statement count, whether DuckDB kept the rows of a query in its tables' order then),
        # from the probes that run once per count: a setting changes only by a statement.
        self._insertion_order = None
        # (statement count, whether the user had a transaction open then): see
        # `users_transaction_open`.
        self._transaction_seen = None
        return None

    def execute(self, tree_node):
        self.run_query_and_return_results(tree_node.generate_sql())

    # --- probes ---------------------------------------------------------------------

    def get_last_table_update_time(self, table_name):
        return None

    def get_temp_table_metadata(self, table_name):
        if table_name in self._metadata:
            return self._metadata.pop(table_name)
        return self._source_metadata(table_name)

    def columns_holding_missing_values(self, table_name, names, types):
        if table_name in self._missing_found:
            # Asked by the read's own probe, a moment ago.
            return self._missing_found.pop(table_name)
        return super().columns_holding_missing_values(table_name, names, types)

    def bounded_float_columns(self, table_name):
        # Asked by the read's own probe, a moment ago.
        return self._bounded_found.pop(table_name, frozenset())

    def table_exists(self, table_name):
        try:
            # The client's own error, untranslated: a table gone is an answer here.
            self._fetch_all(self._dialect.generate_read_table_metadata_statement(table_name))
        except Exception:
            return False
        return True

    # --- fetching results -------------------------------------------------------------

    def fetch_columns(self, tree_node, enforce_row_limit=True, column_dtypes=None, row_labels=True):
        self.refuse_columns_changed_under(tree_node)
        # A node may have a fetch form of its own, with the ORDER BY that orders it.
        tree_node_query, own_order_by = self.generate_fetch_form(tree_node, row_labels)
        fetched = self.fetched_names(tree_node, row_labels)
        order_column = tree_node.get_order_column_name()
        keys = tree_node.get_order_keys()
        limit = self.generate_limit_clause() if enforce_row_limit else ""
        node_dtypes = self.fetched_dtypes(tree_node, column_dtypes)
        most = tree_node.rows_at_most()
        few = most is not None and most <= _FEW_ROWS

        def fetch(order_by, names):
            query = (
                "\n            SELECT\n                "
                + ", ".join(self.fetched_column_list(names, node_dtypes))
                + "\n            FROM (\n                "
                + tree_node_query
                + "\n            )\n            "
                + ("ORDER BY " + order_by + "\n            " if order_by else "")
                + limit
            )
            # The cache keeps only results over this connection's own temporary tables, so a
            # user's table read in place is read afresh every time.
            return self.run_query_and_return_dataframe(_FetchedFew(query) if few else query, True, by_column=True)

        # The columns by name (arrays as fetched, or Series of a frame): the rows are put in
        # order, left out and converted column by column, and framed once.
        if own_order_by is not None:
            columns = fetch(own_order_by, fetched)
        elif len(keys) == 1 and keys[0].column_name == order_column and keys[0].ascending and order_column not in fetched:
            # Rows ordered by their order column alone mostly come in that order already (DuckDB
            # keeps a table's order through scans and filters): they are fetched unsorted with
            # the column, which tells whether they came in order. A sort of every row would
            # cost more time and memory than the fetch itself.
            columns = fetch(None, fetched + [order_column])
            order = columns.pop(order_column)
            order = order if isinstance(order, np.ndarray) else order.to_numpy()
            numbers = order.dtype.kind in "iuf"
            cut = enforce_row_limit and len(order) > self.get_row_transfer_limit()
            # One row is in order whatever its order value (a reduction of no rows has none).
            if cut or (not numbers and len(order) > 1):
                # The limit may have cut other rows than the last ones: the rows again, sorted.
                columns = fetch(self.generate_order_by_list(tree_node), fetched)
            elif not (order[1:] > order[:-1]).all():
                # As ORDER BY would: missing values last, ties in the order fetched.
                positions = np.argsort(order, kind="stable")
                columns = {label: _taken(values, positions) for label, values in columns.items()}
        else:
            columns = fetch(self.generate_order_by_list(tree_node), fetched)
        self.refuse_changed_columns(tree_node_query, columns, node_dtypes)
        for label, values in columns.items():
            node_dtype = node_dtypes.get(label)
            column = values if isinstance(values, pandas.Series) else None
            if holds_typed_objects(node_dtype):
                columns[label] = as_typed_objects(pandas.Series(values, copy=False), node_dtype)
                continue
            # A column already in the plan's dtype is left as it is: no copy of it.
            if node_dtype is None or (
                values.dtype == node_dtype and missing_shown_as(node_dtype) is None and not shows_every_missing_as_none(node_dtype)
            ):
                continue
            if isinstance(values, np.ndarray) and values.dtype.kind == "M" and node_dtype == _NANOSECONDS:
                # Timestamps as fetched (microseconds) are scaled as they are, without a Series.
                scaled = _nanoseconds_of(values)
                if scaled is not None:
                    columns[label] = scaled
                    continue
            column = pandas.Series(values, copy=False) if column is None else column
            converted = with_missing_as_none_where_said(_with_node_dtype(column, node_dtype), node_dtype)
            if converted is not column:
                # A Series keeps its dtype in the frame, where objects would be read again.
                columns[label] = converted
        return columns

    def _fetch_columns(self, query):
        """The result of `query` as its columns by name, each an array as the client's frame
        would hold it."""
        result = self._execute(_as_fetched(query))
        description = result.description or []
        arrays = self._fetched_arrays(result, description)
        return columns_of(self._frame_of_result(description, result)) if arrays is None else arrays

    def _fetched_arrays(self, result, description):
        """The columns of `result` by name as arrays where every column's type allows it (through
        Arrow, else through NumPy); None otherwise."""
        if not description:
            return None
        import duckdb

        # A result the connection holds would be copied whole on its way to Arrow.
        if isinstance(result, duckdb.DuckDBPyRelation) and all(str(entry[1]) in _ARROW_FETCHED_TYPES for entry in description):
            table = result.to_arrow_table()
            return {name: _arrow_values(table.column(position)) for position, name in enumerate(table.column_names)}
        if all(_fetched_as_arrays(entry[1]) for entry in description):
            arrays = {
                name: _unmasked(values) if isinstance(values, np.ma.MaskedArray) else values
                for name, values in result.fetchnumpy().items()
            }
            return _with_dates(arrays, description)
        return None

    def _run_query_and_return_dataframe_uncached(self, query):
        result = self._execute(_as_fetched(query))
        description = result.description or []
        arrays = self._fetched_arrays(result, description)
        return self._frame_of_result(description, result) if arrays is None else pandas.DataFrame(arrays, copy=False)

    def _frame_of_result(self, description, result):
        """The client's frame of `result` (a query's relation, or the connection after a
        statement), its values as pandas holds them."""
        struct_columns = [entry[0] for entry in description if _type_id(entry[1]) == "struct"]
        list_columns = [entry[0] for entry in description if _type_id(entry[1]) in ("list", "array")]
        json_columns = [entry[0] for entry in description if str(entry[1]) == "JSON"]
        df = result.df()
        for label in json_columns:
            # Built as objects: the tagged values of a column may all be numbers or missing.
            df[label] = pandas.Series([_convert(cell) for cell in df[label]], index=df.index, dtype=object)
        if struct_columns:
            df[struct_columns] = df[struct_columns].apply(lambda column: column.map(_convert))
        if list_columns:
            df[list_columns] = df[list_columns].apply(lambda column: column.map(_convert_list))
        for position, entry in enumerate(description):
            if str(entry[1]) == "DATE":
                df.isetitem(position, pandas.Series(_dates(df.iloc[:, position]), index=df.index, dtype=object))
        dtypes = list(df.dtypes)
        for position, entry in enumerate(description):
            # Text comes with None for NULL; other values held as objects (bytes, UUIDs, times)
            # come with pandas' NA, which pandas' own reader shows as None.
            if str(entry[1]) == "VARCHAR" or dtypes[position] != object:
                continue
            column = df.iloc[:, position]
            if column.hasnans:
                df.isetitem(position, column.where(column.notna(), None))
        return df

    def run_query_and_return_results(self, query):
        # A probe of a plan (a count, a test of its values) meets the plan's failures, as its
        # fetch does.
        return self.translating_errors(self._fetch_all, query)

    def _fetch_all(self, query):
        self._execute(query)
        return self._connection.fetchall()

    def _execute(self, query):
        """Runs the statement `query` on the connection, which then holds its result; a query
        whose result is fetched (`_Fetched`) is bound as a relation instead and returned, to be
        run by its fetch, which then converts from Arrow without the extra copy of the rows
        that a result of the connection takes; but a fetch known to be of few rows
        (`_FetchedFew`) runs on the connection, which binds it once."""
        self.prepare_statement(query)
        self._show(query)
        if self.users_transaction_open():
            self._bind_first(query)
        if isinstance(query, _Fetched) and not isinstance(query, _FetchedFew) and self._own_names is None:
            return self._connection.sql(str(query))
        if self._own_names is None:
            return self._connection.execute(query)
        return self._own_statement(lambda: self._connection.execute(query))

    @staticmethod
    def _show(query):
        if os.environ.get("MARLIX_SHOW_SQL", "").lower() == "true":
            marlix_logger.info(
                "*********** run duckdb query ************\n" + query + "\n*********** DONE run duckdb query ************"
            )

    def _bind_first(self, query):
        """Inside the user's open transaction, binds `query` without running it, which raises
        the parser's, the binder's and the catalog's errors without touching the transaction:
        DuckDB has no savepoints, and a statement that fails aborts the user's open transaction,
        their pending rows with it. (A statement that fails while it runs still does.)"""
        bind = getattr(self._connection, "_bind", None)
        if bind is not None and self.users_transaction_open() and self._connection._statement_count(query) == 1:
            bind(query)

    def users_transaction_open(self):
        """Whether the user has a transaction open on the connection, asked again only once the
        statement count moved (see `_statement_count`): only a statement that moves it (BEGIN,
        COMMIT and ROLLBACK among them) opens or ends a transaction, and the statements on the
        system's own tables, which are not counted, do neither."""
        import duckdb

        now = self._statement_count()
        if now is not None and self._transaction_seen is not None and self._transaction_seen[0] == now:
            return self._transaction_seen[1]
        try:
            open_now = super().users_transaction_open()
        except duckdb.TransactionException:
            open_now = True  # an aborted transaction of the user's, which runs nothing more
        self._transaction_seen = (now, open_now)
        return open_now

    def outside_users_transaction(self):
        # Known with no statement until the statement count moves (`users_transaction_open`).
        return not self.users_transaction_open()

    def _transaction_id(self):
        # Straight on the client: every statement of this engine asks whether a transaction is
        # open before it runs.
        return self._connection.execute(self._dialect.generate_transaction_id_probe()).fetchall()[0][0]

    @contextlib.contextmanager
    def _writing_own_tables(self, *names):
        """Statements run inside write only this system's own temporary tables (and the view that
        hands uploads over), named `names`: their moves of the statement count are not taken
        for changes of the user's tables."""
        outer = self._own_names
        self._own_names = (outer or frozenset()) | frozenset(names)
        try:
            yield
        finally:
            self._own_names = outer

    def _own_statement(self, run):
        """`run()`, one statement on this system's own tables, counted where it alone moved the
        statement count (by one, as every statement that is not a query does): a statement of
        another connection or thread meanwhile, or one that failed, leaves the count moved, and
        the next read asks its table again."""
        count = getattr(self._connection, "_catalog_version", None)
        before = None if count is None else count()
        result = run()
        if before is not None and count() == before + 1:
            self._own_moves += 1
        for name in self._own_names:
            # A name an own statement (re)defines reads something else from now on.
            self._kept_reads.pop(name, None)
        return result

    def drop_released_tables(self):
        with self._writing_own_tables(*self._released_tables, *self._failed_drops):
            super().drop_released_tables()

    def _make_held_tables_read_by(self, text):
        with self._writing_own_tables(*self._held_tables):
            super()._make_held_tables_read_by(text)

    # --- tables -----------------------------------------------------------------------

    def materialize_table(self, table_name, materialized_table_name):
        """A table is read in place, its rows ordered by DuckDB's row id (a dotted name too).
        Query text and views have no row ids, and a table with a column named like the row id
        hides it: those are copied once per read into a temporary table in the order their
        rows come, and the copy's own row ids order them.

        What a read in place finds is kept until the database runs a statement that may change
        a table (see `_statement_count`): reading the table again meanwhile asks nothing."""
        # The system's own tables whose plans are gone are dropped first, as before any
        # statement: those drops would otherwise move the count while the read asks the table.
        self.prepare_statement("")
        statements = self._statement_count()
        kept = self._kept_read(table_name, statements)
        if kept is not None:
            names, types, probed = kept[1], kept[2], kept[3:]
        else:
            names, types = self._source_metadata(table_name)
            is_query = self._dialect.is_query_like(table_name)
            shadowed = [name for name in names if isinstance(name, str) and name.lower() == _ROW_ID]
            probed = None if is_query or shadowed else self._probe_read(table_name, names, types)
            if probed is not None and statements is not None and self._statement_count() == statements:
                self._kept_reads[table_name] = (statements, names, types, *probed[:2])
                self._note_insertion_order(statements, probed[2])
                self._shared_storage = (statements, probed[3])
                if not probed[3]:
                    # Kept as the table's scan answers are (`kept_missing_values`).
                    self._null_presence.setdefault((table_name, statements), {}).update(probed[4])
        if probed is not None:
            row_order, (holding_nulls, holding_nan, bounded) = probed[:2]
            self.materialized_tables[table_name] = table_name
            self.table_materialization_time[table_name] = None
            self._metadata[table_name] = (list(names), list(types))
            self._row_orders[table_name] = row_order
            self._missing_found[table_name] = (set(holding_nulls), set(holding_nan))
            self._bounded_found[table_name] = frozenset(bounded)
            return table_name
        source = table_name
        stored_names = list(names)
        if shadowed:
            # The copy holds the row-id column under a name of its own, so that its row ids
            # can be read; the frame still shows the column's own label.
            taken = set(names)
            for position, name in enumerate(names):
                if name in shadowed:
                    stored_names[position] = _free_name(_SHADOWED_ROW_ID_COLUMN, taken)
                    taken.add(stored_names[position])
            if is_query:
                # The query's rows keep their order in a first copy, which is then read in order.
                staging = self.create_temp_table_name()
                self._copy_in_order(staging, table_name)
                source_table = staging
            else:
                staging, source_table = None, table_name
            source = (
                "SELECT "
                + ", ".join(
                    self.format_name(name) + " AS " + self.format_name(stored)
                    for name, stored in zip(names, stored_names)
                )
                + " FROM "
                + self._dialect.format_table_name(source_table)
            )
            count = self._copy_in_order(materialized_table_name, source)
            if staging is not None:
                with self._writing_own_tables(staging):
                    self.drop_table(staging)
        else:
            count = self._copy_in_order(materialized_table_name, source)
        self._copies[materialized_table_name] = count
        self._metadata[materialized_table_name] = (names, types)
        self._stored_names[materialized_table_name] = dict(zip(names, stored_names))
        self._read_forms[materialized_table_name] = self._read_forms.get(table_name, {})
        self.materialized_tables[table_name] = materialized_table_name
        self.table_materialization_time[table_name] = None
        return materialized_table_name

    def _statement_count(self):
        """How many statements that may change what a name reads have run on this database
        (any statement but a query: every write, a transaction's start and end, DDL), counted
        by the client across its connections to the database; None from a client that keeps
        no such count. While it stands still, every table of a database this process alone
        writes holds the same rows.

        The statements this connection ran on its own temporary tables alone are taken off
        (see `_own_statement`): they change no table of the user's, so what a read found
        before them still holds after them."""
        count = getattr(self._connection, "_catalog_version", None)
        return None if count is None else count() - self._own_moves

    def _note_insertion_order(self, count, setting):
        if count is not None:
            self._insertion_order = (count, bool(setting))

    def keeps_insertion_order(self):
        # Known from a probe at the current statement count; SET moves the count.
        count = self._statement_count()
        return count is not None and self._insertion_order == (count, True)

    def _kept_read(self, table_name, count):
        """What an earlier read of `table_name` in place found, where it still holds: the same
        statement count, and no attached database that a writer outside this process may change.
        The second is asked once per count, and only when a kept read could be used."""
        kept = self._kept_reads.get(table_name)
        if kept is None or count is None or kept[0] != count:
            return None
        if self._shared_storage is None or self._shared_storage[0] != count:
            rows = self.run_query_and_return_results(self._dialect.generate_shared_storage_probe())
            self._shared_storage = (count, int(rows[0][0]) > 0)
            self._note_insertion_order(count, rows[0][1])
        if self._shared_storage[1] or self._statement_count() != count:
            return None
        return kept

    def read_columns_signature(self, table_name):
        kept = self._bound_columns.get(table_name)
        statements = self._statement_count()
        return kept[1] if kept is not None and statements is not None and kept[0] == statements else None

    def columns_signature_now(self, table_name):
        # Only a statement moves the count (an ALTER TABLE among them); a bind runs nothing.
        import duckdb

        statements = self._statement_count()
        kept = self._bound_columns.get(table_name)
        if statements is None or (kept is not None and kept[0] == statements):
            return None if kept is None else kept[1]
        try:
            relation = self._connection.sql(self._dialect.generate_read_table_metadata_statement(table_name))
        except duckdb.Error:
            # A table gone fails the statement itself, which names the change.
            return None
        signature = _signature(relation.columns, [str(type_code) for type_code in relation.types])
        self._bound_columns[table_name] = (statements, signature)
        return signature

    def tables_version(self, tables):
        # Every write moves the statement count, where no writer outside this process can
        # reach the database's storage.
        statements = self._statement_count()
        if statements is None or self._shared_storage != (statements, False):
            return UNCONFIRMED
        return ("statements", statements)

    def version_holds(self, version, confirm):
        return version == ("statements", self._statement_count())

    def scan_version(self, table_name):
        # A table read in place, at the statement count at which its storage was found to be
        # this process's alone; never a statement of its own.
        statements = self._statement_count()
        if statements is None or self.materialized_tables.get(table_name) != table_name:
            return None
        if self._shared_storage != (statements, False):
            return None
        version = (table_name, statements)
        for stale in [key for key in self._null_presence if key[0] == table_name and key != version]:
            # What an earlier count found can never be asked again.
            del self._null_presence[stale]
        return version

    @_writes_own_table
    def _copy_in_order(self, copy_name, source):
        """Copies `source` (a table name or a query) into the new temporary table `copy_name`,
        rows in the order they come; returns the number of rows copied."""
        self._result_cache.note_own_table(copy_name)
        rows = self.run_query_and_return_results(
            self._dialect.generate_create_temp_table_in_order_command(copy_name, source)
        )
        self.note_temporary_table(copy_name)
        return int(rows[0][0]) if rows else None

    def save_rows(self, query):
        name = self.create_temp_table_name()
        count = self._copy_in_order(name, "SELECT * FROM " + self._dialect.generate_subselect_expression(query))
        return name, count

    def _source_metadata(self, table_name):
        """(column names, plan dtypes) of a table or query. The client's frame types depend on
        the rows fetched (nullable extension types when a NULL is present, microsecond
        timestamps); a plan holds pandas' NumPy types. Where every column's DuckDB type was met
        before, the statement is only bound, which tells the columns and their types without
        running it; otherwise it runs, reading at most a row, and the client's frame types it."""
        statement = self._dialect.generate_read_table_metadata_statement(table_name)
        self.prepare_statement(statement)
        self._bind_first(statement)
        statements = self._statement_count()
        relation = self._connection.sql(statement)
        names = list(relation.columns)
        type_texts = [str(type_code) for type_code in relation.types]
        self._bound_columns[table_name] = (statements, _signature(names, type_texts))
        types = [self._plan_dtypes.get(text) for text in type_texts]
        if any(dtype is None for dtype in types):
            self._execute(statement)
            type_texts = [str(entry[1]) for entry in self._connection.description or []]
            frame = self._connection.df()
            names = list(frame.columns)
            # A DATE is a date to pandas.read_sql through DuckDB's client, as through every
            # other: its frame's datetimes are the client's own choice.
            types = [DATES_DTYPE if text == "DATE" else _plan_dtype(dtype) for text, dtype in zip(type_texts, frame.dtypes)]
            for text, dtype in zip(type_texts, types):
                # Only NumPy dtypes: a category's values may change under the same type name.
                if isinstance(dtype, np.dtype) or dtype == pandas.DatetimeTZDtype("ns", "UTC"):
                    self._plan_dtypes[text] = dtype
        kept = [i for i, name in enumerate(names) if name not in RESERVED_COLUMNS]
        if DATES_DTYPE in types:
            typed_objects_made()
        # Decimals and 128-bit integers, which pandas reads as floats, are computed as floats:
        # a quantile of DECIMAL(18, 1) values kept one decimal (6.3 for 6.375).
        self._read_forms[table_name] = {
            names[i]: "float64" for i in kept if types[i] == np.dtype("float64") and type_texts[i] != "DOUBLE"
        }
        # Text is read in code point order, as pandas orders and compares it, whatever
        # collation the column or the session's default names (NOCASE groups "Z" with "z").
        self._read_forms[table_name].update((names[i], _IN_CODE_POINT_ORDER) for i in kept if type_texts[i] == "VARCHAR")
        return [names[i] for i in kept], [types[i] for i in kept]

    def table_row_order(self, table_name):
        if table_name in self._copies:
            return 0, self._copies[table_name]
        if table_name in self._row_orders:
            return self._row_orders.pop(table_name)
        row_order = self._probe_row_order(table_name)
        if row_order is None:
            return None, None
        return row_order

    def probes_nan_cheaply(self):
        # An equality with NaN, which DuckDB orders above every number, skips every block
        # whose statistics show a smaller largest value.
        return True

    def bounds_first_rows_by_a_sample(self):
        # DuckDB's top-N reads on in parallel until its heap is full, and filters it cannot
        # push into the scan (IN lists) leave it reading half the table for ten rows.
        return True

    def orders_by_row_id(self, table_name):
        # Tables read in place and the copies alike are ordered by their row ids.
        return True

    def _probe_read(self, table_name, names, types):
        """((order offset, row count), (columns holding NULL, float columns holding NaN, float
        columns whose values are all finite and within READ_MAGNITUDE_BOUND), whether
        DuckDB keeps the rows of a query in its tables' order, whether an attached database may
        be changed from outside, {("null", name): whether it holds NaT} of its timestamp columns)
        of a table read in place, all from one statement; None for a source without row ids (a
        view)."""
        import duckdb

        wanted, _, tested = self.missing_value_tests(names, types)
        # Timestamps, dates and texts too: a field of one (`.dt.year`) is float64 where the
        # column holds NaT, a text method's booleans are objects where it holds a missing
        # value, and the test, answered from the column's statistics where they rule a NULL
        # out, is cheaper here than a probe of the plan later.
        timestamps = [
            name
            for name, dtype in zip(names, types)
            if pandas.api.types.is_datetime64_any_dtype(dtype) or holds_dates(dtype) or dtype == np.dtype(object)
        ]
        try:
            rows = self.run_query_and_return_results(
                self._dialect.generate_read_probe(
                    table_name, wanted + timestamps, tested or None, tested or None, READ_MAGNITUDE_BOUND
                )
            )
        except duckdb.BinderException:
            return None
        # One row per fact, numbered; a column test has a row only where it found its value.
        facts = {int(fact): (value, setting) for fact, value, setting in rows}
        (row_count, keeps_order), (beyond_count, shared) = facts[0], facts[1]
        asked = [("null", name) for name in wanted + timestamps] + [("nan", name) for name in tested]
        asked += [("beyond", name) for name in tested]
        known = {key: 2 + position in facts for position, key in enumerate(asked)}
        row_order = (0 if int(beyond_count) == 0 else None), int(row_count)
        nat_found = {("null", name): known[("null", name)] for name in timestamps}
        bounded = [name for name in tested if not known[("beyond", name)]]
        return row_order, (*self.missing_values_found(names, types, known), bounded), keeps_order, bool(shared), nat_found

    def _probe_row_order(self, table_name):
        """(order offset, row count) of a table read in place by its row ids, or None for a
        source without row ids (a view): one statement, which reads only metadata when no
        row was deleted."""
        import duckdb

        statements = self._statement_count()
        try:
            rows = self.run_query_and_return_results(self._dialect.generate_row_order_probe(table_name))
        except duckdb.BinderException:
            return None
        row_count, beyond_count = int(rows[0][0]), int(rows[0][1])
        if statements is not None and self._statement_count() == statements:
            self._shared_storage = (statements, bool(rows[0][3]))
        return (0 if beyond_count == 0 else None), row_count

    def stored_column_name(self, table_name, name):
        return self._stored_names.get(table_name, {}).get(name, name)

    def generate_read_column(self, name, dtype=None):
        if dtype == _IN_CODE_POINT_ORDER:
            return self._dialect.generate_text_in_code_point_order(self.format_name(name))
        return super().generate_read_column(name, dtype)

    def generate_select_with_renamed_columns(
        self, table_name, column_list, renamed_column_list, non_renamed_columns=None, widened=None
    ):
        widened = {**self._read_forms.get(table_name, {}), **(widened or {})}
        fragment = ", ".join(
            self.generate_read_column(self.stored_column_name(table_name, column), widened.get(column))
            + " AS "
            + self.format_name(renamed)
            for column, renamed in zip(column_list, renamed_column_list)
        )
        if non_renamed_columns:
            # The row id orders the rows; it has gaps where rows were deleted, and positions
            # are numbered from it only where an operation needs them.
            row_id = self._dialect.generate_physical_row_id()
            fragment += (", " if fragment else "") + ", ".join(
                row_id + " AS " + self.format_name(name) for name in non_renamed_columns
            )
        return "SELECT " + fragment + " FROM " + self._dialect.format_table_name(table_name)

    @_writes_own_table
    def materialize_pandas_dataframe_as_table(self, table_name, pandas_df, order_column_name):
        refuse_decimals_of_several_types(pandas_df, "DuckDB")
        pandas_df_copy = self.update_pandas_df_with_supplementary_columns(pandas_df)
        if order_column_name is None and __MARLIX_ORDER_COLUMN_NAME__ in pandas_df.columns:
            # A frame that brings its own order without naming an order column keeps it (a user
            # function's result keeps its input's order values, which its plan goes by), as
            # on the PostgreSQL family.
            pandas_df_copy[__MARLIX_ORDER_COLUMN_NAME__] = pandas_df[__MARLIX_ORDER_COLUMN_NAME__].to_numpy()
        # A LIST holds items of one type: lists of several kinds of items, or holding NaN, are
        # stored as JSON, which the fetch reads back item by item.
        pandas_df_copy, json_columns = lists_as_json(pandas_df_copy, lambda values: not lists_of_one_kind(values))
        statement = self._dialect.generate_create_table_from_dataframe(
            table_name, _PANDAS_VIEW_NAME, [str(label) for label in json_columns]
        )
        self._own_statement(lambda: self._connection.register(_PANDAS_VIEW_NAME, pandas_df_copy))
        self.run_query_and_return_results(statement)
        self._result_cache.note_own_table(table_name)
        return table_name

    # --- files ------------------------------------------------------------------------

    def _copy_file_locally_if_needed(self, file_path, temp_dir):
        if "://" not in file_path:
            return file_path
        local_path = os.path.join(temp_dir, self.generate_subquery_table_name())
        if file_path.startswith("s3://") or file_path.startswith("S3://"):
            from modin.core.io.file_dispatcher import OpenFile

            with OpenFile(file_path) as opened:
                opened.fs.download(opened.path, local_path)
        else:
            urllib.request.urlretrieve(file_path, local_path)
        return local_path

    @_writes_own_table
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
        import duckdb

        if isinstance(header, str) and header == "infer":
            header = 0
        column_types = list(column_types)
        delimiter = _csv_delimiter(sep)
        client_logger.info("Preparing table in DuckDB using CSV file...")
        markers = None if isinstance(na_values, dict) else _duckdb_null_strings(na_values)
        if (
            delimiter is None
            or markers is None
            or any(delimiter in marker for marker in markers)
            or self.users_transaction_open()
        ):
            # A regular-expression separator or one to find, missing-value markers per column,
            # or a marker holding the separator (pandas' "#N/A N/A" holds a space): DuckDB's
            # reader takes none of these, so pandas reads the file as `read_csv` would. So it does
            # inside the user's open transaction: DuckDB's reader fails on a line it cannot
            # take, which would abort the transaction (DuckDB has no savepoints).
            client_logger.info("Configuring Marlix DataFrame in DuckDB...")
            self._load_csv_with_pandas(
                table_name, column_names, column_types, file_path, sep if delimiter is None else delimiter, header,
                parse_dates, date_format, na_values, on_bad_lines, order_column_name,
            )  # fmt: skip
            client_logger.info("Marlix DataFrame successfully configured in DuckDB")
            return table_name
        create_statement = self._dialect.generate_create_table_command(
            table_name, column_names, column_types, order_column_name, "int64", True, False
        )
        self.run_query_and_return_results(create_statement)
        created = True
        try:
            with tempfile.TemporaryDirectory() as temp_dir:
                copy_file_path = self._copy_file_locally_if_needed(file_path, temp_dir)
                load_statement = self._dialect.generate_load_table_from_csv_command(
                    copy_file_path,
                    table_name,
                    column_names,
                    column_types,
                    delimiter,
                    header,
                    date_format,
                    markers,
                    # DuckDB's reader would also skip lines whose values do not fit the sampled
                    # types, which pandas keeps; any line it cannot take sends the whole file
                    # to pandas, which skips only malformed lines when asked to.
                    "error",
                )
                client_logger.info("Configuring Marlix DataFrame in DuckDB...")
                try:
                    if _holds_a_nul(copy_file_path):
                        # pandas' reader ends a field at a NUL character, DuckDB's keeps it.
                        raise duckdb.InvalidInputException("a NUL character")
                    self._execute(load_statement)
                    if len(column_names) == 1 and self.probe_row(
                        self._dialect.generate_null_presence_probe(table_name, list(column_names), None)
                    )[0]:
                        # DuckDB reads a blank line of a file of one column as a missing value,
                        # where pandas skips it: a missing value sends the file to pandas.
                        raise duckdb.InvalidInputException("a blank line")
                except (duckdb.InvalidInputException, duckdb.ConversionException):
                    # DuckDB could not parse the file with the sampled types; pandas reads
                    # what it can and reports what it cannot, as `read_csv` would.
                    marlix_logger.debug("Falling back to pandas to load CSV " + file_path + " into DuckDB...")
                    self.run_query_and_return_results(self._dialect.generate_drop_table_command(table_name))
                    created = False
                    self._load_csv_with_pandas(
                        table_name, column_names, column_types, file_path, delimiter, header, parse_dates, date_format,
                        na_values, on_bad_lines, order_column_name,
                    )  # fmt: skip
                    created = True
        except BaseException:
            if created:
                self._drop_quietly(table_name)
            raise
        self._result_cache.note_own_table(table_name)
        client_logger.info("Marlix DataFrame successfully configured in DuckDB")
        return table_name

    def _load_csv_with_pandas(
        self, table_name, column_names, column_types, file_path, sep, header, parse_dates, date_format, na_values,
        on_bad_lines, order_column_name,
    ):  # fmt: skip
        # The footer rows are loaded too: the plan's SELECT leaves them out, once. The columns
        # are named as the schema's sample names them, which takes more names than the file
        # has fields as columns of missing values.
        def read(dtype=None):
            return pandas.read_csv(
                file_path,
                sep=sep,
                header=header,
                names=column_names,
                parse_dates=parse_dates,
                date_format=date_format,
                na_values=na_values,
                on_bad_lines=on_bad_lines,
                dtype=dtype,
                engine="python" if sep is None or len(sep) > 1 else None,
            )

        frame = read()
        # More rows never make a column less general than the sample's: a column of texts in
        # the sample read as numbers is one the caller asked for as texts (`dtype=str`).
        as_texts = {
            name: str
            for name, dtype in zip(column_names, column_types)
            if dtype == object and name in frame.columns and frame[name].dtype != object
        }
        if as_texts:
            frame = read(as_texts)
        self.materialize_pandas_dataframe_as_table(table_name, frame, order_column_name)

    def _register_filesystem(self, fs):
        # DuckDB keeps one filesystem per protocol; the one given now (its credentials
        # included) replaces an earlier one, which a second read would otherwise refuse.
        protocol = fs.protocol if isinstance(fs.protocol, str) else fs.protocol[0]
        if self._connection.filesystem_is_registered(protocol):
            self._connection.unregister_filesystem(protocol)
        self._connection.register_filesystem(fs)

    @_writes_own_table
    def materialize_parquet_files_as_table(
        self, table_name, column_names, column_types, files, storage_options, fs, hive_partitioning
    ):
        create_statement = self._dialect.generate_create_table_command(
            table_name, column_names, list(column_types), __MARLIX_ORDER_COLUMN_NAME__, "int64", True, False
        )
        client_logger.info("Preparing table in DuckDB using Parquet file(s)...")
        self.run_query_and_return_results(create_statement)
        try:
            self._register_filesystem(fs)
            load_statement = self._dialect.generate_copy_into_table_parquet_command(
                table_name, column_names, list(files), hive_partitioning
            )
            client_logger.info("Configuring Marlix DataFrame in DuckDB...")
            self.run_query_and_return_results(load_statement)
        except BaseException:
            self._drop_quietly(table_name)
            raise
        self._result_cache.note_own_table(table_name)
        client_logger.info("Marlix DataFrame successfully configured in DuckDB")
        return table_name
