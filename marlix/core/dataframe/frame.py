"""`DBMSDataframe`, put together from its topic mixins."""

from marlix.core.dataframe.binary_operators import BinaryOperatorsMixin
from marlix.core.dataframe.casting import CastingMixin
from marlix.core.dataframe.combining import CombiningMixin
from marlix.core.dataframe.conversion import ConversionMixin
from marlix.core.dataframe.frame_core import FrameCore
from marlix.core.dataframe.groupby import GroupbyMixin
from marlix.core.dataframe.labels import LabelsMixin
from marlix.core.dataframe.map_reduce import MapReduceMixin
from marlix.core.dataframe.membership import MembershipMixin
from marlix.core.dataframe.reshaping import ReshapingMixin
from marlix.core.dataframe.selection import SelectionMixin
from marlix.core.dataframe.shaping import ShapingMixin
from marlix.core.dataframe.sorting import SortingMixin
from marlix.core.dataframe.strings import StringsMixin
from marlix.core.dataframe.windows import WindowsMixin


class DBMSDataframe(
    FrameCore,
    ConversionMixin,
    SelectionMixin,
    LabelsMixin,
    BinaryOperatorsMixin,
    MapReduceMixin,
    CombiningMixin,
    WindowsMixin,
    SortingMixin,
    GroupbyMixin,
    ReshapingMixin,
    StringsMixin,
    CastingMixin,
    MembershipMixin,
    ShapingMixin,
):
    pass
