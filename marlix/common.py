"""Start-up and configuration: `init` hands Modin over to this engine, `configure` sets the
default connection and the process-wide settings."""

import os

from modin.config import Engine, StorageFormat
from modin.core.execution.dispatching.factories import factories
from modin.core.execution.dispatching.factories.factories import BaseFactory

import marlix
from marlix.core.common import ExecutionConfiguration, get_execution_configuration, set_execution_configuration

# Base address of the maker's service (scheme and host, no trailing "/"); a deployment
# sets the real one.
__MARLIX_API_URL__ = "https://api.marlix.invalid"

_initialized = False


def _dbms_io():
    # Loading the readers probes the database clients; that waits for the first
    # `init` or `configure` instead of slowing down `import marlix`.
    from marlix.core.io import DBMSIO

    return DBMSIO


def configure(
    *,
    default_connection=None,
    query_timeout=600,
    row_transfer_limit=10000,
    bigquery_dataset=None,
    bigquery_approximate_quantiles=False,
):
    """Set the default connection and replace the process-wide execution settings.

    Every value is checked before anything changes, so a refused call leaves the earlier
    connection and settings in force.
    """
    dbms_io = _dbms_io()
    if default_connection is not None:
        from marlix.core.registry import validate_connection

        validate_connection(default_connection)
    if not isinstance(row_transfer_limit, int):
        raise RuntimeError(
            f"row_transfer_limit must be an integer, but got {row_transfer_limit} of type {type(row_transfer_limit)}"
        )
    if row_transfer_limit <= 0:
        raise RuntimeError(f"row_transfer_limit must be positive, but got {row_transfer_limit}")
    if query_timeout is not None:
        if not isinstance(query_timeout, int):
            raise RuntimeError(
                f"query_timeout must be an integer, but got {query_timeout} of type {type(query_timeout)}"
            )
        if query_timeout <= 0:
            raise RuntimeError(f"query_timeout must be positive, but got {query_timeout}")
    dbms_io.default_connection = default_connection
    set_execution_configuration(
        ExecutionConfiguration(
            row_transfer_limit=row_transfer_limit,
            mask_with_temp_table=True,
            query_timeout=query_timeout,
            bigquery_dataset=bigquery_dataset,
            bigquery_approximate_quantiles=bigquery_approximate_quantiles,
        )
    )


def init():
    """Register this engine with Modin and give Modin's entry points back."""
    if _initialized:
        return
    dbms_io = _dbms_io()
    if os.environ.get("MARLIX_INSTRUMENTATION", "").lower() == "true":
        from marlix.instrumentation import MarlixInstrumentation

        MarlixInstrumentation()

    class DBMSExecutionFactory(BaseFactory):
        @classmethod
        def prepare(cls):
            cls.io_cls = dbms_io

    # Modin finds a factory by the name "<storage format>On<engine>Factory".
    DBMSExecutionFactory.__name__ = "DatabaseOnMarlixFactory"
    factories.DatabaseOnMarlixFactory = DBMSExecutionFactory
    StorageFormat.add_option("Database")
    Engine.add_option("Marlix")
    StorageFormat._put_nocallback("Database")
    Engine.put("Marlix")
    if get_execution_configuration() is None:
        configure()
    from marlix.core.query_compiler.frontend_refusals import close_frontend_fallbacks

    close_frontend_fallbacks()
    marlix.restore_modin()
