"""marlix: run pandas programs written for Modin inside your own SQL database.

    import modin.pandas as pd
    import marlix
    marlix.init()
    marlix.configure(default_connection=con)
    df = pd.read_sql("trips", con)      # a lazy frame; SQL runs when a result is needed

Until `init()` has run, Modin's constructors and readers raise a reminder, so that a
program never runs on plain Modin by mistake; `restore_modin()` gives plain Modin back.
"""

import modin.pandas as pd

from marlix import _version
from marlix.common import __MARLIX_API_URL__ as __MARLIX_API_URL__, authenticate_and_verify, configure, init
from marlix.core.common import MarlixInitError

__version__ = _version.get_versions()["version"]
__all__ = ["init", "configure"]

# Importing the package never waits on the network; the newest published version is
# unknown until something asks the package index for it.
latest_marlix_version = "0+unknown"

old_dataframe = pd.DataFrame.__init__
old_series = pd.Series.__init__
old_read_clipboard = pd.read_clipboard
old_read_csv = pd.read_csv
old_read_excel = pd.read_excel
old_read_feather = pd.read_feather
old_read_fwf = pd.read_fwf
old_read_gbq = pd.read_gbq
old_read_hdf = pd.read_hdf
old_read_html = pd.read_html
old_read_json = pd.read_json
old_read_orc = pd.read_orc
old_read_parquet = pd.read_parquet
old_read_pickle = pd.read_pickle
old_read_sas = pd.read_sas
old_read_spss = pd.read_spss
old_read_sql = pd.read_sql
old_read_sql_query = pd.read_sql_query
old_read_sql_table = pd.read_sql_table
old_read_stata = pd.read_stata
old_read_table = pd.read_table
old_read_xml = pd.read_xml

_READERS = (
    "read_clipboard", "read_csv", "read_excel", "read_feather", "read_fwf", "read_gbq", "read_hdf", "read_html",
    "read_json", "read_orc", "read_parquet", "read_pickle", "read_sas", "read_spss", "read_sql", "read_sql_query",
    "read_sql_table", "read_stata", "read_table", "read_xml",
)  # fmt: skip


def remind_to_init_marlix(*args, **kwargs):
    raise MarlixInitError(
        "Marlix is not yet initialized, to start run `marlix.init()`. "
        "To use Modin without Marlix mode run `marlix.restore_modin()`."
    )


def restore_modin():
    """Put back the Modin constructors and readers saved when the package was imported."""
    package = globals()
    pd.DataFrame.__init__ = package["old_dataframe"]
    pd.Series.__init__ = package["old_series"]
    for name in _READERS:
        setattr(pd, name, package["old_" + name])


pd.DataFrame.__init__ = remind_to_init_marlix
pd.Series.__init__ = remind_to_init_marlix
for _name in _READERS:
    setattr(pd, _name, remind_to_init_marlix)
del _name

# Attribute names IPython probes for; a series must not look them up among its labels.
_IPYTHON_MISSING_ATTRIBUTES = ["_ipython_canary_method_should_not_exist_", "_ipython_display_", "_repr_mimebundle_"]
pd.series._ATTRS_NO_LOOKUP.update(_IPYTHON_MISSING_ATTRIBUTES)


authenticate_and_verify()

globals().pop("common", None)
