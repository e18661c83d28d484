"""Every error that marlix raises carries a code. A built-in exception (ValueError, KeyError,
...) is only ever built by `make_exception`, which adds the code: a raise re-raises what it
caught, chains (`raise ... from`) or raises an exception built so, and no code builds a
built-in exception itself, so that a helper cannot hand one out uncoded either."""

import ast
import builtins
from pathlib import Path

import marlix

PACKAGE = Path(marlix.__file__).parent

BUILTIN_EXCEPTIONS = {
    name for name, value in vars(builtins).items() if isinstance(value, type) and issubclass(value, BaseException)
}


def _names_a_builtin_exception(node):
    return isinstance(node, ast.Name) and node.id in BUILTIN_EXCEPTIONS


def uncoded_exceptions(tree):
    """Lines that raise a built-in exception class, or build one, without a code."""
    lines = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Raise) and _names_a_builtin_exception(node.exc):
            lines.add(node.lineno)  # `raise ValueError`, the class alone
        elif isinstance(node, ast.Call) and _names_a_builtin_exception(node.func):
            lines.add(node.lineno)  # `ValueError("...")`, raised or handed out
    return sorted(lines)


def test_every_exception_the_package_raises_carries_a_code():
    uncoded = [
        f"{path.relative_to(PACKAGE.parent)}:{line}"
        for path in sorted(PACKAGE.rglob("*.py"))
        for line in uncoded_exceptions(ast.parse(path.read_text(encoding="utf-8")))
    ]
    assert uncoded == []


def test_the_check_finds_uncoded_exceptions_and_accepts_the_coded_forms():
    source = '''
def coded():
    raise make_exception(ValueError, MarlixError.X, "m")

def bare():
    raise ValueError("m")

def reraised():
    try:
        pass
    except KeyError as error:
        raise error

def chained():
    try:
        pass
    except KeyError:
        raise make_exception(KeyError, MarlixError.X, "m") from None

def handed_out():
    return TypeError("m")

def bare_class():
    raise NotImplementedError

def own_class():
    raise _Unknown
'''
    assert uncoded_exceptions(ast.parse(source)) == [6, 21, 24]
