"""The Modin query compiler of this engine: Modin calls it by method name, and it hands
each operation to its lazy frame.

`DBMSQueryCompiler` is assembled in `compiler.py` from one mixin per topic:

    labels.py             construction, column and row labels, dtypes, set and reset index
    conversion.py         to pandas, NumPy and CSV; the refusal path `default_to_pandas`
    binary_operators.py   the operator factory `_binary_op` and its table
    selection.py          selection of rows and columns by label, position and mask
    casting.py            casting, clipping, replacing and filling
    map_reduce.py         element-wise maps, missing-value tests, any and all
    reductions.py         statistics down the columns and across the rows, and describe
    strings.py            the .str accessor
    datetimes.py          datetime and time-zone maps
    groupby.py            group-by (with its registration table), resample, first/last
    windows.py            cumulative, expanding and rolling windows
    membership.py         isin
    other_operations.py   merge, reindex, shift, apply and the rest
    reshaping.py          pivot, pivot_table, melt, get_dummies, stack and unstack
    modin_refusals.py     Modin's local-pandas defaults, each refused

A topic keeps its file name in `dataframe/` and `sql_connection/` too. A new operation goes
into the mixin of its topic; `compiler.py` needs no change.
"""

import logging

from marlix.core.common import __WINDOW_AGGREGATE_MAP__

logger = logging.getLogger(__name__)

from marlix.core.query_compiler.binary_operators import _binary_op  # noqa: E402
from marlix.core.query_compiler.compiler import DBMSQueryCompiler  # noqa: E402
from marlix.core.query_compiler.map_reduce import _unnamed_column_  # noqa: E402
from marlix.core.query_compiler.datetimes import _TzConvertOrLocalize  # noqa: E402

__all__ = ["DBMSQueryCompiler", "__WINDOW_AGGREGATE_MAP__", "_binary_op", "_unnamed_column_", "_TzConvertOrLocalize"]
