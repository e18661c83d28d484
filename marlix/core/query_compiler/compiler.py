"""`DBMSQueryCompiler`, put together from its topic mixins.

Modin logs the calls of a query compiler by wrapping the members of its class body (the
usage telemetry counts those lines), so the mixins' members are entered into the class
itself once it is built. Patch `DBMSQueryCompiler`, not a mixin, to replace a member.
"""

from types import FunctionType

from modin.core.storage_formats.base.query_compiler import BaseQueryCompiler
from modin.logging import enable_logging

from marlix.core.query_compiler.binary_operators import BinaryOperatorsMixin
from marlix.core.query_compiler.casting import CastingMixin
from marlix.core.query_compiler.conversion import ConversionMixin
from marlix.core.query_compiler.datetimes import DatetimesMixin
from marlix.core.query_compiler.groupby import GroupbyMixin, ResampleMixin
from marlix.core.query_compiler.labels import LabelsMixin
from marlix.core.query_compiler.map_reduce import MapReduceMixin
from marlix.core.query_compiler.membership import MembershipMixin
from marlix.core.query_compiler.missing_values import MissingValuesMixin
from marlix.core.query_compiler.modin_refusals import RefusedModinDefaults
from marlix.core.query_compiler.other_operations import OtherOperationsMixin
from marlix.core.query_compiler.reductions import ReductionsMixin
from marlix.core.query_compiler.reshaping import ReshapingMixin
from marlix.core.query_compiler.selection import SelectionMixin
from marlix.core.query_compiler.shaping import ShapingMixin
from marlix.core.query_compiler.sorting import SortingMixin
from marlix.core.query_compiler.strings import StringsMixin
from marlix.core.query_compiler.typed_objects import refusing_typed_objects
from marlix.core.query_compiler.windows import WindowsMixin


class DBMSQueryCompiler(
    LabelsMixin,
    ConversionMixin,
    SelectionMixin,
    SortingMixin,
    CastingMixin,
    MapReduceMixin,
    ReductionsMixin,
    BinaryOperatorsMixin,
    StringsMixin,
    DatetimesMixin,
    GroupbyMixin,
    ResampleMixin,
    WindowsMixin,
    OtherOperationsMixin,
    ReshapingMixin,
    MembershipMixin,
    MissingValuesMixin,
    ShapingMixin,
    RefusedModinDefaults,
    BaseQueryCompiler,
):
    # Modin's frontend avoids row counts and label checks for lazy compilers.
    lazy_execution = True


def _enter_mixin_members(cls):
    # Each name takes the member that the method resolution order would find, wrapped as
    # Modin wraps a class body: once per function object, so aliases stay one object.
    wrapped = {}
    for base in cls.__mro__[1 : cls.__mro__.index(BaseQueryCompiler)]:
        for name, member in vars(base).items():
            if name in vars(cls) or not isinstance(member, (FunctionType, classmethod, staticmethod)):
                continue
            if member not in wrapped:
                checked = refusing_typed_objects(name, member) if isinstance(member, FunctionType) else member
                wrapped[member] = enable_logging(cls._modin_logging_layer, f"{cls.__name__}.{name}")(checked)
            setattr(cls, name, wrapped[member])


_enter_mixin_members(DBMSQueryCompiler)
