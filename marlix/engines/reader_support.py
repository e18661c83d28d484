"""What the engines' readers share: refusing options they would not apply (with one code on
every engine), the separator rule of `read_csv`, keeping one engine connection per client
connection, and the base reader (`EngineIO`) an engine's reader extends."""

import inspect
import logging
import weakref

import pandas
from modin.core.io import BaseIO
from pandas.api.extensions import no_default

from marlix.core.error_codes import MarlixError, make_exception

client_logger = logging.getLogger("client logger")


def pandas_defaults(function):
    """The keyword defaults of a pandas reader, by name."""
    return {
        name: parameter.default
        for name, parameter in inspect.signature(function).parameters.items()
        if parameter.default is not inspect.Parameter.empty
    }


def _is_default(value, default):
    if value is default:
        return True
    if type(value) is not type(default):
        return False
    try:
        return bool(value == default)
    except (TypeError, ValueError):
        return False


def refuse_unless_default(function_name, options, defaults):
    """An option that a reader does not apply must not be dropped silently: a value other
    than pandas' default would change the result."""
    for name, value in options.items():
        if name in defaults and _is_default(value, defaults[name]):
            continue
        raise make_exception(
            NotImplementedError,
            MarlixError.READER_OPTION_NOT_IMPLEMENTED,
            f"{function_name}() with {name}={value!r} is not supported yet",
        )


def refuse_sep_and_delimiter(sep, delimiter):
    """pandas' `read_csv` takes a separator under one name or the other, never both."""
    if sep is not no_default and delimiter is not None:
        raise make_exception(
            ValueError,
            MarlixError.READ_CSV_SEP_AND_DELIMITER,
            "Specified a sep and a delimiter; you can only specify one.",
        )


def engine_connection_registry():
    """Engine connections by the id of their client connection. An entry lives only while
    something uses its engine connection (a frame, or the reader's current one), so closed
    and dropped client connections leave nothing behind; while it lives, its engine
    connection holds the client connection, whose id therefore names no other."""
    return weakref.WeakValueDictionary()


def engine_connection_for(reader_cls, attribute, client_connection, make_engine_connection, engine_name, reset_line=None):
    """The engine connection serving `client_connection`, made once per client connection so
    that frames read through one client connection can always be combined. It becomes the
    reader's current one (`reader_cls.<attribute>`); taking another client connection's in
    its place logs `reset_line` (by default, the engine's reset line)."""
    current = getattr(reader_cls, attribute)
    if current is not None and current.get_user_connection() is client_connection:
        return current
    engine_connection = reader_cls._engine_connections.get(id(client_connection))
    if engine_connection is None or engine_connection.get_user_connection() is not client_connection:
        engine_connection = make_engine_connection(client_connection)
        reader_cls._engine_connections[id(client_connection)] = engine_connection
    if current is not None:
        client_logger.info(reset_line or f"Resetting {engine_name} connection to new connection")
    setattr(reader_cls, attribute, engine_connection)
    return engine_connection



_READ_SQL_DEFAULTS = pandas_defaults(pandas.read_sql)
_READ_CSV_DEFAULTS = pandas_defaults(pandas.read_csv)
_READ_PARQUET_DEFAULTS = pandas_defaults(pandas.read_parquet)

# `read_csv` options whose result a lazy frame cannot hold: row labels taken from the file,
# a reader of chunks in place of a frame, and the extension dtypes of another backend.
_CSV_OPTIONS_REFUSED = ("index_col", "chunksize", "iterator", "dtype_backend")


class EngineIO(BaseIO):
    """The readers and writer an engine's reader extends; never instantiated.

    An engine's reader sets `engine_name` and `connection_class`, lists the options of
    `read_sql` its engine applies (`read_sql_applied`; every other option is refused unless
    pandas' default). `read_csv` parses the file with pandas and uploads the frame, for a
    database that cannot read the user's files; an engine whose database loads CSV files
    itself writes its own. `read_parquet` has the database read the files, unless the engine
    names the refusal it raises instead (`parquet_refusal`). Each
    reader keeps one engine connection per client connection, so that frames read through
    the same client connection always share one engine connection and can be combined; the
    one used last is the reader's attribute that `connection_attribute` names."""

    # The engine's display name, in messages.
    engine_name = None
    # The engine connection class, made over a client connection.
    connection_class = None
    # The options of `read_sql` beside the query and the connection that the engine applies.
    read_sql_applied = ()
    # The reader's attribute that holds the engine connection used last.
    connection_attribute = "current_connection"
    # The error code of `read_parquet` on an engine that reads no Parquet files.
    parquet_refusal = None

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        # Each engine's reader its own engine connections.
        setattr(cls, cls.connection_attribute, None)
        cls._engine_connections = engine_connection_registry()

    @classmethod
    def engine_connection(cls, con, reset_line=None):
        """The engine connection serving the client connection `con`, which becomes the
        reader's current one."""
        return engine_connection_for(
            cls, cls.connection_attribute, con, cls.connection_class, cls.engine_name, reset_line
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

        options = {
            "index_col": index_col,
            "coerce_float": coerce_float,
            "params": params,
            "parse_dates": parse_dates,
            "columns": columns,
            "chunksize": chunksize,
            "dtype_backend": dtype_backend,
            "dtype": dtype,
        }
        refuse_unless_default(
            "read_sql",
            {name: value for name, value in options.items() if name not in cls.read_sql_applied},
            _READ_SQL_DEFAULTS,
        )
        return QueryTree.make_tree_from_table(cls.engine_connection(con), sql)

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
        # pandas reads the file with every option the caller gave and its own defaults for the
        # rest: `names` without `header` keeps the first line as data, and a malformed line
        # stops the read unless the caller asked to skip it.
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
        engine="auto",
        columns=None,
        storage_options=None,
        use_nullable_dtypes=no_default,
        dtype_backend=no_default,
        **kwargs,
    ):
        from marlix.core.query_tree import QueryTree

        if cls.parquet_refusal is not None:
            raise make_exception(
                NotImplementedError,
                cls.parquet_refusal,
                f"read_parquet() is not supported on {cls.engine_name} yet: read the file with pandas and upload the frame",
            )
        refuse_unless_default("read_parquet", dict(kwargs, dtype_backend=dtype_backend), _READ_PARQUET_DEFAULTS)
        conn = cls.engine_connection(con)
        return QueryTree.make_tree_from_parquet(
            conn,
            file_path=path,
            engine=engine,
            columns=columns,
            storage_options=storage_options,
            use_nullable_dtypes=use_nullable_dtypes,
        )

    @classmethod
    def from_pandas(cls, pdf, con):
        from marlix.core.query_tree import QueryTree

        return QueryTree.make_tree_from_pdf(cls.engine_connection(con), pdf)

    @classmethod
    def to_sql(cls, qc, **kwargs):
        frame = qc._dataframe
        if frame._query_tree._conn.get_user_connection() is kwargs["con"]:
            return frame.to_sql(**kwargs)
        from marlix.core.io import write_through_pandas

        return write_through_pandas(qc, kwargs, cls.from_pandas)
