"""Modin's front end computes some pandas functions itself, on a local pandas copy of the
frame, without asking the query compiler. For frames of this engine that copy would be a
sample cut at the row-transfer limit, so each such path refuses instead, with the same
message as every other function this engine lacks.

Frames of other Modin engines keep Modin's behaviour: the guard looks at the query compiler.
"""

import functools

from modin.pandas import accessor, base, groupby, series_utils

from marlix.core.error_codes import MarlixError, make_exception

# The classes whose `_default_to_pandas` runs pandas locally, with how each finds its frame's
# query compiler.
_FALLBACKS = (
    (base.BasePandasDataset, lambda obj: obj._query_compiler),
    (groupby.DataFrameGroupBy, lambda obj: obj._query_compiler),
    (series_utils.CategoryMethods, lambda obj: obj._query_compiler),
    (series_utils.StringMethods, lambda obj: obj._query_compiler),
    (accessor.BaseSparseAccessor, lambda obj: obj._parent._query_compiler),
)


def _function_name(op):
    if isinstance(op, str):
        return op
    return getattr(op, "__name__", type(op).__name__)


def _guarded(original, query_compiler_of):
    @functools.wraps(original)
    def _default_to_pandas(self, op, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(query_compiler_of(self), DBMSQueryCompiler):
            raise make_exception(
                NotImplementedError,
                MarlixError.QUERY_COMPILER_DEFAULT_TO_PANDAS,
                f"The pandas function {_function_name(op)} has not been implemented yet",
            )
        return original(self, op, *args, **kwargs)

    _default_to_pandas._marlix_guard = True
    return _default_to_pandas


def close_frontend_fallbacks():
    """Install the guard once on every Modin class that would compute in pandas."""
    for cls, query_compiler_of in _FALLBACKS:
        original = cls.__dict__["_default_to_pandas"]
        if not getattr(original, "_marlix_guard", False):
            cls._default_to_pandas = _guarded(original, query_compiler_of)
