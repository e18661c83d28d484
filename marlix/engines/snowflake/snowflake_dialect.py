"""The SQL dialect of Snowflake (the C++ class of the extension), and the regular-expression
parameter letters its string functions take (`_regex_params`)."""

import base64
import pickle

from marlix._sql import _regex_params, snowflake_dialect

__all__ = ["snowflake_dialect", "_regex_params", "pickled_arguments"]


def pickled_arguments(func_args=(), func_kwargs=None):
    """The extra arguments of a user function as the dialect's function body takes them: base64
    text of the pickle of the pair (args, kwargs). Protocol 4 loads in every Python from 3.8."""
    payload = (tuple(func_args or ()), dict(func_kwargs or {}))
    return base64.b64encode(pickle.dumps(payload, protocol=4)).decode("ascii")
