"""Exports of a lazy frame through Modin: the database sees the frame's labels as column names,
whatever characters they hold, and every row leaves in order, past the row-transfer limit."""


import duckdb
import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix

LABELS = ['a"b', "it's", "s.t", "x y", "größe 名前"]
DATA = pandas.DataFrame(
    {
        LABELS[0]: np.arange(5, dtype="int64"),
        LABELS[1]: ["v", None, "x", "y's", "z"],
        LABELS[2]: [0.5, np.nan, 2.5, 3.5, -4.5],
        LABELS[3]: [True, False, True, True, False],
        LABELS[4]: pandas.to_datetime(["2020-01-01", "2020-01-02", None, "2020-01-04", "2020-01-05"]) + pandas.Timedelta("6h7min"),
    }
)


def _without_a_row(engine):
    """The table of DATA with its second row deleted, so that the database's own row ids have
    a gap; and the rows pandas expects."""
    table = engine.load(DATA)
    engine.con.execute(f'DELETE FROM "{table}" WHERE "a""b" = 1')
    return table, DATA.drop(index=1).reset_index(drop=True)


def test_csv_export_under_labels_that_need_quoting(pd, engine, tmp_path):
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    table, expected = _without_a_row(engine)
    pd.read_sql(table, engine.con).to_csv(tmp_path / "got.csv", index=False, na_rep="NA")
    expected.to_csv(tmp_path / "expected.csv", index=False, na_rep="NA")
    assert (tmp_path / "got.csv").read_text(encoding="utf-8") == (tmp_path / "expected.csv").read_text(encoding="utf-8")


def test_table_export_under_labels_that_need_quoting(pd, engine):
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    table, expected = _without_a_row(engine)
    written = engine.new_table_name()
    pd.read_sql(table, engine.con).to_sql(written, engine.con, index=False)
    names = ", ".join('"' + name.replace('"', '""') + '"' for name in LABELS)
    got = pandas.DataFrame(engine.fetch(f'SELECT {names} FROM "{written}" ORDER BY 1'), columns=LABELS)
    tm.assert_frame_equal(got, expected, check_dtype=False)


@pytest.mark.parametrize("engine", ["duckdb"], indirect=True)
def test_table_export_into_another_duckdb_database_keeps_labels_and_dtypes(pd, engine, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    target = duckdb.connect()
    try:
        pd.DataFrame(DATA).to_sql("copied", target, index=False)
        # What a user of the other database reads back, through marlix.
        marlix.configure(default_connection=engine.con)
        got = pd.read_sql("copied", target)._to_pandas()
    finally:
        target.close()
    tm.assert_frame_equal(got, DATA)
    assert list(tmp_path.iterdir()) == []
