"""The interface of every SQL dialect. The class lives in the C++ extension; concrete
dialects derive from it there and inherit the Python binding of every operation."""

from marlix._sql import AbstractDialect, fill_map_template

__all__ = ["AbstractDialect", "fill_map_template"]
