"""Starts the BigQuery emulator offline: its DuckDB engine never installs or loads an extension,
so the spatial (GEOGRAPHY) and Avro features are off, and nothing is downloaded.

    python launch.py REST_PORT GRPC_PORT

Both servers listen on 127.0.0.1 only. Run with the emulator's own environment.

The emulator reads each statement of a job many times over with sqlglot (to sort it, translate
it and check its names), which costs more than running it: the launcher keeps the trees of the
latest statements read and gives each reader a copy of its own.
"""

import collections
import sys

import duckdb
from sqlglot.dialects.dialect import Dialect

from bqemulator.storage import engine as storage_engine

_connect = duckdb.connect


def _connect_offline(*args, **kwargs):
    connection = _connect(*args, **kwargs)
    connection.execute("SET autoinstall_known_extensions = false")
    connection.execute("SET autoload_known_extensions = false")
    # One thread, so that a sum of floats adds its values in the same order on every run (in
    # parallel another order each time gives another last bit) and unordered rows come back in
    # one order: the stand-in's answers then hold from run to run.
    connection.execute("SET threads = 1")
    return connection


_parse = Dialect.parse
_PARSED = collections.OrderedDict()
_PARSED_KEPT = 256


def _parse_once(self, sql, **opts):
    try:
        key = (type(self), self.normalization_strategy, tuple(sorted(self.settings.items())), sql,
               tuple(sorted(opts.items())))  # fmt: skip
        hash(key)
    except (AttributeError, TypeError):
        return _parse(self, sql, **opts)
    trees = _PARSED.get(key)
    if trees is None:
        trees = _parse(self, sql, **opts)
        _PARSED[key] = trees
        if len(_PARSED) > _PARSED_KEPT:
            _PARSED.popitem(last=False)
    else:
        _PARSED.move_to_end(key)
    return [None if tree is None else tree.copy() for tree in trees]


Dialect.parse = _parse_once
storage_engine.DuckDBEngine._load_spatial = lambda self: None
storage_engine.DuckDBEngine._load_format_extensions = lambda self: None
duckdb.connect = _connect_offline


def main():
    rest_port, grpc_port = sys.argv[1], sys.argv[2]
    from bqemulator.cli import main as emulator

    sys.argv = [
        "bqemulator", "start", "--rest-host", "127.0.0.1", "--rest-port", rest_port,
        "--grpc-host", "127.0.0.1", "--grpc-port", grpc_port, "--ephemeral", "--log-level", "warning",
    ]  # fmt: skip
    emulator()


if __name__ == "__main__":
    main()
