"""A first guess at the category of a failing program, for the known-failures list and the
findings: the program is run again on variants of its data that take one cause away (NaN
stored as NULL; the session zone set to UTC), then the difference is read.
"""

import re


def categorise(program, engine, verdict, verdict_in):
    """`verdict_in(variant)` runs the program on this engine with `variant` (a dict of session
    options) and gives its verdict there. Several faults of one program give their categories
    joined by "+"."""

    def passes_in(variant):
        # The variant took the cause away when the first problem is gone from its verdict.
        return _problems(verdict)[0] not in _problems(verdict_in(variant))

    categories = [_category(program, engine, verdict, passes_in)]
    for detail in verdict.also:
        category = _category(program, engine, type(verdict)("lazy metadata", detail), lambda variant: False)
        if category not in categories:
            categories.append(category)
    return "+".join(categories)


def _problems(verdict):
    """The problems of a verdict in order: its kind, or the lazy items that differ."""
    if verdict.passed:
        return []
    details = list(verdict.also)
    problems = [verdict.kind]
    if verdict.kind == "lazy metadata":
        details, problems = [verdict.detail] + details, []
    return problems + [re.match(r"lazy (dtypes?|name|columns|index names|len) ", d).group(1) for d in details]


def _category(program, engine, verdict, passes_in):
    detail = verdict.detail
    table = program.table
    if verdict.kind in ("different answer", "lazy metadata", "answers where pandas raises"):
        if table.holds_nan() and passes_in({"nan_as_null": True}):
            return "nan-not-missing"
        if table.holds_zoned() and passes_in({"zone": "UTC"}):
            return "zoned-not-utc"
        if engine == "duckdb" and table.name == "rowids" and verdict.kind == "different answer":
            return "rowid-shadow"
    if "_MARLIX_" in detail:
        return "internal-label-names"
    if verdict.kind == "answers where pandas raises":
        return "invert-of-missing" if "unary ~" in detail else "answers-where-pandas-raises"
    if verdict.kind == "uncoded error":
        if "must be called with a collection" in detail:
            return "lazy-index-handed-to-pandas"
        if re.search(r"cannot convert (float NaN|NA)", detail):
            return "dtype-nullable"
        if "out of range" in detail.lower():
            return "overflow-error"
        return "uncoded-" + detail.split(":", 1)[0]
    if verdict.kind == "coded error where pandas answers":
        if "[MARLIX-200045]" in detail:
            return "select-missing-row-labels"
        if "datetime64[ns, " in detail:
            return "zoned-compare-refused"
        return "coded-error-where-pandas-answers"
    if "found <class 'marlix" in detail:
        return "label-object-not-pandas-index"
    if _nullable_dtype(detail):
        return "dtype-nullable"
    if verdict.kind == "lazy metadata":
        return "lazy-metadata"
    if any("arithmetic" in name for name in program.operations):
        return "ieee-arithmetic"
    return "different-answer"


def _nullable_dtype(detail):
    """An integer or boolean dtype where pandas has float64 or object (a column holding NULLs)."""
    pairs = re.findall(r"\[left\]:\s+(\S+)\s*\n\[right\]:\s+(\S+)", detail)
    if any(pair in {("int64", "float64"), ("bool", "object")} for pair in pairs):
        return True
    return detail.startswith("lazy dtype")
