"""`DBMSDataframe`, put together from its topic mixins."""

from marlix.core.dataframe.combining import CombiningMixin
from marlix.core.dataframe.conversion import ConversionMixin
from marlix.core.dataframe.frame_core import FrameCore
from marlix.core.dataframe.masking import MaskingMixin
from marlix.core.dataframe.reshaping import ReshapingMixin
from marlix.core.dataframe.selection import SelectionMixin
from marlix.core.dataframe.windows import WindowsMixin


class DBMSDataframe(FrameCore, ConversionMixin, MaskingMixin, SelectionMixin, CombiningMixin, WindowsMixin, ReshapingMixin):
    pass
