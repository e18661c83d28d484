"""A small stand-in for the pymssql client, written from the calls the SQL Server engine makes:
`connect()`, a connection with `cursor()`, `commit()`, `rollback()`, `autocommit()` and
`autocommit_state`, cursors with `execute()`, `description`, `rowcount` and `fetchall()`, the
`OperationalError` a fetch after a statement without rows raises, and the `_mssql` type
constants.

There is no SQL Server here. Every statement is first checked as T-SQL (parsed and written
back by sqlglot with unsupported forms raising, and held against the forms T-SQL lacks; a
statement that fails is refused as the server would refuse it), recorded, and then answered by
DuckDB from its transpile. The answers show the statements' shape only: DuckDB's meaning of a
form is not SQL Server's (see `statements.py`).
"""

import functools
import re
import types

import duckdb
import sqlglot
from sqlglot import exp

from tests.engines.mssql.statements import assert_writes_back, join_texts_by_type, to_duckdb, undecided_adds


class Error(Exception):
    pass


class OperationalError(Error):
    pass


class ProgrammingError(Error):
    pass


_mssql = types.SimpleNamespace(STRING=1, BINARY=2, NUMBER=3, DATETIME=4, DECIMAL=5)

NO_RESULTSET = "Statement not executed or executed statement has no resultset"

# How a DuckDB column type is described by SQL Server, and by the client's type codes.
_SYSTEM_TYPES = {
    "BIGINT": "bigint",
    "INTEGER": "int",
    # SQL Server's tinyint holds 0 to 255, as a table of uint8 values would hold them.
    "UTINYINT": "tinyint",
    "HUGEINT": "bigint",
    "DOUBLE": "float",
    "FLOAT": "real",
    "BOOLEAN": "bit",
    "VARCHAR": "nvarchar(max)",
    "DATE": "date",
    "TIMESTAMP": "datetime2(7)",
    "TIMESTAMP_NS": "datetime2(7)",
    "TIMESTAMP WITH TIME ZONE": "datetimeoffset(7)",
    "BLOB": "varbinary(max)",
}
_DESCRIBE = re.compile(
    r"sys\.dm_exec_describe_first_result_set\(N'((?:[^']|'')*)', NULL, 0\)", re.S
)
_WHOLE_NUMBER_OVERFLOW = re.compile(r"Overflow in (addition|subtraction|multiplication) of INT64")
_OBJECT_ID = re.compile(r"^SELECT OBJECT_ID\(N'((?:[^']|'')*)'\)$")


def _type_code(type_name):
    name = str(type_name).upper()
    if name in ("VARCHAR",):
        return _mssql.STRING
    if name == "BLOB":
        return _mssql.BINARY
    if name.startswith("DECIMAL"):
        return _mssql.DECIMAL
    if name.startswith(("TIMESTAMP", "DATE", "TIME")):
        return _mssql.DATETIME
    return _mssql.NUMBER


def _text(value):
    return "N'" + str(value).replace("'", "''") + "'"


def _to_duckdb(tree):
    return to_duckdb(tree)


class Cursor:
    def __init__(self, connection):
        self._connection = connection
        self.description = None
        self._rows = None
        self.rowcount = -1

    def execute(self, operation):
        self.description, self._rows = self._connection._run(operation)
        # The rows a write wrote, as the server counts them; -1 where it counts none.
        self.rowcount = self._connection.rows_written

    def fetchall(self):
        if self._rows is None:
            raise OperationalError(NO_RESULTSET)
        rows, self._rows = self._rows, []
        return rows

    def close(self):
        pass


class Connection:
    def __init__(self, autocommit=False):
        self.autocommit_state = autocommit
        self.statements = []
        self.commits = 0
        self.trancount = 0
        self.rows_written = -1
        self._db = duckdb.connect(
            config={
                "autoinstall_known_extensions": False,
                "autoload_known_extensions": False,
                # One thread: a test's tables are small, the suite runs on many workers at once,
                # and a thread pool costs more to start than these statements take.
                "threads": 1,
            }
        )
        # The default schema of a SQL Server database.
        self._db.execute("CREATE SCHEMA dbo")

    def autocommit(self, status):
        self.autocommit_state = bool(status)

    def cursor(self):
        return Cursor(self)

    def commit(self):
        self.commits += 1
        if self.trancount:
            self._db.execute("COMMIT")
        self.trancount = 0

    def rollback(self):
        if self.trancount:
            self._db.execute("ROLLBACK")
        self.trancount = 0

    def close(self):
        self._db.close()

    # --- the server -----------------------------------------------------------------

    def _begin_implicitly(self):
        """Without autocommit the server opens a transaction at the first statement: whether it
        opened one for this statement."""
        if not self.autocommit_state and self.trancount == 0:
            self._db.execute("BEGIN TRANSACTION")
            self.trancount = 1
            return True
        return False

    def _run(self, sql):
        self.statements.append(sql)
        self.rows_written = -1
        text = sql.strip()
        if text == "SELECT @@TRANCOUNT":
            return [("", _mssql.NUMBER)], [(self.trancount,)]
        kind, payload = _prepared(text)
        if kind == "refused":
            raise ProgrammingError(payload)
        if kind == "begin":
            if self.trancount == 0:
                self._db.execute("BEGIN TRANSACTION")
            self.trancount += 1
            return None, None
        if kind == "end":
            if self.trancount:
                self._db.execute(payload)
            self.trancount = 0
            return None, None
        if kind == "object_id":
            listed = self._db.execute(
                "SELECT COUNT(*) FROM duckdb_tables() WHERE table_name = ?", [payload]
            ).fetchone()[0]
            return [("", _mssql.NUMBER)], [(1 if listed else None,)]
        began = self._begin_implicitly()
        if kind == "rename":
            self._db.execute(payload)
            return None, None
        if kind == "describe":
            # The description's rows stand in the statement as a table of values, which the
            # rest of it reads as it reads any other.
            describe, (start, end) = payload
            described = ", ".join(
                f"({position}, {_text(row[0])}, {_text(_SYSTEM_TYPES.get(row[1].upper(), row[1].lower()))})"
                for position, row in enumerate(self._db.execute(describe).fetchall(), start=1)
            )
            text = (
                text[:start]
                + f"(VALUES {described}) AS MARLIX_DESCRIBED(column_ordinal, name, system_type_name)"
                + text[end:]
            )
            kind, payload = _prepared(text)
            if kind == "refused":
                raise ProgrammingError(payload)
        if kind == "typed":
            tables, gives_rows = payload
            statement = _typed(text, self._columns_of(tables))
        else:
            statement, gives_rows = payload
        try:
            cursor = self._db.execute(statement)
        except duckdb.Error as error:
            if began and isinstance(error, duckdb.BinderException):
                # A statement naming a column its table lacks fails to compile: the server opens
                # no transaction for it (DuckDB's would stay aborted).
                self._db.execute("ROLLBACK")
                self.trancount = 0
            if isinstance(error, duckdb.OutOfRangeException) and _WHOLE_NUMBER_OVERFLOW.search(str(error)):
                # The server's error 8115 for a BIGINT result past its range, as the client
                # raises it (among its operational errors, with the server's message).
                raise OperationalError(
                    "(8115, b'Arithmetic overflow error converting expression to data type bigint.')"
                ) from None
            # The server's message names no statement: the transpile goes in a note, which the
            # traceback shows and the message leaves out.
            refused = ProgrammingError(str(error))
            refused.add_note(statement)
            raise refused from None
        if cursor.description is None or not gives_rows:
            # DuckDB answers a write (an INSERT, a CREATE ... AS, from SELECT ... INTO) by the
            # count of the rows it wrote.
            written = cursor.fetchall() if cursor.description is not None else []
            if [entry[0] for entry in cursor.description or ()] == ["Count"] and len(written) == 1:
                self.rows_written = int(written[0][0])
            return None, None
        rows = cursor.fetchall()
        return [(entry[0], _type_code(entry[1])) for entry in cursor.description], rows

    def _columns_of(self, tables):
        """The columns of the named tables with their DuckDB types, as ((table, ((column, type),
        ...)), ...)."""
        found = self._db.execute(
            "SELECT table_name, column_name, data_type FROM duckdb_columns() WHERE list_contains(?, table_name) "
            "ORDER BY table_name, column_index",
            [list(tables)],
        ).fetchall()
        columns = {}
        for table, column, type_name in found:
            columns.setdefault(table, []).append((column, type_name))
        return tuple((table, tuple(entries)) for table, entries in columns.items())


# What a statement's text is to the server depends on the text alone, and the suite sends the
# same texts many times over (each program's statements, the probes of every read): the check
# and the transpile are done once per text.
@functools.lru_cache(maxsize=8192)
def _prepared(text):
    """How the server serves `text`: ("refused", message), ("begin", None), ("end", "COMMIT" or
    "ROLLBACK"), ("object_id", table name), ("rename", DuckDB statement), ("describe", DuckDB
    statement), ("run", (DuckDB statement, whether its rows are the answer)) or ("typed", (the
    tables it reads, whether its rows are the answer)) for a statement whose transpile depends
    on the types of the tables' columns."""
    try:
        assert_writes_back(text)
    except AssertionError as error:
        return "refused", f"not T-SQL: {error}"
    upper = text.upper()
    if upper == "BEGIN TRANSACTION":
        return "begin", None
    if upper in ("COMMIT TRANSACTION", "ROLLBACK TRANSACTION"):
        return "end", upper.split()[0]
    found = _OBJECT_ID.match(text)
    if found:
        name = sqlglot.parse_one(
            "SELECT * FROM " + found.group(1).replace("''", "'"), read="tsql"
        ).find(exp.Table)
        return "object_id", name.name
    tree = sqlglot.parse_one(text, read="tsql")
    if isinstance(tree, exp.Execute) and tree.this.name.lower() == "sp_rename":
        # sp_rename's object is a name in brackets, its new name the name itself.
        old, new = (argument.name for argument in tree.expressions)
        table = sqlglot.parse_one("SELECT * FROM " + old, read="tsql").find(exp.Table)
        return "rename", (
            f"ALTER TABLE {table.sql(dialect='duckdb')} RENAME TO "
            + exp.to_identifier(new, quoted=True).sql(dialect="duckdb")
        )
    described = _DESCRIBE.search(text)
    if described:
        inner = _to_duckdb(
            sqlglot.parse_one(described.group(1).replace("''", "'"), read="tsql")
        )
        return "describe", ("DESCRIBE " + inner, described.span())
    # A SELECT ... INTO writes a table, as a CREATE ... AS does, and gives no rows.
    gives_rows = not isinstance(
        tree, (exp.Insert, exp.Create, exp.Drop, exp.Delete, exp.Update)
    ) and not (isinstance(tree, exp.Select) and tree.args.get("into"))
    if undecided_adds(tree):
        # Whether a '+' joins texts is told by the types of the columns it reads.
        return "typed", (tuple(sorted({table.name for table in tree.find_all(exp.Table)})), gives_rows)
    return "run", (_to_duckdb(tree), gives_rows)


@functools.lru_cache(maxsize=8192)
def _typed(text, columns):
    """The DuckDB statement of `text`, whose '+' of two texts joins them, as the tables' columns
    (see `Connection._columns_of`) type them."""
    tree = sqlglot.parse_one(text, read="tsql")
    join_texts_by_type(tree, {table: dict(entries) for table, entries in columns}, "duckdb")
    return _to_duckdb(tree)


def connect(**kwargs):
    return Connection(autocommit=kwargs.get("autocommit", False))
