"""Reductions and describe of the query compiler."""

# The label under which a reduction across each row records the dtype of its one result
# column. It differs on purpose from the column label `__MARLIX_REDUCED_COLUMN_NAME__`.
_unnamed_column_ = "__REDUCED__"


class ReductionsMixin:
    pass
