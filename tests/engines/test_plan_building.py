"""Building a plan runs no statement and costs the same per step however long the plan is:
conditions and column types are built once per node, not again for every later step."""

import numpy as np
import pandas
import pytest

from marlix.core.query_tree import BinaryPredicate, QueryTreeNode
from marlix.engines.duckdb.connection import MarlixDuckDBConnection

DATA = pandas.DataFrame({"a": np.arange(6, dtype="int64"), "x": [0.5, -1.0, 2.5, np.nan, 4.0, 5.5]})

CHAINS = {
    "arithmetic": lambda df: df + 1,
    "column arithmetic": lambda df: df[["x", "a"]] * 1,
    "filter": lambda df: df[df["x"] > -10],
    "missing values": lambda df: df.notna(),
    "comparison and selection": lambda df: df[["a", "x"]][(df["a"] + 1) >= 0],
}


@pytest.fixture
def counted(monkeypatch):
    """Counts of node and condition constructions, and of statements sent."""
    counts = {"nodes": 0, "conditions": 0, "statements": 0}
    node_init, condition_init, execute = QueryTreeNode.__init__, BinaryPredicate.__init__, MarlixDuckDBConnection._execute

    def counted_node(self, *args, **kwargs):
        counts["nodes"] += 1
        node_init(self, *args, **kwargs)

    def counted_condition(self, *args, **kwargs):
        counts["conditions"] += 1
        condition_init(self, *args, **kwargs)

    def counted_execute(self, query):
        counts["statements"] += 1
        return execute(self, query)

    monkeypatch.setattr(QueryTreeNode, "__init__", counted_node)
    monkeypatch.setattr(BinaryPredicate, "__init__", counted_condition)
    monkeypatch.setattr(MarlixDuckDBConnection, "_execute", counted_execute)
    return counts


def _build(engine, table, step, length, counts):
    df = engine.read(table)
    before = dict(counts)
    for _ in range(length):
        df = step(df)
        df.dtypes  # the lazy metadata a user reads along the way
    return df, {key: counts[key] - before[key] for key in counts}


@pytest.mark.parametrize("step", CHAINS.values(), ids=CHAINS.keys())
def test_building_is_linear_in_the_number_of_steps(pd, duckdb_con, counted, step):
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    table = engine.load(DATA)
    _, short = _build(engine, table, step, 10, counted)
    long_frame, long = _build(engine, table, step, 80, counted)
    assert short["statements"] == long["statements"] == 0
    for key in ("nodes", "conditions"):
        assert long[key] <= 2 * 8 * short[key], (key, short, long)
    # The long plan still answers as pandas.
    expected = DATA.copy()
    for _ in range(80):
        expected = step(expected)
    pandas.testing.assert_frame_equal(long_frame._to_pandas(), expected)


def _reassigned(df):
    df["x"] = df["x"] + 1
    return df


LONG_CHAINS = {
    "reassigned column": _reassigned,
    "filter": lambda df: df[df["x"] > -10],
    "assign": lambda df: df.assign(x=df["x"] * 1),
    "rename": lambda df: df.rename(columns={df.columns[1]: "y" if df.columns[1] == "x" else "x"}),
}


@pytest.mark.parametrize("step", LONG_CHAINS.values(), ids=LONG_CHAINS.keys())
def test_long_chains_run(pd, engine, step):
    # The SQL of a plan of many steps is generated from the tables up, not by one call into
    # each input in turn, which passed Python's recursion limit at a few hundred steps; and
    # read from named queries every so many steps, where a thousand nested subqueries passed
    # what DuckDB and PostgreSQL parse.
    df, expected = engine.read(engine.load(DATA)), DATA.copy()
    for _ in range(1000):
        df, expected = step(df), step(expected)
    pandas.testing.assert_frame_equal(df._to_pandas(), expected)


@pytest.mark.parametrize("join", ["&", "|"])
def test_a_thousand_chained_conditions(pd, engine, join):
    # A condition of a thousand comparisons joined by & (or |) one after another is one flat
    # conjunction (disjunction): built, typed and written without a call per comparison.
    def chained(frame):
        condition = frame["a"] > -1 if join == "&" else frame["a"] > 100
        for step in range(1000):
            comparison = frame["x"] != float(step + 10) if join == "&" else frame["a"] == step % 4
            condition = condition & comparison if join == "&" else condition | comparison
        return frame[condition]

    expected = chained(DATA)
    pandas.testing.assert_frame_equal(chained(engine.read(engine.load(DATA)))._to_pandas(), expected)


def test_a_chain_of_filters_is_one_where(pd, engine):
    # Each filter of a chain keeps rows of the one before by conditions over the same columns:
    # the chain is one WHERE over the rows it reads, however long, where a subquery per filter
    # cost the database (and the text) as much as the chain is long.
    def chained(frame, length):
        frame = frame[frame["x"] > -5]
        frame = frame[(frame["a"] > 3) | (frame["x"] < 1)]
        for step in range(length):
            frame = frame[frame["a"] != 100 + step]
        return frame[frame["a"] < 5]

    source = engine.read(engine.load(DATA))
    statements = {}
    for length in (3, 300):
        frame = chained(source, length)
        pandas.testing.assert_frame_equal(frame._to_pandas(), chained(DATA, length))
        statements[length] = frame._query_compiler._dataframe._query_tree.get_root().generate_sql().upper()
    assert statements[300].count("SELECT") == statements[3].count("SELECT"), statements[3]


def test_deep_plans_joined_and_read_twice(pd, engine):
    # Two deep sides of a merge, and one deep frame on both sides: the named queries of each
    # side come into one list, a query read on both sides once.
    source, expected_source = engine.read(engine.load(DATA)), DATA.copy()
    deep, expected = source, expected_source
    for step in range(150):
        deep, expected = _reassigned(deep), _reassigned(expected)
    other, expected_other = source[["a"]], expected_source[["a"]]
    for _ in range(130):
        other, expected_other = other[other["a"] > -1], expected_other[expected_other["a"] > -1]
    pandas.testing.assert_frame_equal(
        deep.merge(other, on="a")._to_pandas(), expected.merge(expected_other, on="a")
    )
    pandas.testing.assert_frame_equal(
        deep.merge(deep, on="a")._to_pandas(), expected.merge(expected, on="a")
    )


@pytest.mark.parametrize("step", LONG_CHAINS.values(), ids=LONG_CHAINS.keys())
def test_a_thousand_steps_add_as_much_text_each(pd, duckdb_con, step):
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    df, sizes = engine.read(engine.load(DATA)), {}
    for length in range(1, 1001):
        df = step(df)
        if length in (250, 1000):
            sizes[length] = len(df._query_compiler._dataframe._query_tree.get_root().generate_sql())
    assert sizes[1000] <= 4.5 * sizes[250], sizes


@pytest.mark.filterwarnings("ignore::pandas.errors.PerformanceWarning")
def test_new_columns_one_by_one_add_as_much_text_each(pd, engine):
    # Columns appended one after another are one SELECT over the rows below them, so each adds
    # its expression alone; a column that reads one appended before it (and a text literal
    # that holds such a column's name) is computed over that one.
    df, expected, sizes = engine.read(engine.load(DATA)), DATA.copy(), {}
    for step in range(160):
        for frame in (df, expected):
            if step == 80:
                frame["c80"] = frame["c79"] * 2
            elif step == 81:
                frame["c81"] = frame["x"].astype(str) + '"c80"'
            else:
                frame[f"c{step}"] = frame["x"] + step
        if step + 1 in (40, 160):
            sizes[step + 1] = len(df._query_compiler._dataframe._query_tree.get_root().generate_sql())
    assert sizes[160] <= 4.5 * sizes[40], sizes
    pandas.testing.assert_frame_equal(df._to_pandas(), expected)


def _columns_over_a_merge(frame, steps):
    """Columns of an outer merge computed from its columns, one and then two at a time."""
    for step in range(steps):
        frame[f"c{step}"] = frame["i"] + step
        frame[[f"d{step}", f"e{step}"]] = frame[[f"c{step}", "j"]] * 2
    return frame


@pytest.mark.filterwarnings("ignore::pandas.errors.PerformanceWarning")
def test_columns_computed_over_a_merge_read_it_once(pd, engine):
    # A column computed from the merge's own columns (widened by the outer join) is an
    # expression over them: aligning it with the merge on the row labels would read the
    # merge's statement once more on each side, at every step.
    left = pandas.DataFrame({"k": [1, 2, 2, 3, None], "i": [1, 2, 3, 4, 5]})
    right = pandas.DataFrame({"k": [2.0, 3.0, 4.0], "j": [7, 8, 9]})
    tables = engine.load(left), engine.load(right)

    def merged():
        return engine.read(tables[0]).merge(engine.read(tables[1]), on="k", how="outer")

    def sql_of(frame):
        return frame._query_compiler._dataframe._query_tree.get_root().generate_sql()

    joins = sql_of(merged()).upper().count(" JOIN ")
    sizes = {}
    for steps in (4, 8, 16):
        frame = _columns_over_a_merge(merged(), steps)
        sql = sql_of(frame)
        assert sql.upper().count(" JOIN ") == joins
        sizes[steps] = len(sql)
    # Each step lists the columns so far once more: a little more text each.
    assert sizes[16] - sizes[8] <= 3 * (sizes[8] - sizes[4]), sizes
    expected = _columns_over_a_merge(left.merge(right, on="k", how="outer"), 16)
    pandas.testing.assert_frame_equal(frame._to_pandas(), expected)


def test_a_chain_of_outer_merges_reads_its_first_frame_as_often_at_any_length(pd, engine):
    # An outer merge reads each input on both sides of its union: written out on each side, a
    # chain of them wrote its first frame twice as often at every merge (a statement of
    # hundreds of kilobytes for a few rows).
    first = pandas.DataFrame({"k": [1, 2, 3, 4], "x": [0.5, np.nan, 2.5, 3.5]})
    others = [pandas.DataFrame({"k": [2, 3, 3, 8], f"y{i}": [1.0, 2.0, np.nan, 4.0]}) for i in range(4)]
    tables = [engine.load(frame) for frame in [first, *others]]

    def chain(frames):
        df = frames[0]
        for other in frames[1:]:
            df = df.merge(other, on="k", how="outer")
            df = df.assign(**{f"z{len(df.columns)}": df[other.columns[-1]] + df["x"]})
        return df

    reads = {}
    for length in (1, len(others)):
        df = chain([engine.read(table) for table in tables[: length + 1]])
        reads[length] = df._query_compiler._dataframe._query_tree.get_root().generate_sql().count(engine.quote_table(tables[0]))
        pandas.testing.assert_frame_equal(df._to_pandas(), chain([first, *others[:length]]))
    assert reads[len(others)] == reads[1], reads


@pytest.mark.parametrize("how", ["left", "outer", "right"])
def test_a_chain_of_merges_asks_nothing_while_it_is_built(pd, duckdb_con, counted, how):
    # pandas places a key column by whether the merge's left frame has rows. A left merge has
    # rows exactly where its left frame has, an outer one where either frame has, a right one
    # where its right frame has: the read of the tables tells, where a probe of the whole plan
    # so far (as long as the chain) would ask again at every merge.
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    first = pandas.DataFrame({"k": [0, 1, 2, 0, 3], "x": [0.5, 1.5, 2.5, 3.5, 4.5]})
    others = [pandas.DataFrame({"k": [2, 0, 4], f"v{i}": [i + 0.5, i + 1.0, i + 2.0]}) for i in range(40)]
    tables = [engine.load(frame) for frame in [first, *others]]
    frames = [engine.read(table) for table in tables]
    before = counted["statements"]
    df, expected = frames[0], first
    for frame, other in zip(frames[1:], others):
        df, expected = df.merge(frame, on="k", how=how), expected.merge(other, on="k", how=how)
        df.columns  # the labels a user reads along the way
    assert counted["statements"] == before
    pandas.testing.assert_frame_equal(df._to_pandas(), expected)


def test_a_chain_of_inner_merges_writes_each_join_a_few_times(pd, duckdb_con, monkeypatch):
    # Each inner merge on a key both frames label alike asks whether its left frame has rows,
    # a probe of the chain so far in any order: written afresh, every merge wrote every join
    # below it again, a number of joins written with the square of the merges.
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    first = pandas.DataFrame({"k": [0, 1, 2, 0, 3], "x": [0.5, 1.5, 2.5, 3.5, 4.5]})
    others = [pandas.DataFrame({"k": [2, 0, 4, 1], f"v{i}": [i + 0.5, i + 1.0, i + 2.0, i + 3.0]}) for i in range(12)]
    tables = [engine.load(frame) for frame in [first, *others]]
    written = [0]
    original = MarlixDuckDBConnection.generate_join

    def counted(self, *args, **kwargs):
        written[0] += 1
        return original(self, *args, **kwargs)

    monkeypatch.setattr(MarlixDuckDBConnection, "generate_join", counted)
    per_length = {}
    for length in (6, 12):
        written[0] = 0
        df, expected = engine.read(tables[0]), first
        for table, other in zip(tables[1 : length + 1], others):
            df, expected = df.merge(engine.read(table), on="k"), expected.merge(other, on="k")
        assert df["x"].sum() == expected["x"].sum()
        per_length[length] = written[0]
    # Twice the merges, a little more than twice the joins written (four times, written afresh).
    assert per_length[12] <= 3 * per_length[6], per_length
    pandas.testing.assert_frame_equal(df._to_pandas(), expected)


def _new_column(df):
    df[f"c{len(df.columns)}"] = df["x"] + len(df.columns)
    return df


def _new_column_of_the_last(df):
    df[f"c{len(df.columns)}"] = df[df.columns[-1]] * 2
    return df


GENERATED_CHAINS = {
    **LONG_CHAINS,
    "new column": _new_column,
    "new column of the one before": _new_column_of_the_last,
}


def _generated_per_step(engine, monkeypatch, step, method, counted, tally):
    """What `counted`, standing in for the connection's `method` while the SQL of chains of 40
    and 160 `step`s is generated, adds to `tally[0]`, per step of each length."""
    original = getattr(MarlixDuckDBConnection, method)
    table = engine.load(DATA)
    per_step = {}
    for length in (40, 160):
        df = engine.read(table)
        for _ in range(length):
            df = step(df)
        monkeypatch.setattr(MarlixDuckDBConnection, method, counted)
        tally[0] = 0
        df._query_compiler._dataframe._query_tree.get_root().generate_sql()
        monkeypatch.setattr(MarlixDuckDBConnection, method, original)
        per_step[length] = tally[0] / length
    return per_step


@pytest.mark.filterwarnings("ignore::pandas.errors.PerformanceWarning")
@pytest.mark.parametrize("step", GENERATED_CHAINS.values(), ids=GENERATED_CHAINS.keys())
def test_generating_sql_costs_the_same_per_step(pd, duckdb_con, monkeypatch, step):
    # Counted as the calls into the dialect: each new column checked every column of the run
    # below it against every expression above, a number of calls with the cube of the steps.
    from tests.harness import DuckDBEngine

    calls = [0]
    operation = MarlixDuckDBConnection._dialect_operation

    def counted(self, name):
        calls[0] += 1
        return operation(self, name)

    per_step = _generated_per_step(DuckDBEngine(duckdb_con), monkeypatch, step, "_dialect_operation", counted, calls)
    assert per_step[160] <= 2 * per_step[40] + 1, per_step


@pytest.mark.filterwarnings("ignore::pandas.errors.PerformanceWarning")
def test_new_columns_one_by_one_pair_and_quote_as_much_per_step(pd, duckdb_con, monkeypatch):
    # Each new column paired every label of the frame with its database name again, and
    # quoted every column name of the plan again: work with the square of the steps.
    from marlix.core.dataframequerytreehelper import DBDFColumnNameMapping
    from tests.harness import DuckDBEngine

    calls = [0]

    def counting(original):
        def counted(self, *args):
            calls[0] += 1
            return original(self, *args)

        return counted

    engine = DuckDBEngine(duckdb_con)
    table = engine.load(DATA)
    monkeypatch.setattr(DBDFColumnNameMapping, "_pair", counting(DBDFColumnNameMapping._pair))
    monkeypatch.setattr(MarlixDuckDBConnection, "format_name", counting(MarlixDuckDBConnection.format_name))
    per_step = {}
    for length in (40, 160):
        df = engine.read(table)
        df["c"] = df["x"] * 2
        calls[0] = 0
        for _ in range(length):
            df = _new_column(df)
        per_step[length] = calls[0] / length
    assert per_step[160] <= 2 * per_step[40], per_step


TEXT_CHAINS = {"filter": LONG_CHAINS["filter"], "new column": _new_column}


@pytest.mark.filterwarnings("ignore::pandas.errors.PerformanceWarning")
@pytest.mark.parametrize("step", TEXT_CHAINS.values(), ids=TEXT_CHAINS.keys())
def test_generating_sql_writes_as_much_text_per_step(pd, duckdb_con, monkeypatch, step):
    # Counted as the text of the input statements the nodes embed: the statements of nodes no
    # statement reads (a filter's key, the columns of a run appended as one SELECT), each of
    # them holding the whole plan below, made the text written grow with the square of the steps.
    from tests.harness import DuckDBEngine

    written = [0]
    embed = MarlixDuckDBConnection._embed_input_statement

    def counted(self, method_name, sql):
        written[0] += len(sql)
        return embed(self, method_name, sql)

    per_step = _generated_per_step(
        DuckDBEngine(duckdb_con), monkeypatch, step, "_embed_input_statement", counted, written
    )
    assert per_step[160] <= 2 * per_step[40], per_step


def _order_width(engine, frame):
    """The widest order value (elements of an array, characters of a text) of the rows of
    `frame`'s plan in the form ordered by its joins' keys; None where joins are numbered."""
    from marlix.core.query_tree.select_nodes import sql_in_key_order

    root = frame._query_compiler._dataframe._query_tree.get_root()
    sql, in_key_order = sql_in_key_order(root)
    if not in_key_order:
        return None
    order = root._conn.format_name(root.get_order_column_name())
    return max(len(value) for (value,) in engine.fetch(f"SELECT {order} FROM ({sql}) AS rows_in_key_order"))


def test_a_chain_of_inner_merges_orders_its_rows_by_values_as_wide_as_the_chain_is_long(pd, engine):
    # An inner merge orders its rows by the first left row of their key, then their left row,
    # then their right row. Over a left input itself ordered by a merge's keys, the first left
    # row's order value written beside the row's own doubled the order value at each merge: the
    # fetch of twenty-four merges of twenty rows ran out of memory. Repeated keys in no order
    # make the groups and their first rows tell.
    first = pandas.DataFrame({"k": [3, 1, 3, 0, 2, 1, 4], "x": np.arange(7, dtype="float64")})
    others = [
        pandas.DataFrame({"k": np.roll([4, 2, 1, 3, 0, 1 if i == 2 else 5], i), f"v{i}": np.arange(6.0) + i})
        for i in range(8)
    ]
    tables = [engine.load(frame) for frame in [first, *others]]
    widths = {}
    for length in (4, 8):
        df, expected = engine.read(tables[0]), first
        for table, other in zip(tables[1 : length + 1], others):
            df, expected = df.merge(engine.read(table), on="k"), expected.merge(other, on="k")
        pandas.testing.assert_frame_equal(df._to_pandas(), expected)
        pandas.testing.assert_frame_equal(df.sort_values("x").head(4)._to_pandas(), expected.sort_values("x").head(4))
        widths[length] = _order_width(engine, df)
    if widths[4] is not None:
        # Twice the merges, about twice as wide (sixteen times, doubled at each).
        assert widths[8] <= 3 * widths[4], widths
