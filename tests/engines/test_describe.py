"""describe through Modin, end to end: numbers, text, booleans and datetimes, with percentiles,
include and exclude, over no rows and one row, each equal to pandas' summary on each engine."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix

from tests.harness import run_program, to_pandas

# pandas warns when a statistic has too few values; it still answers.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

# Datetimes a few seconds from the epoch: pandas takes their mean and quantiles in floating
# point, which is exact here.
FRAME = pandas.DataFrame(
    {
        "i": np.array([3, -1, 7, 0, 2], dtype="int64"),
        "f": [1.5, np.nan, -2.25, 4.0, 0.5],
        # Two values as frequent as each other: the first one met is the top, as in pandas.
        "s": ["b", "a", None, "a", "b"],
        "b": [True, False, True, False, False],
        "t": pandas.to_datetime(
            ["1970-01-01 00:00:04", None, "1970-01-01 00:00:01", "1970-01-01 00:00:09", "1970-01-01 00:00:02"]
        ),
        "z": pandas.to_datetime(
            ["2021-03-28 00:30", "2021-03-28 01:30", None, "2021-03-28 00:30", "2021-03-28 02:30"]
        ).tz_localize("UTC"),
        "it's": [np.nan] * 5,
    }
)
FRAMES = {"frame": FRAME, "no rows": FRAME.iloc[:0], "one row": FRAME.iloc[[2]].reset_index(drop=True)}

PROGRAMS = {
    "describe": lambda df: df.describe(),
    "describe all": lambda df: df.describe(include="all"),
    "percentiles": lambda df: df.describe(percentiles=[0.9, 0.1, 0.333]),
    "text and booleans": lambda df: df.describe(include=["object", "bool"]),
    "all but numbers": lambda df: df.describe(exclude=["number"]),
    "datetimes": lambda df: df[["t", "z"]].describe(include="all"),
    "a column": lambda df: df["i"].describe(),
    "a column of text": lambda df: df["s"].describe(),
    "of a selection": lambda df: df[df["i"] > 0].describe(include="all"),
    # Sorted, the equally frequent text values meet in the other order: the top follows.
    "after a sort": lambda df: df.sort_values("i").describe(include="all"),
    # The statistics a column lacks are missing values of the summary.
    "missing statistics counted": lambda df: df.describe(include="all").count(),
    "missing statistics found": lambda df: df.describe(include="all").isna(),
}


@pytest.mark.parametrize("frame", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_as_pandas(pd, engine, program, frame):
    run_program(engine, frame, program)


def test_a_transposed_frame_without_the_dtypes_asked_for_is_refused_as_pandas_refuses_it(pd, engine):
    # Its labels, held in the database, are read to leave its other columns out.
    marlix.configure(default_connection=engine.con)
    with pytest.raises(ValueError, match=r"\[MARLIX-400072\]$"):
        pd.DataFrame(FRAME[["s", "b"]]).T.describe(include=["number"])


def test_statistics_a_column_lacks_are_nan_not_none(pd, engine):
    """pandas' testing helpers take None for NaN in a column of objects; a user's isna-free
    code (`v != v`, `math.isnan`) does not."""

    def missing_kinds(summary):
        return summary.applymap(lambda v: "None" if v is None else "NaN" if isinstance(v, float) and v != v else "")

    got = to_pandas(engine.read(engine.load(FRAME)).describe(include="all"))
    tm.assert_frame_equal(missing_kinds(got), missing_kinds(FRAME.describe(include="all")))


def test_categories_that_are_intervals(pd, engine):
    # The most frequent category is the interval itself, its bounds floats or whole numbers as they were.
    frame = pandas.DataFrame({"x": [1.0, 2.5, 7.0, np.nan, 4.0], "i": [1, 2, 7, 3, 4]})

    def program(df):
        cut = (pd if hasattr(df, "_query_compiler") else pandas).cut
        return df.assign(x=cut(df["x"], 3), b=cut(df["x"], [0.0, 2.0, 5.0, 8.0]), i=cut(df["i"], [0, 2, 5, 8])).describe()

    run_program(engine, frame, program)


NUMBER_CATEGORIES = {
    "a": pandas.CategoricalDtype([2.5, 1.5, 3.0], ordered=True),
    "i": pandas.CategoricalDtype([3, 1, 2]),
}


# pandas infers a summary's dtype from its values: numbers all where the categories are numbers
# (floats or whole numbers; floats beside statistics the column lacks), objects where no value
# is there to be the top one.
@pytest.mark.parametrize(
    "program",
    [
        lambda df: df["a"].astype(NUMBER_CATEGORIES["a"]).describe(),
        lambda df: df.astype(NUMBER_CATEGORIES).describe(),
        lambda df: df.astype(NUMBER_CATEGORIES).describe(include="all"),
        lambda df: df[df["i"] > 5]["i"].astype(NUMBER_CATEGORIES["i"]).describe(),
        lambda df: df["a"].astype(NUMBER_CATEGORIES["a"]).where(df["i"] > 100).describe(),
    ],
    ids=["floats", "whole numbers", "beside numbers", "no rows", "no value"],
)
def test_categories_that_are_numbers(pd, engine, program):
    frame = pandas.DataFrame({"a": [1.5, 2.5, 2.5, np.nan], "i": [1, 2, 2, 3], "s": ["x", "y", "y", None]})
    run_program(engine, frame, program)


def test_the_last_zero_rows_are_described(pd, engine):
    run_program(engine, FRAME, lambda df: df.tail(0).describe(include="all"))


def sql_of(frame):
    return frame._query_compiler._dataframe._query_tree.get_root().generate_sql()


def test_describe_reads_the_frame_once(pd, engine):
    df = engine.read(engine.load(FRAME))
    assert sql_of(df.describe(include="all")).count(sql_of(df)) == 1


def test_a_frame_without_columns_is_refused_as_pandas_refuses_it(pd, engine):
    table = engine.load(FRAME)
    with pytest.raises(ValueError, match=r"^Cannot describe a DataFrame without columns \[MARLIX-400072\]$"):
        engine.read(table)[[]].describe()


# A user's texts that begin as the records values of several kinds travel in: the one as a whole
# record, the other cut short.
LOOKALIKE_TEXTS = pandas.DataFrame(
    {
        "s": [
            '{"_marlix_python_object_type": "value", "data": 5}',
            '{"_marlix_python_object_type": "value", "data": 5}',
            '{"_marlix_python_object_type": "pandas.Timestamp", "da',
        ]
    }
)


@pytest.mark.parametrize(
    "program", [lambda df: df, lambda df: df.describe()], ids=["the texts fetched", "the most frequent text"]
)
def test_a_text_that_begins_as_a_tagged_record_comes_back_as_that_text(pd, engine, program):
    run_program(engine, LOOKALIKE_TEXTS, program)


# A user's JSON value as the engine's client fetches it: psycopg reads it, DuckDB's client hands the
# text, marlix reads Redshift's SUPER and Snowflake's VARIANT from the text their clients hand.
USER_JSON_AS_FETCHED = {"duckdb": '{"k": [1, 2]}', "postgres": {"k": [1, 2]}, "redshift": {"k": [1, 2]},
                        "bigquery": {"k": [1, 2]}, "snowflake": {"k": [1, 2]}}
# The user's JSON value, where the engine writes it otherwise than as a cast: Redshift's SUPER
# is made by JSON_PARSE, BigQuery's JSON and Snowflake's VARIANT by PARSE_JSON (neither casts
# a text to JSON).
USER_JSON = {"redshift": """JSON_PARSE('{"k": [1, 2]}')""", "bigquery": """PARSE_JSON('{"k": [1, 2]}')""",
             "snowflake": """PARSE_JSON('{"k": [1, 2]}')"""}


def test_a_tagged_json_value_comes_back_as_the_python_value_and_other_json_as_it_was(pd, engine):
    """Values of several kinds in one column travel as tagged JSON objects; a user's own JSON
    column is fetched as the engine fetches it."""
    conn = engine.read(engine.load(FRAME))._query_compiler._dataframe._query_tree._conn
    tagged = [
        conn.generate_tagged_value("7", np.dtype("int64")),
        conn.generate_tagged_value(conn.format_value("it's"), np.dtype(object)),
        conn.generate_tagged_value("1000000001.9", pandas.DatetimeTZDtype("ns", "Asia/Tokyo")),
        conn.generate_tagged_value("NULL", np.dtype(object)),
    ]
    user_json = USER_JSON.get(engine.name, "CAST('{\"k\": [1, 2]}' AS JSON)")
    rows = ", ".join(f"{value} AS {conn.format_name(f'c{i}')}" for i, value in enumerate([*tagged, user_json]))
    got = conn.run_query_and_return_dataframe(f"SELECT {rows}", False).iloc[0].tolist()
    assert got[:3] == [7, "it's", pandas.Timestamp("1970-01-01 00:00:01.000000001", tz="UTC").tz_convert("Asia/Tokyo")]
    assert got[3] is None
    assert got[4] == USER_JSON_AS_FETCHED[engine.name]


@pytest.mark.parametrize(
    "program",
    [
        # pandas orders the counts and the most frequent value against the operand one by one:
        # whether it raises depends on the values.
        lambda df: df.describe(include=["object"])["s"] < "a",
        lambda df: df.describe(include=["bool"]) != True,  # noqa: E712
        lambda df: df[["t"]].describe().max(),
        lambda df: df.describe(include=["object"]).replace("^a", "I", regex=True),
        lambda df: df.describe(include=["bool"]).replace(1, 0),
        # pandas writes each value with str(); the database holds the tagged value.
        lambda df: df.describe(include=["object"]).astype(str)["s"].str.len(),
        # pandas counts True as 1 among the distinct values, and infers the dtype of a series'
        # summary from its most frequent value (int64 for a number).
        lambda df: df["b"].describe().describe(),
        lambda df: df["s"].describe().describe(),
    ],
    ids=["ordered against text", "compared with a boolean", "greatest of datetimes and counts", "patterns replaced",
         "values replaced", "written as text", "summary of the summary of booleans", "summary of the summary of texts"],
)
def test_computing_with_a_summary_of_several_kinds_is_refused(pd, engine, program):
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-\w+\]$"):
        program(engine.read(engine.load(FRAME)))
