"""Where a plan starts: the `QueryTree` factories that make a plan from a table, a query, a
CSV or Parquet file or a pandas frame. They are classmethods of a mixin of `QueryTree`, so that
`QueryTree.make_tree_from_table(conn, ...)` builds the class it is called on."""

from __future__ import annotations

import logging

import pandas
from pandas._libs import lib

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, loaded_object_name
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.leaves import CsvNode, LeafNode, ParquetNode, PdfNode, RawSQLLeafNode


class TreeSourcesMixin:
    @classmethod
    def make_tree_from_table(cls, conn, sql, order_column_name=""):
        return cls(conn, LeafNode(sql, conn, order_column_name))

    @classmethod
    def make_tree_from_raw_sql(cls, conn, sql_query, column_names, column_types, order_column_name=""):
        return cls(conn, RawSQLLeafNode(conn, sql_query, column_names, column_types, order_column_name))

    @classmethod
    def make_tree_from_csv(
        cls,
        conn,
        file_path,
        sep,
        header,
        skipfooter,
        parse_dates,
        date_format,
        na_values,
        names=lib.no_default,
        dtype=None,
        on_bad_lines="error",
        order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
    ):
        root_logger = logging.getLogger()
        root_logger.debug("Determining schema for file")
        # A malformed line in the sample stops here, unless the caller asked to skip or warn.
        sample = pandas.read_csv(
            file_path,
            sep=sep,
            header=header,
            parse_dates=parse_dates,
            date_format=date_format,
            na_values=na_values,
            names=names,
            dtype=dtype,
            on_bad_lines=on_bad_lines,
            nrows=1000,
        )
        root_logger.debug("Finished determining schema for file")
        refuse_leading_fields_as_labels(sample)
        table_name = loaded_object_name()
        leaf = CsvNode(
            conn,
            table_name,
            sample,
            file_path,
            sep,
            header,
            skipfooter,
            parse_dates,
            date_format,
            na_values,
            on_bad_lines,
            order_column_name,
        )
        return cls(conn=conn, root=leaf)

    @classmethod
    def make_tree_from_parquet(cls, conn, file_path, engine, columns, storage_options, use_nullable_dtypes):
        from fsspec.core import url_to_fs

        root_logger = logging.getLogger()
        root_logger.debug("Determining schema for file")
        from pyarrow.dataset import HivePartitioning
        from pyarrow.parquet import ParquetDataset

        if not storage_options:
            storage_options = {}
        fs, fs_path = url_to_fs(file_path, **storage_options)
        dataset = ParquetDataset(fs_path, filesystem=fs)
        hive_partitioning = False
        protocol = fs.protocol
        if "file" in protocol:
            fs_files = dataset.files
        else:
            fs_files = [fs.unstrip_protocol(path) for path in dataset.files]
        table_name = loaded_object_name()
        _refuse_nested_columns(dataset.schema)
        df_columns, df_dtypes = _parquet_columns_and_dtypes(dataset.schema)
        if not df_columns or (columns is not None and len(columns) == 0):
            # No column read (a file of none, or `columns=[]`) reads no values, and a database
            # table needs a column: the frame is pandas' own reading, of the file's metadata only.
            frame = pandas.read_parquet(file_path, engine=engine, columns=columns, storage_options=storage_options or None)
            tree = cls.make_tree_from_pdf(conn, frame)
            tree.get_root().column_labels = frame.columns
            return tree
        if isinstance(dataset.partitioning, HivePartitioning):
            hive_partitioning = True
            # pandas reads a partition column as categories of the values the folders name.
            for field, values in zip(dataset.partitioning.schema, dataset.partitioning.dictionaries):
                if values is not None and field.name in df_dtypes.index:
                    df_dtypes[field.name] = pandas.CategoricalDtype(values.to_pandas())
        root_logger.debug("Finished determining schema for file")
        leaf = ParquetNode(
            conn,
            table_name=table_name,
            column_names=df_columns,
            column_types=df_dtypes,
            files=fs_files,
            columns=columns,
            storage_options=storage_options,
            fs=fs,
            hive_partitioning=hive_partitioning,
        )
        leaf.stored_row_labels = _stored_row_labels(dataset.schema.pandas_metadata, leaf.get_column_names())
        if leaf.stored_row_labels and len(leaf.stored_row_labels) == len(leaf.get_column_names()):
            # The row labels alone: no column is left, whose labels pandas reads with a dtype.
            leaf.column_labels = dataset.schema.empty_table().to_pandas().columns
        return cls(conn=conn, root=leaf)

    @classmethod
    def make_tree_from_pdf(cls, conn, pdf):
        return cls(conn, PdfNode(conn, pdf))

    def make_tree_from_pdf_using_connection(self, pdf):
        return self.make_tree_from_pdf(self._conn, pdf)

    # --- accessors -----------------------------------------------------------------------


def _parquet_columns_and_dtypes(schema):
    """The columns of a Parquet schema, in schema order, and their dtypes as pandas reads them.

    The dtypes come from an empty table converted by PyArrow itself, so that text, time-zone
    aware, categorical and nullable columns get real pandas dtypes rather than the type names
    of the pandas metadata ("unicode", "datetimetz", ...), which are not dtypes."""
    empty = schema.empty_table().to_pandas(ignore_metadata=True)
    return list(empty.columns), empty.dtypes


def _stored_row_labels(metadata, column_names):
    """The columns that hold the row labels pandas stored in a Parquet file, each with its
    label's name (None for an unnamed level), as pandas reads them back; none where the labels
    were positions or a column is not read."""
    metadata = metadata or {}
    names = {column.get("field_name"): column.get("name") for column in metadata.get("columns", [])}
    stored = [column for column in metadata.get("index_columns", []) if isinstance(column, str)]
    if not stored or any(column not in column_names for column in stored):
        return []
    return [(column, names.get(column, column)) for column in stored]


def _refuse_nested_columns(schema):
    """pandas reads a Parquet list (or struct, or map) column as arrays (dictionaries) in each
    cell; the table the file is loaded into would hold their text."""
    import pyarrow.types as types

    for field in schema:
        kind = field.type
        if types.is_list(kind) or types.is_large_list(kind) or types.is_fixed_size_list(kind) or types.is_struct(kind) or types.is_map(kind):
            raise make_exception(
                NotImplementedError,
                MarlixError.READ_PARQUET_NESTED_COLUMN_NOT_IMPLEMENTED,
                f"read_parquet() of the column {field.name!r} of type {kind} is not implemented yet",
            )


def refuse_leading_fields_as_labels(frame):
    """`frame`, pandas' read of a CSV file, has row labels of its own where the caller gave
    fewer names than the file has fields: pandas takes the leading fields as the row labels,
    which a read into the database does not carry."""
    if not isinstance(frame.index, pandas.RangeIndex):
        raise make_exception(
            NotImplementedError,
            MarlixError.READER_OPTION_NOT_IMPLEMENTED,
            "read_csv() with fewer names than the file has columns, whose first columns pandas takes as the row "
            "labels, is not supported yet",
        )
