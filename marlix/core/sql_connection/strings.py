"""String operations of the base connection that reach the dialect with a real column name:
extraction and partition, and the split expression that counts the pieces of a column."""

from marlix.core.abstract_dialect import fill_map_template
from marlix.core.common import MAP_FUNCTION


class StringsSQLMixin:
    def generate_str_extract(self, column_name, pat, flags):
        return self._dialect.generate_str_extract(column_name, pat, flags)

    def generate_str_partition(self, column_name, sep, expand):
        return self._dialect.generate_str_partition(column_name, sep, expand)

    def split_expression(self, column, pat, n, function=MAP_FUNCTION.str_split):
        """The list of pieces of `column` that the split (or right split) writes, as final SQL:
        its template filled like a map node's, so that the braces of `pat` stay single."""
        operation = (
            self._dialect.generate_str_rsplit if function == MAP_FUNCTION.str_rsplit else self._dialect.generate_str_split
        )
        return fill_map_template(operation(["{0}", pat, n, False]), self.format_name(column))
