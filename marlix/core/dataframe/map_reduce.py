"""Element-wise maps and reductions of the lazy frame: a function over every cell, over each
column or across each row, inversion, and the monotonicity checks."""

import numpy as np
import pandas
from modin.core.dataframe.base.dataframe.utils import Axis
from pandas.api.types import is_bool_dtype, is_list_like, is_numeric_dtype

from marlix.core.common import (
    MAP_FUNCTION,
    REDUCE_FUNCTION,
    MapFunction,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_REDUCED_COLUMN_NAME__,
    holds_booleans_as_objects,
    refuse_values_of_several_kinds,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping
from marlix.core.query_tree import ReductionCell


def _mapped_row_labels(old_index, func, labels_to_apply_over, column_name_mappings):
    """Row labels held in the database, of the same kind as `old_index` and with its names,
    whose levels named in `labels_to_apply_over` take the function's dtype."""
    named = [] if labels_to_apply_over is None else list(labels_to_apply_over)
    dtypes = [
        func._return_type if name in named else dtype
        for name, dtype in zip(old_index.column_names, old_index._marlix_dtypes_list())
    ]
    return old_index._carry_length_to(old_index._same_levels(None, column_name_mappings, dtypes))


def _booleans_beside_numbers(dtypes):
    booleans = [is_bool_dtype(dtype) or holds_booleans_as_objects(dtype) for dtype in dtypes]
    return any(booleans) and any(
        is_numeric_dtype(dtype) and not boolean for dtype, boolean in zip(dtypes, booleans)
    )


# pandas' names of the reductions whose own names differ, for messages.
_PANDAS_NAMES = {
    REDUCE_FUNCTION.LOGICAL_AND: "all",
    REDUCE_FUNCTION.LOGICAL_OR: "any",
    REDUCE_FUNCTION.STANDARD_DEVIATION: "std",
    REDUCE_FUNCTION.VARIANCE: "var",
    REDUCE_FUNCTION.PERCENTILE: "quantile",
    REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL: "nunique",
    REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL: "nunique",
}


class MapReduceMixin:
    def map(self, func, labels_to_apply_over=None, marking_made_missing=False):
        """`func` applied to every data column, or to the columns labelled in
        `labels_to_apply_over` (which may name row-label levels as well); with
        `marking_made_missing`, the values it makes missing are marked (see `QueryTree.add_map`)."""
        if not isinstance(func, MapFunction):
            raise make_exception(
                RuntimeError,
                MarlixError.MAP_FUNCTION_NOT_EXPECTED_ENUM,
                f"Map only supports {MapFunction} as func, not {func} of type {type(func)}",
            )
        if labels_to_apply_over is not None and not is_list_like(labels_to_apply_over):
            labels_to_apply_over = [labels_to_apply_over]
        if labels_to_apply_over is None:
            # Each label paired with its own column, so that repeated labels map every one.
            database_labels = list(self.database_columns)
        else:
            database_labels = [self.get_db_column_name(label) for label in labels_to_apply_over]

        new_query_tree = self._query_tree.add_map(func, database_labels, marking_made_missing)

        new_column_names = new_query_tree.get_root().get_column_names()
        if func._id in (MAP_FUNCTION.str_split, MAP_FUNCTION.str_rsplit) and func._params_list[3] is True:
            # The pieces of an expanding split are labelled 0 to n; the plan holds the count
            # it found, the caller's function is left as it was.
            new_column_labels = pandas.RangeIndex(0, len(new_column_names), 1)
        else:
            new_column_labels = [self.get_df_column_name(name) for name in new_column_names]
            if list(new_column_names) == list(self.database_columns) or new_column_labels == list(self.columns):
                # The same labels keep their kind and their level names (NaN among them, which
                # equals no label).
                new_column_labels = self.columns

        old_index = self._row_labels_cache
        if isinstance(old_index, DBMSIndex):
            # The levels keep their own pairing with database columns: the data columns' one
            # does not know them.
            new_row_labels = _mapped_row_labels(old_index, func, labels_to_apply_over, old_index.get_db_to_df_map())
        else:
            new_row_labels = old_index

        # A list, paired with the labels: the frame makes its Series of them when asked.
        new_dtypes = list(new_query_tree.get_root().get_column_types())
        return self.__constructor__(
            new_query_tree,
            new_column_labels,
            new_row_labels=new_row_labels,
            new_dtypes=new_dtypes,
            new_row_positions=self._row_positions_cache,
        )

    def constant_like(self, value, dtype):
        """The same rows and labels, every data column holding `value` (None: a missing value)
        as `dtype`."""
        names = list(self.database_columns)
        dtypes = [np.dtype(dtype)] * len(names)
        return self.__constructor__(
            self._query_tree.add_null_columns([], names, dtypes, value),
            new_column_labels=self.columns,
            new_row_labels=self._row_labels_cache,
            new_dtypes=dtypes,
            new_row_positions=self._row_positions_cache,
        )

    def reduce(self, func, axis, dtypes=None, percentile=None, params_list=None):
        """`func` over each column (one row), or over each row (one column "__reduced__").
        `dtypes` are the result's dtypes: one per column, or the one of the row-wise column."""
        if not isinstance(func, REDUCE_FUNCTION):
            raise make_exception(
                RuntimeError,
                MarlixError.REDUCE_FUNCTION_NOT_EXPECTED_ENUM,
                f"Reduce only supports {REDUCE_FUNCTION} as function, not {func} of type {type(func)}",
            )
        assert dtypes is not None, "Easy case first"
        if func is not REDUCE_FUNCTION.COUNT:
            refuse_values_of_several_kinds(self.dtypes, f"{_PANDAS_NAMES.get(func, func.name.lower())} of")
        if axis == Axis.COL_WISE or axis == 0:
            return self._reduce_columns(func, dtypes, percentile, params_list)
        return self._reduce_rows(func, dtypes, percentile, params_list)

    def _reduce_columns(self, func, dtypes, percentile, params_list):
        if func not in (REDUCE_FUNCTION.CORR, REDUCE_FUNCTION.COV):
            # The one row is labelled as Modin labels a reduction's row, so that Modin turns
            # it into a Series indexed by the column labels and without a name, as pandas does.
            new_tree = self._query_tree.add_column_wise_reduce(
                func, dtypes, list(self.database_columns), percentile=percentile, params_list=params_list
            )
            return self.__constructor__(
                query_tree=new_tree,
                new_column_labels=self.columns,
                new_row_labels=DBMSPositionMapping(
                    pandas.RangeIndex(1), True, pandas.Index([__MARLIX_REDUCED_COLUMN_NAME__])
                ),
                new_dtypes=dtypes,
            )

        # One row per column: row i pairs every column with column i.
        rows = [
            [ReductionCell(func, percentile, params_list, other_column) for _ in range(len(self.columns))]
            for other_column in range(len(self.columns))
        ]
        return self.reduce_stacked(rows, dtypes, self.columns)

    def reduce_stacked(self, rows, dtypes, row_labels):
        """Several reductions of every column in one pass, one result row per entry of `rows`
        (a list of one `ReductionCell` or None per column), the rows labelled by `row_labels`.
        `dtypes` are the result's dtypes, one per column."""
        row_labels = row_labels if isinstance(row_labels, pandas.Index) else pandas.Index(list(row_labels))
        if len(rows) == 0:
            # No reduction asked for: no rows, the columns and dtypes kept.
            empty = self.mask(row_positions=[])
            return self.__constructor__(
                query_tree=empty._query_tree,
                new_column_labels=self.columns,
                new_row_labels=DBMSPositionMapping(pandas.RangeIndex(0), True, row_labels),
                new_dtypes=dtypes,
            )
        new_tree = self._query_tree.add_stacked_reduce(rows, list(self.database_columns), list(dtypes))
        return self.__constructor__(
            query_tree=new_tree,
            new_column_labels=self.columns,
            new_row_labels=DBMSPositionMapping(pandas.RangeIndex(len(rows)), True, row_labels),
            new_dtypes=dtypes,
        )

    def _reduce_rows(self, func, dtypes, percentile, params_list):
        if percentile is not None:
            raise make_exception(
                RuntimeError,
                MarlixError.PERCENTILE_NOT_VALID_FOR_ROW_WISE_REDUCE,
                "percentile does not make sense for row-wise reduce.",
            )
        new_column_name = __MARLIX_REDUCED_COLUMN_NAME__
        new_column_labels = pandas.Index([new_column_name])
        new_row_labels = self.index
        assert len(dtypes) == 1, "Internal error: row-wise reduce dtypes should be length 1"
        if func in (REDUCE_FUNCTION.MIN, REDUCE_FUNCTION.MAX) and _booleans_beside_numbers(self.dtypes):
            # pandas compares the row's values as Python objects and keeps the one it meets
            # first among equals: True or 1, as the row decides.
            new_tree = self._query_tree.add_row_extreme_of_several_kinds(func, new_column_name)
            return self.__constructor__(
                new_tree,
                new_column_labels=new_column_labels,
                new_row_labels=new_row_labels,
                new_dtypes=pandas.Series([dtypes.iloc[0]], index=new_column_labels, dtype=object),
            )
        # Truth values held as objects (beside a missing one) are read as numbers where the
        # missing values are passed over; counted among the values, pandas' None is one value
        # and a float's NaN another, where the database holds NULL for both.
        refused = func is REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL and any(map(holds_booleans_as_objects, self.dtypes))
        if refused and _booleans_beside_numbers(self.dtypes):
            raise make_exception(
                NotImplementedError,
                MarlixError.VALUES_OF_SEVERAL_KINDS_NOT_IMPLEMENTED,
                f"The {_PANDAS_NAMES.get(func, func.name.lower())} across a row of booleans and numbers is not implemented yet",
            )
        # The options of the statistic (min_count, ddof) hold across a row as down a column.
        new_tree = self._query_tree.add_row_wise_reduce(func, new_column_name, dtypes.iloc[0], params_list=params_list)
        # The dtype under the column's own label, which a union of such results matches by.
        return self.__constructor__(
            new_tree,
            new_column_labels=new_column_labels,
            new_row_labels=new_row_labels,
            new_dtypes=pandas.Series([dtypes.iloc[0]], index=new_column_labels, dtype=object),
        )

    def reduce_rows_side_by_side(self, func, dtype, params_lists, labels):
        """Each row reduced once for each entry of `params_lists` (the options of that
        reduction), into one column per entry labelled by `labels`, all of dtype `dtype`,
        in one statement; the rows keep their labels."""
        names = [f"_MARLIX_ROW_REDUCTION_{position}_" for position in range(len(params_lists))]
        new_tree = self._query_tree.add_row_wise_reduce(
            func,
            names[0],
            dtype,
            params_list=params_lists[0],
            more_results=list(zip(names[1:], params_lists[1:])),
        )
        labels = labels if isinstance(labels, pandas.Index) else pandas.Index(labels)
        return self.__constructor__(
            new_tree,
            new_column_labels=labels,
            new_row_labels=self.index,
            new_dtypes=pandas.Series([dtype] * len(labels), index=labels, dtype=object),
        )

    def invert(self):
        """Booleans negated, integers bitwise complemented; labels and dtypes kept."""
        new_query_tree = self._query_tree.add_invert()
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self._column_labels_cache,
            new_row_labels=self._row_labels_cache,
            new_dtypes=self._column_types_cache,
            new_row_positions=self._row_positions_cache,
        )

    # --- monotonicity ----------------------------------------------------------------------

    def _monotonic_frame(self, monotonic_tree):
        """The one-row answer of a monotonicity plan: row label 1 (the plan's order value,
        kept as the label when the rows are renumbered), one bool column."""
        row_labels = DBMSIndex([__MARLIX_ORDER_COLUMN_NAME__], [np.dtype("int64")], None, self.get_db_to_df_map())
        return self.__constructor__(
            monotonic_tree(),
            new_column_labels=["MONOTONIC_RESULT"],
            new_row_labels=row_labels,
            new_dtypes=[np.dtype(bool)],
            new_row_positions=None,
        )

    def is_monotonic_increasing(self):
        return self._monotonic_frame(self._query_tree.is_monotonic_increasing)

    def is_monotonic_decreasing(self):
        return self._monotonic_frame(self._query_tree.is_monotonic_decreasing)
