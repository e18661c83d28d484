"""The comparison, logical and arithmetic operators, all made by one factory.

Each operator hands its SQL infix text and operand to the lazy frame; the query tree's
binary expressions turn the infix text into SQL with pandas' type rules.
"""

from pandas.core.dtypes.common import is_scalar

from marlix.core.error_codes import MarlixError, make_exception


def _binary_op(sql_infix, self_on_right=False):
    def new_func(self, other):
        return self.__constructor__(self._dataframe.binary_op_with_scalar(sql_infix, other, self_on_right))

    def op(self, other, broadcast=False, axis=None, level=None, sort_columns=True, **kwargs):
        if is_scalar(other):
            return new_func(self, other)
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
