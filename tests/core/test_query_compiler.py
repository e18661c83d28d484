"""The query compiler: its class, labels, conversions, refusal path and operator tables."""

import functools
import inspect
import warnings

import numpy as np
import pandas
import pytest
from modin.core.storage_formats.base.query_compiler import BaseQueryCompiler

from marlix.core import common
from marlix.core.common import groupby_func_str_to_enum
from marlix.core.dataframe import DBMSDataframe, TransposedDBMSDataframe
from marlix.core.index import DBMSIndex, DBMSPositionMapping
from marlix.core.query_compiler import (
    DBMSQueryCompiler,
    _binary_op,
    _TzConvertOrLocalize,
    _unnamed_column_,
)
from marlix.core.query_compiler.modin_refusals import _ROUTING_MEMBERS

REFUSAL = r"has not been implemented yet \[MARLIX-10003b\]"


@pytest.fixture
def compiler_over(tree_of):
    """A query compiler over a frame of `data` on DuckDB."""

    def make(data, labels=None, **kwargs):
        tree = tree_of(data)
        return DBMSQueryCompiler(DBMSDataframe(tree, labels if labels is not None else tree.get_column_names(), **kwargs))

    return make


class RecordingFrame:
    """A lazy frame that records what the query compiler asks of it. It stands in where a test
    checks which frame operation the compiler chooses and with which arguments, for operations
    whose frame side is not built yet or whose SQL other tests check (group-by, binary operators,
    label assignment), and where the compiler must not touch the frame at all (refusals)."""

    def __init__(self, columns=("a", "b"), n_rows=3, calls=None):
        self.columns = pandas.Index(columns)
        self.dtypes = pandas.Series([np.dtype("int64")] * len(self.columns), index=self.columns, dtype=object)
        self.index = DBMSPositionMapping(pandas.RangeIndex(n_rows))
        self.calls = calls if calls is not None else []

    def _record(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))
        return RecordingFrame(self.columns, len(self.index), self.calls)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return functools.partial(self._record, name)


# --- the class ----------------------------------------------------------------------------------


def test_class_is_a_concrete_lazy_modin_query_compiler():
    assert issubclass(DBMSQueryCompiler, BaseQueryCompiler)
    assert DBMSQueryCompiler.lazy_execution is True and DBMSQueryCompiler.__abstractmethods__ == frozenset()
    qc = DBMSQueryCompiler(RecordingFrame())
    assert qc.lazy_execution is True and qc.finalize() is None and qc.free() is None
    assert qc._modin_frame.has_materialized_dtypes


def test_mixin_members_are_entered_into_the_class_for_modin_call_logging():
    from marlix.core.query_compiler.binary_operators import BinaryOperatorsMixin
    from marlix.core.query_compiler.conversion import ConversionMixin

    # Modin's logging wraps each member (and, for most, the guard of bytes, decimals and dates).
    assert vars(DBMSQueryCompiler)["to_pandas"].__wrapped__ is ConversionMixin.to_pandas
    assert inspect.unwrap(vars(DBMSQueryCompiler)["rsub"]) is BinaryOperatorsMixin.rsub
    assert isinstance(vars(DBMSQueryCompiler)["from_pandas"], classmethod)


def test_every_modin_default_is_ours_or_refused():
    """No path of Modin's base class computes in pandas: each member is either written by
    this engine, a pure routing member, or refuses with the member's own name."""
    qc = DBMSQueryCompiler(RecordingFrame())
    refused = []
    for name, member in vars(BaseQueryCompiler).items():
        if not inspect.isfunction(member) or name in _ROUTING_MEMBERS or name.startswith("_BaseQueryCompiler__"):
            continue
        ours = getattr(DBMSQueryCompiler, name)
        assert ours is not member, name
        if getattr(ours, "__module__", "").endswith("modin_refusals"):
            refused.append(name)
            with pytest.raises(NotImplementedError, match=rf"The pandas function [\w.]+ {REFUSAL}"):
                getattr(qc, name)(1, 2, key=3)
    assert {"dataframe_to_dict", "searchsorted", "repartition"} <= set(
        refused
    )


@pytest.mark.parametrize(
    "member, pandas_call",
    [("dataframe_to_dict", "DataFrame.to_dict"), ("series_to_dict", "Series.to_dict"),
     ("dt_normalize", "Series.dt.normalize"), ("str_normalize", "Series.str.normalize"),
     ("groupby_shift", "DataFrameGroupBy.shift"), ("searchsorted", "searchsorted")],
)  # fmt: skip
def test_a_member_asked_directly_is_named_as_the_pandas_call(member, pandas_call):
    with pytest.raises(NotImplementedError) as raised:
        getattr(DBMSQueryCompiler(RecordingFrame()), member)()
    assert str(raised.value) == f"The pandas function {pandas_call} has not been implemented yet [MARLIX-10003b]"


def test_default_to_pandas_refuses_and_names_the_function():
    qc = DBMSQueryCompiler(RecordingFrame())
    with pytest.raises(NotImplementedError, match=f"The pandas function DataFrame.to_dict {REFUSAL}"):
        qc.default_to_pandas(pandas.DataFrame.to_dict, 1, orient="list")
    partial = functools.partial(max)
    with pytest.raises(NotImplementedError) as raised:
        qc.default_to_pandas(partial)
    assert str(raised.value) == f"The pandas function {partial} has not been implemented yet [MARLIX-10003b]"
    assert qc._dataframe.calls == []


@pytest.mark.parametrize(
    "method, code, message",
    [
        ("from_pandas", "10003a", "Cannot create a query compiler from pandas"),
        ("from_arrow", "100068", "Creating modin.pandas objects from Arrow objects is not supported yet"),
        ("from_dataframe", "10006a", "Creating modin.pandas objects from the dataframe exchange protocol is not supported yet"),
    ],
)  # fmt: skip
def test_construction_from_local_data_is_refused(method, code, message):
    for receiver in (DBMSQueryCompiler, DBMSQueryCompiler(RecordingFrame())):
        with pytest.raises(NotImplementedError) as raised:
            getattr(receiver, method)(pandas.DataFrame({"a": [1]}), None)
        assert str(raised.value) == f"{message} [MARLIX-{code}]"


def test_module_constants():
    assert [(m.name, m.value) for m in _TzConvertOrLocalize] == [("CONVERT", 1), ("LOCALIZE", 2)]
    assert _unnamed_column_ == "__REDUCED__" != common.__MARLIX_REDUCED_COLUMN_NAME__


# --- labels -------------------------------------------------------------------------------------------


def test_labels_and_dtypes_read_through_to_the_frame(compiler_over):
    qc = compiler_over({"a": [1, 2], "b": ["x", "y"]})
    assert list(qc.columns) == ["a", "b"] and list(qc.dtypes) == [np.dtype("int64"), np.dtype("O")]
    assert list(qc.index.position_map) == [0, 1]
    assert qc.columns is qc.columns and qc.index is qc.index
    for name in ("dtypes", "debug_vis"):
        with pytest.raises(AttributeError):
            setattr(qc, name, None)
    for name in ("columns", "index", "dtypes"):
        with pytest.raises(AttributeError):
            delattr(qc, name)


def test_assigning_labels_builds_a_new_frame():
    frame = RecordingFrame()
    qc = DBMSQueryCompiler(frame)
    qc.columns = ["x", "y"]
    assert frame.calls[-1] == ("rename", (), {"new_col_labels": ["x", "y"]})
    assert qc._dataframe is not frame
    new_index = pandas.Index(["p", "q", "r"])
    qc.index = new_index
    assert frame.calls[-1] == ("rename", (), {"new_row_labels": new_index})


@pytest.mark.parametrize(
    "attribute, value, code, expected",
    [
        ("columns", ["x"], "400009", "Length mismatch: Expected axis has 2 elements, new values have 1 elements"),
        ("index", [1, 2], "40000a", "Length mismatch: Expected axis has 3 elements, new values have 2 elements"),
        ("index", DBMSPositionMapping(pandas.RangeIndex(2)), "40000a", "Length mismatch: Expected axis has 3 elements, new values have 2 elements"),
        ("index", DBMSPositionMapping(pandas.RangeIndex(3)), "100039", "Cannot set index to a DBMSPositionMapping yet"),
        ("index", DBMSIndex(["a"], [np.int64], 3), "100038", "Marlix Internal Error: cannot set index to a DBMSIndex with the same name as a column yet"),
    ],
)  # fmt: skip
def test_refused_label_assignments_leave_the_compiler_unchanged(attribute, value, code, expected):
    frame = RecordingFrame()
    qc = DBMSQueryCompiler(frame)
    with pytest.raises((ValueError, NotImplementedError)) as raised:
        setattr(qc, attribute, value)
    assert str(raised.value) == f"{expected} [MARLIX-{code}]"
    assert qc._dataframe is frame and frame.calls == []


# --- conversion ----------------------------------------------------------------------------------------

WARNING = (
    "Switching away from database execution mode. A limited sample of {0} rows was loaded into memory for local"
    " execution. To change this limit, run marlix.configure(row_transfer_limit=X) with a different value."
    " {0} of {1} rows were fetched; the others are left out. configure replaces every setting: pass again the"
    " settings made before (default_connection among them)."
)


@pytest.mark.parametrize("limit, n_rows, kept, warned", [(3, 3, 3, False), (3, 4, 3, True), (0, 2, 0, True)])
def test_to_pandas_keeps_at_most_the_limit_and_warns(compiler_over, row_limit, limit, n_rows, kept, warned):
    row_limit(limit)
    qc = compiler_over({"a": list(range(n_rows)), "b": ["x"] * n_rows})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = qc.to_pandas()
    assert list(result["a"]) == list(range(kept)) and list(result.columns) == ["a", "b"]
    assert [str(w.message) for w in caught] == ([WARNING.format(limit, n_rows)] if warned else [])

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(qc.to_pandas(ignore_warning="yes")) == min(n_rows, limit + 1)


def test_computations_in_memory_refuse_rows_past_the_limit(compiler_over, row_limit):
    row_limit(2)
    qc = compiler_over({"a": [1, 2, 3, 4]})
    for convert in (lambda: qc.to_numpy(dtype="float64"), qc.to_list):
        with pytest.raises(NotImplementedError, match=r"row transfer limit.*default_connection.*\[MARLIX-10015e\]"):
            convert()
    row_limit(4)
    assert qc.to_numpy(dtype="float64").tolist() == [[1.0], [2.0], [3.0], [4.0]] and qc.to_list() == [1, 2, 3, 4]


@pytest.mark.parametrize("name, expected", [("_MARLIX_IDX_COL_NAME_", None), ("kept", "kept"), (None, None)])
def test_to_pandas_clears_the_unnamed_index_name(tree_of, row_limit, name, expected):
    tree = tree_of({"a": [1]}, row_labels={"k": ["x"]})
    frame = DBMSDataframe(tree, ["a"], new_row_labels=DBMSIndex(["k"], [object], 1))
    frame._row_labels_cache._marlix_set_pandas_index_names([name])
    qc = DBMSQueryCompiler(frame)
    assert qc.to_pandas().index.name == expected
    assert qc.to_pandas(ignore_warning=True).index.name == expected


def test_to_pandas_reraises_a_failure_and_prints_nothing(row_limit, capsys):
    class Failing(RecordingFrame):
        def to_pandas(self, enforce_row_limit=True):
            raise RuntimeError("the database went away")

    with pytest.raises(RuntimeError, match="the database went away"):
        DBMSQueryCompiler(Failing()).to_pandas()
    assert capsys.readouterr() == ("", "")


def test_transposed_view_is_counted_and_cut_as_transposed(compiler_over, row_limit):
    row_limit(1)
    qc = compiler_over({"a": [1, 2, 3], "b": [4, 5, 6]})
    transposed = qc.transpose()
    assert isinstance(transposed._dataframe, TransposedDBMSDataframe)
    # The frame's rows are the view's columns, which a cut would leave out without a word.
    with pytest.raises(NotImplementedError, match=r"^Transposing needs every row .*\[MARLIX-10015e\]$"):
        transposed.to_pandas()
    with pytest.warns(UserWarning, match="1 of 2 rows were fetched"):
        result = compiler_over({"a": [1], "b": [4]}).transpose().to_pandas()
    assert list(result.index) == ["a"] and list(result.columns) == [0]
    assert transposed.transpose()._dataframe is qc._dataframe
    # A copy shares the plan; its row labels are its own, to be renamed in place.
    copied = qc.copy()
    assert copied._dataframe._query_tree is qc._dataframe._query_tree and copied is not qc
    assert copied.index is not qc.index


@pytest.mark.parametrize("index, resets", [(True, True), (1, True), (False, False), (None, False), (0, False)])
def test_to_csv_writes_the_index_only_when_asked(index, resets):
    frame = RecordingFrame()
    qc = DBMSQueryCompiler(frame)
    qc.reset_index = lambda: DBMSQueryCompiler(frame._record("reset_frame"))
    qc.to_csv(path_or_buf="p", index=index)
    assert [c[0] for c in frame.calls] == (["reset_frame", "to_csv"] if resets else ["to_csv"])
    # The unnamed row labels head an empty field.
    header = {"header": ["", "a", "b"]} if resets else {}
    assert frame.calls[-1][2] == {"path_or_buf": "p", "index": index, **header}


def test_to_sql_hands_the_export_to_the_frame():
    frame = RecordingFrame()
    DBMSQueryCompiler(frame).to_sql("t", if_exists="replace", index=False)
    assert frame.calls == [("to_sql", ("t",), {"if_exists": "replace", "index": False})]


def test_to_dataframe_goes_through_to_pandas(compiler_over, row_limit):
    interchange = compiler_over({"a": [1, 2]}).to_dataframe(True, False)
    assert interchange.num_rows() == 2


# --- binary operators ---------------------------------------------------------------------------------

OPERATOR_TABLE = [
    ("_equal_null", "equal_null", False), ("eq", "==", False), ("lt", "<", False), ("le", "<=", False),
    ("gt", ">", False), ("ge", ">=", False), ("ne", "!=", False), ("__and__", "&", False),
    ("__rand__", "&", False), ("__or__", "|", False), ("__ror__", "|", False), ("__xor__", "^", False),
    ("__rxor__", "^", False), ("add", "+", False), ("radd", "+", True), ("truediv", "/", False),
    ("rtruediv", "/", True), ("floordiv", "//", False), ("rfloordiv", "//", True), ("mod", "%", False),
    ("rmod", "%", True), ("sub", "-", False), ("rsub", "-", True), ("mul", "*", False), ("rmul", "*", False),
    ("pow", "**", False), ("rpow", "**", True),
]  # fmt: skip


@pytest.mark.parametrize("name, infix, self_on_right", OPERATOR_TABLE)
def test_operator_table_with_a_scalar(name, infix, self_on_right):
    frame = RecordingFrame()
    method = getattr(DBMSQueryCompiler, name)
    assert method.__name__ == "op"
    result = method(DBMSQueryCompiler(frame), 2, broadcast=True)
    assert frame.calls == [("binary_op_with_scalar", (infix, 2, self_on_right), {})]
    assert isinstance(result, DBMSQueryCompiler) and result._dataframe is not frame


@pytest.mark.parametrize("name, infix, self_on_right", OPERATOR_TABLE)
def test_operator_table_between_frames(name, infix, self_on_right):
    """A reflected operator keeps the frames in place and puts the other operand first."""
    calls = []
    left, right = RecordingFrame(calls=calls), RecordingFrame(calls=calls)
    left.label, right.label = "left", "right"
    getattr(DBMSQueryCompiler(left), name)(DBMSQueryCompiler(right), axis=1, sort_columns=False)
    (called, args, kwargs), = calls
    assert called == "binary_op" and args[0] == infix and args[1].label == "right"
    assert kwargs == {"reflected": self_on_right, "fill_value": None, "right_for_every_column": False}


@pytest.mark.parametrize(
    "operands, kwargs, every_column",
    [
        (("a", "b"), {"axis": 1}, False),  # two frames: columns paired by label
        (("a",), {"axis": 0, "broadcast": True}, True),  # a series along the rows meets every column
        (("a",), {"axis": 0}, False),  # frames of two columns and of one are frames
    ],
)
def test_which_columns_an_operation_between_frames_pairs(operands, kwargs, every_column):
    frame = RecordingFrame()
    DBMSQueryCompiler(frame).add(DBMSQueryCompiler(RecordingFrame(operands)), **kwargs)
    assert frame.calls[0][2]["right_for_every_column"] is every_column


def test_two_series_pair_their_one_columns():
    frame = RecordingFrame(("x",))
    DBMSQueryCompiler(frame).sub(DBMSQueryCompiler(RecordingFrame(("y",))), axis=0)
    assert frame.calls[0][2]["right_for_every_column"] is True


@pytest.mark.parametrize(
    "kwargs",
    [{"level": 1}, {"unknown": True}, {"fill_value": [1]}, {"axis": 1, "broadcast": True}, {"fill_value": 1, "broadcast": True}],
)
def test_operator_options_not_carried_out_are_refused_first(kwargs):
    frame = RecordingFrame()
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011a\]$"):
        DBMSQueryCompiler(frame).add(DBMSQueryCompiler(RecordingFrame(("a",))), **kwargs)
    assert frame.calls == []


def test_a_fill_value_fills_the_frame_before_a_scalar():
    frame = RecordingFrame()
    DBMSQueryCompiler(frame).add(1, fill_value=0)
    assert [call[:2] for call in frame.calls] == [("_filled_with", (0,)), ("binary_op_with_scalar", ("+", 1, False))]


def test_binary_operator_special_operands():
    frame = RecordingFrame()
    DBMSQueryCompiler(frame).eq(None)
    assert frame.calls == [("binary_op_with_scalar", ("==", None, False), {})]
    # A list along the rows is refused before the frame is asked; along the columns each column
    # gets its own value.
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011a\]$"):
        DBMSQueryCompiler(frame).add([1, 2])
    assert len(frame.calls) == 1
    DBMSQueryCompiler(frame).add([1, 2], axis=1)
    assert frame.calls[-1] == ("binary_op_with_scalar", ("+", [1, 2], False), {"per_column": True})
    # the factory's defaults
    _binary_op("+")(DBMSQueryCompiler(frame), 1)
    assert frame.calls[-1][1] == ("+", 1, False)


# --- group-by registration --------------------------------------------------------------------------

GROUPBY_TABLE = [
    "mean", "median", "count", "max", "min", "sum", "prod", "all", "any", "std", "var", "skew", "unique",
    "nunique", "size", "sem", "cummax", "cummin", "cumsum", "cumprod", "cumcount", "first", "last", "head",
    "tail", "nth", "ngroup", "get_group", "pct_change", "corr", "cov", "diff", "quantile",
]  # fmt: skip
REDUCTIONS = {"mean", "median", "count", "max", "min", "sum", "prod", "all", "any", "std", "var", "skew",
              "unique", "nunique", "size", "sem", "first", "last", "corr", "cov", "quantile"}  # fmt: skip
ROW_SELECTIONS = {"head", "tail", "nth", "get_group"}


class GroupingCompiler(DBMSQueryCompiler):
    """Groups with a fixed key column "k" and records the key parameters."""

    graft = False

    def _groupby_clean_by(self, by, drop=True):
        return self, common.ByParams({RecordingFrame(("k",)): {"graft_predicates": self.graft}})

    def getitem_column_array(self, key, numeric=False, ignore_order=False):
        self._dataframe.calls.append(("getitem_column_array", (list(key),), {}))
        return self

    def _differences_typed(self, grouped, periods):
        # The dtypes of differences depend on the rows, which the engine tests check.
        return self


def test_groupby_table_is_complete():
    for func in GROUPBY_TABLE:
        assert callable(getattr(DBMSQueryCompiler, f"groupby_{func}"))
    assert not hasattr(DBMSQueryCompiler, "groupby_noop") and not hasattr(DBMSQueryCompiler, "groupby_asfreq")
    # The table holds every group-by function the compiler answers through the operator table;
    # idxmax and idxmin have methods of their own.
    answered = {func for func in groupby_func_str_to_enum if hasattr(DBMSQueryCompiler, f"groupby_{func}")}
    assert answered - {"idxmax", "idxmin"} == set(GROUPBY_TABLE)


# The functions whose options are checked and carried out; the others are refused.
GROUPBY_BUILT = [
    "mean", "median", "count", "max", "min", "sum", "prod", "all", "any", "std", "var", "nunique", "size", "sem",
    "cummax", "cummin", "cumsum", "cumcount", "first", "last", "head", "tail", "ngroup", "quantile", "skew",
    "cumprod", "diff",
]  # fmt: skip
# Built, but reading their arguments or the frame's dtypes first: checked end to end.
GROUPBY_BUILT_WITH_ARGUMENTS = ["unique", "pct_change", "nth", "get_group", "corr", "cov"]


@pytest.mark.parametrize("func", GROUPBY_BUILT)
@pytest.mark.parametrize("as_index, graft", [(True, False), (False, False), (False, True)])
def test_groupby_method_passes_its_operator_and_shapes_the_result(func, as_index, graft):
    frame = RecordingFrame(("k", "a", "b"))
    qc = GroupingCompiler(frame)
    qc.graft = graft
    groupby_kwargs = {"as_index": as_index, "dropna": False, "sort": False}
    getattr(qc, f"groupby_{func}")(by=["k"], axis=0, groupby_kwargs=groupby_kwargs, agg_args=(), agg_kwargs={}, drop=True)

    (name, args, kwargs), *rest = frame.calls
    assert name == "groupby" and kwargs["operator"] is groupby_func_str_to_enum[func]
    assert kwargs["as_index"] == (as_index if func in REDUCTIONS else False)
    assert (kwargs["dropna"], kwargs["sort_by_group_keys"]) == (False, False)
    if func in REDUCTIONS and not as_index:
        # The keys lead the columns.
        assert rest == [("getitem_column_array", (["k", "a", "b"],), {})]
    elif func in ROW_SELECTIONS:
        # The caller's own columns stay, keys among them.
        assert rest == []
    else:
        assert rest == [("getitem_column_array", (["a", "b"],), {})]


@pytest.mark.parametrize("func", sorted(set(GROUPBY_TABLE) - set(GROUPBY_BUILT) - set(GROUPBY_BUILT_WITH_ARGUMENTS)))
def test_groupby_functions_not_built_refuse_before_planning(func):
    frame = RecordingFrame(("k", "a"))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100140\]$"):
        getattr(GroupingCompiler(frame), f"groupby_{func}")(["k"], 0, {}, (), {})
    assert frame.calls == []


@pytest.mark.parametrize(
    "func, agg_args, agg_kwargs, groupby_kwargs",
    [
        ("sum", (), {"min_count": 1}, {}),
        ("sum", (2,), {}, {}),
        ("ngroup", (), {"ascending": False}, {}),
        ("cumcount", (), {}, {"level": 0}),
        ("mean", (), {}, {"sort": "yes"}),
    ],
)
def test_groupby_options_not_carried_out_refuse(func, agg_args, agg_kwargs, groupby_kwargs):
    frame = RecordingFrame(("k", "a"))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100140\]$"):
        getattr(GroupingCompiler(frame), f"groupby_{func}")(["k"], 0, groupby_kwargs, agg_args, agg_kwargs)
    assert frame.calls == []


def test_groupby_defaults_of_the_kwargs():
    frame = RecordingFrame(("k", "a"))
    GroupingCompiler(frame).groupby_sum(["k"], 0, {}, (), {})
    kwargs = frame.calls[0][2]
    assert (kwargs["as_index"], kwargs["dropna"], kwargs["sort_by_group_keys"]) == (True, True, True)


@pytest.mark.parametrize(
    "func, axis, agg_kwargs, code, message",
    [
        ("sum", 1, {}, "10006c", "groupby.sum() with axis=1 is not supported yet"),
        ("corr", 0, {"method": "spearman"}, "10006d", "groupby.corr() currently only supports method='pearson'"),
        ("cov", 0, {"ddof": 2}, "10006e", "groupby.cov() currently only supports ddof=1 or ddof=None"),
    ],
)
def test_groupby_refusals(func, axis, agg_kwargs, code, message):
    frame = RecordingFrame()
    with pytest.raises(NotImplementedError) as raised:
        getattr(GroupingCompiler(frame), f"groupby_{func}")(["k"], axis, {}, (), agg_kwargs)
    assert str(raised.value) == f"{message} [MARLIX-{code}]" and frame.calls == []


def test_groupby_factory_refuses_unknown_names():
    with pytest.raises(ValueError) as raised:
        DBMSQueryCompiler._groupby_func_register("ohlc")
    assert str(raised.value) == "ohlc is not a valid groupby function [MARLIX-200036]"


def test_debug_vis_reads_without_drawing(compiler_over):
    qc = compiler_over({"a": [1]})
    assert qc.debug_vis == qc._dataframe._query_tree.debug_vis  # the plan's drawing, not drawn by reading it
