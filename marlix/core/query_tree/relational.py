"""Relational nodes: selection, group-by, filter, projection, map, reductions, row numbering
and sorting. Each has one input node."""

from __future__ import annotations

import itertools
from dataclasses import dataclass
from typing import TYPE_CHECKING, Iterable, Optional

import numpy as np
import pandas
from pandas.api.types import is_bool_dtype, is_datetime64_any_dtype, is_dict_like, is_float_dtype, is_integer_dtype, is_list_like

from marlix.core.common import (
    refuse_untold_none_and_nan,
    NUMBERS_MISSING_AS_NA_DTYPE,
    BYTES_MISSING_AS_NA_DTYPE,
    TEXT_MISSING_AS_NA_DTYPE,
    GROUPBY_FUNCTIONS,
    MAP_FUNCTION,
    REDUCE_FUNCTION,
    MapFunction,
    __MARLIX_AGG_OTHER_COL_ID__,
    __MARLIX_AGG_OTHER_COL_NAME__,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_REDUCED_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    LISTS_OF_NULLABLE_TEXT_DTYPE,
    LISTS_OF_TEXT_MISSING_AS_NAN_DTYPE,
    TEXT_MISSING_AS_NAN_DTYPE,
    objects_showing_none,
    categories_of,
    groupby_view_funcs,
    holds_booleans_as_objects,
    holds_numbers_as_objects,
    array_element_dtype,
    holds_lists_of_text,
    holds_typed_objects,
    numbers_held_as,
    ordered_categories,
    refuse_values_of_several_kinds,
    shows_missing_text_as_na,
    shows_missing_text_as_nan,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import (
    HashedAsInput,
    InputColumns,
    InputRowLabels,
    OrderKey,
    QueryTreeNode,
    QueryTreeNodeDependency,
    RowsKeptOfInput,
    SameRowsAsInput,
    log_generated_sql,
    made_missing_of_columns,
)
from marlix.core.query_tree.binary_predicate import (
    NULLABLE_NAN_REFUSAL,
    expression_predicate,
    is_nullable_float_dtype,
    offered_expressions,
    offered_predicates,
    refuse_float32_accumulation,
)
from marlix.core.query_tree.magnitudes import sums_stay_finite
from marlix.core.query_tree.projection import ChangeColumns
from marlix.core.query_tree.sql_text import made_of
from marlix.core.abstract_dialect import fill_map_template

if TYPE_CHECKING:
    from pandas.api.types import pandas_dtype

    from marlix.core.query_tree.predicates import RowWiseFilterPredicates

_LOGICAL_REDUCTIONS = (REDUCE_FUNCTION.LOGICAL_AND, REDUCE_FUNCTION.LOGICAL_OR)
# Reductions that compute with the values, where pandas counts True as 1 and False as 0.
_ARITHMETIC_REDUCTIONS = (
    REDUCE_FUNCTION.SUM,
    REDUCE_FUNCTION.PROD,
    REDUCE_FUNCTION.MEAN,
    REDUCE_FUNCTION.MEDIAN,
    REDUCE_FUNCTION.STANDARD_DEVIATION,
    REDUCE_FUNCTION.VARIANCE,
    REDUCE_FUNCTION.SEM,
    REDUCE_FUNCTION.SKEW,
    REDUCE_FUNCTION.KURTOSIS,
    REDUCE_FUNCTION.CORR,
    REDUCE_FUNCTION.COV,
    REDUCE_FUNCTION.PERCENTILE,
    REDUCE_FUNCTION.MIN,
    REDUCE_FUNCTION.MAX,
)

# Reductions of a pair of columns, row by row: neither depends on the order of the rows.
_SYMMETRIC_PAIRS = (REDUCE_FUNCTION.CORR, REDUCE_FUNCTION.COV)
# Reductions whose value does not depend on the order of the rows they reduce.
_REDUCTIONS_IN_ANY_ORDER = frozenset(
    {
        REDUCE_FUNCTION.SUM,
        REDUCE_FUNCTION.PROD,
        REDUCE_FUNCTION.COUNT,
        REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL,
        REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL,
        REDUCE_FUNCTION.BOOL_COUNT,
        REDUCE_FUNCTION.CONSTANT_ZERO,
        REDUCE_FUNCTION.MEAN,
        REDUCE_FUNCTION.MEDIAN,
        REDUCE_FUNCTION.PERCENTILE,
        REDUCE_FUNCTION.STANDARD_DEVIATION,
        REDUCE_FUNCTION.VARIANCE,
        REDUCE_FUNCTION.SEM,
        REDUCE_FUNCTION.SKEW,
        REDUCE_FUNCTION.KURTOSIS,
        REDUCE_FUNCTION.MIN,
        REDUCE_FUNCTION.MAX,
        REDUCE_FUNCTION.LOGICAL_AND,
        REDUCE_FUNCTION.LOGICAL_OR,
    }
)


# The group-by functions whose value for a group does not depend on the order of its rows
# (float sums and means aside: see `GroupByNode.reads_rows_in_any_order`).
_GROUPED_IN_ANY_ORDER = frozenset(
    {
        GROUPBY_FUNCTIONS.SUM,
        GROUPBY_FUNCTIONS.MEAN,
        GROUPBY_FUNCTIONS.COUNT,
        GROUPBY_FUNCTIONS.SIZE,
        GROUPBY_FUNCTIONS.MIN,
        GROUPBY_FUNCTIONS.MAX,
        GROUPBY_FUNCTIONS.NUNIQUE,
        GROUPBY_FUNCTIONS.MEDIAN,
        GROUPBY_FUNCTIONS.QUANTILE,
        GROUPBY_FUNCTIONS.STD,
        GROUPBY_FUNCTIONS.VAR,
        GROUPBY_FUNCTIONS.SEM,
        GROUPBY_FUNCTIONS.PROD,
        GROUPBY_FUNCTIONS.ANY,
        GROUPBY_FUNCTIONS.ALL,
    }
)

# The group-by functions whose value for a group follows the order of its rows only through
# which of them comes first (a group's first or last value).
_GROUPED_BY_COMPARED_ORDER = frozenset({GROUPBY_FUNCTIONS.FIRST, GROUPBY_FUNCTIONS.LAST})

def _truthy_value(conn, reference, dtype):
    """The truth value of a column's value, missing where the value is; a list of texts is
    true where it holds an item."""
    if array_element_dtype(dtype) is not None:
        # NumPy's truth of an array is its one item's, false for none, and raises for more.
        raise make_exception(
            NotImplementedError,
            MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED,
            "The truth of the arrays of a group's distinct values is not implemented yet",
        )
    if holds_lists_of_text(dtype):
        length = MapFunction(MAP_FUNCTION.str_list_len, ["{0}"]).generate_sql(conn)
        return conn.generate_truthy_value(made_of(fill_map_template(length, reference), [length, reference]), np.dtype("int64"))
    # Numbers held as objects are numbers to the database: zero is false, as to Python.
    return conn.generate_truthy_value(reference, numbers_held_as(dtype) or dtype)


def _convert_to_truthy_values(conn, input_node, exclude=[]):  # noqa: B006 - a shared default, only read
    """`input_node` with each column, except those named in `exclude`, replaced by its truth
    value. A missing cell stays missing: pandas' any and all pass over missing values, and so
    do the logical aggregates over a missing truth value."""
    names, expressions, types = [], [], []
    unchanged = True
    for column_name, column_type in zip(input_node.get_column_names(), input_node.get_column_types()):
        reference = conn.format_name(column_name)
        names.append(str(column_name))
        if column_name in exclude:
            expressions.append(reference)
            types.append(column_type)
        else:
            expressions.append(_truthy_value(conn, reference, column_type))
            types.append(np.dtype(bool))
        unchanged = unchanged and names[-1] == column_name and expressions[-1] == reference and types[-1] == column_type
    if unchanged:
        # Truth values already (an isna's): no projection of the columns as they are.
        return input_node
    return ChangeColumns(conn, input_node, names, expressions, types, input_node.get_order_column_name())


# What pandas gives per group for a column of each kind, by group-by function.
_GROUPBY_ARITHMETIC = (
    GROUPBY_FUNCTIONS.SUM, GROUPBY_FUNCTIONS.PROD, GROUPBY_FUNCTIONS.MEAN, GROUPBY_FUNCTIONS.MEDIAN,
    GROUPBY_FUNCTIONS.STD, GROUPBY_FUNCTIONS.VAR, GROUPBY_FUNCTIONS.SEM, GROUPBY_FUNCTIONS.QUANTILE,
    GROUPBY_FUNCTIONS.CUMSUM, GROUPBY_FUNCTIONS.SKEW,
)  # fmt: skip
# Running extremes too: PostgreSQL has neither MAX nor MIN of truth values, as a window or not.
_GROUPBY_EXTREMES = (GROUPBY_FUNCTIONS.MIN, GROUPBY_FUNCTIONS.MAX, GROUPBY_FUNCTIONS.CUMMIN, GROUPBY_FUNCTIONS.CUMMAX)
_GROUPBY_FLOAT_RESULTS = (
    GROUPBY_FUNCTIONS.MEAN, GROUPBY_FUNCTIONS.MEDIAN, GROUPBY_FUNCTIONS.STD, GROUPBY_FUNCTIONS.VAR,
    GROUPBY_FUNCTIONS.SEM, GROUPBY_FUNCTIONS.QUANTILE, GROUPBY_FUNCTIONS.SKEW, GROUPBY_FUNCTIONS.DIFF,
    GROUPBY_FUNCTIONS.PCT_CHANGE,
)  # fmt: skip
# Differences and running products of numbers only: pandas answers a truth value's with objects.
_GROUPBY_PLAIN_NUMBERS = (GROUPBY_FUNCTIONS.CUMPROD, GROUPBY_FUNCTIONS.DIFF, GROUPBY_FUNCTIONS.PCT_CHANGE)
_GROUPBY_COUNTS = (
    GROUPBY_FUNCTIONS.COUNT, GROUPBY_FUNCTIONS.SIZE, GROUPBY_FUNCTIONS.NUNIQUE, GROUPBY_FUNCTIONS.CUMCOUNT,
    GROUPBY_FUNCTIONS.NGROUP,
)  # fmt: skip
_GROUPBY_ROW_COUNTS = (GROUPBY_FUNCTIONS.SIZE, GROUPBY_FUNCTIONS.CUMCOUNT, GROUPBY_FUNCTIONS.NGROUP)
_GROUPBY_NUMBERS_ONLY = _GROUPBY_ARITHMETIC + (GROUPBY_FUNCTIONS.CUMMIN, GROUPBY_FUNCTIONS.CUMMAX) + _GROUPBY_PLAIN_NUMBERS
# pandas reckons a group's float32 sums (with a running compensation), products, means and
# variances in single precision, rounding at every step.
_GROUPBY_SINGLE_PRECISION_STEPS = (
    GROUPBY_FUNCTIONS.SUM, GROUPBY_FUNCTIONS.PROD, GROUPBY_FUNCTIONS.MEAN, GROUPBY_FUNCTIONS.VAR,
    GROUPBY_FUNCTIONS.CUMSUM, GROUPBY_FUNCTIONS.CUMPROD,
)  # fmt: skip
_FLOAT32 = np.dtype("float32")


def _aggregation_name(function):
    return function.__name__ if callable(function) else function


# The quantiles that pick one of a group's values rather than interpolate between two.
_PICKED_QUANTILES = ("lower", "higher", "nearest")


def _groupby_result_dtype(function, dtype, interpolation=None):
    """The dtype pandas gives `function` of a column of `dtype` within groups (a quantile's
    by its `interpolation`). A nullable column's results are nullable too: pandas.NA marks a
    group without a value."""
    from pandas.api.types import is_float_dtype, is_integer_dtype, is_signed_integer_dtype
    from pandas.core.arrays.masked import BaseMaskedDtype

    nullable = isinstance(dtype, BaseMaskedDtype)
    if function in _GROUPBY_COUNTS:
        return np.dtype("int64")
    if function == GROUPBY_FUNCTIONS.UNIQUE:
        # An array of the group's distinct values in each cell.
        return np.dtype(object)
    if function in (GROUPBY_FUNCTIONS.ANY, GROUPBY_FUNCTIONS.ALL):
        return pandas.BooleanDtype() if nullable else np.dtype(bool)
    if function == GROUPBY_FUNCTIONS.SKEW and nullable:
        # pandas answers a nullable column's skew with objects (floats, and pandas.NA where
        # a group has too few values).
        return NUMBERS_MISSING_AS_NA_DTYPE
    if function == GROUPBY_FUNCTIONS.DIFF and nullable and is_integer_dtype(dtype):
        # pandas keeps a nullable whole-number dtype for differences.
        return dtype
    if function in (GROUPBY_FUNCTIONS.MIN, GROUPBY_FUNCTIONS.MAX) and isinstance(dtype, np.dtype) and (
        dtype == np.dtype(object) and not dtype.metadata
    ):
        # pandas' extreme of a group of texts none of which is present is NaN, not None.
        return TEXT_MISSING_AS_NAN_DTYPE
    if function in (GROUPBY_FUNCTIONS.FIRST, GROUPBY_FUNCTIONS.LAST):
        # pandas fills the cell of a group of objects without a value with None, whichever
        # missing value the group held.
        return objects_showing_none(dtype)
    if function in (GROUPBY_FUNCTIONS.STD, GROUPBY_FUNCTIONS.VAR, GROUPBY_FUNCTIONS.SEM):
        return pandas.Float64Dtype() if nullable else np.dtype("float64")
    if function == GROUPBY_FUNCTIONS.QUANTILE and interpolation in _PICKED_QUANTILES and _is_whole_number_type(dtype):
        # pandas gives a picked value of whole numbers back as one: int64, or the nullable
        # column's own dtype.
        return dtype if nullable else np.dtype("int64")
    if function == GROUPBY_FUNCTIONS.QUANTILE and dtype == np.dtype("float32"):
        # pandas takes a group's quantile of NumPy's 32-bit floats in doubles, picked or not.
        return np.dtype("float64")
    if function in _GROUPBY_FLOAT_RESULTS:
        if is_float_dtype(dtype):
            return dtype
        return pandas.Float64Dtype() if nullable else np.dtype("float64")
    if function in (GROUPBY_FUNCTIONS.SUM, GROUPBY_FUNCTIONS.PROD, GROUPBY_FUNCTIONS.CUMSUM, GROUPBY_FUNCTIONS.CUMPROD):
        if _is_boolean_type(dtype) or is_signed_integer_dtype(dtype):
            return pandas.Int64Dtype() if nullable else np.dtype("int64")
        if is_integer_dtype(dtype):
            return pandas.UInt64Dtype() if nullable else np.dtype("uint64")
    return dtype


# The columns that flag, for a group-by, the NULLs of a key that a plan made.
_MADE_MISSING_FLAG = "_MADE_MISSING_KEY_{}_"

# The group-by keyword that groups a key's NULLs a plan made apart from its own: pandas' unique,
# value_counts and duplicated of a series keep None and NaN apart, its group-bys and the
# duplicates of a frame take them as one (factorized, both missing).
MADE_MISSING_APART = "made_missing_apart"


def _keys_flagged_made_missing(conn, node, by, dropna):
    """(input, keys, {flag column: key}) of a group-by of `node` by `by`: where missing keys are
    kept and a key's NULLs are some its own, some made by a plan (see
    `QueryTreeNode.made_missing_rows`), the input with a column per such key that is 1 on the
    made ones, 0 elsewhere, and the keys with those columns after them. pandas keeps None and
    NaN apart as two keys; the database holds both as NULL."""
    if dropna:
        return node, by, {}
    marks = node.made_missing_rows() or ()
    made = {}
    for marker, columns in marks:
        for key in by:
            if key in columns:
                made.setdefault(key, []).append((marker, columns[key]))
    dtypes = dict(zip(node.get_column_names(), node.get_column_types()))
    refuse_untold_none_and_nan({key: dtypes.get(key) for key in by}, made, "unique(), duplicated() or drop_duplicates()")
    if not made:
        return node, by, {}
    names, types = list(node.get_column_names()), list(node.get_column_types())
    taken = set(names) | {marker for marker, _ in marks}
    fresh = (name for name in map(_MADE_MISSING_FLAG.format, itertools.count()) if name not in taken)
    flags = {next(fresh): key for key in made}
    expressions = list(names) + [conn.generate_made_missing_flag(key, made[key]) for key in flags.values()]
    flagged = ChangeColumns(
        conn, node, names + list(flags), expressions, types + [np.dtype(np.int64)] * len(flags),
        node.get_order_column_name(),
    )  # fmt: skip
    return flagged, by + list(flags), flags


def _compared_with_missing_as_float(dtype):
    """Whether pandas orders a group's values of `dtype` (texts, dates or bytes held as
    objects) against the float NaN its missing values are, which Python refuses."""
    if not isinstance(dtype, np.dtype) or dtype != np.dtype(object):
        return False
    return (dtype.metadata or {}).get("values") in (None, "dates", "bytes")


class GroupByNode(QueryTreeNode):
    """The rows of its input grouped by the key columns `by`: one row per group with one
    aggregate per column, every input row with a value computed within its group, or the
    rows each group keeps (head, tail).

    `aggregation` is one `GROUPBY_FUNCTIONS` member for every column to aggregate, a list of
    functions for each of them, or a mapping from column name to a function or a list of
    functions. A list makes one column per column and function, named column, "_", function
    name, in a projection in front of the grouping."""

    def __init__(
        self,
        conn,
        node,
        by: list[str],
        aggregation,
        sort_by_group_keys,
        columns_to_aggregate: Optional[Iterable],
        order_column_name="",
        agg_args=None,
        agg_kwargs=None,
        dropna=True,
        other_col_id=None,
        label_column=None,
        label_dtype=None,
    ):
        super().__init__(conn, order_column_name)
        self._conn = conn
        agg_kwargs = dict(agg_kwargs or {})
        if agg_kwargs.pop(MADE_MISSING_APART, False):
            # The keys' NULLs a plan made (NaN to pandas, beside a key's own None) are a value of
            # their own: each such key is grouped by its flag too.
            node, by, self._made_flags = _keys_flagged_made_missing(conn, node, list(by), dropna)
        else:
            self._made_flags = {}
        self._input_node = node
        self._by = by
        # The row-label column and its dtype that idxmin and idxmax report.
        self._label_column = label_column
        self._label_dtype = label_dtype
        self._aggregation = aggregation
        self._sort_by_group_keys = sort_by_group_keys
        self._columns_to_aggregate = columns_to_aggregate
        self._agg_args = agg_args if agg_args else []
        self._agg_kwargs = agg_kwargs if agg_kwargs else {}
        self._dropna = dropna
        self._other_col_id = other_col_id
        # Per aggregated column of the result: the input column it reads and the name of
        # the function, when the column was made by expanding a list of functions.
        self._sources = {}
        # The dtype each aggregated column had before it was read as truth values.
        self._truth_dtypes = {}
        if aggregation in (GROUPBY_FUNCTIONS.ALL, GROUPBY_FUNCTIONS.ANY):
            self._truth_dtypes = dict(zip(node.get_column_names(), node.get_column_types()))
            self._input_node = _convert_to_truthy_values(conn, node, by)
        elif aggregation in _GROUPBY_ROW_COUNTS:
            self._input_node = self._counted_rows(node, by)
        elif is_dict_like(aggregation) or is_list_like(aggregation):
            self._expand_aggregation_lists(node, by, aggregation)
        if self._columns_to_aggregate is None:
            self._columns_to_aggregate = [name for name in self._input_node.get_column_names() if name not in by]
        if not self._columns_to_aggregate and aggregation in groupby_view_funcs and by:
            # The rows a group keeps, of a frame of its keys only: the first key carries the
            # selection, which would otherwise read as an aggregation of no columns.
            self._columns_to_aggregate = [by[0]]
        self._functions = self._function_map()
        self._check_column_types()
        self._skews_as_float64 = self._float32_skews()
        # The dtypes the results are reckoned from, before truth values are read as numbers.
        self._source_dtypes = {
            **dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types())),
            **self._truth_dtypes,
        }
        # PostgreSQL has no extreme of truth values: they are compared as 0 and 1 and read back.
        numbers = [
            name
            for name, function in self._functions.items()
            if function in _GROUPBY_ARITHMETIC or function in _GROUPBY_EXTREMES
        ]
        if numbers:
            # Databases neither add nor average truth values; pandas takes them as numbers.
            self._input_node = _read_booleans_as_numbers(conn, self._input_node, numbers)
        quantiles = [name for name, function in self._functions.items() if function == GROUPBY_FUNCTIONS.QUANTILE]
        if quantiles:
            # pandas takes a group's quantile of whole numbers (and of 32-bit floats) in
            # doubles, whichever the interpolation: it picks or interpolates the values as
            # doubles (the midpoint of two large ones never overflows), a picked whole number
            # then read back as one.
            self._input_node = _read_as_doubles(conn, self._input_node, quantiles)
        extremes = [name for name, function in self._functions.items() if function in _GROUPBY_EXTREMES]
        if extremes:
            # Those with missing values too, whose extremes are read back as truth values.
            self._input_node = _read_booleans_as_numbers(conn, self._input_node, extremes, held_as_objects=True)

    def _counted_rows(self, node, by):
        # One column to count rows with: size, cumcount and ngroup count rows, not values,
        # so any column serves, a key or not.
        if not node.get_column_names():
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                "groupby() of a frame without columns has not been implemented yet",
            )
        names, expressions, types = [], [], []
        for name, dtype in zip(node.get_column_names(), node.get_column_types()):
            if name in by:
                names.append(str(name))
                expressions.append(self._conn.format_name(name))
                types.append(dtype)
        names.append(__MARLIX_REDUCED_COLUMN_NAME__)
        expressions.append(self._conn.format_name(node.get_column_names()[0]))
        types.append(np.dtype("int64"))
        return ChangeColumns(self._conn, node, names, expressions, types, node.get_order_column_name())

    def _expand_aggregation_lists(self, node, by, aggregation):
        if is_dict_like(aggregation):
            per_column = dict(aggregation)
        else:
            per_column = {name: aggregation for name in node.get_column_names() if name not in by}
        if not any(is_list_like(functions) for functions in per_column.values()):
            self._aggregation = per_column
            return
        names, expressions, types, aggregation_map = [], [], [], {}
        for name, dtype in zip(node.get_column_names(), node.get_column_types()):
            if name in by and name not in per_column:
                names.append(str(name))
                expressions.append(self._conn.format_name(name))
                types.append(dtype)
                continue
            if name not in per_column:
                continue
            functions = per_column[name]
            for function in functions if is_list_like(functions) else [functions]:
                agg_name = _aggregation_name(function)
                new_name = f"{name}_{agg_name}"
                aggregation_map[new_name] = function
                self._sources[new_name] = (name, agg_name)
                formatted = self._conn.format_name(name)
                if function in ("any", "all"):
                    self._truth_dtypes[new_name] = dtype
                    names.append(new_name)
                    expressions.append(_truthy_value(self._conn, formatted, dtype))
                    types.append(np.dtype(bool))
                else:
                    names.append(new_name)
                    expressions.append(formatted)
                    types.append(dtype)
        self._input_node = ChangeColumns(self._conn, node, names, expressions, types, node.get_order_column_name())
        self._aggregation = aggregation_map
        self._columns_to_aggregate = list(aggregation_map)

    def _function_map(self):
        """Each aggregated column of the input with its `GROUPBY_FUNCTIONS` member."""
        from marlix.core.common import groupby_function_to_reduce_enum

        if isinstance(self._aggregation, dict):
            return {name: groupby_function_to_reduce_enum(function) for name, function in self._aggregation.items()}
        function = self._aggregation
        if not isinstance(function, GROUPBY_FUNCTIONS):
            function = groupby_function_to_reduce_enum(function)
        return {name: function for name in self._columns_to_aggregate}

    def _check_column_types(self):
        from pandas.api.types import is_numeric_dtype

        dtypes = dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types()))
        for name, function in self._functions.items():
            dtype = dtypes.get(name)
            if function == GROUPBY_FUNCTIONS.UNIQUE:
                # The database lists the tagged values, which each engine would hand back as
                # records in the lists rather than as the values.
                refuse_values_of_several_kinds([dtype], "groupby().unique() of")
            if (
                function in (GROUPBY_FUNCTIONS.MAX, GROUPBY_FUNCTIONS.MIN)
                and isinstance(dtype, pandas.CategoricalDtype)
                and not dtype.ordered
            ):
                # pandas has no extreme of categories that are not ordered.
                raise make_exception(
                    TypeError,
                    MarlixError.CATEGORIES_NOT_ORDERED,
                    f"Cannot perform {function.name.lower()} with non-ordered Categorical",
                )
            if dtype is not None and function in _GROUPBY_SINGLE_PRECISION_STEPS:
                refuse_float32_accumulation(f"groupby().{function.name.lower()}", [dtype])
            if dtype is not None and (
                (function in _GROUPBY_NUMBERS_ONLY and not is_numeric_dtype(dtype))
                or (function in _GROUPBY_PLAIN_NUMBERS and is_bool_dtype(dtype))
            ):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                    f"groupby().{function.name.lower()}() of a column of dtype {dtype} has not been implemented yet",
                )

    def _float32_skews(self):
        """The float32 columns whose skew pandas gives float64: a frame's skew in each group
        is one series of its columns' common dtype, float32 only where every column is
        float32; its values are rounded to float32 either way."""
        dtypes = dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types()))
        skews = [name for name, function in self._functions.items() if function == GROUPBY_FUNCTIONS.SKEW]
        float32 = [name for name in skews if dtypes.get(name) == _FLOAT32]
        return set(float32) if len(float32) < len(self._functions) else set()

    def get_aggregated_sources(self):
        """For each result column made from a list of functions: (input column, function name)."""
        return dict(self._sources)

    def get_input(self):
        return self._input_node

    def _is_aggregating(self):
        from marlix.core.common import groupby_view_funcs, groupby_window_funcs

        kept_rows = [function for function in self._functions.values() if function in groupby_view_funcs]
        windows = [
            function
            for function in self._functions.values()
            if function in groupby_window_funcs and function not in (GROUPBY_FUNCTIONS.FIRST, GROUPBY_FUNCTIONS.LAST)
        ]
        return not kept_rows and not windows

    def reads_rows_in_any_order(self):
        """Whether neither the groups' values nor their order depend on the order of the input's
        rows: one aggregate row per group, the groups sorted by their keys (or one group), no
        labels reported and no float sum or mean that may meet an infinity (pandas adds a
        group's floats with a running compensation, and where an infinite value falls among
        them decides whether it is NaN)."""
        return self.reads_rows_in_key_order() and set(self._float_sums()) <= self._finite_sums()

    def _float_sums(self):
        """The float columns whose sums or means pandas reckons with a running compensation."""
        return [
            name
            for name, function in self._functions.items()
            if function in (GROUPBY_FUNCTIONS.SUM, GROUPBY_FUNCTIONS.MEAN) and is_float_dtype(self._source_dtypes.get(name))
        ]

    def _finite_sums(self):
        """The float sums and means whose values are all finite and whose sums cannot overflow
        (see `magnitudes`): no infinity meets their compensation. Worked out once."""
        if "_finite_sums_cache" not in self.__dict__:
            input_node = self._input_node
            self._finite_sums_cache = {name for name in self._float_sums() if sums_stay_finite(input_node, name)}
        return self._finite_sums_cache

    def reads_rows_in_key_order(self):
        """Whether the input's order reaches the groups only through comparisons of its order
        values (which of two rows comes first: where a float sum meets an infinite value), never
        through positions or labels, so that the rows may come in any form whose order values
        compare as their order does: one aggregate row per group, the groups sorted by their
        keys (or one group), no labels reported."""
        return self._reads_order_only_by_comparing(_GROUPED_IN_ANY_ORDER)

    def reads_rows_in_compared_order(self):
        """Whether the input's order reaches the groups only through comparisons of its order
        values, each one whole number, as in `reads_rows_in_key_order`, a group's first and
        last values too: which row of the group comes first or last is such a comparison."""
        return self._reads_order_only_by_comparing(_GROUPED_IN_ANY_ORDER | _GROUPED_BY_COMPARED_ORDER)

    def _reads_order_only_by_comparing(self, functions):
        if not self._is_aggregating() or self._other_col_id is not None or self._label_column is not None:
            return False
        if self._by and not self._sort_by_group_keys:
            return False
        # Rows read so have no labels or order values of their own to group by.
        bookkeeping = {self._input_node.get_order_column_name(), *self._input_node.get_row_labels_column_names()}
        if bookkeeping.intersection(self._by):
            return False
        return all(function in functions for function in self._functions.values())

    def get_column_names(self):
        names = [name for name in self._input_node.get_column_names() if name not in self._made_flags]
        if self._is_aggregating():
            names = [name for name in names if name in self._by or name in self._functions]
        if self._other_col_id is not None:
            return [__MARLIX_AGG_OTHER_COL_ID__, __MARLIX_AGG_OTHER_COL_NAME__] + names
        return names

    def get_column_types(self):
        names = list(self._input_node.get_column_names())
        types = list(self._input_node.get_column_types())
        result = []
        for name, dtype in zip(names, types):
            if name in self._made_flags:
                continue
            if name in self._functions and self._functions[name] in (GROUPBY_FUNCTIONS.IDXMIN, GROUPBY_FUNCTIONS.IDXMAX):
                result.append(self._label_dtype)
            elif name in self._skews_as_float64:
                result.append(np.dtype("float64"))
            elif name in self._functions:
                result.append(
                    _groupby_result_dtype(
                        self._functions[name], self._source_dtypes.get(name, dtype), self._agg_kwargs.get("interpolation")
                    )
                )
            elif not self._is_aggregating() or name in self._by:
                result.append(dtype)
        if self._other_col_id is not None:
            return [np.dtype("int64"), np.dtype("O")] + result
        return result

    def get_row_labels_column_names(self):
        if self._is_aggregating():
            # A group has no row label of its own; the caller names the keys as labels.
            return []
        return self._input_node.get_row_labels_column_names()

    def _made_missing_input(self):
        # The rows a group keeps are the input's own, their markers selected with them.
        if not self._is_aggregating() and any(f in groupby_view_funcs for f in self._functions.values()):
            return self._input_node
        return None

    def _own_made_missing_rows(self):
        # A group of a key's made NULLs is told by its flag, selected as a key.
        if not self._is_aggregating():
            return None
        return tuple((flag, {key: frozenset([1])}) for flag, key in self._made_flags.items()) or None

    def _same_rows_input(self):
        from marlix.core.common import groupby_window_funcs

        # A window over the groups keeps every row, its order value and its label.
        if all(function in groupby_window_funcs for function in self._functions.values()) and not self._is_aggregating():
            return self._input_node
        return None

    def get_order_column_name(self):
        if self._same_rows_input() is not None:
            return self._input_node.get_order_column_name()
        from marlix.core.common import groupby_view_funcs

        if any(function in groupby_view_funcs for function in self._functions.values()):
            return self._input_node.get_order_column_name()
        return self._order_column_name

    def _key_categories(self):
        """The categories of each categorical key, in their order, which sorts the groups:
        a database may hold such a key as plain values, which sort otherwise."""
        dtypes = dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types()))
        return {
            name: list(dtypes[name].categories)
            for name in self._by
            if isinstance(dtypes.get(name), pandas.CategoricalDtype) and dtypes[name].categories is not None
        }

    def generate_sql(self):
        return log_generated_sql(self, self._statement())

    def _statement(self, ordered_by_key=False, in_any_order=False):
        kwargs = dict(self._agg_kwargs)
        if ordered_by_key:
            kwargs["ordered_by_key"] = True
        if in_any_order:
            kwargs["in_any_order"] = True
        if self._label_column is not None:
            kwargs["label_column"] = self._label_column
        if self._sort_by_group_keys and self._key_categories():
            kwargs["key_categories"] = self._key_categories()
        extremes = {
            name: categories
            for name, function in self._functions.items()
            if function in (GROUPBY_FUNCTIONS.MIN, GROUPBY_FUNCTIONS.MAX)
            and (categories := ordered_categories(self._source_dtypes.get(name)))
            or function in (GROUPBY_FUNCTIONS.IDXMIN, GROUPBY_FUNCTIONS.IDXMAX)
            and (categories := categories_of(self._source_dtypes.get(name)))
        }
        if extremes:
            # Ordered categories compare by their order, not by the values the database holds;
            # the arg-min and arg-max of categories ordered or not follow their order too.
            kwargs["category_extremes"] = extremes
        beside_missing = [
            name
            for name, function in self._functions.items()
            if function in (GROUPBY_FUNCTIONS.MIN, GROUPBY_FUNCTIONS.MAX)
            and _compared_with_missing_as_float(self._source_dtypes.get(name))
        ]
        if beside_missing:
            # pandas compares a group's texts (dates, bytes) with the float that stands for a
            # missing value among them, and raises: such a group's extreme is refused.
            kwargs["extremes_refused_beside_missing"] = beside_missing
        whole_number_sums = [
            name
            for name, function in self._functions.items()
            if function == GROUPBY_FUNCTIONS.SUM
            and isinstance(dtype := self._source_dtypes.get(name), np.dtype)
            and dtype.kind == "i"
        ]
        if whole_number_sums:
            # pandas sums signed whole numbers as int64, wrapped around past 2**63: a database
            # whose SUM of them would overflow takes them exactly and wraps them.
            kwargs["whole_number_sums"] = whole_number_sums
        compensated = [
            name
            for name, function in self._functions.items()
            if function in (GROUPBY_FUNCTIONS.SUM, GROUPBY_FUNCTIONS.MEAN, GROUPBY_FUNCTIONS.CUMSUM)
            and is_float_dtype(self._source_dtypes.get(name))
        ]
        if compensated:
            # The float sums pandas reckons with a running compensation.
            kwargs["compensated_sums"] = compensated
            finite = [name for name in compensated if name in self._finite_sums()]
            if finite:
                # Those no infinity meets, whose rows' order decides nothing.
                kwargs["finite_sums"] = finite
        single_precision = [
            name
            for name, function in self._functions.items()
            if function == GROUPBY_FUNCTIONS.SKEW and self._source_dtypes.get(name) == _FLOAT32
        ]
        if single_precision:
            # pandas rounds a float32 column's skew, reckoned in double precision, to float32.
            kwargs["single_precision"] = single_precision
        unique_dtypes = {
            name: [str(dtype), dtype.kind, str(getattr(dtype, "tz", None) or "")]
            for name, function in self._functions.items()
            if function == GROUPBY_FUNCTIONS.UNIQUE and (dtype := self._source_dtypes.get(name)) is not None
        }
        if unique_dtypes:
            # The dtypes of the distinct values, which a database without arrays writes as
            # tagged texts of their kind.
            kwargs["unique_dtypes"] = unique_dtypes
        whole_number_products = [
            name
            for name, function in self._functions.items()
            if function == GROUPBY_FUNCTIONS.CUMPROD and is_integer_dtype(self._source_dtypes.get(name))
        ]
        if whole_number_products:
            # pandas multiplies whole numbers exactly.
            kwargs["whole_number_products"] = whole_number_products
        sql = self._conn.generate_groupby(
            self._sort_by_group_keys,
            self,
            dict(self._functions),
            self._input_node.get_row_labels_column_names(),
            self._input_node.get_order_column_name(),
            self.get_order_column_name(),
            list(self._by),
            self._agg_args,
            kwargs,
            self._dropna,
            self._other_col_id,
        )
        # A statistic of infinities may be NaN: pandas' missing value, as down a column.
        return self._conn.generate_select_nan_as_missing(self, sql, without_nan=self._never_nan())

    def _never_nan(self):
        """The float columns of the groups that hold no NaN, whose values are read as they are:
        the keys and the extremes and first or last values (each one of the input's values,
        which hold none), and the sums no infinity meets (`_finite_sums`)."""
        if not self._is_aggregating():
            return []
        picked = (GROUPBY_FUNCTIONS.MIN, GROUPBY_FUNCTIONS.MAX, GROUPBY_FUNCTIONS.FIRST, GROUPBY_FUNCTIONS.LAST)
        kept = [name for name, function in self._functions.items() if function in picked]
        finite = [name for name in self._finite_sums() if self._functions.get(name) == GROUPBY_FUNCTIONS.SUM]
        # Each is a float of the input's dtype; pandas' nullable floats may hold NaN as a value
        # of their own.
        return [
            name
            for name in [*self._by, *kept, *finite]
            if isinstance(dtype := self._source_dtypes.get(name), np.dtype) and dtype.kind == "f"
        ]

    def generate_sql_in_any_order(self):
        """The groups unnumbered, for a reader that does not follow their order (a reduction of
        their values, a count): numbering them costs a window over every group. None where the
        rows are not one per group, where labels are reported, and for categorical keys, whose
        groups without rows the numbered form makes."""
        if not self._is_aggregating() or self._other_col_id is not None or self._label_column is not None:
            return None
        if self._key_categories() or self.get_order_column_name() != self._order_column_name:
            return None
        return log_generated_sql(self, self._statement(in_any_order=True), ".any_order")

    def generate_sql_in_group_key_order(self):
        """The groups unnumbered, for a reader that orders them by their keys in place of their
        numbers and reads no position (a sort breaking its ties by the groups' order, whose rows
        are labelled by the keys or not at all): sorted by their keys, the groups are numbered
        by a window over them all, which a top-N of the sort would wait for. None where the
        keys alone do not put the groups in their order (unsorted groups, categories, keys of
        made missing values) or the rows are not one per group."""
        if not self._sort_by_group_keys or not self._by or self._made_flags or self._key_categories():
            return None
        if self.generate_sql_in_any_order() is None:
            return None
        return log_generated_sql(self, self._statement(in_any_order=True), ".group_key_order")

    def group_key_order(self):
        """The order keys of `generate_sql_in_group_key_order`'s rows: the group keys, each
        ascending with its missing values last, as pandas sorts the groups."""
        return [OrderKey(name) for name in self._by]

    def generate_sql_in_compared_order(self):
        """The groups with their key as order value in place of their number, for a reader
        that only compares order values, as whole numbers, and reads no position or label (a
        join ordering its rows): sorted by one whole-number key, the groups compare by it as
        their numbers do, and the window that numbers every group is left out, which a filter
        above would have waited for. None for any other group-by."""
        if self.numbered_from() is None or len(self._by) != 1 or self._made_flags or self._key_categories():
            return None
        if self.get_order_column_name() != self._order_column_name:
            return None
        key = self._by[0]
        dtypes = dict(zip(self._input_node.get_column_names(), self._input_node.get_column_types()))
        dtype = dtypes.get(key)
        if not (isinstance(dtype, np.dtype) and dtype.kind == "i") or self._input_node.made_missing_rows():
            return None
        return log_generated_sql(self, self._statement(ordered_by_key=True), ".compared_order")

    def numbered_from(self):
        """1 where the groups' rows hold the order values 1, 2, ..., n (one row per group,
        the groups sorted by their keys, numbered so by the dialect), else None: a numbering
        of them shifts those values. (Not an `order_offset`: a run of positions of the
        groups is their top-N by key, which needs no number of every group.)"""
        dialect = self._conn._dialect
        if (
            self._sort_by_group_keys
            and self._is_aggregating()
            and "numbers_sorted_groups_from_one" not in dialect.refused_operations
            and dialect.numbers_sorted_groups_from_one()
        ):
            return 1
        return None

    def data_hash(self):
        return hash((type(self).__name__, self._input_node.data_hash(), id(self)))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={"by": self._by, "agg": self._aggregation, "sort": self._sort_by_group_keys},
        )


class FilterNode(InputColumns, InputRowLabels, RowsKeptOfInput, QueryTreeNode):
    """The input's rows for which one row condition holds, with the input's columns, row
    labels and order values (gaps where rows were left out)."""

    def __init__(self, conn, node, predicate: RowWiseFilterPredicates.RowWiseFilterPredicate, order_column_name):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._predicate = predicate

    def return_metadata(self):
        pass

    def _made_missing_input(self):
        # Every column of the input is selected, the markers of made NULLs among them.
        return self._input_node

    def generate_sql(self):
        input_sql = self._conn._embed_input_statement("FilterNode.generate_sql", self._input_node.generate_sql())
        sql = (
            "\n            SELECT *\n            FROM\n                "
            + self._conn._dialect.generate_subselect_expression(input_sql)
            + "\n            "
            + self._predicate.generate_predicate(self._conn)
        )
        return log_generated_sql(self, sql)

    def data_hash(self):
        # Equal hashes mean the same rows in the same order: a filter keeps other rows than
        # its input, so its condition enters the hash.
        try:
            condition = self._predicate.generate_predicate(self._conn)
        except Exception:  # noqa: BLE001 - a condition without text is told apart by identity
            condition = id(self)
        return hash((type(self).__name__, self._input_node.data_hash(), condition))

    def same_plan_as(self, other):
        # The same condition over the same plan keeps the same rows.
        if other is self:
            return True
        if type(other) is not type(self) or self.get_order_column_name() != other.get_order_column_name():
            return False
        try:
            same_condition = self._predicate.generate_predicate(self._conn) == other._predicate.generate_predicate(other._conn)
        except Exception:  # noqa: BLE001 - a condition without text is told apart by identity
            return False
        return same_condition and self._input_node.same_plan_as(other._input_node)

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node], extras={"predicate": self._predicate})


class ProjectNode(InputRowLabels, SameRowsAsInput, QueryTreeNode):
    """The input's rows with new data columns: the input columns a probe query chose, or a
    select list given as SQL text with the names of its columns."""

    def __init__(self, conn, node, columns_selection, project_column_names, project_column_types, order_column_name):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._columns_selection = columns_selection
        self._precompute_columns = project_column_names is None
        if project_column_names is None:
            project_column_names = conn.get_project_columns(node, columns_selection)
        self._column_names = project_column_names
        self._column_types = project_column_types

    def get_column_names(self):
        return self._column_names

    def _selection_items(self):
        if is_list_like(self._columns_selection):
            return list(self._columns_selection)
        return [self._columns_selection]

    def get_expressions(self):
        # The selection is a whole select list with its aliases (or, when probing, the
        # probe's own test), not one expression per column: a parent that grafted it in
        # place of this node's columns would write other columns. Parents select from this
        # node instead.
        return []

    def return_metadata(self):
        pass

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_project_node_query(self))

    def get_column_types(self):
        if self._column_types is not None:
            return self._column_types
        output_names = self.get_column_names()
        types = []
        for input_name, input_type in zip(self._input_node.get_column_names(), self._input_node.get_column_types()):
            types.extend(input_type for name in output_names if name == input_name)
        return types

    def get_predicates(self):
        # The select list is text of its own, not expressions a parent could inline.
        return []

    def data_hash(self):
        items = []
        for item in [*self._selection_items(), self._input_node.data_hash()]:
            if item not in items:
                items.append(item)
        return hash(tuple(items))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node], extras={"columns_selection": self._columns_selection}
        )


def _read_booleans_as_numbers(conn, input_node, only=None, held_as_objects=False):
    """`input_node` with each boolean column (of those named in `only`, when given) read as
    the integers 1 and 0; `input_node` itself when there is no such column. Databases
    neither add nor average truth values, and pandas takes them as numbers there. With
    `held_as_objects`, booleans with missing values (held as objects) are read so too."""
    column_types = dict(zip(input_node.get_column_names(), input_node.get_column_types()))
    booleans = [
        name
        for name, dtype in column_types.items()
        if (_is_boolean_type(dtype) or (held_as_objects and holds_booleans_as_objects(dtype))) and (only is None or name in only)
    ]
    if not booleans:
        return input_node
    # The nullable integers: a missing truth value stays missing, where astype("int64") fails.
    integer = pandas.Int64Dtype()
    casts = conn.generate_casted_columns(booleans, {name: column_types[name] for name in booleans}, dict.fromkeys(booleans, integer))
    return _with_integer_columns(conn, input_node, dict(zip(booleans, casts)))


def _read_narrow_whole_numbers_as_int64(conn, input_node):
    """`input_node` with each NumPy whole-number column of fewer than 64 bits read as int64:
    NumPy adds and multiplies a row's narrow whole numbers in 64 bits, where a database would
    in their own width (and refuse a result past it); `input_node` itself when there is none."""
    column_types = dict(zip(input_node.get_column_names(), input_node.get_column_types()))
    narrow = [
        name
        for name, dtype in column_types.items()
        if isinstance(dtype, np.dtype) and dtype.kind in "iu" and dtype.itemsize < 8
    ]
    if not narrow:
        return input_node
    casts = conn.generate_casted_columns(
        narrow, {name: column_types[name] for name in narrow}, dict.fromkeys(narrow, np.dtype("int64"))
    )
    return _with_integer_columns(conn, input_node, dict(zip(narrow, casts)))


def _is_whole_number_type(dtype):
    return is_integer_dtype(dtype) and not _is_boolean_type(dtype)


def _read_as_doubles(conn, input_node, names):
    """`input_node` with each whole-number or NumPy 32-bit float column named in `names` read
    as float64 (a nullable whole-number one as Float64); `input_node` itself when there is no
    such column."""
    from pandas.core.arrays.masked import BaseMaskedDtype

    column_types = dict(zip(input_node.get_column_names(), input_node.get_column_types()))
    whole = [
        name
        for name in names
        if name in column_types
        and (_is_whole_number_type(column_types[name]) or column_types[name] == np.dtype("float32"))
    ]
    if not whole:
        return input_node
    targets = {
        name: pandas.Float64Dtype() if isinstance(column_types[name], BaseMaskedDtype) else np.dtype("float64")
        for name in whole
    }
    casts = dict(zip(whole, conn.generate_casted_columns(whole, {name: column_types[name] for name in whole}, targets)))
    column_names = input_node.get_column_names()
    return ChangeColumns(
        conn,
        input_node,
        [str(name) for name in column_names],
        [casts.get(name, conn.format_name(name)) for name in column_names],
        [targets.get(name, column_types[name]) for name in column_names],
        input_node.get_order_column_name(),
    )


def _read_times_as_nanoseconds(conn, input_node, names):
    """`input_node` with each datetime column named in `names` read as its nanoseconds since
    the epoch, the numbers pandas takes means and quantiles of datetimes over."""
    times = [name for name in input_node.get_column_names() if name in names]
    if not times:
        return input_node
    return _with_integer_columns(
        conn, input_node, {name: conn.generate_epoch_nanoseconds(conn.format_name(name)) for name in times}
    )


def _with_integer_columns(conn, input_node, expressions_by_name):
    """`input_node` with the columns named in `expressions_by_name` computed, as int64, by
    their expressions; the other columns kept."""
    return _with_computed_columns(conn, input_node, expressions_by_name, np.dtype("int64"))


def _with_computed_columns(conn, input_node, expressions_by_name, dtype=None):
    """`input_node` with the columns named in `expressions_by_name` computed by their
    expressions, as `dtype` (their own when None); the other columns kept."""
    column_names, column_types = input_node.get_column_names(), input_node.get_column_types()
    expressions = [expressions_by_name.get(name, conn.format_name(name)) for name in column_names]
    types = [
        dtype if dtype is not None and name in expressions_by_name else own for name, own in zip(column_names, column_types)
    ]
    return ChangeColumns(
        conn, input_node, [str(name) for name in column_names], expressions, types, input_node.get_order_column_name()
    )


def _is_boolean_type(dtype):
    try:
        return is_bool_dtype(dtype)
    except TypeError:
        return False


class MapNode(InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """Functions that are built in to a given database."""

    def __init__(self, conn, node, fn: MapFunction, labels_to_apply_over, order_column_name):
        super().__init__(conn, order_column_name)
        self._input_node = node
        self._function = fn
        if labels_to_apply_over is None:
            raise make_exception(
                NotImplementedError,
                MarlixError.MAP_NODE_CANNOT_MAP_OVER_ALL_COLUMNS,
                "Marlix Internal Error: Cannot map across all columns",
            )
        self._labels_to_apply_over = labels_to_apply_over

    def get_column_names(self):
        return self._input_node.get_column_names()

    def return_metadata(self):
        pass

    def generate_sql(self):
        sql = self._conn.generate_map_node_query(self)
        log_generated_sql(self, sql)
        return sql

    def get_column_types(self):
        return_type = self._function._return_type
        if holds_booleans_as_objects(return_type) or holds_numbers_as_objects(return_type):
            # Booleans or numbers that the rows' missing values make objects: no text is kept.
            return [
                return_type if name in self._labels_to_apply_over else column_type
                for name, column_type in self._input_node.dtypes.items()
            ]
        if holds_lists_of_text(return_type):
            # Lists made of text: tagged as such, their missing values shown as the text's were.
            return [
                (
                    LISTS_OF_TEXT_MISSING_AS_NAN_DTYPE if shows_missing_text_as_nan(column_type)
                    else LISTS_OF_NULLABLE_TEXT_DTYPE
                    if isinstance(column_type, pandas.StringDtype) or shows_missing_text_as_na(column_type)
                    else return_type
                )
                if name in self._labels_to_apply_over
                else column_type
                for name, column_type in self._input_node.dtypes.items()
            ]
        if holds_typed_objects(return_type):
            # Bytes (an encoding of text): tagged, so that the fetch hands back bytes.
            return [
                return_type if name in self._labels_to_apply_over else column_type
                for name, column_type in self._input_node.dtypes.items()
            ]
        mapped_type = np.dtype(object) if _is_object_type(return_type) else return_type
        if shows_missing_text_as_nan(return_type):
            mapped_type = return_type  # text whose missing values the function makes NaN
        if mapped_type is object or (isinstance(mapped_type, type) and issubclass(mapped_type, np.generic)):
            # A record may name a NumPy scalar type (np.bool_) or the object type for its result;
            # the frame holds the dtype of that type, as pandas reports it.
            mapped_type = np.dtype(mapped_type)
        # Text mapped to text keeps its missing values as they were, NaN where pandas shows NaN.
        keeps_missing_text = _is_object_type(return_type)

        def mapped(column_type):
            if keeps_missing_text and (shows_missing_text_as_nan(column_type) or shows_missing_text_as_na(column_type)):
                return column_type
            if keeps_missing_text and getattr(column_type, "metadata", None) == LISTS_OF_NULLABLE_TEXT_DTYPE.metadata:
                # An item or the joined items of pandas' nullable texts: texts as objects, missing as NA.
                return TEXT_MISSING_AS_NA_DTYPE
            if mapped_type == np.dtype(object) and getattr(column_type, "metadata", None) == BYTES_MISSING_AS_NA_DTYPE.metadata:
                # The bytes of pandas' nullable texts decoded: texts, missing as NA.
                return TEXT_MISSING_AS_NA_DTYPE
            return mapped_type

        return [
            mapped(column_type)
            if name in self._labels_to_apply_over
            else column_type
            for name, column_type in self._input_node.dtypes.items()
        ]

    def get_predicates(self):
        input_expressions = offered_expressions(self._input_node)
        input_predicates = offered_predicates(self._input_node)
        if input_predicates:
            operands, is_column = [str(predicate) for predicate in input_predicates], False
        elif input_expressions:
            operands, is_column = list(input_expressions), False
        else:
            operands, is_column = [self._conn.format_name(name) for name in self._labels_to_apply_over], True
        template = self._function.generate_sql(self._conn)
        return_types = [self._function._return_type] * len(operands)
        if len(operands) == len(self._labels_to_apply_over) == len(self.get_column_names()):
            # Typed as the columns are (texts keep how their missing values show).
            return_types = self.get_column_types()
        return [
            expression_predicate(
                self._conn,
                # The function's text reads what its operand reads.
                made_of(fill_map_template(template, operand), [template, operand]),
                return_type,
                is_column=is_column,
            )
            for operand, return_type in zip(operands, return_types)
        ]

    def _made_missing_input(self):
        # A text method leaves a missing text missing: the NULLs its input made stay such.
        return self._input_node if self._function._id.name.startswith("str_") else None

    def _kept_made_missing(self, marks):
        # A column mapped to objects shows its missing values as its input did; one mapped to
        # numbers or booleans shows them as those do.
        kept = [
            name
            for name, dtype in zip(self.get_column_names(), self.get_column_types())
            if name not in self._labels_to_apply_over or (isinstance(dtype, np.dtype) and dtype == np.dtype(object))
        ]
        return made_missing_of_columns(marks, {name: name for name in kept})

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node], extras={"function": self._function})


def _is_object_type(return_type):
    # The text "object", the object dtype and the object class all compare equal to it.
    try:
        return bool(return_type == "object")
    except (TypeError, ValueError):
        return False


class ColumnWiseReduceNode(QueryTreeNode):
    def __init__(
        self,
        conn,
        node,
        fn: REDUCE_FUNCTION,
        labels_to_apply_over,
        new_dtypes: pandas.Series,
        percentile: float = None,
        params_list: object = None,
        other_col_id=None,
    ):
        super().__init__(conn)
        self._input_node = node
        self._function = fn
        self._column_types = list(new_dtypes)
        if fn in _LOGICAL_REDUCTIONS:
            self._input_node = _convert_to_truthy_values(conn, node)
        elif fn in _ARITHMETIC_REDUCTIONS:
            self._input_node = _read_booleans_as_numbers(conn, node)
        if labels_to_apply_over is None:
            raise make_exception(
                NotImplementedError,
                MarlixError.REDUCE_NODE_CANNOT_REDUCE_OVER_ALL_COLUMNS,
                "Marlix Internal Error: Cannot apply reduction across all columns",
            )
        self._labels_to_apply_over = labels_to_apply_over
        self._percentile = percentile
        self._params_list = params_list
        self._other_col_id = other_col_id

    def percentile(self) -> Optional[float]:
        return self._percentile

    def reads_rows_in_any_order(self):
        """Whether the reduction's value does not depend on the order of its input's rows."""
        return self._other_col_id is None and self._function in _REDUCTIONS_IN_ANY_ORDER

    def reads_rows_in_key_order(self):
        return False

    def reads_rows_in_compared_order(self):
        return False

    def params_list(self) -> Optional[object]:
        return self._params_list

    def return_metadata(self):
        pass

    def generate_sql(self):
        sql = self._conn.generate_column_wise_reduce_node_query(self)
        log_generated_sql(self, sql)
        return sql

    def get_column_names(self):
        names = list(self._labels_to_apply_over)
        if self._other_col_id is not None:
            return [__MARLIX_AGG_OTHER_COL_ID__, __MARLIX_AGG_OTHER_COL_NAME__] + names
        return names

    def get_column_types(self):
        if self._other_col_id is not None:
            return ["int", "object"] + list(self._column_types)
        return self._column_types

    def get_row_labels_column_names(self):
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def order_offset(self):
        # One row, numbered 0.
        return 0

    def known_row_count(self):
        return 1

    _own_rows_at_most = known_row_count

    def data_hash(self):
        # Equal hashes stand for the same rows in the same order; one row of reductions is
        # other data than the rows it reduces.
        return hash(
            (
                type(self).__name__,
                self._input_node.data_hash(),
                str(self._function),
                tuple(str(label) for label in self._labels_to_apply_over),
                repr(self._percentile),
                repr(self._params_list),
                repr(self._other_col_id),
            )
        )

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node], extras={"function": self._function})


@dataclass(frozen=True)
class ReductionCell:
    """One reduction of one column in a stacked reduction: the function, its percentile and
    options (a mapping from option names to values), and, for a correlation or a covariance,
    the position of the column it pairs this one with.

    `tagged_dtype` is set for a column that holds values of several kinds (describe's counts
    beside its most frequent value): the dtype of this cell's value, which the cell carries
    as a tagged value. A datetime column with such cells is reduced as nanoseconds since the
    epoch.

    `datetime_dtype` is set for a mean, median or quantile of a datetime column: the column is
    reduced as nanoseconds since the epoch, as pandas reduces it, and the value turned back
    into a datetime of that dtype.

    `categories` is set for a min or max of ordered categories (a tuple of them in their
    order): the column is reduced over its categories' positions and the position read back
    as its category."""

    function: REDUCE_FUNCTION
    percentile: Optional[float] = None
    params_list: object = None
    other_column: Optional[int] = None
    tagged_dtype: object = None
    datetime_dtype: object = None
    categories: Optional[tuple] = None


class StackedReduceNode(QueryTreeNode):
    """Several reductions of each column, one result row per reduction: row k holds under
    column j the reduction `rows[k][j]` of that column, or a missing value where the entry
    is None. The rows are numbered from 0 in their order. Every reduction is taken in one
    pass over the input."""

    def __init__(self, conn, node, rows, labels_to_apply_over, column_types, groups=None):
        super().__init__(conn)
        # Grouped: (key column names, label column name, the label of each row of a group,
        # whether rows of a missing key are left out, whether groups come in key order, and
        # optionally the name of a column numbering the groups from 0 in their order, which
        # then labels the rows in place of the keys).
        self._groups = groups
        self._rows = [list(row) for row in rows]
        self._labels_to_apply_over = list(labels_to_apply_over)
        self._column_types = list(column_types)
        # Booleans are read as numbers for the columns (and paired columns) that a reduction
        # computes with, and only for those.
        numeric, times = set(), set()
        for row in self._rows:
            for position, cell in enumerate(row):
                if cell is not None and cell.function in _ARITHMETIC_REDUCTIONS:
                    numeric.add(self._labels_to_apply_over[position])
                    if cell.other_column is not None:
                        numeric.add(self._labels_to_apply_over[cell.other_column])
                if cell is not None and (
                    (cell.tagged_dtype is not None and cell.tagged_dtype.kind == "M") or cell.datetime_dtype is not None
                ):
                    times.add(self._labels_to_apply_over[position])
        self._tagged = [any(row[j] is not None and row[j].tagged_dtype is not None for row in self._rows)
                        for j in range(len(self._labels_to_apply_over))]
        self._input_node = _read_times_as_nanoseconds(conn, _read_booleans_as_numbers(conn, node, numeric), times)

    def generate_sql(self):
        return log_generated_sql(self, self._conn.generate_stacked_reduce_node_query(self))

    def reads_rows_in_any_order(self):
        """Whether no value depends on the order of the input's rows (the groups of a grouped
        reduction come in the order of their first rows)."""
        return self._groups is None and all(
            cell is None or cell.function in _REDUCTIONS_IN_ANY_ORDER or cell.function in _SYMMETRIC_PAIRS
            for row in self._rows
            for cell in row
        )

    def reads_rows_in_key_order(self):
        return False

    def reads_rows_in_compared_order(self):
        return False

    def get_group_by(self):
        return [] if self._groups is None else list(self._groups[0])

    def get_label_column_name(self):
        return self._groups[1]

    def get_row_label_values(self):
        return list(self._groups[2])

    def drops_missing_keys(self):
        return bool(self._groups[3])

    def sorts_groups(self):
        return bool(self._groups[4])

    def get_group_number_column_name(self):
        return self._groups[5] if self._groups is not None and len(self._groups) > 5 else None

    def get_column_names(self):
        return list(self._labels_to_apply_over)

    def get_column_types(self):
        return list(self._column_types)

    def get_row_labels_column_names(self):
        if self._groups is not None:
            if self.get_group_number_column_name() is not None:
                return [self.get_group_number_column_name(), self.get_label_column_name()]
            return [*self.get_group_by(), self.get_label_column_name()]
        return [__MARLIX_ROW_LABELS_COLUMN_NAME__]

    def data_hash(self):
        return hash(
            (
                type(self).__name__,
                self._input_node.data_hash(),
                repr(self._rows),
                tuple(str(label) for label in self._labels_to_apply_over),
                repr(self._groups),
            )
        )

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(parents=[self._input_node], extras={"rows": self._rows})


class RowWiseReduceNode(InputRowLabels, HashedAsInput, SameRowsAsInput, QueryTreeNode):
    """This applies a reduction to each row. With `more_results`, a list of (column name,
    options) pairs, the row is reduced once more for each pair, with those options, into a
    column of that name beside the first, all in one statement."""

    def __init__(
        self,
        conn,
        node,
        function: REDUCE_FUNCTION,
        result_column_name,
        result_dtype: pandas_dtype,
        order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
        params_list=None,
        more_results=(),
    ):
        super().__init__(conn, order_column_name=order_column_name)
        self._input_node = node
        self._more_results = list(more_results)
        # Any and all of a row test the truth of its values, as they do down a column.
        if function in _LOGICAL_REDUCTIONS:
            self._input_node = _convert_to_truthy_values(conn, node)
        elif function is REDUCE_FUNCTION.PERCENTILE and is_datetime64_any_dtype(result_dtype):
            # Datetimes are reduced over their nanoseconds since the epoch, as pandas does.
            self._input_node = _read_times_as_nanoseconds(conn, node, node.get_column_names())
        elif function in _ARITHMETIC_REDUCTIONS or (
            # pandas finds True equal to 1 in a row of mixed values.
            function in (REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL, REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL)
            and not all(_is_boolean_type(dtype) for dtype in node.get_column_types())
        ):
            # Booleans held as objects too, where a missing value is passed over.
            self._input_node = _read_booleans_as_numbers(
                conn, node, held_as_objects=function is REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL
            )
            if function in (REDUCE_FUNCTION.SUM, REDUCE_FUNCTION.PROD):
                self._input_node = _read_narrow_whole_numbers_as_int64(conn, self._input_node)
        self._function = function
        self._result_column_name = result_column_name
        self._result_dtype = result_dtype
        self._params_list = params_list

    def over_times(self):
        """Whether the row's values are datetimes read as nanoseconds, which the result turns
        back into datetimes of the result's dtype."""
        return self._function is REDUCE_FUNCTION.PERCENTILE and is_datetime64_any_dtype(self._result_dtype)

    def generate_sql(self):
        sql = self._conn.generate_row_wise_reduce_node_query(self)
        log_generated_sql(self, sql)
        return sql

    def get_column_names(self):
        return [self._result_column_name] + [name for name, _ in self._more_results]

    def get_column_types(self):
        return [self._result_dtype] * (1 + len(self._more_results))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node], extras={"function": self._function, "more_results": self._more_results}
        )


class OrderByNode(InputColumns, QueryTreeNode):
    """The input's rows in the order of the sort keys, numbered afresh from 0 in that order.

    Each key has its own direction; missing values go first or last (`na_position`) in
    every key; tied rows keep the input's order (`handle_duplicates` "last": the reverse).
    With `keep_old_row_numbers` the input's order values, which are its positional labels,
    become the row labels. A run of positions over this node is taken as a top-N over the
    keys (`generate_sql_of_positions`), so that the other rows are never numbered; the last
    rows, as a top-N over the keys reversed (`generate_sql_of_last_positions`).
    `key_dtypes` gives the dtypes of keys as the frame holds them (pandas' nullable floats, row
    labels that are not columns of the input); a categorical key sorts by its categories' order.
    With `labels_dropped` the frame drops the sorted rows' labels (`ignore_index`): the input's
    order values then only order the rows, so a join below need not number its rows for them."""

    def __init__(
        self, conn, input_node, columns, ascending, keep_old_row_numbers, handle_duplicates, na_position="last",
        key_dtypes=None, labels_dropped=False,
    ):  # fmt: skip
        super().__init__(conn)
        self._labels_dropped = bool(labels_dropped) and not keep_old_row_numbers
        self._sort_columns = list(columns)
        dtypes = {**dict(zip(input_node.get_column_names(), input_node.get_column_types())), **(key_dtypes or {})}
        nullable_floats = {
            name: conn.generate_refused_if_nan(conn.format_name(name), NULLABLE_NAN_REFUSAL)
            for name in self._sort_columns
            if name in input_node.get_column_names() and is_nullable_float_dtype(dtypes.get(name))
        }
        if nullable_floats:
            # The database sorts NaN after every number, pandas a NaN among its nullable floats
            # with the missing values: a key that holds one is refused.
            input_node = _with_computed_columns(conn, input_node, nullable_floats)
        self._input_node = input_node
        self._key_categories = {
            name: list(dtypes[name].categories)
            for name in self._sort_columns
            if isinstance(dtypes.get(name), pandas.CategoricalDtype) and dtypes[name].categories is not None
        }
        self._ascending = list(ascending) if isinstance(ascending, (list, tuple)) else [ascending] * len(columns)
        self._keep_old_row_numbers = keep_old_row_numbers
        self._handle_duplicates = handle_duplicates
        self._na_position = na_position

    def same_plan_as(self, other):
        # A sort of the same plan by the same keys, in the same directions, is the same rows in
        # the same order.
        if other is self:
            return True
        return (
            type(other) is type(self)
            and (self._sort_columns, self._ascending, self._key_categories, self._na_position)
            == (other._sort_columns, other._ascending, other._key_categories, other._na_position)
            and (self._keep_old_row_numbers, self._handle_duplicates, self._labels_dropped)
            == (other._keep_old_row_numbers, other._handle_duplicates, other._labels_dropped)
            and self._input_node.same_plan_as(other._input_node)
        )

    def _sort_arguments(self):
        """The arguments every statement of the sort is written from."""
        return (
            self._input_node,
            self._sort_columns,
            self._ascending,
            self._input_node.get_order_column_name(),
            self._keep_old_row_numbers,
            self.get_row_labels_column_names(),
            self._handle_duplicates,
        )

    def without_labels(self):
        """This sort with the labels it takes from its input's order values dropped
        (`labels_dropped`); None where it takes none."""
        from marlix.core.query_tree.select_nodes import copy_without_memos

        if not self._keep_old_row_numbers:
            return None
        # Nothing computed over this sort's rows holds for the copy's other labels.
        node = copy_without_memos(self)
        node._keep_old_row_numbers = False
        node._labels_dropped = True
        return node

    def _input_sql(self):
        """The input's SQL where its rows are read only in their order, never by label or
        position: ordered by the arrays of a join's order keys, where the join would number
        every joined row. None where the input's own SQL serves."""
        from marlix.core.query_tree.select_nodes import sql_in_key_order

        node = self._input_node
        bookkeeping = {node.get_order_column_name(), *node.get_row_labels_column_names()}
        if not self._labels_dropped or bookkeeping.intersection(self._sort_columns):
            return None
        if not self._conn._dialect.key_arrays_cost_less_than_numbering():
            return None
        sql, in_key_order = sql_in_key_order(node)
        return sql if in_key_order else None

    def _over_group_key_order(self):
        """This sort over its input's groups unnumbered, its ties broken by the group keys in
        place of the groups' numbers, where the input is a group-by sorted by its keys (through
        nodes that compute each row from one row of it) and the sort does not take the groups'
        positions as its labels: the window that numbers every group sorts them all, which a
        top-N of the sort would wait for. Itself where that does not apply."""
        from marlix.core.query_tree.select_nodes import copy_without_memos, rows_in_group_key_order

        if self._keep_old_row_numbers:
            return self
        bookkeeping = {self._input_node.get_order_column_name(), *self._input_node.get_row_labels_column_names()}
        if bookkeeping.intersection(self._sort_columns):
            return self
        rows = rows_in_group_key_order(self._input_node)
        if rows is None:
            return self
        node = copy_without_memos(self)
        node._input_node = rows
        return node

    def _statement(self, offset=0, limit=None, from_end=False):
        node = self._over_group_key_order()
        if node is not self:
            return node._statement(offset, limit, from_end)
        return self._conn.generate_sort_values_query(
            *self._sort_arguments(), na_position=self._na_position, offset=offset, limit=limit,
            key_categories=self._key_categories, input_sql=self._input_sql(), from_end=from_end,
        )  # fmt: skip

    def generate_sql(self):
        return log_generated_sql(self, self._statement())

    def generate_sql_of_positions(self, start, limit):
        """The rows at positions `start` to `start + limit` (None: to the end) of the sorted
        order, numbered from `start`."""
        own = None if limit is None else self._conn.generate_sort_values_positions(self, start, limit)
        return log_generated_sql(self, self._statement(start, limit) if own is None else own, ".positions")

    def generate_sql_of_last_positions(self, count, skip=0):
        """The `count` rows of the sorted order before its last `skip` (fewer where it holds
        fewer), numbered from 0: rows of the reversed order taken as a top-N, then numbered in
        the sort's own order, so that the rows are neither counted nor all numbered."""
        own = self._conn.generate_sort_values_positions(self, skip, count, from_end=True)
        return log_generated_sql(self, self._statement(skip, count, True) if own is None else own, ".last")

    def generate_fetch_sql(self):
        """Fetched whole, the rows are put in order once by the fetch's ORDER BY over the
        sort's keys, rather than numbered by a window and then ordered by their numbers."""
        node = self._over_group_key_order()
        if node is not self:
            return node.generate_fetch_sql()
        fetch = self._conn.generate_sorted_rows_for_fetch(
            *self._sort_arguments(), na_position=self._na_position, key_categories=self._key_categories,
            input_sql=self._input_sql(),
        )  # fmt: skip
        if fetch is None:
            return super().generate_fetch_sql()
        statement, order_by = fetch
        return log_generated_sql(self, statement, ".fetch"), order_by

    def _made_missing_input(self):
        # Every statement of the sort lists the input's columns.
        return self._input_node

    def get_row_labels_column_names(self):
        if self._keep_old_row_numbers:
            return [__MARLIX_ROW_LABELS_COLUMN_NAME__]
        return self._input_node.get_row_labels_column_names()

    def order_offset(self):
        return 0

    def known_row_count(self):
        count = self._kept_row_count()
        return count if count is not None else self._input_node.known_row_count()

    def data_hash(self):
        # The same rows in another order are other data for a column computed over them.
        return hash(
            (
                type(self).__name__,
                self._input_node.data_hash(),
                tuple(self._sort_columns),
                tuple(bool(flag) for flag in self._ascending),
                self._handle_duplicates,
                self._na_position,
            )
        )

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "sort": self._sort_columns,
                "ascending": self._ascending,
                "handle_duplicates": self._handle_duplicates,
                "na_position": self._na_position,
                "key_categories": self._key_categories,
            },
        )
