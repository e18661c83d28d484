"""How Python values, dtypes and offsets are described to the SQL dialects.

The extension reads plain values (None, bool, int, float, str, bytes, lists, tuples and
dicts) itself and asks this module about everything else. Each answer is a tagged tuple
of plain values; an object of a kind the dialects cannot use is described as "opaque",
and a dialect that would have to write it refuses it with a coded error.
"""

import datetime
import functools
import re
from collections.abc import Mapping

import numpy as np
import pandas
from pandas.api.extensions import ExtensionDtype
from pandas.api.types import CategoricalDtype, DatetimeTZDtype, pandas_dtype
from pandas.tseries.offsets import BaseOffset, Tick

from marlix.core.common import holds_booleans_as_objects, holds_fractions_as_objects
from marlix.core.error_codes import MarlixError, make_exception

_EPOCH_DATE = datetime.date(1970, 1, 1)
_OPERATION_ENUMS = ("MAP_FUNCTION", "CUMULATIVE_FUNCTIONS", "REDUCE_FUNCTION", "APPLY_FUNCTION", "GROUPBY_FUNCTIONS")


def _timestamp_parts(ts):
    tz = "" if ts.tz is None else str(ts.tz)
    wall = ts.value if ts.tz is None else ts.tz_localize(None).value
    return ("timestamp", ts.value, wall, tz, str(ts))


def _is_dtype_like(obj):
    return isinstance(obj, (np.dtype, ExtensionDtype)) or (isinstance(obj, type) and issubclass(obj, np.generic))


def to_value_parts(obj):
    """Describe a value that is not a plain Python value."""
    if obj is pandas.NaT:
        return ("null", "NaT")
    if obj is pandas.NA:
        return ("null", "NA")
    if isinstance(obj, np.generic):
        if isinstance(obj, np.datetime64):
            return ("null", "NaT") if np.isnat(obj) else _timestamp_parts(pandas.Timestamp(obj))
        if isinstance(obj, np.timedelta64):
            if np.isnat(obj):
                return ("null", "NaT")
            td = pandas.Timedelta(obj)
            return ("timedelta", td.value, str(td))
        if isinstance(obj, np.bool_):
            return ("plain", bool(obj))
        if isinstance(obj, np.integer):
            return ("plain", int(obj))
        if isinstance(obj, np.floating):
            # float32 and float16 keep the short text NumPy shows for them.
            return ("plain", float(obj) if isinstance(obj, np.float64) else float(str(obj)))
        if isinstance(obj, (np.str_, np.bytes_)):
            return ("plain", obj.item())
        return ("opaque",)
    if isinstance(obj, datetime.datetime):
        return _timestamp_parts(pandas.Timestamp(obj))
    if isinstance(obj, datetime.date):
        return ("date", (obj - _EPOCH_DATE).days, obj.isoformat())
    if isinstance(obj, datetime.timedelta):
        td = pandas.Timedelta(obj)
        return ("timedelta", td.value, str(td))
    if isinstance(obj, pandas.Interval):
        return ("interval", obj.left, obj.right, obj.closed, str(obj))
    if isinstance(obj, re.Pattern):
        pattern = obj.pattern if isinstance(obj.pattern, str) else obj.pattern.decode("utf-8", "replace")
        return ("regex", pattern, int(obj.flags))
    if type(obj).__name__ in _OPERATION_ENUMS and type(obj).__module__ == "marlix.core.common":
        return ("function",)
    if _is_dtype_like(obj):
        return ("dtype", to_dtype_parts(obj))
    if isinstance(obj, BaseOffset):
        return ("offset", to_offset_parts(obj))
    if isinstance(obj, (np.ndarray, pandas.Series, pandas.Index, pandas.Categorical, set, frozenset, range)):
        return ("list", list(obj), False)
    if isinstance(obj, Mapping):
        return ("mapping", list(obj.keys()), list(obj.values()))
    return ("opaque",)


def from_value_parts(parts):
    """The Python value for a value the extension hands back."""
    tag = parts[0]
    if tag == "null":
        return {"None": None, "NaN": np.nan, "NaT": pandas.NaT, "NA": pandas.NA}[parts[1]]
    if tag == "timestamp":
        return pandas.Timestamp(parts[1], tz=parts[2] or None)
    if tag == "timedelta":
        return pandas.Timedelta(parts[1])
    if tag == "date":
        return _EPOCH_DATE + datetime.timedelta(days=parts[1])
    raise make_exception(ValueError, MarlixError.MODEL_UNKNOWN_VALUE_TAG, f"unknown value tag {tag!r}")


_INVALID_DTYPE = ("", "O", 0, "", "", False, False, False, "")


def _dtype_parts_uncached(obj):
    try:
        dtype = pandas_dtype(obj)
    except (TypeError, ValueError):
        return (str(obj),) + _INVALID_DTYPE[1:]
    unit = ""
    tz = ""
    if isinstance(dtype, DatetimeTZDtype):
        unit, tz = dtype.unit, str(dtype.tz)
    elif isinstance(dtype, np.dtype) and dtype.kind in "mM":
        unit = np.datetime_data(dtype)[0]
    is_categorical = isinstance(dtype, CategoricalDtype)
    categories_dtype = ""
    if is_categorical and dtype.categories is not None:
        categories_dtype = str(dtype.categories.dtype)
    itemsize = dtype.itemsize if isinstance(dtype, np.dtype) else 0
    return (
        str(dtype),
        dtype.kind,
        int(itemsize),
        unit,
        tz,
        is_categorical,
        isinstance(dtype, ExtensionDtype),
        True,
        categories_dtype,
    )


@functools.lru_cache(maxsize=1024)
def _dtype_parts_cached(obj):
    return _dtype_parts_uncached(obj)


def to_dtype_parts(obj):
    """(name, kind, itemsize, unit, tz, is_categorical, is_extension, valid, categories_dtype)"""
    if isinstance(obj, CategoricalDtype):
        # Categoricals hash by their categories; describe them afresh.
        return _dtype_parts_uncached(obj)
    if holds_booleans_as_objects(obj):
        # Booleans that pandas holds as objects for their missing values: the database holds
        # a boolean column, and SQL is written for one.
        return _dtype_parts_cached(np.dtype(bool))
    if holds_fractions_as_objects(obj):
        return _dtype_parts_cached(np.dtype(float))
    try:
        return _dtype_parts_cached(obj)
    except TypeError:  # unhashable
        return _dtype_parts_uncached(obj)


def to_offset_parts(offset):
    """(n, rule_code or None, freqstr, text, type name, is_tick, nanos)"""
    if not isinstance(offset, BaseOffset):
        try:
            offset = pandas.tseries.frequencies.to_offset(offset)
        except (TypeError, ValueError):
            return (1, None, str(offset), str(offset), type(offset).__name__, False, 0)
    try:
        rule_code = offset.rule_code
    except NotImplementedError:
        rule_code = None
    try:
        freqstr = offset.freqstr
    except NotImplementedError:
        freqstr = str(offset)
    is_tick = isinstance(offset, Tick)
    nanos = int(offset.nanos) if is_tick else 0
    return (int(offset.n), rule_code, freqstr, str(offset), type(offset).__name__, is_tick, nanos)


_NO_VALUE = object()


def pandas_query_tokens(query, local_dict, global_dict, column_name_mapper):
    """Split a pandas query expression for the dialect, with what only Python can know.

    Returns, per token of pandas' own tokenizer: (kind, text, database name of the text,
    whether it is a literal, the literal's value, whether a variable of that name exists,
    the variable's value). The dialect decides what each token becomes in SQL.
    """
    import ast
    import tokenize as py_tokenize

    from pandas.core.computation.parsing import BACKTICK_QUOTED_STRING, tokenize_string

    try:
        split = list(tokenize_string(query))
    except (py_tokenize.TokenError, SyntaxError) as error:
        # Python's tokenizer stops at a bracket left open or a text left unquoted.
        from marlix.core.error_codes import MarlixError, make_exception

        raise make_exception(
            ValueError, MarlixError.PANDAS_QUERY_INCOMPLETE, "query() needs a complete condition"
        ) from error
    tokens = []
    for kind, text in split:
        kind_name = "BACKTICK" if kind == BACKTICK_QUOTED_STRING else py_tokenize.tok_name.get(kind, str(kind))
        literal = _NO_VALUE
        if kind_name in ("STRING", "NUMBER"):
            literal = ast.literal_eval(text)
        variable = _NO_VALUE
        if kind_name == "NAME":
            if local_dict is not None and text in local_dict:
                variable = local_dict[text]
            elif global_dict is not None and text in global_dict:
                variable = global_dict[text]
        db_name = column_name_mapper.get_db_name_from_df_name(text) if text.strip() else text
        tokens.append(
            (
                kind_name,
                text,
                str(db_name),
                literal is not _NO_VALUE,
                None if literal is _NO_VALUE else literal,
                variable is not _NO_VALUE,
                None if variable is _NO_VALUE else variable,
            )
        )
    return tokens
