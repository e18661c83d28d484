"""The call recorder: one CSV row for every call made through Modin's public dataframe API.

With `MARLIX_INSTRUMENTATION=true`, `marlix.init()` installs it once per process. It replaces
the public functions of `modin.pandas` and the public methods and properties of Modin's
frame, series, group-by, resample, window and datetime-accessor classes by wrappers. A wrapper
calls what it replaced, hands back its result or its error unchanged, and writes a row with
the class and method, the type of the default connection, the names of the keyword arguments
given, the class of the error if one ended the call, and the start and stop times.

The record is "record-<local time>.csv" in the working directory, flushed after every row.
"""

import csv
import functools
import inspect
import time

import modin.pandas
from modin.pandas.groupby import DataFrameGroupBy, SeriesGroupBy
from modin.pandas.resample import Resampler
from modin.pandas.series_utils import DatetimeProperties
from modin.pandas.window import Expanding, Rolling, Window

# Wrapped although their names begin with an underscore.
dunder_api_methods = ["__add__", "__dataframe__", "__array__", "__iter__"]

RECORD_HEADER = ["class", "method", "db", "params", "exception", "start", "stop"]

_RECORDED_CLASSES = (DataFrameGroupBy, SeriesGroupBy, Resampler, Expanding, Rolling, DatetimeProperties, Window)


def _is_api_name(name):
    return not name.startswith("_") or name in dunder_api_methods


def _qualified_type_name(value):
    value_type = type(value)
    return f"{value_type.__module__}.{value_type.__name__}"


class RecordWriter:
    """The record file: a header row, then one row per call, each flushed at once."""

    _filename = None

    def __init__(self, header):
        RecordWriter._filename = "record-" + time.strftime("%Y%m%d_%H%M%S") + ".csv"
        # The CSV writer ends rows with CR LF itself; the file must not translate them.
        self._file = open(RecordWriter._filename, "a", newline="")
        self._writer = csv.DictWriter(self._file, fieldnames=header)
        self._writer.writeheader()

    def write(self, data):
        self._writer.writerow(data)
        self._file.flush()

    def close(self):
        if not self._file.closed:
            self._file.flush()
            self._file.close()

    def __del__(self):
        file = getattr(self, "_file", None)
        if file is not None:
            self.close()


class MarlixInstrumentation:
    """Installs the recorder; the object itself carries nothing."""

    _instrumentation_initialized = False
    _writer = None

    def __init__(self):
        self.init_instrumetation()

    @classmethod
    def init_instrumetation(cls):
        if cls._instrumentation_initialized:
            return
        # Marked as installed only once the record file is open, so that a file that could
        # not be opened is tried again by the next `init`.
        writer = RecordWriter(RECORD_HEADER)
        cls._writer = writer
        cls._instrumentation_initialized = True
        cls._instrument_module(modin.pandas, writer)
        for clazz in _RECORDED_CLASSES:
            cls._instrument_class(clazz, writer)

    @classmethod
    def _instrument_module(cls, module, writer):
        for name in module.__all__:
            if not _is_api_name(name):
                continue
            value = getattr(module, name)
            if inspect.isclass(value):
                cls._instrument_class(value, writer)
            elif callable(value):
                try:
                    setattr(module, name, cls._instrument_function(value, module.__name__, name, writer))
                except (AttributeError, TypeError):
                    pass

    @classmethod
    def _instrument_class(cls, clazz, writer, _in_progress=None):
        if clazz.__name__.endswith("Dtype"):
            return
        # Classes that pandas defines and Modin re-exports (Index, Timestamp, ...) are pandas'
        # own API, which the engine itself calls all the time: they stay untouched.
        if not clazz.__module__.startswith("modin."):
            return
        marker = "_marlix_instrumented_" + clazz.__name__
        if hasattr(clazz, marker):
            return
        # Classes that reach each other through class-valued attributes are walked once.
        _in_progress = set() if _in_progress is None else _in_progress
        if clazz in _in_progress:
            return
        _in_progress.add(clazz)
        for name in dir(clazz):
            if not _is_api_name(name):
                continue
            value = getattr(clazz, name)
            if isinstance(value, property):
                getter = cls._instrument_function(value.__get__, clazz.__name__, name, writer)
                replacement = property(getter, value.__set__, value.__delete__)
            elif inspect.isclass(value):
                cls._instrument_class(value, writer, _in_progress)
                continue
            elif callable(value):
                replacement = cls._wrapped_member(clazz, name, value, writer)
            else:
                continue
            try:
                setattr(clazz, name, replacement)
            except (AttributeError, TypeError):
                pass
        try:
            setattr(clazz, marker, True)
        except (AttributeError, TypeError):
            pass

    @classmethod
    def _wrapped_member(cls, clazz, name, value, writer):
        # A class or static method stays one: stored as a plain function it would receive the
        # instance as an extra first argument when called through an instance.
        for klass in clazz.__mro__:
            if name in vars(klass):
                raw = vars(klass)[name]
                if isinstance(raw, classmethod):
                    return classmethod(cls._instrument_function(raw.__func__, clazz.__name__, name, writer))
                if isinstance(raw, staticmethod):
                    return staticmethod(cls._instrument_function(raw.__func__, clazz.__name__, name, writer))
                break
        return cls._instrument_function(value, clazz.__name__, name, writer)

    @staticmethod
    def _instrument_function(func, classname, funcname, writer):
        from marlix.core.io import DBMSIO

        def wrapper(*args, **kwargs):
            error = None
            start = time.perf_counter()
            try:
                return func(*args, **kwargs)
            except Exception as raised:
                error = raised
                raise
            finally:
                stop = time.perf_counter()
                writer.write(
                    {
                        "class": classname,
                        "method": funcname,
                        "db": _qualified_type_name(DBMSIO._current_default_connection()),
                        "params": str([key for key, value in kwargs.items() if value is not None]),
                        "exception": type(error).__name__ if error is not None else None,
                        "start": start,
                        "stop": stop,
                    }
                )

        functools.update_wrapper(wrapper, func)
        return wrapper
