"""Every error the C++ side throws carries a code: a MarlixException, built by the raise
helpers, or a Python error already set that the binding hands on unchanged."""

import re
from pathlib import Path

CPP = Path(__file__).resolve().parents[2] / "cpp"

# The coded exception itself, a coded exception built beforehand (to attach its cause), and
# the Python error that a failed Python call left set.
CODED = re.compile(r"\bthrow (MarlixException\(|error;|e;|nb::python_error\(\))")
# A file's own sentinel, thrown to leave a search early and caught in that file, never escapes.
CAUGHT = re.compile(r"\bcatch \(const (\w+)&\)")


def test_every_cpp_throw_carries_a_code():
    bare = []
    for path in sorted(CPP.rglob("*")):
        if path.suffix not in {".h", ".cpp"}:
            continue
        text = path.read_text()
        sentinels = [re.compile(rf"\bthrow {name}\{{\}};") for name in CAUGHT.findall(text)]
        for number, line in enumerate(text.splitlines(), 1):
            code = line.split("//", 1)[0]
            if re.search(r"\bthrow\b", code) and not CODED.search(code) and not any(s.search(code) for s in sentinels):
                bare.append(f"{path.relative_to(CPP)}:{number}: {line.strip()}")
    assert bare == []
