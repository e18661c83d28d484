"""The README's programs and the demo run as they are written, so neither can go stale."""

import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def _run(code_or_path, tmp_path):
    env = dict(os.environ, REMOTE_LOGGING="False", REMOTE_MODIN_LOGGING="False", MARLIX_VERSION_CHECK="False")
    args = [sys.executable, str(code_or_path)] if isinstance(code_or_path, Path) else [sys.executable, "-c", code_or_path]
    return subprocess.run(args, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)


def test_readme_code_blocks_run_in_order(tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    assert blocks, "the README shows no program"
    done = _run("\n".join(blocks), tmp_path)
    assert done.returncode == 0, done.stderr
    # The first block prints the filtered rows, the second the uploaded frame.
    assert "2.5" in done.stdout and "Old town" in done.stdout
    assert "NaN" not in done.stdout.split("Harbour")[0]


def test_demo_runs_and_shows_its_sql(tmp_path):
    done = _run(ROOT / "examples" / "demo.py", tmp_path)
    assert done.returncode == 0, done.stderr
    assert "SELECT" in done.stdout
