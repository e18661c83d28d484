"""Modin's front end computes some pandas functions itself, on a local pandas copy of the
frame, without asking the query compiler. For frames of this engine that copy would be a
sample cut at the row-transfer limit, so each such path refuses instead, with the same
message as every other function this engine lacks. Where the front end answers otherwise than
pandas before it asks the query compiler (`describe` of a frame without rows; a sum with a
`min_count` or a covariance with a `min_periods` above the number of rows, which it answers
with a frame of its own making, labels and dtypes lost; quantiles across rows of numbers of
several dtypes, and of zoned datetimes, which it refuses), it is mended: the query compiler
answers them all. A series' `where`, which the front end computes in pandas, asks the query
compiler as a frame's does.

Frames of other Modin engines keep Modin's behaviour: the guard looks at the query compiler.
"""

import functools
import inspect

import modin.pandas as modin_pandas
import numpy as np
import pandas
from modin.pandas import accessor, base, dataframe, general, groupby, indexing, series, series_utils
from pandas._libs.lib import no_default
from pandas.compat.numpy import function as nv
from pandas.api.types import (
    DatetimeTZDtype,
    is_datetime64_any_dtype,
    is_integer,
    is_list_like,
    is_numeric_dtype,
    is_scalar,
    is_timedelta64_dtype,
)
from pandas.core.methods.describe import refine_percentiles
from pandas.core.arrays.masked import BaseMaskedDtype
from pandas.util._validators import validate_bool_kwarg, validate_percentile

from marlix.core.common import holds_booleans_as_objects
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_compiler.frontend_series import UNNAMED_VALUES, made_missing_told_apart
from marlix.core.row_limit import computing_on_every_row, writing_every_row

# The classes whose `_default_to_pandas` runs pandas locally, with how each finds its frame's
# query compiler.
_FALLBACKS = (
    (base.BasePandasDataset, lambda obj: obj._query_compiler),
    (groupby.DataFrameGroupBy, lambda obj: obj._query_compiler),
    (series_utils.CategoryMethods, lambda obj: obj._query_compiler),
    (series_utils.StringMethods, lambda obj: obj._query_compiler),
    (accessor.BaseSparseAccessor, lambda obj: obj._parent._query_compiler),
)


def _guarded(original, query_compiler_of):
    @functools.wraps(original)
    def _default_to_pandas(self, op, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(query_compiler_of(self), DBMSQueryCompiler):
            from marlix.core.query_compiler.frontend_notices import pandas_call

            raise make_exception(
                NotImplementedError,
                MarlixError.QUERY_COMPILER_DEFAULT_TO_PANDAS,
                f"The pandas function {pandas_call(op)} has not been implemented yet",
            )
        return original(self, op, *args, **kwargs)

    _default_to_pandas._marlix_guard = True
    return _default_to_pandas


def _pct_change_of_numbers(original):
    """`pct_change` as Modin's front end does it; a column that holds no numbers is refused
    with the front end's message and its code (pandas' division fails on such values)."""

    @functools.wraps(original)
    def pct_change(self, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler):
            for dtype in self._get_dtypes():
                if not is_numeric_dtype(dtype):
                    raise make_exception(
                        TypeError, MarlixError.BINARY_OP_INVALID_TYPES, f"unsupported operand type for /: got {dtype}"
                    )
        return original(self, *args, **kwargs)

    pct_change._marlix_guard = True
    return pct_change


def _columns_by_position(frame, positions):
    """The columns of `frame` at `positions`, by position: a repeated label names them all."""
    return frame if len(positions) == len(frame.columns) else frame.iloc[:, list(positions)]


def _numeric_data_by_position(original):
    """The numeric columns (booleans among them) of a frame, picked by position: the front end
    reads each label's dtype, and a repeated label's are several, which it drops as if none
    were numeric (df.sum(numeric_only=True) lost the columns of a repeated label)."""

    @functools.wraps(original)
    def numeric_data(self, axis):
        if axis != 0:
            return self
        return _columns_by_position(self, [i for i, dtype in enumerate(self.dtypes) if is_numeric_dtype(dtype)])

    numeric_data._marlix_guard = True
    return numeric_data


def _dtypes_selected_by_position(original):
    """select_dtypes, as pandas picks the columns, by position: the front end keeps or drops
    all the columns of a repeated label by the dtype of the last of them."""

    @functools.wraps(original)
    def select_dtypes(self, include=None, exclude=None):
        # An empty frame of the same dtypes, its columns labelled by position, tells which.
        stand_in = pandas.DataFrame({i: pandas.Series(dtype=dtype) for i, dtype in enumerate(self.dtypes)})
        return _columns_by_position(self, list(stand_in.select_dtypes(include, exclude).columns))

    select_dtypes._marlix_guard = True
    return select_dtypes


def _describe_of_rows_or_none(original):
    """`describe` as Modin's front end does it, except that a frame without rows is described
    as pandas describes it (counts of 0, missing statistics) rather than refused; only a
    frame without columns is refused, with pandas' message. Counting the rows is not needed."""

    @functools.wraps(original)
    def describe(self, percentiles=None, include=None, exclude=None):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, percentiles=percentiles, include=include, exclude=exclude)
        percentiles = refine_percentiles(percentiles)
        data = self
        if self._is_dataframe:
            if include is None and exclude is None:
                # pandas describes the numbers and datetimes when there are any.
                data = self.select_dtypes(include=["number", "datetime"])
                if len(data.columns) == 0:
                    data = self
            elif include == "all":
                if exclude is not None:
                    raise make_exception(
                        ValueError, MarlixError.DESCRIBE_WITHOUT_COLUMNS, "exclude must be None when include is 'all'"
                    )
            else:
                data = self.select_dtypes(include=include, exclude=exclude)
            if len(data.columns) == 0:
                raise make_exception(
                    ValueError, MarlixError.DESCRIBE_WITHOUT_COLUMNS, "Cannot describe a DataFrame without columns"
                )
        return self.__constructor__(query_compiler=data._query_compiler.describe(percentiles=percentiles))

    describe._marlix_guard = True
    return describe


def _sum_or_product_asked(original, name):
    """A frame's or series' `sum` or `prod`, the query compiler asked whatever `min_count` is,
    and told when it reduces a series."""

    @functools.wraps(original)
    def reduction(self, axis=None, skipna=True, numeric_only=False, min_count=0, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, axis=axis, skipna=skipna, numeric_only=numeric_only, min_count=min_count, **kwargs)
        validate_bool_kwarg(skipna, "skipna", none_allowed=False)
        axis = self._get_axis_number(axis)
        data = self._validate_dtypes_sum_prod_mean(axis, numeric_only, ignore_axis=name == "prod")
        if isinstance(self, series.Series):
            kwargs["series"] = True
        return data._reduce_dimension(
            getattr(data._query_compiler, name)(
                axis=axis, skipna=skipna, numeric_only=numeric_only, min_count=min_count, **kwargs
            )
        )

    reduction._marlix_guard = True
    return reduction


def _series_extreme_of_no_values(original):
    """A series' `min` or `max`: where it holds nothing but missing objects, the query compiler
    gives the frame's answer (None) where pandas gives a series NaN."""

    @functools.wraps(original)
    def extreme(self, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        result = original(self, *args, **kwargs)
        if result is None and isinstance(self._query_compiler, DBMSQueryCompiler):
            return np.nan
        return result

    extreme._marlix_guard = True
    return extreme


def _partition_by_any_separator(original, name):
    """A series' `str.partition` or `str.rpartition`: the front end measures the separator
    first, which fails for one that is not a text (a number, say), where pandas answers (Python's
    partition refuses it at every value, each becoming NaN); the query compiler answers it."""

    @functools.wraps(original)
    def partition(self, sep=" ", expand=True):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(sep, str) or sep is None or not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, sep, expand)
        result = getattr(self._query_compiler, f"str_{name}")(sep=sep, expand=expand)
        return (dataframe.DataFrame if expand else self._Series)(query_compiler=result)

    partition._marlix_guard = True
    return partition


def _covariance_asked(original):
    """DataFrame's `cov`, the query compiler asked whatever `min_periods` is."""

    @functools.wraps(original)
    def cov(self, min_periods=None, ddof=1, numeric_only=False):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, min_periods=min_periods, ddof=ddof, numeric_only=numeric_only)
        data = self
        if numeric_only:
            data = self.drop(columns=[label for label, dtype in self.dtypes.items() if not is_numeric_dtype(dtype)])
        return data.__constructor__(
            query_compiler=data._query_compiler.cov(min_periods=min_periods, ddof=ddof, numeric_only=numeric_only)
        )

    cov._marlix_guard = True
    return cov


def _named_by_fraction(result, q):
    """A frame's quantile at one fraction is a series named by the fraction as a float, as
    pandas names it (0.0 for q=0)."""
    if (
        getattr(result, "ndim", None) == 1
        and is_integer(q)
        and not isinstance(q, bool)
        and is_integer(result.name)
        and result.name == q
    ):
        result.name = float(q)
    return result


def _quantiles_as_pandas(original):
    """`quantile` of a frame or series, where Modin's front end refuses what pandas answers:
    quantiles across rows of numbers of several dtypes (pandas takes each row's in the row's
    common dtype), and quantiles of zoned datetimes down the columns."""

    @functools.wraps(original)
    def quantile(self, q, axis, numeric_only, interpolation, method):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler) or numeric_only:
            return _named_by_fraction(original(self, q, axis, numeric_only, interpolation, method), q)
        axis = self._get_axis_number(axis)
        dtypes = list(self._get_dtypes())
        if any(isinstance(dtype, pandas.CategoricalDtype) for dtype in dtypes):
            # pandas picks a quantile of categories by their order, where Modin's front end
            # fails to multiply them.
            raise make_exception(
                NotImplementedError,
                MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED,
                "quantile() of categories has not been implemented yet",
            )
        if axis == 1 and all(is_numeric_dtype(dtype) for dtype in dtypes):
            return _named_by_fraction(original(self, q, axis, True, interpolation, method), q)
        if axis == 1 or not any(isinstance(dtype, DatetimeTZDtype) for dtype in dtypes):
            return _named_by_fraction(original(self, q, axis, numeric_only, interpolation, method), q)
        if not all(is_numeric_dtype(dtype) or is_datetime64_any_dtype(dtype) for dtype in dtypes):
            return _named_by_fraction(original(self, q, axis, numeric_only, interpolation, method), q)
        validate_percentile(q)
        options = dict(axis=axis, numeric_only=numeric_only, interpolation=interpolation, method=method)
        if isinstance(q, (pandas.Series, np.ndarray, pandas.Index, list)):
            return self.__constructor__(query_compiler=self._query_compiler.quantile_for_list_of_values(q=q, **options))
        result = self._reduce_dimension(self._query_compiler.quantile_for_single_value(q=q, **options))
        if isinstance(result, base.BasePandasDataset):
            result.name = q
        return _named_by_fraction(result, q)

    quantile._marlix_guard = True
    return quantile


def _series_where_asked(original):
    """A series' `where` asks the query compiler, as a frame's does, where Modin's front end
    computes it in pandas."""

    @functools.wraps(original)
    def where(self, cond, other=no_default, *, inplace=False, axis=None, level=None):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler) or level is not None:
            return original(self, cond, other=other, inplace=inplace, axis=axis, level=level)
        inplace = validate_bool_kwarg(inplace, "inplace")
        cond = cond(self) if callable(cond) else cond
        if isinstance(cond, series.Series):
            cond = cond._query_compiler
        if isinstance(other, series.Series):
            other = other._query_compiler
        query_compiler = self._query_compiler.where(cond, other, axis=axis, level=level)
        return self._create_or_update_from_compiler(query_compiler, inplace)

    where._marlix_guard = True
    return where


def _dtypes_of(data):
    return [data.dtype] if isinstance(data, series.Series) else list(data.dtypes)


def _refuse_missing_bound_of_masked_dtype(bound, side):
    """pandas takes a bound's missing values for no bound by filling them with an infinity,
    which a column of its nullable integers or booleans cannot hold: it raises then. One probe,
    for such columns only."""
    dtypes = _dtypes_of(bound)
    masked = [
        dtype for dtype in dtypes
        if isinstance(dtype, pandas.api.extensions.ExtensionDtype) and getattr(dtype, "kind", None) in "iub"
        and not isinstance(dtype, pandas.CategoricalDtype)
    ]  # fmt: skip
    if not masked:
        return
    columns = bound.to_frame() if isinstance(bound, series.Series) else bound
    held = [label for label, dtype in zip(columns.columns, dtypes) if dtype in masked]
    missing = columns[held].isna().any()._to_pandas()
    for holds_missing, dtype in zip(missing, [dtype for dtype in dtypes if dtype in masked]):
        if holds_missing:
            raise make_exception(
                TypeError,
                MarlixError.CLIP_BOUND_NOT_A_FINITE_NUMBER,
                f"Invalid value '{'-inf' if side == 'lower' else 'inf'}' for dtype {dtype}",
            )


def _clip_by_frames(original):
    """`clip` by a series or frame bound, as pandas carries it out: each bound in turn takes
    the place of the values beyond it, the values tested as they were before either bound (a
    missing bound or value is never beyond); a single bound limits the values as they are.
    The front end would drop a bound holding any missing value, and the query compiler takes
    only bounds it can write as literals."""

    @functools.wraps(original)
    def clip(self, lower=None, upper=None, *, axis=None, inplace=False, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler) or not any(
            isinstance(bound, base.BasePandasDataset) for bound in (lower, upper)
        ):
            return original(self, lower, upper, axis=axis, inplace=inplace, **kwargs)
        if axis is not None:
            axis = self._get_axis_number(axis)
        self._validate_dtypes(numeric_only=True)
        inplace = validate_bool_kwarg(inplace, "inplace")
        source = self
        elsewhere = [
            side for side, bound in (("lower", lower), ("upper", upper))
            if isinstance(bound, base.BasePandasDataset)
            and not self._query_compiler._dataframe._pairs_row_for_row(bound._query_compiler._dataframe)
        ]  # fmt: skip
        if elsewhere:
            # A bound of other rows is paired with the values first, where pandas takes it as
            # it is: the same labels in the same order.
            bound = lower if elsewhere[0] == "lower" else upper
            if len(elsewhere) > 1 or isinstance(self, series.Series) != isinstance(bound, series.Series):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.CLIP_LOWER_OR_UPPER_BOUNDS_MODIN_PANDAS_OBJECTS_NOT_SUPPORTED,
                    "clip() by two bounds of other rows, or by a series of other rows along an axis, is not "
                    "implemented yet",
                )
            values, paired = self._query_compiler.paired_as_same_rows(
                bound._query_compiler, isinstance(self, series.Series)
            )
            source, bound = self.__constructor__(query_compiler=values), bound.__constructor__(query_compiler=paired)
            lower, upper = (bound, upper) if elsewhere[0] == "lower" else (lower, bound)
        result = source
        for bound, beyond, side in ((lower, source.lt, "lower"), (upper, source.gt, "upper")):
            if isinstance(bound, base.BasePandasDataset):
                _refuse_missing_bound_of_masked_dtype(bound, side)
                beyond_bound = beyond(bound, axis=axis)
                if any(isinstance(dtype, pandas.BooleanDtype) for dtype in _dtypes_of(beyond_bound)):
                    # A nullable comparison is NA beside a missing value or bound, which `mask`
                    # would take for beyond.
                    beyond_bound = beyond_bound.fillna(False)
                result = result.mask(beyond_bound, bound, axis=axis)
            elif bound is not None:
                result = original(result, axis=axis, **{side: bound})
        return self._create_or_update_from_compiler(result._query_compiler, inplace)

    clip._marlix_guard = True
    return clip


def _frame_where_by_a_series(original, keep_where_true):
    """A frame's `where` or `mask` by a series of truth values, which pandas lines up with the
    rows and takes for every column, where Modin's front end asks `where` for a frame of the
    frame's shape and raises. A series or frame reaches the query compiler as it is, as cond
    and as `other`: a series as `other` pandas takes along the axis it is told, and refuses
    without one (Modin's front end would take it anew by the frame's labels)."""

    @functools.wraps(original)
    def where(self, cond, other=no_default, *, inplace=False, axis=None, level=None):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler) or level is not None:
            return original(self, cond, other=other, inplace=inplace, axis=axis, level=level)
        cond = cond(self) if callable(cond) else cond
        if isinstance(other, series.Series) and axis is None:
            raise make_exception(ValueError, MarlixError.MISSING_VALUES_ARGUMENT_INVALID, "Must specify axis=0 or 1")
        if keep_where_true and not isinstance(cond, base.BasePandasDataset):
            return original(self, cond, other=other, inplace=inplace, axis=axis, level=level)
        if (
            isinstance(other, series.Series)
            and isinstance(other.dtype, BaseMaskedDtype)
            and any(isinstance(dtype, np.dtype) for dtype in self.dtypes)
        ):
            # pandas takes such a series as NumPy objects, pandas.NA among them, which a
            # column of NumPy's dtypes takes as objects or casts anew, cell by cell.
            raise make_exception(
                NotImplementedError,
                MarlixError.MASK_WITH_OTHER_AS_SERIES_NOT_IMPLEMENTED,
                f"where and mask of columns of NumPy's dtypes with other as a series of dtype {other.dtype} "
                "are not implemented yet",
            )
        inplace = validate_bool_kwarg(inplace, "inplace")
        ask = self._query_compiler.where if keep_where_true else self._query_compiler.mask
        return self._create_or_update_from_compiler(ask(cond, other, axis=axis, level=level), inplace)

    where._marlix_guard = True
    return where


# The flex operators of a series whose fill value Modin's front end drops, with the names
# pandas gives them too.
_SERIES_FILLED_OPERATORS = {
    "sub": ("subtract",), "mul": ("multiply",), "truediv": ("div", "divide"), "floordiv": (), "mod": (), "pow": (),
    "rsub": (), "rmul": (), "rtruediv": ("rdiv",), "rfloordiv": (), "rmod": (), "rpow": (),
}  # fmt: skip
_SERIES_COMPARISONS = ("eq", "ne", "lt", "le", "gt", "ge")


def _series_fill_value_honoured(original, name):
    """A series' flex operator with a fill value fills a value missing on one side, as pandas
    does: the front end drops the fill value of all but `add` and `radd`, and of every
    comparison, which is refused instead."""

    @functools.wraps(original)
    def operator(self, other, level=None, fill_value=None, axis=0):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if fill_value is None or not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, other, level=level, fill_value=fill_value, axis=axis)
        if name in _SERIES_COMPARISONS:
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_NOT_IMPLEMENTED,
                f"Series.{name}() with fill_value has not been implemented yet",
            )
        new_self, new_other = self._prepare_inter_op(other)
        return getattr(base.BasePandasDataset, name)(new_self, new_other, level=level, fill_value=fill_value, axis=axis)

    operator._marlix_guard = True
    return operator


def _series_divmod_of_its_parts(original, reflected):
    """A series' `divmod` (`rdivmod`) is its floor division and its modulo, each as the series'
    own operator gives it: the front end would ask the query compiler for both at once."""
    floordiv, mod = ("rfloordiv", "rmod") if reflected else ("floordiv", "mod")

    @functools.wraps(original)
    def divmod_(self, other, level=None, fill_value=None, axis=0):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, other, level=level, fill_value=fill_value, axis=axis)
        options = {"level": level, "fill_value": fill_value, "axis": axis}
        return getattr(self, floordiv)(other, **options), getattr(self, mod)(other, **options)

    divmod_._marlix_guard = True
    return divmod_


def _series_apply_run_once(original):
    """A series' `apply` of a function runs it once for each value, as pandas does. Modin's
    front end calls it on the first value first, to learn the result's kind (a function that
    returns a Series is refused when it runs), and ignores `convert_dtype`, which is refused."""

    @functools.wraps(original)
    def apply(self, func, convert_dtype=True, args=(), **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        modin_function = getattr(func, "__module__", None) in ("modin.pandas.series", "modin.pandas.dataframe", "modin.pandas.base")
        if (
            not isinstance(self._query_compiler, DBMSQueryCompiler)
            or not callable(func)
            or is_list_like(func)
            or modin_function
            or "axis" in kwargs
        ):
            return original(self, func, convert_dtype=convert_dtype, args=args, **kwargs)
        if not convert_dtype:
            raise make_exception(
                NotImplementedError,
                MarlixError.APPLY_OPTION_NOT_IMPLEMENTED,
                "Series.apply() with convert_dtype=False is not supported yet",
            )
        function = func
        if args or kwargs:

            def function(value):
                return func(value, *args, **kwargs)

        with np.errstate(all="ignore"):
            return self.__constructor__(query_compiler=self._query_compiler.applymap(function))

    apply._marlix_guard = True
    return apply


def _series_round_of_booleans(original):
    """pandas rounds a series of booleans through NumPy: to float16 with no decimals, and
    with any other count it cannot put the floats back; booleans held as objects it cannot
    round at all. (A frame leaves its boolean columns as they are.)"""

    @functools.wraps(original)
    def round(self, decimals=0, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler) and is_integer(decimals):
            dtype = self._query_compiler.dtypes.iloc[0]
            if holds_booleans_as_objects(dtype):
                raise make_exception(
                    TypeError,
                    MarlixError.BINARY_OP_INVALID_TYPES,
                    "loop of ufunc does not support argument 0 of type bool which has no callable rint method",
                )
            if isinstance(dtype, np.dtype) and dtype == np.dtype(bool):
                if decimals == 0:
                    return self.astype("float16")
                raise make_exception(
                    TypeError,
                    MarlixError.BINARY_OP_INVALID_TYPES,
                    f"Cannot cast ufunc '{'multiply' if decimals > 0 else 'divide'}' output from dtype('float64') "
                    "to dtype('bool') with casting rule 'same_kind'",
                )
        return original(self, decimals, *args, **kwargs)

    round._marlix_guard = True
    return round


def _series_compare_keeps_its_column(original):
    """A series' `compare` shows its one column beside the other's even where no value
    differs, as pandas does; Modin's front end compares them as frames, which drop a column
    without a difference."""

    @functools.wraps(original)
    def compare(self, other, align_axis=1, keep_shape=False, keep_equal=False, result_names=("self", "other")):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if (
            not isinstance(self._query_compiler, DBMSQueryCompiler)
            or not isinstance(other, series.Series)
            or align_axis not in (1, "columns")
        ):
            return original(self, other, align_axis, keep_shape, keep_equal, result_names)
        query_compiler = self.to_frame()._query_compiler.compare(
            other.to_frame()._query_compiler,
            align_axis=align_axis,
            keep_shape=keep_shape,
            keep_equal=keep_equal,
            result_names=result_names,
            every_column=True,
        )
        result = dataframe.DataFrame(query_compiler=query_compiler)
        result.columns = pandas.Index(list(result_names))
        return result

    compare._marlix_guard = True
    return compare


def _melt_in_column_order(original):
    """DataFrame's `melt`, the value columns by default those not among `id_vars` in the
    frame's column order, as pandas takes them (Modin's front end sorts them)."""

    @functools.wraps(original)
    def melt(self, id_vars=None, value_vars=None, var_name=None, value_name="value", col_level=None, ignore_index=True):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if value_vars is None and isinstance(self._query_compiler, DBMSQueryCompiler):
            ids = [] if id_vars is None else list(id_vars) if is_list_like(id_vars) else [id_vars]
            value_vars = [label for label in self.columns if label not in ids]
        return original(
            self,
            id_vars=id_vars,
            value_vars=value_vars,
            var_name=var_name,
            value_name=value_name,
            col_level=col_level,
            ignore_index=ignore_index,
        )

    melt._marlix_guard = True
    return melt


def _pivot_without_values(original):
    """DataFrame's `pivot`, the query compiler told when no values were given: pandas then
    keeps each other column's dtype, where a list of values is read as one array."""

    @functools.wraps(original)
    def pivot(self, *, columns, index=no_default, values=no_default):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if values is no_default and isinstance(self._query_compiler, DBMSQueryCompiler):
            return self.__constructor__(
                query_compiler=self._query_compiler.pivot(
                    index=None if index is no_default else index, columns=columns, values=None
                )
            )
        return original(self, columns=columns, index=index, values=values)

    pivot._marlix_guard = True
    return pivot


def _get_dummies_of_series(original):
    """`pd.get_dummies` of a series encoded in the database, as a frame is (Modin's front end
    would fetch the series and encode it in pandas)."""

    @functools.wraps(original)
    def get_dummies(
        data, prefix=None, prefix_sep="_", dummy_na=False, columns=None, sparse=False, drop_first=False, dtype=None
    ):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(data, series.Series) and isinstance(data._query_compiler, DBMSQueryCompiler) and not sparse:
            query_compiler = data._query_compiler
            return dataframe.DataFrame(
                query_compiler=query_compiler.get_dummies(
                    list(query_compiler.columns),
                    prefix=prefix,
                    prefix_sep=prefix_sep,
                    dummy_na=dummy_na,
                    drop_first=drop_first,
                    dtype=dtype,
                    values_as_labels=True,
                )
            )
        return original(
            data,
            prefix=prefix,
            prefix_sep=prefix_sep,
            dummy_na=dummy_na,
            columns=columns,
            sparse=sparse,
            drop_first=drop_first,
            dtype=dtype,
        )

    get_dummies._marlix_guard = True
    return get_dummies


def _same_labels(own, others):
    """Whether two label sequences are equal, either held by this engine."""
    if isinstance(own, pandas.Index) and not isinstance(others, pandas.Index):
        return bool(others.equals(own))
    return bool(own.equals(others))


def _dot_asked(original, of_series):
    """`dot` of a frame or series of this engine with another one whose row labels are
    already the labels it pairs with: the query compiler asked at once. Modin's front end
    would first take the union of the two label sets, which the row labels of this engine
    answer only through the database, and reindex by it, which changes nothing here."""

    @functools.wraps(original)
    def dot(self, other):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if (
            not isinstance(self._query_compiler, DBMSQueryCompiler)
            or not isinstance(other, base.BasePandasDataset)
            or not isinstance(other._query_compiler, DBMSQueryCompiler)
            or not _same_labels(self.index if of_series else self.columns, other.index)
        ):
            return original(self, other)
        if len(other.index) == 0:
            return _product_over_nothing(self, other)
        other_is_series = not other._is_dataframe
        result = self._query_compiler.dot(other._query_compiler, squeeze_self=of_series, squeeze_other=other_is_series)
        if other_is_series:
            return self._reduce_dimension(query_compiler=result)
        return self.__constructor__(query_compiler=result)

    dot._marlix_guard = True
    return dot


def _product_over_nothing(left, right):
    """A matrix product whose inner dimension is empty: each value a sum of no products, a
    zero of the dtype NumPy gives the two operands' values. pandas answers from the labels
    and dtypes alone, so it answers on the operands fetched (no values along the inner
    dimension; the outer labels), and a frame or series goes back where the left one lives."""
    from marlix.core.io import DBMSIO

    result = left._to_pandas().dot(right._to_pandas())
    if not isinstance(result, (pandas.Series, pandas.DataFrame)):
        return result
    connection = left._query_compiler._dataframe._query_tree._conn.get_user_connection()
    query_compiler = DBMSIO.from_pandas_into(result.to_frame() if result.ndim == 1 else result, connection)
    if result.ndim == 1:
        return series.Series(query_compiler=query_compiler).rename(result.name)
    return dataframe.DataFrame(query_compiler=query_compiler)


def _equal_dtypes(left, right):
    """Whether pandas' `equals` takes values of dtypes `left` and `right` alike: categories
    must match by their hash, which tells their own dtype (intervals of whole numbers and of
    floats compare equal as dtypes, not as values)."""
    if left != right:
        return False
    return not isinstance(left, pandas.CategoricalDtype) or hash(left) == hash(right)


def _equals_without_columns(original):
    """DataFrame's `equals`, where two frames without columns are equal when their row labels
    are: no cell is compared, where Modin's front end would reduce a frame of no columns.
    Frames whose dtypes differ are unequal, rows or none (Modin's reduction of the cell-wise
    answer over no rows is True)."""

    @functools.wraps(original)
    def equals(self, other):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler) and isinstance(other, pandas.DataFrame):
            other = self.__constructor__(other)
        if isinstance(self._query_compiler, DBMSQueryCompiler) and type(self) is type(other):
            if len(self.columns) == 0 and len(other.columns) == 0:
                return bool(self.columns.equals(other.columns)) and _same_labels(self.index, other.index)
            if not self.dtypes.equals(other.dtypes) or not all(map(_equal_dtypes, self.dtypes, other.dtypes)):
                return False
        return original(self, other)

    equals._marlix_guard = True
    return equals


def _series_equals_of_dtypes_first(original):
    """Series' `equals`: series of different dtypes are unequal, rows or none, as in pandas
    (Modin's reduction of the cell-wise answer over no rows is True)."""

    @functools.wraps(original)
    def equals(self, other):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler) and isinstance(other, pandas.Series):
            other = self.__constructor__(other)
        if isinstance(self._query_compiler, DBMSQueryCompiler) and type(self) is type(other) and not _equal_dtypes(self.dtype, other.dtype):
            return False
        return original(self, other)

    equals._marlix_guard = True
    return equals


def _insert_growing_rows(original):
    """`insert` (and so setting a new column) of a list or an array on a frame that has no
    rows: pandas gives the frame the value's rows, the other columns missing there, where
    Modin's front end would refuse the length. So too a scalar on a frame of no rows and no
    columns, which Modin's front end would hand to pandas' constructor without rows. The frame
    holds no rows, so pandas does it on the frame's empty copy and the result is uploaded
    where the frame lives."""

    @functools.wraps(original)
    def insert(self, loc, column, value, allow_duplicates=no_default):
        from marlix.core.io import DBMSIO
        from marlix.core.query_compiler import DBMSQueryCompiler

        qc = self._query_compiler
        if (
            isinstance(qc, DBMSQueryCompiler)
            and (
                is_list_like(value)
                and not isinstance(value, (base.BasePandasDataset, pandas.Series, pandas.DataFrame, pandas.Index, dict))
                and not (isinstance(value, np.ndarray) and value.ndim != 1)
                or is_scalar(value)
                and len(self.columns) == 0
            )
            and len(self.index) == 0
        ):
            grown = qc.to_pandas()
            grown.insert(loc, column, value, allow_duplicates=allow_duplicates)
            connection = qc._dataframe._query_tree._conn.get_user_connection()
            self._update_inplace(new_query_compiler=DBMSIO.from_pandas_into(grown, connection))
            return None
        if isinstance(qc, DBMSQueryCompiler) and is_scalar(value) and len(self.columns) == 0 and loc == 0:
            # Modin's front end builds a frame without columns taking a scalar afresh from its
            # row labels, fetched, and loses their names; the frame's own rows take it here.
            self._update_inplace(new_query_compiler=qc.insert(loc, column, value))
            return None
        if (
            isinstance(qc, DBMSQueryCompiler)
            and isinstance(value, series.Series)
            and isinstance(value._query_compiler, DBMSQueryCompiler)
            and len(self.columns) > 0
            and column not in self.columns
            # A value computed over the frame's own rows has rows exactly when the frame has:
            # counting either would only re-run the plan.
            and not qc.holds_same_rows_as(value._query_compiler)
            and len(self.index) == 0
            and len(value) > 0
        ):
            self._update_inplace(new_query_compiler=_grown_by_series(qc, loc, column, value._query_compiler))
            return None
        return original(self, loc, column, value, allow_duplicates=allow_duplicates)

    insert._marlix_guard = True
    return insert


def _grown_by_series(qc, loc, column, value_qc):
    """The frame `qc`, which has columns and no rows, given the rows of the series `value_qc`,
    its values as `column` at `loc` and the other columns missing there, as pandas grows it
    (with the dtypes pandas gives such columns). Built on the series' plan: nothing fetched."""
    empty = qc.to_pandas()
    grown_dtypes = empty.reindex(pandas.RangeIndex(1)).dtypes
    labels = list(empty.columns)
    labels.insert(loc, column)
    grown = value_qc.copy()
    grown.columns = pandas.Index([column])
    for position, label in enumerate(labels):
        if position != loc:
            grown = grown.insert(position, label, np.nan)
    casts = {label: dtype for label, dtype in grown_dtypes.items() if dtype != np.dtype("float64")}
    if casts:
        grown = grown.astype(casts)
    if empty.index.nlevels == 1 and empty.index.name is not None and grown.index.nlevels == 1:
        grown.set_index_names([empty.index.name])
    return grown


def _series_set_axis_name(self, name, axis=0, inplace=False):
    """The names of a series' row labels, as a frame's `_set_axis_name` sets them; Modin's
    series lacks it, so its `rename_axis` would look the name up among the rows."""
    self._get_axis_number(axis)  # a series has its rows only: pandas' error for another axis
    renamed = self if inplace else self.copy()
    renamed.index = renamed.index.set_names(name)
    return None if inplace else renamed


def _concat_asked(original):
    """`pd.concat` along the rows of frames and series of this engine, where Modin's front end
    answers otherwise than pandas: series of different names are stacked as one series (the
    front end would stack them as columns of their own), and `keys` (or a mapping of frames)
    become an outer level of the row labels in the database, where the front end would read
    every frame's row labels into memory to build them."""

    @functools.wraps(original)
    def concat(
        objs, *, axis=0, join="outer", ignore_index=False, keys=None, levels=None, names=None,
        verify_integrity=False, sort=False, copy=None,
    ):
        from marlix.core.query_compiler import DBMSQueryCompiler

        given_objs, given_keys = objs, keys

        def asked_of_modin():
            return original(
                given_objs, axis=axis, join=join, ignore_index=ignore_index, keys=given_keys, levels=levels,
                names=names, verify_integrity=verify_integrity, sort=sort, copy=copy,
            )

        if isinstance(objs, (pandas.Series, series.Series, dataframe.DataFrame, str, pandas.DataFrame)):
            return asked_of_modin()
        if isinstance(objs, dict):
            if keys is None:
                keys = list(objs.keys())
            listed = [objs[key] for key in keys]
        else:
            listed = list(objs)
        if keys is not None:
            pairs = [(key, obj) for key, obj in zip(keys, listed) if obj is not None]
            keys, listed = [key for key, _ in pairs], [obj for _, obj in pairs]
        else:
            listed = [obj for obj in listed if obj is not None]
        ours = bool(listed) and all(
            isinstance(obj, (series.Series, dataframe.DataFrame))
            and isinstance(obj._query_compiler, DBMSQueryCompiler)
            for obj in listed
        )
        all_series = all(isinstance(obj, series.Series) for obj in listed)
        if (
            not ours
            or pandas.DataFrame._get_axis_number(axis) != 0
            or (keys is None and not all_series)
            or join not in ("inner", "outer")
        ):
            return asked_of_modin()
        if all_series:
            # pandas keeps the one name the series share, and no name otherwise.
            shared = {obj.name for obj in listed}
            name = shared.pop() if len(shared) == 1 else None
            query_compilers = [(obj if obj.name == name else obj.rename(name))._query_compiler for obj in listed]
        else:
            # A series stacked with frames is one column labelled 0, as pandas stacks it.
            query_compilers = [
                obj._query_compiler if isinstance(obj, dataframe.DataFrame) else dataframe.DataFrame(obj.rename())._query_compiler
                for obj in listed
            ]
        result = query_compilers[0].concat(
            0,
            query_compilers[1:],
            join=join,
            ignore_index=ignore_index,
            keys=keys,
            levels=levels,
            names=names,
            verify_integrity=verify_integrity,
            sort=sort,
        )
        return series.Series(query_compiler=result) if all_series else dataframe.DataFrame(query_compiler=result)

    concat._marlix_guard = True
    return concat


def _column_values_kept_whole(original):
    """A pandas series assigned to a column the frame has is aligned on the row labels, and a
    one-dimensional array of another length is refused, as pandas does; the front end would
    read the series as a list of its values and cut a longer array short. A list of labels
    some of which the frame has is set column by column, as pandas sets it; the front end
    would write the values item by item, through pandas."""

    @functools.wraps(original)
    def __setitem__(self, key, value):
        from marlix.core.query_compiler import DBMSQueryCompiler

        ours = isinstance(self._query_compiler, DBMSQueryCompiler)
        whole = isinstance(value, pandas.Series) or (isinstance(value, np.ndarray) and value.ndim == 1)
        if whole and ours and pandas.api.types.is_hashable(key):
            if key in self.columns:
                return self._update_inplace(self._query_compiler.setitem(0, key, value))
        if ours and _labels_of_columns_set_one_by_one(self, key, value):
            return None
        return original(self, key, value)

    __setitem__._marlix_guard = True
    return __setitem__


def _labels_of_columns_set_one_by_one(frame, key, value):
    """Sets `frame[key] = value` for a list of labels, some of which `frame` has, a column at a
    time as pandas does: the columns of a frame by position, a scalar into each, the columns
    of a two-dimensional array by position. False where the key or the value is of another
    kind, which the front end is left to."""
    if not isinstance(key, (list, pandas.Index, np.ndarray)) or np.ndim(key) != 1 or len(key) == 0:
        return False
    if pandas.api.types.is_bool_dtype(np.asarray(key)) or not frame.columns.is_unique:
        return False
    if not all(pandas.api.types.is_hashable(label) for label in key) or not any(label in frame.columns for label in key):
        return False
    if isinstance(value, (dataframe.DataFrame, pandas.DataFrame)):
        if len(value.columns) != len(key):
            raise make_exception(ValueError, MarlixError.SETITEM_COLUMNS_LENGTH_MISMATCH, "Columns must be same length as key")
        for label, source in zip(key, value.columns):
            frame[label] = value[source]
        return True
    if not pandas.api.types.is_list_like(value):
        for label in key:
            frame[label] = value
        return True
    if isinstance(value, (series.Series, pandas.Series)) or np.ndim(value) != 2:
        return False
    columns = np.asarray(value)
    if columns.shape[-1] != len(key):
        raise make_exception(ValueError, MarlixError.SETITEM_COLUMNS_LENGTH_MISMATCH, "Columns must be same length as key")
    for position, label in enumerate(key):
        frame[label] = columns[:, position]
    return True


def _dtype_after_whole_column_write(dtype, item):
    """The dtype pandas leaves a column of `dtype` in when `df.loc[:, label] = item` writes
    every row: the column's own where it holds the item, else the item's; None where that
    is not told by the dtypes alone (a series of floats written into integers, say)."""
    item_dtype = getattr(item, "dtype", None)
    if not isinstance(dtype, np.dtype) or dtype.kind == "V":
        return None
    if item_dtype is not None:
        # Integers are held by a float column; other pairs depend on the values, or are the
        # item's own dtype.
        if isinstance(item_dtype, np.dtype) and item_dtype.kind in "iu" and dtype.kind == "f":
            return dtype
        return None
    if not pandas.api.types.is_scalar(item):
        return None
    probe = pandas.DataFrame({"value": np.zeros(1, dtype=dtype), "other": [None]})
    try:
        probe.loc[:, "value"] = item
    except (TypeError, ValueError):
        return None
    return probe.dtypes.iloc[0]


def _whole_column_written_in_place(original):
    """`df.loc[:, label] = value` (and `iloc`) writes into the column, which keeps its dtype
    where it holds the value, as pandas keeps it; the front end replaces the column instead,
    which takes the value's dtype."""

    @functools.wraps(original)
    def _setitem_positional(self, row_lookup, col_lookup, item, axis=None):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self.qc, DBMSQueryCompiler) or axis not in (0, None) or not self.df._is_dataframe:
            return original(self, row_lookup, col_lookup, item, axis=axis)
        positions = list(range(len(self.qc.columns))[col_lookup] if isinstance(col_lookup, slice) else col_lookup)
        if axis is None:
            # Every row is written (chosen rows are refused before): the front end takes a
            # frame of one row, or several columns, for a write item by item. A scalar goes
            # into each column whole, as pandas writes it.
            if len(positions) != 1 and not is_scalar(item):
                return original(self, row_lookup, col_lookup, item, axis=axis)
            for position in positions:
                _setitem_positional(self, row_lookup, [position], item, axis=0)
            return None
        position = positions[0]
        target = _dtype_after_whole_column_write(self.df.dtypes.iloc[position], item)
        result = original(self, row_lookup, col_lookup, item, axis=axis)
        label = self.df.columns[position]
        if target is not None and self.df.dtypes.iloc[position] != target:
            self.df[label] = self.df[label].astype(target)
        return result

    _setitem_positional._marlix_guard = True
    return _setitem_positional


def _chosen_rows_not_written(original, indexer):
    """`df.loc[rows, columns] = value` (and `iloc`, `at`, `iat`) for rows other than all of
    them is refused before anything runs: the front end would look up the rows' positions
    (which reading a database's row order does not give) and then write item by item. Whole
    columns (`df.loc[:, columns] = value`) go on as built."""

    @functools.wraps(original)
    def __setitem__(self, key, item):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self.qc, DBMSQueryCompiler) and not _every_row(key):
            raise make_exception(
                NotImplementedError,
                MarlixError.SETITEM_OF_CHOSEN_ROWS_NOT_IMPLEMENTED,
                f"Assigning values to chosen rows ({indexer}[rows, columns] = value) is not implemented yet",
            )
        return original(self, key, item)

    __setitem__._marlix_guard = True
    return __setitem__


def _every_row(key):
    """Whether an indexer's key chooses every row and some columns: `[:, columns]`."""
    if not (isinstance(key, tuple) and len(key) == 2):
        return False
    rows = key[0]
    return isinstance(rows, slice) and rows.start is None and rows.stop is None and rows.step is None


def _new_columns_of_the_value(original):
    """`df.loc[:, labels] = value` for labels the frame lacks makes each a column of the value,
    in the value's dtype, as pandas makes it; the front end would first add columns of
    missing values and then write into them."""

    @functools.wraps(original)
    def _setitem_with_new_columns(self, row_loc, col_loc, item):
        from marlix.core.query_compiler import DBMSQueryCompiler

        whole = isinstance(row_loc, slice) and row_loc == slice(None)
        if whole and isinstance(self.qc, DBMSQueryCompiler) and pandas.api.types.is_scalar(item):
            if not any(label in self.qc.columns for label in col_loc):
                for label in col_loc:
                    self.df[label] = item
                return None
        return original(self, row_loc, col_loc, item)

    _setitem_with_new_columns._marlix_guard = True
    return _setitem_with_new_columns


def _dtypes_checked_by_position(original):
    """The front end's check that a frame's columns all hold numbers (before `-df`, `abs`,
    `round` and the like) takes the first dtype by label, which fails with a KeyError when
    the column labels are integers without 0, and on a frame without columns. The dtypes are
    checked by position instead."""

    @functools.wraps(original)
    def _validate_dtypes(self, numeric_only=False):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, numeric_only=numeric_only)
        dtypes = list(self.dtypes)
        for dtype in dtypes:
            if numeric_only and not is_numeric_dtype(dtype):
                raise make_exception(
                    TypeError, MarlixError.FRAME_DTYPES_NOT_NUMERIC, f"{dtype} is not a numeric data type"
                )
            if not numeric_only and dtype != dtypes[0]:
                raise make_exception(
                    TypeError, MarlixError.FRAME_DTYPES_NOT_NUMERIC, f"Cannot compare type '{dtype}' with type '{dtypes[0]}'"
                )

    _validate_dtypes._marlix_guard = True
    return _validate_dtypes


def _xs_by_loc(original):
    """`xs` of rows held by labels in the database: Modin's asks the labels for the positions
    of the key (`get_loc`), which they do not give; a selection by `loc` gives pandas' answer
    (the levels the key names dropped) in the database. `level`, `drop_level=False` and a list
    as key are refused."""

    @functools.wraps(original)
    def xs(self, key, axis=0, level=None, drop_level=True):
        from marlix.core.index import DBMSIndex
        from marlix.core.query_compiler import DBMSQueryCompiler

        qc = self._query_compiler
        if (
            isinstance(qc, DBMSQueryCompiler)
            and self._get_axis_number(axis) == 0
            and isinstance(qc._dataframe.index, DBMSIndex)
        ):
            if level is not None or not drop_level or isinstance(key, list):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.XS_OPTION_NOT_IMPLEMENTED,
                    "xs() of row labels by `level`, with drop_level=False or by a list is not implemented yet",
                )
            return self.loc[key]
        return original(self, key, axis=axis, level=level, drop_level=drop_level)

    xs._marlix_guard = True
    return xs


def _group_indices_of_every_row(original):
    """A group-by's `groups` and `indices`, which the front end computes in pandas from the
    keys read into memory: a read cut at the row-transfer limit would give the groups of a
    sample, so a frame longer than the limit is refused instead."""

    @functools.wraps(original)
    def _compute_index_grouped(self, numerical=False):
        from marlix.core.index.database_checks import _refuse_above_row_limit
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self, numerical)
        _refuse_above_row_limit(len(self._df))
        if self._axis != 0 or self._is_multi_by:
            return original(self, numerical)
        # The row labels and the keys read, grouped by pandas.
        labels = self._df.index
        if not isinstance(labels, pandas.Index):
            labels = labels._to_pandas()
        dropna = self._kwargs.get("dropna", True)
        if self._by is None and self._level is not None:
            grouped = pandas.DataFrame(index=labels).groupby(level=self._level, dropna=dropna)
        elif isinstance(self._by, DBMSQueryCompiler):
            keys = self._by.to_pandas_to_compute("Grouping by keys of other data").iloc[:, 0].to_numpy()
            grouped = pandas.Series(range(len(labels)), index=labels).groupby(keys, dropna=dropna)
        else:
            return original(self, numerical)
        return grouped.indices if numerical else grouped.groups

    _compute_index_grouped._marlix_guard = True
    return _compute_index_grouped


def _series_repr_names_as_pandas(original):
    """Modin writes a series' name in its text with str(); pandas prints it (a tuple's items
    bare, tabs and line breaks escaped)."""

    @functools.wraps(original)
    def __repr__(self):
        from pandas.io.formats.printing import pprint_thing

        text = original(self)
        name = self.name
        if name is None:
            return text
        modin_name, pandas_name = f"Name: {name}, ", f"Name: {pprint_thing(name, escape_chars=(chr(9), chr(13), chr(10)))}, "
        head, found, tail = text.rpartition(modin_name)
        return head + pandas_name + tail if found else text

    __repr__._marlix_guard = True
    return __repr__


def _moment_of_constant_values(original, least_count, power):
    """A series' skew (`power` 1) or kurtosis (`power` 2): pandas answers the integer 0 where
    the values do not vary, their squared deviations (to that power, scaled as its formula
    does) below 1e-14, and 0.0 where the moment alone vanishes. The database gives 0.0 for
    both: a zero asks once more how far the values vary."""

    @functools.wraps(original)
    def moment(self, axis=0, skipna=True, numeric_only=False, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        result = original(self, axis=axis, skipna=skipna, numeric_only=numeric_only, **kwargs)
        if isinstance(self._query_compiler, DBMSQueryCompiler) and isinstance(result, float) and result == 0:
            count = self.count()
            squared = self.var(ddof=0, skipna=skipna) * count
            if count >= least_count and ((count - 2) * (count - 3)) ** (power - 1) * squared**power < 1e-14:
                return 0
        return result

    moment._marlix_guard = True
    return moment


def _series_skew_by_groups(original):
    """A series' skew in each group: pandas makes each group's number, a float32 of float32
    values, NaN (a float64) where a group has fewer than three, and the series takes the
    common dtype of those, which depends on the groups' sizes: refused for float32 values."""

    @functools.wraps(original)
    def skew(self, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler) and self._df.dtype == np.float32:
            raise make_exception(
                NotImplementedError,
                MarlixError.NARROW_FLOAT_NOT_IMPLEMENTED,
                "groupby().skew() of a series of float32 values, whose dtype pandas takes from the groups' sizes, "
                "is not implemented yet",
            )
        return original(self, *args, **kwargs)

    skew._marlix_guard = True
    return skew


def _row_squeezed_as_a_row(original):
    """A frame of one row squeezed along the rows (a row chosen by `loc` or `iloc`): the front
    end transposes it as `T` does, where pandas takes the row, whose values keep the columns'
    common type (`T` gives objects for differing nullable dtypes)."""

    @functools.wraps(original)
    def squeeze(self, axis=None):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if (
            isinstance(self._query_compiler, DBMSQueryCompiler)
            and axis is not None
            and self._get_axis_number(axis) == 0
            and len(self.index) == 1
        ):
            return series.Series(query_compiler=self._query_compiler.transposed_row())
        return original(self, axis)

    squeeze._marlix_guard = True
    return squeeze


def _selected_keys_kept(original):
    """Columns selected from a group-by that are its keys too (`df.groupby("k")[["k", "v"]]`)
    are values as well, as pandas aggregates them: the front end would hand over the selection
    with the keys dropped from it. The selection is grouped instead by each key column as a
    series of the frame, the keys not dropped, as a selected key of a series group-by is."""

    @functools.wraps(original)
    def __getitem__(self, key):
        from modin.core.storage_formats import BaseQueryCompiler

        from marlix.core.query_compiler import DBMSQueryCompiler

        selection = key if is_list_like(key) else [key]
        if (
            not isinstance(self._query_compiler, DBMSQueryCompiler)
            or not (is_list_like(key) or not self._as_index)
            or not self._drop
            or not set(self._internal_by).intersection(selection)
        ):
            return original(self, key)
        keys = self._by if isinstance(self._by, list) else [self._by]
        if not all(
            isinstance(k, BaseQueryCompiler) or (pandas.api.types.is_hashable(k) and k in self._df.columns) for k in keys
        ):
            return original(self, key)
        by = [k if isinstance(k, BaseQueryCompiler) else self._df[k]._query_compiler for k in keys]
        kwargs = dict(self._kwargs, by=by if isinstance(self._by, list) else by[0], axis=self._axis, idx_name=self._idx_name)
        return groupby.DataFrameGroupBy(self._df[list(selection)], drop=False, **kwargs)

    __getitem__._marlix_guard = True
    return __getitem__


def _row_labels_name_kept(original):
    """The front end unnames the row labels of a group function that keeps every row
    (cumsum, shift, diff, ...) when the groups are by keys; pandas keeps the frame's row labels
    with their names, as the query compiler gives them."""

    @functools.wraps(original)
    def _check_index_name(self, result):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(result._query_compiler, DBMSQueryCompiler):
            return result
        return original(self, result)

    _check_index_name._marlix_guard = True
    return _check_index_name


# The rows of each set of values that drop_duplicates keeps, as the rows a group by those
# values keeps: its first, its last, or its one row where it has only one.
_KEPT_OF_EACH_SET = {"first": lambda grouped: grouped.head(1), "last": lambda grouped: grouped.tail(1),
                     False: lambda grouped: grouped.nth(slice(-1, 1))}  # fmt: skip


def _duplicates_dropped_within_the_plan(original):
    """A frame's drop_duplicates as the rows a group by the subset's columns keeps (missing
    values a key of their own, the groups in their rows' order, the rows with their labels in
    theirs): one statement numbering each set's rows, where the front end's way (a key from
    duplicated()) selects by another plan's rows and counts them. A series' are those of its
    frame of one column."""

    @functools.wraps(original)
    def drop_duplicates(self, keep="first", inplace=False, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not self._is_dataframe and isinstance(self._query_compiler, DBMSQueryCompiler) and not set(kwargs) - {"ignore_index"}:
            # An unnamed series' column is named meanwhile, and the name put back after.
            column = UNNAMED_VALUES if self.name is None else self.name
            result = drop_duplicates(self.to_frame(column), keep=keep, **kwargs)[column]
            result.name = self.name
            if validate_bool_kwarg(inplace, "inplace"):
                self._update_inplace(result._query_compiler)
                return None
            return result
        subset = kwargs.get("subset")
        if not (self._is_dataframe and isinstance(self._query_compiler, DBMSQueryCompiler)) or set(kwargs) - {
            "subset", "ignore_index"
        }:
            return original(self, keep=keep, inplace=inplace, **kwargs)
        inplace = validate_bool_kwarg(inplace, "inplace")
        if keep not in ("first", "last", False):
            raise make_exception(
                ValueError, MarlixError.DUPLICATED_KEEP_NOT_VALID, 'keep must be either "first", "last" or False'
            )
        if subset is None:
            subset = list(self.columns)
        elif not is_list_like(subset) or isinstance(subset, tuple) and subset in self.columns:
            subset = [subset]
        else:
            subset = list(subset)
        # Labels that are not columns raise pandas' KeyError; no columns at all is left to the
        # front end.
        self[subset]
        if not subset or self.columns.has_duplicates:
            return original(self, keep=keep, inplace=inplace, **kwargs)
        # A subset's labels name columns only, where a group-by's would name row-label levels
        # too: the levels are unnamed meanwhile (their names are asked of the plan, which
        # counts nothing, where the frame's index would count its rows to tell it empty).
        names = list(self._query_compiler.get_index_names())
        named = any(name is not None for name in names)
        frame = self.rename_axis([None] * len(names)) if named else self
        grouped = frame.groupby(subset, dropna=False, sort=False)
        # pandas finds the duplicates of one column as a series', None and NaN apart; of
        # several columns as one missing value.
        with made_missing_told_apart(len(subset) == 1):
            result = _KEPT_OF_EACH_SET[keep if keep in ("first", "last") else False](grouped)
        if named:
            result = result.rename_axis(names)
        if kwargs.get("ignore_index", False):
            result = result.reset_index(drop=True)
        if inplace:
            self._update_inplace(result._query_compiler)
            return None
        return result

    drop_duplicates._marlix_guard = True
    return drop_duplicates


def _grouped_differences_of_times_refused(original):
    """A group's differences of datetimes or durations: pandas answers in durations, Modin's
    front end raises an uncoded TypeError; not built, refused with a code as the differences
    of a frame's datetimes are. Other columns are checked by the front end as before."""

    @functools.wraps(original)
    def diff(self, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler):
            keys = self._by.columns if isinstance(self._by, DBMSQueryCompiler) else ()
            dtypes = self._df.dtypes if self._df.ndim == 2 else pandas.Series([self._df.dtype], [self._df.name])
            for label, dtype in dtypes.items():
                if (is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype)) and label not in keys:
                    raise make_exception(
                        NotImplementedError,
                        MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                        f"groupby.diff() of the column {label!r} of dtype {dtype} is not supported yet",
                    )
        return original(self, *args, **kwargs)

    diff._marlix_guard = True
    return diff


def _grouped_by_own_row_labels(original):
    """`df.groupby(df.index)`, and a series' alike: the row labels of this engine are no
    pandas index (the front end takes them for a column label), so the own single level
    groups as level 0, which pandas answers alike; other row-label objects as keys are
    refused."""

    @functools.wraps(original)
    def groupby(self, by=None, axis=0, level=None, *args, **kwargs):
        from marlix.core.index.pandas_protocol import PandasIndexProtocol

        own = False
        if isinstance(by, (PandasIndexProtocol, pandas.Index)):
            # The frame's labels as a user holds them: the label object, or the pandas index it
            # handed out. Only an index can be either: asking a frame for its labels may count
            # its rows.
            labels = self.index
            own = by is labels or (isinstance(labels, PandasIndexProtocol) and labels.handed_out_as(by))
        if isinstance(by, PandasIndexProtocol) or own:
            if own and by.nlevels == 1 and level is None and axis in (0, "index", "rows"):
                by, level = None, 0
            else:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_BY_TYPE_NOT_IMPLEMENTED,
                    "groupby() by row labels other than the frame's own single level has not been implemented yet",
                )
        if isinstance(self, dataframe.DataFrame) and level is None:
            # pandas refuses a key that names a row-label level and a column alike; the
            # front end would take the level.
            names = list(self._query_compiler.get_index_names())
            for key in by if isinstance(by, list) else [by]:
                if pandas.api.types.is_hashable(key) and key is not None and key in names and key in self.columns:
                    raise make_exception(
                        ValueError,
                        MarlixError.GROUPBY_KEY_AMBIGUOUS,
                        f"{key!r} is both an index level and a column label, which is ambiguous.",
                    )
        return original(self, by, axis, level, *args, **kwargs)

    groupby._marlix_guard = True
    return groupby


def _fetching_for(needing):
    """A front-end member that converts the frame to pandas itself, run with its fetches
    serving `needing()` (an export, or a computation that needs every row)."""

    def mend(original):
        getter = original.fget if isinstance(original, property) else original

        @functools.wraps(getter)
        def fetching(self, *args, **kwargs):
            with needing():
                return getter(self, *args, **kwargs)

        fetching._marlix_guard = True
        return property(fetching) if isinstance(original, property) else fetching

    return mend


def _numpy_keywords(name):
    """pandas' check of the keywords a reduction or a running one takes beyond its own: NumPy's
    (`out`, `dtype`, `keepdims`, ...), at their defaults only; any other raises."""
    if name in ("all", "any"):
        return lambda args, kwargs: nv.validate_logical_func(args, kwargs, fname=name)
    if name in ("sum", "prod", "product"):
        return getattr(nv, "validate_sum" if name == "sum" else "validate_prod")
    if name in ("min", "max"):
        return lambda args, kwargs: nv.validate_stat_func(args, kwargs, fname=name)
    if name == "round":
        return nv.validate_round
    if name == "transpose":
        return nv.validate_transpose
    return lambda args, kwargs: nv.validate_cum_func_with_skipna(True, args, kwargs, name)


_KEYWORDS_CHECKED = (
    "all", "any", "sum", "prod", "product", "min", "max", "round", "cumsum", "cumprod", "cummin", "cummax", "transpose",
)  # fmt: skip


def _keywords_checked(original, name):
    """`original`, a front-end method taking `**kwargs` that Modin passes on unread, with
    pandas' check of them first: an argument pandas does not take is refused as pandas
    refuses it, never ignored."""
    signature = inspect.signature(original)
    rest = {p.kind: p.name for p in signature.parameters.values() if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD)}
    validate = _numpy_keywords(name)

    @functools.wraps(original)
    def checked(self, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if isinstance(self._query_compiler, DBMSQueryCompiler):
            try:
                bound = signature.bind(self, *args, **kwargs).arguments
            except TypeError:
                bound = None  # Python's own error, when the call is made
            if bound is not None:
                extra_args = tuple(bound.get(rest.get(inspect.Parameter.VAR_POSITIONAL), ()))
                extra_kwargs = dict(bound.get(rest.get(inspect.Parameter.VAR_KEYWORD), {}))
                try:
                    validate(extra_args, extra_kwargs)
                except (TypeError, ValueError) as error:
                    raise make_exception(type(error), MarlixError.REDUCTION_OPTION_NOT_VALID, str(error)) from None
        return original(self, *args, **kwargs)

    checked._marlix_keywords_checked = True
    return checked


def _check_keywords():
    for cls in (base.BasePandasDataset, dataframe.DataFrame, series.Series):
        # An alias (`product` of `prod`) stays the same method as what it names.
        checked = {}
        for name in _KEYWORDS_CHECKED:
            original = cls.__dict__.get(name)
            if original is None or getattr(original, "_marlix_keywords_checked", False):
                continue
            if any(p.kind == p.VAR_KEYWORD for p in inspect.signature(original).parameters.values()):
                if id(original) not in checked:
                    checked[id(original)] = _keywords_checked(original, name)
                setattr(cls, name, checked[id(original)])


def _loc_without_rows_asked(original):
    """`loc` of a frame of this engine takes Modin's own path whether the frame has rows or not:
    Modin's front end counts the rows first and computes any `loc` of a frame without rows in
    pandas. With no rows the lookup is pandas' all the same (no label found, no row kept)."""

    @functools.wraps(original)
    def __getitem__(self, key):
        from modin.pandas.utils import is_scalar as modin_is_scalar

        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self.qc, DBMSQueryCompiler):
            return original(self, key)
        if isinstance(key, tuple):
            key = self._validate_key_length(key)
        if isinstance(key, tuple) and len(key) == 2 and all(modin_is_scalar(k) for k in key) and self.qc.has_multiindex(axis=0):
            # A pair of scalars names a row of two levels where it can, as in pandas.
            locators = self._parse_row_and_column_locators((key, slice(None)))
            try:
                return self._helper_for__getitem__(key, *locators)
            except KeyError:
                pass
        return self._helper_for__getitem__(key, *self._parse_row_and_column_locators(key))

    __getitem__._marlix_guard = True
    return __getitem__


def _pickled_as_its_values(original):
    """A frame or series of this engine pickles as pandas pickles one, by its values: its plan
    reads through a connection to the user's database, which no other process shares. It is
    unpickled as Modin's frame of those values (uploaded to the default connection)."""

    @functools.wraps(original)
    def __reduce__(self):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler):
            return original(self)
        # A pickle is an export: it carries every row, whatever the row limit.
        with writing_every_row():
            return self._inflate_full, (self._to_pandas(),)

    __reduce__._marlix_guard = True
    return __reduce__


def _modin_method_as_pandas(original):
    """Modin's swap of its own frame and series methods for pandas' before an `apply`, which
    reads every callable's `__module__`: a NumPy ufunc (`np.abs`) has none, and is no Modin
    method either."""

    @functools.wraps(original)
    def cast_function_modin2pandas(func):
        if callable(func) and getattr(func, "__module__", None) is None:
            return func
        return original(func)

    cast_function_modin2pandas._marlix_guard = True
    return cast_function_modin2pandas


_COMPARISON_OPERATORS = ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__")


def _reductions_compared_by_labels(original):
    """A comparison operator of two series made by reductions, which pandas refuses unless
    their labels are the same (its comparison methods align them instead). The labels of
    such a series are the reduced frame's column labels, known without a statement; Modin's
    operator calls the method."""

    @functools.wraps(original)
    def operator(self, other):
        from marlix.core.dataframe import TransposedDBMSDataframe

        frames = [getattr(getattr(side, "_query_compiler", None), "_dataframe", None) for side in (self, other)]
        if (
            all(isinstance(side, series.Series) for side in (self, other))
            and all(isinstance(frame, TransposedDBMSDataframe) for frame in frames)
            and not frames[0].index.equals(frames[1].index)
        ):
            raise make_exception(
                ValueError, MarlixError.BINARY_OP_INVALID_TYPES, "Can only compare identically-labeled Series objects"
            )
        return original(self, other)

    operator._marlix_guard = True
    return operator


def _align_of_its_own_kind(original):
    """`align` of two frames or two series of this engine, which tells the query compiler
    which of the two it aligns (two series pair their one columns whatever their names)."""

    @functools.wraps(original)
    def align(self, other, *args, **kwargs):
        from marlix.core.query_compiler import DBMSQueryCompiler

        if not isinstance(self._query_compiler, DBMSQueryCompiler) or not isinstance(
            getattr(other, "_query_compiler", None), DBMSQueryCompiler
        ):
            return original(self, other, *args, **kwargs)
        if isinstance(self, series.Series) != isinstance(other, series.Series):
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_NOT_IMPLEMENTED,
                "align() of a frame with a series is not implemented yet",
            )
        names = ("join", "axis", "level", "copy", "fill_value", "method", "limit", "fill_axis", "broadcast_axis")
        options = {**dict(zip(names, args)), **kwargs}
        left, right = self._query_compiler.align(
            other._query_compiler, one_column=isinstance(self, series.Series), **options
        )
        return self.__constructor__(query_compiler=left), other.__constructor__(query_compiler=right)

    align._marlix_guard = True
    return align


def _function_labels_as_pandas(original):
    """The column labels of a series' groups aggregated by a list of functions, as pandas gives
    them: each function's own name (np.max's "max", np.nanmean's "nanmean"), where the front end
    would show "amax" or the function object."""

    @functools.wraps(original)
    def labels(self, fn):
        if not isinstance(fn, str) and is_list_like(fn):
            return [function if isinstance(function, str) else getattr(function, "__name__", function) for function in fn]
        return original(self, fn)

    labels._marlix_guard = True
    return labels


def _mend(cls, name, mended):
    original = cls.__dict__[name]
    # A mended property carries the mark on its getter.
    if not getattr(getattr(original, "fget", original), "_marlix_guard", False):
        setattr(cls, name, mended(original))


def close_frontend_fallbacks():
    """Install the guard once on every Modin class that would compute in pandas, and mend
    the front end's answers that differ from pandas'."""
    for cls, query_compiler_of in _FALLBACKS:
        original = cls.__dict__["_default_to_pandas"]
        if not getattr(original, "_marlix_guard", False):
            cls._default_to_pandas = _guarded(original, query_compiler_of)
    _mend(base.BasePandasDataset, "describe", _describe_of_rows_or_none)
    _mend(base.BasePandasDataset, "pct_change", _pct_change_of_numbers)
    _mend(base.BasePandasDataset, "xs", _xs_by_loc)
    _mend(dataframe.DataFrame, "_get_numeric_data", _numeric_data_by_position)
    _mend(dataframe.DataFrame, "select_dtypes", _dtypes_selected_by_position)
    _mend(dataframe.DataFrame, "sum", lambda original: _sum_or_product_asked(original, "sum"))
    _mend(dataframe.DataFrame, "prod", lambda original: _sum_or_product_asked(original, "prod"))
    _mend(dataframe.DataFrame, "product", lambda original: _sum_or_product_asked(original, "prod"))
    # A series' sum and product count its rows first to compare them with min_count: the query
    # compiler compares them itself, where they matter (not for float64 sums).
    _mend(series.Series, "sum", lambda original: _sum_or_product_asked(original, "sum"))
    _mend(series.Series, "prod", lambda original: _sum_or_product_asked(original, "prod"))
    # Modin's product is its prod, and stays so.
    series.Series.product = series.Series.prod
    # Modin's series takes its min and max from the base class.
    for name in ("min", "max"):
        if not getattr(series.Series.__dict__.get(name), "_marlix_guard", False):
            setattr(series.Series, name, _series_extreme_of_no_values(getattr(base.BasePandasDataset, name)))
    _mend(series_utils.StringMethods, "partition", lambda original: _partition_by_any_separator(original, "partition"))
    _mend(series_utils.StringMethods, "rpartition", lambda original: _partition_by_any_separator(original, "rpartition"))
    _mend(dataframe.DataFrame, "cov", _covariance_asked)
    _mend(base.BasePandasDataset, "quantile", _quantiles_as_pandas)
    _mend(series.Series, "where", _series_where_asked)
    # Modin draws and iterates on a pandas copy of the frame.
    for cls in (dataframe.DataFrame, series.Series):
        _mend(cls, "plot", _fetching_for(lambda: computing_on_every_row("plot")))
    _mend(series.Series, "__iter__", _fetching_for(lambda: computing_on_every_row("Iterating over a Series")))
    # NumPy's functions and a mapping by a series: computed in pandas on a copy of each.
    _mend(base.BasePandasDataset, "__array_ufunc__", _fetching_for(lambda: computing_on_every_row("A NumPy function")))
    _mend(series.Series, "map", _fetching_for(lambda: computing_on_every_row("map() by a Series")))
    # A frame built of a list of series converts each to pandas. The constructor is put in
    # place by `restore_modin` from the one the package saved, so that one is mended.
    import marlix

    if not getattr(marlix.old_dataframe, "_marlix_guard", False):
        built = _fetching_for(lambda: computing_on_every_row("A DataFrame built of series"))
        marlix.old_dataframe = built(marlix.old_dataframe)
    _mend(base.BasePandasDataset, "clip", _clip_by_frames)
    _mend(base.BasePandasDataset, "align", _align_of_its_own_kind)
    _mend(dataframe.DataFrame, "where", lambda original: _frame_where_by_a_series(original, True))
    if not getattr(dataframe.DataFrame.__dict__.get("mask"), "_marlix_guard", False):
        dataframe.DataFrame.mask = _frame_where_by_a_series(base.BasePandasDataset.mask, False)
    for name in _COMPARISON_OPERATORS:
        _mend(base.BasePandasDataset, name, _reductions_compared_by_labels)
    for name in (*_SERIES_FILLED_OPERATORS, *_SERIES_COMPARISONS):
        _mend(series.Series, name, lambda original, name=name: _series_fill_value_honoured(original, name))
        for alias in _SERIES_FILLED_OPERATORS.get(name, ()):
            setattr(series.Series, alias, series.Series.__dict__[name])
    _mend(series.Series, "divmod", lambda original: _series_divmod_of_its_parts(original, False))
    _mend(series.Series, "rdivmod", lambda original: _series_divmod_of_its_parts(original, True))
    _mend(series.Series, "apply", _series_apply_run_once)
    _mend(series.Series, "compare", _series_compare_keeps_its_column)
    _mend(series.Series, "__repr__", _series_repr_names_as_pandas)
    if not getattr(series.Series.__dict__.get("skew"), "_marlix_guard", False):
        series.Series.skew = _moment_of_constant_values(base.BasePandasDataset.skew, 3, 1)
        series.Series.kurt = series.Series.kurtosis = _moment_of_constant_values(base.BasePandasDataset.kurt, 4, 2)
    if not getattr(series.Series.__dict__.get("round"), "_marlix_guard", False):
        series.Series.round = _series_round_of_booleans(base.BasePandasDataset.round)
    _mend(dataframe.DataFrame, "melt", _melt_in_column_order)
    _mend(dataframe.DataFrame, "pivot", _pivot_without_values)
    for module in (general, modin_pandas):
        original = module.get_dummies
        if not getattr(original, "_marlix_guard", False):
            module.get_dummies = _get_dummies_of_series(original)
        original = module.concat
        if not getattr(original, "_marlix_guard", False):
            module.concat = _concat_asked(original)
    _mend(dataframe.DataFrame, "dot", lambda original: _dot_asked(original, False))
    _mend(dataframe.DataFrame, "_validate_dtypes", _dtypes_checked_by_position)
    _mend(dataframe.DataFrame, "equals", _equals_without_columns)
    _mend(series.Series, "equals", _series_equals_of_dtypes_first)
    _mend(groupby.DataFrameGroupBy, "_compute_index_grouped", _group_indices_of_every_row)
    _mend(groupby.DataFrameGroupBy, "_check_index_name", _row_labels_name_kept)
    _mend(groupby.DataFrameGroupBy, "__getitem__", _selected_keys_kept)
    if not getattr(groupby.SeriesGroupBy.__dict__.get("skew"), "_marlix_guard", False):
        groupby.SeriesGroupBy.skew = _series_skew_by_groups(groupby.DataFrameGroupBy.skew)
    _mend(groupby.DataFrameGroupBy, "diff", _grouped_differences_of_times_refused)
    _mend(groupby.SeriesGroupBy, "_try_get_str_func", _function_labels_as_pandas)
    _mend(base.BasePandasDataset, "drop_duplicates", _duplicates_dropped_within_the_plan)
    _mend(dataframe.DataFrame, "squeeze", _row_squeezed_as_a_row)
    _mend(dataframe.DataFrame, "groupby", _grouped_by_own_row_labels)
    _mend(series.Series, "groupby", _grouped_by_own_row_labels)
    _mend(dataframe.DataFrame, "insert", _insert_growing_rows)
    _mend(dataframe.DataFrame, "__setitem__", _column_values_kept_whole)
    _mend(indexing._LocationIndexerBase, "_setitem_positional", _whole_column_written_in_place)
    _mend(indexing._LocIndexer, "_setitem_with_new_columns", _new_columns_of_the_value)
    _mend(indexing._LocIndexer, "__setitem__", lambda original: _chosen_rows_not_written(original, "loc"))
    _mend(indexing._LocIndexer, "__getitem__", _loc_without_rows_asked)
    _mend(dataframe.DataFrame, "__reduce__", _pickled_as_its_values)
    _mend(series.Series, "__reduce__", _pickled_as_its_values)
    _mend(indexing._iLocIndexer, "__setitem__", lambda original: _chosen_rows_not_written(original, "iloc"))
    _mend(series.Series, "dot", lambda original: _dot_asked(original, True))
    if "_set_axis_name" not in series.Series.__dict__:
        series.Series._set_axis_name = _series_set_axis_name
    from modin.pandas import resample, window

    if "agg" not in resample.Resampler.__dict__:
        # pandas' other name of aggregate, which Modin's resampler lacks.
        resample.Resampler.agg = resample.Resampler.aggregate

    for module in (dataframe, series, groupby, resample, window):
        original = module.cast_function_modin2pandas
        if not getattr(original, "_marlix_guard", False):
            module.cast_function_modin2pandas = _modin_method_as_pandas(original)
    # Last: it wraps the mended methods as well.
    _check_keywords()
