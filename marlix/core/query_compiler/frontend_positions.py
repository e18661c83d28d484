"""Modin's `iloc` asks for the number of rows before it takes any: whether the frame is empty,
and the length that turns a slice into a list of positions. For frames of this engine a run
of positions counted from the first row (`df.head(n)`, `df.iloc[a:b]`) needs no count: the
database takes those rows as a range or a top-N. Nor do the last rows (`df.tail(n)`,
`df.iloc[-n:]`, `df.iloc[-n:-m]`) of a frame that takes them as a top-N of its reversed order
(a sort's keys, or its own order keys). The
guard below hands such a slice to the query compiler as it is; every other key, and every
other engine's frames, take Modin's path. `tail(0)`, which Modin takes as the slice from the
row count on, is the run of no rows from the first, as pandas takes it; so is any slice of a
frame without rows, which Modin would hand to pandas. Nor does `empty`, which
Modin answers with the row count: whether a row exists is read from at most one of them.
"""

import functools

from modin.pandas import indexing
from pandas.api.types import is_integer, is_scalar


def _forward_run(row_loc):
    """Whether `row_loc` is a slice of positions from the first row on, with step 1."""
    if not isinstance(row_loc, slice):
        return False
    bounds_from_start = all(bound is None or (is_integer(bound) and bound >= 0) for bound in (row_loc.start, row_loc.stop))
    return bounds_from_start and (row_loc.step is None or (is_integer(row_loc.step) and row_loc.step == 1))


def _last_run(row_loc):
    """Whether `row_loc` is a slice of the last positions (`-n:`, or `-n:-m` with m < n), with
    step 1."""
    if not isinstance(row_loc, slice) or not is_integer(row_loc.start) or row_loc.start >= 0:
        return False
    stop = row_loc.stop
    if stop is not None and not (is_integer(stop) and row_loc.start < stop < 0):
        return False
    return row_loc.step is None or (is_integer(row_loc.step) and row_loc.step == 1)


def _is_slice_of_positions(row_loc):
    """Whether `row_loc` is a slice whose bounds and step are whole numbers or None (a step of
    0 is pandas' error)."""
    bounds = (row_loc.start, row_loc.stop, row_loc.step)
    return all(bound is None or is_integer(bound) for bound in bounds) and row_loc.step != 0


def _plain_row_slice(key):
    """The key's row slice and column locator when the key is such a slice (with at most a
    column locator that is not a callable), else None."""
    if isinstance(key, slice):
        return key, slice(None)
    if isinstance(key, tuple) and len(key) == 2 and isinstance(key[0], slice) and not callable(key[1]):
        return key
    return None


def _guarded(original):
    @functools.wraps(original)
    def __getitem__(self, key):
        from marlix.core.query_compiler import DBMSQueryCompiler

        parts = _plain_row_slice(key) if isinstance(self.qc, DBMSQueryCompiler) else None
        if parts is None:
            return original(self, key)
        row_loc, col_loc = parts
        if not _forward_run(row_loc) and not (
            _last_run(row_loc) and getattr(self.qc._dataframe, "takes_last_rows_without_count", bool)()
        ):
            if not _is_slice_of_positions(row_loc) or not self.qc._without_rows():
                return original(self, key)
            # Any slice of no rows is the run of no rows (Modin hands a frame without rows to
            # pandas); the probe is the one Modin's own path asks first.
            row_loc = slice(0, 0)
        self._check_dtypes(col_loc)
        ndim = indexing._compute_ndim(row_loc, col_loc)
        _, col_lookup = self._compute_lookup(slice(None), col_loc)
        if isinstance(col_lookup, slice):
            col_lookup = None
        start = row_loc.start or 0
        # Every row (`df.iloc[:]`, Modin's own full-axis slice) is no selection of rows at all.
        run = None if start == 0 and row_loc.stop is None else slice(start, row_loc.stop)
        qc_view = self.qc.take_2d_positional(run, col_lookup)
        result = self._get_pandas_object_from_qc_view(
            qc_view,
            row_multiindex_full_lookup=False,
            col_multiindex_full_lookup=False,
            row_scalar=False,
            col_scalar=is_scalar(col_loc),
            ndim=ndim,
        )
        if isinstance(result, indexing.Series):
            result._parent = self.df
            result._parent_axis = 0
        return result

    __getitem__._marlix_guard = True
    return __getitem__


def _tail_guarded(original):
    @functools.wraps(original)
    def tail(self, n=5):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if is_integer(n) and n == 0 and isinstance(self._query_compiler, DBMSQueryCompiler):
            return self.iloc[0:0]
        return original(self, n)

    tail._marlix_guard = True
    return tail


def _empty_guarded(original, of_columns):
    @functools.wraps(original.fget)
    def empty(self):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original.fget(self)
        return (of_columns and len(self.columns) == 0) or self._query_compiler._without_rows()

    empty._marlix_guard = True
    return property(empty)


def take_position_runs_without_count():
    """Install the guards once on Modin's `iloc` indexer, `tail` and `empty`."""
    from modin.pandas import DataFrame, Series
    from modin.pandas.base import BasePandasDataset

    original = indexing._iLocIndexer.__dict__["__getitem__"]
    if not getattr(original, "_marlix_guard", False):
        indexing._iLocIndexer.__getitem__ = _guarded(original)
    original_tail = BasePandasDataset.__dict__["tail"]
    if not getattr(original_tail, "_marlix_guard", False):
        BasePandasDataset.tail = _tail_guarded(original_tail)
    for cls in (DataFrame, Series):
        original_empty = cls.__dict__["empty"]
        if not getattr(original_empty.fget, "_marlix_guard", False):
            cls.empty = _empty_guarded(original_empty, of_columns=cls is DataFrame)
