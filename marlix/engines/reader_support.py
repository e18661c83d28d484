"""What the engines' readers share: refusing options they would not apply (with one code on
every engine), the separator rule of `read_csv`, and keeping one engine connection per
client connection."""

import inspect
import logging
import weakref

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


def engine_connection_for(reader_cls, attribute, client_connection, make_engine_connection, engine_name):
    """The engine connection serving `client_connection`, made once per client connection so
    that frames read through one client connection can always be combined. It becomes the
    reader's current one (`reader_cls.<attribute>`)."""
    current = getattr(reader_cls, attribute)
    if current is not None and current.get_user_connection() is client_connection:
        return current
    engine_connection = reader_cls._engine_connections.get(id(client_connection))
    if engine_connection is None or engine_connection.get_user_connection() is not client_connection:
        engine_connection = make_engine_connection(client_connection)
        reader_cls._engine_connections[id(client_connection)] = engine_connection
    if current is not None:
        client_logger.info(f"Resetting {engine_name} connection to new connection")
    setattr(reader_cls, attribute, engine_connection)
    return engine_connection

