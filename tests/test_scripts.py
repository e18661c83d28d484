"""The scripts the make targets run."""

import glob
import pathlib
import subprocess
import sys
import textwrap

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent
WITH_POSTGRES = REPO / "scripts" / "with-postgres.sh"

# Prints the folder of the server it was given, waits until the file named by its argument
# exists, and then asks its server once more.
_CLIENT = textwrap.dedent(
    """
    import os, pathlib, sys, time
    import psycopg
    with psycopg.connect(os.environ["MARLIX_TEST_POSTGRES"]) as con:
        print(con.execute("SHOW data_directory").fetchone()[0], flush=True)
    flag = pathlib.Path(sys.argv[1])
    while not flag.exists():
        time.sleep(0.05)
    with psycopg.connect(os.environ["MARLIX_TEST_POSTGRES"]) as con:
        print(con.execute("SELECT count(*) FROM pg_class").fetchone()[0] > 0, flush=True)
    """
)


@pytest.mark.skipif(not glob.glob("/usr/lib/postgresql/*/bin"), reason="PostgreSQL is not installed")
def test_two_runs_side_by_side_each_keep_their_own_server(tmp_path):
    def start(flag):
        return subprocess.Popen(
            [str(WITH_POSTGRES), sys.executable, "-c", _CLIENT, str(flag)],
            cwd=REPO,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )

    first_flag, second_flag = tmp_path / "first", tmp_path / "second"
    first = start(first_flag)
    first_folder = first.stdout.readline().strip()
    # The second run starts and ends while the first one's server is in use.
    second_flag.touch()
    second = start(second_flag)
    second_out, second_err = second.communicate(timeout=120)
    first_flag.touch()
    first_out, first_err = first.communicate(timeout=120)
    assert (first.returncode, second.returncode) == (0, 0), first_err + second_err
    second_folder = second_out.split()[0]
    assert first_folder != second_folder
    assert first_out.split() == ["True"]
    # Each run takes its folder away with it.
    assert not pathlib.Path(first_folder).exists() and not pathlib.Path(second_folder).exists()
