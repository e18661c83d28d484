"""`TransposedDBMSDataframe`: a lazy frame seen with rows and columns swapped."""

import numpy as np
import pandas
from modin.core.dataframe.base.dataframe.utils import Axis
from pandas.api.types import (
    is_bool_dtype,
    is_datetime64_any_dtype,
    is_extension_array_dtype,
    is_numeric_dtype,
    is_timedelta64_dtype,
)
from pandas.core.dtypes.cast import find_common_type

from marlix.core.common import __MARLIX_REDUCED_COLUMN_NAME__, holds_booleans_as_objects
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSPositionMapping
from marlix.core.query_tree.binary_predicate import PANDAS_OPERATORS
from marlix.core.row_limit import refuse_rows_above_limit, row_transfer_limit


# Functions that read no order or sum of the values: any kinds of values may meet in one row.
# any and all read each value's truth by its own column's kind.
_KIND_FREE_FUNCTIONS = (
    "COUNT", "COUNT_UNIQUE_INCLUDING_NULL", "COUNT_UNIQUE_EXCLUDING_NULL", "CONSTANT_ZERO", "LOGICAL_AND", "LOGICAL_OR",
)  # fmt: skip


def _kind(dtype):
    if isinstance(dtype, pandas.CategoricalDtype) and dtype.categories is not None:
        # pandas compares categories across a row as the values they are.
        dtype = dtype.categories.dtype
    if is_bool_dtype(dtype) or is_numeric_dtype(dtype) or holds_booleans_as_objects(dtype):
        # Truth values are numbers to pandas, held as objects beside a missing one too.
        return "number"
    return "time" if is_datetime64_any_dtype(dtype) else "other"


def _refuse_mixed_kinds(func, dtypes):
    """Numbers, times and other values compared or added across one row: pandas' TypeError,
    before the database is asked to combine them."""
    if getattr(func, "name", None) not in _KIND_FREE_FUNCTIONS and len({_kind(dtype) for dtype in dtypes}) > 1:
        raise make_exception(
            TypeError, MarlixError.REDUCE_MIXED_KINDS_ACROSS_ROW, "Cannot compare Numeric and Non-Numeric Types"
        )


def _values_dtype(dtypes):
    """The one dtype of a frame's values in pandas: the common type of its columns, except
    that columns of differing dtypes whose common type is an extension one are interleaved as
    objects."""
    common = find_common_type(list(dtypes))
    if is_extension_array_dtype(common) and len(set(dtypes)) > 1:
        return np.dtype(object)
    return common


def transposed_values(frame):
    """`frame` seen transposed as pandas' `T` transposes it: its values as a whole, which are
    objects where columns of differing dtypes have an extension common type (a row taken from
    the frame keeps that type)."""
    view = TransposedDBMSDataframe(frame, infers_times=True)
    if len(frame.columns) and _values_dtype(frame.dtypes) != view._columns_dtype():
        return TransposedDBMSDataframe(frame, _values_dtype(frame.dtypes), infers_times=True)
    return view


def _cast_by_position(frame, dtypes):
    """`frame` with the columns at the positions `dtypes` names cast to those dtypes (its
    labels may repeat)."""
    frame = frame.copy()
    for position, dtype in dtypes.items():
        frame.isetitem(position, frame.iloc[:, position].astype(dtype))
    return frame


class TransposedDBMSDataframe:
    def __init__(self, original_frame: "DBMSDataframe", column_dtype=None, infers_times=False, column_dtypes=None):  # noqa: F821
        self._untransposed_frame = original_frame
        # Each column's own dtype, where columns were taken from a view whose `T` read some
        # as datetimes: pandas keeps the dtypes the whole view's columns had.
        self._column_dtypes = None if column_dtypes is None else list(column_dtypes)
        # The dtype of the view's columns where rows were taken from a wider view: pandas keeps
        # the dtype the whole view had (object for mixed columns), not the common type of the
        # rows that remain.
        self._column_dtype = column_dtype
        # Whether the view is pandas' `T` of the whole frame, which reads a column of objects
        # holding only datetimes and missing values as datetimes (a NaN among them becomes NaT).
        # A row taken from a frame, or rows taken from the view, keep each value as it is.
        self._infers_times = infers_times
        self._inferred_dtypes = None

    def _columns_dtype(self):
        if self._column_dtype is not None:
            return self._column_dtype
        frame = self._untransposed_frame
        # No columns to transpose make columns of floats, as pandas makes them.
        return find_common_type(list(frame.dtypes)) if len(frame.columns) else np.dtype("float64")

    def dtypes_transposed_back(self):
        """The dtype of each of the frame's columns once the view is transposed again: pandas
        transposes the view's values, all of one dtype, and reads back as datetimes and
        timedeltas only the columns of them that became objects."""
        frame = self._untransposed_frame
        target = self._columns_dtype()
        if target != np.dtype(object):
            return [target] * len(frame.columns)
        return [
            dtype if is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype) else target for dtype in frame.dtypes
        ]

    @property
    def columns(self):
        return self._untransposed_frame.index

    @property
    def index(self):
        return self._untransposed_frame.columns

    @property
    def dtypes(self):
        """One dtype for every column of the view: the common type of the frame's columns."""
        frame = self._untransposed_frame
        row_labels = frame.index
        if len(row_labels) == 0:
            return pandas.Series(dtype=object, index=row_labels._to_pandas())
        if self._column_dtypes is not None:
            return pandas.Series(self._column_dtypes, index=row_labels._to_pandas(), dtype=object)
        if self._infers_datetimes() and len(row_labels) <= row_transfer_limit():
            # (A view of more columns than the row-transfer limit is never fetched whole.)
            if self._inferred_dtypes is None:
                self._inferred_dtypes = list(self.to_pandas().dtypes)
            return pandas.Series(self._inferred_dtypes, index=row_labels._to_pandas(), dtype=object)
        return pandas.Series([self._columns_dtype()] * len(row_labels), index=row_labels._to_pandas(), dtype=object)

    def _infers_datetimes(self):
        """Whether pandas' `T` may read some of the view's columns of objects as datetimes:
        those of a row holding datetimes (or NaT) and only missing values beside them, which
        only the values tell, so the view's dtypes are those of the fetched view."""
        return (
            self._infers_times
            and self._columns_dtype() == np.dtype(object)
            and any(is_datetime64_any_dtype(dtype) for dtype in self._untransposed_frame.dtypes)
        )

    def _column_types_list(self):
        return self.dtypes.tolist()

    def __getattr__(self, name):
        # Only names the view does not define arrive here.
        if name == "_untransposed_frame":
            raise make_exception(AttributeError, MarlixError.OBJECT_HAS_NO_ATTRIBUTE, name)
        try:
            value = getattr(self._untransposed_frame, name)
        except AttributeError:
            raise make_exception(
                AttributeError,
                MarlixError.TRANSPOSED_DATAFRAME_ATTRIBUTE_NOT_FOUND,
                f"Transposed dataframe has no attribute {name}.",
            ) from None
        if callable(value):
            raise make_exception(
                NotImplementedError,
                MarlixError.TRANSPOSED_METHOD_NOT_IMPLEMENTED,
                f"Method {name} not implemented for transposed dataframes",
            )
        return value

    def _view_of(self, frame):
        """`frame` seen transposed, its columns of this view's dtype."""
        return TransposedDBMSDataframe(frame, self._column_dtype, self._infers_times, self._column_dtypes)

    def copy(self):
        # The view of a copy: naming either view's labels leaves the other's as they are.
        return self._view_of(self._untransposed_frame.copy())

    def rename(self, new_row_labels=None, new_row_labels_names=None, new_col_labels=None, new_col_labels_name=None):
        """New column labels of the view: new row labels of the frame. A Series that a
        reduction made is such a view, and its name is its column label."""
        if new_row_labels_names is not None and len(new_row_labels_names) != 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.TRANSPOSED_RENAME_MULTIPLE_ROW_LABELS_NAMES_NOT_IMPLEMENTED,
                f"Cannot rename transposed frame row labels to {new_row_labels_names}",
            )
        if new_col_labels is None and new_row_labels is not None:
            # The view's row labels are the frame's column labels.
            return self._view_of(
                self._untransposed_frame.rename(
                    new_col_labels=new_row_labels,
                    new_col_labels_name=None if new_row_labels_names is None else new_row_labels_names[0],
                )
            )
        if new_col_labels is None or new_row_labels is not None or new_row_labels_names is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.TRANSPOSED_METHOD_NOT_IMPLEMENTED,
                "Method rename not implemented for transposed dataframes",
            )
        frame = self._untransposed_frame
        row_labels = frame.index
        if isinstance(row_labels, DBMSPositionMapping):
            frame = frame._with_order_values_known()
            row_labels = frame.index
            # Labels held in memory are replaced there; the plan stays as it is.
            labels = pandas.Index(list(new_col_labels), name=new_col_labels_name)
            renamed = frame.__constructor__(
                query_tree=frame._query_tree,
                new_column_labels=frame.columns,
                new_row_labels=DBMSPositionMapping(row_labels.position_map, True, labels),
                new_dtypes=frame.dtypes,
                new_row_positions=frame._row_positions_cache,
            )
            return self._view_of(renamed)
        return self._view_of(frame.rename(new_row_labels=new_col_labels))

    def mask(self, row_labels=None, row_positions=None, col_labels=None, col_positions=None):
        # The view's rows are the frame's columns, which the frame selects by lists: a slice
        # of them is turned into the positions it covers.
        columns = self._untransposed_frame.columns
        if isinstance(row_labels, slice):
            row_labels, row_positions = None, columns.slice_indexer(row_labels.start, row_labels.stop, row_labels.step)
        if isinstance(row_positions, slice):
            row_positions = list(range(len(columns)))[row_positions]
        column_dtypes = None
        if self._column_dtypes is not None or self._infers_datetimes():
            # The columns taken keep the dtypes they had in this view.
            dtypes = self.dtypes
            if col_labels is not None:
                dtypes = dtypes.iloc[pandas.Index(dtypes.index).get_indexer_for(list(col_labels))]
            elif col_positions is not None:
                dtypes = dtypes.iloc[col_positions]
            column_dtypes = list(dtypes)
        masked = self._untransposed_frame.mask(
            row_labels=col_labels, row_positions=col_positions, col_labels=row_labels, col_positions=row_positions
        )
        return TransposedDBMSDataframe(masked, self._columns_dtype(), column_dtypes=column_dtypes)

    def binary_op_with_scalar(self, sql_infix, other, self_on_right, per_column=False):
        try:
            result = self._untransposed_frame.binary_op_with_scalar(sql_infix, other, self_on_right, per_column)
        except TypeError as error:
            if self._columns_dtype() != np.dtype("O") or f"[MARLIX-{MarlixError.BINARY_OP_INVALID_TYPES.value}]" not in str(error):
                raise
            # A view of values of several kinds holds objects, which pandas combines one by
            # one: a missing value gives a missing value, a present one raises; the values
            # would decide.
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_NOT_IMPLEMENTED,
                f"{str(error).rsplit(' [MARLIX-', 1)[0]} among objects, which may be missing, is not implemented yet",
            ) from None
        if len(self._untransposed_frame.columns) or per_column or sql_infix not in PANDAS_OPERATORS:
            return result.transpose()
        # A view without rows: the dtype pandas gives its values combined with the scalar.
        empty = pandas.Series([], dtype=self._columns_dtype())
        operands = (other, empty) if self_on_right else (empty, other)
        try:
            dtype = PANDAS_OPERATORS[sql_infix](*operands).dtype
        except Exception:  # noqa: BLE001 - pandas refusing the pair leaves the plan's own dtype
            return result.transpose()
        return TransposedDBMSDataframe(result, dtype)

    def binary_op(self, op, right_frame, join_type="outer", axis=None, sort_columns=True):
        if not sort_columns:
            raise make_exception(
                NotImplementedError,
                MarlixError.TRANSPOSED_BINARY_OP_SORT_COLUMNS_FALSE_NOT_IMPLEMENTED,
                "Cannot perform binary operation on transposed frame with sort_columns=False",
            )
        return self._untransposed_frame.binary_op(
            op, right_frame.transpose(), join_type, axis, sort_columns=True
        ).transpose()

    def from_labels(self, drop):
        """The view's row labels dropped: positions 0 to n-1 in their place, as integers."""
        if not drop:
            raise make_exception(
                NotImplementedError,
                MarlixError.TRANSPOSED_FROM_LABELS_DROP_FALSE_NOT_IMPLEMENTED,
                "Cannot reset index on transposed frame with drop=False",
            )
        frame = self._untransposed_frame
        return self._view_of(frame.rename(new_col_labels=pandas.RangeIndex(len(frame.columns))))

    def pushdown_df_names_to_query_tree(self):
        return self._view_of(self._untransposed_frame.pushdown_df_names_to_query_tree())

    def to_pandas(self, enforce_row_limit=True):
        fetched = self._untransposed_frame.to_pandas(enforce_row_limit)
        if enforce_row_limit:
            # The frame's rows are the view's columns: a cut would drop columns, not rows.
            refuse_rows_above_limit(len(fetched), "Transposing")
        if self._columns_dtype() == np.dtype(object) and any(dtype != np.dtype(object) for dtype in fetched.dtypes):
            # Values of a view of objects keep each its own kind: transposed as they are, whole
            # numbers beside floats would become floats first.
            fetched = fetched.astype(object)
        if self._infers_times or any(dtype != np.dtype(object) for dtype in fetched.dtypes):
            result = fetched.T
        else:
            result = pandas.DataFrame(
                fetched.to_numpy(dtype=object).T, index=fetched.columns, columns=fetched.index, dtype=object
            )
        # pandas transposes columns of differing nullable dtypes as objects; a row taken from
        # the frame holds their common type. Columns pandas' `T` reads as datetimes stay so.
        kept = (is_datetime64_any_dtype,) if self._infers_datetimes() else ()
        declared = self._column_dtypes or [self._columns_dtype()] * len(result.columns)
        changed = {
            position: wanted
            for position, (dtype, wanted) in enumerate(zip(result.dtypes, declared))
            if dtype != wanted and not any(test(dtype) for test in kept)
        }
        if changed:
            same = len(changed) == len(result.columns) and len(set(changed.values())) == 1
            result = result.astype(declared[0]) if same else _cast_by_position(result, changed)
        return result

    def transpose(self):
        return self._untransposed_frame

    def reduce(self, func, axis, dtypes=None, percentile=None, params_list=None):
        """One value per row (`Axis.ROW_WISE`) or per column of the view: the untransposed
        frame reduced along the other axis, seen transposed."""
        frame = self._untransposed_frame
        if axis is Axis.ROW_WISE:
            assert len(dtypes) == 1, "dtypes must be a single dtype for row-wise reduce"
            labels = self.index
            if hasattr(labels, "_to_pandas"):
                labels = labels._to_pandas()
            new_dtypes = pandas.Series([dtypes.iloc[0]] * len(frame.columns), index=labels, dtype=object)
            result = frame.reduce(func, Axis.COL_WISE, new_dtypes, percentile, params_list)
        else:
            if getattr(func, "name", None) in ("COV", "CORR"):
                # A statistic of pairs of columns has no form across the frame's rows.
                raise make_exception(
                    NotImplementedError,
                    MarlixError.TRANSPOSED_METHOD_NOT_IMPLEMENTED,
                    f"{func.name.lower()}() of a transposed frame is not implemented yet",
                )
            _refuse_mixed_kinds(func, frame.dtypes)
            # The view has no columns when the frame has no rows: pandas reduces nothing
            # to float64.
            common = find_common_type(list(dtypes)) if len(dtypes) else np.dtype("float64")
            new_dtypes = pandas.Series([common], index=[__MARLIX_REDUCED_COLUMN_NAME__], dtype=object)
            if percentile is not None:
                # A row's quantile takes its fraction among the options, as across any row.
                params_list, percentile = {**(params_list or {}), "percentile": percentile}, None
            result = frame.reduce(func, Axis.ROW_WISE, new_dtypes, percentile, params_list)
        return result.transpose()
