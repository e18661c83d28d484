"""`TransposedDBMSDataframe`: a lazy frame seen with rows and columns swapped."""

import pandas
from modin.core.dataframe.base.dataframe.utils import Axis
from pandas.core.dtypes.cast import find_common_type

from marlix.core.common import __MARLIX_REDUCED_COLUMN_NAME__
from marlix.core.dataframe.unbuilt import not_built
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSPositionMapping


class TransposedDBMSDataframe:
    def __init__(self, original_frame: "DBMSDataframe"):  # noqa: F821
        self._untransposed_frame = original_frame

    @property
    def columns(self):
        return self._untransposed_frame.index

    @property
    def index(self):
        return self._untransposed_frame.columns

    # Defined here so that the untransposed frame's dtypes are never handed out in its place.
    dtypes = property(not_built("dtypes"))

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

    def rename(self, new_row_labels=None, new_row_labels_names=None, new_col_labels=None, new_col_labels_name=None):
        """New column labels of the view: new row labels of the frame. A Series that a
        reduction made is such a view, and its name is its column label."""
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
            return renamed.transpose()
        return frame.rename(new_row_labels=new_col_labels).transpose()

    def to_pandas(self):
        return self._untransposed_frame.to_pandas().T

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
            if len(frame.columns) == 0:
                new_dtypes = pandas.Series(dtype=object)
            else:
                new_dtypes = pandas.Series(
                    [find_common_type(list(dtypes))], index=[__MARLIX_REDUCED_COLUMN_NAME__], dtype=object
                )
            result = frame.reduce(func, Axis.ROW_WISE, new_dtypes, percentile, params_list)
        return result.transpose()
