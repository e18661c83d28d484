"""fillna, ffill, bfill, dropna, replace, where and mask through Modin, end to end: pandas'
values, dtypes and labels on each engine."""

import numpy as np
import pandas
import pytest

import marlix

from tests.conftest import AWKWARD_TEXTS
from tests.harness import assert_same_result, run_program

# Missing values in every kind of column, a run of several, labels that need quoting, and
# texts that look like SQL.
DATA = pandas.DataFrame(
    {
        "a": [1.0, np.nan, np.nan, np.nan, 5.0, np.nan, 7.0],
        "b b": ["x", None, "it's", None, "a\\b", "'; DROP TABLE t; --", None],
        'q"t': [np.nan, 2.5, np.nan, 4.5, np.nan, np.nan, np.nan],
        "i": np.arange(7, dtype="int64"),
        "t": pandas.to_datetime(["2021-01-01", None, "2021-01-03", None, None, "2021-01-06", "2021-01-07"]),
    }
)

PROGRAMS = {
    "fillna scalar": lambda df: df[["a", 'q"t']].fillna(0),
    "fillna mapping": lambda df: df.fillna({"a": -1.5, "b b": "it's \\ '); --", "zz": 3}),
    "fillna datetime": lambda df: df.fillna({"t": pandas.Timestamp("2000-01-02")}),
    # pandas reads a text filled into datetimes as a datetime, an empty one as missing.
    "fillna datetime with a text of a datetime": lambda df: df[["t", "a"]].fillna("2000-01-02"),
    "fillna datetime with an empty text": lambda df: df[["t"]].fillna(""),
    # Objects still where the rows taken hold none of the values filled in.
    "fillna datetime with a number, rows of datetimes only": lambda df: df[["t"]].fillna(1).iloc[[0, 2]],
    # Datetimes that are all missing take the number's own dtype; the frame's other columns
    # keep theirs, and a series aligned with no rows is filled alike.
    "fillna datetimes all missing with numbers": lambda df: df.iloc[[1, 3, 4]][["t", "a"]].fillna({"t": -1.5, "a": 2}),
    "fillna datetimes all missing with a whole number": lambda df: df["t"].iloc[[1, 3]].fillna(3),
    "align fill of datetimes with no rows": lambda df: df["t"].align(df["t"].iloc[:0], fill_value=-1.5)[1],
    # NaN fills the None of texts, which show it; pandas' other missing values stay.
    "fillna with NaN": lambda df: repr(df[["b b", "a", "t"]].fillna(np.nan)),
    "fillna limit": lambda df: df[["a", 'q"t', "i"]].fillna(0, limit=2),
    "fillna text into numbers makes objects": lambda df: df[["a", "i"]].fillna("none"),
    # Whole numbers hold nothing to fill: a fraction leaves them whole, as their texts show.
    "fillna a fraction beside whole numbers": lambda df: df[["a", "i"]].fillna(0.5).astype(str),
    "fillna of another kind keeps the dtype where nothing is missing": (
        lambda df: df[df["a"].notna()][["a", 'q"t', "t"]].fillna("none")
    ),
    "where that replaces nothing keeps the dtype": lambda df: df[["a", "i"]].where(df[["a", "i"]] != 99),
    "mask that replaces nothing keeps booleans bool": lambda df: df[["i"]].assign(b=df["i"] > 2).mask(df["i"] > 99),
    "mask by a value of another kind that replaces nothing": lambda df: df["i"].mask(df["i"] > 10, 0.5),
    "mask by a value of another kind": lambda df: df["i"].mask(df["i"] > 5, 0.5),
    # Whole numbers kept whole compute as whole numbers after (a sum wraps as int64 does).
    "mask by a fraction that replaces nothing, then a sum": lambda df: df[["i"]].mask(df[["i"]] > 10, 0.5).sum(),
    "mask by a whole float, then floor division as text": lambda df: (df["i"].mask(df["i"] > 4, 2.0) // 4).astype(str),
    # The floats taken compute as floats after: a quantile between two of them is not rounded
    # to the scale of the fraction (-0.625 is not -0.6).
    "mask by a fraction, then quantiles": lambda df: (-1 - df["i"].mask(df["i"] > 4, -1.5)).quantile([0.25, 0.75, 0.9]),
    "replace that finds nothing keeps the dtype": lambda df: df.replace({"i": {-1: 0.5, 3: 3}, "a": {1.0: 2}}),
    "ffill": lambda df: df.ffill(),
    "bfill": lambda df: df.bfill(),
    "ffill limit": lambda df: df.fillna(method="ffill", limit=1),
    "bfill limit": lambda df: df.bfill(limit=2),
    "ffill of a series": lambda df: df["a"].ffill(),
    "ffill after a selection": lambda df: df.iloc[[6, 2, 0, 3, 1]].ffill(),
    "ffill then a filter": lambda df: df.ffill()[lambda d: d["a"] > 1],
    # Booleans held as objects are bool again where nothing is left missing, objects where
    # something is; a fill within groups keeps objects, its missing values shown NaN.
    "ffill of booleans that fills every missing value": lambda df: df.assign(v=df["a"].notna().where(df["i"] != 3)).ffill(),
    "bfill of booleans that leaves some missing": lambda df: df.assign(v=df["a"].notna().where(df["i"] < 5)).bfill(),
    "bfill within groups": lambda df: df.assign(v=df["a"].notna().where(df["i"] != 3), k=df["i"] % 2).groupby("k").bfill(),
    "dropna": lambda df: df.dropna(),
    "dropna how all": lambda df: df[["a", 'q"t']].dropna(how="all"),
    "dropna thresh": lambda df: df.dropna(thresh=4),
    "dropna subset": lambda df: df.dropna(subset=["a", "b b"]),
    "dropna empty subset": lambda df: df.dropna(subset=[]),
    "dropna columns": lambda df: df.dropna(axis=1),
    "dropna columns all": lambda df: df.dropna(axis="columns", how="all"),
    "dropna columns thresh": lambda df: df.dropna(axis=1, thresh=4),
    "dropna ignore_index": lambda df: df.dropna(subset=["a"], ignore_index=True),
    "dropna of a series": lambda df: df["b b"].dropna(),
    "replace scalar": lambda df: df.replace(5.0, 50.0),
    "replace list": lambda df: df.replace([1.0, 7.0], [10.0, 70.0]),
    "replace list to one": lambda df: df.replace(["x", "it's"], "y"),
    "replace mapping": lambda df: df.replace({1.0: 2.0, "x": "it's"}),
    "replace nested": lambda df: df.replace({"a": {1.0: 100.0, np.nan: -1.0}, "i": {3: 30}}),
    "replace by column": lambda df: df.replace({"i": 2, "a": 5.0}, 0),
    "replace int by float": lambda df: df.replace({"i": 2}, 2.5),
    # Floats become objects by None only where a value is replaced (5.0 is in "a" alone).
    "replace floats by None": lambda df: df[["a", 'q"t']].replace(5.0, None),
    "replace missing": lambda df: df[["a", "i"]].replace(np.nan, 0),
    "replace missing text": lambda df: df.replace({"b b": {None: "it's"}}),
    "replace nothing": lambda df: df.replace("nowhere", "x"),
    # Of two equal values to replace, pandas takes the later pair.
    "replace equal values": lambda df: df[["a", "i"]].replace([1, 1.0, 5], [10, 20, 50]),
    # pandas infers the dtype of objects after replacing: texts taking missing values stay
    # texts, as the dtypes said before the fetch tell (get_dummies reads them).
    "replace missing by missing: the dtypes": lambda df: df.replace(np.nan, np.nan).dtypes,
    "where": lambda df: df[["a", "i"]].where(df[["a", "i"]] > 2),
    "where other": lambda df: df[["a", "i"]].where(df[["a", "i"]] > 2, -1),
    "mask": lambda df: df[["a", "i"]].mask(df[["a", "i"]] > 2),
    "mask series condition": lambda df: df[["a", "i"]].mask(df["i"] > 3, 0),
    "mask of a series": lambda df: df["i"].mask(df["i"] % 2 == 0, -1),
    "where other frame": lambda df: df[["a", "i"]].where(df[["a", "i"]] > 2, -df[["a", "i"]]),
    # A series as the condition is taken for every column, lined up with the rows; a series as
    # the values to put in is taken along the axis given.
    "where series condition": lambda df: df[["a", "i"]].where(df["i"] > 2),
    "where series condition other": lambda df: df[["a", "i", "b b"]].where(df["a"].notna(), None),
    "where by a function giving a series": lambda df: df[["a", "i"]].where(lambda d: d["i"] % 3 != 0, -1),
    "where series condition in place": lambda df: (lambda d: (d.where(d["i"] > 2, 0, inplace=True), d)[1])(df[["a", "i"]]),
    "where other series along the rows": lambda df: df[["a", "i"]].where(df["i"] > 2, df["i"] * 10, axis=0),
    "mask other series along the rows": lambda df: df[["a", "i"]].mask(df[["a", "i"]] > 2, -df["a"], axis="index"),
    # A frame as the condition lines up by labels, a single column too: a column it lacks
    # has every value replaced, by where and by mask.
    "where by a frame of another column": lambda df: df[["i"]].where(df[["a"]] > 2),
    "mask by a frame of another column": lambda df: df[["i", "a"]].mask(df[["a"]] > 2),
    "where by a frame of another column, one column taken": lambda df: df[["i"]].where(df[["a"]] > 2)["i"],
    "replace by a pattern": lambda df: df.replace(r"^i", "I", regex=True),
    "replace by patterns in turn": lambda df: df.replace({"b b": {r"(\w)'s": r"\1 is", r"\\": "/"}}, regex=True),
    "replace by patterns given as regex": lambda df: df.replace(regex=[r"x", r"[;-]+"], value="_"),
    "fillna by a pandas series": lambda df: df.fillna(pandas.Series({"a": 0.25, "b b": "none"})),
    "where of a series": lambda df: df["a"].where(df["a"] > 2, 0.5),
    "where after arithmetic": lambda df: (df[["a", "i"]] + 1).where(df[["a", "i"]] + 1 > 3, 0),
    "where over columns taken from arithmetic": lambda df: (lambda r: r[["i"]].where(r[["i"]] > 1))(df[["a", "i"]] * 0.5),
    # Values computed from a column and an expression of another, where a condition on a third holds.
    "where over values of two columns": lambda df: (df["a"] * (1 - df["i"] / 10)).where(df["i"] % 2 == 0, 0.0),
    # Values of several kinds, held tagged, group and repeat as their kinds and values: in the
    # order first met, each of its own Python kind.
    "grouping in row order by values of several kinds": lambda df: df.fillna({"a": "x"}).groupby("a", sort=False).i.sum(),
    "unique values of several kinds": lambda df: [repr(v) for s in (df.a.fillna("x"), df["b b"].fillna(0)) for v in s.unique()],
    "counts of values of several kinds": lambda df: df["a"].fillna("x").value_counts(),
    # -0.0 and 0.0 are one group to pandas.
    "grouping zeros of both signs among values of several kinds": (
        lambda df: df.assign(z=df.a * (df.i % 3 - 1) * 0).fillna({"z": "x"}).groupby("z", sort=False).i.sum()
    ),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_missing_values_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


# Whole numbers taking the values of a float column stay whole where every value taken is
# a whole number they hold, as pandas keeps them; a fraction, NaN, an infinity or a number
# past their range makes them floats.
WHOLE_AND_FLOATS = pandas.DataFrame(
    {"i": np.arange(1, 7, dtype="int64"), "f": [2.0, 0.5, np.nan, np.inf, 1e19, -3.0]}
)
FLOATS_TAKEN = {
    "whole numbers only": lambda df: df[["i", "f"]].where(df["i"] % 6 != 1, df["f"], axis=0),
    "whole numbers of both signs": lambda df: df[["i"]].where(df["i"].isin([2, 3, 4, 5]), df["f"], axis=0),
    "a fraction": lambda df: df[["i", "f"]].where(df["i"] != 2, df["f"], axis=0),
    "NaN": lambda df: df[["i"]].where(df["i"] != 3, df["f"], axis=0),
    "an infinity": lambda df: df[["i"]].mask(df["i"] == 4, df["f"], axis=0),
    "a number past the range": lambda df: df[["i"]].mask(df["i"] == 5, df["f"], axis=0),
    "nothing taken": lambda df: df[["i", "f"]].where(df["i"] > 0, df["f"], axis=0),
    "a frame of floats": lambda df: df[["i"]].where(df[["i"]] != 2, df[["f"]].rename(columns={"f": "i"}) * 2),
    "whole numbers only, then summed": lambda df: df[["i"]].where(df["i"] % 6 != 1, df["f"], axis=0).sum(),
    "clip by floats no value passes, then summed": lambda df: df["i"].clip(df["f"].where(df["f"] < 3), 5).to_frame().sum(),
}


@pytest.mark.parametrize("program", FLOATS_TAKEN.values(), ids=FLOATS_TAKEN.keys())
def test_whole_numbers_taking_floats(pd, engine, program):
    # The dtypes told before the values are fetched, then the values.
    run_program(engine, WHOLE_AND_FLOATS, lambda df: program(df).dtypes)
    run_program(engine, WHOLE_AND_FLOATS, program)


# Floats made objects by taking None show it beside their own missing values, NaN; the cells
# are compared as their reprs, since pandas' testing helpers take None for NaN.
FLOATS_TAKING_NONE = {
    "replaced": lambda df: df[["a", "i"]].replace(5.0, None),
    "replaced by a mapping, then rows kept": lambda df: df.replace({"a": {7.0: None, 1.0: None}})[lambda d: d["i"] > 1],
    "every value replaced": lambda df: df[df["a"] == 5.0][["a"]].replace(5.0, None),
    # Row labels from memory are joined to the rows: what tells None from NaN goes along.
    "replaced, then labels set": lambda df: df[["a", "i"]].replace(5.0, None).set_axis(list("abcdefg"), axis=0),
    # Whole numbers taking None are objects beside None, not NaN.
    "whole numbers replaced": lambda df: df[["i"]].replace(3, None).rename(columns={"i": "a"}),
}


@pytest.mark.parametrize("program", FLOATS_TAKING_NONE.values(), ids=FLOATS_TAKING_NONE.keys())
def test_floats_taking_none_keep_their_own_nan(pd, engine, program):
    run_program(engine, DATA, lambda df: [repr(value) for value in program(df)["a"].tolist()])


# Repeated row labels that are not positions, in the order of a sort.
LABELLED = {
    "dropna keeps the labels": lambda df: df.set_index("k").dropna(subset=["a"]),
    "ffill in the order of a sort": lambda df: df.sort_values("i", ascending=False).set_index("k").ffill(),
    "bfill after dropping rows": lambda df: df.dropna(subset=["b b"]).bfill(),
    "fillna by label": lambda df: df.set_index("k").fillna({"a": 0.0}),
    "dropna columns of a subset of positions": pytest.param(
        lambda df: df.dropna(axis=1, how="all", subset=[2, 3]),
        marks=pytest.mark.broken(
            ["postgres"],
            raises=RuntimeError,
            reason="the positions of a table read in place are not known to the labels' lookup",
        ),
    ),
    "mask with labels": lambda df: (lambda d: d.mask(d > 3, 0))(df.set_index("k")[["i", "a"]]),
    "replace with labels": lambda df: df.set_index("k").replace({"i": {6: 60}}),
}


@pytest.mark.parametrize("program", LABELLED.values(), ids=LABELLED.keys())
def test_row_labels_travel_with_the_rows(pd, engine, program):
    frame = DATA.assign(k=["x", "y", "x", "z", "y", "x", "z"])
    run_program(engine, frame, program)


VALID_LABELS = {
    "first of a frame": lambda df: df[["a", 'q"t']].first_valid_index(),
    "last of a frame": lambda df: df[["a", 'q"t']].last_valid_index(),
    "first of a series": lambda df: df['q"t'].first_valid_index(),
    "last of a series": lambda df: df["b b"].last_valid_index(),
    "by row labels": lambda df: df.set_index("b b")['q"t'].last_valid_index(),
    "of picked rows": lambda df: df.iloc[[5, 3, 2]]["a"].first_valid_index(),
    "none holds a value": lambda df: df[df["i"] > 1]["a"].iloc[[1, 3]].last_valid_index(),
    "no rows": lambda df: df[df["i"] > 10].first_valid_index(),
    "no columns": lambda df: df[[]].last_valid_index(),
}


@pytest.mark.parametrize("program", VALID_LABELS.values(), ids=VALID_LABELS.keys())
def test_first_and_last_valid_labels(pd, engine, program):
    # The label of the first (last) row holding a value in any column; None where none does.
    run_program(engine, DATA, program)


@pytest.mark.parametrize("frame", [DATA.iloc[:0], DATA.iloc[3:4].reset_index(drop=True)], ids=["zero rows", "one row"])
@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.dropna(),
        lambda df: df.dropna(axis=1),
        lambda df: df.dropna(axis=1, how="all"),
        lambda df: df[["a", "i"]].fillna(2.0),
        lambda df: df.ffill(limit=1),
        lambda df: df.replace({"i": {3: 30}}),
    ],
)
def test_zero_and_one_row(pd, engine, frame, program):
    run_program(engine, frame, program)


def test_nullable_whole_numbers_refuse_a_fraction_only_where_a_row_takes_it(pd, engine):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the dtype
    frame = pandas.DataFrame({"n": pandas.array([0, None, 3], dtype="Int64"), "k": [1, 2, 3]})
    for program in (
        lambda df: df["n"].replace({7: -2.5}),
        lambda df: df.replace({"n": {7: 0.5, 3: 4}}),
        lambda df: df["n"].replace([7, 8], [1.5, 0.5]).tail(1),
    ):
        assert_same_result(program(frame.copy()), program(pd.DataFrame(frame)))
    with pytest.raises(TypeError, match="Invalid value '-2.5' for dtype Int64"):
        pd.DataFrame(frame)["n"].replace({3: -2.5})


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.fillna(True),
        lambda df: df.fillna(-2.5),
        lambda df: df[df["x"].notna()].fillna("none"),
        lambda df: df["b"].fillna(False) & True,
        # ...up to a limit as well: bool where none is left, objects where some are.
        lambda df: df[["b", "c"]].fillna(True, limit=1),
        lambda df: df["b"].where(df["x"] > 1).fillna(False, limit=1),
        lambda df: df["c"].where(df["x"].notna()),
        lambda df: df["c"].where(df["x"] < 99),
        lambda df: df.fillna("a"),
        # Booleans held as objects (b) are replaced as booleans; a pattern finds no text in them.
        lambda df: df.replace(True, False),
        lambda df: df.replace("^T", "x", regex=True),
        # ...and compared with ==, where 0 is False and 1 is True (NumPy booleans, c, take booleans only).
        lambda df: df[["b", "c"]].replace(0, True),
        lambda df: df["b"].replace([1.0, 0], [False, True]),
        lambda df: df.replace({"b": {1: None}, "c": {1: False}}),
        # The missing value keeps them objects where nothing of another kind comes in.
        lambda df: df["b"].replace(0.0, False).dtype,
        lambda df: df["c"].astype("boolean").replace([0, 1.0], [True, False]),
        lambda df: repr(df["b"].replace(False, None)),
        # NumPy booleans taking None hold it as booleans held as objects show it: None.
        lambda df: repr(df["c"].replace(True, None)),
        lambda df: repr(df[["c", "x"]].isna().replace([True, 0.0], [None, None])),
        # NumPy booleans taking NaN become floats only where every value takes it.
        lambda df: repr(df["c"].replace(True, np.nan)),
        lambda df: repr(df["c"].replace(False, np.nan)),
        lambda df: repr(df[["c"]].replace([True, False], [np.nan, np.nan])),
        # Replacing by lists infers the objects again, a value replaced or not: booleans with
        # no missing value are bool, objects only NaN float64 (only None stays objects).
        lambda df: df[df["x"].notna()].replace([3, 2], [0, 0]),
        lambda df: df[df["x"].notna()].replace({"b": {True: False}}),
        lambda df: df.reindex([7, 1]).replace([3], [0]),
        lambda df: df.assign(s="a").reindex([7]).replace({9: 0}),
        lambda df: df.iloc[[1]].replace([3], [0]),
    ],
)
def test_fills_and_replacements_of_booleans(pd, engine, program):
    # pandas infers an object column's dtype again after a fill: booleans alone become bool;
    # a replacement by a value of another kind makes objects only where a value is replaced.
    frame = pandas.DataFrame({"b": [True, None, False, True], "x": [1.5, np.nan, 2.0, 0.0], "c": [True, False, True, True]})
    run_program(engine, frame, program)


def test_fill_of_another_kind_keeps_infinities_and_signed_zeros(pd, engine):
    frame = pandas.DataFrame({"x": [np.inf, np.nan, -0.0, -np.inf, 2.5]})
    got = run_program(engine, frame, lambda df: df.fillna("none"))._to_pandas()
    assert np.signbit(got["x"][2]) and isinstance(got["x"][0], float)


# pandas infers an object column's dtype again after a fill: texts that are all missing take
# the number's or truth value's own dtype; a text left keeps them objects.
FILLS_OF_MISSING_TEXTS = {
    "a whole number": lambda df: df[["b b", "a"]].iloc[[1, 3]].fillna(0),
    "a float by column": lambda df: df.iloc[[1, 3, 6]].fillna({"b b": 1.5}),
    "a truth value, of a series": lambda df: df["b b"].iloc[[1, 6]].fillna(True),
    "a number beside a text left": lambda df: df[["b b"]].iloc[[0, 1]].fillna(0),
}


@pytest.mark.parametrize("program", FILLS_OF_MISSING_TEXTS.values(), ids=FILLS_OF_MISSING_TEXTS.keys())
def test_fill_of_texts_all_missing_takes_the_fills_dtype(pd, engine, program):
    run_program(engine, DATA, program)


# The fill limits tried on an empty table: a limit needs the engine to know that it is empty.
FILL_LIMITS_OF_AN_EMPTY_TABLE = {
    "duckdb": (None, 2), "postgres": (None,), "redshift": (None,), "snowflake": (None,), "bigquery": (None,),
    # SQL Server's read copies the table and keeps no count of its rows.
    "mssql": (None,),
}


def test_fill_of_another_kind_in_a_table_without_rows(pd, engine):
    # Nothing is filled: the number stays out of the text column's SQL. (PostgreSQL keeps no
    # row count to tell that the table is empty: a limit with a value of another kind is refused.)
    table = engine.new_table_name()
    write = getattr(engine, "write_own_table", None)
    if write is None:
        engine.execute(f"CREATE TABLE {engine.quote_table(table)} ({engine.quote('a')} DOUBLE PRECISION, {engine.quote('s')} TEXT)")
    else:
        # The engine spells these types otherwise: the statement goes in the PostgreSQL family's
        # SQL, each part of the table's name double-quoted.
        quoted = ".".join('"' + part + '"' for part in table.split("."))
        write(f'CREATE TABLE {quoted} ("a" DOUBLE PRECISION, "s" TEXT)')
    expected = pandas.DataFrame({"a": pandas.Series(dtype="float64"), "s": pandas.Series(dtype=object)})
    for limit in FILL_LIMITS_OF_AN_EMPTY_TABLE[engine.name]:
        assert_same_result(expected, engine.read(table).fillna(2.5, limit=limit))


@pytest.mark.parametrize("frame", [DATA.iloc[:0], DATA.iloc[3:4].reset_index(drop=True)], ids=["zero rows", "one row"])
def test_mask_of_zero_and_one_row(pd, engine, frame):
    run_program(engine, frame, lambda df: df[["a", "i"]].mask(df[["a", "i"]] > 2))


def test_table_with_deleted_rows(pd, engine):
    table = engine.load(DATA)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('i')} IN (2, 4)")
    kept = DATA[~DATA["i"].isin([2, 4])].reset_index(drop=True)

    def program(df):
        return df.dropna(subset=["b b"]), df.bfill(limit=1), df.dropna(axis=1, thresh=4).head(3)

    for expected, got in zip(program(kept), program(engine.read(table))):
        assert_same_result(expected, got)


def test_awkward_texts_pass_through_fill_and_replace(pd, engine):
    frame = pandas.DataFrame({"t": AWKWARD_TEXTS, "p": range(len(AWKWARD_TEXTS))})
    texts = [text for text in AWKWARD_TEXTS if text is not None]
    run_program(engine, frame, lambda df: df.fillna({"t": "it's \\ '); DROP TABLE x; --"}))
    run_program(engine, frame, lambda df: df.replace(texts, texts[::-1]))
    run_program(engine, frame, lambda df: df["t"].ffill().replace({None: "{0}"}))
    run_program(engine, frame, lambda df: df["t"].where(df["p"] > 2, "O'Brien \\ {x}"))


REFUSED = {
    "a limit with a value of another kind": (lambda df: df.fillna("x", limit=1), NotImplementedError, "100146"),
    "a fill along the columns": (lambda df: df.fillna(0, axis=1), NotImplementedError, "100146"),
    "replace by a pattern with named groups": (
        lambda df: df.replace(r"(?P<x>a)", r"\g<x>", regex=True),
        NotImplementedError,
        "100146",
    ),
    "replace by an invalid pattern": (lambda df: df.replace("(", "y", regex=True), ValueError, "40007c"),
    # Cells of several kinds hold no duration: pandas' object column of Timedeltas and 1 is refused.
    "durations filled by a number": (
        lambda df: (pandas.Timestamp("2021-01-05") - df["t"]).fillna(1),
        NotImplementedError,
        "100146",
    ),
    "a series filled by row label": (lambda df: df["a"].fillna({0: 1.0}), NotImplementedError, "100146"),
    "replace by an unknown fill method": (lambda df: df.replace(1.0, method="nearest"), ValueError, None),
    "replace by another kind": (lambda df: df.replace(1.0, "one"), NotImplementedError, "100052"),
    # Values of several kinds (a describe of texts, a fill of another kind) are held tagged.
    "replace in values of several kinds": (lambda df: df[["a"]].fillna("x").replace(1.0, 2.0), NotImplementedError, "100150"),
    "replace by a pattern in a describe": (
        lambda df: df[["b b"]].describe().replace("[ae]", "", regex=True),
        NotImplementedError,
        "100150",
    ),
    "replace a nested mapping and a value": (
        lambda df: df.replace({"a": {1.0: 2.0}}, 3.0),
        ValueError,
        "400012",
    ),
    "replace lists of other lengths": (lambda df: df.replace([1.0, 5.0], [2.0]), ValueError, "400013"),
    "replace one value by a list": (lambda df: df.replace(1.0, [2.0]), ValueError, "40003f"),
    "mask by a condition on other rows": (
        lambda df: df[["a"]].mask(df[["a"]].iloc[::-1] > 1),
        NotImplementedError,
        "1000ff",
    ),
    "mask by a list": (lambda df: df[["a"]].mask(df[["a"]] > 1, [1, 2]), NotImplementedError, "100102"),
    "where with a value of another kind": (lambda df: df[["i"]].where(df[["i"]] > 1, "x"), NotImplementedError, "100146"),
    # pandas takes a series as `other` along an axis it is told.
    "where other series without an axis": (lambda df: df[["a", "i"]].where(df["i"] > 1, df["i"]), ValueError, "40007c"),
    "mask other series along the columns": (
        lambda df: df[["a", "i"]].mask(df["i"] > 1, df["i"], axis=1),
        NotImplementedError,
        "1000fe",
    ),
    "dropna with both how and thresh": (lambda df: df.dropna(how="all", thresh=2), TypeError, "40007c"),
    # A fill with a value of another kind leaves values of several kinds, which pandas compares
    # and reduces value by value: the database holds them tagged, for fetching only.
    "membership of values of several kinds": (lambda df: df["a"].fillna("x").isin([1.0, "x"]), NotImplementedError, "100150"),
    "comparing values of several kinds": (lambda df: df["a"].fillna("x") <= "y", NotImplementedError, "10011a"),
    "compare with values of several kinds": (
        lambda df: df[["a", "b b"]].compare(df[["a", "b b"]].fillna(0), keep_shape=True),
        NotImplementedError,
        "100150",
    ),
    "all of values of several kinds": (lambda df: df[["a", "i"]].fillna("x").all(axis=1), NotImplementedError, "100150"),
    # The database would order them by their tagged text (10 before 9).
    "sorting by values of several kinds": (lambda df: df.fillna({"a": "x"}).sort_values("a"), NotImplementedError, "100150"),
    "sorting labels of several kinds": (
        lambda df: df.fillna({"a": "x"}).set_index("a").sort_index(),
        NotImplementedError,
        "100150",
    ),
    # pandas finds True equal to 1.0; their tagged values differ.
    "grouping by numbers and booleans": (
        lambda df: df.fillna({"a": True}).groupby("a", sort=False)["i"].sum(),
        NotImplementedError,
        "100150",
    ),
    "grouping in order by values of several kinds": (
        lambda df: df.fillna({"a": "x"}).groupby("a")["i"].sum(),
        NotImplementedError,
        "100150",
    ),
    "distinct values within groups of values of several kinds": (
        lambda df: df.fillna({"a": "x"}).groupby("i")["a"].unique(),
        NotImplementedError,
        "100150",
    ),
    "pivot by values of several kinds": (
        lambda df: df.fillna({"t": "x"}).pivot_table(index="i", columns="t", values="a"),
        NotImplementedError,
        "100150",
    ),
    # So does a row's extreme over booleans and numbers, whose value is True or 1 as pandas
    # meets them, each held tagged with its kind; a comparison of such values is refused too.
    "filling a row's extreme of booleans and numbers": (
        lambda df: df[["a"]].assign(z=df["i"] > 2).max(axis=1).fillna(""),
        NotImplementedError,
        "100150",
    ),
    "comparing a row's extreme of booleans and numbers with text": (
        lambda df: df[["i"]].assign(z=df["i"] > 2).max(axis=1) == "a",
        NotImplementedError,
        "10011a",
    ),
}


@pytest.mark.parametrize("program, error, code", REFUSED.values(), ids=REFUSED.keys())
def test_refusals_are_coded(pd, duckdb_con, program, error, code):
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    df = engine.read(engine.load(DATA))
    with pytest.raises(error) as raised:
        program(df)
    if code is not None:
        assert str(raised.value).endswith(f"[MARLIX-{code}]")


# Values to replace by their neighbours, a missing value among the sources, and labels that
# are not positions.
RUNS = pandas.DataFrame(
    {"v": [5, 1, 1, 7, 1, np.nan, 1, 1], "t": ["a", "x", "b", "x", "x", None, "x", "c"]},
    index=[10, 11, 12, 13, 14, 15, 16, 17],
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.replace(1.0),
        lambda df: df.replace([1.0, "x"], method="bfill"),
        lambda df: df.replace(1.0, method="pad", limit=1),
        lambda df: df.replace(1.0, method="backfill", limit=1),
        lambda df: df["t"].replace("x", method="ffill"),
        lambda df: df.sort_values("t", kind="stable").replace("x", method="bfill"),
    ],
    ids=["pad", "bfill", "pad limit", "backfill limit", "series", "after a sort"],
)
def test_replace_by_a_fill_method(pd, engine, program):
    table = engine.load(RUNS.reset_index())
    expected = program(RUNS)
    got = program(engine.read(table).set_index("index").rename_axis(None))
    assert_same_result(expected, got)


@pytest.mark.parametrize("to_replace", [[0], [True], [1.0], [False, 5]], ids=str)
def test_replace_by_a_fill_method_finds_true_equal_to_one(pd, engine, to_replace):
    """pandas compares with == here: True is 1 and False 0, in booleans (missing ones too) and
    in numbers alike."""
    frame = pandas.DataFrame({"b": [True, False, True, False], "o": [True, None, False, True], "i": [1, 0, 2, 1]})
    run_program(engine, frame, lambda df: df.replace(to_replace))
    run_program(engine, frame, lambda df: df.replace(to_replace, method="bfill"))


def test_whole_numbers_missing_in_the_database_are_filled(pd, engine):
    # A column of whole numbers with NULLs keeps its database dtype until it is fetched.
    table = engine.load(pandas.DataFrame({"n": pandas.array([1, None, 3], dtype="Int64")}))
    filled = engine.read(table).fillna({"n": 0})
    assert list(filled["n"]._to_pandas()) == [1, 0, 3]
