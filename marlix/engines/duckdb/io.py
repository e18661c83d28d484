"""The DuckDB readers and writers that the generic reader reaches through the registry."""

import logging

import pandas
from pandas.api.extensions import no_default

from marlix.engines.duckdb.connection import MarlixDuckDBConnection
from marlix.engines.reader_support import EngineIO, pandas_defaults, refuse_sep_and_delimiter, refuse_unless_default

client_logger = logging.getLogger("client logger")

# The `read_csv` options that reach the plan, with pandas' own defaults.
_CSV_OPTIONS = {
    "sep": ",",
    "header": "infer",
    "skipfooter": 0,
    "parse_dates": None,
    "date_format": None,
    "na_values": None,
    "names": no_default,
    "dtype": None,
    "on_bad_lines": "error",
}


_READ_CSV_DEFAULTS = pandas_defaults(pandas.read_csv)


def _combines_columns(parse_dates):
    """Whether `parse_dates` makes one date column of several fields (a mapping, or a list
    holding a list)."""
    if isinstance(parse_dates, dict):
        return True
    return isinstance(parse_dates, (list, tuple)) and any(isinstance(entry, (list, tuple)) for entry in parse_dates)


class DuckDBIO(EngineIO):
    """Readers and writers of the DuckDB engine; never instantiated."""

    engine_name = "DuckDB"
    connection_class = MarlixDuckDBConnection
    connection_attribute = "duckdb_connection"
    # `coerce_float` only changes how a client's decimals become floats; DuckDB's frames hold
    # floats for decimals either way.
    read_sql_applied = ("coerce_float",)

    @classmethod
    def read_csv(cls, filepath_or_buffer, con, **kwargs):
        from marlix.core.query_tree import QueryTree

        if _combines_columns(kwargs.get("parse_dates")):
            # Dates parsed from several fields are a column the file does not hold, which
            # DuckDB's reader cannot name: pandas parses the file, as for other databases.
            return super().read_csv(filepath_or_buffer, con, **kwargs)
        options = {name: kwargs.pop(name, default) for name, default in _CSV_OPTIONS.items()}
        delimiter = kwargs.pop("delimiter", None)
        refuse_sep_and_delimiter(options["sep"], delimiter)
        if options["sep"] is no_default:
            options["sep"] = delimiter if delimiter is not None else ","
        if isinstance(options["header"], str) and options["header"] == "infer":
            # As pandas: with `names` given, the first line is data.
            names_given = options["names"] is not no_default and options["names"] is not None
            options["header"] = None if names_given else 0
        refuse_unless_default("read_csv", kwargs, _READ_CSV_DEFAULTS)
        conn = cls.engine_connection(con)
        return QueryTree.make_tree_from_csv(conn, filepath_or_buffer, **options)
