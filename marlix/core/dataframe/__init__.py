"""The lazy frame: a two-dimensional table that exists only as the result of a query tree.

`DBMSDataframe` is assembled in `frame.py` from one mixin per topic, so that each topic
lives in its own file:

    frame_core.py         fields, construction, copying, name accessors and the lazily filled caches
    conversion.py         materialisation to pandas, export to CSV and SQL
    selection.py          masks by label, position, boolean key or dtype; scalar set and broadcast
    labels.py             labels <-> columns, renaming
    binary_operators.py   binary operations with a scalar and between frames
    map_reduce.py         element-wise maps, reductions, inversion, monotonicity
    combining.py          concat, joins, derived columns, transpose
    windows.py            rolling, expanding, resample, sort and group-by
    reshaping.py          pivot, dummies, cleaning and element-wise functions
    strings.py            string extraction and partition
    casting.py            casts, abs, round, clip and cut
    membership.py         isin
    transposed.py         `TransposedDBMSDataframe`, the transposed view
    unbuilt.py            the placeholder of an operation not built yet

A topic keeps its file name in `query_compiler/` and `sql_connection/` too. A new operation
goes into the mixin of its topic; `frame.py` needs no change.
"""

import logging

logger = logging.getLogger(__name__)

from marlix.core.dataframe.conversion import _get_categories_from_snowflake_object  # noqa: E402
from marlix.core.dataframe.frame import DBMSDataframe  # noqa: E402
from marlix.core.dataframe.transposed import TransposedDBMSDataframe  # noqa: E402

__all__ = ["DBMSDataframe", "TransposedDBMSDataframe", "_get_categories_from_snowflake_object", "logger"]
