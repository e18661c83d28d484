"""The .str accessor through Modin, end to end: each method gives what pandas gives on awkward
text (missing values, empty strings, Unicode, quotes, backslashes, LIKE wildcards, regular-
expression metacharacters, braces and line breaks), on each engine; what a database cannot
answer as pandas does is refused with a coded error."""

import re
import unicodedata

import pandas
import pandas.testing as tm
import pytest

import marlix

from tests.harness import assert_same_result, refused_on, run_program, to_pandas

TEXT = pandas.DataFrame(
    {
        "s": [
            "Hello World",
            "",
            None,
            "  padded\t",
            "naïve café",
            "ΣΑΣ ΟΔΟΣ",
            "straße ǆ",
            "a%b_c",
            "they're bill's 1st",
            "back\\slash",
            "a.b*c",
            "x{2}y {0}",
            "123",
            "-12",
            "+3",
            "日本語",
            "😀 ok",
            "a-b-c",
            "a,b,,c",
            "line\nbreak\n",
            "aaa",
        ]
    }
)

# Arguments Python's own method refuses for every text: pandas answers `na` for texts held as
# objects, and passes the TypeError on for its nullable texts.
EVERY_CALL_FAILS = {
    "replace a pattern that is no text": lambda s: s.str.replace(None, "x", regex=False),
    "contains a pattern that is no text": lambda s: s.str.contains(None, regex=False),
    "contains a pattern that is no text, na": lambda s: s.str.contains(None, regex=False, na=True),
    "slice bound that is no integer": lambda s: s.str[0:2.5],
    "get a position that is no integer": lambda s: s.str.get(1.5),
    "translate without a table": lambda s: s.str.translate(None),
    "partition without a separator": lambda s: s.str.partition(None),
    "rpartition without a separator": lambda s: s.str.rpartition(None, expand=False),
    # The front end measured the separator first, and failed on a number.
    "partition by a number": lambda s: s.str.partition(1),
    "rpartition by a number": lambda s: s.str.rpartition(2.5, expand=False),
}

PROGRAMS = {
    # predicates, case maps and length
    "len": lambda s: s.str.len(),
    "lower": lambda s: s.str.lower(),
    "upper": lambda s: s.str.upper(),
    "title": lambda s: s.str.title(),
    "capitalize": lambda s: s.str.capitalize(),
    "swapcase": lambda s: s.str.swapcase(),
    "isalpha": lambda s: s.str.isalpha(),
    "isalnum": lambda s: s.str.isalnum(),
    "isdigit": lambda s: s.str.isdigit(),
    "isdecimal": lambda s: s.str.isdecimal(),
    "isnumeric": lambda s: s.str.isnumeric(),
    "isspace": lambda s: s.str.isspace(),
    "islower": lambda s: s.str.islower(),
    "isupper": lambda s: s.str.isupper(),
    "istitle": lambda s: s.str.istitle(),
    # search and pattern matching
    "contains literal": lambda s: s.str.contains("a", regex=False),
    "contains LIKE wildcards literally": lambda s: s.str.contains("%b_", regex=False),
    "contains ignoring case": lambda s: s.str.contains("É", case=False, regex=False),
    "contains a regex": lambda s: s.str.contains(r"\w+\s\w+"),
    "contains braces": lambda s: s.str.contains(r"x\{2\}"),
    "contains a quantifier": lambda s: s.str.contains(r"a{3}"),
    "contains with na": lambda s: s.str.contains("a", na=False),
    "contains flags": lambda s: s.str.contains("hello", flags=re.IGNORECASE),
    "contains Unicode ignoring case": lambda s: s.str.contains("CAFÉ|ΟΔΟς", case=False),
    "contains dot": lambda s: s.str.contains("."),
    "dot stops at a line break": lambda s: s.str.contains("line.break"),
    "dot with DOTALL": lambda s: s.str.contains("line.break", flags=re.DOTALL),
    "negated set takes a line break": lambda s: s.str.contains("e[^x]b"),
    "end before a final line break": lambda s: s.str.contains("break$"),
    "line ends with MULTILINE": lambda s: s.str.contains("^break$", flags=re.MULTILINE),
    "verbose pattern": lambda s: s.str.contains(r"a \. b  # a dot", flags=re.VERBOSE),
    "startswith": lambda s: s.str.startswith("a"),
    "startswith a wildcard": lambda s: s.str.startswith("a%"),
    "endswith": lambda s: s.str.endswith("c", na=True),
    "startswith a tuple": lambda s: s.str.startswith(("H", "a")),
    "match": lambda s: s.str.match(r"[a-z]+"),
    "match ignoring case": lambda s: s.str.match(r"h", case=False),
    "match the empty string": lambda s: s.str.match(""),
    "fullmatch": lambda s: s.str.fullmatch(r"[-+]?\d+"),
    "fullmatch an alternation": lambda s: s.str.fullmatch(r"a|aaa"),
    "count": lambda s: s.str.count("a"),
    "count a regex": lambda s: s.str.count(r"[aeiou]"),
    "find": lambda s: s.str.find("a"),
    "find with bounds": lambda s: s.str.find("a", 1, -1),
    "find the empty string past the end": lambda s: s.str.find("", 4),
    "rfind": lambda s: s.str.rfind("a"),
    "rfind overlapping": lambda s: s.str.rfind("aa"),
    "rfind with bounds": lambda s: s.str.rfind("l", 0, 5),
    "findall": lambda s: s.str.findall(r"[a-z]"),
    "findall one group": lambda s: s.str.findall(r"([a-z])\W"),
    "extract": lambda s: s.str.extract(r"([a-z])([a-z])"),
    "extract one group": lambda s: s.str.extract(r"([a-z]+)", expand=False),
    "extract named": lambda s: s.str.extract(r"(?P<first>[A-Za-z])(\d)?"),
    # pandas' columns of groups hold NaN where nothing matched, which str() writes as "nan";
    # so do texts joined beside a missing one.
    "extract, as text": lambda s: s.str.extract(r"([a-z])([a-z])").astype(str),
    "joined texts, as text": lambda s: (s + s.iloc[::-1].reset_index(drop=True)).astype(str),
    # replace and split
    "replace literal": lambda s: s.str.replace(".", "!", regex=False),
    "replace a backslash": lambda s: s.str.replace("\\", "/", regex=False),
    "replace regex": lambda s: s.str.replace(r"(\w)(\w)", r"\2\1", regex=True),
    "replace whole match": lambda s: s.str.replace(r"\d+", r"<\g<0>>", regex=True),
    "replace first": lambda s: s.str.replace("a", "A", n=1),
    "replace first two by a regex": lambda s: s.str.replace("[ab]", "_", n=2, regex=True),
    "replace none": lambda s: s.str.replace("a", "A", n=0),
    "replace all with a zero count": lambda s: s.str.replace("a", "A", n=0, regex=True),
    "replace ignoring case": lambda s: s.str.replace("a", "?", case=False),
    "replace with a quote": lambda s: s.str.replace("'", "''"),
    "replace the empty string": lambda s: s.str.replace("", "|"),
    "split": lambda s: s.str.split(","),
    "split on whitespace": lambda s: s.str.split(),
    "split n": lambda s: s.str.split("-", n=1),
    "split on whitespace n": lambda s: s.str.split(n=1),
    "split by a regex": lambda s: s.str.split(r"\W+"),
    "split by a regex n": lambda s: s.str.split(r"[-,]+", n=1),
    "split at the empty string": lambda s: s.str.split(""),
    "split at the empty string n": lambda s: s.str.split("", n=3),
    "split at the empty string expand": lambda s: s.str.split("", n=4, expand=True),
    "no split at the empty string expand": lambda s: s.str.split("", n=-5, expand=True),
    "no split by a regex expand": lambda s: s.str.split(r"[-,]+", n=-5, expand=True),
    "rsplit n": lambda s: s.str.rsplit("-", n=1),
    "rsplit on whitespace n": lambda s: s.str.rsplit(n=1),
    "split expand": lambda s: s.str.split(",", expand=True),
    "split expand at a brace": lambda s: s.str.split("{", expand=True),
    "rsplit expand": lambda s: s.str.rsplit(n=1, expand=True),
    "partition": lambda s: s.str.partition(" "),
    "partition absent separator": lambda s: s.str.partition("--"),
    "rpartition": lambda s: s.str.rpartition("-"),
    "rpartition overlapping": lambda s: s.str.rpartition("aa"),
    # lists made by a split or findall
    "len of lists": lambda s: s.str.split().str.len(),
    "get of lists": lambda s: s.str.split(",").str.get(1),
    "last of lists": lambda s: s.str.split().str[-1],
    "slice of lists": lambda s: s.str.split(",").str[1:],
    "join of lists": lambda s: s.str.split().str.join("|"),
    "count of findall": lambda s: s.str.findall("a").str.len(),
    # A list is true where it holds an item.
    "any and all of lists": lambda s: pandas.Series([s.str.findall("a").any(), s.str.split().all()]),
    # slicing and positions
    "slice": lambda s: s.str.slice(1, 4),
    "slice negative": lambda s: s.str.slice(-3),
    "slice beyond both ends": lambda s: s.str.slice(-100, 100),
    "slice empty": lambda s: s.str.slice(3, 1),
    "slice step": lambda s: s.str[::2],
    "slice reversed": lambda s: s.str[::-1],
    "slice negative step": lambda s: s.str[-2:0:-2],
    "slice_replace": lambda s: s.str.slice_replace(1, 3, "X"),
    "slice_replace stop before start": lambda s: s.str.slice_replace(3, 1, "X"),
    "slice_replace without repl": lambda s: s.str.slice_replace(-2),
    "get": lambda s: s.str.get(1),
    "get negative": lambda s: s.str[-1],
    "get beyond the end": lambda s: s.str.get(-10),
    # pandas infers the items again: NaN alone is float64, where a text is there.
    "get beyond every text": lambda s: s.str.get(100),
    "get beyond every text, none there": lambda s: s[s.isna()].str.get(100),
    # padding, stripping and other maps
    "strip": lambda s: s.str.strip(),
    "strip quotes and braces": lambda s: s.str.strip("'{}0 "),
    "lstrip chars": lambda s: s.str.lstrip("ab"),
    "rstrip": lambda s: s.str.rstrip(),
    "center": lambda s: s.str.center(12, "*"),
    "center odd margin": lambda s: s.str.center(4, "."),
    "ljust": lambda s: s.str.ljust(8, "'"),
    "rjust": lambda s: s.str.rjust(8),
    "pad both": lambda s: s.str.pad(11, side="both", fillchar="{"),
    "zfill": lambda s: s.str.zfill(5),
    "repeat": lambda s: s.str.repeat(2),
    "repeat none": lambda s: s.str.repeat(0),
    "removeprefix": lambda s: s.str.removeprefix("a"),
    "removesuffix": lambda s: s.str.removesuffix("c"),
    "join": lambda s: s.str.join("-"),
    "translate": lambda s: s.str.translate(str.maketrans("ab", "ba")),
    "translate longer and deleting": lambda s: s.str.translate({ord("a"): "<a>", ord(" "): None, ord("{"): "}"}),
    "encode": lambda s: s.str.encode("utf-8"),
    "encode and decode": lambda s: s.str.encode("UTF8").str.decode("utf_8"),
    "cat": lambda s: s.str.cat(sep="|"),
    "cat with na_rep": lambda s: s.str.cat(sep="|", na_rep="?"),
    # arguments Python's own method refuses for every text: pandas answers `na`
    **{name: program for name, program in EVERY_CALL_FAILS.items()},
    # in combination
    "filter rows": lambda s: s[s.str.contains("a", na=False)].head(10),
    "upper of a slice": lambda s: s.str[1:].str.upper().str.len(),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_as_pandas(pd, engine, program):
    run_program(engine, TEXT, lambda df: program(df["s"]))


@pytest.mark.parametrize("program", EVERY_CALL_FAILS.values(), ids=EVERY_CALL_FAILS.keys())
@pytest.mark.parametrize("values", [[], [None, None]], ids=["no rows", "missing texts only"])
def test_arguments_refused_for_every_text_without_a_text(pd, engine, program, values):
    # Without a text for Python's method to refuse, pandas keeps the missing values as they
    # are, as objects; without rows, the method's own dtype.
    run_program(engine, pandas.DataFrame({"s": pandas.Series(values, dtype=object)}), lambda df: program(df["s"]))


@pytest.mark.parametrize(
    "test",
    [
        lambda s: s.str.istitle(),
        lambda s: s.str.contains("a"),
        lambda s: s.str.contains("a", na=False),
        lambda s: s.str.endswith("c"),
        lambda s: s.str.find("a"),
        lambda s: s.str.len(),
    ],
    ids=["istitle", "contains", "contains with na", "endswith", "find", "len"],
)
def test_dtype_of_a_test_is_known_before_the_fetch(pd, engine, test):
    # Object (or float64 for a number) where a missing text stays missing in the result,
    # bool (int64) where none is there.
    df = engine.read(engine.load(TEXT))
    for rows in (lambda r: r, lambda r: r.dropna()):
        got, expected = test(rows(df["s"])), test(rows(TEXT["s"]))
        assert got.dtype == expected.dtype == got._to_pandas().dtype


# Patterns that take Python's syntax where another engine reads it otherwise.
PATTERNS = [
    "[]a]+", "[^]a]c", r"\x41", r"\101", r"\u00e9", "a{2,3}?", "x{,2}y", "a{", "(?i:A)a", "(?x) a \\ . b  # comment",
    "b|x|$", r"\Aa", r"c\Z", r"[\d-]2", r"[a\-z]", "(?s)e.b", r"[.]", r"\*", r"\t", "(?m)^b", r"\W\s", r"(a)(b)?",
    r"'s", r"\\", "%", "_", r"[^\W\d]é", r"(?a)\w+é", r"[^\W\d_]{3}", r"[\W_]x",
]


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.filterwarnings("ignore:This pattern is interpreted as a regular expression:UserWarning")
def test_patterns_read_as_python_reads_them(pd, engine, pattern):
    run_program(engine, TEXT, lambda df: df["s"].str.contains(pattern))


ENGINE_GAPS = [
    pytest.param(
        lambda s: s.str.contains(r"a(?=b)"),
        id="lookahead",
        marks=pytest.mark.notyet("duckdb", raises=NotImplementedError, reason="RE2 has no lookaround"),
    ),
    pytest.param(
        lambda s: s.str.contains(r"(.)\1"),
        id="back reference",
        marks=pytest.mark.notyet("duckdb", raises=NotImplementedError, reason="RE2 has no back references"),
    ),
    pytest.param(
        lambda s: s.str.contains(r"\bca"),
        id="word boundary beyond ASCII",
        marks=pytest.mark.notyet("duckdb", raises=NotImplementedError, reason="RE2 bounds words by ASCII letters"),
    ),
    pytest.param(
        lambda s: s.str.replace(r"k$", "K", regex=True),
        id="replace at the end before a line break",
        marks=pytest.mark.notyet("duckdb", raises=NotImplementedError, reason="RE2's $ is the very end"),
    ),
    pytest.param(
        lambda s: s.str.extract(r"(a*)?b"),
        id="extract a group that may match nothing or take no part",
        marks=[
            pytest.mark.notyet("duckdb", raises=NotImplementedError, reason="DuckDB gives '' for an unmatched group"),
            pytest.mark.notyet("postgres", raises=NotImplementedError, reason="PostgreSQL takes the longest match"),
        ],
    ),
    pytest.param(
        lambda s: s.str.extract(r"(a)?(b)"),
        id="extract a group that may take no part",
    ),
    pytest.param(
        lambda s: s.str.extract(r"(a|ab)"),
        id="extract through an ambiguous alternation",
        marks=pytest.mark.notyet("postgres", raises=NotImplementedError, reason="PostgreSQL takes the longest match"),
    ),
    pytest.param(
        lambda s: s.str.encode("ascii", errors="replace"),
        id="encode as ASCII",
        marks=pytest.mark.notyet("postgres", raises=NotImplementedError, reason="PostgreSQL has no ASCII encoding"),
    ),
]


@pytest.mark.parametrize(
    "program",
    [lambda s: s.str.split(","), lambda s: s.str.split(",").str[1:], lambda s: s.str.split(",").str[::2]],
    ids=["split", "slice", "slice step"],
)
def test_a_missing_text_gives_a_missing_list(pd, engine, program):
    # A comparison of the series takes an empty list for a missing value: the missing row is
    # asked of the values themselves.
    frame = pandas.DataFrame({"s": ["a,b,c", None, "d"]})
    got = program(engine.read(engine.load(frame))["s"])._to_pandas()
    assert [isinstance(value, float) or value is None for value in got] == [False, True, False]
    assert [list(value) for value in got if not isinstance(value, float) and value is not None] == [
        value for value in program(frame["s"]) if isinstance(value, list)
    ]
    # A text filled in beside the lists would be read as a list.
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100146\]$"):
        program(engine.read(engine.load(frame))["s"]).fillna("-")


@pytest.mark.parametrize(
    "bounds",
    [(None, 2), (1, -1), (-2, None), (-9, 9), (2, 1), (-1, -3), (None, -9), (9, None)],
    ids=lambda bounds: f"{bounds[0]}:{bounds[1]}",
)
def test_slices_of_lists_as_pandas(pd, engine, bounds):
    # Empty pieces, a single one, none past the bounds, and pieces holding control characters.
    texts = pandas.DataFrame({"s": ["a,,b,c", "", None, "x\x01y,\x03,z\x02", "one", ",,"]})
    start, stop = bounds
    run_program(engine, texts, lambda df: df["s"].str.split(",").str[start:stop])


@pytest.mark.parametrize(
    "program",
    [
        lambda s: s.str.findall(r"\d+"),
        lambda s: s.str.findall(r"a(\w)", flags=re.IGNORECASE).str.join("|"),
        lambda s: s.str.findall("[ab]").str.get(-1),
        pytest.param(
            lambda s: s.str.findall("a|ab").str.len(),
            marks=pytest.mark.notyet("postgres", raises=NotImplementedError, reason="PostgreSQL takes the longest match"),
        ),
    ],
    ids=["numbers", "one group, ignoring case", "last of each", "first alternative"],
)
def test_findall_as_pandas(pd, engine, program):
    texts = pandas.DataFrame({"s": ["a1b22 A3", "", None, "ab ab", "abab12", "no digits"]})
    run_program(engine, texts, lambda df: program(df["s"]))


@pytest.mark.parametrize(
    "program",
    [
        lambda s: s.str.split(r"[-,]+", n=2),
        lambda s: s.str.split(r"x\d", n=1, expand=True),
        lambda s: s.str.split(r"\s*;\s*"),
        lambda s: s.str.split("", n=2),
    ],
    ids=["regex n", "regex n expand", "regex", "empty n"],
)
def test_splits_at_patterns_and_at_the_empty_string_as_pandas(pd, engine, program):
    # Separators at either end, in runs, missing; texts shorter than the limit.
    texts = pandas.DataFrame({"s": ["a-b,,c-d", "-a-", "", None, "x1yx2z", "p ; q;r", "ab", "a"]})
    run_program(engine, texts, lambda df: program(df["s"]))


@pytest.mark.parametrize(
    "program, code, engines",
    [
        # re.split lists what a group matched among the pieces, and splits where nothing matches.
        (lambda s: s.str.split(r"(-)+"), "10011c", None),
        (lambda s: s.str.split(r"-*"), "10011b", None),
        # BigQuery's split at a pattern marks each match with U+E000: a text holding it is
        # refused as the statement runs.
        (lambda s: s.str.split(r"-+").str.len(), "10011d", ["bigquery"]),
    ],
    ids=["groups", "empty matches", "the mark in the text"],
)
def test_splits_without_a_form_are_refused(pd, engine, program, code, engines):
    texts = pandas.DataFrame({"s": ["a--b", "c\ue000-d", None]})
    refusal = (NotImplementedError, rf"\[MARLIX-{code}\]$")
    with refused_on(engine, {name: refusal for name in engines or [engine.name]}):
        run_program(engine, texts, lambda df: program(df["s"]))


def test_swapcase_beyond_ascii_as_pandas(pd, engine):
    # Letters that become several (ß, ŉ, İ), a title-case letter that stays, a small final sigma.
    texts = pandas.DataFrame({"s": ["naïve CAFÉ", "straße ŉ İ", "ǅ ǆ Ǆ", "σας ﬁ", None, "Ωμέγα 1a"]})
    run_program(engine, texts, lambda df: df["s"].str.swapcase())


@pytest.mark.parametrize("program", ENGINE_GAPS)
@pytest.mark.filterwarnings("ignore:This pattern is interpreted as a regular expression:UserWarning")
def test_as_pandas_where_the_engine_can(pd, engine, program):
    run_program(engine, TEXT, lambda df: program(df["s"]))


def test_word_boundaries_on_ascii_text(pd, engine):
    ascii_text = pandas.DataFrame({"s": ["a cat", "concat", "cat.", None, "Cat_s"]})
    run_program(engine, ascii_text, lambda df: df["s"].str.contains(r"\bcat\b", case=False))
    run_program(engine, ascii_text, lambda df: df["s"].str.replace(r"\Bat", "AT", regex=True))


def test_index_and_rindex_raise_where_pandas_does(pd, engine):
    found = pandas.DataFrame({"s": ["abcab", "ba", None]})
    run_program(engine, found, lambda df: df["s"].str.index("b"))
    run_program(engine, found, lambda df: df["s"].str.rindex("a", 0, 4))
    table = engine.load(found)
    with pytest.raises(ValueError, match=r"^substring not found \[MARLIX-400049\]$"):
        engine.read(table)["s"].str.index("c")


def test_wrap_cuts_text_without_blanks(pd, engine):
    words = pandas.DataFrame({"s": ["abcdefgh", "", None, "ab", "日本語日本語"]})
    run_program(engine, words, lambda df: df["s"].str.wrap(3))
    run_program(engine, words, lambda df: df["s"].str.wrap(4, break_on_hyphens=False))


@pytest.mark.parametrize("frame", [TEXT.iloc[:0], TEXT.iloc[2:3].reset_index(drop=True)], ids=["no rows", "missing only"])
def test_edges_of_a_column(pd, engine, frame):
    for program in (
        lambda s: s.str.split(",", expand=True),
        lambda s: s.str.cat(sep=","),
        lambda s: s.str.upper(),
        lambda s: s.str.partition(","),
        lambda s: s.str.partition(None),
    ):
        run_program(engine, frame, lambda df: program(df["s"]))


def test_tests_of_booleans_left_without_a_value_keep_them_missing(pd, engine):
    # Booleans held as objects take the text methods only where every value is missing (a
    # reindex past the rows): a test keeps them missing as objects, NaN as the reindex made
    # them, the dtype known before the fetch (pandas' testing takes None for NaN here).
    for flags in ([True, None, False], [True, False, True]):
        frame = pandas.DataFrame({"n": [1, 2, 3], "b": flags})
        lazy = engine.read(engine.load(frame))
        for program in (lambda s: s.str.isupper(), lambda s: s.str.startswith("a"), lambda s: s.str.contains("a")):
            got, expected = program(lazy.reindex([7, 8])["b"]), program(frame.reindex([7, 8])["b"])
            assert got.dtype == expected.dtype
            assert [repr(value) for value in got._to_pandas()] == [repr(value) for value in expected]


NUMBERS_AS_OBJECTS = {
    "whole numbers": lambda df: df[["n"]].astype(object)["n"],
    "nullable numbers through a function": lambda df: df[["u"]].applymap(lambda v: v * 2)["u"],
}


@pytest.mark.parametrize("numbers", NUMBERS_AS_OBJECTS.values(), ids=NUMBERS_AS_OBJECTS.keys())
def test_numbers_held_as_objects_take_text_methods_only_without_a_value(pd, engine, numbers):
    # The database holds them as numbers: without rows pandas answers, with a value it
    # refuses the accessor. (Built from memory: a table read back holds the nullable
    # numbers as floats.)
    marlix.configure(default_connection=engine.con)
    frame = pandas.DataFrame({"n": [3, 0, 7], "u": pandas.array([1, None, 200], dtype="UInt8")})
    methods = (lambda s: s.str.rpartition("a"), lambda s: s.str.upper(), lambda s: s.str.extract("(a)"))
    for method in methods:
        assert_same_result(method(numbers(frame).iloc[2:1]), method(numbers(pd.DataFrame(frame)).iloc[2:1]))
        with pytest.raises(AttributeError, match=r"Can only use .str accessor with string values!.*\[MARLIX-"):
            method(numbers(pd.DataFrame(frame)))._to_pandas()


def test_row_labels_and_names_are_kept(pd, engine):
    labelled = pandas.DataFrame({"k": [30, 10, 20, 10], "s": ["b-1", None, "a-22", "c"]})
    run_program(engine, labelled, lambda df: df.set_index("k")["s"].str.upper())
    run_program(engine, labelled, lambda df: df.set_index("k")["s"].str.extract(r"(?P<letter>\w)-(\d+)"))
    run_program(engine, labelled, lambda df: df.set_index("k")["s"].str.extract(r"(\d+)", expand=False))
    run_program(engine, labelled, lambda df: df.set_index("k")["s"].str.rpartition("-"))
    run_program(engine, labelled, lambda df: df.set_index("k")["s"].str.split("-", expand=True))


REFUSALS = {
    "split with regex": (lambda s: s.str.split(",", regex=True), NotImplementedError, "200033"),
    "cat with others": (lambda s: s.str.cat(others=["x"]), NotImplementedError, "200032"),
    "partition without expand": (lambda s: s.str.partition(" ", expand=False), NotImplementedError, "10011c"),
    "na that is no boolean": (lambda s: s.str.contains("a", na="?"), NotImplementedError, "10011c"),
    "findall of two groups": (lambda s: s.str.findall(r"(a)(b)"), NotImplementedError, "10011c"),
    "count of empty matches": (lambda s: s.str.count("a*"), NotImplementedError, "10011b"),
    "conditional pattern": (lambda s: s.str.contains(r"(a)?(?(1)b|c)"), NotImplementedError, "10011b"),
    "wrap option": (lambda s: s.str.wrap(5, break_long_words=False), NotImplementedError, "10011c"),
    "wrap of words": (lambda s: s.str.wrap(5), NotImplementedError, "10011c"),
    # pandas gives NaN for each list.
    "a text method of lists": (lambda s: s.str.split("a").str.swapcase(), NotImplementedError, "10011c"),
    # pandas gives NaN for each number filled in; the database holds the values tagged by kind.
    "a text method of texts beside numbers": (lambda s: s.fillna(-1).str.contains("a", case=False), NotImplementedError, "100150"),
    "a case map of texts beside numbers": (lambda s: s.fillna(-1).str.upper(), NotImplementedError, "100150"),
    "decode as latin-1": (lambda s: s.str.decode("latin-1"), NotImplementedError, {"duckdb": "1000ce", "postgres": "1000da", "redshift": "1000da", "snowflake": "1000da", "mssql": "1000f4", "bigquery": "1000da"}),
    "callable replacement": (
        lambda s: s.str.replace("a", str.upper, regex=True), NotImplementedError, {"duckdb": "1000d0", "postgres": "1000dc", "redshift": "1000dc", "snowflake": "1000dc", "mssql": "1000dc", "bigquery": "10011c"}
    ),
    "compiled pattern": (
        lambda s: s.str.replace(re.compile("a"), "b"), NotImplementedError, {"duckdb": "1000d1", "postgres": "1000dd", "redshift": "1000dd", "snowflake": "1000dd", "mssql": "1000dd", "bigquery": "10011c"}
    ),
    "unknown side": (lambda s: s.str.pad(5, side="middle"), ValueError, "40004a"),
    "no capture group": (lambda s: s.str.extract("abc"), ValueError, "40004a"),
    "slice step zero": (lambda s: s.str[::0], ValueError, "40004a"),
    "a pattern re refuses": (lambda s: s.str.contains("{0}"), re.error, None),
}


@pytest.mark.parametrize("program, kind, code", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_are_coded_and_come_first(pd, engine, program, kind, code):
    series = engine.read(engine.load(TEXT))["s"]
    if isinstance(code, dict):  # each engine's own code
        code = code[engine.name]
    with pytest.raises(kind, match=rf"\[MARLIX-{code}\]$" if code else "nothing to repeat"):
        program(series)


def test_str_of_a_column_without_text_is_refused(pd, engine):
    numbers = engine.read(engine.load(pandas.DataFrame({"n": [1, 2]})))
    with pytest.raises(AttributeError, match=r"^Can only use .str accessor with string values! \[MARLIX-400048\]$"):
        numbers["n"].str.len()


# --- Unicode: Python's classes and case mappings, character by character -----------------------

# Every character whose case mapping is special, with a spread of the rest of the Basic
# Multilingual Plane and some beyond it (a frame of under 10 000 rows: one fetch).
_SPECIAL = "ßŉǰΐΰեẖﬀﬁﬓİıſKµǅǄǆΣσςͅᾼῼ" + "".join(chr(c) for c in range(0x1F80, 0x1FB0))
# Characters the interpreter's Unicode data does not know yet may be known to a database's
# newer one; pandas' answer for them follows the interpreter.
_CHARACTERS = sorted(
    c
    for c in {chr(c) for c in range(0x20, 0xD800, 11)} | set(_SPECIAL) | {chr(c) for c in range(0x10000, 0x30000, 997)}
    if unicodedata.category(c) != "Cn"
)
_CONTEXTS = ["ΣΑΣ", "ΑΣ.Σ", "ΑΣ'Β", "Σ", "aΣb", "ǅa ǆB", "they're", "1st x", "İstanbul", "ŉa", "ß x", "", None]


def test_case_maps_and_classes_follow_python_for_each_character(pd, engine):
    chars = pandas.DataFrame({"s": _CHARACTERS + _CONTEXTS})
    for program in (
        lambda s: s.str.upper(),
        lambda s: s.str.lower(),
        lambda s: s.str.title(),
        lambda s: s.str.capitalize(),
        lambda s: s.str.swapcase(),
    ):
        run_program(engine, chars, lambda df: program(df["s"]))
    for name in ("isalpha", "isalnum", "isdigit", "isdecimal", "isnumeric", "isspace", "islower", "isupper", "istitle"):
        run_program(engine, chars, lambda df: getattr(df["s"].str, name)())


@pytest.mark.parametrize("letter", ["k", "s", "i", "ß", "µ", "σ", "ǆ", "é"])
def test_case_insensitive_letters_follow_python(pd, engine, letter):
    chars = pandas.DataFrame({"s": _CHARACTERS})
    run_program(engine, chars, lambda df: df["s"].str.fullmatch(letter, case=False))


# Text computed by a case map or a regular expression (which PostgreSQL reads under a
# collation of its own) orders and compares as the column's text does: by code point here.
COMPUTED_TEXT = {
    "upper": lambda s: s.str.upper(),
    "lower": lambda s: s.str.lower(),
    "title": lambda s: s.str.title(),
    "extract": lambda s: s.str.extract(r"(\w+)", expand=False),
    "replace a pattern": lambda s: s.str.replace(r"\s", "-", regex=True),
    "replace a pattern once": lambda s: s.str.replace(r"\s", "-", n=1, regex=True),
    "split at a pattern": lambda s: s.str.split(r"\s+").str[0],
}


@pytest.mark.parametrize("computed", COMPUTED_TEXT.values(), ids=COMPUTED_TEXT.keys())
def test_computed_text_orders_as_the_column_does(pd, engine, computed):
    words = pandas.DataFrame({"s": ["é b", "i a", "Zed", "É", "Ia", None, "z x"]})
    run_program(engine, words, lambda df: computed(df["s"]).sort_values(kind="stable"))
    run_program(engine, words, lambda df: computed(df["s"]) < "J")
    run_program(engine, words, lambda df: computed(df["s"]).dropna().max())


def test_regex_classes_follow_python(pd, engine):
    chars = pandas.DataFrame({"s": _CHARACTERS})
    for pattern in (r"\w", r"\d", r"\s", r"\W", r"[\w-]", r"(?a)\w"):
        run_program(engine, chars, lambda df: df["s"].str.fullmatch(pattern))



def test_a_value_duckdb_cannot_answer_is_refused_with_its_code(pd, duckdb_con):
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    series = engine.read(engine.load(pandas.DataFrame({"s": ["a cat", "café"]})))["s"]
    found = series.str.contains(r"\bcat")
    with pytest.raises(NotImplementedError, match=r"word boundary .*beyond ASCII \[MARLIX-10011d\]$"):
        found._to_pandas()


@pytest.mark.parametrize("program", EVERY_CALL_FAILS.values(), ids=EVERY_CALL_FAILS.keys())
def test_arguments_refused_for_every_nullable_text_raise_as_pandas(pd, engine, program):
    frame = TEXT.astype({"s": "string"})
    with pytest.raises(TypeError):
        program(frame["s"])
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the dtype
    with pytest.raises(TypeError, match=r"\[MARLIX-40004a\]$"):
        program(pd.DataFrame(frame)["s"])._to_pandas()


# No text is there for Python's method to refuse: pandas answers with the missing values, as
# they are for a text method; a test's nullable booleans and a partition's parts are not built.
ANSWERED_WITHOUT_A_TEXT = ["replace a pattern that is no text", "slice bound that is no integer",
                           "get a position that is no integer", "translate without a table"]  # fmt: skip
NULLABLE_MISSING_TEXTS = pandas.DataFrame({"s": pandas.Series([None, None], dtype="string")})


@pytest.mark.parametrize("name", ANSWERED_WITHOUT_A_TEXT)
def test_arguments_refused_for_every_nullable_text_without_a_text(pd, engine, name):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the dtype
    expected = EVERY_CALL_FAILS[name](NULLABLE_MISSING_TEXTS["s"])
    got = EVERY_CALL_FAILS[name](pd.DataFrame(NULLABLE_MISSING_TEXTS)["s"])
    assert str(got.dtype) == str(expected.dtype)
    tm.assert_series_equal(to_pandas(got), expected)


@pytest.mark.parametrize("name", [name for name in EVERY_CALL_FAILS if name not in ANSWERED_WITHOUT_A_TEXT])
def test_tests_and_parts_of_nullable_texts_without_a_text_are_refused(pd, engine, name):
    marlix.configure(default_connection=engine.con)
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011c\]$"):
        to_pandas(EVERY_CALL_FAILS[name](pd.DataFrame(NULLABLE_MISSING_TEXTS)["s"]))


def test_encoded_texts_are_bytes(pd, engine):
    """Each encoded text comes back as bytes (pandas' testing takes a list of the byte values
    for equal), from texts held as objects and from pandas' nullable texts alike, a missing
    one as pandas shows it (None, or NA of nullable texts), decoded as well; what is not built
    for bytes is refused."""
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the dtype
    nullable = TEXT.astype({"s": "string"})
    for frame, source in ((engine.read(engine.load(TEXT)), TEXT), (pd.DataFrame(nullable), nullable)):
        encoded = frame["s"].str.encode("utf-8")
        for got, expected in (
            (encoded, source["s"].str.encode("utf-8")),
            (encoded.str.decode("utf-8"), source["s"].str.encode("utf-8").str.decode("utf-8")),
            ("<" + encoded.str.decode("utf-8"), "<" + source["s"].str.encode("utf-8").str.decode("utf-8")),
            (
                pd.concat([encoded.str.decode("utf-8")] * 2),
                pandas.concat([source["s"].str.encode("utf-8").str.decode("utf-8")] * 2),
            ),
            # A text method of the decoded texts keeps their missing value as it shows.
            (encoded.str.decode("utf-8").str.strip("n"), source["s"].str.encode("utf-8").str.decode("utf-8").str.strip("n")),
            (encoded.str.decode("utf-8").str.match("a"), source["s"].str.encode("utf-8").str.decode("utf-8").str.match("a")),
            # Lengths of the decoded texts, in the dtype pandas counts them in.
            (encoded.str.decode("utf-8").str.len(), source["s"].str.encode("utf-8").str.decode("utf-8").str.len()),
        ):
            # Each value by its type and its repr: a missing one is None, NA or NaN as pandas'.
            shown = [(type(value), repr(value)) for value in got._to_pandas().tolist()]
            assert shown == [(type(value), repr(value)) for value in expected.tolist()]
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-100153\]$"):
            encoded.str.len()


def test_parts_of_nullable_text_split_into_columns_keep_its_dtype(pd, engine):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the dtype
    frame = pandas.DataFrame({"s": pandas.array(["a b", None, "c", "", "d e f"], dtype="string")})
    for program in (
        lambda df: df["s"].str.split(" ", expand=True),
        lambda df: df["s"].str.rsplit(n=1, expand=True),
        # Lists of its texts, and their items or joined items, missing as NA (shown).
        lambda df: repr(df["s"].str.split(" ")),
        lambda df: repr(df["s"].str.split(" ").str.join("-")),
        lambda df: repr(df["s"].str.split(" ").str.get(0)),
        lambda df: repr(df["s"].str.split(" ").str[:1]),
        # Those items are texts still: they take text methods and concatenation, and split
        # again, still missing as NA.
        lambda df: repr("x" + df["s"].str.split(" ").str.join("-")),
        lambda df: repr(df["s"].str.split(" ").str.get(0).str.upper()),
        lambda df: repr(df["s"].str.split(" ").str.join("-").str.split("-").str.get(0)),
    ):
        assert_same_result(program(frame), program(pd.DataFrame(frame)))
    # pandas counts the items of its lists in objects, a missing list's count NA: not built.
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011c\]$"):
        pd.DataFrame(frame)["s"].str.split(" ").str.len()
