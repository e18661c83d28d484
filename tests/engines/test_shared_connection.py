"""One client connection shared by several threads, each running its own programs on it."""

import gc
import threading

import numpy as np
import pandas
import pytest

from tests.harness import assert_same_result

DATA = pandas.DataFrame({"a": np.arange(40) % 7, "b": np.arange(40) * 1.5, "s": [f"v{i % 5}" for i in range(40)]})

PROGRAMS = [
    lambda df: df.groupby("a")["b"].sum(),
    lambda df: df[df["b"] > 10].head(5),
    lambda df: df.sort_values("b", ascending=False).iloc[3:9],
    lambda df: df["s"].value_counts(),
    lambda df: df.assign(c=df["a"] * 2).describe(),
    lambda df: df.merge(df[["a", "s"]].head(3), on="a").shape,
]

THREADS = 8


def _temporary_objects(engine):
    return engine.fetch("SELECT table_name FROM information_schema.tables WHERE table_type = 'LOCAL TEMPORARY'")


@pytest.mark.parametrize("source", ["table", "query"])
def test_threads_sharing_a_connection_get_pandas_answers_and_leave_nothing(pd, engine, source):
    table = engine.load(DATA)
    # Query text is copied once per read into a temporary table of the system's own.
    read = table if source == "table" else f"SELECT * FROM {engine.quote_table(table)}"
    before = _temporary_objects(engine)
    failures = []

    def run():
        for program in PROGRAMS:
            try:
                assert_same_result(program(DATA), program(pd.read_sql(read, engine.con)), check_dtype=False)
            except Exception as error:  # noqa: BLE001 - every failure is reported below
                failures.append(repr(error))

    threads = [threading.Thread(target=run) for _ in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads), "the threads did not finish in time"
    assert failures == []
    # The plans are gone: their tables are dropped before the next statement.
    gc.collect()
    pd.read_sql(table, engine.con).head(1)._to_pandas()
    assert _temporary_objects(engine) == before
