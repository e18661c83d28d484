"""Error codes and the factory that builds every coded exception.

The table of codes lives once, in the C++ extension, so that errors raised by the SQL
dialects and errors raised here carry the same codes.
"""

from enum import Enum, unique

from marlix import _sql

MarlixError = unique(Enum("MarlixError", _sql.error_code_table(), module=__name__, qualname="MarlixError"))

for _member in MarlixError:
    assert len(_member.value) == 6 and all(c in "0123456789abcdef" for c in _member.value)
del _member


def make_exception(exception_class, code, message):
    """Return (not raise) an `exception_class` whose text is the message and the code."""
    return exception_class(f"{message} [MARLIX-{code.value}]")


class SettingTypeError(RuntimeError, TypeError):
    """A setting of the wrong type. It stays the runtime error that `configure` has always
    raised, and is the TypeError that a caller checking the type of an argument catches."""


class SettingValueError(RuntimeError, ValueError):
    """A setting of the right type and a value out of its range; a runtime error as well."""
