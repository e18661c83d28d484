"""Casting, clipping, replacing and filling operations of the query compiler, and the type
helpers they reason with."""

import numpy as np
from pandas.api.types import (
    is_bool_dtype,
    is_categorical_dtype,
    is_datetime64_dtype,
    is_list_like,
    is_string_dtype,
)
from pandas.core.dtypes.common import is_float_dtype, is_integer_dtype, is_numeric_dtype


def _get_types(values):
    """The NumPy dtype of each value (nested lists give nested lists)."""
    return [_get_types(x) if is_list_like(x) else np.dtype(type(x)) for x in values]


def _generalize_types(types, use_num=True):
    """Each dtype folded into its generalised name: "date", "str", "bool", "category", then
    "num" (or "int" and "float" without `use_num`); a dtype of none of these stays as it was.
    Nested lists give nested lists."""
    rules = [
        ("date", is_datetime64_dtype),
        ("str", lambda x: is_string_dtype(x) and not is_datetime64_dtype(x)),
        ("bool", is_bool_dtype),
        ("category", is_categorical_dtype),
    ]
    if use_num:
        rules.append(("num", lambda x: is_numeric_dtype(x) and not is_bool_dtype(x)))
    else:
        rules.append(("int", lambda x: is_integer_dtype(x) and not is_bool_dtype(x)))
        rules.append(("float", lambda x: is_float_dtype(x) and not is_bool_dtype(x)))
    result = []
    for x in types:
        if is_list_like(x):
            result.append(_generalize_types(x, use_num))
            continue
        # A name given by an earlier rule is no dtype name: later rules leave it alone.
        result.append(next((name for name, matches in rules if matches(x)), x))
    return result


class CastingMixin:
    pass
