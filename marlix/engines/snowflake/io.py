"""The Snowflake readers that the generic reader reaches through the registry.

They are the engine readers over a Snowflake connection, but for files: CSV and Parquet files
are loaded by Snowflake itself from a table stage; in-memory frames by the connector's frame
upload.
"""

import pandas
from pandas.api.extensions import no_default

from marlix.engines.reader_support import EngineIO, pandas_defaults, refuse_sep_and_delimiter, refuse_unless_default
from marlix.engines.snowflake.connection import MarlixSnowflakeConnection

# The options of `read_csv` that a load passes on, with the value a missing one takes. A
# malformed line stops the load, as in pandas, unless the caller asks to skip it.
_CSV_OPTIONS = {
    "sep": ",",
    "header": 0,
    "skipfooter": 0,
    "parse_dates": None,
    "date_format": None,
    "na_values": "",
    "names": no_default,
    "dtype": None,
    "on_bad_lines": "error",
}


_READ_CSV_DEFAULTS = pandas_defaults(pandas.read_csv)


class SnowflakeIO(EngineIO):
    """Readers of the Snowflake engine; never instantiated."""

    engine_name = "Snowflake"
    connection_class = MarlixSnowflakeConnection
    connection_attribute = "marlix_snowflake_connection"

    @classmethod
    def read_csv(cls, filepath_or_buffer, con, **kwargs):
        from marlix.core.query_tree import QueryTree

        refuse_sep_and_delimiter(kwargs.get("sep", no_default), kwargs.get("delimiter"))
        if kwargs.get("delimiter") is not None:
            kwargs["sep"] = kwargs.pop("delimiter")
        refuse_unless_default(
            "read_csv",
            {name: value for name, value in kwargs.items() if name not in _CSV_OPTIONS},
            _READ_CSV_DEFAULTS,
        )
        options = {name: kwargs.get(name, default) for name, default in _CSV_OPTIONS.items()}
        if options["sep"] is no_default:
            options["sep"] = ","
        conn = cls.engine_connection(con, "resetting Snowflake connection to new connection")
        return QueryTree.make_tree_from_csv(conn, filepath_or_buffer, **options)
