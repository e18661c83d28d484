"""Closing Modin's local-pandas paths.

Modin's `BaseQueryCompiler` gives every operation a default that converts the data to
pandas and computes in memory. Every such default that this engine does not replace is
closed here: it refuses through `default_to_pandas` with the operation's own name. The
topic mixins come before this class, so an operation that gets written simply takes
precedence over its refusal.
"""

from types import FunctionType

from modin.core.storage_formats.base.query_compiler import BaseQueryCompiler

# Members of the base that hold no pandas fallback: they only read labels or route to
# other query-compiler operations, which are ours or refused.
_ROUTING_MEMBERS = frozenset(
    (
        "default_to_pandas",
        "columnarize",
        "is_series_like",
        "get_axis",
        "take_2d_labels",
        "get_positions_from_labels",
        "insert_item",
        "delitem",
        "has_multiindex",
        "get_index_name",
        "set_index_name",
        "get_index_names",
        "set_index_names",
    )
)


def _refusal(name):
    def refuse(self, *args, **kwargs):
        return self.default_to_pandas(refuse)

    refuse.__name__ = name
    refuse.__qualname__ = f"DBMSQueryCompiler.{name}"
    return refuse


def _refused_members():
    return {
        name: _refusal(name)
        for name, member in vars(BaseQueryCompiler).items()
        if isinstance(member, FunctionType)
        and name not in _ROUTING_MEMBERS
        and not name.startswith("_BaseQueryCompiler__")
    }


RefusedModinDefaults = type(
    "RefusedModinDefaults",
    (),
    {"__module__": __name__, "__doc__": "Every Modin default that computes in pandas, refused.", **_refused_members()},
)
