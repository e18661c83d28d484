"""Element-wise maps and reductions of the query compiler: missing-value tests, inversion,
any/all, and the reductions and describe to come."""

import numpy as np
import pandas
from modin.core.dataframe.base.dataframe.utils import Axis
from pandas.api.types import is_bool_dtype, is_categorical_dtype, is_integer_dtype

from marlix.core.common import MAP_FUNCTION, REDUCE_FUNCTION, MapFunction, holds_booleans_as_objects
from marlix.core.dataframe.combining import has_rows
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_compiler.casting import _generalize_types

# The label under which a reduction across each row records the dtype of its one result
# column. It differs on purpose from the column label `__MARLIX_REDUCED_COLUMN_NAME__`.
_unnamed_column_ = "__REDUCED__"


def _cast_to_int_if_needed(qc):
    """`qc` with its boolean columns cast to integers, so that sums and products count true
    values; `qc` itself when it has no boolean column."""
    types = _generalize_types(list(qc.dtypes))
    local = pandas.DataFrame(
        list(zip(types, list(qc.columns))), index=pandas.RangeIndex(len(qc.columns)), columns=["column_type", "column"]
    )
    bool_cols = list(local.query("column_type == 'bool'")["column"]) if len(local) else []
    if bool_cols:
        return qc.astype({label: int for label in bool_cols})
    return qc


def _refuse_option(function_name, option, value):
    raise make_exception(
        NotImplementedError,
        MarlixError.ANY_ALL_OPTION_NOT_IMPLEMENTED,
        f"{function_name}() with {option}={value!r} has not been implemented yet",
    )


class MapReduceMixin:
    # --- missing-value tests and inversion -----------------------------------------------

    def isna(self):
        # A cell is missing when the database holds no value in it.
        return self.__constructor__(self._dataframe.map(MapFunction(MAP_FUNCTION.ISNA, ["{0}"], np.dtype(bool))))

    def notna(self):
        return self.__constructor__(self._dataframe.map(MapFunction(MAP_FUNCTION.NOTNA, ["{0}"], np.dtype(bool))))

    def negative(self):
        """Every value with its sign changed: each column times -1 in the database."""
        for label, dtype in zip(self.columns, self.dtypes):
            if holds_booleans_as_objects(dtype):
                # pandas negates Python's booleans and raises at a missing one.
                raise make_exception(
                    TypeError, MarlixError.BINARY_OP_INVALID_TYPES, "bad operand type for unary -: 'NoneType'"
                )
            if is_bool_dtype(dtype):
                # NumPy refuses to negate truth values, and so does pandas.
                raise make_exception(
                    TypeError,
                    MarlixError.BINARY_OP_INVALID_TYPES,
                    "The numpy boolean negative, the `-` operator, is not supported, "
                    "use the `~` operator or the logical_not function instead.",
                )
        unsigned = [label for label, dtype in zip(self.columns, self.dtypes) if getattr(dtype, "kind", None) == "u"]
        if not unsigned:
            return self.mul(-1)
        # Unsigned whole numbers wrap around, keeping their dtype: -x is 2**bits - x, 0 for 0.
        negated = self
        for label, dtype in zip(self.columns, self.dtypes):
            column = self.getitem_column_array([label])
            if label not in unsigned:
                negated = negated.setitem(0, label, column.mul(-1))
                continue
            if dtype.itemsize == 8:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.NEGATIVE_OF_UINT64_NOT_IMPLEMENTED,
                    f"The negative of {dtype} values has not been implemented yet",
                )
            modulus = 1 << (8 * dtype.itemsize)
            negated = negated.setitem(0, label, column.rsub(modulus).mod(modulus).astype({label: dtype}))
        return negated

    # --- monotonicity ------------------------------------------------------------------

    def is_monotonic_increasing(self):
        """One row, one boolean: whether the one column never decreases along the rows (a
        missing value makes it not); Modin reads the answer from it."""
        return self.__constructor__(self._compared_for_monotonicity()._dataframe.is_monotonic_increasing())

    def is_monotonic_decreasing(self):
        return self.__constructor__(self._compared_for_monotonicity()._dataframe.is_monotonic_decreasing())

    def _compared_for_monotonicity(self):
        # pandas orders categories by their codes, ordered or not, a missing one as -1.
        return self.cat_codes() if is_categorical_dtype(self.dtypes.iloc[0]) else self

    def invert(self):
        # pandas inverts booleans and integers. An object column's answer depends on its values
        # (booleans give -2 and -1, a missing value raises), which the database does not show.
        for dtype in self.dtypes:
            if not (is_integer_dtype(dtype) or is_bool_dtype(dtype)):
                raise make_exception(
                    TypeError, MarlixError.INVERT_BAD_OPERAND_TYPE, f"bad operand type for unary ~: '{dtype}'"
                )
        return self.__constructor__(self._dataframe.invert())

    # --- reductions ---------------------------------------------------------------------

    def _logical_reduction(self, function_name, function, kwargs):
        axis = kwargs.get("axis", 0)
        if not kwargs.get("skipna", True):
            # With the missing values counted, pandas takes NaN and NaT as true and None as
            # false; the database holds all of them as one missing value.
            _refuse_option(function_name, "skipna", False)
        if kwargs.get("bool_only"):
            _refuse_option(function_name, "bool_only", kwargs["bool_only"])
        if axis not in (0, 1):
            _refuse_option(function_name, "axis", axis)
        categories = any(is_categorical_dtype(dtype) for dtype in self.dtypes)
        # pandas combines no truth of categories down a column. Across the rows it does, as
        # objects, unless every column holds the same categories (it keeps them) or there
        # are no rows (it reduces down the columns then): one probe, for categories only.
        if categories and (axis == 0 or len(set(self.dtypes)) == 1 or not has_rows(self._dataframe)):
            raise make_exception(
                TypeError,
                MarlixError.CATEGORICAL_REDUCTION_NOT_SUPPORTED,
                f"'Categorical' with dtype category does not support reduction '{function_name}'",
            )
        # pandas' string dtype takes no truth either, on the same terms: across the rows,
        # beside other dtypes and with rows, pandas combines the values as objects.
        strings = any(isinstance(dtype, pandas.StringDtype) for dtype in self.dtypes)
        if strings and (axis == 0 or len(set(self.dtypes)) == 1 or not has_rows(self._dataframe)):
            raise make_exception(
                TypeError,
                MarlixError.BINARY_OP_INVALID_TYPES,
                f"Cannot perform reduction '{function_name}' with string dtype",
            )
        if axis == 0:
            # Declared by position, so that every column of a repeated label has its dtype.
            new_dtypes = pandas.Series([np.dtype(bool)] * len(self.columns), index=self.columns, dtype=object)
            return self._reduced_along_columns(self._dataframe.reduce(function, Axis.COL_WISE, new_dtypes), bool)
        # Across each row: the truth of every value, combined as pandas combines them, in
        # one expression over the frame's rows.
        new_dtypes = pandas.Series([np.dtype(bool)], index=[_unnamed_column_], dtype=object)
        return self.__constructor__(self._dataframe.reduce(function, Axis.ROW_WISE, new_dtypes))

    def any(self, **kwargs):
        return self._logical_reduction("any", REDUCE_FUNCTION.LOGICAL_OR, kwargs)

    def all(self, **kwargs):
        return self._logical_reduction("all", REDUCE_FUNCTION.LOGICAL_AND, kwargs)
