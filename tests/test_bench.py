"""The benchmark keeps working: one run at a tiny size, on PostgreSQL too when a server is given."""

import importlib.util
import os
from pathlib import Path

SCRIPT = Path(__file__).parents[1] / "bench" / "run.py"


def test_benchmark_runs_at_a_tiny_size(pd, tmp_path):
    spec = importlib.util.spec_from_file_location("bench_run", SCRIPT)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    text = bench.run([2000], [2000], repeat=1, workdir=str(tmp_path))
    engines = ["duckdb"] + (["postgres"] if os.environ.get("MARLIX_TEST_POSTGRES") else [])
    time_rows = [line for line in text.splitlines() if line.startswith("| ") and "2,000" in line]
    whole = [program for program in bench.PROGRAMS if program.whole]
    assert len(time_rows) == len(engines) * (len(bench.PROGRAMS) + len(whole))
    for engine in engines:
        for program in bench.PROGRAMS:
            assert f"| {engine} | 2,000 | {program.name} |" in text
