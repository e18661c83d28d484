"""The benchmarks keep working: one run at a tiny size, on PostgreSQL too when a server is given."""

import importlib.util
import os
from pathlib import Path

import pytest

BENCH = Path(__file__).parents[1] / "bench"
ENGINES = ["duckdb"] + (["postgres"] if os.environ.get("MARLIX_TEST_POSTGRES") else [])


def load(name):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", BENCH / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_benchmark_runs_at_a_tiny_size(pd, tmp_path):
    bench = load("run")
    text = bench.run([2000], [2000], repeat=1, workdir=str(tmp_path))
    time_rows = [line for line in text.splitlines() if line.startswith("| ") and "2,000" in line]
    whole = [program for program in bench.PROGRAMS if program.whole]
    assert len(time_rows) == len(ENGINES) * (len(bench.PROGRAMS) + len(whole))
    for engine in ENGINES:
        for program in bench.PROGRAMS:
            assert f"| {engine} | 2,000 | {program.name} |" in text


@pytest.fixture
def tpch_schema():
    """The schema the TPC-H benchmark loads into the test server, dropped afterwards."""
    yield
    if "postgres" in ENGINES:
        import psycopg

        with psycopg.connect(os.environ["MARLIX_TEST_POSTGRES"], autocommit=True) as con:
            con.execute("DROP SCHEMA IF EXISTS tpch CASCADE")


def test_tpch_questions_answer_as_pandas_does_at_a_tiny_size(pd, tmp_path, tpch_schema):
    """Every question runs on every engine, and each one marlix answers equals pandas' answer
    (a refusal shows in the table; a different answer fails here)."""
    tpch = load("tpch")
    folder = tpch.tiny_tables(tmp_path / "tiny")
    questions = list(range(1, 23))
    text = tpch.run(folder, ENGINES, questions, scale=0.01, repeat=1, memory=False)
    rows = {tuple(line.split(" | ")[:2]): line for line in text.splitlines() if line.startswith("| ")}
    for engine in ENGINES:
        for number in questions:
            row = rows[(f"| {engine}", str(number))]
            assert "| no:" not in row, row
