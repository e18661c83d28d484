"""Cumulative, expanding and rolling windows of the query compiler, and the values a number
of rows away (shift, diff, pct_change).

Each method checks the pandas options it is handed, refuses what it does not carry out with a
coded error before anything is planned, and asks the lazy frame for one window expression per
column over the frame's row order. Modin hands the same mapping of window options to every
call on one window object, so the mappings are read, never emptied.
"""

import numpy as np
import pandas
from pandas.api.types import (
    is_bool_dtype,
    is_datetime64_any_dtype,
    is_float_dtype,
    is_integer,
    is_integer_dtype,
    is_numeric_dtype,
)
from pandas.core.arrays.masked import BaseMaskedDtype
from pandas.errors import DataError

from marlix.core.common import (
    BOOLEANS_MISSING_AS_NAN_DTYPE,
    CUMULATIVE_FUNCTIONS,
    __WINDOW_AGGREGATE_MAP__,
    holds_numbers_as_objects,
)
from marlix.core.dataframe.windows import pandas_result_dtype
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.binary_predicate import is_nullable_dtype, refuse_float32_accumulation

# pandas' aggregation names, the window operator of each, and the NumPy functions taken
# for them, in the order they are tried.
_AGG_NAMES = {
    "count": "COUNT",
    "max": "MAX",
    "mean": "AVG",
    "min": "MIN",
    "sum": "SUM",
    "std": "STDDEV",
    "var": "VARIANCE",
    "sem": "SEM",
    "median": "MEDIAN",
    "kurt": "KURTOSIS",
    "skew": "SKEW",
    "quantile": "QUANTILE",
    "rank": "RANK",
}
_AGG_CALLABLES = (("max", "max"), ("mean", "mean"), ("min", "min"), ("sum", "sum"), ("std", "std"), ("var", "var"))

# The operators that count any column; the others aggregate numbers only.
_ANY_DTYPE_OPERATORS = ("COUNT", "SEM")

# The rolling options read, in the order they are checked.
_ROLLING_KEYS = ("min_periods", "center", "win_type", "on", "closed", "step", "method", "axis", "window")


# The operators that see an infinite value as a value: a count counts it, and a standard
# error counts it below the standard deviation, which leaves it out (the dialect's form).
_INFINITY_COUNTING_OPERATORS = ("COUNT", "SEM")


def _infinities_as_missing(select_cols, operator, agg_kwargs):
    """`select_cols` with the infinities of its float columns made missing, as pandas makes
    them before it aggregates a window (a NaN, so too few values leave a row missing), except
    in a column some operator of which counts them; the columns where none can be are kept."""
    if operator == __WINDOW_AGGREGATE_MAP__:
        func_map = agg_kwargs["func_map"]

        def operators(label):
            ops = func_map[label]
            return ops if isinstance(ops, list) else [ops]
    else:

        def operators(label):
            return [operator]

    positions = [
        position
        for position, (label, dtype) in enumerate(select_cols.dtypes.items())
        if is_float_dtype(dtype) and not any(op in _INFINITY_COUNTING_OPERATORS for op in operators(label))
    ]
    if not positions:
        return select_cols
    olds = {position: [np.inf, -np.inf] for position in positions}
    news = {position: [None, None] for position in positions}
    return select_cols.__constructor__(select_cols._dataframe.replace_values(olds, news, list(select_cols.dtypes)))


_RANK_METHODS = ("average", "min", "max", "first", "dense")


def _refuse(code, message, kind=NotImplementedError):
    raise make_exception(kind, code, message)


def _is_whole_number(value):
    return is_integer(value) and not isinstance(value, (bool, np.bool_))


def _holds_text(dtype, objects_only=False):
    """Whether `dtype` is that of a column of texts: objects holding nothing else (not bytes,
    dates, truth values, lists, ...) or, unless `objects_only`, pandas' nullable text. The
    database orders such a column as read by code point, as pandas compares texts."""
    if isinstance(dtype, pandas.StringDtype):
        return not objects_only
    return (
        isinstance(dtype, np.dtype)
        and dtype == np.dtype(object)
        and (dtype.metadata or {}).get("values") is None
        and not holds_numbers_as_objects(dtype)
    )


class _CumulativeFunction:
    """One of cummax, cummin, cumsum and cumprod: the running aggregate of every column."""

    def __init__(self, name, function, code):
        self.name, self.function, self.code = name, function, code

    def __call__(self, qc, axis=0, skipna=True, *args, **kwargs):
        # pandas skips missing values unless told plainly not to.
        skipna = True if skipna is None else bool(skipna)
        if axis == 1:
            _refuse(self.code, f"{self.name}() with axis=1 is not supported yet")
        pandas_function = getattr(pandas.Series, self.name)
        if self.name in ("cumsum", "cumprod"):
            refuse_float32_accumulation(self.name, qc.dtypes)
        result_dtypes = []
        extremes_only = self.name in ("cummax", "cummin")
        texts = [
            (label, name)
            for (label, dtype), name in zip(qc.dtypes.items(), qc._dataframe.database_columns)
            if extremes_only and _holds_text(dtype, objects_only=True)
        ]
        for label, name in texts:
            tree = qc._dataframe._query_tree
            if tree._conn.holds_missing_values(tree.get_root(), [name]):
                # pandas compares each text with the running extreme, and a missing one, NaN,
                # with a text raises.
                operator = ">=" if self.name == "cummax" else "<="
                _refuse(
                    MarlixError.BINARY_OP_INVALID_TYPES,
                    f"'{operator}' not supported between instances of 'str' and 'float'",
                    TypeError,
                )
        for label, dtype in qc.dtypes.items():
            if any(label == text for text, _ in texts):
                result_dtypes.append(dtype)
                continue
            if is_bool_dtype(dtype) or not (
                is_numeric_dtype(dtype) or (extremes_only and is_datetime64_any_dtype(dtype))
            ):
                # A text column would reach the database's arithmetic; pandas joins texts.
                _refuse(
                    MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                    f"{self.name}() of the column {label!r} of dtype {dtype} is not supported yet",
                )
            result_dtypes.append(pandas_result_dtype(dtype, lambda s: pandas_function(s, skipna=skipna)))
        return qc.__constructor__(qc._dataframe.cumulative_func(self.function, skipna, result_dtypes=result_dtypes))


def _cumulative_method(name, function, code):
    operation = _CumulativeFunction(name, function, code)

    def method(self, axis=0, skipna=True, *args, **kwargs):
        return operation(self, axis, skipna, *args, **kwargs)

    method.__name__ = name
    return method


class WindowsMixin:
    cummax = _cumulative_method("cummax", CUMULATIVE_FUNCTIONS.MAX, MarlixError.CUMMAX_AXIS_1_NOT_IMPLEMENTED)
    cummin = _cumulative_method("cummin", CUMULATIVE_FUNCTIONS.MIN, MarlixError.CUMMIN_AXIS_1_NOT_IMPLEMENTED)
    cumsum = _cumulative_method("cumsum", CUMULATIVE_FUNCTIONS.SUM, MarlixError.CUMSUM_AXIS_1_NOT_IMPLEMENTED)
    cumprod = _cumulative_method("cumprod", CUMULATIVE_FUNCTIONS.PROD, MarlixError.CUMPROD_AXIS_1_NOT_IMPLEMENTED)

    # --- values a number of rows away -------------------------------------------------------

    def shift(self, periods=1, freq=None, axis=0, fill_value=pandas.api.extensions.no_default):
        """Every column moved `periods` rows along the row order, the rows left empty holding
        `fill_value` (pandas' missing value by default); the row labels stay where they are,
        as pandas leaves them."""
        if axis != 0:
            _refuse(MarlixError.SHIFT_AXIS_1_NOT_IMPLEMENTED, "shift() with axis=1 is not supported yet")
        if freq is not None:
            _refuse(MarlixError.SHIFT_FREQ_NOT_IMPLEMENTED, "shift() with freq is not supported yet")
        if not _is_whole_number(periods):
            _refuse(MarlixError.WINDOW_ARGUMENT_INVALID, f"periods must be an integer, got {periods!r}", TypeError)
        fill = None if fill_value is pandas.api.extensions.no_default else fill_value
        result_dtypes = []
        for label, dtype in self.dtypes.items():
            if fill is None and dtype == np.dtype(bool):
                # Truth values beside the NaN of the rows left empty, objects to pandas (none
                # is left empty by a shift of no rows).
                result = dtype if int(periods) == 0 else BOOLEANS_MISSING_AS_NAN_DTYPE
            elif fill is None:
                result = pandas_result_dtype(dtype, lambda s: s.shift(1))
            else:
                result = pandas_result_dtype(dtype, lambda s: s.shift(1, fill_value=fill))
            if result is None or (result == np.dtype(object) and dtype != np.dtype(object) and result is not BOOLEANS_MISSING_AS_NAN_DTYPE):
                # pandas would mix the column's values with the filler in an object column.
                _refuse(
                    MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                    f"shift() of the column {label!r} of dtype {dtype} with the fill value {fill!r} is not supported yet",
                )
            result_dtypes.append(result)
        return self.__constructor__(self._dataframe.shift(int(periods), fill, result_dtypes))

    def _check_differences(self, name, periods):
        if not _is_whole_number(periods):
            _refuse(MarlixError.WINDOW_ARGUMENT_INVALID, f"periods must be an int. got {type(periods)} instead", ValueError)
        for label, dtype in self.dtypes.items():
            # pandas computes differences of nullable integers in their own width, wrapping
            # around where the database would overflow: only the widest are built.
            narrow = is_nullable_dtype(dtype) and is_integer_dtype(dtype) and dtype != pandas.Int64Dtype()
            if is_bool_dtype(dtype) or not is_numeric_dtype(dtype) or narrow:
                _refuse(
                    MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                    f"{name}() of the column {label!r} of dtype {dtype} is not supported yet",
                )

    def pct_change(self, periods=1, fill_method="pad", limit=None, freq=None, **kwargs):
        if freq:
            _refuse(MarlixError.PCT_CHANGE_FREQ_NOT_IMPLEMENTED, "pct_change with freq != None is not supported yet")
        if kwargs:
            _refuse(
                MarlixError.PCT_CHANGE_KWARGS_NOT_IMPLEMENTED,
                "Any extra kwargs for pct_change() are passed to DataFrame/Series.shift. Please see: "
                "https://pandas.pydata.org/docs/reference/api/pandas.DataFrame.pct_change.html for more details. "
                "At this time, these kwargs are not yet supported",
            )
        self._check_differences("pct_change", periods)
        filled = self
        if fill_method:
            filled = self.fillna(None, None, method=fill_method, limit=limit)
        return self.__constructor__(filled._dataframe.pct_change(int(periods)))

    def share_of_total(self):
        """Each value as its share of its column's total: value_counts' proportions, which
        pandas divides by the counts' sum, in the statement of the counts."""
        return self.__constructor__(self._dataframe.share_of_total())

    def diff(self, periods=1, axis=0):
        if axis == 1:
            _refuse(MarlixError.DIFF_AXIS_1_NOT_IMPLEMENTED, "diff() with axis=1 is not supported yet")
        self._check_differences("diff", periods)
        return self.__constructor__(self._dataframe.diff(int(periods), axis))

    def rank(self, axis=0, method="average", numeric_only=False, na_option="keep", ascending=True, pct=False, **kwargs):
        """Each value's rank among its column's values, as pandas ranks them: numbers, truth
        values, datetimes and, of a Series, ordered categories (by their order). pandas ranks
        a frame's categories by their values, and a Series' categories not ordered by their
        codes or by their values, as the rows decide (a missing one or not): not built."""
        from marlix.core.query_compiler.frontend_series import ranking_series

        options = dict(kwargs)
        if axis not in (0, "index"):
            options["axis"] = axis
        if na_option != "keep":
            options["na_option"] = na_option
        if method not in _RANK_METHODS:
            options["method"] = method
        for option, value in options.items():
            _refuse(MarlixError.RANK_OPTION_NOT_IMPLEMENTED, f"rank() with {option}={value!r} has not been implemented yet")
        frame = self
        if numeric_only:
            frame = self.getitem_column_array([label for label, dtype in self.dtypes.items() if is_numeric_dtype(dtype)])
        for label, dtype in frame.dtypes.items():
            ranked = (
                (is_numeric_dtype(dtype) or is_bool_dtype(dtype) or is_datetime64_any_dtype(dtype))
                and not isinstance(dtype, pandas.CategoricalDtype)
                and dtype != np.dtype(object)
            ) or (isinstance(dtype, pandas.CategoricalDtype) and dtype.ordered and ranking_series()) or _holds_text(dtype)
            if not ranked:
                _refuse(
                    MarlixError.RANK_OPTION_NOT_IMPLEMENTED,
                    f"rank() of the column {label!r} of dtype {dtype} has not been implemented yet",
                )
        return self.__constructor__(frame._dataframe.rank(method, bool(ascending), bool(pct)))

    # --- choosing the columns of a window ------------------------------------------------

    def _window_columns(self, operator, agg_kwargs, no_numeric_code):
        """The query compiler of the columns to aggregate and the labels of the non-numeric
        ones. pandas refuses a column it cannot aggregate rather than leaving it out."""
        non_numeric_cols = [label for label, dtype in self.dtypes.items() if not is_numeric_dtype(dtype)]
        if operator == __WINDOW_AGGREGATE_MAP__:
            col_func_map = agg_kwargs["func_map"]
            select_cols = self.getitem_column_array(list(col_func_map.keys()))
            checks = [
                (label, dtype, op)
                for label, dtype in select_cols.dtypes.items()
                for op in (col_func_map[label] if isinstance(col_func_map[label], list) else [col_func_map[label]])
            ]
        else:
            select_cols = self
            checks = [(label, dtype, operator) for label, dtype in self.dtypes.items()]
        for label, dtype, op in checks:
            if not is_numeric_dtype(dtype) and op not in _ANY_DTYPE_OPERATORS:
                _refuse(no_numeric_code, "No numeric types to aggregate", DataError)
            if is_bool_dtype(dtype) and op not in _ANY_DTYPE_OPERATORS:
                _refuse(
                    MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                    f"A window over the boolean column {label!r} is not supported yet",
                )
        return select_cols, non_numeric_cols

    # --- expanding windows ------------------------------------------------------------------

    def _expanding_pushdown_agg(self, axis, operator, expanding_args, agg_args, agg_kwargs):
        min_periods, arg_axis, method = expanding_args
        if axis != 0:
            _refuse(MarlixError.EXPANDING_AXIS_1_NOT_IMPLEMENTED, "expanding() with axis=1 is not supported yet")
        if method != "single":
            _refuse(MarlixError.EXPANDING_METHOD_NOT_IMPLEMENTED, f"expanding() with method={method} is not supported yet")
        if axis != arg_axis:
            _refuse(MarlixError.EXPANDING_AXIS_ARG_AXIS_MISMATCH, "Axis and arg_axis must be same", TypeError)
        if min_periods is None:
            # pandas takes the size of an expanding window's indexer, 0: a sum of no values is 0.0.
            min_periods = 0
        if not _is_whole_number(min_periods) or min_periods < 0:
            _refuse(MarlixError.WINDOW_ARGUMENT_INVALID, "min_periods must be >= 0", ValueError)
        agg_kwargs = dict(agg_kwargs or {})
        select_cols, non_numeric_cols = self._window_columns(
            operator, agg_kwargs, MarlixError.EXPANDING_NO_NUMERIC_TYPES_TO_AGGREGATE
        )
        select_cols = _infinities_as_missing(select_cols, operator, agg_kwargs)
        return self.__constructor__(
            select_cols._dataframe.expanding(
                axis=axis,
                operator=operator,
                min_window=int(min_periods),
                non_numeric_cols=non_numeric_cols,
                agg_args=agg_args,
                agg_kwargs=agg_kwargs,
            )
        )

    def _expanding_pairwise(self, name, operator, axis, expanding_args, kwargs):
        _check_pairwise(f"expanding.{name}", "EXPANDING", kwargs)
        if not kwargs.get("squeeze_self") and self._dataframe.index.nlevels > 1:
            # pandas pairs a frame's columns under row labels of one level only.
            _refuse(MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED, "isna is not defined for MultiIndex")
        return self._paired_as_floats()._expanding_pushdown_agg(axis, operator, expanding_args, (), kwargs)

    def _paired_as_floats(self):
        """This frame with its nullable columns as the floats pandas pairs them as: NumPy's
        floats hold no pandas.NA, so a missing value in one raises pandas' TypeError (one probe
        reading at most one row)."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        nullable = {label: dtype for label, dtype in self.dtypes.items() if isinstance(dtype, BaseMaskedDtype)}
        if not nullable:
            return self
        frame = self._dataframe
        names = [frame.get_db_column_name(label) for label in nullable]
        if frame._query_tree.has_rows_where(RowWiseFilterPredicates.AnyMissing(names)):
            # pandas reads its nullable booleans as whole numbers first.
            shown = next(dtype for dtype in nullable.values())
            raise make_exception(
                TypeError,
                MarlixError.WINDOW_PAIRS_OF_NULLABLE_DTYPES,
                f"cannot handle this type -> {'Int64' if shown.kind == 'b' else shown}",
            )
        return self.astype({label: "float64" for label in nullable})

    def expanding_corr(self, axis, expanding_args, *args, **kwargs):
        if kwargs.get("method", "pearson") != "pearson":
            _refuse(
                MarlixError.EXPANDING_CORR_METHOD_NOT_IMPLEMENTED,
                "expanding.corr() currently only supports method='pearson'",
            )
        return self._expanding_pairwise("corr", "CORR", axis, expanding_args, kwargs)

    def expanding_cov(self, axis, expanding_args, ddof=1, *args, **kwargs):
        kwargs["ddof"] = ddof
        return self._expanding_pairwise("cov", "COV", axis, expanding_args, kwargs)

    def expanding_quantile(self, axis, expanding_args, *args, **kwargs):
        _check_quantile_and_rank("expanding", "QUANTILE", args, kwargs)
        return self._expanding_pushdown_agg(axis, "QUANTILE", expanding_args, args, kwargs)

    def expanding_rank(self, axis, expanding_args, *args, **kwargs):
        _check_quantile_and_rank("expanding", "RANK", args, kwargs)
        return self._expanding_pushdown_agg(axis, "RANK", expanding_args, args, kwargs)

    def expanding_median(self, axis, expanding_args, **kwargs):
        return self._expanding_pushdown_agg(axis, "MEDIAN", expanding_args, None, kwargs)

    def expanding_aggregate(self, axis, expanding_args, func, *args, **kwargs):
        return self._window_aggregate("expanding", axis, expanding_args, func, args, kwargs)

    # --- rolling and weighted windows -----------------------------------------------------

    def _rolling_pushdown_agg(self, axis, operator, rolling_kwargs, agg_args, agg_kwargs):
        options = {key: rolling_kwargs[key] for key in _ROLLING_KEYS}
        window, min_periods, center, win_type = (
            options["window"],
            options["min_periods"],
            options["center"],
            options["win_type"],
        )
        if not _is_whole_number(window) or window < 1:
            # An offset (a time span) picks the rows by their labels, not by their count.
            _refuse(
                MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                f"rolling() with window {window} is not supported yet: only a positive whole number of rows is",
            )
        if min_periods is not None and (not _is_whole_number(min_periods) or min_periods < 0):
            _refuse(MarlixError.WINDOW_ARGUMENT_INVALID, "min_periods must be >= 0", ValueError)
        if min_periods is not None and min_periods > window:
            _refuse(
                MarlixError.WINDOW_ARGUMENT_INVALID, f"min_periods {min_periods} must be <= window {window}", ValueError
            )
        if win_type not in ("gaussian", None):
            _refuse(
                MarlixError.ROLLING_WIN_TYPE_NOT_IMPLEMENTED_AT_QUERY_COMPILER,
                f"rolling() with win_type {win_type} is not supported yet",
            )
        if options["on"] is not None:
            _refuse(MarlixError.ROLLING_ON_NOT_IMPLEMENTED, "rolling() with on != None is not supported yet")
        if options["closed"] is not None:
            _refuse(MarlixError.ROLLING_CLOSED_NOT_IMPLEMENTED, "rolling() with closed != None is not supported yet")
        if options["step"] is not None:
            _refuse(MarlixError.ROLLING_STEP_NOT_IMPLEMENTED, "rolling() with step != None is not supported yet")
        if options["method"] != "single":
            _refuse(MarlixError.ROLLING_METHOD_NOT_IMPLEMENTED, f"rolling() with method {options['method']} is not supported yet")
        if options["axis"] != 0:
            _refuse(MarlixError.ROLLING_AXIS_1_NOT_IMPLEMENTED, "rolling() with axis=1 is not supported yet")
        unknown = {key: None for key in rolling_kwargs if key not in _ROLLING_KEYS}
        if unknown:
            _refuse(MarlixError.UNKNOWN_ROLLING_KWARGS, f"Cannot handle unknown rolling kwargs {unknown.keys()}", ValueError)
        if win_type is not None and operator not in ("CORR", "COV"):
            # Weighted windows place their weights on the rows that end at each row, and
            # weigh a full window.
            if min_periods is not None and min_periods != window:
                _refuse(
                    MarlixError.ROLLING_MIN_PERIODS_NOT_IMPLEMENTED,
                    "rolling() with min_periods != None is not supported yet",
                )
            if center is True:
                _refuse(MarlixError.ROLLING_CENTER_NOT_IMPLEMENTED, "rolling() center=True is not supported yet")
        if operator == "RANK" and center and window > 2 and min_periods is not None and min_periods < window:
            # Past the last full window pandas adds no value and keeps the rank it last took
            # (that of the last value in the last full window), not the window's own: only the
            # last rows of a frame, whose windows the end cuts short, and only where fewer values
            # than a window's may give a rank.
            _refuse(
                MarlixError.ROLLING_CENTER_NOT_IMPLEMENTED,
                "rolling(center=True).rank() with min_periods below the window is not supported yet",
            )
        if win_type is not None and operator not in ("SUM", "AVG", "VARIANCE", "STDDEV"):
            _refuse(
                MarlixError.ROLLING_WIN_TYPE_NOT_IMPLEMENTED_AT_QUERY_COMPILER,
                f"rolling() with win_type {win_type} is not supported yet for this aggregation",
            )
        if operator == "COUNT" and min_periods is None:
            min_periods = window
        agg_kwargs = dict(agg_kwargs or {})
        select_cols, non_numeric_cols = self._window_columns(
            operator, agg_kwargs, MarlixError.ROLLING_NO_NUMERIC_TYPES_TO_AGGREGATE
        )
        select_cols = _infinities_as_missing(select_cols, operator, agg_kwargs)
        return self.__constructor__(
            select_cols._dataframe.rolling(
                axis=0,
                operator=operator,
                window=int(window),
                non_numeric_cols=non_numeric_cols,
                agg_args=agg_args,
                agg_kwargs=agg_kwargs,
                win_type=win_type,
                min_periods=None if min_periods is None else int(min_periods),
                center=bool(center),
            )
        )

    def _rolling_pairwise(self, name, operator, axis, rolling_kwargs, kwargs):
        _check_pairwise(f"rolling.{name}", "ROLLING", kwargs)
        return self._paired_as_floats()._rolling_pushdown_agg(axis, operator, rolling_kwargs, (), kwargs)

    def rolling_corr(self, axis, rolling_kwargs, *args, **kwargs):
        if kwargs.get("method", "pearson") != "pearson":
            _refuse(MarlixError.ROLLING_CORR_METHOD_NOT_IMPLEMENTED, "rolling.corr() currently only supports method='pearson'")
        other, pairwise = (list(args) + [None, None])[:2]
        kwargs.setdefault("other", other)
        kwargs.setdefault("pairwise", pairwise)
        return self._rolling_pairwise("corr", "CORR", axis, rolling_kwargs, kwargs)

    def rolling_cov(self, axis, rolling_kwargs, *args, **kwargs):
        positional = list(args) + [None, None, 1]
        kwargs.setdefault("other", positional[0])
        kwargs.setdefault("pairwise", positional[1])
        kwargs.setdefault("ddof", positional[2])
        return self._rolling_pairwise("cov", "COV", axis, rolling_kwargs, kwargs)

    def rolling_count(self, axis, rolling_kwargs, *args, **kwargs):
        return self._rolling_pushdown_agg(axis, "COUNT", rolling_kwargs, None, None)

    def rolling_std(self, axis, rolling_kwargs, ddof=1, *args, **kwargs):
        kwargs["ddof"] = ddof
        return self._rolling_pushdown_agg(axis, "STDDEV", rolling_kwargs, args, kwargs)

    def rolling_var(self, axis, rolling_kwargs, ddof=1, *args, **kwargs):
        kwargs["ddof"] = ddof
        return self._rolling_pushdown_agg(axis, "VARIANCE", rolling_kwargs, args, kwargs)

    def rolling_quantile(self, axis, rolling_kwargs, *args, **kwargs):
        _check_quantile_and_rank("rolling", "QUANTILE", args, kwargs)
        return self._rolling_pushdown_agg(axis, "QUANTILE", rolling_kwargs, args, kwargs)

    def rolling_rank(self, axis, rolling_kwargs, *args, **kwargs):
        _check_quantile_and_rank("rolling", "RANK", args, kwargs)
        return self._rolling_pushdown_agg(axis, "RANK", rolling_kwargs, args, kwargs)

    def rolling_median(self, axis, rolling_kwargs, **kwargs):
        return self._rolling_pushdown_agg(axis, "MEDIAN", rolling_kwargs, None, kwargs)

    def rolling_aggregate(self, axis, rolling_kwargs, func, *args, **kwargs):
        return self._window_aggregate("rolling", axis, rolling_kwargs, func, args, kwargs)

    def window_mean(self, axis, window_args, *args, **kwargs):
        return self.rolling_mean(axis, window_args, *args, **kwargs)

    def window_sum(self, axis, window_args, *args, **kwargs):
        return self.rolling_sum(axis, window_args, *args, **kwargs)

    def window_var(self, axis, window_args, ddof=1, *args, **kwargs):
        return self.rolling_var(axis, window_args, ddof, *args, **kwargs)

    def window_std(self, axis, window_args, ddof=1, *args, **kwargs):
        return self.rolling_std(axis, window_args, ddof, *args, **kwargs)

    # --- aggregation by name, list or mapping ---------------------------------------------

    def _check_and_replace_windowing_agg_str(self, func, is_dict=False):
        for name, operator in _AGG_NAMES.items():
            if func == name:
                return operator if is_dict else name
        _refuse(
            MarlixError.ROLLING_AGG_STR_FUNC_NOT_IMPLEMENTED,
            f"rolling() and expanding() with aggregation {func} is not supported yet",
        )

    def _check_and_replace_windowing_agg_func(self, func, is_dict=False):
        for attribute, name in _AGG_CALLABLES:
            if func == getattr(np, attribute):
                return _AGG_NAMES[name] if is_dict else name
        _refuse(
            MarlixError.ROLLING_AGG_CALLABLE_FUNC_NOT_IMPLEMENTED,
            f"rolling() and expanding() with aggregation {func} is not supported yet",
        )

    def _check_windowing_agg_func_validity(self, func, is_dict=False):
        if isinstance(func, str):
            return self._check_and_replace_windowing_agg_str(func, is_dict)
        if isinstance(func, dict):
            return {key: self._check_windowing_agg_func_validity(value, True) for key, value in func.items()}
        if is_dict and isinstance(func, list):
            # A list of functions for one column: each becomes a column of its own.
            return [self._check_windowing_agg_func_validity(one, True) for one in func]
        if callable(func):
            return self._check_and_replace_windowing_agg_func(func, is_dict)
        _refuse(MarlixError.ROLLING_AGG_FUNC_INVALID_TYPE, f"{func} should be either str, dict, or callable.", TypeError)

    def _window_aggregate(self, kind, axis, window_args, func, agg_args, agg_kwargs):
        """`func` by name or NumPy function (that window method), or as a mapping of column to
        function or list of functions, or as a list of functions for every column. A list
        makes a column for each function under a second level of labels (the function's
        name), each column's functions together, as pandas shows them."""
        agg_kwargs = dict(agg_kwargs)
        if isinstance(func, (list, tuple)):
            if len(func) == 0:
                _refuse(MarlixError.WINDOW_ARGUMENT_INVALID, "No objects to concatenate", ValueError)
            func = {label: list(func) for label in self.columns}
        new_func_map = self._check_windowing_agg_func_validity(func)
        if isinstance(new_func_map, str):
            return self._one_window_function(kind, new_func_map, axis, window_args, agg_args, agg_kwargs)
        missing = [key for key in new_func_map if key not in self.columns]
        if missing:
            code = MarlixError.ROLLING_AGG_NON_EXISTING_COLS if kind == "rolling" else MarlixError.EXPANDING_AGG_NON_EXISTING_COLS
            _refuse(code, f"Column(s) {missing} do not exist", KeyError)
        if any(isinstance(value, dict) for value in new_func_map.values()):
            _refuse(
                MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                f"{kind}().agg() with a mapping of functions for one column is not supported yet",
            )
        if any(isinstance(value, list) for value in new_func_map.values()):
            agg_kwargs["func_labels"] = [
                (label, name)
                for label, one in func.items()
                for name in ([self._check_windowing_agg_func_validity(f) for f in one] if isinstance(one, list) else [self._check_windowing_agg_func_validity(one)])
            ]
            new_func_map = {key: value if isinstance(value, list) else [value] for key, value in new_func_map.items()}
        agg_kwargs["func_map"] = new_func_map
        pushdown = self._rolling_pushdown_agg if kind == "rolling" else self._expanding_pushdown_agg
        return pushdown(axis, __WINDOW_AGGREGATE_MAP__, window_args, agg_args, agg_kwargs)

    def _one_window_function(self, kind, name, axis, window_args, agg_args, agg_kwargs):
        if kind == "rolling" and name == "count":
            return self.rolling_count(axis, window_args)
        return getattr(self, f"{kind}_{name}")(axis, window_args, *agg_args, **agg_kwargs)


def _check_pairwise(method, family, kwargs):
    if kwargs.get("other") is not None:
        _refuse(MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED, f"{method}() with other != None is not supported yet")
    if kwargs.get("pairwise") is not None:
        _refuse(getattr(MarlixError, f"{family}_{method.split('.')[1].upper()}_PAIRWISE_NOT_IMPLEMENTED"),
                f"{method}() currently only supports pairwise=None")
    ddof = kwargs.get("ddof", 1)
    if ddof is not None and ddof != 1:
        _refuse(getattr(MarlixError, f"{family}_{method.split('.')[1].upper()}_DDOF_NOT_IMPLEMENTED"),
                f"{method}() currently only supports ddof=1 or ddof=None")


def _check_quantile_and_rank(kind, operator, args, kwargs):
    # Modin hands the options over by position (quantile, interpolation; method, ascending,
    # pct, numeric_only): an option is read wherever it came.
    def option(position, name, default):
        return args[position] if len(args) > position else kwargs.get(name, default)

    if operator == "QUANTILE" and option(1, "interpolation", "linear") != "linear":
        code = getattr(MarlixError, f"{kind.upper()}_QUANTILE_INTERPOLATION_NOT_IMPLEMENTED")
        _refuse(code, f"{kind}.quantile() currently only supports interpolation='linear'")
    if operator == "RANK" and option(2, "pct", False):
        code = getattr(MarlixError, f"{kind.upper()}_RANK_PCT_NOT_IMPLEMENTED")
        _refuse(code, f"{kind}.rank() currently only supports pct=False")


def _simple_window_method(kind, name, operator):
    if kind == "rolling":

        def method(self, axis, rolling_kwargs, *args, **kwargs):
            return self._rolling_pushdown_agg(axis, operator, rolling_kwargs, args, kwargs)

    else:

        def method(self, axis, expanding_args, *args, **kwargs):
            return self._expanding_pushdown_agg(axis, operator, expanding_args, args, kwargs)

    method.__name__ = f"{kind}_{name}"
    return method


for _kind in ("rolling", "expanding"):
    for _name, _operator in (
        ("sum", "SUM"),
        ("mean", "AVG"),
        ("min", "MIN"),
        ("max", "MAX"),
        ("sem", "SEM"),
        ("skew", "SKEW"),
        ("kurt", "KURTOSIS"),
    ):
        setattr(WindowsMixin, f"{_kind}_{_name}", _simple_window_method(_kind, _name, _operator))
for _name, _operator in (("var", "VARIANCE"), ("std", "STDDEV"), ("count", "COUNT")):
    setattr(WindowsMixin, f"expanding_{_name}", _simple_window_method("expanding", _name, _operator))
del _kind, _name, _operator
