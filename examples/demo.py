"""A pandas program on DuckDB through marlix."""

import duckdb
import pandas

import marlix

con = duckdb.connect()
con.execute("CREATE TABLE trips AS SELECT * FROM (VALUES (1, 'a', 2.5), (2, 'b', 3.0), (3, 'a', 4.25)) t(id, zone, fare)")
print("DuckDB table trips:")
print(con.execute("SELECT * FROM trips").df())

try:
    marlix.init
except AttributeError:
    print(f"\nmarlix {marlix.__version__}: reading through marlix is not built yet.")
