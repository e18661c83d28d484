"""The Snowflake stand-in of the tests: fakesnow in patch mode, in this process.

`snowflake.connector.connect` then opens a connection to an in-memory DuckDB database behind
the real connector's API. Where the stand-in departs from Snowflake in what the engine needs,
a shim here makes up for it, each said below; what it lacks beyond that is a marker on the
tests that meet it. Every statement sent is recorded (`con.marlix_statements`) and checked as
Snowflake SQL text when the test's own steps have run (tests/conftest.py), so that a gap
marker covers that check too.
"""

import atexit
import contextlib
import functools
import itertools
import re
import shutil

# Session settings the stand-in answers with "not implemented": acknowledged here, unrun.
SESSION_SETTINGS = (
    r"ALTER SESSION SET STATEMENT_TIMEOUT_IN_SECONDS=\d+$",
    r"ALTER SESSION SET QUERY_TAG='MARLIX QUERY'$",
    r"ALTER SESSION SET ABORT_DETACHED_QUERY=TRUE;$",
)

DATABASE = "MARLIX_TEST"
SCHEMA = "PUBLIC"


def _quoted(name):
    return '"' + str(name).replace('"', '""') + '"'


def _object_column_type(values):
    """The stand-in's column type for a column of Python objects, as Snowflake's schema inference
    types the Parquet column the connector writes for it (pyarrow's inference from the values):
    dates a DATE, bytes a BINARY, decimals a NUMBER of their precision and scale, booleans a
    BOOLEAN; text, and whatever else the upload carries as its text, a VARCHAR."""
    import pyarrow

    try:
        kind = pyarrow.array(values, from_pandas=True).type
    except (pyarrow.ArrowException, TypeError, ValueError):
        return "VARCHAR"
    if pyarrow.types.is_date(kind):
        return "DATE"
    if pyarrow.types.is_binary(kind) or pyarrow.types.is_large_binary(kind):
        return "BLOB"
    if pyarrow.types.is_decimal(kind):
        return f"DECIMAL({kind.precision}, {kind.scale})"
    if pyarrow.types.is_boolean(kind):
        return "BOOLEAN"
    return "VARCHAR"


def _duckdb_type(column):
    """The stand-in's column type for a column of a frame, as the connector's upload types it in
    Snowflake."""
    import pandas

    dtype = column.dtype
    if isinstance(dtype, pandas.CategoricalDtype):
        return _duckdb_type(pandas.Series(dtype.categories).astype(dtype.categories.dtype))
    if dtype == object:
        return _object_column_type(column)
    if pandas.api.types.is_bool_dtype(dtype):
        return "BOOLEAN"
    if pandas.api.types.is_integer_dtype(dtype):
        return "BIGINT"
    if pandas.api.types.is_float_dtype(dtype):
        return "DOUBLE"
    if isinstance(dtype, pandas.DatetimeTZDtype):
        return "TIMESTAMPTZ"
    if pandas.api.types.is_datetime64_dtype(dtype):
        return "TIMESTAMP"
    if pandas.api.types.is_string_dtype(dtype):
        return "VARCHAR"
    raise NotImplementedError(f"the connector's upload of a column of {dtype}")


def _write_pandas(conn, df, table_name, database=None, schema=None, *, quote_identifiers=True,
                  auto_create_table=False, table_type="", use_logical_type=None, **kwargs):  # fmt: skip
    """The connector's frame upload as Snowflake does it. The stand-in's own writes its names
    unquoted (so they would fold to upper case), types no datetime, and keeps a catalogue of
    its own that breaks on a name holding a quote: the table is made in its DuckDB directly."""
    import json

    quote = _quoted if quote_identifiers else str
    name = ".".join(quote(part) for part in (database, schema, table_name) if part)
    duck = conn._duck_conn
    if auto_create_table:
        columns = ", ".join(f"{quote(label)} {_duckdb_type(df.iloc[:, i])}" for i, label in enumerate(df.columns))
        temporary = "TEMPORARY " if table_type in ("temp", "temporary") else ""
        duck.execute(f"CREATE {temporary}TABLE IF NOT EXISTS {name} ({columns})")
    upload = df.copy()
    for position, dtype in enumerate(upload.dtypes):
        if dtype == object:
            # Snowflake loads lists and mappings as their JSON text.
            upload.isetitem(position, upload.iloc[:, position].map(lambda v: json.dumps(v) if isinstance(v, (dict, list)) else v))
    upload.columns = [f"c{i}" for i in range(upload.shape[1])]
    duck.register("marlix_upload", upload)
    try:
        duck.execute(f"INSERT INTO {name} SELECT * FROM marlix_upload")
    finally:
        duck.unregister("marlix_upload")
    count = len(upload)
    return True, 1, count, [("stand-in/file0.txt", "LOADED", count, count, 1, 0, None, None, None, None)]


def _name_source_columns_before_aliases():
    """The stand-in reads a name in a join condition as the select list's alias of that name
    and moves the alias's expression there. Snowflake reads it as the column of a source that
    has one (as it reads a name of its GROUP BY), and never takes a window function in a join
    condition: the name is left as it is where a derived source projects it or where the alias
    is a window."""
    from fakesnow import transforms
    from sqlglot import exp

    inline = transforms.alias_in_join

    def projected(source):
        query = source.this if isinstance(source, exp.Subquery) else None
        return set(query.named_selects) if isinstance(query, exp.Query) else set()

    def alias_in_join(expression):
        if isinstance(expression, exp.Select) and expression.args.get("joins"):
            sources = [expression.args.get("from_") or expression.args.get("from"), *expression.args["joins"]]
            names = set().union(*(projected(s.this) for s in sources if s is not None))
            kept = [
                alias for alias in expression.expressions
                if isinstance(alias, exp.Alias) and (alias.alias in names or alias.this.find(exp.Window))
            ]  # fmt: skip
            if kept:
                # Hidden from the rewrite while it runs, then given back in their places.
                held = {id(alias): alias.args["alias"] for alias in kept}
                for alias in kept:
                    alias.set("alias", exp.to_identifier("_MARLIX_STAND_IN_HELD_" + str(id(alias))))
                try:
                    return inline(expression)
                finally:
                    for alias in kept:
                        alias.set("alias", held[id(alias)])
        return inline(expression)

    transforms.alias_in_join = alias_in_join


def _every_autoincrement_column_its_sequence():
    """The stand-in makes a sequence for the AUTOINCREMENT column of a new table and refuses a
    table of two; Snowflake numbers each such column: the stand-in's rewrite is taken once per
    column, the others' AUTOINCREMENT held back meanwhile, and each sequence may start at 0."""
    from fakesnow import transforms
    from sqlglot import exp

    numbered = (exp.AutoIncrementColumnConstraint, exp.GeneratedAsIdentityColumnConstraint)
    one_at_a_time = transforms.create_table_autoincrement

    def numbering(constraint):
        return isinstance(constraint, exp.ColumnConstraint) and isinstance(constraint.args.get("kind"), numbered)

    def numbered_columns(expression):
        schema = expression.this if isinstance(expression, exp.Create) and expression.kind == "TABLE" else None
        if not isinstance(schema, exp.Schema):
            return []
        return [
            column for column in schema.expressions
            if isinstance(column, exp.ColumnDef) and any(map(numbering, column.args.get("constraints") or []))
        ]  # fmt: skip

    def create_table_autoincrement(expression):
        sequences = []
        while len(columns := numbered_columns(expression)) > 1:
            held = {}
            for column in columns[1:]:
                constraints = column.args.get("constraints") or []
                held[column.name] = constraints
                column.set("constraints", [c for c in constraints if not numbering(c)])
            sequence, expression = one_at_a_time(expression)
            for column in expression.this.expressions:
                if isinstance(column, exp.ColumnDef) and column.name in held:
                    column.set("constraints", held[column.name])
            sequences.append(sequence)
        made = [*sequences, *one_at_a_time(expression)]
        for statement in made:
            # A Snowflake sequence may start below 1 (an AUTOINCREMENT START 0), a DuckDB one
            # only from its least value, 1 unless given.
            properties = statement.find(exp.SequenceProperties)
            start = properties and properties.args.get("start")
            if start is not None and not properties.args.get("minvalue") and int(start.name) < 1:
                properties.set("minvalue", start.copy())
        return made

    transforms.create_table_autoincrement = create_table_autoincrement


def _sums_of_numbers_stay_exact():
    """The stand-in casts the argument of every numeric aggregate to a double (so that a text
    column sums, as Snowflake casts text to a number); Snowflake's SUM of a NUMBER is an exact
    NUMBER of 38 digits (its reference), as its DuckDB's SUM of a BIGINT is (a HUGEINT): SUM's
    argument is left as it is, its name in the result given as the stand-in gives it."""
    from fakesnow import transforms
    from sqlglot import exp

    cast_to_double = transforms.numeric_agg_implicit_cast

    def numeric_agg_implicit_cast(expression):
        if not isinstance(expression, exp.Sum) or isinstance(expression.this, (exp.Cast, exp.TryCast)):
            return cast_to_double(expression)
        argument = expression.this
        named = cast_to_double(expression)
        expression.set("this", argument)
        return named

    transforms.numeric_agg_implicit_cast = numeric_agg_implicit_cast


def _reduce_over_an_aggregate_array():
    """The stand-in makes an ARRAY_AGG its DuckDB's list turned into JSON, which REDUCE cannot
    walk, and knows no REDUCE. Snowflake's REDUCE over an ARRAY_AGG (its reference: the lambda
    taken on each element in order, the accumulator's initial value for an empty array, and
    ARRAY_AGG over no rows an empty array) is its DuckDB's list_reduce over the list the
    aggregate gathers, empty where it gathers none; the lambda is written in the form its
    DuckDB reads, the element types Snowflake's lambda declares kept as casts."""
    from fakesnow import transforms
    from sqlglot import exp

    ordered_array_agg = transforms.array_agg_within_group

    def gathered(array):
        # The list of the aggregate's values, its missing ones left out as ARRAY_AGG leaves them.
        if isinstance(array, exp.WithinGroup) and isinstance(array.this, exp.ArrayAgg):
            value = array.this.this
            values = exp.Order(this=value.copy(), expressions=[o.copy() for o in array.expression.expressions])
        elif isinstance(array, exp.ArrayAgg):
            value = array.this
            values = value.copy()
        else:
            return None
        present = exp.Where(this=exp.Not(this=exp.Is(this=value.copy(), expression=exp.Null())))
        return exp.Filter(this=exp.Anonymous(this="LIST", expressions=[values]), expression=present)

    def array_agg_within_group(expression):
        if isinstance(expression, exp.Reduce) and isinstance(expression.args.get("merge"), exp.Lambda):
            values = gathered(expression.this)
            if values is not None:
                merge = expression.args["merge"]
                arguments = ", ".join(argument.sql("duckdb") for argument in merge.expressions)
                step = exp.Var(this=f"lambda {arguments}: {merge.this.sql('duckdb')}")
                listed = exp.Coalesce(this=values, expressions=[exp.Array(expressions=[])])
                initial = expression.args["initial"]
                reduced = exp.Anonymous(this="LIST_REDUCE", expressions=[listed, step, initial.copy()])
                # An array the stand-in gives as JSON, as it gives its other arrays.
                return exp.Anonymous(this="TO_JSON", expressions=[reduced]) if isinstance(initial, exp.Array) else reduced
        return ordered_array_agg(expression)

    transforms.array_agg_within_group = array_agg_within_group


def _array_slices_of_arrays():
    """The stand-in holds Snowflake's array as its DuckDB's JSON text, whose ARRAY_SLICE takes
    the text's characters; Snowflake's ARRAY_SLICE takes the array's items (its reference): the
    slice is taken of the JSON text read as a list, and given back as JSON."""
    from fakesnow import transforms
    from sqlglot import exp

    sized = transforms.array_size

    def array_size(expression):
        if isinstance(expression, exp.ArraySlice):
            # The new node's parts are not visited again: the stand-in's own rewrite is taken
            # of each here.
            items = expression.copy()
            for part in ("this", "start", "end"):
                if items.args.get(part) is not None:
                    items.set(part, items.args[part].transform(sized))
            items.set("this", exp.Cast(this=items.this, to=exp.DataType.build("JSON[]", dialect="duckdb")))
            return exp.Anonymous(this="TO_JSON", expressions=[items])
        return sized(expression)

    transforms.array_size = array_size


def _tables_carry_their_last_alteration():
    """The stand-in's catalogue gives every table a LAST_ALTERED of 1970-01-01; Snowflake's is
    the time of the table's last DML or DDL statement (INFORMATION_SCHEMA.TABLES, its
    reference), which a copy of a table is checked against. Each database of the stand-in gets
    a table of its tables' alterations, which its catalogue reads LAST_ALTERED from, and
    each statement that alters a table adds to."""
    from string import Template

    from fakesnow import info_schema

    view = info_schema.SQL_CREATE_INFORMATION_SCHEMA_TABLES_VIEW.template
    constant = 'to_timestamp(0)::timestamptz AS "LAST_ALTERED"'
    assert constant in view, "the stand-in's catalogue view is not the one this shim was written for"
    altered = (
        "coalesce((select max(altered.altered_at) from ${catalog}._fs_information_schema._marlix_altered altered "
        "where altered.table_schema = tables.schema_name and altered.table_name = tables.table_name), "
        'to_timestamp(0)::timestamptz) AS "LAST_ALTERED"'
    )
    info_schema.SQL_CREATE_INFORMATION_SCHEMA_TABLES_VIEW = Template(
        "create table if not exists ${catalog}._fs_information_schema._marlix_altered "
        "(table_schema varchar, table_name varchar, altered_at timestamptz);\n" + view.replace(constant, altered)
    )


# The statements that alter a table: its rows (DML) or its definition (DDL).
_ALTERING = re.compile(r"^\s*(insert|update|delete|merge|truncate|alter|create|copy)\b", re.I)


@functools.lru_cache(maxsize=4096)
def _altered_table(command):
    """(database, schema, name) of the table `command` alters, its parts None where it names
    none; None for a statement that alters no table."""
    import sqlglot
    from sqlglot import exp

    if not _ALTERING.match(command):
        return None
    try:
        statement = sqlglot.parse_one(command, read="snowflake")
    except sqlglot.errors.SqlglotError:
        return None
    # The altered table is the statement's first (its target); the tables it reads are deeper.
    table = statement.find(exp.Table)
    if table is None or not table.name:
        return None

    def folded(part):
        # Snowflake folds a name written bare to upper case.
        identifier = table.args.get(part)
        if identifier is None or not identifier.name:
            return None
        return identifier.name if getattr(identifier, "quoted", False) else identifier.name.upper()

    return folded("catalog"), folded("db"), folded("this")


def _statements_note_their_alterations():
    """Each statement of every stand-in connection that alters a table records the time, later
    than any recorded before it (two statements may share a clock tick)."""
    import time

    from fakesnow.cursor import FakeSnowflakeCursor

    run = FakeSnowflakeCursor.execute
    last = [0]

    def execute(self, command, *args, **kwargs):
        done = run(self, command, *args, **kwargs)
        altered = _altered_table(command) if isinstance(command, str) else None
        if altered is not None:
            database, schema, name = altered
            database, schema = database or self._conn.database, schema or self._conn.schema
            last[0] = max(time.time_ns() // 1000, last[0] + 1)
            # Its DuckDB finds a table by its name in any case (a bare name that Snowflake folds
            # to upper case writes a table made under a quoted lower-case name): the table it
            # wrote is the one altered.
            written = self._duck_conn.execute(
                "SELECT schema_name, table_name FROM duckdb_tables() WHERE lower(database_name) = lower(?) "
                "AND lower(schema_name) = lower(?) AND lower(table_name) = lower(?)",
                [database, schema, name],
            ).fetchall()
            for schema, name in written or [(schema, name)]:
                self._duck_conn.execute(
                    f"INSERT INTO {database}._fs_information_schema._marlix_altered "
                    "VALUES (?, ?, make_timestamp(?) AT TIME ZONE 'UTC')",
                    [schema, name, last[0]],
                )
        return done

    FakeSnowflakeCursor.execute = execute

def _deep_statements_read():
    """The stand-in reads each statement with sqlglot, some twenty Python calls deeper for each
    nested call: a statement nesting a function call seventy deep (the REPLACE of each character
    swapcase() maps to several), which Snowflake reads, is read past Python's default recursion
    limit too."""
    from fakesnow.cursor import FakeSnowflakeCursor

    from tests.sqlcheck import deep_calls

    # It reads a statement as it runs it, and again as it describes its result's columns.
    for name in ("execute", "_describe_last_sql"):
        run = getattr(FakeSnowflakeCursor, name)

        def read_deep(self, *args, _run=run, **kwargs):
            with deep_calls():
                return _run(self, *args, **kwargs)

        setattr(FakeSnowflakeCursor, name, read_deep)


def _current_transaction_of_the_session():
    """The stand-in's DuckDB has no CURRENT_TRANSACTION(), Snowflake's id of the session's open
    transaction (NULL outside one), which the engine asks before it drops a table between two
    statements: it is answered from an account of the session's transaction kept here (the
    stand-in keeps its own only with autocommit off): opened by BEGIN, ended by COMMIT,
    ROLLBACK or a DDL statement, which Snowflake runs after committing the open transaction."""
    from fakesnow.cursor import FakeSnowflakeCursor

    run = FakeSnowflakeCursor.execute
    opening = re.compile(r"^\s*(BEGIN|START\s+TRANSACTION)\b", re.I)
    ending = re.compile(r"^\s*(COMMIT|ROLLBACK|CREATE|ALTER|DROP|COMMENT)\b", re.I)

    def execute(self, command, *args, **kwargs):
        if isinstance(command, str):
            if "CURRENT_TRANSACTION()" in command.upper():
                current = "1" if getattr(self._conn, "_marlix_open_transaction", False) else "NULL"
                command = re.sub(r"(?i)CURRENT_TRANSACTION\(\)", current, command)
            elif opening.match(command):
                self._conn._marlix_open_transaction = True
            elif ending.match(command):
                self._conn._marlix_open_transaction = False
        return run(self, command, *args, **kwargs)

    FakeSnowflakeCursor.execute = execute


def _results_taken_without_the_copy_warning():
    """The stand-in takes every result from its DuckDB as an Arrow table, for which its DuckDB
    warns of the extra copy it makes; the warning is the stand-in's own, never one a Snowflake
    user meets, and a test of what the user is told would count it."""
    import warnings

    from fakesnow.cursor import FakeSnowflakeCursor

    def quietly(run):
        @functools.wraps(run)
        def taken(self, *args, **kwargs):
            with warnings.catch_warnings():
                warnings.filterwarnings("ignore", message="Arrow output on a DB-API result", category=UserWarning)
                return run(self, *args, **kwargs)

        return taken

    FakeSnowflakeCursor._execute = quietly(FakeSnowflakeCursor._execute)
    FakeSnowflakeCursor._put_files = quietly(FakeSnowflakeCursor._put_files)


_numbers = itertools.count()
_patched = None


def _patch_once():
    """fakesnow's patch, entered once for the process and left at its exit: its in-memory
    instance takes a fifth of a second to make, and each connection gets a database of its own."""
    global _patched
    if _patched is None:
        import fakesnow
        from fakesnow.transforms import stage

        _patched = contextlib.ExitStack()
        # fakesnow makes the folder of its stages in the system's temporary folder when it is
        # imported and leaves it there: it goes with the patch.
        _patched.callback(shutil.rmtree, stage.LOCAL_BUCKET_PATH, ignore_errors=True)
        _patched.enter_context(fakesnow.patch(nop_regexes=list(SESSION_SETTINGS)))
        _name_source_columns_before_aliases()
        # Snowflake's TIMESTAMP_TZ holds nanoseconds; the stand-in's DuckDB gives a zoned
        # timestamp of nanoseconds a type of its own, which its description of a result's
        # columns does not know.
        _every_autoincrement_column_its_sequence()
        _tables_carry_their_last_alteration()
        _statements_note_their_alterations()
        _sums_of_numbers_stay_exact()
        _reduce_over_an_aggregate_array()
        _array_slices_of_arrays()
        _results_taken_without_the_copy_warning()
        _current_transaction_of_the_session()
        _deep_statements_read()
        from fakesnow import rowtype

        rowtype.duckdb_to_sf_type.setdefault("TIMESTAMPTZ_NS", "timestamp_tz")
        atexit.register(_patched.close)


@contextlib.contextmanager
def snowflake_stand_in(monkeypatch):
    _patch_once()
    import snowflake.connector
    import snowflake.connector.pandas_tools
    from fakesnow.conn import FakeSnowflakeConnection

    from marlix.core import io as marlix_io
    from marlix.core import registry

    # The registry knows the connector's connection class; the stand-in's is another one.
    served = registry.get_connection_type

    def connection_type(con):
        return registry.EngineEnum.SNOWFLAKE if isinstance(con, FakeSnowflakeConnection) else served(con)

    monkeypatch.setattr(registry, "get_connection_type", connection_type)
    monkeypatch.setattr(marlix_io, "get_connection_type", connection_type)

    monkeypatch.setattr(snowflake.connector.pandas_tools, "write_pandas", _write_pandas)
    database = f"{DATABASE}_{next(_numbers)}"
    con = snowflake.connector.connect(database=database, schema=SCHEMA)
    # Nothing is ever fetched from outside.
    con._duck_conn.execute("SET autoinstall_known_extensions=false")
    con._duck_conn.execute("SET autoload_known_extensions=false")
    # One thread: what DuckDB leaves to its threads' timing (which of equally frequent values
    # MODE gives, the order of rows no ORDER BY fixes) is then the same in every run, so a
    # run's results are the same as the last one's. The tests' tables are small.
    con._duck_conn.execute("SET threads=1")
    con.marlix_statements = []
    opened = con.cursor

    def recording_cursor(*args, **kwargs):
        cursor = opened(*args, **kwargs)
        run = cursor.execute

        def execute(command, *a, **k):
            con.marlix_statements.append(command)
            return run(command, *a, **k)

        cursor.execute = execute
        return cursor

    con.cursor = recording_cursor
    # The tests' own statements (set-up, other users' changes) run on the connection as on the
    # other clients' connections: `con.execute(sql)` runs it on a cursor of its own, unrecorded,
    # and returns the cursor.
    con.execute = lambda sql: opened().execute(sql)
    # And a cursor of the same kind for the rows the tests insert themselves.
    con.unrecorded_cursor = opened
    try:
        yield con
    finally:
        with contextlib.suppress(Exception):
            opened().execute(f"DROP DATABASE IF EXISTS {database}")
        con.close()


# Statements the connector carries out itself (file transfers), not SQL for sqlglot to read.
_CLIENT_STATEMENTS = re.compile(r"^\s*(put|get|remove)\s", re.I)


def check_statements(con):
    """Every statement sent through `con` since the last check, checked as Snowflake text (the
    session settings the stand-in acknowledges and the client's file transfers aside)."""
    from tests.sqlcheck import check_all

    sent, con.marlix_statements = list(dict.fromkeys(con.marlix_statements)), []
    check_all(
        [sql for sql in sent if not _CLIENT_STATEMENTS.match(sql) and not any(re.match(p, sql) for p in SESSION_SETTINGS)],
        "snowflake",
    )
