"""Group-by, resample and first/last of the query compiler.

Modin reaches the group-by functions through methods named `groupby_<function>`; most of
them are made by `_groupby_func_register` from one generic method.
"""

import numpy as np
import pandas
from pandas.api.types import is_dict_like, is_hashable, is_list_like, is_numeric_dtype, is_object_dtype
from pandas.core.arrays.masked import BaseMaskedDtype

from marlix.core.common import (
    GROUPBY_FUNCTIONS,
    REDUCE_FUNCTION,
    ByParams,
    arrays_dtype,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_REDUCED_COLUMN_NAME__,
    groupby_func_str_to_enum,
    groupby_function_to_reduce_enum,
    holds_booleans_as_objects,
    pandas_function_name,
    missing_shown_as_nan,
)
from marlix.core.dataframe.combining import has_rows
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_compiler.frontend_series import counting_missing_last, telling_made_missing_apart
from marlix.core.query_tree.relational import MADE_MISSING_APART
from marlix.core.query_tree.predicates import RowWiseFilterPredicates

_REDUCTIONS = frozenset(
    (
        "count", "min", "max", "sum", "prod", "mean", "median", "var", "std", "sem", "skew", "kurt",
        "quantile", "unique", "nunique", "first", "last", "any", "all", "size", "value_counts",
        "describe", "corr", "cov",
    )
)  # fmt: skip
_ROW_SELECTIONS = frozenset(("head", "tail", "nth", "get_group"))
# The functions over every row that leave the values of a row whose key is missing missing.
_LEFT_MISSING_WITHOUT_KEY = frozenset(("cumsum", "cummin", "cummax", "cumprod", "cumcount", "ngroup"))
# The functions an aggregation by name, list or mapping carries out.
_AGGREGATIONS = frozenset(
    ("count", "min", "max", "sum", "prod", "mean", "median", "var", "std", "sem", "nunique", "first", "last", "size",
     "any", "all")
)  # fmt: skip


# The options of each group-by function that are carried out, with the values pandas takes
# by default; any other option or value is refused before anything is planned.
_ACCEPTED_OPTIONS = {
    "sum": {"min_count": (0,), "numeric_only": None},
    "prod": {"min_count": (0,), "numeric_only": None},
    "min": {"min_count": (-1, 0), "numeric_only": None},
    "max": {"min_count": (-1, 0), "numeric_only": None},
    "first": {"min_count": (-1, 0), "numeric_only": None},
    "last": {"min_count": (-1, 0), "numeric_only": None},
    "mean": {"numeric_only": None},
    "median": {"numeric_only": None},
    "std": {"ddof": None, "numeric_only": None},
    "var": {"ddof": None, "numeric_only": None},
    "sem": {"ddof": None, "numeric_only": None},
    "count": {},
    "size": {},
    "nunique": {"dropna": None},
    "unique": {},
    "any": {"skipna": (True,)},
    "all": {"skipna": (True,)},
    "quantile": {"q": None, "interpolation": None, "numeric_only": None},
    "cumcount": {"ascending": None},
    "ngroup": {"ascending": (True,)},
    "cumsum": {"axis": (0, "index", "rows"), "skipna": (True,), "numeric_only": None},
    "cummin": {"axis": (0, "index", "rows"), "skipna": (True,), "numeric_only": None},
    "cummax": {"axis": (0, "index", "rows"), "skipna": (True,), "numeric_only": None},
    "cumprod": {"axis": (0, "index", "rows"), "skipna": (True,), "numeric_only": None},
    "diff": {"periods": None, "axis": (0, "index", "rows")},
    "pct_change": {"periods": None, "axis": (0, "index", "rows"), "freq": (None,)},
    "skew": {"numeric_only": None, "skipna": (True,), "axis": (0, "index", "rows")},
    "nth": {"n": None, "dropna": (None,)},
    "get_group": {"name": None},
    "head": {"n": None},
    "tail": {"n": None},
}


def _split_renamed_functions(agg_func):
    """A mapping of columns to functions, and the names pandas shows for those given as
    (name, function) pairs: {column: [name, ...]} for each column whose list holds one. A
    plain name beside such pairs shows as itself."""
    plain, names = {}, {}
    for column, functions in agg_func.items():
        if not (is_list_like(functions) and not isinstance(functions, str)):
            plain[column] = functions
            continue
        functions = list(functions)
        if not any(isinstance(entry, (tuple, list)) for entry in functions):
            plain[column] = functions
            continue
        shown, kept = [], []
        for entry in functions:
            if isinstance(entry, (tuple, list)) and len(entry) == 2:
                shown.append(entry[0])
                kept.append(entry[1])
            elif isinstance(entry, str):
                shown.append(entry)
                kept.append(entry)
            else:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                    f"groupby.agg() with {entry!r} beside (name, function) pairs has not been implemented yet",
                )
        members = [groupby_function_to_reduce_enum(function) for function in kept]
        if len(set(members)) < len(members):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                "groupby.agg() with one function under several names has not been implemented yet",
            )
        plain[column], names[column] = kept, shown
    return plain, names


def _with_shown_names(labels, names):
    """The (column, function) labels of an aggregation, with the names given for them."""
    taken = {column: iter(shown) for column, shown in names.items()}
    return [
        (label[0], next(taken[label[0]])) if isinstance(label, tuple) and label[0] in taken else label
        for label in labels
    ]


def _refuse_unobserved_categories(func, query_compiler, by_params, groupby_kwargs):
    """pandas shows each category of a categorical key as a group under observed=False (its
    default), one with no rows among them, and the product of the keys' values where there
    are several; that is not built. A key whose categories all have rows groups as it is: one
    query (its count of distinct values) tells. Several keys with a categorical one are
    refused."""
    if not groupby_kwargs.get("observed", False):
        refuse_categories_without_rows(
            f"groupby.{func}() by a categorical key with observed=False", query_compiler, list(by_params.columns)
        )


def refuse_uncounted_categories(query_compiler, labels):
    """value_counts() of a column of categories counts each category, one without rows too."""
    refuse_categories_without_rows(
        "value_counts() of categories", query_compiler, labels, "astype(object).value_counts() counts the values met"
    )


def refuse_categories_without_rows(call, query_compiler, labels, instead="observed=True groups by the categories met"):
    """Refuses `call`, which shows every category of the categorical columns among `labels`,
    unless that is one column whose categories all have rows."""
    dtypes = query_compiler.dtypes
    categorical = [label for label in labels if isinstance(dtypes.get(label), pandas.CategoricalDtype)]
    if not categorical:
        return
    if len(labels) == 1:
        seen = query_compiler.getitem_column_array(labels).nunique(axis=0, dropna=True).to_pandas()
        if int(seen.iloc[0, 0]) == len(dtypes[labels[0]].categories):
            return
    raise make_exception(
        NotImplementedError,
        MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
        f"{call}, where a category may have no rows, has not been implemented yet ({instead})",
    )


def _grouped_by_own_values(frame, operator, dropna, sort, agg_kwargs=None):
    """`frame` grouped by all its columns, `operator` carried out in each group, the keys as
    columns."""
    return frame.groupby(
        by=ByParams({frame: {"graft_predicates": False}}),
        operator=operator,
        as_index=False,
        dropna=dropna,
        sort_by_group_keys=sort,
        agg_kwargs=agg_kwargs,
    )


def _refuse_missing_nullable_labels(func, frame):
    """pandas lists the labels idxmin and idxmax find one by one: a missing label of a nullable
    dtype (pandas.NA) among them makes the list objects, where the others are NumPy's values,
    so that the dtype is told by which rows hold the extremes. Refused where such a label is
    there (a probe reading at most one row, for nullable labels only)."""
    row_labels = frame.index
    dtypes = getattr(row_labels, "_dtypes", [])
    if not any(isinstance(dtype, (BaseMaskedDtype, pandas.StringDtype)) for dtype in dtypes):
        return
    columns = row_labels.get_index_database_column_names()
    if frame._query_tree.has_rows_where(RowWiseFilterPredicates.AnyMissing(list(columns))):
        raise make_exception(
            NotImplementedError,
            MarlixError.IDX_MINMAX_OF_MISSING_NULLABLE_LABELS,
            f"{func}() of rows labelled by a missing value of a nullable dtype has not been implemented yet",
        )


def _refuse_option(func, option, value):
    raise make_exception(
        NotImplementedError,
        MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
        f"groupby.{func}() with {option}={value!r} has not been implemented yet",
    )


def _check_options(func, groupby_kwargs, agg_args, agg_kwargs):
    accepted = _ACCEPTED_OPTIONS.get(func)
    if accepted is None:
        raise make_exception(
            NotImplementedError,
            MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
            f"groupby.{func}() has not been implemented yet",
        )
    if agg_args:
        _refuse_option(func, "args", tuple(agg_args))
    for option, value in (agg_kwargs or {}).items():
        if option not in accepted:
            _refuse_option(func, option, value)
        allowed = accepted[option]
        if allowed is not None and not any(value is allowed_value or value == allowed_value for allowed_value in allowed):
            _refuse_option(func, option, value)
    periods = (agg_kwargs or {}).get("periods", 1)
    if func in ("diff", "pct_change") and (not isinstance(periods, (int, np.integer)) or isinstance(periods, bool)):
        raise make_exception(
            TypeError, MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED, f"periods must be an int. got {type(periods)} instead"
        )
    if func == "nth":
        n = (agg_kwargs or {}).get("n")

        def whole(p):
            return isinstance(p, (int, np.integer)) and not isinstance(p, bool)

        if isinstance(n, slice):
            # A slice of positions: its ends and its step.
            if not all(p is None or whole(p) for p in (n.start, n.stop, n.step)):
                _refuse_option(func, "n", n)
            if n.step is not None and n.step < 0:
                raise make_exception(
                    ValueError, MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED, f"Invalid step {n.step}. Must be non-negative"
                )
            step = n.step
            if step == 0:
                # pandas takes every row from a start counted from the first row; from the
                # last row it divides by the step.
                if n.start is not None and n.start < 0:
                    _refuse_option(func, "n", n)
                step = None
            agg_kwargs["n"] = {
                end: None if p is None else int(p) for end, p in (("start", n.start), ("stop", n.stop), ("step", step))
            }
        else:
            positions = list(n) if isinstance(n, (list, tuple)) else [n]
            if not all(whole(p) for p in positions):
                _refuse_option(func, "n", n)
            agg_kwargs["n"] = [int(p) for p in positions] if isinstance(n, (list, tuple)) else int(n)
    if func == "get_group":
        name = (agg_kwargs or {}).get("name")
        for value in name if isinstance(name, tuple) else (name,):
            if not isinstance(value, (str, int, float, np.integer, np.floating, pandas.Timestamp)) or pandas.isna(value):
                _refuse_option(func, "name", name)
    if func in ("head", "tail") and not isinstance((agg_kwargs or {}).get("n", 5), (int, np.integer)):
        raise make_exception(
            TypeError, MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED, "n must be an integer"
        )
    _check_groupby_options(func, groupby_kwargs)


def _check_groupby_options(func, groupby_kwargs):
    if groupby_kwargs.get("level") is not None:
        _refuse_option(func, "level", groupby_kwargs["level"])
    for option in ("sort", "dropna", "as_index"):
        value = groupby_kwargs.get(option, True)
        if not isinstance(value, (bool, np.bool_)):
            _refuse_option(func, option, value)


def _shown_key_names(by_params):
    """The names of the row labels the keys of `by_params` show as: a key's own label where
    it has one, else the names of its columns."""
    shown = []
    for key, param in by_params.get_map().items():
        shown.extend([param["label"]] if "label" in param else list(ByParams({key: param}).columns))
    return shown


def _key_labels(by):
    """The column labels the keys of `by` name, as far as they can be told without planning."""
    labels = []
    for key in by if isinstance(by, list) else [by]:
        if isinstance(key, pandas.Grouper):
            labels.append(key.key)
        elif hasattr(key, "columns"):
            labels.extend(key.columns)
        else:
            labels.append(key)
    return labels


def _may_be_missing(dtype):
    """Whether a column of `dtype` may hold a missing value: NumPy's whole numbers and
    booleans never do."""
    return not (isinstance(dtype, np.dtype) and dtype.kind in "iub")


def _booleans_as_labels(row_labels, boolean_keys):
    """The levels of `row_labels` named by `boolean_keys` get the dtype bool; pandas keeps them
    objects where no group is left."""
    names = list(row_labels.names)
    row_labels.dtypes_when_empty = list(row_labels._dtypes)
    row_labels._dtypes = [
        np.dtype(bool) if name in boolean_keys else dtype for name, dtype in zip(names, row_labels._dtypes)
    ]


def _time_grouper(by):
    """The one key of `by` when it is a `pandas.Grouper` with a frequency, else None."""
    keys = by if isinstance(by, list) else [by]
    if len(keys) == 1 and isinstance(keys[0], pandas.Grouper) and keys[0].freq is not None:
        return keys[0]
    return None


class GroupbyMixin:
    def _groupby_clean_by(self, by, drop=True):
        """The query compiler to group and the group keys: each key a column of this frame
        (a label, or a series that is one of its columns), a column beside this frame's
        columns in the frame both were selected from (`df.groupby("k")["x"]`), or a series of
        values computed from the data (`df.x > 0`), put beside this frame's columns under a
        label of its own (the label pandas shows kept in the key's record).

        Unless `drop`, the frame's own columns that are keys are values too, as pandas groups
        a selected key (`df.groupby("k")["k"]`, `s.groupby(s)`): such a key is a copy of its
        column under a label of its own."""
        keys = by if isinstance(by, list) else [by]
        if not drop:
            # Keys handed over as one selection of several columns (`df.groupby(["k", "v"])["v"]`)
            # are keys one by one: each that is also a value is copied on its own.
            keys = [
                part
                for key in keys
                for part in (
                    [key._column_of_selection(i) for i in range(len(key.columns))]
                    if isinstance(key, type(self))
                    and len(key.columns) > 1
                    and self._is_column_selection(key._dataframe._query_tree.get_root())
                    else [key]
                )
            ]
        grouped = self
        computed = {}
        for position, key in enumerate(keys):
            if not drop and self._names_own_column(key):
                grouped, computed[position] = grouped._with_own_column_copy(
                    key.columns[0] if isinstance(key, type(self)) else key, position
                )
            elif isinstance(key, type(self)) and not self._is_own_columns(key):
                if self._is_sibling_selection(key):
                    grouped = grouped._with_sibling_columns(key)
                else:
                    grouped, computed[position] = grouped._with_computed_key(key, position)
        by_map = {}
        for position, key in enumerate(keys):
            if position in computed:
                label, shown = computed[position]
                by_map[grouped.getitem_column_array([label])._dataframe] = {"graft_predicates": True, "label": shown}
            elif isinstance(key, type(self)):
                by_map[grouped.getitem_column_array(list(key.columns))._dataframe] = {"graft_predicates": True}
            elif isinstance(key, (str, int, np.integer)) and not isinstance(key, bool):
                by_map[grouped.getitem_column_array([key])._dataframe] = {"graft_predicates": True}
            elif isinstance(key, pandas.Grouper) and key.freq is None and key.key is not None and key.level is None:
                by_map[grouped.getitem_column_array([key.key])._dataframe] = {"graft_predicates": True}
            else:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_BY_TYPE_NOT_IMPLEMENTED,
                    f"{type(key)} not yet supported for groupby by!",
                )
        return grouped, ByParams(by_map)

    def _level_positions(self, level):
        """The positions of the row-label levels `level` names (by name or position)."""
        levels = list(level) if isinstance(level, (list, tuple)) else [level]
        names = list(self.index.names)
        positions = []
        for entry in levels:
            if entry in names:
                positions.append(names.index(entry))
            elif isinstance(entry, (int, np.integer)) and not isinstance(entry, bool) and -len(names) <= entry < len(names):
                positions.append(int(entry) % len(names))
            else:
                raise make_exception(KeyError, MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED, f"Level {entry} not found")
        return positions

    def _level_keys(self, func, level):
        """Series over this frame's rows, one for each row-label level that `level` names,
        each holding its level's values under the level's name."""
        from marlix.core.index import DBMSIndex
        from marlix.core.query_tree.projection import ChangeColumns

        frame = self._dataframe
        index = frame.index
        if not isinstance(index, DBMSIndex):
            # Labels that are positions make a group of each row.
            _refuse_option(func, "level", level)
        tree = frame._query_tree
        root, conn = tree.get_root(), tree._conn
        names = list(index.names)
        keys = []
        for position in self._level_positions(level):
            dtype = index._marlix_dtypes_list()[position]
            column = index.get_index_database_column_names()[position]
            node = ChangeColumns(
                conn, root, ["_MARLIX_LEVEL_VALUES_"], [conn.format_name(column)], [dtype], root.get_order_column_name()
            )
            label = __MARLIX_REDUCED_COLUMN_NAME__ if names[position] is None else names[position]
            keys.append(self.__constructor__(type(frame)(type(tree)(conn, node), [label], new_dtypes=[dtype])))
        return keys

    def _keys_name_levels(self, by):
        """Whether every key of `by` is the name of a row-label level and none a column's
        label, as pandas then reads them."""
        from marlix.core.index import DBMSIndex

        keys = by if isinstance(by, list) else [by]
        if by is None or not keys or not isinstance(self._dataframe.index, DBMSIndex):
            return False
        names = [name for name in self._dataframe.index.names if name is not None]
        for key in keys:
            if not is_hashable(key) or key not in names or key in self.columns:
                return False
        return True

    def _groupby_level(self, level):
        """This frame with its row labels as leading columns, the labels of the columns of
        the levels `level` names (by name or position), and the names pandas shows for them."""
        names = list(self.index.names)
        positions = self._level_positions(level)
        reset = self.reset_index()
        labels = list(reset.columns[: len(names)])
        keys = [labels[p] for p in positions]
        # The levels not grouped by are no columns of the result.
        return reset.getitem_column_array(keys + list(self.columns)), keys, [names[p] for p in positions]

    def _is_sibling_selection(self, key):
        """Whether `key` and this frame are selections of columns of one frame."""
        from marlix.core.query_tree.select_nodes import SelectFromWhereNode

        root, key_root = self._dataframe._query_tree.get_root(), key._dataframe._query_tree.get_root()

        def column_selection(node):
            return isinstance(node, SelectFromWhereNode) and node._row_labels is None

        return column_selection(key_root) and (
            root is key_root._input_node or (column_selection(root) and root._input_node is key_root._input_node)
        )

    def _with_own_column_copy(self, label, position):
        """This frame with a copy of its column `label` beside its own, computed in the same
        statement, under a label of its own; that label and the label pandas shows for it."""
        copy_label = f"__marlix_group_key_{position}__"
        while copy_label in self.columns:
            copy_label = "_" + copy_label
        frame = self._dataframe
        expression = frame._query_tree._conn.format_name(frame.get_db_column_name(label))
        copied = frame.derived_column(self.getitem_column_array([label])._dataframe, copy_label, expression)
        return self.__constructor__(copied), (copy_label, None if label == __MARLIX_REDUCED_COLUMN_NAME__ else label)

    def _with_computed_key(self, key, position):
        """This frame with the values of `key`, one column (`df.x > 0`), beside its own under
        a label of its own; that label and the label pandas shows for the key. Values computed
        over this frame's rows in their order are computed in the same statement; others are
        paired with the rows by row label."""
        from marlix.core.query_compiler.shaping import _rows_source, written_over

        root, key_root = self._dataframe._query_tree.get_root(), key._dataframe._query_tree.get_root()
        if len(key.columns) != 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_BY_TYPE_NOT_IMPLEMENTED,
                "groupby() by values of several columns has not been implemented yet",
            )
        label = f"__marlix_group_key_{position}__"
        while label in self.columns:
            label = "_" + label
        # A series without a name (`df.x + df.y`) names no level.
        shown = (label, None if key.columns[0] == __MARLIX_REDUCED_COLUMN_NAME__ else key.columns[0])
        if _rows_source(root).data_hash() != _rows_source(key_root).data_hash():
            # Values of other rows (a filtered or sorted series) are paired with the frame's
            # rows by row label, as pandas pairs them; a label they lack makes a missing key.
            # pandas then turns whole numbers and booleans into floats and objects, as the
            # rows decide: keys of those kinds are refused.
            dtype = key.dtypes.iloc[0]
            if pandas.api.types.is_bool_dtype(dtype) or pandas.api.types.is_integer_dtype(dtype):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_BY_TYPE_NOT_IMPLEMENTED,
                    f"groupby() by values of dtype {dtype} of other rows than the frame's has not been implemented yet",
                )
            return self.__constructor__(self._same_rows_column(label, key)), shown
        base = root._input_node if self._is_column_selection(root) else root
        if not self._reads_only_columns_of(key_root, base) or not written_over(key_root, base):
            # Computed over the same rows from columns this plan does not hold (a renamed or
            # retyped frame): paired with the rows by row label, as pandas pairs them.
            return self.__constructor__(self._same_rows_column(label, key)), shown
        if base is root:
            return self.__constructor__(self._dataframe.derived_column(key._dataframe, label)), shown
        # The key may read columns this selection left out: it is computed over the frame
        # selected from, and this frame's columns are selected beside it.
        frame = self._dataframe
        tree = type(frame._query_tree)(frame._query_tree._conn, root._input_node)
        names = list(frame.database_columns)
        name = frame._new_database_names([label])[0]
        while name in root._input_node.get_column_names():
            name = "_" + name
        tree = tree.add_derived_column(key._dataframe._query_tree, name).add_mask(
            column_names_for_filter=[__MARLIX_ORDER_COLUMN_NAME__],
            row_positions=None,
            col_positions=names + [name],
            order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
        )
        widened = type(frame)(
            tree,
            new_column_labels=list(frame.columns) + [label],
            new_row_labels=frame._row_labels_cache,
            new_dtypes=list(frame.dtypes) + list(key.dtypes),
            new_row_positions=frame._row_positions_cache,
        )
        return self.__constructor__(widened), shown

    @staticmethod
    def _reads_only_columns_of(key_root, base):
        """Whether the one expression `key_root` offers names only columns of `base` (the
        columns the plan knows it to read)."""
        from marlix.core.query_tree.binary_predicate import offered_expressions, offered_predicates
        from marlix.core.query_tree.sql_text import names_read

        # A selection of rows offers neither: its key is not read as an expression.
        expressions = offered_expressions(key_root) or offered_predicates(key_root) or []
        if len(expressions) != 1:
            return False
        conn = base._conn
        # The row labels' columns are read as well: a key of a level of them.
        known = {conn.format_name(name) for name in [*base.get_column_names(), *base.get_row_labels_column_names()]}
        names = names_read(expressions[0])
        return names is not None and names <= known

    @staticmethod
    def _is_column_selection(node):
        from marlix.core.query_tree.select_nodes import SelectFromWhereNode

        return isinstance(node, SelectFromWhereNode) and node._row_labels is None

    def _with_sibling_columns(self, key):
        """This frame with the columns of `key` beside its own, where both are selections of
        columns of one frame (the same rows, in the same order)."""
        frame, key_frame = self._dataframe, key._dataframe
        root, key_root = frame._query_tree.get_root(), key_frame._query_tree.get_root()
        labels, names, dtypes = list(frame.columns), list(frame.database_columns), list(frame.dtypes)
        for label, name, dtype in zip(key_frame.columns, key_frame.database_columns, key_frame.dtypes):
            if name in names:
                continue
            if label in labels:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_BY_TYPE_NOT_IMPLEMENTED,
                    f"groupby() by a column labelled {label!r} beside another of that label has not been implemented yet",
                )
            labels.append(label)
            names.append(name)
            dtypes.append(dtype)
        source = root if root is key_root._input_node else root._input_node
        return self._selected_from(source, labels, names, dtypes)

    def _column_of_selection(self, position):
        """Column `position` of this selection of columns, selected from the same frame (a
        sibling of this selection, not a selection of it)."""
        frame = self._dataframe
        return self._selected_from(
            frame._query_tree.get_root()._input_node,
            [frame.columns[position]],
            [frame.database_columns[position]],
            [frame.dtypes.iloc[position]],
        )

    def _selected_from(self, source, labels, names, dtypes):
        """Columns `names` of plan node `source`, under `labels`, with this frame's rows."""
        frame = self._dataframe
        tree = type(frame._query_tree)(frame._query_tree._conn, source).add_mask(
            column_names_for_filter=[__MARLIX_ORDER_COLUMN_NAME__],
            row_positions=None,
            col_positions=names,
            order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
        )
        selected = type(frame)(
            tree,
            new_column_labels=labels
            if frame.columns.nlevels > 1
            else pandas.Index(labels, name=frame.columns.name, tupleize_cols=False),
            new_row_labels=frame._row_labels_cache,
            new_dtypes=dtypes,
            new_row_positions=frame._row_positions_cache,
        )
        return self.__constructor__(selected)

    def _keys_as_columns(self, by_params, computed_too=False):
        """This result of a reduction with the keys as leading columns, as pandas shows them
        with as_index=False: the keys that are the frame's own columns; a key computed from
        the data only for `size` (`computed_too`), under the label pandas shows for it."""
        keys, shown = [], {}
        for key, param in by_params.get_map().items():
            labels = list(ByParams({key: param}).columns)
            if "label" not in param:
                keys.extend(labels)
            elif computed_too:
                keys.extend(labels)
                shown[labels[0]] = param["label"]
        result = self.getitem_column_array(
            keys + [label for label in self.columns if label not in by_params.columns]
        )
        if shown:
            result.columns = pandas.Index([shown.get(label, label) for label in result.columns], tupleize_cols=False)
        return result

    def _skew_answering_no_rows(self, func, grouped, by_params, groupby_kwargs, agg_kwargs):
        if func != "skew":
            return self
        values = [label for label in self.columns if label not in by_params.columns]
        return self._answering_no_rows(grouped, by_params, groupby_kwargs, lambda g: g[values].skew(**agg_kwargs))

    def _answering_no_rows(self, grouped, by_params, groupby_kwargs, function):
        """This result, which the fetch replaces by pandas' own answer when no row comes back:
        pandas answers some functions of no rows by a path of their own (the input's dtypes,
        no level for the columns of a matrix). That answer is `function` of pandas' group-by
        of a frame without rows of `grouped`'s labels and dtypes, by the same keys."""
        if not groupby_kwargs.get("as_index", True) and any("label" in p for p in by_params.get_map().values()):
            # pandas would show the key computed from the data as a column of the frame.
            return self
        labels = list(grouped.columns)
        empty = pandas.DataFrame({position: pandas.Series([], dtype=dtype) for position, dtype in enumerate(grouped.dtypes)})
        empty.columns = pandas.Index(labels, tupleize_cols=False)
        keys = by_params.columns
        answer = function(
            empty.groupby(
                keys if len(keys) > 1 else keys[0],
                sort=groupby_kwargs.get("sort", True),
                dropna=groupby_kwargs.get("dropna", True),
                as_index=groupby_kwargs.get("as_index", True),
            )
        )
        if groupby_kwargs.get("as_index", True):
            answer.index = answer.index.set_names(_shown_key_names(by_params))
        if isinstance(answer, pandas.Series):
            answer = answer.to_frame()
        result = self
        # Where pandas' dtypes of no groups are not those of groups (whole numbers for a skew),
        # the frame shows the ones it has, for the steps built on it: known, else one probe.
        other = {
            label: dtype
            for label, dtype in answer.dtypes.items()
            if label in self.columns and self.dtypes[label] != dtype
        }
        if other:
            known = grouped._dataframe._query_tree.get_root().known_to_have_rows()
            if known is False or not grouped._has_groups(by_params.columns, groupby_kwargs.get("dropna", True)):
                if list(answer.columns) != list(self.columns):
                    # Keys as columns: pandas' answer of no groups has none.
                    result = result.getitem_column_array(list(answer.columns))
                result = result.astype(other)
        result._dataframe._no_rows_answer = answer
        return result

    def _shown_with_missing_keys(self, grouped, key_columns, dropna, booleans_as_numbers=False):
        """This result of a function over every row of `grouped`, where pandas leaves the
        values of a row whose key is missing missing (keys dropped): when such a row is there,
        which the first one found settles, the whole-number and boolean columns show as
        float64 and objects, as the fetched values do (float64 for booleans read as numbers,
        as pandas gives running extremes), and the nullable ones as Float64, as pandas' own
        nullable results do."""
        from marlix.core.sql_connection.tables import widened_by_null

        def widen(dtype):
            if isinstance(dtype, BaseMaskedDtype) and dtype.kind in "iub":
                return pandas.Float64Dtype()
            if booleans_as_numbers and dtype == np.dtype(bool):
                return np.dtype("float64")
            return widened_by_null(dtype)

        nullable = [label for label, dtype in self.dtypes.items() if isinstance(dtype, BaseMaskedDtype)]
        if not dropna or not (nullable or any(widen(dtype) is not None for dtype in self.dtypes)):
            return self
        frame = grouped._dataframe
        # Whole numbers and booleans of the database's own types are never missing.
        names = [frame.get_db_column_name(label) for label in key_columns if _may_be_missing(grouped.dtypes[label])]
        if not names or not frame._query_tree.has_rows_where(RowWiseFilterPredicates.AnyMissing(names)):
            return self
        if nullable:
            # pandas leaves NaN, a value apart from its missing value pandas.NA, where such a
            # row holds a value in a nullable column; the database has NULL for both.
            present = grouped.dropna(axis=0, how="all", subset=nullable)._dataframe._query_tree
            if present.has_rows_where(RowWiseFilterPredicates.AnyMissing(names)):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                    "A group-by function over every row of nullable columns, where a row whose key is missing "
                    "holds a value (pandas gives NaN apart from its missing values), has not been implemented yet",
                )
        return self.__constructor__(self._dataframe.with_missing_values_shown(list(self.columns), widen))

    def _keys_selected_beside(self, by):
        """The labels of the keys in `by` that are columns selected from the frame this frame
        was selected from, rather than from this frame (`df.groupby("k")[["x"]]`: Modin
        hands over `df[["k", "x"]]` grouped by `df["k"]`)."""
        keys = [key for key in (by if isinstance(by, list) else [by]) if isinstance(key, type(self))]
        root = self._dataframe._query_tree.get_root() if keys else None
        if not keys or not self._is_column_selection(root):
            return set()
        labels = set()
        for key in keys:
            key_root = key._dataframe._query_tree.get_root()
            if (
                self._is_column_selection(key_root)
                and key_root._input_node is root._input_node
                and all(label in self.columns for label in key.columns)
            ):
                labels.update(key.columns)
        return labels

    def _names_own_column(self, key):
        """Whether group key `key` is one of this frame's columns, by label or as a series."""
        if isinstance(key, type(self)):
            # A series selected from the frame this one was selected from names the same
            # column by its database name (`df.groupby("k")["k"]`, `df.groupby("k")[["k", "v"]]`).
            return len(key.columns) == 1 and (
                self._is_own_columns(key)
                or self._is_sibling_selection(key)
                and key._dataframe.database_columns[0] in list(self._dataframe.database_columns)
            )
        return isinstance(key, (str, int, np.integer)) and not isinstance(key, bool) and key in self.columns

    def _is_own_columns(self, key):
        """Whether the frame of `key` is a selection of this frame's columns: the same rows
        and values, not values computed from them."""
        labels = list(key.columns)
        if not all(label in self.columns for label in labels):
            return False
        key_root = key._dataframe._query_tree.get_root()
        if key_root is self._dataframe._query_tree.get_root():
            return True  # the frame itself, as a series counting its own values groups by itself
        selected = self.getitem_column_array(labels)._dataframe._query_tree.get_root()
        return selected.same_plan_as(key_root)

    def _groupby_func_register(func: str):
        if func not in groupby_func_str_to_enum:
            raise make_exception(
                ValueError, MarlixError.INVALID_GROUPBY_FUNC_NAME, f"{func} is not a valid groupby function"
            )
        operator = groupby_func_str_to_enum[func]
        is_reduction = func in _REDUCTIONS
        is_row_selection = func in _ROW_SELECTIONS

        def groupby_func(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
            if axis == 1:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_AXIS_1_NOT_IMPLEMENTED,
                    f"groupby.{func}() with axis=1 is not supported yet",
                )
            if func == "corr" and agg_kwargs.get("method", "pearson") != "pearson":
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_CORR_METHOD_NOT_IMPLEMENTED,
                    "groupby.corr() currently only supports method='pearson'",
                )
            if func == "cov" and agg_kwargs.get("ddof", 1) not in (None, 1):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_COV_DDOF_NOT_IMPLEMENTED,
                    "groupby.cov() currently only supports ddof=1 or ddof=None",
                )
            if _time_grouper(by) is not None and func in _RESAMPLE_FUNCTIONS:
                return self._groupby_time_grouper(func, _time_grouper(by), groupby_kwargs, agg_args, agg_kwargs)
            # Modin's dicts are its own: the copies are what the plan keeps.
            groupby_kwargs = dict(groupby_kwargs or {})
            agg_kwargs = dict(agg_kwargs or {})
            level = groupby_kwargs.pop("level", None)
            if level is None and self._keys_name_levels(by):
                # Keys that name row-label levels and no column group by those levels.
                by, level = None, list(by) if isinstance(by, list) else by
            _check_options(func, groupby_kwargs, agg_args, agg_kwargs)
            as_index = groupby_kwargs.get("as_index", True) if is_reduction else False
            grouped, level_names = self, None
            if level is not None:
                if by is not None or (is_reduction and not as_index):
                    _refuse_option(func, "level", level)
                if is_reduction:
                    grouped, by, level_names = self._groupby_level(level)
                else:
                    # The rows keep their labels: each level's values are the key.
                    by = self._level_keys(func, level)
            # Levels made columns to group by are keys only.
            query_compiler, by_params = grouped._groupby_clean_by(by, drop or level is not None)
            if is_reduction:
                _refuse_unobserved_categories(func, query_compiler, by_params, groupby_kwargs)
            dropna = groupby_kwargs.get("dropna", True)
            boolean_keys = [
                label for label in by_params.columns if holds_booleans_as_objects(query_compiler.dtypes.get(label))
            ]
            if boolean_keys and not dropna and not is_row_selection:
                # pandas cannot sort such keys once a missing one is among them: it keeps them
                # in the order they are met, and the labels' dtype depends on whether a
                # missing one is found.
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                    f"groupby() with dropna=False by booleans that may be missing {boolean_keys} "
                    "has not been implemented yet",
                )
            if func == "size" and counting_missing_last():
                agg_kwargs["missing_keys_last"] = True
            if telling_made_missing_apart():
                agg_kwargs[MADE_MISSING_APART] = True
            if func == "diff" and agg_kwargs.get("periods", 1) == 0:
                # pandas takes every row less itself, shifted by no rows: a row without a key
                # is its own difference too.
                dropna = False
            result = self.__constructor__(
                query_compiler._dataframe.groupby(
                    by=by_params,
                    operator=operator,
                    as_index=as_index,
                    agg_args=agg_args,
                    agg_kwargs=agg_kwargs,
                    dropna=dropna,
                    sort_by_group_keys=groupby_kwargs.get("sort", True),
                    key_columns_as_groups=True,
                )
            )
            if boolean_keys and as_index and not is_row_selection:
                # Without their missing values the keys are booleans: so are the labels.
                _booleans_as_labels(result._dataframe.index, boolean_keys)
            if level_names is not None:
                result._dataframe.index.names = level_names
                return _with_own_column_labels(result, self.columns)
            if func == "get_group" and result.take_2d_positional(index=slice(0, 1)).to_pandas().empty:
                # pandas names a group that is not there.
                name = agg_kwargs.get("name")
                raise make_exception(KeyError, MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED, name)
            key_columns = by_params.columns
            if is_reduction and not as_index:
                result = result._keys_as_columns(by_params, computed_too=func == "size")
                return result._skew_answering_no_rows(func, query_compiler, by_params, groupby_kwargs, agg_kwargs)
            # The rows a group keeps keep the caller's columns, keys among them, unless the
            # keys were selected beside them (`df.groupby("k")[["x"]].head()`, where Modin
            # hands over the frame with the key's column); the other functions give the
            # caller's columns less the keys.
            beside = self._keys_selected_beside(by) if is_row_selection else set()
            dropped = [
                label for label in key_columns if not is_row_selection or label not in self.columns or label in beside
            ]
            kept = [label for label in result.columns if label not in dropped]
            if len(kept) != len(result.columns):
                result = result.getitem_column_array(kept)
            result = _with_own_column_labels(result, self.columns[[label not in dropped for label in self.columns]])
            if func in _LEFT_MISSING_WITHOUT_KEY:
                result = result._shown_with_missing_keys(
                    query_compiler, key_columns, dropna, booleans_as_numbers=func in ("cummin", "cummax")
                )
            if func == "diff":
                result = result._differences_typed(query_compiler, agg_kwargs.get("periods", 1))
            return result._skew_answering_no_rows(func, query_compiler, by_params, groupby_kwargs, agg_kwargs)

        return groupby_func

    def groupby_idxmax(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        return self._groupby_idx_minmax("idxmax", by, axis, groupby_kwargs, agg_args, agg_kwargs, drop)

    def groupby_idxmin(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        return self._groupby_idx_minmax("idxmin", by, axis, groupby_kwargs, agg_args, agg_kwargs, drop)

    def _groupby_idx_minmax(self, func, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        """The row label of each group's smallest or largest value of every column, the first
        such row in row order, missing values passed over: one grouping statement."""
        # Text keys group as any others; pandas refuses the arg-min of text values.
        key_labels = set(_key_labels(by))
        if any(dtype == np.dtype("O") for label, dtype in self.dtypes.items() if label not in key_labels):
            raise make_exception(
                TypeError,
                MarlixError.GROUPBY_IDX_MINMAX_DTYPE_NOT_ALLOWED,
                f"reduce operation 'arg{func[-3:]}' not allowed for this dtype",
            )
        if func not in ("idxmax", "idxmin"):
            raise make_exception(
                ValueError, MarlixError.INTERNAL_GROUPBY_IDX_MINMAX_FUNC_NOT_VALID, "func needs to be either idxmax/idxmin"
            )
        agg_kwargs = dict(agg_kwargs or {})
        if axis == 1 or agg_kwargs.get("axis", 0) in (1, "columns"):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_IDX_MINMAX_AXIS_1_NOT_IMPLEMENTED,
                f"groupby.{func}() with axis=1 is not supported yet",
            )
        if not agg_kwargs.get("skipna", True):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_IDX_MINMAX_SKIPNA_FALSE_NOT_IMPLEMENTED,
                f"groupby.{func}() with skipna=False is not supported yet",
            )
        groupby_kwargs = dict(groupby_kwargs or {})
        _check_groupby_options(func, groupby_kwargs)
        if agg_args:
            _refuse_option(func, "args", tuple(agg_args))
        query_compiler, by_params = self._groupby_clean_by(by, drop)
        as_index = groupby_kwargs.get("as_index", True)
        result = self.__constructor__(
            query_compiler._dataframe.groupby(
                by=by_params,
                operator=groupby_func_str_to_enum[func],
                as_index=as_index,
                dropna=groupby_kwargs.get("dropna", True),
                sort_by_group_keys=groupby_kwargs.get("sort", True),
                key_columns_as_groups=True,
            )
        )
        if as_index:
            # Of no group, pandas' answer keeps the columns' own dtypes, not the labels': known
            # without a statement, else asked by one probe where those dtypes differ.
            key_columns, dropna = by_params.columns, groupby_kwargs.get("dropna", True)
            values = [label for label in query_compiler.columns if label not in key_columns]
            known = query_compiler._dataframe._query_tree.get_root().known_to_have_rows()
            if known and dropna and any(_may_be_missing(query_compiler.dtypes[label]) for label in key_columns):
                # Rows whose keys are all missing make no group.
                known = None
            differ = any(query_compiler.dtypes[label] != result.dtypes[label] for label in values if label in result.columns)
            # Rows whose keys are all missing make no group either.
            may_lack_groups = known is None or (known and dropna)
            if known is False or (may_lack_groups and differ and not query_compiler._has_groups(key_columns, dropna)):
                return query_compiler._without_groups(key_columns, values, _shown_key_names(by_params), dropna)
            return result
        return result._keys_as_columns(by_params)

    def _frame_idx_minmax(self, func, axis=0, skipna=True, numeric_only=False, **kwargs):
        """df.idxmin() and df.idxmax(): one row of labels, one per column, as a reduction."""
        from marlix.core.common import __MARLIX_REDUCED_COLUMN_NAME__
        from marlix.core.index import DBMSPositionMapping

        if axis not in (0, "index", "rows", None) or kwargs:
            _refuse_option(func, "axis" if not kwargs else next(iter(kwargs)), axis if not kwargs else next(iter(kwargs.values())))
        if not skipna:
            _refuse_option(func, "skipna", skipna)
        frame = self if not numeric_only else self.getitem_column_array(
            [label for label, dtype in self.dtypes.items() if pandas.api.types.is_numeric_dtype(dtype)]
        )
        for label, dtype in frame.dtypes.items():
            # Categories, ordered or not, are taken in their order.
            if not (
                pandas.api.types.is_numeric_dtype(dtype)
                or pandas.api.types.is_datetime64_any_dtype(dtype)
                or isinstance(dtype, pandas.CategoricalDtype)
            ):
                raise make_exception(
                    TypeError,
                    MarlixError.GROUPBY_IDX_MINMAX_DTYPE_NOT_ALLOWED,
                    f"reduce operation 'arg{func[-3:]}' not allowed for this dtype",
                )
        if len(frame.columns) and not has_rows(frame._dataframe):
            # pandas has no label to give for a column without rows.
            raise make_exception(
                ValueError, MarlixError.IDX_MINMAX_OF_NO_ROWS, f"attempt to get arg{func[-3:]} of an empty sequence"
            )
        _refuse_missing_nullable_labels(func, frame._dataframe)
        reduced = frame._dataframe.groupby(
            by=ByParams({}), operator=groupby_func_str_to_enum[func], as_index=False, dropna=False
        )
        # The one row is labelled as a reduction's row, which Modin turns into a Series
        # indexed by the column labels, as the frame has them (levels and names kept).
        labels = frame.columns
        dtypes = frame._labels_beside_nan(list(reduced.dtypes))
        return self.__constructor__(
            reduced.__constructor__(
                reduced._query_tree,
                new_column_labels=labels,
                new_row_labels=DBMSPositionMapping(pandas.RangeIndex(1), True, pandas.Index([__MARLIX_REDUCED_COLUMN_NAME__])),
                new_dtypes=pandas.Series(dtypes, index=labels, dtype=object),
            )
        )

    def _labels_beside_nan(self, dtypes):
        """`dtypes`, of idxmin's and idxmax's labels (widened where a column has no value),
        as pandas infers them from the list of labels with NaN for such a column: NaN alone
        is float64, whatever the labels. One probe, reading at most one row, where they are
        objects."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        if not any(isinstance(dtype, np.dtype) and dtype.kind == "O" for dtype in dtypes):
            return dtypes
        frame = self._dataframe
        if frame._query_tree.has_rows_where(RowWiseFilterPredicates.DropNaRows("all", None, list(frame.database_columns))):
            return dtypes
        return [np.dtype("float64")] * len(dtypes)

    def idxmin(self, axis=0, skipna=True, numeric_only=False, **kwargs):
        return self._frame_idx_minmax("idxmin", axis, skipna, numeric_only, **kwargs)

    def idxmax(self, axis=0, skipna=True, numeric_only=False, **kwargs):
        return self._frame_idx_minmax("idxmax", axis, skipna, numeric_only, **kwargs)

    def unique(self):
        """The distinct rows of the frame (a series' distinct values), a missing value once
        among them, in the order of their first row: one grouping statement by every column."""
        frame = self._dataframe
        if not len(frame.columns):
            _refuse_option("unique", "columns", [])
        by_params = ByParams({frame: {"graft_predicates": False}})
        return self.__constructor__(
            frame.groupby(
                sort_by_group_keys=False,
                columns_to_aggregate=[],
                by=by_params,
                operator=GROUPBY_FUNCTIONS.NOOP,
                as_index=False,
                dropna=False,
                agg_kwargs={MADE_MISSING_APART: True},
            )
        )

    def duplicated(self, keep="first", **kwargs):
        """Whether each row repeats the values of an earlier row (keep="first"), of a later one
        ("last") or of any other (False), missing values equal to one another: one window over
        the rows of each set of values. pandas finds the duplicates of one column as a
        series', its own None apart from the NaN a plan made."""
        if keep not in ("first", "last") and keep is not False:
            raise make_exception(ValueError, MarlixError.DUPLICATED_KEEP_NOT_VALID, 'keep must be either "first", "last" or False')
        frame = self._dataframe
        if kwargs or not len(frame.columns):
            raise make_exception(
                NotImplementedError,
                MarlixError.DUPLICATED_OPTION_NOT_IMPLEMENTED,
                f"duplicated() {f'with {sorted(kwargs)}' if kwargs else 'of no columns'} has not been implemented yet",
            )
        counted = _grouped_by_own_values(
            frame, GROUPBY_FUNCTIONS.CUMCOUNT, False, False,
            {"ascending": keep != "last", "whole_group": keep is False, MADE_MISSING_APART: len(frame.columns) == 1},
        )  # fmt: skip
        # The count is the last column, after the rows' own.
        others = self.__constructor__(counted).getitem_column_array([len(frame.columns)], numeric=True)
        from marlix.core.index import DBMSIndex

        result = others.gt(0)
        labels = result._dataframe.index
        if isinstance(labels, DBMSIndex):
            # pandas answers a frame of no rows by a new, unnamed series of no rows.
            labels.positions_when_empty = result._dataframe._query_tree.get_root()
            labels.unnamed_when_empty = True
        return result

    def mode(self, axis=0, numeric_only=False, dropna=True, **kwargs):
        """The most frequent values of one column, all of them where several are as frequent,
        in their sorted order (categories in theirs), labelled by their positions: the
        values counted, ranked by their counts and the first kept, in one statement. pandas
        pads the modes of several columns with missing values to the longest: not built."""
        frame = self._dataframe
        if axis not in (0, "index") or kwargs or len(frame.columns) != 1 or (
            numeric_only and not is_numeric_dtype(self.dtypes.iloc[0])
        ):
            raise make_exception(
                NotImplementedError,
                MarlixError.MODE_OPTION_NOT_IMPLEMENTED,
                "mode() of other than one column along the rows has not been implemented yet",
            )
        # The values under a label of their own, apart from their counts' (a series' values
        # and a count are both unnamed).
        values = self.__constructor__(frame)
        values.columns = pandas.Index(["values"])
        frame = values._dataframe
        dtype = self.dtypes.iloc[0]
        # pandas sorts the modes, but a missing object among them (None or NaN beside texts)
        # does not compare, nor does pandas.NA among its nullable dtypes' values: then they
        # stay in the order their values first come.
        unsortable = not dropna and (is_object_dtype(dtype) or isinstance(dtype, (BaseMaskedDtype, pandas.StringDtype)))
        counted = _grouped_by_own_values(frame, GROUPBY_FUNCTIONS.SIZE, dropna, not unsortable)
        # The count is the last column, after the values; the most frequent rank first.
        ranked = self.__constructor__(counted.rank("min", False, False, positions=[1]))
        first = ranked.getitem_column_array([1], numeric=True).eq(1)
        modes = ranked.getitem_array(first).getitem_column_array([0], numeric=True)
        if unsortable:
            # One probe, reading up to the first missing mode, tells.
            root = modes._dataframe._query_tree.get_root()
            if not root._conn.holds_missing_values(root, list(modes._dataframe.database_columns)):
                modes = modes._sort_rows(["values"])
        if not dropna and isinstance(dtype, pandas.CategoricalDtype):
            # pandas sorts a categorical's modes by their codes, where a missing value's (-1) is first.
            modes = modes._sort_rows(["values"], na_position="first")
        modes = modes.reset_index(drop=True)
        modes.columns = self.columns
        return modes

    def groupby_fillna(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        """fillna, ffill and bfill within groups: the frame's columns less the keys, each
        filled from the rows of its own group only, the rows and their labels as they are.
        A row whose key is missing is in no group unless dropna is off: its values are missing."""
        agg_kwargs = dict(agg_kwargs or {})
        if axis == 1 or agg_kwargs.get("axis") in (1, "columns"):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_FILLNA_AXIS_1_NOT_IMPLEMENTED,
                "groupby.fillna() with axis=1 is not supported yet",
            )
        value = agg_kwargs.get("value")
        if isinstance(value, (pandas.Series, pandas.DataFrame)):
            raise make_exception(
                ValueError,
                MarlixError.GROUPBY_FILLNA_PANDAS_VALUE_ERROR,
                "Cannot fillna with a pandas value. Did you mean to pass a modin.pandas value?",
            )
        if agg_kwargs.get("inplace"):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_FILLNA_INPLACE_NOT_IMPLEMENTED,
                "groubpy.fillna() with inplace=True is not supported yet",
            )
        if agg_args:
            _refuse_option("fillna", "args", tuple(agg_args))
        for option, option_value in agg_kwargs.items():
            if option not in ("value", "method", "limit", "inplace", "axis", "downcast") or (
                option == "downcast" and option_value is not None
            ):
                _refuse_option("fillna", option, option_value)
        limit = agg_kwargs.get("limit")
        if limit is not None and (not isinstance(limit, (int, np.integer)) or isinstance(limit, bool) or limit <= 0):
            raise make_exception(
                ValueError, MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED, "Limit must be greater than 0"
            )
        if hasattr(value, "_query_compiler"):
            _refuse_option("fillna", "value", type(value).__name__)
        groupby_kwargs = dict(groupby_kwargs or {})
        level = groupby_kwargs.pop("level", None)
        _check_groupby_options("fillna", groupby_kwargs)
        if level is not None:
            if by is not None:
                _refuse_option("fillna", "level", level)
            by = self._level_keys("fillna", level)
        query_compiler, by_params = self._groupby_clean_by(by, drop)
        key_columns = by_params.columns
        filled = query_compiler.fillna(
            value=value,
            method=agg_kwargs.get("method"),
            limit=limit,
            group_cols=key_columns,
            group_dropna=groupby_kwargs.get("dropna", True),
        )
        result = filled.getitem_column_array([label for label in filled.columns if label not in key_columns])
        if agg_kwargs.get("method") is not None:
            # pandas takes each row's value from a row of its group: a row with none is NaN,
            # which it shows as such among texts and booleans held as objects.
            result = self.__constructor__(
                result._dataframe.with_missing_values_shown(
                    list(result.columns), lambda dtype: None if dtype.kind == "b" else missing_shown_as_nan(dtype)
                )
            )
        return result._shown_with_missing_keys(query_compiler, key_columns, groupby_kwargs.get("dropna", True))

    def groupby_ohlc(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, is_df, drop=False):
        """A series' first, highest, lowest and last value of each group, as the columns
        "open", "high", "low" and "close": one grouping statement. The group keys are the
        row labels, as pandas gives them whatever as_index says."""
        if is_df:
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_OHLC_DATAFRAME_NOT_IMPLEMENTED,
                "groupby.ohlc() is not supported for dataframes yet",
            )
        if axis == 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_AXIS_1_NOT_IMPLEMENTED,
                "groupby.ohlc() with axis=1 is not supported yet",
            )
        if agg_args:
            _refuse_option("ohlc", "args", tuple(agg_args))
        if agg_kwargs:
            _refuse_option("ohlc", next(iter(agg_kwargs)), next(iter(agg_kwargs.values())))
        key_labels = set(_key_labels(by))
        for label, dtype in self.dtypes.items():
            if label not in key_labels and not pandas.api.types.is_numeric_dtype(dtype):
                raise make_exception(
                    pandas.errors.DataError, MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED, "No numeric types to aggregate"
                )
        groupby_kwargs = {**(groupby_kwargs or {}), "as_index": True}
        result = self.groupby_agg(by, ["first", "max", "min", "last"], 0, groupby_kwargs, (), {}, drop=drop)
        if len(result.columns) != 4:
            _refuse_option("ohlc", "columns", list(self.columns))
        result.columns = pandas.Index(["open", "high", "low", "close"])
        return result

    def groupby_agg(self, by, agg_func, axis, groupby_kwargs, agg_args, agg_kwargs, how="axis_wise", drop=False, series_groupby=False):
        if axis == 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_AGG_AXIS_1_NOT_IMPLEMENTED,
                "groupby.agg() with axis=1 is not supported yet",
            )
        if how == "transform":
            # pandas gives each row its group's result: not an aggregation of the groups.
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                "groupby.transform() has not been implemented yet",
            )
        shown_names = {}
        if is_dict_like(agg_func):
            agg_func, shown_names = _split_renamed_functions(agg_func)
        if isinstance(agg_func, str):
            funcs = [agg_func]
        elif is_dict_like(agg_func):
            funcs = list(agg_func.values())
        elif is_list_like(agg_func):
            funcs = list(agg_func)
        elif isinstance(pandas_function_name(agg_func), str):
            agg_func = pandas_function_name(agg_func)
            funcs = [agg_func]
        elif hasattr(agg_func, "__call__"):
            raise make_exception(
                NotImplementedError, MarlixError.GROUPBY_AGG_CALLABLE_NOT_SUPPORTED, "groupby.apply not supported "
            )
        else:
            raise make_exception(
                TypeError, MarlixError.GROUPBY_AGG_INVALID_FUNC_TYPE, "agg_func must be a string, list, callable, or dict"
            )
        if any(isinstance(f, str) and f in ("head", "tail") for f in funcs):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_AGG_HEAD_TAIL_NOT_IMPLEMENTED,
                "head() and tail() are not supported in groupby.agg() yet",
            )
        groupby_kwargs = dict(groupby_kwargs or {})
        agg_kwargs = dict(agg_kwargs or {})
        if agg_args:
            _refuse_option("agg", "args", tuple(agg_args))
        if agg_kwargs:
            _refuse_option("agg", next(iter(agg_kwargs)), next(iter(agg_kwargs.values())))
        _check_groupby_options("agg", groupby_kwargs)
        names = []
        for entry in funcs:
            for function in entry if is_list_like(entry) and not isinstance(entry, str) else [entry]:
                enum = groupby_function_to_reduce_enum(function)
                name = enum.name.lower()
                if name not in _AGGREGATIONS:
                    raise make_exception(
                        NotImplementedError,
                        MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                        f"groupby.agg() with {name!r} has not been implemented yet",
                    )
                names.append(name)
        if is_list_like(agg_func) and not is_dict_like(agg_func) and len(set(names)) < len(names):
            raise make_exception(
                pandas.errors.SpecificationError,
                MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                "Function names must be unique if there is no new column names assigned",
            )
        query_compiler, by_params = self._groupby_clean_by(by, drop)
        _refuse_unobserved_categories("agg", query_compiler, by_params, groupby_kwargs)
        by_columns = by_params.columns
        if is_dict_like(agg_func):
            query_compiler = query_compiler.getitem_array(list(agg_func) + by_columns)
            # A mapping by label names each column once, whatever its spelling.
            agg_func = dict(agg_func)
        as_index = groupby_kwargs.get("as_index", True)
        two_level = not isinstance(agg_func, str) and (
            not is_dict_like(agg_func) or any(is_list_like(v) and not isinstance(v, str) for v in agg_func.values())
        )
        if two_level and not is_dict_like(agg_func):
            # pandas keeps the keys as row labels of the result of a list of functions (a
            # mapping to lists of them gives the keys as columns, labelled (key, "")).
            as_index = True
        result = self.__constructor__(
            query_compiler._dataframe.groupby(
                by=by_params,
                operator=agg_func,
                as_index=as_index,
                dropna=groupby_kwargs.get("dropna", True),
                sort_by_group_keys=groupby_kwargs.get("sort", True),
                key_columns_as_groups=True,
            )
        )
        if shown_names:
            result.columns = pandas.Index(_with_shown_names(result.columns, shown_names), tupleize_cols=True)
        if not as_index:
            result = result._keys_as_columns(by_params)
            if two_level:
                # Beside the (column, function) pairs, pandas labels a key column (key, "").
                result.columns = pandas.MultiIndex.from_tuples(
                    [label if isinstance(label, tuple) else (label, "") for label in result.columns]
                )
        return result

    groupby_mean = _groupby_func_register("mean")
    groupby_median = _groupby_func_register("median")
    groupby_count = _groupby_func_register("count")
    groupby_max = _groupby_func_register("max")
    groupby_min = _groupby_func_register("min")
    groupby_sum = _groupby_func_register("sum")
    groupby_prod = _groupby_func_register("prod")
    groupby_all = _groupby_func_register("all")
    groupby_any = _groupby_func_register("any")
    groupby_std = _groupby_func_register("std")
    groupby_var = _groupby_func_register("var")
    groupby_skew = _groupby_func_register("skew")
    _groupby_unique_as_lists = _groupby_func_register("unique")

    def groupby_unique(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        """Each group's distinct values, a missing one included, in the order of their first
        row: an array of the column's dtype in each cell, as pandas gives them."""
        key_labels = set(_key_labels(by))
        keys_as_index = (groupby_kwargs or {}).get("as_index", True)
        element_dtypes = {}
        for label, dtype in self.dtypes.items():
            held = (
                pandas.api.types.is_numeric_dtype(dtype)
                or dtype == np.dtype(object)
                or isinstance(dtype, pandas.StringDtype)
                or pandas.api.types.is_datetime64_any_dtype(dtype)
            )
            if not held and label not in key_labels:
                _refuse_option("unique", "dtype", str(dtype))
            # Under keys as the row labels, a key is a column of the result only where it is
            # selected as well (`groupby("k")["k"]`): its arrays are marked as any other's.
            if held and (label not in key_labels or keys_as_index):
                element_dtypes[label] = dtype
        # pandas' distinct values of no groups are a column of the values' own dtype, no arrays:
        # where that dtype shows apart from the arrays' object, a probe tells whether a group is made.
        no_rows = self._dataframe._query_tree.get_root().known_row_count() == 0
        if (
            not no_rows
            and (groupby_kwargs or {}).get("level") is None
            and any(dtype != np.dtype(object) for dtype in element_dtypes.values())
        ):
            grouped, grouped_by = self._groupby_clean_by(by, drop)
            no_rows = not grouped._has_groups(grouped_by.columns, (groupby_kwargs or {}).get("dropna", True))
        result = self._groupby_unique_as_lists(by, axis, groupby_kwargs, agg_args, agg_kwargs, drop)
        frame = result._dataframe
        arrays = {frame.get_db_column_name(label): dtype for label, dtype in element_dtypes.items() if label in frame.columns}
        shown = {name: dtype if no_rows else arrays_dtype(dtype) for name, dtype in arrays.items()}
        # The columns' dtypes say what arrays they hold, for the frames made of them; of no
        # groups, the columns hold no arrays but NULLs of the values' own type, as pandas' dtype says.
        tree = frame._query_tree.add_column_types(shown, as_nulls=no_rows)
        frame = frame.__constructor__(
            tree, new_column_labels=frame.columns, new_row_labels=frame.index,
            new_dtypes=[shown.get(name, dtype) for name, dtype in zip(frame._database_column_names(), frame._column_types_list())],
            new_row_positions=frame._row_positions_cache,
        )  # fmt: skip
        # The database holds arrays all the same: operations on their values stay refused.
        frame._cell_array_dtypes = {} if no_rows else arrays
        result = result.__constructor__(frame)
        if not (groupby_kwargs or {}).get("as_index", True) or (groupby_kwargs or {}).get("level") is not None:
            return result
        query_compiler, by_params = self._groupby_clean_by(by, drop)
        values = [label for label in result.columns if label not in by_params.columns]
        return result._answering_no_rows(
            query_compiler,
            by_params,
            groupby_kwargs,
            lambda grouped: pandas.concat([grouped[label].unique() for label in values], axis=1),
        )
    groupby_nunique = _groupby_func_register("nunique")
    groupby_size = _groupby_func_register("size")
    groupby_sem = _groupby_func_register("sem")
    groupby_cummax = _groupby_func_register("cummax")
    groupby_cummin = _groupby_func_register("cummin")
    groupby_cumsum = _groupby_func_register("cumsum")
    groupby_cumprod = _groupby_func_register("cumprod")
    groupby_cumcount = _groupby_func_register("cumcount")
    groupby_first = _groupby_func_register("first")
    groupby_last = _groupby_func_register("last")
    groupby_head = _groupby_func_register("head")
    groupby_tail = _groupby_func_register("tail")
    groupby_nth = _groupby_func_register("nth")
    groupby_ngroup = _groupby_func_register("ngroup")
    groupby_get_group = _groupby_func_register("get_group")
    _groupby_pct_change_of_filled = _groupby_func_register("pct_change")

    def groupby_pct_change(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        """Each value's change from the value `periods` rows before it in its group, as a
        fraction of that one, after the missing values are filled within the groups by
        `fill_method` (pandas' default: from the rows before)."""
        agg_kwargs = dict(agg_kwargs or {})
        fill_method = agg_kwargs.pop("fill_method", "ffill")
        limit = agg_kwargs.pop("limit", None)
        if fill_method is None:
            return self._groupby_pct_change_of_filled(by, axis, groupby_kwargs, agg_args, agg_kwargs, drop)
        if axis == 1:
            _refuse_option("pct_change", "axis", axis)
        groupby_kwargs = dict(groupby_kwargs or {})
        level = groupby_kwargs.pop("level", None)
        if level is not None:
            if by is not None:
                _refuse_option("pct_change", "level", level)
            by = self._level_keys("pct_change", level)
        _check_options("pct_change", groupby_kwargs, agg_args, agg_kwargs)
        query_compiler, by_params = self._groupby_clean_by(by, drop)
        key_columns = by_params.columns
        if not all(isinstance(label, (str, int, np.integer)) and not isinstance(label, bool) for label in key_columns):
            _refuse_option("pct_change", "by", key_columns)
        filled = query_compiler.fillna(
            method=fill_method, limit=limit, group_cols=key_columns, group_dropna=groupby_kwargs.get("dropna", True)
        )
        # The keys are the filled frame's own columns now, keys only.
        return filled._groupby_pct_change_of_filled(list(key_columns), axis, groupby_kwargs, agg_args, agg_kwargs, True)
    def groupby_corr(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        agg_kwargs = dict(agg_kwargs or {})
        if axis == 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_AXIS_1_NOT_IMPLEMENTED,
                "groupby.corr() with axis=1 is not supported yet",
            )
        if agg_kwargs.get("method", "pearson") != "pearson":
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_CORR_METHOD_NOT_IMPLEMENTED,
                "groupby.corr() currently only supports method='pearson'",
            )
        agg_kwargs.pop("method", None)
        return self._groupby_pairwise("corr", REDUCE_FUNCTION.CORR, by, groupby_kwargs, agg_args, agg_kwargs, 1)

    def groupby_cov(self, by, axis, groupby_kwargs, agg_args, agg_kwargs, drop=False):
        agg_kwargs = dict(agg_kwargs or {})
        if axis == 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_AXIS_1_NOT_IMPLEMENTED,
                "groupby.cov() with axis=1 is not supported yet",
            )
        if agg_kwargs.get("ddof", 1) not in (None, 1):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_COV_DDOF_NOT_IMPLEMENTED,
                "groupby.cov() currently only supports ddof=1 or ddof=None",
            )
        agg_kwargs.pop("ddof", None)
        return self._groupby_pairwise("cov", REDUCE_FUNCTION.COV, by, groupby_kwargs, agg_args, agg_kwargs, None)

    def _groupby_pairwise(self, func, function, by, groupby_kwargs, agg_args, agg_kwargs, default_min_periods):
        """The correlation or covariance matrix of the columns within each group: one row per
        group and column, labelled by the group's keys and the column's label, in one
        grouping statement with one aggregate per pair of columns."""
        from marlix.core.index import DBMSIndex
        from marlix.core.query_tree.relational import ReductionCell

        groupby_kwargs = dict(groupby_kwargs or {})
        _check_groupby_options(func, groupby_kwargs)
        if groupby_kwargs.get("level") is not None:
            _refuse_option(func, "level", groupby_kwargs["level"])
        as_index = groupby_kwargs.get("as_index", True)
        if agg_args:
            _refuse_option(func, "args", tuple(agg_args))
        min_periods = agg_kwargs.pop("min_periods", default_min_periods)
        for option, value in agg_kwargs.items():
            if option != "numeric_only":
                _refuse_option(func, option, value)
        params = {}
        if min_periods is not None and min_periods != 1:
            if isinstance(min_periods, bool) or not isinstance(min_periods, (int, np.integer)):
                _refuse_option(func, "min_periods", min_periods)
            params["min_periods"] = int(min_periods)
        if function is REDUCE_FUNCTION.CORR:
            # pandas pairs only finite values in a correlation.
            params["finite"] = True
        query_compiler, by_params = self._groupby_clean_by(by)
        key_columns = by_params.columns
        values = [(label, dtype) for label, dtype in query_compiler.dtypes.items() if label not in key_columns]
        for label, dtype in values:
            if not pandas.api.types.is_numeric_dtype(dtype):
                _refuse_option(func, "column of dtype", str(dtype))
        labels = [label for label, _ in values]
        if not labels or not (
            all(isinstance(label, str) for label in labels)
            or all(isinstance(label, (int, np.integer)) and not isinstance(label, bool) for label in labels)
        ):
            _refuse_option(func, "columns", labels)
        dropna = groupby_kwargs.get("dropna", True)
        shown = _shown_key_names(by_params)
        if not query_compiler._has_groups(key_columns, dropna):
            return query_compiler._without_groups(key_columns, labels, shown, dropna)
        frame = query_compiler._dataframe
        key_names = [frame.get_db_column_name(label) for label in key_columns]
        value_names = [frame.get_db_column_name(label) for label in labels]
        label_column = "_MARLIX_PAIRED_COLUMN_"
        while label_column in frame._query_tree.get_column_names():
            label_column = "_" + label_column
        rows = [
            [ReductionCell(function, params_list=params or None, other_column=i) for _ in labels]
            for i in range(len(labels))
        ]
        float64 = np.dtype("float64")
        groups = (key_names, label_column, labels, groupby_kwargs.get("dropna", True), groupby_kwargs.get("sort", True))
        if not as_index:
            # pandas labels each group's rows by the group's number instead of its keys.
            number_column = "_MARLIX_GROUP_NUMBER_"
            while number_column in frame._query_tree.get_column_names():
                number_column = "_" + number_column
            groups = (*groups, number_column)
        tree = frame._query_tree.add_stacked_reduce(rows, value_names, [float64] * len(labels), groups)
        key_dtypes = [query_compiler.dtypes[label] for label in key_columns]
        label_dtype = np.dtype(object) if isinstance(labels[0], str) else np.dtype("int64")
        if not as_index:
            row_labels = DBMSIndex(
                [number_column, label_column], [np.dtype("int64"), label_dtype], None, frame.get_db_to_df_map()
            )
            row_labels.names = [None, None]
        else:
            row_labels = DBMSIndex(key_names + [label_column], key_dtypes + [label_dtype], None, frame.get_db_to_df_map())
            row_labels.names = shown + [None]
            # pandas keeps a group of a missing key as a level value of its own.
            row_labels.missing_values_in_levels = not dropna
        # pandas' level of the paired columns holds every column, whichever rows remain.
        row_labels.kept_levels = [None] * (len(row_labels.column_names) - 1) + [pandas.Index(labels, dtype=label_dtype)]
        return self.__constructor__(
            frame.__constructor__(
                tree,
                pandas.Index(labels),
                new_row_labels=row_labels,
                new_dtypes=pandas.Series([float64] * len(labels), index=pandas.Index(labels), dtype=object),
            )
        )

    def _without_groups(self, key_columns, labels, shown, dropna):
        """pandas' answer of a group-by without groups, by a path of its own: the columns
        `labels` in their own dtypes, labelled by the keys alone (named `shown`), whatever
        as_index says."""
        rows = self.dropna(axis=0, how="any", subset=list(key_columns)) if dropna else self
        empty = self.__constructor__(rows._dataframe.to_labels(list(key_columns)))
        empty = empty.getitem_column_array(labels)
        empty.set_index_names(shown)
        return empty

    def _has_groups(self, key_columns, dropna):
        """Whether grouping by the key columns makes a group: a row, whose keys are all
        present unless `dropna` is false. Known without a statement for a frame known to have
        no rows, else one probe reading at most one row. A categorical key makes a group of
        each of its categories, rows or not."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        if any(isinstance(self.dtypes[label], pandas.CategoricalDtype) for label in key_columns):
            return True
        tree = self._dataframe._query_tree
        if not dropna or tree.get_root().known_row_count() == 0:
            return has_rows(self._dataframe)
        names = [self._dataframe.get_db_column_name(label) for label in key_columns]
        return tree.has_rows_where(RowWiseFilterPredicates.DropNaRows("any", None, names))

    def _differences_typed(self, grouped, periods):
        """These differences within the groups of `grouped` in pandas' dtypes: 8- and 16-bit
        signed whole numbers as float32, the other whole numbers as they are where there is no
        row to shift (no periods, or no rows: one probe, unless the rows are known), else as
        float64."""
        integers = {
            label: dtype
            for label, dtype in grouped.dtypes.items()
            if label in self.columns and isinstance(dtype, np.dtype) and dtype.kind in "iu"
        }
        typed = {label: np.dtype("float32") for label, dtype in integers.items() if dtype in (np.int8, np.int16)}
        kept = {label: dtype for label, dtype in integers.items() if label not in typed}
        if kept and (periods == 0 or not has_rows(grouped._dataframe)):
            typed.update(kept)
        return self.astype(typed) if typed else self
    groupby_diff = _groupby_func_register("diff")
    groupby_quantile = _groupby_func_register("quantile")


# The resample functions that run as a group-by of the buckets, with the value pandas gives a
# bucket without rows where it is not missing.
_RESAMPLE_FUNCTIONS = ("min", "max", "sum", "mean", "median", "std", "var", "count", "sem", "prod", "quantile",
                       "nunique", "size", "first", "last")  # fmt: skip


def _named_functions(func):
    """`func` (a function, a list of them or a mapping of labels to either) with each NumPy or
    builtin function that pandas runs as its own given by that name."""
    if is_dict_like(func):
        return {label: _named_functions(value) for label, value in func.items()}
    if is_list_like(func) and not isinstance(func, str):
        return [pandas_function_name(entry) for entry in func]
    return pandas_function_name(func)


def _function_labels(functions):
    """The labels pandas gives the results of a list of functions: a function's own name."""
    return [getattr(function, "__name__", function) for function in functions]


_RESAMPLE_EMPTY_BUCKET_VALUES = {"sum": 0, "count": 0, "size": 0, "nunique": 0, "prod": 1}
# The keywords of a resample that are carried out, with the values that are.
_RESAMPLE_ACCEPTED = (
    ("axis", (0, "index"), MarlixError.RESAMPLE_AXIS_1_NOT_IMPLEMENTED, "resample() with axis=1 is not supported yet"),
    ("convention", ("start",), MarlixError.RESAMPLE_CONVENTION_NOT_IMPLEMENTED,
     "resample() with convention != 'start' is not supported yet"),
    ("kind", (None,), MarlixError.RESAMPLE_KIND_NOT_IMPLEMENTED, "resample() with kind != None is not supported yet"),
    ("on", (None,), MarlixError.RESAMPLE_ON_NOT_IMPLEMENTED, "resample() with on != None is not supported yet"),
    ("level", (None,), MarlixError.RESAMPLE_LEVEL_NOT_IMPLEMENTED, "resample() with level != None is not supported yet"),
    ("origin", ("start_day",), MarlixError.RESAMPLE_ORIGIN_NOT_IMPLEMENTED,
     "resample() with origin != 'start_day' is not supported yet"),
    ("offset", (None,), MarlixError.RESAMPLE_OFFSET_NOT_IMPLEMENTED, "resample() with offset != None is not supported yet"),
    ("group_keys", (False,), MarlixError.RESAMPLE_GROUP_KEYS_NOT_IMPLEMENTED,
     "resample() with `group_keys` param is not supported yet"),
)  # fmt: skip
_RESAMPLE_KEYS = ("rule", "axis", "closed", "label", "convention", "kind", "on", "level", "origin", "offset", "group_keys")


# The functions of a resample whose answer follows the order of a bucket's rows.
_RESAMPLE_ORDERED_FUNCTIONS = ("first", "last")


def _resample_settings(resample_kwargs):
    """The rule, `closed` and `label` of Modin's resample keywords, every other keyword checked
    to hold the one value carried out. Modin keeps its mapping for the next call: it is read,
    never emptied."""
    settings = dict(resample_kwargs)
    values = {key: settings.pop(key) for key in _RESAMPLE_KEYS}
    if settings:
        raise make_exception(RuntimeError, MarlixError.RESAMPLE_UNKNOWN_ARGS, f"Unknown resample args {settings}")
    for key, accepted, code, message in _RESAMPLE_ACCEPTED:
        value = values[key]
        if not any(value is option or (isinstance(option, str) and value == option) for option in accepted):
            if not (key == "axis" and isinstance(value, (int, np.integer)) and not isinstance(value, bool) and value == 0):
                raise make_exception(NotImplementedError, code, message)
    for key, code in (("closed", MarlixError.RESAMPLE_CLOSED_NOT_IMPLEMENTED),
                      ("label", MarlixError.RESAMPLE_LABEL_NOT_IMPLEMENTED)):  # fmt: skip
        if values[key] not in (None, "left", "right"):
            raise make_exception(ValueError, code, f"Unsupported value {values[key]} for `{key}`")
    return values["rule"], values["closed"], values["label"]


class ResampleMixin:
    def _resample_checked_index(self):
        from marlix.core.index import DBMSIndex

        index = self._dataframe.index
        if not isinstance(index, DBMSIndex):
            description = "'RangeIndex'"
        elif len(index.column_names) > 1:
            description = "'MultiIndex'"
        elif not pandas.api.types.is_datetime64_any_dtype(index.dtype):
            description = f"an index class with type {index.dtype}"
        else:
            return index
        raise make_exception(
            TypeError,
            MarlixError.RESAMPLE_INVALID_INDEX_TYPE,
            f"Only valid with DatetimeIndex, TimedeltaIndex or PeriodIndex, but got an instance of {description}",
        )

    def _resample_buckets(self, resample_kwargs):
        from pandas.tseries.frequencies import to_offset

        from marlix.core.dataframe.resample_buckets import check_rule, resample_buckets

        # A column or a level to resample by names other labels than the rows': refused
        # before the rows' labels are looked at.
        for key in ("on", "level"):
            if resample_kwargs.get(key) is not None:
                _resample_settings(resample_kwargs)
        index = self._resample_checked_index()
        rule, closed, label = _resample_settings(resample_kwargs)
        offset = to_offset(rule)
        check_rule(offset, closed, label)
        first, last, missing = self._dataframe.resample_index_bounds()
        if missing and pandas.isna(first):
            # Rows whose labels are all missing leave pandas no first bucket to anchor.
            raise make_exception(
                AttributeError, MarlixError.RESAMPLE_INVALID_INDEX_TYPE, "'NaTType' object has no attribute 'normalize'"
            )
        # pandas bins missing labels apart, ahead of the others, which leaves the buckets'
        # labels without a frequency.
        freq = None if missing else offset
        return index, offset, resample_buckets(first, last, offset, closed, label, index.dtype), freq

    def _in_time_order(self):
        """The rows in the order of their labels, rows of equal labels in their own order: pandas
        bins a resample's rows sorted so, and the first and last of a bucket follow it."""
        return self.__constructor__(self._dataframe.sort_by_row_labels(None, True, "first"))

    def _with_resample_bucket(self, buckets):
        """This frame with a column of each row's bucket number, and that column's label."""
        bucket_label = "__resample_bucket__"
        while bucket_label in self.columns:
            bucket_label = "_" + bucket_label
        return self.__constructor__(self._dataframe.with_resample_bucket(buckets, bucket_label, True)), bucket_label

    def _resample_pushdown_agg(self, func, resample_kwargs, agg_args, agg_kwargs):
        """One aggregation per bucket of the row labels, every bucket of the span present: a
        group-by of the bucket numbers, joined to the series of all of them."""
        # pandas 2 takes every column (numeric_only defaults to False): text columns are summed
        # or refused as the group-by of the buckets does it.
        index, offset, buckets, freq = self._resample_buckets(resample_kwargs)
        working = self._in_time_order() if func in _RESAMPLE_ORDERED_FUNCTIONS else self
        with_bucket, bucket_label = working._with_resample_bucket(buckets)
        grouped = getattr(with_bucket, f"groupby_{func}")(
            bucket_label, 0, {"sort": True, "as_index": True, "dropna": True}, agg_args, agg_kwargs, drop=True
        )
        fill = _RESAMPLE_EMPTY_BUCKET_VALUES.get(func)
        fills = {} if fill is None else {position: fill for position in range(len(grouped.columns))}
        if func == "quantile" and agg_kwargs.get("interpolation") in ("lower", "higher", "nearest"):
            # pandas casts an empty bucket's NaN to the int64 its picked quantile of whole
            # numbers keeps, which gives the least int64.
            fills = {
                position: np.iinfo(np.int64).min
                for position, dtype in enumerate(grouped.dtypes)
                if dtype == np.dtype("int64")
            }
        dtypes = None
        if buckets.count == 0:
            empty = pandas.DataFrame(
                {position: pandas.Series([], dtype=dtype) for position, dtype in enumerate(working.dtypes)},
                index=pandas.DatetimeIndex([], dtype=index.dtype),
            )
            dtypes = list(pandas.DataFrame(getattr(empty.resample(offset), func)(*agg_args, **agg_kwargs)).dtypes)
        result = self.__constructor__(
            grouped._dataframe.resample_result(buckets, fills, index.dtype, index.names[0], freq, dtypes)
        )
        if func == "size" and len(working.columns) == 1:
            # A series' size keeps the series' name.
            result.columns = working.columns
        return result

    def _resample_function(func):
        def resample_function(self, resample_kwargs, *args, **kwargs):
            if func == "size":
                args, kwargs = (), {}
            elif func == "quantile" and args:
                # Modin hands `q` over by position.
                args, kwargs = args[1:], {"q": args[0], **kwargs}
            return self._resample_pushdown_agg(func, resample_kwargs, args, kwargs)

        resample_function.__name__ = f"resample_{func}"
        return resample_function

    for _func in _RESAMPLE_FUNCTIONS:
        locals()[f"resample_{_func}"] = _resample_function(_func)
    del _func

    def resample_ohlc_ser(self, resample_kwargs, *args, **kwargs):
        """The first, largest, smallest and last value of each bucket, in the columns "open",
        "high", "low" and "close": one group-by of the buckets."""
        if not all(pandas.api.types.is_numeric_dtype(dtype) for dtype in self.dtypes):
            raise make_exception(
                TypeError,
                MarlixError.RESAMPLE_OLHC_SERIES_NO_NUMERIC_COLUMNS,
                "resample() cannot be performed against 'object' dtypes!",
            )
        index, offset, buckets, freq = self._resample_buckets(resample_kwargs)
        with_bucket, bucket_label = self._in_time_order()._with_resample_bucket(buckets)
        grouped = with_bucket.groupby_agg(
            bucket_label, ["first", "max", "min", "last"], 0, {"sort": True, "as_index": True, "dropna": True}, (), {},
            drop=True,
        )
        result = self.__constructor__(
            grouped._dataframe.resample_result(buckets, {}, index.dtype, index.names[0], freq)
        )
        result.columns = pandas.Index(["open", "high", "low", "close"])
        return result

    def resample_agg_df(self, resample_kwargs, func, *args, **kwargs):
        """resample().aggregate() of a function's name, a list of names or a mapping of
        columns to names or lists of them: one group-by of the buckets, as for each name."""
        return self._resample_aggregate(resample_kwargs, func, args, kwargs, False)

    def resample_agg_ser(self, resample_kwargs, func, *args, **kwargs):
        return self._resample_aggregate(resample_kwargs, func, args, kwargs, True)

    def _resample_aggregate(self, resample_kwargs, func, args, kwargs, of_series):
        given, func = func, _named_functions(func)
        if isinstance(func, str) and func in _RESAMPLE_FUNCTIONS:
            return getattr(self, f"resample_{func}")(resample_kwargs, *args, **kwargs)
        if is_dict_like(func) and not of_series:
            names = [name for value in func.values() for name in (value if is_list_like(value) else [value])]
        elif is_list_like(func) and not is_dict_like(func):
            names = list(func)
        else:
            names = [None]
        # Options go to every function alike, which only some take: none are carried out.
        if args or kwargs or not names or not all(isinstance(name, str) and name in _RESAMPLE_FUNCTIONS for name in names):
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_RESAMPLE_OPERATOR_NOT_IMPLEMENTED,
                "resample().aggregate() of other than names of resample's own functions, without "
                "options, is not implemented yet",
            )
        index, offset, buckets, freq = self._resample_buckets(resample_kwargs)
        ordered = any(name in _RESAMPLE_ORDERED_FUNCTIONS for name in names)
        working = self._in_time_order() if ordered else self
        with_bucket, bucket_label = working._with_resample_bucket(buckets)
        grouped = with_bucket.groupby_agg(
            bucket_label, func, 0, {"sort": True, "as_index": True, "dropna": True}, (), {}, drop=True
        )
        # A column's function is the last part of its label, or the one the mapping gives it.
        functions = [
            label[-1] if isinstance(label, tuple) else func[label] if is_dict_like(func) else label
            for label in grouped.columns
        ]
        fills = {
            position: _RESAMPLE_EMPTY_BUCKET_VALUES[name]
            for position, name in enumerate(functions)
            if name in _RESAMPLE_EMPTY_BUCKET_VALUES
        }
        result = self.__constructor__(
            grouped._dataframe.resample_result(buckets, fills, index.dtype, index.names[0], freq)
        )
        if of_series:
            # A series' columns are the functions alone.
            result.columns = pandas.Index(_function_labels(given))
        elif is_list_like(given):
            # pandas labels a column by the function given, which it runs by its own name.
            shown = {}
            for label, value in given.items() if is_dict_like(given) else [(None, given)]:
                if is_list_like(value):
                    shown[label] = dict(zip(_named_functions(value), _function_labels(value)))
            result.columns = pandas.Index(
                [
                    (label[0], shown.get(label[0], shown.get(None, {})).get(label[1], label[1]))
                    if isinstance(label, tuple) else label
                    for label in result.columns
                ],
                tupleize_cols=True,
            )
        return result

    def resample_ohlc_df(self, resample_kwargs, *args, **kwargs):
        raise make_exception(
            NotImplementedError,
            MarlixError.RESAMPLE_OLHC_DATAFRAME_NOT_IMPLEMENTED,
            "resample.ohlc() on DataFrames not yet supported",
        )

    # --- first and last by a date offset ----------------------------------------------------

    def _rows_by_edge_label(self, position, bound_of, member, name):
        """The rows whose row label lies on one side of a bound worked out, as pandas works it
        out, from the label at `position` (0 or -1): one row's label is fetched."""
        from marlix.core.index import DBMSDateTimeIndex, DBMSIndex
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        index = self._dataframe.index
        if not (
            isinstance(index, (DBMSDateTimeIndex, DBMSIndex))
            and len(index.column_names) == 1
            and pandas.api.types.is_datetime64_any_dtype(index.dtype)
        ):
            raise make_exception(TypeError, member, f"'{name}' only supports a DatetimeIndex index")
        if not index.is_monotonic_increasing:
            # pandas cuts the rows at the bound by position, which is the bound's side only
            # where the labels are in order; out of order (a NaT among them) it cuts
            # elsewhere or raises.
            raise make_exception(
                NotImplementedError,
                MarlixError.FIRST_LAST_OF_LABELS_OUT_OF_ORDER,
                f"{name}() of rows whose labels are not in increasing order is not implemented yet",
            )
        edge = self._dataframe.mask(row_positions=[position], col_positions=[]).to_pandas().index
        if len(edge) == 0:
            return self
        bound, after, strictly = bound_of(edge[0])
        column = index.get_index_database_column_names()[0]
        if strictly:
            condition = RowWiseFilterPredicates.RowValueBeyond(column, bound, after)
        elif after:
            condition = RowWiseFilterPredicates.RowValueGE(column, bound)
        else:
            condition = RowWiseFilterPredicates.RowValueLE(column, bound)
        result = self.__constructor__(
            self._dataframe.filter_rows(condition=RowWiseFilterPredicates.OnDatabaseColumn(condition))
        )
        # The rows kept are a run of the rows in label order, which keeps their frequency.
        if getattr(index, "freq", None) is not None and hasattr(result._dataframe.index, "freq"):
            result._dataframe.index.freq = index.freq
        return result

    def first(self, offset):
        """The rows up to `offset` after the first row's label, as pandas' `first` keeps them
        from rows in label order: before the first label plus the offset for a fixed span, up
        to and including it for a calendar offset (which counts a first label on its own
        period end as the end of one period)."""
        from pandas.tseries.offsets import Tick

        def bound(first_label):
            if isinstance(offset, Tick):
                return first_label + offset, False, True
            if offset.is_on_offset(first_label):
                return first_label - offset.base + offset, False, False
            return first_label + offset, False, False

        return self._rows_by_edge_label(0, bound, MarlixError.FIRST_ONLY_SUPPORTS_DATETIMEINDEX, "first")

    def last(self, offset):
        """The rows after the last row's label less `offset`, as pandas' `last` keeps them
        from rows in label order."""
        return self._rows_by_edge_label(
            -1, lambda last_label: (last_label - offset, True, True), MarlixError.LAST_ONLY_SUPPORTS_DATETIMEINDEX, "last"
        )

    # --- conversion to a frequency ----------------------------------------------------------

    def _at_points(self, points, offset):
        if points is None:
            raise make_exception(
                NotImplementedError,
                MarlixError.CANNOT_CONVERT_PANDAS_OFFSET_TO_N_AND_SQL_UNIT_BECAUSE_CANNOT_HANDLE_RULE_CODE,
                f"asfreq() with the frequency {offset.freqstr!r} is not supported yet",
            )
        return self.__constructor__(self._dataframe.rows_at_labels(points, offset))

    def asfreq(self, freq, method=None, how=None, normalize=False, fill_value=None):
        """The rows reindexed onto pandas' date_range from the smallest to the largest row
        label at `freq`: the value of the row labelled by each point, missing where none is."""
        from pandas.tseries.frequencies import to_offset

        from marlix.core.dataframe.resample_buckets import asfreq_points

        for option, value, default in (("method", method, None), ("how", how, None), ("fill_value", fill_value, None),
                                       ("normalize", normalize, False)):  # fmt: skip
            if value is not default and not (default is False and value is False):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.ASFREQ_OPTION_NOT_IMPLEMENTED,
                    f"asfreq() with {option}={value!r} is not supported yet",
                )
        index = self._resample_checked_index()
        offset = to_offset(freq)
        first, last, _ = self._dataframe.resample_index_bounds()
        return self._at_points(asfreq_points(first, last, offset, index.dtype), offset)

    def resample_asfreq(self, resample_kwargs, fill_value=None, *args, **kwargs):
        """The rows reindexed onto the resample's bucket labels."""
        if fill_value is not None or args or kwargs:
            raise make_exception(
                NotImplementedError,
                MarlixError.ASFREQ_OPTION_NOT_IMPLEMENTED,
                f"resample().asfreq() with fill_value={fill_value!r} is not supported yet",
            )
        return self._resample_onto_labels(resample_kwargs, None)

    def resample_fillna(self, resample_kwargs, method, limit=None, *args, **kwargs):
        """The rows reindexed onto the resample's bucket labels, each label taking the row of
        the nearest label at or before it ("ffill", "pad") or at or after it ("bfill",
        "backfill"), as pandas' reindex with that method."""
        directions = {"ffill": "backward", "pad": "backward", "bfill": "forward", "backfill": "forward"}
        if method not in directions or limit is not None or args or kwargs:
            option, value = ("limit", limit) if method in directions else ("method", method)
            raise make_exception(
                NotImplementedError,
                MarlixError.ASFREQ_OPTION_NOT_IMPLEMENTED,
                f"resample().fillna() with {option}={value!r} is not supported yet",
            )
        if self._dataframe.index.hasnans:
            # pandas sorts the rows by label, NaT last, then reindexes with the fill method,
            # which needs the labels in order: a NaT among them puts them out of order.
            raise make_exception(
                ValueError, MarlixError.RESAMPLE_INVALID_INDEX_TYPE, "index must be monotonic increasing or decreasing"
            )
        return self._resample_onto_labels(resample_kwargs, directions[method])

    def _resample_onto_labels(self, resample_kwargs, direction):
        from marlix.core.dataframe.resample_buckets import ResampleBuckets

        index, offset, buckets, _ = self._resample_buckets(resample_kwargs)
        if direction is None and self._dataframe.index.hasnans:
            # pandas reindexes the rows, NaT among their labels, onto a range of labels it
            # reckons from them otherwise (a NaT label, a bucket more).
            raise make_exception(
                NotImplementedError,
                MarlixError.ASFREQ_OPTION_NOT_IMPLEMENTED,
                "resample().asfreq() of row labels holding NaT is not supported yet",
            )
        first, last, _ = self._dataframe.resample_index_bounds() if buckets.count else (None, None, None)
        if buckets.count and buckets.labels[0] != first:
            # pandas keeps the rows and relabels them when they already are one a bucket at
            # that frequency (which only their spacing tells), else reindexes them.
            if len(self.index) == buckets.count:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.ASFREQ_OPTION_NOT_IMPLEMENTED,
                    "resample().asfreq() of as many rows as buckets, off the buckets' labels, is not supported yet",
                )
        points = ResampleBuckets(
            buckets.ordinal, 0, 1, buckets.label_ordinal, buckets.label_base, buckets.label_step, buckets.count,
            buckets.labels,
        )
        unmatched = buckets.count > 0 and (
            buckets.labels[0] < first if direction == "backward" else buckets.labels[-1] > last
        )
        return self.__constructor__(self._dataframe.rows_at_labels(points, offset, direction, unmatched))

    # --- a group-by by a frequency -----------------------------------------------------------

    def _groupby_time_grouper(self, func, grouper, groupby_kwargs, agg_args, agg_kwargs):
        """`groupby(pandas.Grouper(key=..., freq=...))`: a resample of the key column (or of
        the row labels without a key), the buckets of the span every one present, as pandas
        bins them."""
        groupby_kwargs = dict(groupby_kwargs or {})
        if not groupby_kwargs.get("as_index", True):
            _refuse_option(func, "as_index", False)
        if grouper.level is not None:
            _refuse_option(func, "level", grouper.level)
        frame = self
        if grouper.key is not None:
            if grouper.key not in self.columns:
                # Modin hands over the selected columns alone (`groupby(...)["x"]`).
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_BY_TYPE_NOT_IMPLEMENTED,
                    f"groupby() by a frequency of the column {grouper.key!r} beside the selected columns "
                    "has not been implemented yet",
                )
            frame = self.set_index_from_columns([grouper.key])
        resample_kwargs = {
            "rule": grouper.freq,
            "axis": 0,
            "closed": grouper.closed,
            "label": grouper.label,
            # The convention only counts for periods.
            "convention": "start",
            "kind": None,
            "on": None,
            "level": None,
            "origin": getattr(grouper, "origin", "start_day"),
            "offset": getattr(grouper, "offset", None),
            "group_keys": False,
        }
        return frame._resample_pushdown_agg(func, resample_kwargs, tuple(agg_args or ()), dict(agg_kwargs or {}))

    def resample_get_group(self, resample_kwargs, name, obj=None, *args, **kwargs):
        """The rows of the bucket labelled `name`, with their own labels."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        if obj is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.RESAMPLE_GET_GROUP_OBJ_NOT_IMPLEMENTED,
                "resample().get_group() with obj != None is not supported yet",
            )
        index, offset, buckets, _ = self._resample_buckets(resample_kwargs)
        label = pandas.Timestamp(name)
        if label.tz is None and isinstance(index.dtype, pandas.DatetimeTZDtype):
            label = label.tz_localize(index.dtype.tz)
        if label not in buckets.labels:
            raise make_exception(KeyError, MarlixError.DATAFRAME_MASK_ROW_LABELS_NOT_FOUND, f"{name!r}")
        bucket_label = "__resample_bucket__"
        while bucket_label in self.columns:
            bucket_label = "_" + bucket_label
        with_bucket = self._dataframe.with_resample_bucket(buckets, bucket_label)
        bucket_column = with_bucket.get_db_column_name(bucket_label)
        number = int(buckets.labels.get_loc(label))
        condition = RowWiseFilterPredicates.OnDatabaseColumn(
            RowWiseFilterPredicates.RowValueBetweenInclusive(bucket_column, number, number)
        )
        kept = self.__constructor__(with_bucket.filter_rows(condition=condition))
        return kept.getitem_column_array(list(self.columns))


def _with_own_column_labels(result, own):
    """`result` with the caller's own column labels, of their own dtype and name, where it
    holds those columns (a key put beside them made them objects; a level made a key column
    lost their name)."""
    if not result.columns.identical(own) and result.columns.astype(object).equals(own.astype(object)):
        result.columns = own
    return result
