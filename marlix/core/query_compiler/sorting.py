"""Sorting rows by the values of columns or by the row labels, and the largest or smallest
rows. Each plans one sort on the lazy frame; the first rows of a sort are a top-N."""

import copy

import pandas

from modin.core.dataframe.base.dataframe.utils import Axis
from pandas.core.arrays.masked import BaseMaskedDtype
from pandas.api.types import is_complex_dtype, is_datetime64_any_dtype, is_list_like, is_numeric_dtype, is_timedelta64_dtype

from marlix.core.dataframe.combining import has_rows
from marlix.core.dataframequerytreehelper import plain_label_key
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_compiler.frontend_series import sorting_series
from marlix.core.index import DBMSPositionMapping


def _refuse_option(message):
    return make_exception(NotImplementedError, MarlixError.SORT_OPTION_NOT_IMPLEMENTED, message)


def _check_key(key):
    if key is not None:
        # A key function runs in Python over every value.
        raise _refuse_option("Sorting with a key function is not implemented yet")


# nlargest and nsmallest refuse with codes of their own.
_TOP_CODES = {
    "nlargest": (MarlixError.NLARGEST_KEEP_NOT_SUPPORTED, MarlixError.NLARGEST_NON_INT, MarlixError.NLARGEST_NEGATIVE_N),
    "nsmallest": (
        MarlixError.NSMALLEST_KEEP_NOT_SUPPORTED,
        MarlixError.NSMALLEST_NON_INT,
        MarlixError.NSMALLEST_NEGATIVE_N,
    ),
}


class SortingMixin:
    def _check_sort_keys_unambiguous(self, columns):
        """pandas refuses a key that names both a column and a row-label level, or several
        columns."""
        if sorting_series():
            return
        names = set(name for name in self._dataframe.index.names if name is not None)
        labels = list(self.columns)
        for label in columns:
            if label in names and label in self.columns:
                raise make_exception(
                    ValueError,
                    MarlixError.SORT_KEY_AMBIGUOUS,
                    f"{label!r} is both an index level and a column label, which is ambiguous.",
                )
            if labels.count(label) > 1:
                raise make_exception(
                    ValueError, MarlixError.SORT_KEY_NOT_UNIQUE, f"The column label {label!r} is not unique."
                )

    def sort_rows_by_column_values(self, columns, ascending=True, handle_duplicates=None, **kwargs):
        self._check_sort_keys_unambiguous(columns if is_list_like(columns) else [columns])
        return self._sort_rows(columns, ascending, handle_duplicates, **kwargs)

    def _sort_rows(self, columns, ascending=True, handle_duplicates=None, **kwargs):
        """The sort by columns, for this engine's own uses too (where a column may be named
        like a row-label level)."""
        _check_key(kwargs.get("key"))
        # Every sort here is stable, so the kind of sort changes nothing.
        columns = copy.deepcopy(columns)
        if not is_list_like(columns):
            columns = [columns]
        return self.__constructor__(
            self._dataframe.sort_by(
                Axis.ROW_WISE,
                list(columns),
                ascending=ascending,
                handle_duplicates=handle_duplicates,
                na_position=kwargs.get("na_position", "last"),
                ignore_index=bool(kwargs.get("ignore_index", False)),
            )
        )

    def argsort(self, axis=0, kind="quicksort", order=None):
        """Series' argsort: every sort here is stable, so only the stable kinds are answered
        (NumPy's quicksort and heapsort put ties of more than a few values in an order of their
        own); `order` means nothing to a series (pandas ignores it)."""
        from marlix.core.dataframe import TransposedDBMSDataframe

        if axis not in (0, "index") or isinstance(self._dataframe, TransposedDBMSDataframe):
            raise _refuse_option("argsort() of a row of a frame is not implemented yet")
        if kind not in ("stable", "mergesort"):
            raise _refuse_option(
                f"argsort(kind={kind!r}) is not implemented yet: NumPy orders ties of that kind its own way; "
                "argsort(kind='stable') is answered"
            )
        return self.__constructor__(self._dataframe.argsort())

    def sort_index(self, **kwargs):
        _check_key(kwargs.get("key"))
        if kwargs.get("axis", 0) in (1, "columns"):
            raise _refuse_option("Sorting the columns by their labels is not implemented yet")
        ascending = kwargs.get("ascending", True)
        level = kwargs.get("level")
        # The label objects themselves: handing out the index would count the rows first.
        row_labels = self._dataframe.index
        if level is None or isinstance(row_labels, DBMSPositionMapping):
            levels = None
        else:
            levels = [row_labels._level_position(entry) for entry in (level if is_list_like(level) else [level])]
            if kwargs.get("sort_remaining", True):
                # pandas breaks ties by the levels not named, in level order.
                levels += [position for position in range(row_labels.nlevels) if position not in levels]
            if is_list_like(ascending) and len(ascending) < len(levels):
                ascending = list(ascending) + [True] * (len(levels) - len(ascending))
        na_position = kwargs.get("na_position", "last")
        if levels is not None and row_labels.nlevels > 1:
            # pandas sorts chosen levels by their codes, where a missing label comes before
            # every other: first in an ascending sort, last in a descending one.
            directions = set(ascending) if is_list_like(ascending) else {ascending}
            if len(directions) > 1:
                raise _refuse_option("Sorting chosen row-label levels in different directions is not implemented yet")
            na_position = "first" if directions.pop() else "last"
        result = self.__constructor__(
            self._dataframe.sort_by_row_labels(levels, ascending=ascending, na_position=na_position)
        )
        if kwargs.get("ignore_index", False):
            return result.reset_index(drop=True)
        return result

    def nlargest(self, n=5, columns=None, keep="first"):
        return self._top_rows("nlargest", n, columns, keep)

    def nsmallest(self, n=5, columns=None, keep="first"):
        return self._top_rows("nsmallest", n, columns, keep)

    def _top_rows(self, method, n, columns, keep):
        keep_code, type_code, negative_code = _TOP_CODES[method]
        if keep not in ("first", "last", "all"):
            raise make_exception(NotImplementedError, keep_code, f"{method}() keep != 'first' not supported yet")
        if not isinstance(n, int):
            raise make_exception(
                TypeError, type_code, "'<=' not supported between instances of '" + format(type(n)) + "' and 'int'"
            )
        from marlix.core.dataframe import TransposedDBMSDataframe

        if isinstance(self._dataframe, TransposedDBMSDataframe):
            # A series across a row: its values are the row's columns, which no sort orders.
            raise make_exception(
                NotImplementedError,
                MarlixError.TRANSPOSED_METHOD_NOT_IMPLEMENTED,
                f"Method {method} not implemented for transposed dataframes",
            )
        if columns is None:
            # A Series' one column.
            columns = list(self.columns)
        elif not is_list_like(columns):
            columns = [columns]
        if len(columns) > 1:
            # pandas sorts the rows it keeps by several columns at the end.
            self._check_sort_keys_unambiguous(columns)
        # By position: a series' dtypes may be labelled otherwise than its one column.
        for label, dtype in zip(self.columns, self.dtypes):
            if label in columns:
                if not ((is_numeric_dtype(dtype) and not is_complex_dtype(dtype)) or is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype)):
                    raise make_exception(
                        TypeError,
                        MarlixError.NLARGEST_COLUMN_DTYPE_INVALID,
                        f"Column {label!r} has dtype {dtype}, cannot use method {method!r} with this dtype",
                    )
        if n <= 0:
            # pandas keeps no row, except that, by several columns, it looks for the ties of the
            # n-th row of the first column's n rows, and there is no (-1)-th.
            if n < 0 and len(columns) > 1:
                raise make_exception(IndexError, negative_code, "index -1 is out of bounds for axis 0 with size 0")
            return self.__constructor__(self._dataframe.mask(row_positions=slice(0, 0)))
        every_row = self._takes_every_row(n)
        if every_row:
            self._refuse_ties_of_every_row(method, list(columns))
        ascending = method == "nsmallest"
        several = len(columns) > 1 and not every_row
        if keep == "all" or (several and (keep == "last" or self._keys_may_miss(columns[:-1]))):
            # pandas takes the first key's rows with all their ties (and, where the n-th row
            # lacks the key, every row lacking it too), and breaks ties by the next key only
            # where the n-th row is not the last of them. One look-up of the n-th and the
            # next row's keys tells how far it looks and whether it keeps more than n rows.
            ordered = self._sort_rows(columns=list(columns), ascending=ascending)
            nth = self._nth_and_next_row_keys(ordered, n, list(columns))
            if len(nth) < 2:
                if keep == "all":
                    return ordered  # at most n rows: every row
            else:
                looked_at = next(
                    (p for p in range(len(columns)) if not _same_key(nth.iloc[0, p], nth.iloc[1, p])), len(columns) - 1
                ) + 1
                if keep == "all" or self._first_missing_key(nth, looked_at) < min(looked_at, len(columns) - 1):
                    return self._rows_reaching(method, list(columns), nth, looked_at)
                if keep == "last":
                    if looked_at < len(columns):
                        keep = "first"  # pandas keeps the n rows before it looks at the last key
                    else:
                        return self._last_of_ties_by_last_key(method, n, list(columns), nth)
        ties = "first"
        if keep == "last" and not every_row:
            # pandas takes the last of tied rows first, unless every row is asked for.
            ties = "last"
        ordered = self._sort_rows(columns=list(columns), ascending=ascending, handle_duplicates=ties)
        return self.__constructor__(ordered._dataframe.mask(row_positions=slice(0, n)))

    def _takes_every_row(self, n):
        """Whether n rows are every row: known from a known count, else one probe for an
        (n+1)-th row, which reads no further than it."""
        count = self._dataframe._query_tree.get_root().known_row_count()
        if count is not None:
            return n >= count
        return not has_rows(self._dataframe.mask(row_positions=slice(n, n + 1)))

    def _refuse_ties_of_every_row(self, method, columns):
        """pandas takes every row by sorting on the first key with NumPy's quicksort, whose
        order of equal values is its own (no stable one: which order depends on the machine's
        vector instructions), before it sorts the rows by any further keys stably: rows alike
        in every key, the first present, come in that order. One probe tells whether there
        are such rows."""
        frame = self._dataframe
        names = [frame.get_db_column_name(label) for label in columns]
        root = frame._query_tree.get_root()
        if root._conn.has_repeated_rows(root, names, present=names[0]):
            raise make_exception(
                NotImplementedError,
                MarlixError.TOP_ROWS_TIED_ORDER_NOT_IMPLEMENTED,
                f"{method}() of every row, where rows hold the same values in all of {columns}, "
                "is not implemented yet: pandas orders them as NumPy's unstable sort leaves them",
            )

    def _keys_may_miss(self, columns):
        """Whether any of these key columns can hold a missing value, by its dtype."""
        dtypes = dict(zip(self.columns, self.dtypes))
        return any(
            isinstance(dtypes[label], BaseMaskedDtype) or getattr(dtypes[label], "kind", "O") in "fmM"
            for label in columns
            if label in dtypes
        )

    def _nth_and_next_row_keys(self, ordered, n, columns):
        """The keys of the n-th and the next row of `ordered` (a pandas frame of up to two rows)."""
        own = list(self.columns)
        # A series' one column is itself (its label is not one a selection knows). A label is
        # found as pandas finds it (NaN by any NaN).
        keys = [plain_label_key(label) for label in own]
        positions = [0] if own == columns and len(columns) == 1 else [keys.index(plain_label_key(label)) for label in columns]
        rows = ordered._dataframe.mask(row_positions=slice(n - 1, n + 1), col_positions=positions)
        return self.__constructor__(rows).to_pandas()

    @staticmethod
    def _first_missing_key(nth, looked_at):
        """The position of the n-th row's first missing key among those pandas looks at."""
        return next((p for p in range(looked_at) if pandas.isna(nth.iloc[0, p])), looked_at)

    def _rows_reaching(self, method, columns, nth, looked_at):
        """The rows whose keys reach the n-th row's, as pandas finds them: key by key (of the
        first `looked_at`), the rows before the n-th row's key are kept and those tied with it
        are looked at by the next key, all of them at the last key looked at. Where the n-th
        row lacks a key, pandas keeps every row tied so far, or, where that key holds
        pandas.NA (which compares equal to nothing) and is not the last, none of them; with
        two keys still after it, pandas looks for the ties of an empty selection and fails."""
        ascending = method == "nsmallest"
        missing = self._first_missing_key(nth, looked_at)
        tied_kept = True
        if missing < min(looked_at, len(columns) - 1):
            if isinstance(dict(zip(self.columns, self.dtypes)).get(columns[missing]), BaseMaskedDtype):
                tied_kept = False
            elif missing < len(columns) - 2:
                _, _, negative_code = _TOP_CODES[method]
                raise make_exception(IndexError, negative_code, "index -1 is out of bounds for axis 0 with size 0")
        levels = min(missing, looked_at)
        if levels:
            kept = self.getitem_array(self._reaching(columns, nth, levels, ascending, tied_kept))
        else:
            kept = self if tied_kept else self.__constructor__(self._dataframe.mask(row_positions=slice(0, 0)))
        return kept._sort_rows(columns=columns, ascending=ascending)

    def _last_of_ties_by_last_key(self, method, n, columns, nth):
        """keep="last" where pandas looks at the last key: it takes the last of tied rows
        first only among the rows tied with the n-th row on every other key; the rows before
        those it keeps as its first key's look-up found them, tied rows in their order."""
        ascending = method == "nsmallest"
        before = self.getitem_array(self._reaching(columns, nth, len(columns) - 1, ascending, False))
        ordered = self._sort_rows(columns=columns, ascending=ascending, handle_duplicates="last")
        top = self.__constructor__(ordered._dataframe.mask(row_positions=slice(0, n)))
        tied = top.getitem_array(top._ties(columns, nth, len(columns) - 1))
        return before._sort_rows(columns=columns, ascending=ascending).concat(0, [tied])

    def _key(self, columns, position):
        """The key column at `position`, a series' own column where it is one."""
        if list(self.columns) == columns and len(columns) == 1:
            return self
        key = self.getitem_column_array([columns[position]]).copy()
        key.columns = ["__reduced__"]
        return key

    def _ties(self, columns, nth, levels):
        """Whether a row's first `levels` keys equal the n-th row's (none of them missing)."""
        tied = None
        for position in range(levels):
            tie = self._key(columns, position).eq(nth.iloc[0, position])
            tied = tie if tied is None else tied.__and__(tie)
        return tied

    def _reaching(self, columns, nth, levels, ascending, ties_at_last=True):
        """Whether a row's first `levels` keys reach the n-th row's (none of them missing): its
        key comes before the n-th row's, or ties and the next keys reach; at the last of them,
        a tie reaches where `ties_at_last`."""
        reaching = None
        for position in reversed(range(levels)):
            threshold = nth.iloc[0, position]
            key = self._key(columns, position)
            before = key.lt(threshold) if ascending else key.gt(threshold)
            if reaching is None and not ties_at_last:
                reaching = before
                continue
            tie = key.eq(threshold)
            reaching = before.__or__(tie if reaching is None else tie.__and__(reaching))
        return reaching


def _same_key(a, b):
    """Whether two keys tie as a sort sees them: missing values tie with each other."""
    if pandas.isna(a) or pandas.isna(b):
        return pandas.isna(a) and pandas.isna(b)
    return a == b
