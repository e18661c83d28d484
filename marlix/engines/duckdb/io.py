"""The DuckDB readers and writers that the generic reader reaches through the registry."""

import logging

import pandas
from modin.core.io import BaseIO
from pandas.api.extensions import no_default

from marlix.engines.duckdb.connection import MarlixDuckDBConnection
from marlix.engines.reader_support import (
    engine_connection_for,
    engine_connection_registry,
    pandas_defaults,
    refuse_sep_and_delimiter,
    refuse_unless_default,
)

client_logger = logging.getLogger("client logger")

# The `read_csv` options that reach the plan, with pandas' own defaults.
_CSV_OPTIONS = {
    "sep": ",",
    "header": "infer",
    "skipfooter": 0,
    "parse_dates": None,
    "date_format": None,
    "na_values": None,
    "names": no_default,
    "dtype": None,
    "on_bad_lines": "error",
}


_READ_CSV_DEFAULTS = pandas_defaults(pandas.read_csv)
_READ_SQL_DEFAULTS = pandas_defaults(pandas.read_sql)
_READ_PARQUET_DEFAULTS = pandas_defaults(pandas.read_parquet)


def _refuse_unhandled(function_name, kwargs, defaults):
    refuse_unless_default(function_name, kwargs, defaults)


class DuckDBIO(BaseIO):
    """Readers and writers of the DuckDB engine; never instantiated."""

    # The engine connection that serves the client connection used last.
    duckdb_connection = None
    # One engine connection per client connection, so that frames read through the same
    # client connection always share one engine connection and can be combined.
    _engine_connections = engine_connection_registry()

    @classmethod
    def _use_client_connection(cls, con):
        return engine_connection_for(cls, "duckdb_connection", con, MarlixDuckDBConnection, "DuckDB")

    @classmethod
    def read_csv(cls, filepath_or_buffer, con, **kwargs):
        from marlix.core.query_tree import QueryTree

        options = {name: kwargs.pop(name, default) for name, default in _CSV_OPTIONS.items()}
        delimiter = kwargs.pop("delimiter", None)
        refuse_sep_and_delimiter(options["sep"], delimiter)
        if options["sep"] is no_default:
            options["sep"] = delimiter if delimiter is not None else ","
        if isinstance(options["header"], str) and options["header"] == "infer":
            # As pandas: with `names` given, the first line is data.
            names_given = options["names"] is not no_default and options["names"] is not None
            options["header"] = None if names_given else 0
        _refuse_unhandled("read_csv", kwargs, _READ_CSV_DEFAULTS)
        conn = cls._use_client_connection(con)
        return QueryTree.make_tree_from_csv(conn, filepath_or_buffer, **options)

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

        _refuse_unhandled(
            "read_sql",
            {
                "index_col": index_col,
                "params": params,
                "parse_dates": parse_dates,
                "columns": columns,
                "chunksize": chunksize,
                "dtype_backend": dtype_backend,
                "dtype": dtype,
            },
            _READ_SQL_DEFAULTS,
        )
        # `coerce_float` only changes how a client's decimals become floats; DuckDB's
        # frames hold floats for decimals either way.
        conn = cls._use_client_connection(con)
        return QueryTree.make_tree_from_table(conn, sql)

    @classmethod
    def read_parquet(
        cls,
        path,
        con,
        engine="auto",
        columns=None,
        storage_options=None,
        use_nullable_dtypes=no_default,
        dtype_backend=no_default,
        **kwargs,
    ):
        from marlix.core.query_tree import QueryTree

        _refuse_unhandled("read_parquet", dict(kwargs, dtype_backend=dtype_backend), _READ_PARQUET_DEFAULTS)
        conn = cls._use_client_connection(con)
        return QueryTree.make_tree_from_parquet(
            conn,
            file_path=path,
            engine=engine,
            columns=columns,
            storage_options=storage_options,
            use_nullable_dtypes=use_nullable_dtypes,
        )

    @classmethod
    def from_pandas(cls, pdf, duckdb_connection):
        from marlix.core.query_tree import QueryTree

        conn = cls._use_client_connection(duckdb_connection)
        return QueryTree.make_tree_from_pdf(conn, pdf)

    @classmethod
    def to_sql(cls, qc, **kwargs):
        frame = qc._dataframe
        if frame._query_tree._conn.get_user_connection() is kwargs["con"]:
            return frame.to_sql(**kwargs)
        from marlix.core.io import write_through_pandas

        return write_through_pandas(qc, kwargs, cls.from_pandas)
