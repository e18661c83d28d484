"""A frame read from a table in place follows the table as it is when each answer runs: after
a write into the table (by this program or another session), every answer of the frame -- its
length, its positions, its values -- is the one pandas gives for the table read anew, never a
count or a row order found before the write. A change of the table's columns under a frame is
refused with a code that names what changed."""

import pandas
import pytest

from marlix.core.error_codes import MarlixError
from tests.harness import assert_same_result

DATA = pandas.DataFrame({"a": [10, 11, 12, 13, 14], "s": ["p", "q", "r", "s", "t"]})

# (the write, what it does to the rows as pandas holds them)
WRITES = {
    "insert": ("INSERT INTO {t} VALUES (15, 'u'), (16, 'v')", lambda df: pandas.concat([df, pandas.DataFrame({"a": [15, 16], "s": ["u", "v"]})])),
    "delete first": ("DELETE FROM {t} WHERE a = 10", lambda df: df[df.a != 10]),
    "delete last": ("DELETE FROM {t} WHERE a >= 13", lambda df: df[df.a < 13]),
    "delete middle": ("DELETE FROM {t} WHERE a IN (11, 12)", lambda df: df[~df.a.isin([11, 12])]),
    "delete all": ("DELETE FROM {t}", lambda df: df.iloc[:0]),
}

# What a program asked before the write, so that the frame holds a count and positions.
PROGRAMS = {
    "len": len,
    "shape": lambda df: df.shape,
    "last row": lambda df: df.iloc[[-1]] if len(df) else df,
    "first rows": lambda df: df.iloc[[0, 1]] if len(df) > 1 else df,
    "head": lambda df: df.head(2),
    "tail": lambda df: df.tail(2) if len(df) else df,
    "slice": lambda df: df.iloc[1:3],
    "sum": lambda df: df.a.sum(),
    "whole": lambda df: df,
    "filtered count": lambda df: len(df[df.a > 11]),
    # No row before an insert: a fetch of none tells nothing of the table's version.
    "rows past the last": lambda df: df[df.a > 14],
    "labels": lambda df: df.index,
}


def _answers_after_the_write(engine, derive, write, elsewhere):
    """The programs' mismatches with pandas, on a frame that `derive` made from a read of the
    table before `write`, asked after it."""
    table = engine.load(DATA)
    frame = derive(engine.read(table))
    for program in PROGRAMS.values():
        assert_same_result(program(derive(DATA.copy())), program(frame))
    sql, change = WRITES[write]
    (engine.execute_elsewhere if elsewhere else engine.execute)(engine.own_statement(sql.format(t=f'"{table}"')))
    expected = derive(change(DATA).reset_index(drop=True))
    mismatches = {}
    for name, program in PROGRAMS.items():
        try:
            assert_same_result(program(expected.copy()), program(frame))
        except Exception as error:  # noqa: BLE001 - every program's mismatch is reported at once
            mismatches[name] = f"{type(error).__name__}: {error}"
    return mismatches


@pytest.mark.parametrize("elsewhere", [False, True], ids=["this session", "another session"])
@pytest.mark.parametrize("write", list(WRITES))
def test_every_answer_follows_a_write_into_the_table(pd, engine, write, elsewhere):
    assert _answers_after_the_write(engine, lambda df: df, write, elsewhere) == {}


_RENUMBERED = pytest.mark.broken(
    "duckdb",
    raises=AssertionError,
    reason="a frame made while the row ids were the rows' positions keeps them as its row labels after a delete",
)


# Deletes that leave rows after a gap among the row ids.
_GAPS_BEFORE_ROWS = ("delete first", "delete middle")
DERIVED = {"filtered": lambda df: df[df.a > 10], "columns": lambda df: df[["a"]]}


@pytest.mark.parametrize(
    "derived, write",
    [
        pytest.param(derived, write, marks=_RENUMBERED if derived == "filtered" and write in _GAPS_BEFORE_ROWS else ())
        for derived in DERIVED
        for write in WRITES
    ],
)
def test_a_frame_made_before_the_write_follows_it(pd, engine, derived, write):
    assert _answers_after_the_write(engine, DERIVED[derived], write, elsewhere=False) == {}


# (the change of the table's columns, the name the refusal gives)
COLUMN_CHANGES = {
    "table dropped": ("DROP TABLE {t}", "no longer exists"),
    "column dropped": ("ALTER TABLE {t} DROP COLUMN s", "'s'"),
    "column renamed": ("ALTER TABLE {t} RENAME COLUMN a TO b", "'a'"),
    "column retyped": ("ALTER TABLE {t} ALTER COLUMN a TYPE TEXT", "'a'"),
    # Doubles still compute where the plan's integers did: only the column's type tells.
    "column retyped to doubles": ("ALTER TABLE {t} ALTER COLUMN a TYPE DOUBLE PRECISION", "'a'"),
}


@pytest.mark.parametrize("change", list(COLUMN_CHANGES))
@pytest.mark.parametrize(
    "program", [lambda df: df._to_pandas(), lambda df: (df.a * 2).sum(), len], ids=["fetch", "arithmetic", "len"]
)
def test_a_change_of_the_tables_columns_is_refused_naming_it(pd, engine, change, program):
    table = engine.load(DATA)
    df = engine.read(table)
    assert len(df) == len(DATA)
    sql, named = COLUMN_CHANGES[change]
    engine.execute(engine.own_statement(sql.format(t=f'"{table}"')))
    if program is len and change != "table dropped":
        # A count reads no column: the table's rows are counted as they are.
        assert program(df) == len(DATA)
        return
    with pytest.raises(RuntimeError, match=MarlixError.TABLE_CHANGED_UNDER_FRAME.value) as raised:
        program(df)
    assert table in str(raised.value) and named in str(raised.value)


def test_rows_chosen_by_position_before_a_write_are_refused_once_gone(pd, engine):
    table = engine.load(DATA)
    df = engine.read(table)
    chosen = df.iloc[[0, -1]]
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('a')} = 14")
    with pytest.raises(RuntimeError, match=MarlixError.TABLE_CHANGED_UNDER_FRAME.value) as raised:
        chosen._to_pandas()
    assert table in str(raised.value)


# (a change another session makes between two reads of the table, the table as pandas then
# reads it): a later read asks again what the earlier one found, in the statement that finds
# the columns, and sees the change.
_LATER = pandas.DataFrame({"a": [10, 11, 12], "s": ["p", "q", "r"]})
CHANGES_BETWEEN_READS = {
    "a NULL written into an integer column": ("UPDATE {t} SET {a} = NULL WHERE {a} = 11", _LATER.assign(a=[10.0, None, 12.0])),
    "every row deleted": ("DELETE FROM {t} WHERE TRUE", _LATER.iloc[:0]),
    "a column the read tested dropped": ("ALTER TABLE {t} DROP COLUMN {a}", _LATER[["s"]]),
    "a column added, all NULL": ("ALTER TABLE {t} ADD COLUMN {b} BIGINT", _LATER.assign(b=float("nan"))),
}


@pytest.mark.parametrize("change", list(CHANGES_BETWEEN_READS))
def test_a_later_read_sees_a_change_made_elsewhere_since_the_last(pd, engine, change):
    table = engine.load(_LATER)
    assert_same_result(_LATER, engine.read(table)._to_pandas())
    sql, expected = CHANGES_BETWEEN_READS[change]
    engine.execute_elsewhere(sql.format(t=engine.quote_table(table), a=engine.quote("a"), b=engine.quote("b")))
    df = engine.read(table)
    # An UPDATE may move the row it writes to the table's end, where a read finds it.
    in_order = lambda frame: frame.sort_values(list(frame.columns), ignore_index=True)  # noqa: E731
    assert_same_result(in_order(expected), in_order(df._to_pandas()))
    # The merge places its key columns by whether the left frame has a row.
    key = expected.columns[0]
    assert_same_result(in_order(expected.merge(expected, on=key)), in_order(df.merge(df, on=key)._to_pandas()))
