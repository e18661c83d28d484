"""Leaf nodes: where data enters a plan. Each leaf does its database work (copy, upload or
load) in its constructor; afterwards it only returns what it stored. A float's NaN enters a
plan as NULL, pandas' one missing value (an upload writes it so already)."""

from __future__ import annotations

import copy

import numpy as np
import pandas

from marlix.core.common import (
    BOOLEANS_AS_OBJECT_DTYPE,
    LISTS_DTYPE,
    LISTS_OF_TEXT_DTYPE,
    TEXT_MISSING_AS_NAN_DTYPE,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    holds_booleans_as_objects,
    kind_of_lists,
    missing_shown_as_held,
    typed_objects_dtype,
)
from marlix.core.dataframequerytreehelper import generate_db_column_names
from marlix.core.query_tree.base import (
    QueryTreeNode,
    QueryTreeNodeDependency,
    count_holds,
    count_version,
    log_generated_sql,
)
from marlix.core.query_tree.magnitudes import READ_MAGNITUDE_BOUND, dtype_bound
from marlix.core.sql_connection.tables import widened_by_null


# Statements of reads in place kept per connection (see `LeafNode`); all are dropped when full.
_READ_STATEMENTS_KEPT = 64


class _StoredColumns:
    """A leaf answers from what it stored when it loaded or read its rows: the select it
    wrote (`_sql_query`), the database names of its columns (`_column_names`), their dtypes
    and the frame's labels."""

    def generate_sql(self):
        log_generated_sql(self, self._sql_query)
        return self._sql_query

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def get_dataframe_column_names(self):
        return self._dataframe_column_names


class _LoadedTable(_StoredColumns):
    """A leaf whose rows this system loaded into a table of its own (`_loaded_table`)."""

    def _loaded_table(self):
        return self._table_name

    def order_offset(self):
        # A freshly loaded table numbers its rows 0, 1, ... in load order.
        return 0

    def data_hash(self):
        return hash(self._loaded_table())

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(extras={"table_name": self._loaded_table()})


class RawSQLLeafNode(_StoredColumns, QueryTreeNode):
    def __init__(self, conn, sql_query, column_names, column_types, order_column_name=""):
        super().__init__(conn, order_column_name)
        self._sql_query = sql_query
        self._conn = conn
        self._column_names = column_names
        self._dataframe_column_names = column_names
        self._column_types = column_types
        self._sql_query = conn.generate_select_nan_as_missing(self, sql_query)

    def data_hash(self):
        return hash(self._sql_query)

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(extras={"sql_query": self._sql_query})


class SavedRowsNode(_StoredColumns, QueryTreeNode):
    """The rows of a plan, computed once into a table of this system and read from it: the
    same columns, order values and row labels. A result that several statements read (a
    shape probe, then the result built from it) is computed once this way."""

    def __init__(self, conn, node, table_name, row_count):
        super().__init__(conn, node.get_order_column_name())
        self._table_name = table_name
        self._column_names = list(node.get_column_names())
        self._column_types = list(node.get_column_types())
        self._row_labels_column_names = list(node.get_row_labels_column_names())
        label_types = getattr(node, "get_row_labels_column_types", None)
        self._row_labels_column_types = [] if label_types is None else list(label_types())
        self._input_hash = node.data_hash()
        self._sql_query = conn._dialect.generate_read_table_command(table_name)
        conn.release_with(self, table_name)
        if row_count is not None:
            self.remember_row_count(row_count)

    def get_row_labels_column_names(self):
        return self._row_labels_column_names

    def get_row_labels_column_types(self):
        return self._row_labels_column_types

    def data_hash(self):
        return self._input_hash

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(extras={"table_name": self._table_name})


class LeafNode(_StoredColumns, QueryTreeNode):
    """A table or query of the user's. The connection reads a table in place where it can
    number its rows by the engine's own row id, and copies it (or the query's result) into a
    temporary table otherwise; either way the read states how its order values relate to the
    rows' positions and, when the probe found it, how many rows there are."""

    def __init__(self, table_name, conn, order_column_name="", retain_table_column_names=False):
        super().__init__(conn, order_column_name)
        self._table_name = table_name
        self._sql_query = table_name
        # The name of a copy, should the read need one; the connection records its own tables
        # as it makes them, so a read in place leaves no name behind (the result cache looks
        # for each recorded name in every statement it may keep).
        self._materialized_table_name = self._conn.read_for(self, table_name)
        self._dataframe_column_names, self._column_types = conn.get_temp_table_metadata(self._materialized_table_name)
        self._read_signature = None
        if self.table_read_in_place() is not None:
            conn.note_read_columns(
                table_name, self._dataframe_column_names, self._column_types, self._materialized_table_name
            )
            self._read_signature = conn.read_columns_signature(table_name)
        # Dtypes are decided here, once, as pandas decides them when it reads the table: an
        # integer column holding a NULL is float64 and a boolean one object, whichever rows a
        # later step keeps. The integers are read as floats, so every later step computes with
        # the type the frame shows.
        holding_nulls, holding_nan = conn.columns_holding_missing_values(
            self._materialized_table_name, self._dataframe_column_names, self._column_types
        )
        # What bounds the magnitude of each column's values (see `magnitudes`): the read's test of
        # a float column, and the range of whole numbers read as floats for their NULLs.
        bounded = conn.bounded_float_columns(self._materialized_table_name)
        self._magnitudes = {
            name: READ_MAGNITUDE_BOUND if name in bounded else dtype_bound(dtype)
            for name, dtype in zip(self._dataframe_column_names, self._column_types)
            if name in bounded or dtype_bound(dtype) is not None
        }
        widened = {}
        for position, (name, dtype) in enumerate(zip(self._dataframe_column_names, self._column_types)):
            if name in holding_nulls:
                # A NULL read by pandas.read_sql is None among booleans.
                self._column_types[position] = BOOLEANS_AS_OBJECT_DTYPE if dtype.kind == "b" else widened_by_null(dtype)
                if dtype.kind != "b":
                    widened[name] = "float64"
            elif isinstance(dtype, np.dtype) and dtype.kind in "iuf" and dtype.itemsize < 8:
                # pandas reads every integer and float as a 64-bit number.
                self._column_types[position] = np.dtype("float64" if dtype.kind == "f" else "int64")
                widened[name] = str(self._column_types[position])
        self._order_offset, row_count = conn.table_row_order(self._materialized_table_name)
        # The order offset is a fact of the table as read: rows deleted since leave gaps.
        self._order_offset_version = count_version(self)
        self._order_is_row_id = conn.orders_by_row_id(self._materialized_table_name)
        if row_count is not None:
            self.remember_row_count(row_count)
        self._has_rows = conn.table_has_rows(self._materialized_table_name)
        # The read's own statements are done; later ones read the table as it is then.
        conn.read_done(self._materialized_table_name)
        # The statement is text made from the names and dtypes alone: a table read in place
        # again with the same ones reads by the same statement, made once.
        made_from = (
            self._materialized_table_name,
            order_column_name,
            retain_table_column_names,
            tuple(self._dataframe_column_names),
            tuple(self._column_types),
            tuple(widened.items()),
            frozenset(holding_nan),
            conn.columns_read_otherwise(self._materialized_table_name),
        )
        kept = conn._read_statements.get(made_from) if self._materialized_table_name == table_name else None
        if kept is not None:
            self._column_names, self._sql_query = list(kept[0]), kept[1]
            return
        if retain_table_column_names:
            self._column_names = self._dataframe_column_names
        else:
            self._column_names = generate_db_column_names(self._dataframe_column_names, self._conn)
        # Integers read as floats, and floats the read found without NaN, hold none.
        self._without_nan = {
            db_name for db_name, name in zip(self._column_names, self._dataframe_column_names) if name not in holding_nan
        }
        self._widened = widened
        self._sql_query = self._select()
        if self._materialized_table_name == table_name:
            if len(conn._read_statements) >= _READ_STATEMENTS_KEPT:
                conn._read_statements.clear()
            conn._read_statements[made_from] = (tuple(self._column_names), self._sql_query)

    def _select(self, read_from=None):
        """The read of the leaf's columns, from the table a copy follows where `read_from`
        names it (only a connection that reads followed tables in any order is asked so)."""
        sql = self._conn.generate_select_with_renamed_columns(
            self._materialized_table_name,
            self._dataframe_column_names,
            self._column_names,
            [__MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__],
            widened=self._widened,
            **({} if read_from is None else {"read_from": read_from}),
        )
        return self._conn.generate_select_nan_as_missing(self, sql, without_nan=self._without_nan)

    def magnitude_bound(self, column):
        """The bound the read found for the magnitude of the values of `column`, a data column
        (see `magnitudes`); None where it found none."""
        for name, read_name in zip(self._column_names, self._dataframe_column_names):
            if name == column:
                return self._magnitudes.get(read_name)
        return None

    def generate_sql_in_any_order(self):
        """The rows of the user's table read where it is, for a reader that follows neither
        their order nor their labels (a sum, a count, groups sorted by their keys): a copy that
        follows the table is made afresh before each statement that reads it, to number its
        rows, which such a reader does not need. None where the read is in place already, or
        of a copy that keeps the rows its read found, or the connection reads no table so."""
        source = self._conn.table_read_in_any_order(self._materialized_table_name)
        if source is None:
            return None
        return log_generated_sql(self, self._select(read_from=source), ".any_order")

    def table_read(self):
        """The table the read probed: the user's, read in place, or the copy the read made."""
        return self._materialized_table_name

    def counted_source(self):
        """What a row count reads: the table itself (the user's, in place of a copy that
        would be made afresh to be counted)."""
        followed = self._conn.table_read_in_any_order(self._materialized_table_name)
        return self._materialized_table_name if followed is None else followed

    def read_in_place_columns(self):
        """The read's (table, its columns as the connection signs them), where the connection
        can check them cheaply against the table as it is (see `refuse_columns_changed_under`)."""
        signature = getattr(self, "_read_signature", None)
        return () if signature is None else [(self._table_name, signature)]

    def table_read_in_place(self):
        """The user's table this leaf reads where it is (or through a copy that follows it),
        which anyone may change; None where it reads a copy of this system's that keeps the
        rows its read found."""
        if self._materialized_table_name == self._table_name:
            return self._table_name
        return self._conn.table_followed_by(self._materialized_table_name)

    def _refresh_row_order(self):
        """The order offset and count of the table as it is now, where a statement may have
        changed it since they were found: asked again by the engine's probe of its row order,
        which reads only the table's metadata where no row was deleted."""
        if count_holds(self, self._order_offset_version, confirm=False):
            return
        self._order_offset, row_count = self._conn.table_row_order(self._materialized_table_name)
        self._order_offset_version = count_version(self)
        if row_count is not None:
            self.remember_row_count(row_count)

    def order_offset(self):
        if self._order_offset is not None:
            self._refresh_row_order()
        return self._order_offset

    def remembered_row_count(self):
        if self._row_count is not None and self._order_offset is not None:
            # The probe of the row order tells the count where it tells the offset.
            self._refresh_row_order()
        return super().remembered_row_count()

    def order_is_row_id(self):
        return self._order_is_row_id

    def known_to_have_rows(self):
        if self._materialized_table_name != self._table_name:
            # A copy has a row as its read found, or as the read of its columns found after.
            has_rows = self._conn.table_has_rows(self._materialized_table_name)
        else:
            has_rows = self._has_rows
        return has_rows if has_rows is not None else super().known_to_have_rows()

    def data_hash(self):
        return hash(self._materialized_table_name)

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(extras={"table_name": self._table_name})


def _dates_by_position(parse_dates, labels):
    """`parse_dates` with each column named by a label (a text: pandas takes a number as a
    position) named by its position: the table's columns have database names, not labels."""
    if not isinstance(parse_dates, (list, tuple)):
        return parse_dates
    return [labels.index(entry) if isinstance(entry, str) and entry in labels else entry for entry in parse_dates]


class CsvNode(_LoadedTable, QueryTreeNode):
    def __init__(
        self,
        conn,
        table_name,
        df,
        file_path,
        sep,
        header,
        skipfooter,
        parse_dates,
        date_format,
        na_values,
        on_bad_lines="error",
        order_column_name="",
    ):
        super().__init__(conn, order_column_name)
        self._table_name = table_name
        self._column_names = generate_db_column_names(df.columns, conn)
        self._table_name = self._conn.materialize_csv_file_as_table(
            table_name,
            self._column_names,
            df.dtypes,
            file_path,
            sep,
            header,
            skipfooter,
            _dates_by_position(parse_dates, list(df.columns)),
            date_format,
            na_values,
            on_bad_lines,
            order_column_name,
        )
        conn.release_with(self, self._table_name)
        self._dataframe_column_names = list(df.columns)
        # pandas reads a missing text of a file as NaN.
        self._column_types = [TEXT_MISSING_AS_NAN_DTYPE if dtype == object else dtype for dtype in df.dtypes]
        self._sql_query = self._conn.generate_select(self._table_name, self.get_column_names(), skipfooter)
        self._sql_query = self._conn.generate_select_nan_as_missing(self, self._sql_query)


class ParquetNode(_LoadedTable, QueryTreeNode):
    def __init__(
        self,
        conn,
        table_name,
        column_names,
        column_types,
        files,
        columns,
        storage_options,
        fs,
        hive_partitioning=False,
    ):
        super().__init__(conn)
        if columns is not None and len(columns) > 0:
            column_names = list(columns)
            column_types = column_types[column_names]
        column_types = list(column_types.values)
        self._table_name = self._conn.materialize_parquet_files_as_table(
            table_name, column_names, column_types, files, storage_options, fs, hive_partitioning
        )
        conn.release_with(self, self._table_name)
        self._column_names = column_names
        self._dataframe_column_names = column_names
        self._column_types = column_types
        self._hive_partitioning = hive_partitioning
        self._sql_query = self._conn.generate_select(self._table_name, self.get_column_names())
        self._sql_query = self._conn.generate_select_nan_as_missing(self, self._sql_query)


_NULLABLE_DTYPES = (
    pandas.BooleanDtype, pandas.StringDtype, pandas.Float32Dtype, pandas.Float64Dtype,
    pandas.Int8Dtype, pandas.Int16Dtype, pandas.Int32Dtype, pandas.Int64Dtype,
    pandas.UInt8Dtype, pandas.UInt16Dtype, pandas.UInt32Dtype, pandas.UInt64Dtype,
)  # fmt: skip


def _is_nullable_pandas_dtype(dtype):
    return isinstance(dtype, _NULLABLE_DTYPES)


def _uploaded_dtype(source, stored, values):
    """The dtype a frame's uploaded column of `values` keeps: an object column of booleans
    and missing values, which the database stores as booleans, stays object; an object
    column's missing values show as the frame holds them."""
    if source is None or source != np.dtype(object) or not isinstance(stored, np.dtype):
        return stored
    if not (stored.kind == "b" or stored == np.dtype(object)):
        return stored
    return missing_shown_as_held(stored, values)


class PdfNode(_LoadedTable, QueryTreeNode):
    def _loaded_table(self):
        return self._materialized_table_name

    def __init__(self, conn, pandas_df):
        super().__init__(conn)
        self._materialized_table_name = self._conn.create_temp_table_name()
        self._dataframe_column_names = list(pandas_df.columns)
        self._column_names = generate_db_column_names(self._dataframe_column_names, conn)
        # The caller's frame keeps its labels: only a copy is renamed and uploaded. Renaming
        # goes by position, so duplicate labels are no obstacle.
        upload = copy.deepcopy(pandas_df)
        upload.columns = [str(label) for label in upload.columns]
        upload.columns = list(self._column_names)
        self._materialized_table_name = self._conn.materialize_pandas_dataframe_as_table(
            self._materialized_table_name, upload, order_column_name=__MARLIX_ORDER_COLUMN_NAME__
        )
        conn.release_with(self, self._materialized_table_name)
        source_types = dict(zip(self._column_names, pandas_df.dtypes))
        source_positions = {name: position for position, name in enumerate(self._column_names)}
        # Columns of lists; those of texts read as lists where the database holds them as
        # lists (another keeps them in a form its text functions do not read). Columns of
        # bytes, decimals and dates, which the fetch hands back as those objects.
        tagged = {}
        for position, (name, dtype) in enumerate(source_types.items()):
            kind = kind_of_lists(pandas_df.iloc[:, position]) if dtype == np.dtype(object) else None
            if kind is not None:
                held_in_text = kind is LISTS_OF_TEXT_DTYPE and conn._dialect.text_list_marks()
                as_lists = conn.holds_list_values or (kind is LISTS_OF_TEXT_DTYPE and conn.uploads_lists_of_text_as_lists)
                tagged[name] = kind if as_lists or held_in_text else LISTS_DTYPE
            elif dtype == np.dtype(object):
                kind = typed_objects_dtype(pandas_df.iloc[:, position])
                if kind is not None:
                    tagged[name] = kind  # bytes, decimals or dates, stored in a type of their own
        self._column_names, self._column_types = conn.get_temp_table_metadata(self._materialized_table_name)
        # A database keeps a zoned timestamp's instant but hands it back in its own session
        # zone; the frame's column keeps the zone it was given, as pandas would. Categories
        # (their values' type, their order, whether they are ordered) are not kept by every
        # database's column types: the frame's column keeps the dtype it was given. So do
        # pandas' nullable numbers, booleans and texts, which the database stores as its own
        # numbers, booleans and texts with NULL for pandas.NA.
        self._column_types = [
            source_types[name]
            if isinstance(source_types.get(name), pandas.DatetimeTZDtype) and isinstance(stored, pandas.DatetimeTZDtype)
            or isinstance(source_types.get(name), pandas.CategoricalDtype)
            or _is_nullable_pandas_dtype(source_types.get(name))
            else tagged[name]
            if name in tagged
            else _uploaded_dtype(
                source_types.get(name), stored, pandas_df.iloc[:, source_positions[name]] if name in source_positions else None
            )
            for name, stored in zip(self._column_names, self._column_types)
        ]
        self._sql_query = self._conn.generate_select(self._materialized_table_name, self.get_column_names())
        self.remember_row_count(len(pandas_df))

    def show_missing_text_as_nan(self):
        """The frame was read from a file: pandas shows its missing texts as NaN."""
        self._column_types = [
            TEXT_MISSING_AS_NAN_DTYPE if dtype == object and not holds_booleans_as_objects(dtype) else dtype
            for dtype in self._column_types
        ]
