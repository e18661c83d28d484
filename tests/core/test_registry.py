import importlib
import importlib.util
import sys
import types

import pytest

from marlix.core import registry
from marlix.core.registry import EngineEnum, get_connection_attributes, get_connection_type, validate_connection


def _module(name, **attributes):
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    return module


def fake_duckdb(version):
    return {"duckdb": _module("duckdb", __version__=version, DuckDBPyConnection=type("DuckDBPyConnection", (), {}))}


def fake_snowflake(version):
    connection = _module("snowflake.connector.connection", SnowflakeConnection=type("SnowflakeConnection", (), {}))
    connector = _module("snowflake.connector", __version__=version, connection=connection)
    return {
        "snowflake": _module("snowflake", connector=connector),
        "snowflake.connector": connector,
        "snowflake.connector.connection": connection,
    }


def fake_bigquery(version):
    dbapi = _module("google.cloud.bigquery.dbapi", Connection=type("Connection", (), {}))
    bigquery = _module("google.cloud.bigquery", __version__=version, dbapi=dbapi)
    cloud = _module("google.cloud", bigquery=bigquery)
    return {
        "google": _module("google", cloud=cloud),
        "google.cloud": cloud,
        "google.cloud.bigquery": bigquery,
        "google.cloud.bigquery.dbapi": dbapi,
    }


def load_registry(monkeypatch, modules):
    """A fresh copy of the registry, loaded with the client modules given (None: not installed)."""
    for name, module in modules.items():
        monkeypatch.setitem(sys.modules, name, module)
    spec = importlib.util.spec_from_file_location("registry_under_test", registry.__file__)
    loaded = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(loaded)
    return loaded


ABSENT = {"snowflake": None, "snowflake.connector": None, "google": None, "google.cloud": None, "polars": None}


@pytest.mark.parametrize(
    "modules, code",
    [
        ({**fake_duckdb("0.8.0"), **fake_snowflake("3.0.2"), **fake_bigquery("3.8.0")}, None),
        (fake_duckdb("0.7.1"), "500010"),
        (fake_snowflake("3.0.1"), "500012"),
        (fake_bigquery("3.7.0"), "500013"),
        # The first client that is too old is the one reported.
        ({**fake_duckdb("0.7.1"), **fake_snowflake("2.0.0")}, "500010"),
    ],
)
def test_client_version_floors(monkeypatch, modules, code):
    modules = {**ABSENT, **modules}
    if code is None:
        loaded = load_registry(monkeypatch, modules)
        assert loaded.check_duckdb and loaded.check_snowflake and loaded.check_bigquery
        return
    with pytest.raises(AssertionError) as error:
        load_registry(monkeypatch, modules)
    assert str(error.value).startswith("Marlix requires ") and str(error.value).endswith(f" [MARLIX-{code}]")


def test_connection_type_only_for_clients_that_imported(monkeypatch):
    modules = {**ABSENT, **fake_duckdb("1.0.0"), **fake_snowflake("3.1.0"), "pymssql": None, "psycopg": None}
    loaded = load_registry(monkeypatch, modules)
    subclass = type("Mine", (modules["duckdb"].DuckDBPyConnection,), {})
    snowflake_connection = modules["snowflake.connector.connection"].SnowflakeConnection
    assert loaded.get_connection_type(subclass()) is loaded.EngineEnum.DUCKDB
    assert loaded.get_connection_type(snowflake_connection()) is loaded.EngineEnum.SNOWFLAKE
    assert not loaded.check_mssql and not loaded.check_postgres and not loaded.check_bigquery
    for other in ("polars", "duckdb", None, 42):
        assert loaded.get_connection_type(other) is loaded.EngineEnum.UNSUPPORTED

    loaded = load_registry(monkeypatch, {"polars": _module("polars")})
    assert loaded.get_connection_type("polars") is loaded.EngineEnum.POLARS
    assert loaded.get_connection_type("Polars") is loaded.EngineEnum.UNSUPPORTED


def test_real_clients(duckdb_con):
    assert get_connection_type(duckdb_con) is EngineEnum.DUCKDB
    validate_connection(duckdb_con)


def test_duckdb_attributes():
    from marlix.engines.duckdb.io import DuckDBIO

    attributes = get_connection_attributes(EngineEnum.DUCKDB)
    assert list(attributes) == ["name", "dbtype", "read_sql_fn", "read_csv_fn", "read_parquet_fn", "from_pandas_fn"]
    assert attributes["name"] == "DuckDB" and attributes["dbtype"] == "duckdb"
    assert attributes["read_sql_fn"] == DuckDBIO.read_sql and attributes["from_pandas_fn"] == DuckDBIO.from_pandas


@pytest.mark.parametrize("connection_type", ["duckdb", EngineEnum.UNSUPPORTED, None])
def test_unknown_engine_attributes(connection_type):
    assert get_connection_attributes(connection_type) == {
        "name": "Unknown",
        "dbtype": None,
        "read_sql_fn": None,
        "read_csv_fn": None,
        "read_parquet_fn": None,
        "from_pandas_fn": None,
    }


@pytest.mark.parametrize("connection, text", [(42, "42"), (None, "None")])
def test_validate_connection_rejects_objects_no_engine_serves(connection, text):
    with pytest.raises(RuntimeError) as error:
        validate_connection(connection)
    assert isinstance(error.value, TypeError)
    assert str(error.value) == (
        f"Unsupported connection object {text}. Marlix supports the following connections: "
        "snowflake, bigquery, duckdb, postgres, redshift, polars, mssql. marlix reads through the connection object"
        " of a database client: a DuckDB connection (duckdb.connect(...)), a PostgreSQL connection of psycopg 3"
        " (psycopg.connect(...)), a Snowflake connection (snowflake.connector.connect(...)), a BigQuery connection"
        " (google.cloud.bigquery.dbapi.connect(...)), a Redshift connection (redshift_connector.connect(...)) or a"
        " SQL Server connection (pymssql.connect(...)). [MARLIX-500016]"
    )


def test_the_connections_taken_are_those_of_built_engines_with_their_clients(monkeypatch):
    monkeypatch.setattr(registry, "check_postgres", False)
    monkeypatch.setattr(registry, "check_snowflake", False)
    monkeypatch.setattr(registry, "_built", lambda module: not module.startswith("marlix.engines.bigquery"))
    monkeypatch.setattr(registry, "check_bigquery", True)  # a client whose engine is not built
    monkeypatch.setattr(registry, "check_redshift", False)
    monkeypatch.setattr(registry, "check_mssql", False)
    assert registry.accepted_connections() == (
        "marlix reads through the connection object of a database client: a DuckDB connection (duckdb.connect(...))."
    )
    monkeypatch.setattr(registry, "check_duckdb", False)
    assert registry.accepted_connections() == "No database client that marlix reads through is installed."


def test_polars_is_refused_with_a_coded_error():
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100106\]"):
        get_connection_attributes(EngineEnum.POLARS)


@pytest.mark.parametrize("row", registry.ENGINES, ids=lambda row: row.engine.value)
def test_each_engine_row_names_a_reader_with_the_entry_points(row):
    # A row is all a new engine adds here: its reader, where built, answers every entry point
    # the row promises, and the row's engine is looked up by its own member.
    assert registry.engine_row(row.engine) is row
    if row.io is None:
        assert row.refusal is not None
        return
    module, reader = row.io.split(":")
    if not registry._built(module):
        pytest.skip(f"the {row.name} engine is not built")
    attributes = get_connection_attributes(row.engine)
    assert attributes["name"] == row.name and attributes["dbtype"] == row.engine.value
    cls = getattr(importlib.import_module(module), reader)
    entry_points = ["read_sql", "read_csv", "from_pandas"] + (["read_parquet"] if row.reads_parquet else [])
    assert all(attributes[f"{name}_fn"] == getattr(cls, name) for name in entry_points)
