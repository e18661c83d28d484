"""The matrix product and the side-by-side comparison of two frames of this engine, through
Modin, end to end: equal to pandas (values, dtypes, labels, row order) on each engine, or a
coded refusal."""

import numpy as np
import pandas
import pytest

import marlix

from marlix.core.error_codes import MarlixError
from tests.harness import assert_same_result

DATA = pandas.DataFrame(
    {
        "i": np.array([1, -2, 3, 0], dtype="int64"),
        "f": [0.5, np.nan, -1.5, 2.0],
        'say "q"': [2.0, 1.0, 0.0, -1.0],
        "s": ["x", None, "it's", "y"],
    }
)
NUMBERS = ["i", "f", 'say "q"']
# Rows labelled by the column labels of DATA's numbers, for products with them.
WEIGHTS = pandas.DataFrame(
    {"k": ["i", "f", 'say "q"'], "x": [1.0, 2.0, -1.0], "n": np.array([2, 0, 1], dtype="int64")}
)

PRODUCTS = {
    "a frame with its transpose": lambda df, w: df[NUMBERS].dot(df[NUMBERS].T),
    "a transpose with its frame": lambda df, w: df[NUMBERS].T.dot(df[NUMBERS]),
    "integers stay integers": lambda df, w: df[["i"]].T @ df[["i"]],
    "bits of a product of integers": lambda df, w: ~(df[["i"]] @ df[["i"]].T),
    "the @ operator with another table": lambda df, w: df[NUMBERS] @ w.set_index("k"),
    "a frame with a series": lambda df, w: df[NUMBERS].dot(w.set_index("k").x),
    "a series with a frame": lambda df, w: df.f.dot(df[NUMBERS]),
    "two series": lambda df, w: (df.i.dot(df.i), df.f.dot(df.i)),
    "selected rows keep their labels": lambda df, w: df[df.i != 0][NUMBERS] @ w.set_index("k"),
    "a frame of text labels": lambda df, w: df.set_index("s")[NUMBERS].dot(w.set_index("k")),
    # An infinity times zero sums to NaN, which pandas finds no greater than a number.
    "a sum made NaN, compared": lambda df, w: (lambda p: p[p[1] >= 2])(
        df[["i"]].assign(z=[0.0, np.inf, -np.inf, 1.0]) @ df[["i"]].assign(z=[0.0, np.inf, -np.inf, 1.0]).T
    ),
    # Sums of no products: zeros of the dtype NumPy gives.
    "an empty inner dimension": lambda df, w: (
        df[[]] @ df[[]].T,
        df[NUMBERS].iloc[:0].T @ df[NUMBERS].iloc[:0],
        df.i.iloc[:0] @ df.i.iloc[:0],
        df.i.iloc[:0] @ df[NUMBERS].iloc[:0],
    ),
    # Products of no columns: no value is read into a column.
    "an empty outer dimension": lambda df, w: (
        df[NUMBERS].iloc[:0] @ df[NUMBERS].iloc[:0].T,
        df[["f"]].cumsum().groupby(df["i"])[["f"]].tail(0).pipe(lambda t: (t @ t.T).to_numpy().shape),
    ),
    # A right side of no columns keeps the left's rows, with no column.
    "a right side of no columns": lambda df, w: (
        df[NUMBERS] @ w.set_index("k")[[]],
        df[NUMBERS].iloc[:0] @ w.set_index("k")[[]],
        df[NUMBERS].dot(w.set_index("k")[[]]),
        df.f @ df[NUMBERS].iloc[:, :0],
        df[NUMBERS].T @ df[NUMBERS].iloc[:, :0],
        df[NUMBERS] @ df[NUMBERS].iloc[:0].T,
    ),
    # A left side of no rows: no rows of the right's columns.
    "a left side of no rows": lambda df, w: (
        df[NUMBERS].iloc[:0] @ w.set_index("k"),
        df[NUMBERS].iloc[:0].dot(w.set_index("k").x),
        df[NUMBERS].T.iloc[:0] @ df[NUMBERS],
        df[[]].T @ df[NUMBERS],
    ),
}


@pytest.mark.parametrize("program", PRODUCTS.values(), ids=PRODUCTS.keys())
def test_matrix_products(pd, engine, program):
    expected = program(DATA.copy(), WEIGHTS.copy())
    got = program(engine.read(engine.load(DATA)), engine.read(engine.load(WEIGHTS)))
    for one_expected, one_got in zip(*(x if isinstance(x, tuple) else (x,) for x in (expected, got))):
        assert_same_result(one_expected, one_got)


# float32 beside float64 or whole numbers multiplies as float64, as NumPy reads the operand:
# its own products (9e76) overflow float32. A frame made in memory keeps float32 as it is.
NARROW = pandas.DataFrame(
    {"f": [1.0, 2.0, -0.5], "w": np.array([3e38, 1e30, -2.5], dtype="float32"), "i": np.array([1, 2, 3], dtype="int64")}
)


@pytest.mark.parametrize("columns", [["f", "w"], ["w", "i"]], ids=["beside float64", "beside int64"])
def test_matrix_product_of_float32_beside_wider_numbers(pd, engine, columns):
    marlix.configure(default_connection=engine.con)
    df = pd.DataFrame(NARROW)
    assert_same_result(NARROW[columns] @ NARROW[columns].T, df[columns] @ df[columns].T)
    assert_same_result(NARROW[columns].T.dot(NARROW[columns]), df[columns].T.dot(df[columns]))


def test_matrix_product_refusals(pd, engine):
    df = engine.read(engine.load(DATA))
    with pytest.raises(TypeError, match=rf"\[MARLIX-{MarlixError.DOT_PRODUCT_NEW_COL_TYPE_NOT_INT_OR_FLOAT.value}\]"):
        df[["s"]].T.dot(df[["s"]])
    with pytest.raises(ValueError, match=rf"\[MARLIX-{MarlixError.DOT_DIMENSION_MISMATCH.value}\]"):
        df[NUMBERS]._query_compiler.dot(df[["i", "f"]]._query_compiler)


OTHER = DATA.assign(i=[1, -2, 4, 0], f=[0.5, 3.0, -1.5, np.nan], s=["x", None, "it's", "z"])

def _nullable(df):
    return df[["i"]].assign(b=df.i > 0).astype({"i": "Int64", "b": "boolean"})


def _levels(df):
    labels = pandas.MultiIndex.from_tuples([("a", "i"), ("a", "f"), ("b", "q")], names=[None, "k"])
    return df[NUMBERS].set_axis(labels, axis=1)


COMPARES = {
    "differences only": lambda df, o: df.compare(o),
    "keep the shape": lambda df, o: df.compare(o, keep_shape=True),
    "keep equal values": lambda df, o: df.compare(o, keep_equal=True),
    "keep both": lambda df, o: df.compare(o, keep_shape=True, keep_equal=True),
    "no differences": lambda df, o: df.compare(df),
    # No rows and no columns: a scalar set as a column makes a column of no rows.
    "no differences, a column set after": lambda df, o: df.compare(df, keep_equal=True).assign(n=2.5),
    # Only blanked values turn integers into floats and booleans into objects.
    "no equal values": lambda df, o: df[["i"]].compare(df[["i"]] + 1),
    "no equal values, keep the shape": lambda df, o: df[["i"]].compare(df[["i"]] + 1, keep_shape=True),
    "series without equal values": lambda df, o: df.i.compare(df.i + 1),
    "no rows, keep the shape": lambda df, o: df[df.i > 9].compare(o[o.i > 9], keep_shape=True),
    "no rows of booleans, keep the shape": lambda df, o: df[df.i > 9][["i"]].assign(b=True).compare(
        o[o.i > 9][["i"]].assign(b=False), keep_shape=True
    ),
    "no rows": lambda df, o: df[df.i > 9].compare(o[o.i > 9]),
    # pandas' nullable dtypes hold the blanks themselves.
    "nullable dtypes with equal values": lambda df, o: _nullable(df).compare(_nullable(o)),
    # Every level of a column's label is kept, with the levels' names.
    "labels of several levels": lambda df, o: (_levels(df).compare(_levels(o)), _levels(df).compare(_levels(df))),
    "named labels": lambda df, o: df[NUMBERS].rename_axis(columns="c").compare(o[NUMBERS].rename_axis(columns="c")),
    "series": lambda df, o: df.f.compare(o.f),
    "series without differences": lambda df, o: df.f.compare(df.f),
    "rows labelled by a column": lambda df, o: df[NUMBERS + ["s"]].set_index("s").compare(
        df[NUMBERS + ["s"]].set_index("s") * 2
    ),
}


@pytest.mark.parametrize("program", COMPARES.values(), ids=COMPARES.keys())
def test_compare(pd, engine, program):
    expected = program(DATA.copy(), OTHER.copy())
    got = program(engine.read(engine.load(DATA)), engine.read(engine.load(OTHER)))
    for one_expected, one_got in zip(*(x if isinstance(x, tuple) else (x,) for x in (expected, got))):
        assert_same_result(one_expected, one_got)


@pytest.mark.parametrize(
    "kwargs, code",
    [
        ({"align_axis": 0}, MarlixError.COMPARE_ALIGN_AXIS_NOT_IMPLEMENTED),
        ({"result_names": ("left", "right")}, MarlixError.COMPARE_RESULT_NAMES_NOT_IMPLEMENTED),
    ],
)
def test_compare_options_not_carried_out_are_refused(pd, engine, kwargs, code):
    df = engine.read(engine.load(DATA))
    with pytest.raises(NotImplementedError, match=rf"\[MARLIX-{code.value}\]"):
        df.compare(df, **kwargs)


def test_compare_of_other_columns_is_refused(pd, engine):
    df = engine.read(engine.load(DATA))
    with pytest.raises(ValueError, match=rf"\[MARLIX-{MarlixError.COMPARE_DIFFERENT_LABELS.value}\]"):
        df._query_compiler.compare(df[["f", "i"]]._query_compiler)
