"""What importing marlix does to Modin before `marlix.init()`, and how to get plain Modin back."""

import os

import modin.pandas as pd

import marlix

try:
    pd.DataFrame({"a": [1, 2]})
except marlix.MarlixInitError as reminder:
    print(reminder)

marlix.restore_modin()  # plain Modin again, computing in memory on its own engine
os.environ.setdefault("MODIN_ENGINE", "Python")  # Modin's in-process engine here; Ray or Dask where installed
print(pd.DataFrame({"a": [1, 2]}).sum())
