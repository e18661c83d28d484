"""The `.str` accessor of the query compiler.

Nearly every method is one element-wise map: a `MapFunction` named after the method, whose
parameter list is the column placeholder "{0}" followed by the method's own arguments, mapped
over the frame by its lazy frame. The dialect of the frame's connection writes the SQL. That
SQL is written once here already, when the method is called, so that an argument the database
cannot answer as pandas would is refused at once, before any query runs.
"""

import operator
import re

import numpy as np
import pandas
from modin.core.dataframe.base.dataframe.utils import Axis
from pandas.api.types import is_integer, is_object_dtype, is_string_dtype

from marlix.core.common import (
    BOOLEANS_AS_OBJECT_DTYPE,
    BOOLEANS_MISSING_AS_NA_DTYPE,
    BOOLEANS_MISSING_AS_NAN_DTYPE,
    BYTES_DTYPE,
    BYTES_MISSING_AS_NA_DTYPE,
    LISTS_OF_NULLABLE_TEXT_DTYPE,
    LISTS_OF_TEXT_DTYPE,
    MAP_FUNCTION,
    NUMBERS_MISSING_AS_NA_DTYPE,
    REDUCE_FUNCTION,
    TEXT_MISSING_AS_NAN_DTYPE,
    MapFunction,
    holds_booleans_as_objects,
    holds_numbers_as_objects,
    holds_lists,
    holds_lists_of_text,
    refuse_values_of_several_kinds,
    shows_missing_text_as_na,
    shows_missing_text_as_nan,
    typed_objects_made,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.relational import MapNode

# The maps whose values are lists of texts: len, get, join and slice then work on the items.
_LIST_MAKERS = (MAP_FUNCTION.str_split, MAP_FUNCTION.str_rsplit, MAP_FUNCTION.str_findall)

# The characters that make textwrap break a line: its whitespace, and hyphens.
_WRAP_BREAKS = r"[\t\n\x0b\x0c\r \-]"

# textwrap options, with the values under which a text without blanks and hyphens wraps as it
# does by default. Options missing here change nothing for such a text.
_WRAP_NEUTRAL_OPTIONS = {
    "break_long_words": (True,),
    "initial_indent": ("",),
    "subsequent_indent": ("",),
    "max_lines": (None,),
}
_WRAP_IRRELEVANT_OPTIONS = (
    "expand_tabs",
    "replace_whitespace",
    "drop_whitespace",
    "break_on_hyphens",
    "tabsize",
    "fix_sentence_endings",
    "placeholder",
)


def _not_implemented(message):
    return make_exception(NotImplementedError, MarlixError.STR_OPTION_NOT_IMPLEMENTED, message)


def _invalid(kind, message):
    return make_exception(kind, MarlixError.STR_INVALID_ARGUMENT, message)


def _compile(pat, flags=0):
    """`pat` as Python's re reads it: a pattern re refuses fails with re's own error, as pandas
    does, before anything is built."""
    if isinstance(pat, str) and isinstance(flags, int):
        re.compile(pat, flags)


def _is_slice_bound(value):
    """Whether Python takes `value` as a bound or step of a slice of a text."""
    if value is None:
        return True
    try:
        operator.index(value)
    except TypeError:
        return False
    return True


def _refuse_options(method, options):
    if options:
        raise _not_implemented(f"str.{method}() with the options {sorted(options)} is not implemented yet")


def _require_width(width):
    if not is_integer(width):
        raise _invalid(TypeError, f"width must be of integer type, not {type(width).__name__}")


def _require_fillchar(fillchar):
    if not isinstance(fillchar, str):
        raise _invalid(TypeError, f"fillchar must be a character, not {type(fillchar).__name__}")
    if len(fillchar) != 1:
        raise _invalid(TypeError, "fillchar must be a character, not str")


def _held_as_objects(dtype):
    """Whether `dtype` is the object dtype of booleans or numbers the database holds as such."""
    return holds_booleans_as_objects(dtype) or holds_numbers_as_objects(dtype)


class StringsMixin:
    # --- the map frame -----------------------------------------------------------------------

    def _str_map(self, member, params, return_type=None, marking_made_missing=False):
        """A new query compiler whose frame maps `MAP_FUNCTION.<member>` with the parameter list
        "{0}", *params, over every column; with `marking_made_missing`, the values it makes
        missing are marked (see `QueryTree.add_map`)."""
        constructor = self.__constructor__
        self = self._text_columns()
        frame_map = self._dataframe.map
        if any(map(holds_lists, self.dtypes)) and not (member.startswith("str_list_") and self._holds_lists()):
            # pandas gives NaN for a list where a text method reads text, and for a list of
            # other items where join reads texts.
            raise _not_implemented(f"str.{member[len('str_'):]}() of a column of lists is not implemented yet")
        params_list = ["{0}", *params]
        if return_type is np.int64 and not self._holds_nullable_text() and self._holds_missing_text():
            # A missing text stays missing: pandas gives the whole numbers as float64, or keeps
            # them objects beside the pandas.NA of texts decoded from its nullable texts.
            shown_as_na = any(map(shows_missing_text_as_na, self.dtypes))
            return_type = NUMBERS_MISSING_AS_NA_DTYPE if shown_as_na else np.float64
        return_type = self._nullable_text_result(member, return_type)
        if return_type is None:
            func = MapFunction(MAP_FUNCTION[member], params_list)
        else:
            func = MapFunction(MAP_FUNCTION[member], params_list, return_type)
        # The dialect writes (or refuses) the function now, not when a result is fetched.
        func.generate_sql(self._dataframe._query_tree._conn)
        return constructor(frame_map(func, marking_made_missing=marking_made_missing))

    def _holds_nullable_text(self):
        """Whether every column holds pandas' nullable text dtype."""
        return len(self.dtypes) > 0 and all(isinstance(dtype, pandas.StringDtype) for dtype in self.dtypes)

    def _nullable_text_result(self, member, return_type):
        """pandas' dtype of a text method of its nullable texts: texts stay of the column's
        dtype, numbers are Int64 and tests boolean, a missing text missing in each; lists
        stay objects."""
        if not self._holds_nullable_text() or MAP_FUNCTION[member] in _LIST_MAKERS:
            return return_type
        if return_type is None:
            return self.dtypes.iloc[0]
        if return_type is np.bool_ or holds_booleans_as_objects(return_type):
            return pandas.BooleanDtype()
        if return_type is np.int64:
            return pandas.Int64Dtype()
        return return_type

    def _truth_dtype(self, na=None):
        """pandas' dtype of a test of each text: bool, or the object dtype of booleans where a
        missing text stays missing in the result (no boolean `na` given) and the column holds
        one, which one probe, reading up to the first missing text, tells."""
        if isinstance(na, (bool, np.bool_)) or self._holds_nullable_text():
            return np.bool_
        if not self._holds_missing_text():
            return np.bool_
        # The missing texts stay missing as they show: NaN, pandas.NA or None.
        if any(shows_missing_text_as_nan(dtype) for dtype in self.dtypes):
            return BOOLEANS_MISSING_AS_NAN_DTYPE
        if any(shows_missing_text_as_na(dtype) for dtype in self.dtypes):
            return BOOLEANS_MISSING_AS_NA_DTYPE
        return BOOLEANS_AS_OBJECT_DTYPE

    def _holds_missing_text(self):
        """Whether a column of objects holds a missing value: one probe, reading up to the
        first one. Booleans held as objects count: a text method takes them only where every
        value is missing."""
        frame = self._dataframe
        names = [name for name, dtype in zip(frame.database_columns, self.dtypes) if is_object_dtype(dtype)]
        root = frame._query_tree.get_root()
        return bool(names) and root._conn.holds_missing_values(root, names)

    def _require_text_columns(self):
        # The database holds each value of such a column tagged with its kind: a text method
        # would read the tags, where pandas reads the texts and gives NaN for other values.
        refuse_values_of_several_kinds(self.dtypes, "text method of")
        for dtype in self.dtypes:
            if _held_as_objects(dtype):
                # Booleans or numbers held as objects: pandas takes the accessor where no
                # value is there (no rows, or every one missing).
                if not self._holds_a_value():
                    continue
            elif is_object_dtype(dtype) or (is_string_dtype(dtype) and not getattr(dtype, "name", "") == "category"):
                continue
            if getattr(dtype, "name", "") == "category":
                raise _not_implemented("The .str accessor on categorical data is not implemented yet")
            # pandas' own refusal of the accessor on a column that holds no text.
            raise make_exception(
                AttributeError, MarlixError.STR_ACCESSOR_ON_NON_TEXT, "Can only use .str accessor with string values!"
            )

    def _text_columns(self):
        """This frame for a text method: refused where pandas refuses the accessor, its columns
        of booleans or numbers held as objects (which then hold no value) read as text."""
        self._require_text_columns()
        return self._held_values_read_as_text()

    def _holds_a_value(self):
        """Whether a value is present anywhere (one probe, reading at most one row)."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        frame = self._dataframe
        return frame._query_tree.has_rows_where(RowWiseFilterPredicates.DropNaRows("all", None, list(frame.database_columns)))

    def _held_values_read_as_text(self):
        """This frame with its columns of booleans or numbers held as objects, which hold no
        value (see `_require_text_columns`), read as text: the text methods take text."""
        frame = self._dataframe
        held = [name for name, dtype in zip(frame.database_columns, self.dtypes) if _held_as_objects(dtype)]
        if not held:
            return self
        # Shown as NaN or as None as the held values' missing values are.
        dtypes = [
            (TEXT_MISSING_AS_NAN_DTYPE if shows_missing_text_as_nan(dtype) else np.dtype(object))
            if _held_as_objects(dtype) else dtype
            for dtype in self.dtypes
        ]  # fmt: skip
        read_as = {name: dtype for name, dtype in zip(frame.database_columns, dtypes) if name in held}
        tree = frame._query_tree.add_columns_read_as(read_as, keeping_missing=True)
        return self.__constructor__(frame._same_labels_with(tree, dtypes))

    def _refuse_for_nullable_text(self, message):
        """pandas passes on Python's TypeError for nullable texts (it catches it only for
        texts held as objects), where a text is there to call the method on (one probe)."""
        self._require_text_columns()
        if any(isinstance(dtype, pandas.StringDtype) for dtype in self.dtypes) and self._holds_a_value():
            raise _invalid(TypeError, message)

    def _every_call_fails(self, message, na=np.nan, without_rows=np.dtype(object)):
        """pandas' answer where Python's own method raises a TypeError (`message`) for every
        text (a pattern that is no text, a slice bound that is no integer, ...): pandas takes
        `na` for each value then, missing values included. Missing everywhere is float64, as
        pandas shows it for a column that holds a text; a column without one keeps its missing
        values as objects, and no rows are of the method's own dtype `without_rows` (one probe
        each, reading at most one row)."""
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        self._refuse_for_nullable_text(message)
        if self._holds_nullable_text():
            # No text is there: the missing values stay missing, as they are; a test gives
            # pandas' nullable booleans, not built here.
            if without_rows != np.dtype(bool):
                return self
            raise _not_implemented("A test of pandas' nullable texts by an argument that is no text, no text present, is not implemented yet")
        if na is None or (isinstance(na, float) and np.isnan(na)):
            tree = self._dataframe._query_tree
            if is_object_dtype(self.dtypes.iloc[0]) and not tree.has_rows_where(
                RowWiseFilterPredicates.DropNaRows("any", None, list(self._dataframe.database_columns))
            ):
                root = tree.get_root()
                return self if root._conn.has_rows(root) else self.astype({self.columns[0]: without_rows})
            return self.__constructor__(self._dataframe.constant_like(None, np.float64))
        return self.__constructor__(self._dataframe.constant_like(na, pandas.Series([na]).dtype))

    def _holds_lists(self):
        """Whether the frame's values are lists of texts: those that a split or findall just
        made, or columns declared to hold them."""
        root = self._dataframe._query_tree.get_root()
        if isinstance(root, MapNode) and root._function._id in _LIST_MAKERS:
            return True
        return len(self.dtypes) > 0 and all(map(holds_lists_of_text, self.dtypes))

    def _str_or_list_map(self, member, params, return_type=None):
        if self._holds_lists():
            return self._str_map(member.replace("str_", "str_list_", 1), params, return_type)
        return self._str_map(member, params, return_type)

    def _any_true(self):
        """Whether the boolean frame holds a true value anywhere (one query)."""
        reduced = self.any(axis=0, bool_only=None, skipna=True, level=None)
        return bool(np.asarray(reduced.to_pandas()).any())

    # --- predicates, case maps and length ------------------------------------------------------

    def str_islower(self):
        return self._str_map("str_islower", [], self._truth_dtype())

    def str_isnumeric(self):
        return self._str_map("str_isnumeric", [], self._truth_dtype())

    def str_isspace(self):
        return self._str_map("str_isspace", [], self._truth_dtype())

    def str_istitle(self):
        return self._str_map("str_istitle", [], self._truth_dtype())

    def str_isupper(self):
        return self._str_map("str_isupper", [], self._truth_dtype())

    def str_len(self):
        if self._holds_lists() and any(getattr(dtype, "metadata", None) == LISTS_OF_NULLABLE_TEXT_DTYPE.metadata for dtype in self.dtypes):
            # pandas counts them in objects, a missing list's length NA.
            raise _not_implemented("str.len() of lists of pandas' nullable text is not implemented yet")
        return self._str_or_list_map("str_len", [], np.int64)

    def str_lower(self):
        return self._str_map("str_lower", [])

    def str_title(self):
        return self._str_map("str_title", [])

    def str_upper(self):
        return self._str_map("str_upper", [])

    def str_capitalize(self):
        return self._str_map("str_capitalize", [])

    def str_isalnum(self):
        return self._str_map("str_isalnum", [], self._truth_dtype())

    def str_isalpha(self):
        return self._str_map("str_isalpha", [], self._truth_dtype())

    def str_isdecimal(self):
        return self._str_map("str_isdecimal", [], self._truth_dtype())

    def str_isdigit(self):
        return self._str_map("str_isdigit", [], self._truth_dtype())

    # --- concatenation, encoding and partition -------------------------------------------------

    def str_cat(self, others=None, sep=None, na_rep=None, join="left"):
        if others is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.STR_CAT_OTHERS_NOT_SUPPORTED,
                "str.cat() does not support the `others` param yet",
            )
        # `join` only aligns `others`, which is refused above.
        self._require_text_columns()
        return self.__constructor__(
            self._dataframe.reduce(REDUCE_FUNCTION.STR_CAT, Axis.COL_WISE, self.dtypes, None, [sep, na_rep])
        )

    def str_encode(self, encoding, errors, **kwargs):
        _refuse_options("encode", kwargs)
        # pandas' nullable text encodes to bytes whose missing values stay NA.
        dtype = BYTES_MISSING_AS_NA_DTYPE if self._holds_nullable_text() else BYTES_DTYPE
        encoded = self._str_map("str_encode", [encoding, errors], dtype)
        # Bytes, which only the operations built for them take from here on.
        typed_objects_made()
        return encoded

    def str_decode(self, encoding, errors, **kwargs):
        _refuse_options("decode", kwargs)
        return self._str_map("str_decode", [encoding, errors], object)

    def _partition(self, method, sep, expand):
        if not isinstance(sep, str):
            # Python's partition refuses the separator for every text: one part, missing.
            message = f"must be str, not {type(sep).__name__}"
            if self._holds_nullable_text() and not self._holds_a_value():
                # pandas gives objects of its missing values, in one column or as many as the
                # parts: not built.
                raise _not_implemented(f"str.{method}() of a separator that is no text, no text present, is not implemented yet")
            if not expand:
                return self._every_call_fails(message)
            self._refuse_for_nullable_text(message)
            # As pandas counts the parts of the values: none without rows, and objects where
            # no value is there to fail (the query that tells also tells that).
            tree = self._dataframe._query_tree
            rows, values = tree._conn.count_rows_and_values(tree, self._dataframe.database_columns[0])
            self._require_text_columns()
            missing = self.__constructor__(self._dataframe.constant_like(None, np.float64 if values else object))
            missing.columns = pandas.RangeIndex(1)
            return missing if rows else missing.getitem_column_array([], numeric=True)
        if not expand:
            # pandas holds tuples then, which no database column returns.
            raise _not_implemented(f"str.{method}() with expand=False is not implemented yet")
        self = self._text_columns()
        parts = self.__constructor__(getattr(self._dataframe, f"str_{method}")(sep, expand))
        # pandas counts the parts from the values: a column without any value gives one
        # column of missing parts, a column without rows none. Finding out takes one query.
        tree = self._dataframe._query_tree
        rows, values = tree._conn.count_rows_and_values(tree, self._dataframe.database_columns[0])
        if values == 0:
            return parts.getitem_column_array([0] if rows else [], numeric=True)
        return parts

    def str_partition(self, sep=" ", expand=True):
        return self._partition("partition", sep, expand)

    def str_rpartition(self, sep=" ", expand=True):
        return self._partition("rpartition", sep, expand)

    # --- search and pattern matching -----------------------------------------------------------

    def str_contains(self, pat, case=True, flags=0, na=np.NaN, regex=True):
        if regex:
            _compile(pat, flags)
        elif case and not isinstance(pat, str):
            # `pat in text` refuses a pattern that is no text.
            return self._every_call_fails(
                f"'in <string>' requires string as left operand, not {type(pat).__name__}", na, np.dtype(bool)
            )
        return self._str_map("str_contains", [pat, case, flags, na, regex], self._truth_dtype(na))

    def str_startswith(self, pat, na=np.NaN):
        return self._str_map("str_startswith", [pat, na], self._truth_dtype(na))

    def str_endswith(self, pat, na=np.NaN):
        return self._str_map("str_endswith", [pat, na], self._truth_dtype(na))

    def str_match(self, pat, case=True, flags=0, na=np.NaN):
        _compile(pat, flags)
        return self._str_map("str_match", [pat, case, flags, na], self._truth_dtype(na))

    def str_fullmatch(self, pat, case=True, flags=0, na=np.NaN):
        _compile(pat, flags)
        return self._str_map("str_fullmatch", [pat, case, flags, na], self._truth_dtype(na))

    def str_count(self, pat, flags=0, **kwargs):
        _refuse_options("count", kwargs)
        _compile(pat, flags)
        return self._str_map("str_count", [pat, flags], np.int64)

    def str_find(self, sub, start=0, end=None):
        return self._str_map("str_find", [sub, start, end], np.int64)

    def str_rfind(self, sub, start=0, end=None):
        return self._str_map("str_rfind", [sub, start, end], np.int64)

    def _str_index(self, method, sub, start, end):
        found = getattr(self, f"str_{method}")(sub, start=start, end=end)
        # pandas raises where a value lacks the substring; finding out takes one query.
        if found.eq(-1)._any_true():
            raise make_exception(ValueError, MarlixError.STR_SUBSTRING_NOT_FOUND, "substring not found")
        return found

    def str_index(self, sub, start=0, end=None):
        return self._str_index("find", sub, start, end)

    def str_rindex(self, sub, start=0, end=None):
        return self._str_index("rfind", sub, start, end)

    def str_findall(self, pat, flags=0, **kwargs):
        _refuse_options("findall", kwargs)
        _compile(pat, flags)
        return self._str_map("str_findall", [pat, flags], LISTS_OF_TEXT_DTYPE)

    def str_extract(self, pat, flags=0, expand=True):
        self = self._text_columns()
        return self.__constructor__(self._dataframe.str_extract(pat, flags, expand))

    # --- replace and split -----------------------------------------------------------------

    def str_replace(self, pat, repl, n=-1, case=None, flags=0, regex=True):
        if not (isinstance(repl, str) or callable(repl)):
            raise _invalid(TypeError, "repl must be a string or callable")
        if isinstance(pat, re.Pattern) and (case is not None or flags != 0):
            raise _invalid(ValueError, "case and flags cannot be set when pat is a compiled regex")
        if callable(repl) and regex is False:
            raise _invalid(ValueError, "Cannot use a callable replacement when regex=False")
        if regex:
            _compile(pat, flags)
        elif not (flags or case is False or callable(repl) or isinstance(pat, re.Pattern)):
            if not (isinstance(pat, str) and is_integer(n)):
                # Python's str.replace refuses them for every text.
                return self._every_call_fails("replace() argument 1 must be str, or the count an integer")
        return self._str_map("str_replace", [pat, repl, n, case, flags, regex])

    def str_split(self, pat=None, *, n=-1, expand=False, regex=None):
        if regex is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.STRTYPE_REGEX_NOT_IMPLEMENTED,
                "`.str.split` with `regex` not implemented yet.",
            )
        if isinstance(pat, str) and len(pat) > 1:
            _compile(pat)  # pandas reads a longer separator as a regular expression
        return self._str_map("str_split", [pat, n, expand], self._split_type(expand))

    def str_rsplit(self, pat=None, *, n=-1, expand=False):
        return self._str_map("str_rsplit", [pat, n, expand], self._split_type(expand))

    def _split_type(self, expand):
        """The dtype of split's lists, or of its parts in columns of their own: those of
        pandas' nullable text are of the column's dtype, missing as NA."""
        if not expand:
            return LISTS_OF_TEXT_DTYPE
        return self.dtypes.iloc[0] if self._holds_nullable_text() else None

    # --- padding and justification ---------------------------------------------------------

    def str_center(self, width, fillchar=" "):
        _require_width(width)
        _require_fillchar(fillchar)
        return self._str_map("str_center", [width, fillchar])

    def str_ljust(self, width, fillchar=" "):
        _require_width(width)
        _require_fillchar(fillchar)
        return self._str_map("str_ljust", [width, fillchar])

    def str_rjust(self, width, fillchar=" "):
        _require_width(width)
        _require_fillchar(fillchar)
        return self._str_map("str_rjust", [width, fillchar])

    def str_pad(self, width, side="left", fillchar=" "):
        if side == "left":
            return self.str_rjust(width, fillchar)
        if side == "right":
            return self.str_ljust(width, fillchar)
        if side == "both":
            return self.str_center(width, fillchar)
        raise _invalid(ValueError, "Invalid side")

    def str_zfill(self, width):
        _require_width(width)
        return self._str_map("str_zfill", [width])

    # --- stripping, slicing and other maps -----------------------------------------------------

    def str_strip(self, to_strip=None):
        return self._str_map("str_strip", [to_strip])

    def str_lstrip(self, to_strip=None):
        return self._str_map("str_lstrip", [to_strip])

    def str_rstrip(self, to_strip=None):
        return self._str_map("str_rstrip", [to_strip])

    def str_swapcase(self):
        return self._str_map("str_swapcase", [])

    def str_removeprefix(self, prefix):
        return self._str_map("str_removeprefix", [prefix])

    def str_removesuffix(self, suffix):
        return self._str_map("str_removesuffix", [suffix])

    def str_get(self, i):
        if not is_integer(i):
            # No text or list is indexed by it.
            return self._every_call_fails(f"string indices must be integers, not '{type(i).__name__}'")
        if self._holds_lists() or self._holds_nullable_text() or any(map(shows_missing_text_as_nan, self.dtypes)):
            return self._str_or_list_map("str_get", [i])
        # An item beyond a text's end is NaN to pandas, beside the column's own None.
        items = self._str_map("str_get", [i], marking_made_missing=True)
        # pandas infers the dtype of the items again where a text is there: NaN alone (every
        # text too short) is float64. One probe tells in the common case, where an item is.
        if not items._holds_a_value() and self._holds_a_value():
            return items.astype({label: np.float64 for label in items.columns})
        return items

    def str_slice(self, start=None, stop=None, step=None):
        if not all(map(_is_slice_bound, (start, stop, step))):
            return self._every_call_fails("slice indices must be integers or None or have an __index__ method")
        if self._holds_lists():
            # A slice of lists is lists of the same kind, which a database without arrays holds
            # in a text that the fetch reads back.
            dtype = self.dtypes.iloc[0]
            lists = dtype if holds_lists_of_text(dtype) else LISTS_OF_TEXT_DTYPE
            return self._str_map("str_list_slice", [start, stop, step], lists)
        return self._str_map("str_slice", [start, stop, step])

    def str_slice_replace(self, start=None, stop=None, repl=None):
        return self._str_map("str_slice_replace", [start, stop, repl])

    def str_join(self, sep):
        return self._str_or_list_map("str_join", [sep])

    def str_repeat(self, repeats):
        return self._str_map("str_repeat", [repeats])

    def str_translate(self, table):
        if table is None or isinstance(table, (bool, int, float, np.number)):
            # Python's str.translate fails for every character then: the empty text alone
            # comes back (as itself), the others are missing. Whether a column holds the
            # empty text makes pandas' dtype, which one query tells.
            message = f"'{type(table).__name__}' object is not subscriptable"
            self._refuse_for_nullable_text(message)
            if not self.str_len().eq(0)._any_true():
                return self._every_call_fails(message)
            # The texts made missing are NaN to pandas, beside the column's own None.
            return self._str_map("str_translate", [table], marking_made_missing=True)
        return self._str_map("str_translate", [table])

    def str_wrap(self, width, **kwargs):
        options = {
            name: value
            for name, value in kwargs.items()
            if name not in _WRAP_IRRELEVANT_OPTIONS and value not in _WRAP_NEUTRAL_OPTIONS.get(name, ())
        }
        _refuse_options("wrap", options)
        if not is_integer(width):
            raise _invalid(TypeError, f"'<=' not supported between instances of '{type(width).__name__}' and 'int'")
        if width <= 0:
            raise _invalid(ValueError, f"invalid width {width!r} (must be > 0)")
        wrapped = self._str_map("str_wrap", [width])
        # textwrap cuts a text without blanks or hyphens into equal lines; a text with them is
        # wrapped at its words, which is not carried out. Finding out takes one query.
        if self.str_contains(_WRAP_BREAKS, case=True, flags=0, na=False, regex=True)._any_true():
            raise _not_implemented("str.wrap() of text holding blanks or hyphens is not implemented yet")
        return wrapped

    def str___getitem__(self, key):
        if isinstance(key, slice):
            return self.str_slice(start=key.start, stop=key.stop, step=key.step)
        return self.str_get(key)
