"""Logging set-up and usage telemetry. Start-up runs at import, so the end-to-end cases run in
fresh interpreters against a receiver on 127.0.0.1 that stands in for the maker's service."""

import http.server
import json
import logging
import os
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from marlix import common

TOKEN = "test-token"


class Receiver:
    """Records every POST; answers a GET with a package-index document."""

    def __init__(self):
        self.posts = []
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode()
                receiver.posts.append((self.path, dict(self.headers), json.loads(body)))
                self.send_response(200)
                self.end_headers()

            def do_GET(self):
                body = json.dumps({"info": {"version": "99.0"}}).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def messages(self):
        return [body["message"] for _, _, body in self.posts]


@pytest.fixture
def receiver():
    receiver = Receiver()
    yield receiver
    receiver.server.shutdown()
    receiver.server.server_close()


def run_python(code, cwd=None, **env):
    environment = {key: value for key, value in os.environ.items() if not key.startswith(("REMOTE_", "MARLIX_"))}
    environment.update(env)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
        env=environment,
        cwd=cwd,
    )


def telemetry_env(url, **extra):
    return {"MARLIX_API_URL": url, "MARLIX_API_TOKEN": TOKEN, "CONFIG_FILE": "", **extra}


PROGRAM = """
import time
import duckdb
import modin.pandas as pd
import marlix

marlix.init()
con = duckdb.connect()
con.execute("CREATE TABLE t AS SELECT range AS a FROM range(4)")
df = pd.read_sql("t", con)
print(df.head(2)._to_pandas()["a"].tolist())
try:
    df.iloc[[9]]
except IndexError:
    pass
time.sleep(1.5)
"""


def test_telemetry_posts_the_session_the_host_and_counted_events(receiver, tmp_path):
    program = "import logging, sys; logging.basicConfig(stream=sys.stdout, level=logging.INFO)" + PROGRAM
    result = run_python(program, cwd=tmp_path, **telemetry_env(receiver.url, REMOTE_LOGGING_INTERVAL="1"))
    assert result.returncode == 0 and result.stdout.splitlines()[-1] == "[0, 1]", result.stderr
    # Modin's logging serves the telemetry only: no log files, none of its lines in the user's handlers.
    assert list(tmp_path.iterdir()) == [] and "START::" not in result.stdout
    assert {path for path, _, _ in receiver.posts} == {"/logger"}
    assert {headers["Authorization"] for _, headers, _ in receiver.posts} == {f"Bearer {TOKEN}"}
    sessions = {body["session"] for _, _, body in receiver.posts}
    assert len(sessions) == 1 and len(sessions.pop()) == 42
    messages = receiver.messages()
    assert "Marlix package successfully imported" in messages and messages[-1] == "Marlix package successfully exited"
    [client] = [json.loads(m) for m in messages if m.startswith('{"host_hash"')]
    assert list(client) == ["host_hash", "os", "cpu", "mem", "python_version", "marlix_version"]
    assert len(client["host_hash"]) == 32 and isinstance(client["mem"], int)
    events = [event for m in messages if m.startswith('{"events"') for event in json.loads(m)["events"]]
    names = {event["event"] for event in events}
    assert "api.Connected to EngineEnum.DUCKDB" in names and "api.PANDAS-API::BasePandasDataset.head" in names
    assert {"event": "initial_df_shape", "event_param": "4,1", "count": 1} in events
    assert {"event": "error", "event_param": "400043", "count": 1} in events


def test_nothing_is_sent_when_switched_off_or_without_a_token(receiver):
    probe = "import threading, marlix; print(len(threading.enumerate()))"
    off = run_python(probe, **telemetry_env(receiver.url, REMOTE_LOGGING="false", REMOTE_MODIN_LOGGING="true"))
    untokened = run_python(probe, MARLIX_API_URL=receiver.url, CONFIG_FILE="")
    for result in (off, untokened):
        assert result.returncode == 0 and result.stdout.strip() == "1", result.stderr
    assert receiver.posts == []


def test_modin_logging_off_sends_three_posts_and_starts_no_scheduler(receiver):
    probe = "import threading, marlix; print(sorted(t.name for t in threading.enumerate()))"
    result = run_python(probe, **telemetry_env(receiver.url, REMOTE_MODIN_LOGGING="False"))
    assert result.returncode == 0 and "marlix-telemetry-scheduler" not in result.stdout, result.stderr
    assert len(receiver.posts) == 3


@pytest.mark.serial  # it times the program, which a busy machine slows
def test_a_service_that_never_answers_neither_breaks_nor_holds_up_the_program(tmp_path):
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(64)  # accepts connections, never answers them
    try:
        started = time.monotonic()
        result = run_python(
            PROGRAM, cwd=tmp_path, **telemetry_env(f"http://127.0.0.1:{silent.getsockname()[1]}", REMOTE_LOGGING_INTERVAL="1")
        )
        elapsed = time.monotonic() - started
    finally:
        silent.close()
    assert result.returncode == 0 and result.stdout.strip() == "[0, 1]", result.stderr
    # The program itself sleeps 1.5 s; waiting for the service at exit is bounded by the time-out.
    assert elapsed < 1.5 + 4 * common.POST_TIMEOUT + 10


@pytest.mark.parametrize(
    "env, code, expect_out, expect_err",
    [
        ({"CLIENT_LOG_LEVEL": "INFO"}, "import marlix", "", "Marlix package successfully imported"),
        ({}, "import marlix", "", ""),
        ({"REMOTE_LOGGING": "yes"}, "import marlix", "", "Options for REMOTE LOGGING are TRUE/FALSE not yes"),
        ({"REMOTE_LOGGING_INTERVAL": "90.5"}, "import marlix", "", "REMOTE LOGGING INTERVAL = 1800"),
        (
            {},
            "import logging; logging.getLogger().addHandler(logging.NullHandler()); import marlix;"
            "print(len(logging.getLogger().handlers))",
            "1",
            "",
        ),
        (
            {"SET_ROOT_NULL": "TRUE"},
            "import logging, sys; logging.getLogger().addHandler(logging.StreamHandler(sys.stdout)); import marlix;"
            "print([type(h).__name__ for h in logging.getLogger().handlers])",
            "['NullHandler']",
            "",
        ),
        (
            {"MARLIX_LOG_LEVEL": "DEBUG"},
            "import marlix, logging; logging.getLogger('marlix.core.io').debug('deep')",
            " - <module> - DEBUG - deep",
            "",
        ),
    ],
)
def test_logging_set_up_at_import(env, code, expect_out, expect_err):
    result = run_python(code, CONFIG_FILE="", **env)
    assert result.returncode == 0, result.stderr
    assert expect_out in result.stdout and expect_err in result.stderr
    if not expect_err:
        assert result.stderr == ""


@pytest.mark.parametrize("level", ["debug", "VERBOSE"])
def test_import_fails_on_a_level_that_is_not_the_exact_name_of_one(level):
    result = run_python("import marlix", MARLIX_LOG_LEVEL=level, CONFIG_FILE="")
    assert result.returncode != 0 and "Error" in result.stderr


def test_a_newer_published_version_is_announced(receiver):
    code = "import time, marlix; time.sleep(1); print(marlix.latest_marlix_version)"
    result = run_python(code, MARLIX_PACKAGE_INDEX_URL=receiver.url + "/marlix/json", CONFIG_FILE="")
    assert result.stdout.strip() == "99.0" and common.NEW_VERSION_NOTICE in result.stderr


@pytest.fixture
def options(monkeypatch, tmp_path):
    """Sets the configuration file's TELEMETRY section and the environment for one case."""

    def set_options(file_options=None, **env):
        for name in common.TELEMETRY_OPTIONS:
            monkeypatch.delenv(name.replace(" ", "_"), raising=False)
        for name, value in env.items():
            monkeypatch.setenv(name, value)
        path = tmp_path / "marlix.ini"
        lines = ["[TELEMETRY]"] + [f"{k} = {v}" for k, v in (file_options or {}).items()]
        path.write_text("\n".join(lines) + "\n")
        monkeypatch.setenv("CONFIG_FILE", str(path))
        common._read_configuration()

    yield set_options
    monkeypatch.delenv("CONFIG_FILE")
    monkeypatch.setattr(common, "_config", common.configparser.ConfigParser())


@pytest.mark.parametrize(
    "file_options, env, option, expected",
    [
        ({}, {}, "REMOTE LOGGING", "true"),
        ({}, {}, "REMOTE LOGGING INTERVAL", "1800"),
        ({"remote logging": "False"}, {"REMOTE_LOGGING": "true"}, "REMOTE LOGGING", "false"),
        ({}, {"REMOTE_MODIN_LOGGING": "  True "}, "REMOTE MODIN LOGGING", "true"),
        ({}, {"REMOTE_LOGGING_INTERVAL": " 900 "}, "REMOTE LOGGING INTERVAL", "900"),
        ({}, {"REMOTE_LOGGING_INTERVAL": "7200"}, "REMOTE LOGGING INTERVAL", "7200"),
        ({}, {"REMOTE_LOGGING": ""}, "REMOTE LOGGING", ValueError("Options for REMOTE LOGGING are TRUE/FALSE not ")),
        ({}, {"REMOTE_LOGGING": "1"}, "REMOTE LOGGING", ValueError("Options for REMOTE LOGGING are TRUE/FALSE not 1")),
        ({}, {"REMOTE_LOGGING_INTERVAL": "0"}, "REMOTE LOGGING INTERVAL", ValueError("0 < Logging Interval < two hours")),
        ({}, {"REMOTE_LOGGING_INTERVAL": "7201"}, "REMOTE LOGGING INTERVAL", ValueError("0 < Logging")),
        ({}, {"REMOTE_LOGGING_INTERVAL": "90.5"}, "REMOTE LOGGING INTERVAL", ValueError("")),
        ({}, {}, "REMOTE_LOGGING", ValueError("Options for setup parameters are REMOTE LOGGING/")),
    ],
)
def test_telemetry_options(options, file_options, env, option, expected):
    options(file_options, **env)
    if isinstance(expected, Exception):
        with pytest.raises(ValueError, match="^" + str(expected).replace("/", "/").replace(".", r"\.")):
            common.telemetry_setup(option)
    else:
        assert common.telemetry_setup(option) == expected


def record(message, exc_info=None, origin=None):
    entry = logging.LogRecord("modin.logger.default", logging.INFO, __file__, 1, message, None, exc_info)
    if origin:
        entry._marlix_exception_origin = origin
    return entry


def error_record(error, origin=None):
    return record("STOP::error", (type(error), error, None), origin)


class MessageError(Exception):
    def __init__(self, message):
        super().__init__("[MARLIX-100001] in the text form")
        self.message = message


@pytest.fixture
def handler(monkeypatch):
    handler = common.APILogHandler("http://127.0.0.1:9", TOKEN)
    handler.posted = []
    monkeypatch.setattr(handler, "_post_message", lambda data, join: handler.posted.append(json.loads(data)["events"]))
    yield handler
    logging._handlers.pop(handler, None)


def test_flush_counts_calls_shapes_and_errors(handler):
    import marlix

    for entry in [
        record("START::PANDAS-API::DataFrame.head"),
        record("_marlix_dataframe_shape: 3, 4"),
        record("START::Connected to DuckDB\n"),
        record("START::PANDAS-API::DataFrame.head"),
        record("_marlix_dataframe_shape: 03, 4 rows"),
        record("_marlix_dataframe_shape: 3,4"),
        record("START::"),
        record("before START::x"),
        record("START::a\nSTART::b"),
        record("START::PANDAS-API::dataframe.head"),
        error_record(KeyError("two codes [MARLIX-10000f] [MARLIX-400043]")),
        error_record(ValueError("[MARLIX-ABCDEF] is upper case"), origin="marlix.core.io"),
        error_record(AttributeError("'Series' object has no attribute '_cache'")),
        error_record(AttributeError("x 'Series' object has no attribute '_cache'")),
        error_record(AttributeError(f"no {marlix._IPYTHON_MISSING_ATTRIBUTES[2]} here")),
        error_record(MessageError("judged by its message")),
    ]:
        handler.handle(entry)
    handler.flush()
    handler.flush()  # nothing new: nothing posted
    assert handler.posted == [
        [
            {"event": "api.PANDAS-API::DataFrame.head", "count": 2},
            {"event": "api.Connected to DuckDB", "count": 1},
            {"event": "api.PANDAS-API::dataframe.head", "count": 1},
            {"event": "initial_df_shape", "event_param": "3,4", "count": 2},
            {"event": "error", "event_param": "10000f", "count": 1},
            {"event": "external_error", "event_param": '{"error": "builtins.ValueError", "from": "marlix.core.io"}', "count": 1},
            {"event": "external_error", "event_param": '{"error": "builtins.AttributeError"}', "count": 1},
            {"event": "external_error", "event_param": json.dumps({"error": f"{__name__}.MessageError"}), "count": 1},
        ]
    ]


def test_flush_keeps_its_records_when_the_post_cannot_start_and_drops_none_of_them(handler, monkeypatch):
    handler.handle(record("START::first"))
    monkeypatch.setattr(handler, "_post_message", lambda data, join: (_ for _ in ()).throw(RuntimeError("no thread")))
    with pytest.raises(RuntimeError):
        handler.flush()
    handler.handle(record("START::first"))
    posted = []
    monkeypatch.setattr(handler, "_post_message", lambda data, join: posted.append(json.loads(data)["events"]))
    handler.flush()
    assert posted == [[{"event": "api.first", "count": 2}]]
    handler.handle(record("other line"))
    handler.flush()
    assert posted[-1] == []


def test_emit_names_the_origin_of_an_error_only_inside_the_package(handler):
    try:
        common.telemetry_setup("no such option")
    except ValueError:
        handler.handle(record("raised", sys.exc_info()))
    try:
        raise KeyError("in the user's code")
    except KeyError:
        handler.handle(record("raised", sys.exc_info()))
    handler.handle(record("asked outside an error", (None, None, None)))
    inside, outside = handler._modin_error_log_records[:2]
    assert inside._marlix_exception_origin == "marlix.common" and not hasattr(outside, "_marlix_exception_origin")
    assert len(handler._modin_error_log_records) == 3
