"""SQL of the membership nodes that read a second plan (`isin` of a series or a frame of
this engine). The per-column tests are the dialect's; the statements around them are plain
selections and one left join, the same in every database."""

import numpy as np

from marlix.core.query_tree.sql_text import Sql, sealed


def _break(blanks):
    return "\n" + " " * blanks


class MembershipSQLMixin:
    def _kept_columns(self, node):
        """The row-label and order columns of the node's input, quoted, in that order."""
        names = list(node.get_row_labels_column_names())
        order = node.get_order_column_name()
        if order not in names and order not in node.get_column_names():
            names.append(order)
        return [name for name in names if name not in node.get_column_names()]

    def isin_values_condition(self, node, column_sql, name):
        """Whether `column_sql`, an expression of the column `name` of the node's rows, is among
        the node's values: the dialect's test, its sub-query sealed from grafting. It reads what
        `column_sql` reads: the sub-query reads the other plan's rows, none of this one's."""
        from marlix.core.query_tree.select_nodes import sql_in_any_order

        # Whether a value is among others does not depend on their order: the values' rows
        # unnumbered (a window numbering every row keeps PostgreSQL from reading them as a
        # semi-join over the table's index).
        values_sql = self._embed_input_statement("generate_isin_values_query", sql_in_any_order(node._values_node))
        stand_in = "_MARLIX_ISIN_COLUMN_"
        input_node = node._input_node
        dtype = dict(zip(input_node.get_column_names(), input_node.get_column_types())).get(name)
        # A column of whole numbers or booleans holds no missing value (none an operation made
        # missing either): one membership test (a bare IN, or the dialect's EXISTS), which the
        # database plans as a semi-join, or negated as an anti-join.
        present = isinstance(dtype, np.dtype) and dtype.kind in "iub" and not input_node.made_missing_rows()
        test = (
            self._dialect.generate_isin_present_query_expression
            if present and "generate_isin_present_query_expression" not in self._dialect.refused_operations
            else self._dialect.generate_isin_query_expression
        )(stand_in, values_sql, node._values_column)
        text = column_sql.join(sealed(part) if part else "" for part in test.split(self.format_name(stand_in)))
        reads = getattr(column_sql, "reads", None)
        return text if reads is None else Sql(text, reads)

    def generate_isin_values_query(self, node):
        input_sql = self._embed_input_statement("generate_isin_values_query", node._input_node.generate_sql())
        items = [
            f"{self.isin_values_condition(node, self.format_name(name), name)} AS {self.format_name(name)}"
            for name in node.get_column_names()
        ]
        items += [self.format_name(name) for name in self._kept_columns(node)]
        return self._select_items_from(items, input_sql)

    def generate_keys_among_query(self, node):
        """The input's rows whose key is among the other plan's key values: `IN` over a
        sub-query, which the database reads as a semi-join (a NULL key is never kept)."""
        input_sql = self._embed_input_statement("generate_keys_among_query", node._input_node.generate_sql())
        from marlix.core.query_tree.select_nodes import sql_in_any_order

        # Which keys the other side holds does not depend on its order: its rows unnumbered.
        values_sql = self._embed_input_statement("generate_keys_among_query", sql_in_any_order(node._values_node))
        values = sealed(
            f"SELECT {self.format_name(node._values_key)} FROM {self._dialect.generate_subselect_expression(values_sql)}"
        )
        source = self._dialect.generate_subselect_expression(input_sql)
        return f"SELECT * FROM {source} WHERE {self.format_name(node._key)} IN ({values})"

    def generate_isin_aligned_query(self, node):
        input_sql = self._embed_input_statement("generate_isin_aligned_query", node._input_node.generate_sql())
        values_sql = self._embed_input_statement("generate_isin_aligned_query", node._values_node.generate_sql())
        kept = self._kept_columns(node)
        own_types = dict(zip(node._input_node.get_column_names(), node._input_node.get_column_types()))
        values_types = dict(zip(node._values_node.get_column_names(), node._values_node.get_column_types()))
        # The inner selection names the two sides of each pair as the dialect's test expects.
        inner = []
        for column, partner in node._partners:
            if partner is None:
                continue
            inner.append(f"MARLIX_INPUT.{self.format_name(column)} AS {self.format_name(column + '_isin_left')}")
            inner.append(f"MARLIX_VALUES.{self.format_name(partner)} AS {self.format_name(column + '_isin_right')}")
        inner += [f"MARLIX_INPUT.{self.format_name(name)} AS {self.format_name(name)}" for name in kept]
        outer = [
            (
                self._dialect.generate_dataframe_isin_dataframe(column, own_types[column], values_types[partner])
                if partner is not None
                else self._dialect.generate_false_constant()
            )
            + " AS "
            + self.format_name(column)
            for column, partner in node._partners
        ]
        outer += [self.format_name(name) for name in kept]
        joined = (
            "SELECT "
            + ", ".join(inner)
            + _break(12)
            + f"FROM ({input_sql}) AS MARLIX_INPUT"
            + _break(12)
            + f"LEFT JOIN ({values_sql}) AS MARLIX_VALUES"
            + _break(12)
            + f"ON MARLIX_INPUT.{self.format_name(node._label_column)} = "
            + f"MARLIX_VALUES.{self.format_name(node._values_label_column)}"
        )
        return _break(8) + "SELECT" + _break(12) + ", ".join(outer) + _break(8) + f"FROM ({joined}) AS MARLIX_ISIN" + _break(8)

    def has_repeated_values(self, node, column):
        """Whether `column` of the node's rows holds a value twice (two missing values count
        as a repeat, as pandas counts two NaN labels)."""
        quoted = self.format_name(column)
        sql = (
            f"SELECT COUNT({quoted}) - COUNT(DISTINCT {quoted}), COUNT(*) - COUNT({quoted}) "
            f"FROM ({node.generate_sql()}) AS MARLIX_LABELS"
        )
        result = self.run_query_and_return_results(sql)
        repeated, missing = result[0]
        return repeated > 0 or missing > 1
