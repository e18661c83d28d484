"""Statistics of the query compiler: sums and products, counts, means, medians, deviations,
moments, extremes, quantiles, correlations and `describe`, down each column (axis 0) or across
each row (axis 1). Each plans one reduction of the lazy frame and runs nothing; the values are
computed in the database when the result is fetched.

The declared dtypes are pandas' own for the same frame: a mean is float64 whatever it averages,
a sum of integers or booleans is int64, an extreme keeps its column's dtype, and a row of mixed
booleans and numbers gives object, as pandas' interleaved rows do. A column that holds no rows
has no extreme and no quantile: pandas answers NaN there, as float64.
"""

import math

import numpy as np
import pandas
from modin.core.dataframe.base.dataframe.utils import Axis
from pandas.api.types import (
    is_bool_dtype,
    is_categorical_dtype,
    is_datetime64_any_dtype,
    is_float_dtype,
    is_integer_dtype,
    is_numeric_dtype,
    is_object_dtype,
    is_string_dtype,
    is_signed_integer_dtype,
    is_timedelta64_dtype,
)
from pandas.core.dtypes.cast import find_common_type
from pandas.io.formats.format import format_percentiles

from marlix.core.common import (
    __MARLIX_REDUCED_COLUMN_NAME__,
    REDUCE_FUNCTION,
    FRACTIONS_AS_OBJECT_DTYPE,
    SEVERAL_KINDS_DTYPE,
    SEVERAL_KINDS_MISSING_AS_NONE_DTYPE,
    holds_several_kinds,
    SUMMARY_OF_DATETIMES_DTYPE,
    SUMMARY_OF_SEVERAL_KINDS_DTYPE,
    TEXT_MISSING_AS_NAN_DTYPE,
    holds_booleans_as_objects,
    holds_typed_objects,
    ordered_categories,
    refuse_values_of_several_kinds,
)
from marlix.core.dataframe.transposed import _refuse_mixed_kinds
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSPositionMapping
from marlix.core.query_compiler.map_reduce import _unnamed_column_
from marlix.core.query_tree.binary_predicate import is_nullable_dtype, numpy_stand_in, refuse_float32_accumulation
from marlix.core.query_tree import ReductionCell

_FLOAT64 = np.dtype("float64")
_FLOAT32 = np.dtype("float32")
_INT64 = np.dtype("int64")
_OBJECT = np.dtype("object")

_INTERPOLATIONS = ("linear", "lower", "higher", "midpoint", "nearest")


def _refuse(function_name, option, value):
    raise make_exception(
        NotImplementedError,
        MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED,
        f"{function_name}() with {option}={value!r} has not been implemented yet",
    )


def _refuse_column(function_name, label, dtype):
    raise make_exception(
        NotImplementedError,
        MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED,
        f"{function_name}() of the column {label!r} of dtype {dtype} has not been implemented yet",
    )


def _axis_of(function_name, kwargs, none_means=0):
    """The axis as 0 or 1. `none_means` is what pandas makes of axis=None for this statistic:
    0, or None where pandas reduces both axes to one value, which is refused."""
    axis = kwargs.get("axis", 0)
    if axis is None:
        axis = none_means
    if axis in ("index", "rows"):
        axis = 0
    elif axis == "columns":
        axis = 1
    if axis is None or axis not in (0, 1) or isinstance(axis, float):
        _refuse(function_name, "axis", kwargs.get("axis"))
    return int(axis)


def _check_common_options(function_name, kwargs):
    # With skipna=False pandas makes a statistic missing as soon as one value is; the
    # database's aggregates always pass over missing values.
    if kwargs.get("skipna", True) is False:
        _refuse(function_name, "skipna", False)
    if kwargs.get("level") is not None:
        _refuse(function_name, "level", kwargs["level"])


def _by_position(labels, dtypes):
    """A dtype table with one entry per column, repeated labels included."""
    return pandas.Series(list(dtypes), index=labels, dtype=object)


def _one_row_dtype(dtype):
    """The dtype table of a reduction across rows: its one column's dtype."""
    return pandas.Series([dtype], index=[_unnamed_column_], dtype=object)


def _row_common_dtype(dtypes):
    """The dtype pandas computes a row in: the common type of the columns (booleans beside
    numbers give object: the values are numbers and booleans, of several kinds to pandas
    while the database holds them as numbers); None when there is no column."""
    dtypes = list(dtypes)
    if not dtypes:
        return None
    common = find_common_type(dtypes)
    if common == _OBJECT and not any(is_object_dtype(dtype) or is_string_dtype(dtype) for dtype in dtypes):
        return SEVERAL_KINDS_DTYPE
    return common


def _sum_dtype(dtype, function):
    """The dtype of a sum or product of a column of `dtype`, as pandas gives it: pandas sums
    unsigned numbers in int64 but multiplies them in uint64."""
    if is_bool_dtype(dtype) or is_signed_integer_dtype(dtype):
        return _INT64
    if is_integer_dtype(dtype):
        return _INT64 if function is REDUCE_FUNCTION.SUM else np.dtype("uint64")
    return dtype


def _mean_dtype(dtype):
    """The dtype of a mean, a median, a deviation or a moment of a column of `dtype`."""
    return dtype if is_float_dtype(dtype) else _FLOAT64


def _numbers_only(function_name, labels, dtypes, allow_timedelta=False):
    for label, dtype in zip(labels, dtypes):
        if is_numeric_dtype(dtype) or (allow_timedelta and is_timedelta64_dtype(dtype)):
            continue
        _refuse_column(function_name, label, dtype)


def _value_kind(dtype):
    """The kind of a column's values as the database compares them: numbers (truth values
    among them) with numbers, datetimes with datetimes of the same zone, durations with
    durations, text with text."""
    if is_numeric_dtype(dtype):
        return "number"
    if is_datetime64_any_dtype(dtype):
        return ("datetime", str(getattr(dtype, "tz", None)))
    if is_timedelta64_dtype(dtype):
        return "duration"
    return "text"


def _time_cell(function, percentile, params_list, dtype):
    """The reduction of a datetime column of `dtype` over its nanoseconds, turned back into a
    datetime. Nanoseconds are too large for a double to hold exactly, so a quantile is
    interpolated from its two neighbours as NumPy does."""
    if function is REDUCE_FUNCTION.PERCENTILE:
        params_list = {**(params_list or {}), "from_neighbours": True}
    return ReductionCell(function, percentile, params_list, datetime_dtype=dtype)


def _row_datetime_dtype(dtypes):
    """The one datetime dtype of every column, or None: pandas takes a row's quantile of
    datetimes of one dtype as it takes a column's."""
    kinds = set(dtypes)
    if len(kinds) == 1 and is_datetime64_any_dtype(next(iter(kinds))):
        return next(iter(kinds))
    return None


# The fewest values of which pandas gives a statistic of its nullable dtypes as a number, not
# pandas.NA (the standard error's depend on ddof). A deviation of fewer than ddof + 1 is NaN.
_FEWEST_VALUES_OF_A_STATISTIC = {
    "mean": 1, "median": 1, "std": 1, "var": 1, "sem": 2, "skew": 3, "kurt": 4, "min": 1, "max": 1,
}  # fmt: skip


class ReductionsMixin:
    # --- helpers -------------------------------------------------------------------------

    def _row_count(self):
        """The number of rows. pandas gives some reductions of no rows another dtype than of
        some rows, so a reduction whose dtype depends on it asks; the plan counts its rows at
        most once (a table read knows its count without a statement on some engines)."""
        return len(self._dataframe.index)

    def _without_rows(self):
        """Whether the frame has no rows: as known, else a probe reading at most one of them
        (kept while the tables read are unchanged), not a count of them all."""
        from marlix.core.dataframe import DBMSDataframe
        from marlix.core.dataframe.combining import has_rows

        frame = self._dataframe
        return not has_rows(frame) if isinstance(frame, DBMSDataframe) else self._row_count() == 0

    def _numeric_part(self):
        """The compiler of the numeric columns (booleans among them), or this compiler itself
        when every column is numeric."""
        numeric = [position for position, dtype in enumerate(self.dtypes) if is_numeric_dtype(dtype)]
        if len(numeric) == len(self.columns):
            return self
        return self.getitem_column_array(numeric, numeric=True)

    def _column_wise(self, function, dtypes, percentile=None, params_list=None, keeps_nullable=False):
        # pandas reduces a column of a nullable dtype to a NumPy scalar, and a frame's
        # reductions to the common dtype of those; its quantiles (`keeps_nullable`) are a row
        # of a frame of quantiles, which keeps the nullable dtypes' common one.
        if not keeps_nullable:
            dtypes = [numpy_stand_in(dtype) for dtype in dtypes]
        new_dtypes = _by_position(self.columns, dtypes)
        return self.__constructor__(
            self._dataframe.reduce(function, Axis.COL_WISE, new_dtypes, percentile=percentile, params_list=params_list)
        )

    def _column_wise_over_times(self, function, dtypes, percentile=None, params_list=None, keeps_nullable=False):
        """As `_column_wise`, for a mean, median or quantile that datetime columns may take
        part in: those are reduced over their nanoseconds since the epoch, as pandas reduces
        them, and the values turned back into datetimes of the column's dtype."""
        if not any(is_datetime64_any_dtype(dtype) for dtype in self.dtypes):
            return self._column_wise(
                function, dtypes, percentile=percentile, params_list=params_list, keeps_nullable=keeps_nullable
            )
        cells = [
            _time_cell(function, percentile, params_list, dtype) if is_datetime64_any_dtype(dtype)
            else ReductionCell(function, percentile, params_list)
            for dtype in self.dtypes
        ]
        return self._one_stacked_row(cells, dtypes)

    def _one_stacked_row(self, cells, dtypes):
        """The one row of the reductions `cells` (one per column), labelled as a column-wise
        reduction's row."""
        return self.__constructor__(
            self._dataframe.reduce_stacked(
                [cells], _by_position(self.columns, dtypes), pandas.Index([__MARLIX_REDUCED_COLUMN_NAME__])
            )
        )

    def _row_wise(self, function, dtype, params_list=None):
        counts = (
            REDUCE_FUNCTION.COUNT, REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL, REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL
        )  # fmt: skip
        if function not in counts:
            self._refuse_nullable_across_rows()
        if function is not REDUCE_FUNCTION.COUNT and dtype != _FLOAT64 and self._without_rows():
            # pandas reduces no rows to an empty float64 Series, counts aside.
            dtype = _FLOAT64
        return self.__constructor__(
            self._dataframe.reduce(function, Axis.ROW_WISE, _one_row_dtype(dtype), params_list=params_list)
        )

    def _refuse_nullable_across_rows(self):
        for label, column_dtype in zip(self.columns, self.dtypes):
            if is_nullable_dtype(column_dtype):
                # pandas reduces a row of nullable values to an object holding pandas.NA or
                # a number, or to a nullable dtype, as the values decide.
                raise make_exception(
                    NotImplementedError,
                    MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED,
                    f"A reduction across the rows of the column {label!r} of dtype {column_dtype} "
                    "has not been implemented yet",
                )

    # --- sums and products ---------------------------------------------------------------

    def _sum_or_product(self, function_name, function, kwargs):
        # Asked for a series (`series=True`, from the front end), whose sum of no rows is a 0
        # of its own dtype where a frame's is float64.
        of_a_series = kwargs.pop("series", False)
        _check_common_options(function_name, kwargs)
        min_count = kwargs.get("min_count", 0) or 0
        axis = _axis_of(function_name, kwargs)
        params = {"min_count": min_count} if min_count > 0 else None
        dtypes = list(self.dtypes)
        if axis == 0:
            _numbers_only(function_name, self.columns, dtypes, allow_timedelta=function_name == "sum")
            refuse_float32_accumulation(function_name, dtypes)
            # pandas gives a frame without rows float64 sums, and too few rows for min_count
            # make every sum missing, as float64.
            # Only sums that are not float64 already depend on the number of rows, and a
            # series' only through min_count: its rows are counted only then.
            counted = any(not is_float_dtype(d) for d in dtypes) and (min_count > 0 or not of_a_series)
            if not counted:
                as_float = False
            elif min_count <= 1:
                # Too few rows are none at all: whether there is one tells.
                as_float = self._without_rows()
            else:
                as_float = self._row_count() < min_count
            new_dtypes = [_FLOAT64 if as_float and not is_float_dtype(d) else _sum_dtype(d, function) for d in dtypes]
            return self._column_wise(function, new_dtypes, params_list=params)
        selected = self._numeric_part()
        if dtypes and len(selected.columns) == 0:
            code = MarlixError.SUM_NO_NUMERIC_TYPES if function_name == "sum" else MarlixError.PROD_NO_NUMERIC_TYPES
            raise make_exception(ValueError, code, f"No numeric types to {function_name}!")
        common = _row_common_dtype(selected.dtypes)
        if len(selected.columns) > 2:
            # Two values make one rounding, which the database's result rounded once equals.
            refuse_float32_accumulation(function_name, [common])
        if common is None or (common.kind in "iub" and min_count > len(selected.columns)):
            # No values, or too few for min_count: NaN, as float64.
            dtype = _FLOAT64
        elif holds_several_kinds(common) and min_count > 0:
            # Too few values for min_count leave the row's sum None among objects.
            dtype = SEVERAL_KINDS_MISSING_AS_NONE_DTYPE
        else:
            dtype = _sum_dtype(common, function)
        return selected._row_wise(function, dtype, params)

    def sum(self, **kwargs):
        return self._sum_or_product("sum", REDUCE_FUNCTION.SUM, kwargs)

    def prod(self, **kwargs):
        return self._sum_or_product("prod", REDUCE_FUNCTION.PROD, kwargs)

    # Modin asks for these when min_count is above 1.
    sum_min_count = sum
    prod_min_count = prod

    # --- counts --------------------------------------------------------------------------

    def count(self, **kwargs):
        working = self._numeric_part() if kwargs.get("numeric_only") is True else self
        if kwargs.get("axis", 0) == 1:
            return working._row_wise(REDUCE_FUNCTION.COUNT, _INT64)
        counted = working._column_wise(REDUCE_FUNCTION.COUNT, [_INT64] * len(working.columns))
        return self._reduced_along_columns(counted._dataframe, _INT64)

    def nunique(self, axis=0, dropna=True):
        function = (
            REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL if dropna else REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL
        )
        if not dropna and axis != 1:
            # pandas counts a text's own None and the NaN a plan made as two values.
            return self._made_missing_as_values()._column_wise(function, [_INT64] * len(self.columns))
        if axis == 1:
            kinds = {_value_kind(dtype) for dtype in self.dtypes}
            if len(kinds) > 1:
                # A row's values are compared as one type in the database; pandas compares
                # text, numbers and datetimes as Python objects.
                _refuse("nunique", "axis", 1)
            return self._row_wise(function, _INT64)
        return self._column_wise(function, [_INT64] * len(self.columns))

    def _made_missing_as_values(self):
        """The compiler, its text columns whose NULLs a plan made (see
        `QueryTreeNode.made_missing_rows`) holding those as a value of their own
        (`generate_made_missing_as_a_value`); itself where there are none."""
        from marlix.core.common import refuse_untold_none_and_nan
        from marlix.core.query_tree.projection import ChangeColumns
        from marlix.core.query_tree.tree import QueryTree

        frame = self._dataframe
        root = frame._query_tree.get_root()
        conn = root._conn
        made = {}
        for marker, columns in root.made_missing_rows() or ():
            for name, values in columns.items():
                made.setdefault(name, []).append((marker, values))
        names = list(root.get_column_names())
        refuse_untold_none_and_nan(dict(zip(names, root.get_column_types())), made, "nunique(dropna=False)")
        if not any(name in made for name in names):
            return self
        expressions = [conn.generate_made_missing_as_a_value(name, made[name]) if name in made else name for name in names]
        node = ChangeColumns(conn, root, names, expressions, list(root.get_column_types()), root.get_order_column_name())
        return self.__constructor__(frame._rewritten(QueryTree(conn, node)))

    # --- means, medians, deviations and moments --------------------------------------------

    def _statistic(self, function_name, function, kwargs, params=None, none_axis=None, over_times=False):
        """A statistic of numbers; with `over_times`, down the columns, of datetimes too (a
        mean or a median, which pandas takes of a datetime column as a datetime)."""
        _check_common_options(function_name, kwargs)
        axis = _axis_of(function_name, kwargs, none_means=none_axis)
        dtypes = list(self.dtypes)
        times = over_times and axis == 0
        for label, dtype in zip(self.columns, dtypes):
            if not (times and is_datetime64_any_dtype(dtype)):
                _numbers_only(function_name, [label], [dtype])
        if axis == 0:
            self._refuse_nullable_of_too_few_values(function_name, params)
            new_dtypes = [d if is_datetime64_any_dtype(d) else _mean_dtype(d) for d in dtypes]
            if times:
                return self._column_wise_over_times(function, new_dtypes, params_list=params)
            return self._column_wise(function, new_dtypes, params_list=params)
        common = _row_common_dtype(dtypes)
        # NumPy takes a row's statistic of 32-bit floats (beside narrower numbers) in their
        # own dtype: a mean of more than two values sums them in single precision, a
        # deviation is the root of the variance rounded to one (infinite past its range).
        if function_name in ("std", "sem") or (function_name == "mean" and len(dtypes) > 2):
            refuse_float32_accumulation(function_name, [common])
        dtype = common if common in (_OBJECT, _FLOAT32) else _FLOAT64
        if holds_several_kinds(common):
            # A statistic of a row of numbers and booleans is a float, among objects to pandas.
            dtype = FRACTIONS_AS_OBJECT_DTYPE
        return self._row_wise(function, dtype, params)

    def _refuse_nullable_of_too_few_values(self, function_name, params):
        """pandas gives a statistic (or an extreme) of a column of its nullable dtypes over too few
        values as pandas.NA, and a frame's row of statistics holding one as objects: the values decide
        the dtype. One statement counting the values of those columns tells. Returns whether it
        was asked (and so found a value in each of those columns: the frame has rows)."""
        least = _FEWEST_VALUES_OF_A_STATISTIC[function_name]
        if function_name == "sem":
            least = max(1, math.floor((params or {}).get("ddof", 1)) + 1)
        frame = self._dataframe
        nullable = [name for name, dtype in zip(frame.database_columns, self.dtypes) if is_nullable_dtype(dtype)]
        if not nullable:
            return False
        root = frame._query_tree.get_root()
        if root._conn.has_group_without_values(root, [], nullable, False, fewer_than=least):
            raise make_exception(
                NotImplementedError,
                MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED,
                f"{function_name}() of a column of a nullable dtype holding fewer than {least} values, which pandas "
                "gives as pandas.NA, has not been implemented yet",
            )
        return True

    def mean(self, **kwargs):
        min_count = kwargs.get("min_count", 0) or 0
        if min_count > 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.MEAN_MIN_COUNT_NOT_SUPPORTED,
                "mean() does not support the `min_count` parameter yet",
            )
        if _axis_of("mean", dict(kwargs), none_means=0) == 0:
            refuse_float32_accumulation("mean", self.dtypes)
        return self._statistic("mean", REDUCE_FUNCTION.MEAN, kwargs, over_times=True)

    def median(self, **kwargs):
        return self._statistic("median", REDUCE_FUNCTION.MEDIAN, kwargs, over_times=True)

    def _with_ddof(self, function_name, function, kwargs):
        ddof = kwargs.get("ddof", 1)
        if isinstance(ddof, bool) or not isinstance(ddof, (int, float, np.number)):
            _refuse(function_name, "ddof", ddof)
        params = None if ddof == 1 else {"ddof": ddof}
        # pandas reads axis=None as the first axis for these three.
        return self._statistic(function_name, function, kwargs, params, none_axis=0)

    def std(self, **kwargs):
        return self._with_ddof("std", REDUCE_FUNCTION.STANDARD_DEVIATION, kwargs)

    def var(self, **kwargs):
        return self._with_ddof("var", REDUCE_FUNCTION.VARIANCE, kwargs)

    def sem(self, **kwargs):
        return self._with_ddof("sem", REDUCE_FUNCTION.SEM, kwargs)

    def skew(self, **kwargs):
        return self._statistic("skew", REDUCE_FUNCTION.SKEW, kwargs)

    def kurt(self, **kwargs):
        return self._statistic("kurt", REDUCE_FUNCTION.KURTOSIS, kwargs)

    kurtosis = kurt

    # --- extremes ------------------------------------------------------------------------

    def _extreme(self, function_name, function, kwargs):
        _check_common_options(function_name, kwargs)
        axis = _axis_of(function_name, kwargs)
        dtypes = list(self.dtypes)
        if axis == 0:
            # The extreme of ordered categories is one of them, a value of their own dtype.
            categories = [ordered_categories(d) for d in dtypes]
            dtypes = [d.categories.dtype if of_column else d for d, of_column in zip(dtypes, categories)]
            holds_missing = [
                is_float_dtype(d) or is_datetime64_any_dtype(d) or is_timedelta64_dtype(d) or d == _OBJECT for d in dtypes
            ]
            without_values = self._objects_without_values(function_name)
            # A value found in each nullable column tells that there are rows, without asking.
            has_values = self._refuse_nullable_of_too_few_values(function_name, None)
            if not all(holds_missing) and not has_values and self._without_rows():
                # pandas has no extreme of no values: NaN, as float64 for every column but
                # those whose values can hold a missing value of their own kind.
                dtypes = [d if holds else _FLOAT64 for d, holds in zip(dtypes, holds_missing)]
            # The extreme of no texts is pandas' NaN, not None; of texts all missing, None.
            dtypes = [
                TEXT_MISSING_AS_NAN_DTYPE
                if isinstance(d, np.dtype) and d == _OBJECT and not d.metadata and position not in without_values
                else d
                for position, d in enumerate(dtypes)
            ]
            if any(categories):
                cells = [ReductionCell(function, categories=tuple(c) if c else None) for c in categories]
                return self._one_stacked_row(cells, [numpy_stand_in(d) for d in dtypes])
            return self._column_wise(function, dtypes)
        numeric_only = kwargs.get("numeric_only")
        # pandas reads numeric_only=None as False: texts beside numbers in a row fail to compare.
        selected = self._numeric_part() if numeric_only else self
        _refuse_mixed_kinds(function, selected.dtypes)
        common = _row_common_dtype(selected.dtypes)
        return selected._row_wise(function, _FLOAT64 if common is None else common)

    def min(self, **kwargs):
        self._refuse_booleans_as_objects("min")
        self._check_categories_ordered("min")
        return self._extreme("min", REDUCE_FUNCTION.MIN, kwargs)

    def max(self, **kwargs):
        self._refuse_booleans_as_objects("max")
        self._check_categories_ordered("max")
        return self._extreme("max", REDUCE_FUNCTION.MAX, kwargs)

    def _check_categories_ordered(self, function_name):
        # pandas has no extreme of categories that are not ordered.
        for dtype in self.dtypes:
            if isinstance(dtype, pandas.CategoricalDtype) and not dtype.ordered:
                raise make_exception(
                    TypeError,
                    MarlixError.CATEGORIES_NOT_ORDERED,
                    f"Categorical is not ordered for operation {function_name}\n"
                    "you can use .as_ordered() to change the Categorical to an ordered one\n",
                )

    def _objects_without_values(self, function_name):
        """pandas orders a column of objects (texts, dates) with the float that stands for its
        missing values: a column holding one beside a value raises a TypeError, and a column of
        nothing but missing values has no extreme (None, in a frame's row of them). Probes
        reading up to the first missing (or present) value tell; the positions of the columns
        without values are returned."""
        frame = self._dataframe
        positions = {
            name: position
            for position, (name, dtype) in enumerate(zip(frame.database_columns, self.dtypes))
            if is_object_dtype(dtype) and not holds_booleans_as_objects(dtype)
        }
        root = frame._query_tree.get_root()
        conn = root._conn
        if not positions or (len(positions) > 1 and not conn.holds_missing_values(root, list(positions))):
            return set()
        without_values = set()
        for name, position in positions.items():
            if not conn.holds_missing_values(root, [name]):
                continue
            if conn.holds_present_values(root, name):
                sign = ">=" if function_name == "max" else "<="
                held = "datetime.date" if holds_typed_objects(self.dtypes.iloc[position]) else "str"
                raise make_exception(
                    TypeError,
                    MarlixError.EXTREME_OF_OBJECTS_WITH_MISSING_VALUES,
                    f"'{sign}' not supported between instances of '{held}' and 'float'",
                )
            without_values.add(position)
        return without_values

    def _refuse_booleans_as_objects(self, function_name):
        # pandas compares such values one by one and raises at a missing one when it cannot
        # skip it: the rows would decide.
        for label, dtype in zip(self.columns, self.dtypes):
            if holds_booleans_as_objects(dtype):
                _refuse_column(function_name, label, dtype)

    # --- quantiles -----------------------------------------------------------------------

    def _quantile_columns(self, kwargs):
        """The compiler of the columns whose quantiles are taken, their result dtypes (the
        dtype of a row's quantile, across the rows), the reduction's options and the axis."""
        _check_common_options("quantile", kwargs)
        axis = _axis_of("quantile", kwargs)
        method = kwargs.get("method", "single")
        if method != "single":
            _refuse("quantile", "method", method)
        interpolation = kwargs.get("interpolation", "linear")
        if interpolation not in _INTERPOLATIONS:
            raise make_exception(
                ValueError,
                MarlixError.REDUCTION_OPTION_NOT_VALID,
                f"interpolation must be one of {', '.join(_INTERPOLATIONS)}, got {interpolation!r}",
            )
        selected = self._numeric_part() if kwargs.get("numeric_only", True) else self
        picks_values = interpolation in ("lower", "higher", "nearest")
        if axis == 1:
            selected._refuse_nullable_across_rows()
        row_times = _row_datetime_dtype(selected.dtypes) if axis == 1 else None
        if row_times is not None:
            # Across rows of datetimes of one dtype, as down a column of them.
            params = {} if interpolation == "linear" else {"interpolation": interpolation}
            return selected, [row_times], params, axis
        for label, dtype in zip(selected.columns, selected.dtypes):
            if axis == 0 and is_datetime64_any_dtype(dtype):
                continue
            if is_bool_dtype(dtype) or not is_numeric_dtype(dtype):
                # pandas cannot interpolate between truth values; quantiles of durations, and
                # of datetimes across the rows, are not built here.
                _refuse_column("quantile", label, dtype)
        root = selected._dataframe._query_tree.get_root()
        if axis == 1:
            # pandas takes a row's quantile in the row's common dtype: a value of a row of
            # whole numbers picked without interpolating stays whole. Rows of 32-bit floats
            # it interpolates in doubles, keeping their dtype, as down a column, where a
            # value is picked or any value of the frame is missing.
            common = _row_common_dtype(selected.dtypes)
            singles_kept = common == _FLOAT32 and (
                picks_values or root._conn.holds_missing_values(root, selected._dataframe.database_columns)
            )
            dtypes = [
                common if picks_values and common is not None and is_integer_dtype(common) or singles_kept else _FLOAT64
            ]
        else:
            keeps_values = picks_values and not self._without_rows()
            singles = [name for name, dtype in zip(selected._dataframe.database_columns, selected.dtypes) if dtype == _FLOAT32]
            # pandas interpolates NumPy's 32-bit floats in doubles, but keeps them in their
            # dtype where one of them is missing (one probe, reading up to the first, tells),
            # and a value picked stays one; its nullable integers and 32-bit floats it
            # interpolates in its nullable doubles.
            singles_kept = picks_values or bool(singles) and root._conn.holds_missing_values(root, singles)
            dtypes = [
                dtype
                if is_datetime64_any_dtype(dtype) or (keeps_values and not is_float_dtype(dtype))
                or (singles_kept and dtype == _FLOAT32)
                else pandas.Float64Dtype() if is_nullable_dtype(dtype)
                else _FLOAT64 if dtype == _FLOAT32
                else _mean_dtype(dtype)
                for dtype in selected.dtypes
            ]  # fmt: skip
        params = {} if interpolation == "linear" else {"interpolation": interpolation}
        doubled = {
            label: _FLOAT64 for label, dtype, new in zip(selected.columns, selected.dtypes, dtypes) if dtype == _FLOAT32 != new
        } if axis == 0 else {label: _FLOAT64 for label, dtype in zip(selected.columns, selected.dtypes) if dtype == _FLOAT32}  # fmt: skip
        if doubled and selected.columns.is_unique:
            # Interpolated in doubles, as pandas interpolates them (a row's values are
            # otherwise taken in the database's common type of its columns, which may be
            # single precision where pandas' is double).
            selected = selected.astype(doubled)
        return selected, dtypes, params, axis

    def _row_quantiles(self, qs, dtype, params):
        """Each row's quantiles `qs`, one column each, in one statement. pandas takes them of
        the transposed frame, so the rows of a frame without rows lose their labels' dtype and
        name: the labels become an empty index of objects."""
        times = is_datetime64_any_dtype(dtype)
        if self._without_rows() and not times:
            dtype = _FLOAT64
        if times:
            # Interpolated over nanoseconds as NumPy does, from the two neighbours.
            params = {**params, "from_neighbours": True}
        frame = self._dataframe.reduce_rows_side_by_side(
            REDUCE_FUNCTION.PERCENTILE, dtype, [{**params, "percentile": q} for q in qs], pandas.Index(qs, dtype=_FLOAT64)
        )
        if self._without_rows():
            frame = frame.__constructor__(
                query_tree=frame._query_tree,
                new_column_labels=frame.columns,
                new_row_labels=DBMSPositionMapping(pandas.RangeIndex(0), True, pandas.Index([], dtype=_OBJECT)),
                new_dtypes=frame.dtypes,
            )
        return frame

    def quantile_for_single_value(self, **kwargs):
        selected, dtypes, params, axis = self._quantile_columns(kwargs)
        if axis == 1:
            frame = selected._row_quantiles([kwargs.get("q")], dtypes[0], params)
            return self.__constructor__(frame.rename(new_col_labels=[__MARLIX_REDUCED_COLUMN_NAME__]))
        common = find_common_type(dtypes) if dtypes else None
        if is_nullable_dtype(common):
            # pandas' quantile is a row of the frame of quantiles, in the columns' common dtype.
            dtypes = [common] * len(dtypes)
        return selected._column_wise_over_times(
            REDUCE_FUNCTION.PERCENTILE, dtypes, percentile=kwargs.get("q"), params_list=params or None, keeps_nullable=True
        )

    def quantile_for_list_of_values(self, **kwargs):
        selected, dtypes, params, axis = self._quantile_columns(kwargs)
        qs = list(kwargs["q"])
        labels = pandas.Index(qs, dtype=_FLOAT64)
        if axis == 1 and qs:
            # One column of row quantiles per fraction, seen transposed: pandas' rows are the
            # fractions, its columns the rows' labels.
            return self.__constructor__(selected._row_quantiles(qs, dtypes[0], params).transpose())
        if axis == 1:
            _refuse("quantile", "q", qs)
        if not qs:
            # No quantile is computed: NumPy columns are cast to the dtypes quantiles would
            # have (pandas' nullable columns keep theirs, as pandas keeps them).
            casts = {
                label: dtype
                for label, dtype, own in zip(selected.columns, dtypes, selected.dtypes)
                if dtype != own and isinstance(own, np.dtype)
            }
            selected = selected.astype(casts) if casts else selected
        rows = [
            [
                _time_cell(REDUCE_FUNCTION.PERCENTILE, q, params or None, dtype) if is_datetime64_any_dtype(dtype)
                else ReductionCell(REDUCE_FUNCTION.PERCENTILE, q, params or None)
                for dtype in selected.dtypes
            ]
            for q in qs
        ]
        result = self.__constructor__(
            selected._dataframe.reduce_stacked(rows, _by_position(selected.columns, dtypes), labels)
        )
        return result if axis == 1 or not qs else selected._whole_quantiles_kept(result, params)

    def _whole_quantiles_kept(self, quantiles, params):
        """`quantiles` (of this frame's columns, by position) with those of pandas' nullable
        integers in their own dtype where pandas keeps it: it interpolates them in its nullable
        floats, and where a column holds a missing value, reads them back as its integers when
        every quantile is a whole number. One probe per such column tells whether it holds a
        missing value, and one fetch of their quantiles whether they are whole."""
        if params.get("interpolation") in ("lower", "higher", "nearest") or not self.columns.is_unique:
            return quantiles
        frame = self._dataframe
        root = frame._query_tree.get_root()
        integers = [
            (position, dtype)
            for position, (name, dtype) in enumerate(zip(frame.database_columns, self.dtypes))
            if is_nullable_dtype(dtype) and is_integer_dtype(dtype) and root._conn.holds_missing_values(root, [name])
        ]
        if not integers:
            return quantiles
        values = quantiles.getitem_column_array([position for position, _ in integers], numeric=True).to_pandas()
        kept = {
            quantiles.columns[position]: dtype
            for (position, dtype), (_, column) in zip(integers, values.items())
            if all(pandas.isna(value) or float(value).is_integer() for value in column)
        }
        return quantiles.astype(kept) if kept else quantiles

    # --- correlation and covariance -------------------------------------------------------

    def _pairwise(self, function_name, function, kwargs, params):
        df = self._numeric_part() if kwargs.get("numeric_only", True) else self
        _numbers_only(function_name, df.columns, df.dtypes)
        new_dtypes = _by_position(df.columns, [_FLOAT64] * len(df.columns))
        return self.__constructor__(
            df._dataframe.reduce(function, Axis.COL_WISE, new_dtypes, params_list=params or None)
        )

    def corr(self, **kwargs):
        method = kwargs.get("method", "pearson")
        if method != "pearson":
            raise make_exception(
                NotImplementedError,
                MarlixError.CORR_METHOD_NOT_SUPPORTED,
                "corr() currently only supports method='pearson'",
            )
        min_periods = kwargs.get("min_periods", 1)
        params = {}
        if min_periods is not None and min_periods != 1:
            if isinstance(min_periods, bool) or not isinstance(min_periods, (int, np.integer)):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.CORR_MIN_PERIODS_NOT_SUPPORTED,
                    "corr() currently only supports min_periods=1",
                )
            params["min_periods"] = int(min_periods)
        # pandas pairs only finite values in a correlation.
        params["finite"] = True
        return self._pairwise("corr", REDUCE_FUNCTION.CORR, kwargs, params)

    def cov(self, **kwargs):
        ddof = kwargs.get("ddof", 1)
        if ddof not in [None, 1]:
            # pandas applies ddof only to frames without missing values, so its answer would
            # depend on the data.
            raise make_exception(
                NotImplementedError,
                MarlixError.COV_DDOF_NOT_SUPPORTED,
                "cov() currently only supports ddof=1 or ddof=None",
            )
        min_periods = kwargs.get("min_periods")
        params = {}
        if min_periods is not None and min_periods != 1:
            if isinstance(min_periods, bool) or not isinstance(min_periods, (int, np.integer)):
                _refuse("cov", "min_periods", min_periods)
            params["min_periods"] = int(min_periods)
        df = self._numeric_part() if kwargs.get("numeric_only", True) else self
        root = df._dataframe._query_tree.get_root()
        if len(df.columns) and root._conn.holds_missing_values(root, list(df._dataframe.database_columns)):
            # pandas pairs only finite values where the frame holds a missing value; else
            # NumPy's covariance takes every value, an infinity too. One probe, reading up to
            # the first missing value, tells.
            params["finite"] = True
        return self._pairwise("cov", REDUCE_FUNCTION.COV, kwargs, params)

    # --- describe ------------------------------------------------------------------------

    def describe(self, percentiles):
        """pandas' summary of every column, one row per statistic, every statistic taken in
        one pass over the frame: numbers get count, mean, std, min, the percentiles and max;
        datetimes count, mean, min, the percentiles and max; every other column (text,
        booleans, categories) count, unique, top and freq. The rows come in pandas' order,
        which puts the shorter lists first."""
        percentiles = list(percentiles)
        names = list(format_percentiles(percentiles))
        count = ReductionCell(REDUCE_FUNCTION.COUNT)
        # pandas counts such values as Python finds them equal (True is 1), and infers a
        # series' summary's dtype from the kind its most frequent value is (int64 for a number).
        refuse_values_of_several_kinds(self.dtypes, "describe() of")
        statistics, dtypes = [], []
        for label, name, dtype in zip(self.columns, self._dataframe.database_columns, self.dtypes):
            if is_timedelta64_dtype(dtype):
                _refuse_column("describe", label, dtype)
            if is_numeric_dtype(dtype) and not is_bool_dtype(dtype):
                cells = {
                    "count": count,
                    "mean": ReductionCell(REDUCE_FUNCTION.MEAN),
                    "std": ReductionCell(REDUCE_FUNCTION.STANDARD_DEVIATION),
                    "min": ReductionCell(REDUCE_FUNCTION.MIN),
                    **{name: ReductionCell(REDUCE_FUNCTION.PERCENTILE, q) for q, name in zip(percentiles, names)},
                    "max": ReductionCell(REDUCE_FUNCTION.MAX),
                }
                # pandas summarises its nullable numbers in its nullable floats.
                dtypes.append(pandas.Float64Dtype() if is_nullable_dtype(dtype) else _FLOAT64)
            elif is_datetime64_any_dtype(dtype):
                # A count beside datetimes: the column holds values of two kinds.
                cells = {
                    "count": ReductionCell(REDUCE_FUNCTION.COUNT, tagged_dtype=_INT64),
                    **{
                        name: ReductionCell(function, q, tagged_dtype=dtype)
                        for name, function, q in [
                            ("mean", REDUCE_FUNCTION.MEAN, None),
                            ("min", REDUCE_FUNCTION.MIN, None),
                            *[(name, REDUCE_FUNCTION.PERCENTILE, q) for q, name in zip(percentiles, names)],
                            ("max", REDUCE_FUNCTION.MAX, None),
                        ]
                    },
                }
                # Counts beside datetimes (and texts, below): the cells are held tagged.
                dtypes.append(SUMMARY_OF_DATETIMES_DTYPE)
            elif _numbers_summarised_as_numbers(self, name, dtype):
                # pandas infers the dtype of count, unique, top and freq: numbers all, where
                # the categories are numbers and a value is there to be the top one.
                cells = {
                    "count": count,
                    "unique": ReductionCell(REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL),
                    "top": ReductionCell(REDUCE_FUNCTION.MOST_FREQUENT),
                    "freq": ReductionCell(REDUCE_FUNCTION.MOST_FREQUENT_COUNT),
                }
                dtypes.append(dtype.categories.dtype)
            else:
                # A category's value is tagged as an object; one of intervals keeps its dtype,
                # whose values a dialect without JSON holds as their tagged records already.
                value_dtype = (
                    _OBJECT
                    if is_categorical_dtype(dtype) and not isinstance(dtype.categories.dtype, pandas.IntervalDtype)
                    else dtype
                )
                cells = {
                    "count": ReductionCell(REDUCE_FUNCTION.COUNT, tagged_dtype=_INT64),
                    "unique": ReductionCell(REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL, tagged_dtype=_INT64),
                    "top": ReductionCell(REDUCE_FUNCTION.MOST_FREQUENT, tagged_dtype=value_dtype),
                    "freq": ReductionCell(REDUCE_FUNCTION.MOST_FREQUENT_COUNT, tagged_dtype=_INT64),
                }
                dtypes.append(SUMMARY_OF_SEVERAL_KINDS_DTYPE)
            statistics.append(cells)
        row_names = []
        for cells in sorted(statistics, key=len):
            row_names += [name for name in cells if name not in row_names]
        # A summary missing some of the rows holds NaN there: whole numbers become floats, and
        # datetimes show NaN for their own statistics of no values too (NaT to pandas), as the
        # database holds both as NULL.
        dtypes = [_FLOAT64 if dtype == _INT64 and len(cells) < len(row_names)
                  else SUMMARY_OF_SEVERAL_KINDS_DTYPE if dtype is SUMMARY_OF_DATETIMES_DTYPE and len(cells) < len(row_names)
                  else dtype
                  for dtype, cells in zip(dtypes, statistics)]  # fmt: skip
        rows = [[cells.get(name) for cells in statistics] for name in row_names]
        return self.__constructor__(
            self._dataframe.reduce_stacked(rows, _by_position(self.columns, dtypes), pandas.Index(row_names))
        )


def _numbers_summarised_as_numbers(frame, name, dtype):
    """Whether pandas' summary of the categorical column `name` (the database's) is of numbers: its categories
    are numbers (not truth values) and it holds a value (one probe, reading up to the first),
    where a column without one has a missing top value and stays of objects."""
    if not is_categorical_dtype(dtype) or dtype.categories is None:
        return False
    categories = dtype.categories.dtype
    if not is_numeric_dtype(categories) or is_bool_dtype(categories):
        return False
    root = frame._dataframe._query_tree.get_root()
    return root._conn.holds_present_values(root, name)
