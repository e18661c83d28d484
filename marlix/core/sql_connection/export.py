"""The row-transfer limit, the limit clause and CSV export."""

from marlix.core.common import get_execution_configuration

# What `marlix.configure` sets when it is called without arguments.
DEFAULT_ROW_TRANSFER_LIMIT = 10000


class ExportMixin:
    def get_row_transfer_limit(self):
        config = get_execution_configuration()
        return DEFAULT_ROW_TRANSFER_LIMIT if config is None else config.row_transfer_limit

    def generate_limit_clause(self):
        return f"LIMIT {self.get_row_transfer_limit() + 1}"

    def to_csv(self, path, node, sep=",", header=True, date_format=None, na_rep=""):
        frame = self.to_pandas(node, enforce_row_limit=False)
        # The database names every column by the text of its label (3 comes back as "3").
        frame[[str(name) for name in node.get_column_names()]].to_csv(
            path, sep=sep, header=header, date_format=date_format, na_rep=na_rep, index=False
        )
