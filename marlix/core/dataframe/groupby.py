"""Group-by of the lazy frame: keys and functions translated into database names, one grouped
plan, and the result's column labels, dtypes and row labels as pandas gives them."""

import numpy as np
import pandas
from pandas.api.types import is_dict_like, is_list_like
from pandas.core.arrays.masked import BaseMaskedDtype

from marlix.core.common import (
    BOOLEANS_MISSING_AS_NAN_DTYPE,
    GROUPBY_FUNCTIONS,
    TEXT_MISSING_AS_NAN_DTYPE,
    TEXT_MISSING_AS_NONE_AND_NAN_DTYPE,
    ByParams,
    __MARLIX_REDUCED_COLUMN_NAME__,
    groupby_view_funcs,
    groupby_window_funcs,
    holds_booleans_as_objects,
    refuse_values_equal_across_kinds,
    refuse_values_of_several_kinds,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex
from marlix.core.query_tree import GroupByNode
from marlix.core.query_tree.labels import NewRowLabelsColumnsNode
from marlix.core.query_tree.projection import ChangeColumns
from marlix.core.query_tree.relational import MADE_MISSING_APART

_SUMS_AND_PRODUCTS = (GROUPBY_FUNCTIONS.SUM, GROUPBY_FUNCTIONS.PROD, GROUPBY_FUNCTIONS.CUMSUM, GROUPBY_FUNCTIONS.CUMPROD)
_ROWS_KEPT = tuple(groupby_view_funcs) + tuple(
    function for function in groupby_window_funcs if function not in (GROUPBY_FUNCTIONS.FIRST, GROUPBY_FUNCTIONS.LAST)
)


def _two_level_labels(operator):
    """Whether pandas labels the result's columns (column, function): a list of functions,
    or a mapping with a list among its values."""
    if is_dict_like(operator):
        return any(is_list_like(functions) for functions in operator.values())
    return is_list_like(operator) and not isinstance(operator, str)


def _named_like(labels, source):
    """`labels` with the name of the source's column labels, as pandas keeps it: the first
    level's name where the result has (column, function) labels."""
    if source.nlevels != 1 or source.name is None:
        return labels
    return labels.set_names([source.name] + [None] * (labels.nlevels - 1))


def _narrow_source(function, dtype):
    """The whole-number dtype narrower than 64 bits of a sum or product's input, or None."""
    from pandas.api.types import is_bool_dtype, is_integer_dtype

    if function not in _SUMS_AND_PRODUCTS or not is_integer_dtype(dtype) or is_bool_dtype(dtype):
        return None
    numbers = getattr(dtype, "numpy_dtype", dtype)
    return dtype if isinstance(numbers, np.dtype) and numbers.itemsize < 8 else None


def _narrowed_where_results_fit(tree, groupby_node):
    """pandas gives the sums and products of a whole-number column narrower than 64 bits in
    the column's own dtype when every result fits it, in 64 bits otherwise: one probe per
    such column tells which."""
    from marlix.core.query_tree.predicates import RowWiseFilterPredicates

    if not isinstance(groupby_node, GroupByNode):
        return tree
    narrowed = {}
    for name, function in groupby_node._functions.items():
        source = _narrow_source(function, groupby_node._source_dtypes.get(name))
        if source is None or name not in tree.get_column_names():
            continue
        limits = np.iinfo(getattr(source, "numpy_dtype", source))
        beyond = [RowWiseFilterPredicates.RowValueBeyond(name, int(limits.max), True)]
        if limits.min < 0:
            beyond.append(RowWiseFilterPredicates.RowValueBeyond(name, int(limits.min), False))
        if not any(tree.has_rows_where(predicate) for predicate in beyond):
            narrowed[name] = source
    return tree.add_column_types(narrowed) if narrowed else tree


def _listed_label_dtype(dtype):
    """The dtype pandas gives idxmin and idxmax of row labels of `dtype`: it lists the labels
    one by one, and the list's values (a nullable dtype's are NumPy's, its texts objects)
    take a NumPy dtype."""
    if isinstance(dtype, pandas.StringDtype):
        return np.dtype(object)
    if isinstance(dtype, BaseMaskedDtype):
        return dtype.numpy_dtype
    return dtype


def _label_dtype_beside_nan(dtype):
    """The dtype of a list of labels of `dtype` with NaN among them, where it differs."""
    if not isinstance(dtype, np.dtype):
        return None
    if dtype.kind in "iu" or (dtype.kind == "f" and dtype.itemsize < 8):
        return np.dtype("float64")
    if dtype == np.dtype(object) and not dtype.metadata:
        return TEXT_MISSING_AS_NAN_DTYPE  # texts: the NaN shows beside them, not None
    return BOOLEANS_MISSING_AS_NAN_DTYPE if dtype.kind == "b" else None


def _widened_where_a_group_has_no_value(tree, groupby_node):
    """pandas labels a group whose values of a column are all missing NaN in idxmin and
    idxmax, which makes labels of whole numbers or narrower floats float64 (and booleans
    objects) in every column; one probe tells whether such a group is there (columns of whole
    numbers or booleans hold no missing value)."""
    labels = {
        name: _label_dtype_beside_nan(dtype)
        for name, dtype in zip(tree.get_column_names(), tree.get_column_types())
        if name in groupby_node._functions and _label_dtype_beside_nan(dtype) is not None
    }
    sources = [
        name
        for name in groupby_node._functions
        if not (isinstance(groupby_node._source_dtypes.get(name), np.dtype) and groupby_node._source_dtypes[name].kind in "iub")
    ]
    # Texts need no probe: their dtype stays, and only a group without values is missing.
    texts = {name: dtype for name, dtype in labels.items() if dtype is TEXT_MISSING_AS_NAN_DTYPE}
    if len(texts) == len(labels) or not sources:
        return tree.add_missing_values_shown(texts) if texts and sources else tree
    conn = groupby_node._conn
    if not conn.has_group_without_values(groupby_node.get_input(), groupby_node._by, sources, groupby_node._dropna):
        return tree.add_missing_values_shown(texts) if texts else tree
    return tree.add_missing_values_shown(labels)


class GroupbyMixin:
    def map_pandas_grouper_to_database(self, pandas_grouper):
        settings = ("level", "freq", "axis", "sort", "closed", "label", "convention", "origin", "offset", "dropna")
        return pandas.Grouper(
            key=self.get_db_column_name(pandas_grouper.key),
            **{name: getattr(pandas_grouper, name) for name in settings},
        )

    def _generate_database_by_params(self, by, use_dataframe_column_names=False):
        from marlix.core.dataframequerytreehelper import get_renamed_query_tree_with_df_column_names

        database_by = {}
        for obj, param in by.get_map().items():
            if param.get("graft_predicates") and not isinstance(obj, type(self)):
                new_key = self.map_pandas_grouper_to_database(obj) if isinstance(obj, pandas.Grouper) else obj
            elif use_dataframe_column_names:
                new_key = get_renamed_query_tree_with_df_column_names(obj)
            else:
                new_key = obj.get_query_tree()
            database_by[new_key] = param
        return ByParams(database_by)

    def _map_groupby_operator_to_database(self, operator):
        if not is_dict_like(operator):
            return operator
        return {self.get_db_column_name(key): value for key, value in operator.items()}

    def groupby(
        self,
        operator,
        sort_by_group_keys=True,
        columns_to_aggregate=None,
        axis=None,
        by=None,
        as_index=True,
        result_schema=None,
        agg_args=None,
        agg_kwargs=None,
        dropna=True,
        key_columns_as_groups=False,
    ):
        """One group-by of the frame by the keys of `by` (a `ByParams` of key frames over
        this frame's columns), computing `operator` per group: an aggregation (one row per
        group), a window (every row), or a row selection (the rows each group keeps)."""
        if operator in (GROUPBY_FUNCTIONS.CORR, GROUPBY_FUNCTIONS.COV):
            raise make_exception(
                NotImplementedError,
                MarlixError.GROUPBY_OPTION_NOT_IMPLEMENTED,
                f"groupby().{operator.name.lower()}() has not been implemented yet",
            )
        frame, kept_row_labels = self, None
        keeps_rows = operator in _ROWS_KEPT
        label_column = label_dtypes = None
        if operator in groupby_view_funcs or operator in (GROUPBY_FUNCTIONS.IDXMIN, GROUPBY_FUNCTIONS.IDXMAX):
            # The rows a group keeps keep their labels; idxmin and idxmax report them.
            frame, kept_row_labels = self._labels_of_kept_rows()
        if operator in (GROUPBY_FUNCTIONS.IDXMIN, GROUPBY_FUNCTIONS.IDXMAX):
            # pandas reports a label of a MultiIndex of one level as a tuple of it.
            if len(kept_row_labels.column_names) > 1 or getattr(self.index, "shown_as_levels", False):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.GROUPBY_IDX_MINMAX_MULTIINDEX,
                    "idxmax()/idxmin() with multiindex is not supported yet",
                )
            label_column = kept_row_labels.get_index_database_column_names()[0]
            label_dtypes = [_listed_label_dtype(dtype) for dtype in kept_row_labels._marlix_dtypes_list()]
        key_dtypes = [dtype for key in by.get_map() if isinstance(key, type(self)) for dtype in key.dtypes]
        if sort_by_group_keys:
            # The database would order the kinds' tagged text, not the values as pandas does.
            refuse_values_of_several_kinds(key_dtypes, "sorted grouping by")
        elif operator != GROUPBY_FUNCTIONS.NOOP:
            # Distinct values (unique) are made distinct again by pandas once fetched.
            refuse_values_equal_across_kinds(key_dtypes, "grouping by")
        key_labels = by.columns
        database_by = frame._generate_database_by_params(by)
        key_names = database_by.columns
        database_operator = frame._map_groupby_operator_to_database(operator)
        database_columns = (
            None if columns_to_aggregate is None else [frame.get_db_column_name(c) for c in columns_to_aggregate]
        )
        tree = frame._query_tree.add_groupby(
            database_by,
            as_index,
            database_operator,
            sort_by_group_keys,
            database_columns,
            agg_args,
            agg_kwargs,
            dropna,
            None,
            label_dtypes,
            label_column,
        )
        root = tree.get_root()
        assert isinstance(root, NewRowLabelsColumnsNode), "groupby node should have a NewRowLabelsColumnsNode as root"
        groupby_node = root._input_node
        if isinstance(groupby_node, ChangeColumns) and isinstance(groupby_node._input_node, GroupByNode):
            # Results made whole numbers or truth values again over the grouping.
            groupby_node = groupby_node._input_node
        sources = groupby_node.get_aggregated_sources() if isinstance(groupby_node, GroupByNode) else {}
        two_level = _two_level_labels(operator)
        new_column_labels = []
        for name in tree.get_column_names():
            if name in sources:
                source, function_name = sources[name]
                label = frame.get_df_column_name(source)
                new_column_labels.append((label, function_name) if two_level else f"{label}_{function_name}")
            elif name == __MARLIX_REDUCED_COLUMN_NAME__ and operator == GROUPBY_FUNCTIONS.SIZE and not as_index:
                new_column_labels.append("size")
            else:
                new_column_labels.append(frame.get_df_column_name(name))
        tree = _narrowed_where_results_fit(tree, groupby_node)
        if label_column is not None:
            tree = _widened_where_a_group_has_no_value(tree, groupby_node)
        new_dtypes = list(tree.get_column_types())
        marked = {name for _, made in root.made_missing_rows() or () for name in made}
        apart = bool((agg_kwargs or {}).get(MADE_MISSING_APART))

        def key_shown(name, dtype):
            # pandas labels the group of a missing text key NaN; value_counts, which tells a
            # key's NULLs the plan made apart, shows its own missing value as the column holds
            # it (None) and, where the plan made some, NaN beside it.
            if dropna or dtype != object or holds_booleans_as_objects(dtype):
                return dtype
            if name in marked:
                return TEXT_MISSING_AS_NONE_AND_NAN_DTYPE
            return dtype if apart else TEXT_MISSING_AS_NAN_DTYPE

        if not as_index and key_columns_as_groups and not keeps_rows and operator not in groupby_view_funcs:
            # The keys as columns of a user's group-by show the group of a missing key as the
            # labels do; rows kept (nth, head) and distinct values keep the column's own.
            keys = set(key_names)
            shown = {
                name: key_shown(name, dtype)
                for name, dtype in zip(tree.get_column_names(), new_dtypes)
                if name in keys and key_shown(name, dtype) is not dtype
            }
            if shown:
                tree = tree.add_missing_values_shown(shown)
                new_dtypes = list(tree.get_column_types())
        if as_index:
            key_dtypes = [
                key_shown(name, dtype)
                for name, dtype in zip(root.get_row_labels_column_names(), root.get_row_labels_column_types())
            ]
            new_row_labels = DBMSIndex(list(key_names), list(key_dtypes), None, frame.get_db_to_df_map())
            if len(key_labels) == len(key_names):
                # A key computed from the data is shown under its own label.
                shown = []
                for key, param in by.get_map().items():
                    shown.extend([param["label"]] if "label" in param else list(by.__class__({key: param}).columns))
                new_row_labels.names = shown
            # pandas keeps a group of a missing key among several as a level value of its own.
            new_row_labels.missing_values_in_levels = not dropna and len(key_names) > 1
            if len(key_names) > 1 and dropna and sort_by_group_keys:
                # Each level holds its key's values among the groups, sorted.
                new_row_labels.levels_source = (root, list(root.get_row_labels_column_names()))
            # The labels are the groups' keys, values of the data: never a reduction's one row.
            new_row_labels.are_group_keys = True
            # value_counts labels a key's own missing value as the column holds it (None),
            # where a group-by labels it NaN.
            new_row_labels.missing_keys_as_held = apart and not marked
        elif operator in groupby_view_funcs:
            new_row_labels = kept_row_labels
        elif keeps_rows:
            new_row_labels = frame._row_labels_cache
        else:
            new_row_labels = None
        return self.__constructor__(
            tree,
            _named_like(pandas.Index(new_column_labels, tupleize_cols=two_level), self.columns)
            if new_column_labels
            else pandas.Index([], name=self.columns.name),
            new_row_labels=new_row_labels,
            new_dtypes=new_dtypes,
            new_row_positions=frame._row_positions_cache if keeps_rows and operator not in groupby_view_funcs else None,
        )

    def with_missing_values_shown(self, labels, widen=None):
        """This frame with the whole-number columns among `labels` read as float64 and the
        boolean ones shown as objects, as pandas shows columns that hold a missing value;
        `widen` gives the dtype a column shows in where it differs (None where it does not),
        in place of that rule."""
        from marlix.core.sql_connection.tables import widened_by_null

        widen = widen or widened_by_null
        widened = {
            name: widen(dtype)
            for label, name, dtype in zip(self.columns, self.database_columns, self.dtypes)
            if label in labels and widen(dtype) is not None
        }
        if not widened:
            return self
        tree = self._query_tree.add_missing_values_shown(widened)
        return self._same_labels_with(tree, tree.get_column_types())
