"""An engine's gap file marks its tests as the strict markers do, and a stale line stops the run."""

import pytest

CONFTEST = "from tests.conftest import pytest_configure, pytest_collection_modifyitems\n"

TESTS = """
import pytest
from sqlglot.errors import ParseError

engines = pytest.mark.parametrize("engine", ["duckdb", "postgres"])

@engines
def test_fails(engine):
    raise KeyError(engine)

@engines
def test_passes(engine):
    pass

@engines
def test_other_error(engine):
    raise KeyError(engine)

@engines
def test_parse(engine):
    raise ParseError(engine)

@pytest.fixture
def duckdb_con():
    return None

def test_only_duckdb(duckdb_con):
    raise KeyError("x")
"""


def _run(pytester, gaps, *args):
    pytester.makeconftest(CONFTEST)
    pytester.makepyfile(test_a=TESTS)
    pytester.makepyfile(test_b="def test_b():\n    pass\n")
    folder = pytester.mkdir("tests").joinpath("engines")
    folder.mkdir()
    folder.joinpath("gaps").mkdir()
    folder.joinpath("gaps", "duckdb.txt").write_text("# duckdb's gaps\n\n" + gaps)
    return pytester.runpytest_inprocess(*args)


def test_lines_mark_only_their_engine(pytester):
    gaps = (
        "notyet test_a.py::test_fails KeyError the database lacks it\n"
        "broken test_a.py::test_passes[duckdb] ValueError started passing\n"
        "notimpl test_a.py::test_other* ValueError another exception than the one raised\n"
        "notimpl test_a.py::test_parse[duck* ParseError from sqlglot's errors\n"
        "notyet test_a.py::test_only_duckdb builtins.KeyError by its connection fixture\n"
    )
    result = _run(pytester, gaps, "-rxX")
    result.assert_outcomes(xfailed=3, failed=5, passed=2)
    failed = {report.nodeid for report in result.reprec.getreports("pytest_runtest_logreport") if report.failed}
    assert failed == {
        "test_a.py::test_fails[postgres]",
        "test_a.py::test_passes[duckdb]",
        "test_a.py::test_other_error[duckdb]",
        "test_a.py::test_other_error[postgres]",
        "test_a.py::test_parse[postgres]",
    }
    result.stdout.fnmatch_lines(["[[]XPASS(strict)[]] broken: started passing"])
    # A gap failing as listed shows only its reason: its traceback is the cheap native one. A
    # listed test failing otherwise keeps pytest's own, with the test's source.
    reports = {report.nodeid: str(report.longrepr) for report in result.reprec.getreports("pytest_runtest_logreport") if report.when == "call"}
    assert reports["test_a.py::test_fails[duckdb]"].startswith("Traceback (most recent call last)")
    assert "def test_other_error(engine):" in reports["test_a.py::test_other_error[duckdb]"]


@pytest.mark.parametrize(
    "line, args, message",
    [
        ("notyet test_a.py::test_gone KeyError x", (), "test_a.py::test_gone names no test collected on duckdb"),
        ("notyet test_a.py::test_fails[postgres] KeyError x", (), "names no test collected on duckdb"),
        ("notyet test_moved.py::test_fails KeyError x", (), "names no test collected"),
        ("notyet test_a.py::test_gone KeyError x", ("-k", "fails"), "names no test collected"),
        # A run of some tests of a file, or of other files, cannot tell a stale line.
        ("notyet test_a.py::test_gone KeyError x", ("test_a.py::test_fails",), pytest.ExitCode.TESTS_FAILED),
        ("notyet test_a.py::test_gone KeyError x", ("test_b.py",), pytest.ExitCode.OK),
        ("notyet test_a.py::test_fails NoSuchError x", (), "'NoSuchError' names no exception"),
        ("maybe test_a.py::test_fails KeyError x", (), "expected '<notimpl|notyet|broken> <test> <exception> <reason>'"),
        ("notyet test_a.py::test_fails KeyError", (), "expected '<notimpl"),
    ],
)
def test_bad_and_stale_lines(pytester, line, args, message):
    result = _run(pytester, line + "\n", *args)
    if isinstance(message, pytest.ExitCode):
        assert result.ret == message
    else:
        assert result.ret == pytest.ExitCode.USAGE_ERROR
        assert message in result.stderr.str()
