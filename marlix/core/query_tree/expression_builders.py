"""The `QueryTree` builders that rewrite columns through per-column SQL expressions, the
window and resample builders, and the entry to the query-tree visualiser. They are methods of
`QueryTree`, defined here and bound in its class body in this order."""

from __future__ import annotations

import copy
import logging
import os
import re
from typing import TYPE_CHECKING, Optional

import numpy
import pandas
from pandas.api.types import is_bool_dtype, is_float_dtype, is_integer_dtype, is_list_like, is_numeric_dtype

if TYPE_CHECKING:
    import numpy as np

from pandas.core.dtypes.cast import find_common_type

from marlix.core.common import BOOLEANS_MISSING_AS_NAN_DTYPE, TEXT_MISSING_AS_NAN_DTYPE, objects_showing_none
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import not_built
from marlix.core.query_tree.binary_predicate import is_nullable_dtype, tagged_cell
from marlix.core.query_tree.membership import membership_types
from marlix.core.query_tree.predicates import RowWiseFilterPredicates
from marlix.core.query_tree.projection import ChangeColumns, NegatedColumns
from marlix.core.query_tree.sql_text import made_of
from marlix.core.query_tree.windows import StackColumnsNode, WindowColumns, WithClauseCrossJoin

_FLOAT32 = numpy.dtype("float32")
_FLOAT64 = numpy.dtype("float64")

logger = logging.getLogger(__name__)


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


def add_dot_product(self, right_tree, result_width, transposed=False, transposed_other=False, label_tree=None, label_columns=None):
    """The matrix product of this plan and `right_tree` (see `DotProductNode`)."""
    from marlix.core.query_tree.binary_operators import DotProductNode

    node = DotProductNode(
        self._conn,
        self._root,
        right_tree._root,
        result_width,
        transposed,
        transposed_other,
        None if label_tree is None else label_tree._root,
        label_columns,
    )
    return type(self)(self._conn, node)


def add_row_extreme_of_several_kinds(self, function, result_name):
    """A row's min or max (`function`) of booleans beside numbers, as pandas takes it among
    the row's objects: the value of the first column, in order, that equals the extreme of the
    row's values read as numbers (True as 1), kept as the kind it is (True, not 1); missing
    where the row holds no value. One column `result_name` of values of several kinds."""
    from marlix.core.common import SEVERAL_KINDS_DTYPE, holds_booleans_as_objects

    conn, root = self._conn, self._root
    order, q = root.get_order_column_name(), conn.format_name
    names, types = list(root.get_column_names()), list(root.get_column_types())
    # Truth values beside a missing one are held as objects: read as nullable integers.
    booleans = {name: dtype for name, dtype in zip(names, types) if is_bool_dtype(dtype) or holds_booleans_as_objects(dtype)}
    as_integers = dict.fromkeys(booleans, pandas.Int64Dtype())
    casts = dict(zip(booleans, conn.generate_casted_columns(list(booleans), booleans, as_integers)))
    # The row's values as numbers, under names of their own, which the dialect's reduction reads.
    numbers = [f"_MARLIX_ROW_VALUE_{position}_" for position in range(len(names))]
    number_types = [numpy.dtype("int64") if name in as_integers else dtype for name, dtype in zip(names, types)]
    read = ChangeColumns(
        conn, root, names + numbers, [q(name) for name in names] + [casts.get(name, q(name)) for name in names],
        types + number_types, order,
    )  # fmt: skip
    extreme = "_MARLIX_ROW_EXTREME_"
    with_extreme = ChangeColumns(
        conn, read, names + [extreme],
        [q(name) for name in names] + [conn._dialect.generate_row_wise_reduce_expression(numbers, function, None, number_types)],
        types + [find_common_type(number_types)], order,
    )  # fmt: skip
    # The first column whose number is the extreme gives the value, as NumPy's objects keep
    # the first of equal values; NaN never equals it.
    value = conn.format_value(None)
    for name, dtype in reversed(list(zip(names, types))):
        cell = tagged_cell(conn, q(name), numpy.dtype(bool) if name in as_integers else dtype)
        value = conn.generate_choice(f"{casts.get(name, q(name))} = {q(extreme)}", cell, value)
    node = ChangeColumns(conn, with_extreme, [result_name], [value], [SEVERAL_KINDS_DTYPE], order)
    return type(self)(self._conn, node)


def add_dropna(self, axis: int, how, thresh, subset, index_name):
    """dropna over rows (axis 0): the rows with enough values present among the columns of
    `subset` (every column when it is None), in their order and with their order values.
    Over columns: only the columns with enough values present among the rows whose label
    (in the column `index_name`) is in `subset`, all rows when it is None; one query finds
    them while the plan is built."""
    if axis == 0:
        columns = list(subset) if subset is not None else list(self.get_column_names())
        return self.add_filter(RowWiseFilterPredicates.DropNaRows(how, thresh, columns))
    kept = self.columns_kept_by_dropna(how, thresh, subset, index_name)
    names = list(self.get_column_names())
    types = list(self._root.get_column_types())
    kept_names = [name for name in names if name in kept]
    kept_types = [dtype for name, dtype in zip(names, types) if name in kept]
    return _add_per_column_expressions(self, kept_names, kept_names, kept_types)


def columns_kept_by_dropna(self, how, thresh, subset, index_name):
    """The database names of the columns that dropna over columns keeps, found by one
    aggregate query over the rows."""
    selection = self._conn.generate_drop_na_columns_query(
        how, thresh, None if subset is None else list(subset), index_name or "", list(self.get_column_names())
    )
    if not selection:
        return []
    return list(self._conn.get_project_columns(self._root, selection))


def add_pandas_mask(self, binary_pred, columns, value_dict, columns_to_upcast_to_object):
    raise not_built(self, "add_pandas_mask")


def add_conditional_values(
    self, columns, kept, conditions, replacements, keep_where_true, column_types, marked=(), magnitude_of=None
):
    """where and mask: each column of `columns` keeps its value (the SQL of `kept` at its
    place) where its condition holds, for where, or does not hold, for mask, and takes its
    replacement elsewhere; all are SQL over the root's rows. A missing condition counts as
    not holding, as a comparison with a missing value is false in pandas. The columns at the
    positions `marked` take a missing value pandas shows as NaN beside their own None: the
    node marks the rows that take it (see `QueryTreeNode.made_missing_rows`). A column kept as
    the root holds it keeps the root's marks on the rows it keeps (a where over a where).
    `magnitude_of`, where given, bounds the magnitude of a column's values by its name (see
    `magnitudes`)."""
    conn = self._conn
    expressions, made_missing = [], []
    taking, keeping = conn.format_value(1), conn.format_value(0)
    root_marks = self._root.made_missing_rows() or ()
    for position, (keep, condition, replacement) in enumerate(zip(kept, conditions, replacements)):
        if keep_where_true:
            expressions.append(conn.generate_choice(condition, keep, replacement))
        else:
            expressions.append(conn.generate_choice(condition, replacement, keep))
        name = columns[position]
        inherited = [(marker, made[name]) for marker, made in root_marks if name in made] if keep in (name, conn.format_name(name)) else []
        if position in marked or inherited:
            kept_flag = conn.generate_made_missing_flag(name, inherited) if inherited else keeping
            replaced_flag = taking if position in marked else keeping
            marker = conn.generate_choice(condition, kept_flag, replaced_flag) if keep_where_true else conn.generate_choice(condition, replaced_flag, kept_flag)
            made_missing.append((marker, {name: frozenset({1})}))
    return _add_per_column_expressions(
        self, columns, expressions, column_types, made_missing=made_missing, magnitude_of=magnitude_of
    )


def add_marked_column(self, name, expression, dtype, made_missing):
    """This plan's columns and one more, `name` of `dtype`, computed by `expression` over them;
    `made_missing`, ((SQL over the root, {column name: values}), ...), marks the NULLs the new
    column's expression makes (see `QueryTreeNode.made_missing_rows`)."""
    names = list(self.get_column_names())
    types = list(self._root.get_column_types())
    return _add_per_column_expressions(self, [*names, name], [*names, expression], [*types, dtype], made_missing=made_missing)


def add_map_marking_made_missing(self, fn, labels):
    """`fn` over the columns of `labels`, as a map node computes it, each mapped column marking
    the rows where it is missing but its input is not, and those where its input is a NULL a
    plan made (see `QueryTreeNode.made_missing_rows`)."""
    from marlix.core.abstract_dialect import fill_map_template
    from marlix.core.query_tree.relational import MapNode

    conn = self._conn
    types = MapNode(conn, self._root, fn, labels, self._root.get_order_column_name()).get_column_types()
    template = fn.generate_sql(conn)
    root_marks = self._root.made_missing_rows() or ()
    taking, keeping = conn.format_value(1), conn.format_value(0)
    expressions, made_missing = [], []
    for name in self.get_column_names():
        if name not in labels:
            expressions.append(name)
            continue
        column = conn.format_name(name)
        value = made_of(fill_map_template(template, column), [template, column])
        expressions.append(value)
        inherited = [(marker, made[name]) for marker, made in root_marks if name in made]
        missing_before = conn.generate_made_missing_flag(name, inherited) if inherited else keeping
        made = conn.generate_choice(conn.generate_is_missing(value), taking, keeping)
        made_missing.append((conn.generate_choice(conn.generate_is_missing(column), missing_before, made), {name: frozenset({1})}))
    return _add_per_column_expressions(self, self.get_column_names(), expressions, types, made_missing=made_missing)


def add_missing_values_shown(self, widened):
    """The columns of `widened` (database name to dtype) shown as pandas shows them once they
    hold a missing value: integers (and nullable booleans shown as Float64) read as floats from
    here on, as a read does, booleans shown as objects kept as booleans in the database; the
    other columns unchanged."""
    names, expressions, types = [], [], []
    for name, dtype in zip(self.get_column_names(), self._root.get_column_types()):
        names.append(name)
        shown = widened.get(name)
        if shown is not None and shown.kind == "f" and getattr(dtype, "kind", None) in ("i", "u", "b"):
            expressions.append(self._conn.generate_read_column(name, "float64"))
        else:
            expressions.append(name)
        types.append(dtype if shown is None else shown)
    return _add_per_column_expressions(self, names, expressions, types)


def add_columns_wrapped(self, dtypes):
    """The columns of `dtypes` (database name to a NumPy whole-number dtype), whole numbers
    held as doubles, wrapped around into the dtype's width as NumPy wraps them; still doubles."""
    conn = self._conn

    def wrapped(name):
        dtype = dtypes[name]
        whole = conn.generate_integer_result(conn.format_name(name))
        return conn.generate_float_result(conn.generate_wrapped_integer(whole, 8 * dtype.itemsize, dtype.kind == "i"))

    names = list(self.get_column_names())
    expressions = [wrapped(name) if name in dtypes else name for name in names]
    return _add_per_column_expressions(self, names, expressions, list(self._root.get_column_types()))


def add_columns_read_as(self, dtypes, keeping_missing=False):
    """The columns of `dtypes` (database name to dtype) computed in those dtypes from here on:
    values that hold every one of their values (whole numbers held as floats, say). With
    `keeping_missing`, each is missing where its input is, and keeps its input's marks of
    the NULLs a plan made (see `QueryTreeNode.made_missing_rows`)."""
    names = list(self.get_column_names())
    expressions = [name if name not in dtypes else self._conn.generate_read_column(name, str(dtypes[name])) for name in names]
    types = [dtypes.get(name, dtype) for name, dtype in zip(names, self._root.get_column_types())]
    return _add_per_column_expressions(self, names, expressions, types, missing_as_input=list(dtypes) if keeping_missing else ())


def add_column_types(self, dtypes, as_nulls=False):
    """The same values with the columns of `dtypes` (database name to dtype) shown in those
    dtypes, which hold every one of their values; with `as_nulls`, those columns are NULLs of
    their dtypes' own database types (rows there are none of, of a column the database holds
    in another type)."""
    from marlix.core.query_tree.sql_text import typed_literal

    names = list(self.get_column_names())
    types = [dtypes.get(name, dtype) for name, dtype in zip(names, self._root.get_column_types())]
    expressions = [
        typed_literal(self._conn, None, dtypes[name]) if as_nulls and name in dtypes else name for name in names
    ]
    return _add_per_column_expressions(self, names, expressions, types)


def add_replace_values(self, columns, to_replace, values, column_types, regex=False):
    """replace: each column of `columns` with its values that equal an item of its list in
    `to_replace` (a mapping by column) replaced by the item at the same place in `values`,
    or with `regex` every match of each pattern replaced in turn; the other columns
    unchanged. Values are handed to the dialect, which writes them."""
    names = list(self.get_column_names())
    replace = self._conn.generate_regex_replace_values if regex else self._conn.generate_replace_values
    # The values are handed as they are, literals to the dialect: the expression reads its column alone.
    expressions = [
        made_of(replace(name, to_replace[name], values[name]), [self._conn.format_name(name)]) if name in to_replace else name
        for name in names
    ]
    expressions = [
        _replaced_in_column_type(self._conn, expression, dtype, values[name]) if name in to_replace else expression
        for name, expression, dtype in zip(names, expressions, column_types)
    ]
    made_missing = _floats_made_objects_by_none(self, names, to_replace, values, column_types)
    return _add_per_column_expressions(self, names, expressions, column_types, made_missing=made_missing)


def _floats_made_objects_by_none(self, names, to_replace, values, column_types):
    """The marks (see `QueryTreeNode.made_missing_rows`) of float columns that replace makes
    objects by taking None: pandas shows the values replaced as None beside the column's own
    missing values, NaN, which a fetch of the database's floats reads alike. The rows whose
    value was missing before are marked; a column marked already is left as it is."""
    conn = self._conn
    marked = {name for _, made in self._root.made_missing_rows() or () for name in made}
    made_missing = []
    for name, own, new in zip(names, self._root.get_column_types(), column_types):
        floats = isinstance(own, numpy.dtype) and own.kind == "f"
        if name not in to_replace or name in marked or not floats or new != numpy.dtype(object):
            continue
        if not any(value is None for value in values[name]):
            continue
        # A NaN the column holds is missing too (a frame from memory keeps it as NaN).
        missing = conn.generate_is_missing(conn.generate_nan_as_missing(conn.format_name(name), own))
        marker = conn.generate_choice(missing, conn.format_value(1), conn.format_value(0))
        made_missing.append((marker, {name: frozenset({1})}))
    return made_missing


def _replaced_in_column_type(conn, expression, dtype, replacements):
    """A float written among whole numbers is a decimal to the database, which then holds the
    column as decimals where pandas holds floats (or keeps its integers, nothing replaced): a
    plan that reads the values itself (a pivot's keys) would see decimals."""
    if not any(isinstance(value, (float, numpy.floating)) for value in replacements):
        return expression
    if isinstance(dtype, numpy.dtype) and dtype.kind == "f":
        return conn.generate_float_result(expression)
    if isinstance(dtype, numpy.dtype) and dtype == numpy.int64:
        return conn.generate_integer_result(expression)
    return expression


def add_fillna(self, value, method, limit, columns, dtypes, group_cols, columns_to_upcast_to_object, missing_key_rows_missing=False):
    """fillna. With a `method` ("ffill" or "bfill") every column of `columns` takes the last
    value present before it (or the next after it) in row order, over at most `limit`
    missing rows. Otherwise each column that `value` (a mapping by column) names takes its
    value where it is missing, the first `limit` missing ones in row order when a limit is
    given; a column in `columns_to_upcast_to_object` holds values of several kinds
    afterwards, each read back as the Python value it is. `dtypes` are the result's types.

    With `group_cols` (column names) the fill works within the groups of rows of equal
    values of those columns, which stay as they are; with `missing_key_rows_missing` a row
    with a missing group value belongs to no group and every other column of it is missing."""
    group_cols = list(group_cols or [])
    if group_cols:
        if method is not None:
            filled = _add_fill_from_neighbours(
                self,
                method,
                limit,
                [name for name in columns if name not in group_cols],
                [dtype for name, dtype in zip(columns, dtypes) if name not in group_cols],
                partition_by=group_cols,
            )
        else:
            filled = _add_fillna_by_value(
                self,
                {name: fill for name, fill in value.items() if name not in group_cols},
                limit,
                columns,
                dtypes,
                columns_to_upcast_to_object,
                partition_by=group_cols,
            )
        if not missing_key_rows_missing:
            return filled
        conn = self._conn
        root = filled._root
        tests = [conn.generate_is_missing(conn.format_name(name)) for name in group_cols]
        missing_key = made_of(" OR ".join(tests), tests)
        names, types = list(root.get_column_names()), list(root.get_column_types())
        expressions = [
            conn.format_name(name)
            if name in group_cols
            else conn.generate_choice(missing_key, conn.format_value(None), conn.format_name(name))
            for name in names
        ]
        return _add_per_column_expressions(filled, names, expressions, types)
    if method is not None:
        return _add_fill_from_neighbours(self, method, limit, list(columns), list(dtypes))
    return _add_fillna_by_value(self, value, limit, columns, dtypes, columns_to_upcast_to_object)


def _add_fillna_by_value(self, value, limit, columns, dtypes, columns_to_upcast_to_object, partition_by=None):
    if limit is not None and not _ordered_by_order_column(self._root):
        raise make_exception(
            NotImplementedError,
            MarlixError.MISSING_VALUES_OPTION_NOT_IMPLEMENTED,
            "fillna with a value and a limit over rows in the order of a sort is not implemented yet",
        )
    conn = self._conn
    self = _float32_widened(self, [name for name, dtype in zip(columns, dtypes) if name in value and dtype == _FLOAT64])
    upcast = set(columns_to_upcast_to_object or [])
    expressions = []
    for name, dtype in zip(columns, dtypes):
        if name not in value:
            expressions.append(name)
        elif name in upcast:
            if limit is not None:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.MISSING_VALUES_OPTION_NOT_IMPLEMENTED,
                    "fillna with a limit and a value of another kind than the column's is not implemented yet",
                )
            column_type = self._root.get_column_types()[list(self.get_column_names()).index(name)]
            quoted = conn.format_name(name)
            expressions.append(
                conn.generate_choice(
                    conn.generate_is_missing(quoted),
                    tagged_cell(conn, conn.format_value(value[name]), pandas.Series([value[name]]).dtype),
                    tagged_cell(conn, quoted, column_type),
                )
            )
        else:
            expressions.append(conn.generate_value_dict_fill_na(name, {name: value[name]}, limit, partition_by, False))
    if limit is None:
        return _add_per_column_expressions(self, list(columns), expressions, list(dtypes))
    # The running count of missing values is a window: no parent may inline it.
    node = WindowColumns(conn, self._root, list(columns), expressions, list(dtypes), self._root.get_order_column_name())
    return type(self)(conn, node)


def _float32_widened(self, names):
    """The float32 columns among `names` widened to double precision, where pandas makes
    float64 of them beside a value float32 does not hold (0.1 stays 0.1, not 0.1's float32):
    the database would take the value in the column's single precision."""
    conn, root = self._conn, self._root
    columns, types = list(root.get_column_names()), list(root.get_column_types())
    widened = {name for name, dtype in zip(columns, types) if name in names and dtype == _FLOAT32}
    if not widened:
        return self
    expressions = [
        conn.generate_float_result(conn.format_name(name)) if name in widened else conn.format_name(name) for name in columns
    ]
    types = [_FLOAT64 if name in widened else dtype for name, dtype in zip(columns, types)]
    return _add_per_column_expressions(self, columns, expressions, types)


def _ordered_by_order_column(node):
    keys = node.get_order_keys()
    return len(keys) == 1 and keys[0].column_name == node.get_order_column_name() and keys[0].ascending


def add_replace_from_neighbours(self, method, limit, to_replace):
    """replace by a fill method: in each column of `to_replace` (a mapping by column to the
    values to replace) every value to replace takes the last other value before it (ffill)
    or the next after it (bfill), a missing one too, over at most `limit` rows."""
    names, types = list(self.get_column_names()), list(self._root.get_column_types())
    columns = [name for name in names if name in to_replace]
    dtypes = [dtype for name, dtype in zip(names, types) if name in to_replace]
    return _add_fill_from_neighbours(self, method, limit, columns, dtypes, to_replace)


def _add_fill_from_neighbours(self, method, limit, columns, dtypes, to_replace=None, partition_by=None):
    """ffill and bfill in two steps of windows, which need no IGNORE NULLS: first each row's
    run (the values present so far, or from the row on), then the value of its run. With
    `to_replace` (by column) the values to fill are those it lists."""
    conn = self._conn
    root = self._root
    taken = set(self.get_column_names()) | set(root.get_row_labels_column_names()) | {root.get_order_column_name()}
    runs = []
    for position in range(len(columns)):
        run = f"_MARLIX_FILL_RUN_{position}_"
        while run in taken:
            run = "_" + run
        runs.append(run)
    order_by = conn.generate_order_by_list(root)
    names = list(self.get_column_names())
    types = list(root.get_column_types())
    first = WindowColumns(
        conn,
        root,
        names + runs,
        names
        + [
            conn.generate_fill_run(method, column, order_by, None if to_replace is None else to_replace[column], partition_by)
            for column in columns
        ],
        types + [numpy.dtype("int64")] * len(runs),
        root.get_order_column_name(),
    )
    order_by = conn.generate_order_by_list(first)
    run_of = dict(zip(columns, runs))
    expressions = [
        conn.generate_fill_from_run(
            method, limit, name, run_of[name], order_by, None if to_replace is None else to_replace[name], partition_by
        )
        if name in run_of
        else name
        for name in names
    ]
    result_types = [dtypes[columns.index(name)] if name in run_of else dtype for name, dtype in zip(names, types)]
    second = WindowColumns(conn, first, names, expressions, result_types, first.get_order_column_name())
    return type(self)(conn, second)


def add_cast_function(self, cast_from_map, cast_to_map, columns, return_types, new_col_names=None, reset_order=False, **kwargs):
    """The columns cast by the connection's cast expressions: each name of `columns` that
    `cast_to_map` holds is cast from its type in `cast_from_map` to its target, every other
    one passes through. The node declares `return_types`, may give the columns
    `new_col_names`, and with `reset_order` numbers the rows afresh. Further keyword
    options (`format`, `unit`, `origin`, `errors`) go to the connection as they are."""
    logger.debug(
        "QueryTree.add_cast_function columns -->\n\n        %s\n        self._root.get_column_names() -->"
        "\n\n        %s\n\n        new_col_names -->\n\n        %s\n        ",
        columns,
        self._root.get_column_names(),
        new_col_names,
    )
    expressions = self._conn.generate_casted_columns(list(columns), cast_from_map, cast_to_map, **kwargs)
    names = new_col_names if new_col_names is not None else self._root.get_column_names()
    logger.debug(
        "QueryTree.add_cast_function\n            New ChangeColumns QueryTree node\n\n            column_names -->"
        "\n\n            %s\n\n            column_expressions -->\n\n            %s\n\n            column_types -->"
        "\n\n            %s\n\n            order_column_name -->\n\n            %s\n            reset_order -->"
        "\n\n            %s\n            ",
        names,
        expressions,
        return_types,
        self._root.get_order_column_name(),
        reset_order,
    )
    # A datetime read from a date, or from text that the database parses or refuses, is
    # missing where the value cast is.
    parsed_or_refused = not kwargs.get("format") and kwargs.get("errors") != "coerce"
    missing_as_input = [
        name
        for name, old_name in zip(names, columns)
        if old_name == name
        and cast_to_map.get(name) is not None
        and pandas.api.types.is_datetime64_any_dtype(cast_to_map[name])
        and (cast_from_map.get(name) == "date" or cast_from_map.get(name) == "str" and parsed_or_refused)
    ]
    return _add_per_column_expressions(
        self, names, expressions, return_types, has_aggregation=False, reset_order=reset_order,
        missing_as_input=missing_as_input,
    )


def add_with_self_cross_join(self, columns, kwargs, column_types=None):
    """Window aggregates that one window function cannot give (weighted windows; medians,
    quantiles, ranks, skew and kurtosis of rolling and expanding windows): the input joined
    with itself, each row of the first view with the rows of its window in the second, and
    each column one aggregate over them. A weighted deviation or variance takes two such
    nodes: the first adds each column's weighted mean (a column suffixed "_MU"), the second
    the spread about it. The caller's settings are never changed: each expression is asked
    with its own copy, and the nodes keep a copy of their own. The results are declared
    `column_types` (the root's types when not given)."""
    settings = copy.deepcopy(kwargs)
    win_func = settings.get("win_func")
    win_type = settings.get("win_type")
    root = self._root
    names = list(columns)
    types = list(root.get_column_types()) if column_types is None else list(column_types)
    order_column_name = root.get_order_column_name()
    weighted_spread = win_func in ("STDDEV", "VARIANCE") and win_type is not None and str(win_type).lower() == "gaussian"

    def expressions_for(column_settings):
        return [self._conn.generate_with_cross_join_col_expr(c, kwargs=copy.deepcopy(column_settings)) for c in columns]

    if not weighted_spread:
        node = WithClauseCrossJoin(
            self._conn, root, names, expressions_for(settings), types, order_column_name, kwargs=copy.deepcopy(kwargs)
        )
        return type(self)(self._conn, node)
    settings["win_func"] = "AVG"
    current_view = settings.get("view_names")[0]
    mean_names = names + [f"{c}_MU" for c in columns]
    mean_expressions = [f"{current_view}.{self._conn.format_name(c)}" for c in columns] + expressions_for(settings)
    mean_node = WithClauseCrossJoin(
        self._conn, root, mean_names, mean_expressions, types + types, order_column_name, kwargs=copy.deepcopy(kwargs)
    )
    spread_settings = copy.deepcopy(kwargs)
    spread_settings["win_func"] = win_func
    spread_node = WithClauseCrossJoin(
        self._conn,
        mean_node,
        list(columns),
        expressions_for(spread_settings),
        list(types),
        order_column_name,
        kwargs=copy.deepcopy(kwargs),
    )
    return type(self)(self._conn, spread_node)


def _add_window_columns(self, column_names, column_expressions, column_types, made_missing=()):
    """One `WindowColumns` node over the root: each named column computed by the window
    expression at the same place, declared with the type at the same place; a whole-number
    type makes the expression's value a whole number, and a float's NaN (a running sum or a
    difference of infinities) is pandas' missing value."""
    # A window over pandas' nullable numbers keeps its NaN, which pandas holds apart from NA
    # (the fetch refuses it).
    nullable = {
        name for name, dtype in zip(self._root.get_column_names(), self._root.get_column_types()) if is_nullable_dtype(dtype)
    }
    expressions = [
        self._conn.generate_integer_result(expression)
        if is_integer_dtype(dtype) and not is_bool_dtype(dtype) and expression != name
        else expression if expression == name or name in nullable else self._conn.generate_nan_as_missing(expression, dtype)
        for name, expression, dtype in zip(column_names, column_expressions, column_types)
    ]
    node = WindowColumns(
        self._conn,
        self._root,
        list(column_names),
        expressions,
        list(column_types),
        order_column_name=self._root.get_order_column_name(),
        made_missing=made_missing,
    )
    return type(self)(self._conn, node)


def add_cumulative_function(
    self,
    function,
    columns,
    skipna,
    window=None,
    non_numeric_cols=(),
    expanding=False,
    other_col_id=None,
    agg_kwargs=None,
    column_types=None,
    whole_number_columns=(),
):
    """Running aggregates (`window` None), rolling windows of `window` rows and expanding
    windows (`expanding`, `window` the least number of values) of every column, in the
    root's row order. `function` is one operation for every column, a dict from column
    to its own operation, or a list of (column, operation) pairs, one per result column; `other_col_id`, the position in `columns` of the second column of
    a correlation or covariance; `agg_kwargs`, the window's options (minimum periods,
    centring, degrees of freedom). The result columns are declared `column_types` (the
    root's types when not given); those of `whole_number_columns` hold whole numbers."""
    other_col = None if other_col_id is None else columns[other_col_id]
    if isinstance(function, dict):
        pairs = list(function.items())
    elif isinstance(function, list):
        # (column, operation) pairs, a column repeated for each of its operations.
        pairs = list(function)
    else:
        pairs = [(column, function) for column in columns]
    order_by = self._conn.generate_order_by_list(self._root)
    expressions = [
        self._conn.generate_cumulative_function(
            operation,
            column,
            skipna,
            window,
            non_numeric_col=column in non_numeric_cols,
            expanding=expanding,
            other_col=other_col,
            agg_kwargs=dict(agg_kwargs or {}, whole_numbers=True) if column in whole_number_columns else agg_kwargs,
            order_by=order_by,
        )
        for column, operation in pairs
    ]
    types = list(self._root.get_column_types()) if column_types is None else list(column_types)
    return _add_window_columns(self, list(columns), expressions, types)


def add_pairwise_window(
    self, operator, value_columns, kept_columns, window, expanding, agg_kwargs, stack_labels, label_column_name, label_dtype
):
    """The correlation or covariance (`operator`) of each of `value_columns` with each of
    them over a rolling window of `window` rows (an expanding one with `expanding`): for each
    input row, one row for each second column, in column order, labelled in a column
    `label_column_name` by its entry of `stack_labels`. `kept_columns` pass through."""
    order_by = self._conn.generate_order_by_list(self._root)
    names, expressions = list(kept_columns), list(kept_columns)
    source_names = []
    for position, other in enumerate(value_columns):
        sources = []
        for column in value_columns:
            name = f"{column}_MARLIX_PAIR_{position}_"
            names.append(name)
            sources.append(name)
            expressions.append(
                self._conn.generate_cumulative_function(
                    operator,
                    column,
                    False,
                    window,
                    non_numeric_col=False,
                    expanding=expanding,
                    other_col=other,
                    agg_kwargs=agg_kwargs,
                    order_by=order_by,
                )
            )
        source_names.append(sources)
    kept_types = dict(zip(self._root.get_column_names(), self._root.get_column_types()))
    float_type = numpy.dtype(float)
    types = [kept_types[name] for name in kept_columns] + [float_type] * (len(names) - len(kept_columns))
    pairs = _add_window_columns(self, names, expressions, types)
    node = StackColumnsNode(
        self._conn,
        pairs._root,
        kept_columns,
        value_columns,
        [float_type] * len(value_columns),
        source_names,
        stack_labels,
        label_column_name,
        label_dtype,
    )
    return type(self)(self._conn, node)


def add_shift(self, periods, fill_value, column_types):
    """Every column's value `periods` rows earlier (later, for a negative count) in the
    root's row order, `fill_value` where no such row is; declared `column_types`. A column
    of numbers whose dtype the filler widens (-1 into uint8 makes int16) is read in the wider
    type first: the database would cast the filler to the column's own type."""
    names = self._root.get_column_names()
    own_types = list(self._root.get_column_types())
    widened = {
        name: new
        for name, own, new in zip(names, own_types, column_types)
        if own != new and _is_widened_number(own) and _is_widened_number(new)
    }
    tree = self
    if widened:
        tree = self.add_cast_function(
            dict(zip(names, own_types)), widened, list(names), [widened.get(name, own) for name, own in zip(names, own_types)]
        )
    order_by = tree._conn.generate_order_by_list(tree._root)
    expressions = [tree._conn.generate_shift(name, periods, fill_value, order_by) for name in names]
    order_column = tree._root.get_order_column_name()
    # pandas fills the rows left empty of a column of texts or truth values held as objects
    # with None, beside the NaN it shows for the column's own missing values: those come out
    # as objects showing None, their own NULLs marked.
    shown_as_nan = {
        name: objects_showing_none(own)
        for name, own in zip(names, own_types)
        if fill_value is None and order_column is not None and _shows_missing_as_nan_alone(own)
    }
    column_types = [shown_as_nan.get(name, dtype) for name, dtype in zip(names, column_types)]
    shifted = _add_window_columns(tree, names, expressions, column_types, _shifted_marks(tree, names, periods, order_by))
    if not shown_as_nan:
        return shifted
    conn = shifted._conn
    moved = conn.generate_is_missing(conn.generate_shift(order_column, periods, None, order_by))
    marker = conn.generate_choice(moved, conn.format_value(0), conn.format_value(1))
    return _add_per_column_expressions(
        shifted, names, list(names), column_types, made_missing=[(marker, {name: frozenset({1}) for name in shown_as_nan})]
    )


def _shifted_marks(tree, names, periods, order_by):
    """The marks of the NULLs a plan made among the columns `names` (see
    `QueryTreeNode.made_missing_rows`), moved with the values: each marker taken `periods` rows
    away, the rows left empty holding a marker value that marks nothing (pandas' None there)."""
    moved = []
    for marker, made in tree._root.made_missing_rows() or ():
        kept = {name: values for name, values in made.items() if name in names}
        if not kept:
            continue
        unmarked = -2
        while any(unmarked in values for values in kept.values()):
            unmarked -= 1
        moved.append((tree._conn.generate_shift(marker, periods, unmarked, order_by), kept))
    return moved


def _shows_missing_as_nan_alone(dtype):
    """Whether `dtype` holds texts or truth values as objects, each missing one shown as NaN."""
    return (
        isinstance(dtype, numpy.dtype)
        and dtype == numpy.dtype(object)
        and dtype.metadata in (TEXT_MISSING_AS_NAN_DTYPE.metadata, BOOLEANS_MISSING_AS_NAN_DTYPE.metadata)
    )


def _is_widened_number(dtype):
    return isinstance(dtype, numpy.dtype) and dtype.kind in "iuf"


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


def _is_signed_number(dtype):
    # Booleans are numbers to pandas but keep their values under abs and round.
    return is_numeric_dtype(dtype) and not is_bool_dtype(dtype)


def add_abs(self, columns):
    """Each number replaced by its absolute value; other columns (booleans among them)
    pass through as pandas leaves them."""
    expressions = [
        _absolute(self._conn, column, dtype) if _is_signed_number(dtype) else column
        for column, dtype in zip(columns, self._root.get_column_types())
    ]
    return _add_per_column_expressions(self, columns, expressions, self._root.get_column_types())


def _absolute(conn, column, dtype):
    expression = conn.generate_abs(column)
    if getattr(dtype, "kind", None) == "i":
        # The least narrow whole number wraps around to itself (abs of int8 -128 is -128).
        return _in_own_width(conn, expression, dtype)
    return expression


def _in_own_width(conn, expression, dtype):
    """A whole number of `dtype` computed wider, wrapped around in the width of a narrow
    dtype as NumPy keeps it."""
    if getattr(dtype, "kind", None) in ("i", "u") and dtype.itemsize < 8:
        return conn.generate_wrapped_integer(expression, 8 * dtype.itemsize, dtype.kind == "i")
    return expression


def add_category_codes(self, codes_dtype):
    """The one column of categories replaced by each value's code, its position among the
    categories, -1 where it is missing; of `codes_dtype`, the whole numbers pandas gives."""
    name = self._root.get_column_names()[0]
    categories = list(self._root.get_column_types()[0].categories)
    conn = self._conn
    column = conn.format_name(name)
    # The position reads only the column: the categories are literals.
    position = made_of(conn._dialect.generate_category_position(column, categories), [column])
    code = conn.generate_choice(conn.generate_is_missing(column), "-1", position)
    return _add_per_column_expressions(self, [name], [code], [codes_dtype])


def add_invert(self):
    # Logical negation for booleans; every other dtype gets the bitwise form. Narrow unsigned
    # numbers held in a wider signed type (PostgreSQL's SMALLINT for uint8) wrap around into
    # their own width, as NumPy keeps them (~4 is 251 in uint8).
    expressions = [
        self._conn.generate_boolean_negation(column)
        if is_bool_dtype(dtype)
        else _in_own_width(self._conn, self._conn.generate_bitwise_negation(column, dtype), dtype)
        if getattr(dtype, "kind", None) == "u"
        else self._conn.generate_bitwise_negation(column, dtype)
        for column, dtype in self._root.dtypes.items()
    ]
    root = self._root
    node = NegatedColumns(
        self._conn, root, root.get_column_names(), expressions, root.get_column_types(),
        order_column_name=root.get_order_column_name(),
    )  # fmt: skip
    return type(self)(self._conn, node)


def add_round(self, columns, decimals):
    """Each number rounded to `decimals` places (half to even, as NumPy rounds): one count
    for every column, or a list with one count per column, None where a column is left as
    it is. Whole numbers change only for negative counts; other columns pass through."""
    counts = list(decimals) if is_list_like(decimals) else [decimals] * len(columns)
    expressions = []
    for column, dtype, count in zip(columns, self._root.get_column_types(), counts):
        if count is None or not _is_signed_number(dtype) or not (is_float_dtype(dtype) or count < 0):
            expressions.append(column)
        elif dtype == numpy.float32:
            expressions.append(self._conn.generate_float32_round(column, count))
        elif is_float_dtype(dtype):
            expressions.append(self._conn.generate_round(column, count))
        else:
            # Whole numbers rounded to tens, hundreds, ... stay whole numbers, a narrow one
            # wrapped around in its width (int8 127 to tens is -126).
            rounded = self._conn.generate_integer_result(self._conn.generate_round(column, count))
            expressions.append(_in_own_width(self._conn, rounded, dtype))
    return _add_per_column_expressions(self, columns, expressions, self._root.get_column_types())


def add_str_extract(self, columns, pat, flags, expand):
    """The capture groups of `pat` in the first of `columns`: columns "Part0", "Part1", ... (one
    per group, with the column's dtype) when `expand` is true or there are several groups,
    else the one column under its own name."""
    groups = re.compile(pat).groups
    expressions = self._conn.generate_str_extract(columns[0], pat, flags)
    if expand or groups > 1:
        names = [f"Part{i}" for i in range(groups)]
        dtype = self._root.get_column_types()[0]
        # pandas' columns of groups hold NaN for a text without a match, and for a missing text.
        types = [TEXT_MISSING_AS_NAN_DTYPE if dtype == object else dtype] * groups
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


def add_isin_dict(self, values, nullable=False, made_missing_found=None):
    """Each data column replaced by whether its value is in the collection `values` holds
    under its name (a missing name is a KeyError); `nullable`: as pandas' nullable booleans
    for pandas' nullable numbers and booleans. A column named in `made_missing_found` whose
    NULLs the root marks as made by a plan (see `QueryTreeNode.made_missing_rows`) finds
    those as it says, whatever its collection says of its own NULLs."""
    conn = self._conn
    names = self._root.get_column_names()
    types = list(self._root.get_column_types())
    root_marks = self._root.made_missing_rows() or ()
    expressions = []
    for name, dtype in zip(names, types):
        # The values are literals to the dialect: each expression reads its column alone.
        expression = made_of(conn.generate_isin_collection_expression(name, dtype, values[name]), [conn.format_name(name)])
        marks = [(marker, made[name]) for marker, made in root_marks if name in made]
        if marks and name in (made_missing_found or {}):
            found = conn.format_value(bool(made_missing_found[name]))
            expression = conn.generate_choice(conn.made_missing_condition(name, marks), found, expression)
        expressions.append(expression)
    return _add_per_column_expressions(self, names, expressions, membership_types(types, nullable))


def add_dataframe_isin_series(
    self, original_column_names: list[str], original_column_types: list[np.dtype], series_type: np.dtype
):
    """Over a plan joined row by row with a series named `__ISIN_SERIES_VALUES_COLUMN_NAME__`:
    each of the original columns replaced by whether it equals the series in its row."""
    expressions = [self._conn.generate_dataframe_isin_series(name) for name in original_column_names]
    return _add_per_column_expressions(
        self, original_column_names, expressions, [numpy.dtype(bool)] * len(original_column_names)
    )


def add_clip(self, columns: list[str], lower_list: Optional[float], upper_list: Optional[float]):
    """Each column limited to its bounds: the lower bound first, the upper one last, a
    missing value kept missing. The bounds are one per column, or None for no bound on
    that side; the dialect writes each one as a literal."""
    if lower_list is not None and len(lower_list) != len(columns):
        raise make_exception(
            RuntimeError,
            MarlixError.CLIP_LOWER_BOUND_WRONG_LENGTH,
            "clip requires lower bounds array of the same size",
        )
    if upper_list is not None and len(upper_list) != len(columns):
        raise make_exception(
            RuntimeError,
            MarlixError.CLIP_UPPER_BOUND_WRONG_LENGTH,
            "clip requires upper bounds array of the same size",
        )
    if lower_list is None and upper_list is None:
        raise make_exception(RuntimeError, MarlixError.CLIP_NO_BOUNDS, "Nothing to clip with")
    expressions = [
        self._conn.generate_clip(
            column,
            None if lower_list is None else lower_list[i],
            None if upper_list is None else upper_list[i],
        )
        for i, column in enumerate(columns)
    ]
    return _add_per_column_expressions(self, columns, expressions, self._root.get_column_types())


def add_coalesce(self, columns_to_coalesce, original_column_names):
    """The columns `original_column_names`, in that order: each name that
    `columns_to_coalesce` maps to a list of columns is the first of those that is not
    missing, every other name is the root's column of that name."""
    types = dict(zip(self._root.get_column_names(), self._root.get_column_types()))
    expressions, column_types = [], []
    for name in original_column_names:
        sources = columns_to_coalesce.get(name)
        if sources is None:
            expressions.append(self._conn.format_name(name))
            column_types.append(types[name])
        else:
            expressions.append(self._conn.generate_coalesce(list(sources)))
            column_types.append(types[sources[0]])
    return _add_per_column_expressions(self, original_column_names, expressions, column_types)


def add_compare_post_join(self, pairs, keep_equal=False, only_differences=True, kept_dtypes=()):
    """The pairs of this plan's columns side by side (see `ComparePostJoinNode`)."""
    from marlix.core.query_tree.binary_operators import ComparePostJoinNode

    return type(self)(
        self._conn, ComparePostJoinNode(self._conn, self._root, pairs, keep_equal, only_differences, kept_dtypes)
    )


def add_replace_all(self, value):
    """Every cell of every column becomes the literal `value`, typed as pandas types a series
    made from it. The input's order column is kept, so that every row keeps its place."""
    column_names = self._root.get_column_names()
    literal = self._conn.format_value(value)
    value_dtype = pandas.Series(value).dtype
    return _add_per_column_expressions(
        self, column_names, [literal] * len(column_names), [value_dtype] * len(column_names)
    )


def run_user_function(self, func, apply_type, na_action, func_args, func_kwargs):
    """The user function run once over every row (or cell) of this plan, as `add_apply` with
    `axis` 1 would run it: the pair to hand it as `run`, whose result is pandas'."""
    from marlix.core.apply import ApplyUDFNode

    return ApplyUDFNode.run_function(self._conn, self._root, func, apply_type, na_action, func_args, func_kwargs)


def run_column_wise_function(self, func, column_labels=None, row_labels=None):
    """The user function run once over each column of this plan, its columns under
    `column_labels` and its row labels as `row_labels` (name, dtype) gives them, as `add_apply` by columns
    would run it: the result to hand it as `run`, as pandas gives it."""
    from marlix.core.apply import ApplyStoredProcedureNode

    return ApplyStoredProcedureNode.run_function(self._conn, self._root, func, column_labels, row_labels)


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
    run=None,
):
    """A user function applied by rows or cells (`axis` 1: one table-function node), or
    column by column (a stored-procedure node whose result brings its own row labels). `run`
    is the function's result when it has run already: over the rows by `run_user_function`,
    over the columns by `run_column_wise_function`."""
    from marlix.core.apply import ApplyStoredProcedureNode, ApplyUDFNode
    from marlix.core.common import __MARLIX_STORED_PROC_ROW_LABEL_COLUMN_NAME__
    from marlix.core.query_tree.labels import NewRowLabelsColumnsNode

    if axis == 1:
        node = ApplyUDFNode(
            self._conn,
            self._root,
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
            run,
        )
    else:
        if run is None:
            run = run_column_wise_function(self, func)
        procedure = ApplyStoredProcedureNode(
            self._conn,
            self._root,
            output_column_list,
            __MARLIX_STORED_PROC_ROW_LABEL_COLUMN_NAME__,
            row_labels_dtypes,
            func,
            run,
        )
        node = NewRowLabelsColumnsNode(self._conn, procedure, None, [__MARLIX_STORED_PROC_ROW_LABEL_COLUMN_NAME__])
    return type(self)(self._conn, node)


def add_cut(self, bins, labels, precision, right, include_lowest):
    """The first data column replaced by the label of the bin each value falls into, as an
    ordered categorical: the given `labels`, or the intervals pandas forms from `bins`."""
    if labels is None:
        from pandas.core.reshape.tile import _format_labels

        categories = _format_labels(numpy.asarray(bins), precision, right, include_lowest, dtype=None)
    else:
        categories = labels
    new_dtype = pandas.CategoricalDtype(categories, ordered=True)
    names = self._root.get_column_names()
    expression = self._conn.generate_cut_expression(
        names[0], list(new_dtype.categories), list(bins), include_lowest=include_lowest
    )
    return _add_per_column_expressions(self, names, [expression], [new_dtype])


def add_pct_change(self, periods):
    """Every column's change from its value `periods` rows away, as a fraction of it."""
    order_by = self._conn.generate_order_by_list(self._root)
    names, types = self._root.get_column_names(), self._root.get_column_types()
    expressions = [
        _float32_change(self._conn, name, periods, order_by)
        if dtype == _FLOAT32
        else self._conn.generate_pct_change(name, periods, order_by)
        for name, dtype in zip(names, types)
    ]
    return _add_window_columns(self, names, expressions, [_FLOAT32 if dtype == _FLOAT32 else _FLOAT64 for dtype in types])


def _float32_change(conn, name, periods, order_by):
    """pandas' change of float32 values: the quotient rounded to a float32, less 1 rounded
    again. A double-precision quotient rounded once is the single-precision one (a double
    holds more than twice a float's digits); less 1 before that rounding, it would not be."""
    column = conn.format_name(name)
    earlier = conn.generate_shift(name, periods, None, order_by)
    quotient = conn.generate_division(conn.generate_float_result(column), conn.generate_float_result(earlier))
    return conn.generate_float32_result("(" + conn.generate_float32_result(quotient) + " - 1)")


def add_diff(self, periods):
    """Every column less its value `periods` rows away: float32 values in single precision,
    as pandas keeps them."""
    order_by = self._conn.generate_order_by_list(self._root)
    names, types = self._root.get_column_names(), self._root.get_column_types()
    expressions = [self._conn.generate_diff(name, periods, order_by) for name in names]
    expressions = [
        self._conn.generate_float32_result(expression) if dtype == _FLOAT32 else expression
        for expression, dtype in zip(expressions, types)
    ]
    return _add_window_columns(self, names, expressions, [_FLOAT32 if dtype == _FLOAT32 else _FLOAT64 for dtype in types])


def add_rank(self, method, ascending, pct, ranked=None):
    """Each column's rank among its rows (see the dialect's `generate_rank`), as floats:
    ordered categories by their order, NaN unranked as a missing value is. Only the columns
    named in `ranked` are ranked when it is given; the others pass as they are."""
    order = self._conn.format_name(self._root.get_order_column_name())
    names, types = self._root.get_column_names(), list(self._root.get_column_types())
    expressions = []
    for position, (name, dtype) in enumerate(zip(names, types)):
        value = self._conn.format_name(name)
        if ranked is not None and name not in ranked:
            expressions.append(value)
            continue
        if isinstance(dtype, pandas.CategoricalDtype):
            value = self._conn._dialect.generate_category_position(value, list(dtype.categories))
        elif is_float_dtype(dtype):
            value = self._conn.generate_null_if_nan(value)
        expressions.append(self._conn.generate_rank(value, method, ascending, pct, order))
        types[position] = numpy.dtype(float)
    return _add_window_columns(self, names, expressions, types)


def add_share_of_total(self, column_types):
    """Every column's values, each as its share of the column's total over every row (the
    proportions of counts), declared `column_types`: one window over the rows as they stand."""
    names = list(self._root.get_column_names())
    expressions = [self._conn.generate_share_of_total(self._conn.format_name(name)) for name in names]
    node = WindowColumns(self._conn, self._root, names, expressions, list(column_types), self._root.get_order_column_name())
    return type(self)(self._conn, node)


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
