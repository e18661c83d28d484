"""Frames built in Python and files, uploaded into the database of the default connection."""

import duckdb
import modin.pandas as pd

import marlix

marlix.init()
con = duckdb.connect()

marlix.configure(default_connection=con)
zones = pd.DataFrame({"zone": ["a", "b"], "name": ["Harbour", "Old town"]})  # now a table in the database
print(zones)

# Each call of configure replaces every setting: name the default connection again to keep it.
marlix.configure(default_connection=con, row_transfer_limit=50_000)
print(pd.Series([1.5, 2.5], name="fare").sum())
