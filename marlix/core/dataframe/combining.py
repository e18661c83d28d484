"""Concatenation, joins, derived columns and transposition of the lazy frame."""

import itertools

import numpy as np
import pandas
from pandas.api.types import is_list_like

from marlix.core.dataframequerytreehelper import (
    generate_join_schema,
    generate_merge_asof_schema,
    generate_new_db_column_name,
    labels_with_one_more,
)
from marlix.core.common import (
    BOOLEANS_MISSING_AS_NAN_DTYPE,
    LISTS_DTYPE,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    holds_booleans_as_objects,
    holds_lists,
    holds_typed_objects,
    missing_values_match,
    objects_taking_nan,
    text_made_missing_dtype,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping
from marlix.core.query_tree.predicates import RowWiseFilterPredicates

_JOIN_KINDS = ("inner", "left", "right", "outer", "cross")


def refuse_merge_option(message):
    raise make_exception(NotImplementedError, MarlixError.MERGE_OPTION_NOT_IMPLEMENTED, message)


def _key_labels(keys):
    if keys is None:
        return None
    return list(keys) if is_list_like(keys) and not isinstance(keys, tuple) else [keys]


def refuse_update_option(message):
    raise make_exception(NotImplementedError, MarlixError.UPDATE_OPTION_NOT_IMPLEMENTED, message)


def refuse_concat_option(message):
    raise make_exception(NotImplementedError, MarlixError.CONCAT_OPTION_NOT_IMPLEMENTED, message)


# The most frames joined along the columns by one concat, besides the first.
_MOST_FRAMES_SIDE_BY_SIDE = 31

# The row-label column each input of a row union carries its labels in, and the result
# keeps them in: a name of the engine's own, shown as an unnamed level.
_UNION_LABELS = __MARLIX_ROW_LABELS_COLUMN_NAME__ + "0"


def _rows_with_labels_in_a_column(frame):
    """The frame's plan with its row labels in one row-label column, that column's name, and
    the labels' dtype and name."""
    labelled, row_labels = frame._labels_of_kept_rows()
    if row_labels.column_names == [__MARLIX_ORDER_COLUMN_NAME__]:
        # Positional labels are the order values.
        return (
            labelled._query_tree.with_order_as_row_labels(),
            __MARLIX_ROW_LABELS_COLUMN_NAME__,
            np.dtype("int64"),
            row_labels.names[0],
        )
    if len(row_labels.column_names) != 1:
        raise make_exception(
            NotImplementedError,
            MarlixError.CONCAT_AXIS_1_MULTIPLE_INDEX_LEVELS,
            "Cannot concat DataFrames with row labels of several levels",
        )
    return (
        labelled._query_tree,
        row_labels.get_index_database_column_names()[0],
        row_labels._marlix_dtypes_list()[0],
        row_labels.names[0],
    )


def _order_values_are_labels(frame):
    """Whether the frame's row labels are its rows' order values (positions)."""
    return isinstance(frame.index, DBMSPositionMapping) and frame._with_order_numbers_as_labels() is not None


def _labels_are_unique(frame):
    """Whether no row label of the frame repeats (two missing labels repeat): positions never
    do; labels held in a column answer from the index where it already knows (its is_unique),
    else one probe of the database, where the index would count them and then count their
    distinct values."""
    if isinstance(frame.index, DBMSPositionMapping):
        return True
    known = getattr(frame.index, "_is_unique", None)
    if known is not None:
        return known
    tree, label_column, _, _ = _rows_with_labels_in_a_column(frame)
    return not tree._conn.has_repeated_values(tree.get_root(), label_column)


def _outer_join_name(left, right, kept_order):
    """The name pandas gives the labels of an outer join of `left` and `right`, labelled under
    other names: it follows the way pandas joins the labels. Where it keeps the rows' order
    (`kept_order`: a frame without rows, or the same unique labels in the same order), the
    left's name beside a right without rows, the right's beside a left without rows, else the
    left's where the labels increase. Otherwise none where both frames' labels are unique, or
    exactly one frame's repeat and both increase; else the left's."""
    left_name, right_name = left.index.names[0], right.index.names[0]
    if kept_order:
        if not has_rows(right):
            return left_name
        if not has_rows(left):
            return right_name
        return left_name if left.index.is_monotonic_increasing else None
    left_unique, right_unique = _labels_are_unique(left), _labels_are_unique(right)
    if left_unique and right_unique:
        return None
    if not left_unique and not right_unique:
        return left_name
    both_increase = left.index.is_monotonic_increasing and right.index.is_monotonic_increasing
    return None if both_increase else left_name


def _apart_from(tree, label_column, other_tree, other_label_column):
    """`other_tree` and its row-label column, renamed where a name meets the other side's: a
    data column named as `tree`'s row-label column, or a row-label column named as one of
    `tree`'s data columns (the join would not tell them apart). Positions keep the labels."""
    own_columns, other_columns = list(tree.get_column_names()), list(other_tree.get_column_names())
    clashing = [name for name in other_columns if name == label_column]
    if other_label_column != label_column and other_label_column in own_columns:
        clashing.append(other_label_column)
    if not clashing:
        return other_tree, other_label_column
    taken = own_columns + other_columns + [label_column, other_label_column]
    renames = {}
    for name in clashing:
        renames[name] = generate_new_db_column_name(taken, name, tree._conn)
        taken.append(renames[name])
    return other_tree.add_column_rename(renames), renames.get(other_label_column, other_label_column)


def _positions_of(tree):
    """The positions of a combined plan's rows, counted only when asked."""
    return DBMSPositionMapping.counted_later(0, tree.get_num_rows, tree.order_offset)


def _refuse_frames_not_built(frames):
    for frame in frames:
        if len(frame.columns) == 0:
            refuse_concat_option("concat() of frames without columns is not implemented yet")
        if not frame.columns.is_unique:
            refuse_concat_option("concat() of frames with repeated column labels is not implemented yet")


def _shown_row_labels(dtypes, names):
    """pandas' (empty) row labels of frames combined whose labels have these dtypes and names:
    the one dtype and name of the result."""
    shown = pandas.Index([], dtype=dtypes[0], name=names[0]).append(
        [pandas.Index([], dtype=dtype, name=name) for dtype, name in zip(dtypes[1:], names[1:])]
    )
    if shown.dtype == object and any(dtype != object for dtype in dtypes):
        # One database column holds values of one type; pandas would keep each label's own.
        refuse_concat_option("concat() of frames whose row labels are of other kinds is not implemented yet")
    return shown


def _no_values(dtype):
    """An empty column of `dtype`: a NumPy array for a NumPy dtype (a pandas Series costs ten
    times as much to build, and a concat or merge builds one per column of every frame)."""
    if isinstance(dtype, np.dtype) and dtype.kind in "biufcmMO":
        return np.empty(0, dtype=dtype)
    return pandas.Series([], dtype=dtype)


def _pandas_merge_asof(left, right, **options):
    """pandas' merge_asof of frames of no rows, which checks the keys and options as pandas
    checks them; its refusal (a key of its nullable floats, say) raised as pandas raises it,
    with a code."""
    try:
        return pandas.merge_asof(left, right, **options)
    except (TypeError, ValueError) as error:
        raise make_exception(type(error), MarlixError.MERGE_ARGUMENT_NOT_VALID, str(error)) from None


def _empty_like(frame):
    dtypes = frame.dtypes
    empty = pandas.DataFrame({label: _no_values(dtype) for label, dtype in dtypes.items()})
    if empty.columns.nlevels == frame.columns.nlevels and len(empty.columns) == len(dtypes):
        # The frame's own labels, in an Index of their dtype: pandas' union of labels reads it
        # (NaN among objects and NaN among floats are two labels to it).
        empty.columns = dtypes.index
    if empty.columns.nlevels == frame.columns.nlevels:
        # The names of the label levels, which pandas keeps where the frames' agree.
        empty.columns.names = frame.columns.names
    return empty


# pandas' labels and dtypes of a concat of frames of no rows, by what decides them: frames of
# text labels and NumPy dtypes alike are stacked again and again (a program's concat runs
# once per use of its result), and pandas' own concat of empty frames costs more than the
# whole plan step.
_CONCAT_SCHEMAS = {}
_CONCAT_SCHEMAS_KEPT = 256


def _concat_schema_key(frames, how, sort):
    """What pandas' concat of `frames` (without rows, ignoring their row labels) reads: each
    frame's label Index, its labels and dtypes; None where one of them is of another kind than
    text labels and NumPy dtypes."""
    key = [how, sort]
    for frame in frames:
        labels, types = frame.columns, frame._column_types_list()
        if type(labels) is not pandas.Index or labels.dtype != object:
            return None
        if not all(type(label) is str for label in labels) or not all(isinstance(dtype, np.dtype) for dtype in types):
            return None
        key.append((labels.name, tuple(labels), tuple(types)))
    return tuple(key)


def _concat_schema(frames, how, sort):
    """The column labels and dtypes pandas gives a concat of `frames` along the rows."""
    key = _concat_schema_key(frames, how, sort)
    known = _CONCAT_SCHEMAS.get(key) if key is not None else None
    if known is not None:
        return known
    expected = pandas.concat([_empty_like(frame) for frame in frames], join=how, sort=sort, ignore_index=True)
    schema = expected.columns, expected.dtypes
    if key is not None:
        if len(_CONCAT_SCHEMAS) >= _CONCAT_SCHEMAS_KEPT:
            _CONCAT_SCHEMAS.pop(next(iter(_CONCAT_SCHEMAS)))
        _CONCAT_SCHEMAS[key] = schema
    return schema

def _texts_shown_missing_as_nan(frames, dtypes):
    """`dtypes` of a concat of `frames` along the rows, a text column shown missing as NaN (or
    as NA) where every frame holding it shows it so (pandas' concat keeps each value as it is).
    A marker a union made is left to that union, unasked."""
    if not all(frame.columns.is_unique for frame in frames) or not dtypes.index.is_unique:
        return dtypes

    def shown_alike(label):
        # Texts (no "values" kind) whose missing values every frame marks alike; a union's
        # own marker only where every frame holds the column (else this union marks its rows).
        held = [frame.dtypes[label] for frame in frames if label in frame.columns]
        first = held[0]
        marker = (first.metadata or {}).get("missing") if isinstance(first, np.dtype) and first == np.dtype(object) else None
        if marker is None or "values" in first.metadata or (not isinstance(marker, str) and len(held) < len(frames)):
            return None
        return first if all(getattr(dtype, "metadata", None) == first.metadata for dtype in held) else None

    shown = [
        (shown_alike(label) or dtype)
        if isinstance(dtype, np.dtype) and dtype == np.dtype(object) and not dtype.metadata
        else dtype
        for label, dtype in dtypes.items()
    ]  # fmt: skip
    return pandas.Series(shown, index=dtypes.index, dtype=object)


def _lists_of_one_kind(frames, dtypes):
    """`dtypes` of a concat of `frames` along the rows, a column of lists keeping its kind (the
    arrays pandas holds a group's distinct values in, lists of text) where every frame holds it
    alike; refused where lists the database holds in another form (JSON) meet others or other
    values, which one database column cannot hold (an array beside JSON came back as text)."""
    if not dtypes.index.is_unique:
        return dtypes
    kept = []
    for label, dtype in dtypes.items():
        held = [frame.dtypes[label] for frame in frames if label in frame.columns and frame.columns.is_unique]
        if not any(holds_lists(one) for one in held):
            kept.append(dtype)
            continue
        alike = all(getattr(one, "metadata", None) == held[0].metadata for one in held)
        if not alike and any(getattr(one, "metadata", None) == LISTS_DTYPE.metadata for one in held):
            refuse_concat_option("concat() of lists held in another form beside other values is not implemented yet")
        kept.append(held[0] if alike and len(held) == len(frames) else dtype)
    return pandas.Series(kept, index=dtypes.index, dtype=object)


def _texts_of_frames_lacking_them(frames, dtypes):
    """`dtypes` of a concat of `frames` along the rows, where the rows of a frame without a
    text column hold NaN there, as pandas fills them, and {label: positions of the frames
    lacking it} of those columns. Whether the frames holding such a column hold a None of their
    own is asked only when something needs it (see `text_made_missing_dtype`): a fetch tells
    the made NULLs apart by the input the union numbers each row with."""

    def holds_missing(label):
        for frame in frames:
            if label in frame.columns:
                root = frame._query_tree.get_root()
                if root._conn.holds_missing_values(root, [frame.get_db_column_name(label)]):
                    return True
        return False

    lacking = {
        label: frozenset(position for position, frame in enumerate(frames) if label not in frame.columns)
        for label in dtypes.index
    }
    lacking = {label: positions for label, positions in lacking.items() if positions}
    if not lacking:
        return dtypes, {}
    taken, made = [], {}
    for label, dtype in dtypes.items():
        if label in lacking and objects_taking_nan(dtype, lambda: False) is not dtype:
            if dtype.metadata:
                # Typed objects keep their own marker, asked at once.
                dtype = objects_taking_nan(dtype, lambda label=label: holds_missing(label))
            else:
                # Truth values keep their kind: the database keeps them BOOLEAN, and the NULLs of
                # the rows lacking them must be of that type.
                held = [frame.dtypes[label] for frame in frames if label in frame.columns]
                booleans = all(map(holds_booleans_as_objects, held))
                dtype = text_made_missing_dtype(lambda label=label: holds_missing(label), "bool" if booleans else None)
                made[label] = lacking[label]
        taken.append(dtype)
    return pandas.Series(taken, index=dtypes.index, dtype=object), made


# The columns in which a union of unions carries the marks of the NULLs its inputs made.
_CARRIED_MARKER = "_MADE_MISSING_{}_"


def _with_inputs_markers_of_made_missing(trees):
    """The union's input `trees`, each with the columns that mark the NULLs a union among the
    inputs made (see `QueryTreeNode.made_missing_rows`) as data columns of new names, NULL in
    the inputs without them, and {new name: marks} of those columns. The union numbers its
    inputs in a column of the same name as their own: their marks would be lost."""
    from marlix.core.query_tree.base import made_missing_as_data
    from marlix.core.query_tree.projection import with_markers_as_columns
    from marlix.core.query_tree.tree import QueryTree

    marks = [tree._root.made_missing_rows() or () for tree in trees]
    if not any(marks):
        return trees, {}
    # The new names are apart from the inputs' own, which their plans carry on beside them.
    taken = {marker for tree_marks in marks for marker, _ in tree_marks}
    fresh = (name for name in map(_CARRIED_MARKER.format, itertools.count()) if name not in taken)
    carried, renames = {}, []
    for tree_marks in marks:
        renamed = {}
        for marker, made in tree_marks:
            renamed[marker] = next(fresh)
            carried[renamed[marker]] = made_missing_as_data(made)
        renames.append(renamed)
    marker_dtypes = [np.dtype(np.int64)] * len(carried)
    marked = []
    for tree, renamed in zip(trees, renames):
        root, conn = tree._root, tree._conn
        names, dtypes = list(root.get_column_names()), list(root.get_column_types())
        if renamed:
            # The input's own markers as data columns, under the names the union carries.
            tree = QueryTree(conn, with_markers_as_columns(conn, root, renamed))
        tree = tree.add_null_columns(names + list(renamed.values()), names + list(carried), dtypes + marker_dtypes)
        marked.append(tree)
    return marked, carried


def _refuse_missing_masked_by_values(frame, by):
    """pandas' error where a by-column of merge_asof of its nullable numbers holds a missing
    value: it takes the column as NumPy numbers. One probe, reading up to the first missing
    value, for such columns only."""
    from pandas.core.arrays.masked import BaseMaskedDtype

    for label in by:
        dtype = frame.dtypes[label]
        if isinstance(dtype, BaseMaskedDtype) and dtype.kind in "iuf":
            root = frame._query_tree.get_root()
            if root._conn.holds_missing_values(root, [frame.get_db_column_name(label)]):
                raise make_exception(
                    ValueError,
                    MarlixError.MERGE_ARGUMENT_NOT_VALID,
                    f"cannot convert to '{dtype.numpy_dtype}'-dtype NumPy array with missing values. "
                    "Specify an appropriate 'na_value' for this dtype.",
                )


# The column label under which a probe marks the right rows an as-of merge finds.
_ASOF_PARTNER = "__marlix_asof_partner__"

# The column labels under which a merge on one frame's row labels carries each frame's labels.
_LEFT_LABELS = "__marlix_left_row_labels__"
_RIGHT_LABELS = "__marlix_right_row_labels__"


def _empty_with_row_labels(frame):
    """A pandas frame of no rows with the frame's column labels and dtypes and row labels of
    its labels' dtype and name."""
    if len(frame.index.names) != 1:
        refuse_merge_option("merge() on row labels of several levels is not implemented yet")
    labels = pandas.Index([], dtype=frame.index.dtype, name=frame.index.names[0])
    return pandas.DataFrame({label: _no_values(dtype) for label, dtype in frame.dtypes.items()}, index=labels)


def _refuse_private_labels(*frames):
    for frame in frames:
        if _LEFT_LABELS in frame.columns or _RIGHT_LABELS in frame.columns:
            refuse_merge_option("merge() on row labels of frames with these column labels is not implemented yet")


def _with_labels_as_column(frame, label):
    """The frame with its row labels as a first data column, labelled `label`."""
    with_column = frame.from_labels(drop=False)
    return with_column.rename(new_col_labels=pandas.Index([label], dtype=object).append(frame.columns))


# The column labels under which the rows of a concat with keys carry their key and their
# own row label, before both become the row labels.
_CONCAT_KEYS = "__marlix_concat_keys__"
_CONCAT_LABELS = "__marlix_concat_row_labels__"


def _key_dtype(keys):
    """The dtype of the level pandas makes of `keys`: one value of one kind each."""
    dtype = pandas.Index(keys).dtype
    kinds = {pandas.Series([key]).dtype.kind for key in keys}
    if dtype == object and kinds != {"O"} or not all(pandas.notna(key) for key in keys):
        # One database column holds the keys; pandas keeps each key's own kind.
        refuse_concat_option("concat() with keys of several kinds or missing keys is not implemented yet")
    return dtype


def _key_levels(keys):
    """The levels pandas makes of `keys`, each as its values (one per frame) and dtype: one
    level, or one per item of tuple keys of one length."""
    if any(isinstance(key, tuple) for key in keys):
        if not all(isinstance(key, tuple) for key in keys) or len({len(key) for key in keys}) != 1:
            refuse_concat_option("concat() with keys of tuples of other lengths, or among other keys, is not implemented yet")
        columns = [list(level) for level in zip(*keys)]
    else:
        columns = [list(keys)]
    return [(values, _key_dtype(values)) for values in columns]


def has_rows(frame):
    """Whether the frame has a row: as known (a count, a table's read probe), else a probe
    reading at most one row."""
    root = frame._query_tree.get_root()
    known = root.known_to_have_rows()
    return known if known is not None else root._conn.has_rows(root)


def merged_without_left_rows(left, right, merged, how, left_on, right_on, suffixes, indicator):
    """pandas keeps, of a key column both frames label alike, the left's column where the
    left has rows and the right's where it has none: in the right's place among the columns,
    of the right's dtype. The column labels and those keys' dtypes the merge then shows, where
    they differ from `merged`'s and the left has no rows (one probe, asked only where they
    differ); else None."""
    left_on, right_on = _key_labels(left_on), _key_labels(right_on)
    if how == "cross":
        return None
    frames_key = [_concat_schema_key([frame], None, None) for frame in (left, right)]
    key = None
    if (
        None not in frames_key
        and type(suffixes) in (list, tuple)
        and all(type(suffix) in (str, type(None)) for suffix in suffixes)
        and type(indicator) in (bool, str)
        and all(type(keys) in (list, type(None)) and all(type(label) is str for label in keys or ()) for keys in (left_on, right_on))
    ):
        key = (how, tuple(left_on or ()), tuple(right_on or ()), tuple(suffixes), indicator, *frames_key)

    def merge_empty(empty_left, empty_right):
        return pandas.merge(
            empty_left, empty_right, how=how, left_on=left_on, right_on=right_on, suffixes=suffixes, indicator=indicator
        )

    return keys_without_left_rows(left, right, merged, left_on or [], right_on or [], merge_empty, key)


# The column labels pandas gives a merge of frames of no rows, by what decides them (the
# frames' text labels and NumPy dtypes, the merge's options): a program's merges on a key both
# frames label alike ask it again each time the program runs.
_EMPTY_MERGE_LABELS = {}
_EMPTY_MERGE_LABELS_KEPT = 256


def keys_without_left_rows(left, right, merged, left_keys, right_keys, merge_empty, schema_key=None):
    """As `merged_without_left_rows`, for a merge on the key labels `left_keys` and
    `right_keys` (paired in order) whose result on frames of no rows `merge_empty` gives;
    `schema_key`, where given, names all that decides the labels of that result."""
    shared = [label for label, other in zip(left_keys, right_keys) if label == other]
    if not shared:
        return None
    frames = (left, right)
    if not all(frame.columns.is_unique and all(label in frame.columns for label in shared) for frame in frames):
        return None
    labels = _EMPTY_MERGE_LABELS.get(schema_key) if schema_key is not None else None
    if labels is None:
        labels = list(merge_empty(_empty_like(left), _empty_like(right)).columns)
        if schema_key is not None:
            if len(_EMPTY_MERGE_LABELS) >= _EMPTY_MERGE_LABELS_KEPT:
                _EMPTY_MERGE_LABELS.pop(next(iter(_EMPTY_MERGE_LABELS)))
            _EMPTY_MERGE_LABELS[schema_key] = labels
    key_dtypes = {label: right.dtypes[label] for label in shared if right.dtypes[label] != merged.dtypes[label]}
    if labels == list(merged.columns) and not key_dtypes:
        return None
    return None if has_rows(left) else (list(labels), key_dtypes)


class CombiningMixin:
    def concat(
        self, axis, others, how="outer", sort=False, ignore_index=False, keys=None, names=None, as_join=False,
        widen_missing=False,
    ):  # fmt: skip
        """The rows of this frame and then of each of `others`, as one union in the plan:
        pandas' columns (the union or the common ones) and dtypes, each frame's rows in its
        order, and each row's label from its own frame unless `ignore_index`. With `keys`,
        each frame's key is an outer level of its rows' labels. Along the columns, `as_join`
        orders the rows as pandas' join of row labels does, and `widen_missing` (implied by
        `as_join`) shows integer and boolean columns that rows without a partner leave
        missing as float64 and object, at the cost of one probe."""
        if axis not in (0, "index", "rows"):
            return self._concat_side_by_side(others, how, sort, as_join, widen_missing or as_join)
        if keys is not None and not ignore_index:
            return self._concat_with_keys(others, how, sort, list(keys), names)
        frames = [self] + list(others)
        _refuse_frames_not_built(frames)
        # pandas decides the labels and dtypes from the frames' own.
        new_columns, new_dtypes = _concat_schema(frames, how, sort)
        # Each label keeps the database name of the first frame that has it; the others'
        # columns are renamed to it.
        database_names = {}
        for frame in frames:
            for label, dtype in frame.dtypes.items():
                if label not in new_dtypes.index:
                    continue
                database_names.setdefault(label, frame.get_db_column_name(label))
                if new_dtypes[label] == object and dtype != object:
                    # One database column holds values of one type; pandas would keep each
                    # value's own.
                    refuse_concat_option(f"concat() of {dtype} values with values of other kinds is not implemented yet")
        typed = {label for frame in frames for label, dtype in frame.dtypes.items() if holds_typed_objects(dtype)}
        if any(label not in frame.columns for frame in frames for label in typed & set(new_dtypes.index)):
            # The rows of a frame without the column would hold a NULL of no type of its own,
            # which a union with a DATE, NUMERIC or BYTEA column refuses on some databases.
            refuse_concat_option("concat() of frames some of which lack a column of bytes, decimals or dates is not implemented yet")
        new_dtypes = _texts_shown_missing_as_nan(frames, new_dtypes)
        new_dtypes = _lists_of_one_kind(frames, new_dtypes)
        new_dtypes, made_missing = _texts_of_frames_lacking_them(frames, new_dtypes)
        new_database_columns = [database_names[label] for label in new_columns]
        if len(set(new_database_columns)) != len(new_database_columns):
            refuse_concat_option("concat() of frames whose columns' names collide in the database is not implemented yet")
        new_database_dtypes = pandas.Series(list(new_dtypes), index=new_database_columns, dtype=object)

        trees, label_dtypes, label_names = [], [], []
        for frame in frames:
            renames = {}
            if ignore_index:
                tree = frame._query_tree
            else:
                tree, label_column, label_dtype, label_name = _rows_with_labels_in_a_column(frame)
                renames[label_column] = _UNION_LABELS
                label_dtypes.append(label_dtype)
                label_names.append(label_name)
            kept = [label for label in frame.columns if label in database_names]
            for label in kept:
                if frame.get_db_column_name(label) != database_names[label]:
                    renames[frame.get_db_column_name(label)] = database_names[label]
            if renames:
                tree = tree.add_column_rename(renames)
            current = [database_names.get(label, frame.get_db_column_name(label)) for label in frame.columns]
            if current != new_database_columns or [frame.dtypes[label] for label in kept] != [
                new_dtypes[label] for label in kept
            ]:
                tree = tree.add_null_columns(current, new_database_columns, new_dtypes=list(new_dtypes))
            trees.append(tree)
        if len({tree._root.order_is_row_id() for tree in trees}) > 1:
            # Row addresses may be of a type of their own, which the other inputs' order
            # numbers cannot be stacked on.
            trees = [tree.generate_row_numbers() if tree._root.order_is_row_id() else tree for tree in trees]

        new_row_labels = None
        if not ignore_index:
            shown = _shown_row_labels(label_dtypes, label_names)
            new_row_labels = DBMSIndex([_UNION_LABELS], [shown.dtype], None, self.get_db_to_df_map())
            new_row_labels.names = [shown.name]
            # Labels pandas shows as a MultiIndex of one level stay one where every frame's
            # are; beside other labels pandas makes tuples of them.
            as_levels = [isinstance(frame.index, DBMSIndex) and frame.index.shown_as_levels for frame in frames]
            if any(as_levels) and not all(as_levels):
                refuse_concat_option("concat() of a MultiIndex of one level with other row labels is not implemented yet")
            new_row_labels.shown_as_levels = all(as_levels)
        trees, carried_made_missing = _with_inputs_markers_of_made_missing(trees)
        new_query_tree = trees[0].add_union_all(
            trees[1:], new_database_dtypes, None if ignore_index else _UNION_LABELS,
            made_missing={database_names[label]: inputs for label, inputs in made_missing.items()},
            carried_made_missing=carried_made_missing,
        )
        return type(self)(
            new_query_tree,
            new_column_labels=new_columns,
            new_row_labels=new_row_labels,
            new_dtypes=list(new_dtypes),
            new_row_positions=_positions_of(new_query_tree),
        )

    def _concat_with_keys(self, others, how, sort, keys, names):
        """pandas' concat along the rows with `keys`: each row labelled by its frame's key
        (a level per item of tuple keys) and then its own label. Each frame carries its key
        in columns through the union, and the key and label columns then become the row
        labels."""
        frames = [self] + list(others)
        _refuse_frames_not_built(frames)
        if len(keys) < len(frames):
            # pandas pairs keys with frames and drops the frames left without a key.
            frames = frames[: len(keys)]
        keys = keys[: len(frames)]
        levels = _key_levels(keys)
        key_columns = [f"{_CONCAT_KEYS}{i}" for i in range(len(levels))]
        for frame in frames:
            if any(label in frame.columns for label in key_columns + [_CONCAT_LABELS]):
                refuse_concat_option("concat() with keys of frames with these column labels is not implemented yet")
        # pandas' columns, dtypes, level names and its own refusals, from frames of no rows.
        for frame in frames:
            if len(frame.index.names) != 1:
                refuse_concat_option("concat() with keys of frames with row labels of several levels is not implemented yet")
        expected = pandas.concat(
            [_empty_with_row_labels(frame) for frame in frames], join=how, sort=sort, keys=keys, names=names
        )
        keyed = []
        for position, frame in enumerate(frames):
            for column, (values, _) in zip(key_columns, levels):
                frame = frame.setitem_scalar_broadcast(column, values[position])
            keyed.append(frame)
        stacked = keyed[0].concat(0, keyed[1:], how=how, sort=sort)
        with_labels = stacked.from_labels(drop=False)
        with_labels = with_labels.rename(
            new_col_labels=pandas.Index([_CONCAT_LABELS], dtype=object).append(stacked.columns)
        )
        label_columns = key_columns + [_CONCAT_LABELS]
        shown = [label for label in with_labels.columns if label not in label_columns]
        if len(shown) != len(expected.columns) or set(shown) != set(expected.columns):
            refuse_concat_option("concat() with keys gives pandas' columns in a form not implemented yet")
        result = with_labels.mask(col_labels=label_columns + list(expected.columns)).to_labels(label_columns)
        for shown_dtype, (_, key_dtype) in zip(result.index.dtypes, levels):
            if shown_dtype != key_dtype:
                refuse_concat_option(f"concat() with keys of dtype {key_dtype} is not implemented yet")
        result.index.names = list(expected.index.names)
        # pandas' levels of keys hold every key, in their order, whatever rows there are.
        result.index.kept_levels = list(expected.index.levels[: len(levels)]) + [None]
        result.index.level_of_positions_when_empty(len(levels), frames)
        return result

    def _concat_side_by_side(self, others, how, sort, as_join=False, widen_missing=False):
        """This frame's columns and then each of `others`' side by side, rows paired by their
        labels: pandas' concat along the columns (an outer join keeps this frame's labels
        first, then the others' new ones), or join's left, right, inner and outer joins (an
        outer join sorts the rows by label, as pandas' join of row labels does, unless a frame
        has no rows or both hold the same labels in the same order, none twice; its other
        joins sort so where a label repeats on either side)."""
        if how not in ("inner", "outer", "left", "right"):
            refuse_concat_option(f"concat() along the columns with join={how!r} is not implemented yet")
        sorts_by_label = as_join and how == "outer"
        if sorts_by_label and len(others) > 1:
            return self._join_outer_of_several(others, sort)
        if sort:
            refuse_concat_option("concat() along the columns with sort=True is not implemented yet")
        if len(others) > _MOST_FRAMES_SIDE_BY_SIDE:
            # Each frame adds a join around the ones before it; the statement would nest too deep.
            refuse_concat_option(
                f"concat() of more than {_MOST_FRAMES_SIDE_BY_SIDE + 1} frames along the columns is not implemented yet"
            )
        _refuse_frames_not_built([self] + list(others))
        if not as_join:
            if all(self._pairs_row_for_row(other) for other in others):
                return self._beside_row_for_row(others)
            if not all(_labels_are_unique(frame) for frame in [self] + list(others)):
                # pandas pairs rows by label only where every label is unique, and otherwise
                # puts frames side by side only when their labels are the same, in the same order.
                refuse_concat_option(
                    "concat() along the columns of frames whose row labels repeat is implemented only for "
                    "frames of the same rows under the same labels"
                )
        tree, label_column, label_dtype, label_name = _rows_with_labels_in_a_column(self)
        first_side = (tree, label_column)
        new_columns = list(self.columns)
        new_dtypes = list(self.dtypes)
        sides = [_rows_with_labels_in_a_column(other) for other in others]
        label_dtypes = [label_dtype] + [side[2] for side in sides]
        label_names = [label_name] + [side[3] for side in sides]
        # pandas names the labels of an outer join of labels of other names by the way it joins
        # them, which the data decides (see below).
        names_differ = sorts_by_label and label_names[0] != label_names[1]
        # Labels of other kinds are refused before a join probes the rows.
        shown = _shown_row_labels(label_dtypes, label_names)
        for other, (other_tree, other_label_column, _, _) in zip(others, sides):
            other_tree, other_label_column = _apart_from(tree, label_column, other_tree, other_label_column)
            # pandas' join shows the integer and boolean columns that rows without a partner
            # leave missing as float64 and object.
            tree = tree.add_join(
                other_tree,
                how,
                [label_column],
                [other_label_column],
                ("_x", "_y"),
                use_db_index=True,
                widen_missing=widen_missing,
            )
            new_columns += list(other.columns)
            new_dtypes = list(tree.get_column_types()) if widen_missing else new_dtypes + list(other.dtypes)
        new_row_labels = DBMSIndex([label_column], [shown.dtype], None, None)
        new_row_labels.names = [shown.name]
        joined = type(self)(
            tree,
            new_column_labels=pandas.Index(new_columns, tupleize_cols=False),
            new_row_labels=new_row_labels,
            new_dtypes=new_dtypes,
            new_row_positions=_positions_of(tree),
        )
        if as_join and len(others) == 1:
            # DataFrame.join of one frame is pandas' merge on both frames' labels: it labels
            # the rows of a result without any 0 to n-1.
            joined.index.positions_when_empty = joined._query_tree.get_root()
        if as_join and how != "outer" and len(others) == 1:
            if not (_labels_are_unique(self) and _labels_are_unique(others[0])):
                # pandas' join of labels that repeat on either side sorts the rows by label
                # (missing labels last), the rows of a label in the order the join pairs them.
                return joined.sort_by_row_labels(None, True, "last")
        if not sorts_by_label:
            return joined
        # Labels that are the rows' positions are unique and in order on both sides, and
        # pandas then sorts; otherwise the data tells whether pandas keeps the rows' order.
        if names_differ or not all(_order_values_are_labels(frame) for frame in [self] + list(others)):
            left_tree, left_label = first_side
            if tree._conn.same_unique_labels(left_tree.get_root(), left_label, other_tree.get_root(), other_label_column):
                if names_differ:
                    joined.index.names = [_outer_join_name(self, others[0], True)]
                return joined
        result = joined.sort_by_row_labels(None, True, "last")
        if names_differ:
            result.index.names = [_outer_join_name(self, others[0], False)]
        return result

    def _beside_row_for_row(self, others):
        """This frame's columns and then each of `others`', which hold this frame's rows under
        the same labels in the same order, row by row, as pandas puts frames of equal labels
        side by side (repeated labels among them): no join on the labels."""
        frame = self
        for other in others:
            tree, left_names, right_names, row_labels, row_positions = frame._paired_rows(other)
            tree = tree.add_mask(
                column_names_for_filter=[__MARLIX_ORDER_COLUMN_NAME__],
                row_positions=None,
                col_positions=left_names + right_names,
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            )
            frame = type(self)(
                tree,
                new_column_labels=pandas.Index(list(frame.columns) + list(other.columns), tupleize_cols=False),
                new_row_labels=row_labels,
                new_dtypes=list(frame.dtypes) + list(other.dtypes),
                new_row_positions=row_positions,
            )
        return frame

    def _join_outer_of_several(self, others, sort):
        """pandas' join of a list of frames with how="outer": where every frame's row labels are
        unique, the frames side by side as pd.concat puts them (this frame's labels first, then
        each frame's new ones, in order); otherwise each frame joined in turn as two frames are
        (rows sorted by label). Uniqueness is one probe per frame labelled by a column."""
        if all(_labels_are_unique(frame) for frame in [self] + list(others)):
            return self._concat_side_by_side(others, "outer", sort, widen_missing=True)
        joined = self
        for other in others:
            joined = joined._concat_side_by_side([other], "outer", sort, as_join=True, widen_missing=True)
        return joined

    def insert_pandas_df(self, pandas_df, add_col_last=False):
        """This frame with the one column of `pandas_df`, values held in memory, placed last
        (`add_col_last`) or first: the values are uploaded into a temporary table and its
        n-th row goes with this frame's n-th row. Rows, their order and labels stay this
        frame's; values of another length are refused as pandas refuses them."""
        query_tree = self._query_tree
        row_count = query_tree.get_num_rows()
        if row_count == 0 and len(pandas_df) > 0:
            # pandas gives a frame without rows the values' rows.
            raise make_exception(
                NotImplementedError,
                MarlixError.INSERT_INTO_FRAME_WITHOUT_ROWS,
                "Inserting values into a frame without rows is not implemented yet",
            )
        if len(pandas_df) != row_count:
            raise make_exception(
                ValueError,
                MarlixError.INSERT_LENGTH_MISMATCH,
                f"Length of values ({len(pandas_df)}) does not match length of index ({row_count})",
            )
        column = pandas_df.columns[0]
        database_name = self._new_database_names([column])[0]
        # Uploaded under its database name, without row labels: the rows are numbered in order.
        upload = pandas.DataFrame({database_name: pandas_df.iloc[:, 0].to_numpy()})
        upload_tree = query_tree.make_tree_from_pdf_using_connection(upload)
        joined = query_tree.add_aligned_rows_join(upload_tree, on_order="position")
        join = joined.get_root()
        names = list(query_tree.get_column_names())
        renames = {join.left_name(i): name for i, name in enumerate(names)}
        renames[join.right_name(0)] = database_name
        new_query_tree = joined.add_column_rename(renames)
        new_dtype = upload_tree.get_root().get_column_types()[0]
        labels, dtypes = list(self.columns), list(self.dtypes)
        positions = list(range(len(labels) + 1))
        if not add_col_last:
            positions = positions[-1:] + positions[:-1]
        frame = self.__constructor__(
            new_query_tree,
            new_column_labels=labels_with_one_more(self.columns, column),
            new_row_labels=self.index,
            new_dtypes=dtypes + [new_dtype],
            new_row_positions=self._row_positions_cache,
        )
        return frame if add_col_last else frame.mask(col_positions=positions)

    def update(self, other, join="left", overwrite=True, filter_func=None, errors="raise"):
        """pandas' update: each value of a column both frames have is replaced by `other`'s
        value in the row of the same label, where `other` has one. One left join on the
        row labels; the rows, their labels, the columns and the dtypes stay this frame's."""
        # The query compiler imports this module.
        from marlix.core.query_compiler.membership import _comparable

        if errors not in ["raise", "ignore"]:
            raise make_exception(
                ValueError,
                MarlixError.UPDATE_ERRORS_PARAMETER_NOT_VALID,
                "The parameter errors must be either 'ignore' or 'raise'",
            )
        if join != "left":
            raise make_exception(
                NotImplementedError,
                MarlixError.UPDATE_JOIN_PARAMETER_UNSUPPORTED,
                "update() with join != 'left' is not supported yet",
            )
        if not overwrite:
            raise make_exception(
                NotImplementedError,
                MarlixError.UPDATE_OVERWRITE_FALSEY_PARAMETER_UNSUPPORTED,
                "update() requires truthy overwrite",
            )
        if filter_func is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.UPDATE_FILTER_FUNC_PARAMETER_UNSUPPORTED,
                "update() with filter_func != None is not supported yet",
            )
        if errors != "raise":
            raise make_exception(
                NotImplementedError,
                MarlixError.UPDATE_ERRORS_PARAMETER_UNSUPPORTED,
                "update() requires errors to be 'raise' (default)",
            )
        common_columns = [label for label in self.columns if label in other.columns]
        if not common_columns:
            return self
        for frame in (self, other):
            if not frame.columns.is_unique:
                refuse_update_option("update() of frames with repeated column labels is not implemented yet")
        for label in common_columns:
            if other.dtypes[label] != self.dtypes[label]:
                refuse_update_option(
                    f"update() of {self.dtypes[label]} values with {other.dtypes[label]} values is not implemented yet"
                )
        tree, label_column, label_dtype, label_name = _rows_with_labels_in_a_column(self)
        other_tree, other_label_column, other_label_dtype, _ = _rows_with_labels_in_a_column(other)
        if not _labels_are_unique(other):
            # pandas takes `other` anew by this frame's labels, which refuses labels that repeat
            # unless both frames have the very same labels.
            refuse_update_option("update() from a frame whose row labels repeat is not implemented yet")
        comparable = _comparable(label_dtype, other_label_dtype)
        if comparable is None:
            refuse_update_option(
                f"update() of row labels of dtype {label_dtype} by labels of dtype {other_label_dtype} is not implemented yet"
            )
        if not comparable:
            # No label of one kind equals one of the other (text and numbers): nothing is taken.
            return self
        # The other frame brings the common columns alone, under this frame's names.
        other_names = [other.get_db_column_name(label) for label in common_columns]
        names = [self.get_db_column_name(label) for label in common_columns]
        other_tree = other_tree.add_null_columns(
            [other.get_db_column_name(label) for label in other.columns],
            other_names,
            new_dtypes=[other.dtypes[label] for label in common_columns],
        )
        renames = {old: new for old, new in zip(other_names, names) if old != new}
        if renames:
            other_tree = other_tree.add_column_rename(renames)
        joined = tree.add_join(
            other_tree, "left", [label_column], [other_label_column], ("_UpdateA", "_UpdateB"), use_db_index=True
        )
        joined_names = list(joined.get_column_names())
        own_names = joined_names[: len(self.columns)]
        taken_names = joined_names[len(self.columns):]
        database_columns = list(self.database_columns)
        coalesce = {}
        for name, taken in zip(names, taken_names):
            own = own_names[database_columns.index(name)]
            # The other frame's value where it has one.
            coalesce[name] = [taken, own]
        renamed_back = {own: name for own, name in zip(own_names, database_columns) if own != name and name not in coalesce}
        if renamed_back:
            joined = joined.add_column_rename(renamed_back)
        new_query_tree = joined.add_coalesce(coalesce, database_columns)
        new_row_labels = DBMSIndex([label_column], [label_dtype], None, None)
        new_row_labels.names = [label_name]
        new_row_labels.shown_as_levels = getattr(self.index, "shown_as_levels", False)
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=new_row_labels,
            new_dtypes=list(self.dtypes),
            new_row_positions=_positions_of(new_query_tree),
        )

    def merge_asof(
        self,
        other,
        left_on=None,
        right_on=None,
        left_index=False,
        right_index=False,
        left_by=None,
        right_by=None,
        suffixes=("_x", "_y"),
        tolerance=None,
        allow_exact_matches=True,
        direction="backward",
    ):
        """pandas' merge_asof of this frame (left) with `other`: one as-of join in the plan,
        the left rows in their order, labelled 0 to n-1 (or by the left's labels where a
        frame's row labels are its key)."""
        if left_index or right_index:
            return self._merge_asof_on_row_labels(
                other, left_on, right_on, left_index, right_index, left_by, right_by, suffixes, tolerance,
                allow_exact_matches, direction,
            )
        left_on, right_on, left_by, right_by = (
            _key_labels(keys) or [] for keys in (left_on, right_on, left_by, right_by)
        )
        _refuse_missing_masked_by_values(self, left_by)
        _refuse_missing_masked_by_values(other, right_by)
        # pandas checks the keys, their dtypes and the tolerance on frames of no rows (whose
        # column order pandas does not keep), and gives the labels on frames of one row.
        _pandas_merge_asof(
            _empty_like(self),
            _empty_like(other),
            left_on=left_on or None,
            right_on=right_on or None,
            left_by=left_by or None,
            right_by=right_by or None,
            suffixes=suffixes,
            tolerance=tolerance,
            allow_exact_matches=allow_exact_matches,
            direction=direction,
        )
        other = self._without_unmatched_missing_keys(other, left_by, right_by)

        def as_of_tree(right):
            return self._query_tree.add_merge_asof(
                right._query_tree,
                [self.get_db_column_name(label) for label in left_on],
                [right.get_db_column_name(label) for label in right_on],
                False,
                False,
                [self.get_db_column_name(label) for label in left_by],
                [right.get_db_column_name(label) for label in right_by],
                suffixes,
                tolerance,
                allow_exact_matches,
                direction,
            )

        new_query_tree = as_of_tree(other)
        new_columns = generate_merge_asof_schema(
            self.columns,
            other.columns,
            left_on=left_on or None,
            right_on=right_on or None,
            left_index=False,
            right_index=False,
            left_by=left_by or None,
            right_by=right_by or None,
            suffixes=suffixes,
            tolerance=tolerance,
            allow_exact_matches=allow_exact_matches,
            direction=direction,
        )
        new_dtypes = list(new_query_tree.get_column_types())
        if len(new_dtypes) != len(new_columns):
            refuse_merge_option("merge_asof() of these columns gives pandas' columns in a form not implemented yet")
        # Where a left row finds no partner, pandas shows the right's integer and boolean
        # columns as float64 and object: a probe over the right rows marked as found tells.
        widened = {
            # The booleans' missing values are NaN, the rows' without a partner.
            position: np.dtype("float64") if dtype.kind in ("i", "u") else BOOLEANS_MISSING_AS_NAN_DTYPE
            for position, dtype in enumerate(new_dtypes)
            if position >= len(self.columns) and getattr(dtype, "kind", None) in ("i", "u", "b")
        }
        if widened and _ASOF_PARTNER not in other.columns:
            marked = other.setitem_scalar_broadcast(_ASOF_PARTNER, 1)
            marker = marked.get_db_column_name(_ASOF_PARTNER)
            partnered = as_of_tree(marked).count_rows_where(RowWiseFilterPredicates.DropNaRows("any", None, [marker]))
            if int(partnered) < len(self.index):
                # The plan reads the integers as floats too, so that what follows (a round)
                # meets the dtypes the frame shows.
                names = list(new_query_tree.get_column_names())
                new_query_tree = new_query_tree.add_missing_values_shown({names[p]: dtype for p, dtype in widened.items()})
                new_dtypes = [widened.get(position, dtype) for position, dtype in enumerate(new_dtypes)]
        return self.__constructor__(new_query_tree, new_column_labels=new_columns, new_dtypes=new_dtypes)

    def _without_unmatched_missing_keys(self, other, left_by, right_by):
        """`other` without its rows missing a by-column's value where that missing value is not
        its left partner's to pandas (NaN is not None): such a row pairs with no left row."""
        unmatched = []
        for left, right in zip(left_by, right_by):
            match = missing_values_match(self.dtypes[left], other.dtypes[right])
            if match is None:
                refuse_merge_option("merge_asof() by a column holding both None and NaN as its missing values is not implemented yet")
            if not match:
                unmatched.append(other.get_db_column_name(right))
        if not unmatched:
            return other
        return other.__constructor__(
            other._query_tree.add_dropna(0, "any", None, unmatched, None),
            new_column_labels=other.columns,
            new_dtypes=list(other.dtypes),
        )

    def merge_on_row_labels(self, other, how, left_on, right_on, left_index, right_index, suffixes, indicator):
        """pandas' merge of one frame's key column with the other frame's row labels (`left_on`
        with `right_index`, or `left_index` with `right_on`). Each frame's labels become a
        column of its own and the frames are merged on columns, so the rows come in a merge's
        order; the key column takes the other frame's label on rows its own frame lacks, and
        the row labels are those of the frame whose key is a column (missing on rows that
        frame lacks), as pandas gives them."""
        left_on, right_on = _key_labels(left_on), _key_labels(right_on)
        # pandas' columns and its own refusals, from frames of no rows.
        expected = pandas.merge(
            _empty_with_row_labels(self),
            _empty_with_row_labels(other),
            how=how,
            left_on=left_on,
            right_on=right_on,
            left_index=left_index,
            right_index=right_index,
            suffixes=suffixes,
            indicator=indicator,
        )
        keys = left_on if right_index else right_on
        if len(keys) != 1:
            refuse_merge_option("merge() of several key columns with row labels is not implemented yet")
        key = keys[0]
        if key in (other.columns if right_index else self.columns):
            refuse_merge_option("merge() on a key column whose label both frames have, with row labels, is not implemented yet")
        _refuse_private_labels(self, other)
        key_frame, label_frame = (self, other) if right_index else (other, self)
        # Rows the key column's frame lacks: the key column takes the other frame's labels there.
        fills = how in (("right", "outer") if right_index else ("left", "outer"))
        key_dtype, filler_dtype = key_frame.dtypes[key], label_frame.index.dtype
        floats_and_integers = key_dtype == np.dtype("float64") and getattr(filler_dtype, "kind", None) in ("i", "u")
        if fills and key_dtype != filler_dtype and not floats_and_integers:
            refuse_merge_option(
                f"merge() of a {key_dtype} key column with {filler_dtype} row labels, on rows one frame lacks, "
                "is not implemented yet"
            )
        left = _with_labels_as_column(self, _LEFT_LABELS)
        right = _with_labels_as_column(other, _RIGHT_LABELS)
        if right_index:
            merged = left.join(right, how, left_on, [_RIGHT_LABELS], suffixes, indicator, keys_filled=True)
            filler, kept = _RIGHT_LABELS, _LEFT_LABELS
        else:
            merged = left.join(right, how, [_LEFT_LABELS], right_on, suffixes, indicator, keys_filled=True)
            filler, kept = _LEFT_LABELS, _RIGHT_LABELS
        label_name = key_frame.index.names[0]
        if (fills or how == "inner") and not has_rows(key_frame):
            # pandas labels the rows with the other frame's labels when the key column's frame
            # has no rows at all (every row is the other frame's; an inner join has none, and
            # takes that frame's name).
            kept = filler
            label_name = label_frame.index.names[0]
        new_dtypes = merged.dtypes.copy()
        tree = merged._query_tree
        if fills:
            key_name, filler_name = merged.get_db_column_name(key), merged.get_db_column_name(filler)
            # The rows the key column's frame lacks take the other frame's label.
            tree = tree.add_coalesce({key_name: [key_name, filler_name]}, list(tree.get_column_names()))
        filled = self.__constructor__(tree, new_column_labels=merged.columns, new_dtypes=new_dtypes)
        shown = [label for label in merged.columns if label not in (_LEFT_LABELS, _RIGHT_LABELS)]
        if list(shown) != list(expected.columns):
            refuse_merge_option("merge() on row labels gives pandas' columns in a form not implemented yet")
        result = filled.mask(col_labels=[kept] + shown).to_labels([kept])
        result.index.names = [label_name]
        result.index.positions_when_empty = result._query_tree.get_root()
        key_casts = {}
        if fills and floats_and_integers and self._key_shows_the_labels_only(
            other, how, left_on, right_on, right_index, key_frame, label_frame, suffixes
        ):
            key_casts[key] = filler_dtype
        return result, key_casts

    def _key_shows_the_labels_only(self, other, how, left_on, right_on, right_index, key_frame, label_frame, suffixes):
        """Whether pandas shows the float key column of a merge with integer row labels as the
        labels' integers: where every row is one of the labels' frame without a partner (that
        frame has rows and no partner, or, joined outer, the key column's frame has none).
        Asked of the data only here; each probe reads at most one row."""
        if how == "outer":
            return not has_rows(key_frame) and has_rows(label_frame)
        if not has_rows(label_frame):
            return False
        left = _with_labels_as_column(self, _LEFT_LABELS)
        right = _with_labels_as_column(other, _RIGHT_LABELS)
        if right_index:
            pairs = left.join(right, "inner", left_on, [_RIGHT_LABELS], suffixes, False, keys_filled=True)
        else:
            pairs = left.join(right, "inner", [_LEFT_LABELS], right_on, suffixes, False, keys_filled=True)
        return not has_rows(pairs)

    def _merge_asof_on_row_labels(
        self, other, left_on, right_on, left_index, right_index, left_by, right_by, suffixes, tolerance,
        allow_exact_matches, direction,
    ):
        """pandas' merge_asof where a frame's row labels are its key (the other's key a column
        or its row labels): each such frame's labels become a column of its own, the frames
        are merged on columns, and the rows keep the left frame's labels, as pandas gives
        them. The left's labels against a right key column: pandas shows that column with the
        right's keys where every left row finds a partner, and otherwise with the left's keys on
        every row (by groups: the right's keys, missing where a row has no partner); the right's
        integer and boolean columns then show as float64 and object. One count of the rows with
        a partner tells."""
        keyed_column = left_index and not right_index
        if keyed_column:
            keys = _key_labels(right_on) or []
            if len(keys) != 1 or keys[0] in self.columns:
                refuse_merge_option(
                    "merge_asof() of the left frame's row labels with several right key columns, or one whose "
                    "label the left frame has too, is not implemented yet"
                )
            if other.dtypes[keys[0]] != self.index.dtype:
                # pandas' dtype of the key column would be the one of the keys it shows.
                refuse_merge_option(
                    f"merge_asof() of {self.index.dtype} row labels with a {other.dtypes[keys[0]]} key column "
                    "is not implemented yet"
                )
        if right_index and not left_index and any(key in other.columns for key in _key_labels(left_on) or []):
            # pandas then shows the key a third time, in a column of its own.
            refuse_merge_option("merge_asof() on a key column whose label both frames have, with row labels, is not implemented yet")
        expected = _pandas_merge_asof(
            _empty_with_row_labels(self),
            _empty_with_row_labels(other),
            left_on=left_on,
            right_on=right_on,
            left_index=left_index,
            right_index=right_index,
            left_by=left_by,
            right_by=right_by,
            suffixes=suffixes,
            tolerance=tolerance,
            allow_exact_matches=allow_exact_matches,
            direction=direction,
        )
        _refuse_private_labels(self, other)
        left = _with_labels_as_column(self, _LEFT_LABELS)
        right = other if keyed_column else _with_labels_as_column(other, _RIGHT_LABELS)
        merged = left.merge_asof(
            right,
            left_on=[_LEFT_LABELS] if left_index else left_on,
            right_on=right_on if keyed_column else [_RIGHT_LABELS],
            left_by=left_by,
            right_by=right_by,
            suffixes=suffixes,
            tolerance=tolerance,
            allow_exact_matches=allow_exact_matches,
            direction=direction,
        )
        shown = [label for label in merged.columns if label not in (_LEFT_LABELS, _RIGHT_LABELS)]
        # pandas orders the columns of frames of no rows its own way: only which they are counts.
        if len(shown) != len(expected.columns) or set(shown) != set(expected.columns):
            refuse_merge_option("merge_asof() on row labels gives pandas' columns in a form not implemented yet")
        # Where a left row finds no partner (its right key or right labels missing), pandas
        # shows the right's integer and boolean columns as float64 and object.
        right_labels = set(merged.columns[len(self.columns) + 1 :]) - {_RIGHT_LABELS}
        widened = {
            label: np.dtype("float64") if dtype.kind in ("i", "u") else np.dtype("O")
            for label, dtype in merged.dtypes.items()
            if label in right_labels and getattr(dtype, "kind", None) in ("i", "u", "b")
        }
        if keyed_column or widened:
            probe_name = merged.get_db_column_name(keys[0] if keyed_column else _RIGHT_LABELS)
            tree = merged._query_tree
            partnered = tree.count_rows_where(RowWiseFilterPredicates.DropNaRows("any", None, [probe_name]))
            if int(partnered) < len(self.index):
                shows_left_keys = keyed_column and left_by is None and right_by is None
                if shows_left_keys:
                    labels_name = merged.get_db_column_name(_LEFT_LABELS)
                    tree = tree.add_coalesce({probe_name: [labels_name, probe_name]}, list(tree.get_column_names()))
                    widened[keys[0]] = self.index.dtype
                new_dtypes = [widened.get(label, dtype) for label, dtype in merged.dtypes.items()]
                merged = self.__constructor__(tree, new_column_labels=merged.columns, new_dtypes=new_dtypes)
        result = merged.mask(col_labels=[_LEFT_LABELS] + shown).to_labels([_LEFT_LABELS])
        result.index.names = [self.index.names[0]]
        result.index.positions_when_empty = result._query_tree.get_root()
        return result

    def join(self, other, how, left_on, right_on, suffixes, indicator, keys_filled=False):
        """pandas' merge of this frame (left) with `other` (right) on key columns: one join in
        the plan, rows in pandas' order, labelled 0 to n-1. With `keys_filled` the caller
        fills the key columns' missing values itself, so they keep their dtypes."""
        if how not in _JOIN_KINDS:
            refuse_merge_option(f"merge() with how={how!r} is not implemented yet")
        left_on, right_on = _key_labels(left_on), _key_labels(right_on)
        # pandas decides the labels and refuses what it refuses before any plan is built.
        new_columns = generate_join_schema(
            self.columns,
            other.columns,
            how=how,
            left_on=left_on,
            right_on=right_on,
            suffixes=suffixes,
            indicator=indicator,
        )
        database_left_on = [] if left_on is None else [self.get_db_column_name(label) for label in left_on]
        database_right_on = [] if right_on is None else [other.get_db_column_name(label) for label in right_on]
        new_query_tree = self._query_tree.add_join(
            other._query_tree,
            how,
            database_left_on,
            database_right_on,
            suffixes,
            indicator=indicator,
            widen_missing=True,
            keys_filled=keys_filled,
        )
        new_dtypes = list(new_query_tree.get_column_types())
        if len(new_dtypes) != len(new_columns):
            refuse_merge_option(
                "merge() of these key columns gives pandas' columns in a form not implemented yet"
            )
        if indicator:
            new_dtypes[-1] = pandas.CategoricalDtype(["left_only", "right_only", "both"])
        return self.__constructor__(new_query_tree, new_column_labels=new_columns, new_dtypes=new_dtypes)

    def transpose(self):
        from marlix.core.dataframe.transposed import TransposedDBMSDataframe

        return TransposedDBMSDataframe(self)
