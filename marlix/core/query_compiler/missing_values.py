"""Missing values and replacement: fillna, dropna, replace, where and mask.

The arguments are worked out here, in pandas' terms, into a value per column; the lazy frame
puts one step into the plan, and the dialect writes every value into the SQL. The result's
dtypes are pandas' own: pandas answers for a sample of each column's dtype."""

import itertools
import re
import warnings

import numpy as np
import pandas
from modin.core.storage_formats.base.query_compiler import BaseQueryCompiler
from pandas._libs.lib import no_default
from pandas.core.arrays.masked import BaseMaskedDtype
from pandas.api.types import (
    is_bool_dtype,
    is_categorical_dtype,
    is_datetime64_any_dtype,
    is_dict_like,
    is_extension_array_dtype,
    is_float_dtype,
    is_integer_dtype,
    is_list_like,
    is_number,
    is_numeric_dtype,
    is_object_dtype,
    is_scalar,
    is_string_dtype,
)

from marlix.core.common import (
    BOOLEANS_AS_OBJECT_DTYPE,
    BOOLEANS_MISSING_AS_NA_DTYPE,
    BOOLEANS_MISSING_AS_NAN_DTYPE,
    NUMBERS_MISSING_AS_NA_DTYPE,
    SEVERAL_KINDS_DTYPE,
    SEVERAL_KINDS_EQUAL_ACROSS_DTYPE,
    holds_booleans_as_objects,
    holds_lists,
    numbers_held_as,
    holds_typed_objects,
    TEXT_MISSING_AS_NAN_DTYPE,
    missing_shown_as,
    missing_shown_as_nan,
    shows_missing_text_as_none_and_nan,
    shows_some_missing_as_nan,
    refuse_values_of_several_kinds,
    objects_taking_nan,
    text_made_missing_dtype,
)
from marlix.core.dataframe.combining import has_rows
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_compiler.shaping import holds_unchanged
from marlix.core.query_tree.magnitudes import magnitude_bound, scalar_magnitude
from marlix.core.query_tree.sql_text import SqlTokens, made_of, names_read, typed_literal
from marlix.core.query_tree.binary_operators import coalesced, conditions_source
from marlix.core.query_tree.binary_predicate import is_nullable_dtype, offered_predicates
from marlix.core.query_compiler.casting import _plan_cast
from marlix.core.query_compiler.labels import known_empty


def _not_built(message):
    return make_exception(NotImplementedError, MarlixError.MISSING_VALUES_OPTION_NOT_IMPLEMENTED, message)


def _is_missing(value):
    return value is None or (is_scalar(value) and not isinstance(value, str) and pandas.isna(value))


def _booleans_taking_missing(news, replaced):
    """The object dtype of NumPy booleans that take the missing values among `news` (booleans
    or missing values): None as read from a table where they take None, NaN where they take
    NaN; `replaced` (pandas.NA, or both) otherwise."""
    missing = {type(new) for new in news if _is_missing(new)}
    if missing == {type(None)}:
        return BOOLEANS_AS_OBJECT_DTYPE
    if missing == {float}:
        return BOOLEANS_MISSING_AS_NAN_DTYPE
    return replaced


def _objects_missing_as_nan(dtype):
    """The dtype of a column of `dtype` once its None are NaN: texts and booleans held as
    objects show NaN for every missing value; any other dtype stays."""
    if holds_booleans_as_objects(dtype) or shows_missing_text_as_none_and_nan(dtype):
        return missing_shown_as_nan(dtype) or TEXT_MISSING_AS_NAN_DTYPE
    return missing_shown_as_nan(dtype) if dtype == np.dtype(object) and not dtype.metadata else dtype


def _whole_beyond(dtype, other_dtype):
    """Whether NumPy whole numbers of `other_dtype` may hold values beyond the range of NumPy
    whole numbers of `dtype`."""
    whole = [isinstance(d, np.dtype) and d.kind in "iu" for d in (dtype, other_dtype)]
    return all(whole) and not np.can_cast(other_dtype, dtype, casting="safe")


def _holds_missing(dtype):
    """Whether a column of `dtype` can hold a missing value (int64 and bool cannot, so
    nothing in them is filled or matched as missing)."""
    if is_extension_array_dtype(dtype):
        return True
    return not (is_integer_dtype(dtype) or is_bool_dtype(dtype))


def _held_as_whole(conn, value, dtype):
    """`value`, a float expression, where a column of the whole-number `dtype` holds it as it
    is (a whole number in its range; NaN and infinities are not), missing elsewhere."""
    bounds = np.iinfo(dtype)
    whole = made_of(
        f"({value}) - ({conn.generate_floor_division(value, conn.format_value(1.0))}) = 0"
        f" AND ({value}) >= {conn.format_value(float(bounds.min))} AND ({value}) < {conn.format_value(float(bounds.max) + 1)}",
        [value],
    )
    return conn.generate_choice(whole, value, conn.format_value(None))


def _whole_replacement(conn, replacement, dtype, new_dtype, other, whole):
    """The replacement of a whole-number column that stays whole numbers by floats: of the
    column's own type, since the database would make the whole column floats and later
    steps (a sum's wrap-around, a division) would compute with them. `whole` is the held
    value of a series of floats (see `_held_as_whole`); a float that is no whole number is
    taken by no row where the dtype stays."""
    if not (isinstance(dtype, np.dtype) and dtype.kind in "iu" and new_dtype == dtype):
        return replacement
    if whole is not None:
        cast = conn.generate_casted_columns(
            [_WHOLE_PROBE], {_WHOLE_PROBE: np.dtype(float)}, {_WHOLE_PROBE: pandas.Int64Dtype()}
        )[0]
        return SqlTokens(conn).substitute(cast, {conn.format_name(_WHOLE_PROBE): f"({whole})"})
    if isinstance(other, (float, np.floating)) and not _is_missing(other):
        return typed_literal(conn, int(other) if float(other).is_integer() else None, dtype)
    return replacement


_INT64 = np.dtype(np.int64)
_WHOLE_PROBE = "_MARLIX_WHOLE_PROBE_"


def _sample(dtype, values=None):
    """A small pandas series of `dtype`, holding `values` or one value of that dtype."""
    if values is not None:
        return pandas.Series(list(values), dtype=dtype)
    if is_datetime64_any_dtype(dtype):
        value = pandas.Timestamp(0, tz=getattr(dtype, "tz", None))
    elif is_bool_dtype(dtype) and not is_object_dtype(dtype):
        value = True
    elif is_numeric_dtype(dtype):
        value = 0
    elif is_categorical_dtype(dtype):
        value = dtype.categories[0] if len(dtype.categories) else None
    elif pandas.api.types.is_timedelta64_dtype(dtype):
        value = pandas.Timedelta(0)
    else:
        value = "a"
    return pandas.Series([value], dtype=dtype)


def _replaced_dtype(dtype, label, olds, news, to_replace, value):
    """The dtype pandas gives a column of `dtype` whose values `olds` take `news`, by the form
    of replace's arguments the user wrote: pandas' forms differ (a nullable Int64 column
    taking None stays Int64 by scalars, and becomes objects by lists or a mapping)."""
    # Booleans held as objects hold a missing value, by which pandas keeps them objects; so
    # may pandas' nullable columns, which a probe tells later (see `_float_dtypes_where_replaced`).
    # Texts hold a text no replacement takes: pandas infers the dtype of objects after replacing,
    # and a sample of missing values alone (NaN by NaN) would read as floats.
    if holds_booleans_as_objects(dtype) or isinstance(dtype, BaseMaskedDtype):
        values = [*olds, None]
    elif dtype == np.dtype(object) and _kind(dtype) == "str":
        values = [*olds, next(text for text in map("kept {}".format, itertools.count()) if text not in olds)]
    else:
        values = olds
    sample = pandas.DataFrame({label: _sample(dtype, values)})
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            replaced = sample.replace(to_replace, value) if value is not no_default else sample.replace(to_replace)
        if replaced.shape[1] == 1:
            return replaced.dtypes.iloc[0]
    except (TypeError, ValueError):
        # Arguments pandas takes over the whole frame only (a list of values per column).
        pass
    return _sample(dtype, olds).replace(olds, news).dtype


def _booleans_taking(dtype, value, taken):
    """The dtype of booleans of `dtype` where some take `value` (pandas' dtype `taken`): the
    database keeps them BOOLEAN, their missing values shown as pandas shows `value` (NaN or
    None), where it is one of those."""
    if not ((isinstance(dtype, np.dtype) and dtype.kind == "b") or holds_booleans_as_objects(dtype)):
        return taken
    if value is None:
        return dtype if holds_booleans_as_objects(dtype) else BOOLEANS_AS_OBJECT_DTYPE
    if isinstance(value, float) and np.isnan(value):
        # Booleans read with None among them keep showing None.
        return dtype if holds_booleans_as_objects(dtype) else BOOLEANS_MISSING_AS_NAN_DTYPE
    return taken


def _booleans_left_whole(filled, positions):
    """The dtypes of the filled frame `filled`, its columns of booleans at `positions` bool where
    nothing is left missing in a frame with rows: pandas infers an object column's dtype again
    after a fill. One probe per such column, reading up to its first missing value, tells."""
    dtypes = list(filled.dtypes)
    tree = filled._query_tree
    for position in positions:
        if not tree._conn.holds_missing_values(tree.get_root(), [filled.database_columns[position]]):
            dtypes[position] = np.dtype(bool)
    return dtypes if has_rows(filled) else list(filled.dtypes)


def _kind(dtype):
    """The kind of value a column of `dtype` holds in the database; None for objects held in
    a type of their own (bytes, decimals, dates, lists), which hold no text."""
    if (is_bool_dtype(dtype) and not is_object_dtype(dtype)) or holds_booleans_as_objects(dtype):
        return "bool"
    if holds_typed_objects(dtype) or holds_lists(dtype):
        return None
    if is_numeric_dtype(dtype):
        return "num"
    if is_datetime64_any_dtype(dtype):
        return "date"
    if is_object_dtype(dtype) or is_string_dtype(dtype):
        return "str"
    return None


def _value_kind(value):
    if _is_missing(value):
        return "missing"
    if isinstance(value, (bool, np.bool_)):
        return "bool"
    if isinstance(value, (int, float, np.integer, np.floating)):
        return "num"
    if isinstance(value, (pandas.Timestamp, np.datetime64)) or type(value).__name__ == "datetime":
        return "date"
    if isinstance(value, str):
        return "str"
    return None


def _mixes_kinds(column_dtype, result_dtype, values):
    """Whether a column of `column_dtype` that takes `values` ends up holding values of
    several kinds (an object column of numbers and texts, say)."""
    if not is_object_dtype(result_dtype):
        return False
    if holds_booleans_as_objects(column_dtype):
        column_kind = "bool"
    else:
        column_kind = "str" if is_object_dtype(column_dtype) else _kind(column_dtype)
    return any(_value_kind(value) not in ("missing", column_kind) for value in values)


def _equal_across_kinds(column_dtype, fill):
    """Whether a column of `column_dtype` filled with `fill`, of another kind, may hold values of
    two kinds that Python finds equal: a boolean beside a number, or a decimal beside either."""
    decimals = holds_typed_objects(column_dtype) and column_dtype.metadata["values"] == "decimals"
    numeric_column = decimals or _kind(column_dtype) in ("bool", "num")
    return numeric_column and _value_kind(fill) in ("bool", "num")


def fill_not_held(dtype, fill):
    """pandas' message where a column of `dtype`, one of its nullable ones, takes `fill` (no
    missing value) into a missing value that it does not hold as it is; None where it holds it."""
    if not is_nullable_dtype(dtype) or _is_missing(fill):
        return None
    try:
        pandas.array([pandas.NA], dtype=dtype).fillna(fill)
    except (TypeError, ValueError) as error:
        return str(error)
    return None


def _categories_refusing(dtype, sample):
    """pandas' error where categories of `dtype` take values like `sample` at some row (None
    where it takes them: a missing value, one of the categories, categories of the same dtype):
    a value that is no category, categories of another set. pandas raises it only where a row
    takes the value, which the rows decide; values of another column that are no categories
    may be among them or not, which is refused."""
    if isinstance(sample, pandas.Series):
        if sample.dtype == dtype:
            return None
        if not is_categorical_dtype(sample.dtype):
            raise _not_built("where and mask over categories with values not among them are not implemented yet")
        sample = pandas.Series(pandas.Categorical([None], dtype=sample.dtype))
    try:
        taken = pandas.Series(pandas.Categorical([None], dtype=dtype)).where(pandas.Series([False]), sample)
    except (TypeError, ValueError) as error:
        return make_exception(type(error), MarlixError.MISSING_VALUES_ARGUMENT_INVALID, str(error))
    if taken.dtype != dtype:
        raise _not_built("where and mask over categories with values not among them are not implemented yet")
    return None


class MissingValuesMixin:
    # --- fillna ------------------------------------------------------------------------

    def fillna(
        self,
        squeeze_self=None,
        squeeze_value=None,
        value=None,
        method=None,
        axis=None,
        inplace=False,
        limit=None,
        downcast=None,
        group_cols=None,
        group_dropna=False,
    ):
        """pandas' fillna. With `group_cols` (column labels) the fill works within the groups
        of rows of equal values of those columns, which are not filled; with `group_dropna`
        a row with a missing one of them is in no group, and its other values are missing."""
        if value is None and method is None:
            raise make_exception(
                ValueError, MarlixError.FILLNA_NO_VALUE_OR_METHOD, "Must specify either a fill method or a value"
            )
        if value is not None and method is not None:
            raise make_exception(
                ValueError, MarlixError.FILLNA_BOTH_VALUE_AND_METHOD, "Cannot specify both a fill method and value"
            )
        if isinstance(value, BaseQueryCompiler):
            raise make_exception(
                NotImplementedError,
                MarlixError.FILLNA_QUERY_COMPILER,
                "Series and Dataframe values are not supported for fillna() yet",
            )
        if axis not in (None, 0, "index", "rows"):
            raise _not_built("fillna along the columns is not implemented yet")
        if downcast is not None:
            raise _not_built("fillna with downcast is not implemented yet")
        group_positions = None
        if group_cols is not None:
            group_positions = [position for position, label in enumerate(self.columns) if label in set(group_cols)]
        if method is not None:
            method = {"pad": "ffill", "backfill": "bfill"}.get(method, method)
            filled = self._dataframe.fillna(None, method, limit, group_positions, [], dropna=group_dropna)
            if group_positions is None:
                # A fill from other rows (not one within groups) infers again.
                held = [p for p, dtype in enumerate(filled.dtypes) if holds_booleans_as_objects(dtype)]
                dtypes = _booleans_left_whole(filled, held)
                if dtypes != list(filled.dtypes):
                    filled = self._dataframe.fillna(None, method, limit, None, [], dtypes)
            return self.__constructor__(filled)
        columns, dtypes = list(self.columns), list(self.dtypes)
        if isinstance(value, pandas.Series) and not squeeze_self:
            value = value.to_dict()
        if squeeze_self and is_dict_like(value):
            # A series takes a value for each of its row labels.
            raise _not_built("fillna of a series with a value for each row label is not implemented yet")
        if is_scalar(value):
            wanted = {label: value for label in columns}
        elif isinstance(value, dict):
            wanted = {label: fill for label, fill in value.items() if label in columns}
        else:
            raise make_exception(
                TypeError,
                MarlixError.MISSING_VALUES_ARGUMENT_INVALID,
                '"value" parameter must be a scalar or dict, but ' + f'you passed a "{type(value).__name__}"',
            )
        fills, upcast, new_dtypes, retyped_as_nulls = {}, [], list(dtypes), {}
        for position, (label, dtype) in enumerate(zip(columns, dtypes)):
            if label not in wanted or position in (group_positions or ()):
                continue
            fill = wanted[label]
            if _is_missing(fill):
                # NaN fills None among objects (pandas.NA and NaT stay); its column shows NaN.
                if isinstance(fill, float):
                    new_dtypes[position] = _objects_missing_as_nan(dtype)
                continue
            refuse_values_of_several_kinds([dtype], "fillna of")
            if not is_scalar(fill):
                raise _not_built("fillna with a value that is not a scalar is not implemented yet")
            if fill_not_held(dtype, fill):
                # pandas checks the value only where a value is missing: one probe, reading up
                # to the first missing value, tells; else nothing is filled.
                if self._column_holds_missing(position):
                    raise make_exception(TypeError, MarlixError.MISSING_VALUES_ARGUMENT_INVALID, fill_not_held(dtype, fill))
                continue
            if is_categorical_dtype(dtype) and not _is_missing(fill) and fill not in dtype.categories:
                raise make_exception(
                    TypeError,
                    MarlixError.FILLNA_CATEGORY_WITH_VALUE_NOT_IN_CATEGORIES,
                    f"Cannot setitem on a Categorical with a new category {fill}, set the categories first",
                )
            if _is_missing(fill):
                continue
            if holds_booleans_as_objects(dtype) and limit is None:
                # pandas infers an object column's dtype again after a fill: where booleans
                # alone are left (a boolean fill, or nothing missing to fill) it is bool.
                if isinstance(fill, (bool, np.bool_)) or not self._column_holds_missing(position):
                    fills[position] = bool(fill) if isinstance(fill, (bool, np.bool_)) else False
                    new_dtypes[position] = np.dtype(bool)
                    continue
            if not _holds_missing(dtype):
                # A whole-number or boolean column holds a missing value only where the
                # database's column does (its dtype not yet the one pandas reads it as): a
                # value of its own kind fills it, and the dtype stays. A fraction would make the
                # database's whole numbers fractions (1 read as 1.0).
                if _value_kind(fill) == _kind(dtype) and not (is_integer_dtype(dtype) and not float(fill).is_integer()):
                    fills[position] = int(fill) if is_integer_dtype(dtype) else fill
                continue
            if numbers_held_as(dtype) is not None and (isinstance(fill, (bool, np.bool_)) or not is_number(fill)):
                # Numbers held as objects (a row's statistic of booleans beside numbers) are
                # numbers to the database: a value of another kind is filled in only where one
                # is missing (one probe), beside them. pandas infers the dtype again after a
                # fill: numbers alone are left where nothing is missing (of some rows).
                if not self._column_holds_missing(position):
                    if has_rows(self._dataframe):
                        new_dtypes[position] = numbers_held_as(dtype)
                    continue
                raise _not_built("fillna of numbers held as objects with a value of another kind is not implemented yet")
            if holds_lists(dtype):
                # The lists (arrays) stay as they are where none is missing (one probe).
                if not self._column_holds_missing(position):
                    continue
                if isinstance(fill, str):
                    # The database would read the text as a list.
                    raise _not_built("fillna of a column of lists with a text is not implemented yet")
            filled_dtype = _sample(dtype, list(_sample(dtype)) + [None]).fillna(fill).dtype
            if isinstance(fill, str) and is_datetime64_any_dtype(filled_dtype):
                # pandas reads a text it fills into datetimes as a datetime, "" and "NaT" as
                # missing: nothing is filled.
                fill = _sample(dtype, [None]).fillna(fill).iloc[0]
                if pandas.isna(fill):
                    continue
            mixes = _mixes_kinds(dtype, filled_dtype, [fill])
            # Texts (their dtype unchanged on paper) may all be missing, and take the fill's.
            texts_retyped = (
                limit is None and mixes and filled_dtype == dtype and set(getattr(dtype, "metadata", None) or ()) <= {"missing"}
            )
            if (filled_dtype != dtype or texts_retyped) and not self._column_holds_missing(position):
                # pandas changes the dtype only where it fills a value: one probe, reading up
                # to the first missing value, tells whether anything is filled.
                continue
            if (filled_dtype != dtype and mixes) or texts_retyped:
                # (The probe above found a missing value: the column has rows.)
                every_missing_dtype = _sample(dtype, [None]).fillna(fill).dtype
                if limit is None and every_missing_dtype != filled_dtype and not self._column_holds_present_value(position):
                    # Datetimes, durations or texts that are all missing take a number's own
                    # dtype from pandas' fill, which infers the dtype again: the column becomes
                    # NULLs of that dtype, then filled.
                    fills[position], new_dtypes[position] = fill, every_missing_dtype
                    retyped_as_nulls[position] = every_missing_dtype
                    continue
            if pandas.api.types.is_timedelta64_dtype(dtype) and _mixes_kinds(dtype, filled_dtype, [fill]):
                # A cell of several kinds carries no duration: the durations would come back as
                # their numbers or texts.
                raise _not_built("fillna of durations with a value of another kind is not implemented yet")
            fills[position] = fill
            new_dtypes[position] = filled_dtype
            if _mixes_kinds(dtype, filled_dtype, [fill]):
                upcast.append(position)
                new_dtypes[position] = (
                    SEVERAL_KINDS_EQUAL_ACROSS_DTYPE if _equal_across_kinds(dtype, fill) else SEVERAL_KINDS_DTYPE
                )
        if _has_no_rows(self):
            # Nothing is filled: a value of another kind than its column's stays out of the SQL.
            fills = {position: fill for position, fill in fills.items() if position not in upcast and position not in retyped_as_nulls}
            new_dtypes, upcast = list(dtypes), []
        # (A dtype's metadata takes no part in its equality.)
        retyped = any(new is not old for new, old in zip(new_dtypes, dtypes))
        if not fills and not (group_positions and group_dropna) and not retyped:
            return self.__constructor__(self._dataframe)
        source = self._dataframe
        if retyped_as_nulls and not _has_no_rows(self):
            names = source.database_columns
            tree = source._query_tree.add_column_types({names[p]: d for p, d in retyped_as_nulls.items()}, as_nulls=True)
            source = source._same_labels_with(tree, [retyped_as_nulls.get(p, d) for p, d in enumerate(dtypes)])
        filled = source.fillna(fills, None, limit, group_positions, upcast, new_dtypes, dropna=group_dropna)
        if limit is not None and group_positions is None:
            # Booleans held as objects taking a boolean up to a limit: bool where none is left.
            taking = [p for p, fill in fills.items() if holds_booleans_as_objects(dtypes[p]) and isinstance(fill, (bool, np.bool_))]
            whole = _booleans_left_whole(filled, taking)
            if whole != list(filled.dtypes):
                filled = source.fillna(fills, None, limit, None, upcast, whole, dropna=group_dropna)
        return self.__constructor__(filled)

    def _column_holds_present_value(self, position):
        """Whether the column at `position` holds a value present in the rows at hand."""
        tree = self._dataframe._query_tree
        return tree._conn.holds_present_values(tree.get_root(), self._dataframe.database_columns[position])

    def _column_holds_missing(self, position):
        """Whether the column at `position` holds a missing value in the rows at hand."""
        tree = self._dataframe._query_tree
        return tree._conn.holds_missing_values(tree.get_root(), [self._dataframe.database_columns[position]])

    def _dtypes_where_replaced(self, dtypes, new_dtypes, with_missing_replacements):
        """pandas changes a column's dtype by a replacement only where a value is replaced.
        For a column that holds no missing value (int64, bool) whose dtype `new_dtypes`
        changes, one probe, reading up to the first missing value, tells:
        `with_missing_replacements(changed)` gives the result with the replacements of the
        columns at the positions `changed` missing, so that such a column holds a missing value
        exactly where a value is replaced."""
        changed = {p for p, (old, new) in enumerate(zip(dtypes, new_dtypes)) if new != old and not _holds_missing(old)}
        if not changed:
            return new_dtypes
        trial = with_missing_replacements(changed)
        tree = trial._query_tree
        conn, root = tree._conn, tree.get_root()

        def where_replaced(p):
            if p not in changed:
                return new_dtypes[p]
            if not conn.holds_missing_values(root, [trial.database_columns[p]]):
                return dtypes[p]
            # NumPy booleans all taking NaN become floats in pandas; where some stay booleans,
            # objects, their missing values NaN.
            if dtypes[p] == np.dtype(bool) and new_dtypes[p] == np.dtype(float):
                if conn.holds_present_values(root, trial.database_columns[p]):
                    return BOOLEANS_MISSING_AS_NAN_DTYPE
            return new_dtypes[p]

        return [where_replaced(p) for p in range(len(new_dtypes))]

    # --- first and last valid labels ------------------------------------------------------

    def first_valid_index(self):
        return self._valid_index(slice(0, 1))

    def last_valid_index(self):
        return self._valid_index(slice(-1, None))

    def _valid_index(self, end):
        """The row label at `end` (the first or the last row) of the rows holding a value in
        any column, or None where none does: one fetch of that row's label alone."""
        if len(self.columns) == 0:
            return None
        rows = self.dropna(axis=0, how="all").take_2d_positional(index=end, columns=[])
        labels = rows.to_pandas(ignore_warning=True).index
        return labels[0] if len(labels) else None

    # --- dropna ------------------------------------------------------------------------

    def dropna(self, **kwargs):
        axis = kwargs.get("axis", 0)
        how = kwargs.get("how", no_default)
        thresh = kwargs.get("thresh", no_default)
        subset = kwargs.get("subset", None)
        if how is not no_default and thresh is not no_default:
            raise make_exception(
                TypeError,
                MarlixError.MISSING_VALUES_ARGUMENT_INVALID,
                "You cannot set both the how and thresh arguments at the same time.",
            )
        how = "any" if how is no_default or how is None else how
        thresh = None if thresh is no_default else thresh
        if thresh is not None and not isinstance(thresh, (int, np.integer)):
            raise make_exception(
                TypeError, MarlixError.MISSING_VALUES_ARGUMENT_INVALID, f"thresh must be an integer, not {type(thresh).__name__}"
            )
        if subset is not None and not is_list_like(subset):
            subset = [subset]
        if axis == 0 and subset is not None:
            # Labels of columns, as positions of the columns they name.
            columns = self.columns
            subset = [position for position, label in enumerate(columns) if label in set(subset)]
        elif subset is not None:
            subset = list(subset)
        return self.__constructor__(self._dataframe.dropna(axis, how, thresh, subset))

    # --- where and mask ----------------------------------------------------------------

    def where(self, cond, other, **kwargs):
        return self._conditional_values(cond, other, kwargs, keep_where_true=True)

    def mask(self, cond, other=no_default, **kwargs):
        return self._conditional_values(cond, other, kwargs, keep_where_true=False)

    def _conditional_values(self, cond, other, kwargs, keep_where_true):
        for option in ("level",):
            if kwargs.get(option) is not None:
                raise _not_built(f"where and mask with {option} are not implemented yet")
        from modin.pandas import DataFrame, Series

        broadcast = isinstance(cond, Series)
        # A frame's condition or other that is a frame lines up by labels, one column too; a
        # series' reaches here as its query compiler, taken for the series' one column.
        cond_by_labels, other_by_labels = isinstance(cond, DataFrame), isinstance(other, DataFrame)
        # A series as `other` gives each row its value in every column along axis 0; along
        # axis 1 pandas takes its values for the columns of their labels.
        other_along = kwargs.get("axis") if isinstance(other, Series) else None
        if other_along in (1, "columns"):
            raise make_exception(
                NotImplementedError,
                MarlixError.MASK_WITH_OTHER_AS_SERIES_NOT_IMPLEMENTED,
                "where and mask with other as a series along the columns are not implemented yet",
            )
        if isinstance(cond, (DataFrame, Series)):
            cond = cond._query_compiler
        if not isinstance(cond, type(self)):
            raise make_exception(
                NotImplementedError,
                MarlixError.MASK_WITH_COND_AS_BOOL_NOT_IMPLEMENTED,
                "Mask with cond as boolean not supported",
            )
        frame = self._dataframe
        rows, kept = _rows_and_expressions(frame._query_tree.get_root())
        cond_root = cond._dataframe._query_tree.get_root()
        cond_rows, cond_predicates = _rows_and_predicates(cond_root)
        predicates = None if cond_predicates is None else [str(predicate) for predicate in cond_predicates]
        if predicates is not None and cond_rows is not rows and broadcast and _reads_the_same_over(rows, cond_rows, predicates[0]):
            # A condition on a column the frame holds as it is (`d.where(d["a"] > 0)` for
            # `d = df[["a", "b"]]`) reads the same values over the frame's rows.
            cond_rows = rows
        if predicates is None or cond_rows is not rows:
            raise make_exception(
                NotImplementedError,
                MarlixError.MASK_WITH_COND_AS_BOOL_NOT_IMPLEMENTED,
                "Mask with cond as boolean not supported",
            )
        if not all(is_bool_dtype(dtype) for dtype in cond.dtypes):
            raise make_exception(
                NotImplementedError, MarlixError.MASK_WITH_COND_AS_BOOL_NOT_IMPLEMENTED, "Mask with cond as boolean not supported"
            )
        conn = frame._query_tree._conn
        columns, dtypes = list(self.columns), list(self.dtypes)
        one_for_all = broadcast or (len(columns) == 1 == len(cond.columns) and not cond_by_labels)
        # Each condition as a condition. A column `cond` lacks has every value replaced: pandas
        # fills where's condition with False, and mask's after turning it over.
        aligned = self._aligned(cond, cond_predicates, one_for_all)
        lacking = conn.generate_false_constant() if keep_where_true else conn.format_value_by_type(True)
        conditions = [conn.generate_value_as_condition(lacking) if p is None else p.condition_text() for p in aligned]
        if not keep_where_true:
            # pandas replaces the values where a condition of its nullable booleans is
            # missing, by mask as by where: the truth value, true where it is missing.
            cond_dtypes = self._aligned(cond, list(cond.dtypes), one_for_all)
            conditions = [
                conn.generate_value_as_condition(coalesced(made_of(f"({p})", [str(p)]), conn.format_value_by_type(True)))
                if p is not None and is_nullable_dtype(dtype) else c
                for p, c, dtype in zip(aligned, conditions, cond_dtypes)
            ]
        if kept is None:
            kept = [conn.format_name(name) for name in frame._query_tree.get_column_names()]
        if isinstance(other, (DataFrame, Series)):
            other = other._query_compiler
        if isinstance(other, type(self)):
            other_root = other._dataframe._query_tree.get_root()
            other_rows, other_expressions = _rows_and_expressions(other_root)
            if other_rows is not rows:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.MASK_WITH_OTHER_AS_SERIES_NOT_IMPLEMENTED,
                    f"Mask with other as a type of {type(other)} not implemented",
                )
            if other_expressions is None:
                other_expressions = [conn.format_name(name) for name in other._dataframe._query_tree.get_column_names()]
            one_for_all = other_along in (0, "index") or (len(other.columns) == 1 == len(columns) and not other_by_labels)
            replacements = self._aligned(other, other_expressions, one_for_all)
            other_dtypes = self._aligned(other, list(other.dtypes), one_for_all)
            if any(r is None for r in replacements):
                raise _not_built("where and mask with other lacking some of the columns are not implemented yet")
            samples = [_sample(dtype) for dtype in other_dtypes]
            floats_taken = [is_float_dtype(dtype) and not is_extension_array_dtype(dtype) for dtype in other_dtypes]
        elif other is no_default or (is_scalar(other) and _is_missing(other)):
            replacements = [conn.format_value(None)] * len(columns)
            # pandas keeps None as None among objects; its other missing values are NaN here.
            samples = [None if other is None else np.nan] * len(columns)
        elif is_scalar(other):
            # A float is written typed: DuckDB reads 1.5 as a DECIMAL, which a column of whole
            # numbers taking it would become (a quantile of it then rounds to its scale).
            written = conn.format_value_by_type(other) if isinstance(other, (float, np.floating)) else conn.format_value(other)
            replacements = [written] * len(columns)
            samples = [other] * len(columns)
        else:
            raise make_exception(
                NotImplementedError,
                MarlixError.MASK_OTHER_TYPE_UNKNOWN_NOT_IMPLEMENTED,
                f"Mask with other as a type of {type(other)} not implemented",
            )
        if not isinstance(other, type(self)):
            floats_taken = [False] * len(columns)
        magnitude_of = _conditional_magnitudes(frame._query_tree.get_root(), other, type(self))
        # Whole numbers taking floats: pandas keeps their dtype where every value of `other`
        # (taken or not) is a whole number they hold, or where no row takes one; else it makes
        # them floats, and those int64 again where every value taken is a whole number (the
        # probe after the loop tells, by the replacements missing exactly where a value taken
        # is not one).
        whole_checked, floated = {}, set()
        new_dtypes, marked = [], set()
        for position, (dtype, sample) in enumerate(zip(dtypes, samples)):
            if floats_taken[position] and isinstance(dtype, np.dtype) and dtype.kind in "iu":
                whole_checked[position] = _held_as_whole(conn, replacements[position], dtype)
                taking = conn.generate_false_if_null(conditions[position])
                # (int64 is what the probe after the loop gives where no fraction is taken.)
                if dtype != _INT64 and (
                    not conn.has_rows_meeting(rows, conn.generate_is_missing(whole_checked[position]))
                    or not conn.has_rows_meeting(rows, f"NOT ({taking})" if keep_where_true else taking)
                ):
                    new_dtypes.append(dtype)
                    continue
                # Floats of NumPy's promotion: narrow whole numbers taking 32-bit floats become
                # 32-bit floats.
                fraction = pandas.Series([0.5], dtype=other_dtypes[position])
                new_dtypes.append(_sample(dtype).where(pandas.Series([False]), fraction).dtype)
                floated.add(position)
                continue
            def refused_where_taken(refusal):
                # pandas raises only where a row takes the value: none takes it here, or the
                # error is pandas' own. where takes it at a missing condition too.
                taking = conn.generate_false_if_null(conditions[position])
                if conn.has_rows_meeting(rows, f"NOT ({taking})" if keep_where_true else taking):
                    raise refusal
                replacements[position] = conn.format_value(None)
                new_dtypes.append(dtype)

            if is_categorical_dtype(dtype):
                refusal = _categories_refusing(dtype, sample)
                if refusal is None:
                    new_dtypes.append(dtype)
                else:
                    refused_where_taken(refusal)
                continue
            if isinstance(other, type(self)) and _whole_beyond(dtype, other_dtypes[position]):
                # Whole numbers taking whole numbers of a wider range: pandas keeps an unsigned
                # column's dtype where every signed value of `other` (taken or not) fits it, as
                # one probe tells. Else the two dtypes alone make pandas' result (int8 taking
                # uint8 becomes int16, uint8 taking uint16 becomes int64), which it gives for a
                # sample of each: a value the column holds, or one it cannot hold (-1).
                other_dtype = other_dtypes[position]
                fits = True
                if dtype.kind == "u" and other_dtype.kind == "i":
                    value = replacements[position]
                    fits = not conn.has_rows_meeting(
                        rows, f"({value}) < {conn.format_value(0)} OR ({value}) > {conn.format_value(int(np.iinfo(dtype).max))}"
                    )
                taken = _sample(other_dtype, [0 if fits else -1])
                new_dtypes.append(_sample(dtype).where(pandas.Series([False]), taken).dtype)
                continue
            try:
                taken = _sample(dtype).where(pandas.Series([False]), sample)
            except (TypeError, ValueError) as error:
                # pandas' nullable dtypes take no value they cannot hold (UInt8 taking -1.5).
                refused_where_taken(make_exception(type(error), MarlixError.MISSING_VALUES_ARGUMENT_INVALID, str(error)))
                continue
            values = list(sample) if isinstance(sample, pandas.Series) else [sample]
            if is_scalar(sample) and not _is_missing(sample) and is_extension_array_dtype(taken.dtype) and is_integer_dtype(taken.dtype):
                # pandas' nullable whole numbers take a number beyond their range wrapped
                # around (UInt8 takes -1 as 255): the column holds the wrapped value.
                held = int(taken.iloc[0])
                if held != sample:
                    replacements[position] = conn.format_value(held)
            if _mixes_kinds(dtype, taken.dtype, values):
                raise _not_built("where and mask with a value of another kind than the column's are not implemented yet")
            new_dtype = _booleans_taking(dtype, sample, taken.dtype)
            if isinstance(sample, float) and np.isnan(sample):
                # Objects made missing are NaN beside the None of the values kept.
                staying = conn.generate_false_if_null(conditions[position])
                staying = staying if keep_where_true else f"NOT ({staying})"
                own_missing = f"{conn.generate_is_missing(kept[position])} AND {staying}"
                holds_own_missing = lambda own_missing=own_missing: conn.has_rows_meeting(rows, own_missing)  # noqa: E731
                if new_dtype == np.dtype(object) and not new_dtype.metadata:
                    # Whether a text keeps a None of its own is asked only where something needs
                    # it: the result marks the NULLs it makes, which its fetch shows as NaN.
                    new_dtype = text_made_missing_dtype(holds_own_missing)
                else:
                    new_dtype = objects_taking_nan(new_dtype, holds_own_missing)
                if isinstance(new_dtype, np.dtype) and new_dtype == np.dtype(object):
                    marked.add(position)
            new_dtypes.append(new_dtype)
        source = frame._query_tree if rows is frame._query_tree.get_root() else type(frame._query_tree)(conn, rows)
        if _has_no_rows(self):
            new_dtypes = dtypes
        else:
            # (The floats taken by whole numbers are told apart after, by values int64 holds.)
            new_dtypes = self._dtypes_where_replaced(
                [new_dtypes[p] if p in floated else dtype for p, dtype in enumerate(dtypes)],
                new_dtypes,
                lambda changed: frame.conditional_values(
                    kept,
                    conditions,
                    [
                        whole_checked.get(p, conn.format_value(None)) if p in changed else r
                        for p, r in enumerate(replacements)
                    ],
                    keep_where_true,
                    new_dtypes,
                    source,
                    marked,
                    magnitude_of,
                ),
            )
        # Whole numbers that took floats: pandas makes the floats whole numbers again, int64,
        # where every value of the column is one int64 holds.
        widened = [p for p in whole_checked if isinstance(new_dtypes[p], np.dtype) and new_dtypes[p].kind == "f"]
        if widened and not _has_no_rows(self):
            whole_checked.update({p: _held_as_whole(conn, replacements[p], _INT64) for p in widened})
            held = [_INT64 if p in widened else dtype for p, dtype in enumerate(dtypes)]
            new_dtypes = self._dtypes_where_replaced(
                [_INT64 if p in widened else dtype for p, dtype in enumerate(new_dtypes)],
                new_dtypes,
                lambda changed: frame.conditional_values(
                    kept,
                    conditions,
                    [whole_checked[p] if p in changed else r for p, r in enumerate(replacements)],
                    keep_where_true,
                    new_dtypes,
                    source,
                    marked,
                    magnitude_of,
                ),
            )
        else:
            held = dtypes
        # A column no row replaces keeps its dtype (bool), and no row of it shows NaN.
        marked = {p for p in marked if isinstance(new_dtypes[p], np.dtype) and new_dtypes[p] == np.dtype(object)}
        replacements = [
            _whole_replacement(conn, replacement, dtype, new_dtype, other, whole_checked.get(position))
            for position, (replacement, dtype, new_dtype) in enumerate(zip(replacements, held, new_dtypes))
        ]
        return self.__constructor__(
            frame.conditional_values(kept, conditions, replacements, keep_where_true, new_dtypes, source, marked, magnitude_of)
        )

    def _aligned(self, other, per_column, broadcast):
        """`per_column` (items for the columns of `other`) lined up with this frame's
        columns by label, None for a label `other` lacks; the one item for every column when
        `broadcast`."""
        if broadcast:
            return [per_column[0]] * len(self.columns)
        other_columns = list(other.columns)
        if len(set(other_columns)) != len(other_columns):
            raise _not_built("where and mask with repeated labels in cond or other are not implemented yet")
        return [per_column[other_columns.index(label)] if label in other_columns else None for label in self.columns]

    # --- replace -----------------------------------------------------------------------

    def replace(self, to_replace=None, value=no_default, inplace=False, limit=None, regex=False, method=no_default):
        if not isinstance(regex, bool):
            # The patterns given as regex, to_replace left out.
            if to_replace is not None:
                raise make_exception(
                    ValueError,
                    MarlixError.MISSING_VALUES_ARGUMENT_INVALID,
                    "'to_replace' must be 'None' if 'regex' is not a bool",
                )
            to_replace, regex = regex, True
        columns, dtypes = list(self.columns), list(self.dtypes)
        # pandas matches such values one by one, each as the kind it is.
        refuse_values_of_several_kinds(dtypes, "replace in")
        if method is not no_default or (value is no_default and not is_dict_like(to_replace)):
            return self._replace_from_neighbours(to_replace, method, limit, columns, dtypes)
        if limit is not None:
            raise make_exception(
                ValueError, MarlixError.MISSING_VALUES_ARGUMENT_INVALID, "replace takes a limit with a fill method only"
            )
        per_column = _replacements_by_column(to_replace, value, columns)
        # Values of several kinds are held tagged: pandas matches them one by one.
        refuse_values_of_several_kinds(
            [dtype for label, dtype in zip(columns, dtypes) if per_column(label)], "replace() in"
        )
        if regex:
            return self._replace_patterns(per_column, columns, dtypes)
        olds_by_position, news_by_position, taking_none, new_dtypes = {}, {}, {}, list(dtypes)
        for position, (label, dtype) in enumerate(zip(columns, dtypes)):
            pairs = per_column(label)
            column_kind = _kind(dtype)
            if holds_booleans_as_objects(dtype) or isinstance(dtype, BaseMaskedDtype):
                # pandas compares objects and its nullable dtypes (booleans and numbers) with
                # ==: 0 is False and 1 True there (a column of NumPy booleans takes only
                # booleans, one of NumPy numbers only numbers).
                pairs = [(_compared_as_kind(column_kind, old), new) for old, new in pairs]
            matching = [(old, new) for old, new in pairs if _may_hold(dtype, column_kind, old)]
            if not matching:
                continue
            if is_categorical_dtype(dtype):
                raise _not_built("replace in categorical columns is not implemented yet")
            olds, news = [old for old, _ in matching], [new for _, new in matching]
            for new in news:
                if _value_kind(new) not in ("missing", column_kind):
                    raise make_exception(
                        NotImplementedError,
                        MarlixError.TYPE_MISMATCH_BETWEEN_TO_REPLACE_VALUES_AND_REPLACEMENT_VALUES_NOT_SUPPORTED,
                        "Type mismatches between to_replace values and replacement values are not supported yet",
                    )
            try:
                replaced = _replaced_dtype(dtype, label, olds, news, to_replace, value)
            except TypeError:
                # pandas' nullable numbers refuse a value they cannot hold (Int64 taking 2.5)
                # only where a row takes it: one probe per value to replace tells which are
                # taken, and those alone decide (pandas' own error where one is refused).
                held = [(o, n) for o, n in matching if _is_missing(o) or self._column_holds_any(position, [o])]
                if not held:
                    continue
                olds, news = [old for old, _ in held], [new for _, new in held]
                replaced = _replaced_dtype(dtype, label, olds, news, to_replace, value)
            # pandas takes each pair where the column held its value before any was replaced,
            # a later pair over an earlier one of an equal value.
            olds_by_position[position], news_by_position[position] = _last_of_equal_olds(olds, news)
            # ...though an earlier pair taking None makes the column objects where it matches.
            taking_none[position] = [old for old, new in zip(olds, news) if not _is_missing(old) and _is_missing(new)]
            # Booleans held as objects stay so where they take booleans or missing values: the
            # database keeps them BOOLEAN, whose NULL the client would hand over as pandas.NA.
            # NumPy booleans taking None (or NaN) become such objects, missing as pandas holds them.
            if holds_booleans_as_objects(dtype) and replaced == np.dtype(object):
                replaced = dtype
            elif dtype == np.dtype(bool) and replaced == np.dtype(object):
                replaced = _booleans_taking_missing(news, replaced)
            new_dtypes[position] = replaced
        # pandas infers the objects of a column a list of replacements went over again,
        # whether or not a value was replaced (a scalar replacement, only where one was).
        listed = [
            position
            for position, label in enumerate(columns)
            if _replaced_by_list(to_replace, value, label) and any(new is not None for _, new in per_column(label))
        ]
        if not olds_by_position:
            return self._objects_inferred(listed, dtypes)
        if _has_no_rows(self):
            new_dtypes = dtypes
        else:
            new_dtypes = self._dtypes_where_replaced(
                dtypes,
                new_dtypes,
                lambda changed: self._dataframe.replace_values(
                    olds_by_position,
                    {
                        p: [
                            None if p in changed and _sample(dtypes[p], [old]).replace(old, new).dtype != dtypes[p] else new
                            for old, new in zip(olds_by_position[p], news)
                        ]
                        for p, news in news_by_position.items()
                    },
                    new_dtypes,
                ),
            )
            new_dtypes = self._float_dtypes_where_replaced(dtypes, new_dtypes, taking_none, news_by_position)
            self._refuse_missing_of_two_kinds(dtypes, new_dtypes)
        result = self.__constructor__(self._dataframe.replace_values(olds_by_position, news_by_position, new_dtypes))
        return result._objects_inferred(listed, dtypes)

    def _objects_inferred(self, positions, shown_before):
        """The columns at `positions` as pandas infers objects again: truth values held as
        objects without a missing value become bool, and objects of no present value some of
        them shown as NaN (as `shown_before`, their dtypes before, or the plan's marks of rows
        it made missing, tell) become float64. One probe a column, reading up to the first
        row that tells; a frame without rows keeps its dtypes."""
        if not positions or _has_no_rows(self):
            return self
        plans = {}
        for position in positions:
            label, dtype = self.columns[position], self.dtypes.iloc[position]
            if not (isinstance(dtype, np.dtype) and dtype == np.dtype(object)):
                continue
            booleans = holds_booleans_as_objects(dtype)
            shows_nan = shows_some_missing_as_nan(shown_before[position]) or self._marks_made_missing(label)
            if booleans and not self._column_holds_missing(position):
                target = np.dtype(bool)
            elif shows_nan and not self._column_holds_present(position):
                target = np.dtype("float64")
            else:
                continue
            # The values are known to fit: no value decides the cast.
            plans[label] = _plan_cast(dtype, target)
            plans[label].source = dtype
        if not plans or not self.columns.is_unique:
            return self
        return self._cast(plans, {})

    def _column_holds_present(self, position):
        """Whether the column at `position` holds a value that is not missing."""
        tree = self._dataframe._query_tree
        return tree._conn.holds_present_values(tree.get_root(), self._dataframe.database_columns[position])

    def _column_holds_any(self, position, values):
        """Whether the column at `position` holds one of `values`: a probe per value, reading
        up to the first row that holds it, until one does."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        frame = self._dataframe
        name = frame.database_columns[position]
        return any(
            frame._query_tree.has_rows_where(RowWiseFilterPredicates.RowValueBetweenInclusive(name, value, value))
            for value in values
        )

    def _refuse_missing_of_two_kinds(self, dtypes, new_dtypes):
        """pandas' nullable column made objects by a replacement with None holds its own
        missing values as pandas.NA beside the None it took; the database holds both as NULL,
        so such a column is refused where it holds a missing value of its own (a probe reading
        up to the first one tells)."""
        for position, (old, new) in enumerate(zip(dtypes, new_dtypes)):
            took_none = is_object_dtype(new) and missing_shown_as(new) is None
            if isinstance(old, BaseMaskedDtype) and took_none and self._column_holds_missing(position):
                raise _not_built(
                    f"replace() with None in the {old} column {self.columns[position]!r}, which holds missing "
                    "values of its own (pandas.NA beside the None taken), is not implemented yet"
                )

    def _float_dtypes_where_replaced(self, dtypes, new_dtypes, taking_none, news_by_position):
        """pandas makes a float column (or a nullable column of numbers or booleans) objects
        by a replacement with None only where a value `taking_none` is replaced; such a column
        holds missing values of its own, so probes reading up to the first row that holds one
        of those values tell instead. A nullable column made objects whose
        values take None no more (a later pair replaced it) is inferred again: NumPy's dtype
        where it holds no missing value, else objects showing its own as pandas.NA."""
        checked = list(new_dtypes)
        for p, (old_dtype, new_dtype) in enumerate(zip(dtypes, new_dtypes)):
            floats = isinstance(old_dtype, np.dtype) and old_dtype.kind == "f"
            masked = isinstance(old_dtype, BaseMaskedDtype)
            if not ((floats or masked) and new_dtype == np.dtype(object)):
                continue
            olds = taking_none.get(p, ())
            if not (olds and self._column_holds_any(p, olds)):
                checked[p] = old_dtype
            elif masked and None not in news_by_position[p]:
                if not self._column_holds_missing(p):
                    checked[p] = old_dtype.numpy_dtype
                else:
                    checked[p] = BOOLEANS_MISSING_AS_NA_DTYPE if is_bool_dtype(old_dtype) else NUMBERS_MISSING_AS_NA_DTYPE
        return checked

    def _replace_from_neighbours(self, to_replace, method, limit, columns, dtypes):
        """replace by a fill method (pandas' pad when neither a value nor a method is given):
        each value to replace takes the nearest other value before it ("pad"/"ffill") or
        after it ("backfill"/"bfill"), a missing one too, over at most `limit` rows."""
        method = {"pad": "ffill", "backfill": "bfill", no_default: "ffill"}.get(method, method)
        if method not in ("ffill", "bfill"):
            raise make_exception(
                ValueError,
                MarlixError.MISSING_VALUES_ARGUMENT_INVALID,
                f"Invalid fill method. Expecting pad (ffill) or backfill (bfill). Got {method}",
            )
        if limit is not None and (not isinstance(limit, (int, np.integer)) or limit < 0):
            raise make_exception(ValueError, MarlixError.MISSING_VALUES_ARGUMENT_INVALID, "Limit must be an integer")
        olds = list(to_replace) if is_list_like(to_replace) and not isinstance(to_replace, str) else [to_replace]
        chosen = {}
        for position, dtype in enumerate(dtypes):
            if is_categorical_dtype(dtype):
                continue
            kind = _kind(dtype)
            compared = [_compared_as_kind(kind, old) for old in olds]
            matching = [old for old in compared if _may_hold(dtype, kind, old)]
            if matching:
                chosen[position] = [None if _is_missing(old) else old for old in matching]
        if not chosen:
            return self
        return self.__constructor__(self._dataframe.replace_from_neighbours(chosen, method, limit))

    def _replace_patterns(self, per_column, columns, dtypes):
        """replace with regex: in each text column every match of each of its patterns, in
        turn, replaced; columns of other kinds hold no text to match."""
        patterns, replacements = {}, {}
        for position, (label, dtype) in enumerate(zip(columns, dtypes)):
            pairs = per_column(label)
            if not pairs or _kind(dtype) != "str" or is_categorical_dtype(dtype):
                continue
            checked = [_pattern_pair(pattern, replacement) for pattern, replacement in pairs]
            patterns[position] = [pattern for pattern, _ in checked]
            replacements[position] = [replacement for _, replacement in checked]
        if not patterns:
            return self
        return self.__constructor__(self._dataframe.replace_values(patterns, replacements, dtypes, regex=True))


def _pattern_pair(pattern, replacement):
    """A pattern and its replacement that every engine reads as Python does: texts, the
    pattern valid, no named groups and no \\g<...> references."""
    if isinstance(pattern, re.Pattern):
        if pattern.flags & ~re.UNICODE:
            raise _not_built("replace by a compiled pattern with flags is not implemented yet")
        pattern = pattern.pattern
    if not isinstance(pattern, str) or not isinstance(replacement, str):
        raise _not_built("replace by patterns with other values than texts is not implemented yet")
    try:
        re.compile(pattern)
    except re.error as error:
        raise make_exception(ValueError, MarlixError.MISSING_VALUES_ARGUMENT_INVALID, str(error)) from None
    if "(?P" in pattern or "\\g<" in replacement:
        raise _not_built("replace by patterns with named groups is not implemented yet")
    return pattern, replacement


def _last_of_equal_olds(olds, news):
    """The replacements `olds` to `news`, missing values as None, each value to replace once,
    taking the new value of its last pair (1, 1.0 and True are equal; so are missing values)."""
    taken = {}
    for old, new in zip(olds, news):
        key = None if _is_missing(old) else old
        taken.pop(key, None)
        taken[key] = None if _is_missing(new) else new
    return list(taken), list(taken.values())


def _compared_as_kind(column_kind, value):
    """`value` as a column of `column_kind` compares with it in pandas' replace by a fill
    method, which compares with ==: True equals 1 and False 0, either way round."""
    kind = _value_kind(value)
    if column_kind == "bool" and kind == "num" and value in (0, 1):
        return bool(value)
    if column_kind == "num" and kind == "bool":
        return int(value)
    return value


def _may_hold(dtype, column_kind, value):
    """Whether a column of `dtype` may hold a value equal to `value` (pandas compares values
    of the column's own kind only; a whole-number column holds no fraction or infinity)."""
    kind = _value_kind(value)
    if kind == "missing":
        return _holds_missing(dtype)
    if kind != column_kind or column_kind is None:
        return False
    if is_integer_dtype(dtype) and isinstance(value, (float, np.floating)):
        if not (np.isfinite(value) and float(value).is_integer()):
            return False
    if is_integer_dtype(dtype) and not isinstance(value, (bool, np.bool_)):
        # Nor a number beyond its range (-1 among unsigned ones).
        bounds = np.iinfo(getattr(dtype, "numpy_dtype", dtype))
        return bool(bounds.min <= value <= bounds.max)
    return True


def _has_no_rows(query_compiler):
    """Whether the frame is known to have no rows, without counting them: pandas then
    replaces nothing and keeps every dtype. Otherwise a probe tells whether a replacement
    that changes a dtype happens."""
    frame = query_compiler._dataframe
    if frame._query_tree.get_root().known_row_count() == 0:
        return True
    # The position mapping answers any other attribute as the pandas index it stands for,
    # which counts the rows: ask the label objects by their kind.
    return known_empty(frame._row_labels_cache)


def _reads_the_same_over(rows, node, expression):
    """Whether `expression`, written over the columns of `node`, reads the same values written
    over `rows`, a plan of the same rows: `rows` holds the columns it reads, and they come down
    to both plans unchanged from a node the two share."""
    names = names_read(expression)
    if names is None:
        return False
    held = {rows._conn.format_name(name) for name in rows.get_column_names()}
    return names <= held and holds_unchanged(rows, node, names)


def _conditional_magnitudes(root, other, compiler_type):
    """Where `other` is a scalar or missing, the bound on the magnitude of each column of
    where's or mask's result (see `magnitudes`) as a function of the column's name: the values
    are the column's own (of `root`) or `other`. None otherwise."""
    if isinstance(other, compiler_type):
        return None
    taken = 0.0 if other is no_default or (is_scalar(other) and _is_missing(other)) else scalar_magnitude(other)
    if taken is None:
        return None

    def magnitude_of(name):
        kept = magnitude_bound(root, name)
        return None if kept is None else max(kept, taken)

    return magnitude_of


def _rows_and_predicates(node):
    """The node whose rows the offered conditions of `node` are written over, and those
    conditions, one per column (None where `node` offers none, so that its own columns are
    the values)."""
    predicates = offered_predicates(node)
    if not predicates or len(predicates) != len(node.get_column_names()):
        return node, None
    return conditions_source(node), predicates


def _rows_and_expressions(node):
    """`_rows_and_predicates`, the conditions as the SQL of their values."""
    rows, predicates = _rows_and_predicates(node)
    return rows, None if predicates is None else [str(predicate) for predicate in predicates]


def _replaced_by_list(to_replace, value, label):
    """Whether pandas replaces in the column `label` by lists of old and new values (which
    infers the column's objects again), not by one old value."""

    def listed(olds):
        return is_list_like(olds) and not isinstance(olds, str)

    if not is_dict_like(to_replace):
        return listed(to_replace)
    if value is no_default:
        # Old values to new ones, or such a mapping per column.
        return True
    return label in to_replace and listed(to_replace[label])


def _replacements_by_column(to_replace, value, columns):
    """pandas' forms of replace's arguments as one function: the (old, new) pairs of a
    column label, in pandas' order of precedence."""

    def length_error():
        return make_exception(
            ValueError,
            MarlixError.TO_REPLACE_AND_VALUE_LISTS_MUST_MATCH_IN_LENGTH,
            "to_replace and value lists must match in length",
        )

    def pairs(olds, news):
        olds = list(olds) if is_list_like(olds) and not isinstance(olds, str) else [olds]
        if is_list_like(news) and not isinstance(news, str):
            news = list(news)
            if len(news) != len(olds):
                raise length_error()
        else:
            news = [news] * len(olds)
        return list(zip(olds, news))

    if is_dict_like(to_replace):
        items = list(to_replace.items())
        nested = bool(items) and is_dict_like(items[0][1])
        if nested:
            if value is not no_default:
                raise make_exception(
                    ValueError,
                    MarlixError.REPLACE_VALUE_CANNOT_BE_SET_WHEN_TO_REPLACE_IS_A_NESTED_DICT,
                    "value cannot be set when to_replace is a nested dictionary",
                )
            by_column = {label: list(mapping.items()) for label, mapping in items}
            return lambda label: by_column.get(label, [])
        if value is no_default:
            # Old values to new ones, in every column.
            everywhere = [(old, new) for old, new in items]
            return lambda label: everywhere
        if is_dict_like(value):
            by_column = {label: pairs(old, value[label]) for label, old in items if label in value}
        else:
            by_column = {label: pairs(old, value) for label, old in items}
        return lambda label: by_column.get(label, [])
    if is_dict_like(value):
        by_column = {label: pairs(to_replace, new) for label, new in value.items()}
        return lambda label: by_column.get(label, [])
    if not is_list_like(to_replace) and is_list_like(value) and not isinstance(value, str):
        raise make_exception(
            ValueError,
            MarlixError.REPLACE_VALUE_CANNOT_BE_A_LIST_WHEN_TO_REPLACE_IS_NOT_A_LIST,
            "value cannot be a list when to_replace is not a list",
        )
    everywhere = pairs(to_replace, value)
    return lambda label: everywhere
