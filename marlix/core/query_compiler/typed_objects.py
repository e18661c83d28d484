"""Operations over columns of bytes, decimals and dates (the object columns that the database
holds in a type of their own). pandas computes with such values one by one, as Python does;
the operations built for them are those that keep the values as they are (selecting, ordering,
reshaping by rows) or compare them as Python would. Any other is refused with a code before it
builds anything, where SQL would compute with the database's numbers, timestamps or byte
strings and give another answer."""

import functools

from modin.core.storage_formats.base.query_compiler import BaseQueryCompiler

from marlix.core import common
from marlix.core.error_codes import MarlixError, make_exception

# The query compiler's operations that keep such values or compare them as Python does.
_BUILT_OVER_TYPED_OBJECTS = frozenset(
    {
        # the values as they are, and their labels
        "to_pandas", "to_numpy", "copy", "free", "finalize", "execute", "support_materialization_in_worker_process",
        "getitem_column_array", "getitem_array", "getitem_row_array", "take_2d_labels_or_positional",
        "take_2d_positional", "head", "tail", "view", "columnarize", "is_series_like",
        "get_axis", "get_index_name", "get_index_names", "set_index_name", "set_index_names",
        "has_multiindex", "lazy_execution", "reset_index", "drop", "insert", "setitem", "rename",
        "reindex", "transpose", "to_list", "to_pandas_of_every_row", "to_pandas_to_compute", "insert_item",
        "holds_same_rows_as",
        # ordering, missing values and comparisons
        "sort_rows_by_column_values", "sort_index", "isna", "notna", "dropna", "count",
        "eq", "ne", "lt", "le", "gt", "ge", "astype",
        # bytes decoded to text
        "str_decode",
    }
)  # fmt: skip


# Dates compare, group and join in SQL as Python's dates do (a DATE holds a date and nothing
# more), so the operations that only compare or carry values are built over them as well.
_BUILT_OVER_DATES = _BUILT_OVER_TYPED_OBJECTS | frozenset(
    {
        "merge", "join", "concat", "isin", "unique", "duplicated", "drop_duplicates", "nunique", "between",
        "min", "max", "to_datetime", "shift", "set_index_from_columns", "to_csv",
        # a date moved by a time span, and the span between two dates (checked operand by operand)
        "add", "radd", "sub", "rsub",
        "groupby_size", "groupby_count", "groupby_sum", "groupby_mean", "groupby_min", "groupby_max",
        "groupby_agg", "groupby_nunique", "groupby_first", "groupby_last", "groupby_head",
    }
)  # fmt: skip


def _refused_typed_objects(qc, name):
    from marlix.core.dataframe import TransposedDBMSDataframe

    try:
        frame = qc._dataframe
        # A transposed view holds the values of the columns of the frame it swaps.
        dtypes = (frame._untransposed_frame if isinstance(frame, TransposedDBMSDataframe) else frame).dtypes
    except Exception:
        return False  # the operation reports what it finds itself
    dates_built = name in _BUILT_OVER_DATES
    return any(
        common.holds_typed_objects(dtype) and not (dates_built and dtype.metadata["values"] == "dates") for dtype in dtypes
    )


def _accessor_refusal(qc, name):
    """pandas' own refusal of the `.dt` or `.str` accessor where `name` is one of its methods
    and the frame holds such values: to pandas they are objects, which hold no datetimes, and
    no text unless they are bytes (whose text methods pandas takes or refuses one by one)."""
    if name.startswith("dt_"):
        code, message = MarlixError.DT_ACCESSOR_ON_NON_DATETIME, "Can only use .dt accessor with datetimelike values"
    elif name.startswith("str_"):
        code, message = MarlixError.STR_ACCESSOR_ON_NON_TEXT, "Can only use .str accessor with string values!"
    else:
        return None
    kinds = {(dtype.metadata or {}).get("values") for dtype in qc.dtypes if common.holds_typed_objects(dtype)}
    if not kinds or (code is MarlixError.STR_ACCESSOR_ON_NON_TEXT and "bytes" in kinds):
        return None
    return make_exception(AttributeError, code, message)


def _operands(args, kwargs):
    for value in list(args) + list(kwargs.values()):
        if isinstance(value, (list, tuple)):
            yield from (item for item in value if isinstance(item, BaseQueryCompiler))
        elif isinstance(value, BaseQueryCompiler):
            yield value


def refusing_typed_objects(name, method):
    """`method` of the query compiler, refused with a code where its frame or another frame it
    is given holds bytes, decimals or dates and it is not one of the operations built for them."""
    if name.startswith("_") or name in _BUILT_OVER_TYPED_OBJECTS:
        return method

    @functools.wraps(method)
    def checked(self, *args, **kwargs):
        if common.typed_objects_uploaded() and any(
            _refused_typed_objects(qc, name) for qc in [self, *_operands(args, kwargs)]
        ):
            refusal = _accessor_refusal(self, name)
            if refusal is not None:
                raise refusal
            raise make_exception(
                NotImplementedError,
                MarlixError.TYPED_OBJECTS_OPERATION_NOT_IMPLEMENTED,
                f"{name}() over a column of bytes, decimals or dates is not implemented yet",
            )
        return method(self, *args, **kwargs)

    return checked
