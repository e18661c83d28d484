"""The Redshift dialect: its identity column, its text column, the folding of column names,
the probes that read no PostgreSQL catalogue, and its literals and tables of bytes and decimals."""

import decimal
import re

import numpy as np
import pytest
import redshift_connector

from marlix.core.common import GROUPBY_FUNCTIONS as G
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from marlix.engines.redshift.redshift_dialect import redshift_dialect
from tests.engines.redshift.proxy import lacking_forms


def test_identity_column_and_text_type():
    dialect = redshift_dialect()
    assert dialect.generate_autoincrement_type() == "BIGINT IDENTITY(0,1)"
    create = dialect.generate_create_table_command(
        "t", ["s", "n"], [np.dtype(object), np.dtype("int64")], "", None, False, False
    )
    # TEXT would be VARCHAR(256) there, too short for long or multi-byte text.
    assert create == 'CREATE TABLE "t" ( "s" VARCHAR(65535), "n" BIGINT )'


@pytest.mark.parametrize(
    "name, upper, lower, none",
    [
        ("my col", '"MY COL"', '"my col"', '"my col"'),
        ('say "hi"', '"SAY ""HI"""', '"say ""hi"""', '"say ""hi"""'),
        ("straße", '"STRASSE"', '"straße"', '"straße"'),  # the full case mapping, as Python's
        (3, '"3"', '"3"', '"3"'),
    ],
)
def test_name_folds_quote_the_folded_name(name, upper, lower, none):
    dialect = redshift_dialect()
    assert (dialect.format_name_upper(name), dialect.format_name_lower(name), dialect.format_name_none(name)) == (
        upper,
        lower,
        none,
    )


def test_sanitized_names():
    first, second = redshift_dialect(), redshift_dialect()
    upper = first.generate_sanitized_name_upper("a b")
    assert re.fullmatch("F[0-9A-F]{12}", upper)
    assert upper == second.generate_sanitized_name_upper("a b") == postgres_dialect().generate_sanitized_name("a b")
    assert first.generate_sanitized_name_lower("a b") == first.generate_sanitized_name_none("a b") == upper.lower()
    assert first.generate_sanitized_name_upper(5) == first.generate_sanitized_name_upper("5")


def test_the_switch_to_upper_case_names_reaches_inherited_statements():
    dialect = redshift_dialect()
    assert dialect.format_name("a") == '"a"' and not dialect.folds_names_upper
    table = dialect.format_table_name("my table")
    dialect.switch_to_upper_case_names()
    assert dialect.folds_names_upper
    assert dialect.format_name("a") == '"A"' and dialect.format_names_list(["a", "b c"]) == ['"A"', '"B C"']
    assert dialect.format_table_name("my table") == table
    create = dialect.generate_create_table_command("t", ["x"], [np.dtype("int64")], "", None, False, False)
    assert create == 'CREATE TABLE "t" ( "X" BIGINT )'
    # Two instances are switched apart.
    assert redshift_dialect().format_name("a") == '"a"'


def test_probes_read_no_catalogue():
    probe = redshift_dialect().generate_null_presence_probe("t", ["a", "b"], ["c"])
    assert lacking_forms(probe) == []
    assert probe.count("EXISTS") == 4


def test_literal_tables_are_selects_joined_by_union_all():
    sql = redshift_dialect().generate_literal_rows_query([["1", "'a'"], ["2", "NULL"]], ["k", "v"])
    assert sql == "SELECT * FROM (SELECT 1 AS \"k\", 'a' AS \"v\" UNION ALL SELECT 2, NULL) AS MARLIX_ROWS"


def test_a_groups_distinct_values_are_listed_from_their_first_rows(redshift_con):
    # Texts differing in case, by a trailing blank (which Redshift's comparison drops and the
    # stand-in's keeps: the mark tells them apart by their bytes' count) or missing; floats
    # with a missing value; a group of no values but missing ones.
    import pandas

    from tests.conftest import RedshiftEngine
    from tests.sql.conftest import create_table

    frame = pandas.DataFrame(
        {
            "o": range(8),
            "k": [1, 1, 2, 1, 1, 1, 2, 3],
            "s": ["a", "A", 'b"\\', "a ", None, "a", None, None],
            "f": [0.5, np.nan, 1.5, 0.5, -2.0, np.nan, np.inf, np.nan],
        }
    )
    engine = RedshiftEngine(redshift_con)
    table = create_table(engine, frame)
    dtypes = {"s": ["object", "O", ""], "f": ["float64", "f", ""]}
    statement = redshift_dialect().generate_groupby_command(
        f'SELECT * FROM "{table}"', ["o", "k", "s", "f"], {"s": G.UNIQUE, "f": G.UNIQUE}, ["k"], "o", "r", True, [],
        {"unique_dtypes": dtypes}, True, None,
    )
    assert "OCTET_LENGTH(\"s\")" in statement and lacking_forms(statement) == []
    got = engine.marlix_connection().run_query_and_return_dataframe(
        f'SELECT "k", "s", "f" FROM ({statement}) AS g ORDER BY "r"', use_cache=False
    )
    expected = pandas.DataFrame({c: frame.groupby("k")[c].unique() for c in ("s", "f")})
    assert list(got["k"]) == list(expected.index)
    for column in ("s", "f"):
        for cell, want in zip(got[column], expected[column]):
            assert pandas.Series(cell, dtype=object).equals(pandas.Series(list(want), dtype=object)), (cell, want)
    # Without the element dtype the values cannot be tagged, nor are categories or dates
    # tagged here; the aggregate alone, over no marks, has no form.
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-"):
        redshift_dialect().generate_groupby_command(
            'SELECT * FROM "t"', ["g", "c"], {"c": G.UNIQUE}, ["g"], "o", "o", True, [], {}, True, None
        )
    refused = pytest.raises(NotImplementedError, match=r"^unique\(\) .*ARRAY_AGG.* \[MARLIX-1001fd\]$")
    with refused:
        redshift_dialect().generate_groupby_command(
            'SELECT * FROM "t"', ["g", "c"], {"c": G.UNIQUE}, ["g"], "o", "o", True, [],
            {"unique_dtypes": {"c": ["category", "O", ""]}}, True, None,
        )
    with refused:
        redshift_dialect().generate_reduction_column_transformation(G.UNIQUE, '"c"', formatted_order_col='"o"')


@pytest.mark.parametrize(
    "text, literal",
    [
        ("it's", "'it''s'"),
        ("back\\slash", "'back\\\\slash'"),
        # A backslash before a quote cannot end the literal: "\\'" would escape the quote there.
        ("a\\' OR 1=1 --", "'a\\\\'' OR 1=1 --'"),
    ],
)
def test_text_literals_double_backslashes_as_redshift_reads_them(text, literal):
    assert redshift_dialect().format_value(text) == literal
    assert lacking_forms(f"SELECT {literal} AS a") == []


@pytest.mark.parametrize(
    "operation",
    ["generate_literal_rows_query", "generate_melt_command", "generate_stack_columns_command",
     "generate_pivot_cells_command"],
)
def test_statements_without_values_tables_or_filters_give_the_family_rows(redshift_con, operation, tmp_path):
    # Redshift's statement through the proxy (which refuses the forms Redshift lacks) against
    # PostgreSQL's own on the server behind it, over one table.
    import psycopg

    from tests.conftest import POSTGRES_DSN, RedshiftEngine
    from tests.sql import operation_samples as samples
    from tests.sql.conftest import create_table

    engine = RedshiftEngine(redshift_con)
    create_table(engine, samples.sample_frame(), table=samples.TABLE)
    sample = samples.SAMPLES[operation]
    context = samples.Context("redshift", engine.new_table_name, tmp_path)
    args = sample.kwargs(context) if callable(sample.kwargs) else sample.kwargs
    if operation == "generate_literal_rows_query":
        args = {"rows": [["1", "'it''s'"], ["NULL", "'b'"]], "column_names": ["k", "v"]}
    ours = getattr(redshift_dialect(), operation)(**args)
    assert lacking_forms(ours) == []
    got = sorted(engine.fetch(ours), key=repr)
    (search_path,) = engine.fetch("SHOW search_path")[0]
    with psycopg.connect(POSTGRES_DSN, autocommit=True) as con:
        con.execute(f"SET search_path TO {search_path}")
        expected = sorted(con.execute(getattr(postgres_dialect(), operation)(**args)).fetchall(), key=repr)
    assert got == expected and got


@pytest.mark.parametrize(
    "value, literal",
    [
        (b"x\x00y", "FROM_HEX('780079')"),
        (b"", "FROM_HEX('')"),
        (decimal.Decimal("-12345678901234567890.12"), "-12345678901234567890.12"),
        (decimal.Decimal("7"), "7"),
    ],
)
def test_bytes_and_decimals_are_written_as_redshift_reads_them(value, literal):
    dialect = redshift_dialect()
    assert dialect.format_value(value) == dialect.format_value_by_type(value) == literal
    assert lacking_forms(f"SELECT {literal}") == []


@pytest.mark.parametrize(
    "call, kind",
    [
        # Python writes a decimal with an exponent, which Redshift would read as a float.
        (lambda d: d.format_value(decimal.Decimal("1E-7")), TypeError),
        (lambda d: d.format_value(decimal.Decimal("NaN")), TypeError),
        (lambda d: d.format_bytes_literal("78'; DROP TABLE t; --"), ValueError),
        (lambda d: d.generate_create_upload_table_command("t", ["m"], [np.dtype(object)], ["decimals"], [39]), ValueError),
    ],
    ids=["exponent", "not a number", "not hexadecimal", "scale past 38"],
)
def test_values_redshift_cannot_hold_are_refused_with_their_code(call, kind):
    with pytest.raises(kind, match=r"\[MARLIX-400041\]$"):
        call(redshift_dialect())


def test_uploads_keep_bytes_decimals_and_dates_in_types_of_their_own():
    create = redshift_dialect().generate_create_upload_table_command(
        "t", ["b", "m", "d", "s", "n"], [np.dtype(object)] * 4 + [np.dtype("int64")],
        ["bytes", "decimals", "dates", "", ""], [0, 2, 0, 0, 0],
    )
    assert create == (
        'CREATE TEMPORARY TABLE "t" ( "b" VARBYTE(1024000), "m" DECIMAL(38, 2), "d" DATE, "s" VARCHAR(65535), '
        '"n" BIGINT )'
    )
    assert lacking_forms(create) == []



@pytest.mark.parametrize("sep, na_rep", [(",", None), ("", None), (", ", "-"), ("", "-"), ("«", "")])
def test_joined_texts_keep_empty_texts_that_listagg_passes_over(redshift_con, sep, na_rep):
    import pandas

    from marlix.core.common import REDUCE_FUNCTION
    from tests.conftest import RedshiftEngine
    from tests.sql.conftest import create_table

    engine = RedshiftEngine(redshift_con)
    texts = pandas.Series(["", "a", None, "", "b", ""])
    table = create_table(engine, pandas.DataFrame({"s": texts, "o": range(6)}))
    joined = redshift_dialect().generate_reduction_column_transformation(
        REDUCE_FUNCTION.STR_CAT, '"s"', None, [sep, na_rep], None, '"o"'
    )
    assert lacking_forms(f'SELECT {joined} FROM "{table}"') == []
    # Every value, and the missing one alone.
    got = [engine.fetch(f'SELECT {joined} FROM "{table}"{where}')[0][0] for where in ("", ' WHERE "s" IS NULL')]
    assert got == [texts.str.cat(sep=sep, na_rep=na_rep), "" if na_rep is None else na_rep]


# Texts where the occurrences overlap, sit at the ends, repeat, or are missing.
REPLACED_TEXTS = ["aaaa", "banana", "", "xax", "ana", "a", None, "é-a-é-a", "  a  a  "]


def _mapped_on_the_stand_in(redshift_con, texts, template, column='"s"'):
    """The values of the map template over `texts` in their order, through the proxy, which
    refuses the forms Redshift lacks (`column` None: `template` is an expression of "s")."""
    import pandas

    from marlix.core.abstract_dialect import fill_map_template
    from tests.conftest import RedshiftEngine
    from tests.sql.conftest import create_table

    engine = RedshiftEngine(redshift_con)
    table = create_table(engine, pandas.DataFrame({"s": pandas.Series(texts, dtype=object), "o": range(len(texts))}))
    mapped = template if column is None else fill_map_template(template, column)
    statement = f'SELECT {mapped} FROM "{table}" ORDER BY "o"'
    assert lacking_forms(statement) == []
    return [row[0] for row in engine.fetch(statement)]


def test_bits_of_whole_numbers_are_pythons_at_the_ends_of_bigint(redshift_con):
    # OR, XOR and NOT are written with AND and arithmetic: no step may leave BIGINT.
    from tests.conftest import RedshiftEngine

    dialect = redshift_dialect()
    ends = [-(2**63), 2**63 - 1, -1, 0, 5, -6]
    pairs = [(a, b) for a in ends for b in ends]
    selects = " UNION ALL ".join(
        f"SELECT {k} AS k, CAST({a} AS BIGINT) AS a, CAST({b} AS BIGINT) AS b" for k, (a, b) in enumerate(pairs)
    )
    i64 = np.dtype("int64")
    statement = (
        f'SELECT {dialect.generate_bitwise_or("a", "b", i64, i64)}, {dialect.generate_bitwise_xor("a", "b", i64, i64)}, '
        f'{dialect.generate_bitwise_negation("a", i64)} FROM ({selects}) AS t ORDER BY k'
    )
    got = [tuple(row) for row in RedshiftEngine(redshift_con).fetch(statement)]
    assert got == [(a | b, a ^ b, ~a) for a, b in pairs]


def test_bits_of_uint64_are_pythons_across_its_range(redshift_con):
    # uint64 is held in DECIMAL(20), which no bitwise operator takes: its bits are those of its
    # two BIGINT halves, each bit of the high one too (the sign bit of an int64 at 2**63).
    from tests.conftest import RedshiftEngine

    dialect = redshift_dialect()
    u64, u8 = np.dtype("uint64"), np.dtype("uint8")
    ends = [0, 1, 2**32 - 1, 2**32, 2**63, 2**64 - 1, 0xDEADBEEF12345678]
    pairs = [(a, b) for a in ends for b in ends]
    selects = " UNION ALL ".join(
        f"SELECT {k} AS k, CAST({a} AS DECIMAL(20)) AS a, CAST({b} AS DECIMAL(20)) AS b" for k, (a, b) in enumerate(pairs)
    )
    columns = [
        dialect.generate_bitwise_and("a", "b", u64, u64),
        dialect.generate_bitwise_or("a", "b", u64, u64),
        dialect.generate_bitwise_xor("a", "b", u64, u64),
        # A narrower unsigned operand (uint8 is a SMALLINT) beside a uint64.
        dialect.generate_bitwise_or("a", "CAST(6 AS SMALLINT)", u64, u8),
        dialect.generate_bitwise_negation("a", u64),
    ]
    statement = f"SELECT {', '.join(columns)} FROM ({selects}) AS t ORDER BY k"
    got = [tuple(row) for row in RedshiftEngine(redshift_con).fetch(statement)]
    assert got == [(a & b, a | b, a ^ b, a | 6, 2**64 - 1 - a) for a, b in pairs]


@pytest.mark.parametrize(
    "pat, repl, n",
    [("a", "A", 1), ("a", "", 2), ("aa", "b", 1), ("an", "[an]", 2), ("a", "aa", 3), ("-a-", "'\\", 1), ("z", "y", 1)],
)
def test_replacing_the_first_occurrences_gives_pythons_text(redshift_con, pat, repl, n):
    template = redshift_dialect().generate_str_replace(["{0}", pat, repl, n, None, 0, False])
    got = _mapped_on_the_stand_in(redshift_con, REPLACED_TEXTS, template)
    assert got == [None if t is None else t.replace(pat, repl, n) for t in REPLACED_TEXTS]


@pytest.mark.parametrize(
    "pat, repl, n",
    [("a+", "<\\g<0>>", -1), ("a", "", 1), ("a.", "[\\g<0>]", 2), ("(a)(n)", r"\2\1", 3), ("é|a", "-", 1), ("q", "z", 2)],
)
def test_regular_expressions_replace_as_python_does(redshift_con, pat, repl, n):
    """Every match, or the first n, replaced through Redshift's REGEXP_REPLACE, which takes no
    flags or count of PostgreSQL's."""
    template = redshift_dialect().generate_str_replace(["{0}", pat, repl, n, None, 0, True])
    got = _mapped_on_the_stand_in(redshift_con, REPLACED_TEXTS, template)
    assert got == [None if t is None else re.sub(pat, repl, t, count=max(n, 0)) for t in REPLACED_TEXTS]


@pytest.mark.parametrize("pat", [r"(a)?(n)", r"(?<=b)(a)(n+?)", r"(\w)\1", r"(é|a)(-?)"])
def test_each_group_of_an_extract_is_pythons(redshift_con, pat):
    """Read as PCRE (Python's first match, its lookaround and lazy repetition), each group from
    a pattern in which only that group captures: REGEXP_SUBSTR's 'e' takes the first."""
    import pandas

    expected = pandas.Series(REPLACED_TEXTS, dtype=object).str.extract(pat)
    for g, expression in enumerate(redshift_dialect().generate_str_extract("s", pat, 0)):
        got = _mapped_on_the_stand_in(redshift_con, REPLACED_TEXTS, expression, column=None)
        assert got == [None if pandas.isna(v) else v for v in expected[g]], g


def test_a_group_beside_one_referred_back_to_is_refused():
    with pytest.raises(NotImplementedError, match=r"refers back to .*\[MARLIX-"):
        redshift_dialect().generate_str_extract("s", r"(a)\1(b)", 0)


@pytest.mark.parametrize("sep", ["-", "", "{'}", "é\n"])
def test_a_text_between_characters_is_pythons(redshift_con, sep):
    """str.join of a text and str.replace of the empty text, with no list of the characters."""
    dialect = redshift_dialect()
    joined = _mapped_on_the_stand_in(redshift_con, REPLACED_TEXTS, dialect.generate_str_join(["{0}", sep]))
    assert joined == [None if t is None else sep.join(t) for t in REPLACED_TEXTS]
    template = dialect.generate_str_replace(["{0}", "", sep, -1, None, 0, False])
    replaced = _mapped_on_the_stand_in(redshift_con, REPLACED_TEXTS, template)
    assert replaced == [None if t is None else t.replace("", sep) for t in REPLACED_TEXTS]


@pytest.mark.parametrize("sep", ["\\", "$1"])
def test_a_text_between_characters_that_a_replacement_could_read_is_refused(sep):
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-"):
        redshift_dialect().generate_str_join(["{0}", sep])


@pytest.mark.parametrize("prefix", ["a", "a%", "_", "\\", "", "é-", "xax "])
def test_a_prefix_is_tested_by_like_with_its_wildcards_escaped(redshift_con, prefix):
    """Redshift has no STARTS_WITH: LIKE tests the prefix, its %, _ and backslash as themselves."""
    texts = REPLACED_TEXTS + ["a%b", "_a", "\\x", "xax"]
    dialect = redshift_dialect()
    starts = _mapped_on_the_stand_in(redshift_con, texts, dialect.generate_str_startswith(["{0}", prefix, None]))
    assert starts == [None if t is None else t.startswith(prefix) for t in texts]
    removed = _mapped_on_the_stand_in(redshift_con, texts, dialect.generate_str_removeprefix(["{0}", prefix]))
    assert removed == [None if t is None else t.removeprefix(prefix) for t in texts]


_MIN, _MAX = np.iinfo(np.int64).min, np.iinfo(np.int64).max
# Each pair of signs, with and without a remainder, exact multiples and the ends of int64.
FLOOR_DIVIDED = [
    (7, 2), (-7, 2), (7, -2), (-7, -2), (6, 3), (-6, 3), (6, -3), (-6, -3), (0, -5), (1, _MAX), (-1, _MAX),
    (_MAX, 1), (_MAX, -1), (_MIN, 1), (_MIN, 2), (_MIN, -2), (_MIN, _MAX), (_MAX, _MIN), (_MIN + 1, -1),
    (_MAX, 2), (_MAX - 1, -_MAX), (_MIN, 3), (None, 3), (3, None),
]


def test_whole_numbers_are_floor_divided_as_numpy_does(redshift_con):
    """Redshift has no DIV: the quotient with MOD's remainder taken away, moved down by one where
    the remainder's sign is not the divisor's."""
    import pandas

    from tests.conftest import RedshiftEngine
    from tests.sql.conftest import create_table

    engine = RedshiftEngine(redshift_con)
    a, b = (pandas.array(list(side), dtype="Int64") for side in zip(*FLOOR_DIVIDED))
    frame = pandas.DataFrame({"a": a, "b": b, "o": range(len(FLOOR_DIVIDED))})
    table = create_table(engine, frame)
    quotient = redshift_dialect().generate_integer_floor_division('"a"', '"b"')
    statement = f'SELECT {quotient} FROM "{table}" ORDER BY "o"'
    assert lacking_forms(statement) == []
    got = [row[0] for row in engine.fetch(statement)]
    assert got == [None if a is None or b is None else int(np.int64(a) // np.int64(b)) for a, b in FLOOR_DIVIDED]
    # A zero divisor fails, as the family's DIV does.
    by_zero = redshift_dialect().generate_integer_floor_division('"a"', "0")
    with pytest.raises(Exception, match="division by zero"):
        engine.fetch(f'SELECT {by_zero} FROM "{table}"')


@pytest.mark.parametrize("start, stop", [(None, None), (3, 0), (-2, None), (None, -3), (9, 1), (1, 5), (-9, -12)])
def test_a_reversed_slice_gives_pythons_text(redshift_con, start, stop):
    template = redshift_dialect().generate_str_slice(["{0}", start, stop, -1])
    got = _mapped_on_the_stand_in(redshift_con, REPLACED_TEXTS, template)
    assert got == [None if t is None else t[start:stop:-1] for t in REPLACED_TEXTS]


@pytest.mark.parametrize("pat", ["a", "[aeiou]n", "a|na"])
def test_a_count_of_matches_is_regexp_count(redshift_con, pat):
    import pandas

    got = _mapped_on_the_stand_in(redshift_con, REPLACED_TEXTS, redshift_dialect().generate_str_count(["{0}", pat, 0]))
    assert got == [None if pandas.isna(v) else v for v in pandas.Series(REPLACED_TEXTS).str.count(pat)]


# Texts holding the marks' characters (the lead, its escape, the first private-use one) beside
# the characters mapped, and none.
TRANSLATED_TEXTS = ["abc", "\x01a\x02", "\ue000a\ue001", "\x01\ue000b", "", None, "é-a b", "aa\x01\x01"]


@pytest.mark.parametrize(
    "table",
    [
        # Longer texts that hold other keys and the marks' own characters, all replaced at once.
        {ord("a"): "<ab>", ord("b"): "a\ue000", ord("c"): None},
        # A key that the first mark's own character is: the mark takes the next one.
        {0xE000: "[x]", ord("a"): "", ord("é"): "e\u0301"},
        {ord(" "): None, ord("-"): "_"},
    ],
)
def test_a_table_with_longer_texts_translates_as_python_does(redshift_con, table):
    template = redshift_dialect().generate_str_translate(["{0}", table])
    got = _mapped_on_the_stand_in(redshift_con, TRANSLATED_TEXTS, template)
    assert got == [None if t is None else t.translate(table) for t in TRANSLATED_TEXTS]


def test_a_table_mapping_a_marks_character_is_refused_with_its_code():
    with pytest.raises(NotImplementedError, match="U\\+0001"):
        redshift_dialect().generate_str_translate(["{0}", {1: "ab"}])


# ASCII texts whose words start after blanks, punctuation and line breaks, in every case.
CASED_TEXTS = ["hello world", "they're bill's FRIENDS", "a_b-c.d(e)", "", None, "MiXeD\tcase\nLINES", "x 9 y"]


@pytest.mark.parametrize("method", ["swapcase", "title"])
def test_the_case_of_an_ascii_text_is_pythons(redshift_con, method):
    template = getattr(redshift_dialect(), f"generate_str_{method}")(["{0}"])
    got = _mapped_on_the_stand_in(redshift_con, CASED_TEXTS, template)
    assert got == [None if t is None else getattr(t, method)() for t in CASED_TEXTS]


@pytest.mark.parametrize(
    "method, text, holding",
    [("swapcase", "ΟΔΟΣ", "a capital sigma"), ("title", "ΣΑΣ", "a character beyond ASCII"),
     ("title", "the 1st", "a character beyond ASCII"), ("title", "x9y", "a character beyond ASCII")],
)  # fmt: skip
def test_a_case_redshift_cannot_give_is_refused_where_it_runs(redshift_con, method, text, holding):
    template = getattr(redshift_dialect(), f"generate_str_{method}")(["{0}"])
    with pytest.raises(redshift_connector.error.ProgrammingError, match=f"str.{method}\\(\\) of a text holding {holding}"):
        _mapped_on_the_stand_in(redshift_con, ["ok", text], template)


@pytest.mark.parametrize(
    "method, params, what",
    [("findall", ["a", 0], "str.findall()"), ("split", ["", None, False], "str.split() at the empty text"),
     ("split", ["[,;]", None, False], "str.split() by a regular expression")],
)  # fmt: skip
def test_a_held_list_of_a_text_holding_its_lead_character_is_refused_where_it_runs(redshift_con, method, params, what):
    # The forms mark their breaks without escaping the text first; other texts are split.
    template = getattr(redshift_dialect(), f"generate_str_{method}")(["{0}", *params])
    assert _mapped_on_the_stand_in(redshift_con, ["ok", None], template)[1] is None
    with pytest.raises(redshift_connector.error.ProgrammingError, match=re.escape(what) + " of a text holding the character U\\+0001"):
        _mapped_on_the_stand_in(redshift_con, ["a,b", "a\x01a"], template)


# Texts holding the characters that mark the pieces' breaks, separators at the ends and side
# by side, and none.
SPLIT_TEXTS = ["a,b", ",a,,b,", "", None, "\x01,\x02\x03,\x01\x03", "é,\x01\x02", "no separator", "x,y,z,w"]
# Runs of whitespace at either end, of Python's whitespace beyond ASCII, and nothing else.
WORDS = ["  a b\t c  ", "   ", "a\u3000b\n\nc d", "one", "\x01 b\x02", "x y z w v"]


@pytest.mark.parametrize("split", ["split", "rsplit"])
@pytest.mark.parametrize("n", [-1, 1, 2, 5])
@pytest.mark.parametrize("sep", [",", None])
def test_a_split_into_columns_holds_its_pieces_in_a_text(redshift_con, split, n, sep):
    import pandas

    from marlix.core.abstract_dialect import fill_map_template
    from tests.conftest import RedshiftEngine
    from tests.sql.conftest import create_table

    engine = RedshiftEngine(redshift_con)
    dialect = redshift_dialect()
    texts = pandas.Series(SPLIT_TEXTS if sep else WORDS + SPLIT_TEXTS, dtype=object)
    table = create_table(engine, pandas.DataFrame({"s": texts, "o": range(len(texts))}))
    pieces = fill_map_template(getattr(dialect, f"generate_str_{split}")(["{0}", sep, n, True]), '"s"')
    most = engine.fetch(dialect.generate_most_list_items_query(pieces, f'SELECT * FROM "{table}"'))[0][0]
    expected = getattr(texts.str, split)(sep, n=n, expand=True)
    assert most + 1 == expected.shape[1]
    columns = dialect.generate_map_column_expressions(["p"], most + 1)
    statement = f'SELECT {", ".join(columns)} FROM (SELECT {pieces} AS "p", "o" FROM "{table}") AS t ORDER BY "o"'
    assert lacking_forms(statement) == []
    got = [list(row) for row in engine.fetch(statement)]
    assert got == [[None if pandas.isna(v) else v for v in row] for row in expected.values.tolist()]
