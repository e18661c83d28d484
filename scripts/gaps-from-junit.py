"""An engine's gap list from a JUnit report of a run of its tests:

    MARLIX_TEST_ENGINES=redshift .venv/bin/python -m pytest -n 8 tests/engines tests/sql -k redshift --junitxml=run.xml
    .venv/bin/python scripts/gaps-from-junit.py --engine redshift run.xml

Without --write it prints what would change. With it, tests/engines/gaps/<engine>.txt is
rewritten: a line whose tests now pass (strict XPASS) goes, or, when it names several tests and
only some pass, becomes one line per test that still fails; a test that fails and no line
covers gets a line with the exception it failed with and a reason picked by its message (the
engine's rules below, else a generic `broken`); so does a test whose set-up fails (a strict
marker covers its set-up too). Only the engine's own tests get new lines: those whose
parameters name it, or in its own folder of tests/engines."""
import argparse
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ENGINES = ("duckdb", "postgres", "redshift", "snowflake", "bigquery", "mssql")
GAP_FOLDER = Path(__file__).resolve().parent.parent / "tests" / "engines" / "gaps"

SNOWFLAKE_RULES = [  # (pattern over the failure message, kind, reason)
    (r"unterminated string literal|zero-length delimited identifier|unterminated quoted identifier|syntax error at or near \"quoted\"",
     "notyet", "the stand-in's own catalogue breaks on a name holding a quote"),
    (r"Multiple AUTOINCREMENT columns", "notyet", "the stand-in allows one AUTOINCREMENT column a table"),
    (r"WHERE clause cannot contain window functions", "notyet", "the stand-in's rewrite of the statement moves a derived table's window function into a join or filter condition, which its DuckDB refuses"),
    (r"\) AS TABLE '|LANGUAGE PYTHON", "notyet", "the stand-in runs no Python user function or procedure (CREATE FUNCTION ... LANGUAGE PYTHON)"),
    (r"KeyError: 'snowflake'", "notimpl", "the test's table of per-engine expectations has no Snowflake row"),
    (r"UNNEST\(ARRAY\[", "notimpl", "the dialect writes the PostgreSQL family's UNNEST(ARRAY[...]) in a select list; Snowflake unnests through FLATTEN"),
    (r"Malformed JSON at byte", "notyet", "the stand-in reads a text cast to VARIANT as JSON; Snowflake keeps it a string"),
    (r"COLLATE|Collation with name", "notimpl", "text ordered by code point: the dialect writes a PostgreSQL collation"),
    (r"cannot execute column-wise reduce function", "notimpl", "the reduction has no Snowflake form in the dialect yet"),
    (r"Scalar Function with name (\w+) does not exist", "notimpl", "the dialect writes the PostgreSQL function {0}, which Snowflake lacks"),
    (r"No function matches the given name and argument types '(\w+)", "notyet", "the stand-in has no {0} of these argument types"),
    (r"to_json\" is a Scalar Function", "notyet", "the stand-in's JSON aggregation takes no ORDER BY"),
    (r"Type INT(?:64)? with value .* can't be cast because the value is out", "notyet", "the stand-in holds Snowflake's NUMBER in 32 bits here"),
    (r"REGEXP_REPLACE with additional parameters|not implemented\. Please raise an issue", "notyet", "the stand-in has not implemented this Snowflake form"),
    (r"[\")] ~\*? '", "notimpl", "the dialect writes PostgreSQL's regular-expression match operator ~, which Snowflake lacks (it matches with REGEXP_INSTR or RLIKE)"),
    (r"Expecting \)|Expected END after CASE|Invalid expression / Unexpected token|Required keyword", "notimpl", "the dialect writes text that Snowflake's grammar does not read (PostgreSQL-family form)"),
    (r"has no attribute 'execute'|has no attribute 'adapters'", "notyet", "the test calls the DuckDB or psycopg client's own API"),
    (r"sql_type dtype|the connector's upload of a column", "notyet", "the connector's frame upload has no column type for this dtype"),
    # The statement check's own report (a traceback elsewhere may say "uses " too).
    (r"statement\(s\) the snowflake database would not run as written", "notimpl", "a statement the dialect writes is not Snowflake SQL (statement check)"),
    (r"Could not convert string '(?:A NaN|A float remainder|[^']*\[MARLIX)", "notyet", "the stand-in raises a cast error where Snowflake raises the refusal"),
    (r"Invalid LIST argument during lambda function binding|list_transform\(JSON", "notyet",
     "the stand-in's translation of ARRAY_TO_STRING over an ARRAY_AGG (a concatenation in row order) is a list function its DuckDB cannot bind"),
    (r"Current transaction is aborted", "notyet", "the stand-in leaves its DuckDB transaction aborted after a failed statement, where Snowflake goes on"),
    (r"Attempting to write to database \"_fs_global\" in a transaction", "notyet",
     "the stand-in writes its own catalogue inside the user's open transaction, which its DuckDB refuses (one database a transaction)"),
    (r"SKEW is out of range", "notyet", "the stand-in's SKEW (its DuckDB's) fails as out of range on these values"),
    (r"DID NOT RAISE", "notyet", "the stand-in runs what Snowflake refuses (1/0 gives inf, no error)"),
    (r"may match nothing or take no part is not supported on Snowflake", "notimpl",
     "refused with its code: REGEXP_SUBSTR gives a group that took no part as the empty text, which a group that may match nothing cannot be told from"),
    (r"(lookahead or lookbehind|referring back to a group), on Snowflake", "notyet",
     "Snowflake's regular expressions have no lookaround and no back references (POSIX ERE with Perl's classes, as its reference says): refused with its code"),
    (r"on Snowflake|\[MARLIX-1", "notimpl", "refused on Snowflake: not built yet"),
]
REDSHIFT_RULES = [
    (r"Redshift, which writes no float as the shortest digits", "notyet",
     "Redshift writes a float's text with a fixed count of significant digits (15, or 17 in the session marlix sets up), not the shortest digits that read back as it, as Python does: refused with its code"),
    (r"Amazon Redshift (\w+) not implemented", "notimpl", "the Redshift dialect has no {0} yet"),
    (r"\[MARLIX-1001fd\]", "notyet",
     "Redshift has no arrays to hold a list of values (its reference lists ARRAY_AGG and the array functions among the PostgreSQL functions it lacks): refused with its code"),
    (r"CREATE TEMP TABLE \"marlix_[a-z]+\" AS SELECT \*,\s+ROW_NUMBER\(\) OVER \(\)", "notimpl",
     "Redshift reads a table through a numbered copy (no row ids to read it in place), more statements than the test counts for the PostgreSQL family"),
    (r"Redshift lacks ([^'\"\n]*)", "notimpl", "the Redshift form is not built: the inherited statement uses {0}"),
    (r"has no attribute 'adapters'|psycopg", "notyet", "the test calls the psycopg client's own API"),
    (r"KeyError: 'redshift'", "notimpl", "the test's table of per-engine expectations has no Redshift row"),
    (r"the upload writes literals|has no literal", "notimpl", "the upload writes literals, and this value's type has none"),
]
MSSQL_RULES = [  # the fake pymssql checks every statement as T-SQL and answers it through DuckDB
    (r"has no attribute '(execute|adapters|transaction)'", "notyet",
     "the test runs statements through another client's API ({0} on the connection), which pymssql has not"),
    (r"cannot hold an infinite float", "notyet", "SQL Server floats hold no infinity (refused with its code)"),
    (r"A division by zero, which pandas answers", "notyet",
     "SQL Server floats hold no infinity or NaN: the test divides a present value by zero, where pandas gives one (refused with its code)"),
    (r"RecursionError: maximum recursion depth", "notyet",
     "sqlglot, which the fake client reads every statement with, stops at its recursion limit in this deep statement"),
    (r"Cannot write a value of type (\w+) into SQL Server", "notimpl", "a {0} value has no T-SQL literal yet (refused with its code)"),
    (r"Create table failed possibly because", "notimpl", "a dtype with no SQL Server column type yet (refused with its code)"),
    (r"(?s)not T-SQL: .*?uses ([^\n]+?)(?:\n|$)", "notimpl", "a statement holds a form T-SQL lacks: {0} (statement check)"),
    (r"not T-SQL", "notimpl", "a statement of this program is not T-SQL yet (statement check)"),
    (r"SQL Server 2017 has no regular expressions", "notyet",
     "SQL Server 2017, the version the dialect writes for, has no regular expressions (REGEXP_LIKE and its kin came in 2025): refused with its code"),
    (r"on SQL Server|SQL Server .* not implemented|\[MARLIX-1000f4\]", "notimpl",
     "not written in T-SQL for SQL Server yet (refused with its code)"),
    (r"KeyError: 'mssql'", "notimpl", "the test's table of cases has no SQL Server entry yet"),
    (r"Could not convert string '[^']*\[MARLIX", "notimpl",
     "a refusal inside the statement comes as the server's failed conversion of its coded message, not yet as the coded error"),
    (r"ProgrammingError: (\w+ Error)", "notyet",
     "the fake client's DuckDB transpile reads this T-SQL otherwise ({0}; no SQL Server here)"),
    (r"DataFrame.* are different|Series.* are different|Index.* are different|assert ", "broken",
     "differs from pandas on the fake client (DuckDB transpile of the T-SQL): stand-in or dialect, not told apart without a server"),
]
BIGQUERY_RULES = [
    (r"\bT\d\.'", "notyet",
     "the emulator's translation writes a qualified name that needs quoting (T2.`v v`) as a text literal (T2.'v v'), which its DuckDB refuses"),
    (r"Function not found: ieee_divide", "notyet",
     "the emulator lacks IEEE_DIVIDE, which BigQuery has (its reference: division by zero gives an infinity or NaN)"),
    (r"maximum recursion depth exceeded", "notyet", "the emulator's translation of a long statement recurses past Python's limit"),
    (r"Overflow in (?:multiplication|addition|subtraction) of INT64", "notyet",
     "BigQuery's INT64 arithmetic fails the statement on overflow (its reference: an overflow is an error), where NumPy wraps around"),
    (r"of a group with a missing value is not supported on BigQuery", "notyet",
     "BigQuery arrays hold no NULL element (its reference: an array in a query result cannot have a NULL element): unique() of a group with a missing value is refused with its code"),
    (r"forms BigQuery lacks \(DOUBLE PRECISION\): CREATE TABLE marlix_test_", "notimpl",
     "the test creates its own table in the PostgreSQL family's SQL (DOUBLE PRECISION), which GoogleSQL lacks"),
    (r"BigQuery (generate_\w+) not implemented", "notimpl",
     "the BigQuery dialect does not write {0} yet (relational, reductions, windows, text and time come next)"),
    (r"BigQuery (reduction|row-wise reduction) (\S+) not implemented", "notimpl",
     "the BigQuery dialect has no GoogleSQL form of the {0} {1} yet"),
    (r"KeyError: 'bigquery'", "notimpl", "the test's own tables of engines have no BigQuery entry"),
    (r"has no attribute '(execute|cursor|commit|adapters|info|fetchall)'|Connection' object has no attribute", "notimpl",
     "the test uses a client call the BigQuery DB-API connection lacks"),
    (r"DuckDB: |Unrecognized name|No matching signature|Syntax error|Function not found", "notimpl",
     "a form of the base dialect that GoogleSQL spells otherwise is not overridden yet"),
    (r"does not support nanoseconds", "notyet", "BigQuery keeps microseconds: a nanosecond datetime has no BigQuery value"),
    (r"No BigQuery type for the type '([^']+)'", "notimpl", "the type map has no BigQuery type for {0} yet"),
    (r"a statement is not GoogleSQL", "notimpl", "a statement the dialect writes is not GoogleSQL (statement check)"),
    (r"DID NOT RAISE", "notyet", "the emulator runs what pandas refuses"),
    (r"^(AssertionError|assert )", "broken", "the result differs from pandas on BigQuery; the cause is not sorted yet"),
]
RULES = {"snowflake": SNOWFLAKE_RULES, "redshift": REDSHIFT_RULES, "mssql": MSSQL_RULES, "bigquery": BIGQUERY_RULES}
DEFAULT = ("broken", "fails on this engine; the cause is not sorted yet")


def first_line(message):
    """The failure's first line, short, as a gap's reason can carry it."""
    line = re.sub(r"\x1b\[[0-9;]*m", "", message.strip().split("\n", 1)[0]).strip()
    return line[:140]


def classify(engine, message):
    for pattern, kind, reason in RULES.get(engine, ()):
        found = re.search(pattern, message)
        if found:
            return kind, reason.format(*found.groups())
    line = first_line(message)
    if line:
        return DEFAULT[0], f"differs on the stand-in, the cause not sorted yet: {line}"
    return DEFAULT


def exception_of(first):
    if first.startswith("Failed:"):
        return "_pytest.outcomes.Failed"
    m = re.match(r"([\w\.]+):\s", first)
    if m and (m.group(1)[0].isupper() or "." in m.group(1)):
        name = m.group(1)
        if name.startswith("_duckdb."):
            name = name[len("_duckdb."):]
        return name
    return "AssertionError"


def node_of(case):
    module = case.get("classname").replace(".", "/") + ".py"
    return module + "::" + case.get("name")


def written(node):
    return node.replace(" ", "\\x20")


def read(path):
    """The file's lines, each as (line, test) with test None for comments and blanks."""
    rows = []
    for line in path.read_text().splitlines() if path.exists() else []:
        fields = line.split(None, 3)
        if not line.strip() or line.lstrip().startswith("#") or len(fields) != 4:
            rows.append((line, None))
        else:
            rows.append((line, fields[1].replace("%20", " ").replace("\\x20", " ")))
    return rows


def names(test, node):
    if test.endswith("*"):
        return node.startswith(test[:-1])
    return node == test or node.split("[", 1)[0] == test


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--engine", required=True)
    parser.add_argument("--write", action="store_true", help="rewrite the engine's gap file")
    parser.add_argument("--complete", action="store_true",
                        help="the reports cover every test of the engine: a line that names none of their tests goes")
    parser.add_argument("reports", nargs="+", help="JUnit XML reports of runs on the engine")
    args = parser.parse_args()

    passed_listed, still_failing, new_failures, errors, seen = set(), set(), {}, [], set()
    for report in args.reports:
        for case in ET.parse(report).iter("testcase"):
            node = node_of(case)
            params = node.split("[", 1)[1] if "[" in node else ""
            if args.engine not in params and any(other in params for other in ENGINES if other != args.engine):
                continue  # a case of another engine
            seen.add(node)
            own = args.engine in params or node.startswith(f"tests/engines/{args.engine}/")
            failure = case.find("failure")
            if failure is None and case.find("error") is not None:
                error = case.find("error")
                message = (error.get("message") or "").removeprefix("failed on setup with ").strip('"')
                if own and message and not (error.get("message") or "").startswith("failed on teardown"):
                    failure = ET.Element("failure", message=message)
                    failure.text = error.text
            if failure is not None and not own and "XPASS(strict)" not in (failure.get("message") or ""):
                continue  # another engine's test, failing here for its own reasons
            skipped = case.find("skipped")
            if failure is not None and "XPASS(strict)" in (failure.get("message") or ""):
                passed_listed.add(node)
            elif failure is not None:
                message = (failure.get("message") or "") + "\n" + (failure.text or "")[-3000:]
                first = (failure.get("message") or "").split("\n")[0]
                kind, reason = classify(args.engine, message)
                new_failures[node] = f"{kind} {written(node)} {exception_of(first)} {reason}"
            elif skipped is not None and skipped.get("type") == "pytest.xfail":
                still_failing.add(node)
            elif case.find("error") is not None:
                # A strict xfail covers an error in the test's set-up as it covers its call.
                error = case.find("error")
                said = error.get("message") or ""
                setup = re.match(r'failed on setup with "(.*)"$', said.split("\n")[0])
                if not setup:
                    errors.append(node)
                    continue
                message = setup.group(1) + "\n" + (error.text or "")[-3000:]
                kind, reason = classify(args.engine, message)
                new_failures[node] = f"{kind} {written(node)} {exception_of(setup.group(1))} {reason}"

    path = GAP_FOLDER / f"{args.engine}.txt"
    out, dropped, split, stale, replaced, rewritten = [], 0, 0, 0, 0, set()
    for line, test in read(path):
        if test is None:
            out.append(line)
            continue
        if args.complete and not any(names(test, node) for node in seen):
            stale += 1
            continue
        covered = {node for node in passed_listed | still_failing | set(new_failures) if names(test, node)}
        gone = covered & passed_listed
        refailed = covered & set(new_failures)  # failing now with another exception than the line's
        if not gone and not refailed:
            out.append(line)
            continue
        keep = covered - gone - refailed
        if keep:
            kind, _, exception, reason = line.split(None, 3)
            out.extend(f"{kind} {written(node)} {exception} {reason}" for node in sorted(keep))
            split += 1
        elif gone:
            dropped += 1
        for node in sorted(refailed):
            out.append(new_failures[node])
            rewritten.add(node)
            replaced += 1
    added = [line for node, line in sorted(new_failures.items()) if node not in rewritten]
    if not out:
        out = ["# Known gaps of this engine, one a line: <notimpl|notyet|broken> <test> <exception> <reason>",
               "# (the format is explained in tests/conftest.py)."]
    out.extend(added)
    print(f"{path.name}: {dropped} lines dropped (their tests pass), {stale} naming no test, {replaced} written anew, {split} split, {len(added)} added, "
          f"{len(errors)} set-up errors not covered", file=sys.stderr)
    for node in errors[:20]:
        print("ERROR", node, file=sys.stderr)
    if args.write:
        path.write_text("\n".join(out) + "\n")
    else:
        for line in added:
            print("+", line)


if __name__ == "__main__":
    main()
