"""Definitions shared by every layer: reserved names, limits, the execution
configuration, the operation enumerations and a few small records."""

import contextlib
import copy
import datetime
import decimal
import functools
import importlib
import numbers
import os
import random
import string
from collections import namedtuple
from enum import Enum

import numpy as np
import pandas

from marlix import _sql
from marlix.core.error_codes import MarlixError, make_exception

# --- reserved names -------------------------------------------------------------------

__UNNAMED_INDEX_COLUMN__ = "_MARLIX_IDX_COL_NAME_"
__MARLIX_ORDER_COLUMN_NAME__ = "_MARLIX_ROW_NUMBER_"
__MARLIX_ROW_LABELS_COLUMN_NAME__ = "_MARLIX_ROW_LABELS_"
__MARLIX_REDUCED_COLUMN_NAME__ = "__reduced__"
__MARLIX_AGG_OTHER_COL_ID__ = "_MARLIX_AGG_OTHER_COL_ID_"
__MARLIX_AGG_OTHER_COL_NAME__ = "_MARLIX_AGG_OTHER_COL_"
__ISIN_SERIES_VALUES_COLUMN_NAME__ = "_MARLIX_ISIN_VALUES_"
__ISIN_DATAFRAME_LEFT_PREFIX__ = "_isin_left"
__ISIN_DATAFRAME_RIGHT_PREFIX__ = "_isin_right"
__MARLIX_TEMP_TABLE_ROWID_COLUMN__ = "_MARLIX_TEMP_ROW_ID_"
__MARLIX_STORED_PROC_ROW_LABEL_COLUMN_NAME__ = "_MARLIX_SP_ROW_LABEL_COLUMN_NAME_"

# The key under which a window aggregation's per-column mapping travels in kwargs; the
# query compiler writes it and the lazy frame reads it.
__WINDOW_AGGREGATE_MAP__ = "_AGGDICTMAP_"

# --- size limits, read once -----------------------------------------------------------

__ROWID_VALUE_SIZE_TO_MATERIALIZE__ = int(os.environ.get("ROWID_VALUE_SIZE_TO_MATERIALIZE", "2000"))
# Read here alone: the dialects batch the row ids of a statement by the same setting.
_sql._set_rowid_batch_size(__ROWID_VALUE_SIZE_TO_MATERIALIZE__)
__SQL_QUERY_LEN_LIMIT__ = int(os.environ.get("SQL_QUERY_LEN_LIMIT", "800000"))

# --- parts of the system that are not built yet -------------------------------------------


class MarlixInitError(Exception):
    """What Modin's constructors and readers raise until `marlix.init()` has run."""


# The dtype of a boolean column that holds missing values: pandas holds it as object. The
# tag tells the plan that the values are booleans (the database keeps the column BOOLEAN), so
# that a comparison reads them as such; to pandas it is the object dtype.
BOOLEANS_AS_OBJECT_DTYPE = np.dtype(object, metadata={"values": "bool"})


# The same, where pandas shows the missing values as NaN, not None: where one of its own
# operations makes a value missing (where, reindex, a merge, a fill within groups).
BOOLEANS_MISSING_AS_NAN_DTYPE = np.dtype(object, metadata={"values": "bool", "missing": "nan"})
# The same, where they show some as None, some as NaN (a pivot's own missing values beside its
# missing pairs).
BOOLEANS_MISSING_AS_NONE_AND_NAN_DTYPE = np.dtype(object, metadata={"values": "bool", "missing": "none and nan"})


# The same, where pandas shows them as pandas.NA: its nullable booleans made objects by a
# replacement of another kind, their own missing values kept.
BOOLEANS_MISSING_AS_NA_DTYPE = np.dtype(object, metadata={"values": "bool", "missing": "na"})


def holds_booleans_as_objects(dtype):
    """Whether `dtype` is the object dtype of a boolean column holding missing values."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") == "bool"


def truth_values_of_numbers(column):
    """A fetched column of 1, 0 and missing values (truth values the plan compared as numbers)
    as pandas holds booleans with missing values: True, False and None, as objects."""
    missing = column.isna().to_numpy()
    values = [None if gone else bool(value) for value, gone in zip(column, missing)]
    return pandas.Series(values, index=column.index, name=column.name, dtype=object)


# The dtype of a column whose values are of several kinds (numbers beside texts, say, after a
# fill with a value of another kind): the database holds each value tagged with its kind, which
# only fetching reads back. To pandas it is the object dtype.
SEVERAL_KINDS_DTYPE = np.dtype(object, metadata={"values": "several kinds"})
# The same, where pandas shows every missing value as None: a row's sum or product of numbers
# beside truth values with too few values for min_count, which pandas leaves None among objects.
SEVERAL_KINDS_MISSING_AS_NONE_DTYPE = np.dtype(object, metadata={"values": "several kinds", "missing": "none"})
# The same, of a summary (describe): a statistic a column lacks is NaN to pandas, not None.
SUMMARY_OF_SEVERAL_KINDS_DTYPE = np.dtype(object, metadata={"values": "several kinds", "missing": "nan"})
# The same, of a summary of datetimes with every statistic of the summary: a statistic of no
# values is NaT.
SUMMARY_OF_DATETIMES_DTYPE = np.dtype(object, metadata={"values": "several kinds", "missing": "nat"})


# The same, where values of two of the kinds may be equal to Python (True and 1.0, Decimal("1")
# and 1): the tagged values of such a pair differ, so the database would tell them apart.
SEVERAL_KINDS_EQUAL_ACROSS_DTYPE = np.dtype(object, metadata={"values": "several kinds", "equal across kinds": True})


def holds_several_kinds(dtype):
    """Whether `dtype` is the object dtype of a column of values of several kinds."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") == "several kinds"


def refuse_values_equal_across_kinds(dtypes, what):
    """A coded refusal, before any SQL, of `what` (say "grouping by") a column among `dtypes`
    whose values of two kinds may be equal: pandas finds them equal, their tagged values differ."""
    for dtype in dtypes:
        if holds_several_kinds(dtype) and dtype.metadata.get("equal across kinds"):
            raise make_exception(
                NotImplementedError,
                MarlixError.VALUES_OF_SEVERAL_KINDS_NOT_IMPLEMENTED,
                f"{what} a column of numbers and booleans (or decimals), which pandas finds equal across"
                " kinds, is not implemented yet",
            )


def refuse_values_of_several_kinds(dtypes, what):
    """A coded refusal, before any SQL, of `what` (say "sum of") a column among `dtypes` whose
    values are of several kinds: pandas computes with them value by value."""
    for dtype in dtypes:
        if holds_several_kinds(dtype):
            raise make_exception(
                NotImplementedError,
                MarlixError.VALUES_OF_SEVERAL_KINDS_NOT_IMPLEMENTED,
                f"The {what} a column of values of several kinds is not implemented yet",
            )


# The dtype of a column whose values are lists of texts (and missing values), held by the
# database as lists: the text methods that pandas applies to lists (len, get, join, slice)
# work on the items. To pandas it is the object dtype.
LISTS_OF_TEXT_DTYPE = np.dtype(object, metadata={"values": "lists of text"})
# The same, made of text whose missing values pandas shows as NaN (they stay NaN).
LISTS_OF_TEXT_MISSING_AS_NAN_DTYPE = np.dtype(object, metadata={"values": "lists of text", "missing": "nan"})
# The same, made of pandas' nullable text: missing as NA to pandas.
LISTS_OF_NULLABLE_TEXT_DTYPE = np.dtype(object, metadata={"values": "lists of text", "missing": "na"})
# The dtype of a column of other lists, or of lists the database holds in another form.
LISTS_DTYPE = np.dtype(object, metadata={"values": "lists"})


def arrays_dtype(element_dtype):
    """The dtype of a column of lists that pandas holds as arrays of `element_dtype` (a
    group's distinct values): to pandas the object dtype, to the fetch the arrays to make."""
    return np.dtype(object, metadata={"values": "lists", "arrays of": element_dtype})


def array_element_dtype(dtype):
    """The dtype of the arrays a column of `dtype` holds (see `arrays_dtype`); None where it
    holds none."""
    return (dtype.metadata or {}).get("arrays of") if isinstance(dtype, np.dtype) else None


def cells_as_arrays(cells, element_dtype):
    """Fetched lists of values (see `arrays_dtype`) as the arrays pandas holds them in, a
    series of objects: datetimes and pandas' own dtypes (nullable numbers, booleans, its text)
    in pandas' arrays, other values in NumPy's."""
    to_array = (
        pandas.array
        if pandas.api.types.is_datetime64_any_dtype(element_dtype) or isinstance(element_dtype, pandas.api.extensions.ExtensionDtype)
        else np.asarray
    )
    if isinstance(element_dtype, pandas.DatetimeTZDtype):
        # The items of a list of zoned datetimes come as instants, naive ones in UTC: read
        # as wall times of the zone they would move.
        to_array = _zoned_datetimes_array
    # A missing cell (a shift's) stays as the fetch gives it.
    arrays = [cell if cell is None or isinstance(cell, float) else to_array(list(cell), dtype=element_dtype) for cell in cells]
    return pandas.Series(arrays, dtype=object)


def _zoned_datetimes_array(items, dtype):
    instants = pandas.to_datetime(pandas.Series(items, dtype=object), utc=True)
    return pandas.array(instants.dt.tz_convert(dtype.tz), dtype=dtype)


def holds_lists_of_text(dtype):
    """Whether `dtype` is the object dtype of a column of lists of texts held as lists."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") == "lists of text"


def holds_lists(dtype):
    """Whether `dtype` is the object dtype of a column of lists, of any kind."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") in ("lists", "lists of text")


def kind_of_lists(values):
    """LISTS_OF_TEXT_DTYPE for an object column whose values are lists of texts (and missing
    values), LISTS_DTYPE for one of other lists, None for any other column. A column of
    texts is told at its first text."""
    kind = None
    for value in values:
        if value is None or value is pandas.NA or (isinstance(value, float) and value != value):
            continue
        if not isinstance(value, list):
            return None
        if kind is not LISTS_DTYPE:
            kind = LISTS_OF_TEXT_DTYPE if all(isinstance(item, str) for item in value) else LISTS_DTYPE
    return kind


# The dtypes of columns of Python objects that the database holds in a type of its own:
# bytes (BLOB, BYTEA), decimals (DECIMAL, NUMERIC) and dates (DATE). To pandas each is the
# object dtype; the tag tells the fetch to hand back the objects pandas holds, not the
# database's byte arrays, floats or timestamps.
BYTES_DTYPE = np.dtype(object, metadata={"values": "bytes"})
# The bytes of pandas' nullable text: missing as NA to pandas.
BYTES_MISSING_AS_NA_DTYPE = np.dtype(object, metadata={"values": "bytes", "missing": "na"})
DECIMALS_DTYPE = np.dtype(object, metadata={"values": "decimals"})
DATES_DTYPE = np.dtype(object, metadata={"values": "dates"})
# Dates moved by a time span: pandas adds the span to each date (Python's date arithmetic, by
# whole days) and makes each missing one NaT.
DATES_MISSING_AS_NAT_DTYPE = np.dtype(object, metadata={"values": "dates", "missing": "nat"})
# One date less another: Python's time spans of whole days, NaN where either is missing. The
# database holds the number of days.
DAY_SPANS_DTYPE = np.dtype(object, metadata={"values": "day spans", "missing": "nan"})
_TYPED_OBJECTS = {bytes: BYTES_DTYPE, decimal.Decimal: DECIMALS_DTYPE, datetime.date: DATES_DTYPE}


_typed_objects_seen = False


def typed_objects_dtype(values):
    """The tagged dtype of an object column whose values (beside missing ones) are all bytes,
    all decimals or all dates, or None. Subclasses (a datetime is a date) are not these."""
    global _typed_objects_seen
    dtype = None
    for value in values:
        if value is None or value is pandas.NA or (isinstance(value, float) and value != value):
            continue
        kind = _TYPED_OBJECTS.get(type(value))
        if kind is None or (dtype is not None and kind is not dtype):
            return None
        dtype = kind
    _typed_objects_seen = _typed_objects_seen or dtype is not None
    return dtype


def typed_objects_made():
    """Records that a column of bytes, decimals or dates was computed (an encoding of text)."""
    global _typed_objects_seen
    _typed_objects_seen = True


def typed_objects_uploaded():
    """Whether this process has met a column of bytes, decimals or dates: until it has, no
    operation needs to look for one."""
    return _typed_objects_seen


def refuse_decimals_without_one_type(values, label, engine):
    """The scale of a column of decimals that a database holding one DECIMAL(width, scale) of
    at most 38 digits per column keeps as pandas has them. Decimals of several scales would
    come back with the largest (1.5 as 1.50), and more digits as floats: such a column is
    refused, naming `engine`."""
    present = [value.as_tuple() for value in values if isinstance(value, decimal.Decimal)]
    scales = {-value.exponent for value in present}
    digits = max((len(value.digits) + value.exponent for value in present), default=0)
    digits = max(digits, 0)
    if len(scales) > 1 or digits + max(scales, default=0) > 38:
        raise make_exception(
            NotImplementedError,
            MarlixError.FROM_PANDAS_DTYPE_NOT_SUPPORTED,
            f"Uploading the column {str(label)!r} of decimals has not been implemented yet for {engine} where the "
            f"decimals have several scales or more than 38 digits: {engine} holds one DECIMAL type per column",
        )
    return max(scales, default=0)


def refuse_decimals_of_several_types(frame, engine):
    """Refuses, as `refuse_decimals_without_one_type` does, a column of decimals of `frame` that
    a database holding one DECIMAL(width, scale) per column (`engine`) would change."""
    for position, label in enumerate(frame.columns):
        column = frame.iloc[:, position]
        if column.dtype == object and holds_decimals(typed_objects_dtype(column)):
            refuse_decimals_without_one_type(column, label, engine)


def decimals_not_carried(values):
    """What a database's DECIMAL would not give back as it is among a column's decimals, or
    None: NaN and infinities (no DECIMAL holds them), a positive exponent (1E+2 comes back as
    100) and a signed zero (-0.00 comes back as 0.00)."""
    for value in values:
        if not isinstance(value, decimal.Decimal):
            continue
        if not value.is_finite():
            return "non-finite decimal"
        if value.as_tuple().exponent > 0:
            return "positive-exponent decimal"
        if value.is_zero() and value.is_signed():
            return "signed-zero decimal"
    return None


def holds_typed_objects(dtype):
    """Whether `dtype` is the object dtype of a column of bytes, decimals, dates or spans of days."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") in ("bytes", "decimals", "dates", "day spans")


def holds_dates(dtype):
    """Whether `dtype` is the object dtype of a column of dates (a DATE column as read)."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") == "dates"


def holds_intervals(dtype):
    """Whether `dtype` is a category of intervals (pd.cut's), which an engine without a record
    type holds as the JSON texts of their tagged records."""
    return isinstance(dtype, pandas.CategoricalDtype) and isinstance(dtype.categories.dtype, pandas.IntervalDtype)


def holds_decimals(dtype):
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") == "decimals"


def as_typed_objects(column, dtype):
    """A fetched column as the objects of its tagged dtype, None where missing (NaN where the
    dtype says pandas shows NaN): bytes from the client's byte arrays, decimals from their text
    (fetched as text, so no digit is lost), dates from timestamps."""
    kind = dtype.metadata["values"]
    shown = {"nan": np.nan, "nat": pandas.NaT, "na": pandas.NA}.get(_missing_of(dtype))
    missing = column.isna().to_numpy()
    if kind == "day spans":
        values = [shown if gone else datetime.timedelta(days=int(value)) for value, gone in zip(column, missing)]
    elif column.dtype.kind == "M":
        values = [shown if gone else value.date() for value, gone in zip(column, missing)]
    elif kind == "bytes":
        values = [shown if gone else bytes(value) for value, gone in zip(column, missing)]
    elif kind == "decimals":
        values = [shown if gone else decimal.Decimal(str(value)) for value, gone in zip(column, missing)]
    else:
        values = [
            shown if gone else value.date() if isinstance(value, datetime.datetime) else value
            for value, gone in zip(column, missing)
        ]
    return pandas.Series(values, index=column.index, name=column.name, dtype=object)


# The dtype of a text column whose missing values pandas shows as NaN, not None: text read
# from a file, text made by joining or repeating texts. To pandas it is the object dtype; a
# column read from a table shows None, as pandas.read_sql gives it.
TEXT_MISSING_AS_NAN_DTYPE = np.dtype(object, metadata={"missing": "nan"})


# The dtype of a text column whose missing values pandas shows some as None, some as NaN (a
# pivot's missing values beside its missing pairs). The database holds both as NULL: they are
# fetched as None, and no operation that tells them apart is carried out.
TEXT_MISSING_AS_NONE_AND_NAN_DTYPE = np.dtype(object, metadata={"missing": "none and nan"})


class MadeMissing:
    """The missing-value marker of a text column some of whose cells a union made missing (the
    rows of inputs lacking it): "nan" where the inputs holding the column hold no missing value
    of their own, else "none and nan". The one probe that tells is run only when something asks,
    once: a fetch whose plan marks the rows it made missing shows those as NaN and the rest as
    they are, and needs no probe."""

    def __init__(self, holds_missing):
        self._holds_missing = holds_missing
        self._resolved = None

    def resolved(self):
        if self._resolved is None:
            self._resolved = "none and nan" if self._holds_missing() else "nan"
        return self._resolved


def text_made_missing_dtype(holds_missing, values=None):
    """The dtype of a text column a union leaves missing on the rows of the inputs that lack it
    (see `MadeMissing`); `values` "bool" for truth values held as objects."""
    kind = {} if values is None else {"values": values}
    return np.dtype(object, metadata={**kind, "missing": MadeMissing(holds_missing)})


def _missing_of(dtype, default=None):
    """The "missing" marker of an object dtype's metadata, a union's made-missing one resolved."""
    missing = (dtype.metadata or {}).get("missing", default)
    return missing.resolved() if isinstance(missing, MadeMissing) else missing


def objects_taking_nan(dtype, holds_missing):
    """The dtype of a column of objects of `dtype` (texts; bytes, decimals or dates) once some
    of its cells are made missing as pandas makes them among objects (NaN: `where`'s default,
    the new rows of a reindex, a join's rows without a partner): shown as NaN where the column
    holds no missing value of its own (None), the one `holds_missing()` probe tells; some as
    None, some as NaN where it does. Any other dtype is returned as it is."""
    if not isinstance(dtype, np.dtype) or dtype != np.dtype(object):
        return dtype
    metadata = dtype.metadata or {}
    if metadata.get("missing") in (None, "none") and metadata.get("values") == "several kinds":
        # Values of several kinds show NaN where none is missing of its own; beside their own
        # None they show None, as the database holds both alike.
        return dtype if holds_missing() else np.dtype(object, metadata={**metadata, "missing": "nan"})
    if "missing" in metadata or metadata.get("values") not in (None, "bytes", "decimals", "dates", "whole numbers", "fractions"):
        return dtype
    marker = "none and nan" if holds_missing() else "nan"
    if not metadata:
        return TEXT_MISSING_AS_NONE_AND_NAN_DTYPE if marker == "none and nan" else TEXT_MISSING_AS_NAN_DTYPE
    return np.dtype(object, metadata={**metadata, "missing": marker})


def objects_showing_none(dtype):
    """The object dtype `dtype` with its missing values shown as None, whatever marker it
    carried (a group's first or last value of objects, which pandas leaves None where the
    group has none); any other dtype as it is."""
    if not isinstance(dtype, np.dtype) or dtype != np.dtype(object) or "missing" not in (dtype.metadata or {}):
        return dtype
    kept = {key: value for key, value in dtype.metadata.items() if key != "missing"}
    if kept == {"values": "bool"}:
        return BOOLEANS_AS_OBJECT_DTYPE
    return np.dtype(object, metadata=kept) if kept else np.dtype(object)


# The dtype of numbers held as objects whose missing values pandas shows as pandas.NA (a
# group's skew of its nullable numbers). To pandas it is the object dtype.
NUMBERS_MISSING_AS_NA_DTYPE = np.dtype(object, metadata={"missing": "na"})


# The same of texts (the cells of a pivot of pandas' nullable text).
TEXT_MISSING_AS_NA_DTYPE = np.dtype(object, metadata={"missing": "na", "text": True})


# The dtype of whole numbers held as objects (`astype(object)` of integers), which pandas
# compares as numbers; its cells made missing show NaN, as among any objects.
WHOLE_NUMBERS_AS_OBJECT_DTYPE = np.dtype(object, metadata={"values": "whole numbers"})


# The dtype of floats held as objects (the cells of a pivot of floats beside texts, which pandas
# reads as one array of objects): the database keeps the column DOUBLE, and SQL is written for
# one, as pandas takes their truth, membership and comparisons as those of numbers.
FRACTIONS_AS_OBJECT_DTYPE = np.dtype(object, metadata={"values": "fractions"})
FRACTIONS_MISSING_AS_NAN_DTYPE = np.dtype(object, metadata={"values": "fractions", "missing": "nan"})


def holds_fractions_as_objects(dtype):
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("values") == "fractions"


def objects_of_nullable(dtype):
    """The object dtype pandas' nullable `dtype` becomes as objects (astype(object), a frame of
    mixed dtypes transposed), its missing values kept as pandas.NA; None for another dtype."""
    from pandas.core.arrays.masked import BaseMaskedDtype

    if isinstance(dtype, pandas.StringDtype):
        return TEXT_MISSING_AS_NA_DTYPE
    if isinstance(dtype, pandas.BooleanDtype):
        return BOOLEANS_MISSING_AS_NA_DTYPE
    if isinstance(dtype, BaseMaskedDtype):
        return NUMBERS_MISSING_AS_NA_DTYPE
    return None


def holds_numbers_as_objects(dtype):
    """Whether `dtype` is the object dtype of numbers: whole numbers, or numbers whose missing
    values are pandas.NA."""
    metadata = (dtype.metadata or {}) if isinstance(dtype, np.dtype) else {}
    if metadata.get("values") in ("whole numbers", "fractions"):
        return True
    return metadata.get("missing") == "na" and "values" not in metadata and not metadata.get("text")


def numbers_held_as(dtype):
    """The NumPy dtype of the whole numbers or floats the object dtype `dtype` holds, as the
    database stores them; None for other dtypes."""
    values = (dtype.metadata or {}).get("values") if isinstance(dtype, np.dtype) else None
    return {"whole numbers": np.dtype(np.int64), "fractions": np.dtype(float)}.get(values)


def missing_shown_as(dtype):
    """The value a fetch shows for a missing value of the object dtype `dtype`, where it is
    not None: NaN, NaT or pandas.NA; None where the client's own value stands."""
    metadata = (dtype.metadata or {}) if isinstance(dtype, np.dtype) else {}
    if metadata and _missing_of(dtype) == "nan":
        return np.nan
    if metadata and _missing_of(dtype) == "na":
        return pandas.NA
    if metadata and _missing_of(dtype) == "nat":
        return pandas.NaT
    return None


def missing_shown_as_nan(dtype):
    """The dtype of a column of `dtype` (booleans, or texts held as objects) whose missing
    values pandas shows as NaN; None for other columns."""
    if holds_booleans_as_objects(dtype) or (isinstance(dtype, np.dtype) and dtype.kind == "b"):
        return BOOLEANS_MISSING_AS_NAN_DTYPE
    if isinstance(dtype, np.dtype) and dtype == np.dtype(object) and not dtype.metadata:
        return TEXT_MISSING_AS_NAN_DTYPE
    return None


def _missing_kind(value):
    if isinstance(value, float):
        return "nan"
    return "none" if value is None else "na" if value is pandas.NA else "other"


def _missing_shown_as_na(booleans, present):
    """The object dtype of booleans, numbers or texts (`present`, the values beside pandas.NA)
    whose missing values show as pandas.NA; plain objects for values of other kinds."""
    if booleans:
        return BOOLEANS_MISSING_AS_NA_DTYPE
    kinds = {type(value) for value in present}
    if kinds and all(issubclass(kind, str) for kind in kinds):
        return TEXT_MISSING_AS_NA_DTYPE
    if all(issubclass(kind, numbers.Real) and not issubclass(kind, (bool, np.bool_)) for kind in kinds):
        return NUMBERS_MISSING_AS_NA_DTYPE
    return np.dtype(object)


def objects_stored_as(column):
    """The NumPy dtype whose database type stores an object column of booleans, of whole
    numbers or of fractions (and missing values: a user function's result), as the engines
    that type a column by its values store it, not as text; None for other objects."""
    kind = pandas.api.types.infer_dtype(column, skipna=True)
    if kind == "boolean":
        return np.dtype(bool)
    if kind not in ("integer", "floating", "mixed-integer-float"):
        return None
    present = column[column.notna()]
    kinds = {type(value) for value in present}
    if all(issubclass(kind, (float, np.floating)) for kind in kinds):
        return np.dtype(float)
    whole = all(issubclass(kind, (int, np.integer)) and not issubclass(kind, (bool, np.bool_)) for kind in kinds)
    if whole and all(-(2**63) <= value < 2**63 for value in present):
        return np.dtype(np.int64)
    return None


def missing_shown_as_held(stored, values):
    """The dtype of a column of `values` stored as `stored` (booleans, or objects) whose
    missing values show as `values` holds them, None, NaN or pandas.NA (the database holds
    NULL for each): where None and NaN are both held they show as None, and no operation that
    tells them apart is carried out. `stored` where every missing value is None."""
    booleans = stored.kind == "b"
    missing = values[values.isna()]
    kinds = {_missing_kind(value) for value in missing}
    if kinds == {"nan"}:
        return missing_shown_as_nan(stored)
    if kinds == {"na"}:
        return _missing_shown_as_na(booleans, values[values.notna()])
    if kinds == {"nan", "none"}:
        return BOOLEANS_MISSING_AS_NONE_AND_NAN_DTYPE if booleans else TEXT_MISSING_AS_NONE_AND_NAN_DTYPE
    return BOOLEANS_AS_OBJECT_DTYPE if booleans else stored


def shows_missing_text_as_nan(dtype):
    """Whether `dtype` is the object dtype of text whose missing values are shown as NaN."""
    return isinstance(dtype, np.dtype) and _missing_of(dtype) == "nan"


def shows_missing_text_as_na(dtype):
    """Whether `dtype` is the object dtype of text whose missing values are shown as pandas.NA
    (pandas' nullable text as objects)."""
    return isinstance(dtype, np.dtype) and _missing_of(dtype) == "na" and bool(dtype.metadata.get("text"))


def shows_every_missing_as_none(dtype):
    """Whether `dtype` is an object dtype whose every missing value shows as None, whatever
    the client hands over for a NULL (NaN in a column of numbers)."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("missing") == "none"


def with_missing_as_none_where_said(column, dtype):
    """The fetched `column` (a Series) with each missing value None where `dtype` says every
    one shows as None (see `shows_every_missing_as_none`); else as it is."""
    if not shows_every_missing_as_none(dtype):
        return column
    return column.astype(object).where(column.notna(), None)


def shows_every_missing_as_nan(dtype):
    """Whether `dtype` is an object dtype that shows each of its missing values as NaN, as its
    dtype alone tells (a union's made-missing marker, which a probe resolves, does not)."""
    return isinstance(dtype, np.dtype) and (dtype.metadata or {}).get("missing") == "nan"


def shows_some_missing_as_nan(dtype):
    """Whether `dtype` is an object dtype that shows some or all of its missing values as NaN
    (a union's made-missing marker resolved)."""
    return isinstance(dtype, np.dtype) and dtype == np.dtype(object) and _missing_of(dtype) in ("nan", "none and nan")


def booleans_showing_none(dtype):
    """Whether `dtype` is the object dtype of truth values that may show a missing value as
    None, beside which NaN a plan makes must be told apart (not one showing every one as NaN)."""
    return holds_booleans_as_objects(dtype) and not shows_every_missing_as_nan(dtype)


def shows_missing_text_as_none_and_nan(dtype):
    """Whether `dtype` is the object dtype of text whose missing values are shown some as None,
    some as NaN. (A dtype's metadata takes no part in its equality.)"""
    return isinstance(dtype, np.dtype) and _missing_of(dtype) == "none and nan"


@contextlib.contextmanager
def context_value(variable, value):
    """While it lasts, the context variable `variable` holds `value`."""
    token = variable.set(value)
    try:
        yield
    finally:
        variable.reset(token)


def refuse_untold_none_and_nan(dtypes, told, what):
    """Refuses `what` (a computation that takes a text's None and NaN as two values, as pandas'
    unique, nunique and duplicated of a series do) of the columns of `dtypes` ({name: dtype})
    where one holds both as its missing values and the plan does not tell which NULL is which
    (`told`: the names whose made NULLs it marks): the database holds both as NULL."""
    from marlix.core.error_codes import MarlixError, make_exception

    for name, dtype in dtypes.items():
        if name not in told and shows_missing_text_as_none_and_nan(dtype):
            raise make_exception(
                NotImplementedError,
                MarlixError.MISSING_VALUES_OPTION_NOT_IMPLEMENTED,
                f"{what} of a column holding both None and NaN as its missing values is not implemented yet",
            )


def missing_marker(dtype):
    """The value pandas holds for a missing cell of a column of `dtype`, as pandas tells one
    missing value from another when it matches values (isin, by-columns of merge_asof): "nan",
    "nat", "zoned nat" (a zoned datetime's NaT equals no naive one), "none", "none and nan" for
    a column holding both; None where pandas' matching takes any missing value for any other
    (categories, its nullable dtypes) or none can be missing."""
    if isinstance(dtype, pandas.DatetimeTZDtype):
        return "zoned nat"
    if not isinstance(dtype, np.dtype):
        return None
    if dtype.kind == "f":
        return "nan"
    if dtype.kind in "Mm":
        return "nat"
    if dtype == np.dtype(object):
        return _missing_of(dtype, "none")
    return None


def missing_values_match(left, right):
    """Whether a missing cell of a column of dtype `left` equals one of dtype `right` when pandas
    matches values: True, False, or None where pandas tells the missing values of a column apart
    one by one (a column holding both None and NaN), which the database's NULL cannot."""
    left, right = missing_marker(left), missing_marker(right)
    if left is None or right is None:
        return True
    if "none and nan" in (left, right):
        return None
    return left == right


def ordered_categories(dtype):
    """The categories of an ordered categorical dtype, in their order; None for another dtype.
    Their order is not the order of the values the database holds (texts, say)."""
    if isinstance(dtype, pandas.CategoricalDtype) and dtype.ordered:
        return categories_of(dtype)
    return None


def categories_of(dtype):
    """The categories of a categorical dtype, ordered or not, in their order; None for another
    dtype."""
    if isinstance(dtype, pandas.CategoricalDtype) and dtype.categories is not None:
        return list(dtype.categories)
    return None


def built_module(name, what):
    """The module `name` of this package; a coded refusal that names `what` when that part
    is not built yet, never a ModuleNotFoundError."""
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as error:
        missing = error.name or ""
        if not (missing.startswith("marlix.") and (name == missing or name.startswith(missing + "."))):
            raise  # a dependency of a built module is missing: another fault, reported as it is
        raise make_exception(NotImplementedError, MarlixError.MODULE_NOT_BUILT, f"{what} is not built yet") from None


# --- names of temporary objects --------------------------------------------------------


def random_name(prefix, alphabet=string.ascii_lowercase):
    """`prefix` and ten letters drawn at random from `alphabet`: the one form of every fresh
    name this system gives a table, file or function of its own."""
    return prefix + "".join(random.choices(alphabet, k=10))


def temporary_table_name():
    """A fresh name for a temporary table: "Marlix_" and ten random lower-case letters."""
    return random_name("Marlix_")


def loaded_object_name():
    """A fresh name for a table made from a loaded file, or a local copy of a remote file:
    "MARLIX_" and ten random upper-case letters."""
    return random_name("MARLIX_", string.ascii_uppercase)


# --- execution configuration ----------------------------------------------------------

Configuration = namedtuple(
    "Configuration",
    ["row_transfer_limit", "mask_with_temp_table", "query_timeout", "bigquery_dataset", "bigquery_approximate_quantiles"],
)
ExecutionConfiguration = Configuration

_execution_configuration = None


def get_execution_configuration():
    return _execution_configuration


def set_execution_configuration(config):
    global _execution_configuration
    _execution_configuration = config


# --- operation enumerations -----------------------------------------------------------
# The member lists live in the extension, which the dialects share.

MAP_FUNCTION = Enum("MAP_FUNCTION", _sql.enum_members("MAP_FUNCTION"), module=__name__)
CUMULATIVE_FUNCTIONS = Enum("CUMULATIVE_FUNCTIONS", _sql.enum_members("CUMULATIVE_FUNCTIONS"), module=__name__)
REDUCE_FUNCTION = Enum("REDUCE_FUNCTION", _sql.enum_members("REDUCE_FUNCTION"), module=__name__)
APPLY_FUNCTION = Enum("APPLY_FUNCTION", _sql.enum_members("APPLY_FUNCTION"), module=__name__)

groupby_funcs = (
    "corr", "cov", "cumcount", "cummin", "cummax", "cumsum", "cumprod", "head", "tail", "nth", "ngroup",
    "get_group", "sum", "count", "mean", "median", "sem", "skew", "std", "min", "max", "any", "all", "unique",
    "nunique", "quantile", "var", "size", "prod", "noop", "first", "last", "asfreq", "pct_change", "diff",
    "idxmax", "idxmin",
)  # fmt: skip

GROUPBY_FUNCTIONS = Enum("GROUPBY_FUNCTIONS", [name.upper() for name in groupby_funcs], module=__name__)

groupby_func_str_to_enum = {name: GROUPBY_FUNCTIONS[name.upper()] for name in groupby_funcs}

groupby_window_funcs = [
    GROUPBY_FUNCTIONS.CUMSUM,
    GROUPBY_FUNCTIONS.CUMMAX,
    GROUPBY_FUNCTIONS.CUMMIN,
    GROUPBY_FUNCTIONS.CUMPROD,
    GROUPBY_FUNCTIONS.CUMCOUNT,
    GROUPBY_FUNCTIONS.FIRST,
    GROUPBY_FUNCTIONS.LAST,
    GROUPBY_FUNCTIONS.ASFREQ,
    GROUPBY_FUNCTIONS.NGROUP,
    GROUPBY_FUNCTIONS.PCT_CHANGE,
    GROUPBY_FUNCTIONS.DIFF,
]

groupby_view_funcs = [
    GROUPBY_FUNCTIONS.HEAD,
    GROUPBY_FUNCTIONS.TAIL,
    GROUPBY_FUNCTIONS.NTH,
    GROUPBY_FUNCTIONS.GET_GROUP,
]


def pandas_function_name(func):
    """The name pandas aggregates by for a NumPy or builtin function that it runs as its own
    (np.sum and sum as "sum", np.nanmax as "max", ...); any other `func` as it is."""
    if callable(func):
        return pandas.core.common.get_cython_func(func) or func
    return func


def groupby_function_to_reduce_enum(func) -> GROUPBY_FUNCTIONS:
    """The group-by member for a user's aggregation: a name or a NumPy function."""
    func = pandas_function_name(func)
    if callable(func):
        name = func.__name__
        if not hasattr(np, name):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_REDUCE_WITH_NON_NUMPY_CALLABLE,
                "groupby() aggregation with a callable that is not a numpy method is not implemented yet: " + name,
            )
    else:
        name = func
    if not isinstance(name, str):
        raise make_exception(
            TypeError,
            MarlixError.GROUPBY_REDUCE_WITH_NON_STR_OR_CALLABLE,
            f"{type(name).__name__} object is not callable",
        )
    if not hasattr(pandas.core.groupby.generic.DataFrameGroupBy, name):
        raise make_exception(
            AttributeError,
            MarlixError.GROUPBY_REDUCE_WITH_INVALID_FUNCTION,
            f"'{name}' is not a valid function for 'DataFrameGroupBy' object",
        )
    if name.upper() not in GROUPBY_FUNCTIONS.__members__:
        raise make_exception(
            NotImplementedError,
            MarlixError.GROUPBY_REDUCE_WITH_UNIMPLEMENTED_FUNCTION,
            f"groupby() aggregatation with '{name}' is not implemented yet",
        )
    return GROUPBY_FUNCTIONS[name.upper()]


# --- shared records ---------------------------------------------------------------------

UnionAllDataForDialect = namedtuple("UnionAllDataForDialect", ["sql", "dtypes"])


class MapFunction:
    """One element-wise function call on the way from the query compiler to the dialect."""

    def __init__(self, id, params_list, return_type="object"):
        self._id = id
        self._params_list = params_list
        self._return_type = return_type

    def generate_sql(self, conn):
        return conn.generate_map_function(self._id, self._params_list)


class ByParams:
    """The group keys of one group-by, in the order given."""

    def __init__(self, by_map):
        self.by_map = by_map

    @functools.cached_property
    def columns(self):
        columns = []
        for key in self.by_map:
            if isinstance(key, pandas.Grouper):
                columns.append(key.key)
            else:
                columns.extend(key.columns)
        return columns

    def get_map(self):
        return self.by_map


def generate_column_name_from_value(value, source_column_name=None):
    """The column name made from a data value (pivot and dummy columns)."""
    if value is None:
        text = "na"
    elif isinstance(value, datetime.date):
        text = value.strftime("%Y-%m-%d %H:%M:%S")
    elif isinstance(value, str):
        text = value
    else:
        text = str(value)
    if source_column_name is None:
        return text
    return f"{source_column_name}_{text}"


def copying_cache(func):
    """Memoise `func` without bound; every call returns its own deep copy of the result."""
    memo = {}

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        key = (args, tuple(kwargs.items()))
        hash(key)
        if key not in memo:
            memo[key] = func(*args, **kwargs)
        return copy.deepcopy(memo[key])

    wrapper.cache_clear = memo.clear
    wrapper._memo = memo
    return wrapper
