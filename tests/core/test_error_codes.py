import importlib.util
import pathlib

import pandas
import pytest

from marlix import _sql
from marlix.core import error_codes
from marlix.core.error_codes import MarlixError, make_exception


def test_table_shape_and_order():
    members = list(MarlixError)
    assert members[0].name == "BIGQUERY_CUT_BINS_LESS_THAN_2" and members[0].value == "100001"
    families = [m.value[0] for m in members]
    # every code is six lower-case hex characters, ascending, unique
    codes = [int(m.value, 16) for m in members]
    assert codes == sorted(codes) and len(set(codes)) == len(codes)
    assert {f: families.count(f) for f in "12345"}["5"] >= 10
    assert families.count("1") >= 258 and families.count("2") >= 76 and families.count("3") >= 19
    assert MarlixError.MARLIX_DIALECT_NOT_SET.value == "500015"


@pytest.mark.parametrize(
    "name, code",
    [
        ("CUT_INF", "400035"),
        ("MASK_WITH_COND_AS_BOOL_NOT_IMPLEMENTED", "1000ff"),
        ("BIGQUERY_MASK_NOT_IMPLEMENTED", "100100"),
        ("BIGQUERY_FILLNA_INVALID_METHOD", "200009"),
        ("DATAFRAME_MASK_WITH_ROW_LABELS_AND_ROW_POSITIONS", "200010"),
        ("UNKNOWN_ROLLING_KWARGS", "200069"),
        ("BIGQUERY_CANNOT_DESERIALIZE_JSON_OBJECT", "20006a"),
        ("POSTGRES_CREATE_TABLE_FAILED", "30000f"),
        ("SNOWFLAKE_RUN_QUERY_TIMED_OUT", "300010"),
        ("RESAMPLE_OLHC_DATAFRAME_NOT_IMPLEMENTED", None),
        ("BINARY_OP_WITH_OFFSET_SCALAR_NOT_CONVERTABLE_TO_NANOSECONDS", None),
    ],
)
def test_known_members(name, code):
    member = MarlixError[name]
    assert code is None or member.value == code


@pytest.mark.parametrize(
    "call",
    [
        lambda: make_exception(NotImplementedError, MarlixError.CUT_BINS_LESS_THAN_2_NOT_SUPPORTED, "cut() does not support bins < 2"),
        lambda: make_exception(NotImplementedError, MarlixError.CUT_BINS_LESS_THAN_2_NOT_SUPPORTED, message="cut() does not support bins < 2"),
        lambda: make_exception(
            exception_class=NotImplementedError,
            code=MarlixError.CUT_BINS_LESS_THAN_2_NOT_SUPPORTED,
            message="cut() does not support bins < 2",
        ),
    ],
)
def test_make_exception_call_forms(call):
    exc = call()
    assert type(exc) is NotImplementedError
    assert str(exc) == "cut() does not support bins < 2 [MARLIX-1000ed]"


@pytest.mark.parametrize(
    "exception_class, message, text",
    [
        (ValueError, "", " [MARLIX-400035]"),
        (KeyError, None, "'None [MARLIX-400035]'"),
        (TypeError, 12, "12 [MARLIX-400035]"),
        (pandas.errors.DataError, "No numeric types", "No numeric types [MARLIX-400035]"),
    ],
)
def test_make_exception_message_forms(exception_class, message, text):
    exc = make_exception(exception_class, MarlixError.CUT_INF, message)
    assert type(exc) is exception_class and str(exc) == text


@pytest.mark.parametrize(
    "kind, python_class",
    [
        ("NotImplementedError", NotImplementedError),
        ("ValueError", ValueError),
        ("KeyError", KeyError),
        ("DataError", pandas.errors.DataError),
        ("AssertionError", AssertionError),
    ],
)
def test_error_raised_in_cpp_reads_like_make_exception(kind, python_class):
    with pytest.raises(python_class) as info:
        _sql._raise_coded(kind, "CUT_INF", "bad bins")
    assert type(info.value) is python_class
    assert info.value.args == make_exception(python_class, MarlixError.CUT_INF, "bad bins").args


def test_error_raised_in_cpp_carries_its_cause():
    with pytest.raises(ValueError) as info:
        _sql._raise_coded("ValueError", "CUT_INF", "outer", "KeyError", "inner")
    assert isinstance(info.value.__cause__, KeyError)


def _load_with_table(monkeypatch, rows):
    monkeypatch.setattr(_sql, "error_code_table", lambda: rows)
    path = pathlib.Path(error_codes.__file__)
    spec = importlib.util.spec_from_file_location("marlix_error_codes_probe", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("bad_code", ["10001", "1000001", "10000A", "10000g"])
def test_load_refuses_a_malformed_code(monkeypatch, bad_code):
    with pytest.raises(AssertionError) as info:
        _load_with_table(monkeypatch, [("A", "100001"), ("B", bad_code)])
    assert str(info.value) == ""


def test_load_refuses_a_shared_code(monkeypatch):
    with pytest.raises(ValueError, match="duplicate"):
        _load_with_table(monkeypatch, [("A", "100001"), ("B", "100001")])
