"""Running SQL and bringing results back: execution, the result cache, counts and distinct values."""

import functools

import numpy as np
import pandas

from marlix.core.error_codes import MarlixError, make_exception


def first_column_of_rows(rows):
    """Element 0 of every row of a statement's result."""
    return [row[0] for row in rows]


def in_zone(value, zone):
    """A zoned instant from a client as a Timestamp in `zone` (one without a zone is taken as
    UTC, as the database holds it); a missing value as it is."""
    if value is None or value is pandas.NaT:
        return value
    stamp = pandas.Timestamp(value)
    return (stamp if stamp.tzinfo is not None else stamp.tz_localize("UTC")).tz_convert(zone)


def _plain_objects(dtype):
    """Whether `dtype` is the object dtype with no mark of what its values are but that they
    are whole numbers (a mark of how its missing values show aside)."""
    if not isinstance(dtype, np.dtype) or dtype != np.dtype(object):
        return False
    metadata = dtype.metadata or {}
    return set(metadata) - {"missing"} <= ({"values"} if metadata.get("values") == "whole numbers" else set())


def whole_numbers_as_objects(values):
    """Whole numbers beside missing values as a column of pandas' objects holds them: each
    number a Python int, each missing value None, as every engine fetches a NULL among objects
    (a client hands them over as ints beside None, or as floats beside NaN)."""
    held = np.empty(len(values), dtype=object)
    held[:] = [None if pandas.isna(value) else int(value) for value in values]
    return held


def _rows_in_any_order(node):
    """The SQL of `node`'s rows for a question their order does not change (how many, whether
    any): unnumbered where a node below would number them (a join)."""
    from marlix.core.query_tree.base import QueryTreeNode
    from marlix.core.query_tree.select_nodes import sql_in_any_order

    # Any other object that writes rows' SQL (a statement's stand-in) is read as it writes them.
    return sql_in_any_order(node) if isinstance(node, QueryTreeNode) else node.generate_sql()


def _counted_rows(node):
    """What a count of `node`'s rows reads: the table itself for a table read, else its SQL."""
    counted = getattr(node, "counted_source", None)
    return counted() if counted is not None else _rows_in_any_order(node)


def columns_of(frame):
    """A frame's columns by name, each a Series: framed again, each keeps its dtype."""
    return {label: frame[label] for label in frame.columns}


# The text the dialects cast to a whole number in place of NaN or an infinity, so that the
# failed cast names them.
NON_FINITE_TO_INTEGER = "non-finite value "

_VALUE_REFUSAL_CODE = f" [MARLIX-{MarlixError.STR_VALUE_NOT_SUPPORTED.value}]"


def _value_refusal(error):
    """The message of a refusal that a statement raised for one of its values (a database
    function that fails with the coded message the dialect wrote), or None for any other error."""
    text = str(error)
    end = text.find(_VALUE_REFUSAL_CODE)
    if end < 0:
        return None
    start = text.rfind(": ", 0, end)
    # PostgreSQL quotes the text it failed to convert.
    return text[start + 2 if start >= 0 else 0 : end].lstrip('"')


def _non_finite_to_integer(error):
    """pandas' own kind of error (a ValueError) for NaN or an infinity made a whole number."""
    reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
    return make_exception(
        pandas.errors.IntCastingNaNError,
        MarlixError.DATABASE_VALUE_NOT_CONVERTIBLE,
        f"Cannot convert non-finite values (NA or inf) to integer: {reason}",
    )


def _not_convertible(error):
    """pandas' kind of error for a value it cannot convert (a ValueError); so does the result
    that asked the database to convert it."""
    reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
    return make_exception(ValueError, MarlixError.DATABASE_VALUE_NOT_CONVERTIBLE, f"A value could not be converted: {reason}")


class ExecutionMixin:
    def execute(self, tree_node):
        self.run_query_and_return_results(tree_node.generate_sql())

    def _run_query_and_return_dataframe_uncached(self, query):
        """The result of `query` as a frame, past the result cache: the engine's hook."""
        raise make_exception(
            NotImplementedError,
            MarlixError.GENERAL_PROTOTYPE_NOT_IMPLEMENTED,
            f"{type(self).__name__} does not fetch results as frames",
        )

    # The client's errors for a value the database could not convert (text that holds no
    # number, NaN to an integer), and for a statement that failed on purpose (the refusal a
    # dialect wrote into it for a value it cannot answer): the engine names its own.
    _value_conversion_errors = ()
    _raised_errors = ()
    # The client's error for a result beyond the range of its type (a sum of 64-bit integers
    # past 2**63), which NumPy wraps around or makes infinite where the database refuses.
    _out_of_range_errors = ()
    # The client's errors for a statement that names a table, column or function the database
    # does not have: what a read of a table that changed since meets.
    _missing_object_errors = ()

    # Whether the client hands whole numbers beside a NULL over as floats: a fetch of the
    # node's columns then names those the plan holds as plain objects (a pivot's cells of whole
    # numbers beside booleans), which the engine's fetch keeps whole, as pandas does.
    hands_whole_numbers_beside_missing_as_floats = False

    def run_query_and_return_dataframe(self, query, use_cache, by_column=False, objects=frozenset()):
        """With `by_column`, the result as its columns by name: as the engine's `_fetch_columns`
        hands them over, without a frame, where the result is not kept; else the Series of its
        frame. `objects` names the columns the plan holds as plain objects, which the engine's
        fetches take (see `hands_whole_numbers_beside_missing_as_floats`)."""
        # A result the cache keeps tells no types: no earlier fetch's are taken for its.
        self._fetched_doubles = frozenset()
        fetch_columns, fetch = self._fetch_columns, self._run_query_and_return_dataframe_uncached
        if objects:
            fetch_columns = functools.partial(self._fetch_columns, objects=objects)
            fetch = functools.partial(self._run_query_and_return_dataframe_uncached, objects=objects)
        if by_column and not (use_cache and self._result_cache.may_keep(query)):
            return self.translating_errors(fetch_columns, query)
        if use_cache:
            # The engine's own uncached fetch runs on a miss; a failed fetch keeps nothing.
            frame = self.translating_errors(lambda text: self._result_cache.fetch(text, fetch), query)
        else:
            frame = self.translating_errors(fetch, query)
        return columns_of(frame) if by_column else frame

    def plain_object_columns(self, node_dtypes):
        """The columns of `node_dtypes` the plan holds as plain objects, where the engine's
        client would hand their whole numbers beside a NULL over as floats."""
        if not self.hands_whole_numbers_beside_missing_as_floats:
            return frozenset()
        return frozenset(name for name, dtype in node_dtypes.items() if _plain_objects(dtype))

    def _fetch_columns(self, query, objects=frozenset()):
        """The result of `query` as its columns by name (those named in `objects` as the plan's
        plain objects)."""
        if objects:
            return columns_of(self._run_query_and_return_dataframe_uncached(query, objects=objects))
        return columns_of(self._run_query_and_return_dataframe_uncached(query))

    def translating_errors(self, fetch, query):
        """`fetch(query)`, a result of `query`, where the errors of a statement that failed for
        one of its values are passed on as pandas' or as coded refusals."""
        try:
            return fetch(query)
        except self._missing_object_errors as error:
            changed = self.changed_table_error(query)
            if changed is None:
                raise
            raise changed from error
        except self._out_of_range_errors as error:
            reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
            raise make_exception(
                NotImplementedError,
                MarlixError.RESULT_OUT_OF_RANGE_NOT_IMPLEMENTED,
                "A result beyond the range of its type, which pandas wraps around (whole numbers) or makes "
                f"infinite (floats) where the database refuses it, is not supported: {reason}",
            ) from error
        except self._raised_errors as error:
            refusal = _value_refusal(error)
            if refusal is not None:
                # The refusal is passed on as the coded not-implemented error it was written as.
                raise make_exception(NotImplementedError, MarlixError.STR_VALUE_NOT_SUPPORTED, refusal) from error
            # A client that tells no failed conversion from another error: the failed cast the
            # dialect wrote names the NaN made a whole number.
            if NON_FINITE_TO_INTEGER in str(error):
                raise _non_finite_to_integer(error) from error
            raise
        except self._value_conversion_errors as error:
            refusal = _value_refusal(error)
            if refusal is not None:
                # A database without a function that fails on purpose carries the refusal
                # in a failed conversion.
                raise make_exception(NotImplementedError, MarlixError.STR_VALUE_NOT_SUPPORTED, refusal) from error
            if NON_FINITE_TO_INTEGER in str(error):
                raise _non_finite_to_integer(error) from error
            raise _not_convertible(error) from error


    def run_query_no_results(self, query):
        self.run_query_and_return_results(query)

    def get_num_rows(self, tree_node):
        result = self.probe_rows(self.generate_row_count_statement(tree_node.get_root()))
        return first_column_of_rows(result)[0]

    def generate_row_count_statement(self, node):
        """The count of `node`'s rows: of the table itself for a table read, else of its SQL."""
        return self._dialect.generate_select_count_star_statement(_counted_rows(node))

    def generate_row_count_subquery(self, node):
        """The count of `node`'s rows as a scalar sub-query, read as `generate_row_count_statement`
        reads them."""
        return self._dialect.generate_row_count_subquery(_counted_rows(node))

    def count_rows_where(self, input_node, predicate):
        """The number of the node's rows that a row predicate keeps."""
        where = predicate.generate_predicate(self)
        source = self._dialect.generate_subselect_expression(self._rows_read_by(input_node, where))
        sql = "SELECT * FROM " + source + " " + where
        result = self.probe_rows(self._dialect.generate_select_count_star_statement(sql))
        return first_column_of_rows(result)[0]

    def get_project_columns(self, tree_node, fn):
        """The node's column names whose boolean in the select list `fn` (one item a column,
        in the node's column order) its first row holds true; over no rows every column is
        kept, as pandas keeps them. `fn` is SQL as it stands: its quoted names may hold braces."""
        rows = self.run_query_and_return_results(self._dialect.generate_first_row_query(tree_node.generate_sql(), fn))
        column_names = list(tree_node.get_column_names())
        if not rows:
            return column_names
        return [name for name, kept in zip(column_names, rows[0]) if bool(kept)]

    def finds_a_row(self, rows, across_copies=False):
        """Whether the query `rows` (one that reads at most one row) finds one: one statement,
        its answer kept while the tables it reads are unchanged (a second run of a program
        over the same table versions asks it again with no statement); kept `across_copies`
        of those tables where no numbering of their rows changes it (`kept_probe_answer`)."""
        statement = self._dialect.generate_select_count_star_statement(rows)
        return self.kept_probe_answer(
            statement, lambda: first_column_of_rows(self.probe_rows(statement))[0] > 0, across_copies
        )

    def has_rows(self, input_node):
        """Whether the node has a row: one statement reading at most one of them, in any order."""
        source = self._dialect.generate_subselect_expression(_rows_in_any_order(input_node))
        first = "SELECT * FROM " + source + " " + self._dialect.generate_limit_offset_clause(1, 0)
        return self.finds_a_row(first)

    def has_rows_where(self, input_node, predicate):
        """Whether a row predicate keeps one of the node's rows: one statement reading at most
        one of those rows."""
        where = predicate.generate_predicate(self)
        source = self._dialect.generate_subselect_expression(self._rows_read_by(input_node, where))
        first = (
            "SELECT * FROM " + source + " " + where + " "
            + self._dialect.generate_limit_offset_clause(1, 0)
        )
        return self.finds_a_row(first)

    def holds_missing_values(self, input_node, columns):
        """Whether a row of the node holds a missing value in one of `columns`: one statement
        reading up to the first such row, unless the answer for the table read is kept."""
        kept = self.kept_missing_values(input_node, columns)
        if kept is not None:
            return kept
        return self.has_rows_meeting(input_node, " OR ".join(f"{self.format_name(column)} IS NULL" for column in columns))

    def holds_present_values(self, input_node, column):
        """Whether a row of the node holds a value in `column`: one statement reading up to
        the first such row."""
        return self.has_rows_meeting(input_node, f"{self.format_name(column)} IS NOT NULL")

    def _rows_read_by(self, input_node, *reads):
        """The SQL of the node's rows for a question whose answer their order does not change
        (a count, a test, an aggregate): in any order (a followed table read where it is, a join
        unnumbered) unless one of `reads` (SQL, or column names) names the row labels or the
        order values, which only the numbered rows hold."""
        if not hasattr(input_node, "get_row_labels_column_names"):
            return input_node.generate_sql()
        bookkeeping = [input_node.get_order_column_name(), *input_node.get_row_labels_column_names()]
        quoted = [self.format_name(name) for name in bookkeeping if name]
        if any(name in bookkeeping or any(q in name for q in quoted) for name in reads):
            return input_node.generate_sql()
        return _rows_in_any_order(input_node)

    def has_rows_meeting(self, input_node, condition):
        """Whether a row of the node meets `condition` (SQL over its columns): one statement
        reading up to the first such row (in any order, where `condition` reads neither the
        row labels nor the order values)."""
        source = self._dialect.generate_subselect_expression(self._rows_read_by(input_node, condition))
        first = "SELECT * FROM " + source + " WHERE " + condition + " " + self._dialect.generate_limit_offset_clause(1, 0)
        return self.finds_a_row(first)

    def has_group_without_values(self, input_node, keys, columns, dropna, fewer_than=1):
        """Whether a group of the node's rows by the columns `keys` (all rows one group when
        there are none) holds fewer than `fewer_than` values (none, by default) in one of
        `columns`; the rows of a missing key are in no group when `dropna`: one grouping
        statement, its answer kept while the tables it reads are unchanged."""
        source = self._dialect.generate_subselect_expression(self._rows_read_by(input_node, *keys, *columns))
        quoted_keys = [self.format_name(key) for key in keys]
        where = " WHERE " + " AND ".join(f"{key} IS NOT NULL" for key in quoted_keys) if dropna and keys else ""
        grouping = " GROUP BY " + ", ".join(quoted_keys) if keys else ""
        having = " OR ".join(f"COUNT({self.format_name(column)}) < {int(fewer_than)}" for column in columns)
        groups = (
            f"SELECT 1 AS {self.format_name('MARLIX_ONE')} FROM {source}{where}{grouping} HAVING {having} "
            + self._dialect.generate_limit_offset_clause(1, 0)
        )
        # Over every row of a table, its own columns, the answer is the table's.
        return self.finds_a_row(groups, self.holds_every_row_as_read(input_node, [*keys, *columns]))

    def get_unique_values(self, input_node, column):
        sql = self._dialect.generate_get_unique_values(input_node.generate_sql(), column)
        values = first_column_of_rows(self.run_query_and_return_results(sql))
        dtype = dict(zip(input_node.get_column_names(), input_node.get_column_types())).get(column)
        if isinstance(dtype, pandas.DatetimeTZDtype):
            # The client hands zoned instants over in the session's zone; pandas shows them
            # (as labels, categories, objects) in the column's own.
            values = [in_zone(value, dtype.tz) for value in values]
        return values

    def has_repeated_values(self, input_node, column):
        """Whether two of the node's rows hold the same value in `column` (two missing
        values count as the same)."""
        return self.has_repeated_rows(input_node, [column])

    def has_repeated_rows(self, input_node, columns, present=None):
        """Whether two of the node's rows hold the same values in all of `columns` (two
        missing values count as the same), among the rows holding a value in the column
        `present` where it is given."""
        quoted = ", ".join(self.format_name(column) for column in columns)
        read = [*columns, *([] if present is None else [present])]
        source = self._dialect.generate_subselect_expression(self._rows_read_by(input_node, *read))
        where = f" WHERE {self.format_name(present)} IS NOT NULL" if present is not None else ""
        sql = (
            f"SELECT COUNT(*) FROM (SELECT {quoted} FROM {source}{where} GROUP BY {quoted} HAVING COUNT(*) > 1)"
            " AS MARLIX_REPEATS"
        )
        return first_column_of_rows(self.probe_rows(sql))[0] > 0

    def get_python_text_sizes(self, input_node, columns, missing_sizes):
        """For each text column of `columns`, the bytes Python holds its values in (a missing
        one in the bytes of `missing_sizes` for that column), summed over the node's rows, in
        one scan of them."""
        if not columns:
            return []
        sums = [
            f"SUM({self.generate_python_text_size(self.format_name(column), missing_size)})"
            for column, missing_size in zip(columns, missing_sizes, strict=True)
        ]
        source = self._dialect.generate_subselect_expression(self._rows_read_by(input_node, *columns))
        sql = f"SELECT {', '.join(sums)} FROM {source}"
        result = self.run_query_and_return_results(sql)
        row = list(result[0])
        return [0 if pandas.isna(size) else int(size) for size in row]

    def get_python_distinct_text_sizes(self, input_node, columns):
        """For each text column of `columns`, the bytes Python holds its distinct values in
        (missing ones left out), summed, in one statement."""
        if not columns:
            return []
        source = self._dialect.generate_subselect_expression(self._rows_read_by(input_node, *columns))
        sums = []
        for position, column in enumerate(columns):
            quoted = self.format_name(column)
            distinct = f"SELECT DISTINCT {quoted} FROM {source} WHERE {quoted} IS NOT NULL"
            sums.append(f"(SELECT SUM({self.generate_python_text_size(quoted)}) FROM ({distinct}) AS MARLIX_DISTINCT_{position})")
        result = self.run_query_and_return_results("SELECT " + ", ".join(sums))
        row = list(result[0])
        return [0 if pandas.isna(size) else int(size) for size in row]

    def get_min_and_max(self, input_node, column):
        """The smallest and the largest value of `column` (missing values skipped), in one
        scan of the node's rows."""
        quoted = self.format_name(column)
        sql = f"SELECT MIN({quoted}), MAX({quoted}) FROM ({self._rows_read_by(input_node, column)}) AS MARLIX_RANGE"
        result = self.run_query_and_return_results(sql)
        low, high = result[0]
        return (None if pandas.isna(low) else low), (None if pandas.isna(high) else high)

    def get_datetime_text_shape(self, input_node, column):
        """(whether every datetime of `column` falls on midnight, the digits of a second its
        text needs), from one scan of the node's rows."""
        sql = self._dialect.generate_datetime_text_shape_query(self._rows_read_by(input_node, column), column)
        result = self.run_query_and_return_results(sql)
        dates_only, digits = result[0]
        return bool(dates_only), int(digits)
