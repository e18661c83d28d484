"""Selection, insertion and ordering operations of the query compiler."""


class SelectionMixin:
    pass
