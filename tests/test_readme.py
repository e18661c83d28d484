"""What the README says runs as it is written, so that neither the README nor its examples
can go stale: each of its programs is part of a file in examples/ that runs, the calls it
lists as refused are refused, and every environment variable the package reads is in it."""

import os
import re
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import marlix

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
EXAMPLES = ROOT / "examples"


def _run(path, tmp_path, stdin="", **env):
    env = {**os.environ, "REMOTE_LOGGING": "False", "REMOTE_MODIN_LOGGING": "False", "MARLIX_VERSION_CHECK": "False", **env}
    return subprocess.run(
        [sys.executable, str(path)], cwd=tmp_path, env=env, input=stdin, capture_output=True, text=True, timeout=300
    )


def _blocks(language):
    return re.findall(rf"```{language}\n(.*?)```", README, re.S)


def test_every_program_of_the_readme_is_part_of_an_example():
    examples = {path.name: path.read_text() for path in EXAMPLES.glob("*.py")}
    blocks = _blocks("python")
    assert len(blocks) >= 6, "the README shows fewer programs than it did"
    for block in blocks:
        assert any(block in text for text in examples.values()), f"no file of examples/ holds:\n{block}"


# Each example, with what it must print and what it must not say: the examples' frames are read
# from a database or uploaded by marlix, and no warning of theirs would be true.
@pytest.mark.parametrize(
    "name, shown",
    [
        ("first_steps.py", ["2.5", "7.0", "9.5", "  SELECT", "The pandas function DataFrame.to_dict has not been"]),
        ("frames_from_memory.py", ["Old town", "4.0"]),
        ("before_init.py", ["Marlix is not yet initialized", "a    3"]),
        ("query_tree_page.py", ["Press Enter to stop"]),
    ],
)
def test_each_example_runs_and_says_no_more_than_it_should(tmp_path, name, shown):
    # The page's example asks the browser named by BROWSER: here a command that does nothing.
    done = _run(EXAMPLES / name, tmp_path, stdin="\n", BROWSER="true")
    assert done.returncode == 0, done.stderr
    assert all(text in done.stdout for text in shown), done.stdout
    if name != "before_init.py":  # plain Modin's own notices are Modin's
        assert "Warning" not in done.stderr, done.stderr
    if name == "query_tree_page.py":
        [folder] = (tmp_path / ".marlix" / "query-tree-vis").iterdir()
        assert (folder / "index.html").exists() and list(folder.glob("EquiJoinNode_*.sql"))


def test_demo_runs_and_shows_its_sql(tmp_path):
    done = _run(EXAMPLES / "demo.py", tmp_path)
    assert done.returncode == 0, done.stderr
    assert "SELECT" in done.stdout and "Warning" not in done.stderr


def _listed_calls(pd, duckdb_con, first_call):
    """The README's calls of the text block that holds `first_call`, each with the names it
    reads (`df` a frame read from a database, `s`, `t`, `z` its series of numbers, times and
    texts)."""
    duckdb_con.execute(
        "CREATE TABLE trips AS SELECT * FROM (VALUES (1, 'a', 2.5, TIMESTAMP '2024-01-01 10:00'),"
        " (2, 'b', NULL, TIMESTAMP '2024-02-01 11:30')) v(id, zone, fare, ts)"
    )
    marlix.configure(default_connection=duckdb_con)
    df = pd.read_sql("trips", duckdb_con)
    names = {"df": df, "s": df["fare"], "t": df["ts"], "z": df["zone"], "pd": pd, "np": np, "re": re}
    [listed] = [block for block in _blocks("text") if first_call in block]
    return listed.splitlines(), names


def _refusals(calls, names):
    """The refusal each call raises (None where it answered)."""
    refusals = []
    for call in calls:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                repr(eval(call, names))
        except NotImplementedError as refusal:
            refusals.append(str(refusal))
            continue
        refusals.append(None)
    return refusals


def test_the_calls_listed_as_refused_are_refused(pd, duckdb_con):
    calls, names = _listed_calls(pd, duckdb_con, "df.to_dict()")
    refused = dict(zip(calls, _refusals(calls, names)))
    assert {call: refusal for call, refusal in refused.items() if not (refusal or "").endswith("[MARLIX-10003b]")} == {}


def test_the_calls_listed_as_refused_with_their_arguments_are_refused_with_a_code(pd, duckdb_con):
    calls, names = _listed_calls(pd, duckdb_con, 'df.add_prefix("x_", axis=0)')
    refused = dict(zip(calls, _refusals(calls, names)))
    assert {call: refusal for call, refusal in refused.items() if not re.search(r"\[MARLIX-1[0-9a-f]{5}\]$", refusal or "")} == {}


def test_the_configuration_file_shown_switches_the_telemetry_off(tmp_path):
    [ini] = _blocks("ini")
    (tmp_path / "marlix.ini").write_text(ini)
    program = tmp_path / "telemetry.py"
    program.write_text(
        "import threading\nimport marlix\nfrom marlix import common\n"
        "print(common.telemetry_setup('REMOTE LOGGING'), common.session_key,"
        " [t.name for t in threading.enumerate() if t.name.startswith('marlix')])\n"
    )
    # The file wins over an environment that would switch the telemetry on, towards a port
    # of this machine where nothing listens.
    done = _run(
        program,
        tmp_path,
        CONFIG_FILE=str(tmp_path / "marlix.ini"),
        REMOTE_LOGGING="TRUE",
        MARLIX_API_TOKEN="a token",
        MARLIX_API_URL="http://127.0.0.1:9",
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["false", "None", "[]"]


def test_every_environment_variable_read_is_in_the_readme():
    read = set()
    for path in (ROOT / "marlix").rglob("*.py"):
        text = path.read_text()
        read |= set(re.findall(r'os\.environ\.get\("([A-Z_]+)"', text))
        read |= set(re.findall(r'_telemetry_text_setting\("[A-Z ]+", "([A-Z_]+)"', text))
    from marlix.common import TELEMETRY_OPTIONS

    read |= {option.replace(" ", "_") for option in TELEMETRY_OPTIONS}
    assert {"MARLIX_SHOW_SQL", "MARLIX_API_TOKEN", "REMOTE_LOGGING"} <= read
    table = set(re.findall(r"^\| `([A-Z_]+)` \|", README, re.M))
    assert read - table == set()
