"""Pivot, pivot table, melt, get-dummies, stack and unstack of the query compiler.

A pivot is a group-by by the row keys and the column keys (one row per pair of keys, the
aggregates pandas computes for it), spread into one column per column key by one more
grouping statement. The column keys and the shape pandas gives the table (which columns
hold nothing, whether a group lacks a key, whether whole-number aggregates are kept as
integers) are read by one statement when the pivot is asked for, as the columns of the
result depend on the data.
"""

import math
from itertools import product

import numpy as np
import pandas
from pandas.api.extensions import ExtensionDtype
from pandas.api.types import (
    is_bool_dtype,
    is_dict_like,
    is_float_dtype,
    is_integer_dtype,
    is_list_like,
    is_numeric_dtype,
    is_object_dtype,
)
from pandas.core.dtypes.cast import find_common_type

from marlix.core.common import (
    BOOLEANS_AS_OBJECT_DTYPE,
    BOOLEANS_MISSING_AS_NAN_DTYPE,
    BOOLEANS_MISSING_AS_NONE_AND_NAN_DTYPE,
    FRACTIONS_AS_OBJECT_DTYPE,
    FRACTIONS_MISSING_AS_NAN_DTYPE,
    NUMBERS_MISSING_AS_NA_DTYPE,
    TEXT_MISSING_AS_NA_DTYPE,
    TEXT_MISSING_AS_NAN_DTYPE,
    WHOLE_NUMBERS_AS_OBJECT_DTYPE,
    TEXT_MISSING_AS_NONE_AND_NAN_DTYPE,
    __MARLIX_REDUCED_COLUMN_NAME__,
    shows_missing_text_as_nan,
    shows_missing_text_as_none_and_nan,
    groupby_function_to_reduce_enum,
    holds_booleans_as_objects,
    shows_every_missing_as_nan,
    objects_taking_nan,
)
from marlix.core.dataframe.combining import has_rows
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex
from marlix.core.index.display import level_of_column
from marlix.core.query_tree.binary_predicate import is_nullable_dtype
from marlix.core.query_tree.magnitudes import sums_stay_finite

_INT64 = np.dtype("int64")
_FLOAT64 = np.dtype("float64")
_OBJECT = np.dtype("O")


def _keep_levels_of(row_labels, result_labels, others=(), row_levels_first=True):
    """`result_labels`, labels of a melt or stack whose levels are those of `row_labels`
    beside `others` (levels kept as they are, after them or before them), take the levels
    pandas keeps of the row labels: their own where they are known, and where they were made
    in place of the melted rows' distinct labels."""
    width, others = len(row_labels.names), list(others)
    if width + len(others) < 2:
        return

    def placed(row_levels, other_levels):
        return row_levels + other_levels if row_levels_first else other_levels + row_levels

    result_labels.kept_levels = placed(getattr(row_labels, "kept_levels", None) or [None] * width, others)
    source = getattr(row_labels, "levels_source", None)
    if source is not None:
        node, names = source
        result_labels.levels_source = (node, placed(list(names), [None] * len(others)))


def _refuse(message, code=MarlixError.RESHAPE_OPTION_NOT_IMPLEMENTED):
    raise make_exception(NotImplementedError, code, message)


def _is_missing(value):
    try:
        return value is None or value is pandas.NaT or (isinstance(value, float) and math.isnan(value))
    except TypeError:
        return False


def _is_plain_objects(dtype):
    """Whether `dtype` is NumPy's object dtype with nothing said of its values or missing marker."""
    return isinstance(dtype, np.dtype) and dtype == np.dtype(object) and not dtype.metadata


def _holds_whole_numbers(dtype):
    """Whether `dtype` is the object dtype of whole numbers held as objects."""
    return isinstance(dtype, np.dtype) and dtype.metadata == WHOLE_NUMBERS_AS_OBJECT_DTYPE.metadata


def _key_list(keys, what, operation):
    """The labels of `index` or `columns` as a list; forms that are not labels are refused."""
    if keys is None:
        return []
    labels = list(keys) if is_list_like(keys) and not isinstance(keys, tuple) else [keys]
    for label in labels:
        if isinstance(label, (pandas.Grouper, pandas.Series, pandas.Index, np.ndarray, list)) or hasattr(
            label, "_query_compiler"
        ):
            _refuse(f"{operation}() with {what} that are not column labels has not been implemented yet")
    return labels


def _require_labels(columns, labels, what=None):
    missing = [label for label in labels if label not in columns]
    if missing:
        message = repr(missing[0]) if what is None else f"The following {what!r} are not present in the DataFrame: {missing}"
        raise make_exception(KeyError, MarlixError.RESHAPE_LABEL_NOT_FOUND, message)


def _require_number_fill(fill_value, operation):
    """Only numbers fill the cells of numbers; other fill values are not carried out."""
    if fill_value is not None and (
        isinstance(fill_value, (bool, np.bool_)) or not isinstance(fill_value, (int, float, np.integer, np.floating))
    ):
        _refuse(f"{operation}() with fill_value={fill_value!r} has not been implemented yet")


# The fewest values from which a function gives a group a value (a sum of none is 0, a skew
# of two is missing). pandas' pivot table of several functions joins one table per function,
# each without the rows it gives no value in: rows only a later table has come after the
# first table's rows.
_FEWEST_VALUES = {
    "SUM": 0, "COUNT": 0, "NUNIQUE": 0, "PROD": 0, "MEAN": 1, "MEDIAN": 1, "MIN": 1, "MAX": 1, "FIRST": 1,
    "LAST": 1, "STD": 2, "VAR": 2, "SEM": 2, "SKEW": 3,
}  # fmt: skip


# The functions whose group's value of floats is a float, missing only where the group holds
# no value (a sum: never); a product of bounded values may overflow, and a count is a whole
# number, which a missing pair makes a float.
_FLOATS_OF_FLOATS = {"SUM", "MEAN", "MEDIAN", "MIN", "MAX", "FIRST", "LAST"}


def _reduction_name(function):
    return groupby_function_to_reduce_enum(function).name


def _cells_shaped_by_their_labels(picked, keys, entries):
    """Whether a pivot table's cells (`entries`: value label and function) are floats whose
    group holds a value wherever they are not missing, whatever else the groups hold: the
    values are floats that the plan bounds (no infinity, no NaN, sums that stay finite) and
    each function gives a value of at least one (a sum: of none), so that the labels and the
    columns left empty are told by the input's rows per key. Keys of categories keep their
    unseen categories, which the input's rows do not tell."""
    dtypes = picked.dtypes
    if any(isinstance(dtypes[label], pandas.CategoricalDtype) for label in keys):
        return False
    frame = picked._dataframe
    names = dict(zip(picked.columns, frame.database_columns))
    root = frame._query_tree.get_root()
    for label, function in entries:
        dtype = dtypes[label]
        if not (isinstance(dtype, np.dtype) and dtype.kind == "f") or _reduction_name(function) not in _FLOATS_OF_FLOATS:
            return False
        if not sums_stay_finite(root, names[label]):
            return False
    return True


def _function_label(function):
    return getattr(function, "__name__", function)


def _sorted_keys(keys):
    """Keys in pandas' order of labels: ascending, a missing value last in each level."""
    return sorted(keys, key=lambda key: tuple((_is_missing(part), None if _is_missing(part) else part) for part in key))


def _order_of_unstacked(keys, levels):
    """The sort key of unstacked column keys: a missing value first, then each part by its
    place in its level where the level is known and holds every value, else by value; pandas
    lays unstacked columns out in the order of the levels' codes, and a level it built in
    another order than sorted (the paired columns of corr and cov) keeps that order."""
    places = []
    for position, level in enumerate(levels or [None] * (len(keys[0]) if keys else 0)):
        values = [key[position] for key in keys if not _is_missing(key[position])]
        places.append(None if level is None or (level.get_indexer(values) == -1).any() else level)

    def order(key):
        return tuple(
            (False, None) if _is_missing(part) else (True, part if level is None else level.get_loc(part))
            for part, level in zip(key, places)
        ) if places else tuple((not _is_missing(p), None if _is_missing(p) else p) for p in key)

    return order


def _on_levels(index, levels):
    """`index`, a MultiIndex, over `levels` (None: the level it has) cut to the values it uses,
    in their order there, where a level is of the same dtype and holds every value it uses."""
    new_levels, codes = [], []
    for position, (found, level) in enumerate(zip(index.levels, levels)):
        values = index.get_level_values(position)
        known = level is not None and level.dtype == found.dtype and level.is_unique
        used = level[level.isin(values)] if known else None
        level_codes = None if used is None else used.get_indexer(values)
        if level_codes is None or ((level_codes == -1) & ~values.isna()).any():
            new_levels.append(found)
            codes.append(index.codes[position])
        else:
            new_levels.append(used)
            codes.append(level_codes)
    return pandas.MultiIndex(levels=new_levels, codes=codes, names=index.names, verify_integrity=False)


def _level_dtype(dtype, grouped_keys):
    """The dtype of the level of column labels that keys of `dtype` make: the keys' own, plain
    objects for objects; booleans held as objects for their missing values are booleans where
    the keys come from groups, which leave the missing ones out."""
    if grouped_keys and holds_booleans_as_objects(dtype):
        return np.dtype(bool)
    return _OBJECT if is_object_dtype(dtype) else dtype


def _one_array_dtype(dtypes):
    """The dtype of the values of a pivot given as a list, which pandas reads as one NumPy
    array: their common dtype, objects where that is one of pandas' own dtypes (a nullable
    one, say); None where one column of NumPy's keeps its dtype."""
    if any(isinstance(dtype, pandas.CategoricalDtype) for dtype in dtypes):
        _refuse("pivot() of a list of categorical values has not been implemented yet")
    if len(dtypes) == 1 and (isinstance(dtypes[0], np.dtype) or isinstance(dtypes[0], pandas.DatetimeTZDtype)):
        return None
    common = find_common_type(dtypes)
    if not isinstance(common, np.dtype) or is_object_dtype(common):
        # pandas turns the datetimes among objects back into datetimes, column by column.
        if any(isinstance(dtype, pandas.DatetimeTZDtype) or dtype.kind in "mM" for dtype in dtypes):
            _refuse("pivot() of a list of values of datetimes and other kinds has not been implemented yet")
        return _OBJECT
    return common


def _python_value(value):
    if isinstance(value, np.generic):
        return value.item() if not isinstance(value, (np.datetime64, np.timedelta64)) else value
    return value


def _as_held(value, dtype):
    """A value read from a column of `dtype` as the column holds it: a 32-bit float read as
    the shortest text the database prints for it (0.1) is that float (0.10000000149011612),
    which a condition on the value compares with the column."""
    if dtype == np.float32 and isinstance(value, float):
        return float(np.float32(value))
    return value


class _Cell:
    """One column of a pivot: the function level (or None), the values label, the key, and
    the position of its source column among the group-by's columns."""

    def __init__(self, function_label, values_label, key, source):
        self.function_label = function_label
        self.values_label = values_label
        self.key = key
        self.source = source


class ReshapingMixin:
    # --- pivot ------------------------------------------------------------------------------

    def pivot_table(
        self, index, values, columns, aggfunc, fill_value, margins, dropna, margins_name, observed, sort
    ):
        if margins:
            _refuse("pivot_table() does not support margins=True yet", MarlixError.PIVOT_TABLE_MARGINS_TRUE)
        if observed:
            _refuse("pivot_table() does not support observed=True yet", MarlixError.PIVOT_TABLE_OBSERVED_TRUE)
        if not sort:
            _refuse("pivot_table() does not support sort=False yet", MarlixError.PIVOT_TABLE_SORT_FALSE)
        index_labels = _key_list(index, "index", "pivot_table")
        column_labels = _key_list(columns, "columns", "pivot_table")
        if not index_labels:
            _refuse("pivot_table() without index has not been implemented yet")
        if not column_labels:
            _refuse("pivot_table() without columns has not been implemented yet")
        keys = index_labels + column_labels
        _require_labels(self.columns, keys)
        values_passed = values is not None
        if values_passed:
            values_multi = is_list_like(values)
            values_list = list(values) if values_multi else [values]
            _require_labels(self.columns, values_list)
        else:
            values_multi = True
            values_list = [label for label in self.columns if label not in keys]
        if is_dict_like(aggfunc):
            if len(aggfunc) == 0:
                raise make_exception(
                    ValueError, MarlixError.PIVOT_TABLE_DICT_AGGFUNC_EMPTY, "No objects to concatenate"
                )
            missing = [label for label in aggfunc if label not in values_list]
            if missing:
                raise make_exception(
                    KeyError, MarlixError.PIVOT_TABLE_DICT_AGGFUNC_NONEXISTENT_KEYS, f"Column(s) {missing} do not exist"
                )
            if any(is_list_like(function) for function in aggfunc.values()):
                _refuse("pivot_table() with a list of functions for a column has not been implemented yet")
            levels = [(None, [(label, function) for label, function in aggfunc.items()])]
        elif is_list_like(aggfunc):
            if len(aggfunc) == 0:
                raise make_exception(
                    ValueError, MarlixError.PIVOT_TABLE_DICT_AGGFUNC_EMPTY, "No objects to concatenate"
                )
            levels = [(_function_label(function), [(label, function) for label in values_list]) for function in aggfunc]
        else:
            levels = [(None, [(label, aggfunc) for label in values_list])]
        for _, pairs in levels:
            for _, function in pairs:
                if groupby_function_to_reduce_enum(function).name.lower() == "size":
                    # pandas counts rows per pair whatever the values: a table of its own shape.
                    _refuse("pivot_table() with aggfunc='size' has not been implemented yet")
        _require_number_fill(fill_value, "pivot_table")
        return self._pivot(
            index_labels,
            column_labels,
            levels,
            drop_values_level=values_passed and not values_multi,
            function_level=is_list_like(aggfunc) and not is_dict_like(aggfunc),
            dropna=bool(dropna),
            fill_value=fill_value,
            sort_values=True,
        )

    def pivot(self, index, columns, values):
        if index is None:
            _refuse("pivot() without index has not been implemented yet")
        index_labels = _key_list(index, "index", "pivot")
        column_labels = _key_list(columns, "columns", "pivot")
        if not column_labels:
            _refuse("pivot() without columns has not been implemented yet")
        # Values given as a list are read by pandas as one array (one dtype for them all);
        # without values, every other column keeps its own dtype.
        one_array = is_list_like(values)
        if values is None:
            values = [label for label in self.columns if label not in index_labels + column_labels]
        values_multi = is_list_like(values)
        values_list = list(values) if values_multi else [values]
        _require_labels(self.columns, index_labels + column_labels + values_list)
        return self._pivot(
            index_labels,
            column_labels,
            [(None, [(label, "first") for label in values_list])],
            drop_values_level=not values_multi,
            function_level=False,
            dropna=False,
            fill_value=None,
            sort_values=False,
            unique_pairs=True,
            one_array=one_array,
        )

    def _pivot(
        self, index_labels, column_labels, levels, drop_values_level, function_level, dropna, fill_value, sort_values,
        unique_pairs=False, fill_missing_values=True, one_array=False, key_levels_of_no_rows=None, key_levels=None,
    ):  # fmt: skip
        # `key_levels_of_no_rows()` gives the levels of the column keys that pandas shows
        # where no column is left; by default each key's distinct values, which a pivot table
        # keeps when it drops the columns left empty. `key_levels`, where given, holds for
        # each column key the level whose order pandas puts its values in (None: by value).
        keys = index_labels + column_labels
        functions = {}
        for _, pairs in levels:
            for label, function in pairs:
                functions.setdefault(label, [])
                if function not in functions[label]:
                    functions[label].append(function)
        aggregation = {label: list(entries) for label, entries in functions.items()}
        # A pivot refuses a pair of keys met twice: the grouping counts each pair's rows, and the
        # shape tells the most, where the input's rows would be counted apart.
        sized_label = next(iter(aggregation), None) if unique_pairs else None
        if sized_label is not None:
            aggregation[sized_label].append("size")
        picked = self.getitem_column_array(keys + [label for label in aggregation if label not in keys])
        grouped = picked.groupby_agg(
            by=keys,
            agg_func=aggregation,
            axis=0,
            # pandas' pivot table leaves out missing keys whatever `dropna` says; a pivot keeps them.
            groupby_kwargs={"dropna": not unique_pairs, "sort": True},
            agg_args=[],
            agg_kwargs={},
            drop=True,
        )
        frame = grouped._dataframe
        source_types = list(frame.dtypes)
        entries = [(label, function) for label, functions_of_label in aggregation.items() for function in functions_of_label]
        positions = {(label, _function_label(function)): position for position, (label, function) in enumerate(entries)}
        if unique_pairs:
            # A pivot takes each pair's one value as it is, its own missing value shown as its
            # column shows it (where a group's first object of none shows None).
            for (label, function), position in positions.items():
                if function == "first" and is_object_dtype(source_types[position]):
                    source_types[position] = picked.dtypes[label]
        key_names = list(frame.index.column_names)
        grouping_names, pivot_names = key_names[: len(index_labels)], key_names[len(index_labels) :]
        input_types = self.dtypes
        width = len(pivot_names)
        pivot_dtypes = frame.index._marlix_dtypes_list()[len(index_labels) :]

        def key_of(row):
            key = tuple(_as_held(_python_value(value), dtype) for value, dtype in zip(row[:width], pivot_dtypes))
            return tuple(np.nan if _is_missing(part) else part for part in key)

        pair_keys, pairs, present, fractional = [], {}, {}, {}
        groups = 0
        labels_alone = (
            dropna and fill_value is None and not unique_pairs and _cells_shaped_by_their_labels(picked, keys, entries)
        )
        if labels_alone:
            # Every cell is a float whatever its group holds, and a cell is missing only where
            # its group holds no value: the labels and the columns without a value are read
            # from the input's rows per key, and the grouped rows are computed once, for the
            # cells.
            tree = frame._query_tree
            picked_frame = picked._dataframe
            names = dict(zip(picked.columns, picked_frame.database_columns))
            counted = list(dict.fromkeys(names[label] for label, _ in entries))
            rows = picked_frame._query_tree._conn.get_pivot_labels(
                picked_frame._query_tree.get_root(),
                [names[label] for label in index_labels],
                [names[label] for label in column_labels],
                counted,
            )
            for row in rows:
                values_of = dict(zip(counted, row[width + 1 :]))
                found = [int(row[width]) if _FEWEST_VALUES[_reduction_name(function)] == 0 else int(values_of[names[label]])
                         for label, function in entries]  # fmt: skip
                if any(found):
                    key = key_of(row)
                    pair_keys.append(key)
                    pairs[key], present[key], fractional[key] = 0, found, {}
            whole_checked = []
        else:
            # The shape of the result (its columns and their dtypes) is read from the grouped
            # rows, and the result is built from them: they are computed once for both where
            # the connection keeps them.
            tree = frame._query_tree.saved()
            whole_checked = [position for position, dtype in enumerate(source_types) if is_float_dtype(dtype)]
        source_names = list(tree.get_column_names())
        count = len(source_names)
        repeated = False
        if not labels_alone:
            shape = tree._conn.get_pivot_shape(
                tree.get_root(),
                grouping_names,
                pivot_names,
                source_names,
                [source_names[position] for position in whole_checked],
                source_names if dropna else [],
                "" if sized_label is None else source_names[positions[(sized_label, "size")]],
            )
            checked_end = width + 1 + count + len(whole_checked)
            for row in shape:
                key = key_of(row)
                pair_keys.append(key)
                pairs[key] = int(row[width])
                present[key] = [int(value) for value in row[width + 1 : width + 1 + count]]
                fractional[key] = dict(zip(whole_checked, (int(value or 0) for value in row[width + 1 + count : checked_end])))
                repeated = repeated or (sized_label is not None and int(row[checked_end]) > 1)
                groups = int(row[-1])
        if unique_pairs and (repeated if sized_label is not None else sum(pairs.values()) < len(self.index)):
            raise make_exception(
                ValueError, MarlixError.PIVOT_DUPLICATE_ENTRIES, "Index contains duplicate entries, cannot reshape"
            )
        ordered_keys = (
            _sorted_keys(pair_keys)
            if not unique_pairs
            else sorted(pair_keys, key=_order_of_unstacked(pair_keys, key_levels))
        )
        holes = sum(pairs.values()) < groups * len(pair_keys)
        without_rows = set()
        if not dropna and not unique_pairs:
            ordered_keys = self._every_combination(index_labels, column_labels, groups)
            without_rows = set(ordered_keys) - set(pair_keys)
            for key in without_rows:
                pairs[key], present[key], fractional[key] = 0, [0] * count, {}

        def source_dtype(position, label):
            # pandas makes whole floats of NumPy's integers integers again; its nullable
            # numbers keep the dtype their aggregate gives.
            dtype = source_types[position]
            input_type = input_types[label] if not isinstance(input_types[label], pandas.Series) else _OBJECT
            kept_whole = (
                dropna
                and not unique_pairs
                and is_integer_dtype(input_type)
                and not is_nullable_dtype(input_type)
                and is_float_dtype(dtype)
                and all(present[key][position] == pairs[key] and fractional[key][position] == 0 for key in pair_keys)
            )
            return _INT64 if kept_whole else dtype

        common = _one_array_dtype([source_types[positions[(label, "first")]] for label in functions]) if one_array else None

        def objects_cell_dtype(cell):
            """The dtype of a cell of objects: NaN where its pair has no row, the source's own
            missing value where a row holds none (None among texts, NaN among NumPy's floats,
            pandas.NA among pandas' nullable values). Where a cell holds both, the rows alone
            tell which is where: texts show None for both (no operation tells them apart);
            pandas.NA, which compares and computes unlike NaN, is refused."""
            source = source_types[cell.source]
            made = pairs[cell.key] < groups
            own = present[cell.key][cell.source] < pairs[cell.key]
            # NumPy's numbers and truth values read into one array of objects stay numbers and
            # truth values in the database: the dtype says so, for what follows to take them so.
            if is_bool_dtype(source) and isinstance(source, np.dtype):
                return BOOLEANS_MISSING_AS_NAN_DTYPE if made else BOOLEANS_AS_OBJECT_DTYPE
            if holds_booleans_as_objects(source):
                # Their own None beside the NaN of a missing pair, which no operation tells apart;
                # where their own missing values show NaN already (a join's), all show NaN.
                if made and own and not shows_every_missing_as_nan(source):
                    return BOOLEANS_MISSING_AS_NONE_AND_NAN_DTYPE
                return BOOLEANS_MISSING_AS_NAN_DTYPE if made else source
            if is_float_dtype(source) and isinstance(source, np.dtype):
                return FRACTIONS_MISSING_AS_NAN_DTYPE if made or own else FRACTIONS_AS_OBJECT_DTYPE
            if is_integer_dtype(source) and isinstance(source, np.dtype):
                source = WHOLE_NUMBERS_AS_OBJECT_DTYPE
            if _holds_whole_numbers(source):
                # Numbers stay numbers to what follows; a missing pair shows NaN.
                return objects_taking_nan(source, lambda: own) if made else source
            if isinstance(source, pandas.StringDtype):
                own_dtype = TEXT_MISSING_AS_NA_DTYPE
            elif is_nullable_dtype(source):
                own_dtype = NUMBERS_MISSING_AS_NA_DTYPE
            else:
                own_dtype = _OBJECT
            if made and own and own_dtype is _OBJECT:
                return TEXT_MISSING_AS_NONE_AND_NAN_DTYPE
            if made and own and any(own_dtype is na for na in (NUMBERS_MISSING_AS_NA_DTYPE, TEXT_MISSING_AS_NA_DTYPE)):
                _refuse(
                    "pivot() of missing values beside missing pairs, which pandas shows apart, has not been "
                    "implemented yet"
                )
            return TEXT_MISSING_AS_NAN_DTYPE if made else own_dtype if own else _OBJECT
        cells = []
        for function_label, pairs_of_level in levels:
            labels = [label for label, _ in pairs_of_level]
            functions_of = dict(pairs_of_level)
            try:
                ordered_labels = sorted(labels) if sort_values else labels
            except TypeError:
                # pandas orders labels of several kinds (1 and "a") by rules of its own.
                _refuse("pivot_table() of values labelled by several kinds of labels has not been implemented yet")
            for label, key in product(ordered_labels, ordered_keys):
                position = positions[(label, _function_label(functions_of[label]))]
                # pandas fills the missing cells before it drops the columns left empty.
                if dropna and fill_value is None and present[key][position] == 0:
                    continue
                cells.append(_Cell(function_label, label, key, position))
        dtypes = []
        for cell in cells:
            dtype = common if common is not None else source_dtype(cell.source, cell.values_label)
            added = cell.key in without_rows
            if added and fill_value is None:
                # Cast to float64 once built: the source's own dtype says how.
                dtypes.append(dtype)
                continue
            if (holes or added) and not is_nullable_dtype(dtype):
                # A missing pair is NaN to NumPy's dtypes, pandas.NA to pandas' nullable ones.
                if is_integer_dtype(dtype):
                    dtype = _FLOAT64
                elif is_bool_dtype(dtype):
                    # The database keeps the truth values BOOLEAN beside the missing pairs.
                    dtype = BOOLEANS_MISSING_AS_NAN_DTYPE
                elif _is_plain_objects(dtype) or _holds_whole_numbers(dtype):
                    dtype = objects_cell_dtype(cell)
            elif (_is_plain_objects(dtype) or _holds_whole_numbers(dtype)) and not added:
                dtype = objects_cell_dtype(cell)
            if fill_value is not None and not fill_missing_values:
                # Only the missing pairs are filled, and no dtype is inferred afresh.
                if not is_numeric_dtype(source_types[cell.source]) or is_bool_dtype(source_types[cell.source]):
                    _refuse(f"unstack() with fill_value of columns of dtype {dtype} has not been implemented yet")
                if holes and is_integer_dtype(source_types[cell.source]) and float(fill_value).is_integer():
                    dtype = source_types[cell.source]
            elif fill_value is not None:
                if not is_numeric_dtype(dtype) or is_bool_dtype(dtype):
                    _refuse(f"pivot_table() with fill_value of columns of dtype {dtype} has not been implemented yet")
                # pandas fills and then infers: a column of whole numbers becomes integers.
                filled = present[cell.key][cell.source] < groups
                if filled and is_nullable_dtype(dtype) and is_integer_dtype(dtype) and not float(fill_value).is_integer():
                    # pandas' own refusal: its nullable integers hold no fraction.
                    raise make_exception(
                        TypeError, MarlixError.PIVOT_TABLE_FILL_VALUE_NOT_NONE, f"Invalid value '{fill_value}' for dtype {dtype}"
                    )
                if (
                    is_float_dtype(dtype)
                    and not is_nullable_dtype(dtype)
                    and (float(fill_value).is_integer() or not filled)
                    and fractional[cell.key].get(cell.source, 0) == 0
                ):
                    dtype = _INT64
            dtypes.append(dtype)
        ranked_column_sets = []
        if function_level and dropna and len(levels) > 1:
            # Each level is one function's.
            fewest = {_FEWEST_VALUES.get(groupby_function_to_reduce_enum(pairs[0][1]).name) for _, pairs in levels if pairs}
            if len(fewest) > 1 or None in fewest:
                if fill_value is not None:
                    # pandas fills each function's table apart, not the rows only another has.
                    _refuse("pivot_table() with fill_value of functions that give values to other groups "
                            "has not been implemented yet")  # fmt: skip
                ranked_column_sets = [
                    [source_names[positions[(label, _function_label(function))]] for label, function in pairs]
                    for _, pairs in levels
                ]
        cell_names = [f"_MARLIX_CELL_{position}_" for position in range(len(cells))]
        # pandas shows the objects a pair without a row leaves missing as NaN, beside the
        # source's own None: where a cell may hold both, the group's row of its key is marked.
        marked_keys = {}
        for cell, name, dtype in zip(cells, cell_names, dtypes):
            if (
                fill_value is None
                and cell.key not in without_rows
                and pairs[cell.key] < groups
                and (shows_missing_text_as_none_and_nan(dtype) or (holds_booleans_as_objects(dtype) and not shows_missing_text_as_nan(dtype)))
            ):  # fmt: skip
                marked_keys.setdefault(cell.key, []).append(name)
        new_tree = tree.add_pivot(
            grouping_names,
            pivot_names,
            [(source_names[cell.source], cell.key, name) for cell, name in zip(cells, cell_names)],
            dtypes,
            source_names if dropna else [],
            None if fill_value is None else _python_value(fill_value),
            unique_pairs,
            fill_missing_values,
            ranked_column_sets,
            list(marked_keys.items()),
            frame.index._marlix_dtypes_list()[: len(index_labels)],
        )
        # Whole numbers the grouping computed as floats are made whole numbers in the database
        # too: a later cast to text, say, reads the value as it is held.
        made_whole = {
            name: dtype
            for cell, name, dtype in zip(cells, cell_names, dtypes)
            if is_integer_dtype(dtype) and is_float_dtype(source_types[cell.source])
        }
        if made_whole:
            new_tree = new_tree.add_columns_read_as(made_whole)
        labels = []
        for cell in cells:
            parts = ([cell.function_label] if function_level else []) + ([] if drop_values_level else [cell.values_label])
            labels.append(tuple(parts) + cell.key)
        level_names = [None] * int(function_level)
        if not drop_values_level:
            # The values' labels keep the name of the frame's column labels, but for values
            # given as a list to pivot, which pandas reads as one array.
            level_names.append(None if one_array else self.columns.name)
        level_names += list(column_labels)
        key_dtypes = [
            _level_dtype(dtype, grouped_keys=not unique_pairs)
            for dtype in frame.index._marlix_dtypes_list()[len(index_labels) :]
        ]
        # The values' labels are of the frame's column labels' dtype (objects, for labels of
        # several kinds), as pandas selects them; a pivot's list of them is an array of its own.
        values_dtype = None if one_array or isinstance(self.columns, pandas.MultiIndex) else self.columns.dtype
        # Without columns, pandas still lists the functions and values labels in their levels,
        # and the keys' values: it drops the columns left empty, not their keys.
        empty_levels = [pandas.Index([], dtype=dtype) for dtype in key_dtypes]
        if not labels and (dropna or key_levels_of_no_rows is not None):
            picked_frame = picked._dataframe
            read = key_levels_of_no_rows() if key_levels_of_no_rows is not None else [
                level_of_column(picked_frame._query_tree.get_root(), picked_frame.get_db_column_name(label), dtype)
                for label, dtype in zip(column_labels, key_dtypes)
            ]
            empty_levels = [level.astype(dtype) for level, dtype in zip(read, key_dtypes)]
        if not drop_values_level:
            empty_levels.insert(0, pandas.Index(list(functions), dtype=values_dtype, tupleize_cols=False))
        if function_level:
            empty_levels.insert(0, pandas.Index([function_label for function_label, _ in levels], tupleize_cols=False))
        if len(level_names) == 1:
            column_index = pandas.Index([label[0] for label in labels], dtype=key_dtypes[0], name=level_names[0])
        elif labels:
            column_index = pandas.MultiIndex.from_tuples(labels, names=level_names)
            # The levels of keys are of the keys' dtypes, as pandas builds them from the columns.
            key_levels = range(len(level_names) - width, len(level_names))
            column_index = column_index.set_levels(
                [column_index.levels[level].astype(dtype) for level, dtype in zip(key_levels, key_dtypes)],
                level=list(key_levels),
            )
            if not drop_values_level and values_dtype is not None:
                values_level = int(function_level)
                column_index = column_index.set_levels(
                    column_index.levels[values_level].astype(values_dtype), level=values_level
                )
        else:
            column_index = pandas.MultiIndex(
                levels=empty_levels, codes=[[]] * len(empty_levels), names=level_names
            )
        key_types = frame.index._marlix_dtypes_list()[: len(index_labels)]
        row_labels = DBMSIndex(list(grouping_names), list(key_types), None if labels_alone else groups, frame.get_db_to_df_map())
        row_labels.names = list(index_labels)
        result = frame.__constructor__(
            new_tree,
            new_column_labels=column_index,
            new_row_labels=row_labels,
            new_dtypes=pandas.Series(dtypes, index=column_index, dtype=object),
        )
        pivoted = self.__constructor__(result)
        if without_rows and fill_value is None:
            # A column that only the combinations add is NaN, float64, whatever its values.
            pivoted = pivoted.astype(
                {
                    label: _FLOAT64
                    for label, cell, dtype in zip(column_index, cells, dtypes)
                    if cell.key in without_rows and dtype != _FLOAT64
                }
            )
        return pivoted

    def _every_combination(self, index_labels, column_labels, groups):
        """The column keys of pandas' pivot table that keeps every combination (dropna=False),
        in order: each combination of the column keys' values, each key's values those of
        every row, missing ones aside (a query per key). The rows are every combination of the
        index keys' values too: where the `groups` found are not all of them, refused."""

        def values(label):
            column = self.getitem_column_array([label])._dataframe
            found = column._query_tree.get_unique_values(column.database_columns[0])
            return [_as_held(_python_value(value), column.dtypes.iloc[0]) for value in found if not _is_missing(value)]

        if len(index_labels) > 1 and groups < np.prod([len(values(label)) for label in index_labels]):
            _refuse("pivot_table() with dropna=False that adds rows has not been implemented yet")
        return _sorted_keys(product(*(values(label) for label in column_labels)))

    # --- melt, stack and unstack ------------------------------------------------------------

    def _melted_dtypes(self, value_labels, operation):
        """The dtype of the label column and of the value column of a melt of `value_labels`:
        pandas' own; a mix of kinds one column cannot hold in the database is refused."""
        labels = pandas.Index(value_labels, tupleize_cols=False)
        if not (is_integer_dtype(labels.dtype) or all(isinstance(label, str) for label in value_labels)):
            _refuse(f"{operation}() of columns labelled {list(value_labels)!r} has not been implemented yet")
        dtypes = [self.dtypes.iloc[list(self.columns).index(label)] for label in value_labels]
        if any(isinstance(dtype, pandas.CategoricalDtype) for dtype in dtypes):
            _refuse(f"{operation}() of categorical columns has not been implemented yet")
        common = find_common_type(dtypes)
        # Objects are held in the database's type of their kind (text, booleans, dates...).
        held_kinds = {(dtype.metadata or {}).get("values") for dtype in dtypes if isinstance(dtype, np.dtype)}
        if is_object_dtype(common) and (not all(is_object_dtype(dtype) for dtype in dtypes) or len(held_kinds) > 1):
            _refuse(f"{operation}() of columns of dtypes {[str(dtype) for dtype in dtypes]} has not been implemented yet")
        return labels.dtype, common

    def melt(self, id_vars, value_vars, var_name, value_name, col_level, ignore_index):
        if value_name in self.columns:
            raise make_exception(
                ValueError,
                MarlixError.MELT_VALUE_NAME_AMONG_COLUMNS,
                f"value_name ({value_name}) cannot match an element in the DataFrame columns.",
            )
        if col_level:
            _refuse("melt() with col_level != None is not supported yet", MarlixError.MELT_COL_LEVEL_NOT_IMPLEMENTED)
        if isinstance(self.columns, pandas.MultiIndex):
            _refuse("melt() of columns with several levels has not been implemented yet")
        id_labels = list(id_vars) if is_list_like(id_vars) and not isinstance(id_vars, tuple) else [id_vars]
        value_vars = list(value_vars) if is_list_like(value_vars) and not isinstance(value_vars, tuple) else [value_vars]
        value_labels = [label for label in value_vars if label not in id_labels]
        _require_labels(self.columns, id_labels, "id_vars")
        _require_labels(self.columns, value_labels, "value_vars")
        if len(set(self.columns)) != len(self.columns):
            _refuse("melt() of a frame with repeated column labels has not been implemented yet")
        if not value_labels:
            _refuse("melt() without value columns has not been implemented yet")
        var_dtype, value_dtype = self._melted_dtypes(value_labels, "melt")
        frame = self._values_cast_to(value_labels, value_dtype)
        if ignore_index:
            return self.__constructor__(
                frame._dataframe.melt(id_labels, value_labels, var_name, value_name, var_dtype, value_dtype)
            )
        return frame._melt_keeping_row_labels(id_labels, value_labels, var_name, value_name, var_dtype, value_dtype)

    def _values_cast_to(self, value_labels, common):
        """This frame with the columns a melt or stack takes values from in their common NumPy
        dtype: the database's own common type of them may be another (PostgreSQL's of whole
        numbers and a 32-bit float is the 32-bit float, which rounds the whole numbers and is
        read as the shortest text it prints)."""
        if not (isinstance(common, np.dtype) and common.kind in "biuf"):
            return self
        dtypes = self.dtypes
        cast = {label: common for label in value_labels if dtypes[label] != common}
        return self.astype(cast) if cast else self

    def _row_labels_as_columns(self):
        """This frame with its row labels as leading columns under names of their own, those
        names, and the labels' own names."""
        names = list(self.index.names)
        taken = set(map(str, self.columns))
        columns = []
        for position in range(len(names)):
            name = f"_MARLIX_LEVEL_{position}_"
            while name in taken:
                name = "_" + name
            columns.append(name)
        if any(name is not None and name in self.columns for name in names):
            # A level named as a column (a group key computed from it, say) takes its new
            # name before it becomes a column, so as not to collide with it.
            relabelled = self.copy()
            relabelled._dataframe.index.names = columns
            return relabelled.reset_index(), columns, names
        reset = self.reset_index()
        reset = reset.__constructor__(
            reset._dataframe.rename(new_col_labels=pandas.Index(columns + list(reset.columns[len(names) :]), tupleize_cols=False))
        )
        return reset, columns, names

    def _melt_keeping_row_labels(self, id_labels, value_labels, var_name, value_name, var_dtype, value_dtype):
        reset, level_columns, level_names = self._row_labels_as_columns()
        melted = reset.__constructor__(
            reset._dataframe.melt(level_columns + id_labels, value_labels, var_name, value_name, var_dtype, value_dtype)
        )
        result = melted.set_index_from_columns(level_columns)
        result._dataframe.index.names = level_names
        _keep_levels_of(self._dataframe.index, result._dataframe.index)
        return result

    def stack(self, level, dropna):
        if isinstance(self.columns, pandas.MultiIndex):
            _refuse("stack() of columns with several levels has not been implemented yet")
        if not (isinstance(level, (int, np.integer)) and level in (-1, 0)) and level != self.columns.name:
            _refuse("stack() with level != -1 is not supported yet", MarlixError.STACK_LEVEL_NOT_MINUS_1_NOT_IMPLEMENTED)
        return self._stacked(row_major=True, dropna=bool(dropna))

    def _stacked(self, row_major, dropna):
        """One value per row and column, labelled by the row's labels and the column's label
        (in that order, row by row, when `row_major`; else the column's label first, column by
        column), in one column that Modin turns into a Series."""
        if len(set(self.columns)) != len(self.columns):
            _refuse("stack() and unstack() of a frame with repeated column labels have not been implemented yet")
        if len(self.columns) == 0:
            _refuse("stack() and unstack() of a frame without columns have not been implemented yet")
        var_dtype, value_dtype = self._melted_dtypes(list(self.columns), "stack")
        if isinstance(value_dtype, ExtensionDtype) and len(set(self.dtypes)) > 1:
            # pandas stacks columns of one extension dtype in that dtype, but columns of
            # several through NumPy objects: each value of its own kind, pandas.NA among them.
            _refuse(f"stack() and unstack() of columns of dtypes {sorted(set(map(str, self.dtypes)))} have not been implemented yet")
        reset, level_columns, level_names = self._values_cast_to(list(self.columns), value_dtype)._row_labels_as_columns()
        var_column = "_MARLIX_COLUMN_LABEL_"
        while var_column in level_columns:
            var_column = "_" + var_column
        melted = reset.__constructor__(
            reset._dataframe.melt(
                level_columns,
                list(self.columns),
                var_column,
                __MARLIX_REDUCED_COLUMN_NAME__,
                var_dtype,
                value_dtype,
                row_major=row_major,
                dropna=dropna,
            )
        )
        keys = level_columns + [var_column] if row_major else [var_column] + level_columns
        result = melted.set_index_from_columns(keys)
        names = level_names + [self.columns.name] if row_major else [self.columns.name] + level_names
        result._dataframe.index.names = names
        # pandas' level of column labels holds every column, whichever rows there are.
        column_level = [pandas.Index(self.columns, tupleize_cols=False)]
        _keep_levels_of(self._dataframe.index, result._dataframe.index, column_level, row_major)
        if len(level_columns) == 1:
            result._dataframe.index.level_of_positions_when_empty(0 if row_major else 1, [self._dataframe])
        return result

    def unstack(self, level, fill_value):
        row_labels = self.index
        levels = list(row_labels.names)
        if len(levels) == 1:
            # Every pair of a row and a column is there: nothing is missing to be filled.
            # pandas gives float64 for a frame without rows, whatever its dtypes (a probe
            # reading at most one row tells, where the result would be of another dtype).
            if len(self.columns) and not all(dtype == _FLOAT64 for dtype in self.dtypes) and not has_rows(self._dataframe):
                return self.__constructor__(self._dataframe.constant_like(None, np.float64))._stacked(False, False)
            return self._stacked(row_major=False, dropna=False)
        chosen = list(level) if is_list_like(level) else [level]
        positions = []
        for entry in chosen:
            if entry in levels and not (isinstance(entry, (int, np.integer)) and entry not in levels):
                positions.append(levels.index(entry))
            elif isinstance(entry, (int, np.integer)) and -len(levels) <= entry < len(levels):
                positions.append(int(entry) % len(levels))
            else:
                raise make_exception(KeyError, MarlixError.RESHAPE_LABEL_NOT_FOUND, f"Level {entry} not found")
        if len(positions) == len(levels):
            _refuse("unstack() of every level of the row labels has not been implemented yet")
        if isinstance(self.columns, pandas.MultiIndex):
            _refuse("unstack() of columns with several levels has not been implemented yet")
        _require_number_fill(fill_value, "unstack")
        reset, level_columns, _ = self._row_labels_as_columns()
        index_columns = [column for position, column in enumerate(level_columns) if position not in positions]
        pivot_columns = [level_columns[position] for position in positions]

        def kept_levels():
            # pandas makes the columns of the levels it kept, rows or none.
            labels = self._dataframe.index
            dtypes = labels.dtypes_shown(True)
            empty = pandas.MultiIndex(levels=[pandas.Index([], dtype=dtype) for dtype in dtypes], codes=[[]] * len(dtypes))
            kept = labels.on_kept_levels(empty)
            return [kept.levels[position] for position in positions]

        key_levels = [(getattr(self._dataframe.index, "kept_levels", None) or [None] * len(levels))[p] for p in positions]
        result = reset._pivot(
            index_columns,
            pivot_columns,
            [(None, [(label, "first") for label in self.columns])],
            drop_values_level=False,
            function_level=False,
            dropna=False,
            fill_value=fill_value,
            sort_values=False,
            unique_pairs=True,
            fill_missing_values=False,
            key_levels_of_no_rows=kept_levels,
            key_levels=key_levels,
        )
        frame = result._dataframe
        frame.index.names = [levels[position] for position in range(len(levels)) if position not in positions]
        if isinstance(frame.columns, pandas.MultiIndex) and len(frame.columns):
            # pandas' levels: the columns in their order, then the unstacked levels as kept.
            frame._column_labels_cache = _on_levels(frame.columns, [self.columns, *key_levels])
        frame.columns.names = [self.columns.name] + [levels[position] for position in positions]
        # The recorded dtypes are labelled by the columns, level names included.
        frame.dtypes.index = frame.columns
        return result

    # --- get_dummies --------------------------------------------------------------------------

    def _first_zero_of(self, label):
        """The zero pandas names the level of 0.0 and -0.0 after: the first of them in the
        column, read from the first row that holds one."""
        column = self.getitem_column_array([label])
        first = column.getitem_array(column.eq(0.0)).take_2d_positional(index=slice(0, 1)).to_pandas()
        return float(first.iloc[0, 0]) if len(first) else 0.0

    def get_dummies(self, columns, **kwargs):
        prefix = kwargs.pop("prefix", None)
        prefix_sep = kwargs.pop("prefix_sep", "_")
        dummy_na = kwargs.pop("dummy_na", False)
        drop_first = kwargs.pop("drop_first", False)
        dtype = kwargs.pop("dtype", None)
        # A series is encoded as its one column; without a prefix pandas labels by the values.
        values_as_labels = kwargs.pop("values_as_labels", False) and prefix is None
        if kwargs:
            _refuse(f"get_dummies() with {next(iter(kwargs))}= has not been implemented yet")
        if columns is None:
            encoded = [
                label
                for label, column_dtype in self.dtypes.items()
                if is_object_dtype(column_dtype) or isinstance(column_dtype, pandas.CategoricalDtype)
            ]
        else:
            encoded = list(columns) if is_list_like(columns) and not isinstance(columns, tuple) else [columns]
            _require_labels(self.columns, encoded)
        if len(set(self.columns)) != len(self.columns):
            _refuse("get_dummies() of a frame with repeated column labels has not been implemented yet")
        for name, argument in (("prefix", prefix), ("prefix_sep", prefix_sep)):
            if is_list_like(argument) and not isinstance(argument, str) and len(argument) != len(encoded):
                raise make_exception(
                    ValueError,
                    MarlixError.GET_DUMMIES_PREFIX_OR_PREFIX_SEP_LENGTH_MISMATCH,
                    f"Length of '{name}' ({len(argument)}) did not match the length of the columns being encoded "
                    f"({len(encoded)}).",
                )
        frame = self._dataframe
        dummy_labels = []
        for position, label in enumerate(encoded):
            column_dtype = self.dtypes[label]
            if isinstance(column_dtype, pandas.CategoricalDtype):
                _refuse("get_dummies() of categorical columns has not been implemented yet")
            if is_dict_like(prefix):
                label_prefix = prefix[label]
            elif is_list_like(prefix) and not isinstance(prefix, str):
                label_prefix = prefix[position]
            else:
                label_prefix = label if prefix is None else prefix
            if is_dict_like(prefix_sep):
                separator = prefix_sep[label]
            elif is_list_like(prefix_sep) and not isinstance(prefix_sep, str):
                separator = prefix_sep[position]
            else:
                separator = prefix_sep
            found = frame._query_tree.get_unique_values(frame.get_db_column_name(label))
            values = sorted(_python_value(value) for value in found if not _is_missing(value))
            nullable = is_nullable_dtype(column_dtype)
            if isinstance(column_dtype, np.dtype) and (column_dtype.kind == "f" or (dummy_na and column_dtype.kind in "iu")):
                # Whole numbers held with missing values, or beside the missing value's own
                # column, are floats to pandas: "x_40.0", not "x_40".
                values = [_as_held(float(value), column_dtype) for value in values]
            elif nullable and is_integer_dtype(column_dtype):
                # pandas' nullable integers stay whole, though a database may hand them over
                # as floats beside a NULL: "x_40".
                values = [int(value) for value in values]
            if isinstance(column_dtype, np.dtype) and column_dtype.kind == "f" and 0.0 in values:
                values = [self._first_zero_of(label) if value == 0 else value for value in values]
            if dummy_na:
                values.append(None)
            if drop_first:
                # The first level is dropped after the missing value's own is added: a column
                # of missing values only keeps none.
                values = values[1:]
            before = len(frame.columns) - 1
            frame = frame.get_dummies(
                label,
                values,
                label_prefix,
                separator,
                values_as_labels,
                # pandas labels the missing value of its nullable dtypes "<NA>", in their dtype.
                missing_label=pandas.NA if nullable else np.nan,
                labels_dtype=column_dtype if nullable else None,
            )
            dummy_labels += list(frame.columns[before:])
        result = self.__constructor__(frame)
        if dtype is not None and np.dtype(dtype) != np.dtype(bool) and dummy_labels:
            result = result.astype({label: np.dtype(dtype) for label in dummy_labels})
        return result
