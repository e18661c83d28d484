"""Casting, clipping, replacing and filling operations of the query compiler."""


class CastingMixin:
    pass
