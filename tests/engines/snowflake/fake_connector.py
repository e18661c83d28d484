"""A small fake of the Snowflake connector's connection, written from the calls the engine
makes: `cursor()`, and on the cursor `execute`, `fetchall`, `fetch_pandas_all` and
`description`. It logs every statement and answers by pattern; PUT, GET, REMOVE and an unload
into the user stage work on a local folder that stands for the stages.

    con = FakeSnowflake()
    con.answer(r"^SELECT CURRENT_DATABASE", rows=[("DB",)])
    con.answer(r"LIMIT 1", error=2003)
"""

import gzip
import os
import re
import shutil
import tempfile
from typing import NamedTuple

import pandas
from snowflake.connector.errors import ProgrammingError


class Column(NamedTuple):
    name: str
    type_code: int
    precision: int = None
    scale: int = None


# The columns of Snowflake's answer to a COPY INTO a table: a row per file it loaded.
COPY_COLUMNS = [Column(name, 2) for name in ("file", "status", "rows_parsed", "rows_loaded", "error_limit",
                                              "errors_seen", "first_error")]  # fmt: skip
# Its answer where it loaded no file: a status alone.
NO_FILE_COPIED = {"rows": [("Copy executed with 0 files processed.",)], "description": [Column("status", 2)]}


class _Answer(NamedTuple):
    pattern: re.Pattern
    rows: list
    frame: object
    description: list
    error: object


class FakeCursor:
    def __init__(self, owner):
        self._owner = owner
        self.description = None
        self._rows = []
        self._frame = None

    def execute(self, query):
        self._owner.statements.append(query)
        self.description, self._rows, self._frame = None, [], None
        for answer in reversed(self._owner.answers):
            if answer.pattern.search(query):
                break
        else:
            answer = None
        if answer is not None and answer.error is not None:
            error = answer.error
            raise error if isinstance(error, Exception) else ProgrammingError(msg=f"fake error {error}", errno=error)
        if answer is None:
            self._owner.run_stage_statement(query, self)
            return self
        self._rows = list(answer.rows or [])
        self._frame = answer.frame
        if answer.description is not None:
            self.description = list(answer.description)
        elif answer.frame is not None:
            self.description = [Column(str(name), 2) for name in answer.frame.columns]
        return self

    def fetchall(self):
        if self._frame is not None and not self._rows:
            return list(self._frame.itertuples(index=False, name=None))
        return self._rows

    def fetch_pandas_all(self):
        if self._frame is not None:
            return self._frame.copy()
        names = [column.name for column in self.description or []]
        return pandas.DataFrame(self._rows, columns=names)


class FakeSnowflake:
    """A client connection: one log of statements for all its cursors."""

    def __init__(self, database="DB", schema="PUBLIC"):
        self.statements = []
        self.answers = []
        self.cursors = 0
        self.stage = tempfile.mkdtemp(prefix="fake-stage-")
        # What an unload into the user stage writes, as a frame.
        self.unloaded = pandas.DataFrame()
        self.answer(r"^SELECT CURRENT_DATABASE\(\)", rows=[(database,)])
        self.answer(r"^SELECT CURRENT_SCHEMA\(\)", rows=[(schema,)])
        # A session with no transaction open.
        self.answer(r"CURRENT_TRANSACTION\(\)", rows=[(0,)])

    def cursor(self):
        self.cursors += 1
        return FakeCursor(self)

    def answer(self, pattern, rows=None, frame=None, description=None, error=None):
        self.answers.append(_Answer(re.compile(pattern, re.S), rows, frame, description, error))

    def close(self):
        shutil.rmtree(self.stage, ignore_errors=True)

    def statements_matching(self, pattern):
        return [statement for statement in self.statements if re.search(pattern, statement, re.S)]

    def staged(self):
        return sorted(os.listdir(self.stage))

    # --- the stages: a local folder ----------------------------------------------------

    def run_stage_statement(self, query, cursor):
        put = re.match(r"(?i)^put 'file://(.*)' @", query)
        if put:
            source = put.group(1)
            if not os.path.exists(source):
                raise ProgrammingError(msg=f"File doesn't exist: {source}", errno=253006)
            shutil.copy(source, os.path.join(self.stage, os.path.basename(source)))
            cursor._rows = [(os.path.basename(source), "UPLOADED")]
            return
        unload = re.match(r"(?is)^COPY INTO '?@~/([a-z]+\.gz)", query)
        if unload:
            with gzip.open(os.path.join(self.stage, unload.group(1)), "wt") as out:
                self.unloaded.to_csv(out, index=False)
            return
        if re.match(r"(?is)^COPY INTO ", query):
            # A COPY INTO a table loads every file of the stage, or answers that none was.
            staged = self.staged()
            if not staged:
                cursor.description, cursor._rows = NO_FILE_COPIED["description"], NO_FILE_COPIED["rows"]
                return
            cursor.description = list(COPY_COLUMNS)
            cursor._rows = [(name, "LOADED", 0, 0, 1, 0, None) for name in staged]
            return
        get = re.match(r"(?is)^get '?@~/([a-z]+\.gz)'? '?file://(.*?)'?;?$", query)
        if get:
            shutil.copy(os.path.join(self.stage, get.group(1)), os.path.join(get.group(2), get.group(1)))
            return
        remove = re.match(r"(?is)^REMOVE '?@~/([a-z]+\.gz)", query)
        if remove:
            path = os.path.join(self.stage, remove.group(1))
            if os.path.exists(path):
                os.remove(path)
