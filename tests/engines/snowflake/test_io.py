"""The Snowflake readers: one engine connection per client connection object, the one used
last kept, and what each reader hands its tree factory."""

import logging
import sys

import pytest
from pandas.api.extensions import no_default

from marlix.core.query_tree import QueryTree
from marlix.engines.snowflake import connection as sf
from marlix.engines.snowflake.io import SnowflakeIO
from tests.engines.snowflake.fake_connector import FakeSnowflake


@pytest.fixture
def factories(monkeypatch, statements_dialect):
    """The tree factories, recording their calls; engine connections over the test's dialect."""
    calls = []
    for name in ("make_tree_from_table", "make_tree_from_csv", "make_tree_from_parquet", "make_tree_from_pdf"):
        monkeypatch.setattr(
            QueryTree, name, classmethod(lambda cls, conn, *a, _n=name, **k: calls.append((_n, conn, a, k)) or conn)
        )
    monkeypatch.setattr(sf.MarlixSnowflakeConnection.__init__, "__defaults__", (statements_dialect,))
    return calls


def test_kept_connection_replaced_by_identity(factories, caplog):
    a, b = FakeSnowflake(), FakeSnowflake()
    with caplog.at_level(logging.INFO, logger="client logger"):
        first = SnowflakeIO.read_sql("T", a)
        assert SnowflakeIO.read_csv("x.csv", a) is first
        assert caplog.messages == []
        over_b = SnowflakeIO.from_pandas(None, b)
        assert over_b is not first and over_b.get_user_connection() is b
        # Back to the first client connection: its engine connection again, so that frames
        # read through it before and after can be combined.
        assert SnowflakeIO.read_csv("x.csv", a) is first
    assert caplog.messages == [
        "Resetting Snowflake connection to new connection",
        "resetting Snowflake connection to new connection",
    ]
    a.close(), b.close()


def test_failed_replacement_keeps_the_old_connection(factories, fake_con):
    kept = SnowflakeIO.read_sql("T", fake_con)
    broken = FakeSnowflake()
    broken.answer("QUERY_TAG", error=1003)
    with pytest.raises(Exception):
        SnowflakeIO.read_sql("T", broken)
    assert SnowflakeIO.marlix_snowflake_connection is kept
    broken.close()


def test_read_csv_options(factories, fake_con):
    SnowflakeIO.read_csv("x.csv", fake_con)
    SnowflakeIO.read_csv("x.csv", fake_con, sep=no_default, header=None, on_bad_lines="skip")
    SnowflakeIO.read_csv("x.csv", fake_con, delimiter=";")
    (_, _, args, plain), (_, _, _, given), (_, _, _, delimited) = factories
    assert args == ("x.csv",)
    assert plain == {"sep": ",", "header": 0, "skipfooter": 0, "parse_dates": None, "date_format": None,
                     "na_values": "", "names": no_default, "dtype": None, "on_bad_lines": "error"}  # fmt: skip
    assert (given["sep"], given["header"], given["on_bad_lines"]) == (",", None, "skip")
    assert delimited["sep"] == ";"


@pytest.mark.parametrize(
    "reader, options",
    [("read_sql", {"index_col": "a"}), ("read_sql", {"chunksize": 10}), ("read_csv", {"index_col": 0}),
     ("read_parquet", {"dtype_backend": "pyarrow"})],
)  # fmt: skip
def test_options_not_applied_are_refused(factories, fake_con, reader, options):
    with pytest.raises(NotImplementedError, match=r"MARLIX-10011f"):
        getattr(SnowflakeIO, reader)("T", fake_con, **options)
    assert factories == []


def test_read_parquet_passes_its_options(factories, fake_con):
    SnowflakeIO.read_parquet("d/", fake_con)
    ((_, _, _, options),) = factories
    assert options == {"file_path": "d/", "engine": "auto", "columns": None, "storage_options": None,
                       "use_nullable_dtypes": no_default}  # fmt: skip


def test_missing_client_is_a_coded_error_naming_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "snowflake.connector.errors", None)
    with pytest.raises(ImportError, match=r"snowflake-connector-python\[pandas\]: pip install marlix\[snowflake\] \[MARLIX-5000fe\]"):
        sf.snowflake_client("snowflake.connector.errors")
