"""The read-path benchmark: pandas programs through marlix against the same work as hand-written
SQL and as pandas on a frame already in memory.

    scripts/with-postgres.sh .venv/bin/python bench/run.py             (or `make bench`)
    python bench/run.py --duckdb-rows 1000 --postgres-rows 0 --repeat 1
    python bench/run.py --duckdb-rows 10000000 --postgres-rows 0 --programs "head,sort"

It builds t(id BIGINT, x DOUBLE with 1% NULL, s VARCHAR of 1,000 values, ts TIMESTAMP, k BIGINT of 4
values) at each
size, times every program (the median of --repeat runs; marlix's time includes its `read_sql`,
as a user's program starts with one) and prints the ratios marlix / SQL and pandas / marlix.
Before timing, each program of a small result runs once through marlix and as SQL, so that the
process's first-time costs fall on neither side. A read of a table read before and unchanged
since reuses what the earlier read found; the program marked `changed` shows the read of a
table that changed since (the first read of each version of a table costs that).
Then it measures the peak memory of a whole fetch, each in a fresh process: marlix against the
database's own fetch (DuckDB's `.df()`, psycopg rows into pandas). PostgreSQL runs when
MARLIX_TEST_POSTGRES names a server (scripts/with-postgres.sh starts one).

To add a program, add a `Program` to PROGRAMS: its name, the pandas program (run on the marlix
frame and on the pandas frame), and the SQL that does the same work by hand.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable

import pandas

os.environ.setdefault("REMOTE_LOGGING", "False")
os.environ.setdefault("REMOTE_MODIN_LOGGING", "False")
os.environ.setdefault("MARLIX_VERSION_CHECK", "False")


@dataclass(frozen=True)
class Program:
    name: str
    run: Callable
    # The same work as hand-written SQL; None for a Python function, which has no SQL form and
    # is compared with pandas in memory only.
    sql: str | None
    # A result of many rows, whose fetch is the point.
    whole: bool = False
    # Each marlix run reads a table changed since its last read (a statement that may change
    # it runs first, untimed), so the read asks the database again what a later read of the
    # same table reuses.
    changed: bool = False


def _pandas_of(df):
    """The module whose concat stacks `df`: pandas for a frame in memory, else Modin."""
    if isinstance(df, pandas.DataFrame):
        return pandas
    import modin.pandas

    return modin.pandas


def _with_new_columns(df, count):
    """`df` with `count` columns appended one after another, as a program adds them."""
    df = df.copy()
    for i in range(count):
        df[f"c{i}"] = df["x"] + i
    return df


def _filtered(df, count):
    """`df` after `count` filters, one after another, that keep the same rows."""
    for _ in range(count):
        df = df[df["x"] > -1]
    return df


# Fifty of the thousand texts of s: a filter that keeps one row in twenty.
ISIN_VALUES = [f"v{n}" for n in range(0, 1000, 20)]

PROGRAMS = (
    Program("head", lambda df: df.head(), "SELECT * FROM t LIMIT 5"),
    Program("head of a table changed since its last read", lambda df: df.head(), "SELECT * FROM t LIMIT 5", changed=True),
    Program("len", lambda df: len(df), "SELECT COUNT(*) FROM t"),
    Program(
        "filter + head(10)",
        lambda df: df[df.x > 0.5][["id", "x"]].head(10),
        "SELECT id, x FROM t WHERE x > 0.5 LIMIT 10",
    ),
    Program("iloc[1000:2000]", lambda df: df.iloc[1000:2000], "SELECT * FROM t LIMIT 1000 OFFSET 1000"),
    Program(
        "filter + reduction",
        lambda df: df[df.x > 0.5]["id"].all(),
        "SELECT COALESCE(BOOL_AND(id <> 0), TRUE) FROM t WHERE x > 0.5",
    ),
    Program("filter + empty", lambda df: df[df.x > 0.5].empty, "SELECT NOT EXISTS (SELECT 1 FROM t WHERE x > 0.5)"),
    Program(
        "filter + max of nullable integers, table changed",
        lambda df: df[df.x > 0.5][["id", "k"]].astype("Int64").max(),
        "SELECT MAX(id), MAX(k) FROM t WHERE x > 0.5",
        changed=True,
    ),
    Program(
        "arithmetic + reduction",
        lambda df: ((df["x"] * 2 + 1) > 2.99).any(),
        "SELECT COALESCE(BOOL_OR(x * 2 + 1 > 2.99), FALSE) FROM t",
    ),
    Program(
        "isna + reduction",
        lambda df: df.isna().any(),
        "SELECT BOOL_OR(id IS NULL), BOOL_OR(x IS NULL), BOOL_OR(s IS NULL), BOOL_OR(ts IS NULL) FROM t",
    ),
    Program("half-table filter, whole fetch", lambda df: df[df.x > 0.5], "SELECT * FROM t WHERE x > 0.5", whole=True),
    Program(
        "text filter + head(10)",
        lambda df: df[df.s.str.contains("12")].head(10),
        "SELECT * FROM t WHERE s LIKE '%12%' LIMIT 10",
    ),
    Program("str.len().sum()", lambda df: df.s.str.len().sum(), "SELECT SUM(LENGTH(s)) FROM t"),
    Program(
        "isin filter + head(10)",
        lambda df: df[df["s"].isin(ISIN_VALUES)][["id", "s"]].head(10),
        "SELECT id, s FROM t WHERE s IN (" + ", ".join(f"'{v}'" for v in ISIN_VALUES) + ") LIMIT 10",
    ),
    Program(
        "filter + mean",
        lambda df: df[df.x > 0.5][["id", "x"]].mean(),
        "SELECT AVG(id), AVG(x) FROM t WHERE x > 0.5",
    ),
    Program(
        "describe",
        lambda df: df[["id", "x"]].describe(),
        "SELECT "
        + ", ".join(
            f"COUNT({c}), AVG({c}), STDDEV({c}), MIN({c}), "
            + ", ".join(f"PERCENTILE_CONT({q}) WITHIN GROUP (ORDER BY {c})" for q in (0.25, 0.5, 0.75))
            + f", MAX({c})"
            for c in ("id", "x")
        )
        + " FROM t",
    ),
    Program(
        "astype + reduction",
        lambda df: df[["id", "x"]].astype("float32").max(),
        "SELECT MAX(CAST(id AS REAL)), MAX(CAST(x AS REAL)) FROM t",
    ),
    Program(
        "merge + head",
        lambda df: df[["id", "x"]].merge(df[["id", "s"]], on="id").head(),
        "SELECT l.id, l.x, r.s FROM t AS l JOIN t AS r ON l.id = r.id ORDER BY l.id LIMIT 5",
    ),
    Program(
        "merge + filter + sort(ignore_index) + head(10)",
        lambda df: df[["id", "k", "x"]].merge(df[["id", "s"]], on="id")[lambda m: m["k"] == 1]
        .sort_values("x", ignore_index=True).head(10),
        "SELECT l.id, l.k, l.x, r.s FROM t AS l JOIN t AS r ON l.id = r.id WHERE l.k = 1 ORDER BY l.x NULLS LAST LIMIT 10",
    ),
    Program(
        "merge + filter + reset_index(drop=True) + head(10)",
        lambda df: df[["id", "k", "x"]].merge(df[["id", "s"]], on="id")[lambda m: m["k"] == 1]
        .reset_index(drop=True).head(10),
        "SELECT l.id, l.k, l.x, r.s FROM t AS l JOIN t AS r ON l.id = r.id WHERE l.k = 1 ORDER BY l.id LIMIT 10",
    ),
    Program(
        "merge of three + its groups merged back",
        lambda df: (m := df[["id", "x"]].merge(df[["id", "s"]], on="id").merge(df[["id", "k"]], on="id"))
        .merge(m.groupby("s", as_index=False).agg(most=("x", "max")), on="s")[lambda r: r["x"] == r["most"]],
        "WITH m AS (SELECT l.id, l.x, r.s, c.k FROM t AS l JOIN t AS r ON l.id = r.id JOIN t AS c ON l.id = c.id)"
        " SELECT m.id, m.x, m.s, m.k, g.most FROM m JOIN (SELECT s, MAX(x) AS most FROM m GROUP BY s) AS g"
        " ON m.s = g.s WHERE m.x = g.most",
    ),
    Program(
        "merge + reduction",
        lambda df: df[["id", "x"]].merge(df[["id", "s"]], on="id")["x"].sum(),
        "SELECT SUM(l.x) FROM t AS l JOIN t AS r ON l.id = r.id",
    ),
    Program(
        "concat + len",
        lambda df: len(_pandas_of(df).concat([df, df])),
        "SELECT COUNT(*) FROM (SELECT * FROM t UNION ALL SELECT * FROM t) AS u",
    ),
    Program(
        "concat + head",
        lambda df: _pandas_of(df).concat([df, df]).head(),
        "SELECT * FROM (SELECT * FROM t UNION ALL SELECT * FROM t) AS u LIMIT 5",
    ),
    Program("sort + head(10)", lambda df: df.sort_values("x").head(10), "SELECT * FROM t ORDER BY x NULLS LAST LIMIT 10"),
    Program(
        "sort + tail(10)",
        lambda df: df.sort_values("x", kind="stable").tail(10),
        "SELECT * FROM (SELECT * FROM t ORDER BY x DESC NULLS FIRST, id DESC LIMIT 10) AS l ORDER BY x NULLS LAST, id",
    ),
    Program(
        "sort without labels + tail(10)",
        lambda df: df.sort_values("x", kind="stable", ignore_index=True).tail(10),
        "SELECT * FROM (SELECT * FROM t ORDER BY x DESC NULLS FIRST, id DESC LIMIT 10) AS l ORDER BY x NULLS LAST, id",
    ),
    Program("tail(10)", lambda df: df.tail(10), "SELECT * FROM (SELECT * FROM t ORDER BY id DESC LIMIT 10) AS l ORDER BY id"),
    Program(
        "filter + tail(10)",
        lambda df: df[df.x > 0.5].tail(10),
        "SELECT * FROM (SELECT * FROM t WHERE x > 0.5 ORDER BY id DESC LIMIT 10) AS l ORDER BY id",
    ),
    Program(
        "merge + tail(10)",
        lambda df: df[["id", "x"]].merge(df[["id", "s"]], on="id").tail(10),
        "SELECT * FROM (SELECT l.id, l.x, r.s FROM t AS l JOIN t AS r ON l.id = r.id ORDER BY l.id DESC LIMIT 10) AS j ORDER BY id",
    ),
    Program("sort, whole fetch", lambda df: df.sort_values("x"), "SELECT * FROM t ORDER BY x NULLS LAST", whole=True),
    Program("insert + reduction", lambda df: df.assign(y=df.x * 2)["y"].sum(), "SELECT SUM(x * 2) FROM t"),
    Program(
        "160 new columns one by one + reduction",
        lambda df: _with_new_columns(df[["id", "x"]].head(1000), 160)["c159"].sum(),
        "SELECT SUM(x + 159) FROM (SELECT x FROM t LIMIT 1000) AS f",
    ),
    Program(
        "1,000 filters + reduction",
        lambda df: _filtered(df[["id", "x"]].head(1000), 1000)["x"].sum(),
        "SELECT SUM(x) FROM (SELECT x FROM t LIMIT 1000) AS f WHERE x > -1",
    ),
    Program(
        "groupby mean",
        lambda df: df.groupby("s").x.mean(),
        "SELECT s, AVG(x) FROM t WHERE s IS NOT NULL GROUP BY s ORDER BY s",
    ),
    Program(
        "groupby sum + head",
        lambda df: df.groupby("s")[["x", "id"]].sum().head(),
        "SELECT s, COALESCE(SUM(x), 0), COALESCE(SUM(id), 0) FROM t WHERE s IS NOT NULL GROUP BY s ORDER BY s LIMIT 5",
    ),
    Program(
        "dt.hour filter + reduction",
        lambda df: df[df.ts.dt.hour == 3]["x"].mean(),
        "SELECT AVG(x) FROM t WHERE EXTRACT(HOUR FROM ts) = 3",
    ),
    Program(
        "timestamp + Timedelta + reduction",
        lambda df: (df.ts + pandas.Timedelta("90min")).max(),
        "SELECT MAX(ts + INTERVAL '90 minutes') FROM t",
    ),
    Program(
        "fillna + reduction",
        lambda df: df["x"].fillna(0.5).sum(),
        "SELECT SUM(COALESCE(x, 0.5)) FROM t",
    ),
    Program(
        "dropna + len",
        lambda df: len(df.dropna()),
        "SELECT COUNT(*) FROM t WHERE id IS NOT NULL AND x IS NOT NULL AND s IS NOT NULL AND ts IS NOT NULL",
    ),
    Program(
        "resample('D').mean()",
        lambda df: df[["ts", "x"]].set_index("ts").resample("D").mean(),
        "SELECT date_trunc('day', ts) AS ts, AVG(x) AS x FROM t GROUP BY 1 ORDER BY 1",
    ),
    Program(
        "rolling(10).mean() + reduction",
        lambda df: df.x.rolling(10).mean().max(),
        "SELECT MAX(m) FROM (SELECT CASE WHEN COUNT(x) OVER w >= 10 THEN AVG(x) OVER w END AS m FROM t "
        "WINDOW w AS (ORDER BY id ROWS BETWEEN 9 PRECEDING AND CURRENT ROW)) AS r",
    ),
    Program(
        "cumsum + tail(10)",
        lambda df: df[["id", "x"]].cumsum().tail(10),
        "SELECT * FROM (SELECT SUM(id) OVER w AS id, CASE WHEN x IS NULL THEN NULL ELSE SUM(x) OVER w END AS x "
        "FROM t WINDOW w AS (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)) AS r ORDER BY id DESC LIMIT 10",
    ),
    Program(
        "pivot_table sum",
        lambda df: df.pivot_table(index="s", columns="k", values="x", aggfunc="sum"),
        "SELECT s, " + ", ".join(f'COALESCE(SUM(x) FILTER (WHERE k = {k}), 0) AS "{k}"' for k in range(4))
        + " FROM t WHERE s IS NOT NULL GROUP BY s ORDER BY s",
    ),
    Program("melt + len", lambda df: len(df.melt(id_vars=["s"], value_vars=["id", "x"])), "SELECT 2 * COUNT(*) FROM t"),
    Program("column + column + reduction", lambda df: (df.x + df.id).sum(), "SELECT SUM(x + id) FROM t"),
    Program(
        "frame + itself + reduction",
        lambda df: (df[["id", "x"]] + df[["id", "x"]]).sum(),
        "SELECT SUM(id + id), SUM(x + x) FROM t",
    ),
    Program(
        "frame + its selected rows (aligned on labels) + reduction",
        lambda df: (df[["id", "x"]] + df[df.x > 0.5][["id", "x"]]).sum(),
        "SELECT SUM(a.id + b.id), SUM(a.x + b.x) FROM t AS a LEFT JOIN (SELECT * FROM t WHERE x > 0.5) AS b ON a.id = b.id",
    ),
    # A user's Python function runs over every row in this process: over a sample of the rows.
    Program("x.apply(f) of 100,000 rows", lambda df: df.head(100_000).x.apply(lambda v: v * 2 + 1), None),
    Program("applymap of 100,000 rows", lambda df: df.head(100_000)[["id", "x"]].applymap(lambda v: v + 1), None),
)

# x is spread over [0, 1) by a multiplicative hash of the id; one row in a hundred has none.
BUILD = {
    "duckdb": """CREATE OR REPLACE TABLE t AS SELECT i::BIGINT AS id,
        CASE WHEN i % 100 = 7 THEN NULL ELSE ((i * 2654435761) % 1048576) / 1048576.0 END::DOUBLE AS x,
        'v' || ((i * 7919) % 1000)::VARCHAR AS s,
        TIMESTAMP '2020-01-01' + to_seconds(i) AS ts,
        (i % 4)::BIGINT AS k
        FROM range({rows}) AS r(i)""",
    "postgres": """CREATE TABLE t AS SELECT i::BIGINT AS id,
        CASE WHEN i % 100 = 7 THEN NULL ELSE ((i * 2654435761) % 1048576) / 1048576.0 END::DOUBLE PRECISION AS x,
        'v' || ((i * 7919) % 1000)::TEXT AS s,
        TIMESTAMP '2020-01-01' + i * INTERVAL '1 second' AS ts,
        (i % 4)::BIGINT AS k
        FROM generate_series(0::BIGINT, {rows} - 1) AS r(i)""",
}


# ---------------------------------------------------------------------------------------------
# Databases


class Database:
    """One engine holding t at one size: its connection, its hand-written SQL fetch, and where a
    fresh process finds the same table."""

    def __init__(self, engine, rows, workdir):
        self.engine, self.rows = engine, rows
        if engine == "duckdb":
            import duckdb

            self.location = os.path.join(workdir, f"bench_{rows}.duckdb")
            self.con = duckdb.connect(self.location)
        else:
            import psycopg

            self.location = os.environ["MARLIX_TEST_POSTGRES"]
            self.con = psycopg.connect(self.location, autocommit=True)
            self.con.execute("CREATE SCHEMA IF NOT EXISTS marlix_bench")
            self.con.execute("SET search_path TO marlix_bench")
            self.con.execute("DROP TABLE IF EXISTS t")
        self.con.execute(BUILD[engine].format(rows=rows))
        if engine == "postgres":
            self.con.execute("ANALYZE t")

    def fetch(self, sql):
        """The database's own fetch of a query into pandas."""
        return own_fetch(self.engine, self.con, sql)

    def release(self):
        if self.engine == "duckdb":
            self.con.close()

    def close(self):
        if self.engine == "postgres":
            self.con.execute("DROP SCHEMA marlix_bench CASCADE")
            self.con.close()
        else:
            self.release()


def connect(engine, location):
    if engine == "duckdb":
        import duckdb

        return duckdb.connect(location)
    import psycopg

    con = psycopg.connect(location, autocommit=True)
    con.execute("SET search_path TO marlix_bench")
    return con


def own_fetch(engine, con, sql):
    import pandas

    if engine == "duckdb":
        return con.execute(sql).df()
    with con.cursor() as cursor:
        cursor.execute(sql)
        columns = [column.name for column in cursor.description]
        return pandas.DataFrame.from_records(cursor.fetchall(), columns=columns)


def start_marlix(con):
    import marlix
    import modin.pandas as pd

    marlix.init()
    # Whole fetches are measured whole.
    marlix.configure(default_connection=con, row_transfer_limit=10**9)
    return pd


def fetched(result):
    return result._to_pandas() if hasattr(result, "_to_pandas") else result


# ---------------------------------------------------------------------------------------------
# Timing


def median_seconds(action, repeat, before=None):
    times = []
    for _ in range(repeat):
        if before is not None:
            before()
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


# A statement that writes one row (with the value it held), so that the table is changed as far as
# the database can tell: PostgreSQL gives a statement that writes no row no transaction of its own.
TOUCH = "UPDATE t SET k = k WHERE id = 0"


def warm_up(pd, database):
    """Runs each program of a small result once through marlix and as SQL, untimed: the first
    runs in a process take its first-time costs (imports, first calls, the database's first
    statements), which would otherwise fall on whichever programs come first."""
    for program in PROGRAMS:
        if program.whole or program.sql is None:
            continue
        try:
            fetched(program.run(pd.read_sql("t", database.con)))
        except NotImplementedError:
            pass
        database.fetch(program.sql)


def time_programs(database, repeat):
    """Rows of the time table for one database."""
    pd = start_marlix(database.con)
    frame = database.fetch("SELECT * FROM t")
    warm_up(pd, database)
    rows = []
    for program in PROGRAMS:
        row = {"engine": database.engine, "rows": database.rows, "program": program.name}
        touch = (lambda: database.con.execute(TOUCH)) if program.changed else None
        try:
            row["marlix"] = median_seconds(
                lambda: fetched(program.run(pd.read_sql("t", database.con))), repeat, before=touch
            )
        except NotImplementedError as error:
            row["marlix"] = None
            row["refused"] = str(error).rsplit("[", 1)[-1].rstrip("]")
        row["sql"] = None if program.sql is None else median_seconds(lambda: database.fetch(program.sql), repeat)
        row["pandas"] = median_seconds(lambda: program.run(frame), repeat)
        rows.append(row)
    del frame
    return rows


# ---------------------------------------------------------------------------------------------
# Peak memory, each fetch in a process of its own


def peak_memory(database, program):
    """(marlix's, the database's own) peak memory in bytes over the fetch of `program`."""
    peaks = []
    for who in ("marlix", "own"):
        command = [sys.executable, __file__, "--peak-of", who, database.engine, database.location, program.name]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode:
            raise RuntimeError(f"measuring the peak memory of {who} failed:\n{done.stderr}")
        peaks.append(int(done.stdout.split()[-1]))
    return tuple(peaks)


def measure_peak(who, engine, location, name):
    """Runs in a fresh process: the growth of the resident set, at its peak, over one fetch.
    Linux keeps a process's peak (VmHWM) per address space and resets it on request, so the
    peak before the fetch (imports, the parent's pages before exec) does not count."""
    import gc

    import pandas  # noqa: F401 - loaded before the baseline, as marlix's side loads it too

    program = next(p for p in PROGRAMS if p.name == name)
    con = connect(engine, location)
    # Both sides read the table once first, so that neither counts the database loading it.
    own_fetch(engine, con, "SELECT MIN(id), MIN(x), MIN(s), MIN(ts) FROM t")
    if who == "marlix":
        pd = start_marlix(con)
        frame = pd.read_sql("t", con)
        run = lambda: fetched(program.run(frame))  # noqa: E731
    else:
        run = lambda: own_fetch(engine, con, program.sql)  # noqa: E731
    gc.collect()
    with open("/proc/self/clear_refs", "w") as file:
        file.write("5")
    before = memory_status("VmRSS")
    result = run()
    peak = memory_status("VmHWM")
    del result
    print(max(0, peak - before))


def memory_status(field):
    with open("/proc/self/status") as file:
        for line in file:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


# ---------------------------------------------------------------------------------------------
# The table


def milliseconds(seconds):
    return "—" if seconds is None else f"{seconds * 1000:.1f}"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.3g}"


def table(time_rows, memory_rows):
    lines = [
        "| engine | rows | program | marlix ms | SQL ms | pandas ms | marlix / SQL | pandas / marlix |",
        "|---|---:|---|---:|---:|---:|---:|---:|",
    ]
    for row in time_rows:
        marlix = milliseconds(row["marlix"]) if row["marlix"] is not None else f"refused ({row['refused']})"
        lines.append(
            f"| {row['engine']} | {row['rows']:,} | {row['program']} | {marlix} | {milliseconds(row['sql'])} "
            f"| {milliseconds(row['pandas'])} | {ratio(row['marlix'], row['sql'])} | {ratio(row['pandas'], row['marlix'])} |"
        )
    lines += [
        "",
        "| engine | rows | whole fetch | marlix peak MB | database's own peak MB | marlix / own |",
        "|---|---:|---|---:|---:|---:|",
    ]
    for row in memory_rows:
        lines.append(
            f"| {row['engine']} | {row['rows']:,} | {row['program']} | {row['marlix'] / 2**20:.1f} "
            f"| {row['own'] / 2**20:.1f} | {ratio(row['marlix'], row['own'])} |"
        )
    return "\n".join(lines)


def run(duckdb_rows, postgres_rows, repeat, workdir, memory=True):
    """Builds, times and measures; returns the printed table."""
    sizes = [("duckdb", rows) for rows in duckdb_rows]
    if os.environ.get("MARLIX_TEST_POSTGRES"):
        sizes += [("postgres", rows) for rows in postgres_rows]
    elif postgres_rows:
        print("no PostgreSQL server given (MARLIX_TEST_POSTGRES); DuckDB only", file=sys.stderr)
    time_rows, memory_rows = [], []
    for engine, rows in sizes:
        database = Database(engine, rows, workdir)
        try:
            time_rows += time_programs(database, repeat)
            # A DuckDB file takes one writing process at a time: the measuring ones read it.
            database.release()
            if memory:
                for program in PROGRAMS:
                    if program.whole:
                        marlix, own = peak_memory(database, program)
                        memory_rows.append({"engine": engine, "rows": rows, "program": program.name, "marlix": marlix, "own": own})
        finally:
            database.close()
    return table(time_rows, memory_rows)


README_MARK = "<!-- the last table bench/run.py printed -->"
TABLE_END = "<!-- end of the table -->"


def write_into_readme(path, text, mark=README_MARK):
    """Puts `text` after `mark`, in place of what stood there up to the table's end mark (or the
    end of the file)."""
    with open(path) as file:
        head, _, rest = file.read().partition(mark)
    end = rest.find(TABLE_END)
    tail = "" if end < 0 else "\n" + rest[end:]
    with open(path, "w") as file:
        file.write(f"{head}{mark}\n\n{text}\n{tail}")


def sizes(text):
    return [int(n) for n in text.split(",") if n and int(n) > 0]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--duckdb-rows", type=sizes, default=[1_000_000, 10_000_000])
    parser.add_argument("--postgres-rows", type=sizes, default=[1_000_000])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--readme", help="write the table into this README, after its mark")
    parser.add_argument("--programs", help="only the programs whose names hold one of these comma-separated texts")
    parser.add_argument("--peak-of", nargs=4, metavar=("WHO", "ENGINE", "LOCATION", "PROGRAM"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.programs:
        global PROGRAMS
        wanted = [text for text in args.programs.split(",") if text]
        PROGRAMS = tuple(program for program in PROGRAMS if any(text in program.name for text in wanted))
    if args.peak_of:
        measure_peak(*args.peak_of)
        return
    with tempfile.TemporaryDirectory() as workdir:
        text = run(args.duckdb_rows, args.postgres_rows, args.repeat, workdir)
    print(text)
    if args.readme:
        write_into_readme(args.readme, text)


if __name__ == "__main__":
    main()
