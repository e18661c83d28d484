"""The layer that gives every connection the SQL-fragment operations of its dialect.

Each forwarding operation reads `_dialect` afresh, looks the dialect operation up by name at
that moment and returns its answer unchanged, so a connection whose dialect is replaced (or
switched into another folding mode) is served by the new one from the next call on.

The forwarding operations are made from the one list of dialect operations: every operation
the list marks as handed on by the connection is forwarded under its own name or the name the
rename table gives it. Only the operations that do some work before forwarding (quoting,
renaming an argument) are written here.
"""

import functools
import inspect
import string

from marlix.core.abstract_connection import AbstractConnection
from marlix.core.abstract_dialect import DIALECT_OPERATIONS
from marlix.core.common import random_name
from marlix.core.error_codes import MarlixError, make_exception

# Where a connection operation and the dialect operation it forwards to are named differently.
# Every other forwarding operation calls the dialect operation of its own name.
DIALECT_OPERATION_NAMES = {
    "generate_select": "generate_read_table_command",
    "generate_cast_to_type": "generate_cast_to_type_command",
    "timedelta_to_datetime_addend": "generate_timedelta_to_datetime_addend",
    "scalar_timestamp_for_subtraction": "generate_scalar_timestamp_for_subtraction",
    "generate_cumulative_function": "generate_window_function",
    "generate_with_cross_join_col_expr": "generate_with_cross_join_col_exp",
    "generate_downsample_function": "generate_downsample_command",
    "generate_downsample_index_function": "generate_downsample_index_command",
    "generate_upsample_function": "generate_upsample_command",
    "generate_get_first_element_by_row_label_rank": "generate_get_first_element_by_row_label_rank_command",
}


class ConnectionDialectPassthroughMixin:
    def __init__(self):
        pass

    def _dialect_operation(self, operation):
        """The dialect's operation for the connection operation `operation`.

        A dialect that lacks it (some engines have no form for an operation yet) is refused
        with a coded not-implemented error, never with a bare AttributeError from deep inside
        SQL generation."""
        dialect = self._dialect
        name = DIALECT_OPERATION_NAMES.get(operation, operation)
        try:
            return getattr(dialect, name)
        except AttributeError:
            raise make_exception(
                NotImplementedError,
                MarlixError.DIALECT_OPERATION_NOT_IMPLEMENTED,
                f"{operation}() is not implemented for {type(dialect).__name__} yet",
            ) from None

    # --- binding and names made here --------------------------------------------------------

    def initialize(self, connection, dialect):
        self._dialect = dialect
        self._connection = connection

    def generate_subquery_table_name(self):
        return random_name("MARLIX_", string.ascii_uppercase)

    def generate_lag_val_expr(self, column_name, order_column_name):
        # Quoted through the connection, as the other operations of this layer quote.
        return self._dialect.generate_previous_row_value(self.format_name(column_name), self.format_name(order_column_name))

    # The dialect receives the key and order columns already quoted, through the connection's
    # own quoting, so a connection that quotes differently changes these predicates too.
    def _groupby_predicate(self, operation, by, order_column, n, **source):
        formatted_by = ",".join(self.format_names_list(by))
        formatted_order_column = self.format_name(order_column)
        return self._dialect_operation(operation)(formatted_by, formatted_order_column, n, **source)

    def generate_groupby_head_predicate(self, by, order_column, n):
        return self._groupby_predicate("generate_groupby_head_predicate", by, order_column, n)

    def generate_groupby_tail_predicate(self, by, order_column, n):
        return self._groupby_predicate("generate_groupby_tail_predicate", by, order_column, n)

    def generate_groupby_nth_predicate(self, by, order_column, n, source=None):
        return self._groupby_predicate("generate_groupby_nth_predicate", by, order_column, n, source=source)

    # --- forwarders whose arguments differ from the dialect's ---------------------------------

    def generate_cumulative_function(
        self, cumulative_function, col, skipna, window, non_numeric_col, expanding, other_col, agg_kwargs=None, order_by=None
    ):
        # `other_col` goes by name so that the dialect's partition argument, which sits
        # between, keeps its default; `agg_kwargs` holds the window's options (minimum
        # periods, centring, degrees of freedom) and `order_by` the rows' ORDER BY list.
        return self._dialect_operation("generate_cumulative_function")(
            cumulative_function,
            col,
            skipna,
            window,
            non_numeric_col,
            expanding,
            other_col=other_col,
            agg_kwargs=agg_kwargs,
            order_by=order_by,
        )

    def generate_new_row_labels_columns_command(
        self, new_row_label_column_name, column_names, input_node_sql, new_row_labels, labels_dtype=None
    ):
        # Positional: the dialect names its first parameter `new_row_label_column_names`.
        return self._dialect_operation("generate_new_row_labels_columns_command")(
            new_row_label_column_name, column_names, input_node_sql, new_row_labels, labels_dtype
        )

    def generate_union_all_query(self, data, column_names, row_labels_column_names, order_column_name, new_dtypes):
        # Positional: the dialect names its first parameter `node_data_list`.
        return self._dialect_operation("generate_union_all_query")(
            data, column_names, row_labels_column_names, order_column_name, new_dtypes
        )


def _made_of(connection, text, parts):
    # An expression the dialect writes from others reads what they read, and the columns
    # whose bare names it is handed (it quotes them).
    quote = connection._dialect.format_name
    if isinstance(text, str):
        return from_parts(text, parts, quote)
    if isinstance(text, list) and all(isinstance(one, str) for one in text):
        return [from_parts(one, parts, quote, each=True) for one in text]
    return text


def _forwarding_operation(connection_name, dialect_operation):
    """The connection operation that hands every call to the dialect's operation as it is; an
    expression it answers knows the columns it reads (see `Sql`)."""
    if connection_name == "format_name":

        def forward(self, name):
            # Quoted once per name and dialect: plans ask this of every column at every step.
            # It runs no statement and writes only to its own memo, so it needs no lock.
            dialect = self._dialect
            memo = self.__dict__.get("_quoted_names")
            if memo is None or memo[0] is not dialect:
                memo = self.__dict__["_quoted_names"] = (dialect, {})
            quoted = memo[1].get(name) if isinstance(name, str) else None
            if quoted is None:
                text = self._dialect_operation("format_name")(name)
                quoted = Sql(text, frozenset((text,)))
                if isinstance(name, str):
                    memo[1][name] = quoted
            return quoted

        forward.holds_the_lock = True
        return _described(forward, connection_name, dialect_operation)
    if connection_name == "format_names_list":

        def forward(self, names):
            return [Sql(quoted, frozenset((quoted,))) for quoted in self._dialect_operation("format_names_list")(names)]

        return _described(forward, connection_name, dialect_operation)
    if connection_name.startswith("format_value"):

        def forward(self, *args, **kwargs):
            # A literal reads no column.
            literal = self._dialect_operation(connection_name)(*args, **kwargs)
            return Sql(literal) if isinstance(literal, str) else literal

        return _described(forward, connection_name, dialect_operation)

    def forward(self, *args, **kwargs):
        return _made_of(self, self._dialect_operation(connection_name)(*args, **kwargs), (args, kwargs))

    return _described(forward, connection_name, dialect_operation)


def _described(forward, connection_name, dialect_operation):
    forward.__name__ = connection_name
    forward.__qualname__ = f"{ConnectionDialectPassthroughMixin.__name__}.{connection_name}"
    forward.__doc__ = f"The dialect's {dialect_operation.name}."
    # The connection interface's own parameters where it declares the operation (callers pass
    # them by name); the dialect's otherwise.
    declared = vars(AbstractConnection).get(connection_name)
    if declared is not None:
        forward.__signature__ = inspect.signature(declared)
    else:
        self_parameter = inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
        signature = dialect_operation.signature
        forward.__signature__ = signature.replace(parameters=[self_parameter, *signature.parameters.values()])
    return forward


def _reading_its_parts(method):
    """`method`, written here, answering an expression that reads what its arguments read."""

    def written(self, *args, **kwargs):
        return _made_of(self, method(self, *args, **kwargs), (args, kwargs))

    return functools.wraps(method)(written)


for _name, _method in list(vars(ConnectionDialectPassthroughMixin).items()):
    if _name.startswith("generate_") and _name != "generate_subquery_table_name" and callable(_method):
        setattr(ConnectionDialectPassthroughMixin, _name, _reading_its_parts(_method))


CONNECTION_OPERATION_NAMES = {dialect: connection for connection, dialect in DIALECT_OPERATION_NAMES.items()}

for _operation in DIALECT_OPERATIONS.values():
    if not _operation.forwarded:
        continue
    _name = CONNECTION_OPERATION_NAMES.get(_operation.name, _operation.name)
    if _name not in vars(ConnectionDialectPassthroughMixin):
        setattr(ConnectionDialectPassthroughMixin, _name, _forwarding_operation(_name, _operation))
del _operation, _name, _method


# Imported last: the query tree's package, which this import runs first, imports the
# connections, which import this module (its classes are defined by then).
from marlix.core.query_tree.sql_text import Sql, made_of as from_parts  # noqa: E402
