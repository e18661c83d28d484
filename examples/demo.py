"""A pandas program on DuckDB through marlix: the result, and the SQL that produced it."""

import logging
import os
import sys

os.environ.setdefault("MARLIX_SHOW_SQL", "true")

import duckdb  # noqa: E402
import modin.pandas as pd  # noqa: E402
from modin.utils import to_pandas  # noqa: E402

import marlix  # noqa: E402

# Every query marlix runs is logged by the engine connection; show those lines alone.
sql_log = logging.getLogger("marlix.engines.duckdb.connection")
sql_log.setLevel(logging.INFO)
sql_log.propagate = False
handler = logging.StreamHandler(sys.stdout)
handler.setFormatter(logging.Formatter("%(message)s"))
sql_log.addHandler(handler)

con = duckdb.connect()
con.execute("CREATE TABLE trips (id BIGINT, zone VARCHAR, fare DOUBLE, pickup TIMESTAMPTZ)")
con.execute(
    "INSERT INTO trips VALUES "
    "(1, 'a', 2.5, TIMESTAMPTZ '2024-01-01 08:00:00+00'), "
    "(2, 'b', NULL, TIMESTAMPTZ '2024-01-01 09:30:00+00'), "
    "(3, 'a', 4.25, NULL)"
)

marlix.init()
marlix.configure(default_connection=con)

print("Reading the table through marlix; nothing runs until a result is needed.\n")
trips = pd.read_sql("trips", con)
result = to_pandas(trips)

print("\nThe pandas result:")
print(result)
print("\ndtypes:")
print(result.dtypes)

print("\nSelecting rows and columns runs in the database as well: rows 2 and 0, two columns.")
print(trips.iloc[[2, 0]][["fare", "id"]])
print("\nThe zones from the row labelled 1 on:")
print(trips.loc[1:, "zone"])
