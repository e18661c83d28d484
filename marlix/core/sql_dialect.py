"""The default SQL dialect and the pandas offset conversions every dialect uses.

The dialect is the C++ class `SQLDialect`; the offset functions read the pandas offset here
and leave the mapping from rule code to SQL unit to the extension, which the dialects share.
"""

from marlix import _sql
from marlix._sql import SQLDialect
from marlix.core.error_codes import MarlixError, make_exception

__all__ = [
    "SQLDialect",
    "_pandas_offset_object_to_n_and_sql_unit",
    "_pandas_offset_object_to_seconds",
    "_pandas_start_val_to_end_period",
]


def _read_rule_code(offset, code):
    try:
        return offset.rule_code
    except NotImplementedError:
        raise make_exception(
            NotImplementedError, code, f"Marlix Internal Error: Cannot handle offset rule code {offset}"
        ) from None


def _pandas_offset_object_to_n_and_sql_unit(offset):
    """(offset.n, the SQL unit of its rule code)."""
    _read_rule_code(offset, MarlixError.CANNOT_CONVERT_PANDAS_OFFSET_TO_N_AND_SQL_UNIT_BECAUSE_NO_RULE_CODE)
    return _sql._pandas_offset_object_to_n_and_sql_unit(offset)


def _pandas_offset_object_to_seconds(offset, average_seconds=False):
    """The offset's length in seconds (average lengths of months, quarters and years on request)."""
    _read_rule_code(offset, MarlixError.CANNOT_CONVERT_PANDAS_OFFSET_TO_SECONDS_BECAUSE_NO_RULE_CODE)
    return _sql._pandas_offset_object_to_seconds(offset, bool(average_seconds))


def _pandas_start_val_to_end_period(start_val, unit):
    """The last day of the week, month, quarter or year holding `start_val`, at its time of day."""
    return _sql._pandas_start_val_to_end_period(start_val, unit)
