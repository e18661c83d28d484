"""The SQL dialect of Amazon Redshift.

`redshift_dialect` is the C++ class of the extension, a child of the PostgreSQL family's
dialect: Redshift's identity column, its widest text column, and column names folded to
upper case once a connection switches the instance.
"""

from marlix._sql import redshift_dialect

__all__ = ["redshift_dialect"]
