"""Seeded short pandas programs over awkward tables, on each database: marlix gives pandas' answer
(values, dtypes, labels), lazy metadata that holds for what it fetches, and no uncoded error; a
coded refusal passes. Programs listed in known_failures.txt are strict expected failures."""

import traceback

import pytest

from tests.generated import known_failures, programs, sessions

ENGINES = ("duckdb", "postgres")
SEEDS = range(1000)
KNOWN = known_failures.read()


class ProgramFault(AssertionError):
    """marlix's outcome of a program is not pandas'."""


def _cases():
    for engine in ENGINES:
        for seed in SEEDS:
            entry = KNOWN.get((engine, seed))
            marks = [pytest.mark.broken(engine, raises=ProgramFault, reason=entry.category)] if entry else []
            yield pytest.param(engine, seed, marks=marks, id=f"{engine}-{seed}")


@pytest.fixture(scope="module")
def opened():
    """Sessions per engine, opened on first use and closed with the module."""
    held = {}

    def session(engine):
        if engine not in held:
            held[engine] = sessions.open_session(engine)
        if held[engine] is None:
            pytest.skip("no PostgreSQL server given (MARLIX_TEST_POSTGRES is not set)")
        return held[engine]

    yield session
    for session_ in held.values():
        if session_ is not None:
            session_.close()


@pytest.mark.parametrize("engine, seed", _cases())
def test_program_gives_pandas_answer(opened, engine, seed):
    program = sessions.program(seed)
    entry = KNOWN.get((engine, seed))
    if entry and entry.digest != program.digest:
        pytest.fail(f"known_failures.txt lists another program for {engine} seed {seed}; refresh the list")
    session = opened(engine)
    with session.started(), programs.quiet():
        expected, got = session.outcomes(program)
        verdict = programs.judge(expected, got)
    if not verdict.passed:
        where = ""
        if got.error is not None:
            where = "\n" + "".join(traceback.format_exception(got.error)[-6:])
        raise ProgramFault(f"{verdict.kind} on {engine}:\n{program.text}\n{verdict.detail}{where}")
