"""User functions run with pandas in this process: the input is fetched, the function applied
and the result uploaded as a table that the plan then reads."""

import math
import numbers

import cloudpickle
import numpy as np
import pandas
from pandas.api.types import is_bool_dtype, is_object_dtype

from marlix.core.apply import ValueMapping
from marlix.core.common import (
    APPLY_FUNCTION,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_REDUCED_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    array_element_dtype,
    cells_as_arrays,
    decimals_not_carried,
    holds_decimals,
    holds_lists,
    missing_shown_as,
    shows_missing_text_as_none_and_nan,
    typed_objects_dtype,
)
from marlix.core.query_tree.binary_predicate import holds_nan_apart_from_missing, is_nullable_dtype
from marlix.core.error_codes import MarlixError, make_exception


def _in_row_order(frame, order_column_name):
    """The fetched rows in the plan's order: a fetch without ORDER BY comes in any order, and the
    uploads number their rows by position."""
    if order_column_name in frame.columns:
        frame = frame.sort_values(order_column_name, kind="stable")
    return frame.reset_index(drop=True)


def _row_labels(frame, row_label_column_names):
    """The frame's row-label columns as a pandas index, as pandas would label the rows."""
    names = [name for name in row_label_column_names if name in frame.columns]
    if not names:
        return frame.index
    if len(names) == 1:
        return pandas.Index(frame[names[0]], name=None)
    return pandas.MultiIndex.from_frame(frame[names], names=[None] * len(names))


def _counts_of_a_unit(column):
    """Whether a fetched column holds whole numbers or floats alone (and missing values): a
    client may hand over a time span as such, in an array of its own or as Python objects."""
    if column.dtype.kind in "iuf":
        return True
    return column.dtype == object and all(
        isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, (bool, np.bool_))
        for value in column.dropna()
    )


def _as_pandas_holds(frame, declared=None, told=(), span_unit="ns"):
    """The fetched columns as pandas holds them, so that the function sees the values pandas
    would give it: a column the frame declares (`declared`: column name to dtype) of one of
    pandas' nullable dtypes or of categories takes that dtype, with pandas.NA for a missing
    value of the nullable ones, and a zoned one is seen in its own zone; the client's other
    nullable integer and boolean columns become NumPy ones, with missing values as NaN
    (integers) or None (booleans). Text columns in `told` have their NULLs told apart by the
    plan's marks: those are left as fetched. Time spans the client hands over as numbers are
    counts of `span_unit`."""
    declared = declared or {}
    for name in frame.columns:
        column = frame[name]
        if is_nullable_dtype(declared.get(name)):
            frame[name] = column.astype(declared[name])
            continue
        if isinstance(declared.get(name), pandas.CategoricalDtype) and declared[name].categories is not None:
            # Categories reach the function as categories: pandas maps a series of them by
            # mapping its categories, and keeps them categories where those stay distinct.
            frame[name] = column.astype(declared[name])
            continue
        if name in told:
            continue
        if shows_missing_text_as_none_and_nan(declared.get(name)) and column.isna().any():
            raise make_exception(
                NotImplementedError,
                MarlixError.APPLY_OPTION_NOT_IMPLEMENTED,
                "A user function over values whose missing ones pandas holds some as None, some as NaN "
                "has not been implemented yet",
            )
        wanted = declared.get(name)
        if array_element_dtype(wanted) is not None:
            # A group's distinct values reach the function as the array pandas holds them in.
            frame[name] = cells_as_arrays(column, array_element_dtype(wanted)).set_axis(column.index)
            continue
        if not len(column) and isinstance(wanted, (np.dtype, pandas.DatetimeTZDtype)) and column.dtype != wanted:
            # No rows tell a client that types values by what it meets no type: the function
            # meets the columns' own dtypes, as pandas keeps them over no rows.
            frame[name] = column.astype(wanted)
            continue
        if isinstance(wanted, np.dtype) and wanted.kind == "m" and _counts_of_a_unit(column):
            # Time spans the client hands over as numbers (a datetime less another): the
            # function meets them as pandas holds them, NaT where one is missing.
            spans = pandas.to_timedelta(column.astype(object).where(column.notna(), None), unit=span_unit)
            unit = np.datetime_data(wanted)[0]
            frame[name] = spans if unit in ("generic", "ns") else spans.astype(wanted)
            continue
        shown = missing_shown_as(wanted)
        # (The client may hand over booleans holding NULL in its nullable dtype.)
        if shown is not None and (is_object_dtype(column.dtype) or is_bool_dtype(column.dtype)):
            # The function meets a missing value as pandas holds it (str() of NaN is "nan").
            frame[name] = column.astype(object).where(column.notna(), shown)
            continue
        if isinstance(declared.get(name), pandas.DatetimeTZDtype) and isinstance(column.dtype, pandas.DatetimeTZDtype):
            # The client gives instants in the session's zone; pandas shows them in the column's.
            frame[name] = column.dt.tz_convert(declared[name].tz)
            continue
        if (
            isinstance(wanted, np.dtype)
            and wanted != column.dtype
            and wanted.kind in "iuf"
            and (column.dtype.kind in "iuf" or (wanted.kind == "f" and is_object_dtype(column.dtype)))
            and (wanted.kind == "f" or not column.isna().any())
        ):
            # Numbers in the width the frame declares: whole numbers the database computed as
            # floats (a matrix product), float32 a client hands over as float64, and the floats
            # of whole numbers made missing (a mask), which a client may hand over as Python
            # ints beside None, where pandas holds floats and NaN.
            frame[name] = column.astype(wanted)
            continue
        numpy_dtype = getattr(column.dtype, "numpy_dtype", None)
        if not isinstance(column.dtype, pandas.api.extensions.ExtensionDtype) or numpy_dtype is None:
            continue
        if not column.isna().any():
            frame[name] = column.astype(numpy_dtype)
        elif numpy_dtype.kind == "b":
            frame[name] = column.astype(object).where(column.notna(), None)
        elif numpy_dtype.kind in "iuf":
            frame[name] = column.astype("float64")
    return frame


def _nan_to_none(column):
    is_nan = column.map(lambda value: isinstance(value, float) and math.isnan(value))
    return column.where(~is_nan.astype(bool), None)


def _kind_of_value(value):
    if isinstance(value, (bool, np.bool_)):
        return "bool"
    # Whole numbers and fractions held as objects keep their own types in pandas; a database
    # column of one type would give the one or the other.
    if isinstance(value, numbers.Integral):
        return "integer"
    if isinstance(value, numbers.Real):
        return "float"
    if isinstance(value, numbers.Number):
        return "number"
    return "text" if isinstance(value, str) else type(value).__name__


def _refuse_values_of_several_kinds(result):
    """A database column holds values of one type: a column of the function's result that
    mixes texts with numbers (say) would come back all texts, so it is refused."""
    for position in range(result.shape[1]):
        column = result.iloc[:, position]
        if not is_object_dtype(column.dtype):
            continue
        kinds = {_kind_of_value(value) for value in column if not _is_missing(value)}
        if len(kinds) > 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.APPLY_OPTION_NOT_IMPLEMENTED,
                "apply() with a result column of values of several kinds (" + ", ".join(sorted(kinds))
                + ") is not supported yet",
            )


def _refuse_decimals_not_carried(result):
    """A column of the function's result whose decimals no DECIMAL gives back as they are
    (NaN, 1E+2, -0.00) is refused, as such a column of a frame from memory is."""
    for position in range(result.shape[1]):
        column = result.iloc[:, position]
        kind = decimals_not_carried(column) if holds_decimals(typed_objects_dtype(column)) else None
        if kind is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.APPLY_OPTION_NOT_IMPLEMENTED,
                f"apply() with a result column holding a {kind} value is not supported yet",
            )


def _refuse_series_values(result):
    """A function that returns a Series for a value makes, in pandas, a frame of those Series
    (a series' `apply`) or cells that hold them; neither is built. pandas decides by the first
    value, and so does this."""
    for position in range(result.shape[1]):
        column = result.iloc[:, position]
        if len(column) and is_object_dtype(column.dtype) and isinstance(column.iloc[0], (pandas.Series, pandas.DataFrame)):
            raise make_exception(
                NotImplementedError,
                MarlixError.APPLY_OPTION_NOT_IMPLEMENTED,
                "apply() with a function that returns a Series for a value is not supported yet",
            )


def _is_missing(value):
    return value is None or value is pandas.NaT or value is pandas.NA or (isinstance(value, float) and math.isnan(value))


def _same_kind_of_number(dtype, other):
    if not (isinstance(dtype, np.dtype) and isinstance(other, np.dtype)):
        return False
    return dtype != other and dtype.kind == other.kind and dtype.kind in "iuf"



def _refuse_nan_apart_from_missing(result):
    """Refuses a user function's result holding a NaN among pandas' nullable floats, in its
    values or its row labels: the table it is uploaded to would hold it as a missing value."""
    frame = result if isinstance(result, pandas.DataFrame) else pandas.DataFrame(result)
    index = frame.index
    columns = [(column, f"the column {label!r}") for label, (_, column) in zip(frame.columns, frame.items())]
    levels = [(index.get_level_values(i), "the row labels") for i in range(index.nlevels)]
    for values, what in columns + levels:
        if holds_nan_apart_from_missing(pandas.Series(values)):
            raise make_exception(
                NotImplementedError,
                MarlixError.FROM_PANDAS_DTYPE_NOT_SUPPORTED,
                f"A user function's result holding NaN apart from the missing values of pandas' nullable floats "
                f"(in {what}) has not been implemented yet",
            )

class UserFunctionsMixin:
    # Whether a column of the database can hold a Python list as one value, so that a user
    # function's result of lists can be uploaded and read back as lists.
    holds_list_values = False
    # The unit of a time span the client hands over as a number, where it does.
    fetched_span_unit = "ns"

    def setup_udtf(
        self,
        function_name,
        func,
        input_column_names,
        input_column_types,
        output_column_names,
        output_column_types,
        order_column_names,
        row_label_column_names,
        row_label_dtypes,
        apply_type,
        na_action,
        func_args,
        func_kwargs,
    ):
        return output_column_names, {name: name for name in output_column_names}

    @staticmethod
    def _user_function_key(table_name, input_node_sql, func, settings):
        """What identifies one function result: the function's own bytes, its input and its
        settings, so that two functions of one name never share a result."""
        try:
            return (table_name, input_node_sql, func, cloudpickle.dumps(settings))
        except Exception:
            return None  # settings that cannot be compared: run the function every time

    def _unused_udf_table_name(self, table_name):
        """`table_name`, or a numbered variant when another result already took it: a second
        upload under one name would replace (or collide with) the first node's result."""
        name, number = table_name, 1
        while name in self._udf_tables:
            number += 1
            name = f"{table_name}_{number}"
        self._udf_tables.add(name)
        return name

    def generate_apply_command(
        self,
        input_node_sql,
        function_name,
        func,
        input_column_names,
        input_column_types,
        output_column_names,
        output_alias_map,
        order_column_names,
        row_label_column_names,
        apply_type,
        na_action,
        func_args,
        func_kwargs,
    ):
        table_name = "USERFUNC_" + function_name
        key = self._user_function_key(
            table_name,
            input_node_sql,
            func,
            (list(output_column_names), order_column_names, list(row_label_column_names), apply_type, na_action,
             func_args, func_kwargs),
        )  # fmt: skip
        if key is not None and key in self.materialized_udfs:
            return self.materialized_udfs[key]

        result, keys = self.run_user_function(
            input_node_sql, func, input_column_names, order_column_names, row_label_column_names, apply_type,
            na_action, func_args, func_kwargs, input_column_types,
        )  # fmt: skip
        sql = self.upload_user_function_result(function_name, result, keys, output_column_names)
        if key is not None:
            self.materialized_udfs[key] = sql
        return sql

    def run_user_function(
        self,
        input_node_sql,
        func,
        input_column_names,
        order_column_names,
        row_label_column_names,
        apply_type,
        na_action,
        func_args,
        func_kwargs,
        input_column_types=None,
    ):
        """The function applied once to every row (or cell) of the input, fetched once: its
        result as pandas gives it, under the input's row labels, and the input's order and
        row-label columns, row for row.
        `input_column_types` are the dtypes the input declares for its columns."""
        metadata_cols = [order_column_names, *row_label_column_names]
        data_cols = [name for name in input_column_names if name not in metadata_cols]
        lists = {name: dtype for name, dtype in zip(input_column_names, input_column_types or []) if holds_lists(dtype)}
        fetched = self.fetched_column_list(input_column_names, lists) if lists else None
        if fetched and fetched != self._dialect.format_names_list(input_column_names):
            # The lists are read as a fetch reads them, where the database hands them over in
            # another form (BigQuery's JSON: an array of a final result holds no NULL element).
            input_node_sql = (
                "SELECT " + ", ".join(fetched) + " FROM " + self._dialect.generate_subselect_expression(input_node_sql)
            )
        pandas_df = _in_row_order(self.run_query_and_return_dataframe(input_node_sql, use_cache=True), order_column_names)
        for name in lists:
            pandas_df[name] = self.lists_of_fetched_column(pandas_df[name])
        pandas_df = _as_pandas_holds(
            pandas_df, dict(zip(input_column_names, input_column_types or [])), span_unit=self.fetched_span_unit
        )
        function_ref = cloudpickle.loads(func)
        # Each row (or cell) reaches the function under its row label, as in pandas.
        data = pandas_df[data_cols].set_axis(_row_labels(pandas_df, row_label_column_names), axis=0)
        if apply_type == APPLY_FUNCTION.ROW_WISE:
            result = data.apply(function_ref, axis=1, args=func_args[0], **func_kwargs)
        elif isinstance(function_ref, ValueMapping):
            result = function_ref.map_frame(data)
        else:
            result = data.applymap(function_ref, na_action=na_action, **func_kwargs)
        if apply_type != APPLY_FUNCTION.ROW_WISE:
            _refuse_series_values(result)
        _refuse_values_of_several_kinds(result.to_frame() if isinstance(result, pandas.Series) else result)
        _refuse_decimals_not_carried(result.to_frame() if isinstance(result, pandas.Series) else result)
        return result, pandas_df[metadata_cols]

    def upload_user_function_result(self, function_name, result, keys, output_column_names):
        """Uploads a user function's result (from `run_user_function`) as the table
        "USERFUNC_" + `function_name`, its columns named `output_column_names` and followed by
        the input's order and row-label columns, and returns the selection of it."""
        _refuse_nan_apart_from_missing(result)
        if not isinstance(result, pandas.DataFrame):
            result = result.to_frame(__MARLIX_REDUCED_COLUMN_NAME__)
        result = result.set_axis(pandas.RangeIndex(len(result)), axis=0, copy=False)
        result = result.set_axis(list(output_column_names), axis=1, copy=False)
        result = pandas.concat([result, keys.reset_index(drop=True)], axis=1)
        table_name = self._unused_udf_table_name("USERFUNC_" + function_name)
        table_name = self.materialize_pandas_dataframe_as_table(table_name, result, None)
        self._result_cache.note_own_table(table_name)
        return self.generate_select(table_name, list(result.columns))

    def run_column_wise_function(
        self, input_node_sql, func, input_dtypes=None, column_labels=None, row_labels=None, made_missing=()
    ):
        """The function applied once to each column of the input, fetched once, as pandas'
        `apply` by columns runs it: its result as pandas gives it. The columns reach it under
        `column_labels` (the frame's column labels, with their name) where given, and under
        the input's own row labels, named and of the dtype of `row_labels` (name, dtype)
        where given. `made_missing` are the marks of the NULLs the input's plan made (see
        `QueryTreeNode.made_missing_rows`), whose markers its statement carries beside its columns."""
        from marlix.core.query_tree.tree import rows_made_missing

        pandas_df = _in_row_order(
            self.run_query_and_return_dataframe(input_node_sql, use_cache=True), __MARLIX_ORDER_COLUMN_NAME__
        )
        marks = [(marker, made) for marker, made in made_missing if marker in pandas_df.columns]
        made_rows = rows_made_missing(marks, pandas_df, {name for _, made in marks for name in made})
        told = {
            name for name, rows in made_rows.items()
            if rows is not None and name in pandas_df.columns and is_object_dtype(pandas_df[name])
        }  # fmt: skip
        pandas_df = _as_pandas_holds(pandas_df, input_dtypes, told, self.fetched_span_unit)
        function_ref = cloudpickle.loads(func)
        if __MARLIX_ORDER_COLUMN_NAME__ in pandas_df.columns:
            pandas_df = pandas_df.drop(columns=__MARLIX_ORDER_COLUMN_NAME__)
        # The function sees the input's own row labels, so a result of the input's length keeps
        # them, as pandas' apply does; a reduction is labelled by the column names.
        if __MARLIX_ROW_LABELS_COLUMN_NAME__ in pandas_df.columns:
            labels = _row_labels(pandas_df, [__MARLIX_ROW_LABELS_COLUMN_NAME__])
            if row_labels is not None:
                name, dtype = row_labels
                if _same_kind_of_number(labels.dtype, dtype) or not len(labels):
                    # Labels read back from a narrower database column have the width the
                    # frame's labels have, and no labels the dtype the frame's have.
                    labels = labels.astype(dtype)
                labels = labels.rename(name)
            pandas_df = pandas_df.drop(columns=__MARLIX_ROW_LABELS_COLUMN_NAME__).set_axis(labels, axis=0)
        for name in pandas_df.columns:
            if is_object_dtype(pandas_df[name]):
                pandas_df[name] = _nan_to_none(pandas_df[name])
        for name in told:
            # A NULL the plan made (a join's row without a partner) is NaN beside the text's own
            # None, as pandas shows it.
            column = pandas_df[name]
            pandas_df[name] = column.where(~(column.isna().to_numpy() & made_rows[name]), np.nan)
        if column_labels is not None:
            pandas_df = pandas_df.set_axis(column_labels, axis=1)
        result = pandas_df.apply(function_ref)
        as_frame = result if isinstance(result, pandas.DataFrame) else result.to_frame()
        _refuse_values_of_several_kinds(as_frame)
        _refuse_decimals_not_carried(as_frame)
        return result

    def upload_column_wise_result(
        self, result, table_name, output_column_names, row_labels_column_name, row_label_column_type
    ):
        """Uploads a column-wise function's result (from `run_column_wise_function`) as the
        table `table_name`, its row labels in `row_labels_column_name` and its columns named
        `output_column_names`, and returns the read of it."""
        _refuse_nan_apart_from_missing(result)
        table_df = result if isinstance(result, pandas.DataFrame) else result.to_frame()
        table_df = table_df.rename_axis(None).reset_index()
        table_df.columns = [row_labels_column_name, *output_column_names]
        labels = table_df[row_labels_column_name]
        if row_label_column_type is not None and _same_kind_of_number(labels.dtype, row_label_column_type):
            # Labels read back from a narrower database column keep the width pandas gives them.
            table_df[row_labels_column_name] = labels.astype(row_label_column_type)
        # The read below takes the order column from the table: it is written here, in the
        # result's row order, whatever the engine's upload adds.
        table_df[__MARLIX_ORDER_COLUMN_NAME__] = np.arange(len(table_df), dtype=np.int64)
        table_name = self.materialize_pandas_dataframe_as_table(table_name, table_df, None)
        self._result_cache.note_own_table(table_name)
        return self._dialect.generate_read_sp_temp_table(table_name, output_column_names, row_labels_column_name)
