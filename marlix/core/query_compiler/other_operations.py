"""Merge, isin, reindex, melt, shift, apply and the other operations of the query compiler."""

from marlix.core.error_codes import MarlixError, make_exception


class OtherOperationsMixin:
    def _replace_all(self, value):
        """A compiler of the caller's shape in which every cell holds `value`."""
        return self.__constructor__(self._dataframe._replace_all(value))

    def equals(self, other):
        """Cell by cell: True where both frames hold equal values or both a missing one.

        Frames whose column dtypes differ (labels, order or types) are unequal in every
        cell, as pandas' `equals` treats them; that answer needs no join."""
        if not isinstance(other, type(self)):
            raise make_exception(
                TypeError,
                MarlixError.QUERY_COMPILER_EQUALS_NON_QUERY_COMPILER,
                "equal() should be called with two query compilers of same type, but "
                + f"got other of type {type(other).__name__}",
            )
        if not self.dtypes.equals(other.dtypes):
            return self._replace_all(False)
        return self._equal_null(other)
