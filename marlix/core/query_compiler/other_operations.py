"""Merge, isin, reindex, melt, shift, apply and the other operations of the query compiler."""

import pickle
import sys

import cloudpickle
import numpy as np
import pandas
from pandas.api.types import (
    is_categorical_dtype,
    is_datetime64_any_dtype,
    is_hashable,
    is_list_like,
    is_numeric_dtype,
    is_object_dtype,
    is_string_dtype,
    is_timedelta64_dtype,
)
from pandas.core.arrays.masked import BaseMaskedDtype
from pandas.core.dtypes.cast import coerce_indexer_dtype

from marlix.core.common import (
    APPLY_FUNCTION,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_REDUCED_COLUMN_NAME__,
    holds_booleans_as_objects,
    missing_shown_as,
    refuse_values_of_several_kinds,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping
from marlix.core.query_tree import QueryTree

_INT64 = np.dtype("int64")


def _refuse_memory_usage(what):
    raise make_exception(
        NotImplementedError,
        MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED,
        f"memory_usage() {what} has not been implemented yet",
    )


def _measures_objects(dtype, deep):
    """Whether pandas' count of a column of `dtype` measures each of its Python objects."""
    return deep and not is_categorical_dtype(dtype) and (is_object_dtype(dtype) or is_string_dtype(dtype))


def _refuse_measuring(label, dtype, deep):
    """Refuses a column whose objects pandas would measure where the database holds no text:
    objects tagged as values of another kind (truth values, bytes, values of several kinds,
    numbers missing as pandas.NA), which pandas measures as Python objects of their own."""
    tagged = is_object_dtype(dtype) and isinstance(dtype, np.dtype) and bool(dtype.metadata) and (
        dtype.metadata.get("values") is not None or dtype.metadata.get("missing") == "na"
    )
    if _measures_objects(dtype, deep) and (not is_object_dtype(dtype) or tagged):
        _refuse_memory_usage(f"with deep=True of the column {label!r} of dtype {dtype}")


def _column_memory(dtype, rows, text_size, deep):
    """The bytes pandas counts for a column of `dtype` and `rows` values; `text_size` is the
    summed size of its values, where pandas measures them."""
    if is_categorical_dtype(dtype):
        categories = pandas.Index(dtype.categories)
        # pandas' categories hold the lookup table their check for repeats built, whose size
        # it counts with them.
        categories.is_unique
        codes = pandas.Categorical.from_codes([], dtype=dtype).codes.dtype
        return codes.itemsize * rows + categories.memory_usage(deep=deep)
    if is_object_dtype(dtype) or is_string_dtype(dtype):
        return 8 * rows + text_size
    if isinstance(dtype, BaseMaskedDtype):
        # pandas' nullable values beside a byte per value that marks the missing ones.
        return (dtype.itemsize + 1) * rows
    return dtype.itemsize * rows


def _refuse_level(dtype, deep):
    """Refuses a level of labels whose count pandas would make otherwise than by the number
    of its distinct values and, with `deep`, the sizes of its distinct texts or booleans."""
    if not (is_numeric_dtype(dtype) or is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype) or is_object_dtype(dtype)):
        _refuse_memory_usage(f"of a row index of several levels with a level of dtype {dtype}")
    if _measures_objects(dtype, deep) and not is_object_dtype(dtype):
        _refuse_memory_usage(f"with deep=True of a row index of several levels with a level of dtype {dtype}")
    if deep and holds_booleans_as_objects(dtype) and True.__sizeof__() != False.__sizeof__():
        # Which of the two a level of one value holds would decide.
        _refuse_memory_usage(f"with deep=True of a row index of several levels with a level of dtype {dtype}")


def _level_text_sizes(row_labels, root, deep):
    """{level position: the summed Python sizes of the level's distinct texts} for the text
    levels of `row_labels` when `deep`, measured in one statement over `root`."""
    positions = [
        position
        for position, dtype in enumerate(row_labels._dtypes)
        if deep and is_object_dtype(dtype) and not holds_booleans_as_objects(dtype)
    ]
    columns = [row_labels.get_index_database_column_names()[position] for position in positions]
    return dict(zip(positions, root._conn.get_python_distinct_text_sizes(root, columns)))


def _stand_in_level(dtype, size):
    """An index of `size` distinct values of `dtype`: pandas counts a level by its dtype and
    its number of values alone."""
    values = np.arange(size)
    if isinstance(dtype, pandas.DatetimeTZDtype):
        return pandas.DatetimeIndex(values.view("M8[ns]")).tz_localize(dtype.tz).as_unit(dtype.unit)
    return pandas.Index(values.astype(dtype))


def _levels_memory(row_labels, rows, deep, text_sizes):
    """The bytes pandas counts for labels of several levels: each level's distinct values
    (missing ones are no values of a level) with the lookup table pandas builds when it
    checks that they are distinct, one code per row and level, and the levels' names. The
    distinct values are counted in one query. With `deep`, a level of objects adds the
    Python size of each of its values: `text_sizes` holds the summed sizes of a text
    level's distinct values, by level position."""
    distinct = row_labels._level_columns_query_compiler().nunique().to_pandas().to_numpy().ravel()
    total = 0
    for position, (dtype, size, name) in enumerate(zip(row_labels._dtypes, distinct, row_labels.names)):
        level = _stand_in_level(dtype, int(size))
        # pandas asks this of each level it builds, which fills the level's lookup table.
        level.is_unique
        # The stand-in's own objects are no labels: the labels' sizes are added apart.
        total += level.memory_usage(deep=deep and not is_object_dtype(dtype))
        if deep and holds_booleans_as_objects(dtype):
            total += int(size) * True.__sizeof__()
        elif deep and is_object_dtype(dtype):
            total += text_sizes[position]
        total += coerce_indexer_dtype(np.array([], dtype=np.int64), level).itemsize * rows
        total += sys.getsizeof(name, 24)
    return total


def _refuse_ambiguous_keys(*frames_and_keys):
    """pandas' own refusal of a join key that names both a column and a row-label level of its
    frame ((query compiler, keys) pairs): the key could name either."""
    for frame, keys in frames_and_keys:
        for key in [] if keys is None else keys if is_list_like(keys) else [keys]:
            # The label objects' names: the index handed to users would count the rows.
            if is_hashable(key) and key in frame.columns and key in list(frame._dataframe.index.names):
                raise make_exception(
                    ValueError,
                    MarlixError.MERGE_ARGUMENT_NOT_VALID,
                    f"'{key}' is both an index level and a column label, which is ambiguous.",
                )


def _argument_in_memory(value):
    """A Modin frame or series handed to a user function as an argument, as the pandas object
    pandas would hand it: the function computes with pandas' columns, which cannot meet a Modin
    object in arithmetic or comparisons (`column + other["a"]`)."""
    from modin.pandas.base import BasePandasDataset

    return value._to_pandas() if isinstance(value, BasePandasDataset) else value


def _with_arguments(func, args, kwargs):
    def bound(column):
        return func(column, *args, **kwargs)

    return bound


def _serialised(func):
    return cloudpickle.dumps(func, protocol=pickle.DEFAULT_PROTOCOL)


class OtherOperationsMixin:
    def concat(self, axis, other, **kwargs):
        from marlix.core.dataframe.combining import refuse_concat_option

        others = other if isinstance(other, list) else [other]
        if not all(isinstance(compiler, type(self)) for compiler in others):
            refuse_concat_option("concat() with frames not read from a database is not implemented yet")
        join = kwargs.get("join", "outer")
        for option, neutral in (("verify_integrity", False), ("levels", None)):
            if kwargs.get(option, neutral) not in (neutral,):
                refuse_concat_option(f"concat() with {option}={kwargs[option]!r} is not implemented yet")
        keys, names = kwargs.get("keys"), kwargs.get("names")
        if keys is None and names is not None:
            refuse_concat_option(f"concat() with names={names!r} and no keys is not implemented yet")
        if keys is not None and axis != 0:
            refuse_concat_option("concat() along the columns with keys is not implemented yet")
        sort = bool(kwargs.get("sort", False))
        # DataFrame.join passes sort but no ignore_index; its outer join sorts the rows by label.
        as_join = axis != 0 and "sort" in kwargs and "ignore_index" not in kwargs
        # pd.concat passes ignore_index: its integer and boolean columns that rows of another
        # frame leave missing show pandas' float64 and object, as join's do.
        widen_missing = axis != 0 and (as_join or "ignore_index" in kwargs)
        result = self.__constructor__(
            self._dataframe.concat(
                axis,
                [compiler._dataframe for compiler in others],
                how=join,
                sort=sort,
                ignore_index=bool(kwargs.get("ignore_index", False)) and axis == 0,
                keys=keys,
                names=names,
                as_join=as_join,
                widen_missing=widen_missing,
            )
        )
        if axis != 0 and kwargs.get("ignore_index", False):
            result.columns = pandas.RangeIndex(len(result.columns))
        return result

    def series_update(self, other, **kwargs):
        """A series' `update`: each value replaced by the other series' value of the same row
        label, where it has one, whatever the other series is named."""
        other = other.copy()
        other.columns = self.columns
        return self.df_update(other, errors="ignore")

    def df_update(self, right_query_compiler, join="left", overwrite=True, filter_func=None, errors="raise"):
        if errors not in ["raise", "ignore"]:
            raise make_exception(
                ValueError,
                MarlixError.DF_UPDATE_INVALID_ERRORS_PARAMETER,
                "errors parameter must be 'raise' or 'ignore'",
            )
        if errors == "raise":
            # pandas then raises when both frames hold a value in one place, which only the
            # database could tell.
            from marlix.core.dataframe.combining import refuse_update_option

            refuse_update_option("update() with errors='raise' is not implemented yet")
        return self.__constructor__(
            self._dataframe.update(
                other=right_query_compiler._dataframe,
                join=join,
                overwrite=overwrite,
                filter_func=filter_func,
                errors="raise",
            )
        )

    def merge_asof(
        self,
        right_query_compiler,
        left_on=None,
        right_on=None,
        left_index=False,
        right_index=False,
        left_by=None,
        right_by=None,
        suffixes=("_x", "_y"),
        tolerance=None,
        allow_exact_matches=True,
        direction="backward",
    ):
        from marlix.core.dataframe.combining import _key_labels, keys_without_left_rows

        _refuse_ambiguous_keys(
            (self, (_key_labels(left_on) or []) + (_key_labels(left_by) or [])),
            (right_query_compiler, (_key_labels(right_on) or []) + (_key_labels(right_by) or [])),
        )
        merged = self.__constructor__(
            self._dataframe.merge_asof(
                right_query_compiler._dataframe,
                left_on,
                right_on,
                left_index,
                right_index,
                left_by,
                right_by,
                suffixes,
                tolerance,
                allow_exact_matches,
                direction,
            )
        )
        if left_index or right_index:
            return merged
        options = dict(
            left_on=left_on, right_on=right_on, left_by=left_by, right_by=right_by, suffixes=suffixes,
            tolerance=tolerance, allow_exact_matches=allow_exact_matches, direction=direction,
        )  # fmt: skip
        without_left_rows = keys_without_left_rows(
            self._dataframe, right_query_compiler._dataframe, merged._dataframe,
            (_key_labels(left_by) or []) + (_key_labels(left_on) or []),
            (_key_labels(right_by) or []) + (_key_labels(right_on) or []),
            lambda empty_left, empty_right: pandas.merge_asof(empty_left, empty_right, **options),
        )  # fmt: skip
        return merged._without_left_rows(without_left_rows)

    def apply(self, func, axis=0, raw=False, result_type=None, args=(), **kwargs):
        """A user function applied to each row (`axis` 1) or each column, run once over each as
        the plan is built: its result gives the result's columns and dtypes and is what the
        plan reads."""
        if result_type:
            raise make_exception(
                NotImplementedError,
                MarlixError.APPLY_RESULT_TYPE_NOT_IMPLEMENTED,
                "apply() with result_type != None is not supported yet",
            )
        if raw:
            raise make_exception(
                NotImplementedError, MarlixError.APPLY_RAW_NOT_IMPLEMENTED, "apply() with raw != None is not supported yet"
            )
        if not callable(func):
            # A list or mapping of functions is an aggregation by another name.
            raise make_exception(
                NotImplementedError,
                MarlixError.APPLY_OPTION_NOT_IMPLEMENTED,
                f"apply() with a {type(func).__name__} of functions is not supported yet",
            )
        self._dataframe.refuse_unless_applicable(axis)
        args = tuple(_argument_in_memory(value) for value in args)
        kwargs = {name: _argument_in_memory(value) for name, value in kwargs.items()}
        # The function runs here, in this interpreter with its packages, not in the database:
        # nothing about a database's Python runtime applies to it.
        # The function runs as the plan is built: once over every row by rows, once for each
        # column by columns, as in pandas.
        if axis != 1 and (args or kwargs):
            # A column-wise function is run with no arguments of its own: they travel bound to it.
            func = _with_arguments(func, args, kwargs)
        return self.__constructor__(
            self._dataframe.apply(
                func=_serialised(func),
                axis=axis,
                raw=raw,
                result_type=result_type,
                output_meta=None,
                apply_type=APPLY_FUNCTION.ROW_WISE,
                na_action=None,
                func_args=args,
                func_kwargs=dict(kwargs),
            )
        )

    def applymap(self, func, na_action=None, output_meta=None, **kwargs):
        """A user function applied to each cell, once, when the plan is built; the result keeps
        this frame's rows and labels."""
        from marlix.core.apply import ValueMapping, series_map_function

        self._dataframe.refuse_unless_applicable(1)
        # A series mapped by a dict or a Series gets pandas' values and dtype from the mapping;
        # one mapped by a function is mapped by pandas' Series.map too (no rows give objects).
        func = ValueMapping.of_series_map(func) or func
        if not isinstance(func, ValueMapping):
            inner, na_action = series_map_function(func, na_action)
            func = inner if inner is func else ValueMapping(inner, na_action)
        serialised = _serialised(func)
        return self.__constructor__(
            self._dataframe.apply(
                func=serialised,
                axis=1,
                raw=False,
                result_type=None,
                output_meta=None,
                apply_type=APPLY_FUNCTION.ELEMENT_WISE,
                na_action=na_action,
                func_args=(),
                func_kwargs=dict(kwargs),
            )
        )

    def merge(
        self,
        right_query_compiler,
        how="inner",
        on=None,
        left_on=None,
        right_on=None,
        left_index=False,
        right_index=False,
        sort=False,
        suffixes=("_x", "_y"),
        copy=None,
        indicator=False,
        validate=None,
    ):
        from marlix.core.dataframe.combining import merged_without_left_rows, refuse_merge_option

        # Options that would change the answer and are not carried out are refused here,
        # before any plan is built; `copy` has nothing to act on.
        if sort:
            refuse_merge_option("merge() with sort=True is not implemented yet")
        if validate is not None:
            refuse_merge_option(f"merge() with validate={validate!r} is not implemented yet")
        if left_index and right_index:
            refuse_merge_option("merge() on both frames' row labels is not implemented yet")
        if not isinstance(indicator, bool):
            refuse_merge_option("merge() with an indicator column of another name is not implemented yet")
        if left_index or right_index:
            merged, key_casts = self._dataframe.merge_on_row_labels(
                right_query_compiler._dataframe,
                how,
                on if on is not None else left_on,
                on if on is not None else right_on,
                left_index,
                right_index,
                suffixes,
                indicator,
            )
            merged = self.__constructor__(merged)
            return merged.astype(key_casts) if key_casts else merged
        if on is not None:
            left_on = right_on = on
        _refuse_ambiguous_keys((self, left_on), (right_query_compiler, right_on))
        on_levels = _keys_naming_row_labels(self, right_query_compiler, left_on, right_on)
        if on_levels is not None:
            # Keys that name both frames' row labels: pandas merges on the labels' values and
            # labels the rows by the merged key. The labels go into the columns for the merge.
            merged = self.reset_index().merge(
                right_query_compiler.reset_index(), how=how, on=on_levels, suffixes=suffixes, indicator=indicator
            )
            return merged.set_index_from_columns(on_levels)
        if left_on is None and right_on is None and how != "cross":
            # pandas joins on the column labels both frames have.
            common = self.columns.intersection(right_query_compiler.columns)
            if len(common) > 0:
                left_on = right_on = list(common)
        merged = self.__constructor__(
            self._dataframe.join(right_query_compiler._dataframe, how, left_on, right_on, suffixes, indicator)
        )
        without_left_rows = merged_without_left_rows(
            self._dataframe, right_query_compiler._dataframe, merged._dataframe, how, left_on, right_on, suffixes,
            indicator,
        )  # fmt: skip
        return merged._without_left_rows(without_left_rows)

    def _without_left_rows(self, without_left_rows):
        """This merge's result with the column labels and key dtypes pandas shows where the
        left frame has no rows (as `merged_without_left_rows` tells; None keeps it)."""
        if without_left_rows is None:
            return self
        columns, key_dtypes = without_left_rows
        merged = self.getitem_column_array(columns)
        return merged.astype(key_dtypes) if key_dtypes else merged

    def memory_usage(self, index=True, deep=False):
        """The bytes pandas would report for this frame: one row, "Index" first when `index`
        is true, then each column. Only the number of rows is read from the database, and
        with `deep` the summed sizes of the text values."""
        from marlix.core.dataframe import DBMSDataframe, TransposedDBMSDataframe

        if isinstance(self._dataframe, TransposedDBMSDataframe):
            # A transposed view holds a few values (a row of the frame it turns): they are
            # measured as pandas holds them.
            measured = self.to_pandas().memory_usage(index=index, deep=deep)
            return self._memory_sizes(measured.index, [int(size) for size in measured], DBMSDataframe)
        row_labels = self._dataframe.index
        single_level = isinstance(row_labels, DBMSIndex) and len(row_labels.column_names) == 1
        several_levels = isinstance(row_labels, DBMSIndex) and len(row_labels.column_names) > 1
        if index and several_levels:
            for dtype in row_labels._dtypes:
                _refuse_level(dtype, deep)
        for label, dtype in zip(self.columns, self.dtypes):
            _refuse_measuring(label, dtype, deep)
        if index and single_level:
            _refuse_measuring("Index", row_labels.dtype, deep)
        rows = len(row_labels)
        # With deep, pandas adds the size of every text value (the database's text, measured
        # as Python holds it), which one scan of the rows sums for all the columns at once.
        measured = {
            name: dtype
            for name, dtype in zip(self._dataframe.database_columns, self.dtypes)
            if _measures_objects(dtype, deep)
        }
        if index and single_level and _measures_objects(row_labels.dtype, deep):
            measured[row_labels.get_index_database_column_names()[0]] = row_labels.dtype
        root = self._dataframe._query_tree.get_root()
        # A missing value is the object the column shows for it: None, or NaN (made by a text
        # operation, say), which Python holds in more bytes.
        missing_sizes = [missing_shown_as(dtype).__sizeof__() for dtype in measured.values()]
        text_sizes = dict(zip(measured, root._conn.get_python_text_sizes(root, list(measured), missing_sizes)))
        sizes = []
        if index:
            if isinstance(row_labels, DBMSPositionMapping):
                # The labels are held here, as the pandas index they stand for.
                sizes.append(row_labels._to_pandas().memory_usage(deep=deep))
            elif several_levels:
                sizes.append(_levels_memory(row_labels, rows, deep, _level_text_sizes(row_labels, root, deep)))
            else:
                name = row_labels.get_index_database_column_names()[0]
                sizes.append(_column_memory(row_labels.dtype, rows, text_sizes.get(name, 0), deep))
        sizes += [
            _column_memory(dtype, rows, text_sizes.get(name, 0), deep)
            for dtype, name in zip(self.dtypes, self._dataframe.database_columns)
        ]
        # pandas' labels: the columns' own (their name too), after "Index".
        labels = pandas.DataFrame(columns=self.columns).memory_usage(index=index).index
        return self._memory_sizes(labels, sizes, DBMSDataframe)

    def _memory_sizes(self, labels, sizes, frame_class):
        """A one-row frame of the byte counts `sizes` under `labels` (a pandas Index)."""
        names = [f"_MARLIX_MEMORY_{position}_" for position in range(len(labels))]
        connection = self._dataframe._query_tree._conn
        tree = QueryTree.make_tree_from_raw_sql(
            connection,
            connection.generate_memory_usage(names, sizes),
            names,
            [_INT64] * len(names),
            __MARLIX_ORDER_COLUMN_NAME__,
        )
        frame = frame_class(
            tree,
            new_column_labels=labels,
            new_row_labels=DBMSPositionMapping(
                pandas.RangeIndex(1), True, pandas.Index([__MARLIX_REDUCED_COLUMN_NAME__])
            ),
            new_dtypes=pandas.Series([_INT64] * len(labels), index=labels, dtype=object),
        )
        return self._reduced_along_columns(frame, _INT64)

    def _replace_all(self, value):
        """A compiler of the caller's shape in which every cell holds `value`."""
        return self.__constructor__(self._dataframe._replace_all(value))

    def equals(self, other):
        """Cell by cell: True where both frames hold equal values or both a missing one.

        Frames whose column dtypes differ (labels, order or types) are unequal in every
        cell, as pandas' `equals` treats them; that answer needs no join."""
        if not isinstance(other, type(self)):
            raise make_exception(
                TypeError,
                MarlixError.QUERY_COMPILER_EQUALS_NON_QUERY_COMPILER,
                "equal() should be called with two query compilers of same type, but "
                + f"got other of type {type(other).__name__}",
            )
        if not self.dtypes.equals(other.dtypes):
            return self._replace_all(False)
        if not self._dataframe._query_tree._conn.compares_values_of_several_kinds:
            refuse_values_of_several_kinds(list(self.dtypes), "equals() of")
        return self._equal_null(other)


def _keys_naming_row_labels(left, right, left_on, right_on):
    """The keys, where `left_on` and `right_on` are the same one key that names the one level
    of both frames' row labels and none of their columns; else None."""
    from marlix.core.dataframe.combining import _key_labels

    keys = _key_labels(left_on)
    if keys is None or keys != _key_labels(right_on) or len(keys) != 1:
        return None
    for frame in (left, right):
        labels = frame._dataframe.index
        if not isinstance(labels, DBMSIndex) or labels.nlevels != 1 or keys[0] in frame.columns:
            return None
        if list(labels.names) != keys:
            return None
    return keys
