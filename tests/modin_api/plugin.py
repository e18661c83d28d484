"""Runs Modin's own pandas-API tests, from the installed Modin and unchanged, with marlix as the
engine: every frame those tests build is a marlix frame over an in-process DuckDB database
(`make modin-tests`).

How each test counts:
- passes: passes;
- fails with a coded refusal (a NotImplementedError carrying a MARLIX code, raised by the test or
  caught by Modin's comparison helpers on the way to a failure): an expected failure;
- listed in known_failures.txt: a strict expected failure under its category; once it passes,
  or fails only with a coded refusal, it fails until its line goes;
- listed in internals.txt (it inspects the partitions or caches of Modin's own frames, which a
  marlix frame does not have): not run, with the reason given there;
- listed in slow.txt (its SQL takes minutes on DuckDB): not run, with the reason given there;
- listed in remote.txt (it reads or writes a URL, S3 or Google Cloud Storage): not run; any other
  test that tries to reach another machine fails at once (name lookups and connections are held
  to loopback);
- anything else (a wrong answer, an uncoded error, a coded error where pandas answers): fails.

Modin's own engines run what they lack in pandas, with a "defaulting to pandas" warning, and
its tests expect that warning around such operations. marlix never runs pandas locally: it
builds the operation in the database or refuses it with a code. Modin's helper that expects the
warning is replaced by one that expects nothing, so the test's own comparisons decide.

`--marlix-record FILE` writes each failure that is not listed, with a category guessed from its
error, in the known-failures format: the way to refresh that list.
"""

import collections
import contextlib
import os
import re
import shutil
from pathlib import Path

import pytest

os.environ.setdefault("REMOTE_LOGGING", "False")
os.environ.setdefault("REMOTE_MODIN_LOGGING", "False")
os.environ.setdefault("MARLIX_VERSION_CHECK", "False")

HERE = Path(__file__).parent
CODE_MARK = " [MARLIX-"
# Markers Modin declares in its own set-up, which is not run here.
MODIN_MARKERS = ("gpu", "exclude_in_sanity", "xfail_executions", "skip_executions")


def key(nodeid):
    """A test's id as the lists name it: its path from Modin's test folder on."""
    return nodeid.split("modin/pandas/test/", 1)[-1]


def matches(pattern, name):
    """`*` matches any text; every other character only itself (test ids hold brackets)."""
    return re.fullmatch(".*".join(map(re.escape, pattern.split("*"))), name) is not None


def read_list(name, split_at_last_blank=False):
    """(test id or pattern, text after it) per line of a list file, comments and blank lines left
    out. A category is one word, so the known failures split at their last blank (a test id may
    hold blanks); a reason is several words, after a pattern without blanks."""
    entries = []
    for line in (HERE / name).read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            pattern, _, text = line.rpartition(" ") if split_at_last_blank else line.partition(" ")
            entries.append((pattern, text.strip()))
    return entries


def pytest_addoption(parser):
    parser.addoption("--marlix-record", help="write unlisted failures with a guessed category into this file")


def pytest_configure(config):
    for marker in MODIN_MARKERS:
        config.addinivalue_line("markers", f"{marker}: a marker of Modin's own tests")
    import duckdb
    import marlix

    import modin.test.test_utils

    marlix.init()
    marlix.configure(default_connection=duckdb.connect())
    # Before the test modules import it (see the module's docstring).
    modin.test.test_utils.warns_that_defaulting_to_pandas = no_fallback_warning_expected
    config._marlix_known = dict(read_list("known_failures.txt", split_at_last_blank=True))
    config._marlix_internals = read_list("internals.txt")
    config._marlix_slow = read_list("slow.txt")
    config._marlix_remote = read_list("remote.txt")
    refuse_connections_beyond_loopback()


def no_fallback_warning_expected(prefix=None, suffix=None):
    """Stands for Modin's `warns_that_defaulting_to_pandas`: no warning is expected."""
    return contextlib.nullcontext()


@contextlib.contextmanager
def modin_setting(name, value):
    import modin.config

    setting = getattr(modin.config, name)
    old = setting.get()
    setting.put(value)
    try:
        yield
    finally:
        setting.put(old)


# Modin's fixtures of the same names, for the tests that take them (Modin's own conftest.py
# starts S3 mocks and patches its engines, so it is not loaded).
@pytest.fixture
def set_min_partition_size(request):
    with modin_setting("MinPartitionSize", request.param):
        yield


@pytest.fixture
def set_async_read_mode(request):
    with modin_setting("AsyncReadMode", request.param):
        yield


# The CSV files Modin's CSV tests read by name from `pytest.csvs_names`.
READ_CSV_FILES = {
    "test_read_csv_regular": {},
    "test_read_csv_yes_no": {"additional_col_values": ["Yes", "true", "No", "false"]},
    "test_read_csv_blank_lines": {"add_blank_lines": True},
    "test_read_csv_nans": {
        "add_blank_lines": True,
        "additional_col_values": ["<NA>", "N/A", "NA", "NULL", "custom_nan", "73"],
    },
    "test_read_csv_bad_lines": {"add_bad_lines": True},
}


@pytest.fixture(scope="class")
def TestReadCSVFixture():  # noqa: N802 (Modin's name)
    from modin.pandas.test.utils import _make_csv_file, get_unique_filename, teardown_test_files

    filenames = []
    pytest.csvs_names = {name: get_unique_filename() for name in READ_CSV_FILES}
    for name, options in READ_CSV_FILES.items():
        _make_csv_file(filenames)(filename=pytest.csvs_names[name], **options)
    yield
    teardown_test_files(filenames)


@pytest.fixture
def make_csv_file():
    from modin.pandas.test.utils import _make_csv_file, teardown_test_files

    filenames = []
    yield _make_csv_file(filenames)
    teardown_test_files(filenames)


@pytest.fixture
def make_parquet_file():
    """Writes a frame of `ncols` integer columns of `nrows` rows to a Parquet file or, with
    `partitioned_columns`, a partitioned folder."""
    import numpy as np
    import pandas

    from modin.pandas.test.utils import NROWS

    paths = []

    def make(filename, nrows=NROWS, ncols=2, force=True, partitioned_columns=(), row_group_size=None):
        if force or not os.path.exists(filename):
            frame = pandas.DataFrame({f"col{x + 1}": np.arange(nrows) for x in range(ncols)})
            frame.to_parquet(filename, partition_cols=list(partitioned_columns) or None, row_group_size=row_group_size)
            paths.append(filename)

    yield make
    for path in paths:  # some tests remove their files themselves
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)


def pytest_collection_modifyitems(config, items):
    not_run = (
        ("inspects Modin's own frame", config._marlix_internals),
        ("takes minutes in the database", config._marlix_slow),
        ("reaches beyond this machine", config._marlix_remote),
    )
    for item in items:
        for why, entries in not_run:
            reason = next((reason for pattern, reason in entries if matches(pattern, key(item.nodeid))), None)
            if reason is not None:
                item.add_marker(pytest.mark.skip(reason=f"{why}: {reason}"))
                break


def refuse_connections_beyond_loopback():
    """A test that tries to reach another machine fails at once, rather than waiting on a
    network this machine may not have: every name lookup and connection is held to loopback."""
    import ipaddress
    import socket

    def loopback(host):
        if host in ("localhost", "", None):
            return True
        try:
            return ipaddress.ip_address(str(host).split("%")[0]).is_loopback
        except ValueError:
            return False

    def refuse(host):
        raise OSError(f"Modin's tests on marlix reach no other machine than this one ({host!r})")

    getaddrinfo, connect, connect_ex = socket.getaddrinfo, socket.socket.connect, socket.socket.connect_ex

    def guarded_getaddrinfo(host, *args, **kwargs):
        if not loopback(host.decode() if isinstance(host, bytes) else host):
            refuse(host)
        return getaddrinfo(host, *args, **kwargs)

    def guarded(method):
        def call(self, address):
            if self.family in (socket.AF_INET, socket.AF_INET6) and not loopback(address[0]):
                refuse(address[0])
            return method(self, address)

        return call

    socket.getaddrinfo = guarded_getaddrinfo
    socket.socket.connect, socket.socket.connect_ex = guarded(connect), guarded(connect_ex)


def coded_refusal(excinfo):
    """The coded refusal behind a failure: in the chain of the error, or held by a frame of its
    traceback (Modin's comparison helpers catch marlix's error before they fail)."""
    seen = set()

    def refusal(error):
        while error is not None and id(error) not in seen:
            seen.add(id(error))
            if isinstance(error, NotImplementedError) and CODE_MARK in str(error):
                return error
            error = error.__cause__ or error.__context__
        return None

    found = refusal(excinfo.value)
    if found is None and isinstance(excinfo.value, AssertionError):
        for entry in excinfo.traceback:
            for value in entry.locals.values():
                value = getattr(value, "value", value) if type(value).__name__ == "ExceptionInfo" else value
                if isinstance(value, BaseException):
                    found = refusal(value)
                    if found is not None:
                        return found
    return found


# Faults known by their error, as a first guess at a failure's category.
KNOWN_FAULTS = (
    (r"object has no attribute '_dataframe'", "binary-op-with-list-dict-or-object"),
    (r"'numpy\.ndarray' object has no attribute 'ordered'", "categorical-dtype"),
    (r"'DBMS\w*' object has no attribute|'DBMS\w*' and|found <class 'marlix", "index-object-incomplete"),
    (r"must be called with a collection", "lazy-index-handed-to-pandas"),
    (r"_MARLIX_PDF_LEVEL_", "multiindex-rows-and-columns"),
    (r"Sparse\[", "sparse-upload"),
    (r"for [!=]=: \w+ and <class 'str'>", "number-compared-with-text-refused"),
    (r"column_names .* and dtypes .* must have same length", "reset-index-after-rename"),
    (r"does not match length of index \(0\)", "setitem-on-empty-frame"),
    (r"truth value of an array with more than one element", "index-equality-not-pandas"),
)


def category(excinfo):
    """A first guess at what kind of fault a failure is."""
    error = excinfo.value
    text = f"{type(error).__name__}: {error}"
    for pattern, name in KNOWN_FAULTS:
        if re.search(pattern, text):
            return name
    code = re.search(r"\[MARLIX-(\w+)\]", text)
    if code:
        return f"coded-{type(error).__name__}-{code.group(1)}"
    if isinstance(error, AssertionError) or type(error).__name__ == "Failed":
        if "DID NOT RAISE" in text:
            return "answers-where-pandas-raises"
        if "Exception type" in text:
            return "another-error-than-pandas"
        if 'Attribute "dtype"' in text:
            return "wrong-dtype"
        if re.search(r"names? are different|index are different|columns are different|Indices", text):
            return "wrong-labels"
        return "wrong-answer"
    return f"uncoded-{type(error).__name__}"


REFUSAL, KNOWN, MODIN_OWN = "coded refusal: ", "known failure: ", "Modin's own expected failures"
STATE = {"counts": collections.Counter(), "recorded": []}


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    listed = item.config._marlix_known.get(key(item.nodeid))
    if hasattr(report, "wasxfail") or report.skipped:
        return  # Modin's own expected failures and skips stay as Modin declares them
    if report.failed and call.excinfo is not None:
        refusal = coded_refusal(call.excinfo)
        if refusal is not None and not listed:
            report.outcome, report.wasxfail = "skipped", REFUSAL + str(refusal)[-30:]
        elif refusal is not None:
            report.longrepr = f"listed as a known failure ({listed}) but now a coded refusal: remove its line"
        elif listed:
            report.outcome, report.wasxfail = "skipped", KNOWN + listed
        else:
            report.user_properties.append(("marlix category", category(call.excinfo)))
    elif report.failed and str(report.longrepr).startswith("[XPASS(strict)]"):
        # Modin marks a few tests as failing on its own engines; on marlix they pass.
        report.outcome, report.longrepr = "passed", None
    elif report.passed and listed and report.when == "call":
        report.outcome = "failed"
        report.longrepr = f"listed as a known failure ({listed}) but passes: remove its line"


def pytest_runtest_logreport(report):
    """Counts each test once, on the process that reports it (the controller, under xdist)."""
    if report.when == "teardown" or (report.when == "setup" and report.passed):
        return
    wasxfail = getattr(report, "wasxfail", "")
    if report.skipped and not wasxfail:
        outcome = "skipped"
    elif wasxfail.startswith(REFUSAL):
        outcome = "coded refusals"
    elif wasxfail.startswith(KNOWN):
        outcome = wasxfail
    elif wasxfail:
        outcome = MODIN_OWN
    elif report.passed:
        outcome = "passed"
    else:
        outcome = "failed"
        guessed = dict(report.user_properties).get("marlix category")
        if guessed:
            STATE["recorded"].append(f"{key(report.nodeid)} {guessed}")
    STATE["counts"][outcome] += 1


def pytest_terminal_summary(terminalreporter):
    counts = STATE["counts"]
    ran = sum(counts.values()) - counts["skipped"]
    known = sorted(((n, name[len(KNOWN):]) for name, n in counts.items() if name.startswith(KNOWN)), reverse=True)
    write = terminalreporter.write_line
    write("")
    write(
        f"Modin's tests on marlix: ran {ran}, passed {counts['passed']}, coded refusals {counts['coded refusals']}, "
        f"known failures {sum(n for n, _ in known)}, failed {counts['failed']}, "
        f"Modin's own expected failures {counts[MODIN_OWN]}, not run {counts['skipped']}"
    )
    if known:
        write("known failures by category: " + ", ".join(f"{name} {n}" for n, name in known))


def pytest_sessionfinish(session):
    path = session.config.getoption("--marlix-record")
    if path and not hasattr(session.config, "workerinput"):
        Path(path).write_text("".join(line + "\n" for line in sorted(set(STATE["recorded"]))))
