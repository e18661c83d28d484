"""Datetime and time-zone maps of the query compiler."""

from enum import Enum, auto


class _TzConvertOrLocalize(Enum):
    CONVERT = auto()
    LOCALIZE = auto()


class DatetimesMixin:
    pass
