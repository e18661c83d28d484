"""The Snowflake dialect's text for the sample arguments of every operation it writes, as
recorded in snowflake_forms.json: a change to the dialects it derives from must leave
Snowflake's own forms as they are.

Rewrite the table (only when a Snowflake form is meant to change) with
`python -m tests.sql.test_snowflake_forms`."""

import itertools
import json
import pathlib
import tempfile

import pytest

from marlix import _sql_testing
from marlix.core.abstract_dialect import DIALECT_OPERATIONS
from tests.sql import operation_samples as samples

TABLE = pathlib.Path(__file__).with_name("snowflake_forms.json")
RECORDED = json.loads(TABLE.read_text())


def answers(dialect, operations):
    """The answer of each operation to its sample arguments (a refusal: its exception's kind);
    a file path the arguments name reads as <tmp>."""
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for operation in DIALECT_OPERATIONS:
            if operation not in operations:
                continue
            counter = itertools.count()
            context = samples.Context("snowflake", lambda: f"T{next(counter)}", pathlib.Path(tmp))
            sample = samples.SAMPLES[operation]
            kwargs = sample.kwargs(context) if callable(sample.kwargs) else sample.kwargs
            try:
                answer = getattr(dialect, operation)(**kwargs)
            except Exception as error:
                out[operation] = f"raises {type(error).__name__}: {error}"
                continue
            out[operation] = json.loads(json.dumps(list(answer) if isinstance(answer, tuple) else answer).replace(tmp, "<tmp>"))
    return out


@pytest.fixture(scope="module")
def snowflake_answers():
    return answers(_sql_testing.SnowflakeProbe(), set(RECORDED))


@pytest.mark.parametrize("operation", sorted(RECORDED))
def test_snowflake_form_is_unchanged(snowflake_answers, operation):
    assert snowflake_answers[operation] == RECORDED[operation]


if __name__ == "__main__":
    recorded = answers(_sql_testing.SnowflakeProbe(), set(DIALECT_OPERATIONS))
    recorded = {k: v for k, v in recorded.items() if not (isinstance(v, str) and v.startswith("raises "))}
    TABLE.write_text(json.dumps(recorded, indent=1, sort_keys=True) + "\n")
