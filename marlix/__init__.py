"""marlix: run pandas programs written for Modin inside your own SQL database."""

from marlix._version import __version__

__all__ = ["__version__"]
