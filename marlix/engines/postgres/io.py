"""The PostgreSQL readers and writer that the generic reader reaches through the registry.

The server cannot read the user's files, so CSV files are parsed here by pandas and uploaded
as frames; Parquet files are refused.
"""

import logging

import pandas
from pandas._typing import StorageOptions
from pandas.api.extensions import no_default

from marlix.core.error_codes import MarlixError, make_exception
from marlix.engines.postgres.connection import MarlixPostgreSQLConnection
from marlix.engines.reader_support import EngineIO, pandas_defaults, refuse_sep_and_delimiter, refuse_unless_default

client_logger = logging.getLogger("client logger")


_READ_CSV_DEFAULTS = pandas_defaults(pandas.read_csv)

# `read_csv` options whose result a lazy frame cannot hold: row labels taken from the file,
# a reader of chunks in place of a frame, and the extension dtypes of another backend.
_CSV_OPTIONS_REFUSED = ("index_col", "chunksize", "iterator", "dtype_backend")


class PostgresIO(EngineIO):
    """Readers and writer of the PostgreSQL engine; never instantiated."""

    engine_name = "PostgreSQL"
    connection_class = MarlixPostgreSQLConnection
    connection_attribute = "postgres_connection"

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
        conn = cls.engine_connection(con)
        # pandas reads the file with every option the caller gave, its own defaults for the
        # rest: a malformed line stops the read unless the caller asked to skip it.
        frame = pandas.read_csv(filepath_or_buffer, **kwargs)
        refuse_leading_fields_as_labels(frame)
        tree = QueryTree.make_tree_from_pdf(conn, frame)
        tree.get_root().show_missing_text_as_nan()
        return tree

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
        raise make_exception(
            NotImplementedError,
            MarlixError.MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
            "Marlix Internal Error: PostgreSQL read_parquet not implemented",
        )
