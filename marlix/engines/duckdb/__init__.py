"""The in-process DuckDB engine."""
