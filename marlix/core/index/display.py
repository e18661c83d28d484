"""Reading database-held row labels into memory: single labels and lists of positions, the
whole index as pandas, and its text forms (`repr` and the one-line summary)."""

from typing import Optional

import pandas

from pandas.api.extensions import no_default
from pandas.api.types import is_integer, is_scalar
from pandas.core.dtypes.common import needs_i8_conversion

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index.database_checks import _refuse_above_row_limit


def level_of_column(node, name, dtype):
    """The level pandas makes of the column `name` of plan node `node`: its distinct values
    but the missing one, sorted, of `dtype`."""
    values = [value for value in node._conn.get_unique_values(node, name) if not pandas.isna(value)]
    return pandas.Index(values).astype(dtype).sort_values()


def _is_nonnegative_integer(value):
    return is_integer(value) and value >= 0


class DisplayMixin:
    # The pandas class a summary names, where the levels alone do not tell it.
    _pandas_kind = None

    def __getitem__(self, item):
        if is_scalar(item):
            if not _is_nonnegative_integer(item):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.DBMS_INDEX_GETITEM_NOT_A_POSITIVE_INTEGER,
                    "Marlix Internal Error: can only support positive integer key "
                    + "for __getitem__ on DMBSIndex. Got "
                    + str(item)
                    + " of type "
                    + type(item).__name__,
                )
            self._check_in_bounds(item)
            return self._get_pandas_index_at_row_positions([item])[0]
        if isinstance(item, list) and all(_is_nonnegative_integer(key) for key in item):
            for key in item:
                self._check_in_bounds(key)
            col_positions = [0] if len(self._dataframe.columns) else []
            return self._dataframe.mask(row_positions=item, col_positions=col_positions).index
        raise make_exception(
            NotImplementedError,
            MarlixError.DBMS_INDEX_GETITEM_UNSUPPORTED_TYPE,
            "Marlix Internal Error: can only support nonnegative integer or list of nonnegative integers key "
            + "for __getitem__ on DMBSIndex. "
            + "Got "
            + str(item)
            + " of type "
            + type(item).__name__,
        )

    def _check_in_bounds(self, position):
        if position >= len(self):
            raise make_exception(
                IndexError,
                MarlixError.DBMS_INDEX_GETITEM_OUT_OF_BOUNDS,
                "index " + str(position) + " is out of bounds for axis 0 with size " + str(len(self)),
            )

    # --- materialisation and display --------------------------------------------------

    def _get_pandas_index_at_row_positions(self, row_positions: Optional[list[int]]):
        _refuse_above_row_limit(len(self) if row_positions is None else len(row_positions))
        fetched = self._dataframe.fetched_rows()
        if fetched is not None:
            # The rows of a label looked up came with their labels.
            return fetched.index if row_positions is None else fetched.index[row_positions]
        return self._dataframe.mask(row_positions=row_positions, col_positions=[]).to_pandas().index

    def _to_pandas(self) -> pandas.Index:
        if self.length == 0:
            return self._empty_pandas_index()
        return self._get_pandas_index_at_row_positions(None)

    def labels_are_positions_when_empty(self, root):
        """Whether pandas labels these rows by positions, none being left, in the plan whose
        root is `root`: so it labels the rows of a merge that gives none, and what a later
        selection keeps of them. A selection may leave none of rows the merge gave, which keep
        their labels' dtype: one probe of the merge tells, where the plan is more than it."""
        merged = self.positions_when_empty
        if merged is False or merged is root:
            return merged is not False
        count = merged.known_row_count()
        return count == 0 if count is not None else not merged._conn.has_rows(merged)

    def positions_of_no_rows(self):
        """The labels pandas shows where the labels are positions and no row is left."""
        return pandas.RangeIndex(0, name=None if self.unnamed_when_empty else self.names[0])

    def _empty_pandas_index(self):
        """The index of no labels, made without a query: its dtypes and names are known
        (a merge's labels may ask whether the merge gave rows)."""
        names = list(self.names)
        if len(self._dtypes) == 1 and not self.shown_as_levels:
            frame = getattr(self, "_dataframe", None)
            if self.labels_are_positions_when_empty(None if frame is None else frame._query_tree.get_root()):
                return self.positions_of_no_rows()
            index = pandas.Index([], dtype=self.dtypes_shown(True)[0], name=names[0])
            if getattr(self, "freq", None) is not None:
                index.freq = self.freq * getattr(self, "taken_step", 1)
            return index
        levels = [pandas.Index([], dtype=dtype) for dtype in self.dtypes_shown(True)]
        return self.on_kept_levels(pandas.MultiIndex(levels=levels, codes=[[]] * len(levels), names=names))

    def on_kept_levels(self, index, read_source=False):
        """`index`, a MultiIndex of these labels, over the levels pandas keeps for them where
        those are known (a level kept as None is the one `index` found), of the same dtypes,
        and hold every label; else `index` itself. Labels of no rows, and others where
        `read_source`, read the levels not kept from the data they were made of, where that
        is known: pandas keeps them through any selection, and an empty level is not what it
        shows."""
        kept = getattr(self, "kept_levels", None)
        if len(index) == 0 or read_source:
            kept = self._with_levels_of_source(index, kept)
        if kept is None:
            return index
        levels, codes = [], []
        for position, (found, level) in enumerate(zip(index.levels, kept)):
            if level is None:
                levels.append(found)
                codes.append(index.codes[position])
                continue
            if level.dtype != found.dtype:
                return index
            values = index.get_level_values(position)
            level_codes = level.get_indexer(values)
            if ((level_codes == -1) & ~values.isna()).any():
                return index
            levels.append(level)
            codes.append(level_codes)
        return pandas.MultiIndex(levels=levels, codes=codes, names=index.names, verify_integrity=False)

    def _with_levels_of_source(self, index, kept):
        """`kept` (None: no level kept) with each level it lacks read from where the levels
        were made, where that is known, of the dtype of `index`'s level."""
        source = getattr(self, "levels_source", None)
        if source is None:
            return kept
        node, names = source
        kept = list(kept) if kept is not None else [None] * len(names)
        for position, (name, found) in enumerate(zip(names, index.levels)):
            if kept[position] is not None or name is None:
                continue
            try:
                kept[position] = level_of_column(node, name, found.dtype)
            except (TypeError, ValueError):
                continue
        return kept

    def to_frame(self, index=True, name=no_default):
        return self._to_pandas().to_frame(index, name)

    def __repr__(self):
        length = len(self)
        if length <= 20:
            return repr(self._get_pandas_index_at_row_positions(None))
        head = repr(self._get_pandas_index_at_row_positions(list(range(10))))
        tail = repr(self._get_pandas_index_at_row_positions(list(range(length - 10, length))))
        blanks = " " * len(tail[: tail.index("[")])
        return (
            head[: head.index("],")]
            + ",\n "
            + blanks
            + "...\n "
            + blanks
            + tail[tail.index("[") + 1 : -1]
            + ", length="
            + str(length)
            + ")"
        )

    def _summary(self, name=None) -> str:
        length = len(self)
        summary_tail = ""
        if length > 0:
            positions = [0] if length == 1 else [0, length - 1]
            fetched = self._get_pandas_index_at_row_positions(positions)
            head = fetched[0]
            tail = fetched[0] if length == 1 else fetched[1]

            def formatted(value):
                if hasattr(value, "format") and not isinstance(value, str):
                    return value.format()
                if needs_i8_conversion(self.dtype):
                    return fetched._formatter_func(value).replace("'", "")
                return value

            summary_tail = ", " + str(formatted(head)) + " to " + str(formatted(tail))
        if name is None:
            if self._pandas_kind is not None:
                name = self._pandas_kind
            elif len(self.column_names) > 1:
                name = "MultiIndex"
            else:
                name = "Index"
        return name + ": " + str(length) + " entries" + summary_tail
