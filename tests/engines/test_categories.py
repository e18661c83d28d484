"""Operations over columns of categories through Modin on each engine, compared with pandas:
pandas takes categories in their order, which the database need not hold them in (texts)."""

import pandas
import pytest

import marlix
from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import assert_same_result, to_pandas

# Categories listed out of their texts' order, one without rows, missing values.
CATEGORIES = pandas.DataFrame(
    {
        "o": pandas.Categorical(["b", "a", None, "b", "c", "a"], categories=["c", "a", "b", "d"], ordered=True),
        "u": pandas.Categorical(["x", "y", "y", None, "x", "z"], categories=["y", "x", "z"]),
        "g": [1, 1, 2, 2, 2, 3],
    }
)


def run_on_categories(pd, engine, program, frame=CATEGORIES):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the categories
    assert_same_result(program(frame), program(pd.DataFrame(frame)))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.o.idxmax(),
        lambda df: df.u.idxmin(),
        lambda df: df[["o", "u", "g"]].idxmax(),
        lambda df: df.groupby("g").o.idxmax(),
        lambda df: df.groupby("g")[["u", "o"]].idxmin(),
    ],
    ids=["ordered", "not ordered", "a frame", "groups", "groups, several columns"],
)
def test_arg_extremes_of_categories_follow_their_order(pd, engine, program):
    run_on_categories(pd, engine, program)


@pytest.mark.parametrize(
    "program", [lambda df: df[df.g != 2].o.idxmax(), lambda df: df.groupby("g").o.idxmin()], ids=["series", "groups"]
)
def test_arg_extremes_of_categories_all_missing_are_refused(pd, engine, program):
    """pandas raises for categories that are all missing (of floats it answers NaN)."""
    frame = CATEGORIES.assign(o=CATEGORIES["o"].where(CATEGORIES["g"] == 2))
    with pytest.raises(ValueError):
        program(frame)
    marlix.configure(default_connection=engine.con)
    with pytest.raises(NotImplementedError, match=r"all missing(.|\n)*\[MARLIX-10011d\]$"):
        to_pandas(program(pd.DataFrame(frame)))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: (df.o.is_monotonic_increasing, df.o.is_monotonic_decreasing),
        # By codes: categories listed out of their texts' order, a missing value first as -1.
        lambda df: (df.u.iloc[[1, 0, 4]].is_monotonic_increasing, df.u.iloc[[3, 1]].is_monotonic_increasing),
        lambda df: (df.u.iloc[[4, 3]].is_monotonic_decreasing, df.o.iloc[[1, 0]].is_monotonic_decreasing),
    ],
    ids=["not monotonic", "increasing by codes", "decreasing by codes"],
)
def test_monotonicity_of_categories_follows_their_codes(pd, engine, program):
    expected = program(CATEGORIES)
    marlix.configure(default_connection=engine.con)
    assert program(pd.DataFrame(CATEGORIES)) == expected


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.o.cat.codes,
        lambda df: df.assign(c=df.u.cat.codes, d=df.u.cat.codes > 0),
        # More categories than int8 holds: pandas' codes are int16.
        lambda df: df.g.astype(pandas.CategoricalDtype(list(range(300))[::-1])).cat.codes,
    ],
    ids=["int8, missing as -1", "beside other columns", "int16"],
)
def test_codes_are_positions_among_the_categories(pd, engine, program):
    run_on_categories(pd, engine, program)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.o == "a",
        lambda df: df.u != "x",
        lambda df: df[df.o != "d"],  # a category without rows
        lambda df: (df.u == "zz").to_frame().join(df.u != "zz", rsuffix="n"),  # not a category
        lambda df: (df.o != None).to_frame().join(df.g.astype("category") == 2.0, rsuffix="n"),  # noqa: E711
        lambda df: df[["o", "u"]] == "x",
        lambda df: (df.o < "a").to_frame().join(df.o >= "b", rsuffix="b"),
    ],
    ids=["==", "!=, missing rows true", "a category without rows", "not a category", "missing, numbers", "a frame", "orderings"],
)
def test_comparisons_with_a_value_follow_the_codes(pd, engine, program):
    run_on_categories(pd, engine, program)


@pytest.mark.parametrize(
    "program, kind",
    [(lambda df: df.u < "x", TypeError), (lambda df: df.o > "zz", TypeError)],
    ids=["not ordered", "ordered, not a category"],
)
def test_orderings_pandas_refuses_raise_its_error(pd, engine, program, kind):
    with pytest.raises(kind):
        program(CATEGORIES)
    marlix.configure(default_connection=engine.con)
    with pytest.raises(kind, match=r"\[MARLIX-40003d\]$"):
        program(pd.DataFrame(CATEGORIES))


def test_extremes_of_groups_need_ordered_categories(pd, engine):
    """A group's extreme follows the order of ordered categories; of categories not ordered
    pandas has none."""
    run_on_categories(pd, engine, lambda df: df.groupby("g").o.max())
    run_on_categories(pd, engine, lambda df: df.groupby("g")[["o", "g"]].min())
    marlix.configure(default_connection=engine.con)
    frame = pd.DataFrame(CATEGORIES)
    for program in (
        lambda df: df.groupby("g").u.max(),
        lambda df: df.groupby("g").min(),
        lambda df: df.groupby("g").agg({"o": "max", "u": "max"}),
    ):
        with pytest.raises(TypeError, match="non-ordered Categorical"):
            program(CATEGORIES)
        with pytest.raises(TypeError, match=r"non-ordered Categorical \[MARLIX-40008b\]$"):
            to_pandas(program(frame))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.o.where(df.g > 1),
        lambda df: df.u.mask(df.g > 1, "x"),
        lambda df: df[["o", "u"]].where(df[["o", "u"]].notna(), None),
        lambda df: df.o.where(df.g > 1, "a").cat.codes,
        lambda df: _negated_as_categories(df[["g"]]),
        lambda df: _negated_as_categories(df.groupby("u", observed=True)[["g"]].ffill()),
    ],
    ids=["missing", "a category", "a frame", "then codes", "computed, then chosen", "filled by groups, then chosen"],
)
def test_where_keeps_the_categories(pd, engine, program):
    run_on_categories(pd, engine, program)


def _negated_as_categories(frame):
    # Categories cast from values computed below a choice of columns: the cast's values are
    # read over the choice's input, which holds them computed already (not negated twice,
    # and not reading a column the choice left out).
    chosen = (-frame)[["g"]]
    return chosen.g.astype(pandas.CategoricalDtype([-3, -2, -1, 0])).where(chosen.g < -1, 0)


# pandas raises for a value that is no category, or categories of another set, only where a row
# takes it.
NOT_AMONG_THE_CATEGORIES = {
    "a value, taken": (lambda df: df.o.where(df.g > 1, "zz"), TypeError),
    "a value, taken where the condition is missing": (
        lambda df: df.o.where((df.g > 1).astype("boolean").where(df.g > 2, None), 5),
        TypeError,
    ),
    "other categories, taken": (lambda df: df.u.mask(df.g > 2, df.o), TypeError),
    "a value in a frame, taken": (lambda df: df[["o", "u"]].mask(df[["o", "u"]].isna(), "zz"), TypeError),
    "a value, taken nowhere": (lambda df: df.o.where(df.g > 0, "zz"), None),
    "other categories, taken nowhere": (lambda df: df.u.mask(df.g > 3, df.o), None),
}


@pytest.mark.parametrize("program, error", NOT_AMONG_THE_CATEGORIES.values(), ids=NOT_AMONG_THE_CATEGORIES.keys())
def test_where_with_values_not_among_the_categories(pd, engine, program, error):
    if error is None:
        run_on_categories(pd, engine, program)
        return
    with pytest.raises(error) as expected:
        program(CATEGORIES)
    marlix.configure(default_connection=engine.con)
    with pytest.raises(error, match=r"\[MARLIX-40007c\]$") as got:
        to_pandas(program(pd.DataFrame(CATEGORIES)))
    assert str(got.value).startswith(str(expected.value))


def test_where_with_texts_of_another_column_is_refused(pd, engine):
    """pandas raises where a row takes a value of the column, which may all be categories."""
    marlix.configure(default_connection=engine.con)
    frame = pd.DataFrame(CATEGORIES.assign(t=["a", "b", "c", "zz", "a", "b"]))
    with pytest.raises(NotImplementedError, match=r"not among them.*\[MARLIX-100146\]$"):
        frame.o.where(frame.g > 1, frame.t)._to_pandas()


# Numbers, floats with ties and missing values, truth values, beside the categories.
MIXED = CATEGORIES.assign(
    x=[2.5, None, 2.5, -1.0, 0.0, -0.0], b=[True, False, True, True, False, True], n=[3, 1, 3, 3, 1, 2]
)
SERIES_OF_VALUES = {
    "mode of categories": lambda df: df.o.mode(),
    "mode, several, missing counted": lambda df: df.u.mode(dropna=False),
    # A missing value's code (-1) sorts before every category's.
    "mode, missing among the most frequent": lambda df: df.o.where(df.g < 3).mode(dropna=False),
    "mode of floats, -0.0 is 0.0": lambda df: df.x.mode(),
    "mode of a frame of one column": lambda df: df[["n"]].mode(),
    "mode of no rows": lambda df: df[df.g > 5].b.mode(),
    "rank of ordered categories": lambda df: df.o.rank(),
    "rank, methods": lambda df: df[["x"]]
    .rank(method="min")
    .join(df.x.rank(method="max", ascending=False), rsuffix="max")
    .join(df.x.rank(method="first"), rsuffix="first")
    .join(df.x.rank(method="dense", ascending=False), rsuffix="dense"),
    "rank as fractions": lambda df: df[["x", "b"]].rank(pct=True).join(df.n.rank(method="dense", pct=True)),
    "duplicated": lambda df: df.u.duplicated(),
    "duplicated, the last kept": lambda df: df[["o", "n"]].duplicated(keep="last"),
    "duplicated, none kept, missing equal": lambda df: df[["u"]].duplicated(keep=False),
    "drop_duplicates": lambda df: df.x.drop_duplicates(),
}


@pytest.mark.parametrize("program", SERIES_OF_VALUES.values(), ids=SERIES_OF_VALUES.keys())
def test_mode_rank_and_duplicated(pd, engine, program):
    run_on_categories(pd, engine, program, MIXED)


@pytest.mark.parametrize(
    "program",
    [lambda df: df.o.mode(), lambda df: df.o.rank(method="max"), lambda df: df.u.duplicated(keep=False)],
    ids=["mode", "rank", "duplicated"],
)
def test_mode_rank_and_duplicated_are_one_statement(pd, engine, program, statements):  # noqa: F811
    marlix.configure(default_connection=engine.con)
    frame = pd.DataFrame(MIXED)
    with sent_during(statements) as sent:
        result = program(frame)
        assert sent == []
        result._to_pandas()
    assert len(sent) == 1


@pytest.mark.parametrize(
    "program, code",
    [
        # pandas ranks categories not ordered by their codes or by their values, as the rows decide.
        (lambda df: df.u.rank(), "100156"),
        # pandas ranks a frame's categories by their values.
        (lambda df: df[["o"]].rank(), "100156"),
        (lambda df: df.n.rank(na_option="top"), "100156"),
        (lambda df: df[["n", "x"]].mode(), "100157"),
    ],
    ids=["rank of categories not ordered", "rank of a frame's categories", "rank, missing values ranked", "mode of several columns"],
)
def test_what_is_not_built_is_refused(pd, engine, program, code):
    program(MIXED)
    marlix.configure(default_connection=engine.con)
    with pytest.raises(NotImplementedError, match=rf"\[MARLIX-{code}\]$"):
        to_pandas(program(pd.DataFrame(MIXED)))
