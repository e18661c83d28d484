"""The pass-through layer: what reaches the dialect, in which form, and what happens when the
dialect cannot answer."""

import re

import numpy as np
import pandas
import pytest

from marlix import _sql_testing
from marlix.core.abstract_dialect import DIALECT_OPERATIONS
from marlix.core.common import CUMULATIVE_FUNCTIONS, MAP_FUNCTION, UnionAllDataForDialect
from marlix.core.connection_dialect_mixin import (
    CONNECTION_OPERATION_NAMES,
    DIALECT_OPERATION_NAMES,
    ConnectionDialectPassthroughMixin,
)
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from tests.sqltext import assert_same_sql

I64, U64 = np.dtype("int64"), np.dtype("uint64")


class RecordingDialect:
    """Answers every operation with its own name and records how it was called."""

    def __init__(self):
        self.calls = []

    def format_name(self, name):
        return '"' + str(name).replace('"', '""') + '"'

    def format_names_list(self, names):
        return [self.format_name(n) for n in names]

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def operation(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return f"<{name}>"

        return operation


def layer_over(dialect):
    layer = ConnectionDialectPassthroughMixin()
    layer.initialize("client connection", dialect)
    return layer


MAPPING = {"format": "%Y"}
DATA = [UnionAllDataForDialect("SELECT 1", pandas.Series({"a": np.dtype("int64")}))]


@pytest.mark.parametrize(
    "call, dialect_call",
    [
        (lambda c: c.generate_select("t", ["a"]), ("generate_read_table_command", ("t", ["a"], 0), {})),
        (lambda c: c.generate_method_fill_na("ffill", None, ["a"]), ("generate_method_fill_na", ("ffill", None, ["a"], None), {})),
        (
            lambda c: c.generate_cumulative_function("F", "c", True, 3, non_numeric_col=False, expanding=True, other_col="o"),
            ("generate_window_function", ("F", "c", True, 3, False, True), {"other_col": "o", "agg_kwargs": None, "order_by": None}),
        ),
        (lambda c: c.generate_casted_columns(["a"], {}, {}), ("generate_casted_columns", (["a"], {}, {}), {})),
        (
            lambda c: c.generate_casted_columns(["a"], {}, {}, unit="s", origin="unix"),
            ("generate_casted_columns", (["a"], {}, {}), {"unit": "s", "origin": "unix"}),
        ),
        (
            lambda c: c.generate_union_all_query(
                data=DATA, column_names=["a"], row_labels_column_names=["l"], order_column_name="o", new_dtypes=None
            ),
            ("generate_union_all_query", (DATA, ["a"], ["l"], "o", None), {}),
        ),
        (lambda c: c.generate_with_cross_join_col_expr("c", kwargs=MAPPING), ("generate_with_cross_join_col_exp", ("c", MAPPING), {})),
        (lambda c: c.generate_str_rjust(["{0}", 3]), ("generate_str_rjust", (["{0}", 3],), {})),
        (
            lambda c: c.generate_new_row_labels_columns_command(["l"], ["a"], "q", {0: 1}),
            ("generate_new_row_labels_columns_command", (["l"], ["a"], "q", {0: 1}), {}),
        ),
        (lambda c: c.generate_groupby_head_predicate(["a", "b"], "o", 3), ("generate_groupby_head_predicate", ('"a","b"', '"o"', 3), {})),
        (lambda c: c.generate_groupby_tail_predicate([], "o", 1), ("generate_groupby_tail_predicate", ("", '"o"', 1), {})),
        (lambda c: c.generate_groupby_nth_predicate(["a"], 'x"y', [0]), ("generate_groupby_nth_predicate", ('"a"', '"x""y"', [0]), {})),
        (lambda c: c.timedelta_to_datetime_addend(pandas.Timedelta(1)), ("generate_timedelta_to_datetime_addend", (pandas.Timedelta(1),), {})),
        (lambda c: c.generate_bitwise_xor("a", "b", I64, U64), ("generate_bitwise_xor", ("a", "b", I64, U64), {})),
    ],
)
def test_forwarding(call, dialect_call):
    dialect = RecordingDialect()
    assert call(layer_over(dialect)) == f"<{dialect_call[0]}>"
    [(name, args, kwargs)] = dialect.calls
    assert name == dialect_call[0]
    # The dialect receives the same arguments, its own defaults filling what is not given,
    # whether they travel by position or by name.
    expected, received = as_dialect_arguments(*dialect_call), as_dialect_arguments(name, args, kwargs)
    assert received == expected
    # the very objects reach the dialect, not copies
    for key, sent in expected.items():
        if sent is MAPPING or sent is DATA:
            assert received[key] is sent


def as_dialect_arguments(name, args, kwargs):
    bound = DIALECT_OPERATIONS[name].signature.bind(*args, **kwargs)
    bound.apply_defaults()
    return dict(bound.arguments)


def test_lag_expression():
    # The layer quotes both names through the connection; the dialect writes the expression.
    dialect = RecordingDialect()
    assert layer_over(dialect).generate_lag_val_expr("c", 'o"') == "<generate_previous_row_value>"
    assert dialect.calls == [("generate_previous_row_value", ('"c"', '"o"""'), {})]
    text = layer_over(_sql_testing.SQLDialectProbe()).generate_lag_val_expr("c", 'o"')
    assert_same_sql(text, 'LAG("c", 1) OVER (ORDER BY "o""")', "postgres", "SELECT {}")


def test_subquery_table_names():
    layer = ConnectionDialectPassthroughMixin()
    names = {layer.generate_subquery_table_name() for _ in range(50)}
    assert len(names) == 50
    assert all(re.fullmatch("MARLIX_[A-Z]{10}", name) for name in names)


def test_dialect_is_read_afresh_at_every_call():
    first, second = RecordingDialect(), RecordingDialect()
    layer = layer_over(first)
    layer.generate_abs("a")
    layer._dialect = second
    layer.generate_abs("b")
    assert [c[1] for c in first.calls] == [("a",)] and [c[1] for c in second.calls] == [("b",)]
    # An operation replaced on the dialect object (a folding mode, say) is used from the next
    # call on, also by the operations that quote through the connection.
    second.format_name = lambda name: name.upper()
    assert layer.format_name("x") == "X"
    layer.generate_lag_val_expr("c", "o")
    assert second.calls[-1] == ("generate_previous_row_value", ("C", "O"), {})
    layer.generate_groupby_nth_predicate(["a"], "o", [1])
    assert second.calls[-1][1][:2] == ("A", "O")


@pytest.mark.parametrize(
    "call, operation",
    [
        (lambda c: c.generate_pct_change("a", 1), "generate_pct_change"),
        (lambda c: c.timedelta_to_datetime_addend(pandas.Timedelta("1D")), "timedelta_to_datetime_addend"),
        (lambda c: c.scalar_timestamp_for_subtraction(pandas.Timestamp(0)), "scalar_timestamp_for_subtraction"),
        (lambda c: c.generate_groupby_head_predicate(["a"], "o", 1), "generate_groupby_head_predicate"),
    ],
)
def test_an_operation_the_dialect_lacks_is_a_coded_refusal(call, operation):
    class Sparse:
        def format_name(self, name):
            return name

        def format_names_list(self, names):
            return list(names)

    with pytest.raises(NotImplementedError) as raised:
        call(layer_over(Sparse()))
    assert str(raised.value) == f"{operation}() is not implemented for Sparse yet [MARLIX-100109]"
    assert raised.value.__cause__ is None and raised.value.__suppress_context__


def test_an_unbound_layer_names_the_missing_dialect():
    with pytest.raises(AttributeError, match="_dialect"):
        ConnectionDialectPassthroughMixin().format_value(1)


def test_every_renamed_operation_is_a_forwarded_operation_of_the_list():
    assert all(DIALECT_OPERATIONS[name].forwarded for name in DIALECT_OPERATION_NAMES.values())
    assert set(DIALECT_OPERATION_NAMES) <= set(dir(ConnectionDialectPassthroughMixin))


class _Mapper:
    def get_db_name_from_df_name(self, name):
        return name


TS = pandas.Timestamp("2021-01-01")
DAY = pandas.offsets.Day(2)

# One call of every forwarding operation, in the form its callers use.
FORWARDED_CALLS = {
    "generate_sanitized_name": lambda c: c.generate_sanitized_name("a"),
    "format_name": lambda c: c.format_name("a"),
    "format_names_list": lambda c: c.format_names_list(["a"]),
    "format_name_thrice": lambda c: c.format_name_thrice("a"),
    "format_names_list_thrice": lambda c: c.format_names_list_thrice(["a"]),
    "format_value": lambda c: c.format_value("it's"),
    "format_value_by_type": lambda c: c.format_value_by_type(TS),
    "format_bytes_literal": lambda c: c.format_bytes_literal("00ff"),
    "format_name_cast_to_type": lambda c: c.format_name_cast_to_type("a", type(TS)),
    "generate_false_constant": lambda c: c.generate_false_constant(),
    "generate_map_column_expressions": lambda c: c.generate_map_column_expressions(["a"], 2),
    "generate_column_is_min_predicate": lambda c: c.generate_column_is_min_predicate("a", ["b"]),
    "generate_column_is_max_predicate": lambda c: c.generate_column_is_max_predicate("a", []),
    "generate_select": lambda c: c.generate_select("t", ["a"]),
    "generate_drop_na_columns_query": lambda c: c.generate_drop_na_columns_query("any", None, None, "i", ["a"]),
    "generate_drop_na_rows_predicate": lambda c: c.generate_drop_na_rows_predicate("all", 1, ["a"]),
    "generate_string_values_from_values": lambda c: c.generate_string_values_from_values([1, None, "x"]),
    "generate_str_rjust": lambda c: c.generate_str_rjust(["{0}", 5, " "]),
    "generate_str_rpartition": lambda c: c.generate_str_rpartition("a", ",", True),
    "generate_cumulative_function": lambda c: c.generate_cumulative_function(
        CUMULATIVE_FUNCTIONS.SUM, "a", True, None, non_numeric_col=False, expanding=False, other_col=None
    ),
    "generate_with_cross_join_col_expr": lambda c: c.generate_with_cross_join_col_expr("a", kwargs={"win_type": None}),
    "generate_downsample_function": lambda c: c.generate_downsample_function(
        col="a", offset=DAY, start_val=TS, end_val=TS, sum_interval=1.0
    ),
    "generate_downsample_index_function": lambda c: c.generate_downsample_index_function(
        col="a", offset=DAY, start_val=TS, end_val=TS
    ),
    "generate_upsample_function": lambda c: c.generate_upsample_function(
        col="a", offset=DAY, start_val=TS, end_val=TS, sum_interval=1.0, interval=2.0
    ),
    "generate_resample_bucket": lambda c: c.generate_resample_bucket('"a"', np.dtype("datetime64[ns]"), "day", 0, 7),
    "generate_resample_label": lambda c: c.generate_resample_label('"b"', np.dtype("datetime64[ns]"), "day", 0, 7),
    "generate_integer_series_query": lambda c: c.generate_integer_series_query(2, ["n"]),
    "generate_row_gt_value_predicate": lambda c: c.generate_row_gt_value_predicate("a", 1),
    "generate_row_lt_value_predicate": lambda c: c.generate_row_lt_value_predicate("a", 1),
    "generate_value_where_missing": lambda c: c.generate_value_where_missing('"a"', 0),
    "generate_time_of_day_filter": lambda c: c.generate_time_of_day_filter(
        "a", np.dtype("datetime64[ns]"), 0, 1, True, True
    ),
    "generate_cast_to_type": lambda c: c.generate_cast_to_type(col="a", cast_type="float64"),
    "generate_typed_null": lambda c: c.generate_typed_null(np.dtype("datetime64[ns]")),
    "generate_get_first_element_by_row_label_rank": lambda c: c.generate_get_first_element_by_row_label_rank(
        col="a", row_labels_column_name="l"
    ),
    "generate_replace_nan_with_0": lambda c: c.generate_replace_nan_with_0("a"),
    "generate_abs": lambda c: c.generate_abs("a"),
    "generate_round": lambda c: c.generate_round("a", 2),
    "generate_float32_round": lambda c: c.generate_float32_round("a", 2),
    "generate_clip": lambda c: c.generate_clip("a", 0, 1.5),
    "generate_isin_query_expression": lambda c: c.generate_isin_query_expression("a", "SELECT 1 AS v", "v"),
    "generate_groupby_head_predicate": lambda c: c.generate_groupby_head_predicate(["a"], "o", 2),
    "generate_groupby_tail_predicate": lambda c: c.generate_groupby_tail_predicate(["a"], "o", 2),
    "generate_groupby_nth_predicate": lambda c: c.generate_groupby_nth_predicate(["a"], "o", [0, -1]),
    "generate_casted_columns": lambda c: c.generate_casted_columns(["a"], {"a": "int64"}, {"a": "float64"}, unit="s"),
    "generate_truthy_bool_expression": lambda c: c.generate_truthy_bool_expression("a", np.dtype("int64")),
    "generate_tagged_value": lambda c: c.generate_tagged_value("a", np.dtype("datetime64[ns]")),
    "generate_finite_or_null": lambda c: c.generate_finite_or_null('"a"'),
    "generate_pair_count": lambda c: c.generate_pair_count('"a"', '"b"'),
    "generate_unnested_values": lambda c: c.generate_unnested_values(["1", "2"]),
    "generate_epoch_nanoseconds": lambda c: c.generate_epoch_nanoseconds('"a"'),
    "generate_datetime_from_epoch_nanoseconds": lambda c: c.generate_datetime_from_epoch_nanoseconds(
        '"a"', np.dtype("datetime64[ns]")
    ),
    "generate_python_text_size": lambda c: c.generate_python_text_size('"a"'),
    "generate_reassign_order_post_union_command": lambda c: c.generate_reassign_order_post_union_command(["a"], "q"),
    "generate_new_row_labels_columns_command": lambda c: c.generate_new_row_labels_columns_command(
        ["l"], ["a"], "q", {0: "x"}
    ),
    "generate_isin_collection_expression": lambda c: c.generate_isin_collection_expression("a", np.dtype("int64"), [1]),
    "generate_dataframe_isin_series": lambda c: c.generate_dataframe_isin_series("a"),
    "generate_dataframe_isin_dataframe": lambda c: c.generate_dataframe_isin_dataframe("a", np.dtype("int64"), np.dtype("float64")),
    "generate_between_time_filter_expression": lambda c: c.generate_between_time_filter_expression(
        "i", 0, 10, True, False, False, False
    ),
    "generate_row_ge_value_predicate": lambda c: c.generate_row_ge_value_predicate("a", TS),
    "generate_row_le_value_predicate": lambda c: c.generate_row_le_value_predicate("a", 1),
    "generate_row_between_inclusive_predicate": lambda c: c.generate_row_between_inclusive_predicate("a", 1, 2),
    "generate_union_all_query": lambda c: c.generate_union_all_query(
        data=DATA,
        column_names=["a"],
        row_labels_column_names=["l"],
        order_column_name="o",
        new_dtypes=pandas.Series({"a": np.dtype("int64")}),
    ),
    "generate_row_value_equals_group_by_key_predicate": lambda c: c.generate_row_value_equals_group_by_key_predicate(
        ["a"], (1,)
    ),
    "generate_row_value_not_equals_predicate": lambda c: c.generate_row_value_not_equals_predicate("a", [1, "x"]),
    "generate_pandas_query_predicate": lambda c: c.generate_pandas_query_predicate("a > 1", {}, {}, ["a"], _Mapper()),
    "generate_dates_within_offset_of_min_predicate": lambda c: c.generate_dates_within_offset_of_min_predicate("a", DAY),
    "generate_dates_within_offset_of_max_predicate": lambda c: c.generate_dates_within_offset_of_max_predicate("a", DAY),
    "generate_map_function": lambda c: c.generate_map_function(MAP_FUNCTION.COUNT, ["{0}"]),
    "generate_pandas_mask": lambda c: c.generate_pandas_mask("a > 1", "a", {"a": 0}, False),
    "generate_value_dict_fill_na": lambda c: c.generate_value_dict_fill_na("a", {"a": 0}, None, None, False),
    "generate_fill_run": lambda c: c.generate_fill_run("ffill", "a", '"o"'),
    "generate_fill_from_run": lambda c: c.generate_fill_from_run("bfill", 2, "a", "r", '"o"'),
    "generate_replace_values": lambda c: c.generate_replace_values("a", [1, None], [2, 3]),
    "generate_regex_replace_values": lambda c: c.generate_regex_replace_values("a", ["x"], ["y"]),
    "generate_choice": lambda c: c.generate_choice('"a" > 1', '"a"', "NULL"),
    "generate_is_missing": lambda c: c.generate_is_missing('"a"'),
    "generate_method_fill_na": lambda c: c.generate_method_fill_na("ffill", None, ["a"]),
    "generate_cut_expression": lambda c: c.generate_cut_expression("a", ["x", "y"], [0, 1, 2]),
    "generate_pct_change": lambda c: c.generate_pct_change("a", 1),
    "generate_diff": lambda c: c.generate_diff("a", 1),
    "generate_shift": lambda c: c.generate_shift("a", -1, 0),
    "timedelta_to_datetime_addend": lambda c: c.timedelta_to_datetime_addend(pandas.Timedelta("1D")),
    "scalar_timestamp_for_subtraction": lambda c: c.scalar_timestamp_for_subtraction(TS),
    "generate_datetime_plus_timedelta": lambda c: c.generate_datetime_plus_timedelta(datetime_sql="a", timedelta_sql="b"),
    "generate_datetime_minus_timedelta": lambda c: c.generate_datetime_minus_timedelta("a", "b"),
    "generate_datetime_minus_datetime": lambda c: c.generate_datetime_minus_datetime("a", "b"),
    "generate_equal_null_predicate": lambda c: c.generate_equal_null_predicate("a", "b"),
    "generate_equal_values_of_several_kinds": lambda c: c.generate_equal_values_of_several_kinds("a", "b"),
    "generate_bitwise_negation": lambda c: c.generate_bitwise_negation("a", I64),
    "generate_bitwise_and": lambda c: c.generate_bitwise_and("a", "b", I64, I64),
    "generate_bitwise_or": lambda c: c.generate_bitwise_or("a", "b", I64, I64),
    "generate_bitwise_xor": lambda c: c.generate_bitwise_xor("a", "b", I64, I64),
    "generate_false_if_null": lambda c: c.generate_false_if_null("a > 1"),
    "generate_rank": lambda c: c.generate_rank('"a"', "average", True, False, '"o"'),
    "generate_share_of_total": lambda c: c.generate_share_of_total('"a"'),
    "generate_integer_result": lambda c: c.generate_integer_result("FLOOR(a)"),
    "generate_uint64_result": lambda c: c.generate_uint64_result("FLOOR(a)"),
    "generate_wrapped_integer": lambda c: c.generate_wrapped_integer("a * 2", 16, True),
    "generate_float_result": lambda c: c.generate_float_result("a"),
    "generate_float32_result": lambda c: c.generate_float32_result("a"),
    "generate_string_concat": lambda c: c.generate_string_concat("a", "b"),
    "generate_division": lambda c: c.generate_division("a", "b"),
    "generate_power": lambda c: c.generate_power("a", "b"),
    "generate_floor_division": lambda c: c.generate_floor_division("a", "b"),
    "generate_modulo": lambda c: c.generate_modulo("a", "b"),
    "generate_integer_floor_division": lambda c: c.generate_integer_floor_division("a", "b"),
    "generate_integer_remainder": lambda c: c.generate_integer_remainder("a", "b"),
    "generate_square_root": lambda c: c.generate_square_root("a"),
    "generate_null_if_nan": lambda c: c.generate_null_if_nan("a / b"),
    "generate_refused_if_nan": lambda c: c.generate_refused_if_nan("a / b", "no NaN"),
    "generate_coalesce": lambda c: c.generate_coalesce(["a", "b"]),
    "generate_subselect_expression": lambda c: c.generate_subselect_expression("SELECT 1"),
    "generate_boolean_negation": lambda c: c.generate_boolean_negation("a"),
    "generate_boolean_to_integer": lambda c: c.generate_boolean_to_integer('"a"'),
    "generate_condition_as_value": lambda c: c.generate_condition_as_value('"a" > 1'),
    "generate_value_as_condition": lambda c: c.generate_value_as_condition('"a"'),
    "generate_string_repeat": lambda c: c.generate_string_repeat('"a"', "3"),
    "generate_floor_division": lambda c: c.generate_floor_division('"a"', "2"),
    "generate_modulo": lambda c: c.generate_modulo('"a"', "2"),
    "generate_truthy_value": lambda c: c.generate_truthy_value('"a"', np.dtype("int64")),
    "generate_monotonic_flag": lambda c: c.generate_monotonic_flag(True, "LAG_a", "a"),
    "generate_monotonic_answer": lambda c: c.generate_monotonic_answer("FLAG_a"),
    "generate_monotonicity_command": lambda c: c.generate_monotonicity_command(
        "a", True, "SELECT 1", "o", "o", ["l"], "r"
    ),
}


def test_the_call_table_covers_every_forwarding_operation():
    own = {"initialize", "generate_subquery_table_name", "generate_lag_val_expr"}
    forwarding = {n for n in vars(ConnectionDialectPassthroughMixin) if not n.startswith("_")} - own
    listed = {CONNECTION_OPERATION_NAMES.get(op.name, op.name) for op in DIALECT_OPERATIONS.values() if op.forwarded}
    assert forwarding == listed
    assert set(FORWARDED_CALLS) == listed


DIALECTS = [
    pytest.param(_sql_testing.AbstractDialectProbe, id="interface-probe"),
    pytest.param(_sql_testing.SQLDialectProbe, id="SQLDialect-probe"),
    pytest.param(postgres_dialect, id="postgres"),
    pytest.param(duckdb_dialect, id="duckdb"),
]


@pytest.mark.parametrize("make_dialect", DIALECTS)
@pytest.mark.parametrize("operation", sorted(FORWARDED_CALLS))
def test_the_bound_dialect_accepts_what_the_layer_hands_over(make_dialect, operation):
    """Every forwarded call reaches the C++ operation: it answers, or refuses with a coded
    error of its own; it never fails on the form of its arguments."""
    layer = layer_over(make_dialect())
    try:
        result = FORWARDED_CALLS[operation](layer)
    except Exception as error:  # a binding that refused the arguments' form raises uncoded
        assert re.search(r" \[MARLIX-[0-9a-f]{6}\]['\"]?$", str(error)), repr(error)
    else:
        assert result is None or isinstance(result, (str, list, int))
