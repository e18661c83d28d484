"""Pairing of dataframe labels with database column names, and the schema helpers that
work out column labels without asking the database.

A lazy frame shows its columns under dataframe labels (any hashable pandas label: text,
numbers, tuples, None) but keeps them in the database under generated text names. The
helpers here translate between the two, make fresh database names, recover labels
after aggregations, and let pandas itself decide the labels of joins and as-of merges.
"""

import warnings
from collections import OrderedDict
from enum import Enum

import numpy as np
import pandas
from pandas.api.types import is_dict_like, is_list_like, is_number

from marlix.core.error_codes import MarlixError, make_exception

# PostgreSQL silently truncates identifiers to 63 bytes (NAMEDATALEN - 1), the tightest
# limit of the supported databases; two longer names sharing their first 63 bytes would
# become one column there.
_MAX_IDENTIFIER_BYTES = 63


class DFCaseFold(Enum):
    """How a database folds identifiers; only UPPER and LOWER fold."""

    NO_FOLD = 1
    UPPER = 2
    LOWER = 3


class _NaNKey:
    """Stands for every NaN label in a dictionary key: NaN is never equal to itself, yet
    pandas finds a NaN column by a NaN label."""

    __slots__ = ()

    def __repr__(self):
        return "NaN"


_NAN_KEY = _NaNKey()
_MISSING = object()


def plain_label_key(label):
    """`label` as a dictionary key that finds it as pandas finds labels (a NaN by any NaN)."""
    # NaN equals no NaN but pandas finds a label by it, inside a tuple of levels too.
    if isinstance(label, (float, np.floating)) and label != label:
        return _NAN_KEY
    if isinstance(label, tuple):
        return tuple(plain_label_key(part) for part in label)
    return label


def _fold_label(label, fold):
    # Only text has a letter case; numbers, tuples and None keep their identity.
    if isinstance(label, str):
        if fold is DFCaseFold.LOWER:
            return label.lower()
        if fold is DFCaseFold.UPPER:
            return label.upper()
    return label


class DBDFColumnNameMapping:
    """The two-way pairing of one frame's dataframe labels and database column names.

    Built once and never changed. A name or label without a pairing translates as itself
    (a number through its text form). Repeated labels keep every pairing, in position
    order, so that each of the columns stays reachable.
    """

    def __init__(self, df_column_names, db_column_names, case_insensitive=False, df_case_fold=DFCaseFold.UPPER):
        self._db_column_names = db_column_names
        self._df_column_names = df_column_names
        self._case_insensitive = case_insensitive
        self._df_case_fold = df_case_fold
        self._db_to_df = {}
        self._df_to_db = {}
        # Every database name of a label, in position order; `_df_to_db` holds the first.
        self._df_to_db_all = {}
        # The labels met so far, in lower case and as the frame folds them: a label added later
        # is checked against them.
        self._lower_seen, self._folded_seen = {}, {}
        for df_col_name, db_col_name in zip(df_column_names, db_column_names):
            self._pair(df_col_name, db_col_name)

    def _pair(self, df_col_name, db_col_name):
        """Pairs one more column, after those paired so far."""
        fold = self._df_case_fold
        if isinstance(df_col_name, str):
            if self._case_insensitive:
                self._refuse_case_collision(self._lower_seen, df_col_name.lower(), df_col_name)
            if fold is DFCaseFold.LOWER or fold is DFCaseFold.UPPER:
                self._refuse_case_collision(self._folded_seen, _fold_label(df_col_name, fold), df_col_name)
        db_col_name_key = self._key(db_col_name)
        df_col_name_key = self._key(df_col_name)
        self._db_to_df[db_col_name_key] = _fold_label(df_col_name, fold)
        names = self._df_to_db_all.get(df_col_name_key)
        if names is None:
            self._df_to_db[df_col_name_key] = db_col_name
            self._df_to_db_all[df_col_name_key] = [db_col_name]
        else:
            # A new list: the pairing this one was copied from keeps its own.
            self._df_to_db_all[df_col_name_key] = [*names, db_col_name]

    def with_one_more(self, df_col_name, db_col_name):
        """This pairing with one more column after its columns. Copied, not paired afresh: a
        frame that gains its columns one by one would pair every column again at each."""
        extended = object.__new__(type(self))
        extended.__dict__.update(self.__dict__)
        extended._db_column_names = [*self._db_column_names, db_col_name]
        extended._df_column_names = [*self._df_column_names, df_col_name]
        for name in ("_db_to_df", "_df_to_db", "_df_to_db_all", "_lower_seen", "_folded_seen"):
            setattr(extended, name, dict(getattr(self, name)))
        extended._pair(df_col_name, db_col_name)
        return extended

    @staticmethod
    def _refuse_case_collision(seen, folded, label):
        # Two labels that the database would see as one identifier would silently
        # become one column; refuse them instead.
        other = seen.setdefault(folded, label)
        if other != label:
            raise make_exception(
                NotImplementedError,
                MarlixError.COLUMN_LABELS_DIFFER_ONLY_IN_CASE,
                f"Column labels {other!r} and {label!r} differ only in letter case, which this database's "
                "identifiers cannot tell apart",
            )

    def _key(self, name):
        if self._case_insensitive and isinstance(name, str):
            return name.lower()
        return plain_label_key(name)

    def _find(self, table, col_name):
        """The key under which `table` pairs `col_name` (trying a number's text form
        too), or _MISSING and the value the lookup falls back to."""
        key = self._key(col_name)
        if key in table:
            return key, None
        if is_number(col_name):
            text = str(col_name)
            text_key = self._key(text)
            if text_key in table:
                return text_key, None
            return _MISSING, text
        return _MISSING, key if isinstance(col_name, str) else col_name

    def get_db_name_from_df_name(self, col_name):
        key, fallback = self._find(self._df_to_db, col_name)
        return fallback if key is _MISSING else self._df_to_db[key]

    def get_df_name_from_db_name(self, col_name):
        key, fallback = self._find(self._db_to_df, col_name)
        return fallback if key is _MISSING else self._db_to_df[key]

    def get_db_to_df_map(self):
        return self._db_to_df

    def get_database_names_from_dataframe_names(self, dataframe_columns):
        """One database name per label; a label that repeats takes its columns in
        position order, so the frame's own label list gives back its database names."""
        taken = {}
        result = []
        for label in dataframe_columns:
            key, fallback = self._find(self._df_to_db, label)
            if key is _MISSING:
                result.append(fallback)
                continue
            names = self._df_to_db_all[key]
            occurrence = taken.get(key, 0)
            taken[key] = occurrence + 1
            result.append(names[occurrence % len(names)])
        return result

    def _all_db_names_from_df_name(self, col_name):
        key, fallback = self._find(self._df_to_db, col_name)
        return [fallback] if key is _MISSING else self._df_to_db_all[key]

    def take_dataframe_columns(self, df_column_names):
        df_column_names = list(df_column_names)
        return type(self)(
            df_column_names=df_column_names,
            db_column_names=self.get_database_names_from_dataframe_names(df_column_names),
            case_insensitive=self._case_insensitive,
            df_case_fold=self._df_case_fold,
        )


# --- query-tree column helpers -----------------------------------------------------------


def _dbms_index_type():
    # Imported when needed: the index objects hold these mappings, so their module builds on this one.
    from marlix.core.index import DBMSIndex

    return DBMSIndex


def get_column_names_and_types_from_query_tree(query_tree, column_name_mappings):
    """The dataframe labels and dtypes of a plan's data columns."""
    new_column_labels = [column_name_mappings.get_df_name_from_db_name(col) for col in query_tree.get_column_names()]
    new_dtypes = replace_dtype_column_names(query_tree.get_column_types(), new_column_labels)
    return new_column_labels, new_dtypes


def get_renamed_query_tree_with_df_column_names(df):
    """A new plan over the frame's plan in which every data column, and every row-label
    column of a database-backed index, is named by its dataframe label."""
    query_tree = df._query_tree
    column_name_mappings = df.get_db_to_df_map()
    row_labels_column_name_mappings = None
    if isinstance(df.index, _dbms_index_type()):
        row_labels_column_name_mappings = df.index.get_db_to_df_map()
    column_renames = {}
    for col in query_tree.get_column_names():
        column_renames[col] = column_name_mappings.get_df_name_from_db_name(col)
    if row_labels_column_name_mappings is not None:
        for col in query_tree._root.get_row_labels_column_names():
            column_renames[col] = row_labels_column_name_mappings.get_df_name_from_db_name(col)
    return query_tree.add_column_rename(column_renames)


def copy_index_with_qt_df_having_same_column_names(df):
    """The row-label object that goes with the renamed plan above. Reads the cached
    object directly so that it never counts rows."""
    row_labels = df._row_labels_cache
    if isinstance(row_labels, _dbms_index_type()):
        copied = row_labels.copy(same_column_names_in_qt_df=True)
        mapping = row_labels.get_db_to_df_map()
        if mapping is not None:
            # Named as the plan above names each label column, which labels that carry their
            # database names (a group-by's keys) would otherwise not match.
            database_names = mapping.get_database_names_from_dataframe_names(row_labels.column_names)
            copied.column_names = [mapping.get_df_name_from_db_name(name) for name in database_names]
        return copied
    return row_labels


# --- database column-name generation -------------------------------------------------------


def _fit_identifier(name, suffix=""):
    """`name` + `suffix`, with `name` cut at a character boundary so that the whole
    stays within the identifier limit."""
    room = _MAX_IDENTIFIER_BYTES - len(suffix.encode("utf-8"))
    encoded = name.encode("utf-8")
    if len(encoded) > room:
        name = encoded[:room].decode("utf-8", errors="ignore")
    return name + suffix


def _first_free_suffixed(base, taken, start=0):
    """The first of base_<start>, base_<start+1>, ... that is not taken, and its counter."""
    index = start
    while True:
        candidate = _fit_identifier(base, f"_{index}")
        if candidate not in taken:
            return candidate, index
        index += 1


def generate_new_db_column_name(column_names, column_name, connection):
    """A database name for a new column labelled `column_name` that is not among
    `column_names`."""
    new_name = _fit_identifier(connection.generate_sanitized_name(column_name))
    if new_name not in column_names:
        return new_name
    return _first_free_suffixed(new_name, column_names)[0]


def generate_db_column_names(column_names, connection):
    """One database name per label, in order, no two equal."""
    ret_val = []
    taken = set()
    next_counter = {}
    for col_name in column_names:
        new_name = _fit_identifier(connection.generate_sanitized_name(col_name))
        if new_name in taken:
            base = new_name
            new_name, used = _first_free_suffixed(base, taken, next_counter.get(base, 0))
            next_counter[base] = used + 1
        ret_val.append(new_name)
        taken.add(new_name)
    return ret_val


# --- label recovery and re-keying ----------------------------------------------------------


def _aggregation_name(operator):
    return operator.__name__ if callable(operator) else operator


def _aggregate_label(source_label, agg_name):
    # pandas labels the columns of an aggregation list in two levels: (column, function).
    if isinstance(source_label, tuple):
        return source_label + (agg_name,)
    return (source_label, agg_name)


def generate_dataframe_names_from_database_names(
    df_names, operators, new_db_col_names, old_db_col_names, column_name_mappings
):
    """The dataframe labels of the columns a group-by aggregation produced, one per
    database name, in order."""
    if all(name in df_names for name in new_db_col_names):
        return new_db_col_names
    if all(name in old_db_col_names for name in new_db_col_names):
        return [column_name_mappings.get_df_name_from_db_name(name) for name in new_db_col_names]
    new_df_names = []
    operators_are_list = is_list_like(operators)
    # A mapping of column to functions keeps the naming it always had: its keys are tried.
    two_level = operators_are_list and not is_dict_like(operators)
    for db_column_name in new_db_col_names:
        if operators_are_list:
            no_match_found = True
            for operator in operators:
                agg_name = _aggregation_name(operator)
                if not db_column_name.endswith(agg_name):
                    continue
                original_db_column_name = db_column_name[: -(len(agg_name) + 1)]
                original_df_column_name = column_name_mappings.get_df_name_from_db_name(original_db_column_name)
                if original_df_column_name in df_names:
                    if two_level:
                        new_df_names.append(_aggregate_label(original_df_column_name, agg_name))
                    else:
                        new_df_names.append(f"{original_df_column_name}_{agg_name}")
                    no_match_found = False
                    break
            if no_match_found:
                new_df_names.append(column_name_mappings.get_df_name_from_db_name(db_column_name))
        else:
            df_column_name = column_name_mappings.get_df_name_from_db_name(db_column_name)
            if df_column_name == db_column_name and db_column_name.endswith("_RENAMED"):
                original_df_column_name = column_name_mappings.get_df_name_from_db_name(db_column_name[:-8])
                df_column_name = f"{original_df_column_name}_RENAMED"
            new_df_names.append(df_column_name)
    return new_df_names


def labels_with_one_more(columns, label):
    """The column labels `columns` (a pandas Index) with `label` after them, as pandas adds a
    column: the labels keep their kind and names, and beside labels of several levels a label
    that is not a tuple takes empty texts for the levels after its first."""
    return columns.insert(len(columns), label)


def dtypes_series(dtypes, index):
    """The list `dtypes` as a Series of objects indexed by `index`. Its array is filled item by
    item: handed the list, NumPy asks each dtype whether it is a sequence, which costs a
    frame of many columns more than the rest of a step."""
    values = np.fromiter(dtypes, dtype=object, count=len(dtypes))
    return pandas.Series(values, index=index, dtype=object, copy=False)


def replace_dtype_column_names(dtypes, df_names):
    """The dtypes, in column order, as a series indexed by `df_names`."""
    if isinstance(dtypes, list):
        return dtypes_series(dtypes, df_names)
    if isinstance(dtypes, tuple):
        return pandas.Series(list(dtypes), index=df_names)
    return dtypes_series([value for _, value in dtypes.items()], df_names)


def replace_map_with_database_columns(map, column_name_mappings):
    """A mapping keyed by labels re-keyed by database names; a repeated label gives its
    value to each of its columns, as pandas applies it to each. Anything that is not a
    mapping comes back unchanged."""
    if not is_dict_like(map):
        return map
    new_map = {}
    for key, val in map.items():
        for db_name in _all_db_names(column_name_mappings, key):
            new_map[db_name] = val
    return new_map


def _all_db_names(column_name_mappings, label):
    if isinstance(column_name_mappings, DBDFColumnNameMapping):
        return column_name_mappings._all_db_names_from_df_name(label)
    return [column_name_mappings.get_db_name_from_df_name(label)]


def replace_multi_index_column_names(index, column_name_mappings):
    """The row-label MultiIndex with its level names translated to dataframe labels."""
    new_names = [column_name_mappings.get_df_name_from_db_name(name) for name in index.names]
    return pandas.MultiIndex(levels=index.levels, codes=index.codes, names=new_names)


# --- join and as-of merge schemas -----------------------------------------------------------


def _one_row_frame(labels):
    # One integer row: every column, so every key, is an integer column, and the row
    # label 0 can serve as the key when a side merges on its row labels.
    frame = pandas.Series(range(len(labels)), dtype="int64").to_frame().transpose()
    frame.columns = labels
    return frame


def _with_missing_keys(labels, keys, on_columns_added, record_always):
    column_list = list(labels)
    if keys is not None:
        # pandas takes a single key label as well as a list of them.
        for key in keys if is_list_like(keys) else [keys]:
            if key not in column_list:
                column_list.append(key)
                if record_always or key not in on_columns_added:
                    on_columns_added.append(key)
    # Labels of several levels stay so: pandas suffixes their first level.
    return pandas.Index(column_list, tupleize_cols=isinstance(labels, pandas.MultiIndex))


def _remove_added_keys(new_columns, on_columns_added):
    labels = list(new_columns)
    for label in on_columns_added:
        labels.remove(label)
    if isinstance(new_columns, pandas.MultiIndex) and labels:
        return pandas.MultiIndex.from_tuples(labels, names=new_columns.names)
    return labels


def _typed(value):
    """`value` with the type of each of its parts, for a key of a memo: 1, 1.0 and True are
    equal labels to a dict, not to pandas. An array of keys stays an array, which no key of a
    memo can hold (it has no hash)."""
    if type(value) in (tuple, list):
        return (type(value), tuple(_typed(part) for part in value))
    return (type(value), value)


def _labels_key(labels):
    names = tuple(_typed(name) for name in labels.names) if isinstance(labels, pandas.Index) else None
    return (type(labels), str(getattr(labels, "dtype", "")), names, tuple(_typed(label) for label in labels))


# The labels pandas gives a merge follow from the frames' labels and the merge's options
# alone: kept for the merges asked last, a program run again asks pandas no merge of its own.
_JOIN_SCHEMAS = OrderedDict()
_JOIN_SCHEMAS_KEPT = 256


def generate_join_schema(left_df_columns, right_df_columns, how, left_on, right_on, suffixes, indicator):
    """The column labels pandas gives for this merge of frames with these labels."""
    try:
        key = (
            _labels_key(left_df_columns), _labels_key(right_df_columns), how, _typed(left_on), _typed(right_on),
            _typed(tuple(suffixes)), _typed(indicator),
        )  # fmt: skip
        hash(key)
    except TypeError:
        key = None
    if key is None:
        # Asked outside the handler: pandas' own error is not shown as raised while handling it.
        return _join_schema(left_df_columns, right_df_columns, how, left_on, right_on, suffixes, indicator)
    schema = _JOIN_SCHEMAS.get(key)
    if schema is None:
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            schema = _join_schema(left_df_columns, right_df_columns, how, left_on, right_on, suffixes, indicator)
        if warned:
            # A merge pandas warns of is asked again where the warning reaches the caller, as
            # pandas' own merge warns every time: such a merge is not kept.
            return _join_schema(left_df_columns, right_df_columns, how, left_on, right_on, suffixes, indicator)
        _JOIN_SCHEMAS[key] = schema
        if len(_JOIN_SCHEMAS) > _JOIN_SCHEMAS_KEPT:
            _JOIN_SCHEMAS.popitem(last=False)
    else:
        _JOIN_SCHEMAS.move_to_end(key)
    # A list of labels is the caller's to change.
    return list(schema) if isinstance(schema, list) else schema


def _join_schema(left_df_columns, right_df_columns, how, left_on, right_on, suffixes, indicator):
    on_columns_added = []
    left_column_list = _with_missing_keys(left_df_columns, left_on, on_columns_added, True)
    right_column_list = _with_missing_keys(right_df_columns, right_on, on_columns_added, False)
    merged = _one_row_frame(left_column_list).merge(
        _one_row_frame(right_column_list),
        how=how,
        left_on=left_on,
        right_on=right_on,
        suffixes=(suffixes[0], suffixes[1]),
        indicator=indicator,
    )
    return _remove_added_keys(merged.columns, on_columns_added)


def generate_merge_asof_schema(
    left_df_columns,
    right_df_columns,
    left_on,
    right_on,
    left_index,
    right_index,
    left_by,
    right_by,
    suffixes,
    tolerance,
    allow_exact_matches,
    direction,
):
    """The column labels pandas gives for this as-of merge of frames with these labels.
    The tolerance does not change the labels; pandas is given one that suits the
    integer keys of the one-row frames."""
    on_columns_added = []
    left_column_list = _with_missing_keys(left_df_columns, left_on, on_columns_added, True)
    left_column_list = _with_missing_keys(left_column_list, left_by, on_columns_added, True)
    right_column_list = _with_missing_keys(right_df_columns, right_on, on_columns_added, False)
    right_column_list = _with_missing_keys(right_column_list, right_by, on_columns_added, False)
    merged = pandas.merge_asof(
        _one_row_frame(left_column_list),
        _one_row_frame(right_column_list),
        left_on=left_on,
        right_on=right_on,
        left_index=left_index,
        right_index=right_index,
        left_by=left_by,
        right_by=right_by,
        suffixes=(suffixes[0], suffixes[1]),
        tolerance=1,
        allow_exact_matches=allow_exact_matches,
        direction=direction,
    )
    return _remove_added_keys(merged.columns, on_columns_added)


def generate_add_compare_post_join_columns(columns, suffixes):
    """The names of the paired columns of a compare: each label with each suffix."""
    ret_column_names = []
    for column in columns:
        for suffix in suffixes:
            ret_column_names.append(f"{column}_{suffix}")
    return ret_column_names


# --- pivot column names ---------------------------------------------------------------------


def get_dataframe_column_names_for_pivot(
    df_values_column_name,
    db_values_column_name,
    db_column_names,
    column_name_mappings,
    values_dict,
    prefix_sep,
    db_prefix_sep,
):
    """The dataframe label of every database column of a pivot or get-dummies result."""
    if prefix_sep is None:
        prefix_sep = "_"
    # A generated column is named exactly prefix + separator + value form; a column whose
    # name merely begins with the prefix is another column.
    db_prefix = f"{db_values_column_name}{db_prefix_sep}"
    df_column_names = []
    for db_column_name in db_column_names:
        if db_column_name.startswith(db_prefix):
            column_suffix = db_column_name[len(db_prefix) :]
            value = column_suffix if values_dict is None else values_dict.get(column_suffix, column_suffix)
            new_df_column_name = f"{df_values_column_name}{prefix_sep}{value}"
        elif values_dict is not None and db_column_name in values_dict:
            new_df_column_name = values_dict[db_column_name]
        else:
            new_df_column_name = column_name_mappings.get_df_name_from_db_name(db_column_name)
        df_column_names.append(new_df_column_name)
    return df_column_names
