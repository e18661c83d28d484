"""The SQL dialect of Microsoft SQL Server (the C++ class of the extension), and the letters
of regular-expression flags that its string functions take."""

from marlix._sql import _mssql_regex_params as _regex_params
from marlix._sql import mssql_dialect

__all__ = ["mssql_dialect", "_regex_params"]
