"""A minimal engine connection for the query-tree tests: the few operations a leaf and the
plan handle call, written directly against DuckDB and PostgreSQL, so that leaves are built
from real sources and their SQL is run."""

import random
import string

import numpy as np
import pandas
import pytest

ORDER = "_MARLIX_ROW_NUMBER_"
LABELS = "_MARLIX_ROW_LABELS_"


def quote(name):
    return '"' + str(name).replace('"', '""') + '"'


class MiniConnection:
    def __init__(self, client):
        self._connection = client

    # -- naming and quoting
    def create_temp_table_name(self):
        return "Marlix_" + "".join(random.choice(string.ascii_lowercase) for _ in range(10))

    def generate_sanitized_name(self, name):
        return str(name)

    def format_name(self, name):
        return quote(name)

    def format_names_list(self, names):
        return [quote(n) for n in names]

    def format_value(self, value):
        if isinstance(value, bool):
            return "TRUE" if value else "FALSE"
        if isinstance(value, str):
            return "'" + value.replace("'", "''") + "'"
        return repr(value)

    def generate_coalesce(self, column_list):
        return "COALESCE(" + ", ".join(quote(c) for c in column_list) + ")"

    def get_order_and_labels_column_strings(self, node):
        assert node.get_order_column_name() not in node.get_row_labels_column_names(), (
            "Row and Order column must be named differently!"
        )
        return ", ".join([quote(node.get_order_column_name())] + [quote(n) for n in node.get_row_labels_column_names()])

    # -- statements a leaf asks for
    def generate_select(self, table_name, column_list, skipfooter=0):
        columns = [quote(c) for c in column_list]
        if ORDER not in column_list:
            columns.append(quote(ORDER))
        if LABELS not in column_list:
            columns.append(f"{quote(ORDER)} AS {quote(LABELS)}")
        sql = f"SELECT {', '.join(columns)} FROM {quote(table_name)}"
        if skipfooter > 0:
            sql += f" WHERE {quote(ORDER)} < (SELECT COUNT(*) FROM {quote(table_name)}) - {int(skipfooter)}"
        return sql

    def generate_select_with_renamed_columns(self, table_name, column_list, renamed_column_list, non_renamed_columns):
        pieces = [f"{quote(c)} AS {quote(r)}" for c, r in zip(column_list, renamed_column_list)]
        pieces += [f"{quote(ORDER)} AS {quote(n)}" for n in non_renamed_columns]
        return f"SELECT {', '.join(pieces)} FROM {quote(table_name)}"

    # -- running
    def to_pandas(self, tree_node, enforce_row_limit=True):
        names = tree_node.get_column_names() + tree_node.get_row_labels_column_names()
        sql = (
            f"SELECT {', '.join(quote(n) for n in names)} FROM ({tree_node.generate_sql()}) AS q "
            f"ORDER BY {quote(tree_node.get_order_column_name())}"
        )
        return self.fetch_frame(sql)

    def fetch_order(self, tree_node):
        sql = f"SELECT {quote(tree_node.get_order_column_name())} FROM ({tree_node.generate_sql()}) AS q ORDER BY 1"
        return [row[0] for row in self.fetch(sql)]

    def materialize_csv_file_as_table(
        self, table_name, column_names, column_types, file_path, sep, header, skipfooter, parse_dates,
        date_format, na_values, on_bad_lines, order_column_name,
    ):  # fmt: skip
        # The footer rows are loaded too: the leaf's SELECT leaves them out.
        frame = pandas.read_csv(
            file_path, sep=sep, header=header, parse_dates=parse_dates, date_format=date_format,
            na_values=na_values, on_bad_lines=on_bad_lines, dtype=dict(zip(column_types.index, column_types)),
        )  # fmt: skip
        frame.columns = column_names
        return self.materialize_pandas_dataframe_as_table(table_name, frame, order_column_name or ORDER)


class DuckDBMiniConnection(MiniConnection):
    def fetch(self, sql):
        return self._connection.execute(sql).fetchall()

    def fetch_frame(self, sql):
        return self._connection.execute(sql).df()

    def materialize_table(self, table_name, materialized_table_name):
        # Row ids have gaps after deletes: positions are renumbered densely from 0.
        self._connection.execute(
            f"CREATE TEMP TABLE {quote(materialized_table_name)} AS SELECT *, "
            f"ROW_NUMBER() OVER (ORDER BY rowid) - 1 AS {quote(ORDER)} FROM {quote(table_name)}"
        )
        return materialized_table_name

    def get_temp_table_metadata(self, table_name):
        frame = self._connection.execute(f"SELECT * FROM {quote(table_name)} LIMIT 0").df()
        keep = [c for c in frame.columns if c.lower() not in (ORDER.lower(), LABELS.lower())]
        return keep, [frame.dtypes[c] for c in keep]

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_df, order_column_name=ORDER):
        frame = pandas_df.copy()
        frame[order_column_name] = np.arange(len(frame), dtype="int64")
        self._connection.register("marlix_upload", frame)
        self._connection.execute(f"CREATE TEMP TABLE {quote(table_name)} AS SELECT * FROM marlix_upload")
        self._connection.unregister("marlix_upload")
        return table_name

    def materialize_parquet_files_as_table(
        self, table_name, column_names, column_types, files, storage_options, fs, hive_partitioning
    ):
        paths = "[" + ", ".join("'" + f.replace("'", "''") + "'" for f in files) + "]"
        self._connection.execute(
            f"CREATE TEMP TABLE {quote(table_name)} AS SELECT {', '.join(quote(c) for c in column_names)}, "
            f"ROW_NUMBER() OVER () - 1 AS {quote(ORDER)} FROM read_parquet({paths})"
        )
        return table_name


_PG_TYPES = {16: np.dtype(bool), 20: np.dtype("int64"), 23: np.dtype("int64"), 701: np.dtype("float64"), 25: np.dtype("O")}


class PostgresMiniConnection(MiniConnection):
    def fetch(self, sql):
        return self._connection.execute(sql).fetchall()

    def fetch_frame(self, sql):
        cur = self._connection.execute(sql)
        return pandas.DataFrame(cur.fetchall(), columns=[d.name for d in cur.description])

    def materialize_table(self, table_name, materialized_table_name):
        self._connection.execute(
            f"CREATE TEMP TABLE {quote(materialized_table_name)} AS SELECT *, "
            f"ROW_NUMBER() OVER (ORDER BY ctid) - 1 AS {quote(ORDER)} FROM {quote(table_name)}"
        )
        return materialized_table_name

    def get_temp_table_metadata(self, table_name):
        cur = self._connection.execute(f"SELECT * FROM {quote(table_name)} LIMIT 0")
        keep = [d for d in cur.description if d.name.lower() not in (ORDER.lower(), LABELS.lower())]
        return [d.name for d in keep], [_PG_TYPES.get(d.type_code, np.dtype("O")) for d in keep]

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_df, order_column_name=ORDER):
        kinds = {"i": "BIGINT", "f": "DOUBLE PRECISION", "b": "BOOLEAN"}
        columns = [f"{quote(c)} {kinds.get(t.kind, 'TEXT')}" for c, t in pandas_df.dtypes.items()]
        columns.append(f"{quote(order_column_name)} BIGINT")
        self._connection.execute(f"CREATE TEMP TABLE {quote(table_name)} ({', '.join(columns)})")
        rows = [
            tuple(None if pandas.isna(v) else (v.item() if isinstance(v, np.generic) else v) for v in row) + (i,)
            for i, row in enumerate(pandas_df.itertuples(index=False, name=None))
        ]
        marks = ", ".join(["%s"] * (len(pandas_df.columns) + 1))
        with self._connection.cursor() as cur:
            cur.executemany(f"INSERT INTO {quote(table_name)} VALUES ({marks})", rows)
        return table_name


class Database:
    """A database of one engine: `load` writes a frame into a new table with the engine's own
    client, `conn` is the minimal engine connection over the same client."""

    def __init__(self, name, client):
        from tests.harness import DuckDBEngine, PostgresEngine

        self.name = name
        self.client = client
        self.loader = {"duckdb": DuckDBEngine, "postgres": PostgresEngine}[name](client)
        self.conn = {"duckdb": DuckDBMiniConnection, "postgres": PostgresMiniConnection}[name](client)

    def load(self, frame):
        return self.loader.load(frame)

    def other_connection(self):
        """A second engine connection object over the same client."""
        return type(self.conn)(self.client)


@pytest.fixture
def db(engine):
    return Database(engine.name, engine.con)


@pytest.fixture
def duck(duckdb_con):
    return Database("duckdb", duckdb_con)
