"""Reshaping, cleaning and element-wise functions of the lazy frame."""

import numpy as np
import pandas
from pandas.api.types import is_list_like

from marlix.core.common import (
    APPLY_FUNCTION,
    LISTS_DTYPE,
    kind_of_lists,
    __MARLIX_REDUCED_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    __MARLIX_STORED_PROC_ROW_LABEL_COLUMN_NAME__,
    missing_shown_as_held,
    typed_objects_dtype,
)
from marlix.core.dataframe.unbuilt import not_built
from marlix.core.dataframequerytreehelper import (
    copy_index_with_qt_df_having_same_column_names,
    generate_new_db_column_name,
    get_renamed_query_tree_with_df_column_names,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping


def _first_value_is_list_like(values):
    # The first value by position: the sample's row labels need not start at 0.
    return len(values) > 0 and is_list_like(values.iloc[0])


def _refuse(what):
    raise make_exception(
        NotImplementedError, MarlixError.APPLY_OPTION_NOT_IMPLEMENTED, f"apply() {what} is not supported yet"
    )


def _database_names_of(labels):
    """Names for the database columns of a function's result: the labels where they are
    distinct texts, else names by position."""
    if all(isinstance(label, str) for label in labels) and len(set(labels)) == len(labels):
        return list(labels)
    return [f"_MARLIX_APPLY_COLUMN_{i}_" for i in range(len(labels))]


def _labels_of(names, label_of):
    labels = [label_of.get(name, name) for name in names]
    # A list of tuples would be read as one label of several levels.
    return pandas.Index(labels, tupleize_cols=False) if labels else pandas.Index([])


def _typed(column):
    """A result column's dtype; for a column of bytes, decimals or dates, tagged as such (the
    database stores them in types of their own, which the fetch hands back as these objects)."""
    if column.dtype == np.dtype("O"):
        # Missing values show as the function gave them: pandas' map makes NaN of a value it
        # finds no key for.
        return typed_objects_dtype(column) or missing_shown_as_held(column.dtype, column)
    return column.dtype


def _output_columns(output_meta):
    """The result's column labels, their dtypes, and the types the database side declares for
    them: a column of objects that holds lists is declared by the `list` marker, and is a column
    of lists to the plan (of texts where the result's lists hold only texts), whose fetch reads
    its values back as lists."""
    if isinstance(output_meta, pandas.DataFrame):
        columns = output_meta.columns.tolist()
        dtypes = [_typed(output_meta.iloc[:, i]) for i in range(output_meta.shape[1])]
        db_types = list(output_meta.dtypes)
        for i, dtype in enumerate(db_types):
            if dtype == np.dtype("O") and _first_value_is_list_like(output_meta.iloc[:, i]):
                db_types[i] = list
                dtypes[i] = kind_of_lists(output_meta.iloc[:, i]) or LISTS_DTYPE
        return columns, dtypes, db_types
    if isinstance(output_meta, pandas.Series):
        if _first_value_is_list_like(output_meta):
            return [__MARLIX_REDUCED_COLUMN_NAME__], [kind_of_lists(output_meta) or LISTS_DTYPE], [list]
        return [__MARLIX_REDUCED_COLUMN_NAME__], [_typed(output_meta)], [output_meta.dtype]
    raise make_exception(
        TypeError,
        MarlixError.APPLY_SAMPLE_RESULT_NOT_FRAME_OR_SERIES,
        f"Internal error: a user function's sample result is a {type(output_meta).__name__}, not a pandas"
        + " DataFrame or Series",
    )


class ReshapingMixin:
    pivot = not_built("pivot")
    idx_minmax = not_built("idx_minmax")
    pandas_mask = not_built("pandas_mask")
    # No table of string functions stands behind `str_func` (string functions go
    # through `map`), so it refuses for good.
    str_func = not_built("str_func")
    cumulative_func = not_built("cumulative_func")
    compare = not_built("compare")
    pct_change = not_built("pct_change")
    diff = not_built("diff")

    def melt(self, id_labels, value_labels, var_name, value_name, var_dtype, value_dtype, row_major=False, dropna=False):
        """The columns `id_labels` kept, and each column of `value_labels` turned into rows: a
        column `var_name` holding its label and one `value_name` holding its value. Rows come
        column by column (or, `row_major`, row by row); positional row labels; with `dropna`
        the rows whose value is missing are left out."""
        conn = self._query_tree._conn
        kept = [self.get_db_column_name(label) for label in id_labels]
        var_db_name = generate_new_db_column_name(kept, str(var_name), conn)
        value_db_name = generate_new_db_column_name(kept + [var_db_name], str(value_name), conn)
        tree = self._query_tree.add_melt(
            kept,
            [self.get_db_column_name(label) for label in value_labels],
            list(value_labels),
            var_db_name,
            value_db_name,
            var_dtype,
            value_dtype,
            row_major,
            dropna,
        )
        labels = pandas.Index([*id_labels, var_name, value_name], tupleize_cols=False)
        return self.__constructor__(
            tree,
            new_column_labels=labels,
            new_row_labels=None,
            new_dtypes=pandas.Series(tree.get_column_types(), index=labels, dtype=object),
        )

    def get_dummies(
        self, column, values, label_prefix, prefix_sep, values_as_labels=False, missing_label=np.nan, labels_dtype=None
    ):
        """`column` replaced by one boolean column per value of `values` (None for the missing
        value), labelled prefix, separator and value (or, `values_as_labels`, by the value
        itself, in an index of `labels_dtype`), after the other columns; the missing value is
        labelled by `missing_label`."""
        database_column = self.get_db_column_name(column)
        # A prefix no column's name starts with, so that no two columns are named alike.
        taken = list(self._query_tree.get_column_names())
        number = 0
        while any(name.startswith(f"_MARLIX_DUMMY_{number}_") for name in taken):
            number += 1
        database_prefix = f"_MARLIX_DUMMY_{number}"
        # Named by position: a value's text may be too long for a database name.
        tree = self._query_tree.add_get_dummies(
            database_column,
            list(values),
            database_prefix,
            "_",
            [f"{database_prefix}_{position}" for position in range(len(values))],
        )
        kept = [label for label in self.columns if label != column]
        if values_as_labels:
            dummies = pandas.Index(
                [missing_label if value is None else value for value in values], dtype=labels_dtype, tupleize_cols=False
            )
            labels = pandas.Index(kept, dtype=object).append(dummies) if kept else dummies
        else:
            dummies = [f"{label_prefix}{prefix_sep}{missing_label if value is None else value}" for value in values]
            labels = pandas.Index(kept + dummies, tupleize_cols=False)
        if len(labels) == 0:
            # pandas' frame of no columns left is labelled by an empty range.
            labels = pandas.RangeIndex(0)
        return self.__constructor__(
            tree,
            new_column_labels=labels,
            new_row_labels=self._row_labels_cache,
            new_dtypes=pandas.Series(tree.get_column_types(), index=labels, dtype=object),
            new_row_positions=self._row_positions_cache,
        )

    def apply(self, func, axis, raw, result_type, output_meta, apply_type, na_action, func_args, func_kwargs):
        """A user function applied in or next to the database. `output_meta` is the function's
        result on a sample of the rows, computed by the caller: it gives the result's columns
        and dtypes; where None the function runs here, once over every row (by rows or cells)
        or once for each column, and its result is what the plan reads. By rows (`axis` 1) the result keeps this frame's rows and labels; column by
        column it brings row labels of its own."""
        self.refuse_unless_applicable(axis)
        if not isinstance(self.index, DBMSIndex):
            # The function sees each row's label (`row.name`), and a column's result of the
            # input's rows keeps them: labels known by position only (positions, or the labels
            # a selection kept) are written into a column first; the plan's own label column
            # may hold a table's row addresses.
            name = self.index.name
            labelled = self.from_labels(False)
            labelled = labelled.to_labels([labelled.columns[0]])
            labelled.index.name = name
            return labelled.apply(
                func, axis, raw, result_type, output_meta, apply_type, na_action, func_args, func_kwargs
            )
        input_tree = get_renamed_query_tree_with_df_column_names(self) if axis == 1 else self._column_wise_input()
        run = None
        if output_meta is None and axis != 1:
            # Column by column the function runs here, once for each column, as in pandas: its
            # result types the frame and is what the plan reads.
            row_labels = (self.index.name, getattr(self.index, "dtype", None))
            run = output_meta = input_tree.run_column_wise_function(func, self.columns, row_labels)
        elif output_meta is None:
            # By rows or cells the function runs here, once over every row: its result types
            # the frame and is what the plan reads.
            run = input_tree.run_user_function(func, apply_type, na_action, func_args, func_kwargs)
            output_meta = run[0]
        output_labels, output_columns_dtypes, db_output_column_types = _output_columns(output_meta)
        if any(kind is list for kind in db_output_column_types) and not self._query_tree.get_conn().holds_list_values:
            _refuse("with a result of lists on a database that holds no lists")
        # The function's result columns are matched by position, so the database may name them
        # apart from their labels, which can be any values.
        output_columns = _database_names_of(output_labels)
        label_of = dict(zip(output_columns, output_labels))
        row_labels = self.index
        if axis == 1 and isinstance(row_labels, DBMSIndex):
            if len(row_labels.names) > 1:
                row_labels_dtypes = list(row_labels.dtypes)
            else:
                row_labels_dtypes = [row_labels.dtype]
        elif axis == 1 and isinstance(row_labels, DBMSPositionMapping):
            row_labels_dtypes = [row_labels.type]
        else:
            row_labels_dtypes = [output_meta.index.dtype]
        new_query_tree = input_tree.add_apply(
            func,
            output_columns,
            output_columns_dtypes,
            db_output_column_types,
            axis,
            result_type,
            row_labels_dtypes,
            apply_type,
            na_action,
            func_args,
            func_kwargs,
            run,
        )
        if axis == 1:
            new_column_labels = _labels_of(new_query_tree.get_column_names(), label_of)
            if apply_type == APPLY_FUNCTION.ELEMENT_WISE and not len(new_column_labels):
                # Each cell's result keeps its column: no columns keep the levels and names
                # of the labels, as pandas keeps them on an empty MultiIndex.
                new_column_labels = self.columns
            return self.__constructor__(
                new_query_tree,
                new_column_labels=new_column_labels,
                new_row_labels=copy_index_with_qt_df_having_same_column_names(self),
                new_dtypes=new_query_tree.get_column_types(),
                # The function's result numbers its rows afresh: the input's order values of
                # a selection no longer place them.
                new_row_positions=None,
            )
        new_row_labels = DBMSIndex(
            [__MARLIX_STORED_PROC_ROW_LABEL_COLUMN_NAME__],
            new_query_tree.get_root().get_row_labels_column_types(),
            None,
        )
        ret_df = self.__constructor__(
            new_query_tree,
            new_column_labels=_labels_of(new_query_tree.get_column_names(), label_of),
            new_row_labels=new_row_labels,
            new_dtypes=new_query_tree.get_column_types(),
            new_row_positions=None,
        )
        # The result's row labels carry the name pandas gives them: the input's index name for
        # a result of the input's rows, else none.
        ret_df.index.name = output_meta.index.name
        return ret_df

    def refuse_unless_applicable(self, axis):
        """Refuses, before anything runs, a frame that a user function cannot be given: the
        function sees the columns under their labels, which name database columns, and a
        column-wise function sees one level of row labels."""
        labels = list(self.columns)
        # An empty text names no database column.
        if not all(isinstance(label, str) and label for label in labels) or len(set(labels)) != len(labels):
            _refuse("of columns whose labels are not distinct non-empty texts")
        if axis != 1 and isinstance(self.index, DBMSIndex) and self.index.nlevels > 1:
            _refuse("column by column over several levels of row labels")

    def _column_wise_input(self):
        """The plan a column-wise function reads: the data columns named by their labels, and
        the row labels, when held in the database, in the one column that the connection
        gives the function as its row labels."""
        tree = self._query_tree
        mapping = self.get_db_to_df_map()
        renames = {name: mapping.get_df_name_from_db_name(name) for name in tree.get_column_names()}
        (label_column,) = tree.get_row_labels_column_names()
        renames[label_column] = __MARLIX_ROW_LABELS_COLUMN_NAME__
        return tree.add_column_rename(renames)

    def _replace_all(self, value):
        """Every cell set to `value`; labels, row labels and positions kept, every dtype the
        one pandas gives a series made from `value`."""
        new_query_tree = self._query_tree.add_replace_all(value)
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=self._row_labels_cache,
            new_dtypes=pandas.Series(new_query_tree.get_column_types(), index=self.columns),
            new_row_positions=self._row_positions_cache,
        )

    def pushdown_df_names_to_query_tree(self):
        """The same frame over a plan whose columns (and database-held row-label columns)
        are named by their frame labels, so that SQL over the plan can use the labels."""
        new_tree = get_renamed_query_tree_with_df_column_names(self)
        return self.__constructor__(
            new_tree,
            new_column_labels=self.columns,
            new_row_labels=copy_index_with_qt_df_having_same_column_names(self),
            new_dtypes=self.dtypes,
            new_row_positions=self._row_positions_cache,
        )

    # --- missing values and replacement --------------------------------------------------

    def _by_database_name(self, by_position):
        """A mapping by column position turned into one by the plan's column names."""
        names = self._query_tree.get_column_names()
        return {names[position]: value for position, value in by_position.items()}

    def _same_labels_with(self, new_query_tree, new_dtypes):
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=self._row_labels_cache,
            new_dtypes=pandas.Series(list(new_dtypes), index=self.columns, dtype=object),
            new_row_positions=self._row_positions_cache,
        )

    def dropna(self, axis, how, thresh, subset):
        """pandas' dropna: rows (axis 0) with too few values present among the columns of
        `subset` (positions; every column when None) leave, each kept row keeping its label;
        or columns with too few values present among the rows whose labels are in
        `subset` (all rows when None) leave."""
        if axis == 0:
            frame, new_row_labels = self._labels_of_kept_rows()
            names = frame._query_tree.get_column_names()
            database_subset = None if subset is None else [names[position] for position in subset]
            return self.__constructor__(
                frame._query_tree.add_dropna(0, how, thresh, database_subset, None),
                new_column_labels=frame.columns,
                new_row_labels=new_row_labels,
                new_dtypes=frame.dtypes,
                new_row_positions=None,
            )
        index_column = None
        if subset is not None:
            row_labels = self.index
            if isinstance(row_labels, DBMSIndex) and len(row_labels.column_names) == 1:
                index_column = row_labels.column_names[0]
            elif isinstance(row_labels, DBMSPositionMapping) and self._with_order_numbers_as_labels() is self:
                index_column = self._query_tree.get_root().get_order_column_name()
            else:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.MISSING_VALUES_OPTION_NOT_IMPLEMENTED,
                    "dropna over columns with a subset of these row labels is not implemented yet",
                )
        kept = set(self._query_tree.columns_kept_by_dropna(how, thresh, subset, index_column))
        names = self._query_tree.get_column_names()
        return self.mask(col_positions=[position for position, name in enumerate(names) if name in kept])

    def fillna(self, value, method, limit, group_cols, columns_to_upcast_to_object, new_dtypes=None, dropna=False):
        """pandas' fillna by value or from the neighbouring rows. `value` maps column
        positions to their fill values; `columns_to_upcast_to_object` lists the positions
        whose values become of several kinds; `new_dtypes` are the result's dtypes (the
        input's when None). Labels, rows and row labels stay. With `group_cols` (column
        positions) the fill works within the groups of equal values of those columns, and
        with `dropna` the rows with a missing one of them are in no group: their other
        values are missing."""
        names = self._query_tree.get_column_names()
        dtypes = list(self.dtypes) if new_dtypes is None else list(new_dtypes)
        new_query_tree = self._query_tree.add_fillna(
            None if value is None else self._by_database_name(value),
            method,
            limit,
            list(names),
            dtypes,
            [names[position] for position in group_cols or []],
            [names[position] for position in columns_to_upcast_to_object or []],
            missing_key_rows_missing=dropna,
        )
        return self._same_labels_with(new_query_tree, dtypes)

    def conditional_values(
        self, kept, conditions, replacements, keep_where_true, new_dtypes, source_tree, marked=(), magnitude_of=None
    ):
        """where (`keep_where_true`) and mask: each column (by position) keeps its value (the
        SQL of `kept`) or takes its replacement by its condition; all three are SQL over the
        rows of `source_tree`, this frame's plan or one under it with the same rows. The rows
        where the columns at the positions `marked` take a missing replacement are marked.
        `magnitude_of`, where given, bounds the magnitude of a column's values by its name."""
        names = self._query_tree.get_column_names()
        new_query_tree = source_tree.add_conditional_values(
            names, kept, conditions, replacements, keep_where_true, list(new_dtypes), marked, magnitude_of
        )
        return self._same_labels_with(new_query_tree, new_dtypes)

    def replace_values(self, to_replace, values, new_dtypes, regex=False):
        """replace: the columns (by position) of `to_replace` with each value equal to an item
        of their list replaced by the item at the same place in their list of `values`; with
        `regex`, every match of each pattern of the list replaced in turn."""
        new_query_tree = self._query_tree.add_replace_values(
            list(self._query_tree.get_column_names()),
            self._by_database_name(to_replace),
            self._by_database_name(values),
            list(new_dtypes),
            regex,
        )
        return self._same_labels_with(new_query_tree, new_dtypes)

    def replace_from_neighbours(self, to_replace, method, limit):
        """replace by a fill method: the values of the columns (by position) of `to_replace`
        that equal an item of their list take the nearest other value before them ("ffill")
        or after them ("bfill")."""
        new_query_tree = self._query_tree.add_replace_from_neighbours(method, limit, self._by_database_name(to_replace))
        return self._same_labels_with(new_query_tree, self.dtypes)
