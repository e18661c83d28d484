"""Moving rows between the database, this process and tables: the row-transfer limit and its
LIMIT clause, CSV export, uploading pandas frames (the generic INSERT path, and the order and
row-label columns that the bulk-loading engines give a frame before they load it), and
writing query results into the user's tables with pandas' `to_sql` rules."""

import contextlib
import decimal
import json
import math
import warnings

import numpy as np
import pandas

from marlix.core.common import (
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    holds_decimals,
    holds_lists,
    kind_of_lists,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.binary_predicate import NULLABLE_NAN_REFUSAL, is_nullable_float_dtype
from marlix.core.query_tree.shared_plans import shared_plans_named
from marlix.core.sql_connection.execution import first_column_of_rows
from marlix.core.row_limit import row_transfer_limit
from marlix.core.sql_connection.log import logger

INSERT_BLOCK_ROWS = 1000
# The order-column name with which a dialect's create statement adds no order column.
NO_ORDER_COLUMN = ""


# How the dialects write a Python object the database has no type for (an interval), or one
# cell of a column of values of several kinds (describe's counts beside its most frequent
# value, or beside datetimes given in nanoseconds): a record with this tag and the data.
TYPE_TAG_KEY = "_marlix_python_object_type"
INTERVAL_TAG = "pandas.Interval"
VALUE_TAG = "value"
TIMESTAMP_TAG = "pandas.Timestamp"
# The start of the JSON text of a tagged record, as the engines that hand JSON over as text
# write it.
_TAGGED_JSON_TEXT = '{"' + TYPE_TAG_KEY + '"'


def tagged_list(items, whole_floats=False):
    """The tagged record of a list whose floats JSON does not hold (NaN, infinities), each such
    float tagged by its text, as `decode_tagged_object` reads it back; with `whole_floats`, a
    float of no fraction too, which a database's JSON may give back as a whole number."""

    def tagged(item):
        item = item.item() if isinstance(item, np.generic) else item
        if isinstance(item, float) and (not math.isfinite(item) or (whole_floats and item.is_integer())):
            return {TYPE_TAG_KEY: VALUE_TAG, "data": repr(item), "float": True}
        return item

    return {TYPE_TAG_KEY: VALUE_TAG, "data": [tagged(item) for item in items]}


def lists_as_json(frame, held_as_json, document=str, whole_floats=False):
    """`frame` with each column of lists whose values `held_as_json` picks made the JSON texts
    of its lists' tagged records (`tagged_list`), each given to `document`, where the database's
    lists of one item type would not give the items back; a missing list stays missing. Also
    the labels of those columns."""
    positions = [
        position
        for position, dtype in enumerate(frame.dtypes)
        if dtype == np.dtype(object)
        and kind_of_lists(frame.iloc[:, position]) is not None
        and held_as_json(frame.iloc[:, position])
    ]
    if not positions:
        return frame, []
    frame = frame.copy()
    for position in positions:
        column = frame.iloc[:, position]
        texts = [
            document(json.dumps(tagged_list(cell, whole_floats), allow_nan=False, ensure_ascii=False))
            if isinstance(cell, list)
            else None
            for cell in column
        ]
        frame.isetitem(position, pandas.Series(texts, index=column.index, dtype=object))
    return frame, [frame.columns[position] for position in positions]


def _item_kind(item):
    if isinstance(item, (bool, np.bool_)):
        return "bool"
    if isinstance(item, (int, np.integer)):
        return "int"
    return "float" if isinstance(item, (float, np.floating)) else type(item)


def lists_of_one_kind(values):
    """Whether the lists among `values` hold items of one kind (whole numbers, floats, truth
    values, texts, ...) beside None, and no NaN: a database list of one item type gives those
    back as they went; a whole number beside floats would come back a float."""
    kinds = set()
    for value in values:
        if not isinstance(value, list):
            continue
        for item in value:
            if isinstance(item, (float, np.floating)) and item != item:
                return False
            if item is not None:
                kinds.add(_item_kind(item))
    return len(kinds) <= 1


class JSONDocument:
    """A cell an upload stores in a JSON column, given as its JSON text: the dialect writes it
    as the database's JSON literal (an opaque value to the dialect, known by this class's name)."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


def decode_tagged_object(cell, unknown_tag_code):
    """The Python object a tagged record stands for (a mapping, or its JSON text); any other
    cell, a user's own JSON among them, as it is. A tag this system does not write is refused
    with `unknown_tag_code`."""
    if isinstance(cell, str) and cell.startswith(_TAGGED_JSON_TEXT):
        cell = json.loads(cell)
    if not isinstance(cell, dict) or TYPE_TAG_KEY not in cell:
        return cell
    tag, data = cell[TYPE_TAG_KEY], cell.get("data")
    if tag == VALUE_TAG:
        # A float comes as its text (JSON holds no infinity and no negative zero); an object
        # the database has no type for (a category that is an interval) is tagged within.
        if cell.get("float") and data is not None:
            return float(data)
        if isinstance(data, list):
            # A list of values (a group's distinct ones), each tagged in its turn.
            return [decode_tagged_object(item, unknown_tag_code) for item in data]
        # A text is the value itself, whatever it begins with; only a record within is read.
        return decode_tagged_object(data, unknown_tag_code) if isinstance(data, dict) else data
    if tag == TIMESTAMP_TAG:
        if data is None:
            return pandas.NaT
        stamp = pandas.Timestamp(int(data), unit="ns")
        zone = cell.get("tz")
        return stamp if zone is None else stamp.tz_localize("UTC").tz_convert(zone)
    if tag != INTERVAL_TAG:
        raise make_exception(RuntimeError, unknown_tag_code, "Cannot deserialize JSON object of type " + str(tag))
    left, right = _plain_number(data["left"]), _plain_number(data["right"])
    if data.get("float"):
        left, right = float(left), float(right)
    return pandas.Interval(left, right, closed=data["closed"])


def decode_tagged_texts(column, unknown_tag_code):
    """A fetched column (a Series) of the JSON texts of tagged records, as a client without a
    JSON type hands them over, with each record read back as the value it stands for. The start
    of every text is tested at once, and only a cell that begins as a record is read as JSON."""
    if column.dtype != object or not len(column):
        return column
    try:
        records = column.str.startswith(_TAGGED_JSON_TEXT, na=False).to_numpy(dtype=bool)
    except AttributeError:
        # No texts among the values: none is a record.
        return column
    if not records.any():
        return column
    values = column.to_numpy(dtype=object, copy=True)
    for position in np.flatnonzero(records):
        values[position] = decode_tagged_object(values[position], unknown_tag_code)
    return pandas.Series(values, index=column.index, name=column.name, dtype=object)


def refuse_times_of_day(column, name):
    """Refuses an object column holding times of day, where the upload has no column type that
    reads back as them (as text they would come back as texts)."""
    if column.dtype == np.dtype(object) and pandas.api.types.infer_dtype(column, skipna=True) == "time":
        raise make_exception(
            NotImplementedError,
            MarlixError.FROM_PANDAS_DTYPE_NOT_SUPPORTED,
            f"Uploading the column {name!r} of dtype object holding time values has not been implemented yet",
        )


def refuse_timestamps_beyond_nanoseconds(column):
    """The database keeps timestamps far beyond what pandas' nanoseconds since 1970 hold, and a
    result of the plan's datetime64[ns] column may be one (Timestamp.max plus a day, which
    pandas' arithmetic refuses as an overflow): such a result is refused, never held as
    objects under the plan's dtype."""
    present = column.dropna()
    if len(present):
        raise make_exception(
            OverflowError,
            MarlixError.TIMESTAMP_BEYOND_NANOSECONDS,
            f"A timestamp beyond what pandas' nanoseconds hold ({pandas.Timestamp.min} to {pandas.Timestamp.max}): "
            f"{present.iloc[0]}",
        )


def _plain_number(value):
    return float(value) if isinstance(value, decimal.Decimal) else value


def _asks(dialect, operation):
    """Whether the dialect answers yes to the question `operation`, one it may refuse."""
    return operation not in dialect.refused_operations and bool(getattr(dialect, operation)())


def tuple_block(iterable, block_size=INSERT_BLOCK_ROWS):
    """Consecutive slices of at most `block_size` items; nothing for an empty sequence."""
    for start in range(0, len(iterable), block_size):
        yield iterable[start : start + block_size]


def _row_label_target_names(row_labels_column_names, index_label):
    """The names under which the row labels are written: `index_label` when one is given for
    every level, as pandas names them and as the insert statement writes them."""
    if index_label is None or (isinstance(index_label, str) and index_label == ""):
        return list(row_labels_column_names)
    labels = [index_label] if isinstance(index_label, str) else list(index_label)
    if len(labels) != len(row_labels_column_names):
        return list(row_labels_column_names)
    return labels


class ConversionMixin:
    def get_row_transfer_limit(self):
        return row_transfer_limit()

    def generate_limit_clause(self):
        return self._dialect.generate_limit_offset_clause(self.get_row_transfer_limit() + 1, 0)

    def to_pandas(self, tree_node, enforce_row_limit=True, column_dtypes=None, row_labels=True):
        return pandas.DataFrame(self.fetch_columns(tree_node, enforce_row_limit, column_dtypes, row_labels), copy=False)

    def generate_fetch_form(self, tree_node, row_labels=True):
        """(statement, ORDER BY list or None) of `tree_node`'s rows fetched (see
        `generate_fetch_sql`). Where the fetch reads no row label (the labels are the rows'
        positions, made from the order the rows come in) and a join below would number every
        joined row by a window, the rows in the form whose order values are the arrays of the
        join's order keys, put in order by the fetch's ORDER BY over them: the window that
        would number them costs more than the arrays where the dialect says so. A sub-plan the
        statement reads in several places is computed once (`shared_plans_named`)."""
        statement, order_by = self._generate_fetch_form(tree_node, row_labels)
        return shared_plans_named(self, tree_node, statement), order_by

    def _generate_fetch_form(self, tree_node, row_labels):
        from marlix.core.query_tree.select_nodes import rows_in_key_columns, sql_in_key_order

        dialect = self._dialect
        order = tree_node.get_order_column_name()
        keys = tree_node.get_order_keys()
        if row_labels or len(keys) != 1 or keys[0].column_name != order or not keys[0].ascending:
            return tree_node.generate_fetch_sql()
        # A node fetched with the columns marking its made NULLs is walked as itself: its
        # statement carries them.
        fetched = getattr(tree_node, "fetched_with_markers", tree_node)
        if _asks(dialect, "key_arrays_cost_less_than_numbering"):
            sql, in_key_order = sql_in_key_order(fetched)
            if in_key_order:
                return sql, self.format_name(order)
        if _asks(dialect, "orders_joins_by_key_columns"):
            # The dialect's joins carry their order keys as columns instead: the fetch orders
            # the rows by them all.
            rows = rows_in_key_columns(fetched)
            if rows is not None:
                return rows.generate_sql(), ", ".join(self.format_names_list([order, *rows.carried_order_keys()]))
        return tree_node.generate_fetch_sql()

    def fetch_columns(self, tree_node, enforce_row_limit=True, column_dtypes=None, row_labels=True):
        """What `to_pandas` fetches, as its columns by name (arrays, or Series numbered from 0),
        for a caller that frames them once under its own labels: one statement over the node's
        fetch form, in its order, read through `fetched_in_node_dtypes`."""
        tree_node_query, order_by = self.generate_fetch_form(tree_node, row_labels)
        if order_by is None:
            order_by = self.generate_order_by_list(tree_node)
        node_dtypes = self.fetched_dtypes(tree_node, column_dtypes)
        names = self.fetched_names(tree_node, row_labels)
        listed = self.fetched_column_list(names, node_dtypes)

        def fetch(items):
            query = (
                "SELECT "
                + ", ".join(listed + ["(" + item + ") AS " + self.format_name(label) for label, item in items])
                + " FROM "
                + self._dialect.generate_subselect_expression(tree_node_query)
                + (" ORDER BY " + order_by if order_by else "")
            )
            if enforce_row_limit:
                query += " " + self.generate_limit_clause()
            return self.fetched_in_node_dtypes(query, tree_node_query, names + [label for label, _ in items], node_dtypes)

        return self.confirming_copies(tree_node_query, fetch)

    def fetched_in_node_dtypes(self, query, statement, names, node_dtypes):
        """The columns `names` that `query` (a fetch of the node whose SQL is `statement`)
        returns, by name, in the dtypes of `node_dtypes`: the engine's hook where its client
        hands a result over otherwise. The cache keeps only results over this connection's own
        temporary tables, so a user's table read in place is read afresh every time."""
        columns = self.run_query_and_return_dataframe(
            query, True, by_column=True, objects=self.plain_object_columns(node_dtypes)
        )
        return self.columns_in_node_dtypes(statement, columns, node_dtypes, self.column_in_node_dtype)

    @staticmethod
    def column_in_node_dtype(column, node_dtype):
        """The fetched `column` (a Series) in the dtype the plan promised, where the client gave
        another: the engine's hook, for the types its client hands over."""
        return column

    @staticmethod
    def fetched_dtypes(tree_node, column_dtypes=None):
        """The plan's dtype of each column a fetch of `tree_node` reads (the first of a repeated
        name), with `column_dtypes` over them. The plan's names and types as they are: a Series
        of them costs more than the fetch of a few rows' post-processing."""
        node_dtypes = {}
        for name, dtype in zip(tree_node.get_column_names(), tree_node.get_column_types()):
            node_dtypes.setdefault(name, dtype)
        node_dtypes.update(column_dtypes or {})
        return node_dtypes

    def fetched_names(self, node, row_labels=True):
        """The columns a fetch of `node` reads: its row-label columns (unless not wanted, where
        the node has data columns that keep the count of its rows), then its data columns."""
        names = list(node.get_column_names())
        if row_labels or not names:
            return list(node.get_row_labels_column_names()) + names
        return names

    @staticmethod
    def lists_of_fetched_column(column):
        """A fetched column (a Series) of lists, read as a frame's fetch reads it: the engine's
        hook, where its client hands a list over in another form than the values."""
        return column

    def fetched_column_list(self, names, dtypes):
        """The select list of a fetch of the columns `names`: a column of decimals (by its
        plan dtype in `dtypes`) is fetched as text, which the client hands over digit for digit
        where it would give floats. A NaN in a column of pandas' nullable floats is refused:
        pandas keeps such a value apart from its missing values, which the client hands over
        alike."""

        def fetched(name):
            dtype = dtypes.get(name)
            if holds_decimals(dtype):
                return self._dialect.generate_cast_to_type_command(name, "object") + " AS " + self.format_name(name)
            if is_nullable_float_dtype(dtype):
                refused = self._dialect.generate_refused_if_nan(self.format_name(name), NULLABLE_NAN_REFUSAL)
                return refused + " AS " + self.format_name(name)
            if holds_lists(dtype):
                lists = self._dialect.generate_fetched_lists(self.format_name(name))
                if lists != self.format_name(name):
                    return lists + " AS " + self.format_name(name)
            return self.format_name(name)

        return [fetched(name) for name in names]

    def to_csv(self, path, node, sep=",", header=True, date_format=None, na_rep=""):
        frame = self.to_pandas(node, enforce_row_limit=False)
        # The database names every column by the text of its label (3 comes back as "3").
        return frame[[str(name) for name in node.get_column_names()]].to_csv(
            path, sep=sep, header=header, date_format=date_format, na_rep=na_rep, index=False
        )

    # --- uploading pandas frames ------------------------------------------------------

    def _render_rows(self, pandas_dataframe, positions):
        """Every row as the SQL literals of its values, one per column (then the row's position
        when `positions`): each value is written by its type through the dialect's literal
        writer, and every missing value (None, NaN, NaT, NA) is NULL."""
        columns = [
            pandas_dataframe.iloc[:, i].to_numpy(dtype=object, na_value=None)
            for i in range(pandas_dataframe.shape[1])
        ]

        def convert(value):
            return "NULL" if value is None else self.format_value_by_type(value)

        rendered = [[convert(value) for value in column] for column in columns]
        if positions:
            rendered.append([str(i) for i in range(len(pandas_dataframe))])
        return ["(" + ", ".join(row) + ")" for row in zip(*rendered)] if rendered else []

    def default_materialize_pandas_dataframe_as_table(self, table_name, pandas_dataframe, order_column_name):
        column_names = [str(label) for label in pandas_dataframe.columns]
        # The order column is sent as data, numbered 0..n-1 in row order, rather than left to an
        # identity column: identity values need be neither consecutive nor in insertion order.
        with_order = order_column_name is not None
        create = self._dialect.generate_create_table_command(
            table_name,
            column_names,
            self.upload_column_types(pandas_dataframe),
            order_column_name if with_order else NO_ORDER_COLUMN,
            np.dtype("int64") if with_order else None,
            True,
            False,
        )
        insert_columns = column_names + ([order_column_name] if with_order else [])
        prefix = (
            f"INSERT INTO {self._dialect.format_table_name(table_name)} "
            f"({', '.join(self.format_names_list(insert_columns))}) VALUES "
        )
        # Rendered in full before anything is sent: a value that cannot be written leaves the
        # database untouched.
        rows = self._render_rows(pandas_dataframe, with_order)
        self._result_cache.note_own_table(table_name)
        self.run_query_no_results(create)
        for block in tuple_block(rows):
            self.run_query_no_results(prefix + ", ".join(block))
        return table_name

    @staticmethod
    def keeps_uploaded_dtype(dtype):
        """Whether a read of a table uploaded from a frame takes a column of `dtype` from the
        record of the upload rather than from the table's column type: categories, and numbers
        and booleans, whose narrower sizes many databases store in a wider type. An engine
        whose database gives every dtype back changes nothing (nothing reads its record)."""
        return isinstance(dtype, pandas.CategoricalDtype) or (isinstance(dtype, np.dtype) and dtype.kind in "iufb")

    @staticmethod
    def keeps_narrow_numbers(dtype):
        """`keeps_uploaded_dtype` of an engine whose table types give back every dtype but the
        narrow numbers (held as 64-bit whole numbers and doubles)."""
        return isinstance(dtype, np.dtype) and dtype.kind in "iuf" and dtype.itemsize < 8

    def note_uploaded_dtypes(self, table_name, dtypes):
        """Records, for a read of `table_name`, the dtypes of the frame uploaded into it that
        the engine keeps (`keeps_uploaded_dtype`); `dtypes` by column label."""
        self._uploaded_dtypes[table_name] = {
            str(label): dtype for label, dtype in dtypes.items() if self.keeps_uploaded_dtype(dtype)
        }

    def uploaded_dtypes(self, table_name):
        """The dtypes the upload into `table_name` recorded, by column name (none where no
        frame of this connection was uploaded into it)."""
        return self._uploaded_dtypes.get(table_name, {})

    # Whether an upload stores a column of lists of texts as the database's own lists, which
    # its list functions read (an engine that holds any list value, holds_list_values, does so
    # without saying).
    uploads_lists_of_text_as_lists = False

    def upload_column_types(self, pandas_dataframe):
        """The dtypes whose database types the table of an upload of `pandas_dataframe` is
        created with: the frame's own, unless the engine stores a column of objects otherwise."""
        return list(pandas_dataframe.dtypes)

    def update_pandas_df_with_supplementary_columns(self, pandas_df):
        frame = pandas_df.copy(deep=True)
        positions = np.arange(len(frame), dtype=np.int64)
        frame[__MARLIX_ORDER_COLUMN_NAME__] = positions
        # Row labels the frame already carries (a user function's result keeps its input's
        # labels) are kept; only a frame without them gets its positions as labels.
        if __MARLIX_ROW_LABELS_COLUMN_NAME__ not in frame.columns:
            frame[__MARLIX_ROW_LABELS_COLUMN_NAME__] = positions
        return frame

    # --- writing query results into tables --------------------------------------------

    def materialize_rows_to_table(
        self,
        table_name,
        column_names,
        column_types,
        if_exists,
        index,
        index_label,
        row_labels_column_names,
        row_labels_types,
        input_query,
    ):
        table_already_exists = self.table_exists(table_name)
        if if_exists == "fail" and table_already_exists:
            raise make_exception(
                ValueError,
                MarlixError.GENERIC_SQL_MATERIALIZE_ROWS_TO_TABLE_THAT_ALREADY_EXISTS,
                f"{table_name} already exists.",
            )
        create_names = [name for name in column_names if name not in row_labels_column_names]
        create_types = [
            dtype for name, dtype in zip(column_names, column_types) if name not in row_labels_column_names
        ]
        if index:
            create_names += _row_label_target_names(row_labels_column_names, index_label)
            create_types += list(row_labels_types)
        if len(set(create_names)) < len(create_names):
            raise make_exception(
                ValueError,
                MarlixError.TO_SQL_DUPLICATE_COLUMN_NAMES,
                "Dataframe has duplicate column names. Cannot write to database",
            )
        replacing = table_already_exists and if_exists == "replace"
        # A replaced table is written in full under a name of its own first; the user's table
        # is dropped, and the new one takes its name, only once it holds every row.
        target = self._sibling_table_name(table_name) if replacing else table_name
        # Both statements are built before anything changes: a dtype without a database type
        # fails here, with the user's table untouched.
        create = self._dialect.generate_create_table_command(
            target, create_names, create_types, NO_ORDER_COLUMN, None, False, False
        )
        insert = self._dialect.generate_insert_rows_command(
            target, column_names, row_labels_column_names, index, index_label, input_query
        )
        self._result_cache.forget_table(table_name)
        self.note_table_written(table_name)
        # One transaction: a failure at any step (a row that cannot be converted, a drop or a
        # rename the database refuses, a connection lost) leaves the user's table as it was and
        # no table of the system's, and a new table is never seen half written.
        with self.writing_atomically():
            if not table_already_exists or replacing:
                self.run_query_no_results(create)
            self.run_query_no_results(insert)
            if replacing:
                self.drop_table(table_name)
                self.run_query_no_results(
                    self._dialect.generate_rename_table_command(target, table_name.rsplit(".", 1)[-1])
                )
        if table_name in self.materialized_tables:
            warnings.warn(
                "Database table "
                + table_name
                + " was updated."
                + " Dataframes created from this table previously might throw errors."
            )

    @contextlib.contextmanager
    def writing_atomically(self):
        """A context whose statements take effect together or not at all: a transaction of its
        own, or, inside the user's open transaction, that transaction (a database without
        savepoints aborts the user's transaction when one of them fails, and its rollback then
        undoes them with the rest)."""
        if self.users_transaction_open():
            yield
            return
        self.run_query_no_results(self._dialect.generate_begin_transaction_command())
        try:
            yield
        except BaseException:
            try:
                self.run_query_no_results(self._dialect.generate_rollback_command())
            except Exception:
                # A connection that broke ends the transaction on the server's side.
                logger.debug("the rollback of a failed write failed too")
            raise
        self.run_query_no_results(self._dialect.generate_commit_command())

    def users_transaction_open(self):
        """Whether the user has a transaction open on the connection: the id of the transaction
        a statement runs in stays the same between two statements only inside one."""
        return self._transaction_id() == self._transaction_id()

    def _transaction_id(self):
        return first_column_of_rows(self.run_query_and_return_results(self._dialect.generate_transaction_id_probe()))[0]

    def _sibling_table_name(self, table_name):
        """A fresh table name in the schema of `table_name`."""
        fresh = self.create_temp_table_name()
        if "." in table_name:
            return table_name.rsplit(".", 1)[0] + "." + fresh
        return fresh

    def _drop_quietly(self, table_name):
        # The failure that led here is the one to report.
        try:
            self.drop_table(table_name)
        except Exception:
            logger.debug("could not drop the half-made table " + table_name)
