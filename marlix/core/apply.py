"""The plan nodes that run a user's function: `ApplyUDFNode` applies it to every row or every
cell (a table function), `ApplyStoredProcedureNode` applies it column by column over the
whole input (a stored procedure whose result is kept in a table).

Where and how the function runs is the connection's choice; these nodes only hand the
connection the function, its input and the names and types of its result."""

import logging
import string

import cloudpickle
import numpy as np
import pandas

from marlix.core.common import random_name
from marlix.core.query_tree.base import OrderKey, QueryTreeNode, QueryTreeNodeDependency, log_generated_sql
from marlix.core.query_tree.binary_predicate import is_nullable_dtype

logger = logging.getLogger(__name__)


def _random_function_name():
    return random_name("MARLIX_", string.ascii_uppercase)


def _without_repeats(values):
    kept = []
    for value in values:
        if value not in kept:
            kept.append(value)
    return tuple(kept)


class ValueMapping:
    """A series' `map` by a mapping (a dict or a Series), or by a function. pandas maps the
    whole column at once: a value that is no key becomes missing, and the result's dtype is
    that of the mapping's values (promoted where a key is missed), whatever values the rows
    happen to hold; a dict with a default answers its default, and a missing value finds a
    missing key. A function's result over no values is of objects."""

    def __init__(self, mapping, na_action):
        self.mapping = mapping
        self.na_action = na_action

    def map_frame(self, frame):
        """Each column of `frame` mapped as pandas maps a series."""
        return pandas.DataFrame(
            {name: frame[name].map(self.mapping, na_action=self.na_action) for name in frame.columns},
            index=frame.index,
            columns=frame.columns,
        )

    @classmethod
    def of_series_map(cls, func):
        """The mapping behind a function from Modin's `Series.map`, which hands a dict or a
        Series to the engine as a per-value lookup over it; None for any other function."""
        cells = _closure_of(func, "Series.map.<locals>.<lambda>")
        lookup = _closure_of(cells.get("arg"), "Series.map.<locals>.arg")
        if "mapper" not in lookup:
            return None
        return cls(lookup["mapper"], cells.get("na_action"))


def series_map_function(func, na_action):
    """The user's own function behind a function from Modin's `Series.map` (which also serves
    `Series.apply`), with its `na_action`: Modin wraps it in a per-value test for missing values
    that applying it cell by cell with that `na_action` does as well, and faster. Any other
    function comes back as it is."""
    cells = _closure_of(func, "Series.map.<locals>.<lambda>")
    inner = cells.get("arg")
    if not callable(inner) or _closure_of(inner, "Series.map.<locals>.arg"):
        return func, na_action
    return inner, cells.get("na_action")


def _closure_of(func, qualname):
    """The variables `func` closes over, by name, when it is Modin's series function of that
    qualified name; empty otherwise."""
    if getattr(func, "__module__", None) != "modin.pandas.series" or getattr(func, "__qualname__", None) != qualname:
        return {}
    try:
        return {name: cell.cell_contents for name, cell in zip(func.__code__.co_freevars, func.__closure__ or ())}
    except ValueError:  # a variable not bound yet
        return {}


class ApplyUDFNode(QueryTreeNode):
    """A user function applied to each row, or to each cell, of its input: one output row per
    input row, with the input's order and row labels."""

    def __init__(
        self,
        conn,
        node,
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
        super().__init__(conn)
        self._func = func
        self._input_node = node
        self._function_name = _random_function_name()
        self._row_labels_dtypes = list(row_labels_dtypes)
        self._apply_type = apply_type
        self._na_action = na_action
        self._func_args = (func_args,)
        self._func_kwargs = func_kwargs
        self._labels_and_pos_cols = [node.get_order_column_name(), *node.get_row_labels_column_names()]
        self._labels_and_pos_dtypes = [np.dtype("int64"), *self._row_labels_dtypes]
        output_column_names, output_aliases_map = self._conn.setup_udtf(
            self._function_name,
            func,
            node.get_column_names() + self._labels_and_pos_cols,
            node.get_column_types() + self._labels_and_pos_dtypes,
            output_column_list,
            db_output_column_types,
            node.get_order_column_name(),
            node.get_row_labels_column_names(),
            self._row_labels_dtypes,
            apply_type,
            na_action,
            func_args,
            func_kwargs,
        )
        self._output_column_names = list(output_column_names)
        self._output_aliases_map = output_aliases_map
        self._column_names = []
        self._column_types = []
        for alias, dtype in zip(self._output_column_names, output_column_types):
            name = self._output_aliases_map[alias]
            if name not in self._labels_and_pos_cols:
                self._column_names.append(name)
                self._column_types.append(dtype)
        # A function already run over the input (`run_user_function`'s result and keys) is
        # uploaded now, so that reading the node runs it no second time.
        self._uploaded_sql = None
        if run is not None:
            # The result uploaded holds the function's own columns under their names; the
            # order and row-label columns come from the input's keys (an engine's aliases may
            # list them after the function's columns).
            result_names = [self._output_aliases_map[alias] for alias in self._output_column_names]
            self._uploaded_sql = self._conn.upload_user_function_result(
                self._function_name, *run, result_names[: len(output_column_list)]
            )

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def get_order_column_name(self):
        return self._input_node.get_order_column_name()

    def get_row_labels_column_names(self):
        return self._input_node.get_row_labels_column_names()

    @classmethod
    def run_function(cls, conn, node, func, apply_type, na_action, func_args, func_kwargs):
        """The function run once over every row (or cell) of `node`, as the node would run it:
        the pair an `ApplyUDFNode` over `node` takes as its `run`."""
        return conn.run_user_function(
            conn._embed_input_statement("generate_sql", node.generate_sql()),
            func,
            node.get_column_names() + [node.get_order_column_name(), *node.get_row_labels_column_names()],
            node.get_order_column_name(),
            node.get_row_labels_column_names(),
            apply_type,
            na_action,
            (func_args,),
            func_kwargs,
            list(node.get_column_types()),
        )

    def generate_sql(self):
        if self._uploaded_sql is not None:
            return log_generated_sql(self, self._uploaded_sql)
        input_sql = self._conn._embed_input_statement("generate_sql", self._input_node.generate_sql())
        sql = self._conn.generate_apply_command(
            input_sql,
            self._function_name,
            self._func,
            self._input_node.get_column_names() + self._labels_and_pos_cols,
            self._input_node.get_column_types() + self._labels_and_pos_dtypes,
            self._output_column_names,
            self._output_aliases_map,
            self._input_node.get_order_column_name(),
            self._input_node.get_row_labels_column_names(),
            self._apply_type,
            self._na_action,
            self._func_args,
            self._func_kwargs,
        )
        return log_generated_sql(self, sql)

    # One output row per input row, with the input's order values and labels; the order is
    # the order column's alone, since a column of the input's order keys may now hold the
    # function's values under the same name, and the rows live in a table of their own.
    def _same_rows_input(self):
        return self._input_node

    def get_order_keys(self):
        return [OrderKey(self.get_order_column_name())]

    def rewritable_over(self, source):
        # The function's values come from a run over these input rows, not from SQL.
        return False

    def order_is_row_id(self):
        return False

    def data_hash(self):
        # The function's values are other data than the input's, whatever their names: a
        # condition over them must never be taken for one over the input's rows.
        try:
            # The arguments are hashed in their pickled form: lists and maps among them have
            # no hash of their own.
            arguments = cloudpickle.dumps(self._func_args)
        except Exception:
            arguments = self._function_name
        return hash(_without_repeats((self._func, arguments, self._input_node.data_hash())))

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "func": self._func,
                "function_name": self._function_name,
                "func_args": self._func_args,
                "func_kwargs": self._func_kwargs,
                "apply_type": self._apply_type,
                "na_action": self._na_action,
            },
        )


class ApplyStoredProcedureNode(QueryTreeNode):
    """A user function applied column by column: it runs once, before the node is built (its
    result types the frame), and the node reads that result from the table it uploads."""

    def __init__(self, conn, node, output_column_list, row_labels_column_name, row_labels_dtypes, func, result):
        super().__init__(conn)
        self._func = func
        self._input_node = node
        self._function_name = _random_function_name()
        self._materialized_table_name = _random_function_name()
        # `result` is the function's result over `node` (`run_function`), uploaded here.
        self._sql_query = self._conn.upload_column_wise_result(
            result,
            self._materialized_table_name,
            output_column_list,
            row_labels_column_name,
            row_labels_dtypes[0],
        )
        column_names, column_types = self._conn.get_temp_table_metadata(self._materialized_table_name)
        self._column_names = list(column_names)
        # The table holds pandas' nullable numbers and booleans in the database's types; the
        # columns keep the dtypes the function gave them.
        if isinstance(result, pandas.DataFrame):
            given = dict(zip(output_column_list, result.dtypes))
        else:
            given = dict(zip(output_column_list, [getattr(result, "dtype", None)]))
        self._column_types = [
            given[name] if is_nullable_dtype(given.get(name)) else stored for name, stored in zip(column_names, column_types)
        ]

    @classmethod
    def run_function(cls, conn, node, func, column_labels=None, row_labels=None):
        """The function run once over each column of `node`, its columns under `column_labels`
        and its row labels as `row_labels` (name, dtype) gives them: the result an `ApplyStoredProcedureNode`
        over `node` takes."""
        return conn.run_column_wise_function(
            node.generate_sql(),
            func,
            dict(zip(node.get_column_names(), node.get_column_types())),
            column_labels,
            row_labels,
            node.made_missing_rows() or (),
        )

    def generate_sql(self):
        return log_generated_sql(self, self._sql_query)

    def get_column_names(self):
        return self._column_names

    def get_column_types(self):
        return self._column_types

    def data_hash(self):
        return hash(self._materialized_table_name)

    def depends_on(self) -> QueryTreeNodeDependency:
        return QueryTreeNodeDependency(
            parents=[self._input_node],
            extras={
                "func": self._func,
                "function_name": self._function_name,
                "materialized_table_name": self._materialized_table_name,
            },
        )
