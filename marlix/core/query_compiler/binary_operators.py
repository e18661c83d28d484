"""The comparison, logical and arithmetic operators, all made by one factory.

Each operator hands its SQL infix text and operand to the lazy frame; the query tree's
binary expressions turn the infix text into SQL with pandas' type rules.
"""

import numpy as np
import pandas
from pandas.api.types import is_integer_dtype, is_list_like, is_number, is_scalar

from marlix.core.common import __MARLIX_REDUCED_COLUMN_NAME__, refuse_values_of_several_kinds
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.binary_operators import dot_product_type, with_blanks
from marlix.core.query_tree.binary_predicate import is_nullable_dtype


def _per_column_operands(sql_infix, columns, other, axis):
    """The one value a list-like `other` gives each column, as pandas pairs them: a list, tuple,
    1-D array or Index by position along the columns, a dict by column label (a label it lacks
    is NaN), a pandas Series whose labels are the columns. The values take the one dtype pandas
    gives them together, so `[1, 2.5]` adds floats to an integer column as pandas does."""
    along_columns = axis in (1, "columns")
    if along_columns and isinstance(other, pandas.Series) and other.index.equals(columns):
        values = other
    elif along_columns and isinstance(other, dict) and len(other) == len(columns):
        values = pandas.Series(other, index=columns, dtype=None if other else object)
    elif (
        along_columns
        and not isinstance(other, (pandas.Series, pandas.DataFrame, set, frozenset))
        and np.ndim(other) == 1
        and len(other) == len(columns)
    ):
        values = pandas.Series(other.to_numpy() if isinstance(other, pandas.Index) else other, index=columns)
    else:
        # Pairing the values with rows needs the rows' positions or labels, which stay in the
        # database; a Series labelled otherwise is aligned by a union of labels.
        raise make_exception(
            NotImplementedError,
            MarlixError.BINARY_OP_NOT_IMPLEMENTED,
            f"The operator {sql_infix} with a {type(other).__name__} operand is implemented only "
            "along the columns, one value for each column",
        )
    operands = list(values.to_numpy())
    if not all(is_scalar(value) for value in operands):
        raise make_exception(
            NotImplementedError,
            MarlixError.BINARY_OP_NOT_IMPLEMENTED,
            f"The operator {sql_infix} with a {type(other).__name__} operand holding collections is not implemented yet",
        )
    return operands


def _matrix_value_types(frame):
    """The dtypes whose common one NumPy reads a matrix operand's values in: a transposed
    view's values are of its columns' one dtype, a frame of no columns holds floats."""
    from marlix.core.dataframe import TransposedDBMSDataframe

    if isinstance(frame, TransposedDBMSDataframe):
        return [frame._columns_dtype()]
    return list(frame.dtypes) or [np.dtype("float64")]


def _compared_labels(columns, compared, result_names):
    """The column labels of a comparison: each compared column's label (all its levels) over
    the result names, the levels keeping their names."""
    names = [*columns.names, None]
    if compared:
        levels = columns.nlevels
        return pandas.MultiIndex.from_tuples(
            [(*(columns[p] if levels > 1 else (columns[p],)), name) for p in compared for name in result_names], names=names
        )
    if isinstance(columns, pandas.MultiIndex):
        # pandas keeps the levels' values where it drops every column.
        return pandas.MultiIndex(levels=[*columns.levels, list(result_names)], codes=[[]] * len(names), names=names)
    return pandas.MultiIndex.from_product([columns[:0], list(result_names)], names=names)


def _as_labels(row_labels):
    """Row labels as a pandas index (levels kept), read from the database when held there."""
    return row_labels if isinstance(row_labels, pandas.Index) else row_labels._to_pandas()


def _refuse_option(sql_infix, message):
    raise make_exception(NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED, f"The operator {sql_infix}: {message}")


def _holds_cell_arrays(frame):
    """Whether `frame` holds a group's arrays of distinct values in its cells."""
    return bool(vars(frame).get("_cell_array_dtypes")) if frame is not None and hasattr(frame, "__dict__") else False


def _aligned_as_objects(sql_infix, frame, right):
    """Whether pandas combines two series of integers by a logical operator as objects: it
    aligns series whose labels differ so (see `combining_series_logically`), and the truth of
    each result is the answer. Labels not known to be the same are compared (one read each)."""
    from marlix.core.query_compiler.frontend_series import combining_series_logically

    if sql_infix not in ("&", "|", "^") or not combining_series_logically():
        return False
    if len(frame.columns) != 1 or len(right.columns) != 1:
        return False
    dtypes = [frame._column_types_list()[0], right._column_types_list()[0]]
    # Integers (NumPy's or pandas' nullable ones) or pandas' nullable booleans, both alike:
    # pandas.NA among the objects reads as a missing value does.
    integers = all((isinstance(dtype, np.dtype) or is_nullable_dtype(dtype)) and is_integer_dtype(dtype) for dtype in dtypes)
    if not (integers or all(isinstance(dtype, pandas.BooleanDtype) for dtype in dtypes)):
        return False
    return not (frame._pairs_row_for_row(right) or frame.index.equals(right.index))


def _refuse_fill_not_held(fill_value, operands):
    """pandas' TypeError where an operand's column of a nullable dtype would take `fill_value`,
    which that dtype does not hold as it is, into a missing value. pandas checks the value only
    where the column holds a missing value: one probe, reading up to the first, tells."""
    from marlix.core.query_compiler.missing_values import fill_not_held

    if fill_value is None or pandas.isna(fill_value):
        return
    for operand in operands:
        if not isinstance(operand, type(operands[0])):
            continue
        for position, dtype in enumerate(operand.dtypes):
            message = fill_not_held(dtype, fill_value)
            if message and operand._column_holds_missing(position):
                raise make_exception(TypeError, MarlixError.MISSING_VALUES_ARGUMENT_INVALID, message)


_FLOAT32 = np.dtype("float32")


def _float32_widened_by_zero_division(operand, sql_infix, scalar, reflected):
    """The labels of `operand`'s float32 columns that pandas makes float64 by a floor division
    with `scalar`: where the divisor is zero and meets a value (x // 0 is inf, 0 // 0 NaN),
    pandas sets those results in float64, for NumPy's whole block of float32 columns. One
    probe tells whether a row meets the zero."""
    from marlix.core.dataframe import TransposedDBMSDataframe

    frame = operand._dataframe
    if sql_infix != "//" or not is_number(scalar) or isinstance(frame, TransposedDBMSDataframe):
        return []
    positions = [p for p, dtype in enumerate(operand.dtypes) if isinstance(dtype, np.dtype) and dtype == _FLOAT32]
    if not positions or pandas.isna(scalar) or (not reflected and scalar != 0):
        return []
    conn, root = frame._query_tree._conn, frame._query_tree.get_root()
    names = [conn.format_name(frame.database_columns[p]) for p in positions]
    if reflected:
        meeting = [f"{name} = 0" for name in names]
    else:
        meeting = [f"NOT ({conn.generate_is_missing(conn.generate_nan_as_missing(name, _FLOAT32))})" for name in names]
    if not conn.has_rows_meeting(root, " OR ".join(meeting)):
        return []
    return [operand.columns[p] for p in positions]


def _binary_op(sql_infix, self_on_right=False):
    def new_func(self, other):
        return self.__constructor__(self._dataframe.binary_op_with_scalar(sql_infix, other, self_on_right))

    def op(self, other, broadcast=False, axis=None, level=None, fill_value=None, **kwargs):
        from marlix.core.dataframe import TransposedDBMSDataframe

        # Modin's hints: the result's dtypes are the plan's own.
        kwargs.pop("sort_columns", None)
        kwargs.pop("dtypes", None)
        if kwargs:
            _refuse_option(sql_infix, f"the options {sorted(kwargs)} are not implemented")
        if level is not None:
            _refuse_option(sql_infix, "level is not implemented")
        if isinstance(other, np.ndarray) and other.ndim == 0:
            other = other.item()
        frame = self._dataframe
        if _holds_cell_arrays(frame) or _holds_cell_arrays(getattr(other, "_dataframe", None)):
            # pandas meets each array (a group's distinct values) as a whole, and raises
            # where one holds more than one value.
            _refuse_option(sql_infix, "an operand of arrays of a group's distinct values is not implemented")
        if fill_value is not None and not is_scalar(fill_value):
            _refuse_option(sql_infix, "fill_value must be a scalar")
        if fill_value is not None and isinstance(frame, TransposedDBMSDataframe):
            _refuse_option(sql_infix, "fill_value with a series made by a reduction is not implemented")
        _refuse_fill_not_held(fill_value, [self] if is_scalar(other) else [self, other])
        if is_scalar(other):
            if fill_value is not None and not pandas.isna(fill_value):
                # pandas fills the frame's missing values before it meets a scalar.
                frame = frame._filled_with(fill_value)
            result = self.__constructor__(frame.binary_op_with_scalar(sql_infix, other, self_on_right))
            widened = _float32_widened_by_zero_division(self, sql_infix, other, self_on_right)
            return result.astype({label: np.dtype("float64") for label in widened}) if widened else result
        if not (is_list_like(other) or hasattr(other, "_dataframe")):
            # An object of the caller's own type answers the operator with its own Python code,
            # which the database cannot run.
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_NOT_IMPLEMENTED,
                f"The operator {sql_infix} with an operand of type {type(other).__name__} is not implemented",
            )
        if is_list_like(other):
            if fill_value is not None:
                _refuse_option(sql_infix, "fill_value with a list-like operand is not implemented")
            operands = _per_column_operands(sql_infix, self.columns, other, axis)
            return self.__constructor__(frame.binary_op_with_scalar(sql_infix, operands, self_on_right, per_column=True))
        right = other._dataframe
        if fill_value is not None and broadcast:
            # pandas itself refuses a fill value between a frame and a series.
            raise make_exception(
                NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED, f"fill_value {fill_value} not supported."
            )
        if fill_value is not None and pandas.isna(fill_value):
            fill_value = None
        if (
            isinstance(frame, TransposedDBMSDataframe)
            and isinstance(right, TransposedDBMSDataframe)
            and not broadcast
            and sql_infix not in ("&", "|", "^")
        ):
            untransposed, right_untransposed = frame.transpose(), right.transpose()
            if len(untransposed.index) != 1 or len(right_untransposed.index) != 1:
                # Two transposed frames (`df.T == df.T`): they pair as the frames they show do,
                # the views' columns being the frames' rows and their rows the frames' columns.
                return self.__constructor__(
                    untransposed.binary_op(sql_infix, right_untransposed, reflected=self_on_right).transpose()
                )
            # Two series made by reductions (`df.sum() + df.mean()`): one row of values each,
            # whose labels are columns. They pair as those rows do, label by label.
            # They pair as the one row of the left's frame meets the right's row (a comparison
            # method aligns them as arithmetic does; the operators refuse other labels first).
            return self.__constructor__(untransposed.binary_op(sql_infix, right, reflected=self_on_right).transpose())
        if isinstance(frame, TransposedDBMSDataframe):
            _refuse_option(sql_infix, "a series made by a reduction as the left operand is not implemented")
        right_for_every_column = False
        if broadcast and axis in (1, "columns"):
            # A series along the columns: its labels pair with the frame's columns.
            if not isinstance(right, TransposedDBMSDataframe):
                _refuse_option(sql_infix, "a series of this engine along the columns is implemented only for a row or a reduction")
        elif broadcast:
            # A series along the rows meets every column, row label by row label.
            if isinstance(right, TransposedDBMSDataframe):
                _refuse_option(sql_infix, "a series made by a reduction along the rows is not implemented")
            right_for_every_column = True
        elif isinstance(right, TransposedDBMSDataframe):
            _refuse_option(sql_infix, "a series made by a reduction as the right operand is not implemented")
        elif axis in (0, "index") and len(frame.columns) == 1 and len(right.columns) == 1:
            # Two series: their one columns pair whatever their labels; Modin names the result.
            right_for_every_column = True
        # Only a logical operator of two series may take them as objects.
        as_objects = {"as_objects": True} if not broadcast and _aligned_as_objects(sql_infix, frame, right) else {}
        return self.__constructor__(
            frame.binary_op(
                sql_infix,
                right,
                reflected=self_on_right,
                fill_value=fill_value,
                right_for_every_column=right_for_every_column,
                **as_objects,
            )
        )

    return op


class BinaryOperatorsMixin:
    # Null-safe equality, for the engine's own label tests; not a Modin operator.
    _equal_null = _binary_op("equal_null")
    eq = _binary_op("==")
    lt = _binary_op("<")
    le = _binary_op("<=")
    gt = _binary_op(">")
    ge = _binary_op(">=")
    ne = _binary_op("!=")
    __and__ = _binary_op("&")
    __rand__ = _binary_op("&")
    __or__ = _binary_op("|")
    __ror__ = _binary_op("|")
    __xor__ = _binary_op("^")
    __rxor__ = _binary_op("^")
    add = _binary_op("+")
    radd = _binary_op("+", True)
    truediv = _binary_op("/")
    rtruediv = _binary_op("/", True)
    floordiv = _binary_op("//")
    rfloordiv = _binary_op("//", True)
    mod = _binary_op("%")
    rmod = _binary_op("%", True)
    sub = _binary_op("-")
    rsub = _binary_op("-", True)
    mul = _binary_op("*")
    rmul = _binary_op("*")
    pow = _binary_op("**")
    rpow = _binary_op("**", True)

    def align(self, other, join="outer", axis=None, level=None, copy=None, fill_value=None, method=None,
              limit=None, fill_axis=0, broadcast_axis=None, one_column=False):  # fmt: skip
        """pandas' `align` of two frames, or of two series (`one_column`), of this engine: both
        over the union of their labels as arithmetic aligns them, each side's missing values
        then filled with `fill_value` where one is given. Another join gives the same where the
        two hold the same labels."""
        from marlix.core.dataframe import TransposedDBMSDataframe

        def refuse(message):
            raise make_exception(NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED, f"align() {message}")

        for option, value, default in (("level", level, None), ("method", method, None), ("limit", limit, None),
                                       ("fill_axis", fill_axis, 0), ("broadcast_axis", broadcast_axis, None)):  # fmt: skip
            if value is not default and value != default:
                refuse(f"with {option}={value!r} is not implemented yet")
        if axis not in ((None, 0, "index") if one_column else (None,)):
            refuse(f"with axis={axis!r} is not implemented yet")
        if join not in ("outer", "inner", "left", "right"):
            raise make_exception(ValueError, MarlixError.BINARY_OP_NOT_IMPLEMENTED, f"do not recognize join method {join}")
        left, right = self._dataframe, other._dataframe
        if isinstance(left, TransposedDBMSDataframe) or isinstance(right, TransposedDBMSDataframe):
            refuse("of a series made by a reduction is not implemented yet")
        same = left._pairs_row_for_row(right) and (one_column or left.columns.equals(right.columns))
        if join != "outer" and not same:
            # pandas keeps one side's labels, or those both hold, in an order of their own.
            refuse(f"with join={join!r} of other labels than the same ones is not implemented yet")
        filled = fill_value is not None and not pandas.isna(fill_value)
        if filled and not one_column and (not is_number(fill_value) or isinstance(fill_value, (bool, np.bool_))):
            refuse(f"of frames with the fill value {fill_value!r} is not implemented yet")
        aligned = [
            self.__constructor__(frame)
            for frame in left.aligned_with(right, one_column, fill_value if filled and not one_column else None)
        ]
        if filled and one_column:
            # pandas fills a series' every missing value, its own ones too; a frame's only
            # where it adds a row or a column.
            aligned = [side.fillna(value=fill_value) for side in aligned]
        return tuple(aligned)

    def paired_as_same_rows(self, other, one_column):
        """This frame and `other` (two series where `one_column`) over one plan, where the two
        hold the same row labels in the same order (and, of frames, the same columns): the
        alignment pandas asks of an operation that takes identically-labelled operands."""
        frame, other_frame = self._dataframe, other._dataframe
        if frame._pairs_row_for_row(other_frame):
            return self, other
        if not one_column and not frame.columns.equals(other_frame.columns):
            # pandas aligns the columns, each side's own missing where the other lacks them.
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_NOT_IMPLEMENTED,
                "Pairing two frames of other columns over other rows is not implemented here",
            )
        left, right = frame.aligned_with(other_frame, one_column, same_rows_only=True)
        return self.__constructor__(left), self.__constructor__(right)

    def between(self, left, right, inclusive="both"):
        # As pandas computes it: the masks of the two bounds, and-ed.
        if inclusive not in ("both", "neither", "left", "right"):
            raise make_exception(
                ValueError,
                MarlixError.BETWEEN_INCLUSIVE_NOT_VALID,
                "Inclusive has to be either string of 'both','left', 'right', or 'neither'.",
            )
        lower = (self.ge if inclusive in ("both", "left") else self.gt)(left)
        upper = (self.le if inclusive in ("both", "right") else self.lt)(right)
        return lower.__and__(upper)

    def dot(self, other, squeeze_self=None, squeeze_other=None, **kwargs):
        """The matrix product with another frame or series of this engine. A series on the
        left is a row; the product of a series with a frame is a series along the frame's
        columns (held as the transposed view of one row), and of two series one value."""
        from marlix.core.dataframe import TransposedDBMSDataframe
        from marlix.core.index import DBMSPositionMapping

        if kwargs or not isinstance(other, type(self)):
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_NOT_IMPLEMENTED,
                "The matrix product is implemented only with a frame or series of this engine",
            )
        left_view = isinstance(self._dataframe, TransposedDBMSDataframe)
        right_view = isinstance(other._dataframe, TransposedDBMSDataframe)
        left = self._dataframe.transpose() if left_view else self._dataframe
        right = other._dataframe.transpose() if right_view else other._dataframe
        # The matrices as used: a series on the left is a row, that is its column transposed.
        transposed = left_view != bool(squeeze_self)
        transposed_other = right_view
        left_width = len(left.index) if transposed else len(left.columns)
        right_height = len(right.columns) if transposed_other else len(right.index)
        if left_width != right_height:
            raise make_exception(ValueError, MarlixError.DOT_DIMENSION_MISMATCH, "matrices are not aligned")
        column_labels = _as_labels(right.index) if transposed_other else right.columns
        if squeeze_other:
            column_labels = pandas.Index([__MARLIX_REDUCED_COLUMN_NAME__])
        row_labels = labels = None
        if transposed:
            # A series' product with a frame keeps the series' name.
            labels = left.columns if not squeeze_other or not squeeze_self else pandas.Index([__MARLIX_REDUCED_COLUMN_NAME__])
            row_labels = DBMSPositionMapping(pandas.RangeIndex(len(labels)), True, labels)
        if not len(column_labels) or (transposed and not len(labels)):
            product = self._product_without_cells(left, labels, column_labels, other)
        else:
            product = self.__constructor__(
                left.dot(right, transposed, transposed_other, column_labels, new_row_labels=row_labels)
            )
        if squeeze_self and not squeeze_other:
            # A series along the other frame's columns.
            return product.transpose()
        return product

    def _product_without_cells(self, left, labels, column_labels, other):
        """A matrix product of no columns or, of a transposed left operand, of no rows: no
        value is multiplied. The rows of a left frame read as it is stay in the database,
        taken without a column; rows that are labels in memory (`labels`, a transposed
        operand's columns) make, with the columns, an empty frame of the product's dtype."""
        from marlix.core.io import DBMSIO

        if labels is None:
            product = self.__constructor__(left.mask(col_positions=[]))
            product.columns = column_labels
            return product
        dtype = dot_product_type(_matrix_value_types(self._dataframe), _matrix_value_types(other._dataframe))
        empty = pandas.DataFrame(np.zeros((len(labels), len(column_labels)), dtype=dtype), labels, column_labels)
        return DBMSIO.from_pandas_into(empty, left._query_tree._conn.get_user_connection())

    def compare(
        self, other, align_axis=1, keep_shape=False, keep_equal=False, result_names=("self", "other"), every_column=False
    ):
        """pandas' `compare` of two frames of the same labels: each differing column's values
        side by side under (label, "self") and (label, "other"), blanked where equal unless
        `keep_equal`; only the differing rows and columns unless `keep_shape` (every column,
        differing or not, with `every_column`: a series' compare shows its one column)."""
        from marlix.core.dataframe import TransposedDBMSDataframe

        if not self.columns.equals(other.columns) or not self.index.equals(other.index):
            raise make_exception(
                ValueError, MarlixError.COMPARE_DIFFERENT_LABELS, "Can only compare identically-labeled objects"
            )
        if align_axis not in (1, "columns"):
            raise make_exception(
                NotImplementedError,
                MarlixError.COMPARE_ALIGN_AXIS_NOT_IMPLEMENTED,
                "compare() with align_axis!=1 is not supported yet",
            )
        if not isinstance(result_names, tuple) or result_names != ("self", "other"):
            raise make_exception(
                NotImplementedError,
                MarlixError.COMPARE_RESULT_NAMES_NOT_IMPLEMENTED,
                "compare() with custom `result_names` is not supported yet",
            )
        if isinstance(self._dataframe, TransposedDBMSDataframe) or isinstance(other._dataframe, TransposedDBMSDataframe):
            raise make_exception(
                NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED, "compare() of transposed frames is not implemented"
            )
        # Values of several kinds (a fill of another kind) are held tagged, which pandas
        # compares value by value, each as the kind it is.
        refuse_values_of_several_kinds([*self.dtypes, *other.dtypes], "compare() of")
        if keep_shape or every_column:
            compared = list(range(len(self.columns)))
        else:
            # One row comes back: whether each column holds the same values on both sides.
            same = self._equal_null(other).all().to_pandas().iloc[0].tolist()
            compared = [position for position, equal in enumerate(same) if not equal]
        labels = _compared_labels(self.columns, compared, result_names)
        never_equal = set()
        if not keep_equal:
            # pandas blanks equal values, which turns integers into floats and booleans into
            # objects; a column where no pair is equal (as in frames of no rows) keeps its
            # dtype. One probe over the columns that would change tells.
            widened = [
                position for position in compared
                if any(with_blanks(dtype) != dtype for dtype in (self.dtypes.iloc[position], other.dtypes.iloc[position]))
            ]  # fmt: skip
            if widened:
                pairs = self.take_2d_positional(columns=widened)._equal_null(other.take_2d_positional(columns=widened))
                any_equal = pairs.any().to_pandas().iloc[0].tolist()
                never_equal = {position for position, equal in zip(widened, any_equal) if not equal}
        return self.__constructor__(
            self._dataframe.compare(
                other._dataframe, compared, bool(keep_shape), bool(keep_equal), labels, never_equal=never_equal
            )
        )
