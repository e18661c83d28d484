"""Leaves built from real sources on DuckDB and PostgreSQL through marlix's engine connections:
their SQL yields the source's rows in the order of the order column, which numbers them from 0
where the leaf says so (its order offset) and may have gaps otherwise."""

import fsspec
import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core.query_tree import CsvNode, LeafNode, ParquetNode, PdfNode, QueryTree, RawSQLLeafNode

ORDER = "_MARLIX_ROW_NUMBER_"
LABELS = "_MARLIX_ROW_LABELS_"


def rows_in_order(db, node):
    """The node's data columns in order-column order, and the order values."""
    return db.rows_in_order(node)


# The PostgreSQL engine does not load CSV files yet.
CSV_NOT_ON_POSTGRES = pytest.mark.notimpl("postgres", raises=NotImplementedError, reason="the PostgreSQL engine reads no CSV")


LOCAL_FILES = fsspec.filesystem("file")
SOURCE = pandas.DataFrame({"k": [3, 1, 2, 5], "name": ["c", "a", "b", "e"]})


def _writes_row_ids(dialect):
    """Whether the engine's dialect names its tables' own row ids."""
    try:
        dialect.generate_physical_row_id()
    except NotImplementedError:
        return False
    return True


def test_table_leaf_reads_rows_in_order_after_deletes(db):
    table = db.load(SOURCE)
    db.loader.execute(f"DELETE FROM {db.loader.quote_table(table)} WHERE {db.loader.quote('k')} = 1")
    leaf = LeafNode(table, db.conn)
    data, order = rows_in_order(db, leaf)
    tm.assert_frame_equal(data, SOURCE[SOURCE.k != 1].reset_index(drop=True), check_dtype=False)
    # The order values keep the gap a deleted row leaves; they are not taken for positions.
    assert order == sorted(order) and len(set(order)) == 3
    assert leaf.order_offset() == (0 if order == [0, 1, 2] else None)
    if _writes_row_ids(db.conn._dialect):
        # A table is read in place, ordered by the engine's own row id: nothing was copied.
        assert leaf.order_is_row_id() and leaf._materialized_table_name == table
    else:
        # Without row ids the table is read through a copy that numbers its rows.
        assert not leaf.order_is_row_id() and leaf._materialized_table_name != table
    assert leaf.get_order_column_name() == ORDER
    assert leaf.get_row_labels_column_names() == [LABELS]
    assert leaf.get_dataframe_column_names() == ["k", "name"]
    assert leaf.depends_on().extras == {"table_name": table}
    assert leaf.data_hash() == hash(leaf._materialized_table_name)


def test_table_leaf_names_repeated_sanitised_names_apart(duck):
    class Folding(type(duck.conn)):
        def generate_sanitized_name(self, name):
            return name.replace(" ", "_")

    table = duck.load(pandas.DataFrame({"x y": [1], "x_y": [2]}))
    leaf = LeafNode(table, Folding(duck.client))
    assert leaf.get_column_names() == ["x_y", "x_y_0"]
    assert leaf.get_dataframe_column_names() == ["x y", "x_y"]
    assert rows_in_order(duck, leaf)[0].values.tolist() == [[1, 2]]
    kept = LeafNode(table, Folding(duck.client), retain_table_column_names=True)
    assert kept.get_column_names() == kept.get_dataframe_column_names() == ["x y", "x_y"]


def test_raw_sql_leaf_keeps_what_it_was_given(db):
    table = db.load(SOURCE)
    k = db.quote("k")
    sql = f"SELECT {k}, {k} - 1 AS {db.quote(ORDER)}, {k} AS {db.quote(LABELS)} FROM {db.loader.quote_table(table)}"
    leaf = RawSQLLeafNode(db.conn, sql, ["k"], [np.dtype("int64")], ORDER)
    data, order = rows_in_order(db, leaf)
    assert list(data["k"]) == [1, 2, 3, 5] and order == [0, 1, 2, 4]
    assert leaf.get_dataframe_column_names() == ["k"]
    assert leaf.data_hash() == RawSQLLeafNode(db.conn, sql, [], []).data_hash()
    assert leaf.depends_on().extras == {"sql_query": sql}
    assert RawSQLLeafNode(db.conn, sql, ["k"], [np.dtype("int64")]).get_order_column_name() == ORDER


def test_frame_leaf_uploads_a_copy_and_leaves_the_caller_frame_alone(db):
    frame = pandas.DataFrame([[1, "x", 2.5], [2, "y", 3.5]], columns=[0, 0, "c"], index=[10, 20])
    before = frame.copy()
    leaf = PdfNode(db.conn, frame)
    tm.assert_frame_equal(frame, before)
    assert leaf.get_dataframe_column_names() == [0, 0, "c"]
    assert len(set(leaf.get_column_names())) == 3  # a database name each, repeated labels apart
    data, order = rows_in_order(db, leaf)
    assert data.values.tolist() == [[1, "x", 2.5], [2, "y", 3.5]]
    assert order == [0, 1]
    again = PdfNode(db.conn, frame)
    assert again.data_hash() != leaf.data_hash()
    assert again.depends_on().extras == {"table_name": again._materialized_table_name}


def write(tmp_path, text, name="data.csv"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def csv_tree(db, path, **options):
    defaults = dict(sep=",", header="infer", skipfooter=0, parse_dates=None, date_format=None, na_values=None)
    defaults.update(options)
    return QueryTree.make_tree_from_csv(db.conn, path, **defaults)


@CSV_NOT_ON_POSTGRES
def test_csv_leaf_reads_the_file_and_drops_the_footer_once(db, tmp_path):
    path = write(tmp_path, "a,b\n1,x\n2,y\n3,z\n4,w\n")
    tree = csv_tree(db, path)
    leaf = tree.get_root()
    assert isinstance(leaf, CsvNode) and leaf.get_order_column_name() == ORDER
    data, order = rows_in_order(db, leaf)
    assert data.values.tolist() == [[1, "x"], [2, "y"], [3, "z"], [4, "w"]] and order == [0, 1, 2, 3]
    assert leaf.get_column_types() == [np.dtype("int64"), np.dtype("O")]
    footer = csv_tree(db, path, skipfooter=2).get_root()
    data, order = rows_in_order(db, footer)
    assert data.values.tolist() == [[1, "x"], [2, "y"]] and order == [0, 1]
    assert footer.data_hash() != leaf.data_hash()


def test_csv_names_and_dtype_reach_the_plan(duck, tmp_path):
    path = write(tmp_path, "1,2\n3,4\n")
    tree = csv_tree(duck, path, header=None, names=["p", "q"], dtype={"q": "float64"})
    assert tree.get_dataframe_column_names() == ["p", "q"]
    assert tree.get_column_types() == [np.dtype("int64"), np.dtype("float64")]
    assert rows_in_order(duck, tree.get_root())[0].values.tolist() == [[1, 2.0], [3, 4.0]]


@CSV_NOT_ON_POSTGRES
def test_csv_malformed_line_stops_the_load_unless_skipping(db, tmp_path):
    path = write(tmp_path, "a,b\n1,x\n2,y,extra\n3,z\n")
    with pytest.raises(pandas.errors.ParserError, match="Expected 2 fields in line 3, saw 3"):
        csv_tree(db, path)
    tree = csv_tree(db, path, on_bad_lines="skip")
    assert rows_in_order(db, tree.get_root())[0].values.tolist() == [[1, "x"], [3, "z"]]


def test_csv_malformed_line_after_the_sample_stops_the_load(duck, tmp_path):
    lines = ["a,b"] + [f"{i},v" for i in range(1500)] + ["1,v,extra"]
    path = write(tmp_path, "\n".join(lines) + "\n")
    with pytest.raises(pandas.errors.ParserError, match="Expected 2 fields"):
        csv_tree(duck, path)


def test_csv_leaf_uses_the_table_name_the_load_returns(duck, tmp_path):
    class Qualifying(type(duck.conn)):
        def materialize_csv_file_as_table(self, table_name, *args):
            return super().materialize_csv_file_as_table("ds_" + table_name, *args)

    path = write(tmp_path, "a\n1\n")
    sample = pandas.read_csv(path)
    leaf = CsvNode(Qualifying(duck.client), "MARLIX_T", sample, path, ",", "infer", 0, None, None, None)
    assert leaf._table_name == "ds_MARLIX_T" and '"ds_MARLIX_T"' in leaf.generate_sql()
    assert leaf.depends_on().extras == {"table_name": "ds_MARLIX_T"}


def test_parquet_leaf_narrows_and_reorders_the_columns(duck, tmp_path):
    path = str(tmp_path / "data.parquet")
    duck.client.execute(f"COPY (SELECT 1 AS a, 'x' AS b, 2.5::DOUBLE AS c UNION ALL SELECT 2, 'y', 3.5) TO '{path}'")
    types = pandas.Series({"a": np.dtype("int64"), "b": np.dtype("O"), "c": np.dtype("float64")})
    leaf = ParquetNode(duck.conn, "MARLIX_P", ["a", "b", "c"], types, [path], ["c", "a"], {}, LOCAL_FILES)
    assert leaf.get_column_names() == leaf.get_dataframe_column_names() == ["c", "a"]
    assert leaf.get_column_types() == [np.dtype("float64"), np.dtype("int64")]
    data, order = rows_in_order(duck, leaf)
    assert data.values.tolist() == [[2.5, 1], [3.5, 2]] and order == [0, 1]
    everything = ParquetNode(duck.conn, "MARLIX_Q", ["a", "b", "c"], types, [path], None, {}, LOCAL_FILES)
    assert everything.get_column_names() == ["a", "b", "c"] and everything.get_order_column_name() == ORDER
    with pytest.raises(KeyError):
        ParquetNode(duck.conn, "MARLIX_R", ["a", "b", "c"], types, [path], ["nope"], {}, LOCAL_FILES)
    assert duck.client.execute("SELECT count(*) FROM duckdb_tables() WHERE table_name = 'MARLIX_R'").fetchone() == (0,)


def test_leaf_logs_its_sql_once(duck, caplog):
    leaf = RawSQLLeafNode(duck.conn, "SELECT 1", [], [], ORDER)
    with caplog.at_level("DEBUG", logger="marlix.core.query_tree"):
        leaf.generate_sql()
        leaf.generate_sql()
    assert [" ".join(r.getMessage().split()) for r in caplog.records] == ["RawSQLLeafNode.generate_sql SELECT 1"]


def test_parquet_factory_reads_the_schema_and_narrows_the_columns(duck, tmp_path):
    path = str(tmp_path / "data.parquet")
    duck.client.execute(f"COPY (SELECT 1 AS a, 'x' AS b, 2.5::DOUBLE AS c UNION ALL SELECT 2, 'y', 3.5) TO '{path}'")
    tree = QueryTree.make_tree_from_parquet(duck.conn, path, "auto", ["c", "a"], None, False)
    leaf = tree.get_root()
    assert isinstance(leaf, ParquetNode) and leaf._table_name.startswith("MARLIX_") and len(leaf._table_name) == 17
    assert tree.get_column_names() == ["c", "a"]
    assert [t.kind for t in tree.get_column_types()] == ["f", "i"]
    assert rows_in_order(duck, leaf)[0].values.tolist() == [[2.5, 1], [3.5, 2]]
    whole = QueryTree.make_tree_from_parquet(duck.conn, path, "auto", None, {}, False)
    assert whole.get_column_names() == ["a", "b", "c"] and whole.get_root()._hive_partitioning is False
