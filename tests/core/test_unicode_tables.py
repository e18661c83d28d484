"""The Unicode tables the dialects write Python's character classes and case mappings from
are those of the interpreter pandas runs on."""

import importlib.util
import pathlib

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "gen_unicode_tables.py"


def test_generated_tables_match_the_interpreter():
    spec = importlib.util.spec_from_file_location("gen_unicode_tables", SCRIPT)
    generator = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generator)
    assert generator.OUTPUT.read_text() == generator.render(), "rerun scripts/gen_unicode_tables.py"
