"""Placeholders for operations whose topic is not built yet.

Each placeholder refuses with the not-implemented error, so that a caller never gets an
AttributeError or a silent local computation in their place.
"""

from marlix.core.error_codes import MarlixError, make_exception


def not_built(name):
    """An operation called `name` that refuses every call until it is written."""

    def operation(self, *args, **kwargs):
        raise make_exception(
            NotImplementedError,
            MarlixError.QUERY_COMPILER_DEFAULT_TO_PANDAS,
            f"The pandas function {name} has not been implemented yet",
        )

    operation.__name__ = name
    operation.__qualname__ = name
    operation._marlix_not_built = True
    return operation
