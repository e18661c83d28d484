"""`DBMSQueryCompiler`, put together from its topic mixins."""

from modin.core.storage_formats.base.query_compiler import BaseQueryCompiler

from marlix.core.query_compiler.binary_operators import BinaryOperatorsMixin
from marlix.core.query_compiler.casting import CastingMixin
from marlix.core.query_compiler.conversion import ConversionMixin
from marlix.core.query_compiler.groupby import GroupbyMixin
from marlix.core.query_compiler.labels import LabelsMixin
from marlix.core.query_compiler.modin_refusals import RefusedModinDefaults
from marlix.core.query_compiler.other_operations import OtherOperationsMixin
from marlix.core.query_compiler.reductions import ReductionsMixin
from marlix.core.query_compiler.row_column_selection import RowColumnSelectionMixin
from marlix.core.query_compiler.selection import SelectionMixin
from marlix.core.query_compiler.strings_datetimes import StringsDatetimesMixin
from marlix.core.query_compiler.windows import WindowsMixin


class DBMSQueryCompiler(
    LabelsMixin,
    ConversionMixin,
    RowColumnSelectionMixin,
    SelectionMixin,
    CastingMixin,
    ReductionsMixin,
    BinaryOperatorsMixin,
    StringsDatetimesMixin,
    GroupbyMixin,
    WindowsMixin,
    OtherOperationsMixin,
    RefusedModinDefaults,
    BaseQueryCompiler,
):
    # Modin's frontend avoids row counts and label checks for lazy compilers.
    lazy_execution = True
