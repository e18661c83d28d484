"""The labels of a frame of this engine as pandas sees them.

A frame keeps its row labels (and a transposed frame its column labels) as label objects that
answer from the database, so that Modin's front end builds plans and prints heads without
reading every label. Whoever else asks a frame for its labels (`index`, `columns`, `axes`,
`keys()`) is handed the pandas index they stand for, read into memory once per label object, as
pandas users and pandas' own checks expect; above the row-transfer limit they get the label
object itself, which answers lengths, names and lookups from the database.

Modin's front end renames row labels by handing the frame's index to a pandas frame of no
columns: the labels go over as the pandas index they stand for (read into memory, refused above
the row-transfer limit).

Frames of other Modin engines keep Modin's behaviour: the wrappers look at the query compiler.
"""

import functools
import sys

import pandas
from modin.pandas.base import BasePandasDataset
from modin.pandas.dataframe import DataFrame
from modin.pandas.series import Series

from marlix.core.query_compiler.frontend_series import shares_of_total

# Code that is handed the label objects themselves: Modin's front end and this engine.
# Modin's own tests are users. The call recorder and Modin's attribute lookup only pass a
# user's request on.
_ENGINE_MODULES = ("modin.", "marlix.")
_USER_MODULES_IN_ENGINE = ("modin.pandas.test",)
_PASSING_ON_MODULES = ("marlix.instrumentation",)
_PASSING_ON_CODE = (BasePandasDataset.__getattribute__.__code__,)


def _passes_on(frame):
    return frame.f_code in _PASSING_ON_CODE or frame.f_globals.get("__name__") in _PASSING_ON_MODULES


def _asked_by_user(depth):
    """Whether the code `depth` frames above the caller is a user's rather than the engine's."""
    frame = sys._getframe(depth + 1)
    while frame is not None and _passes_on(frame):
        frame = frame.f_back
    module = "" if frame is None else frame.f_globals.get("__name__") or ""
    return not module.startswith(_ENGINE_MODULES) or module.startswith(_USER_MODULES_IN_ENGINE)


def _as_user_sees(labels):
    handed_to_user = getattr(type(labels), "handed_to_user", None)
    return labels if handed_to_user is None else handed_to_user(labels)


def _handed_to_users(getter):
    """`getter` with its label objects (one or a list) handed over as pandas indexes when a
    user asks, for frames of this engine."""

    @functools.wraps(getter)
    def get(self, *args, **kwargs):
        result = getter(self, *args, **kwargs)
        if not _asked_by_user(1):
            return result
        if isinstance(result, list):
            return [_as_user_sees(labels) for labels in result]
        return _as_user_sees(result)

    get._marlix_labels = True
    return get


def _with_user_getter(original):
    return property(_handed_to_users(original.fget), original.fset, original.fdel, original.__doc__)


def _frequency_in_footer(original):
    """A series over dates of a known frequency names it in its footer, as pandas prints it:
    Modin looks for a pandas DatetimeIndex, which the label object is not, and writes "Freq:
    None" beside one without a frequency. The frequency pandas prints is that of the labels
    shown (rows taken every second day are of 2D, rows sorted backwards of -1D): a series that
    pandas writes whole is fetched once and written by pandas."""

    @functools.wraps(original)
    def __repr__(self):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler) and len(self) <= (pandas.get_option("display.max_rows") or 60):
            return repr(self._to_pandas())
        text = original(self)
        head, found, tail = text.rpartition("\nFreq: None, ")
        text = head + "\n" + tail if found else text
        freq = getattr(self._query_compiler.index, "freq", None)
        if freq is None or isinstance(self._query_compiler.index, pandas.DatetimeIndex):
            return text
        freq_text = f"Freq: {freq.freqstr}, "
        if text.startswith("Series([], "):
            return "Series([], " + freq_text + text[len("Series([], ") :]
        body, _, footer = text.rpartition("\n")
        return body + "\n" + freq_text + footer

    __repr__._marlix_labels = True
    return __repr__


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


def _counted_by_levels(original):
    # Modin's frame value_counts is its base class's (a Series has its own).
    @functools.wraps(original)
    def value_counts(self, subset=None, normalize=False, sort=True, ascending=False, dropna=True):
        from marlix.core.index import DBMSIndex
        from marlix.core.query_compiler.groupby import refuse_uncounted_categories

        keys = self.columns if subset is None else subset
        counted = self[list(keys) if pandas.api.types.is_list_like(keys) else [keys]]
        if len(counted.columns) == 1 and isinstance(counted.dtypes.iloc[0], pandas.CategoricalDtype):
            # pandas counts every category of one column of categories, those without rows too,
            # which is not built; Modin counts the observed ones. Pairs of values are counted
            # as observed alike.
            refuse_uncounted_categories(counted._query_compiler, list(counted.columns))
            counts = self.groupby(by=keys, dropna=dropna, observed=True).size()
            if sort:
                counts = counts.sort_values(ascending=ascending, kind="stable")
        else:
            counts = original(self, subset=subset, normalize=False, sort=sort, ascending=ascending, dropna=dropna)
        if normalize:
            counts = shares_of_total(counts)
        counts.name = "proportion" if normalize else "count"
        labels = getattr(counts._query_compiler, "_dataframe", None)
        labels = getattr(labels, "index", None)
        if isinstance(labels, DBMSIndex) and labels.nlevels == 1:
            # pandas labels the counts of a frame by a MultiIndex, of one level for one column.
            labels.shown_as_levels = True
        return counts

    value_counts._marlix_labels = True
    return value_counts


def _install(cls, name, wrap):
    original = cls.__dict__[name]
    installed = original.fget if isinstance(original, property) else original
    if not getattr(installed, "_marlix_labels", False):
        setattr(cls, name, wrap(original))


def hand_row_labels_to_pandas():
    """Install the wrappers once on Modin's classes (a Series renames through DataFrame's
    rename)."""
    _install(DataFrame, "rename", _wrapped_rename)
    _install(BasePandasDataset, "index", _with_user_getter)
    _install(DataFrame, "columns", _with_user_getter)
    _install(DataFrame, "axes", _with_user_getter)
    _install(Series, "axes", _with_user_getter)
    _install(DataFrame, "keys", _handed_to_users)
    _install(Series, "keys", _handed_to_users)
    _install(Series, "__repr__", _frequency_in_footer)
    _install(BasePandasDataset, "value_counts", _counted_by_levels)
