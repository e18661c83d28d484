"""Node-SQL operations of the base connection that are not built yet.

Each raises the coded not-implemented error, so that an engine connection can be made and
everything already built works. The topic mixins that build these operations stand ahead of
this one in `SQLConnection`'s bases; when one lands, its name leaves the list below.
"""

from marlix.core.error_codes import MarlixError, make_exception

UNBUILT_OPERATIONS = ()


def _unbuilt(name):
    def operation(self, *args, **kwargs):
        raise make_exception(
            NotImplementedError,
            MarlixError.CONNECTION_OPERATION_NOT_IMPLEMENTED,
            f"Marlix Internal Error: {type(self).__name__}.{name} is not implemented yet",
        )

    operation.__name__ = operation.__qualname__ = name
    return operation


class UnbuiltNodeSQLMixin:
    pass


for _name in UNBUILT_OPERATIONS:
    setattr(UnbuiltNodeSQLMixin, _name, _unbuilt(_name))
