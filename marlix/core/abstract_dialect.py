"""The interface of every SQL dialect. The class lives in the C++ extension; concrete
dialects derive from it there and inherit the Python binding of every operation.

`DIALECT_OPERATIONS` is the one list of dialect operations, as the extension gives it: each
operation's name, whether the connection hands it on to its dialect, and its Python
signature."""

import inspect
from typing import NamedTuple

from marlix._sql import AbstractDialect, dialect_operations, fill_map_template

__all__ = ["AbstractDialect", "DIALECT_OPERATIONS", "DialectOperation", "fill_map_template"]


class DialectOperation(NamedTuple):
    name: str
    forwarded: bool  # the connection hands it on to its dialect
    signature: inspect.Signature  # its Python parameters, without the dialect itself


def _parameter(described):
    name = described[0]
    if name.startswith("**"):
        return inspect.Parameter(name[2:], inspect.Parameter.VAR_KEYWORD)
    default = described[1] if len(described) > 1 else inspect.Parameter.empty
    return inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default)


DIALECT_OPERATIONS = {
    name: DialectOperation(name, forwarded, inspect.Signature([_parameter(p) for p in parameters]))
    for name, forwarded, parameters in dialect_operations()
}
