"""PostgreSQL's own fill of missing values by a value per column, run on PostgreSQL against
pandas (the default form's IFNULL, IFF and COUNT_IF are no PostgreSQL)."""

import numpy as np
import pandas
import pytest

from marlix.engines.postgres.postgres_dialect import postgres_dialect
from tests.harness import PostgresEngine
from tests.sql.conftest import ORDER, create_table, query, quote, with_order

FRAME = pandas.DataFrame(
    {"g": ["x", "y", "x", "x", "y", "y"], "b": [np.nan, 1.0, np.nan, np.nan, np.nan, 2.0], "i": [1, 2, 3, 4, 5, 6]}
)


@pytest.mark.parametrize("limit", [None, 1, 2])
@pytest.mark.parametrize("by_group", [False, True])
def test_value_fill_gives_pandas_result(postgres_con, limit, by_group):
    engine = PostgresEngine(postgres_con)
    table = create_table(engine, with_order(FRAME))
    dialect = postgres_dialect()
    expression = dialect.generate_value_dict_fill_na("b", {"b": 0.5}, limit, ["g"] if by_group else None, False)
    got = query(engine, f"SELECT {expression} AS b FROM {quote(table)} ORDER BY {quote(ORDER)}")["b"]
    if by_group:
        expected = FRAME.groupby("g")["b"].fillna(0.5, limit=limit)
    else:
        expected = FRAME["b"].fillna(0.5, limit=limit)
    assert [None if pandas.isna(v) else v for v in expected] == list(got)
    # a column the mapping does not name stays as it is
    assert dialect.generate_value_dict_fill_na("i", {"b": 0.5}, limit, None, False) == '"i"'


def test_a_fill_that_would_mix_types_is_refused():
    with pytest.raises(NotImplementedError, match=r"MARLIX-1000f4"):
        postgres_dialect().generate_value_dict_fill_na("i", {"i": "x"}, None, None, True)
