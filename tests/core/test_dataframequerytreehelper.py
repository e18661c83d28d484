"""Label <-> database-name mapping, name generation and label recovery."""

import hashlib

import numpy as np
import pandas
import pytest

from marlix.core import dataframequerytreehelper as helper
from marlix.core.dataframequerytreehelper import (
    DBDFColumnNameMapping,
    DFCaseFold,
    generate_dataframe_names_from_database_names,
    generate_db_column_names,
    generate_new_db_column_name,
    get_dataframe_column_names_for_pivot,
    replace_dtype_column_names,
    replace_map_with_database_columns,
    replace_multi_index_column_names,
)


def base_mapping(labels, names):
    return DBDFColumnNameMapping(labels, names, False, DFCaseFold.NO_FOLD)


def redshift_mapping(labels, names):
    return DBDFColumnNameMapping(labels, names, True, DFCaseFold.UPPER)


# --- the mapping ----------------------------------------------------------------------------

MIXED_LABELS = ["price", 5, ("a", "b"), None, "Price", 2.5, True]
MIXED_NAMES = ["C1", "C2", "C3", "C4", "C5", "C6", "C7"]


@pytest.mark.parametrize("make", [base_mapping, redshift_mapping], ids=["base", "redshift"])
def test_non_text_labels_keep_their_identity(make):
    if make is redshift_mapping:
        labels = [label for label in MIXED_LABELS if label != "Price"]
    else:
        labels = MIXED_LABELS
    names = MIXED_NAMES[: len(labels)]
    mapping = make(labels, names)
    for label, name in zip(labels, names):
        assert mapping.get_db_name_from_df_name(label) == name
        back = mapping.get_df_name_from_db_name(name)
        if isinstance(label, str) and make is redshift_mapping:
            assert back == label.upper()
        else:
            assert back == label and type(back) is type(label)
    assert mapping.get_database_names_from_dataframe_names(labels) == names


def test_base_mapping_lookups_and_fallbacks():
    mapping = base_mapping(["price", 5, "Price"], ["C1", "C2", "C3"])
    assert mapping.get_db_name_from_df_name("Price") == "C3"
    assert mapping.get_db_name_from_df_name("PRICE") == "PRICE"  # case matters, no pairing
    assert mapping.get_db_name_from_df_name(5.0) == "C2"  # pandas label equality
    assert mapping.get_db_name_from_df_name(np.int64(5)) == "C2"
    assert mapping.get_db_name_from_df_name(7) == "7"  # an unpaired number comes back as text
    assert mapping.get_df_name_from_db_name(5) == "5"
    assert mapping.get_db_name_from_df_name(("x", 1)) == ("x", 1)
    assert mapping.get_db_to_df_map() is mapping.get_db_to_df_map()
    assert mapping.get_database_names_from_dataframe_names([]) == []
    # a number finds a text label of the same text
    assert base_mapping(["5"], ["C9"]).get_db_name_from_df_name(5) == "C9"


def test_nan_label_is_found_by_any_nan():
    mapping = base_mapping([float("nan"), "a"], ["N", "A"])
    assert mapping.get_db_name_from_df_name(float("nan")) == "N"
    assert mapping.get_db_name_from_df_name(np.float32("nan")) == "N"
    assert np.isnan(mapping.get_df_name_from_db_name("N"))


def test_redshift_folding():
    mapping = redshift_mapping(["Price", 5], ["price", "C2"])
    assert mapping.get_df_name_from_db_name("PRICE") == "PRICE"
    assert mapping.get_db_name_from_df_name("PRICE") == "price"
    assert mapping.get_db_name_from_df_name("price") == "price"
    assert mapping.get_db_name_from_df_name("Other") == "other"
    assert mapping.get_df_name_from_db_name("c2") == 5


@pytest.mark.parametrize(
    "case_insensitive, fold",
    [(True, DFCaseFold.UPPER), (True, DFCaseFold.NO_FOLD), (False, DFCaseFold.UPPER), (False, DFCaseFold.LOWER)],
)
def test_labels_differing_only_in_case_are_refused_where_the_database_folds(case_insensitive, fold):
    with pytest.raises(NotImplementedError, match=r"'A' and 'a' .*\[MARLIX-100105\]$"):
        DBDFColumnNameMapping(["A", 1, "a"], ["N1", "N2", "N3"], case_insensitive, fold)


def test_labels_differing_only_in_case_keep_identity_without_folding():
    mapping = base_mapping(["A", "a"], ["N1", "N2"])
    assert mapping.get_database_names_from_dataframe_names(["a", "A"]) == ["N2", "N1"]
    assert [mapping.get_df_name_from_db_name(n) for n in ("N1", "N2")] == ["A", "a"]


def test_repeated_labels_keep_every_column_by_position():
    labels, names = ["x", "y", "x"], ["X1", "Y", "X2"]
    mapping = base_mapping(labels, names)
    assert mapping.get_database_names_from_dataframe_names(labels) == names
    assert mapping.get_db_name_from_df_name("x") == "X1"
    assert mapping.get_df_name_from_db_name("X1") == mapping.get_df_name_from_db_name("X2") == "x"
    assert replace_map_with_database_columns({"x": "int64", "y": "float64"}, mapping) == {
        "X1": "int64",
        "X2": "int64",
        "Y": "float64",
    }
    taken = mapping.take_dataframe_columns(["x", "x"])
    assert taken.get_database_names_from_dataframe_names(["x", "x"]) == ["X1", "X2"]


def test_pairing_stops_at_the_shorter_sequence_and_constructor_defaults():
    mapping = base_mapping(["a", "b", "c"], ["A1", "B1"])
    assert mapping.get_db_name_from_df_name("c") == "c"
    assert DBDFColumnNameMapping(["a"], ["A1"]).get_df_name_from_db_name("A1") == "A"


def test_take_dataframe_columns_keeps_the_fold():
    mapping = base_mapping(["price", 5, "v"], ["C1", "C2", "C3"])
    taken = mapping.take_dataframe_columns(label for label in ["v", "price"])
    assert type(taken) is DBDFColumnNameMapping
    assert taken.get_database_names_from_dataframe_names(["v", "price"]) == ["C3", "C1"]
    assert taken.get_df_name_from_db_name("C1") == "price"
    assert taken.get_db_name_from_df_name(5) == "5"


# --- database column-name generation ----------------------------------------------------------


class SanitisingConnection:
    def generate_sanitized_name(self, label):
        return "F" + hashlib.shake_256(str(label).encode("utf-8")).hexdigest(6).upper()


class LongNameConnection:
    def generate_sanitized_name(self, label):
        return "é" * 40 + str(label)  # 80+ bytes


S = SanitisingConnection().generate_sanitized_name


@pytest.mark.parametrize(
    "labels, expected",
    [
        ([], []),
        (["a", "b"], [S("a"), S("b")]),
        (["a"] * 4, [S("a"), S("a") + "_0", S("a") + "_1", S("a") + "_2"]),
        ([1, "1", "b", 1], [S(1), S(1) + "_0", S("b"), S(1) + "_1"]),
    ],
)
def test_generate_db_column_names(labels, expected):
    assert generate_db_column_names(iter(labels), SanitisingConnection()) == expected


@pytest.mark.parametrize(
    "taken, expected_suffix",
    [
        ([], ""),
        ([S("a") + "_0"], ""),
        ([S("a"), S("a") + "_0", S("a") + "_1"], "_2"),
        ([S("a"), S("a").lower() + "_0"], "_0"),
    ],
)
def test_generate_new_db_column_name(taken, expected_suffix):
    assert generate_new_db_column_name(taken, "a", SanitisingConnection()) == S("a") + expected_suffix


def test_generated_names_stay_within_the_identifier_limit():
    names = generate_db_column_names(["x"] * 12, LongNameConnection())
    assert len(set(names)) == 12
    assert all(len(name.encode("utf-8")) <= 63 for name in names)
    new = generate_new_db_column_name(names, "x", LongNameConnection())
    assert new not in names and len(new.encode("utf-8")) <= 63 and new.endswith("_11")


# --- label recovery -----------------------------------------------------------------------------


def test_recovery_exits_that_keep_names():
    new = ["a", "b"]
    assert generate_dataframe_names_from_database_names(["a", "b", "c"], ["sum"], new, [], None) is new
    empty = []
    assert generate_dataframe_names_from_database_names(["a"], "sum", empty, [], None) is empty
    mapping = base_mapping(["price", 5], ["D1", "D2"])
    assert generate_dataframe_names_from_database_names(["price", 5], "sum", ["D2", "D1"], ["D1", "D2"], mapping) == [
        5,
        "price",
    ]


def test_aggregation_lists_give_two_level_labels_as_pandas():
    frame = pandas.DataFrame({"k": [1, 1, 2], "price": [1.0, 2.0, 3.0], 5: [1, 2, 3], ("t", "u"): [4, 5, 6]})
    mapping = base_mapping(list(frame.columns), ["K", "D1", "D2", "D3"])
    operators = ["sum", np.mean]
    new_names = [f"{d}_{op}" for d in ("D1", "D2") for op in ("sum", "mean")]
    labels = generate_dataframe_names_from_database_names(
        list(frame.columns), operators, new_names, ["K", "D1", "D2"], mapping
    )
    expected = frame[["k", "price", 5]].groupby("k").agg(operators).columns.tolist()
    assert labels == expected == [("price", "sum"), ("price", "mean"), (5, "sum"), (5, "mean")]
    # a multi-level source label grows one level
    assert generate_dataframe_names_from_database_names(
        list(frame.columns), ["sum"], ["D3_sum"], [], mapping
    ) == [("t", "u", "sum")]


@pytest.mark.parametrize(
    "operators, new_name, expected",
    [
        (["sum", "cumsum"], "D_cumsum", ("x", "cumsum")),  # "sum" strips to D_cu, no label
        (["sum"], "K", "k"),  # a key column keeps its paired label
        (["sum"], "Z_sum", "Z_sum"),  # stripped name maps to no label: the name itself
        ("sum", "D_RENAMED", "x_RENAMED"),
        ("sum", "P_RENAMED", "paired"),
        ("sum", "Q_other", "Q_other"),
    ],
)
def test_recovery_cases(operators, new_name, expected):
    mapping = base_mapping(["x", "k", "paired"], ["D", "K", "P_RENAMED"])
    result = generate_dataframe_names_from_database_names(["x", "k", "paired"], operators, [new_name], [], mapping)
    assert result == [expected]


def test_recovery_with_a_case_insensitive_mapping_returns_the_folded_name():
    mapping = redshift_mapping(["x"], ["d"])
    assert generate_dataframe_names_from_database_names(["X"], "sum", ["D_RENAMED"], [], mapping) == ["d_renamed"]


# --- re-keying ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "dtypes, expected_dtype",
    [
        ([np.dtype("int64"), np.dtype("O")], object),
        ((np.dtype("int64"), np.dtype("O")), object),
        ({"F1": np.dtype("int64"), "F2": np.dtype("O")}, object),
        (pandas.Series([np.dtype("int64"), np.dtype("O")], index=["F1", "F2"]), object),
    ],
)
def test_replace_dtype_column_names(dtypes, expected_dtype):
    result = replace_dtype_column_names(dtypes, ["a", 5])
    assert result.index.tolist() == ["a", 5] and result.tolist() == [np.dtype("int64"), np.dtype("O")]
    assert result.dtype == expected_dtype


def test_replace_dtype_column_names_edges():
    assert replace_dtype_column_names([], []).dtype == object
    assert len(replace_dtype_column_names((), [])) == 0
    with pytest.raises(ValueError):
        replace_dtype_column_names([np.dtype("int64")], ["a", "b"])


def test_replace_map_with_database_columns():
    mapping = redshift_mapping(["a", "b"], ["A1", "B1"])
    for value in ([1, 2], 3, None):
        assert replace_map_with_database_columns(value, mapping) is value
    assert replace_map_with_database_columns({"a": 1, "B": 2, "New": 3}, mapping) == {"A1": 1, "B1": 2, "new": 3}


def test_replace_multi_index_column_names():
    index = pandas.MultiIndex.from_arrays([[1, 2], ["p", "q"]], names=["R1", "R2"])
    result = replace_multi_index_column_names(index, base_mapping(["when"], ["R1"]))
    assert result.names == ["when", "R2"]
    assert result.tolist() == index.tolist()


# --- pivot column names ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "db_names, values_dict, prefix_sep, db_prefix_sep, expected",
    [
        (["V_A", "V_B", "K"], {"A": "a", "B": "b"}, "_", "_", ["v_a", "v_b", "k"]),
        (["V_A", "V_B", "K"], None, "_", "_", ["v_A", "v_B", "k"]),
        (["V_C"], {"A": "a"}, "_", "_", ["v_C"]),
        (["K", "A", "B"], {"A": 1, "B": 2}, "_", "_", ["k", 1, 2]),
        (["VNoneA"], None, None, None, ["v_A"]),
        (["V_A"], None, "-", "_", ["v-A"]),
        (["V_"], None, "_", "_", ["v_"]),
        # names that only begin with the prefix are other columns
        (["V", "VX", "V-A"], None, "_", "_", ["vv", "VX", "V-A"]),
        ([], None, "_", "_", []),
    ],
)
def test_pivot_column_names(db_names, values_dict, prefix_sep, db_prefix_sep, expected):
    mapping = base_mapping(["k", "vv"], ["K", "V"])
    result = get_dataframe_column_names_for_pivot("v", "V", db_names, mapping, values_dict, prefix_sep, db_prefix_sep)
    assert result == expected


def test_dummies_labels_match_pandas_when_another_column_shares_the_prefix():
    frame = pandas.DataFrame({"c": ["a", "b"], "cc": [1, 2], 5: [3, 4]})
    mapping = base_mapping(["c", "cc", 5], ["C", "CC", "F5"])
    values_dict = {S("a"): "a", S("b"): "b"}
    db_names = ["CC", "F5", "C_" + S("a"), "C_" + S("b")]
    result = get_dataframe_column_names_for_pivot("c", "C", db_names, mapping, values_dict, "_", "_")
    assert result == pandas.get_dummies(frame, columns=["c"]).columns.tolist()
    assert get_dataframe_column_names_for_pivot(5, "F5", ["F5_A"], mapping, None, "_", "_") == ["5_A"]


# --- query-tree column helpers --------------------------------------------------------------------


class FakeRoot:
    def __init__(self, row_label_names):
        self.row_label_names = row_label_names

    def get_row_labels_column_names(self):
        return list(self.row_label_names)


class FakeQueryTree:
    def __init__(self, names, types, row_label_names=("_MARLIX_ROW_LABELS_",), renames=None):
        self.names, self.types, self.renames = names, types, renames
        self._root = FakeRoot(row_label_names)

    def get_column_names(self):
        return list(self.names)

    def get_column_types(self):
        return self.types

    def add_column_rename(self, column_renames):
        return FakeQueryTree(self.names, self.types, self._root.row_label_names, column_renames)


class FakeIndex:
    def __init__(self, mapping, column_names=("when",)):
        self.mapping = mapping
        self.column_names = list(column_names)

    def get_db_to_df_map(self):
        return self.mapping

    def copy(self, name=None, deep=False, same_column_names_in_qt_df=False):
        return FakeIndex(None if same_column_names_in_qt_df else self.mapping, self.column_names)


class FakeDateTimeIndex(FakeIndex):
    pass


class FakePositions:
    pass


class FakeFrame:
    def __init__(self, labels, names, row_labels, row_label_names=("_MARLIX_ROW_LABELS_",)):
        self._query_tree = FakeQueryTree(names, [np.dtype("int64")] * len(names), row_label_names)
        self._mapping = base_mapping(labels, names)
        self._row_labels_cache = row_labels
        self.row_counts = 0

    @property
    def index(self):
        if self._row_labels_cache is None:
            self.row_counts += 1
            self._row_labels_cache = FakePositions()
        return self._row_labels_cache

    def get_db_to_df_map(self):
        return self._mapping


@pytest.fixture(autouse=True)
def fake_index_type(monkeypatch):
    monkeypatch.setattr(helper, "_dbms_index_type", lambda: FakeIndex)


def test_column_names_and_types_from_query_tree():
    tree = FakeQueryTree(["C1", "C2", "C3"], [np.dtype("int64"), np.dtype("O"), np.dtype("float64")])
    labels, dtypes = helper.get_column_names_and_types_from_query_tree(tree, redshift_mapping(["a", 5], ["C1", "C2"]))
    assert labels == ["A", 5, "c3"]  # an unknown name falls back, folded by this mapping
    assert dtypes.index.tolist() == labels and dtypes.tolist() == tree.types
    labels, dtypes = helper.get_column_names_and_types_from_query_tree(FakeQueryTree([], []), base_mapping([], []))
    assert labels == [] and dtypes.empty


def test_rename_with_position_mapping_renames_data_columns_only():
    positions = FakePositions()
    frame = FakeFrame(["a", 5], ["C1", "C2"], positions)
    renamed = helper.get_renamed_query_tree_with_df_column_names(frame)
    assert renamed.renames == {"C1": "a", "C2": 5}
    assert frame._query_tree.renames is None
    assert helper.copy_index_with_qt_df_having_same_column_names(frame) is positions


@pytest.mark.parametrize("index_class", [FakeIndex, FakeDateTimeIndex])
def test_rename_with_database_index_renames_its_row_label_columns(index_class):
    index = index_class(base_mapping(["when"], ["R1"]))
    frame = FakeFrame(["a", 5], ["C1", "C2"], index, row_label_names=["R1", "R2"])
    renamed = helper.get_renamed_query_tree_with_df_column_names(frame)
    assert list(renamed.renames.items()) == [("C1", "a"), ("C2", 5), ("R1", "when"), ("R2", "R2")]
    copied = helper.copy_index_with_qt_df_having_same_column_names(frame)
    assert copied is not index and copied.get_db_to_df_map() is None and index.mapping is not None
    assert copied.column_names == ["when"]


def test_rename_with_unmapped_index_and_without_row_labels():
    frame = FakeFrame(["a"], ["C1"], FakeIndex(None), row_label_names=["R1"])
    assert helper.get_renamed_query_tree_with_df_column_names(frame).renames == {"C1": "a"}
    fresh = FakeFrame(["a"], ["C1"], None)
    assert helper.copy_index_with_qt_df_having_same_column_names(fresh) is None and fresh.row_counts == 0
    assert helper.get_renamed_query_tree_with_df_column_names(fresh).renames == {"C1": "a"}
    assert fresh.row_counts == 1 and isinstance(fresh._row_labels_cache, FakePositions)
