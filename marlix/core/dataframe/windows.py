"""Windows and resampling of the lazy frame."""

from marlix.core.dataframe.unbuilt import not_built


class WindowsMixin:
    rolling = not_built("rolling")
    expanding = not_built("expanding")
    resample = not_built("resample")
