"""The lazy frame: a two-dimensional table that exists only as the result of a query tree.

`DBMSDataframe` is assembled in `frame.py` from one mixin per topic, so that each topic
lives in its own file:

    frame_core.py   fields, construction, copying, name accessors and the lazily filled caches
    conversion.py   materialisation to pandas, export to CSV and SQL
    selection.py    masks, scalar set and broadcast, labels <-> columns, type filters, renaming
    combining.py    concat, joins, binary operations, derived columns, map and reduce, transpose
    windows.py      rolling, expanding, resample, sort and group-by
    reshaping.py    pivot, dummies, cleaning and element-wise functions
    transposed.py   `TransposedDBMSDataframe`, the transposed view

A new operation goes into the mixin of its topic; `frame.py` needs no change.
"""

import logging

logger = logging.getLogger(__name__)

from marlix.core.dataframe.conversion import _get_categories_from_snowflake_object  # noqa: E402
from marlix.core.dataframe.frame import DBMSDataframe  # noqa: E402
from marlix.core.dataframe.transposed import TransposedDBMSDataframe  # noqa: E402

__all__ = ["DBMSDataframe", "TransposedDBMSDataframe", "_get_categories_from_snowflake_object", "logger"]
