"""What Modin and pandas would tell the user about this engine's frames that is not so.

- Modin's constructors warn "Distributing <class 'dict'> object. This may take some time." of
  every frame built from memory: this engine uploads such a frame into the database itself, as
  one statement, and nothing is distributed.
- `merge_asof` warns that it defaults to pandas before it asks the query compiler, which
  merges in the database or refuses with a coded error.
- `eval` and `query` parse the expression with pandas, which reads each column's dtype as
  `column.values.dtype`: every column named would be fetched (cut at the row-transfer limit,
  with that warning) only for its dtype, which the frame knows without a query.

Frames of other Modin engines keep Modin's notices.

`pandas_call` names a refused operation as the user typed it (`DataFrame.to_dict`,
`Series.dt.strftime`), not by the query-compiler member that Modin asked (`dataframe_to_dict`).
"""

import contextvars
import functools
import sys
import warnings

from modin.config import Engine
from modin.error_message import ErrorMessage
from modin.pandas import dataframe, general, series
import modin.pandas as modin_pandas
from pandas.core.computation import ops

_merging_in_the_database = contextvars.ContextVar("merging_in_the_database", default=False)


def _of_this_engine(obj):
    from marlix.core.query_compiler import DBMSQueryCompiler

    return isinstance(getattr(obj, "_query_compiler", None), DBMSQueryCompiler)


class _WithoutDistributingNotice:
    """A Modin module's `warnings`, less the notice of distributing a frame from memory while
    this engine is Modin's engine: its frames from memory are uploaded, not distributed."""

    def __init__(self, module):
        self._module = module

    def __getattr__(self, name):
        return getattr(self._module, name)

    def warn(self, message, category=None, stacklevel=1, source=None, **kwargs):
        if isinstance(message, str) and message.startswith("Distributing ") and Engine.get() == "Marlix":
            return
        self._module.warn(message, category, stacklevel + 1, source, **kwargs)


def _merge_asof_asked(original):
    @functools.wraps(original)
    def merge_asof(left, right, *args, **kwargs):
        if not _of_this_engine(left):
            return original(left, right, *args, **kwargs)
        token = _merging_in_the_database.set(True)
        try:
            return original(left, right, *args, **kwargs)
        finally:
            _merging_in_the_database.reset(token)

    merge_asof._marlix_guard = True
    return merge_asof


def _default_to_pandas_told(original):
    @functools.wraps(original)
    def default_to_pandas(message="", reason=""):
        if _merging_in_the_database.get():
            return None
        return original(message=message, reason=reason)

    default_to_pandas._marlix_guard = True
    return default_to_pandas


def _dtype_without_fetching(original):
    @functools.wraps(original.fget)
    def term_type(self):
        value = self._value
        # A series' values have its dtype: the frame knows it without a query.
        if isinstance(value, series.Series) and _of_this_engine(value):
            return value.dtype
        return original.fget(self)

    term_type._marlix_guard = True
    return property(term_type)


# --- the pandas call a refusal names -------------------------------------------------------------

# Modin's classes that pandas names otherwise: the accessors are reached from a series or frame.
_PANDAS_OWNER = {
    "DatetimeProperties": "Series.dt",
    "StringMethods": "Series.str",
    "CategoryMethods": "Series.cat",
    "SparseAccessor": "Series.sparse",
    "SparseFrameAccessor": "DataFrame.sparse",
}

# Modin's indexers, by the attribute of the frame or series that gives them.
_INDEXERS = {"_LocIndexer": "loc", "_iLocIndexer": "iloc"}
_SUBSCRIPTS = {"__getitem__": "[...]", "__setitem__": "[...] = ..."}

# The prefixes of Modin's query-compiler members, as the pandas objects they serve: the names
# given when a member is asked directly, with no call of Modin's front end to name.
_MEMBER_PREFIXES = (
    ("dataframe_", "DataFrame."),
    ("df_", "DataFrame."),
    ("series_", "Series."),
    ("dt_", "Series.dt."),
    ("str_", "Series.str."),
    ("cat_", "Series.cat."),
    ("groupby_", "DataFrameGroupBy."),
    ("rolling_", "Rolling."),
    ("expanding_", "Expanding."),
    ("window_", "Window."),
    ("resample_", "Resampler."),
)

_LIBRARIES = frozenset(("modin", "marlix", "pandas", "numpy"))
_NOT_CALLS = frozenset(("__init__", "__getattribute__", "__getattr__", "__new__"))


def _front_end_call(frame):
    """The front end's method that `frame` runs, as pandas names it, or None."""
    owner = frame.f_locals.get("self")
    name = frame.f_code.co_name
    cls = type(owner)
    if owner is None or not cls.__module__.startswith("modin.pandas") or name in _NOT_CALLS:
        return None
    if name.startswith("_") and not (name.startswith("__") and name.endswith("__")):
        return None
    # A wrapper of this engine runs under a name of its own: only a member of the class counts.
    if not hasattr(cls, name):
        return None
    owner_name = _PANDAS_OWNER.get(cls.__name__, cls.__name__)
    indexer = _INDEXERS.get(cls.__name__)
    if indexer is not None:
        owner_name = f"{type(getattr(owner, 'df', None)).__name__}.{indexer}"
    if name in _SUBSCRIPTS:
        return owner_name + _SUBSCRIPTS[name]
    return f"{owner_name}.{name}"


def pandas_call(op):
    """The name of the pandas call that led to the refusal of `op` (a name, or a function or
    query-compiler member with a `__name__`): the call of Modin's front end nearest to the
    user's code, with the one that asked for `op` where they differ."""
    innermost = outermost = None
    frame = sys._getframe(1)
    while frame is not None and frame.f_globals.get("__name__", "").split(".")[0] in _LIBRARIES:
        call = _front_end_call(frame)
        if call is not None:
            innermost = innermost or call
            outermost = call
        frame = frame.f_back
    if outermost is not None:
        return outermost if innermost == outermost else f"{innermost} (in {outermost})"
    if isinstance(op, str):
        name = op
    elif getattr(op, "__module__", "").startswith("pandas") and "<" not in getattr(op, "__qualname__", "<"):
        return op.__qualname__
    else:
        name = getattr(op, "__name__", None)
        if name is None:
            return str(op)
    for prefix, owner in _MEMBER_PREFIXES:
        if name.startswith(prefix):
            return owner + name[len(prefix) :]
    return name


def quiet_false_notices():
    """Install the three, once."""
    for module in (dataframe, series):
        if not isinstance(module.warnings, _WithoutDistributingNotice):
            module.warnings = _WithoutDistributingNotice(warnings)
    for module in (general, modin_pandas):
        if not getattr(module.merge_asof, "_marlix_guard", False):
            module.merge_asof = _merge_asof_asked(module.merge_asof)
    if not getattr(ErrorMessage.default_to_pandas, "_marlix_guard", False):
        ErrorMessage.default_to_pandas = staticmethod(_default_to_pandas_told(ErrorMessage.default_to_pandas))
    if not getattr(ops.Term.type.fget, "_marlix_guard", False):
        ops.Term.type = ops.Term.return_type = _dtype_without_fetching(ops.Term.type)
