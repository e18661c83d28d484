"""Cumulative, expanding and rolling windows of the query compiler."""


class WindowsMixin:
    pass
