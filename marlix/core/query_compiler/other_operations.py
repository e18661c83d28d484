"""Merge, isin, reindex, melt, shift, apply and the other operations of the query compiler."""


class OtherOperationsMixin:
    pass
