"""The Snowflake readers that the generic reader reaches through the registry.

The class keeps one engine connection for the client connection used last, and makes a new
one when a call brings another client connection object. CSV and Parquet files are loaded by
Snowflake itself from a table stage; in-memory frames by the connector's frame upload.
"""

import logging

import pandas
from modin.core.io import BaseIO
from pandas._typing import StorageOptions
from pandas.api.extensions import no_default

from marlix.engines.reader_support import pandas_defaults, refuse_sep_and_delimiter, refuse_unless_default
from marlix.engines.snowflake.connection import MarlixSnowflakeConnection

client_logger = logging.getLogger("client logger")

# The options of `read_csv` that a load passes on, with the value a missing one takes. A
# malformed line stops the load, as in pandas, unless the caller asks to skip it.
_CSV_OPTIONS = {
    "sep": ",",
    "header": 0,
    "skipfooter": 0,
    "parse_dates": None,
    "date_format": None,
    "na_values": "",
    "names": no_default,
    "dtype": None,
    "on_bad_lines": "error",
}


_READ_CSV_DEFAULTS = pandas_defaults(pandas.read_csv)
_READ_SQL_DEFAULTS = pandas_defaults(pandas.read_sql)
_READ_PARQUET_DEFAULTS = pandas_defaults(pandas.read_parquet)


class SnowflakeIO(BaseIO):
    """Readers of the Snowflake engine; never instantiated."""

    marlix_snowflake_connection = None

    @classmethod
    def _settle_connection(cls, client_connection, line="Resetting Snowflake connection to new connection"):
        kept = cls.marlix_snowflake_connection
        if kept is None:
            cls.marlix_snowflake_connection = MarlixSnowflakeConnection(client_connection)
        elif kept.get_user_connection() is not client_connection:
            client_logger.info(line)
            cls.marlix_snowflake_connection = MarlixSnowflakeConnection(client_connection)
        return cls.marlix_snowflake_connection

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

        # An option the read does not apply would change pandas' result: refused, not dropped.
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
        conn = cls._settle_connection(con)
        return QueryTree.make_tree_from_table(conn, sql)

    @classmethod
    def read_csv(cls, filepath_or_buffer, con, **kwargs):
        from marlix.core.query_tree import QueryTree

        refuse_sep_and_delimiter(kwargs.get("sep", no_default), kwargs.get("delimiter"))
        if kwargs.get("delimiter") is not None:
            kwargs["sep"] = kwargs.pop("delimiter")
        refuse_unless_default(
            "read_csv",
            {name: value for name, value in kwargs.items() if name not in _CSV_OPTIONS},
            _READ_CSV_DEFAULTS,
        )
        options = {name: kwargs.get(name, default) for name, default in _CSV_OPTIONS.items()}
        if options["sep"] is no_default:
            options["sep"] = ","
        conn = cls._settle_connection(con, "resetting Snowflake connection to new connection")
        return QueryTree.make_tree_from_csv(conn, filepath_or_buffer, **options)

    @classmethod
    def read_parquet(
        cls,
        path,
        con,
        engine: str = "auto",
        columns: list[str] | None = None,
        storage_options: StorageOptions = None,
        use_nullable_dtypes: bool = no_default,
        dtype_backend=no_default,
        **kwargs,
    ):
        from marlix.core.query_tree import QueryTree

        refuse_unless_default("read_parquet", {"dtype_backend": dtype_backend, **kwargs}, _READ_PARQUET_DEFAULTS)
        conn = cls._settle_connection(con)
        return QueryTree.make_tree_from_parquet(
            conn,
            file_path=path,
            engine=engine,
            columns=columns,
            storage_options=storage_options,
            use_nullable_dtypes=use_nullable_dtypes,
        )

    @classmethod
    def from_pandas(cls, pdf, snowflake_connection):
        from marlix.core.query_tree import QueryTree

        conn = cls._settle_connection(snowflake_connection)
        return QueryTree.make_tree_from_pdf(conn, pdf)
