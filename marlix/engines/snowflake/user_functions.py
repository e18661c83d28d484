"""The statements that run a user's function inside Snowflake: a temporary Python table
function (one input row at a time) and a temporary Python stored procedure (column by column).

The function travels pickled, together with its arguments, as base64 text that the handler
decodes: no value of the user's becomes Python source, and no byte of the pickle can end the
`$$ ... $$` body. Names written into the handler's list literals have their `$` written as an
escape for the same reason. Cloudpickle's bytes load only in the Python version that made them,
so the objects declare the client's own Python version as their runtime, and a client whose
version Snowflake does not run is refused before anything is sent.
"""

import base64
import sys

import cloudpickle
import numpy as np
import pandas

from marlix.core.error_codes import MarlixError, make_exception

# The Python versions of Snowflake's runtime for Python functions and procedures.
SNOWFLAKE_PYTHON_RUNTIMES = ("3.9", "3.10", "3.11", "3.12", "3.13")


def runtime_version(version_info=None):
    """The runtime the created objects declare: the client's own Python major.minor."""
    version_info = version_info or sys.version_info
    version = f"{version_info[0]}.{version_info[1]}"
    if version not in SNOWFLAKE_PYTHON_RUNTIMES:
        raise make_exception(
            NotImplementedError,
            MarlixError.SNOWFLAKE_PYTHON_RUNTIME_NOT_AVAILABLE,
            f"apply() of a function inside Snowflake needs the client's Python version ({version}) as "
            f"Snowflake's runtime, which offers {', '.join(SNOWFLAKE_PYTHON_RUNTIMES)}",
        )
    return version


def pickled_function(func):
    """The base64 text of the function pickled by cloudpickle (bytes as the caller pickled it)."""
    pickled = func if isinstance(func, (bytes, bytearray)) else cloudpickle.dumps(func)
    return base64.b64encode(pickled).decode("ascii")


def python_list_literal(names):
    """A Python list literal of `names` as repr writes it, every `$` as its escape."""
    return "[" + ", ".join(_python_text_literal(name) for name in names) + "]"


def _python_text_literal(name):
    if isinstance(name, str):
        return repr(name).replace("$", "\\x24")
    return repr(name)


def _as_list(types):
    return list(types.values) if isinstance(types, pandas.Series) else list(types)


def _column_type(dialect, dtype):
    """The Snowflake type of a column of `dtype`: a categorical column holds its categories'
    values, so it takes their type."""
    if isinstance(dtype, pandas.CategoricalDtype):
        dtype = dtype.categories.dtype
    return dialect.get_database_type_for_pandas_type(str(dtype))


def table_function_statement(
    dialect,
    function_name,
    func,
    input_column_names,
    input_column_types,
    output_column_names,
    output_column_types,
    order_column_names,
    row_label_column_names,
    row_label_dtypes,
    apply_type,
    na_action,
    func_args,
    func_kwargs,
):
    """(the CREATE statement of the table function, the output aliases, the map from each
    alias to its column name). The caller's lists are left unchanged."""
    version = runtime_version()
    metadata_cols = [order_column_names, *row_label_column_names]
    metadata_col_dtypes = [np.dtype(int), *row_label_dtypes]
    input_names = [*input_column_names, *metadata_cols]
    output_names = [*output_column_names, *metadata_cols]
    input_types = [*_as_list(input_column_types), *metadata_col_dtypes]
    output_types = [*_as_list(output_column_types), *metadata_col_dtypes]
    input_aliases = [f"F{i}" for i in range(len(input_names))]
    input_aliases_fragment = ", ".join(input_aliases)
    data_names = [name for name in input_names if name not in metadata_cols]
    output_aliases = [f"F{i}" for i in range(len(output_names))]
    alias_map = dict(zip(output_aliases, output_names))
    params = ", ".join(f"{alias} {_column_type(dialect, dtype)}" for alias, dtype in zip(input_aliases, input_types))
    returns = ", ".join(f"{alias} {_column_type(dialect, dtype)}" for alias, dtype in zip(output_aliases, output_types))
    handler = function_name + "_class"
    # The arguments travel pickled beside the function: no value of them becomes source text.
    arguments = (tuple(func_args) if func_args is not None else (), dict(func_kwargs or {}))
    body = dialect.generate_udf_function_body(
        apply_type, na_action, base64.b64encode(cloudpickle.dumps(arguments)).decode("ascii")
    )
    pickled = pickled_function(func)
    statement = (
        "\n        create temp function " + function_name + " (" + params + ")"
        "\n        returns TABLE (" + returns + ")"
        "\n        language python"
        "\n        runtime_version = '" + version + "'"
        "\n        packages = ('pandas', 'numpy', 'cloudpickle')"
        "\n        handler = '" + handler + "'"
        "\n        as"
        "\n        $$"
        "\nimport base64"
        "\nimport pandas"
        "\nimport cloudpickle"
        "\n"
        "\nclass " + handler + ":"
        "\n    def __init__(self):"
        "\n        self._func = cloudpickle.loads(base64.b64decode('" + pickled + "'))"
        "\n"
        "\n    def process(self, " + input_aliases_fragment + "):"
        "\n        params = pandas.Series(data=[" + input_aliases_fragment + "],"
        "\n                index=" + python_list_literal(input_names) + ")"
        "\n        ret_val = self." + function_name + "(params)"
        "\n        yield(ret_val)"
        "\n"
        "\n    def " + function_name + "(self, params):"
        "\n        " + body + "\n        func_res = func(params[" + python_list_literal(data_names) + "])"
        "\n        if not isinstance(func_res, pandas.Series):"
        "\n            if isinstance(func_res, list):"
        "\n                func_res = pandas.Series([func_res])"
        "\n            else:"
        "\n                func_res = pandas.Series(func_res)"
        "\n        dfs = [func_res, params[" + python_list_literal(metadata_cols) + "]]"
        "\n        return tuple(pandas.concat(dfs, axis=0))"
        "\n        $$;"
    )
    return statement, output_aliases, alias_map


# The procedure's writer of one value of the result as an SQL literal: a missing value of any
# kind as NULL, a datetime as its full ISO text (fraction and offset kept), text as a Snowflake
# literal (backslashes doubled, then every single quote escaped).
_PROCEDURE_FORMAT_VALUE = r"""
    def format_value(value):
        if value is None or (not isinstance(value, (list, tuple, dict)) and pandas.isna(value)):
            return "NULL"
        if isinstance(value, bool):
            return "TRUE" if value else "FALSE"
        if isinstance(value, (int, float)):
            return repr(value)
        if isinstance(value, (date, pandas.Timestamp)):
            return "'" + pandas.Timestamp(value).isoformat() + "'"
        value = str(value).replace("\\", "\\\\").replace("'", "\\'")
        return "'" + value + "'"
"""


def stored_procedure_statement(function_name, func, insert_column_list):
    """The CREATE statement of the stored procedure that applies the function to every column
    of its input query and inserts the result, 1000 rows a statement, into its output table."""
    version = runtime_version()
    pickled = pickled_function(func)
    return (
        "\n        create temp procedure " + function_name + " (input_query string, to_table string,"
        "\n            row_labels_column_name string)"
        "\n        returns int"
        "\n        language python"
        "\n        runtime_version = '" + version + "'"
        "\n        packages = ("
        "\n            'pandas', 'cloudpickle', 'snowflake-snowpark-python'"
        "\n        )"
        "\n        handler = 'run'"
        "\n        as"
        "\n        $$"
        "\nimport base64"
        "\nimport pandas"
        "\nimport cloudpickle"
        "\nfrom datetime import date"
        "\n"
        "\ndef run(snowpark_session, input_query, to_table, row_labels_column_name):"
        "\n" + _PROCEDURE_FORMAT_VALUE + ""
        "\n    def materialize_result_into_table(snowpark_session, pandas_df, table_name):"
        "\n        insert_starter = 'INSERT INTO ' + table_name + '(' + " + _python_text_literal(insert_column_list) + " + ')'"
        "\n        insert_starter += ' VALUES '"
        "\n"
        "\n        num_recs = 0"
        "\n        values_statement = \"\""
        "\n        for index, row in pandas_df.iterrows():"
        "\n            one_record = \"( \" + \", \".join([format_value(value) for value in row])"
        "\n            one_record += \"), \""
        "\n            values_statement = values_statement + one_record"
        "\n            num_recs+=1"
        "\n            if num_recs % 1000 == 0:"
        "\n                insert_statement = insert_starter + values_statement[:-2] + \";\""
        "\n                snowpark_session.sql(insert_statement).collect()"
        "\n                values_statement = \"\""
        "\n"
        "\n        if (len(values_statement) > 0):"
        "\n            insert_statement = insert_starter + values_statement[:-2]  + \";\""
        "\n            snowpark_session.sql(insert_statement).collect()"
        "\n        return num_recs"
        "\n"
        "\n    func = cloudpickle.loads(base64.b64decode('" + pickled + "'))"
        "\n    df_snowflake = snowpark_session.sql(input_query)"
        "\n    df_pandas = df_snowflake.to_pandas()"
        "\n    if '_MARLIX_ROW_NUMBER_' in df_pandas.columns:"
        "\n        df_pandas.drop(columns=['_MARLIX_ROW_NUMBER_'], inplace=True)"
        "\n    if '_MARLIX_ROW_LABELS_' in df_pandas.columns:"
        "\n        df_pandas.drop(columns=['_MARLIX_ROW_LABELS_'], inplace=True)"
        "\n    apply_df = df_pandas.apply(func, axis=0)"
        "\n    if isinstance(apply_df, pandas.Series):"
        "\n        apply_df = apply_df.to_frame()"
        "\n    apply_df.reset_index(inplace=True)"
        "\n    return materialize_result_into_table(snowpark_session, apply_df, to_table)"
        "\n"
        "\n        $$;"
    )
