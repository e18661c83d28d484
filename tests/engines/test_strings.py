"""The .str accessor through Modin, end to end: each method gives what pandas gives on awkward
text (missing values, empty strings, Unicode, quotes, backslashes, LIKE wildcards, regular-
expression metacharacters and braces), on each engine."""

import re

import pandas
import pytest

from tests.harness import run_program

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
            "it's",
            "back\\slash",
            "a.b*c",
            "x{2}y {0}",
            "123",
            "MiXeD 1st",
            "日本語",
            "😀 ok",
            "a-b-c",
            "a,b,,c",
            "line\nbreak\n",
        ]
    }
)

PROGRAMS = {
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
    "contains literal": lambda s: s.str.contains("a", regex=False),
    "contains LIKE wildcards literally": lambda s: s.str.contains("%b_", regex=False),
    "contains ignoring case": lambda s: s.str.contains("É", case=False, regex=False),
    "contains a regex": lambda s: s.str.contains(r"\w+\s\w+"),
    "contains braces": lambda s: s.str.contains(r"x\{2\}"),
    "contains with na": lambda s: s.str.contains("a", na=False),
    "contains flags": lambda s: s.str.contains("hello", flags=re.IGNORECASE),
    "contains dot": lambda s: s.str.contains("."),
    "contains at end": lambda s: s.str.contains(r"k$"),
    "startswith": lambda s: s.str.startswith("a"),
    "startswith a wildcard": lambda s: s.str.startswith("a%"),
    "endswith": lambda s: s.str.endswith("c", na=True),
    "startswith a tuple": lambda s: s.str.startswith(("H", "a")),
    "match": lambda s: s.str.match(r"[a-z]+"),
    "match ignoring case": lambda s: s.str.match(r"h", case=False),
    "fullmatch": lambda s: s.str.fullmatch(r"\d+"),
    "count": lambda s: s.str.count("a"),
    "count a regex": lambda s: s.str.count(r"[aeiou]"),
    "find": lambda s: s.str.find("a"),
    "find with bounds": lambda s: s.str.find("a", 1, -1),
    "rfind": lambda s: s.str.rfind("a"),
    "rfind with bounds": lambda s: s.str.rfind("l", 0, 5),
    "findall": lambda s: s.str.findall(r"[a-z]"),
    "replace literal": lambda s: s.str.replace(".", "!", regex=False),
    "replace regex": lambda s: s.str.replace(r"(\w)(\w)", r"\2\1", regex=True),
    "replace first": lambda s: s.str.replace("a", "A", n=1),
    "replace ignoring case": lambda s: s.str.replace("a", "?", case=False),
    "replace with a quote": lambda s: s.str.replace("'", "''"),
    "split": lambda s: s.str.split(","),
    "split on whitespace": lambda s: s.str.split(),
    "split n": lambda s: s.str.split("-", n=1),
    "rsplit n": lambda s: s.str.rsplit("-", n=1),
    "split expand": lambda s: s.str.split(",", expand=True),
    "rsplit expand": lambda s: s.str.rsplit(n=1, expand=True),
    "extract": lambda s: s.str.extract(r"([a-z])([a-z])"),
    "extract one group": lambda s: s.str.extract(r"([a-z]+)", expand=False),
    "extract named": lambda s: s.str.extract(r"(?P<first>[A-Za-z])"),
    "partition": lambda s: s.str.partition(" "),
    "rpartition": lambda s: s.str.rpartition("-"),
    "slice": lambda s: s.str.slice(1, 4),
    "slice negative": lambda s: s.str.slice(-3),
    "slice step": lambda s: s.str[::2],
    "slice reversed": lambda s: s.str[::-1],
    "slice negative step": lambda s: s.str[-2:0:-2],
    "slice_replace": lambda s: s.str.slice_replace(1, 3, "X"),
    "get": lambda s: s.str.get(1),
    "get negative": lambda s: s.str[-1],
    "strip": lambda s: s.str.strip(),
    "lstrip chars": lambda s: s.str.lstrip("ab"),
    "rstrip": lambda s: s.str.rstrip(),
    "center": lambda s: s.str.center(12, "*"),
    "ljust": lambda s: s.str.ljust(8, "'"),
    "rjust": lambda s: s.str.rjust(8),
    "pad both": lambda s: s.str.pad(11, side="both", fillchar="{"),
    "repeat": lambda s: s.str.repeat(2),
    "removeprefix": lambda s: s.str.removeprefix("a"),
    "removesuffix": lambda s: s.str.removesuffix("c"),
    "join": lambda s: s.str.join("-"),
    "translate": lambda s: s.str.translate(str.maketrans("ab", "ba")),
    "encode": lambda s: s.str.encode("utf-8"),
    "cat": lambda s: s.str.cat(sep="|"),
    "cat with na_rep": lambda s: s.str.cat(sep="|", na_rep="?"),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_as_pandas(pd, engine, program):
    run_program(engine, TEXT, lambda df: program(df["s"]))
