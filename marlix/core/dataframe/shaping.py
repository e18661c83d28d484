"""Derived columns, row filters and projections of the lazy frame: each adds one node to the
plan and returns a new frame over it."""

import numpy as np
import pandas
from pandas.api.types import is_number, is_scalar
from pandas.core.arrays.masked import BaseMaskedDtype

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__, holds_numbers_as_objects
from marlix.core.dataframequerytreehelper import (
    generate_new_db_column_name,
    labels_with_one_more,
    replace_dtype_column_names,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping
from marlix.core.index.database_checks import labels_of_one_level


class ShapingMixin:
    def derived_column(self, column, new_column_name, column_expression=None, made_missing=None):
        """This frame with one more column, last: the one column of `column`, a frame
        computed over the same rows as this one (by `column_expression` over this frame's
        columns, where given). `made_missing`, where given, is the new column's marks of the
        NULLs its expression makes, (SQL over this frame's columns, values), see
        `QueryTreeNode.made_missing_rows`: the column is then computed beside this frame's
        columns, which carries the marks."""
        query_tree = self._query_tree
        database_name = self._new_database_names([new_column_name])[0]
        if made_missing is None:
            new_query_tree = query_tree.add_derived_column(column._query_tree, database_name, column_expression)
        else:
            dtype = column._query_tree.get_root().get_column_types()[0]
            marks = [(marker, {database_name: values}) for marker, values in made_missing]
            new_query_tree = query_tree.add_marked_column(database_name, column_expression, dtype, marks)
        new_labels = labels_with_one_more(self.columns, new_column_name)
        new_dtypes = replace_dtype_column_names(new_query_tree.get_root().get_column_types(), new_labels)
        return self.__constructor__(
            new_query_tree,
            new_column_labels=new_labels,
            new_row_labels=self.index,
            new_dtypes=new_dtypes,
            new_row_positions=self._row_positions_cache,
            # The pairing of labels and names is this frame's and the new column's: paired
            # afresh, a frame that gains its columns one by one would pair each again per step.
            # The new label is as the labels hold it (beside labels of several levels, a label
            # that is not a tuple takes empty texts for the other levels).
            column_name_mappings=self._db_df_column_name_mappings.with_one_more(new_labels[-1], database_name),
        )

    def _new_database_names(self, labels):
        """A database name for a new column of each label: the connection's form of the
        label, taken by no data column, no bookkeeping column and no other new column."""
        query_tree = self._query_tree
        root = query_tree.get_root()
        taken = list(query_tree.get_column_names()) + list(root.get_row_labels_column_names())
        taken.append(root.get_order_column_name())
        names = []
        for label in labels:
            names.append(generate_new_db_column_name(taken, label, query_tree._conn))
            taken.append(names[-1])
        return names

    def filter_rows(self, condition):
        """The rows for which `condition`, a row condition over labels (column labels or row
        label names), holds; each kept row keeps its label."""
        frame, new_row_labels = self._labels_of_kept_rows()
        row_labels = frame.index
        index_mapper = row_labels.get_db_to_df_map() if isinstance(row_labels, DBMSIndex) else None
        predicate = condition.update_column_names(frame.get_db_to_df_map(), index_mapper)
        return self.__constructor__(
            frame._query_tree.add_filter(predicate),
            new_column_labels=frame.columns,
            new_row_labels=new_row_labels,
            new_dtypes=frame._column_types_cache,
            new_row_positions=None,
        )

    def project(self, axis, columns_selection, project_column_names, project_column_types):
        """The frame's rows with columns given as SQL select text (or a list of select items)
        under the given database names and dtypes; without names, the names the database
        reports for the selection become the labels."""
        if axis != 1:
            raise make_exception(
                AssertionError,
                MarlixError.DATAFRAME_PROJECT_AXIS_NOT_1,
                "Projection can only happen when axis=1",
            )
        if not isinstance(columns_selection, str):
            columns_selection = ", ".join(str(item) for item in columns_selection)
        new_query_tree = self._query_tree.add_project(columns_selection, project_column_names, project_column_types)
        root = new_query_tree.get_root()
        if project_column_names is None:
            new_labels = pandas.Index(root.get_column_names())
        else:
            new_labels = self.columns
        return self.__constructor__(
            new_query_tree,
            new_column_labels=new_labels,
            new_row_labels=self._row_labels_cache,
            new_dtypes=list(root.get_column_types()),
            new_row_positions=self._row_positions_cache,
        )

    def drop_row_labels(self, labels, errors="raise"):
        """The frame without the rows whose label is one of `labels`: one row filter on the
        label column, the labels written as literals of their own type by the dialect. A
        label the frame lacks raises pandas' KeyError unless `errors` is "ignore"."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        row_labels = self.index
        if isinstance(row_labels, DBMSPositionMapping):
            # Positional labels are known in memory; the kept rows' labels are their order
            # numbers from here on, so the labels are left out by order number.
            known = row_labels._to_pandas()
            found = pandas.Index(labels, dtype=object).isin(known)
            column_name = None
            given = labels
        else:
            _refuse_several_levels(row_labels)
            labels = labels_of_one_level(row_labels, labels)
            given = labels
            labels = _labels_of_dtype(labels, row_labels._marlix_dtypes_list()[0])
            column_name = row_labels.get_index_database_column_names()[0]
            found = self._database_labels_found(column_name, labels, row_labels)
        if not found.all() and errors != "ignore":
            missing = [label for label, is_found in zip(given, found) if not is_found]
            raise make_exception(
                KeyError, MarlixError.QUERY_COMPILER_GETITEM_KEY_ERROR, f"{missing} not found in axis"
            )
        present = [label for label, is_found in zip(labels, found) if is_found]
        if not present:
            return self.copy()
        frame, new_row_labels = self._labels_of_kept_rows()
        if column_name is None:
            # The column that holds the kept rows' labels: their order numbers, or the labels
            # themselves where they are not the order numbers.
            column_name = new_row_labels.column_names[0]
        # The condition names the database column already; it is not renamed by label.
        condition = RowWiseFilterPredicates.RowValueNotEquals(column_name, present)
        return self.__constructor__(
            frame._query_tree.add_filter(condition),
            new_column_labels=frame.columns,
            new_row_labels=new_row_labels,
            new_dtypes=frame._column_types_cache,
            new_row_positions=None,
        )

    def _database_labels_found(self, column_name, labels, row_labels):
        """Which of `labels` the row-label column `column_name` holds: one query over the
        rows holding any of them (and one whether a label is missing, when a missing label
        is asked for)."""
        missing = [label is not _NOT_A_LABEL and is_scalar(label) and pandas.isna(label) for label in labels]
        candidates = [label for label, is_missing in zip(labels, missing) if label is not _NOT_A_LABEL and not is_missing]
        found_values = []
        if candidates:
            tree = self._query_tree.add_mask_in_key_order(
                column_names_for_filter=[column_name],
                row_positions=list(dict.fromkeys(candidates)),
                col_positions=[],
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            )
            found_values = tree.get_unique_values(column_name)
        found_index = pandas.Index(found_values, dtype=object)
        has_missing = any(missing) and bool(row_labels.hasnans)
        return np.array(
            [
                has_missing if is_missing else (label is not _NOT_A_LABEL and label in found_index)
                for label, is_missing in zip(labels, missing)
            ],
            dtype=bool,
        )

    # --- reindexing ---------------------------------------------------------------------

    def reindex_columns(self, column_names):
        """Exactly the columns labelled in `column_names`, in that order: a label the frame
        has keeps its column and dtype, any other is a column of missing values (float64)."""
        labels = pandas.Index(column_names, tupleize_cols=False)
        own = self.columns
        if not isinstance(column_names, pandas.Index):
            # pandas names the labels by an Index's own names, or by this frame's for a list.
            labels = labels.set_names(own.names)
        if not own.is_unique and not labels.equals(own):
            raise _duplicate_labels_error()
        dtypes = self.dtypes
        query_tree = self._query_tree
        current = list(query_tree.get_column_names())
        # A new label gets a name of its own: it may be no text, or the name of another column.
        new_names = iter(self._new_database_names([label for label in labels if label not in own]))
        database_names = [self.get_db_column_name(label) if label in own else next(new_names) for label in labels]
        new_dtypes = [dtypes[label] if label in own else np.dtype("float64") for label in labels]
        if len(set(database_names)) < len(database_names):
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_MASK_REPEATED_COLUMN_NOT_IMPLEMENTED,
                "Selecting the same column more than once is not implemented yet",
            )
        return self.__constructor__(
            query_tree.add_null_columns(current, database_names, new_dtypes),
            new_column_labels=labels,
            new_row_labels=self._row_labels_cache,
            new_dtypes=new_dtypes,
            new_row_positions=self._row_positions_cache,
        )

    def reindex_row_labels(self, labels):
        """One row per label of `labels`, in that order: the frame's row with that label, or
        a row of missing values for a label the frame lacks. The row labels are `labels`."""
        given_names = labels.names if isinstance(labels, pandas.Index) else None
        labels = list(labels)
        target = pandas.Index(labels, tupleize_cols=False)
        if not labels:
            return self.mask(row_positions=[])
        row_labels = self.index
        if isinstance(row_labels, DBMSPositionMapping):
            known = row_labels._to_pandas()
            keys = [label if is_number(label) and not isinstance(label, bool) else _NOT_A_LABEL for label in labels]
            found = np.array([key is not _NOT_A_LABEL for key in keys], dtype=bool) & target.isin(known)
            column_name = None
        else:
            _refuse_several_levels(row_labels)
            column_name = row_labels.get_index_database_column_names()[0]
            if self._query_tree._conn.has_repeated_values(self._query_tree.get_root(), column_name):
                raise _duplicate_labels_error()
            _check_castable_to(row_labels._marlix_dtypes_list()[0], target)
            keys = _labels_of_dtype(labels, row_labels._marlix_dtypes_list()[0])
            found = self._database_labels_found(column_name, keys, row_labels)
        if any(key is _NOT_A_LABEL for key in keys):
            raise make_exception(
                NotImplementedError,
                MarlixError.REINDEX_LABEL_KIND_NOT_IMPLEMENTED,
                "reindex() with labels of another kind than the row labels is not implemented yet",
            )
        frame, kept_labels = self._labels_of_kept_rows()
        if column_name is None:
            column_name = kept_labels.column_names[0]
        # Rows of missing values only where a label is absent; they change the dtypes.
        new_query_tree = frame._query_tree.add_mask_in_key_order(
            column_names_for_filter=[column_name],
            row_positions=keys,
            col_positions=None,
            order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            key_row_labels=labels,
            keep_absent_keys=not found.all(),
        )
        dtypes = replace_dtype_column_names(new_query_tree.get_root().get_column_types(), frame.columns)
        if isinstance(target, pandas.DatetimeIndex):
            # Datetime labels keep their frequency, as pandas' result takes the target's.
            new_row_labels = DBMSDateTimeIndex(
                [__MARLIX_ROW_LABELS_COLUMN_NAME__], [target.dtype], len(labels), target.freq, frame.get_db_to_df_map()
            )
        else:
            new_row_labels = DBMSIndex(
                [__MARLIX_ROW_LABELS_COLUMN_NAME__], [target.dtype], len(labels), frame.get_db_to_df_map()
            )
        # pandas names the labels by an Index's own names, or by this frame's for a list.
        names = row_labels.names if given_names is None else given_names
        if any(name is not None for name in names):
            new_row_labels.names = list(names)
        return self.__constructor__(
            new_query_tree,
            new_column_labels=frame.columns,
            new_row_labels=new_row_labels,
            new_dtypes=dtypes,
            new_row_positions=DBMSPositionMapping(pandas.RangeIndex(len(labels))),
        )

    def reindex_rows(self, row_labels):
        """The rows of another lazy frame's row labels `row_labels`, in their order, each with
        this frame's row of the same label (missing values where it has none): a left join
        of those labels with this frame, no label fetched."""
        owner = getattr(row_labels, "_dataframe", None)
        if isinstance(row_labels, DBMSPositionMapping) and (owner is None or not row_labels.is_counted_later()):
            # Labels held in memory are a list of labels.
            return self.reindex_row_labels(row_labels._to_pandas())
        if owner is None or len(owner.columns) == 0:
            raise make_exception(
                NotImplementedError,
                MarlixError.REINDEX_AXIS_0_ONLY_SUPPORTS_DBMS_INDEX,
                "Cannot reindex on axis=0 with anything other than modin.pandas indexes",
            )
        own_labels = self.index
        if isinstance(own_labels, DBMSIndex):
            _refuse_several_levels(own_labels)
            root = self._query_tree.get_root()
            if root._conn.has_repeated_values(root, own_labels.get_index_database_column_names()[0]):
                raise _duplicate_labels_error()
        # The labels' frame keeps one column, for the join to have a side; it goes again after.
        joined = owner.mask(col_positions=[0]).concat(1, [self], how="left")
        result = joined.mask(col_positions=list(range(1, len(self.columns) + 1)))
        kept = result.index
        if isinstance(row_labels, DBMSDateTimeIndex) and type(kept) is DBMSIndex and len(kept.column_names) == 1:
            # The labels are the target's: datetimes of its frequency.
            labels = DBMSDateTimeIndex(
                list(kept.column_names), kept._marlix_dtypes_list(), kept.length, row_labels.freq, kept._column_name_mappings
            )
            labels.names = list(kept.names)
            result = result.index_to_labels([labels])
        return result


def _refuse_several_levels(row_labels):
    if len(row_labels.column_names) > 1:
        raise make_exception(
            NotImplementedError,
            MarlixError.GENERIC_SQL_IN_FILTER_ON_MULTIPLE_COLUMNS_NOT_SUPPORTED,
            "Marlix Internal Error: cannot filter with a condition on multiple columns yet",
        )


def _check_castable_to(dtype, target):
    """pandas casts the labels looked up in an index of its nullable unsigned integers to
    that dtype, and fails where one does not fit: asked of an empty index of `dtype`."""
    if not isinstance(dtype, BaseMaskedDtype):
        return
    try:
        pandas.Index(pandas.array([], dtype=dtype)).get_indexer(target)
    except TypeError as error:
        raise make_exception(TypeError, MarlixError.REINDEX_LABELS_NOT_CASTABLE, str(error)) from None


def _duplicate_labels_error():
    return make_exception(
        ValueError, MarlixError.REINDEX_DUPLICATE_LABELS, "cannot reindex on an axis with duplicate labels"
    )


# Stands for a label that cannot be one of the column's values (another kind of value).
_NOT_A_LABEL = object()


def _holds_text(dtype):
    """Whether labels of `dtype` are texts: objects tagged with no other kind of value."""
    metadata = getattr(dtype, "metadata", None) or {}
    return dtype.kind == "O" and "values" not in metadata and not holds_numbers_as_objects(dtype)


def _labels_of_dtype(labels, dtype):
    """The labels as values of the label column's kind; a label of another kind cannot be
    held by the column and becomes `_NOT_A_LABEL`."""
    result = []
    for label in labels:
        if dtype.kind == "M":
            try:
                label = pandas.Timestamp(label)
            except (TypeError, ValueError):
                label = _NOT_A_LABEL
        elif dtype.kind in "iufb":
            if isinstance(label, str) or not (is_number(label) or label is None):
                label = _NOT_A_LABEL
        elif dtype.kind in "OSU" and not (isinstance(label, str) or label is None or is_number(label)):
            label = _NOT_A_LABEL
        elif _holds_text(dtype) and not (isinstance(label, str) or (is_scalar(label) and pandas.isna(label))):
            # No text equals a number or a truth value, and the database holds one kind in a
            # column: a label of another kind is never found.
            label = _NOT_A_LABEL
        result.append(label)
    return result
