"""What the row-transfer limit lets through: exports carry every row, a computation in memory
over more rows than the limit is refused, and the user's own conversion to pandas hands over
the first rows with a warning on every cut."""

import warnings

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix
from tests.harness import assert_same_result

DATA = pandas.DataFrame({"a": np.arange(6, dtype="int64"), "b": [0, 1, 0, 1, 0, 2]})
LIMIT = 4


@pytest.fixture
def limited(pd, engine):
    marlix.configure(default_connection=engine.con, row_transfer_limit=LIMIT)
    return engine.read(engine.load(DATA))


@pytest.mark.parametrize(
    "write, read",
    [
        (lambda df, path: df.to_parquet(path), pandas.read_parquet),
        (lambda df, path: df.to_pickle(path), pandas.read_pickle),
        (lambda df, path: df.to_csv(path, index=False), pandas.read_csv),
    ],
    ids=["parquet", "pickle", "csv"],
)
def test_file_exports_write_every_row(limited, tmp_path, write, read):
    path = tmp_path / "written"
    write(limited, path)
    tm.assert_frame_equal(read(path), DATA)


COMPUTATIONS = {
    "sum of the array": lambda pd, df: np.asarray(df["a"]).sum(),
    "unique": lambda pd, df: df["a"].unique(),
    "tolist": lambda pd, df: df["a"].tolist(),
    "values": lambda pd, df: df.values,
    "where in assign": lambda pd, df: df.assign(c=np.where(df["a"] > 2, 1, 0)),
    "crosstab": lambda pd, df: pd.crosstab(df["a"], df["b"], rownames=["a"], colnames=["b"]),
    "iteration": lambda pd, df: list(df["a"]),
    "numpy function": lambda pd, df: np.sqrt(df["a"]),
    "map by a series": lambda pd, df: df["b"].map(df["a"]),
    "frame of series": lambda pd, df: pd.DataFrame([df["a"], df["b"]]),
}


@pytest.mark.parametrize("program", list(COMPUTATIONS.values()) + [lambda pd, df: df["a"].plot], ids=[*COMPUTATIONS, "plot"])
def test_computations_on_more_rows_than_the_limit_are_refused(limited, pd, program):
    with pytest.raises(NotImplementedError, match=r"row_transfer_limit=X.*default_connection.*\[MARLIX-10015e\]$"):
        program(pd, limited)


@pytest.mark.parametrize("program", COMPUTATIONS.values(), ids=COMPUTATIONS)
def test_computations_within_the_limit_give_pandas_answer(pd, engine, program):
    marlix.configure(default_connection=engine.con, row_transfer_limit=len(DATA))
    expected = program(pandas, DATA.copy())
    got = program(pd, engine.read(engine.load(DATA)))
    if isinstance(expected, np.ndarray):
        np.testing.assert_array_equal(got, expected)
    else:
        assert_same_result(expected, got)


def test_the_users_conversion_warns_on_every_cut_and_says_how_many_rows_it_holds(limited):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        for _ in range(2):
            got = limited._to_pandas()
    messages = [str(w.message) for w in caught if "were fetched" in str(w.message)]
    assert len(messages) == 2 and all(f"{LIMIT} of {len(DATA)} rows were fetched" in m for m in messages)
    tm.assert_frame_equal(got, DATA.iloc[:LIMIT])
