"""The comparison, logical and arithmetic operators, all made by one factory.

Each operator hands its SQL infix text and operand to the lazy frame; the query tree's
binary expressions turn the infix text into SQL with pandas' type rules.
"""

import numpy as np
import pandas
from pandas.api.types import is_list_like, is_scalar

from marlix.core.error_codes import MarlixError, make_exception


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


def _binary_op(sql_infix, self_on_right=False):
    def new_func(self, other):
        return self.__constructor__(self._dataframe.binary_op_with_scalar(sql_infix, other, self_on_right))

    def op(self, other, broadcast=False, axis=None, level=None, sort_columns=True, **kwargs):
        if isinstance(other, np.ndarray) and other.ndim == 0:
            other = other.item()
        if is_scalar(other):
            return new_func(self, other)
        if not (is_list_like(other) or hasattr(other, "_dataframe")):
            # An object of the caller's own type answers the operator with its own Python code,
            # which the database cannot run.
            raise make_exception(
                NotImplementedError,
                MarlixError.BINARY_OP_NOT_IMPLEMENTED,
                f"The operator {sql_infix} with an operand of type {type(other).__name__} is not implemented",
            )
        if is_list_like(other):
            operands = _per_column_operands(sql_infix, self.columns, other, axis)
            return self.__constructor__(
                self._dataframe.binary_op_with_scalar(sql_infix, operands, self_on_right, per_column=True)
            )
        right_frame = other._dataframe
        if axis == 0 and len(right_frame.index) == 1:
            join_type = "cross"
        elif axis == 1 and len(right_frame.columns) == 1:
            join_type = "cross"
        else:
            join_type = "outer"
        left_frame = self._dataframe
        if self_on_right:
            # A reflected operator between two frames is the plain one with the frames
            # swapped. A broadcast keeps its single row or column on the right, so it
            # cannot be swapped.
            if join_type != "outer":
                raise make_exception(
                    NotImplementedError,
                    MarlixError.REFLECTED_BINARY_OP_BROADCAST_NOT_IMPLEMENTED,
                    f"The reflected operator {sql_infix!r} with a broadcast operand has not been implemented yet",
                )
            left_frame, right_frame = right_frame, left_frame
        return self.__constructor__(
            left_frame.binary_op(sql_infix, right_frame, join_type=join_type, axis=axis, sort_columns=sort_columns)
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
