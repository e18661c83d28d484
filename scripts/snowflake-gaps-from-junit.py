"""The Snowflake engine's gap lines from a JUnit report of a run of its tests on the stand-in:

    .venv/bin/python -m pytest -n 8 tests/engines tests/sql -k snowflake --junitxml=run.xml
    .venv/bin/python scripts/snowflake-gaps-from-junit.py run.xml > tests/engines/gaps/snowflake.txt

Each failed test becomes a line with the exception it failed with and a reason picked by its
message; a test that errs in its set-up cannot be marked and is listed on standard error."""
import re, sys
import xml.etree.ElementTree as ET

RULES = [  # (pattern over the failure message, kind, reason)
    (r"unterminated string literal|zero-length delimited identifier|unterminated quoted identifier|syntax error at or near \"quoted\"",
     "notyet", "the stand-in's own catalogue breaks on a name holding a quote"),
    (r"Multiple AUTOINCREMENT columns", "notyet", "the stand-in allows one AUTOINCREMENT column a table"),
    (r"WHERE clause cannot contain window functions", "notyet", "the stand-in runs a window function in a filter that Snowflake runs through QUALIFY"),
    (r"COLLATE|Collation with name", "notimpl", "text ordered by code point: the dialect writes a PostgreSQL collation"),
    (r"cannot execute column-wise reduce function", "notimpl", "the reduction has no Snowflake form in the dialect yet"),
    (r"Scalar Function with name (\w+) does not exist", "notimpl", "the dialect writes the PostgreSQL function {0}, which Snowflake lacks"),
    (r"No function matches the given name and argument types '(\w+)", "notyet", "the stand-in has no {0} of these argument types"),
    (r"to_json\" is a Scalar Function", "notyet", "the stand-in's JSON aggregation takes no ORDER BY"),
    (r"Type INT with value .* can't be cast because the value is out", "notyet", "the stand-in holds Snowflake's NUMBER in 32 bits here"),
    (r"REGEXP_REPLACE with additional parameters|not implemented\. Please raise an issue", "notyet", "the stand-in has not implemented this Snowflake form"),
    (r"Expecting \)|Expected END after CASE|Invalid expression / Unexpected token|Required keyword", "notimpl", "the dialect writes text that Snowflake's grammar does not read (PostgreSQL-family form)"),
    (r"has no attribute 'execute'|has no attribute 'adapters'", "notyet", "the test calls the DuckDB or psycopg client's own API"),
    (r"sql_type dtype|the connector's upload of a column", "notyet", "the connector's frame upload has no column type for this dtype"),
    (r"cannot write it back|cannot read it|uses |would not run as written", "notimpl", "a statement the dialect writes is not Snowflake SQL (statement check)"),
    (r"Could not convert string 'A NaN among pandas", "notyet", "the stand-in raises a cast error where Snowflake raises the refusal"),
    (r"DID NOT RAISE", "notyet", "the stand-in runs what Snowflake refuses (1/0 gives inf, no error)"),
    (r"on Snowflake|\[MARLIX-1", "notimpl", "refused on Snowflake: not built yet"),
]
DEFAULT = ("broken", "the result differs from pandas on the stand-in: whether its DuckDB semantics or the dialect is at fault is not sorted yet")


def classify(message):
    for pattern, kind, reason in RULES:
        found = re.search(pattern, message)
        if found:
            return kind, reason.format(*found.groups())
    return DEFAULT


def exception_of(first):
    m = re.match(r"([\w\.]+):\s", first)
    if m and (m.group(1)[0].isupper() or "." in m.group(1)):
        name = m.group(1)
        if name.startswith("_duckdb."):
            name = name[len("_duckdb."):]
        return name
    if first.startswith("Failed:"):
        return "_pytest.outcomes.Failed"
    return "AssertionError"


lines, skipped = [], []
for case in ET.parse(sys.argv[1]).iter("testcase"):
    element = case.find("failure")
    if element is None:
        if case.find("error") is not None:
            skipped.append(case.get("classname") + "::" + case.get("name"))
        continue
    module = case.get("classname").replace(".", "/") + ".py"
    node = module + "::" + case.get("name")
    if " " in node or "\t" in node:
        # A parameter holding a blank is named by the start of its id.
        node = node.split(" ")[0].split("\t")[0] + "*"
    message = (element.get("message") or "") + "\n" + (element.text or "")[-3000:]
    first = (element.get("message") or "").split("\n")[0]
    kind, reason = classify(message)
    lines.append(f"{kind} {node} {exception_of(first)} {reason}")
print("# Known gaps of the Snowflake engine on its stand-in (fakesnow), one a line:")
print("# <notimpl|notyet|broken> <test> <exception> <reason> (the format is explained in tests/conftest.py).")
print("# notyet: the stand-in or Snowflake lacks it; notimpl: the Snowflake form is not built yet.")
for line in sorted(dict.fromkeys(lines)):
    print(line)
print(f"{len(lines)} lines, {len(skipped)} errors not covered", file=sys.stderr)
for s in skipped[:20]:
    print("ERROR", s, file=sys.stderr)
