"""The monotonicity check of a plan, run through an engine connection over each engine's real
dialect: the one boolean it computes in the database is pandas' is_monotonic_increasing /
is_monotonic_decreasing of the column."""

import numpy as np
import pandas
import pytest

from marlix.core.query_tree import QueryTree

CASES = {
    "increasing": [1.0, 2.0, 5.0, 9.0],
    "decreasing": [9.0, 5.0, 2.0, -1.0],
    "equal neighbours": [1.0, 2.0, 2.0, 3.0],
    "all equal": [4.0, 4.0, 4.0],
    "unordered": [1.0, 3.0, 2.0],
    "missing first": [np.nan, 1.0, 2.0],
    "missing in the middle": [1.0, np.nan, 2.0],
    "missing only": [np.nan],
    "one row": [7.0],
    "zero rows": [],
}


@pytest.mark.parametrize("values", list(CASES.values()), ids=list(CASES))
def test_monotonicity_is_pandas_answer(engine, values):
    column = pandas.Series(values, dtype="float64")
    table = engine.load(pandas.DataFrame({"v": column}))
    tree = QueryTree.make_tree_from_table(engine.marlix_connection(), table)
    for check, expected in (
        (tree.is_monotonic_increasing, column.is_monotonic_increasing),
        (tree.is_monotonic_decreasing, column.is_monotonic_decreasing),
    ):
        result = check().to_pandas()
        assert list(result["MONOTONIC_RESULT"]) == [expected], check.__name__
