"""The Redshift dialect: its identity column, its text column, the folding of column names and
the probes that read no PostgreSQL catalogue."""

import re

import numpy as np
import pytest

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
