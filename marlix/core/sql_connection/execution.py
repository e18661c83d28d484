"""Running SQL and bringing results back: execution, the result cache, counts and distinct values."""


def first_column_of_rows(result):
    """Element 0 of every row of a statement's result: rows indexable by position, or a frame."""
    if hasattr(result, "iloc"):
        return result.iloc[:, 0].tolist() if result.shape[1] else []
    return [row[0] for row in result]


class ExecutionMixin:
    def execute(self, tree_node):
        self.run_query_and_return_results(tree_node.generate_sql())

    def _run_query_and_return_dataframe_uncached(self, query):
        return self.run_query_and_return_results(query)

    def run_query_and_return_dataframe(self, query, use_cache):
        if use_cache:
            return self._run_query_and_return_dataframe_cached(query)
        return self._run_query_and_return_dataframe_uncached(query)

    def _run_query_and_return_dataframe_cached(self, query):
        # The engine's own uncached fetch runs on a miss; a failed fetch keeps nothing.
        return self._result_cache.fetch(query, self._run_query_and_return_dataframe_uncached)

    def run_query_no_results(self, query):
        self.run_query_and_return_results(query)

    def get_num_rows(self, tree_node):
        sql = tree_node.get_root().generate_sql()
        result = self.run_query_and_return_results(self._dialect.generate_select_count_star_statement(sql))
        return first_column_of_rows(result)[0]

    def get_unique_values(self, input_node, column):
        sql = self._dialect.generate_get_unique_values(input_node.generate_sql(), column)
        return first_column_of_rows(self.run_query_and_return_results(sql))
