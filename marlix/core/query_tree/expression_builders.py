"""The `QueryTree` builders that rewrite columns through per-column SQL expressions, the
window and resample builders, and the entry to the query-tree visualiser. They are methods of
`QueryTree`, defined here and bound in its class body in this order."""

from __future__ import annotations

import os
import re
from typing import TYPE_CHECKING, Iterable, Optional

import pandas
from pandas.api.types import is_bool_dtype

if TYPE_CHECKING:
    import numpy as np
    from pandas.api.types import pandas_dtype

from marlix.core.query_tree.base import not_built
from marlix.core.query_tree.projection import ChangeColumns


def _add_per_column_expressions(self, column_names, column_expressions, column_types, **change_columns_options):
    """The common step of the per-column builders: one `ChangeColumns` node over the root
    that computes each named column by the expression at the same place, with the given
    types, keeping the root's order column and row-label columns unless the options say
    otherwise. The lists are handed over as complete lists, read more than once."""
    change_columns_options.setdefault("order_column_name", self._root.get_order_column_name())
    node = ChangeColumns(
        self._conn, self._root, list(column_names), list(column_expressions), list(column_types), **change_columns_options
    )
    return type(self)(self._conn, node)


def add_dot_product(self, left_frame, right_frame, transposed=False, transposed_other=False):
    raise not_built(self, "add_dot_product")


def add_dropna(self, axis: int, how, thresh, subset, index_name):
    raise not_built(self, "add_dropna")


def add_pandas_mask(self, binary_pred, columns, value_dict, columns_to_upcast_to_object):
    raise not_built(self, "add_pandas_mask")


def add_fillna(self, value, method, limit, columns, dtypes, group_cols, columns_to_upcast_to_object):
    raise not_built(self, "add_fillna")


def add_cast_function(self, cast_from_map, cast_to_map, columns, return_types, new_col_names=None, reset_order=False, **kwargs):
    raise not_built(self, "add_cast_function")


def add_with_self_cross_join(self, columns, kwargs):
    """A generic template for queries of this shape: a named view over the selected columns
    of the input node, then a selection of fixed statements and conditional or aggregate
    expressions from two aliases of that view, filtered by selection and join conditions,
    grouped and ordered. At present it serves only rolling windows with the gaussian window
    type."""
    raise not_built(self, "add_with_self_cross_join")


def add_cumulative_function(
    self, function, columns, skipna, window=None, non_numeric_cols=[], expanding=False, other_col_id=None  # noqa: B006
):
    raise not_built(self, "add_cumulative_function")


def add_resample_function(
    self,
    index_dtype,
    function,
    columns,
    offset,
    start_val,
    end_val,
    sum_interval,
    interval,
    is_downsampling,
    agg_args,
    agg_kwargs,
):
    raise not_built(self, "add_resample_function")


def add_abs(self, columns):
    expressions = [self._conn.generate_abs(column) for column in columns]
    return _add_per_column_expressions(self, columns, expressions, self._root.get_column_types())


def add_invert(self):
    # Logical negation for booleans; every other dtype gets the bitwise form.
    expressions = [
        self._conn.generate_boolean_negation(column)
        if is_bool_dtype(dtype)
        else self._conn.generate_bitwise_negation(column)
        for column, dtype in self._root.dtypes.items()
    ]
    return _add_per_column_expressions(
        self, self._root.get_column_names(), expressions, self._root.get_column_types()
    )


def add_round(self, columns, decimals):
    expressions = [self._conn.generate_round(column, decimals) for column in columns]
    return _add_per_column_expressions(self, columns, expressions, self._root.get_column_types())


def add_str_extract(self, columns, pat, flags, expand):
    """The capture groups of `pat` in the first of `columns`: columns "Part0", "Part1", ... (one
    per group, with the column's dtype) when `expand` is true or there are several groups,
    else the one column under its own name."""
    groups = re.compile(pat).groups
    expressions = self._conn.generate_str_extract(columns[0], pat, flags)
    if expand or groups > 1:
        names = [f"Part{i}" for i in range(groups)]
        types = list(self._root.get_column_types()) * groups
    else:
        names, types = columns, self._root.get_column_types()
    return _add_per_column_expressions(self, names, expressions, types)


def _add_partition(self, expressions, columns, expand):
    if expand:
        return _add_per_column_expressions(
            self, ["Part0", "Part1", "Part2"], expressions, list(self._root.get_column_types()) * 3
        )
    return _add_per_column_expressions(self, columns, expressions, self._root.get_column_types())


def add_str_partition(self, columns, sep, expand):
    """The first of `columns` split at the first `sep`: before it, the separator, after it."""
    return _add_partition(self, self._conn.generate_str_partition(columns[0], sep, expand), columns, expand)


def add_str_rpartition(self, columns, sep, expand):
    """The first of `columns` split at the last `sep`."""
    return _add_partition(self, self._conn.generate_str_rpartition(columns[0], sep, expand), columns, expand)


def add_isin_dict(self, values):
    raise not_built(self, "add_isin_dict")


def add_dataframe_isin_series(
    self, original_column_names: list[str], original_column_types: list[np.dtype], series_type: np.dtype
):
    raise not_built(self, "add_dataframe_isin_series")


def add_dataframe_isin_dataframe(self, original_column_names: list[str], values_column_names: list[str]):
    raise not_built(self, "add_dataframe_isin_dataframe")


def add_clip(self, columns: list[str], lower_list: Optional[float], upper_list: Optional[float]):
    raise not_built(self, "add_clip")


def add_coalesce(self, columns_to_coalesce, original_column_names):
    raise not_built(self, "add_coalesce")


def add_compare_post_join(self, original_columns: Iterable[str], original_column_types: Iterable[pandas_dtype]):
    """Add a node to the query tree that implements compare() after a join.

    The input must already be the join of the two frames for compare, with the suffixes "_x"
    for this frame's and "_y" for the other frame's common columns. `original_columns` are
    the columns of this frame's tree before the join and `original_column_types` their
    types. Returns a new tree with the compare post-join node added."""
    column_names, column_expressions, column_types = self._conn.generate_compare_post_join_results(
        original_columns, original_column_types
    )
    # The joined input's order column is the reserved one, which an empty name stands for.
    return _add_per_column_expressions(self, column_names, column_expressions, column_types, order_column_name="")


def add_melt(self, id_vars, value_var, var_name, value_name, col_level, ignore_index):
    raise not_built(self, "add_melt")


def add_replace_all(self, value):
    """Every cell of every column becomes the literal `value`, typed as pandas types a series
    made from it. The input's order column is kept, so that every row keeps its place."""
    column_names = self._root.get_column_names()
    literal = self._conn.format_value(value)
    value_dtype = pandas.Series(value).dtype
    return _add_per_column_expressions(
        self, column_names, [literal] * len(column_names), [value_dtype] * len(column_names)
    )


def add_apply(
    self,
    func,
    output_column_list,
    output_column_types,
    db_output_column_types,
    axis,
    result_type,
    row_labels_dtypes,
    apply_type,
    na_action,
    func_args,
    func_kwargs,
):
    raise not_built(self, "add_apply")


def add_cut(self, bins, labels, precision, right, include_lowest):
    raise not_built(self, "add_cut")


def add_pct_change(self, periods):
    raise not_built(self, "add_pct_change")


def add_diff(self, periods):
    raise not_built(self, "add_diff")


def add_reorder_columns(self, reordered_columns_list):
    raise not_built(self, "add_reorder_columns")


def debug_vis(self, output: str = "", browser: bool = True):
    """Saves a visualisation of the query tree to a file, and the SQL generated by each node
    to a separate file.

    `output` is the output directory; when it is not given, ".marlix/query-tree-vis" followed
    by a folder named after the current time ("%Y-%m-%d-%H-%M-%S"). `browser` says whether
    to open the browser."""
    from marlix.core import debug_vis as visualiser

    folder = os.fspath(output) if output else visualiser.new_output_folder()
    visualiser.debug_vis(root=self._root, output_folder=folder, browser=browser)
