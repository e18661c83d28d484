"""Group-by, resample and first/last of the query compiler.

Modin reaches the group-by functions through methods named `groupby_<function>`; most of
them are made by `_groupby_func_register` from one generic method.
"""

from marlix.core.common import groupby_func_str_to_enum
from marlix.core.dataframe.unbuilt import not_built
from marlix.core.error_codes import MarlixError, make_exception

_REDUCTIONS = frozenset(
    (
        "count", "min", "max", "sum", "prod", "mean", "median", "var", "std", "sem", "skew", "kurt",
        "quantile", "unique", "nunique", "first", "last", "any", "all", "size", "value_counts",
        "describe", "corr", "cov",
    )
)  # fmt: skip
_ROW_SELECTIONS = frozenset(("head", "tail", "nth", "get_group"))


class GroupbyMixin:
    _groupby_clean_by = not_built("_groupby_clean_by")

    def _groupby_func_register(func: str):
        if func not in groupby_func_str_to_enum:
            raise make_exception(
                ValueError, MarlixError.INVALID_GROUPBY_FUNC_NAME, f"{func} is not a valid groupby function"
            )
        operator = groupby_func_str_to_enum[func]
        is_reduction = func in _REDUCTIONS
        is_row_selection = func in _ROW_SELECTIONS

        def groupby_func(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
            if axis == 1:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_AXIS_1_NOT_IMPLEMENTED,
                    f"groupby.{func}() with axis=1 is not supported yet",
                )
            if func == "corr" and agg_kwargs.get("method", "pearson") != "pearson":
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_CORR_METHOD_NOT_IMPLEMENTED,
                    "groupby.corr() currently only supports method='pearson'",
                )
            if func == "cov" and agg_kwargs.get("ddof", 1) not in (None, 1):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_COV_DDOF_NOT_IMPLEMENTED,
                    "groupby.cov() currently only supports ddof=1 or ddof=None",
                )
            as_index = groupby_kwargs.get("as_index", True) if is_reduction else False
            query_compiler, by_params = self._groupby_clean_by(by)
            result = self.__constructor__(
                query_compiler._dataframe.groupby(
                    by=by_params,
                    operator=operator,
                    as_index=as_index,
                    agg_args=agg_args,
                    agg_kwargs=agg_kwargs,
                    dropna=groupby_kwargs.get("dropna", True),
                    sort_by_group_keys=groupby_kwargs.get("sort", True),
                )
            )
            if is_reduction and not as_index:
                # pandas keeps the keys as leading columns here.
                return result
            if is_row_selection and all(
                params.get("graft_predicates") for params in by_params.get_map().values()
            ):
                return result
            key_columns = by_params.columns
            return result.getitem_column_array([label for label in result.columns if label not in key_columns])

        return groupby_func

    groupby_mean = _groupby_func_register("mean")
    groupby_median = _groupby_func_register("median")
    groupby_count = _groupby_func_register("count")
    groupby_max = _groupby_func_register("max")
    groupby_min = _groupby_func_register("min")
    groupby_sum = _groupby_func_register("sum")
    groupby_prod = _groupby_func_register("prod")
    groupby_all = _groupby_func_register("all")
    groupby_any = _groupby_func_register("any")
    groupby_std = _groupby_func_register("std")
    groupby_var = _groupby_func_register("var")
    groupby_skew = _groupby_func_register("skew")
    groupby_unique = _groupby_func_register("unique")
    groupby_nunique = _groupby_func_register("nunique")
    groupby_size = _groupby_func_register("size")
    groupby_sem = _groupby_func_register("sem")
    groupby_cummax = _groupby_func_register("cummax")
    groupby_cummin = _groupby_func_register("cummin")
    groupby_cumsum = _groupby_func_register("cumsum")
    groupby_cumprod = _groupby_func_register("cumprod")
    groupby_cumcount = _groupby_func_register("cumcount")
    groupby_first = _groupby_func_register("first")
    groupby_last = _groupby_func_register("last")
    groupby_head = _groupby_func_register("head")
    groupby_tail = _groupby_func_register("tail")
    groupby_nth = _groupby_func_register("nth")
    groupby_ngroup = _groupby_func_register("ngroup")
    groupby_get_group = _groupby_func_register("get_group")
    groupby_pct_change = _groupby_func_register("pct_change")
    groupby_corr = _groupby_func_register("corr")
    groupby_cov = _groupby_func_register("cov")
    groupby_diff = _groupby_func_register("diff")
    groupby_quantile = _groupby_func_register("quantile")
