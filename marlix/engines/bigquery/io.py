"""The BigQuery readers and writer that the generic reader reaches through the registry.

BigQuery cannot read the user's files, so CSV files are parsed here by pandas and uploaded as
frames; Parquet files are not read.
"""

import pandas
from modin.core.io import BaseIO
from pandas.api.extensions import no_default

from marlix.engines.bigquery.connection import MarlixBigQueryConnection
from marlix.engines.reader_support import (
    engine_connection_for,
    engine_connection_registry,
    pandas_defaults,
    refuse_sep_and_delimiter,
    refuse_unless_default,
)

_READ_CSV_DEFAULTS = pandas_defaults(pandas.read_csv)
_READ_SQL_DEFAULTS = pandas_defaults(pandas.read_sql)

# `read_csv` options whose result a lazy frame cannot hold: row labels taken from the file,
# a reader of chunks in place of a frame, and the extension dtypes of another backend.
_CSV_OPTIONS_REFUSED = ("index_col", "chunksize", "iterator", "dtype_backend")


class BigQueryIO(BaseIO):
    """Readers and writer of the BigQuery engine; never instantiated."""

    # The engine connection that serves the client connection used last.
    bigquery_connection = None
    # One engine connection per client connection, so that frames read through one client
    # connection share one engine connection (and its BigQuery session).
    _engine_connections = engine_connection_registry()

    @classmethod
    def _maybe_set_connection(cls, bigquery_connection):
        return engine_connection_for(
            cls, "bigquery_connection", bigquery_connection, MarlixBigQueryConnection, "BigQuery"
        )

    @classmethod
    def read_sql(
        cls,
        sql,
        con,
        index_col=None,
        coerce_float=True,
        params=None,
        parse_dates=None,
        columns=None,
        chunksize=None,
        dtype_backend=no_default,
        dtype=None,
    ):
        from marlix.core.query_tree import QueryTree

        refuse_unless_default(
            "read_sql",
            {
                "index_col": index_col,
                "coerce_float": coerce_float,
                "params": params,
                "parse_dates": parse_dates,
                "columns": columns,
                "chunksize": chunksize,
                "dtype_backend": dtype_backend,
                "dtype": dtype,
            },
            _READ_SQL_DEFAULTS,
        )
        conn = cls._maybe_set_connection(con)
        return QueryTree.make_tree_from_table(conn, sql)

    @classmethod
    def read_csv(cls, filepath_or_buffer, con, **kwargs):
        from marlix.core.query_tree import QueryTree
        from marlix.core.query_tree.sources import refuse_leading_fields_as_labels

        refuse_sep_and_delimiter(kwargs.get("sep", no_default), kwargs.get("delimiter"))
        refuse_unless_default(
            "read_csv",
            {name: kwargs[name] for name in _CSV_OPTIONS_REFUSED if name in kwargs},
            _READ_CSV_DEFAULTS,
        )
        conn = cls._maybe_set_connection(con)
        # pandas reads the file with every option the caller gave and its own defaults for the
        # rest: `names` without `header` keeps the first line as data, and a malformed line
        # stops the read unless the caller asked to skip it.
        frame = pandas.read_csv(filepath_or_buffer, **kwargs)
        refuse_leading_fields_as_labels(frame)
        tree = QueryTree.make_tree_from_pdf(conn, frame)
        tree.get_root().show_missing_text_as_nan()
        return tree

    @classmethod
    def from_pandas(cls, pdf, con):
        from marlix.core.query_tree import QueryTree

        conn = cls._maybe_set_connection(con)
        return QueryTree.make_tree_from_pdf(conn, pdf)

    @classmethod
    def to_sql(cls, qc, **kwargs):
        frame = qc._dataframe
        if frame._query_tree._conn.get_user_connection() is kwargs["con"]:
            return frame.to_sql(**kwargs)
        # Another connection: the fetched frame travels with its row labels and dtypes.
        from marlix.core.io import write_through_pandas

        return write_through_pandas(qc, kwargs, cls.from_pandas)
