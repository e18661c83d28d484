import datetime
import os
import subprocess
import sys

import numpy as np
import pandas
import pytest

from marlix import _sql
from marlix.core import common
from marlix.core.common import (
    GROUPBY_FUNCTIONS,
    MAP_FUNCTION,
    ByParams,
    MapFunction,
    copying_cache,
    generate_column_name_from_value,
    groupby_function_to_reduce_enum,
)


def _limits_in_fresh_interpreter(**env):
    code = (
        "from marlix.core import common as c;"
        "print(c.__ROWID_VALUE_SIZE_TO_MATERIALIZE__, c.__SQL_QUERY_LEN_LIMIT__)"
    )
    clean = {k: v for k, v in os.environ.items() if k not in ("ROWID_VALUE_SIZE_TO_MATERIALIZE", "SQL_QUERY_LEN_LIMIT")}
    return subprocess.run([sys.executable, "-c", code], env={**clean, **env}, capture_output=True, text=True)


@pytest.mark.parametrize(
    "env, expected",
    [
        ({}, "2000 800000"),
        ({"ROWID_VALUE_SIZE_TO_MATERIALIZE": " 1500 ", "SQL_QUERY_LEN_LIMIT": "-3"}, "1500 -3"),
        ({"ROWID_VALUE_SIZE_TO_MATERIALIZE": ""}, ValueError),
        ({"SQL_QUERY_LEN_LIMIT": "2000.0"}, ValueError),
        ({"SQL_QUERY_LEN_LIMIT": "2e3"}, ValueError),
    ],
)
def test_limits_are_read_once_at_load(env, expected):
    result = _limits_in_fresh_interpreter(**env)
    if expected is ValueError:
        assert result.returncode != 0 and "ValueError" in result.stderr
    else:
        assert result.stdout.split() == expected.split(), result.stderr


def test_execution_configuration_round_trip():
    saved = common.get_execution_configuration()
    try:
        config = common.ExecutionConfiguration(10000, True, 600, None, False)
        common.set_execution_configuration(config)
        assert common.get_execution_configuration() is config
        common.set_execution_configuration(None)
        assert common.get_execution_configuration() is None
        with pytest.raises(TypeError):
            common.ExecutionConfiguration(10000, True, 600, None)
    finally:
        common.set_execution_configuration(saved)


def test_enumerations_follow_the_extension():
    for enum in (common.MAP_FUNCTION, common.CUMULATIVE_FUNCTIONS, common.REDUCE_FUNCTION, common.APPLY_FUNCTION,
                 common.GROUPBY_FUNCTIONS):
        assert [m.name for m in enum] == _sql.enum_members(enum.__name__)
        assert [m.value for m in enum] == list(range(1, len(enum) + 1))
    assert [len(e) for e in (common.MAP_FUNCTION, common.CUMULATIVE_FUNCTIONS, common.REDUCE_FUNCTION,
                             common.APPLY_FUNCTION, common.GROUPBY_FUNCTIONS)] == [79, 4, 25, 3, 37]
    assert common.MAP_FUNCTION.str_wrap.value == 68 and common.GROUPBY_FUNCTIONS.IDXMIN.value == 37
    assert common.REDUCE_FUNCTION.SUM != common.CUMULATIVE_FUNCTIONS.SUM != common.GROUPBY_FUNCTIONS.SUM
    assert common.groupby_func_str_to_enum["pct_change"] is GROUPBY_FUNCTIONS.PCT_CHANGE
    assert "kurt" not in common.groupby_func_str_to_enum and "SUM" not in common.groupby_func_str_to_enum


def sum(values):  # noqa: A001 - a user function that happens to share the built-in's name
    return 0


@pytest.mark.parametrize(
    "func, expected",
    [
        ("sum", GROUPBY_FUNCTIONS.SUM),
        (np.sum, GROUPBY_FUNCTIONS.SUM),
        (__builtins__["sum"] if isinstance(__builtins__, dict) else __builtins__.sum, GROUPBY_FUNCTIONS.SUM),
        (sum, GROUPBY_FUNCTIONS.SUM),
        (np.max, GROUPBY_FUNCTIONS.MAX),
        (np.min, GROUPBY_FUNCTIONS.MIN),
        (np.nanmean, GROUPBY_FUNCTIONS.MEAN),
        ("pct_change", GROUPBY_FUNCTIONS.PCT_CHANGE),
        (lambda x: x, (NotImplementedError, "100013", "<lambda>")),
        (5, (TypeError, "400000", "int object is not callable")),
        (None, (TypeError, "400000", "NoneType object is not callable")),
        (GROUPBY_FUNCTIONS.SUM, (TypeError, "400000", "GROUPBY_FUNCTIONS object")),
        ("SUM", (AttributeError, "400001", "'SUM' is not a valid function")),
        ("noop", (AttributeError, "400001", "'noop'")),
        ("ohlc", (NotImplementedError, "100014", "'ohlc' is not implemented yet")),
    ],
)
def test_groupby_function_to_reduce_enum(func, expected):
    if isinstance(expected, tuple):
        kind, code, text = expected
        with pytest.raises(kind) as info:
            groupby_function_to_reduce_enum(func)
        assert f"[MARLIX-{code}]" in str(info.value) and text in str(info.value)
    else:
        assert groupby_function_to_reduce_enum(func) is expected


def test_map_function_hands_over_its_own_list():
    calls = []

    class Conn:
        def generate_map_function(self, function, params_list):
            calls.append((function, params_list))
            return "SQL"

    params = ["{0}"]
    record = MapFunction(MAP_FUNCTION.str_lower, params)
    assert record._return_type == "object"
    params.append(",")
    assert record.generate_sql(Conn()) == "SQL"
    assert calls[0][0] is MAP_FUNCTION.str_lower and calls[0][1] is params and params == ["{0}", ","]


def test_by_params_columns():
    class Key:
        columns = ["a", "b"]

    by_map = {Key(): {"graft_predicates": True}, pandas.Grouper(key="d"): {}, pandas.Grouper(freq="D"): {}}
    by = ByParams(by_map)
    assert by.columns == ["a", "b", "d", None]
    by_map[pandas.Grouper(key="e")] = {}
    assert by.columns == ["a", "b", "d", None] and by.get_map() is by_map
    assert ByParams({}).columns == []


@pytest.mark.parametrize(
    "value, source, expected",
    [
        (None, None, "na"),
        (None, "col", "col_na"),
        (datetime.date(2021, 3, 4), None, "2021-03-04 00:00:00"),
        (datetime.datetime(2021, 3, 4, 5, 6, 7, 890000), None, "2021-03-04 05:06:07"),
        (pandas.Timestamp("2021-03-04 05:06:07.5", tz="UTC"), None, "2021-03-04 05:06:07"),
        ("abc", None, "abc"),
        ("", None, ""),
        ("abc", "", "_abc"),
        (7, 0, "0_7"),
        (2.5, None, "2.5"),
        (True, None, "True"),
        (float("nan"), None, "nan"),
    ],
)
def test_generate_column_name_from_value(value, source, expected):
    assert generate_column_name_from_value(value, source) == expected


def test_copying_cache_copies_and_retries():
    runs = []

    @copying_cache
    def fetch(key, fail=False):
        """docs"""
        runs.append(key)
        if fail:
            raise RuntimeError("boom")
        return {"rows": [key]}

    first, second = fetch(1), fetch(1)
    assert first == second and first is not second and runs == [1]
    first["rows"].append(2)
    assert fetch(1) == {"rows": [1]}
    fetch(key=1)
    assert runs == [1, 1]  # a keyword call is its own entry
    for _ in range(2):
        with pytest.raises(RuntimeError):
            fetch(2, fail=True)
    assert runs == [1, 1, 2, 2]
    with pytest.raises(TypeError):
        fetch([1])
    assert fetch.__name__ == "fetch" and fetch.__doc__ == "docs" and fetch.__wrapped__ is not None
