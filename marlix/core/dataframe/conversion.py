"""Materialisation of a lazy frame to pandas, and its export to CSV and SQL."""

import numpy as np
import pandas
from pandas.api.extensions import ExtensionDtype
from pandas.api.types import is_categorical_dtype, is_datetime64_any_dtype, is_datetime64tz_dtype

from marlix.core.common import array_element_dtype, cells_as_arrays, shows_missing_text_as_nan, shows_missing_text_as_none_and_nan
from marlix.core.dataframequerytreehelper import get_renamed_query_tree_with_df_column_names
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping
from marlix.core.query_tree.binary_predicate import is_nullable_float_dtype

# The five CSV options the export carries out itself.
_CSV_KEYS = ("path_or_buf", "sep", "header", "date_format", "na_rep")

# pandas `to_csv` options the export does not carry out, with the values under which
# leaving them out changes nothing. Any other value is refused rather than ignored.
_CSV_NEUTRAL_OPTIONS = {
    "float_format": (None,),
    "columns": (None,),
    "mode": ("w",),
    "encoding": (None, "utf-8", "utf8"),
    "compression": ("infer",),
    "quoting": (None,),
    "quotechar": ('"',),
    "lineterminator": (None,),
    "doublequote": (True,),
    "escapechar": (None,),
    "decimal": (".",),
    "errors": ("strict",),
    "storage_options": (None,),
}


def _get_categories_from_snowflake_object(cat_object, col_type: pandas.CategoricalDtype):
    if not isinstance(cat_object, dict):
        return None
    position = cat_object["_marlix_category"]
    if position == -1:
        return np.nan
    return col_type.categories[position]


def _with_nanosecond_unit(dtype):
    """A unit-less datetime64/timedelta64 dtype as its nanosecond form; pandas refuses casts
    to the unit-less forms (datetime - datetime is recorded as unit-less timedelta64)."""
    if isinstance(dtype, np.dtype) and dtype.kind in "mM" and np.datetime_data(dtype)[0] == "generic":
        return np.dtype(f"{dtype.kind}8[ns]")
    if isinstance(dtype, str) and dtype in ("datetime64", "timedelta64"):
        return np.dtype(f"{dtype}[ns]")
    return dtype


def _held_by_pandas_only(dtype):
    """Whether a recorded dtype is one no database column type stands for."""
    if is_categorical_dtype(dtype):
        return True
    if isinstance(dtype, np.dtype):
        return dtype == np.dtype(object)
    return isinstance(dtype, ExtensionDtype) and not is_datetime64tz_dtype(dtype)


def _wrapped_into_narrow_integers(values, dtype):
    """Whole numbers fetched for pandas' nullable integers of `dtype`, wrapped into its range
    where they lie outside it, as NumPy wraps pandas' own (a `where`'s -1 among UInt8 is 255);
    `values` as they are otherwise."""
    if not isinstance(dtype, pandas.core.arrays.integer.IntegerDtype):
        return values
    given = values
    if values.dtype.kind == "O":
        # A client that hands whole numbers over as Python objects.
        try:
            values = pandas.Series(pandas.to_numeric(values), copy=False)
        except (TypeError, ValueError):
            return given
    if values.dtype.kind not in "iuf":
        return given
    if isinstance(values.dtype, ExtensionDtype):
        mask, data = values.isna().to_numpy(), values.to_numpy(dtype="float64", na_value=0)
    else:
        mask = np.isnan(values.to_numpy(dtype="float64"))
        data = np.where(mask, 0, values.to_numpy(dtype="float64"))
    limits = np.iinfo(dtype.numpy_dtype)
    if not len(data) or (data[~mask].min(initial=0) >= limits.min and data[~mask].max(initial=0) <= limits.max):
        return given
    if not np.array_equal(data, np.round(data)):
        return given
    wrapped = data.astype("int64").astype(dtype.numpy_dtype)
    return pandas.Series(pandas.arrays.IntegerArray(wrapped, mask), index=values.index, copy=False)


def _is_numpy_number_or_time(dtype):
    return isinstance(dtype, np.dtype) and dtype.kind in "biufmM"


def _reconcile_dtype(values, recorded):
    """`values` (an index or a level) under the recorded dtype. Fetched zone-aware values
    whose recorded dtype is naive keep their wall-clock time and lose the zone."""
    recorded = _with_nanosecond_unit(recorded)
    if values.dtype == recorded:
        return values
    if is_datetime64tz_dtype(values.dtype) and is_datetime64_any_dtype(recorded) and not is_datetime64tz_dtype(recorded):
        return values.tz_localize(None).astype(recorded)
    return values.astype(recorded)


class ConversionMixin:
    def to_pandas(self, enforce_row_limit=True):
        """The frame's rows as pandas: with the row limit enforced, at most one row more than
        the limit, which tells the caller that rows were left out."""
        fetched = self.fetched_rows()
        if fetched is not None:
            return fetched
        # pandas' nullable floats are fetched as such, whatever dtype the plan computes them in:
        # the fetch refuses a NaN among them, row labels too.
        # Lists: a Series of the dtypes or an Index of the names costs more than a small fetch.
        dtypes = self._column_types_list()
        data_columns = self._database_column_names()
        row_labels = self.index
        typed_columns = list(zip(data_columns, dtypes))
        if isinstance(row_labels, DBMSIndex):
            typed_columns += list(zip(row_labels.get_index_database_column_names(), row_labels._marlix_dtypes_list()))
        fetched_as = {name: dtype for name, dtype in typed_columns if is_nullable_float_dtype(dtype)}
        if isinstance(row_labels, DBMSIndex):
            # Labels held as objects are fetched as such: a client would hand whole numbers
            # beside a missing one over as floats.
            fetched_as.update(
                (name, dtype)
                for name, dtype in zip(row_labels.get_index_database_column_names(), row_labels._marlix_dtypes_list())
                if dtype == np.dtype(object) and name not in data_columns
            )
        # Labels that are the rows' positions are not read from the database. The fetched
        # columns are framed once, under their labels and the rows' labels.
        if not data_columns and isinstance(row_labels, DBMSPositionMapping):
            # Nothing to read: the labels say how many rows there are.
            columns = {}
        else:
            columns = self._query_tree.fetch_columns(
                fetched_as,
                row_labels=not isinstance(row_labels, DBMSPositionMapping),
                enforce_row_limit=enforce_row_limit,
            )
        if columns:
            length = len(next(iter(columns.values())))
        elif isinstance(row_labels, DBMSPositionMapping):
            # No column was read: a frame of no columns has as many rows as its labels (one
            # past the limit at most, as a fetch reads them).
            length = len(row_labels)
            if enforce_row_limit:
                length = min(length, self._query_tree.get_row_transfer_limit() + 1)
        else:
            length = 0
        no_rows_answer = getattr(self, "_no_rows_answer", None)
        if no_rows_answer is not None and length == 0:
            return no_rows_answer.copy()

        # Categories are not kept by the database: cast back to the recorded ones, index
        # levels included while they are still columns. So are pandas' own dtypes (nullable
        # integers and booleans, its text dtype) and Python objects: the database holds the
        # values, the recorded dtype says how pandas holds them.
        for db_col_name, col_type in typed_columns:
            if _held_by_pandas_only(col_type) and columns[db_col_name].dtype != col_type:
                values = pandas.Series(columns[db_col_name], copy=False)
                if is_categorical_dtype(col_type) and col_type.categories.dtype == np.float32:
                    # 32-bit floats read as the doubles the database prints (0.1) are the
                    # categories they stand for once they are 32-bit floats again.
                    values = values.astype(np.float32)
                columns[db_col_name] = _wrapped_into_narrow_integers(values, col_type).astype(col_type)
            elif length == 0 and _is_numpy_number_or_time(col_type) and columns[db_col_name].dtype != col_type:
                # No values to show what the plan computed as wider (integers a missing
                # partner makes floats): the database's own type of the column is not it.
                columns[db_col_name] = pandas.Series(columns[db_col_name], copy=False).astype(col_type)
            elif db_col_name not in data_columns and shows_missing_text_as_nan(col_type):
                # Labels of missing text that pandas shows as NaN (a group of a missing key).
                labels = pandas.Series(columns[db_col_name], copy=False)
                columns[db_col_name] = labels.astype(object).where(labels.notna(), np.nan)

        arrays = {name: array_element_dtype(dtype) for name, dtype in typed_columns if array_element_dtype(dtype) is not None}
        arrays.update(getattr(self, "_cell_array_dtypes", {}))
        for db_col_name, element_dtype in arrays.items():
            columns[db_col_name] = cells_as_arrays(columns[db_col_name], element_dtype)

        if isinstance(row_labels, DBMSPositionMapping) and row_labels.is_counted_later():
            # Positional labels of the rows fetched; the rows need not be counted for them.
            index = row_labels.first_labels(length)
        elif isinstance(row_labels, DBMSPositionMapping):
            index = row_labels._to_pandas()
            if enforce_row_limit and length > self._query_tree.get_row_transfer_limit():
                # A cut-short fetch (one row past the limit) still carries the labels of
                # the rows it holds; the query compiler drops the extra row.
                index = index[:length]
            elif length != len(index):
                _refuse_rows_changed_since_selected(self._query_tree.get_root(), len(index), length)
        else:
            index = self._rebuild_row_index(columns, length, row_labels)

        # The data columns by position (a label may repeat, or be of any kind); a column
        # shown twice is copied, so that a change to one leaves the other as it is.
        data, placed = {}, set()
        for position, (name, dtype) in enumerate(zip(data_columns, dtypes)):
            values = columns[name].copy() if name in placed else columns[name]
            if isinstance(values, np.ndarray) and values.dtype == object and dtype == np.dtype(object):
                # Objects the plan holds as objects stay objects: pandas would read an array of
                # timestamps alone (a fill's rows holding none of its values) as datetimes.
                values = pandas.Series(values, dtype=object, copy=False)
            data[position] = values
            placed.add(name)
        # A Series keeps its dtype (objects framed as an array would be read again): Series
        # are framed on their own positions, then labelled.
        series = any(isinstance(values, pandas.Series) for values in data.values())
        ret_val = pandas.DataFrame(data, index=None if series else index, copy=False)
        ret_val.index = index
        # The label Index carries its own name onto the result's columns.
        ret_val.columns = self.columns
        return ret_val

    def _rebuild_row_index(self, columns, length, row_labels):
        """The pandas index of `length` fetched rows whose row labels are database columns
        among the fetched `columns`."""
        if length == 0 and row_labels.labels_are_positions_when_empty(self._query_tree.get_root()):
            return row_labels.positions_of_no_rows()
        index_database_column_names = row_labels.get_index_database_column_names()
        if all(name in columns for name in index_database_column_names):
            # Built from the fetched columns directly rather than by renaming them to
            # their labels: a label may equal another column's database name, and labels
            # may be of any hashable kind.
            levels = [columns[name] for name in index_database_column_names]
            if len(levels) == 1 and not row_labels.shown_as_levels:
                index = pandas.Index(levels[0])
            else:
                index = pandas.MultiIndex.from_arrays(levels)
        else:
            index = pandas.RangeIndex(length)

        if isinstance(index, pandas.MultiIndex):
            index = index.set_levels(
                [_reconcile_dtype(level, t) for level, t in zip(index.levels, row_labels.dtypes_shown(length == 0))]
            )
            if getattr(row_labels, "missing_values_in_levels", False):
                index = _missing_values_as_level_values(index)
            index = row_labels.on_kept_levels(index)
        else:
            index = _reconcile_dtype(index, row_labels.dtypes_shown(length == 0)[0])
            if (
                getattr(row_labels, "are_group_keys", False) and index.dtype == object and index.hasnans
                and not shows_missing_text_as_none_and_nan(row_labels.dtype)
                and not getattr(row_labels, "missing_keys_as_held", False)
            ):  # fmt: skip
                # pandas labels the group of a missing key by NaN, whatever the key's kind; the
                # keys a plan told apart (value_counts: None beside the NaN made) show as told,
                # and value_counts shows a key's own missing value as the column holds it.
                index = index.where(index.notna(), np.nan)

        index = index.set_names(list(row_labels.names))
        if isinstance(row_labels, DBMSDateTimeIndex) and isinstance(index, pandas.DatetimeIndex):
            index = _with_frequency(index, row_labels)
        return index

    def to_csv(self, **kwargs):
        path, sep, header, date_format, na_rep = (kwargs[key] for key in _CSV_KEYS)
        for option, neutral_values in _CSV_NEUTRAL_OPTIONS.items():
            if option in kwargs and not any(_same_option(kwargs[option], v) for v in neutral_values):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.DATAFRAME_TO_CSV_OPTION_NOT_IMPLEMENTED,
                    f"to_csv() with {option}={kwargs[option]!r} is not implemented yet",
                )
        # Every row, each column of its dtype as pandas holds it (pandas' nullable integers as
        # whole numbers); without a path, the text, as pandas returns it.
        return self.to_pandas(enforce_row_limit=False).to_csv(
            path, sep=sep, header=header, date_format=date_format, na_rep=na_rep, index=False
        )

    def to_sql(
        self,
        name,
        con=None,
        schema=None,
        if_exists="fail",
        index=True,
        index_label=None,
        chunksize=None,
        dtype=None,
        method=None,
    ):
        # The rows are copied inside the database by one statement, so `chunksize` and
        # `method` have nothing to act on; `schema` and `dtype` would change the result.
        for option, value in (("schema", schema), ("dtype", dtype)):
            if value is not None:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.DATAFRAME_TO_SQL_OPTION_NOT_IMPLEMENTED,
                    f"to_sql() with {option}={value!r} is not implemented yet",
                )
        renamed_tree = get_renamed_query_tree_with_df_column_names(self)
        renamed_tree.to_sql(
            table_name=name,
            row_labels_column_types=self.index._marlix_dtypes_list(),
            if_exists=if_exists,
            index=index,
            index_label=index_label,
        )


def _refuse_rows_changed_since_selected(root, selected, fetched):
    """A selection by position holds the labels of the rows it chose; where the statement found
    other rows, the table it reads in place was written since the selection was made."""
    from marlix.core.query_tree.base import tables_read_in_place

    tables = sorted(tables_read_in_place(root))
    if not tables:
        return
    raise make_exception(
        RuntimeError,
        MarlixError.TABLE_CHANGED_UNDER_FRAME,
        f"The table {tables[0]!r} changed since rows were selected from it by position: {selected} were "
        f"selected, {fetched} are there now; select them again",
    )


def _with_frequency(index, row_labels):
    """The fetched datetime labels with the frequency pandas gives them (see
    `DBMSDateTimeIndex`)."""
    if row_labels.freq is None:
        return index
    if getattr(row_labels, "freq_kept_as_is", False):
        return _frequency_set(index, row_labels.freq)
    return _frequency_set(index, _frequency_of_taken(index, row_labels.freq, row_labels.taken_step))


def _frequency_set(index, freq):
    """`index` with the frequency `freq`, which pandas keeps there without checking it
    against the values (it does not check it when it changes an index's time zone)."""
    values = index._data
    held = type(values)._simple_new(values._ndarray, dtype=values.dtype, freq=freq)
    return pandas.DatetimeIndex._simple_new(held, name=index.name)


def _frequency_of_taken(index, freq, taken_step=1):
    """pandas' frequency for labels taken by position from labels of frequency `freq`: the
    positions taken, evenly spaced by a step other than 0, give `freq` times that step;
    fewer than two labels give `freq` times the step of the slices they were taken by
    (`taken_step`), whatever they are; any other positions give none."""
    if len(index) < 2:
        return freq * taken_step
    # Positions counted on the wall clock, where pandas spaces zoned labels of days and
    # longer, or in UTC, where it spaces those of hours and shorter.
    wall = index.tz_localize(None) if index.tz is not None else index
    if isinstance(freq, pandas.tseries.offsets.Tick):
        step = _even_step(np.diff(wall.asi8), freq.nanos)
        if step is None and index.tz is not None:
            step = _even_step(np.diff(index.asi8), freq.nanos)
    else:
        forward = freq if freq.n > 0 else -freq
        grid = pandas.date_range(wall.min(), wall.max(), freq=forward)
        positions = grid.get_indexer(wall)
        step = None if (positions < 0).any() else _even_step(np.diff(positions) * (1 if freq.n > 0 else -1), 1)
    return None if step is None else freq * step


def _even_step(distances, unit):
    """The one step, other than 0, that every distance makes in `unit`s, or None."""
    if (distances % unit).any():
        return None
    steps = distances // unit
    step = int(steps[0])
    return None if step == 0 or (steps != step).any() else step


def _same_option(value, neutral):
    # `is` first: options may hold objects whose == is element-wise.
    return value is neutral or (type(value) is type(neutral) and value == neutral)


def _missing_values_as_level_values(index):
    """`index` with each level's missing value a value of the level, after the others, as
    pandas' group-by labels its groups of missing keys; no code is then -1."""
    levels, codes = [], []
    for level, level_codes in zip(index.levels, index.codes):
        level_codes = np.asarray(level_codes).copy()
        missing = level_codes == -1
        if missing.any():
            level_codes[missing] = len(level)
            level = level.append(pandas.Index([np.nan], dtype=level.dtype if level.dtype.kind in "fO" else None))
        levels.append(level)
        codes.append(level_codes)
    return pandas.MultiIndex(levels=levels, codes=codes, names=index.names, verify_integrity=False)
