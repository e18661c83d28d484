"""Casting, clipping, rounding, binning and conversion to datetimes in the query compiler,
and the type helpers they reason with.

A cast is decided here, column by column, on the column's dtype and the target: the dtype
the result will have, and what the database must compute for it. Casts whose values pandas
refuses (NaN to int, text that holds no number) fail when the result is computed, with
pandas' error kind (the engine turns the database's conversion error into a ValueError).
"""

import math

import numpy as np
import pandas
from pandas.api.types import (
    CategoricalDtype,
    is_bool_dtype,
    is_categorical_dtype,
    is_datetime64_dtype,
    is_dict_like,
    is_integer,
    is_list_like,
    is_number,
    is_scalar,
    is_string_dtype,
    pandas_dtype,
)
from pandas.core.dtypes.common import is_float_dtype, is_integer_dtype, is_numeric_dtype

from marlix.core.common import (
    WHOLE_NUMBERS_AS_OBJECT_DTYPE,
    objects_of_nullable,
    holds_booleans_as_objects,
    holds_dates,
    holds_several_kinds,
    holds_typed_objects,
    refuse_values_of_several_kinds,
    shows_missing_text_as_nan,
)
from marlix.core.dataframequerytreehelper import plain_label_key
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_compiler.datetimes import _shown_in
from marlix.core.query_compiler.membership import values_for_column
from marlix.core.query_tree.binary_predicate import is_nullable_dtype


def _dtype_or_none(target):
    try:
        return pandas.api.types.pandas_dtype(target)
    except (TypeError, ValueError):
        return None


def _get_types(values):
    """The NumPy dtype of each value (nested lists give nested lists)."""
    return [_get_types(x) if is_list_like(x) else np.dtype(type(x)) for x in values]


def _generalize_types(types, use_num=True):
    """Each dtype folded into its generalised name: "date", "str", "bool", "category", then
    "num" (or "int" and "float" without `use_num`); a dtype of none of these stays as it was.
    Nested lists give nested lists."""
    rules = [
        ("date", is_datetime64_dtype),
        ("str", lambda x: is_string_dtype(x) and not is_datetime64_dtype(x)),
        ("bool", is_bool_dtype),
        ("category", is_categorical_dtype),
    ]
    if use_num:
        rules.append(("num", lambda x: is_numeric_dtype(x) and not is_bool_dtype(x)))
    else:
        rules.append(("int", lambda x: is_integer_dtype(x) and not is_bool_dtype(x)))
        rules.append(("float", lambda x: is_float_dtype(x) and not is_bool_dtype(x)))
    result = []
    for x in types:
        if is_list_like(x):
            result.append(_generalize_types(x, use_num))
            continue
        # A name given by an earlier rule is no dtype name: later rules leave it alone.
        result.append(next((name for name, matches in rules if matches(x)), x))
    return result


def _cast_source(dtype):
    """What the dialect's cast is told of a column's dtype: its generalised name, or a float
    dtype itself, whose width says how its values are written as text, or a datetime dtype
    of a unit other than nanoseconds, which its whole numbers count."""
    # Booleans held as objects (for their missing values) are BOOLEAN to the database.
    name = "bool" if holds_booleans_as_objects(dtype) else _generalize_types([dtype], use_num=False)[0]
    other_unit = name == "date" and isinstance(dtype, np.dtype) and np.datetime_data(dtype)[0] != "ns"
    return dtype if name == "float" or other_unit else name


# The casts a column's generalized type may take; pandas' own refusals (a datetime to a
# float) are TypeErrors, the rest of what pandas can do and this engine does not is refused
# as not implemented.
_CASTS = {
    "date": ("date", "str", "int", "bool", "category"),
    "str": ("date", "str", "bool", "int", "float", "category"),
    "bool": ("str", "bool", "int", "float", "category"),
    "int": ("date", "str", "bool", "int", "float", "category"),
    "float": ("date", "str", "bool", "int", "float", "category"),
}
_PANDAS_REFUSES = {("date", "float")}
_DATETIMES = np.dtype("datetime64[ns]")
# The units `to_datetime` reads numbers in.
_DATETIME_UNITS = (None, "D", "s", "ms", "us", "ns")


class _Cast:
    """What one column becomes: its new dtype, and the target the database casts it to
    (None when only the dtype changes, or when the categories are still to be read)."""

    def __init__(self, dtype, target=None, needs_categories=False, datetime_text=False):
        self.dtype = dtype
        self.target = target
        self.needs_categories = needs_categories
        # Datetimes written as text: the column's shape (dates only, digits of a second) is read first.
        self.datetime_text = datetime_text


def _to_type_not_supported(message="Casting to desired type is not supported yet"):
    return make_exception(NotImplementedError, MarlixError.ASTYPE_TO_TYPE_NOT_SUPPORTED, message)


def _from_type_not_supported():
    return make_exception(
        NotImplementedError,
        MarlixError.ASTYPE_FROM_TYPE_NOT_SUPPORTED,
        "Casting from desired column type is not supported yet",
    )


def _plan_cast(source, target):
    """The `_Cast` of a column of dtype `source` to `target` (anything pandas' `astype`
    takes). Raises pandas' error kind where pandas refuses the cast, not-implemented where
    pandas casts and this engine does not."""
    if isinstance(target, str) and target == "category" or isinstance(target, CategoricalDtype):
        given = isinstance(target, CategoricalDtype) and target.categories is not None
        if is_categorical_dtype(source):
            if not given:
                return _Cast(source)
            raise _from_type_not_supported()
        if _generalize_types([source], use_num=False)[0] not in _CASTS:
            raise _from_type_not_supported()
        if given:
            # Values outside the categories become missing.
            return _Cast(target, target)
        return _Cast(None, needs_categories=True)

    target_dtype = pandas_dtype(target)
    if target_dtype == np.dtype(object):
        # pandas keeps the values as they are, as Python objects; whole numbers stay numbers to
        # a comparison, not the texts an object column holds otherwise.
        if isinstance(source, np.dtype) and source.kind in "iu":
            return _Cast(WHOLE_NUMBERS_AS_OBJECT_DTYPE)
        # pandas' nullable values keep pandas.NA as their missing value.
        return _Cast(objects_of_nullable(source) or target_dtype)
    python_text = isinstance(target_dtype, np.dtype) and target_dtype.kind == "U"
    if not python_text and source == target_dtype:
        return _Cast(source)
    source_name = _generalize_types([source], use_num=False)[0]
    if source_name not in _CASTS or source_name == "category":
        raise _from_type_not_supported()

    if python_text or isinstance(target_dtype, pandas.StringDtype):
        new_dtype = np.dtype(object) if python_text else target_dtype
        return _Cast(new_dtype, np.dtype(str) if python_text else target_dtype, datetime_text=source_name == "date")
    if isinstance(target_dtype, pandas.BooleanDtype):
        if source_name != "bool":
            # pandas takes only values that are already true or false.
            raise _to_type_not_supported("Casting to the nullable boolean dtype is supported from booleans only")
        return _Cast(target_dtype)
    if isinstance(target_dtype, np.dtype) and target_dtype.kind == "M" and np.datetime_data(target_dtype)[0] == "generic":
        raise make_exception(
            TypeError,
            MarlixError.ASTYPE_NO_MATCHING_TO_TYPE,
            f"Casting to unit-less dtype '{target_dtype}' is not supported. Pass e.g. 'datetime64[ns]' instead.",
        )

    target_name = _generalize_types([target_dtype], use_num=False)[0]
    if target_name not in ("date", "bool", "int", "float") or getattr(target_dtype, "tz", None) is not None:
        raise _to_type_not_supported()
    if (source_name, target_name) in _PANDAS_REFUSES or (
        source_name == "date" and target_name == "int" and target_dtype != np.dtype("int64")
    ):
        raise make_exception(
            TypeError,
            MarlixError.ASTYPE_NO_MATCHING_TO_TYPE,
            f"Column type {source} cannot be cast to desired type {target_dtype}.",
        )
    if target_name not in _CASTS[source_name]:
        raise _to_type_not_supported(f"Casting a {source} column to {target_dtype} is not supported yet")
    if source_name == "date" and target_name == "date":
        # Another unit is written as a cast: a coarser one drops the finer digits.
        other_unit = isinstance(source, np.dtype) and np.datetime_data(target_dtype)[0] != np.datetime_data(source)[0]
        return _Cast(target_dtype, target_dtype if other_unit else None)
    return _Cast(target_dtype, target_dtype)


def _is_python_text(target):
    """Whether `target` (anything pandas' `astype` takes, or None) is Python's text."""
    dtype = _dtype_or_none(target)
    return isinstance(dtype, np.dtype) and dtype.kind == "U"


def _is_text_target(target):
    """Whether `target` (anything pandas' `astype` takes) is Python's text or pandas' own."""
    dtype = _dtype_or_none(target)
    return isinstance(dtype, pandas.StringDtype) or (isinstance(dtype, np.dtype) and dtype.kind == "U")


def _categories_dtype(query_compiler, label, source):
    """The dtype `astype("category")` gives a column: every distinct value of the column
    (not a row-limited sample), sorted as pandas sorts categories."""
    frame = query_compiler._dataframe
    tree = frame._query_tree
    values = tree._conn.get_unique_values(tree.get_root(), frame.get_db_column_name(label))
    return pandas.Series(values, dtype=object).astype(source).astype("category").dtype


class CastingMixin:
    def astype(self, col_dtypes, errors="raise", **kwargs):
        """The columns cast as pandas' `astype` casts them: one target for every column, or
        a mapping from column label to target."""
        if errors != "raise":
            # "ignore" hands back the input where a value fails, which only the data decides.
            raise make_exception(
                NotImplementedError,
                MarlixError.ASTYPE_OPTION_NOT_IMPLEMENTED,
                f"astype() with errors={errors!r} is not supported yet",
            )
        if kwargs:
            raise make_exception(
                NotImplementedError,
                MarlixError.ASTYPE_OPTION_NOT_IMPLEMENTED,
                f"astype() with the options {sorted(kwargs)} is not supported yet",
            )
        if is_dict_like(col_dtypes) and not isinstance(col_dtypes, CategoricalDtype):
            given = dict(col_dtypes.items())
        else:
            given = {label: col_dtypes for label in self.columns}
        missing = [key for key in given if key not in self.columns]
        if missing:
            raise make_exception(
                KeyError,
                MarlixError.ASTYPE_NO_MATCHING_FROM_COLUMN,
                "Only a column name can be used for the key in a dtype mappings argument. "
                f"'{missing[0]}' not found in columns.",
            )
        # Each column's target by its label, found as pandas finds it (a NaN label by any NaN).
        targets = {plain_label_key(key): target for key, target in given.items()}
        zoned_texts = [
            (label, source)
            for label, source in zip(self.columns, self.dtypes)
            if isinstance(source, pandas.DatetimeTZDtype) and _is_python_text(targets.get(plain_label_key(label)))
        ]
        if zoned_texts:
            # pandas writes each instant with its zone's offset there: a map of the zone's clock.
            written = self._zoned_map(
                "dt_text", [], np.dtype(object), [_shown_in(source) for _, source in zoned_texts], [label for label, _ in zoned_texts]
            )
            done = {plain_label_key(label) for label, _ in zoned_texts}
            rest = {key: target for key, target in given.items() if plain_label_key(key) not in done}
            return written.astype(rest, errors=errors) if rest else written
        plans = {}
        lists = getattr(self._dataframe, "_cell_array_dtypes", {})
        for position, (label, source) in enumerate(zip(self.columns, self.dtypes)):
            if plain_label_key(label) in targets:
                target = targets[plain_label_key(label)]
                wanted = _dtype_or_none(target)
                numpy_whole = isinstance(wanted, np.dtype) and wanted.kind in "iu"
                if (
                    is_nullable_dtype(source)
                    and (wanted == np.dtype(bool) or numpy_whole)
                    and self._column_holds_missing(position)
                ):
                    # pandas takes the truth (or the whole number) of each value and fails at a
                    # missing one.
                    if numpy_whole:
                        raise make_exception(
                            ValueError, MarlixError.DATABASE_VALUE_NOT_CONVERTIBLE, "cannot convert NA to integer"
                        )
                    if isinstance(source, pandas.StringDtype):
                        raise make_exception(
                            TypeError, MarlixError.ASTYPE_NO_MATCHING_TO_TYPE, "boolean value of NA is ambiguous"
                        )
                    raise make_exception(
                        ValueError, MarlixError.DATABASE_VALUE_NOT_CONVERTIBLE, "cannot convert float NaN to bool"
                    )
                if self._dataframe.get_db_column_name(label) in lists and _dtype_or_none(target) != source:
                    # A column of lists (a group-by's unique values): pandas casts each list
                    # as a whole, or raises.
                    raise make_exception(
                        NotImplementedError,
                        MarlixError.ASTYPE_OPTION_NOT_IMPLEMENTED,
                        f"astype() of the column of lists {label!r} is not supported yet",
                    )
                if holds_several_kinds(source) and _dtype_or_none(target) != np.dtype(object):
                    # The database holds them tagged with their kinds, where pandas writes
                    # each with Python's str() or casts it value by value.
                    refuse_values_of_several_kinds([source], "astype() of")
                if (
                    (holds_booleans_as_objects(source) or holds_typed_objects(source))
                    and _dtype_or_none(target) != np.dtype(object)
                    # Booleans become the texts of their values, a missing one "None" or
                    # "nan" (missing in pandas' nullable text) whatever the rows hold.
                    # (Rows a plan made missing, which show NaN, are not told apart here.)
                    and not (
                        holds_booleans_as_objects(source)
                        and _is_text_target(target)
                        and not self._marks_made_missing(label)
                    )
                    # Dates are the midnights of their days to pandas (None is NaT), as the
                    # database's cast of a DATE to a TIMESTAMP gives them.
                    and not (holds_dates(source) and _dtype_or_none(target) == _DATETIMES)
                ):
                    # pandas casts such a column value by value, and raises or writes "None"
                    # at a missing one: the rows would decide. So for bytes, decimals and dates,
                    # whose texts are Python's own.
                    raise _from_type_not_supported()
                plan = _plan_cast(source, target)
                if plan.needs_categories:
                    plan = _Cast(_categories_dtype(self, label, source))
                if label in plans and (plans[label].dtype != plan.dtype or plans[label].source != source):
                    raise _from_type_not_supported()
                plan.source = source
                plans[label] = plan
        # pandas writes the missing value of its nullable dtypes as the text "<NA>", and a
        # missing text it shows as NaN as "nan": the values are cast as to its nullable text,
        # which keeps a missing value missing.
        written_missing = {}
        for label, plan in plans.items():
            if plan.dtype != np.dtype(object) or plan.target != np.dtype(str):
                continue
            if is_nullable_dtype(plan.source) or shows_missing_text_as_nan(plan.source):
                plan.target = pandas.StringDtype()
                written_missing[label] = "nan" if shows_missing_text_as_nan(plan.source) else "<NA>"
        cast = self._cast(plans, {**self._datetime_text_options(plans), **self._categories_options(plans)})
        return cast.fillna(value=written_missing) if written_missing else cast

    def _categories_options(self, plans):
        """The cast options that name, for each column cast to categories the caller gave,
        the values it keeps (each as the column holds it)."""
        categories = {
            self._dataframe.get_db_column_name(label): values_for_column(list(plan.dtype.categories), plan.source)
            for label, plan in plans.items()
            if plan.target is not None and isinstance(plan.dtype, CategoricalDtype)
        }
        return {"categories": categories} if categories else {}

    def _datetime_text_options(self, plans):
        """The cast options that say how each datetime column cast to text is written, read
        from its values with one query per column (pandas writes the date alone when every
        value falls on midnight, and as many digits of a second as the column needs)."""
        frame = self._dataframe
        tree = frame._query_tree
        shapes = {}
        for label, plan in plans.items():
            if plan.datetime_text and plan.target is not None:
                db_name = frame.get_db_column_name(label)
                shapes[db_name] = list(tree._conn.get_datetime_text_shape(tree.get_root(), db_name))
        return {"datetime_text": shapes} if shapes else {}

    def _marks_made_missing(self, label):
        """Whether the plan marks rows it made missing in the column `label` (see
        `QueryTreeNode.made_missing_rows`)."""
        name = self._dataframe.get_db_column_name(label)
        return any(name in columns for _, columns in self._dataframe._query_tree.get_root().made_missing_rows() or ())

    def _cast(self, plans, options):
        """A compiler over one cast step: `plans` maps labels to their `_Cast`, `options`
        go to the dialect's cast (format, unit, origin, errors)."""
        planned = {plain_label_key(label): plan for label, plan in plans.items()}
        new_dtypes = [
            planned[key].dtype if (key := plain_label_key(label)) in planned else dtype
            for label, dtype in zip(self.columns, self.dtypes)
        ]
        casts = {label: plan for label, plan in plans.items() if plan.target is not None}
        if not casts and all(new == old for new, old in zip(new_dtypes, self.dtypes)):
            return self.copy()
        cast_from_map = {label: _cast_source(plan.source) for label, plan in casts.items()}
        cast_to_map = {label: plan.target for label, plan in casts.items()}
        new_frame = self._dataframe.cast_func(
            cast_from_map, cast_to_map, list(self.columns), new_dtypes, **options
        )
        return self.__constructor__(new_frame)

    def _astype_with_rename(self, col_dtypes, new_col_names, df, reset_order):
        """`df` (a lazy frame) with its columns cast to `col_dtypes`, its result columns named
        `new_col_names` and, with `reset_order`, its rows numbered afresh."""
        if df is None:
            raise make_exception(ValueError, MarlixError.ASTYPE_DF_NONE, "DF should not be none")
        if is_scalar(col_dtypes):
            col_dtypes = {label: col_dtypes for label in df.columns}
        cast_from_map, cast_to_map, new_dtypes = {}, {}, []
        for label, source in zip(df.columns, df.dtypes):
            if label not in col_dtypes:
                new_dtypes.append(source)
                continue
            if isinstance(col_dtypes[label], CategoricalDtype) or col_dtypes[label] == "category":
                raise _to_type_not_supported()
            plan = _plan_cast(source, col_dtypes[label])
            new_dtypes.append(plan.dtype)
            if plan.target is not None:
                cast_from_map[label] = _cast_source(source)
                cast_to_map[label] = plan.target
        return df.cast_func(
            cast_from_map=cast_from_map,
            cast_to_map=cast_to_map,
            column_names=list(df.columns),
            return_types=new_dtypes,
            new_col_names=new_col_names,
            reset_order=reset_order,
        )

    def to_datetime(self, *args, **kwargs):
        """pandas' `to_datetime` of a series: text parsed (with `format`, in the database's
        own format language), numbers read as counts of `unit` since `origin`; with
        `errors="coerce"` text that holds no datetime becomes NaT."""
        if len(self.columns) != 1:
            # pandas assembles datetimes from year, month and day columns.
            raise make_exception(
                NotImplementedError,
                MarlixError.TO_DATETIME_OPTION_NOT_IMPLEMENTED,
                "to_datetime() of a DataFrame is not supported yet",
            )
        options = _to_datetime_options(kwargs)
        label, source = self.columns[0], self.dtypes.iloc[0]
        source_name = _generalize_types([source], use_num=False)[0]
        target = np.dtype("datetime64[ns]")
        if source_name == "date":
            return self._cast({label: _Cast(target)}, {}) if source != target else self.copy()
        if source_name == "bool":
            raise make_exception(
                TypeError, MarlixError.ASTYPE_NO_MATCHING_TO_TYPE, "<class 'bool'> is not convertible to datetime"
            )
        if source_name not in ("str", "int", "float"):
            raise _from_type_not_supported()
        if source_name == "str" and (options.get("unit") is not None or "origin" in options):
            raise make_exception(
                NotImplementedError,
                MarlixError.TO_DATETIME_OPTION_NOT_IMPLEMENTED,
                "to_datetime() of text with a unit or an origin is not supported yet",
            )
        if source_name != "str" and "format" in options:
            raise make_exception(
                NotImplementedError,
                MarlixError.TO_DATETIME_OPTION_NOT_IMPLEMENTED,
                "to_datetime() of numbers with a format is not supported yet",
            )
        if "format" in options:
            dialect = self._dataframe._query_tree._conn._dialect
            options["format"] = dialect.pandas_datetime_format_to_db_datetime_format(options["format"])
        if options.get("unit") is None:
            options.pop("unit", None)
            if source_name != "str":
                options["unit"] = "ns"
        plan = _Cast(target, target)
        plan.source = source
        return self._cast({label: plan}, options)

    # --- element-wise value functions ---------------------------------------------------

    def abs(self):
        if any(holds_booleans_as_objects(dtype) for dtype in self.dtypes):
            # pandas takes abs() of Python's booleans and raises at a missing one.
            raise make_exception(
                TypeError, MarlixError.BINARY_OP_INVALID_TYPES, "bad operand type for abs(): 'NoneType'"
            )
        return self.__constructor__(self._dataframe.abs())

    def cat_codes(self):
        """Each category's code, its position among the categories (-1 where missing), of the
        narrowest whole numbers that hold them, as pandas gives codes."""
        dtype = self.dtypes.iloc[0]
        codes_dtype = pandas.Categorical([], dtype=dtype).codes.dtype
        return self.__constructor__(self._dataframe.category_codes(codes_dtype))

    def round(self, decimals=0, **kwargs):
        """Every number rounded to `decimals` places, or each column to the places a
        dict-like `decimals` gives its label (other columns as they are)."""
        if is_dict_like(decimals):
            counts = dict(decimals.items())
            for count in counts.values():
                if not is_integer(count):
                    raise make_exception(
                        TypeError, MarlixError.ROUND_DECIMALS_NOT_INTEGER, "Values in decimals must be integers"
                    )
            decimals = [counts.get(label) for label in self.columns]
        elif not is_integer(decimals):
            raise make_exception(
                TypeError,
                MarlixError.ROUND_DECIMALS_NOT_INTEGER,
                "decimals must be an integer, a dict-like or a Series",
            )
        else:
            decimals = int(decimals)
        if any(isinstance(dtype, pandas.BooleanDtype) for dtype in self.dtypes):
            # pandas rounds its nullable booleans through floats it cannot put back.
            raise make_exception(
                TypeError, MarlixError.BINARY_OP_INVALID_TYPES, "round() of the nullable boolean dtype is not supported"
            )
        return self.__constructor__(self._dataframe.round(decimals))

    def clip(self, lower, upper, axis=None, inplace=False, **kwargs):
        """Every value limited to `lower` and `upper`: one bound for all columns, or one per
        column (in column order). Bounds must be finite numbers."""
        if lower is None and upper is None:
            return self
        if axis == 0:
            raise make_exception(
                NotImplementedError, MarlixError.CLIP_AXIS_0_NOT_SUPPORTED, "clip() does not support axis=0 yet"
            )
        if isinstance(lower, type(self)) or isinstance(upper, type(self)):
            raise make_exception(
                NotImplementedError,
                MarlixError.CLIP_LOWER_OR_UPPER_BOUNDS_MODIN_PANDAS_OBJECTS_NOT_SUPPORTED,
                "clip() cannot take modin.pandas objects as `lower` or `upper` bounds yet",
            )
        if lower is not None and upper is not None and is_scalar(lower) and is_scalar(upper):
            # pandas takes two single bounds given the wrong way round as the range between them,
            # by Python's min and max: of two equal bounds both are the first (-0.0 before 0).
            lower, upper = min(lower, upper), max(lower, upper)
        self, lower, upper = self._clipped_to_fractions(lower, upper)
        dtypes = list(self.dtypes)
        lower_list = _bound_list(lower, dtypes, "lower")
        upper_list = _bound_list(upper, dtypes, "upper")
        return self.__constructor__(self._dataframe.clip(lower_list, upper_list, axis))

    def _clipped_to_fractions(self, lower, upper):
        """This frame and its bounds, one per column, for a clip whose fractional bounds meet
        NumPy whole-number columns: pandas makes such a column floats where a value is clipped
        to a fraction, which one probe a bound tells, and keeps it else. A
        bound that clips nothing is written as the whole number that clips nothing either."""
        dtypes = list(self.dtypes)
        lowers, uppers = _per_column(lower, len(dtypes)), _per_column(upper, len(dtypes))
        labels = list(self.columns)
        if lowers is None or uppers is None or len(set(labels)) != len(labels):
            return self, lower, upper  # refused as it is
        floated = {}
        for position, (dtype, low, high) in enumerate(zip(dtypes, lowers, uppers)):
            low_fraction, high_fraction = _fraction(low), _fraction(high)
            if not (isinstance(dtype, np.dtype) and dtype.kind in "iu") or low_fraction is None and high_fraction is None:
                continue
            column = self.getitem_column_array([position], numeric=True)
            # A value of each side a fraction clips, if the column holds one (a probe a side).
            clipped = []
            if low_fraction is not None and column.lt(low_fraction)._any_true():
                clipped.append(math.floor(low_fraction))
            if high_fraction is not None and column.gt(high_fraction)._any_true():
                clipped.append(math.ceil(high_fraction))
            if clipped:
                floated[labels[position]] = _clipped_dtype(dtype, clipped, lower, upper, position)
                continue
            if low_fraction is not None:
                lowers[position] = math.ceil(low_fraction)
            if high_fraction is not None:
                uppers[position] = math.floor(high_fraction)
        if floated:
            self = self.astype(floated)
        return self, None if lower is None else lowers, None if upper is None else uppers

    def cut(self, bins, right=True, labels=None, retbins=False, precision=3, include_lowest=False,
            duplicates="raise", ordered=True):
        """pandas' `cut` of a series: each value replaced by the label of its bin."""
        if not right:
            raise make_exception(
                NotImplementedError,
                MarlixError.CUT_RIGHT_FALSE_NOT_IMPLEMENTED,
                "cut() with right=False is not supported yet",
            )
        for option, value, default in (("retbins", retbins, False), ("ordered", ordered, True)):
            if value is not default and value != default:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.CUT_OPTION_NOT_IMPLEMENTED,
                    f"cut() with {option}={value!r} is not supported yet",
                )
        if labels is False:
            raise make_exception(
                NotImplementedError, MarlixError.CUT_OPTION_NOT_IMPLEMENTED, "cut() with labels=False is not supported yet"
            )
        if np.iterable(bins):
            edges = np.asarray(bins)
            if isinstance(bins, pandas.IntervalIndex) or edges.dtype == object:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.CUT_OPTION_NOT_IMPLEMENTED,
                    "cut() with bins other than numbers is not supported yet",
                )
            if not (np.diff(edges.astype(float)) > 0).all():
                # pandas' own check, before anything is planned.
                raise make_exception(
                    ValueError, MarlixError.CUT_BINS_NOT_INCREASING, "bins must increase monotonically."
                )
        else:
            edges = self._cut_edges(bins)
        if labels is not None and len(labels) != len(edges) - 1:
            raise make_exception(
                ValueError,
                MarlixError.CUT_LABELS_LENGTH_LABELS_LENGTH_MISMATCH,
                "Bin labels must be one fewer than the number of bin edges",
            )
        if duplicates not in ("raise", "drop"):
            raise make_exception(
                ValueError,
                MarlixError.CUT_OPTION_NOT_IMPLEMENTED,
                f"invalid value for 'duplicates' parameter, valid options are: raise, drop",
            )
        return self.__constructor__(self._dataframe.cut(list(edges), labels, precision, right, include_lowest))

    def _cut_edges(self, bins):
        """`bins` equal-width edges over the column's range, widened as pandas widens them."""
        if not is_integer(bins) or bins < 1:
            raise make_exception(ValueError, MarlixError.CUT_BINS_LESS_THAN_1, "`bins` should be a positive integer.")
        if len(self.index) == 0:
            raise make_exception(ValueError, MarlixError.CUT_EMPTY_ARRAY, "Cannot cut empty array")
        frame = self._dataframe
        tree = frame._query_tree
        low, high = tree._conn.get_min_and_max(tree.get_root(), frame.database_columns[0])
        if low is None:
            # pandas' range of a column with no value is NaN, which no edge can be spread over.
            raise make_exception(ValueError, MarlixError.CUT_EMPTY_ARRAY, "Cannot cut empty array")
        mn = float(low) + 0.0
        mx = float(high) + 0.0
        if np.isinf(mn) or np.isinf(mx):
            raise make_exception(
                ValueError,
                MarlixError.CUT_INF,
                "cannot specify integer `bins` when input data contains infinity",
            )
        if mn == mx:
            mn -= 0.001 * abs(mn) if mn != 0 else 0.001
            mx += 0.001 * abs(mx) if mx != 0 else 0.001
            return np.linspace(mn, mx, bins + 1, endpoint=True)
        edges = np.linspace(mn, mx, bins + 1, endpoint=True)
        edges[0] -= (mx - mn) * 0.001
        return edges


def _per_column(bound, count):
    """A clip bound as one per column, or None for a list of another length (refused later)."""
    if bound is None or is_scalar(bound):
        return [bound] * count
    values = list(bound)
    return values if len(values) == count else None


def _clipped_dtype(dtype, values, lower, upper, position):
    """The dtype pandas gives `values` of the column at `position`, of `dtype`, clipped to
    `lower` and `upper` (scalars, lists of one per column, or None): each bound taken by the
    values beyond it as `where` takes it (float32 for a NumPy float32), the upper one first for
    scalar bounds; the lower one first for lists, which pandas reads as one array."""
    scalars = is_scalar(lower) and is_scalar(upper)
    low, high = ((bound if scalars or bound is None else np.asarray(bound)[position]) for bound in (lower, upper))
    sample = result = pandas.Series(values, dtype=dtype)
    bounds = [(high, None if high is None else sample <= high), (low, None if low is None else sample >= low)]
    for bound, kept in bounds if scalars else bounds[::-1]:
        if bound is not None:
            result = result.where(kept, bound)
    return result.dtype


def _fraction(value):
    """`value` where it is a finite number that is not whole, else None."""
    if not is_number(value) or isinstance(value, (bool, np.bool_)) or not np.isfinite(value):
        return None
    return None if float(value).is_integer() else value


def _bound_list(bound, dtypes, side):
    """A clip bound as one finite number per column (`dtypes` in column order), or None.
    A column of whole numbers takes whole bounds only: pandas makes it float only where a
    value is clipped to a fraction, which the data decides."""
    if bound is None:
        return None
    values = [bound] * len(dtypes) if is_scalar(bound) else list(bound)
    if len(values) != len(dtypes):
        return values  # the lazy frame refuses a list of another length
    bounds = []
    for value, dtype in zip(values, dtypes):
        if not is_number(value) or isinstance(value, (bool, np.bool_)) or not np.isfinite(value):
            raise make_exception(
                ValueError,
                MarlixError.CLIP_BOUND_NOT_A_FINITE_NUMBER,
                f"clip() takes finite numbers as {side} bounds, not {value!r}",
            )
        if is_bool_dtype(dtype) or not is_numeric_dtype(dtype):
            raise make_exception(
                NotImplementedError,
                MarlixError.CLIP_COLUMN_TYPE_NOT_IMPLEMENTED,
                f"clip() of a {dtype} column is not supported yet",
            )
        if is_integer_dtype(dtype):
            if float(value) != int(value):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.CLIP_COLUMN_TYPE_NOT_IMPLEMENTED,
                    f"clip() of an integer column with the fractional bound {value!r} is not supported yet",
                )
            value = int(value)
        else:
            value = float(value)
        bounds.append(value)
    return bounds


def _to_datetime_options(kwargs):
    """The options of a `to_datetime` call that the cast carries out, each checked; the
    others must keep their defaults."""
    errors = kwargs.get("errors", "raise")
    if errors not in ("raise", "coerce"):
        raise make_exception(
            NotImplementedError,
            MarlixError.TO_DATETIME_OPTION_NOT_IMPLEMENTED,
            f"to_datetime() with errors={errors!r} is not supported yet",
        )
    for option, neutral in (("dayfirst", (False,)), ("yearfirst", (False,)), ("utc", (False, None)),
                            ("exact", (True, pandas.api.extensions.no_default))):
        value = kwargs.get(option, neutral[0])
        if not any(value is n or (isinstance(value, bool) and value == n) for n in neutral):
            raise make_exception(
                NotImplementedError,
                MarlixError.TO_DATETIME_OPTION_NOT_IMPLEMENTED,
                f"to_datetime() with {option}={value!r} is not supported yet",
            )
    options = {"errors": errors}
    format = kwargs.get("format")
    if format is not None and format != "ISO8601":
        if format == "mixed":
            raise make_exception(
                NotImplementedError,
                MarlixError.TO_DATETIME_OPTION_NOT_IMPLEMENTED,
                "to_datetime() with format='mixed' is not supported yet",
            )
        options["format"] = format
    origin = kwargs.get("origin", "unix")
    if isinstance(origin, str) and origin == "julian":
        # pandas reads Julian day numbers: a refusal of what it answers, not a wrong value.
        raise make_exception(
            NotImplementedError,
            MarlixError.MARLIX_DOES_NOT_SUPPORT_JULIAN_DATES,
            "to_datetime() with origin='julian' is not supported yet",
        )
    if not (isinstance(origin, str) and origin == "unix"):
        options["origin"] = origin if is_number(origin) else pandas.Timestamp(origin)
    unit = kwargs.get("unit")
    if unit not in _DATETIME_UNITS:
        raise make_exception(
            NotImplementedError,
            MarlixError.TO_DATETIME_OPTION_NOT_IMPLEMENTED,
            f"to_datetime() with unit={unit!r} is not supported yet",
        )
    options["unit"] = unit
    return options
