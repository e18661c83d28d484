"""Modin's front end renames row labels by handing the frame's index to a pandas frame of no
columns. A row-label object of this engine is not a pandas index, and pandas would keep its
values but not its names or its levels; for frames of this engine the labels are handed over as
the pandas index they stand for (read into memory, refused above the row-transfer limit).

Frames of other Modin engines keep Modin's behaviour: the wrapper looks at the query compiler.
"""

import functools

import pandas
from modin.pandas.dataframe import DataFrame


def _renames_rows(frame, mapper, index, axis):
    # The same test as Modin's own rename.
    return index is not None or (mapper is not None and axis is not None and frame._get_axis_number(axis) == 0)


def _wrapped_rename(original):
    @functools.wraps(original)
    def rename(
        self, mapper=None, index=None, columns=None, axis=None, copy=None, inplace=False, level=None, errors="ignore"
    ):
        from marlix.core.query_compiler import DBMSQueryCompiler

        arguments = dict(
            mapper=mapper, index=index, columns=columns, axis=axis, copy=copy, inplace=inplace, level=level, errors=errors
        )
        if not isinstance(self._query_compiler, DBMSQueryCompiler) or not _renames_rows(self, mapper, index, axis):
            return original(self, **arguments)
        pandas_arguments = {name: value for name, value in arguments.items() if value is not None}
        pandas_arguments["inplace"] = False
        labels = self._query_compiler._dataframe.index
        if not isinstance(labels, pandas.Index):
            # Labels held by this engine; a transposed view's rows are labels held in memory.
            labels = labels._to_pandas()
        new_index = pandas.DataFrame(index=labels).rename(**pandas_arguments).index
        if columns is not None:
            result = original(self, columns=columns, copy=copy, inplace=inplace, level=level, errors=errors)
        else:
            result = None if inplace else self.copy()
        target = self if inplace else result
        target.index = new_index
        return result

    rename._marlix_labels = True
    return rename


def hand_row_labels_to_pandas():
    """Install the rename wrapper once on Modin's DataFrame (a Series renames through it)."""
    original = DataFrame.__dict__["rename"]
    if not getattr(original, "_marlix_labels", False):
        DataFrame.rename = _wrapped_rename(original)
