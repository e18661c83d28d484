"""Seeded programs: drawing one from a seed, running it on pandas and through marlix, and the
verdict on the two outcomes.

A program is a table and one to four steps, each a Python expression over `r`, the value the
program holds:

    r = pd.read_sql("numbers", con)
    r = r[r["x"] > 0.5]
    r = r.head(3)

Everything about a program follows from its seed alone: the table, the length, and for each step
the operation (among those that fit the value at that step, the one whose key, seeded by the
seed, the step and the operation's name, is highest) and its arguments (drawn from a generator
seeded the same way). So adding an operation or a table changes only the programs that draw it.
"""

import contextlib
import datetime
import hashlib
import math
import random
import warnings
from dataclasses import dataclass, field

import numpy as np
import pandas
import pandas.testing as tm

from tests.generated.operations import FRAME, OPERATIONS, SERIES
from tests.generated.tables import TABLES

NAMESPACE = {"np": np, "pandas": pandas, "float": float, "str": str, "datetime": datetime}
MAX_STEPS = 4


@dataclass(frozen=True)
class Program:
    seed: int
    table: object
    steps: tuple  # of (operation name, expression)

    @property
    def text(self):
        return "\n".join([self.table.source_text()] + [f"r = {expression}" for _, expression in self.steps])

    @property
    def digest(self):
        return hashlib.sha1(self.text.encode()).hexdigest()[:8]

    @property
    def operations(self):
        return [name for name, _ in self.steps]


def _key(*parts):
    return random.Random(":".join(str(part) for part in parts)).random()


@contextlib.contextmanager
def quiet():
    """pandas' and Modin's warnings (deprecations, defaults) are no part of an answer."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def evaluate(expression, r):
    # `pd` is the library of the value at hand, for the functions pandas' module offers
    # (pd.cut, pd.to_datetime): pandas in the reference run, Modin in marlix's.
    namespace = dict(NAMESPACE, pd=_library_of(r))
    with quiet():
        return eval(expression, namespace, {"r": r})  # noqa: S307 - text this module drew


def _library_of(r):
    if type(r).__module__.startswith("modin."):
        import modin.pandas

        return modin.pandas
    return pandas


def generate(seed, reference):
    """The program of `seed`; `reference(table)` gives the pandas frame a table reads as."""
    table = max(TABLES, key=lambda t: _key(seed, "table", t.name))
    length = random.Random(f"{seed}:length").randint(1, MAX_STEPS)
    r = reference(table)
    steps = []
    for step in range(length):
        kind = FRAME if isinstance(r, pandas.DataFrame) else SERIES
        fitting = [op for op in OPERATIONS if op.on & kind]
        # Weighted rendezvous: an operation's chance is its weight over the weights of those
        # that fit, and its key does not depend on the other operations.
        for op in sorted(fitting, key=lambda op: _key(seed, step, op.name) ** (1 / op.weight), reverse=True):
            with quiet():
                try:
                    expression = op.draw(random.Random(f"{seed}:{step}:{op.name}"), r)
                except Exception:  # noqa: BLE001 - an operation that cannot be written for this value does not fit
                    expression = None
            if expression:
                break
        else:
            break
        steps.append((op.name, expression))
        try:
            r = evaluate(expression, r)
        except Exception:
            break  # pandas refuses: the program ends with the error marlix must give too
        if not isinstance(r, (pandas.DataFrame, pandas.Series)):
            break
    return Program(seed, table, tuple(steps))


# ---------------------------------------------------------------------------------------------
# Running


@dataclass
class Outcome:
    value: object = None
    error: BaseException = None
    # What a lazy frame or series says of itself before it is fetched.
    lazy: dict = field(default_factory=dict)
    failed_step: int = None


def run(program, source):
    """Runs the steps of `program` on the frame `source()` gives; a lazy result is described
    from its metadata first, then fetched."""
    outcome = Outcome()
    step = -1
    try:
        r = source()
        for step, (_, expression) in enumerate(program.steps):
            r = evaluate(expression, r)
        step = len(program.steps)
        with quiet():
            if hasattr(r, "_to_pandas"):
                outcome.lazy = lazy_metadata(r)
                r = r._to_pandas()
        outcome.value = r
    except Exception as error:  # every error is judged, not raised
        outcome.error, outcome.failed_step = error, step
    return outcome


def lazy_metadata(r):
    """What `r` says of its dtypes, labels and length. An item the lazy object refuses with a
    coded error is left out: the fetch is still compared."""
    if r.ndim == 1:
        asks = {"dtype": lambda: r.dtype, "name": lambda: r.name}
    else:
        asks = {"dtypes": lambda: r.dtypes, "columns": lambda: r.columns}
    if hasattr(r, "index"):
        asks["index names"] = lambda: list(r.index.names)
    else:  # an index itself
        asks["name"] = lambda: r.name
    asks["len"] = lambda: len(r)
    described = {}
    for name, ask in asks.items():
        try:
            described[name] = ask()
        except NotImplementedError as error:
            if not is_coded(error):
                raise
    return described


# ---------------------------------------------------------------------------------------------
# The verdict

CODE_MARK = " [MARLIX-"


def is_coded(error):
    return CODE_MARK in str(error)


@dataclass
class Verdict:
    kind: str  # "same", "refused", "both raise", or the kind of failure
    detail: str = ""
    # Further differences of the lazy metadata, beside a different answer.
    also: tuple = ()

    @property
    def passed(self):
        return self.kind in ("same", "refused", "both raise")


def judge(expected, got):
    """What marlix's outcome is worth against pandas' for the same program."""
    if expected.error is not None:
        if got.error is None:
            return Verdict("answers where pandas raises", f"pandas raises {describe(expected.error)}")
        if is_coded(got.error) or isinstance(got.error, type(expected.error)):
            return Verdict("both raise")
        return Verdict("uncoded error", f"{describe(got.error)}; pandas raises {describe(expected.error)}")
    if got.error is not None:
        if is_coded(got.error) and isinstance(got.error, NotImplementedError):
            return Verdict("refused", describe(got.error))
        kind = "coded error where pandas answers" if is_coded(got.error) else "uncoded error"
        return Verdict(kind, describe(got.error))
    difference, metadata = differs(expected.value, got.value), metadata_differences(got.lazy, got.value)
    if difference:
        return Verdict("different answer", difference, tuple(metadata))
    if metadata:
        return Verdict("lazy metadata", metadata[0], tuple(metadata[1:]))
    return Verdict("same")


def describe(error):
    return f"{type(error).__name__}: {error}"


def differs(expected, got):
    """None when `got` is `expected` as pandas' testing helpers see it, else the difference."""
    expected, got = _one_nan_in_names(expected), _one_nan_in_names(got)
    try:
        if isinstance(expected, pandas.DataFrame):
            tm.assert_frame_equal(got, expected)
            for position in range(expected.shape[1]):
                _same_objects(got.iloc[:, position], expected.iloc[:, position])
        elif isinstance(expected, pandas.Series):
            tm.assert_series_equal(got, expected)
            _same_objects(got, expected)
        elif isinstance(expected, pandas.Index):
            tm.assert_index_equal(got, expected)
        elif isinstance(expected, np.ndarray):
            assert isinstance(got, np.ndarray), f"{type(got).__name__} in place of an array"
            assert got.dtype == expected.dtype and got.shape == expected.shape, (
                f"{got.dtype} array of shape {got.shape} in place of {expected.dtype} of {expected.shape}"
            )
            if not all(map(_same_cell, got.ravel().tolist(), expected.ravel().tolist())):
                with np.printoptions(threshold=1000):
                    raise AssertionError(f"{got!r} in place of {expected!r}")
        elif isinstance(expected, (list, tuple)):
            assert type(got) is type(expected) and len(got) == len(expected), f"{got!r} in place of {expected!r}"
            for a, b in zip(expected, got):
                assert differs(a, b) is None, f"{got!r} in place of {expected!r}"
        elif isinstance(expected, float) and math.isnan(expected):
            assert isinstance(got, float) and math.isnan(got), f"{got!r} in place of nan"
        else:
            # A missing scalar (NA, NaT, None) is the same missing scalar, not one equal to it.
            assert _same_cell(got, expected), f"{got!r} in place of {expected!r}"
    except (AssertionError, TypeError) as error:  # TypeError: a missing value pandas cannot compare (NA)
        return str(error) or "differs"
    return None


def _one_nan_in_names(value):
    """`value` with each NaN name of its labels (a NaN label made a name) the one NaN: pandas'
    testing helpers compare lists of names with ==, which finds two NaN objects different, so
    that even two runs of pandas would differ."""
    def named(labels):
        names = [np.nan if isinstance(name, float) and math.isnan(name) else name for name in labels.names]
        return labels.set_names(names) if names != list(labels.names) else labels

    if isinstance(value, pandas.Index):
        return named(value)
    if isinstance(value, (pandas.Series, pandas.DataFrame)):
        value = value.set_axis(named(value.index), axis=0)
        return value.set_axis(named(value.columns), axis=1) if isinstance(value, pandas.DataFrame) else value
    return value


def _same_objects(got, expected):
    """Objects of a column as a user sees them: pandas' testing helpers take None for NaN."""
    if expected.dtype == object:
        for a, b in zip(got.tolist(), expected.tolist()):
            assert _same_cell(a, b), f"{got.name!r}: {a!r} in place of {b!r}"


def _same_cell(a, b):
    """Cells of an object array as a user sees them: NaN is NaN, not None; a timestamp keeps its zone.
    The missing markers (None, NaT, NA) are compared by identity: NA == NA is NA, not True."""
    if any(v is None or v is pandas.NaT or v is pandas.NA for v in (a, b)):
        return a is b
    arrays = (np.ndarray, pandas.api.extensions.ExtensionArray)
    if isinstance(a, arrays) or isinstance(b, arrays):
        # A group's distinct values: an array of its dtype, cell by cell.
        return (
            type(a) is type(b) and a.dtype == b.dtype and len(a) == len(b)
            and all(_same_cell(x, y) for x, y in zip(a.tolist(), b.tolist()))
        )  # fmt: skip
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, pandas.Timestamp) or isinstance(b, pandas.Timestamp):
        return str(a) == str(b)
    if all(isinstance(v, (float, np.floating)) for v in (a, b)):
        # pandas' testing helpers' tolerance: a sum taken in another order may differ in its last digits.
        return math.isclose(a, b, rel_tol=FLOAT_RTOL, abs_tol=FLOAT_ATOL)
    return (type(a) is type(b) or _same_kind(a, b)) and a == b


# pandas' testing helpers' own (`assert_almost_equal`), which compare frames and series here.
FLOAT_RTOL, FLOAT_ATOL = 1e-5, 1e-8


def _same_kind(a, b):
    kinds = [(bool, np.bool_), (int, np.integer), (float, np.floating), (str,)]
    return any(isinstance(a, kind) and isinstance(b, kind) for kind in kinds)


def metadata_differences(lazy, value):
    """What a lazy result said of itself that does not hold for what it fetched."""
    differences = []
    if not lazy:
        return differences
    fetched = lazy_metadata(value)
    for name, said in lazy.items():
        held = fetched[name]
        try:
            if isinstance(held, pandas.Series):
                tm.assert_series_equal(said, held)
            elif isinstance(held, pandas.Index):
                tm.assert_index_equal(said, held)
            else:
                assert differs(said, held) is None
        except AssertionError as error:
            differences.append(f"lazy {name} {said!r} but fetched {held!r}: {error}")
    return differences
