"""The default dialect's plain-SQL statements, run on DuckDB and PostgreSQL and compared with
what pandas gives for the same data; where an engine speaks otherwise, its own dialect's."""

import numpy as np
import pandas
import pytest

from marlix import _sql_testing
from marlix.core.common import MAP_FUNCTION
from marlix.engines.bigquery.bigquery_dialect import bigquery_dialect
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.mssql.mssql_dialect import mssql_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from marlix.engines.redshift.redshift_dialect import redshift_dialect
from marlix.engines.snowflake.snowflake_dialect import snowflake_dialect
from tests.conftest import AWKWARD_NAMES, AWKWARD_TEXTS
from tests.sql.conftest import LABELS, ORDER, create_table, query, with_order

ENGINE_DIALECTS = {"duckdb": duckdb_dialect, "postgres": postgres_dialect, "redshift": redshift_dialect,
                   "snowflake": snowflake_dialect, "mssql": mssql_dialect, "bigquery": bigquery_dialect}

# The engines whose database reads none of the default dialect's statements: their own
# dialect's run there (GoogleSQL reads a double-quoted name as a text, Redshift a backslash
# inside '...' as an escape).
OWN_DIALECTS = {"mssql": mssql_dialect, "bigquery": bigquery_dialect, "redshift": redshift_dialect}


@pytest.fixture
def dialect(engine):
    own = OWN_DIALECTS.get(engine.name)
    return own() if own else _sql_testing.SQLDialectProbe()


# Names and texts that quoting must carry unchanged.


def expected_values(series):
    return [None if pandas.isna(v) else v for v in series]


def test_awkward_names_and_values_round_trip(engine, dialect):
    frame = with_order(pandas.DataFrame({name: AWKWARD_TEXTS for name in AWKWARD_NAMES}))
    table = create_table(engine, frame, table='tab "le\'s')
    # read back through the read statement, then map every column through the identity-like
    # strip of nothing, then replace one value by another awkward text
    read = dialect.generate_read_table_command(table, AWKWARD_NAMES)
    mapped = dialect.generate_map_node_command(
        None, dialect.generate_str_strip(["{0}", ""]), AWKWARD_NAMES, AWKWARD_NAMES + [ORDER, LABELS], read
    )
    replaced = dialect.generate_replace_values_statement(
        mapped, AWKWARD_NAMES + [ORDER], AWKWARD_NAMES[0], {"O'Brien": "back\\slash 'n' {0}"}
    )
    got = query(engine, replaced + f" ORDER BY {dialect.format_name(ORDER)}")
    assert list(got.columns) == AWKWARD_NAMES + [ORDER]
    for name in AWKWARD_NAMES[1:]:
        assert list(got[name]) == AWKWARD_TEXTS
    assert list(got[AWKWARD_NAMES[0]]) == ["back\\slash 'n' {0}"] + AWKWARD_TEXTS[1:]


STRINGS = pandas.Series(["  Ab c\t", "O'Br\\ien\n", "", " \t\u3000", None, "é X", "xyz{0}"], dtype=object)


@pytest.mark.parametrize(
    "member, params, pandas_call",
    [
        (MAP_FUNCTION.COUNT, [], lambda s: s.notna().astype(int)),
        (MAP_FUNCTION.ISNA, [], lambda s: s.isna()),
        (MAP_FUNCTION.NOTNA, [], lambda s: s.notna()),
        (MAP_FUNCTION.str_lower, [], lambda s: s.str.lower()),
        (MAP_FUNCTION.str_upper, [], lambda s: s.str.upper()),
        (MAP_FUNCTION.str_len, [], lambda s: s.str.len()),
        (MAP_FUNCTION.str_strip, [None], lambda s: s.str.strip()),
        (MAP_FUNCTION.str_lstrip, [None], lambda s: s.str.lstrip()),
        (MAP_FUNCTION.str_rstrip, [None], lambda s: s.str.rstrip()),
        (MAP_FUNCTION.str_strip, ["x{0}' \n"], lambda s: s.str.strip("x{0}' \n")),
        (MAP_FUNCTION.str_lstrip, [" A"], lambda s: s.str.lstrip(" A")),
        (MAP_FUNCTION.str_rstrip, ["\\\n"], lambda s: s.str.rstrip("\\\n")),
        (MAP_FUNCTION.str_swapcase, [], lambda s: s.str.swapcase()),
        (MAP_FUNCTION.str_isspace, [], lambda s: s.str.isspace()),
        (
            MAP_FUNCTION.str_translate,
            [{97: "x", 98: None, ord("'"): '"', ord("{"): "}", ord("é"): None}],
            lambda s: s.str.translate({97: "x", 98: None, ord("'"): '"', ord("{"): "}", ord("é"): None}),
        ),
        (MAP_FUNCTION.str_translate, [{}], lambda s: s.str.translate({})),
    ],
)
def test_string_map_functions_give_pandas_results(engine, dialect, member, params, pandas_call):
    table = create_table(engine, with_order(pandas.DataFrame({"s": STRINGS, "other": 1})))
    template = dialect.generate_map_function(member, ["{0}"] + params)
    sql = dialect.generate_map_node_command(None, template, ["s"], ["s", "other", ORDER], f"SELECT * FROM {dialect.format_table_name(table)}")
    got = query(engine, sql + f" ORDER BY {dialect.format_name(ORDER)}")
    assert list(got.columns) == ["s", "other", ORDER]
    assert list(got["other"]) == [1] * len(STRINGS)
    assert list(got["s"]) == expected_values(pandas_call(STRINGS))


def mapped(engine, dialect, template, values):
    table = create_table(engine, with_order(pandas.DataFrame({"s": values})))
    sql = dialect.generate_map_node_command(None, template, ["s"], ["s", ORDER], f"SELECT * FROM {dialect.format_table_name(table)}")
    return list(query(engine, sql + f" ORDER BY {dialect.format_name(ORDER)}")["s"])


def test_swapcase_gives_pandas_result(engine, dialect):
    # Letters that swap to several (ß, ŉ, İ, ﬁ, ΐ), accented, Greek and Cyrillic ones, the
    # dotless and dotted i, the capital sharp s (whose small one swaps on to SS), title-case
    # letters that stay, the small sigmas, digits.
    values = pandas.Series(
        ["naïve CAFÉ", "straße ŉ İı iI ẞ", "ǅ ǆ Ǆ ﬁ", "Ωμέγα σς ΐ ᾳ", "Привет МИР", "1a2B_", "", None], dtype=object
    )
    template = dialect.generate_map_function(MAP_FUNCTION.str_swapcase, ["{0}"])
    assert mapped(engine, dialect, template, values) == expected_values(values.str.swapcase())


def test_swapcase_of_a_capital_sigma_is_pandas_or_refused(engine, dialect):
    # Whether a capital sigma ends a word decides its small form; a map of one character at a
    # time cannot tell, and refuses the text with its code.
    values = pandas.Series(["ΣΑΣ ΟΔΟΣ", None], dtype=object)
    template = dialect.generate_map_function(MAP_FUNCTION.str_swapcase, ["{0}"])
    if engine.name == "bigquery":
        assert mapped(engine, dialect, template, values) == expected_values(values.str.swapcase())
    else:
        with pytest.raises(Exception, match=r"capital sigma.*\[MARLIX-[0-9a-f]+\]"):
            mapped(engine, dialect, template, values)


def test_title_gives_pandas_result(engine):
    # The default text's INITCAP is not DuckDB's; each engine's own dialect writes its title case.
    dialect = ENGINE_DIALECTS[engine.name]()
    values = pandas.Series(["hello world", "they're bill's FRIENDS", None])
    table = create_table(engine, with_order(pandas.DataFrame({"s": values})))
    sql = dialect.generate_map_node_command(
        None, dialect.generate_str_title(["{0}"]), ["s"], ["s", ORDER], f"SELECT * FROM {dialect.format_table_name(table)}"
    )
    assert list(query(engine, sql + f" ORDER BY {dialect.format_name(ORDER)}")["s"]) == expected_values(values.str.title())


NUMBERS = pandas.DataFrame(
    {
        "x": [-5.0, 0.0, 0.5, 1.0, 1.5, 2.0, 3.0, np.nan, 2.5, -2.5, 0.125, 1234.5, np.inf],
        "i": [-3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
    }
)


@pytest.mark.parametrize("decimals", [0, 2, -2])
def test_round_halves_to_even_like_pandas(engine, dialect, decimals):
    table = create_table(engine, with_order(NUMBERS))
    for column in ("x", "i"):
        sql = f"SELECT {dialect.generate_round(column, decimals)} AS {dialect.format_name('r')} FROM {dialect.format_table_name(table)} ORDER BY {dialect.format_name(ORDER)}"
        assert expected_values(query(engine, sql)["r"]) == expected_values(NUMBERS[column].round(decimals))


def test_small_expressions(engine, dialect):
    flags = pandas.array([True, False, None], dtype="boolean")
    frame = with_order(pandas.DataFrame({"a": [1, None, -3], "b": [None, None, 4], "flag": flags}))
    frame = frame.astype({"a": "float64", "b": "float64"})
    table = create_table(engine, frame)
    items = [
        f"{dialect.generate_abs('a')} AS {dialect.format_name('abs_a')}",
        f"{dialect.generate_coalesce(['b', 'a'])} AS {dialect.format_name('co')}",
        f"{dialect.generate_boolean_negation('flag')} AS {dialect.format_name('neg')}",
        # A predicate selected as a value, as the dialect makes a condition one (T-SQL's is no value).
        f"{dialect.generate_condition_as_value(dialect.generate_equal_null_predicate(dialect.format_name('a'), dialect.format_name('b')))} AS {dialect.format_name('same')}",
        f"{dialect.generate_false_constant()} AS {dialect.format_name('f')}",
    ]
    got = query(engine, f"SELECT {', '.join(items)} FROM {dialect.format_table_name(table)} ORDER BY {dialect.format_name(ORDER)}")
    assert list(got["abs_a"]) == [1.0, None, 3.0]
    assert list(got["co"]) == [1.0, None, 4.0]
    assert list(got["neg"]) == [False, True, None]
    assert list(got["same"]) == [False, True, False]
    assert list(got["f"]) == [False] * 3


@pytest.mark.parametrize("include_lowest", [False, True])
@pytest.mark.parametrize(
    "bins, labels",
    [([0, 1, 2], ["A", "B"]), ([0.0, 1e-05, 1.5, np.inf], ["low", "mid", "it's high"]), ([-np.inf, 0, 2], ["neg", "pos"])],
)
def test_cut_gives_pandas_bins(engine, dialect, bins, labels, include_lowest):
    table = create_table(engine, with_order(NUMBERS))
    expression = dialect.generate_cut_expression("x", labels, bins, include_lowest=include_lowest)
    got = query(engine, f"SELECT {expression} AS {dialect.format_name('c')} FROM {dialect.format_table_name(table)} ORDER BY {dialect.format_name(ORDER)}")
    expected = pandas.cut(NUMBERS["x"], bins, labels=labels, include_lowest=include_lowest)
    assert list(got["c"]) == expected_values(expected.astype(object))


def test_get_dummies_gives_pandas_columns(engine, dialect):
    values = pandas.Series(["O'Brien", "x", None, "x", "na"], dtype=object)
    table = create_table(engine, with_order(pandas.DataFrame({"keep": range(5), "c": values})))
    unique = ["O'Brien", "x", None, "na"]
    sql = dialect.generate_get_dummies_command(
        ["keep"], "c", unique, ORDER, [LABELS], [], [], ORDER, f"SELECT * FROM {dialect.format_table_name(table)}", "c", "_"
    )
    got = query(engine, sql + f" ORDER BY {dialect.format_name(ORDER)}")
    expected = pandas.get_dummies(values, prefix="c", dummy_na=True)
    assert list(got.columns) == ["keep", ORDER, LABELS, "c_O'Brien", "c_x", "c_na", "c_na"]
    for position, name in enumerate(["c_O'Brien", "c_x", "c_nan", "c_na"]):
        assert list(got.iloc[:, 3 + position]) == list(expected[name]), name


def test_get_dummies_compares_timestamps_as_timestamps(engine, dialect):
    stamps = pandas.Series(pandas.to_datetime(["2021-03-04 05:06:07.250", "2021-03-04 05:06:07", None], format="ISO8601"))
    table = create_table(engine, with_order(pandas.DataFrame({"t": stamps})))
    sql = dialect.generate_get_dummies_command(
        [], "t", [stamps[0], stamps[1]], ORDER, [], [], [], ORDER, f"SELECT * FROM {dialect.format_table_name(table)}", "t", "="
    )
    got = query(engine, sql + f" ORDER BY {dialect.format_name(ORDER)}")
    assert list(got.columns) == [ORDER, "t=2021-03-04 05:06:07", "t=2021-03-04 05:06:07"]
    assert list(got.iloc[:, 1]) == [True, False, False]
    assert list(got.iloc[:, 2]) == [False, True, False]


def test_union_reordering_numbers_rows_by_input_then_order(engine, dialect):
    frame = pandas.DataFrame({"a": [10, 11, 12, 20, 21, 22], ORDER: [0, 1, 2, 0, 1, 2], "_TABLE_ORDER_": [0, 0, 0, 1, 1, 1]})
    table = create_table(engine, frame.iloc[::-1])
    sql = dialect.generate_reassign_order_post_union_command(["a"], f"SELECT * FROM {dialect.format_table_name(table)}")
    got = query(engine, sql + f" ORDER BY {dialect.format_name(ORDER)}")
    assert list(got.columns) == [LABELS, ORDER, "a"]
    assert got.values.tolist() == [[0, 0, 10], [1, 1, 11], [2, 2, 12], [0, 3, 20], [1, 4, 21], [2, 5, 22]]


@pytest.mark.parametrize("positions", [[0], [-1], [0, -1], [2, 0], [1, 1], [-3, 0, -1], []])
def test_nth_keeps_pandas_positions(engine, positions):
    dialect = ENGINE_DIALECTS[engine.name]()
    frame = pandas.DataFrame({"g": ["a", "b", "a", "a", "b", "a", "c"], "v": range(7)})
    table = create_table(engine, with_order(frame))
    clause = dialect.generate_groupby_nth_predicate(
        dialect.format_name("g"), dialect.format_name(ORDER), positions, source=table
    )
    got = query(engine, f"SELECT v FROM {dialect.format_table_name(table)} {clause} ORDER BY v")
    assert list(got["v"]) == sorted(frame.groupby("g").nth(positions)["v"])


def test_read_table_skips_footer_and_adds_bookkeeping(engine, dialect):
    table = create_table(engine, pandas.DataFrame({"a": [5, 6, 7, 8], ORDER: [0, 1, 2, 3], LABELS: [0, 1, 2, 3]}))
    assert query(engine, dialect.generate_read_table_command(table, skipfooter=1))["a"].tolist() == [5, 6, 7]
    got = query(engine, dialect.generate_read_table_command(table, ["a"], 2) + f" ORDER BY {dialect.format_name(ORDER)}")
    assert got.values.tolist() == [[5, 0, 0], [6, 1, 1]]
    assert list(got.columns) == ["a", ORDER, LABELS]
    got = query(engine, dialect.generate_read_table_command(table, [LABELS, "a", ORDER]))
    assert list(got.columns) == [LABELS, "a", ORDER]


def test_replace_keeps_unmapped_values_and_replaces_missing_ones(engine, dialect):
    frame = with_order(pandas.DataFrame({"x": ["a", "b", None, "c"], "y": [1, 2, 3, 4]}))
    table = create_table(engine, frame)
    sql = dialect.generate_replace_values_statement(
        f"SELECT * FROM {dialect.format_table_name(table)}", ["x", "y", ORDER], "x", {"a": "A", None: "missing", "c": "it's"}
    )
    got = query(engine, sql + f" ORDER BY {dialect.format_name(ORDER)}")
    assert list(got.columns) == ["x", "y", ORDER]
    assert list(got["x"]) == expected_values(frame["x"].replace({"a": "A", None: "missing", "c": "it's"}))
    unchanged = dialect.generate_replace_values_statement(f"SELECT * FROM {dialect.format_table_name(table)}", ["y", "x"], "x", None)
    assert list(query(engine, unchanged).columns) == ["y", "x"]


def test_reorder_and_unique_values(engine, dialect):
    table = create_table(engine, with_order(pandas.DataFrame({"a": [1, 2, 2, None], "b": list("wxyz")})))
    reordered = dialect.generate_reorder_columns_statement(f"SELECT * FROM {dialect.format_table_name(table)}", ["b", ORDER, "a"])
    assert list(query(engine, reordered).columns) == ["b", ORDER, "a"]
    unique = dialect.generate_get_unique_values(f"SELECT * FROM {dialect.format_table_name(table)}", "a")
    assert sorted(query(engine, unique)["a"], key=lambda v: (v is None, v)) == [1.0, 2.0, None]


@pytest.mark.parametrize("values", [[1, 2, 2, 5], [5, 3, 3, 1], [1, 3, 2], [3, 1, 2], [7]])
@pytest.mark.parametrize("increasing", [True, False, None, 0, 1])
def test_monotonic_flags_combine_to_pandas_answer(engine, dialect, values, increasing):
    table = create_table(engine, with_order(pandas.DataFrame({"v": pandas.Series(values, dtype="float64")})))
    v, lag = dialect.format_name("v"), dialect.format_name("lag")
    lagged = f"SELECT {v}, LAG({v}, 1) OVER (ORDER BY {dialect.format_name(ORDER)}) AS {lag} FROM {dialect.format_table_name(table)}"
    flag = dialect.generate_monotonic_intermediate(increasing, "lag", "v")
    flags = query(engine, f"SELECT {flag} AS {dialect.format_name('f')} FROM ({lagged}) AS t")["f"]
    series = pandas.Series(values, dtype="float64")
    expected = series.is_monotonic_increasing if increasing else series.is_monotonic_decreasing
    assert all(flags) == expected


def test_temp_table_with_row_ids_keeps_a_query_order(engine, dialect):
    table = create_table(engine, pandas.DataFrame({"a": [3, 1, 2, 5, 4]}))
    first, second = engine.temp_table_name("copy_of_it"), engine.temp_table_name("copy_of_table")
    statement = dialect.generate_create_temp_table_with_rowid_command(
        first, f"SELECT a FROM {dialect.format_table_name(table)} ORDER BY a DESC"
    )
    engine.run(statement)
    got = query(engine, f"SELECT a, {dialect.format_name(ORDER)} FROM {first} ORDER BY {dialect.format_name(ORDER)}")
    assert got.values.tolist() == [[5, 0], [4, 1], [3, 2], [2, 3], [1, 4]]
    engine.run(dialect.generate_create_temp_table_with_rowid_command(second, table))
    got = query(engine, f"SELECT {dialect.format_name(ORDER)} FROM {second} ORDER BY 1")
    assert list(got[ORDER]) == [0, 1, 2, 3, 4]


STAMPS = pandas.DataFrame({"t": pandas.date_range("2021-01-01", periods=5, freq="D"), "n": [1, 2, 3, 4, 5]})


@pytest.mark.parametrize(
    "column, build, pandas_filter",
    [
        ("t", lambda d: d.generate_row_ge_value_predicate("t", pandas.Timestamp("2021-01-03")), lambda f: f.t >= "2021-01-03"),
        ("t", lambda d: d.generate_row_le_value_predicate("t", pandas.Timestamp("2021-01-02")), lambda f: f.t <= "2021-01-02"),
        (
            "t",
            lambda d: d.generate_row_between_inclusive_predicate(
                "t", pandas.Timestamp("2021-01-02"), pandas.Timestamp("2021-01-04")
            ),
            lambda f: (f.t >= "2021-01-02") & (f.t <= "2021-01-04"),
        ),
        ("n", lambda d: d.generate_row_between_inclusive_predicate("n", 2, 3.5), lambda f: (f.n >= 2) & (f.n <= 3.5)),
        ("n", lambda d: d.generate_row_ge_value_predicate("n", 4), lambda f: f.n >= 4),
    ],
)
def test_row_predicates_keep_pandas_rows(engine, dialect, column, build, pandas_filter):
    table = create_table(engine, with_order(STAMPS))
    got = query(engine, f"SELECT n FROM {dialect.format_table_name(table)} {build(dialect)} ORDER BY n")
    assert list(got["n"]) == list(STAMPS[pandas_filter(STAMPS)]["n"])


def test_timestamp_to_date(engine, dialect):
    sql = "SELECT " + dialect.generate_pandas_timestamp_to_date(pandas.Timestamp("2021-03-04 23:59:59")) + " AS " + dialect.format_name("d")
    assert str(query(engine, sql)["d"][0]) == "2021-03-04"
