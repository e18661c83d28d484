"""Both engine fixtures reach a real database and load what the tests give them."""

import numpy as np
import pandas


def test_engine_loads_a_frame(engine):
    frame = pandas.DataFrame(
        {"a": [1, 2**62, 3], "b": [0.1234567890123, np.nan, -1.5], "c": ["x", None, "O'Brien \\ é"]}
    )
    table = engine.load(frame)
    a, b, c = (engine.quote(name) for name in "abc")
    rows = engine.fetch(f"SELECT {a}, {b}, {c} FROM {engine.quote_table(table)} ORDER BY {a}")
    assert rows == [(1, 0.1234567890123, "x"), (3, -1.5, "O'Brien \\ é"), (2**62, None, None)]
