"""Row-label objects of the lazy frame.

`DBMSIndex` holds row labels as columns of the frame's query tree and answers pandas'
`Index` questions by running queries through that frame; `DBMSDateTimeIndex` adds a
frequency. `DBMSPositionMapping` holds the labels in memory as positions of the row-order
column, and `bool_range_array` is the boolean mask its comparisons build.

    database_index.py    DBMSIndex and DBMSDateTimeIndex: levels, names, dtypes, copies
    database_checks.py   what DBMSIndex answers by running queries
    display.py           labels read into memory, repr and summary
    position_mapping.py  DBMSPositionMapping and bool_range_array
"""

from marlix.core.index.database_index import DBMSDateTimeIndex, DBMSIndex
from marlix.core.index.position_mapping import DBMSPositionMapping, bool_range_array

__all__ = ["DBMSDateTimeIndex", "DBMSIndex", "DBMSPositionMapping", "bool_range_array"]
