"""Every operation that the PostgreSQL and DuckDB dialects answer, inherited ones included,
runs on its database: each is called with the sample arguments of its operation and the SQL
it gives runs against a small table. An operation the dialect refuses, or has not built,
is left out; an operation the list has and the sample table lacks fails."""

from marlix.core.abstract_dialect import DIALECT_OPERATIONS, fill_map_template
from marlix.engines.bigquery.bigquery_dialect import bigquery_dialect
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.mssql.mssql_dialect import mssql_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from marlix.engines.redshift.redshift_dialect import redshift_dialect
from marlix.engines.snowflake.snowflake_dialect import snowflake_dialect
from tests.sql import operation_samples as samples
from tests.sql.conftest import create_table, quote

DIALECTS = {"postgres": postgres_dialect, "duckdb": duckdb_dialect, "redshift": redshift_dialect,
            "snowflake": snowflake_dialect, "mssql": mssql_dialect, "bigquery": bigquery_dialect}
# Each database's parse of a date text by a format; SQL Server's answer is the pandas format
# itself, T-SQL having no format to parse by (its fields are read from their places).
DATETIME_PARSE = {
    "base": "TO_TIMESTAMP('2021-03-04', '{}')",
    "duckdb": "STRPTIME('2021-03-04', '{}')",
    "bigquery": "PARSE_DATETIME('{}', '2021-03-04')",
    "mssql": None,
}
# A table of one column of the answer's type, made by each database's statement.
COLUMN_TYPE_TABLE = {"base": "CREATE TEMP TABLE {} (c {})", "mssql": "CREATE TABLE #{} (c {})"}
# The session's database and schema, as each database names them (BigQuery's project and
# dataset are the client's and the test's).
SESSION_NAMES = {
    "base": lambda engine: engine.fetch("SELECT CURRENT_DATABASE(), CURRENT_SCHEMA()")[0],
    "bigquery": lambda engine: (engine.client.project, engine.dataset),
}
# The operations whose SQL the database's stand-in here cannot run, though the database can,
# and why: each must fail there, so that one the stand-in comes to run is noticed.
STAND_IN_LACKS = {
    "mssql": {
        "generate_autoincrement_type": "the stand-in's DuckDB has no IDENTITY column",
        "generate_create_table_for_sp_command": "the stand-in's DuckDB has no IDENTITY column",
        "generate_get_current_database_command": "the stand-in's DuckDB has no DB_NAME()",
        "generate_find_last_altered_time_command": "the stand-in's DuckDB has no sys.tables",
    },
    "snowflake": {
        "generate_str_center": "the stand-in has no LPAD of a BIGINT length",
        "generate_str_ljust": "the stand-in has no RPAD of a BIGINT length",
        "generate_str_rjust": "the stand-in has no LPAD of a BIGINT length",
        "generate_str_list_join": "the stand-in's ARRAY_TO_STRING of an ARRAY it holds as JSON finds no list_transform(JSON, JSON)",
        "generate_category_list_object": "the stand-in's ARRAY_POSITION reads the VARIANT of a text as JSON text (malformed JSON)",
        "generate_downsample_command": "the stand-in writes TIMESTAMPADD of nanoseconds as MAKE_TIMESTAMP_NS, which its DuckDB cannot parse",
        "generate_create_table_command": "the stand-in's DuckDB fails to read the quoted name it's in the CREATE TABLE (an unterminated string literal)",
        "generate_get_command": "the stand-in has no GET of a staged file",
        "generate_remove_file_from_staging_command": "the stand-in has no REMOVE of a staged file",
        "generate_copy_into_stage_command": "the stand-in's COPY INTO a stage takes no HEADER",
        "generate_apply_command": "the stand-in makes no Snowflake user function to read through TABLE(...), as the sample needs",
        "generate_stored_procedure_call": "the stand-in makes no Snowflake procedure to call, as the sample needs",
    },
    # The sample table is named without its dataset: the test's statements run in jobs whose
    # default dataset is the test's, where marlix's own jobs name none.
    "bigquery": {
        "generate_str_center": "the emulator's LPAD and RPAD refuse a length cast to INTEGER in a job with a default dataset (its DuckDB takes it for a BIGINT)",
        "generate_str_ljust": "the emulator's RPAD refuses a length cast to INTEGER in a job with a default dataset (its DuckDB takes it for a BIGINT)",
        "generate_str_rjust": "the emulator's LPAD refuses a length cast to INTEGER in a job with a default dataset (its DuckDB takes it for a BIGINT)",
        "generate_create_table_command": "the emulator makes no temporary table in a job with a default dataset (it looks for a schema of the dataset's name)",
        "generate_create_temp_table_with_rowid_command": "the emulator makes no temporary table in a job with a default dataset (it looks for a schema of the dataset's name)",
        "generate_temp_table_for_subquery": "the emulator makes no temporary table in a job with a default dataset (it looks for a schema of the dataset's name)",
        "generate_create_temp_table_for_wherein": "the emulator makes no temporary table in a job with a default dataset (it looks for a schema of the dataset's name)",
        "generate_get_current_database_command": "the emulator's parser refuses the system variable @@project_id, which BigQuery's reference lists",
        "generate_get_current_schema_command": "the emulator's parser refuses the system variable @@dataset_id, which BigQuery's reference lists",
        "generate_with_cross_join_col_exp": "the emulator's translation writes the GROUP BY of the current row's columns of a self cross join without their table, which its DuckDB finds ambiguous",
        "generate_with_cross_join_full_command": "the emulator's translation writes the GROUP BY of the current row's columns of a self cross join without their table, which its DuckDB finds ambiguous",
    },
}


def backticked_names(sql):
    """`sql` with each name the samples quote in double quotes written as the BigQuery
    dialect writes it (in backticks, as a name BigQuery holds: GoogleSQL's double quotes make
    a text); texts and backticked names stay as they are, their backslash escapes included."""
    out, at = [], 0
    while at < len(sql):
        mark = sql[at]
        end = at + 1
        if mark in "'`":
            while end < len(sql) and sql[end] != mark:
                end += 2 if sql[end] == "\\" else 1
            out.append(sql[at : end + 1])
        elif mark == '"':
            name = []
            while not (sql[end] == '"' and sql[end + 1 : end + 2] != '"'):
                name.append(sql[end])
                end += 2 if sql[end] == '"' else 1
            out.append(DIALECTS["bigquery"]().format_name("".join(name)))
        else:
            out.append(mark)
            end = at
        at = end + 1
    return "".join(out)


# The samples' SQL with its names quoted as each database quotes them.
QUOTING = {"base": lambda sql: sql, "bigquery": backticked_names}


def test_backticked_names_leave_texts_and_backticked_names():
    sql = r'''SELECT "a", "_TABLE_x", 'it\'s "x"', `b\`c "d"`, "e f" FROM "ops"'''
    held = bigquery_dialect().format_name("_TABLE_x")
    assert held != "`_TABLE_x`"
    assert backticked_names(sql) == r'''SELECT `a`, ''' + held + r''', 'it\'s "x"', `b\`c "d"`, `e f` FROM `ops`'''


def test_every_listed_operation_has_sample_arguments():
    assert sorted(set(DIALECT_OPERATIONS) - set(samples.SAMPLES)) == []
    assert sorted(set(samples.SAMPLES) - set(DIALECT_OPERATIONS)) == []


def _refused(error):
    """Whether `error` is the family's refusal of an operation it does not write (not built
    yet, or a form its database lacks)."""
    # The families' codes of a form not built (the PostgreSQL family's and SQL Server's, the
    # base's and BigQuery's), of a string method's option its database cannot answer, and of
    # single-precision results its database has no float for.
    return isinstance(error, NotImplementedError) and str(error).endswith(
        ("[MARLIX-1000f4]", "[MARLIX-1000fc]", "[MARLIX-10011c]", "[MARLIX-100159]")
    )


def _statements(dialect, context, sample, answer):
    """The statements that run an answer of the sample's kind."""
    use = sample.use
    if answer is None:
        # The dialect writes no such SQL (an engine without an auto-increment type, say), and
        # its caller takes another way.
        return []
    table = samples.for_engine(sample.source, context.engine) if sample.source else quote(samples.TABLE)
    if use == samples.NAME:
        return [f"SELECT 1 AS {answer}"]
    if use == samples.NAMES:
        return [f"SELECT 1 AS {name}" for name in answer]
    if use == samples.BARE_NAME:
        return [f"SELECT 1 AS {quote(answer)}"]
    if use == samples.LITERAL:
        return [f"SELECT {answer} AS r"]
    if use == samples.LITERALS:
        return [f"SELECT {', '.join(answer)}"]
    if use == samples.TABLE_REFERENCE:
        return [f"SELECT * FROM {answer}"]
    if use == samples.EXPRESSION:
        return [f"SELECT {answer} AS r FROM {table}"]
    if use == samples.EXPRESSIONS:
        return [f"SELECT {', '.join(answer)} FROM {table}"]
    if use == samples.TEMPLATE:
        return [f"SELECT {fill_map_template(answer, quote(sample.template_column))} AS r FROM {table}"]
    if use == samples.CLAUSE:
        return [f"SELECT * FROM {table} {answer}"]
    if use == samples.PREDICATE:
        return [f"SELECT * FROM {table} WHERE {answer}"]
    if use == samples.ORDER_ITEM:
        return [f"SELECT * FROM {table} ORDER BY {answer}"]
    if use == samples.SELECT_ITEMS:
        return [f"SELECT {answer} FROM {table}"]
    if use == samples.STATEMENT:
        return [answer]
    if use == samples.STATEMENTS:
        return list(answer)
    if use == samples.COLUMN_TYPE:
        return [samples.for_engine(COLUMN_TYPE_TABLE, context.engine).format(context.new_name(), answer)]
    if use == samples.DATETIME_FORMAT:
        parse = samples.for_engine(DATETIME_PARSE, context.engine)
        return [f"SELECT {parse.format(answer)}"] if parse else []
    if use == samples.CROSS_JOIN_EXPRESSION:
        return [dialect.generate_with_cross_join_full_command(
            samples.SOURCE, ["b"], [answer], samples.ORDER, [samples.LABELS], samples.WINDOW
        )]
    assert use == samples.NOT_SQL, use
    return []


def test_every_operation_the_dialect_answers_runs_on_its_database(engine, tmp_path):
    dialect = DIALECTS[engine.name]()
    create_table(engine, samples.sample_frame(), table=samples.TABLE)
    database, schema = samples.for_engine(SESSION_NAMES, engine.name)(engine)
    # Plain names, as the sample table's: BigQuery's statements run in the test's dataset, and
    # a temporary table takes none.
    context = samples.Context(engine.name, lambda: engine.new_table_name().rpartition(".")[2], tmp_path, database, schema)
    failures, answered = [], []
    lacks = STAND_IN_LACKS.get(engine.name, {})
    in_quoting = samples.for_engine(QUOTING, engine.name)
    for operation in DIALECT_OPERATIONS:
        if operation in dialect.refused_operations:
            continue
        sample = samples.SAMPLES[operation]
        kwargs = sample.kwargs(context) if callable(sample.kwargs) else sample.kwargs
        try:
            answer = getattr(dialect, operation)(**kwargs)
        except Exception as error:
            if not _refused(error):
                failures.append(f"{operation}: the call failed: {error!r}")
            continue
        answered.append(operation)
        statements = (sample.before(context, kwargs) if sample.before else []) + _statements(dialect, context, sample, answer)
        failed = None
        for sql in statements:
            sql = in_quoting(sql)
            try:
                engine.run(sql)
            except Exception as error:
                failed = f"{operation}: {type(error).__name__}: {str(error).splitlines()[0]}\n    {sql.strip()}"
                break
        if operation in lacks and not failed:
            failures.append(f"{operation}: runs on the stand-in now, which was said to lack it ({lacks[operation]})")
        elif failed and operation not in lacks:
            failures.append(failed)
    assert not failures, "\n".join(failures)
    assert answered
