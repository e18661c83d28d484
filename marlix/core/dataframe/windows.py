"""Windows and resampling of the lazy frame: running aggregates, rolling and expanding
windows, and the values a number of rows away (shift, diff, pct_change), each one window
expression per column over the frame's row order."""

import numpy
import pandas
from pandas.api.types import is_float_dtype, is_integer_dtype

from marlix.core.common import __MARLIX_AGG_OTHER_COL_NAME__, shows_every_missing_as_nan
from marlix.core.dataframe.unbuilt import not_built
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.binary_predicate import is_nullable_dtype

# The window aggregates that one window function gives; the others join the rows with
# themselves, and correlations and covariances pair the columns.
_WINDOW_FUNCTION_OPERATORS = frozenset(("SUM", "AVG", "MIN", "MAX", "VARIANCE", "STDDEV", "COUNT", "SEM"))
_CROSS_JOIN_OPERATORS = frozenset(("MEDIAN", "KURTOSIS", "SKEW", "QUANTILE", "RANK"))
_PAIRWISE_OPERATORS = frozenset(("CORR", "COV"))
_FLOAT = numpy.dtype(float)
_FLOAT32 = numpy.dtype("float32")
_INT64 = numpy.dtype("int64")
_DIFFERENCES_IN_FLOAT32 = (numpy.dtype("int8"), numpy.dtype("int16"))
# pandas subtracts these in their own width, which wraps around.
_DIFFERENCES_WRAPPED = (numpy.dtype("int32"), numpy.dtype("uint8"), numpy.dtype("uint16"), numpy.dtype("uint32"))


def window_aggregate_map_marker():
    # The per-column marker is the query compiler's constant.
    from marlix.core.common import __WINDOW_AGGREGATE_MAP__

    return __WINDOW_AGGREGATE_MAP__


def pandas_result_dtype(dtype, program):
    """The dtype pandas gives `program`'s answer for a column of `dtype`, found on a small
    sample of that dtype; None when no sample of it can be made."""
    try:
        sample = pandas.Series(numpy.zeros(3)).astype(dtype)
    except (TypeError, ValueError):
        return None
    return program(sample).dtype


def _numpy_difference(dtype):
    # pandas keeps float32 for differences and changes; other NumPy numbers give float64.
    return dtype if dtype == numpy.dtype("float32") else _FLOAT


class WindowsMixin:
    resample = not_built("resample")

    # --- resampling: buckets of the row labels ---------------------------------------------

    def resample_index_bounds(self):
        """The smallest and the largest row label (NaT for both without rows), and whether a
        row label is missing: one statement."""
        from marlix.core.common import REDUCE_FUNCTION
        from marlix.core.query_tree import QueryTree
        from marlix.core.query_tree.projection import ChangeColumns
        from marlix.core.query_tree.relational import ReductionCell

        conn = self._query_tree._conn
        root = self._query_tree.get_root()
        index_column = self.index.get_index_database_column_names()[0]
        dtype = self.index.dtype
        order_column = root.get_order_column_name()
        # The labels, the labels again to count those present, and the order values (never
        # missing) to count the rows.
        names = ["bounds", "labels", "rows"]
        tree = QueryTree(
            conn,
            ChangeColumns(conn, root, names, [conn.format_name(index_column)] * 2 + [conn.format_name(order_column)],
                          [dtype, dtype, numpy.dtype("int64")], order_column, new_row_labels_column_names=[]),
        )
        frame = self.__constructor__(tree, new_column_labels=names)
        dtypes = pandas.Series([dtype, numpy.dtype("int64"), numpy.dtype("int64")], index=names, dtype=object)
        count = ReductionCell(REDUCE_FUNCTION.COUNT)
        rows = [[ReductionCell(REDUCE_FUNCTION.MIN), None, None], [ReductionCell(REDUCE_FUNCTION.MAX), count, count]]
        bounds = frame.reduce_stacked(rows, dtypes, ["min", "max"]).to_pandas()
        return bounds["bounds"].iloc[0], bounds["bounds"].iloc[1], int(bounds["labels"].iloc[1]) < int(bounds["rows"].iloc[1])

    def with_resample_bucket(self, buckets, bucket_label, bucketed_rows_only=False):
        """This frame with one more column, labelled `bucket_label`: the number of the bucket
        (of `buckets`) each row's label falls into. With `bucketed_rows_only` (for a group-by of
        the buckets, which leaves out rows in none) rows in no bucket may be left out."""
        from marlix.core.dataframe.selection import _same_kind_of_index
        from marlix.core.dataframequerytreehelper import generate_new_db_column_name
        from marlix.core.query_tree import QueryTree
        from marlix.core.query_tree.projection import BucketNumberColumn, ChangeColumns

        conn = self._query_tree._conn
        root = self._query_tree.get_root()
        index_column = self.index.get_index_database_column_names()[0]
        names = list(root.get_column_names())
        bucket_name = generate_new_db_column_name(names + list(root.get_row_labels_column_names()), "bucket", conn)
        bucket = conn.generate_resample_bucket(
            conn.format_name(index_column), self.index.dtype, buckets.ordinal, buckets.origin, buckets.step
        )
        columns = (
            names + [bucket_name],
            [conn.format_name(name) for name in names] + [bucket],
            list(root.get_column_types()) + [numpy.dtype("int64")],
            root.get_order_column_name(),
        )
        row_labels, row_positions = self._row_labels_cache, self._row_positions_cache
        if bucketed_rows_only and conn.reads_bucket_numbers_from_series():
            node = BucketNumberColumn(conn, root, *columns, buckets.count)
            # Fewer rows, each with its label: nothing known of their number is kept.
            row_labels, row_positions = _same_kind_of_index(self.index, None), None
        else:
            node = ChangeColumns(conn, root, *columns)
        labels = list(self.columns) + [bucket_label]
        return self.__constructor__(
            QueryTree(conn, node),
            new_column_labels=pandas.Index(labels, tupleize_cols=False),
            new_row_labels=row_labels,
            new_dtypes=pandas.Series(list(self.dtypes) + [numpy.dtype("int64")], index=labels, dtype=object),
            new_row_positions=row_positions,
        )

    def rows_at_labels(self, points, freq, direction=None, some_point_unmatched=False):
        """The rows whose row label is one of the labels of `points` (buckets whose labels are
        the points), one row per point in order, missing values where no row has that label:
        pandas' reindex onto the points. With `direction` ("backward" or "forward") each point
        takes the row of the nearest label at or before (after) it, as pandas' reindex with
        the method "ffill" ("bfill"); `some_point_unmatched` says whether a point then has
        none."""
        from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
        from marlix.core.index import DBMSDateTimeIndex
        from marlix.core.query_tree import QueryTree
        from marlix.core.query_tree.join_union import EquiJoinNode
        from marlix.core.query_tree.labels import NewRowLabelsColumnsNode
        from marlix.core.query_tree.projection import ChangeColumns

        conn = self._query_tree._conn
        root = self._query_tree.get_root()
        index_column = self.index.get_index_database_column_names()[0]
        index_dtype = self.index.dtype
        data_names = list(self.database_columns)
        taken = data_names + list(root.get_row_labels_column_names())
        series, series_name, label_name = _numbered_points(conn, points.count, taken, "point_number", "point")
        label = conn.generate_resample_label(
            conn.format_name(series_name), index_dtype, points.label_ordinal, points.label_base, points.label_step
        )
        labelled_points = ChangeColumns(
            conn, series, [label_name], [label], [index_dtype], series.get_order_column_name()
        )
        rows = ChangeColumns(
            conn,
            root,
            [index_column] + data_names,
            [conn.format_name(index_column)] + [conn.format_name(name) for name in data_names],
            [index_dtype] + list(self.dtypes),
            root.get_order_column_name(),
            new_row_labels_column_names=[],
        )
        if direction is None:
            join = EquiJoinNode(
                conn, labelled_points, rows, "left", [label_name], [index_column], ("_x", "_y"),
                __MARLIX_ORDER_COLUMN_NAME__,
            )
            widened = join.columns_missing_on_some_rows(skipped={label_name, index_column})
            types = [widened.get(name, dtype) for name, dtype in zip(data_names, self.dtypes)]
        else:
            from marlix.core.query_tree.join_union import MergeAsOfNode
            from marlix.core.sql_connection.tables import widened_by_null

            join = MergeAsOfNode(
                conn, labelled_points, rows, [label_name], [index_column], None, None, ("_x", "_y"), None, True, direction
            ).get_real_node()
            types = [
                (widened_by_null(dtype) or dtype) if some_point_unmatched else dtype
                for dtype in self.dtypes
            ]
        kept = ChangeColumns(
            conn,
            join,
            [label_name] + data_names,
            [conn.format_name(label_name)] + [conn.format_name(name) for name in data_names],
            [index_dtype] + types,
            join.get_order_column_name(),
        )
        node = NewRowLabelsColumnsNode(conn, kept, None, [label_name])
        row_labels = DBMSDateTimeIndex([label_name], [index_dtype], points.count, freq)
        row_labels.names = list(self.index.names)
        return self.__constructor__(
            QueryTree(conn, node),
            new_column_labels=self.columns,
            new_row_labels=row_labels,
            new_dtypes=pandas.Series(types, index=self.columns, dtype=object),
        )

    def resample_result(self, buckets, fill_values, index_dtype, index_name, freq, dtypes=None):
        """This grouped frame, whose row labels are bucket numbers, with a row for every bucket
        of `buckets` in order, labelled by its datetime. A bucket without rows holds, in each
        column, the value `fill_values` gives it (missing where it gives none); an integer or
        boolean column then missing somewhere takes the dtype pandas gives it, unless `dtypes`
        are given."""
        from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
        from marlix.core.index import DBMSDateTimeIndex
        from marlix.core.query_tree import QueryTree
        from marlix.core.query_tree.join_union import EquiJoinNode
        from marlix.core.query_tree.labels import NewRowLabelsColumnsNode
        from marlix.core.query_tree.projection import ChangeColumns

        conn = self._query_tree._conn
        grouped = self._query_tree.get_root()
        bucket_column = self.index.get_index_database_column_names()[0]
        data_names = list(self.database_columns)
        taken = data_names + [bucket_column]
        series, series_name, label_name = _numbered_points(conn, buckets.count, taken, "bucket_number", "bucket_label")
        right = ChangeColumns(
            conn,
            grouped,
            [bucket_column] + data_names,
            [conn.format_name(bucket_column)] + [conn.format_name(name) for name in data_names],
            [numpy.dtype("int64")] + list(self.dtypes),
            grouped.get_order_column_name(),
            new_row_labels_column_names=[],
        )
        join = EquiJoinNode(
            conn, series, right, "left", [series_name], [bucket_column], ("_x", "_y"), __MARLIX_ORDER_COLUMN_NAME__
        )
        filled = {data_names[position] for position in fill_values}
        widened = join.columns_missing_on_some_rows(skipped=filled | {series_name, bucket_column})
        label = conn.generate_resample_label(
            conn.format_name(series_name), index_dtype, buckets.label_ordinal, buckets.label_base, buckets.label_step
        )
        expressions, types = [label], [index_dtype]
        for position, (name, dtype) in enumerate(zip(data_names, self.dtypes)):
            quoted = conn.format_name(name)
            if position in fill_values:
                expressions.append(conn.generate_value_where_missing(quoted, fill_values[position]))
                types.append(dtype)
            else:
                expressions.append(quoted)
                types.append(widened.get(name, dtype))
        if dtypes is not None:
            # No bucket: the dtypes pandas gives a frame without rows.
            types = [index_dtype] + list(dtypes)
        labelled = ChangeColumns(
            conn, join, [label_name] + data_names, expressions, types, join.get_order_column_name()
        )
        node = NewRowLabelsColumnsNode(conn, labelled, None, [label_name])
        row_labels = DBMSDateTimeIndex([label_name], [index_dtype], buckets.count, freq)
        row_labels.names = [index_name]
        return self.__constructor__(
            QueryTree(conn, node),
            new_column_labels=self.columns,
            new_row_labels=row_labels,
            new_dtypes=pandas.Series(types[1:], index=self.columns, dtype=object),
        )

    def _window_result(self, new_query_tree, new_dtypes, labels=None):
        labels = self.columns if labels is None else labels
        return self.__constructor__(
            new_query_tree,
            new_column_labels=labels,
            new_row_labels=self._row_labels_cache,
            new_dtypes=pandas.Series(list(new_dtypes), index=labels, dtype=object),
            new_row_positions=self._row_positions_cache,
        )

    def cumulative_func(self, function, skipna, window=None, result_dtypes=None):
        """The running aggregate `function` (a `CUMULATIVE_FUNCTIONS` member) of every column
        down the rows; `result_dtypes`, pandas' dtypes of the results, one per column (the
        columns' own when not given)."""
        dtypes = list(self.dtypes) if result_dtypes is None else list(result_dtypes)
        columns = list(self.database_columns)
        whole = [column for column, dtype in zip(columns, dtypes) if is_integer_dtype(dtype)]
        new_query_tree = self._query_tree.add_cumulative_function(
            function, columns, skipna, window, column_types=dtypes, whole_number_columns=whole
        )
        return self._window_result(new_query_tree, dtypes)

    def shift(self, periods, fill_value, result_dtypes):
        """Every column's values moved `periods` rows down (up, for a negative count) in the
        row order, `fill_value` in the rows left empty; the row labels stay."""
        new_query_tree = self._query_tree.add_shift(periods, fill_value, list(result_dtypes))
        # A column that showed each missing value as NaN shows None in the rows left empty,
        # its own NULLs marked: it takes the dtype the plan gives it, for the shifts after.
        shifted_types = new_query_tree.get_root().get_column_types()
        result_dtypes = [
            shifted if shows_every_missing_as_nan(dtype) and not shows_every_missing_as_nan(shifted) else dtype
            for dtype, shifted in zip(result_dtypes, shifted_types)
        ]
        return self._window_result(new_query_tree, result_dtypes)

    def pct_change(self, periods):
        # pandas' nullable numbers give its nullable floats.
        dtypes = [
            (dtype if is_float_dtype(dtype) else pandas.Float64Dtype()) if is_nullable_dtype(dtype) else _numpy_difference(dtype)
            for dtype in self.dtypes
        ]
        return self._window_result(self._query_tree.add_pct_change(periods), dtypes)

    def diff(self, periods, axis=0):
        # pandas' nullable numbers keep their dtype. pandas takes the differences of int8 and
        # int16 as float32, past their own range (exact: no difference of two needs more digits),
        # and those of int32 and narrow unsigned numbers as float64 of the difference wrapped
        # around in the column's width. Each is subtracted in 64 bits first.
        columns = zip(self.database_columns, self.dtypes)
        in_float32, wrapped = [], {}
        for name, dtype in columns:
            if dtype in _DIFFERENCES_IN_FLOAT32:
                in_float32.append(name)
            elif dtype in _DIFFERENCES_WRAPPED:
                wrapped[name] = dtype
        dtypes = [
            dtype if is_nullable_dtype(dtype) else _FLOAT32 if dtype in _DIFFERENCES_IN_FLOAT32 else _numpy_difference(dtype)
            for dtype in self.dtypes
        ]
        widened = in_float32 + list(wrapped)
        tree = self._query_tree.add_columns_read_as(dict.fromkeys(widened, _INT64)) if widened else self._query_tree
        new_query_tree = tree.add_diff(periods)
        if in_float32:
            new_query_tree = new_query_tree.add_columns_read_as(dict.fromkeys(in_float32, _FLOAT32))
        if wrapped:
            new_query_tree = new_query_tree.add_columns_wrapped(wrapped)
        return self._window_result(new_query_tree, dtypes)

    def rank(self, method, ascending, pct, positions=None):
        """Each column's rank among its rows, as floats; only those at `positions` when given."""
        columns = list(self.database_columns)
        ranked = None if positions is None else [columns[position] for position in positions]
        dtypes = [_FLOAT if ranked is None or name in ranked else dtype for name, dtype in zip(columns, self.dtypes)]
        return self._window_result(self._query_tree.add_rank(method, ascending, pct, ranked), dtypes)

    def share_of_total(self):
        """Each value as its share of its column's total (of counts, never all zero): floats,
        pandas' nullable ones of its nullable numbers."""
        dtypes = [pandas.Float64Dtype() if is_nullable_dtype(dtype) else _FLOAT for dtype in self.dtypes]
        return self._window_result(self._query_tree.add_share_of_total(dtypes), dtypes)

    def rolling(
        self, axis, operator, window, non_numeric_cols, agg_args, agg_kwargs, win_type=None, min_periods=None, center=False
    ):
        """Each column aggregated by `operator` over the `window` rows that end at each row
        (centred on it with `center`), missing where fewer than `min_periods` values are
        in the window (the window's size when None)."""
        self._check_window_operator(operator, agg_kwargs, MarlixError.DATAFRAME_ROLLING_OPERATOR_NOT_IMPLEMENTED, "rolling")
        options = dict(agg_kwargs or {})
        if operator in _PAIRWISE_OPERATORS:
            return self._pairwise_window(operator, window, non_numeric_cols, options, False, min_periods, center)
        if win_type is not None or operator in _CROSS_JOIN_OPERATORS:
            options.update(purpose="rolling", window=window, win_type=win_type)
            if win_type is None:
                options.update(min_periods=min_periods, center=bool(center))
            return self._cross_join_window(operator, agg_args, options)
        options.update(min_periods=min_periods, center=bool(center))
        return self._window_function_window(operator, window, non_numeric_cols, options, expanding=False)

    def expanding(self, axis, operator, min_window, non_numeric_cols, agg_args, agg_kwargs):
        """Each column aggregated by `operator` over all the rows up to each row, missing
        where fewer than `min_window` values (rows, for a count) are in it."""
        self._check_window_operator(
            operator, agg_kwargs, MarlixError.DATAFRAME_EXPANDING_OPERATOR_NOT_SUPPORTED, "expanding"
        )
        options = dict(agg_kwargs or {})
        if operator in _PAIRWISE_OPERATORS:
            return self._pairwise_window(operator, min_window, non_numeric_cols, options, True, None, False)
        if operator in _CROSS_JOIN_OPERATORS:
            options.update(purpose="expanding", window=min_window)
            return self._cross_join_window(operator, agg_args, options)
        return self._window_function_window(operator, min_window, non_numeric_cols, options, expanding=True)

    # --- the roads ------------------------------------------------------------------------

    @staticmethod
    def _check_window_operator(operator, agg_kwargs, code, kind):
        marker = window_aggregate_map_marker()
        known = _WINDOW_FUNCTION_OPERATORS | _CROSS_JOIN_OPERATORS | _PAIRWISE_OPERATORS | {marker}
        if operator not in known:
            raise make_exception(NotImplementedError, code, f"{kind}() with operator {operator} is not supported yet")
        if operator == marker and "func_map" not in (agg_kwargs or {}):
            raise make_exception(
                TypeError,
                MarlixError.DATAFRAME_ROLLING_FUNC_MAP_NOT_SET,
                f"If operator {marker},\n                    func_map must be set in agg_kwargs",
            )

    def _window_function_window(self, operator, window, non_numeric_cols, options, expanding):
        labels = self.columns
        database_names = list(self.database_columns)
        if operator == window_aggregate_map_marker():
            func_map = options.pop("func_map")
            func_labels = options.pop("func_labels", None)
            # One (column, operator) pair per result column; a column with a list of
            # operators gives one result column for each, under a name of its own.
            function = []
            for label, ops in func_map.items():
                database_name = self.get_db_column_name(label)
                for op in ops if isinstance(ops, list) else [ops]:
                    function.append((database_name, op))
            refused = [op for _, op in function if op not in _WINDOW_FUNCTION_OPERATORS]
            if refused:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                    f"Aggregating some columns of a window by {refused[0]} beside others is not supported yet",
                )
            if func_labels is not None:
                columns = self.columns
                if isinstance(columns, pandas.MultiIndex):
                    # The function's name is a level below the columns' own levels, as pandas
                    # puts it.
                    labels = pandas.MultiIndex.from_tuples(
                        [(*label, name) for label, name in func_labels], names=[*columns.names, None]
                    )
                else:
                    labels = pandas.MultiIndex.from_tuples(func_labels)
                database_names = [f"{name}_MARLIX_AGG_{position}_" for position, (name, _) in enumerate(function)]
        else:
            function = operator
        new_query_tree = self._query_tree.add_cumulative_function(
            function,
            database_names,
            False,
            window,
            non_numeric_cols=[self.get_db_column_name(label) for label in non_numeric_cols],
            expanding=expanding,
            agg_kwargs=options,
            column_types=[_FLOAT] * len(database_names),
        )
        return self._window_result(new_query_tree, [_FLOAT] * len(database_names), labels)

    def _cross_join_window(self, operator, agg_args, options):
        options.update(win_func=operator, view_names=["T1", "T2"])
        agg_args = tuple(agg_args or ())
        if operator == "QUANTILE":
            options.update(quantile=agg_args[0], interpolation=agg_args[1])
        elif operator == "RANK":
            options.update(method=agg_args[0], ascending=agg_args[1], pct=agg_args[2], numeric_only=agg_args[3])
        new_query_tree = self._query_tree.add_with_self_cross_join(
            list(self.database_columns), options, column_types=[_FLOAT] * len(self.columns)
        )
        return self._window_result(new_query_tree, [_FLOAT] * len(self.columns))

    def _pairwise_window(self, operator, window, non_numeric_cols, options, expanding, min_periods, center):
        """The correlation or covariance of each column with each column, as pandas pairs a
        frame's columns: for each row, one row for each second column, labelled by the row's
        own labels (its position, for positional labels) and the second column's label."""
        labels = list(self.columns)
        # pandas pairs a series with itself and answers a series, a frame of one column with a
        # frame of pairs: one column is paired only where the caller says it is a frame's.
        of_a_frame = options.get("squeeze_self") is False
        if (len(labels) < (1 if of_a_frame else 2)) or len(set(labels)) != len(labels):
            raise make_exception(
                NotImplementedError,
                MarlixError.WINDOW_OPTION_NOT_IMPLEMENTED,
                f"The {operator.lower()}() of a window over fewer than two or repeated column labels is not supported yet",
            )
        if not expanding:
            options.update(min_periods=min_periods, center=bool(center))
        level_names = list(self.index.names)
        framed = self.from_labels(drop=False)
        level_labels = list(framed.columns[: len(framed.columns) - len(labels)])
        label_dtype = pandas.Index(labels).dtype
        other = __MARLIX_AGG_OTHER_COL_NAME__
        new_query_tree = framed._query_tree.add_pairwise_window(
            operator,
            [framed.get_db_column_name(label) for label in labels],
            [framed.get_db_column_name(label) for label in level_labels],
            window,
            expanding,
            options,
            labels,
            other,
            label_dtype,
        )
        stacked_labels = level_labels + [other] + labels
        stacked = self.__constructor__(
            new_query_tree,
            new_column_labels=pandas.Index(stacked_labels),
            new_dtypes=pandas.Series(
                list(new_query_tree.get_column_types()), index=pandas.Index(stacked_labels), dtype=object
            ),
        )
        result = stacked.to_labels(level_labels + [other])
        result.index.names = level_names + [None]
        # pandas' level of the second columns holds every label, in order, whichever rows remain.
        paired = pandas.Index(labels)
        try:
            paired = paired.sort_values()
        except TypeError:
            pass  # labels of kinds that do not compare stay in their order
        result.index.kept_levels = [None] * len(level_labels) + [paired]
        return result


def _numbered_points(conn, count, taken, number_name, label_name):
    """A leaf of the numbers 0 to `count` - 1 (points or buckets, in order), its column's name and
    a free name for their labels, neither among the names `taken`."""
    from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
    from marlix.core.dataframequerytreehelper import generate_new_db_column_name
    from marlix.core.query_tree.leaves import RawSQLLeafNode

    series_name = generate_new_db_column_name(taken, number_name, conn)
    label_name = generate_new_db_column_name(taken + [series_name], label_name, conn)
    series = RawSQLLeafNode(
        conn,
        conn.generate_integer_series_query(
            count, [series_name, __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__]
        ),
        [series_name],
        [numpy.dtype("int64")],
        order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
    )
    return series, series_name, label_name
