"""The guard that importing the package puts on Modin, and what gives Modin back.

Each case runs in a fresh interpreter: the guard is process-wide and is set up once per
process, on the first import.
"""

import os
import subprocess
import sys
import textwrap

from marlix._version import get_versions

REMINDER = (
    "Marlix is not yet initialized, to start run `marlix.init()`. "
    "To use Modin without Marlix mode run `marlix.restore_modin()`."
)

READERS = (
    "read_clipboard", "read_csv", "read_excel", "read_feather", "read_fwf", "read_gbq", "read_hdf", "read_html",
    "read_json", "read_orc", "read_parquet", "read_pickle", "read_sas", "read_spss", "read_sql", "read_sql_query",
    "read_sql_table", "read_stata", "read_table", "read_xml",
)  # fmt: skip


def run_python(code):
    preamble = f"REMINDER = {REMINDER!r}\nREADERS = {READERS!r}\n"
    # Plain Modin needs an engine of its own; the in-process one needs nothing installed.
    env = {**os.environ, "MODIN_ENGINE": "Python"}
    result = subprocess.run(
        [sys.executable, "-c", preamble + textwrap.dedent(code)], capture_output=True, text=True, timeout=180, env=env
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_before_init_every_guarded_entry_point_raises_the_reminder(tmp_path):
    data = tmp_path / "data.csv"
    data.write_text("a\n1\n")
    run_python(
        f"""
        import modin.pandas as pd
        own_read_csv = pd.read_csv
        original_concat = pd.concat
        import marlix

        def raised(call):
            try:
                call()
            except Exception as error:
                return error
            raise AssertionError("no reminder")

        errors = [raised(lambda: pd.DataFrame()), raised(lambda: pd.DataFrame({{"a": [1]}})), raised(lambda: pd.Series([1]))]
        errors += [raised(lambda: getattr(pd, name)({str(data)!r})) for name in READERS]
        for error in errors:
            # One importable kind, to catch by name; the reminder's own text.
            assert type(error) is marlix.MarlixInitError and str(error) == REMINDER, error
            assert not isinstance(error, RuntimeError)
        from marlix.core.common import MarlixInitError
        assert MarlixInitError is marlix.MarlixInitError
        # Nothing else changes: type checks, functions outside the guard, a reader bound earlier.
        assert not isinstance(object(), pd.DataFrame) and pd.concat is original_concat
        assert own_read_csv is marlix.old_read_csv
        """
    )


def test_restore_modin_puts_back_the_very_objects_saved_at_import():
    run_python(
        """
        import modin.pandas as pd
        from modin.config import StorageFormat
        before = {name: getattr(pd, name) for name in READERS}
        frame_init, series_init = pd.DataFrame.__init__, pd.Series.__init__
        import marlix

        assert marlix.old_read_csv is before["read_csv"] and marlix.old_dataframe is frame_init
        assert pd.read_csv is marlix.remind_to_init_marlix
        format_before = StorageFormat.get()
        for _ in range(2):
            marlix.restore_modin()
            assert all(getattr(pd, name) is before[name] for name in READERS)
            assert pd.DataFrame.__init__ is frame_init and pd.Series.__init__ is series_init
        assert StorageFormat.get() == format_before
        assert pd.DataFrame({"a": [1, 2]}).shape == (2, 1)
        """
    )


def test_package_namespace_after_import():
    out = run_python(
        """
        import modin.pandas as pd
        import marlix
        from marlix import *

        assert sorted(k for k in dir() if k in ("init", "configure", "restore_modin")) == ["configure", "init"]
        assert marlix.__all__ == ["init", "configure"] and marlix.pd is pd
        assert not hasattr(marlix, "requests") and not hasattr(marlix, "common")
        assert marlix.latest_marlix_version == "0+unknown"
        assert set(marlix._IPYTHON_MISSING_ATTRIBUTES) <= pd.series._ATTRS_NO_LOOKUP
        print(marlix.__version__)
        """
    )
    assert out.strip() == get_versions()["version"]


def test_version_record():
    first = get_versions()
    assert set(first) == {"date", "dirty", "error", "full-revisionid", "version"}
    assert first["dirty"] is False and first["error"] is None and len(first["full-revisionid"]) == 40
    first["version"] = "changed"
    assert get_versions()["version"] != "changed"


def test_a_program_that_imports_modin_experimental_pandas_runs_on_marlix(tmp_path):
    # Modin's experimental module switches every later call, in the whole process, to its
    # experimental factories.
    data = tmp_path / "data.csv"
    data.write_text("a,b\n1,x\n2,y\n")
    run_python(
        f"""
        import duckdb
        import marlix
        import pandas
        marlix.init()
        marlix.configure(default_connection=duckdb.connect())
        import modin.experimental.pandas as pd
        import modin.pandas
        from modin.config import IsExperimental

        assert IsExperimental.get()
        for frame in (pd.read_csv({str(data)!r}), modin.pandas.DataFrame({{"a": [1, 2], "b": ["x", "y"]}})):
            assert type(frame._query_compiler).__name__ == "DBMSQueryCompiler"
            pandas.testing.assert_frame_equal(frame._to_pandas(), pandas.read_csv({str(data)!r}))
        """
    )
