"""Modin's Series methods that take another way than pandas for this engine's frames.

- `sort_values` sorts a one-column frame by the series' name, which may also name a level of
  its row labels (a value_counts' result, say): pandas' Series sorts by its values whatever its
  labels are called, so the frame's check of an ambiguous key is off while it runs.
- `rank` goes to the rank of the series' one-column frame, which ranks categories as pandas
  ranks a frame's (by their values); a Series ranks them by their codes, which the frame's rank
  knows to do while the Series' runs.
- `value_counts` groups with the keys sorted and then sorts the counts, so values counted as
  often come in the order of their values; pandas keeps them in the order they first appear.
  The counts of this engine's series are grouped in that order and sorted stably; those of
  pandas' nullable dtypes are counted in its nullable integers, as pandas counts them, the
  missing values of its masked ones (not its texts) counted last.
- `duplicated` asks the series' frame, whose answer is unnamed; pandas names it as the series.
- `&`, `|` and `^` of two series are marked while they run: pandas aligns series whose labels
  differ as objects, so that integers combined give the truth of each result.
- `unique` hands out a NumPy array; pandas gives the array of the series' own dtype (a
  Categorical, a nullable or zoned array), which the fetched distinct values give back.
"""

import contextvars
import functools

import pandas
from modin.pandas import Series
from pandas.core.arrays.masked import BaseMaskedDtype

from marlix.core.common import context_value, shows_missing_text_as_none_and_nan
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.row_limit import computing_on_every_row

_sorting_series = contextvars.ContextVar("sorting_series", default=False)


def sorting_series():
    """Whether Modin is sorting a Series (its one-column frame) just now."""
    return _sorting_series.get()


_ranking_series = contextvars.ContextVar("ranking_series", default=False)


def ranking_series():
    """Whether Modin is ranking a Series (its one-column frame) just now: pandas ranks a
    Series by its dtype (categories by their codes), a frame's columns as one array of their
    common dtype (categories as their values)."""
    return _ranking_series.get()


_counting_missing_last = contextvars.ContextVar("counting_missing_last", default=False)


def counting_missing_last():
    """Whether Modin is counting the values of a Series of pandas' masked dtypes (nullable
    numbers and booleans) with the missing ones just now: pandas counts those after the values,
    where it keeps every other in the order the values first appear."""
    return _counting_missing_last.get()


_combining_series_logically = contextvars.ContextVar("combining_series_logically", default=False)


def combining_series_logically():
    """Whether Modin is combining a Series with another by &, | or ^ just now: pandas aligns
    two series whose labels differ as objects first (a frame's columns keep their dtypes)."""
    return _combining_series_logically.get()


_telling_made_missing_apart = contextvars.ContextVar("telling_made_missing_apart", default=False)


def telling_made_missing_apart():
    """Whether Modin is counting or matching the values of one column just now (value_counts,
    the duplicates of one column), where pandas keeps a text's own None apart from the NaN a
    plan made (see `QueryTreeNode.made_missing_rows`); its group-bys and the duplicates of
    several columns take them as one."""
    return _telling_made_missing_apart.get()


def made_missing_told_apart(apart=True):
    """While it lasts, `telling_made_missing_apart()` answers `apart`."""
    return context_value(_telling_made_missing_apart, apart)


def _missing_told_apart(series):
    """Whether the plan of `series` tells its NULLs that a plan made from its own."""
    frame = series._query_compiler._dataframe
    name = frame.get_db_column_name(series._query_compiler.columns[0])
    return any(name in made for _, made in frame._query_tree.get_root().made_missing_rows() or ())


def _while_flagged(flag):
    """A wrap of a Series method that sets `flag` while the method runs."""

    def wrap(original):
        @functools.wraps(original)
        def method(self, *args, **kwargs):
            token = flag.set(True)
            try:
                return original(self, *args, **kwargs)
            finally:
                flag.reset(token)

        return method

    return wrap


UNNAMED_VALUES = "_MARLIX_VALUES_"


def _value_counts(original):
    @functools.wraps(original)
    def value_counts(self, normalize=False, sort=True, ascending=False, bins=None, dropna=True):
        from marlix.core.query_compiler import DBMSQueryCompiler
        from marlix.core.query_compiler.groupby import refuse_uncounted_categories

        if bins is not None or not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, normalize=normalize, sort=sort, ascending=ascending, bins=bins, dropna=dropna)
        # pandas counts every category of categories, in their order, those without rows too,
        # which is not built: categories that all have rows are the ones met.
        categorical = isinstance(self.dtype, pandas.CategoricalDtype)
        if categorical:
            refuse_uncounted_categories(self._query_compiler, list(self._query_compiler.columns))
        # (Whether the column holds a None of its own may take a probe: asked last.)
        if not dropna and not _missing_told_apart(self) and shows_missing_text_as_none_and_nan(self.dtype):
            # pandas counts None and NaN as two values; the database holds both as NULL.
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                "value_counts(dropna=False) of a column holding both None and NaN as its missing values is not implemented yet",
            )
        token = _counting_missing_last.set(not dropna and isinstance(self.dtype, BaseMaskedDtype))
        # The values are grouped by themselves; an unnamed series is named first, as its
        # values' column would share its name with the count's.
        counted = self if self.name is not None else self.rename(UNNAMED_VALUES)
        try:
            with made_missing_told_apart():
                counts = counted.groupby(by=counted, dropna=dropna, observed=True, sort=categorical).size()
        finally:
            _counting_missing_last.reset(token)
        if self.name is None:
            counts = counts.rename_axis(None)
        if sort:
            counts = counts.sort_values(ascending=ascending, kind="stable")
        if isinstance(self.dtype, (BaseMaskedDtype, pandas.StringDtype)):
            # pandas counts the values of its nullable arrays in its nullable integers.
            counts = counts.astype("Int64")
        if normalize:
            counts = shares_of_total(counts)
        counts.name = "proportion" if normalize else "count"
        return counts

    return value_counts


def shares_of_total(counts):
    """value_counts' proportions of `counts`: pandas divides them by their sum, which a window
    over the counts gives in their own statement."""
    from marlix.core.query_compiler import DBMSQueryCompiler

    if not isinstance(counts._query_compiler, DBMSQueryCompiler):
        return counts / counts.sum()
    return counts.__constructor__(query_compiler=counts._query_compiler.share_of_total())


def _unique(original):
    @functools.wraps(original)
    def unique(self):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self)
        # The distinct values in the order met, fetched once: pandas' unique of them is
        # the array pandas gives, of the series' own dtype.
        with computing_on_every_row("unique()"):
            return self.__constructor__(query_compiler=self._query_compiler.unique())._to_pandas().unique()

    return unique


def _duplicated(original):
    @functools.wraps(original)
    def duplicated(self, keep="first"):
        # Modin asks the series' frame, whose answer is unnamed; pandas names it as the series,
        # and keeps its labels where it has no rows, as a frame does not.
        result = original(self, keep=keep)
        result.name = self.name
        labels, own = result._query_compiler._dataframe.index, self._query_compiler._dataframe.index
        if getattr(labels, "unnamed_when_empty", False):
            labels.positions_when_empty = getattr(own, "positions_when_empty", False)
            labels.unnamed_when_empty = False
        return result

    return duplicated


def follow_pandas_in_series_methods():
    """Install them, once."""
    for name, wrap in (
        ("sort_values", _while_flagged(_sorting_series)),
        ("rank", _while_flagged(_ranking_series)),
        ("value_counts", _value_counts),
        ("unique", _unique),
        ("duplicated", _duplicated),
        ("__and__", _while_flagged(_combining_series_logically)),
        ("__or__", _while_flagged(_combining_series_logically)),
        ("__xor__", _while_flagged(_combining_series_logically)),
    ):
        original = getattr(Series, name)
        if not getattr(original, "_marlix_series_method", False):
            replacement = wrap(original)
            replacement._marlix_series_method = True
            setattr(Series, name, replacement)
