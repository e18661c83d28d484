"""The statements of the PostgreSQL-family and DuckDB dialects, run on their own databases.

Each test builds its SQL only through the dialect and checks what the database gives back.
"""

import datetime
import json

import numpy as np
import pandas
import pytest

from tests.conftest import AWKWARD_TEXTS
from tests.harness import DuckDBEngine, PostgresEngine

ORDER = "_MARLIX_ROW_NUMBER_"
LABELS = "_MARLIX_ROW_LABELS_"


class Database:
    def __init__(self, engine):
        self.name, self.con, self.dialect = engine.name, engine.con, engine.dialect()
        self.temp_table_name = engine.temp_table_name
        self._engine = engine

    def run(self, sql):
        # Through the engine's client as marlix sends its own statements.
        self._engine.run(sql)

    def fetch(self, sql):
        return [tuple(row) for row in self._engine.run(sql).fetchall()]

    def marlix_connection(self):
        return self._engine.marlix_connection()

    def literal_query(self, columns, rows):
        """A query of literal rows written by the dialect, one column per name."""
        d = self.dialect
        selects = [
            "SELECT " + ", ".join(f"{d.format_value_by_type(v)} AS {d.format_name(c)}" for c, v in zip(columns, row))
            for row in rows
        ]
        return " UNION ALL ".join(selects)

    def select(self, table, columns, order_by=None):
        d = self.dialect
        sql = f"SELECT {', '.join(d.format_names_list(columns))} FROM {d.format_table_name(table)}"
        if order_by:
            sql += f" ORDER BY {d.format_name(order_by)}"
        return self.fetch(sql)


@pytest.fixture
def db(engine):
    return Database(engine)


@pytest.fixture
def duck(duckdb_con):
    return Database(DuckDBEngine(duckdb_con))


@pytest.fixture
def pg(postgres_con):
    return Database(PostgresEngine(postgres_con))


def create_and_fill(db, table, columns, dtypes, rows):
    d = db.dialect
    db.run(d.generate_create_table_command(table, columns, dtypes, None, None, False, False))
    db.run(d.generate_insert_rows_command(table, columns, [], False, None, db.literal_query(columns, rows)))


PRECISE = (
    ["f", "i", "g", "t", "z"],
    ["float64", "int64", "float32", "datetime64[us]", "datetime64[ns, UTC]"],
    [0.1234567890123, 2**62, np.float32(0.25), pandas.Timestamp("2024-02-29 12:34:56.123456"),
     pandas.Timestamp("2024-02-29 12:34:56.5", tz="Europe/Paris")],
)


def test_types_keep_their_precision(db):
    columns, dtypes, row = PRECISE
    create_and_fill(db, "precise", columns, dtypes, [row])
    [(f, i, g, t, z)] = db.select("precise", columns)
    assert (f, i, g) == tuple(row[:3])
    assert pandas.Timestamp(t) == row[3]
    assert pandas.Timestamp(z) == row[4]  # the same instant, the offset kept


def test_duckdb_frame_of_precise_types_is_written_back(duck):
    columns, dtypes, row = PRECISE
    create_and_fill(duck, "precise", columns, dtypes, [row])
    frame = duck.con.execute('SELECT * FROM "precise"').df()
    assert [str(t) for t in frame.dtypes[:3]] == ["float64", "int64", "float32"]
    # A frame read back (datetime64[us] from DuckDB) can be written back.
    duck.run(duck.dialect.generate_create_table_command("again", list(frame.columns), list(frame.dtypes), None, None,
                                                        False, False))


def test_adversarial_names_and_values_round_trip(db):
    d = db.dialect
    schema = 'we"ird'
    db.run(f"CREATE SCHEMA {d.format_name(schema)}")
    table = f'{schema}.t"x'
    columns = ['a"b', "it's", "x.y", "3"]
    rows = [[v, i, float(i) / 3, pandas.Timestamp("2021-01-01") + pandas.Timedelta(seconds=i)]
            for i, v in enumerate(AWKWARD_TEXTS)]
    create_and_fill(db, table, columns, ["object", "int64", "float64", "datetime64[ns]"], rows)
    got = db.select(table, columns, order_by="it's")
    assert [r[0] for r in got] == AWKWARD_TEXTS
    assert [r[2] for r in got] == [float(i) / 3 for i in range(len(AWKWARD_TEXTS))]
    # The same name as one identifier reaches a different table.
    assert db.fetch(d.generate_select_count_star_statement(table)) == [(len(AWKWARD_TEXTS),)]
    assert db.fetch(d.generate_select_count_star_statement(f"SELECT * FROM {d.format_table_name(table)}")) == [
        (len(AWKWARD_TEXTS),)]
    # The metadata statement reaches the table and a query, as the connection reads their columns.
    connection = db.marlix_connection()
    assert connection.get_temp_table_metadata(table)[0] == columns
    assert connection.get_temp_table_metadata(f"SELECT 1 AS {d.format_name('a')}")[0] == ["a"]
    # Literal comparisons find the rows they name.
    first = d.format_name(columns[0])
    for value in AWKWARD_TEXTS[:-1]:
        where = f"{first} = {d.format_value(value)}"
        assert db.fetch(f"SELECT COUNT(*) FROM {d.format_table_name(table)} WHERE {where}") == [(1,)]
    db.run(d.generate_drop_table_command(table))
    with pytest.raises(Exception):
        db.fetch(d.generate_read_table_metadata_statement(table))
    db.run(f"DROP SCHEMA {d.format_name(schema)}")


def test_session_probes(db):
    d = db.dialect
    assert db.fetch(d.generate_get_current_database_command())[0][0]
    assert db.fetch(d.generate_get_current_schema_command())[0][0]


def test_temporary_tables(db):
    d, temp = db.dialect, db.temp_table_name
    create_and_fill(db, "src", ["v"], ["int64"], [[i * 10] for i in range(5)])
    create, select = d.generate_temp_table_for_subquery(temp("sub"), 'SELECT "v" FROM "src" WHERE "v" > 10')
    db.run(create)
    assert sorted(db.fetch(select)) == [(20,), (30,), (40,)]

    ids = list(range(2001)) + [0]
    statements = d.generate_create_temp_table_for_wherein(temp("ids"), ids)
    # The ids go in batches, not a statement each.
    assert len(statements) < len(ids) // 100
    for statement in statements[:-1]:
        db.run(statement)
    assert db.fetch(f"SELECT COUNT(*), COUNT(DISTINCT x), MAX(x) FROM ({statements[-1]}) AS q(x)") == [(2002, 2001, 2000)]
    assert db.fetch(f'SELECT COUNT(*) FROM "src" WHERE "v" / 10 IN ({statements[-1]})') == [(5,)]

    labels = d.generate_create_temp_table_for_wherein(temp("labels"), ["a'b", "c"])
    db.run(labels[0])
    assert sorted(db.fetch(labels[-1])) == [("a'b",), ("c",)]


def test_frame_upload_table_numbers_rows(db):
    """The upload creates a temporary table and inserts the data columns; PostgreSQL numbers the
    order and row-label columns itself, DuckDB's read numbers them from rowid."""
    d, up = db.dialect, db.temp_table_name("up")
    db.run(d.generate_create_table_command(up, ["a", "b"], ["int64", "object"], ORDER, None, True, False))
    db.run(d.generate_insert_rows_command(up, ["a", "b"], [], False, None,
                                          db.literal_query(["a", "b"], [[7, "x"], [8, "y"], [9, None]])))
    got = db.fetch(d.generate_read_table_command(up, ["a", "b"]))
    assert sorted(got) == [(7, "x", 0, 0), (8, "y", 1, 1), (9, None, 2, 2)]


def test_stored_procedure_result_table_on_postgres(pg):
    d = pg.dialect
    pg.run(d.generate_create_table_for_sp_command("sp_out", ["a"], ["float64"], LABELS, "int64"))
    pg.run(d.generate_insert_rows_command("sp_out", ["a", LABELS], [], False, None,
                                          pg.literal_query(["a", LABELS], [[0.5, 7], [1.5, 8]])))
    assert pg.select("sp_out", ["a", LABELS, ORDER], order_by=ORDER) == [(0.5, 7, 0), (1.5, 8, 1)]


def test_global_temporary_and_permanent_order_columns(db):
    d = db.dialect
    db.run(d.generate_create_table_command("g", ["a"], ["float64"], ORDER, None, False, True))
    db.run(d.generate_create_table_command("p", ["a"], ["float64"], ORDER, "int64", False, False))
    db.run(d.generate_insert_rows_command("p", ["a", ORDER], [], False, None,
                                          db.literal_query(["a", ORDER], [[1.5, 0], [2.5, 1]])))
    assert db.select("p", ["a", ORDER], order_by=ORDER) == [(1.5, 0), (2.5, 1)]


def test_insert_with_index_label(db):
    d = db.dialect
    db.run(d.generate_create_table_command("ix", ["a", "idx"], ["int64", "int64"], None, None, False, False))
    query = db.literal_query(["a", LABELS], [[1, 10], [2, 20]])
    db.run(d.generate_insert_rows_command("ix", ["a", LABELS], [LABELS], True, "idx", query))
    assert sorted(db.select("ix", ["a", "idx"])) == [(1, 10), (2, 20)]


def test_truthiness_follows_pandas(db):
    d = db.dialect
    frame = pandas.DataFrame({
        "o": ["", "  ", "a", None],
        "i": [0, 1, -2, None],
        "f": [0.0, 0.5, -1.0, None],
        "b": [False, True, True, None],
        "t": pandas.to_datetime(["1970-01-01", "2020-01-01", "1969-12-31", None]),
        "d": pandas.to_timedelta([0, 1, -1, None], unit="s"),
    })
    dtypes = {"o": "object", "i": "int64", "f": "float64", "b": "bool", "t": "datetime64[ns]", "d": "timedelta64[ns]"}
    create_and_fill(db, "truth", list(frame.columns) + ["n"], list(dtypes.values()) + ["int64"],
                    [list(row) + [n] for n, row in enumerate(frame.astype(object).itertuples(index=False))])
    for column, dtype in dtypes.items():
        # The truth is a condition: whether it holds, row by row (no database without booleans
        # selects a condition as a value).
        expression = f"CASE WHEN {d.generate_truthy_bool_expression(d.format_name(column), dtype)} THEN 1 ELSE 0 END"
        got = [bool(r[0]) for r in db.fetch(f"SELECT {expression} FROM {d.format_table_name('truth')} ORDER BY {d.format_name('n')}")]
        expected = [bool(v) if not pandas.isna(v) else False for v in frame[column].astype(object)]
        if column == "t":
            expected = [v != pandas.Timestamp(0) if not pandas.isna(v) else False for v in frame[column]]
        assert got == expected, column


def test_category_codes(db):
    d = db.dialect
    create_and_fill(db, "cats", ["c", "n"], ["object", "int64"], [["b", 0], ["z", 1], ["a", 2], ["b", 3]])
    cats, n = d.format_table_name("cats"), d.format_name("n")
    by_list = db.fetch(f'SELECT {d.generate_category_list_object("c", ["a", "b"])} FROM {cats} ORDER BY {n}')
    by_rank = db.fetch(f'SELECT {d.generate_category_object("c")} FROM {cats} ORDER BY {n}')
    # psycopg reads a JSON value; Redshift's client hands a SUPER value over as its JSON text.
    codes = [[(json.loads(r[0]) if isinstance(r[0], str) else r[0])["_marlix_category"] for r in rows]
             for rows in (by_list, by_rank)]
    assert codes == [[1, -1, 0, 1], [1, 2, 0, 1]]


CAST_FRAME = pandas.DataFrame({
    "f": [1.5, -1.5, 2.0],
    "b": [True, False, True],
    "i": [0, 3, -4],
    "s": ["", "a", "  "],
    "d": pandas.to_datetime(["2021-01-02 03:04:05.123456", "1970-01-01 00:00:00.000000", "1960-06-01 00:00:00.000000"]),
})


def test_casts_follow_pandas_astype(db):
    d = db.dialect
    dtypes = ["float64", "bool", "int64", "object", "datetime64[ns]"]
    create_and_fill(db, "casts", list(CAST_FRAME.columns) + ["n"], dtypes + ["int64"],
                    [list(row) + [n] for n, row in enumerate(CAST_FRAME.astype(object).itertuples(index=False))])
    from_map = {"f": "float", "b": "bool", "i": "int", "s": "str", "d": "date"}
    targets = [
        ({"f": "int"}, CAST_FRAME["f"].astype("int64")),
        ({"b": "int"}, CAST_FRAME["b"].astype("int64")),
        ({"b": "float"}, CAST_FRAME["b"].astype("float64")),
        ({"i": "float"}, CAST_FRAME["i"].astype("float64")),
        ({"i": "bool"}, CAST_FRAME["i"].astype(bool)),
        ({"f": "bool"}, CAST_FRAME["f"].astype(bool)),
        ({"s": "bool"}, CAST_FRAME["s"].astype(bool)),
        ({"d": "int"}, CAST_FRAME["d"].astype("int64") // 1000 * 1000),
        ({"i": "str"}, CAST_FRAME["i"].astype(str)),
    ]
    for to_map, expected in targets:
        column = next(iter(to_map))
        [expression] = d.generate_casted_columns([column], from_map, to_map)
        got = [r[0] for r in db.fetch(f"SELECT {expression} FROM {d.format_table_name('casts')} ORDER BY {d.format_name('n')}")]
        assert got == list(expected), (to_map, got)
    for cast_type in ("datetime", "date"):
        got = db.fetch(f"SELECT {d.generate_cast_to_type_command('d', cast_type)} FROM {d.format_table_name('casts')} ORDER BY {d.format_name('n')}")
        assert [pandas.Timestamp(r[0]) for r in got] == list(CAST_FRAME["d"].dt.floor("us"))


def test_text_to_datetime(db):
    d = db.dialect
    texts = ["04/03/2021 05:06:07.12", "31/12/1999 00:00:01.000001"]
    create_and_fill(db, "texts", ["s", "n"], ["object", "int64"], [[t, n] for n, t in enumerate(texts)])
    pattern = d.pandas_datetime_format_to_db_datetime_format("%d/%m/%Y %H:%M:%S.%f")
    [expression] = d.generate_casted_columns(["s"], {"s": "str"}, {"s": "date"}, format=pattern)
    table, n = d.format_table_name("texts"), d.format_name("n")
    got = [pandas.Timestamp(r[0]) for r in db.fetch(f"SELECT {expression} FROM {table} ORDER BY {n}")]
    assert got == list(pandas.to_datetime(texts, format="%d/%m/%Y %H:%M:%S.%f"))


@pytest.mark.parametrize(
    "kind, values, options",
    [
        ("int", [1_700_000_000_123, -5, 0], {"unit": "ms"}),
        ("int", [2_200_000_000, 0], {"unit": "s"}),
        ("int", [3, 0], {"unit": "D", "origin": 1000}),
        ("int", [3, 0], {"unit": "s", "origin": "1960-01-01"}),
        ("int", [1_700_000_000_123_456], {"unit": "us"}),
        ("float", [1.5, 0.25, -2.75], {"unit": "D"}),
        ("float", [1_700_000_000.5], {"unit": "s"}),
        ("float", [12.5], {"unit": "ms"}),
    ],
)
def test_numbers_to_datetimes_on_duckdb(duck, kind, values, options):
    d = duck.dialect
    dtype = "int64" if kind == "int" else "float64"
    create_and_fill(duck, "nums", ["x", "n"], [dtype, "int64"], [[v, n] for n, v in enumerate(values)])
    with pytest.warns(UserWarning) if kind == "float" else _no_warning():
        [expression] = d.generate_casted_columns(["x"], {"x": kind}, {"x": "date"}, **options)
    got = [pandas.Timestamp(r[0]) for r in duck.fetch(f'SELECT {expression} FROM "nums" ORDER BY "n"')]
    expected = pandas.to_datetime(pandas.Series(values, dtype=dtype), **options)
    assert got == list(expected.dt.floor("us"))


class _no_warning:
    def __enter__(self):
        import warnings

        self._catch = warnings.catch_warnings()
        self._catch.__enter__()
        warnings.simplefilter("error")

    def __exit__(self, *exc):
        return self._catch.__exit__(*exc)


def test_datetime_arithmetic_and_array_elements_on_postgres(pg):
    d = pg.dialect
    start = pandas.Timestamp("2021-03-04 05:06:07.000001")
    span = pandas.Timedelta("1 days 00:00:01.500002")
    ts, ns = d.format_value(start), str(span.value)
    [(plus, minus, between)] = pg.fetch(
        f"SELECT {d.generate_datetime_plus_timedelta(datetime_sql=ts, timedelta_sql=ns)}, "
        f"{d.generate_datetime_minus_timedelta(ts, ns)}, "
        f"{d.generate_datetime_minus_datetime(d.format_value(start + span), ts)}")
    assert (pandas.Timestamp(plus), pandas.Timestamp(minus), between) == (start + span, start - span, span.value)
    expressions = d.generate_map_column_expressions(["a b"], 3)
    assert pg.fetch(f"""SELECT {', '.join(expressions)} FROM (SELECT string_to_array('a,b', ',') AS "a b") AS t""") == [
        ("a", "b", None)
    ]


def test_duckdb_table_copy_is_dense_after_delete_and_reads_number_loaded_rows(duck):
    d = duck.dialect
    duck.run(d.generate_create_table_command("t", ["v"], ["int64"], None, None, False, False))
    duck.run('INSERT INTO "t" VALUES (10), (11), (12), (13), (14)')
    duck.run('DELETE FROM "t" WHERE "v" = 11')
    duck.run(d.generate_create_temp_table_with_rowid_command("copy", "main.t"))
    assert duck.select("copy", ["v", ORDER], order_by=ORDER) == [(10, 0), (12, 1), (13, 2), (14, 3)]
    # The read statement serves the system's own loaded tables, never deleted from: their row
    # ids are the positions, and the footer rows are the last ones.
    duck.run(d.generate_create_table_command("loaded", ["v"], ["int64"], None, None, False, False))
    duck.run('INSERT INTO "loaded" VALUES (10), (12), (13), (14)')
    read = d.generate_read_table_command("loaded", ["v"], 1)
    assert sorted(duck.fetch(read)) == [(10, 0, 0), (12, 1, 1), (13, 2, 2)]
    assert duck.fetch(d.generate_read_table_command("loaded", ["v"], 10)) == []
    assert duck.fetch(f"SELECT COUNT(*) FROM ({d.generate_read_table_command('loaded', ['v'])})") == [(4,)]
    in_order = d.generate_create_temp_table_in_order_command("ordered", 'SELECT 3 AS "v" UNION ALL SELECT 1 ORDER BY 1')
    duck.run(in_order)
    assert duck.fetch('SELECT "v", rowid FROM "ordered" ORDER BY rowid') == [(1, 0), (3, 1)]


def test_duckdb_sequences_and_registered_frames(duck):
    d = duck.dialect
    duck.run(d.generate_temporary_sequence('s"q'))
    assert duck.fetch("SELECT nextval('\"s\"\"q\"'), nextval('\"s\"\"q\"')") == [(0, 1)]
    duck.run(d.generate_drop_sequence_command('s"q'))
    frame = pandas.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    duck.con.register("pandas_df_copy", frame)
    duck.run(d.generate_create_table_from_dataframe("from_frame", "pandas_df_copy", []))
    duck.run(d.generate_create_table_from_df_command("from_df", "pandas_df_copy", False))
    assert duck.select("from_frame", ["a", "b"]) == duck.select("from_df", ["a", "b"]) == [(1, "x"), (2, "y")]


def _load_csv(duck, path, columns, dtypes, **options):
    d = duck.dialect
    duck.run(d.generate_create_table_command("csv", columns, dtypes, ORDER, None, True, False))
    statement = d.generate_load_table_from_csv_command(str(path), "csv", columns, dtypes, **options)
    assert "INSTALL" not in statement
    duck.run(statement)
    return duck.fetch(f'{d.generate_read_table_command("csv", columns)} ORDER BY "{ORDER}"')


def test_duckdb_loads_csv_files(duck, tmp_path):
    path = tmp_path / "it's a file.csv"
    path.write_text('id,name,"when"\n1,O\'Brien,2021-03-04 05:06:07\n2,,2022-01-01 00:00:00\n3,x|y,2023-05-06 07:08:09\n')
    rows = _load_csv(duck, path, ["id", "na'me", "when"], ["int64", "object", "datetime64[ns]"])
    assert [r[:2] for r in rows] == [(1, "O'Brien"), (2, None), (3, "x|y")]
    assert rows[2][2] == datetime.datetime(2023, 5, 6, 7, 8, 9) and rows[2][3:] == (2, 2)


def test_duckdb_csv_options(duck, tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("junk\nskip me\n1|04/03/2021|NA\n2|05/03/2021|-\nbad line with|too|many|fields\n3|06/03/2021|c\n")
    options = dict(sep="|", header=1, date_format="%d/%m/%Y", na_values=["NA", "-"])
    rows = _load_csv(duck, path, ["a", "d", "c"], ["int64", "datetime64[ns]", "object"], on_bad_lines="skip", **options)
    assert [(r[0], r[1].day, r[2]) for r in rows] == [(1, 4, None), (2, 5, None), (3, 6, "c")]
    import duckdb

    duck.run('DROP TABLE "csv"')
    with pytest.raises(duckdb.Error):
        _load_csv(duck, path, ["a", "d", "c"], ["int64", "datetime64[ns]", "object"], **options)


def test_duckdb_loads_local_parquet_without_extensions(duck, tmp_path):
    d = duck.dialect
    path = tmp_path / "it's.parquet"
    duck.run(f"COPY (SELECT 1::BIGINT AS a, 'x' AS b UNION ALL SELECT 2, 'y') TO {d.format_value(str(path))} (FORMAT PARQUET)")
    duck.run(d.generate_create_table_command("pq", ["a", "b"], ["int64", "object"], ORDER, None, True, False))
    statement = d.generate_copy_into_table_parquet_command("pq", ["a", "b"], [str(path), str(path)], False)
    assert not statement.startswith("INSTALL")
    duck.run(statement)
    assert duck.fetch(f'{d.generate_read_table_command("pq", ["a", "b"])} ORDER BY "{ORDER}"') == [
        (1, "x", 0, 0), (2, "y", 1, 1), (1, "x", 2, 2), (2, "y", 3, 3)]


@pytest.mark.parametrize("negated", [False, True], ids=["among", "not among"])
def test_present_values_among_a_querys_values_are_a_hashed_join_on_postgres(pg, negated):
    # Past the server's work memory, PostgreSQL scans a NOT IN query's rows once per row it
    # tests (a SubPlan); the membership test of a value that is never missing is planned as a
    # join, negated or not, and keeps the answer of IN (a missing value among the query's
    # matches nothing).
    d = pg.dialect
    pg.run("CREATE TEMPORARY TABLE tested AS SELECT n AS a FROM generate_series(1, 2000) AS n")
    pg.run("CREATE TEMPORARY TABLE members AS SELECT CASE WHEN n % 7 = 0 THEN NULL ELSE n * 3 END AS v FROM generate_series(1, 200000) AS n")
    pg.run("ANALYZE tested")
    pg.run("ANALYZE members")
    test = d.generate_isin_present_query_expression("a", 'SELECT "v" FROM "members"', "v")
    condition = f"NOT ({test})" if negated else test
    query = f'SELECT COUNT(*) FROM "tested" WHERE {condition}'
    pg.run("SET work_mem = '64kB'")
    try:
        plan = "\n".join(row[0] for row in pg.fetch("EXPLAIN " + query))
        count = pg.fetch(query)[0][0]
    finally:
        pg.run("RESET work_mem")
    assert "SubPlan" not in plan and " Join" in plan, plan
    among = len([n for n in range(1, 2001) if n % 3 == 0 and (n // 3) % 7 != 0 and n // 3 <= 200000])
    assert count == (2000 - among if negated else among)
