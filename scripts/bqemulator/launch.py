"""Starts the BigQuery emulator offline: its DuckDB engine never installs or loads an extension,
so the spatial (GEOGRAPHY) and Avro features are off, and nothing is downloaded.

    python launch.py REST_PORT GRPC_PORT

Both servers listen on 127.0.0.1 only. Run with the emulator's own environment.
"""

import sys

import duckdb

from bqemulator.storage import engine as storage_engine

_connect = duckdb.connect


def _connect_offline(*args, **kwargs):
    connection = _connect(*args, **kwargs)
    connection.execute("SET autoinstall_known_extensions = false")
    connection.execute("SET autoload_known_extensions = false")
    return connection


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
