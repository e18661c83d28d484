"""The list of generated programs marlix does not answer as pandas yet (known_failures.txt)."""

from dataclasses import dataclass
from pathlib import Path

PATH = Path(__file__).with_name("known_failures.txt")

HEADER = """\
# Generated programs that marlix does not yet answer as pandas does, one a line:
#     engine  seed  program-digest  category
# Each runs as a strict expected failure: when a fix makes one pass, its test fails until the
# line goes. The list only shrinks, except when a new operation adds programs. After a fix, or
# after adding an operation to the generator's table, run
#     scripts/with-postgres.sh .venv/bin/python -m tests.generated refresh [--add]
# which drops the lines whose programs pass and (with --add) lists new failures under a
# category of its own guess; name the category better by hand where you can. Lines of seeds
# past those `make test` runs are listed by hand from sweeps (`run --seeds`), and kept.
"""


@dataclass(frozen=True)
class Entry:
    engine: str
    seed: int
    digest: str
    category: str


def read(path=PATH):
    entries = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        if len(fields) != 4:
            raise ValueError(f"{path.name}:{number}: expected engine, seed, digest and category")
        engine, seed, digest, category = fields
        entries[(engine, int(seed))] = Entry(engine, int(seed), digest, category)
    return entries


def write(entries, path=PATH):
    lines = [HEADER]
    for entry in sorted(entries, key=lambda e: (e.engine, e.seed)):
        lines.append(f"{entry.engine} {entry.seed} {entry.digest} {entry.category}\n")
    path.write_text("".join(lines))
