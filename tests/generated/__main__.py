"""The generated programs from the command line (PostgreSQL only under scripts/with-postgres.sh):

    python -m tests.generated show 17 42            the programs of these seeds
    python -m tests.generated run [--seeds 0:2000] [--engine duckdb] [--verbose]
                                                    verdicts and categories, with the shortest
                                                    program of each category (programs listed
                                                    in known_failures.txt counted apart)
    python -m tests.generated refresh [--add]       rewrites known_failures.txt for the seeds
                                                    `make test` runs
"""

import argparse
import collections
import os
import sys

os.environ.setdefault("REMOTE_LOGGING", "False")
os.environ.setdefault("REMOTE_MODIN_LOGGING", "False")
os.environ.setdefault("MARLIX_VERSION_CHECK", "False")

from tests.generated import known_failures, programs, sessions, triage  # noqa: E402
from tests.generated.test_programs import ENGINES, SEEDS  # noqa: E402


def seed_range(text):
    start, _, stop = text.partition(":")
    return range(int(start), int(stop)) if stop else range(int(start), int(start) + 1)


class Runner:
    """Runs programs on one engine, opening the variant sessions triage asks for on demand."""

    def __init__(self, engine):
        self.engine = engine
        self.session = sessions.open_session(engine)
        self.variants = {}

    def verdict(self, program, session=None):
        session = session or self.session
        with session.started(), programs.quiet():
            return programs.judge(*session.outcomes(program))

    def category(self, program, verdict):
        def verdict_in(variant):
            key = tuple(sorted(variant.items()))
            if key not in self.variants:
                self.variants[key] = sessions.open_session(self.engine, **variant)
            return self.verdict(program, self.variants[key])

        return triage.categorise(program, self.engine, verdict, verdict_in)

    def close(self):
        for session in [self.session, *self.variants.values()]:
            session.close()


def available_engines(chosen):
    engines = [chosen] if chosen else list(ENGINES)
    if "postgres" in engines and not os.environ.get("MARLIX_TEST_POSTGRES"):
        print("no PostgreSQL server given (run under scripts/with-postgres.sh); DuckDB only", file=sys.stderr)
        engines.remove("postgres")
    return engines


def show(args):
    for seed in args.seeds:
        program = sessions.program(seed)
        print(f"# seed {seed} ({program.digest})\n{program.text}\n")


def run(args):
    listed = known_failures.read()
    for engine in available_engines(args.engine):
        runner = Runner(engine)
        kinds, categories, shortest = collections.Counter(), collections.Counter(), {}
        for seed in args.seeds:
            program = sessions.program(seed)
            verdict = runner.verdict(program)
            entry = listed.get((engine, seed))
            known = not verdict.passed and entry is not None and entry.digest == program.digest
            kinds["listed " + verdict.kind if known else verdict.kind] += 1
            if verdict.passed or known:
                continue
            category = runner.category(program, verdict)
            categories[category] += 1
            if category not in shortest or len(program.text) < len(shortest[category][0].text):
                shortest[category] = (program, verdict)
            if args.verbose:
                print(f"--- {engine} seed {seed}: {category} ({verdict.kind})\n{program.text}\n  {verdict.detail[:800]}\n")
        runner.close()
        print(f"== {engine}: {len(args.seeds)} programs; " + ", ".join(f"{k}: {n}" for k, n in kinds.most_common()))
        for category, count in categories.most_common():
            program, verdict = shortest[category]
            print(f"\n{category}: {count}  (seed {program.seed})\n{program.text}\n  {verdict.detail[:400]}")
        print()


def refresh(args):
    listed = known_failures.read()
    kept, dropped, new = [], [], []
    engines = available_engines(None)
    for engine in engines:
        runner = Runner(engine)
        for seed in SEEDS:
            program = sessions.program(seed)
            verdict = runner.verdict(program)
            entry = listed.get((engine, seed))
            if verdict.passed:
                if entry:
                    dropped.append(entry)
                continue
            if entry and entry.digest == program.digest:
                kept.append(entry)
                continue
            category = runner.category(program, verdict)
            new.append(known_failures.Entry(engine, seed, program.digest, category))
        runner.close()
    # Lines of engines that could not run here, and of seeds past those `make test` runs
    # (found by a sweep), stay as they are.
    kept += [entry for (engine, seed), entry in listed.items() if engine not in engines or seed not in SEEDS]
    known_failures.write(kept + (new if args.add else []))
    print(f"kept {len(kept)}, dropped {len(dropped)} that now pass, {len(new)} new failures"
          + ("" if args.add or not new else " NOT listed (use --add)"))
    for entry in new:
        print(f"  new: {entry.engine} {entry.seed} {entry.category}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tests.generated")
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("show")
    command.add_argument("seeds", nargs="+", type=int)
    command.set_defaults(action=show)
    command = commands.add_parser("run")
    command.add_argument("--seeds", type=seed_range, default=SEEDS)
    command.add_argument("--engine", choices=ENGINES)
    command.add_argument("--verbose", "-v", action="store_true")
    command.set_defaults(action=run)
    command = commands.add_parser("refresh")
    command.add_argument("--add", action="store_true")
    command.set_defaults(action=refresh)
    args = parser.parse_args(argv)
    args.action(args)


if __name__ == "__main__":
    main()
