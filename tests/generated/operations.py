"""The operations the program generator draws from: every pandas operation marlix carries out.

HOW TO ADD AN OPERATION (when you build one, add it here):

    Op("cumsum", FRAME | SERIES, lambda rng, r: "r.cumsum()"),
    Op("fillna", FRAME | SERIES, lambda rng, r: f"r.fillna({lit(rng.choice(NUMBERS))})"),

An entry is a name (unique; it seeds the entry's draws, so renaming one changes its programs),
what it applies to (FRAME, SERIES or both), a `draw(rng, r)` function, and optionally a weight
(how often it is drawn against the others, 1 by default). `draw` gets a seeded
`random.Random` and `r`, the pandas value the program holds at that step, and returns one
Python expression over `r` (the step, as a user would write it), or None when the operation does
not fit `r` (no numeric column, no rows...). The expression may use `pandas`, `np` and `float`;
write its literals with `lit()`; `pd` names the library of `r` (pandas, or Modin in marlix's run),
for pandas' own functions such as `pd.cut`. A step whose value is not a frame or a series ends
the program.

Adding an entry changes only the programs that draw it (each step goes to the entry whose seeded
key is highest among those that fit), so the known-failures list stays valid elsewhere; then run
`python -m tests.generated refresh` and look at what the new programs found.
"""

import datetime
import math
from dataclasses import dataclass
from typing import Callable

import numpy as np
import pandas

FRAME, SERIES = 1, 2


@dataclass(frozen=True)
class Op:
    name: str
    on: int
    draw: Callable
    weight: float = 1.0


# ---------------------------------------------------------------------------------------------
# Drawing helpers


def lit(value):
    """Python text for a literal value."""
    if isinstance(value, (bool, np.bool_)):
        return repr(bool(value))
    if isinstance(value, (np.integer,)):
        return repr(int(value))
    if isinstance(value, (float, np.floating)):
        value = float(value)
        if math.isnan(value):
            return 'float("nan")'
        if math.isinf(value):
            return 'float("inf")' if value > 0 else 'float("-inf")'
        return repr(value)
    if type(value) is datetime.date:
        return f"datetime.date({value.year}, {value.month}, {value.day})"
    if isinstance(value, pandas.Timestamp):
        if value is pandas.NaT:
            return "pandas.NaT"
        return f"pandas.Timestamp({value.isoformat()!r})"
    if isinstance(value, tuple):
        return "(" + "".join(lit(v) + ", " for v in value).rstrip(" ") + ")"
    if isinstance(value, list):
        return "[" + ", ".join(lit(v) for v in value) + "]"
    if value is None or isinstance(value, (int, str)):
        return repr(value)
    raise TypeError(f"no literal for {value!r}")


NUMBERS = [0, 1, -1, 2, 3, 0.5, -2.5, 0.0, -0.0, math.inf, -math.inf, math.nan]
EXPONENTS = [0, 1, 2, 3, -1, 0.5, 2.5, -0.0]
TEXTS = ["a", "it's", "", "é✓ ü", "x"]
NAIVE_TIMES = [pandas.Timestamp("2024-01-01"), pandas.Timestamp("2024-03-10 02:30")]
ZONED_TIMES = [pandas.Timestamp("2024-03-10 07:00", tz="UTC"), pandas.Timestamp("2024-11-03 06:00", tz="UTC")]
COUNTS = [-2, 0, 1, 2, 3, 10]
COMPARISONS = ["==", "!=", "<", "<=", ">", ">="]
ARITHMETIC = ["+", "-", "*", "/", "//", "%", "**"]


def call(method, *args):
    """`r.method(args)` with the arguments written as literals."""
    return f"r.{method}({', '.join(lit(a) for a in args)})"


def is_frame(r):
    return isinstance(r, pandas.DataFrame)


def kind_of(column):
    """What a column holds, as the drawing helpers sort columns."""
    if isinstance(column, pandas.DataFrame):
        return "other"  # a label that several columns share
    dtype = column.dtype
    if dtype.kind in "iuf":
        return "number"
    if dtype.kind == "b":
        return "bool"
    if dtype.kind == "M":
        return "zoned" if getattr(dtype, "tz", None) is not None else "time"
    values = column.dropna()
    if len(values) and all(isinstance(v, (bool, np.bool_)) for v in values):
        return "boolish"  # a nullable BOOLEAN column reads as object in pandas
    if all(isinstance(v, str) for v in values):
        return "text"
    return "other"


def columns_of(r, *kinds):
    """Labels of the columns of frame `r` holding one of `kinds` (all columns if none given)."""
    return [label for label, (_, column) in zip(r.columns, r.items()) if not kinds or kind_of(column) in kinds]


def some(rng, labels, at_least=1):
    """A non-empty subset of `labels`, in frame order or (sometimes) shuffled."""
    if len(labels) < at_least:
        return None
    chosen = rng.sample(list(labels), rng.randint(at_least, len(labels)))
    if rng.random() < 0.7:
        chosen.sort(key=list(labels).index)
    return chosen


def literal_for(rng, kind):
    """A value to compare with or combine with values of `kind`; sometimes of another kind."""
    if rng.random() < 0.1:
        return rng.choice([1, "a", True, None, NAIVE_TIMES[0]])
    pool = {
        "number": NUMBERS,
        "bool": [True, False, 1, 0],
        "boolish": [True, False],
        "text": TEXTS,
        "time": NAIVE_TIMES,
        "zoned": ZONED_TIMES,
    }.get(kind, [1, "a"])
    return rng.choice(pool)


def positions(rng, r, count):
    """`count` valid positions of `r`, negative ones and repeats among them."""
    if len(r) == 0:
        return None
    return [rng.randrange(-len(r), len(r)) for _ in range(count)]


def labels_of(r):
    return [label for label in r.index]


def a_column(rng, r, *kinds):
    labels = columns_of(r, *kinds)
    return rng.choice(labels) if labels else None


def a_target(rng, r):
    """(text of a column of frame `r`, or of series `r`, what it holds), or None."""
    if not is_frame(r):
        return "r", kind_of(r)
    label = a_column(rng, r)
    return None if label is None else (f"r[{lit(label)}]", kind_of(r[label]))


def condition(rng, r):
    """A boolean key over the rows of `r`, as text over `r`."""
    chosen = a_target(rng, r)
    if chosen is None:
        return None
    target, kind = chosen
    form = rng.random()
    if form < 0.15:
        return f"{target}.{rng.choice(['isna', 'notna'])}()"
    if form < 0.25 and kind == "bool":
        return target
    key = f"{target} {rng.choice(COMPARISONS)} {lit(literal_for(rng, kind))}"
    return f"~({key})" if form > 0.8 else key


# ---------------------------------------------------------------------------------------------
# Draw functions of the operations that take more than one line


def draw_between(rng, r):
    """A column's test of lying between two values of its kind, with a kind of bound; as a
    mask, or as a key of the rows."""
    chosen = a_target(rng, r)
    if chosen is None or chosen[1] not in ("number", "text", "time", "zoned"):
        return None
    target, kind = chosen
    low, high = literal_for(rng, kind), literal_for(rng, kind)
    inclusive = rng.choice(["both", "neither", "left", "right"])
    test = f"{target}.between({lit(low)}, {lit(high)}, inclusive={lit(inclusive)})"
    return f"r[{test}]" if rng.random() < 0.5 else test


def draw_iloc_slice(rng, r):
    size = len(r) + 2
    start, stop = rng.choice([None, rng.randrange(-size, size)]), rng.choice([None, rng.randrange(-size, size)])
    step = rng.choice([None, None, 2, -1, -2])
    text = f"{'' if start is None else start}:{'' if stop is None else stop}"
    return f"r.iloc[{text}{'' if step is None else f':{step}'}]"


def draw_iloc_columns(rng, r):
    if r.shape[1] == 0:
        return None
    chosen = [rng.randrange(-r.shape[1], r.shape[1]) for _ in range(rng.randint(1, r.shape[1]))]
    rows = positions(rng, r, rng.randint(1, 3)) if rng.random() < 0.5 else None
    return f"r.iloc[{':' if rows is None else lit(rows)}, {lit(chosen)}]"


def draw_loc_labels(rng, r):
    labels = labels_of(r)
    if not labels:
        return None
    return f"r.loc[{lit([rng.choice(labels) for _ in range(rng.randint(1, 3))])}]"


def draw_loc_slice(rng, r):
    labels = labels_of(r)
    if not labels:
        return None
    start, stop = rng.choice(labels), rng.choice(labels)
    return f"r.loc[{lit(start) if rng.random() < 0.8 else ''}:{lit(stop) if rng.random() < 0.8 else ''}]"


def draw_loc_rows_and_columns(rng, r):
    labels, columns = labels_of(r), some(rng, columns_of(r))
    if not labels or columns is None:
        return None
    return f"r.loc[{lit([rng.choice(labels) for _ in range(rng.randint(1, 3))])}, {lit(columns)}]"


def draw_compare(rng, r):
    if is_frame(r):
        kinds = ["number", "text", "bool", "boolish", "time", "zoned"]
        kind = rng.choice([k for k in kinds if columns_of(r, k)] or [None])
        if kind is None:
            return None
        target = f"r[{lit(some(rng, columns_of(r, kind)))}]"
    else:
        target, kind = "r", kind_of(r)
    return f"{target} {rng.choice(COMPARISONS)} {lit(literal_for(rng, kind))}"


FRAME_OPERATORS = ["add", "sub", "mul", "truediv", "pow", "radd", "rsub", "rtruediv", "eq", "ne", "lt", "ge"]
FLOAT_OPERATORS = ["floordiv", "mod", "rfloordiv", "rmod"]


def draw_between_frames(rng, r):
    """An operation between `r` and another value over the same table: itself, its rows
    reordered or selected, its columns reordered, or its means; with or without a fill value."""
    if is_frame(r):
        columns = some(rng, columns_of(r, "number"))
        if columns is None:
            return None
        target, dtypes = f"r[{lit(columns)}]", [r[c].dtype for c in columns]
    elif kind_of(r) == "number":
        target, dtypes = "r", [r.dtype]
    else:
        return None
    others = [target, f"{target}.iloc[::-1]", f"{target}.sort_index(ascending=False, kind='stable')",
              f"{target}.iloc[1:]", f"{target}.abs()"]
    other = rng.choice(others + ([f"{target}.mean()"] if is_frame(r) else []))
    # Floor division and modulo of two integer columns are refused (pandas' dtype depends on
    # whether a divisor is zero).
    floats = all(getattr(dtype, "kind", "") == "f" for dtype in dtypes)
    op = rng.choice(FRAME_OPERATORS + (FLOAT_OPERATORS if floats else []))
    fills = other.endswith(".mean()") or op in ("eq", "ne", "lt", "ge") or rng.random() < 0.6
    fill = "" if fills else f", fill_value={lit(rng.choice(NUMBERS[:6]))}"
    return f"{target}.{op}({other}{fill})"


def draw_logical(rng, r):
    """`&`, `|` or `^` between boolean columns of `r` (or numbers compared with zero) and the
    same over other rows (fewer, or in another order), on either side."""
    if is_frame(r):
        columns = some(rng, columns_of(r, "bool")) or some(rng, columns_of(r, "number"))
        if columns is None:
            return None
        target = f"r[{lit(columns)}]" if kind_of(r[columns[0]]) == "bool" else f"(r[{lit(columns)}] > 0)"
    elif kind_of(r) in ("bool", "number"):
        target = "r" if kind_of(r) == "bool" else "(r > 0)"
    else:
        return None
    other = rng.choice([target, f"{target}.iloc[1:]", f"{target}.iloc[::-1]", f"{target}.iloc[::2]"])
    op = rng.choice(["&", "|", "^"])
    left, right = (target, other) if rng.random() < 0.5 else (other, target)
    return f"({left}) {op} ({right})"


def draw_bitwise(rng, r):
    """`&`, `|` or `^` between whole-number columns of `r` and a literal, the same columns over
    other rows, or another whole-number column; or `~` of them."""
    if is_frame(r):
        columns = [c for c in columns_of(r, "number") if r[c].dtype.kind in "iu"]
        if not columns:
            return None
        chosen = [rng.choice(columns)] if rng.random() < 0.5 else some(rng, columns)
        target = f"r[{lit(chosen if len(chosen) > 1 else chosen[0])}]"
        others = [f"r[{lit(rng.choice(columns))}]"] if len(chosen) == 1 else []
    elif kind_of(r) == "number" and r.dtype.kind in "iu":
        target, others = "r", []
    else:
        return None
    if rng.random() < 0.15:
        return f"~{target}"
    other = rng.choice([lit(rng.choice([0, 1, -1, 3, 255, -128])), f"{target}.iloc[::-1]", f"{target}.iloc[1:]", *others])
    left, right = (target, other) if rng.random() < 0.7 else (other, target)
    return f"{left} {rng.choice(['&', '|', '^'])} {right}"


def draw_dot(rng, r):
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    return rng.choice([f"{target}.T.dot({target})", f"{target}.dot({target})" if not is_frame(r) else f"{target} @ {target}.T"])


def draw_compare_frames(rng, r):
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    options = rng.choice(["", "keep_shape=True", "keep_equal=True", "keep_shape=True, keep_equal=True"])
    return f"{target}.compare({target}.abs(){', ' if options else ''}{options})"


def draw_arithmetic(rng, r):
    if is_frame(r):
        columns = some(rng, columns_of(r, "number", "bool"))
        if columns is None:
            return None
        target, kind = f"r[{lit(columns)}]", "number"
    else:
        target, kind = "r", kind_of(r)
    if kind == "text":
        return rng.choice([f"r + {lit(rng.choice(TEXTS))}", f"{lit(rng.choice(TEXTS))} + r", "r * 2"])
    if kind not in ("number", "bool", "boolish"):
        return None
    op = rng.choice(ARITHMETIC)
    value = rng.choice(EXPONENTS if op == "**" else NUMBERS)
    if rng.random() < 0.3:
        return f"{lit(value)} {op} {target}"
    return f"{target} {op} {lit(value)}"


def draw_per_column(rng, r):
    """Arithmetic or a comparison with a list-like giving each column its own value."""
    if not is_frame(r):
        return None
    columns = some(rng, columns_of(r, "number"))
    if columns is None or len(set(columns)) != len(columns):
        return None
    op = rng.choice(ARITHMETIC + COMPARISONS)
    values = [rng.choice(EXPONENTS if op == "**" else NUMBERS) for _ in columns]
    operand = rng.choice(
        [lit(values), f"tuple({lit(values)})", f"np.array({lit(values)})", f"pandas.Index({lit(values)})",
         "{" + ", ".join(f"{lit(c)}: {lit(v)}" for c, v in zip(columns, values)) + "}"]
    )  # fmt: skip
    return f"r[{lit(columns)}] {op} {operand}"


def draw_invert(rng, r):
    if is_frame(r):
        columns = some(rng, columns_of(r, "bool", "boolish"))
        return None if columns is None else f"~r[{lit(columns)}]"
    return "~r" if kind_of(r) in ("bool", "boolish", "number") and r.dtype.kind != "f" else None


def draw_set_index(rng, r):
    if not is_frame(r) or r.shape[1] < 2:
        return None
    keys = rng.sample(columns_of(r), rng.choice([1, 1, 2]))
    return f"r.set_index({lit(keys[0] if len(keys) == 1 else keys)})"


def draw_rename_columns(rng, r):
    labels = columns_of(r)
    if not labels:
        return None
    if rng.random() < 0.3 and all(isinstance(label, str) for label in labels):
        return "r.rename(columns=str.upper)"
    old = rng.choice(labels)
    new = rng.choice(["X y", "it's", "rowid", "index", "n", 1, "é"])
    return f"r.rename(columns={{{lit(old)}: {lit(new)}}})"


def draw_set_axis(rng, r):
    """New labels for every column or every row, as a list: texts, numbers, a repeated one."""
    along_columns = is_frame(r) and rng.random() < 0.6
    count = r.shape[1] if along_columns else len(r)
    if not count or count > 12:
        return None
    pool = rng.choice([["X y", "it's", "rowid", "index", "n", "é"], [5, -1, 0, 3, 10, 2]])
    labels = [pool[i % len(pool)] if rng.random() < 0.8 else pool[0] for i in range(count)]
    return f"r.set_axis({lit(labels)}, axis={1 if along_columns else 0})"


def draw_rename_rows(rng, r):
    labels = labels_of(r)
    if not labels:
        return None
    old = rng.choice(labels)
    if isinstance(old, (int, np.integer)) and not isinstance(old, (bool, np.bool_)):
        new = int(old) + 100
    elif isinstance(old, str):
        new = old + "!"
    else:
        return None
    return f"r.rename(index={{{lit(old)}: {lit(new)}}})"


# The .str accessor over a text column (or a text series).
STR_PATTERNS = ["a", "é", r"\w+", ".", "^it", "x$", "[a-z]{2}", "it's", "%", "_", "\\", r"\d", "A"]
STR_NO_ARGUMENTS = ["len", "lower", "upper", "title", "capitalize", "swapcase", "strip", "isalpha", "isdigit",
                    "isspace", "islower", "isupper", "istitle", "isalnum", "isnumeric"]


def text_target(rng, r):
    """A text column of frame `r`, or `r` itself when it is a text series, as text over `r`."""
    if is_frame(r):
        label = a_column(rng, r, "text")
        return None if label is None else f"r[{lit(label)}]"
    return "r" if kind_of(r) == "text" else None


def draw_str_map(rng, r):
    target = text_target(rng, r)
    return target and f"{target}.str.{rng.choice(STR_NO_ARGUMENTS)}()"


def draw_str_search(rng, r):
    target = text_target(rng, r)
    if target is None:
        return None
    pat = rng.choice(STR_PATTERNS)
    return target + rng.choice(
        [
            f".str.contains({lit(pat)}, regex={lit(rng.random() < 0.5)}, na={lit(rng.choice([False, None]))})",
            f".str.contains({lit(pat)}, case=False)",
            f".str.startswith({lit(rng.choice(TEXTS))})",
            f".str.endswith({lit(rng.choice(TEXTS))}, na=False)",
            f".str.match({lit(rng.choice([pat, '']))})",
            f".str.fullmatch({lit(pat)}, case={lit(rng.random() < 0.5)})",
            f".str.count({lit(pat)})",
            f".str.find({lit(rng.choice(TEXTS))})",
            f".str.rfind({lit(rng.choice(TEXTS))}, {rng.choice(COUNTS)})",
        ]
    )


def draw_str_change(rng, r):
    target = text_target(rng, r)
    if target is None:
        return None
    start, stop = rng.choice([None, -2, 0, 1, 3]), rng.choice([None, -1, 2, 5])
    return target + rng.choice(
        [
            f".str.replace({lit(rng.choice(STR_PATTERNS))}, {lit(rng.choice(TEXTS))}, regex={lit(rng.random() < 0.5)})",
            f".str.replace({lit(rng.choice(TEXTS))}, 'Z', n={rng.choice([1, 2])})",
            f".str.slice({lit(start)}, {lit(stop)}, {lit(rng.choice([None, 2, -1]))})",
            f".str.get({rng.choice([0, -1, 2, 1.5])})",
            ".str.replace(None, 'Z', regex=False)",
            rng.choice([".str.translate(None)", ".str.translate({97: 'b'})"]),
            f".str.pad({rng.choice(COUNTS)}, side={lit(rng.choice(['left', 'right', 'both']))}, fillchar='*')",
            f".str.zfill({rng.choice(COUNTS)})",
            f".str.repeat({rng.choice([0, 2])})",
            f".str.removeprefix({lit(rng.choice(TEXTS))})",
            f".str.strip({lit(rng.choice(['a', ' ', None]))})",
        ]
    )


def draw_str_pieces(rng, r):
    target = text_target(rng, r)
    if target is None:
        return None
    return target + rng.choice(
        [
            ".str.split()",
            f".str.split({lit(rng.choice([' ', 'a', ',', '']))}, n={rng.choice([-1, 1])})",
            f".str.split({lit(rng.choice(['', 'a|b']))}, n={rng.choice([-5, 2])}, expand=True)",
            f".str.partition(None, expand={lit(rng.random() < 0.5)})",
            f".str.rsplit(n={rng.choice([1, 2])}, expand=True)",
            f".str.partition({lit(rng.choice([' ', 'a']))})",
            f".str.extract({lit(rng.choice(['(a)', '([a-z]+)(.)', '(?P<x>.)']))})",
            ".str.findall('[a-z]').str.len()",
        ]
    )
def draw_astype(rng, r):
    targets = {
        "number": ["str", "float", "int", "bool", "category", "string", "float32", "Int64"],
        "bool": ["str", "int", "float", "category"],
        "boolish": ["str", "category"],
        "text": ["str", "bool", "category", "string", "float"],
        "time": ["int64", "category", "datetime64[s]", "bool"],
    }
    if is_frame(r):
        labels = [label for label in columns_of(r) if kind_of(r[label]) in targets]
        if not labels:
            return None
        if rng.random() < 0.4:
            kind = kind_of(r[labels[0]])
            if all(kind_of(r[label]) == kind for label in columns_of(r)):
                return call("astype", rng.choice(targets[kind]))
        chosen = some(rng, labels)
        mapping = ", ".join(f"{lit(label)}: {lit(rng.choice(targets[kind_of(r[label])]))}" for label in chosen)
        return f"r.astype({{{mapping}}})"
    kind = kind_of(r)
    return call("astype", rng.choice(targets[kind])) if kind in targets else None


ISIN_VALUES = [1, 2, -1, 0.5, 0.0, float("nan"), None, True, False, "a", "it's", "", "x", NAIVE_TIMES[0]]


def draw_isin(rng, r):
    values = rng.sample(ISIN_VALUES, rng.randint(0, 4))
    if is_frame(r) and rng.random() < 0.3:
        chosen = some(rng, columns_of(r))
        if chosen:
            return f"r.isin({{{', '.join(f'{lit(label)}: {lit(values)}' for label in chosen)}}})"
    if not is_frame(r) and rng.random() < 0.3:
        return f"r.isin(r.iloc[{lit(positions(rng, r, 2) or [])}])" if len(r) else None
    return f"r.isin({lit(values)})"


def draw_isin_of_a_column(rng, r):
    """Whether each value of a column is among another column's values; a text column
    sometimes joined with a text first, which makes its missing values NaN."""
    if not is_frame(r) or len(set(r.columns)) < len(r.columns) or not len(r.columns):
        return None
    target, values = f"r[{lit(rng.choice(list(r.columns)))}]", f"r[{lit(rng.choice(list(r.columns)))}]"
    texts = columns_of(r, "text")
    if texts and rng.random() < 0.6:
        target, values = f"r[{lit(rng.choice(texts))}]", f"r[{lit(rng.choice(texts))}]"
        if rng.random() < 0.5:
            target = f"({target} + '')"
        elif rng.random() < 0.5:
            values = f"({values} + '')"
    return f"{target}.isin({values})"


def draw_merge_asof_by(rng, r):
    """An as-of merge of the frame's rows, sorted by a number column, with some of those rows,
    by a text or number column: missing by-values find missing ones of their kind (a text
    joined with a text is missing as NaN)."""
    keys = [label for label in columns_of(r, "number") if isinstance(label, str)] if is_frame(r) else []
    if not keys or len(r.columns) != len(set(r.columns)):
        return None
    key = rng.choice(keys)
    groups = [label for label in columns_of(r, "text", "number") if isinstance(label, str) and label != key]
    if not groups:
        return None
    by = rng.choice(groups)
    left = f"r.dropna(subset=[{lit(key)}]).sort_values({lit(key)}, kind='stable')"
    right = f"{left}[{lit([key, by])}].head({rng.choice([2, 4, 6])})"
    if kind_of(r[by]) == "text" and rng.random() < 0.5:
        left = f"{left}.assign(joined={left}[{lit(by)}] + '')"
        return f"pd.merge_asof({left}, {right}, on={lit(key)}, left_by='joined', right_by={lit(by)})"
    return f"pd.merge_asof({left}, {right}, on={lit(key)}, by={lit(by)}, direction={lit(rng.choice(['backward', 'nearest']))})"


def draw_merge(rng, r):
    """A merge of the frame with some of its own columns, on one of them."""
    labels = [label for label in columns_of(r) if isinstance(label, str)]
    if not labels or len(r.columns) != len(set(r.columns)):
        return None
    key = rng.choice(labels)
    others = [label for label in labels if label != key]
    right = [key] + rng.sample(others, min(len(others), rng.randint(0, 2)))
    how = rng.choice(["inner", "left", "right", "outer"])
    return f"r.merge(r[{lit(right)}].head({rng.choice([2, 4])}), on={lit(key)}, how={lit(how)})"


def draw_merge_on_row_labels(rng, r):
    """A merge of a column of the frame with the row labels of some of its own rows, or the
    reverse."""
    labels = [label for label in columns_of(r) if isinstance(label, str)]
    if len(labels) < 2 or len(r.columns) != len(set(r.columns)):
        return None
    key = rng.choice(labels)
    others = rng.sample([label for label in labels if label != key], rng.randint(1, 2) if len(labels) > 2 else 1)
    how = rng.choice(["inner", "left", "right", "outer"])
    labelled = f"r[{lit([key] + others)}].head({rng.choice([2, 4])}).set_index({lit(key)})"
    if rng.random() < 0.5:
        return f"r.merge({labelled}, left_on={lit(key)}, right_index=True, how={lit(how)})"
    return f"{labelled}.merge(r, left_index=True, right_on={lit(key)}, how={lit(how)})"


def draw_concat(rng, r):
    """Rows of the frame or series stacked with some of its own rows (or columns)."""
    if is_frame(r) and (not len(r.columns) or len(r.columns) != len(set(r.columns))):
        return None
    other = rng.choice(["r.head(2)", "r.tail(3)", "r.iloc[:0]"])
    if is_frame(r) and rng.random() < 0.4:
        labels = columns_of(r)
        other = f"r[{lit(rng.sample(labels, rng.randint(1, len(labels))))}]"
    elif not is_frame(r) and rng.random() < 0.3:
        other = f"{other}.rename('other')"
    options = rng.choice(["", ", ignore_index=True", ", join='inner'", ", keys=['x', 'y']", ", keys=[('x', 1), ('y', 2)]"])
    return f"pd.concat([r, {other}]{options})"


def draw_concat_side_by_side(rng, r):
    """Columns of the frame side by side: some as they are, a number column computed, or some
    of the rows of one; under the frame's labels or those of one of its columns (which repeat)."""
    if not is_frame(r) or not len(r.columns) or len(r.columns) != len(set(r.columns)):
        return None
    frame = "r"
    labels = columns_of(r)
    if len(labels) > 2 and rng.random() < 0.5:
        key = rng.choice(columns_of(r, "number", "text") or labels)
        frame = f"r.set_index({lit(key)})"
        labels = [label for label in labels if label != key]
    pieces = []
    for label in rng.sample(labels, min(len(labels), rng.randint(2, 3))):
        piece = f"{frame}[{lit(label)}]"
        form = rng.random()
        if form < 0.2 and kind_of(r[label]) == "number":
            piece = f"({piece} * 2)"
        elif form < 0.3:
            piece = f"{piece}.head(2)"
        pieces.append(piece)
    options = rng.choice(["", ", join='inner'"])
    return f"pd.concat([{', '.join(pieces)}], axis=1{options})"


def draw_concat_of_other_columns(rng, r):
    """Rows of two choices of the frame's columns stacked, sharing some columns or none."""
    labels = columns_of(r) if is_frame(r) and len(r.columns) == len(set(r.columns)) else []
    if len(labels) < 2:
        return None
    first = rng.sample(labels, rng.randint(1, len(labels) - 1))
    rest = [label for label in labels if label not in first]
    second = rng.sample(rest, rng.randint(1, len(rest)))
    options = rng.choice(["", ", join='inner'", ", join='inner', ignore_index=True"])
    return f"pd.concat([r[{lit(first)}], r[{lit(second)}]]{options})"


def draw_reductions_combined(rng, r):
    """Two reductions of the frame's numbers combined label by label."""
    if not is_frame(r):
        return None
    left, right = number_target(rng, r, ("number",)), number_target(rng, r, ("number",))
    if left is None:
        return None
    first, second = rng.choice(["sum", "mean", "max", "std", "count"]), rng.choice(["mean", "min", "var", "median"])
    return f"{left}.{first}() {rng.choice(['+', '-', '*', '/', '>'])} {right}.{second}()"


def draw_merge_asof(rng, r):
    """An as-of merge of the frame's rows, sorted by a number column, with some of those rows:
    on that column, or the left's row labels against a right key column."""
    labels = [label for label in columns_of(r, "number") if isinstance(label, str)]
    if not labels or len(r.columns) != len(set(r.columns)):
        return None
    key = rng.choice(labels)
    others = [label for label in columns_of(r) if isinstance(label, str) and label != key]
    right_columns = rng.sample(others, min(len(others), rng.randint(0, 2)))
    left = f"r.dropna(subset=[{lit(key)}]).sort_values({lit(key)}, kind='stable')"
    right = f"{left}[{lit([key] + right_columns)}].head({rng.choice([2, 4])})"
    direction = rng.choice(["backward", "forward", "nearest"])
    if rng.random() < 0.5:
        return f"pd.merge_asof({left}, {right}, on={lit(key)}, direction={lit(direction)})"
    return (
        f"pd.merge_asof({left}.set_index({lit(key)}), {right}.rename(columns={{{lit(key)}: 'rt'}}), "
        f"left_index=True, right_on='rt', direction={lit(direction)})"
    )


def draw_join(rng, r):
    """Some columns of the frame joined on row labels with others of some of its own rows."""
    labels = columns_of(r)
    if len(labels) < 2 or len(r.columns) != len(set(r.columns)):
        return None
    left = rng.sample(labels, rng.randint(1, len(labels) - 1))
    right = [label for label in labels if label not in left]
    rows = rng.choice(["r.head(2)", "r.tail(3)", "r.iloc[::-1]", "r.iloc[:0]"])
    if len(right) > 1 and rng.random() < 0.3:
        # A list of frames, joined outer: side by side where every frame's labels are unique.
        more = rng.choice(["r.head(2)", "r.tail(3)", "r.iloc[::-1]"])
        return f"r[{lit(left)}].join([{rows}[{lit(right[:1])}], {more}[{lit(right[1:])}]], how='outer')"
    how = rng.choice(["left", "right", "inner", "outer"])
    return f"r[{lit(left)}].join({rows}[{lit(right)}], how={lit(how)})"


def draw_update(rng, r):
    """update of the numbers (a frame's columns or a series) by some of their own rows changed,
    under their own labels or renumbered (positions beside labels of another kind, say); the
    step is the updated copy."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    other = rng.choice(["t.tail(3) * 2", "t.iloc[::-2].abs()", "t.head(2).reset_index(drop=True)", "t.iloc[:0]"])
    return f"(lambda t: (t.update({other}), t)[1])({target}.copy())"


def draw_clip(rng, r):
    finite = [value for value in NUMBERS if isinstance(value, int) or math.isfinite(value)]
    if is_frame(r):
        columns = columns_of(r, "number")
        if not columns:
            return None
        target = f"r[{lit(columns)}]"
    elif kind_of(r) == "number":
        target = "r"
    else:
        return None
    lower, upper = rng.choice([None] + finite), rng.choice([None] + finite)
    if lower is None and upper is None:
        return None
    return f"{target}.clip({lit(lower)}, {lit(upper)})"


def draw_clip_by_columns(rng, r):
    """A number column clipped by other number columns of the frame, or by one and a number."""
    columns = columns_of(r, "number") if is_frame(r) else []
    if not columns:
        return None
    finite = [value for value in NUMBERS if isinstance(value, int) or math.isfinite(value)]
    bounds = [f"r[{lit(rng.choice(columns))}]", f"r[{lit(rng.choice(columns))}]", lit(rng.choice([None] + finite))]
    rng.shuffle(bounds)
    return f"r[{lit(rng.choice(columns))}].clip({bounds[0]}, {bounds[1]})"


def draw_round(rng, r):
    if is_frame(r):
        columns = columns_of(r, "number", "bool")
        if not columns:
            return None
        if rng.random() < 0.4:
            return f"r.round({{{', '.join(f'{lit(c)}: {rng.choice([-1, 0, 1, 2])}' for c in some(rng, columns))}}})"
        return f"r[{lit(columns)}].round({rng.choice([-1, 0, 1, 2])})"
    return f"r.round({rng.choice([-1, 0, 1, 2])})" if kind_of(r) in ("number", "bool") else None


def draw_cut(rng, r):
    if is_frame(r) or kind_of(r) != "number" or r.dtype.kind == "b":
        return None
    bins = rng.choice([[-3, 0, 1.5, 10], [0, 1, 2], 2, 3])
    labels = rng.choice([None, None, "letters"])
    size = bins if isinstance(bins, int) else len(bins) - 1
    labels_text = "" if labels is None else f", labels={lit(list('abcdefgh'[:size]))}"
    return f"pd.cut(r, {lit(bins)}{labels_text})"


DT_FIELDS = [
    "year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "dayofweek", "dayofyear",
    "quarter", "is_month_start", "is_month_end", "is_quarter_start", "is_quarter_end", "is_year_start",
    "is_year_end", "day_name()", "month_name()",
]  # fmt: skip
ZONES = ["UTC", "US/Eastern", "Asia/Kolkata", "Australia/Lord_Howe"]


def time_target(rng, r, *kinds):
    """A datetime column of frame `r` holding one of `kinds`, or `r` itself when it is such a
    series: its text over `r` and its kind."""
    if is_frame(r):
        label = a_column(rng, r, *kinds)
        return (None, None) if label is None else (f"r[{lit(label)}]", kind_of(r[label]))
    return ("r", kind_of(r)) if kind_of(r) in kinds else (None, None)


def time_on_a_clock(rng, r, *kinds):
    """A datetime column of `r` (or `r`) holding one of `kinds`, a zoned one mostly shown in
    another zone first; None where there is none."""
    target, kind = time_target(rng, r, *kinds)
    if target is not None and kind == "zoned" and rng.random() < 0.7:
        target += f".dt.tz_convert({lit(rng.choice(ZONES))})"
    return target


def draw_dt_field(rng, r):
    target = time_on_a_clock(rng, r, "time", "zoned")
    return None if target is None else f"{target}.dt.{rng.choice(DT_FIELDS)}"


STRFTIME_FORMATS = ["%Y-%m-%d", "%d/%m/%y %H:%M", "%A %d %B %Y", "%I:%M:%S.%f %p", "%F %T", "%-d %b, day %j"]


def draw_dt_strftime(rng, r):
    target = time_on_a_clock(rng, r, "time", "zoned")
    return None if target is None else f"{target}.dt.strftime({lit(rng.choice(STRFTIME_FORMATS))})"


def draw_zoned_text(rng, r):
    target = time_on_a_clock(rng, r, "zoned")
    return None if target is None else f"{target}.astype(str)"


def draw_dt_zone(rng, r):
    naive, zoned = time_target(rng, r, "time")[0], time_target(rng, r, "zoned")[0]
    choices = []
    if naive:
        choices.append(f"{naive}.dt.tz_localize({lit(rng.choice(ZONES + [None]))})")
    if zoned:
        choices += [f"{zoned}.dt.tz_convert({lit(rng.choice(ZONES + [None]))})", f"{zoned}.dt.tz_localize(None)"]
    return rng.choice(choices) if choices else None


def draw_loc_booleans(rng, r):
    if len(r) == 0:
        return None
    return f"r.loc[{lit([rng.random() < 0.5 for _ in range(len(r))])}]"


def draw_getitem_slice(rng, r):
    """`r[a:b]`: labels or whole numbers, as pandas reads them for the index at hand."""
    labels = labels_of(r)
    if not labels or r.index.nlevels > 1:
        return None
    if rng.random() < 0.5:
        start, stop = sorted(rng.sample(range(-len(r), len(r) + 1), 2))
        return f"r[{start}:{stop}]"
    start, stop = rng.choice(labels), rng.choice(labels)
    return f"r[{lit(start)}:{lit(stop)}]"


def draw_index_arithmetic(rng, r):
    if r.index.nlevels > 1 or r.index.dtype.kind not in "iuf":
        return None
    return f"r.index {rng.choice(['+', '-', '*', '%', '//'])} {lit(rng.choice([1, 2, 3, 0.5]))}"


def draw_index_asof(rng, r):
    """The last label at or before a value: one of the labels, one between or outside them."""
    if r.index.nlevels > 1 or r.index.dtype.kind not in "iufM":
        return None
    labels = [label for label in labels_of(r) if not pandas.isna(label)]
    choices = [a_label_not_in(r)] + labels
    if r.index.dtype.kind in "iuf" and labels:
        choices.append(float(min(labels)) + 0.5)
    return f"r.index.asof({lit(rng.choice(choices))})"


def draw_index_astype(rng, r):
    if r.index.nlevels > 1 or r.index.dtype.kind not in "iuf":
        return None
    return f"r.index.astype({lit(rng.choice(['float64', 'str'] if r.index.dtype.kind in 'iu' else ['float64']))})"


def draw_xs(rng, r):
    labels = [label for label in labels_of(r) if not pandas.isna(label)]
    if r.index.nlevels > 1 or not labels:
        return None
    return f"r.xs({lit(rng.choice(labels))})"


def draw_groupby_level_names(rng, r):
    """Group keys that name the levels of the row labels, not columns."""
    names = list(r.index.names)
    if not is_frame(r) or any(name is None or name in r.columns for name in names):
        return None
    return f"r.groupby({lit(names)}).count()"


SORTABLE = ("number", "text", "time", "bool")


def draw_sort_values(rng, r):
    options = f", na_position={lit(rng.choice(['first', 'last']))}, kind='stable'"
    if not is_frame(r):
        return f"r.sort_values(ascending={rng.random() < 0.5}{options})" if kind_of(r) in SORTABLE else None
    keys = some(rng, columns_of(r, *SORTABLE))
    if not keys:
        return None
    ascending = rng.random() < 0.5 if rng.random() < 0.5 else [rng.random() < 0.5 for _ in keys]
    return f"r.sort_values({lit(keys)}, ascending={lit(ascending)}{options})"


def draw_top(rng, r):
    method = rng.choice(["nlargest", "nsmallest"])
    n = rng.choice([0, 1, 2, 3, 10, -1])
    keep = rng.choice(["first", "last"])
    if not is_frame(r):
        return f"r.{method}({n}, keep={lit(keep)})" if kind_of(r) == "number" else None
    keys = some(rng, columns_of(r, "number", "time"))
    return keys and f"r.{method}({n}, {lit(keys)}, keep={lit(keep)})"


def draw_top_with_ties(rng, r):
    method = rng.choice(["nlargest", "nsmallest"])
    n = rng.choice([1, 2, 3, 10])
    if not is_frame(r):
        return f"r.{method}({n}, keep='all')" if kind_of(r) == "number" else None
    keys = some(rng, columns_of(r, "number", "time"))
    return keys and f"r.{method}({n}, {lit(keys)}, keep='all')"


def draw_assign(rng, r):
    """A column computed over the frame's rows (from one column or two), or a scalar, added
    or put in place of one."""
    numbers = columns_of(r, "number")
    if numbers and rng.random() < 0.7:
        first, second = rng.choice(numbers), rng.choice(numbers)
        value = f"r[{lit(first)}] * 2" if rng.random() < 0.5 else f"r[{lit(first)}] - r[{lit(second)}]"
    else:
        value = lit(rng.choice([1, 2.5, "s"]))
    texts = [label for label in r.columns if isinstance(label, str) and label.isidentifier()]
    if texts and rng.random() < 0.4:
        return f"r.assign({rng.choice(texts)}={value})"
    return f"r.assign(new_column={value})"


def draw_assign_list(rng, r):
    """Values held in memory, one per row, as a new column or in place of one."""
    if len(r) == 0:
        return f"r.assign(listed={lit(rng.choice([[1, 2], ['a', None]]))})"
    values = rng.choice([[1, 2, 3, 4], [0.5, None, 2.5], ["s", None, "t'"]])
    column = [values[i % len(values)] for i in range(len(r))]
    texts = [label for label in r.columns if isinstance(label, str) and label.isidentifier()]
    name = rng.choice(texts) if texts and rng.random() < 0.4 else "new_column"
    return f"r.assign({name}={lit(column)})"


def draw_combined_conditions(rng, r):
    first, second = condition(rng, r), condition(rng, r)
    if first is None or second is None:
        return None
    return f"r[({first}) {rng.choice(['&', '|', '^'])} ({second})]"


def draw_mask_between_columns(rng, r):
    """Rows by a comparison between two columns of `r` (numbers with numbers, texts with
    texts), or of their sum or difference with a number; inverted, or beside a missing-value
    test; with `[]` or with `loc` and some columns."""
    if not is_frame(r):
        return None
    for kind in rng.sample(["number", "text"], 2):
        labels = columns_of(r, kind)
        if len(labels) >= 2:
            break
    else:
        return None
    a, b = rng.sample(labels, 2)
    left, right = f"r[{lit(a)}]", f"r[{lit(b)}]"
    form = rng.random()
    if kind == "number" and form < 0.3:
        key = f"{left} {rng.choice(['+', '-'])} {right} {rng.choice(COMPARISONS)} {lit(rng.choice(NUMBERS[:6]))}"
    else:
        key = f"{left} {rng.choice(COMPARISONS)} {right}"
    if form > 0.8:
        key = f"{left}.isna() | ({key})"
    elif form > 0.65:
        key = f"~({key})"
    if rng.random() < 0.3:
        return f"r.loc[{key}, {lit(some(rng, columns_of(r)))}]"
    return f"r[{key}]"


def draw_mask_of_a_view(rng, r):
    """Rows of a view of `r` (some of its columns, reversed, one renamed, one recomputed, one
    of its columns) by a mask computed from `r` itself."""
    if not is_frame(r):
        return None
    mask = draw_mask_between_columns(rng, r)
    if mask is None or not mask.startswith("r["):
        return None
    labels = columns_of(r)
    a = rng.choice(labels)
    view = rng.choice(
        [
            f"r[{lit(some(rng, labels))}]",
            "r[r.columns[::-1]]",
            f"r.rename(columns={{{lit(a)}: {lit(rng.choice(['n', 'X y', a]))}}})",
            f"r.assign(**{{{lit(str(a))}: r[{lit(rng.choice(labels))}]}})" if isinstance(a, str) else "r",
            f"r[{lit(a)}]",
        ]
    )
    return view + mask[1:]


def draw_drop_rows(rng, r):
    labels = labels_of(r)
    if not labels or r.index.nlevels > 1:
        return None
    chosen = rng.sample(labels, min(len(labels), rng.randint(1, 3)))
    if rng.random() < 0.3:
        return f"r.drop({lit(chosen + [a_label_not_in(r)])}, errors='ignore')"
    return f"r.drop({lit(chosen)})"


def a_label_not_in(r):
    """A label of the index's kind that it does not hold."""
    kind = r.index.dtype.kind
    if kind in "iu":
        return max([int(label) for label in r.index], default=0) + 1000
    if kind == "f":
        return 1e9
    if kind == "M":
        return pandas.Timestamp("1999-01-01")
    return "not a label"


def draw_reindex(rng, r):
    if is_frame(r) and rng.random() < 0.4:
        return f"r.reindex(columns={lit((some(rng, list(r.columns)) or []) + ['zz'])})"
    labels = labels_of(r)
    if r.index.nlevels > 1 or not r.index.is_unique:
        return None
    chosen = rng.sample(labels, min(len(labels), rng.randint(0, 3)))
    return f"r.reindex({lit(chosen + [a_label_not_in(r)])})"


# Statistics over the numbers (and booleans) of a frame or a series.
STATISTICS = ["sum", "prod", "mean", "median", "std", "var", "sem", "skew", "kurt", "count", "nunique", "min", "max"]


def number_target(rng, r, kinds=("number", "bool")):
    """The number columns of frame `r`, or `r` itself when it is a series of numbers."""
    if is_frame(r):
        columns = some(rng, columns_of(r, *kinds))
        return None if columns is None else f"r[{lit(columns)}]"
    return "r" if kind_of(r) in kinds else None


def draw_cumulative(rng, r):
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    skipna = "" if rng.random() < 0.6 else "skipna=False"
    return f"{target}.{rng.choice(['cumsum', 'cumprod', 'cummin', 'cummax'])}({skipna})"


def draw_shift(rng, r):
    periods = rng.choice([1, 2, -1, -3, 0, 7])
    if rng.random() < 0.3 and (target := number_target(rng, r, ("number",))) is not None:
        return f"{target}.shift({periods}, fill_value={lit(rng.choice([0, -1]))})"
    return f"r.shift({periods})"


def draw_difference(rng, r):
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    periods = rng.choice([1, 2, -1])
    if rng.random() < 0.5:
        return f"{target}.diff({periods})"
    return f"{target}.pct_change({periods}, fill_method=None)"


WINDOW_FUNCTIONS = ("sum", "mean", "std", "var", "min", "max", "count", "sem", "median")


RESAMPLE_RULES = ("H", "15min", "5H", "D", "2D", "W", "M", "Q", "A")
RESAMPLE_FUNCTIONS = ("sum", "mean", "count", "size", "min", "max", "first", "last", "median", "std", "prod", "nunique",
                      "asfreq", "ffill", "bfill")


def draw_time_filter(rng, r):
    """between_time, first, last or asfreq of datetime row labels (made from a datetime
    column when the labels are not datetimes)."""
    if isinstance(r.index, pandas.DatetimeIndex):
        target = "r"
    elif is_frame(r) and columns_of(r, "time", "zoned"):
        target = f"r.set_index({lit(rng.choice(columns_of(r, 'time', 'zoned')))})"
    else:
        return None
    choice = rng.random()
    if choice < 0.4:
        start, end = rng.sample(["00:00", "01:30", "02:30", "06:00", "12:00", "22:00", "23:59:59"], 2)
        inclusive = rng.choice(["both", "left", "right", "neither"])
        return f"{target}.between_time({lit(start)}, {lit(end)}, inclusive={lit(inclusive)})"
    if choice < 0.8:
        return f"{target}.sort_index().{rng.choice(['first', 'last'])}({lit(rng.choice(['3D', 'D', '2H', 'M', 'W']))})"
    return f"{target}.asfreq({lit(rng.choice(['D', 'W', 'M', 'A']))})"


def draw_time_grouper(rng, r):
    times, numbers = columns_of(r, "time", "zoned"), columns_of(r, "number")
    if not times or not numbers:
        return None
    span = r[times[0]].max() - r[times[0]].min() if r[times[0]].notna().any() else pandas.Timedelta(0)
    # Few enough buckets to stay far below the row-transfer limit.
    freq = rng.choice(["D", "W", "M", "A"] if span < pandas.Timedelta(days=1000) else ["A"])
    return (
        f"r[{lit([times[0]] + numbers)}].groupby(pandas.Grouper(key={lit(times[0])}, freq={lit(freq)}))"
        f".{rng.choice(['sum', 'mean', 'count', 'max'])}()"
    )


def draw_resample(rng, r):
    """A resample of the row labels when they are datetimes, else of a datetime column made the
    row labels, over the numeric columns."""
    if isinstance(r.index, pandas.DatetimeIndex):
        target, stamps = "r", r.index
        numbers = columns_of(r, "number") if is_frame(r) else None
        if not is_frame(r) and kind_of(r) != "number":
            return None
    elif is_frame(r):
        times = columns_of(r, "time", "zoned")
        numbers = columns_of(r, "number")
        if not times or not numbers:
            return None
        key = rng.choice(times)
        target, stamps = f"r.set_index({lit(key)})", r[key]
    else:
        return None
    span = stamps.max() - stamps.min() if stamps.notna().any() else pandas.Timedelta(0)
    # Rules that keep the buckets of the span far below the row-transfer limit.
    ticks = [pandas.tseries.frequencies.to_offset(rule) for rule in RESAMPLE_RULES]
    rules = [offset.freqstr for offset in ticks
             if isinstance(offset, pandas.offsets.Tick) and span.value / offset.nanos < 2000]
    rules += ["W", "M", "Q", "A"] if span < pandas.Timedelta(days=5000) else ["A"]
    if numbers is not None:
        if not numbers:
            return None
        target += f"[{lit(some(rng, numbers))}]"
    options = ""
    rule = rng.choice(rules)
    if rule in ("H", "15min", "5H", "D", "2D") and rng.random() < 0.3:
        options = f", closed={lit(rng.choice(['left', 'right']))}, label={lit(rng.choice(['left', 'right']))}"
    return f"{target}.resample({lit(rule)}{options}).{rng.choice(RESAMPLE_FUNCTIONS)}()"


def draw_rolling(rng, r):
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    window = rng.choice([1, 2, 3, 5])
    name = rng.choice(WINDOW_FUNCTIONS + ("agg",))
    options = [str(window)]
    if rng.random() < 0.4:
        options.append(f"min_periods={rng.randint(0 if name != 'median' else 1, window)}")
    if rng.random() < 0.3:
        options.append("center=True")
    if name == "agg":
        func = rng.choice(["'mean'", "['sum', 'max']", "np.std"])
        return f"{target}.rolling({', '.join(options)}).agg({func})"
    return f"{target}.rolling({', '.join(options)}).{name}()"


def draw_weighted_rolling(rng, r):
    """A weighted window: gaussian, or another window kind that is refused."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    window = rng.choice([1, 2, 3, 5])
    kind = rng.choice(["gaussian", "gaussian", "gaussian", "triang"])
    options = [str(window), f"win_type={lit(kind)}"]
    if rng.random() < 0.4:
        options.append(f"min_periods={rng.randint(0, window)}")
    if rng.random() < 0.3:
        options.append("center=True")
    name = rng.choice(["sum", "mean", "std", "var"])
    weights = f"std={lit(rng.choice([0.5, 1.0, 2.5]))}" if kind == "gaussian" else ""
    return f"{target}.rolling({', '.join(options)}).{name}({weights})"


def draw_expanding(rng, r):
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    return f"{target}.expanding({rng.choice([1, 2, 4])}).{rng.choice(WINDOW_FUNCTIONS)}()"


def draw_centred_rank(rng, r):
    """A centred window's rank (of the window's last value), with or without a minimum of values."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    window = rng.choice([2, 3, 4, 5])
    minimum = f", min_periods={rng.randint(1, window)}" if rng.random() < 0.3 else ""
    method = lit(rng.choice(["average", "min", "max"]))
    return f"{target}.rolling({window}, center=True{minimum}).rank(method={method}, ascending={rng.random() < 0.6})"


def draw_expanding_without_minimum(rng, r):
    """expanding(min_periods=None): pandas then takes no minimum (a sum of no values is 0.0)."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    return f"{target}.expanding(min_periods=None).{rng.choice(WINDOW_FUNCTIONS)}()"


def draw_to_csv(rng, r):
    """The CSV text pandas writes without a path: row labels or not, aliases, a label for them."""
    options = []
    choice = rng.random()
    width = r.shape[1] if is_frame(r) else 1
    if choice < 0.2:
        options.append("index=False")
    elif choice < 0.35:
        options.append(f"index_label={lit(rng.choice(['k', 'it s']))}")
    if rng.random() < 0.3:
        options.append(f"header={lit([f'c{i}' for i in range(width + (rng.random() < 0.1))])}")
    elif rng.random() < 0.1:
        options.append("header=False")
    if rng.random() < 0.2:
        options.append(f"na_rep={lit(rng.choice(['NA', '']))}")
    return f"r.to_csv({', '.join(options)})"


def draw_statistic(rng, r):
    target = number_target(rng, r)
    if target is None:
        return None
    name = rng.choice(STATISTICS)
    arguments = []
    if is_frame(r) and rng.random() < 0.4:
        arguments.append("axis=1")
    if name in ("sum", "prod") and rng.random() < 0.4:
        arguments.append(f"min_count={rng.choice([0, 1, 2])}")
    if name in ("std", "var", "sem") and rng.random() < 0.4:
        arguments.append(f"ddof={rng.choice([0, 1, 2])}")
    if name == "nunique" and rng.random() < 0.4:
        arguments.append("dropna=False")
    return f"{target}.{name}({', '.join(arguments)})"


def draw_extreme(rng, r):
    """min or max of any column: numbers, text and datetimes alike."""
    if is_frame(r):
        kinds = [kind for kind in ("number", "text", "time", "zoned") if columns_of(r, kind)]
        if not kinds:
            return None
        target = f"r[{lit(some(rng, columns_of(r, rng.choice(kinds))))}]"
    else:
        target = "r"
    return f"{target}.{rng.choice(['min', 'max'])}()"


def draw_quantile(rng, r):
    """Quantiles of numbers down the columns or across the rows, or of datetimes."""
    times = rng.random() < 0.25
    target = number_target(rng, r, ("time", "zoned") if times else ("number",))
    if target is None:
        return None
    q = rng.choice([0.5, 0, 1, 0.25, [0.1, 0.9], [0.75, 0.25, 0.5], []])
    interpolation = rng.choice(["linear", "lower", "higher", "nearest", "midpoint"])
    across = ", axis=1" if is_frame(r) and q != [] and rng.random() < 0.3 else ""
    return f"{target}.quantile({lit(q)}, interpolation={lit(interpolation)}{across})"


def draw_datetime_centre(rng, r):
    """A datetime column's mean or median."""
    if is_frame(r):
        columns = columns_of(r, "time", "zoned")
        return None if not columns else f"r[{lit(rng.choice(columns))}].{rng.choice(['mean', 'median'])}()"
    return f"r.{rng.choice(['mean', 'median'])}()" if kind_of(r) in ("time", "zoned") else None


def draw_pairwise(rng, r):
    if not is_frame(r):
        return None
    target = number_target(rng, r)
    if target is None:
        return None
    return f"{target}.{rng.choice(['corr', 'cov'])}(min_periods={rng.choice([1, 2])})"


def draw_describe(rng, r):
    if not is_frame(r):
        return "r.describe()"
    include = rng.choice([None, None, "all", ["object"], ["number"]])
    percentiles = rng.choice([None, None, [0.1, 0.9]])
    return f"r.describe(include={lit(include)}, percentiles={lit(percentiles)})"


SPANS = ["1D", "90min", "-36h", "1us", "7D 3h"]


def draw_dt_arithmetic(rng, r):
    target, kind = time_target(rng, r, "time", "zoned")
    if target is None:
        return None
    if kind == "zoned" and rng.random() < 0.5:
        target += f".dt.tz_convert({lit(rng.choice(ZONES))})"
    span = f"pandas.Timedelta({lit(rng.choice(SPANS))})"
    stamp = f"pandas.Timestamp('2024-03-10 01:30'{', tz=' + lit(rng.choice(ZONES)) if kind == 'zoned' else ''})"
    return rng.choice([f"{target} + {span}", f"{span} + {target}", f"{target} - {span}", f"{target} - {stamp}",
                       f"{stamp} - {target}"])


# ---------------------------------------------------------------------------------------------
# The table of operations

GROUPBY_ARITHMETIC = ["sum", "mean", "median", "prod", "std", "var"]
GROUPBY_ANY_COLUMN = ["count", "size", "min", "max", "first", "last", "nunique"]
GROUPBY_ROWS = ["cumcount", "ngroup", "head", "tail"]


def draw_groupby(rng, r):
    """A group-by of a frame by one or two of its columns, with an aggregation, an agg by
    list or mapping, or a function per row; as_index, sort and dropna drawn both ways."""
    keys = columns_of(r, "number", "text", "bool") if is_frame(r) else []
    if not keys or len(set(r.columns)) < len(r.columns):
        return None
    by = rng.sample(keys, 2 if len(keys) > 1 and rng.random() < 0.3 else 1)
    options = "".join(f", {option}=False" for option in ("as_index", "sort", "dropna") if rng.random() < 0.3)
    grouped = f"r.groupby({lit(by if len(by) > 1 else by[0])}{options})"
    numbers = [label for label in columns_of(r, "number", "bool") if label not in by]
    function = rng.choice(GROUPBY_ARITHMETIC + GROUPBY_ANY_COLUMN + GROUPBY_ROWS + ["agg"])
    if function in GROUPBY_ARITHMETIC:
        return numbers and f"{grouped}[{lit(numbers)}].{function}()" or None
    if function == "agg":
        chosen = rng.sample(["sum", "mean", "min", "max", "count"], 2)
        if not numbers:
            return None
        draw = rng.random()
        if draw < 0.4:
            return f"{grouped}[{lit(numbers)}].agg({lit(chosen)})"
        if draw < 0.7:
            return f"{grouped}.agg({{{lit(numbers[0])}: {lit(chosen[0])}}})"
        # A mapping to a list of functions, one of them under a name of its own.
        return f"{grouped}.agg({{{lit(numbers[0])}: [('named', {lit(chosen[0])}), {lit(chosen[1])}]}})"
    if function in ("head", "tail"):
        # Columns selected beside the keys leave the keys out of the rows kept.
        selection = f"[{lit(numbers)}]" if numbers and rng.random() < 0.3 else ""
        return f"{grouped}{selection}.{function}({rng.choice(COUNTS)})"
    if function in ("min", "max", "first", "last") and len(columns_of(r, "other", "boolish")) > 0:
        return None
    return f"{grouped}.{function}()"


def draw_groupby_within_groups(rng, r):
    """A function computed within the groups of a frame by one or two of its columns: a
    fill from the neighbouring rows or by a value, a difference or change from a row before
    or after, a running product, a skew, the rows at some positions or of one group, a
    column's first, highest, lowest and last value, its distinct values, the correlations
    and covariances of its columns."""
    keys = columns_of(r, "number", "text", "bool") if is_frame(r) else []
    if not keys or len(set(r.columns)) < len(r.columns):
        return None
    by = rng.sample(keys, 2 if len(keys) > 1 and rng.random() < 0.3 else 1)
    dropna = rng.random() < 0.5
    grouped = f"r.groupby({lit(by if len(by) > 1 else by[0])}{'' if dropna else ', dropna=False'})"
    others = [label for label in r.columns if label not in by]
    if not others:
        return None
    function = rng.choice(
        ["ffill", "bfill", "fillna", "diff", "pct_change", "cumprod", "skew", "nth", "get_group", "ohlc", "unique",
         "corr", "cov"]
    )  # fmt: skip
    if function == "unique":
        values = [label for label in columns_of(r, "number", "text", "time", "zoned") if label not in by]
        return values and f"{grouped}[{lit(rng.choice(values))}].unique()" or None
    selection = f"[{lit(others)}]" if rng.random() < 0.3 else ""
    if function == "nth":
        positions = rng.choice(
            [0, 1, -1, [0, -1], [2, 0], "slice(1, None)", "slice(-2, None)", "slice(None, -1)", "slice(0, None, 2)",
             "slice(-3, None, 2)"]
        )  # fmt: skip
        return f"{grouped}{selection}.nth({positions if isinstance(positions, str) else lit(positions)})"
    if function == "get_group":
        present = r[by].dropna()
        if present.empty:
            return None
        key = tuple(present.iloc[rng.randrange(len(present))])
        return f"{grouped}{selection}.get_group({lit(key if len(by) > 1 else key[0])})"
    limit = f"limit={rng.choice([1, 2])}" if rng.random() < 0.3 else ""
    if function in ("ffill", "bfill"):
        if len(by) == 1 and rng.random() < 0.3:
            # By the level of row labels the key became.
            return f"r.set_index({lit(by[0])}).groupby(level=0{'' if dropna else ', dropna=False'}).{function}({limit})"
        return f"{grouped}.{function}({limit})"
    numbers = [label for label in columns_of(r, "number") if label not in by]
    if function == "ohlc":
        return numbers and f"{grouped}[{lit(rng.choice(numbers))}].ohlc()" or None
    if function in ("corr", "cov"):
        if rng.random() < 0.3:
            # The groups numbered in a level of their own.
            grouped = grouped[:-1] + ", as_index=False)"
        return len(numbers) > 1 and f"{grouped}[{lit(numbers)}].{function}()" or None
    if function in ("diff", "pct_change", "cumprod", "skew"):
        if not numbers:
            return None
        arguments = f"periods={rng.choice([-1, 1, 2])}" if function in ("diff", "pct_change") and rng.random() < 0.5 else ""
        if function == "pct_change" and rng.random() < 0.3:
            arguments += (", " if arguments else "") + "fill_method=None"
        return f"{grouped}[{lit(numbers)}].{function}({arguments})"
    # pandas puts a value fill's answers out of place where a key is missing and dropped, or
    # where row labels repeat.
    if not numbers or dropna or not r.index.is_unique:
        return None
    return f"{grouped}[{lit(numbers)}].fillna({lit(rng.choice([0, 1.5]))}{', ' + limit if limit else ''})"


def draw_groupby_computed_key(rng, r):
    """A group-by of a frame by values computed from one of its columns, or by one of its text
    columns in another order."""
    if not is_frame(r) or len(set(r.columns)) < len(r.columns) or not len(r.columns):
        return None
    texts = columns_of(r, "text")
    if texts and rng.random() < 0.3:
        # Values of the rows in another order, paired with the frame's rows by label.
        key = f"r[{lit(rng.choice(texts))}].sort_values()"
    else:
        key = f"r[{lit(rng.choice(list(r.columns)))}].isna()"
    numbers = columns_of(r, "number", "bool")
    function = rng.choice(["sum", "max", "cumsum", "count", "head", "size"])
    if function == "count":
        return f"r.groupby({key}).count()"
    if function == "size":
        # The key computed from the data is a column of the result with as_index=False.
        return f"r.groupby({key}, as_index=False).size()"
    if function == "head":
        return f"r.groupby({key}).head({rng.choice(COUNTS)})"
    return numbers and f"r.groupby({key})[{lit(numbers)}].{function}()" or None


def draw_groupby_selecting_keys(rng, r):
    """A group-by whose selection holds keys beside other columns (the keys are values too),
    or one key of two selected alone and its groups spread across columns."""
    keys = columns_of(r, "number", "bool", "text") if is_frame(r) else []
    if not keys or len(set(r.columns)) < len(r.columns):
        return None
    by = rng.sample(keys, 2 if len(keys) > 1 and rng.random() < 0.5 else 1)
    options = "".join(f", {option}=False" for option in ("as_index", "dropna") if rng.random() < 0.3)
    grouped = f"r.groupby({lit(by if len(by) > 1 else by[0])}{options})"
    if len(by) > 1 and "as_index" not in options and rng.random() < 0.3:
        return f"{grouped}[{lit(by[1])}].{rng.choice(['count', 'max', 'first'])}().unstack()"
    selection = some(rng, [label for label in r.columns if label in by or kind_of(r[label]) in ("number", "bool")])
    if not set(selection) & set(by):
        selection = [by[0]] + selection
    if all(kind_of(r[label]) in ("number", "bool") for label in selection):
        function = rng.choice(["sum", "mean", "max", "min", "count", "cumsum", "head", "agg"])
    else:
        function = rng.choice(["max", "min", "count", "first", "head"])
    if function == "head":
        return f"{grouped}[{lit(selection)}].head({rng.choice(COUNTS)})"
    if function == "agg":
        return f"{grouped}[{lit(selection)}].agg({lit(rng.sample(['sum', 'min', 'max', 'count'], 2))})"
    return f"{grouped}[{lit(selection)}].{function}()"


def pivot_keys(rng, r):
    """A row key and a column key for a pivot of frame `r` (of unique column labels), or None."""
    if not is_frame(r) or len(set(r.columns)) < len(r.columns):
        return None
    keys = columns_of(r, "number", "text", "bool")
    return rng.sample(keys, 2) if len(keys) >= 2 else None


def draw_pivot_table(rng, r):
    """A pivot table of a frame by a row key and a column key of its own, over number columns,
    with a function by name or a list of them, sometimes a fill value or dropna off."""
    keys = pivot_keys(rng, r)
    if keys is None:
        return None
    index, columns = keys
    values = [label for label in columns_of(r, "number", "bool") if label not in (index, columns)]
    if not values:
        return None
    chosen = some(rng, values)
    functions = ["sum", "mean", "min", "max", "count", "median"]
    aggfunc = rng.choice(functions) if rng.random() < 0.7 else rng.sample(functions, 2)
    options = f", fill_value={lit(rng.choice([0, 1.5]))}" if rng.random() < 0.3 else ""
    options += ", dropna=False" if rng.random() < 0.2 else ""
    shown = chosen if len(chosen) > 1 or rng.random() < 0.5 else chosen[0]
    return f"r.pivot_table(index={lit(index)}, columns={lit(columns)}, values={lit(shown)}, aggfunc={lit(aggfunc)}{options})"


def draw_melt(rng, r):
    """A melt of a frame: some identifier columns, value columns of one kind."""
    if not is_frame(r) or len(set(r.columns)) < len(r.columns):
        return None
    kind = rng.choice(["number", "text"])
    values = some(rng, columns_of(r, kind))
    if not values:
        return None
    ids = [label for label in columns_of(r) if label not in values]
    ids = rng.sample(ids, min(len(ids), rng.randint(0, 2)))
    ignore_index = rng.random() < 0.7
    return f"r.melt(id_vars={lit(ids)}, value_vars={lit(values)}, ignore_index={ignore_index})"


def draw_get_dummies(rng, r):
    """Dummy columns of some text, boolean or number columns of a frame."""
    if not is_frame(r) or len(set(r.columns)) < len(r.columns):
        return None
    columns = some(rng, columns_of(r, "text", "bool", "number"))
    if not columns or len(columns) > 2:
        return None
    options = ", dummy_na=True" if rng.random() < 0.3 else ""
    options += ", drop_first=True" if rng.random() < 0.3 else ""
    return f"pd.get_dummies(r, columns={lit(columns)}{options})"


def draw_get_dummies_of_times(rng, r):
    """Dummy columns of a datetime column, each labelled by an instant's text in the column's
    zone; sometimes after a change of zone."""
    columns = columns_of(r, "time", "zoned") if is_frame(r) and len(set(r.columns)) == len(r.columns) else []
    if not columns:
        return None
    column = rng.choice(columns)
    frame = "r"
    if kind_of(r[column]) == "zoned" and rng.random() < 0.5:
        frame = f"r.assign(**{{{lit(column)}: r[{lit(column)}].dt.tz_convert({lit(rng.choice(ZONES))})}})"
    return f"pd.get_dummies({frame}, columns={lit([column])})"


def draw_stack(rng, r):
    """A stack or unstack of the number columns of a frame."""
    if not is_frame(r) or len(set(r.columns)) < len(r.columns):
        return None
    columns = some(rng, columns_of(r, "number"))
    if not columns:
        return None
    if rng.random() < 0.5:
        return f"r[{lit(columns)}].stack(dropna={rng.random() < 0.7})"
    return f"r[{lit(columns)}].unstack()"


# User functions: by rows, by columns, by cells, and a series' map.
ROW_FUNCTIONS = ["lambda row: row.count()", "lambda row: row.notna().sum() * 2", "lambda row: str(row.name)"]
NUMBER_ROW_FUNCTIONS = ["lambda row: row.sum()", "lambda row: row.max() - row.min()", "np.sum"]
COLUMN_FUNCTIONS = ["lambda col: col.count()", "lambda col: col.isna().sum()", "lambda col: col.head(2)"]
NUMBER_COLUMN_FUNCTIONS = ["lambda col: col.sum()", "lambda col: col * 2", "lambda col: col.fillna(0).cumsum()", "np.abs"]
CELL_FUNCTIONS = ["lambda v: str(v)", "lambda v: v is None", "lambda v: len(str(v))"]
NUMBER_CELL_FUNCTIONS = ["lambda v: v * 2", "lambda v: -v if v == v else 0.5"]


def draw_user_function(rng, r):
    numbers = number_target(rng, r, ("number",))
    if not is_frame(r):
        function = rng.choice(CELL_FUNCTIONS + (NUMBER_CELL_FUNCTIONS if numbers else []))
        if rng.random() < 0.3 and kind_of(r) in ("number", "text"):
            values = list(r.dropna().unique()[:2])
            return f"r.map({{{', '.join(f'{lit(v)}: {i}' for i, v in enumerate(values))}}})"
        return f"r.{rng.choice(['map', 'apply'])}({function})"
    way = rng.choice(["rows", "columns", "cells"])
    functions = {"rows": ROW_FUNCTIONS, "columns": COLUMN_FUNCTIONS, "cells": CELL_FUNCTIONS}[way]
    number_functions = {"rows": NUMBER_ROW_FUNCTIONS, "columns": NUMBER_COLUMN_FUNCTIONS, "cells": NUMBER_CELL_FUNCTIONS}
    target = "r"
    if numbers and rng.random() < 0.6:
        target, functions = numbers, number_functions[way]
    function = rng.choice(functions)
    if way == "cells":
        return f"{target}.applymap({function})"
    return f"{target}.apply({function}{', axis=1' if way == 'rows' else ''})"


def draw_user_function_of_joined_text(rng, r):
    """A function of each value of text joined with a text, whose missing values pandas holds
    as NaN (which the function meets)."""
    target = text_target(rng, r)
    if target is None:
        return None
    function = rng.choice(["str", "repr", "lambda v: f'<{v}>'", "lambda v: type(v).__name__"])
    return f"({target} + {lit(rng.choice(TEXTS))}).{rng.choice(['map', 'apply'])}({function})"


BOTH = FRAME | SERIES


def draw_fillna(rng, r):
    """A fill by one value, by a value for some columns, or from the neighbouring rows."""
    form = rng.random()
    limit = rng.choice(["", "", ", limit=1", ", limit=2"])
    if form < 0.35:
        return f"r.{rng.choice(['ffill', 'bfill'])}({limit[2:]})"
    if is_frame(r) and form < 0.6:
        chosen = some(rng, columns_of(r))
        if not chosen:
            return None
        fills = ", ".join(f"{lit(label)}: {lit(literal_for(rng, kind_of(r[label])))}" for label in chosen)
        return f"r.fillna({{{fills}}})"
    kind = kind_of(r) if not is_frame(r) else rng.choice(["number", "text"])
    return f"r.fillna({lit(literal_for(rng, kind))}{limit})"


def draw_dropna(rng, r):
    if not is_frame(r):
        return "r.dropna()"
    form = rng.random()
    if form < 0.3:
        return f"r.dropna(how={lit(rng.choice(['any', 'all']))})"
    if form < 0.5:
        return f"r.dropna(thresh={rng.randint(0, len(r.columns) + 1)})"
    if form < 0.75:
        return f"r.dropna(subset={lit(some(rng, columns_of(r)))})" if len(r.columns) else None
    return f"r.dropna(axis=1, how={lit(rng.choice(['any', 'all']))})"


def draw_replace(rng, r):
    """replace of values of the data's own kinds: one value, lists, or a mapping by column."""
    kind = kind_of(r) if not is_frame(r) else rng.choice(["number", "text"])
    if kind == "text" and rng.random() < 0.25:
        pattern, replacement = rng.choice([("^i", "I"), ("[ae]", ""), ("(.)'", r"\1"), ("x$", "y")])
        return f"r.replace({lit(pattern)}, {lit(replacement)}, regex=True)"
    pool = NUMBERS if kind == "number" else TEXTS
    olds = rng.sample(pool, rng.randint(1, 3))
    news = [rng.choice(pool) for _ in olds]
    form = rng.random()
    if form < 0.15:
        method = rng.choice(["", ", method='bfill'", ", method='pad', limit=1"])
        return f"r.replace({lit(olds)}{method})"
    if form < 0.3:
        return f"r.replace({lit(olds[0])}, {lit(news[0])})"
    if form < 0.6:
        return f"r.replace({lit(olds)}, {lit(news)})"
    if is_frame(r):
        chosen = some(rng, columns_of(r, kind))
        if not chosen:
            return None
        nested = ", ".join(f"{lit(label)}: {{{lit(olds[0])}: {lit(news[0])}}}" for label in chosen)
        return f"r.replace({{{nested}}})"
    return f"r.replace({{{', '.join(f'{lit(o)}: {lit(n)}' for o, n in zip(olds, news))}}})"


def draw_replace_booleans(rng, r):
    """replace in booleans by numbers or booleans: an object column of booleans compares with
    ==, where 0 is False and 1 True; NumPy booleans take booleans only."""
    if is_frame(r):
        if not columns_of(r, "bool", "boolish"):
            return None
    elif kind_of(r) not in ("bool", "boolish"):
        return None
    olds = rng.sample([0, 1, 0.0, 1.0, True, False], rng.randint(1, 2))
    news = [rng.choice([True, False, None]) for _ in olds]
    if len(olds) == 1:
        return f"r.replace({lit(olds[0])}, {lit(news[0])})"
    return f"r.replace({lit(olds)}, {lit(news)})"


def draw_where_or_mask(rng, r):
    """where or mask of the numbers by a comparison of the same numbers."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    method = rng.choice(["where", "mask"])
    other = rng.choice(["", ", 0", ", -1.5", f", -{target}"])
    return f"{target}.{method}({target} {rng.choice(COMPARISONS)} {lit(rng.choice([0, 1, 2.5]))}{other})"


def draw_where_by_a_series(rng, r):
    """where or mask of a frame by a condition on one of its number columns, which pandas takes
    for every column; the values put in are missing, a number, or a number column along the
    rows."""
    numbers = columns_of(r, "number") if is_frame(r) else []
    if not numbers:
        return None
    key = lit(rng.choice(numbers))
    condition = f"r[{key}] {rng.choice(COMPARISONS)} {lit(rng.choice([0, 1, 2.5]))}"
    if rng.random() < 0.3:
        return f"r.{rng.choice(['where', 'mask'])}({condition})"
    target = number_target(rng, r, ("number",))
    other = rng.choice(["", ", -1", f", r[{key}], axis=0", f", -r[{lit(rng.choice(numbers))}], axis='index'"])
    return f"{target}.{rng.choice(['where', 'mask'])}({condition}{other})"


def draw_numpy_keywords(rng, r):
    """A reduction, running reduction or rounding of the numbers given one of NumPy's keywords
    (pandas takes them at their defaults only) or a keyword pandas refuses."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    method = rng.choice(["sum", "prod", "min", "max", "all", "any", "cumsum", "cummax", "round", "transpose"])
    keyword = rng.choice(["out=None", "keepdims=False", "keepdims=True", "dtype=None", "level=0", "foo=1"])
    return f"{target}.{method}({keyword})"


DATES = [datetime.date(1998, 9, 2), datetime.date(1970, 1, 1), datetime.date(2030, 1, 1)]


def date_columns(r):
    """Labels of the columns of frame `r` holding dates (datetime.date objects, as pandas.read_sql
    gives a DATE)."""
    def dates(column):
        values = column.dropna()
        return len(values) > 0 and all(type(v) is datetime.date for v in values)

    return [label for label, column in r.items() if not isinstance(column, pandas.DataFrame) and dates(column)]


def draw_dates(rng, r):
    """Rows by a comparison of dates with a date or with other dates, grouped or sorted by
    dates."""
    if not is_frame(r):
        if r.dtype != object or not date_columns(r.to_frame()):
            return None
        return f"r[r {rng.choice(COMPARISONS)} {lit(rng.choice(DATES))}]"
    dates = date_columns(r)
    if not dates:
        return None
    key = lit(rng.choice(dates))
    form = rng.random()
    if form < 0.4:
        return f"r[r[{key}] {rng.choice(COMPARISONS)} {lit(rng.choice(DATES))}]"
    if form < 0.5:
        low, high = sorted(rng.sample(DATES, 2))
        return f"r[r[{key}].between({lit(low)}, {lit(high)})]"
    if form < 0.6 and len(dates) > 1:
        return f"r[r[{key}] {rng.choice(COMPARISONS)} r[{lit(rng.choice(dates))}]]"
    numbers = columns_of(r, "number")
    if form < 0.8 and numbers:
        dropna = rng.choice(["", ", dropna=False"])
        return f"r.groupby({key}{dropna})[{lit(rng.choice(numbers))}].{rng.choice(['sum', 'count', 'max'])}()"
    return f"r.sort_values({lit([label for label in some(rng, columns_of(r)) if label in dates or rng.random() < 0.5] or [rng.choice(dates)])}, kind='stable')"


SPANS = ["pandas.Timedelta(days=3)", "pandas.Timedelta(days=-400)", "pandas.Timedelta(hours=-5)",
         "pandas.Timedelta(hours=30)", "datetime.timedelta(days=1)"]


def draw_date_arithmetic(rng, r):
    """Dates moved by a time span, the span between dates, and dates beside datetimes and
    Timestamps (a step pandas refuses with a TypeError is a program too)."""
    if not is_frame(r):
        if r.dtype != object or not date_columns(r.to_frame()):
            return None
        form = rng.random()
        if form < 0.5:
            return f"r {rng.choice(['+', '-'])} {rng.choice(SPANS)}"
        if form < 0.8:
            return f"r - {lit(rng.choice(DATES))}" if rng.random() < 0.5 else f"{lit(rng.choice(DATES))} - r"
        return f"r {rng.choice(COMPARISONS)} {lit(rng.choice(NAIVE_TIMES))}"
    dates = date_columns(r)
    if not dates:
        return None
    key = lit(rng.choice(dates))
    form = rng.random()
    if form < 0.3:
        return f"r.assign(**{{{key}: r[{key}] {rng.choice(['+', '-'])} {rng.choice(SPANS)}}})"
    if form < 0.5:
        return f"r[r[{key}] + {rng.choice(SPANS)} {rng.choice(COMPARISONS)} {lit(rng.choice(DATES))}]"
    if form < 0.7:
        return f"r[{key}] - r[{lit(rng.choice(dates))}]"
    if form < 0.85:
        return f"r[{key}] {rng.choice(COMPARISONS)} r[{key}].astype('datetime64[ns]') + {rng.choice(SPANS)}"
    return f"r[r[{key}] {rng.choice(COMPARISONS)} {lit(rng.choice(NAIVE_TIMES))}]"


def draw_divmod(rng, r):
    if is_frame(r) or kind_of(r) != "number" or r.dtype.kind == "b":
        return None
    call = rng.choice([f"divmod({lit(rng.choice([2, -3, 0.5]))})", "rdivmod(7.5)"])
    return f"r.{call}[{rng.choice([0, 1])}]"


def draw_valid_index(rng, r):
    return f"r.{rng.choice(['first_valid_index', 'last_valid_index'])}()"


def draw_idxmax_or_idxmin(rng, r):
    """The label of the highest or lowest number of each column (or, of a frame, of each row)."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    options = []
    if is_frame(r) and rng.random() < 0.3:
        options.append("axis=1")
    if rng.random() < 0.3:
        options.append("skipna=False")
    return f"{target}.{rng.choice(['idxmax', 'idxmin'])}({', '.join(options)})"


def draw_value_counts(rng, r):
    """Counts of a column's values (or of a frame's rows), sorted or not, as shares, with the
    missing values counted or not."""
    if is_frame(r):
        label = a_column(rng, r, "number", "text", "bool")
        if label is None:
            return None
        target = f"r[{lit(label)}]" if rng.random() < 0.8 else f"r[{lit([label])}]"
    elif kind_of(r) in ("number", "text", "bool"):
        target = "r"
    else:
        return None
    options = [f"{name}={lit(rng.random() < 0.5)}" for name in ("normalize", "sort", "ascending", "dropna") if rng.random() < 0.4]
    return f"{target}.value_counts({', '.join(options)})"


GROUPBY_RUNNING = ["cumsum", "cummax", "cummin"]
GROUPBY_ORDER = ["quantile", "sem", "idxmax", "idxmin", "any", "all"]


def draw_groupby_running_and_order(rng, r):
    """A running sum, highest or lowest within groups, or a quantile, standard error, label of
    the extreme, or truth of any/all of each group, over number columns."""
    keys = columns_of(r, "number", "text", "bool") if is_frame(r) else []
    if not keys or len(set(r.columns)) < len(r.columns):
        return None
    by = rng.sample(keys, 2 if len(keys) > 1 and rng.random() < 0.3 else 1)
    options = "".join(f", {option}=False" for option in ("sort", "dropna") if rng.random() < 0.3)
    grouped = f"r.groupby({lit(by if len(by) > 1 else by[0])}{options})"
    numbers = [label for label in columns_of(r, "number") if label not in by]
    if not numbers:
        return None
    target = f"{grouped}[{lit(some(rng, numbers))}]"
    function = rng.choice(GROUPBY_RUNNING + GROUPBY_ORDER)
    if function == "quantile":
        return f"{target}.quantile({lit(rng.choice([0.5, 0, 1, 0.25]))})"
    if function == "sem" and rng.random() < 0.4:
        return f"{target}.sem(ddof={rng.choice([0, 2])})"
    return f"{target}.{function}()"


def draw_pivot(rng, r):
    """A pivot of a frame by a row key and a column key of its own, over one or more columns."""
    keys = pivot_keys(rng, r)
    if keys is None:
        return None
    index, columns = keys
    values = [label for label in columns_of(r) if label not in (index, columns)]
    if not values:
        return None
    chosen = some(rng, values)
    shown = chosen if len(chosen) > 1 or rng.random() < 0.5 else chosen[0]
    return f"r.pivot(index={lit(index)}, columns={lit(columns)}, values={lit(shown)})"


def draw_str_pad_and_trim(rng, r):
    """Padding to a width, trimming one side, cutting a suffix, splitting at the last separator,
    replacing a slice, joining the column's texts, and such methods of the .str accessor."""
    target = text_target(rng, r)
    if target is None:
        return None
    width, chars = rng.choice(COUNTS), rng.choice(["a", " ", "x'", None])
    return target + rng.choice(
        [
            f".str.{rng.choice(['ljust', 'rjust', 'center'])}({width}, fillchar={lit(rng.choice(['*', ' ']))})",
            f".str.{rng.choice(['lstrip', 'rstrip'])}({lit(chars)})",
            f".str.removesuffix({lit(rng.choice(TEXTS))})",
            f".str.rpartition({lit(rng.choice([' ', 'a']))}, expand={lit(rng.random() < 0.5)})",
            f".str.slice_replace({lit(rng.choice([None, 0, 1, -1]))}, {lit(rng.choice([None, 2, -1]))}, {lit(rng.choice(['Q', '']))})",
            ".str.isdecimal()",
            f".str.cat(sep={lit(rng.choice([',', '', None]))}, na_rep={lit(rng.choice([None, '-']))})",
            f".str.wrap({rng.choice([1, 2, 5])})",
            ".str.encode('utf-8').str.decode('utf-8')",
            f".str.{rng.choice(['index', 'rindex'])}({lit(rng.choice(TEXTS))})",
        ]
    )


def draw_rolling_order(rng, r):
    """Rolling quantiles, skew, kurtosis and ranks, and expanding correlations and covariances."""
    target = number_target(rng, r, ("number",))
    if target is None:
        return None
    window = rng.choice([2, 3, 4])
    form = rng.random()
    if form < 0.3:
        interpolation = rng.choice(["linear", "lower", "higher", "nearest", "midpoint"])
        return f"{target}.rolling({window}).quantile({lit(rng.choice([0.5, 0.25, 1]))}, interpolation={lit(interpolation)})"
    if form < 0.55:
        return f"{target}.rolling({window}).{rng.choice(['skew', 'kurt'])}()"
    if form < 0.8:
        return f"{target}.{rng.choice(['rolling', 'expanding'])}({window}).rank(method={lit(rng.choice(['average', 'min', 'max']))})"
    return f"{target}.expanding({window}).{rng.choice(['corr', 'cov'])}()"


def draw_resample_spread(rng, r):
    """A resample's variance, standard error, quantile or open/high/low/close bars."""
    text = draw_resample(rng, r)
    if text is None:
        return None
    head = text[: text.rindex(".")]
    function = rng.choice(["var()", "sem()", f"quantile({lit(rng.choice([0.5, 0.25, 1]))})", "ohlc()"])
    return f"{head}.{function}"


def draw_str_join_and_index(rng, r):
    """Items of texts by position or slice (`.str[...]`), and the pieces of a split joined again."""
    target = text_target(rng, r)
    if target is None:
        return None
    return target + rng.choice(
        [
            f".str[{rng.choice([0, -1, 2])}]",
            f".str[{lit(rng.choice([None, 1, -2]))}:{lit(rng.choice([None, 2, -1]))}]".replace("None", ""),
            f".str.split({lit(rng.choice([' ', 'a']))}).str.join({lit(rng.choice(['-', '']))})",
        ]
    )


def draw_index_zone(rng, r):
    """Datetime row labels put in a zone, or moved to another one."""
    if isinstance(r.index, pandas.DatetimeIndex):
        target, zoned = "r", r.index.tz is not None
    elif is_frame(r) and columns_of(r, "time", "zoned"):
        label = rng.choice(columns_of(r, "time", "zoned"))
        target, zoned = f"r.set_index({lit(label)})", kind_of(r[label]) == "zoned"
    else:
        return None
    zone = lit(rng.choice(ZONES))
    if zoned:
        return f"{target}.tz_convert({zone})"
    return f"{target}.tz_localize({zone}, ambiguous='NaT', nonexistent='NaT')"


def categorical_target(rng, r):
    """A column of categories of `r` (or `r`) and its categories; else a column of texts or
    numbers made categories: its values in a drawn order, ordered or not, sometimes with a
    category that no row holds. None where there is no such column."""
    if is_frame(r):
        categorical = [
            label
            for label, (_, column) in zip(r.columns, r.items())
            if isinstance(column, pandas.Series) and isinstance(column.dtype, pandas.CategoricalDtype)
        ]
        if categorical:
            label = rng.choice(categorical)
            return f"r[{lit(label)}]", list(r[label].dtype.categories)
        label = a_column(rng, r, "text", "number")
        if label is None:
            return None
        column, target = r[label], f"r[{lit(label)}]"
    elif isinstance(r.dtype, pandas.CategoricalDtype):
        return "r", list(r.dtype.categories)
    elif kind_of(r) in ("text", "number"):
        column, target = r, "r"
    else:
        return None
    values = sorted({value.item() if isinstance(value, np.generic) else value for value in column.dropna()}, key=repr)
    if not values or len(values) > 12:
        return None
    rng.shuffle(values)
    if rng.random() < 0.3:
        values.append("zz" if isinstance(values[0], str) else 99)
    ordered = rng.random() < 0.6
    return f"{target}.astype(pandas.CategoricalDtype({lit(values)}, ordered={ordered}))", values


def draw_categories(rng, r):
    """What a user asks of categories: their codes, the most frequent, ranks, repeats, where,
    comparisons with a value (a category or not) and the labels of the extremes."""
    drawn = categorical_target(rng, r)
    if drawn is None:
        return None
    target, categories = drawn
    form = rng.choice(["codes", "mode", "rank", "duplicated", "where", "compare", "idxmax or idxmin"])
    if form == "codes":
        return f"{target}.cat.codes"
    if form == "mode":
        return f"{target}.mode(dropna={lit(rng.random() < 0.7)})"
    if form == "rank":
        return f"{target}.rank(method={lit(rng.choice(RANK_METHODS))}, ascending={lit(rng.random() < 0.6)})"
    if form == "duplicated":
        return f"{target}.duplicated(keep={lit(rng.choice(['first', 'last', False]))})"
    value = rng.choice(categories) if categories and rng.random() < 0.7 else rng.choice(["zz", None, 1])
    if form == "where":
        cond = condition(rng, r)
        if cond is None:
            return None
        other = "" if rng.random() < 0.4 else f", {lit(value)}"
        return f"{target}.{rng.choice(['where', 'mask'])}({cond}{other})"
    if form == "compare":
        return f"{target} {rng.choice(COMPARISONS)} {lit(value)}"
    return f"{target}.{rng.choice(['idxmax', 'idxmin'])}()"


RANK_METHODS = ["average", "min", "max", "first", "dense"]


def draw_rank(rng, r):
    """Each value's rank among its column's, by a method, ascending or not, as a fraction or not."""
    target = number_target(rng, r)
    if target is None:
        return None
    options = [f"method={lit(rng.choice(RANK_METHODS))}"]
    if rng.random() < 0.4:
        options.append("ascending=False")
    if rng.random() < 0.3:
        options.append("pct=True")
    return f"{target}.rank({', '.join(options)})"


def draw_duplicated(rng, r):
    """Whether each row repeats another, or the rows without their repeats."""
    if is_frame(r):
        target = (c := some(rng, columns_of(r, "number", "bool", "text", "time"))) and f"r[{lit(c)}]"
    else:
        target = "r" if kind_of(r) in ("number", "bool", "text", "time") else None
    if target is None:
        return None
    keep = lit(rng.choice(["first", "last", False]))
    return f"{target}.{rng.choice(['duplicated', 'drop_duplicates'])}(keep={keep})"


def draw_drop_duplicates(rng, r):
    """A frame's rows without their repeats, in some of its columns or in all."""
    subset = is_frame(r) and some(rng, columns_of(r, "number", "bool", "text", "time"))
    if not subset:
        return None
    options = [f"keep={lit(rng.choice(['first', 'last', False]))}"]
    if rng.random() < 0.7:
        options.insert(0, f"subset={lit(subset)}")
    if rng.random() < 0.3:
        options.append("ignore_index=True")
    return f"r.drop_duplicates({', '.join(options)})"


def draw_query_or_eval(rng, r):
    """Rows by a condition written as a text (`query`, or a mask `eval` computes), or a
    column computed from one (`eval`), over number and boolean columns named as Python names."""
    named = [label for label in columns_of(r, "number", "bool") if isinstance(label, str) and label.isidentifier()] if is_frame(r) else []
    if not named or len(r.columns) != len(set(r.columns)):
        return None
    first, second = rng.choice(named), rng.choice(named)
    value = lit(rng.choice([0, 1, -1, 2.5, 0.0]))
    test = f"{first} {rng.choice(COMPARISONS)} {value}"
    form = rng.random()
    if form < 0.3:
        joined = f"{test} {rng.choice(['and', 'or'])} {second} {rng.choice(COMPARISONS)} {lit(rng.choice([0, 3]))}"
        return f"r.query({lit(joined)})"
    if form < 0.5:
        return f"r.query({lit(test)})"
    if form < 0.65:
        return f"r[r.eval({lit(f'{first} < {second}')})]"
    expression = f"{first} {rng.choice(['+', '-', '*'])} {second}"
    if form < 0.85:
        return f"r.eval({lit(expression)})"
    return f"r.eval({lit(f'computed = {expression}')})"


def draw_align(rng, r):
    """One side of the frame or series aligned with some of its own rows (or columns): outer,
    inner, left or right, along both axes or one, with or without a fill value."""
    if is_frame(r) and (not len(r.columns) or len(r.columns) != len(set(r.columns))):
        return None
    other = rng.choice(["r.head(2)", "r.iloc[::-1].head(3)", "r.tail(3)", "r.iloc[:0]"])
    if is_frame(r) and rng.random() < 0.3:
        other = f"r[{lit(some(rng, columns_of(r)))}].iloc[1:]"
    options = [f"join={lit(rng.choice(['outer', 'inner', 'left', 'right']))}"]
    if is_frame(r) and rng.random() < 0.3:
        options.append(f"axis={rng.choice([0, 1])}")
    if rng.random() < 0.3:
        options.append(f"fill_value={lit(rng.choice([0, -1.5]))}")
    return f"r.align({other}, {', '.join(options)})[{rng.choice([0, 1])}]"


def draw_merge_marked(rng, r):
    """A merge of the frame with some of its own rows, on one of its columns, telling each
    row's side (`indicator`), the shared columns' names told apart by suffixes of the user's."""
    labels = [label for label in columns_of(r) if isinstance(label, str)] if is_frame(r) else []
    if len(labels) < 2 or len(r.columns) != len(set(r.columns)):
        return None
    key = rng.choice(labels)
    how = rng.choice(["inner", "left", "right", "outer"])
    rows = rng.choice(["r.head(3)", "r.iloc[::-2]", "r.tail(2)"])
    suffixes = rng.choice(["", ", suffixes=('_l', '_r')", ", suffixes=('', '_other')"])
    indicator = rng.choice(["True", "'side'"])
    return f"r.merge({rows}, on={lit(key)}, how={lit(how)}, indicator={indicator}{suffixes})"


OPERATIONS = (
    # Rows and columns by position and label
    Op("head", BOTH, lambda rng, r: f"r.head({rng.choice(COUNTS)})", weight=2),
    Op("tail", BOTH, lambda rng, r: f"r.tail({rng.choice(COUNTS)})"),
    Op("iloc slice", BOTH, draw_iloc_slice, weight=2),
    Op("iloc positions", BOTH, lambda rng, r: (p := positions(rng, r, rng.randint(1, 4))) and f"r.iloc[{lit(p)}]", weight=2),
    Op("iloc one position", BOTH, lambda rng, r: (p := positions(rng, r, 1)) and f"r.iloc[{p[0]}]"),
    Op("iloc columns", FRAME, draw_iloc_columns),
    Op("loc labels", BOTH, draw_loc_labels),
    Op("loc label slice", BOTH, draw_loc_slice),
    Op("loc rows and columns", FRAME, draw_loc_rows_and_columns),
    Op("loc by a list of booleans", BOTH, draw_loc_booleans),
    Op("slice with []", BOTH, draw_getitem_slice),
    Op("column", FRAME, lambda rng, r: (c := a_column(rng, r)) is not None and f"r[{lit(c)}]" or None, weight=2),
    Op("columns", FRAME, lambda rng, r: (c := some(rng, columns_of(r))) and f"r[{lit(c)}]"),
    Op("rows by a condition", BOTH, lambda rng, r: (c := condition(rng, r)) and f"r[{c}]", weight=4),
    Op("rows by combined conditions", BOTH, draw_combined_conditions, weight=2),
    Op("between", BOTH, draw_between),
    Op("rows by a mask between columns", FRAME, draw_mask_between_columns, weight=3),
    Op("rows of a view by a mask of the frame", FRAME, draw_mask_of_a_view, weight=2),
    Op("loc by a condition", FRAME,
       lambda rng, r: (c := condition(rng, r)) and (k := some(rng, columns_of(r))) and f"r.loc[{c}, {lit(k)}]", weight=2),
    # Missing values and truth
    Op("isna", BOTH, lambda rng, r: "r.isna()", weight=2),
    Op("notna", BOTH, lambda rng, r: "r.notna()"),
    Op("invert", BOTH, draw_invert),
    Op("fillna", BOTH, draw_fillna, weight=2),
    Op("dropna", BOTH, draw_dropna, weight=2),
    Op("replace", BOTH, draw_replace),
    Op("replace in booleans", BOTH, draw_replace_booleans),
    Op("where or mask", BOTH, draw_where_or_mask),
    Op("where or mask by a series", FRAME, draw_where_by_a_series),
    Op("numpy keywords", BOTH, draw_numpy_keywords, weight=0.3),
    Op("update", BOTH, draw_update, weight=1.5),
    Op("dates", BOTH, draw_dates, weight=3),
    Op("date arithmetic", BOTH, draw_date_arithmetic, weight=2),
    Op("concat of other columns", FRAME, draw_concat_of_other_columns, weight=0.5),
    Op("reductions combined", FRAME, draw_reductions_combined, weight=0.5),
    Op("any", BOTH, lambda rng, r: "r.any()" if not is_frame(r) or rng.random() < 0.5 else "r.any(axis=1)"),
    Op("all", BOTH, lambda rng, r: "r.all()" if not is_frame(r) or rng.random() < 0.5 else "r.all(axis=1)"),
    # Against a scalar
    Op("compare with a scalar", BOTH, draw_compare, weight=3),
    Op("arithmetic with a scalar", BOTH, draw_arithmetic, weight=4),
    Op("a value for each column", FRAME, draw_per_column),
    # Between two frames or series
    Op("between frames", BOTH, draw_between_frames, weight=3),
    Op("logical operators", BOTH, draw_logical, weight=2),
    Op("bitwise operators", BOTH, draw_bitwise),
    Op("dot", BOTH, draw_dot),
    Op("compare frames", BOTH, draw_compare_frames),
    # Labels
    Op("set_index", FRAME, draw_set_index, weight=2),
    Op("reset_index", BOTH, lambda rng, r: rng.choice(["r.reset_index()", "r.reset_index(drop=True)"])),
    Op("rename columns", FRAME, draw_rename_columns),
    Op("rename rows", BOTH, draw_rename_rows),
    Op("set_axis", BOTH, draw_set_axis),
    Op("rename a series", SERIES, lambda rng, r: call("rename", rng.choice(["z", "index", 0]))),
    Op("rename_axis", BOTH, lambda rng, r: call("rename_axis", rng.choice(["k", None, "it's"]))
       if r.index.nlevels == 1 else call("rename_axis", [rng.choice(["k", None]) for _ in range(r.index.nlevels)])),
    Op("swaplevel", BOTH, lambda rng, r: "r.swaplevel()" if r.index.nlevels > 1 else None),
    Op("add_prefix", BOTH, lambda rng, r: call("add_prefix", rng.choice(["p_", "it's "]))),
    Op("add_suffix", BOTH, lambda rng, r: call("add_suffix", rng.choice(["_s", ""]))),
    Op("transpose", FRAME, lambda rng, r: "r.T"),
    Op("to_frame", SERIES, lambda rng, r: "r.to_frame()"),
    # The .str accessor
    Op("str map", BOTH, draw_str_map, weight=2),
    Op("str search", BOTH, draw_str_search, weight=2),
    Op("str change", BOTH, draw_str_change, weight=2),
    Op("str pieces", BOTH, draw_str_pieces),
    # What a user looks at
    Op("repr", BOTH, lambda rng, r: "repr(r)", weight=2),
    Op("len", BOTH, lambda rng, r: "len(r)"),
    Op("shape", BOTH, lambda rng, r: "r.shape"),
    Op("row labels", BOTH, lambda rng, r: "list(r.index)"),
    Op("index arithmetic", BOTH, draw_index_arithmetic),
    Op("index asof", BOTH, draw_index_asof),
    Op("index astype", BOTH, draw_index_astype),
    Op("index is_unique", BOTH, lambda rng, r: "r.index.is_unique" if r.index.nlevels == 1 else None),
    Op("group by level names", FRAME, draw_groupby_level_names),
    Op("xs", BOTH, draw_xs),
    Op("index equals", BOTH, lambda rng, r: "r.index.equals(pandas.RangeIndex(len(r)))"),
    Op("index names", BOTH, lambda rng, r: "list(r.index.names)"),
    Op("index monotonic", BOTH,
       lambda rng, r: f"r.index.{rng.choice(['is_monotonic_increasing', 'is_monotonic_decreasing'])}"),
    Op("series monotonic", SERIES,
       lambda rng, r: f"r.{rng.choice(['is_monotonic_increasing', 'is_monotonic_decreasing'])}"),
    Op("to_numpy", BOTH, lambda rng, r: "r.to_numpy()"),
    Op("to_csv", BOTH, draw_to_csv),
    # Types and values
    Op("astype", BOTH, draw_astype, weight=2),
    Op("isin", BOTH, draw_isin, weight=2),
    Op("merge", FRAME, draw_merge),
    Op("merge on row labels", FRAME, draw_merge_on_row_labels),
    Op("concat", BOTH, draw_concat),
    Op("concat side by side", FRAME, draw_concat_side_by_side),
    Op("join", FRAME, draw_join),
    Op("merge_asof", FRAME, draw_merge_asof),
    Op("merge_asof by", FRAME, draw_merge_asof_by),
    Op("isin of a column", FRAME, draw_isin_of_a_column),
    Op("clip", BOTH, draw_clip),
    Op("clip by columns", FRAME, draw_clip_by_columns),
    Op("round", BOTH, draw_round),
    Op("abs", BOTH, lambda rng, r: (c := columns_of(r, "number")) and f"r[{lit(c)}].abs()" if is_frame(r)
       else ("r.abs()" if kind_of(r) == "number" else None)),
    Op("cut", SERIES, draw_cut),
    # The .dt accessor
    Op("dt field", BOTH, draw_dt_field, weight=2),
    Op("dt zone", BOTH, draw_dt_zone),
    Op("dt strftime", BOTH, draw_dt_strftime),
    Op("zoned astype str", BOTH, draw_zoned_text),
    Op("valid index", BOTH, draw_valid_index),
    Op("divmod", SERIES, draw_divmod),
    Op("dt arithmetic", BOTH, draw_dt_arithmetic),
    Op("to_datetime", SERIES, lambda rng, r: f"pd.to_datetime(r, unit={lit(rng.choice(['s', 'ms', 'D']))})"
       if kind_of(r) == "number" and r.dtype.kind == "i" else None),
    # Order of rows
    Op("sort_values", BOTH, draw_sort_values, weight=2),
    Op("sort_index", BOTH, lambda rng, r: f"r.sort_index(ascending={rng.random() < 0.5}, kind='stable')"),
    Op("nlargest and nsmallest", BOTH, draw_top),
    Op("nlargest and nsmallest keeping ties", BOTH, draw_top_with_ties),
    # Adding, replacing and leaving out
    Op("assign", FRAME, draw_assign, weight=2),
    # A frame without rows takes the rows of a list.
    Op("assign a list", FRAME, draw_assign_list),
    Op("drop rows", BOTH, draw_drop_rows),
    Op("reindex", BOTH, draw_reindex),
    # Group-by
    Op("groupby", FRAME, draw_groupby, weight=3),
    Op("groupby within groups", FRAME, draw_groupby_within_groups, weight=3),
    Op("groupby by computed values", FRAME, draw_groupby_computed_key, weight=2),
    Op("unique", SERIES, lambda rng, r: "r.unique()"),
    # User functions
    Op("user function", BOTH, draw_user_function, weight=2),
    Op("user function of joined text", BOTH, draw_user_function_of_joined_text, weight=2),


    # Reshaping
    Op("pivot_table", FRAME, draw_pivot_table),
    Op("melt", FRAME, draw_melt),
    Op("get_dummies", FRAME, draw_get_dummies),
    Op("get_dummies of times", FRAME, draw_get_dummies_of_times, weight=3),
    Op("stack and unstack", FRAME, draw_stack),
    # Statistics
    Op("statistic", BOTH, draw_statistic, weight=3),
    Op("min or max", BOTH, draw_extreme),
    Op("quantile", BOTH, draw_quantile),
    Op("corr or cov", FRAME, draw_pairwise),
    Op("describe", BOTH, draw_describe),
    Op(
        "memory_usage",
        BOTH,
        lambda rng, r: f"r.memory_usage(index={lit(rng.random() < 0.7)}, deep={lit(rng.random() < 0.4)})",
    ),
    Op("mean or median of datetimes", BOTH, draw_datetime_centre),
    Op("negative", BOTH, lambda rng, r: (t := number_target(rng, r, ("number",))) and f"-{t}"),
    # Windows
    Op("cumulative", BOTH, draw_cumulative),
    Op("shift", BOTH, draw_shift),
    Op("diff or pct_change", BOTH, draw_difference),
    Op("rolling", BOTH, draw_rolling, weight=2),
    Op("weighted rolling", BOTH, draw_weighted_rolling),
    Op("expanding", BOTH, draw_expanding),
    Op("expanding without a minimum", BOTH, draw_expanding_without_minimum),
    Op("centred rolling rank", BOTH, draw_centred_rank),
    Op("resample", BOTH, draw_resample),
    Op("between_time, first or last", BOTH, draw_time_filter),
    Op("group-by by a frequency", FRAME, draw_time_grouper),
    # Operations a user chains often, beside those above
    Op("idxmax or idxmin", BOTH, draw_idxmax_or_idxmin),
    Op("value_counts", BOTH, draw_value_counts, weight=2),
    Op("groupby running and order statistics", FRAME, draw_groupby_running_and_order, weight=2),
    Op("pivot", FRAME, draw_pivot),
    Op("str padding and trimming", BOTH, draw_str_pad_and_trim, weight=2),
    Op("rolling order statistics", BOTH, draw_rolling_order),
    Op("index zone", BOTH, draw_index_zone),
    Op("resample spread and bars", BOTH, draw_resample_spread),
    Op("str items and joins", BOTH, draw_str_join_and_index),
    Op("equals", BOTH, lambda rng, r: rng.choice(["r.equals(r)", "r.equals(r.iloc[::-1])", "r.head(2).equals(r.head(2).copy())"])),
    Op("categories", BOTH, draw_categories, weight=2),
    Op("rank", BOTH, draw_rank),
    Op("mode", SERIES, lambda rng, r: f"r.mode(dropna={lit(rng.random() < 0.7)})" if kind_of(r) != "other" else None),
    Op("duplicated", BOTH, draw_duplicated),
    Op("drop_duplicates", FRAME, draw_drop_duplicates),
    Op("groupby of a selection holding keys", FRAME, draw_groupby_selecting_keys, weight=2),
    Op("query or eval", FRAME, draw_query_or_eval, weight=2),
    Op("align", BOTH, draw_align),
    Op("merge telling each row's side", FRAME, draw_merge_marked),
)
