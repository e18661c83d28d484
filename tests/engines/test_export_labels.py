"""Exports of a lazy frame through Modin: the database sees the frame's labels as column names,
whatever characters they hold, and every row leaves in order, past the row-transfer limit."""


import duckdb
import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix
from tests.harness import assert_same_result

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
    column = engine.quote('a"b')
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {column} = 1")
    return table, DATA.drop(index=1).reset_index(drop=True)


def test_csv_export_under_labels_that_need_quoting(pd, engine, tmp_path):
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    table, expected = _without_a_row(engine)
    pd.read_sql(table, engine.con).to_csv(tmp_path / "got.csv", index=False, na_rep="NA")
    expected.to_csv(tmp_path / "expected.csv", index=False, na_rep="NA")
    assert (tmp_path / "got.csv").read_text(encoding="utf-8") == (tmp_path / "expected.csv").read_text(encoding="utf-8")


CSV_HEADERS = {
    # An unnamed index heads an empty field, as every default to_csv(path) writes it.
    "row labels": lambda df: df,
    "named row labels": lambda df: df.rename_axis("k"),
    "a column of labels": lambda df: df.set_index("it's"),
    "two levels, one named": lambda df: df.set_index(["it's", "x y"]).rename_axis(["k", None]),
    "a column named index": lambda df: df.rename(columns={"s.t": "index"}),
    "a series": lambda df: df["x y"],
    # An unnamed series heads its values 0, a reduction's too.
    "an unnamed series": lambda df: df["x y"].rename(None),
    "a reduction": lambda df: df[["x y"]].max(),
    # Row labels named after a column (a group key computed from it) beside that column.
    "row labels named after a column": lambda df: df.set_index(df["it's"].rename("x y")),
}
CSV_OPTIONS = {
    "defaults": {},
    # Aliases name the data columns alone.
    "aliases": {"header": list("ABCDE")},
    "index_label": {"index_label": "row"},
    "no header": {"header": False},
}


@pytest.mark.parametrize("options", CSV_OPTIONS.values(), ids=CSV_OPTIONS.keys())
@pytest.mark.parametrize("shape", CSV_HEADERS.values(), ids=CSV_HEADERS.keys())
def test_csv_export_heads_the_row_labels_as_pandas(pd, engine, tmp_path, shape, options):
    table, expected = _without_a_row(engine)
    expected, got = shape(expected), shape(pd.read_sql(table, engine.con))
    if "index_label" in options and expected.index.nlevels > 1:
        # pandas' header then does not line up with the rows.
        with pytest.raises(NotImplementedError, match="MARLIX-10010c"):
            got.to_csv(tmp_path / "got.csv", **options)
        return
    if "header" in options and not isinstance(options["header"], bool):
        options = {"header": options["header"][: expected.shape[1] if expected.ndim == 2 else 1]}
    got.to_csv(tmp_path / "got.csv", **options)
    expected.to_csv(tmp_path / "expected.csv", **options)
    assert (tmp_path / "got.csv").read_text(encoding="utf-8") == (tmp_path / "expected.csv").read_text(encoding="utf-8")


def test_csv_text_without_a_path(pd, engine):
    table, expected = _without_a_row(engine)
    assert pd.read_sql(table, engine.con).to_csv(na_rep="NA") == expected.to_csv(na_rep="NA")
    # Each column is written as pandas holds it: nullable whole numbers as whole numbers.
    marlix.configure(default_connection=engine.con)
    nullable = pandas.DataFrame({"u": pandas.array([1, None, 200], dtype="UInt8"), "i": pandas.array([None, -2, 3], dtype="Int64")})
    assert pd.DataFrame(nullable).to_csv() == nullable.to_csv()


def test_csv_aliases_of_another_length_raise_as_pandas(pd, engine, tmp_path):
    df = engine.read(engine.load(DATA))
    with pytest.raises(ValueError, match=r"^Writing 5 cols but got 2 aliases \[MARLIX-400092\]$"):
        df.to_csv(tmp_path / "got.csv", header=["a", "b"])
    # Aliases name the columns that `columns` selects: pandas writes those, which is refused
    # with a code here, not taken for aliases of another length.
    with pytest.raises(NotImplementedError, match=r"with columns=.*\[MARLIX-10010c\]$"):
        df.to_csv(tmp_path / "got.csv", header=["a", "b"], columns=list(df.columns[:2]))


def test_table_export_under_labels_that_need_quoting(pd, engine):
    marlix.configure(default_connection=engine.con, row_transfer_limit=2)
    table, expected = _without_a_row(engine)
    written = engine.new_table_name()
    pd.read_sql(table, engine.con).to_sql(written, engine.con, index=False)
    names = ", ".join('"' + name.replace('"', '""') + '"' for name in LABELS)
    got = pandas.DataFrame(engine.fetch(f'SELECT {names} FROM "{written}" ORDER BY 1'), columns=LABELS)
    tm.assert_frame_equal(got, expected, check_dtype=False)


def _relabelled(engine):
    """DATA read from a table of plain column names and given its labels in the frame: the
    labels reach the database only as names marlix writes for them."""
    plain = [f"c{i}" for i in range(len(LABELS))]
    df = engine.read(engine.load(DATA.set_axis(plain, axis=1)))
    return df.rename(columns=dict(zip(plain, LABELS)))


def _joined(row):
    return "|".join(str(row[label]) for label in ("s.t", 'a"b', "größe 名前"))


def test_labels_given_in_the_frame_reach_the_database_under_names_it_holds(pd, engine):
    # A function of rows reads its rows from a statement whose columns are named by the labels
    # (BigQuery holds none of the dot or the quote, which go by names of its dialect's).
    df = _relabelled(engine)
    assert df.to_csv(na_rep="NA") == DATA.to_csv(na_rep="NA")
    assert_same_result(DATA.apply(_joined, axis=1), df.apply(_joined, axis=1))
    marlix.configure(default_connection=engine.con)
    assert_same_result(DATA.apply(_joined, axis=1), pd.DataFrame(DATA).apply(_joined, axis=1))


@pytest.mark.notyet(
    "bigquery", raises=NotImplementedError,
    reason="BigQuery's column names hold no dot nor double quote (its reference lists the characters they take): a "
    "table of these labels is refused with its code before any statement",
)  # fmt: skip
def test_table_export_of_labels_given_in_the_frame(pd, engine):
    written = engine.new_table_name()
    _relabelled(engine).to_sql(written, engine.con, index=False)
    names = ", ".join(engine.quote(name) for name in LABELS)
    got = pandas.DataFrame(engine.fetch(f"SELECT {names} FROM {engine.quote_table(written)} ORDER BY 1"), columns=LABELS)
    tm.assert_frame_equal(got, DATA, check_dtype=False)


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
