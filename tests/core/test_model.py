"""How Python values, dtypes and offsets arrive on the C++ side."""

import datetime
import random
import re
import struct

import numpy as np
import pandas
import pytest

from marlix import _sql
from marlix.core.common import MAP_FUNCTION


@pytest.mark.parametrize(
    "value, kind, text",
    [
        (None, "NoneType", "None"),
        (np.nan, "float", "nan"),
        (pandas.NaT, "NaTType", "NaT"),
        (pandas.NA, "NAType", "<NA>"),
        (True, "bool", "True"),
        (np.bool_(False), "bool", "False"),
        (2**63 - 1, "int", str(2**63 - 1)),
        (2**64 - 1, "int", str(2**64 - 1)),
        (np.int32(-5), "int", "-5"),
        (np.uint64(2**64 - 1), "int", str(2**64 - 1)),
        (0.1, "float", "0.1"),
        (np.float32(0.1), "float", "0.1"),
        ("O'Brien \\ é\n", "str", "O'Brien \\ é\n"),
        (b"\x00x", "bytes", "b'\\x00x'"),
        ([1, "a", None], "list", "[1, 'a', None]"),
        ((1,), "tuple", "(1,)"),
        ({"a": 1.5}, "dict", "{'a': 1.5}"),
        (datetime.date(2021, 3, 4), "date", "2021-03-04"),
        (pandas.Timestamp("2021-03-04 05:06:07.89", tz="Europe/Paris"), "Timestamp", "2021-03-04 05:06:07.890000+01:00"),
        (np.datetime64("2020-01-01T00:00:00.000000001"), "Timestamp", "2020-01-01 00:00:00.000000001"),
        (np.datetime64("NaT"), "NaTType", "NaT"),
        (pandas.Timedelta("1d2h"), "Timedelta", "1 days 02:00:00"),
        (pandas.Interval(0.0, 1.0), "Interval", "(0.0, 1.0]"),
        (np.array([1, 2]), "list", "[1, 2]"),
        (pandas.Series(["a"]), "list", "['a']"),
        (MAP_FUNCTION.str_lower, "MAP_FUNCTION", "MAP_FUNCTION.str_lower"),
        (re.compile("a+"), "Pattern", "re.compile('a+')"),
        (pandas.Timestamp, "type", "Timestamp"),
    ],
)
def test_values_arrive_as_pandas_sees_them(value, kind, text):
    assert _sql._describe_value(value) == (kind, text)


@pytest.mark.parametrize("value", [object(), lambda x: x, 2**64, 1 + 2j, [1, object()], {"k": object()}])
def test_values_sql_cannot_hold_are_refused_with_a_code(value):
    with pytest.raises(TypeError, match=r"\[MARLIX-400041\]$"):
        _sql._check_value(value)


@pytest.mark.parametrize("value", [None, 1, 0.5, "x", [1, "a"], pandas.Timestamp("2020-01-01"), pandas.NaT])
def test_writable_values_pass(value):
    _sql._check_value(value)


@pytest.mark.parametrize(
    "dtype, expected",
    [
        ("int64", ("int64", "i", "", "", False, True)),
        (np.int32, ("int32", "i", "", "", False, True)),
        (np.dtype("float32"), ("float32", "f", "", "", False, True)),
        ("datetime64[us]", ("datetime64[us]", "M", "us", "", False, True)),
        (pandas.DatetimeTZDtype(tz="Europe/Paris"), ("datetime64[ns, Europe/Paris]", "M", "ns", "Europe/Paris", False, True)),
        ("category", ("category", "O", "", "", True, True)),
        ("Int64", ("Int64", "i", "", "", False, True)),
        ("object", ("object", "O", "", "", False, True)),
    ],
)
def test_dtypes(dtype, expected):
    assert _sql._describe_dtype(dtype) == expected


@pytest.mark.parametrize("dtype", ["no such type", object()])
def test_unknown_dtypes_are_refused_with_a_code(dtype):
    with pytest.raises(TypeError, match=r"\[MARLIX-400041\]$"):
        _sql._check_dtype(dtype)


@pytest.mark.parametrize(
    "offset, expected",
    [
        (pandas.offsets.Week(2, weekday=2), (2, "W-WED", "2W-WED", False, 0)),
        (pandas.offsets.MonthEnd(), (1, "M", "M", False, 0)),
        (pandas.offsets.Hour(3), (3, "H", "3H", True, 3 * 3600 * 10**9)),
        (pandas.DateOffset(days=1), (1, None, "<DateOffset: days=1>", False, 0)),
    ],
)
def test_offsets(offset, expected):
    assert _sql._describe_offset(offset) == expected


def _random_doubles(count):
    rng = random.Random(7)
    for _ in range(count):
        yield struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]


def test_float_text_is_python_repr():
    special = [0.0, -0.0, 1.0, 0.1, 1e-4, 1e-5, 1.5e-5, 123456789.0, 1e15, 1e16, 1.5e16, 9.999999999999999e15,
               2.0**62, 5e-324, 1.7976931348623157e308, float("inf"), float("-inf"), float("nan"), 100000.0]
    for value in special + list(_random_doubles(3000)):
        assert _sql.py_float_repr(value) == repr(value), value
