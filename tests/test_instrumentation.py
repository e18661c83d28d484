"""The call recorder, in fresh interpreters: it wraps Modin process-wide once installed."""

import csv
import os
import pickle
import subprocess
import sys
import textwrap

import pandas
import pandas.testing as tm

DATA = pandas.DataFrame({"n": [3, 0, -1, 7], "f": [0.5, None, 0.0, 2.0], "s": ["a", None, "it's", ""]})

# The keyword arguments the program passes, by name: the record keeps only the names.
KEYWORDS = {"n": 3, "axis": 0}

PROGRAM = """
import pickle, sys, time
import duckdb, pandas
import modin.pandas as pd
import marlix

marlix.init()
marlix.init()
con = duckdb.connect()
con.register("src", pickle.load(open("data.pkl", "rb")))
con.execute("CREATE TABLE t AS SELECT * FROM src")
df = pd.read_sql("t", con)
try:
    df.fillna(method="sideways")
except ValueError:
    pass
marlix.configure(default_connection=con)
result = df.head(n=3).isna().any(axis=0, bool_only=None)
mark = time.perf_counter()
pickle.dump((mark, result._to_pandas()), open("result.pkl", "wb"))
"""


def run(tmp_path, switch):
    DATA.to_pickle(tmp_path / "data.pkl")
    env = {**os.environ, "MARLIX_INSTRUMENTATION": switch}
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(PROGRAM)], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=180
    )
    assert result.returncode == 0, result.stderr
    return sorted(tmp_path.glob("record-*.csv"))


def outermost(rows):
    """The calls the program itself made: rows whose time span no other row contains."""
    spans = [(float(row["start"]), float(row["stop"])) for row in rows]
    return [
        row
        for row, (start, stop) in zip(rows, spans)
        if not any(s <= start and stop <= e and (s, e) != (start, stop) for s, e in spans)
    ]


def test_record_replays_to_the_same_result(tmp_path):
    [record] = run(tmp_path, "True")
    with open(record, newline="") as file:
        assert file.read().count("class,method,db,params,exception,start,stop") == 1
    with open(record, newline="") as file:
        rows = list(csv.DictReader(file))
    mark, got = pickle.loads((tmp_path / "result.pkl").read_bytes())

    calls = outermost([row for row in rows if float(row["stop"]) < mark])
    failed = [row for row in calls if row["exception"]]
    assert [(row["method"], row["params"], row["exception"]) for row in failed] == [
        ("fillna", "['method']", "ValueError")
    ]
    assert failed[0]["db"] == "builtins.NoneType"  # before a default connection was configured
    replayed = [row for row in calls if not row["exception"]]
    assert [(row["class"], row["method"], row["params"]) for row in replayed] == [
        ("DataFrame", "head", "['n']"),
        ("DataFrame", "isna", "[]"),
        ("DataFrame", "any", "['axis']"),
    ]
    assert {row["db"] for row in replayed} == {"_duckdb.DuckDBPyConnection"}

    # Replaying the recorded calls on pandas, in their order, gives the recorded run's result.
    value = DATA
    for row in replayed:
        names = [name.strip(" '") for name in row["params"].strip("[]").split(",") if name]
        value = getattr(value, row["method"])(**{name: KEYWORDS[name] for name in names})
    tm.assert_series_equal(got, value)


def test_recorder_installs_only_when_asked(tmp_path):
    assert run(tmp_path, " true") == []


def test_wrapped_members_behave_as_before_and_write_one_row_per_call(tmp_path, monkeypatch):
    from marlix.instrumentation import RECORD_HEADER, MarlixInstrumentation, RecordWriter

    monkeypatch.chdir(tmp_path)

    class Frame:
        __module__ = "modin.pandas.fake"

        def __init__(self):
            self._size = 1

        def grow(self, by=1, note=None):
            self._size += by
            return self

        @classmethod
        def make(cls):
            return cls()

        @staticmethod
        def twice(value):
            return 2 * value

        @property
        def size(self):
            return self._size

        @size.setter
        def size(self, value):
            self._size = value

        def stop(self):
            raise KeyboardInterrupt

        def fail(self):
            raise KeyError("missing")

    Frame.Self = Frame  # a class reachable from itself is walked once
    writer = RecordWriter(RECORD_HEADER)
    MarlixInstrumentation._instrument_class(Frame, writer)
    frame = Frame.make()
    assert frame.make().size == 1 and frame.twice(4) == 8
    assert frame.grow(by=2, note=None).size == 3
    frame.size = 10  # setting a property is not recorded
    try:
        frame.fail()
    except KeyError as error:
        assert error.args == ("missing",)
    try:
        frame.stop()
    except KeyboardInterrupt:
        pass
    writer.close()
    with open(RecordWriter._filename, newline="") as file:
        rows = [(row["method"], row["params"], row["exception"]) for row in csv.DictReader(file)]
    assert rows == [
        ("make", "[]", ""),
        ("make", "[]", ""),
        ("size", "[]", ""),
        ("twice", "[]", ""),
        ("grow", "['by']", ""),
        ("size", "[]", ""),
        ("fail", "[]", "KeyError"),
        ("stop", "[]", ""),
    ]
    assert getattr(Frame, "_marlix_instrumented_Frame") is True
