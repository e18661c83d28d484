"""`TransposedDBMSDataframe`: a lazy frame seen with rows and columns swapped."""

from marlix.core.dataframe._unbuilt import not_built
from marlix.core.error_codes import MarlixError, make_exception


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
            raise AttributeError(name)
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

    def to_pandas(self):
        return self._untransposed_frame.to_pandas().T

    def transpose(self):
        return self._untransposed_frame
