"""The page that draws a frame's plan: its steps, and the SQL of each."""

import duckdb
import modin.pandas as pd

import marlix

marlix.init()
con = duckdb.connect()
con.execute("CREATE TABLE trips AS SELECT * FROM (VALUES (1, 'a', 2.5), (2, 'b', NULL), (3, 'a', 7.0)) t(id, zone, fare)")
con.execute("CREATE TABLE zones AS SELECT * FROM (VALUES ('a', 'Harbour'), ('b', 'Old town')) t(zone, name)")
trips, zones = pd.read_sql("trips", con), pd.read_sql("zones", con)

by_name = trips[trips.fare > 1].merge(zones, on="zone").groupby("name")["fare"].sum()
by_name._query_compiler.debug_vis()  # writes .marlix/query-tree-vis/<time>/ and opens its page in your browser
input("The page is served while this program runs. Press Enter to stop: ")
