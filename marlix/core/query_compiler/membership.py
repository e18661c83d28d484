"""Set membership in the query compiler: pandas' `isin` of a frame or a series.

The values a column is compared with are sorted out here, column by column, as pandas
compares them: a number matches a number of equal value (True is 1), a text matches only
a text, a datetime only a datetime, and a column's own missing marker (NaN for numbers,
NaT for datetimes, None for text, NaN for text whose missing values pandas shows as NaN)
matches its missing cells. What cannot match a column is
left out of its list, so the database compares like with like only.
"""

import datetime
import numbers

import numpy as np
import pandas
from pandas.api.types import (
    is_bool_dtype,
    is_categorical_dtype,
    is_datetime64_any_dtype,
    is_dict_like,
    is_list_like,
    is_numeric_dtype,
    is_object_dtype,
    is_string_dtype,
    is_timedelta64_dtype,
)

from pandas.core.arrays.masked import BaseMaskedDtype
from pandas.core.dtypes.cast import find_common_type

from marlix.core.common import (
    holds_booleans_as_objects,
    holds_dates,
    missing_values_match,
    numbers_held_as,
    objects_showing_none,
    refuse_values_of_several_kinds,
    shows_missing_text_as_nan,
    shows_every_missing_as_nan,
    shows_missing_text_as_none_and_nan,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.binary_predicate import is_nullable_dtype

_INT64_RANGE = (-(2**63), 2**63 - 1)


def _is_nan(value):
    return isinstance(value, (float, np.floating)) and np.isnan(value)


def _is_number(value):
    return isinstance(value, (numbers.Number, np.number, np.bool_)) and not isinstance(value, (complex, np.complexfloating))


def _numbers_for(values, dtype):
    """The values a numeric column can equal: numbers (booleans as 1 and 0), NaN for its
    missing cells when the column is a float column."""
    integers = pandas.api.types.is_integer_dtype(dtype)
    kept = []
    for value in values:
        if _is_nan(value):
            if not integers:
                kept.append(np.nan)
        elif _is_number(value) and not pandas.isna(value):
            number = int(value) if isinstance(value, (bool, np.bool_, np.integer)) else value
            if isinstance(number, int) and not _INT64_RANGE[0] <= number <= _INT64_RANGE[1]:
                if integers:
                    continue  # no 64-bit integer equals it
                number = float(number)
            elif not isinstance(number, int):
                number = float(number)
                if integers and not number.is_integer():
                    continue
            kept.append(number)
    return kept


def _booleans_for(values, dtype):
    # The missing cells of booleans held as objects are None, which None equals (NaN where
    # pandas shows them as NaN, which NaN equals).
    missing = _is_nan if shows_missing_text_as_nan(dtype) else (lambda value: value is None)
    kept = []
    for value in values:
        if _is_number(value) and not pandas.isna(value) and value in (0, 1):
            kept.append(bool(value))
        elif holds_booleans_as_objects(dtype) and missing(value):
            kept.append(None)
    return kept


def _texts_for(values, dtype):
    """Texts a text column can equal, and None for its missing cells where the column's own
    missing marker is among the values: None, or NaN for text pandas shows NaN in (None
    equals only None, NaN only NaN)."""
    missing = _is_nan if shows_missing_text_as_nan(dtype) else (lambda value: value is None)
    return [value if isinstance(value, str) else None for value in values if isinstance(value, str) or missing(value)]


def _dates_for(values, dtype):
    """Dates a column of dates (held as objects) can equal: only dates, as a datetime or a
    Timestamp never equals one to pandas' matching, and its missing marker as for texts."""
    missing = _is_nan if shows_missing_text_as_nan(dtype) else (lambda value: value is None)
    return [value if type(value) is datetime.date else None for value in values if type(value) is datetime.date or missing(value)]


def _datetimes_for(values, dtype, as_objects=False):
    """Timestamps a datetime column can equal. Texts count only when every value is a text
    that reads as a datetime, as pandas converts the values only then; NaT matches the
    missing cells. Compared `as_objects` (a frame of mixed dtypes, whose values pandas
    holds as Python objects) only datetimes equal a datetime."""
    tz = getattr(dtype, "tz", None)
    if as_objects:
        values = [v for v in values if v is pandas.NaT or isinstance(v, datetime.datetime)]
    all_texts = len(values) > 0 and all(isinstance(value, str) for value in values)
    kept = []
    for value in values:
        if value is pandas.NaT or (isinstance(value, np.datetime64) and np.isnat(value)):
            kept.append(pandas.NaT)
            continue
        if isinstance(value, str):
            if not all_texts:
                continue
            try:
                value = pandas.Timestamp(value)
            except ValueError:
                return [] if all_texts else kept
        elif isinstance(value, (datetime.date, np.datetime64)):
            value = pandas.Timestamp(value)
        else:
            continue
        if (value.tz is None) != (tz is None):
            continue  # a naive and a zoned datetime are never equal
        kept.append(value)
    return kept


def _timedeltas_for(values):
    kept = []
    for value in values:
        if value is pandas.NaT or (isinstance(value, np.timedelta64) and np.isnat(value)):
            kept.append(pandas.NaT)
        elif isinstance(value, (datetime.timedelta, np.timedelta64)):
            kept.append(pandas.Timedelta(value))
    return kept


def _distinct(values):
    seen, kept = set(), []
    for value in values:
        key = ("nan",) if _is_nan(value) else (type(value).__name__, value)
        if key not in seen:
            seen.add(key)
            kept.append(value)
    return kept


def values_for_column(values, dtype, as_objects=False):
    """The values of `values` a column of `dtype` can equal, each once, written as that
    column's values are (`as_objects`: compared as Python objects, as pandas compares the
    values of a frame of mixed dtypes)."""
    if is_categorical_dtype(dtype):
        # pandas finds a missing cell of categories (code -1) among any missing value, of
        # whichever kind; the dialect looks for a categorical column's NULL by None.
        missing = [value for value in values if pandas.api.types.is_scalar(value) and pandas.isna(value)]
        present = [value for value in values if not any(value is gone for gone in missing)]
        return values_for_column(present, dtype.categories.dtype, as_objects) + ([None] if missing else [])
    if shows_missing_text_as_none_and_nan(dtype) and any(value is None for value in values) != any(map(_is_nan, values)):
        # Where the values hold both None and NaN, every missing cell of texts or booleans
        # holding both is among them, whichever it shows; one alone would need them told apart.
        _refuse("isin() of None or NaN in a column holding both as its missing values is not supported yet")
    if is_bool_dtype(dtype) or holds_booleans_as_objects(dtype):
        kept = _booleans_for(values, dtype)
    elif numbers_held_as(dtype) is not None:
        kept = _numbers_for(values, numbers_held_as(dtype))
    elif is_numeric_dtype(dtype):
        kept = _numbers_for(values, dtype)
    elif is_datetime64_any_dtype(dtype):
        kept = _datetimes_for(values, dtype, as_objects)
    elif is_timedelta64_dtype(dtype):
        kept = _timedeltas_for(values)
    elif holds_dates(dtype):
        kept = _dates_for(values, dtype)
    elif is_object_dtype(dtype) or is_string_dtype(dtype):
        kept = _texts_for(values, dtype)
    else:
        raise make_exception(
            NotImplementedError,
            MarlixError.ISIN_VALUES_NOT_IMPLEMENTED,
            f"isin() of a column of dtype {dtype} is not supported yet",
        )
    if is_nullable_dtype(dtype):
        # pandas finds a missing value of its nullable dtypes only among values holding
        # pandas.NA, asked for by the column's own marker (NaN among numbers, else None).
        kept = [value for value in kept if not _is_nan(value) and value is not None]
        if any(value is pandas.NA for value in values):
            kept.append(np.nan if is_numeric_dtype(dtype) and not is_bool_dtype(dtype) else None)
    return _distinct(kept)


def _refuse_values(values, self_is_series):
    if self_is_series:
        message = f"only list-like objects are allowed to be passed to isin(), you passed a [{type(values).__name__}]"
    else:
        message = (
            "only list-like or dict-like objects are allowed to be passed to DataFrame.isin(), "
            f"you passed a '{type(values).__name__}'"
        )
    raise make_exception(TypeError, MarlixError.ISN_INVALID_VALUE_TYPE, message)


def _compare_kind(dtype):
    """The kind of values a column holds for equality: values of two kinds are never equal."""
    if is_categorical_dtype(dtype):
        dtype = dtype.categories.dtype
    if is_bool_dtype(dtype) or holds_booleans_as_objects(dtype):
        return "bool"
    if is_numeric_dtype(dtype) or numbers_held_as(dtype) is not None:
        return "number"
    if is_datetime64_any_dtype(dtype):
        return "zoned datetime" if getattr(dtype, "tz", None) is not None else "datetime"
    if is_timedelta64_dtype(dtype):
        return "timedelta"
    typed = (dtype.metadata or {}).get("values") if isinstance(dtype, np.dtype) else None
    if typed in ("bytes", "decimals", "dates"):
        # Python objects the database holds in a type of its own: a date never equals a text.
        return typed
    if is_object_dtype(dtype) or is_string_dtype(dtype):
        return "text"
    return None


def _comparable(left, right):
    """Whether a column of dtype `left` can equal one of dtype `right`: True, False (never
    equal, so all False) or None (pandas compares them and this engine does not)."""
    left_kind, right_kind = _compare_kind(left), _compare_kind(right)
    if left_kind is None or right_kind is None:
        return None
    if {left_kind, right_kind} in ({"bool", "number"}, {"decimals", "number"}, {"decimals", "bool"}):
        return None  # pandas takes True as 1 and a decimal as its number; the databases keep them apart
    return left_kind == right_kind


def _refuse(message, code=MarlixError.ISIN_VALUES_NOT_IMPLEMENTED):
    raise make_exception(NotImplementedError, code, message)


def _refuse_missing_of_two_kinds():
    _refuse("isin() where a column holds both None and NaN as its missing values is not supported yet")


def _without_unmatched_missing(dtype, values_qc):
    """The plan of the one column of `values_qc`, without its missing cells where they are not
    the missing values of a column of `dtype` to pandas (NaN is not None): those match nothing."""
    values_dtype, tree = values_qc.dtypes.iloc[0], values_qc._dataframe._query_tree
    match = missing_values_match(dtype, values_dtype)
    if match is None:
        _refuse_missing_of_two_kinds()
    if match:
        return tree
    return tree.add_dropna(0, "any", None, [values_qc._dataframe.database_columns[0]], None)


def _aligned_by_label(query_compiler, values_qc, partner_labels):
    """`query_compiler`'s columns compared, row label by row label, with the columns of
    `values_qc` that `partner_labels` names (one per column, None for no partner)."""
    frame, own = query_compiler._dataframe._single_row_label_column()
    other, theirs = values_qc._dataframe._single_row_label_column()
    if own is None or theirs is None:
        _refuse(
            "Cannot do isin with indexes that are not simple positional indexes yet",
            MarlixError.ISIN_WITH_NON_RANGE_INDEX,
        )
    from marlix.core.index import DBMSIndex

    if isinstance(other.index, DBMSIndex) and other._query_tree._conn.has_repeated_values(
        other._query_tree.get_root(), theirs[0]
    ):
        raise make_exception(ValueError, MarlixError.ISIN_DUPLICATE_AXIS, "cannot compute isin with a duplicate axis.")
    labels_comparable = _comparable(own[1], theirs[1])
    if labels_comparable is None:
        _refuse("isin() with row labels of these types is not supported yet")
    if any(is_nullable_dtype(dtype) for dtype in frame.dtypes):
        # pandas compares the paired cells with ==, which keeps a missing value of its
        # nullable dtypes missing.
        _refuse("isin() of a frame of nullable dtypes with another frame or series is not supported yet")
    partners = []
    for label, db_name, dtype in zip(frame.columns, frame.database_columns, frame.dtypes):
        partner = partner_labels[len(partners)]
        if partner is None or not labels_comparable:
            partners.append((db_name, None))
            continue
        partner_position = list(values_qc.columns).index(partner)
        comparable = _comparable(dtype, values_qc.dtypes.iloc[partner_position])
        if comparable is None:
            _refuse(f"isin() of a {dtype} column with {values_qc.dtypes.iloc[partner_position]} values is not supported yet")
        partners.append((db_name, other.database_columns[partner_position] if comparable else None))
    new_tree = frame._query_tree.add_isin_aligned(other._query_tree, own[0], theirs[0], partners)
    return query_compiler.__constructor__(frame.with_boolean_columns(new_tree))


class MembershipMixin:
    def isin(self, values, ignore_indices=False, **kwargs):
        """Whether each cell is among `values`: a list-like for every column, a dict from
        column label to list-like (columns it does not name are False), or another frame
        or series of this engine."""
        self_is_series = kwargs.pop("shape_hint", None) == "column"
        if isinstance(values, type(self)):
            return self._isin_query_compiler(values, ignore_indices, self_is_series)
        if isinstance(values, (pandas.Series, pandas.DataFrame)) and not self_is_series:
            # pandas pairs a DataFrame with such values by row label, which held in memory
            # they cannot be here.
            raise make_exception(
                NotImplementedError,
                MarlixError.ISIN_VALUES_NOT_IMPLEMENTED,
                "DataFrame.isin() with pandas objects as values is not supported yet",
            )
        as_objects = False
        by_label = is_dict_like(values) and not self_is_series
        if by_label:
            collections = {}
            for label, collection in values.items():
                if not is_list_like(collection) or is_dict_like(collection):
                    _refuse_values(collection, False)
                collections[label] = list(collection)
        elif is_list_like(values):
            if isinstance(values, pandas.DataFrame):
                _refuse_values(values, self_is_series)
            collection = list(values.keys()) if is_dict_like(values) else list(values)
            # pandas compares a whole frame's values in their common dtype, as Python objects
            # when the columns' dtypes differ.
            as_objects = len(self.columns) > 1 and find_common_type(self._dataframe._column_types_list()) == np.dtype(object)
        else:
            _refuse_values(values, self_is_series)
        frame = self._dataframe
        dtypes = frame._column_types_list()
        # pandas matches values of several kinds one by one; the database holds them tagged.
        refuse_values_of_several_kinds(dtypes, "isin() of")
        repeated = frame.columns.duplicated(keep=False)
        if len({str(dtype) for dtype, twice in zip(dtypes, repeated) if twice}) > 1:
            _refuse("isin() of repeated column labels of different dtypes is not supported yet")
        # Objects whose NULLs a plan made the plan marks (NaN to pandas, beside their own None):
        # NaN finds those, None the others.
        marked = {name for _, made in frame._query_tree.get_root().made_missing_rows() or () for name in made}
        per_column, made_missing_found = {}, {}
        # Keyed by the columns' database names: a label such as NaN need not find itself.
        for label, db_name, dtype in zip(frame.columns, frame.database_columns, dtypes):
            listed = collections.get(label, []) if by_label else collection
            if db_name in marked and is_object_dtype(dtype) and not shows_every_missing_as_nan(dtype):
                made_missing_found[db_name] = any(map(_is_nan, listed))
                dtype = objects_showing_none(dtype)
            per_column[db_name] = values_for_column(listed, dtype, as_objects)
        return self.__constructor__(frame.isin(per_column, nullable=self_is_series, made_missing_found=made_missing_found))

    def _missing_among(self, values):
        """`isin` of this series with the values of a series of another kind: no value equals
        one of them, but a missing value matches a missing one pandas holds alike (NaN among
        numbers and NaN among texts), where `values` holds one (one probe)."""
        match = missing_values_match(self.dtypes.iloc[0], values.dtypes.iloc[0])
        if match is None:
            _refuse_missing_of_two_kinds()
        root = values._dataframe._query_tree.get_root()
        if not match or not root._conn.holds_missing_values(root, [values._dataframe.database_columns[0]]):
            answer = self._replace_all(False)
        else:
            answer = self.isna()
        # pandas' nullable numbers and booleans answer in their own booleans.
        return answer.astype({self.columns[0]: "boolean"}) if isinstance(self.dtypes.iloc[0], BaseMaskedDtype) else answer

    def _isin_query_compiler(self, values, ignore_indices, self_is_series):
        """`isin` with a series or a frame of this engine as `values`."""
        from marlix.core.dataframe import TransposedDBMSDataframe

        if isinstance(self._dataframe, TransposedDBMSDataframe) or isinstance(values._dataframe, TransposedDBMSDataframe):
            _refuse("isin() of transposed frames is not supported yet")
        if self._dataframe._query_tree._conn is not values._dataframe._query_tree._conn:
            from marlix.core.query_tree.base import throw_exception_on_cross_database_operations

            throw_exception_on_cross_database_operations()
        if self_is_series:
            if not ignore_indices:
                # pandas reads a DataFrame as the list of its column labels.
                return self.isin(list(values.columns), shape_hint="column")
            # A series' values are a set: no pairing by label.
            comparable = _comparable(self.dtypes.iloc[0], values.dtypes.iloc[0])
            if comparable is None:
                _refuse(f"isin() of a {self.dtypes.iloc[0]} series with {values.dtypes.iloc[0]} values is not supported yet")
            if not comparable:
                return self._missing_among(values)
            frame = self._dataframe
            new_tree = frame._query_tree.add_isin_values_of(
                _without_unmatched_missing(self.dtypes.iloc[0], values),
                list(frame.database_columns),
                values._dataframe.database_columns[0],
                nullable=True,
            )
            return self.__constructor__(frame.with_boolean_columns(new_tree))
        if ignore_indices:
            # A series pairs with every column by row label.
            return _aligned_by_label(self, values, [values.columns[0]] * len(self.columns))
        if not values.columns.is_unique:
            raise make_exception(ValueError, MarlixError.ISIN_DUPLICATE_AXIS, "cannot compute isin with a duplicate axis.")
        partners = [label if label in values.columns else None for label in self.columns]
        return _aligned_by_label(self, values, partners)
