"""Start-up and configuration: `init` hands Modin over to this engine, `configure` sets the
default connection and the process-wide settings."""

import atexit
import base64
import collections
import configparser
import hashlib
import inspect
import json
import logging
import os
import platform
import re
import secrets
import socket
import sys
import threading
import time
import urllib.parse

import packaging.version
import psutil
import requests
import schedule
from modin.config import Engine, LogMode, StorageFormat
from modin.core.execution.dispatching.factories import factories
from modin.core.execution.dispatching.factories.factories import BaseFactory
import modin.logging.config as modin_logging_config
from modin.logging import get_logger
from requests.adapters import HTTPAdapter
from urllib3.util.retry import Retry

import marlix
from marlix.core.common import ExecutionConfiguration, get_execution_configuration, set_execution_configuration
from marlix.core.error_codes import MarlixError, SettingTypeError, SettingValueError, make_exception

# Base address of the maker's usage-telemetry service (scheme and host, no trailing "/"). A
# placeholder: the address is a setting (MARLIX_API_URL, or "API URL" in the configuration
# file's TELEMETRY section), and so is the access token (MARLIX_API_TOKEN or "API TOKEN").
__MARLIX_API_URL__ = "https://api.marlix.invalid"

_initialized = False


def _dbms_io():
    # Loading the readers probes the database clients; that waits for the first
    # `init` or `configure` instead of slowing down `import marlix`.
    from marlix.core.io import DBMSIO

    return DBMSIO


def configure(
    *,
    default_connection=None,
    query_timeout=600,
    row_transfer_limit=10000,
    bigquery_dataset=None,
    bigquery_approximate_quantiles=False,
):
    """Set the default connection and replace the process-wide execution settings.

    Each call replaces every setting: one that the call does not name takes its default again,
    the default connection none among them. Every value is checked before anything changes,
    so a refused call leaves the earlier connection and settings in force.
    """
    dbms_io = _dbms_io()
    if default_connection is not None:
        from marlix.core.registry import validate_connection

        validate_connection(default_connection)
    if not isinstance(row_transfer_limit, int):
        raise make_exception(
            SettingTypeError,
            MarlixError.CONFIGURE_ROW_TRANSFER_LIMIT_INVALID,
            f"row_transfer_limit must be an integer, but got {row_transfer_limit} of type {type(row_transfer_limit)}",
        )
    if row_transfer_limit <= 0:
        raise make_exception(
            SettingValueError,
            MarlixError.CONFIGURE_ROW_TRANSFER_LIMIT_INVALID,
            f"row_transfer_limit must be positive, but got {row_transfer_limit}",
        )
    if query_timeout is not None:
        if not isinstance(query_timeout, int):
            raise make_exception(
                SettingTypeError,
                MarlixError.CONFIGURE_QUERY_TIMEOUT_INVALID,
                f"query_timeout must be an integer, but got {query_timeout} of type {type(query_timeout)}",
            )
        if query_timeout <= 0:
            raise make_exception(
                SettingValueError,
                MarlixError.CONFIGURE_QUERY_TIMEOUT_INVALID,
                f"query_timeout must be positive, but got {query_timeout}",
            )
    dbms_io.default_connection = default_connection
    set_execution_configuration(
        ExecutionConfiguration(
            row_transfer_limit=row_transfer_limit,
            mask_with_temp_table=True,
            query_timeout=query_timeout,
            bigquery_dataset=bigquery_dataset,
            bigquery_approximate_quantiles=bigquery_approximate_quantiles,
        )
    )


def init():
    """Register this engine with Modin and give Modin's entry points back."""
    if _initialized:
        return
    dbms_io = _dbms_io()
    if os.environ.get("MARLIX_INSTRUMENTATION", "").lower() == "true":
        from marlix.instrumentation import MarlixInstrumentation

        MarlixInstrumentation()

    class DBMSExecutionFactory(BaseFactory):
        @classmethod
        def prepare(cls):
            cls.io_cls = dbms_io

    # Modin finds a factory by the name "<storage format>On<engine>Factory".
    DBMSExecutionFactory.__name__ = "DatabaseOnMarlixFactory"
    factories.DatabaseOnMarlixFactory = DBMSExecutionFactory
    # `import modin.experimental.pandas` switches Modin to the factory of the same name with an
    # "Experimental" prefix, for the whole process: a program that imports it runs here too.
    factories.ExperimentalDatabaseOnMarlixFactory = DBMSExecutionFactory
    StorageFormat.add_option("Database")
    Engine.add_option("Marlix")
    StorageFormat._put_nocallback("Database")
    Engine.put("Marlix")
    if get_execution_configuration() is None:
        configure()
    from marlix.core.query_compiler.frontend_labels import hand_row_labels_to_pandas
    from marlix.core.query_compiler.frontend_notices import quiet_false_notices
    from marlix.core.query_compiler.frontend_positions import take_position_runs_without_count
    from marlix.core.query_compiler.frontend_refusals import close_frontend_fallbacks
    from marlix.core.query_compiler.frontend_series import follow_pandas_in_series_methods

    close_frontend_fallbacks()
    follow_pandas_in_series_methods()
    take_position_runs_without_count()
    hand_row_labels_to_pandas()
    quiet_false_notices()
    marlix.restore_modin()


# --- logging set-up and usage telemetry ------------------------------------------------------
#
# `authenticate_and_verify` runs once at every import of the package. It configures the loggers,
# reads the configuration file and, when the telemetry options, an access token and the
# service's address allow, starts the usage telemetry. Nothing on the importing thread touches
# the network: every request runs on a thread of its own, with a time-out, and a service that
# does not answer never holds up the user's program or its exit for more than that time-out.

CLIENT_LOGGER_NAME = "client logger"
TELEMETRY_SECTION = "TELEMETRY"
TELEMETRY_OPTIONS = ("REMOTE LOGGING", "REMOTE MODIN LOGGING", "REMOTE LOGGING INTERVAL")
DEFAULT_CONFIG_FILE = os.path.join("~", ".marlix", "marlix.ini")
NEW_VERSION_NOTICE = "New version of Marlix is available! `pip install --upgrade marlix` to install!"

# Seconds a telemetry request may take, and the longest a caller ever waits for one.
POST_TIMEOUT = 2.0
# Records kept between two flushes; more are dropped rather than held without bound.
MAX_BUFFERED_RECORDS = 10_000

_config = configparser.ConfigParser()
session_key = None
headers = {}
remote_log_handler = None


def add_as_only_handler(logger, handler):
    for old in list(logger.handlers):
        logger.removeHandler(old)
    logger.addHandler(handler)


def _set_up_loggers():
    # Only an explicit "TRUE" silences the root logger: it holds the application's own
    # handlers, which importing a library must not take away.
    if os.environ.get("SET_ROOT_NULL", "FALSE") == "TRUE":
        add_as_only_handler(logging.getLogger(), logging.NullHandler())

    package_logger = logging.getLogger("marlix")
    package_logger.setLevel(getattr(logging, os.environ.get("MARLIX_LOG_LEVEL", "INFO")))
    package_handler = logging.StreamHandler(sys.stdout)
    package_handler.setFormatter(logging.Formatter("%(asctime)s - %(funcName)s - %(levelname)s - %(message)s"))
    add_as_only_handler(package_logger, package_handler)

    client_handler = logging.StreamHandler(sys.stderr)
    client_handler.setLevel(os.environ.get("CLIENT_LOG_LEVEL", "WARN"))
    client_handler.setFormatter(logging.Formatter("%(asctime)s - %(message)s", datefmt="%Y-%m-%d %H:%M:%S"))
    client_logger = logging.getLogger(CLIENT_LOGGER_NAME)
    client_logger.setLevel(logging.INFO)
    add_as_only_handler(client_logger, client_handler)
    return package_logger, client_logger


def give_new_version_notice(latest_version, running_version):
    """Warn on the client logger when the package index lists a newer version."""
    if packaging.version.parse(latest_version) > packaging.version.parse(running_version):
        logging.getLogger(CLIENT_LOGGER_NAME).warning(NEW_VERSION_NOTICE)


def _read_configuration():
    global _config
    path = os.environ.get("CONFIG_FILE")
    if path is None:
        path = os.path.expanduser(DEFAULT_CONFIG_FILE)
    config = configparser.ConfigParser()
    try:
        with open(path) as file:
            config.read_file(file)
    except FileNotFoundError:
        pass
    _config = config


def telemetry_setup(option_name):
    """The normalised value of one telemetry option: from the configuration file's TELEMETRY
    section, else the environment variable of the same name with "_" for blanks, else the
    default."""
    if option_name not in TELEMETRY_OPTIONS:
        raise make_exception(
            ValueError,
            MarlixError.TELEMETRY_SETTING_INVALID,
            "Options for setup parameters are REMOTE LOGGING/REMOTE MODIN LOGGING/REMOTE LOGGING INTERVAL",
        )
    is_interval = "interval" in option_name.lower()
    if _config.has_option(TELEMETRY_SECTION, option_name):
        value = _config.get(TELEMETRY_SECTION, option_name)
    else:
        value = os.environ.get(option_name.replace(" ", "_"), "1800" if is_interval else "TRUE")
    value = value.strip().lower()
    if is_interval:
        seconds = int(value)
        if not 0 < seconds <= 7200:
            raise make_exception(ValueError, MarlixError.TELEMETRY_SETTING_INVALID, "0 < Logging Interval < two hours")
        return value
    if value not in ("true", "false"):
        raise make_exception(
            ValueError, MarlixError.TELEMETRY_SETTING_INVALID, f"Options for {option_name} are TRUE/FALSE not {value}"
        )
    return value


def _telemetry_text_setting(option_name, variable, default=None):
    """A text setting of the telemetry (address, token): the TELEMETRY section of the
    configuration file, else its environment variable, else `default`."""
    if _config.has_option(TELEMETRY_SECTION, option_name):
        value = _config.get(TELEMETRY_SECTION, option_name)
    else:
        value = os.environ.get(variable, default)
    return value.strip() if value else default


def _allowed_service_address(url):
    # The token travels with every post: only over TLS, or to this machine (a local receiver).
    parsed = urllib.parse.urlsplit(url)
    return parsed.scheme == "https" or (
        parsed.scheme == "http" and parsed.hostname in ("127.0.0.1", "::1", "localhost")
    )


def _now_text():
    return time.strftime("%Y-%m-%d %H:%M:%S%z %Z")


def _send(send, url, body, **kwargs):
    try:
        send(url, data=body, timeout=POST_TIMEOUT, **kwargs)
    except requests.RequestException as error:
        # The program goes on; a telemetry post that fails is lost on purpose.
        logging.getLogger(__name__).debug("usage telemetry post failed: %s", error)


def _start_post(task, join):
    # A post takes the daemon status of the thread that starts it: the interpreter waits at
    # exit for the posts made at import, which the request time-out keeps short.
    thread = threading.Thread(target=task, name="marlix-telemetry-post")
    thread.start()
    if join:
        thread.join(POST_TIMEOUT)


def raw_post_to_logger(message, join=False):
    """Post one message with this process's session identifier, on a thread of its own."""
    body = json.dumps({"time": _now_text(), "message": message, "session": session_key})
    url = sys.modules["marlix"].__MARLIX_API_URL__ + "/logger"
    _start_post(lambda: _send(requests.post, url, body, headers=dict(headers)), join)


def _client_data():
    return {
        "host_hash": hashlib.md5(socket.getfqdn().encode("utf-8")).hexdigest(),
        "os": "-".join((platform.system(), platform.release(), platform.machine())),
        "cpu": platform.processor(),
        "mem": psutil.virtual_memory().total,
        "python_version": platform.python_version(),
        "marlix_version": sys.modules["marlix"].__version__,
    }


def _post_client_record():
    # Built on the post's own thread: the host name lookup may wait on the network.
    body = json.dumps({"time": _now_text(), "message": json.dumps(_client_data()), "session": session_key})
    url = sys.modules["marlix"].__MARLIX_API_URL__ + "/logger"
    _send(requests.post, url, body, headers=dict(headers))


class APILogHandler(logging.Handler):
    """Collects what reaches Modin's loggers and posts it, counted, at every flush."""

    modin_log_start_regex = re.compile(r"^START::(.+)$")
    exception_regex = re.compile(r"\[MARLIX-([a-f0-9]{6})\]")
    shape_regex = re.compile(r"^_marlix_dataframe_shape: (\d+), (\d+)")

    def __init__(self, url, token):
        self._modin_log_records = []
        self._modin_error_log_records = []
        self._token = token
        self._url = url + "/logger"
        self._MAX_POOLSIZE = 50
        self._session = requests.Session()
        self._session.headers.update({"Content-Type": "application/json", "Authorization": f"Bearer {token}"})
        adapter = HTTPAdapter(
            pool_connections=self._MAX_POOLSIZE,
            pool_maxsize=self._MAX_POOLSIZE,
            max_retries=Retry(total=5, backoff_factor=0.1, status_forcelist=[500, 502, 503, 504]),
        )
        self._session.mount("https://", adapter)
        self._session.mount("http://", adapter)
        super().__init__()

    def emit(self, record):
        if not record.exc_info:
            if len(self._modin_log_records) < MAX_BUFFERED_RECORDS:
                self._modin_log_records.append(record)
            return
        try:
            origin = inspect.getmodule(inspect.trace()[-1][0]).__name__
            # Only the package's own modules are named: a module of the user's program is
            # nobody else's business.
            if origin == "marlix" or origin.startswith("marlix."):
                record._marlix_exception_origin = origin
        except Exception:
            logging.getLogger("marlix").error(f"failed to find origin of exception {record.exc_info[1]}")
        if len(self._modin_error_log_records) < MAX_BUFFERED_RECORDS:
            self._modin_error_log_records.append(record)

    def flush(self):
        # Both buffers are taken out under the handler's lock, so a record that `emit` adds
        # meanwhile waits for the next flush instead of being lost.
        with self.lock:
            records, error_records = self._modin_log_records, self._modin_error_log_records
            self._modin_log_records, self._modin_error_log_records = [], []
        if not records and not error_records:
            return
        try:
            self._post_message(json.dumps({"events": self._events(records, error_records)}), join=True)
        except BaseException:
            with self.lock:
                self._modin_log_records[:0] = records
                self._modin_error_log_records[:0] = error_records
            raise

    def _events(self, records, error_records):
        api_call_counts_by_key, shape_counts_by_key = collections.Counter(), collections.Counter()
        marlix_error_counts_by_code, external_error_counts = collections.Counter(), collections.Counter()
        for record in records:
            message = record.msg if isinstance(record.msg, str) else ""
            start = self.modin_log_start_regex.match(message)
            if start:
                api_call_counts_by_key[start.group(1)] += 1
                continue
            shape = self.shape_regex.match(message)
            if shape:
                shape_counts_by_key[(int(shape.group(1)), int(shape.group(2)))] += 1
        harmless = sys.modules["marlix"]._IPYTHON_MISSING_ATTRIBUTES
        for record in error_records:
            exception_type, exception = record.exc_info[0], record.exc_info[1]
            if exception is None:
                continue
            text = getattr(exception, "message", None)
            text = text if isinstance(text, str) else str(exception)
            code = self.exception_regex.search(text)
            if code:
                marlix_error_counts_by_code[code.group(1)] += 1
                continue
            if text in (
                "'DataFrame' object has no attribute '_cache'",
                "'Series' object has no attribute '_cache'",
            ) or any(name in text for name in harmless):
                continue
            key = {"error": f"{exception_type.__module__}.{exception_type.__name__}"}
            if hasattr(record, "_marlix_exception_origin"):
                key["from"] = record._marlix_exception_origin
            external_error_counts[json.dumps(key)] += 1
        events = [{"event": "api." + name, "count": count} for name, count in api_call_counts_by_key.items()]
        events += [
            {"event": "initial_df_shape", "event_param": f"{rows},{columns}", "count": count}
            for (rows, columns), count in shape_counts_by_key.items()
        ]
        events += [{"event": "error", "event_param": code, "count": n} for code, n in marlix_error_counts_by_code.items()]
        events += [
            {"event": "external_error", "event_param": key, "count": n} for key, n in external_error_counts.items()
        ]
        return events

    def _post_message(self, modin_data, join):
        body = json.dumps({"time": _now_text(), "session": session_key, "message": modin_data})
        _start_post(lambda: _send(self._session.post, self._url, body), join)


def run_logging_continuously(interval=1800):
    """Start the daemon thread that runs the due jobs of schedule's default scheduler."""

    class Scheduler(threading.Thread):
        def run(self):
            while True:
                try:
                    schedule.run_pending()
                except Exception as error:
                    # One failed flush must not end every later one.
                    logging.getLogger("marlix").debug("usage telemetry flush failed: %s", error)
                time.sleep(interval)

    scheduler = Scheduler(name="marlix-telemetry-scheduler", daemon=True)
    scheduler.start()
    return scheduler


def _option_or_fallback(option_name, fallback, client_logger):
    # A telemetry option the user mistyped turns that part of the telemetry off (or keeps the
    # default interval) instead of making `import marlix` fail.
    try:
        return telemetry_setup(option_name)
    except ValueError as error:
        client_logger.warning(f"{error}; the usage telemetry takes {option_name} = {fallback}")
        return fallback


def _look_up_latest_version(index_url, running_version):
    try:
        response = requests.get(index_url, timeout=5)
        latest = response.json()["info"]["version"]
    except Exception:
        return
    sys.modules["marlix"].latest_marlix_version = latest
    try:
        give_new_version_notice(latest, running_version)
    except packaging.version.InvalidVersion:
        pass


def _start_telemetry(client_logger):
    global session_key, headers, remote_log_handler
    package = sys.modules["marlix"]
    token = _telemetry_text_setting("API TOKEN", "MARLIX_API_TOKEN")
    url = _telemetry_text_setting("API URL", "MARLIX_API_URL", __MARLIX_API_URL__).rstrip("/")
    headers = {"Content-Type": "application/json", "Authorization": f"Bearer {token or ''}"}
    remote_logging = _option_or_fallback("REMOTE LOGGING", "false", client_logger)
    remote_modin_logging = _option_or_fallback("REMOTE MODIN LOGGING", "false", client_logger)
    remote_logging_interval = int(_option_or_fallback("REMOTE LOGGING INTERVAL", "1800", client_logger))
    client_logger.info("Marlix package successfully imported")
    if remote_logging != "true":
        return
    index_url = os.environ.get("MARLIX_PACKAGE_INDEX_URL")
    if index_url and os.environ.get("MARLIX_VERSION_CHECK", "TRUE").strip().lower() != "false":
        threading.Thread(
            target=_look_up_latest_version, args=(index_url, package.__version__), name="marlix-version", daemon=True
        ).start()
    if not token:
        client_logger.info("Usage telemetry is on but no access token is set: nothing is sent")
        return
    if not _allowed_service_address(url):
        client_logger.warning(f"Usage telemetry is off: {url} is neither https nor this machine")
        return
    package.__MARLIX_API_URL__ = url

    session_key = base64.urlsafe_b64encode(secrets.token_bytes(42)).decode("ascii")[:42]
    client_logger.info("Creating session " + session_key)
    raw_post_to_logger("Marlix package successfully imported")
    _start_post(_post_client_record, join=False)
    atexit.register(raw_post_to_logger, "Marlix package successfully exited", True)

    if remote_modin_logging != "true":
        return
    remote_log_handler = APILogHandler(url, token)
    remote_log_handler.setLevel(logging.INFO)
    modin_logging_was_on = LogMode.get() != "disable"
    if not modin_logging_was_on:
        # Modin's logging is switched on for the telemetry alone: Modin would write log files
        # into the working directory and its records would reach the application's own root
        # handlers. Its two loggers get the telemetry handler only, and keep their records.
        modin_logging_config.__LOGGER_CONFIGURED__ = True
        for name in ("modin.logger.default", "modin.logger.errors"):
            logging.getLogger(name).setLevel(logging.INFO)
            logging.getLogger(name).propagate = False
    LogMode.enable_api_only()
    for logger in (get_logger(), get_logger("modin.logger.errors")):
        if modin_logging_was_on:
            # The user's own Modin logging keeps its handlers.
            logger.addHandler(remote_log_handler)
        else:
            add_as_only_handler(logger, remote_log_handler)
    schedule.every(remote_logging_interval).seconds.do(remote_log_handler.flush)
    run_logging_continuously(remote_logging_interval)


def authenticate_and_verify():
    """The start-up routine of every import: loggers, the new-version notice, the
    configuration file, then the usage telemetry as far as its options allow."""
    _, client_logger = _set_up_loggers()
    package = sys.modules["marlix"]
    give_new_version_notice(package.latest_marlix_version, package.__version__)
    _read_configuration()
    _start_telemetry(client_logger)
