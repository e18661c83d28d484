"""Conversion of a query compiler's data to pandas, NumPy and CSV, and the refusal path
through which every pandas function without a database form is declined."""

import numpy as np
from pandas.api.types import is_list_like

from marlix.core.common import __MARLIX_REDUCED_COLUMN_NAME__, __UNNAMED_INDEX_COLUMN__
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping
from marlix.core.row_limit import (
    EVERY_ROW,
    KEEP_THE_SETTINGS,
    RAISE_THE_LIMIT,
    computing_on_every_row,
    refusal,
    row_transfer_limit,
    rows_needed,
    warn_of_cut,
    writing_every_row,
)


class ConversionMixin:
    @classmethod
    def from_pandas(cls, df, data_cls):
        # In-memory frames enter through the reader class, which uploads them first.
        raise make_exception(
            NotImplementedError,
            MarlixError.QUERY_COMPILER_FROM_PANDAS,
            "Cannot create a query compiler from pandas",
        )

    def to_sql(self, name, **kwargs):
        self._dataframe.to_sql(name, **kwargs)

    def to_pandas(self, ignore_warning=False):
        """The frame as pandas. Where the limit cuts it, an export gets every row anyway, a
        computation that needs every row is refused, and the user's own conversion gets
        the first rows with a warning (`ignore_warning`: a sample, one row past the limit
        when cut, without one)."""
        # A failure reaches the caller as it is, once: nothing is printed on the way.
        needed = rows_needed()
        pandas_df = self._dataframe.to_pandas(enforce_row_limit=needed != EVERY_ROW)
        if pandas_df.index.name == __UNNAMED_INDEX_COLUMN__:
            pandas_df.index.name = None
        if ignore_warning or needed == EVERY_ROW:
            return pandas_df
        limit = row_transfer_limit()
        if len(pandas_df) > limit:
            if needed is not None:
                raise refusal(needed, limit)
            warn_of_cut(limit, len(self._dataframe.index))
            # At most `limit` rows reach the caller, however many the fetch brought.
            pandas_df = pandas_df.iloc[:limit]
        return pandas_df

    def to_pandas_of_every_row(self):
        """The whole frame as pandas, whatever the limit: for rows written elsewhere."""
        with writing_every_row():
            return self.to_pandas()

    def to_pandas_to_compute(self, what):
        """The whole frame as pandas for a computation in memory (`what`, as the user called
        it), which is refused where the limit would cut it."""
        with computing_on_every_row(what):
            return self.to_pandas()

    def to_csv(self, **kwargs):
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        if isinstance(self._dataframe, TransposedDBMSDataframe):
            # A reduction's few values, written by pandas as it writes them (every option
            # honoured), an unnamed series under the label 0.
            with writing_every_row():
                frame = self.to_pandas()
            if list(frame.columns) == [__MARLIX_REDUCED_COLUMN_NAME__]:
                frame.columns = [0]
            return frame.to_csv(**kwargs)
        header = kwargs.get("header", True)
        aliases = None if isinstance(header, bool) else list(header)
        # The aliases name the columns written: those `columns` selects, else all of them.
        written = self.columns if kwargs.get("columns") is None else list(kwargs["columns"])
        if aliases is not None and len(aliases) != len(written):
            raise make_exception(
                ValueError,
                MarlixError.TO_CSV_HEADER_ALIASES_NOT_VALID,
                f"Writing {len(written)} cols but got {len(aliases)} aliases",
            )
        if aliases is None and list(self.columns) == [__MARLIX_REDUCED_COLUMN_NAME__]:
            # An unnamed series is written as pandas frames it: under the label 0.
            aliases = ["0"]
            if header is not False:
                kwargs["header"] = aliases
        if not kwargs.get("index"):
            return self._dataframe.to_csv(**kwargs)
        # pandas heads the row labels with index_label, else their names, an unnamed level with
        # an empty field; aliases name the data columns alone.
        given = kwargs.pop("index_label", None)
        if given is None:
            labels = ["" if name in (None, __UNNAMED_INDEX_COLUMN__) else str(name) for name in self.index.names]
        else:
            labels = [str(given)] if isinstance(given, str) or not is_list_like(given) else [str(v) for v in given]
        if given is False or len(labels) != self.index.nlevels:
            # pandas then writes a header row that does not line up with the rows.
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_TO_CSV_OPTION_NOT_IMPLEMENTED,
                f"to_csv() with index_label={given!r} for {self.index.nlevels} levels of row labels is not "
                "implemented yet",
            )
        frame = self
        if header is not False and (aliases is not None or self.columns.nlevels == 1):
            kwargs["header"] = list(labels) + [str(label) for label in (aliases or self.columns)]
        taken = {str(label) for label in self.columns}
        clash = any(name is not None and str(name) in taken for name in self.index.names)
        if clash and (kwargs.get("header", True) is False or not isinstance(kwargs.get("header", True), bool)):
            # The header is written as given: the row labels become columns under names of their
            # own, which no column label takes (a group key named after a column, say).
            names = [f"level_{position}" for position in range(self.index.nlevels)]
            while taken.intersection(names):
                names = ["_" + name for name in names]
            frame = self.copy()
            frame.set_index_names(names)
        return frame.reset_index()._dataframe.to_csv(**kwargs)

    def to_numpy(self, **kwargs):
        return self.to_pandas_to_compute("The conversion to a NumPy array").to_numpy(**kwargs)

    def to_list(self):
        # A series' values as pandas lists them: Python scalars, pandas' own for times.
        return self.to_pandas_to_compute("tolist()").iloc[:, 0].tolist()

    def default_to_pandas(self, pandas_op, *args, **kwargs):
        # Never computed locally: a pandas function without a database form is refused, by
        # the name the user called it by.
        from marlix.core.query_compiler.frontend_notices import pandas_call

        raise make_exception(
            NotImplementedError,
            MarlixError.QUERY_COMPILER_DEFAULT_TO_PANDAS,
            "The pandas function " + pandas_call(pandas_op) + " has not been implemented yet",
        )

    def transpose(self, *args, **kwargs):
        """The frame transposed as pandas' `T` transposes it."""
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe, transposed_values

        view = self._dataframe
        if not isinstance(view, TransposedDBMSDataframe):
            return self.__constructor__(transposed_values(view))
        result = self.__constructor__(view.transpose())
        # Transposed back, each column takes the dtype of the view's values, as pandas gives it;
        # a view without columns (a frame without rows) holds floats.
        targets = view.dtypes_transposed_back()
        if any(dtype != np.dtype("float64") for dtype in targets) and result._without_rows():
            return self.__constructor__(result._dataframe.constant_like(None, np.float64))
        changed = {
            label: target for label, source, target in zip(result.columns, result.dtypes, targets) if source != target
        }
        return result.astype(changed) if changed else result

    def transposed_row(self):
        """A frame of one row seen as one column, as pandas takes a row: its values keep the
        columns' common type. The row's label is the series' name, which carries no names of
        the row labels' levels."""
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        frame = self._dataframe
        names = frame.index.names
        if any(name is not None for name in names):
            frame = frame.copy()
            frame.index.names = [None] * len(names)
        row = self.__constructor__(frame.transpose())
        if isinstance(frame, TransposedDBMSDataframe):
            # A row of a transposed view holds the values in the view's one dtype (objects
            # for columns of several kinds), not in their own columns' dtypes.
            common = frame._columns_dtype()
            if any(dtype != common for dtype in row.dtypes):
                return row.astype(common)
        return row

    def columnarize(self):
        # Modin's form counts the rows to find the one row of a reduction, which is labelled
        # "__reduced__"; positional labels, labels of a number dtype and labels of several
        # levels (tuples) can never be that label, so a frame whose rows are not counted yet
        # is not counted for it.
        if self._shape_hint == "column":
            return self
        if len(self.columns) != 1:
            return self.transposed_row()
        # The frame's own labels: handing out the index counts the rows to tell an empty frame.
        row_labels = self._dataframe.index
        if isinstance(row_labels, DBMSPositionMapping) and row_labels.is_counted_later():
            return self
        if isinstance(row_labels, DBMSIndex) and row_labels.known_length() is None:
            if len(row_labels.column_names) > 1 or row_labels.dtype != object:
                return self
        if isinstance(row_labels, DBMSIndex) and getattr(row_labels, "are_group_keys", False):
            # Labels that are the keys of groups label no reduction's row, whatever their values.
            return self
        return super().columnarize()

    def _reduced_along_columns(self, frame, dtype):
        """A compiler of `frame`, a reduction's one row of a value per column of dtype `dtype`.
        Without columns, the row is handed on already as the column Modin turns it into: that
        column has no values to tell its dtype by, and pandas gives it the reduction's."""
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        if len(frame.columns):
            return self.__constructor__(frame)
        return self.__constructor__(TransposedDBMSDataframe(frame, np.dtype(dtype)))

    def copy(self):
        # The frame's copy holds row labels of its own, which a user may rename in place.
        return self.__constructor__(self._dataframe.copy())

    def finalize(self):
        pass

    def free(self):
        pass

    @classmethod
    def from_arrow(cls, at, data_cls):
        raise make_exception(
            NotImplementedError,
            MarlixError.FROM_ARROW_NOT_SUPPORTED,
            "Creating modin.pandas objects from Arrow objects is not supported yet",
        )

    def to_dataframe(self, nan_as_null: bool = False, allow_copy: bool = True):
        # The exchange object stands for the whole frame: a frame cut short at the row
        # limit would hand its reader rows missing without a word, so it is refused.
        pandas_df = self.to_pandas(ignore_warning=True)
        limit = row_transfer_limit()
        if len(pandas_df) > limit:
            raise make_exception(
                NotImplementedError,
                MarlixError.TO_DATAFRAME_ABOVE_ROW_TRANSFER_LIMIT,
                f"__dataframe__() of a frame of more than {limit} rows is not supported: only that many rows"
                + " are brought into memory."
                + RAISE_THE_LIMIT
                + KEEP_THE_SETTINGS,
            )
        return pandas_df.__dataframe__(nan_as_null, allow_copy)

    @classmethod
    def from_dataframe(cls, df, data_cls):
        raise make_exception(
            NotImplementedError,
            MarlixError.FROM_DATAFRAME_NOT_SUPPORTED,
            "Creating modin.pandas objects from the dataframe exchange protocol is not supported yet",
        )
