"""Reading a table of a database as a lazy frame, its SQL, and a refused call."""

import duckdb
import modin.pandas as pd
from modin.utils import to_pandas

import marlix

marlix.init()

con = duckdb.connect()  # or duckdb.connect("my.duckdb"), or psycopg.connect("postgresql://...", autocommit=True)
con.execute("CREATE TABLE trips AS SELECT * FROM (VALUES (1, 'a', 2.5), (2, 'b', NULL), (3, 'a', 7.0)) t(id, zone, fare)")

trips = pd.read_sql("trips", con)  # a lazy frame over the table, read in place
paid = trips[trips.fare > 1][["id", "fare"]]  # nothing has run yet
print(to_pandas(paid))  # one query; the answer is a pandas frame
print(paid.fare.sum())  # one more query

from marlix.core.debug_vis import MARLIX_SHOW_FORMATTED_SQL

plan = paid._query_compiler._dataframe._query_tree.get_root()
print(MARLIX_SHOW_FORMATTED_SQL(plan))  # the SQL of the frame, each step's input indented

try:
    paid.to_dict()
except NotImplementedError as refusal:
    print(refusal)  # The pandas function DataFrame.to_dict has not been implemented yet [MARLIX-10003b]
