"""The Microsoft SQL Server engine."""
