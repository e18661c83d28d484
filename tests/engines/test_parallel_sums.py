"""A value a plan computes is the same each time the plan computes it: a group's sum of floats
that a database adds in parallel, in another order on each run, would differ in its last bit
from one statement to the next, and a filter by the largest sum found by an earlier statement
would find no row (the shape of TPC-H's question 15)."""

import numpy as np
import pandas

# Enough rows that each engine shares them among its workers.
ROWS = 300_000
GROUPS = 7


def test_rows_with_the_largest_group_sum_are_found(pd, engine):
    generator = np.random.default_rng(15)
    frame = pandas.DataFrame({"k": np.arange(ROWS) % GROUPS, "v": generator.random(ROWS) * 1000})
    # A table of the database's own: PostgreSQL never scans a temporary one in parallel.
    df = engine.read(engine.load(frame))
    for _ in range(3):
        totals = df.groupby("k", as_index=False)["v"].sum()
        best = totals[totals.v == totals.v.max()]._to_pandas()
        means = df.groupby("k")["v"].mean()
        assert len(best) == 1
        assert len(means[means == means.max()]) == 1


def test_a_group_of_one_value_sums_to_that_value(pd, engine):
    # The sum that is the same on every run is taken exactly, to every digit of each value.
    values = [1 / 3, 2 / 3, 0.1 + 0.2, 1.7976931348623157e308, -123456.78901234567]
    frame = pandas.DataFrame({"k": range(len(values)), "v": values})
    df = engine.read(engine.load(frame))
    for program in (lambda d: d.groupby("k")["v"].sum(), lambda d: d.groupby("k")["v"].mean()):
        pandas.testing.assert_series_equal(program(df)._to_pandas(), program(frame), check_exact=True)
