"""The record of the build this package was made from."""

import json

# Written by the release build; the layout is fixed (sorted keys, one per line).
version_json = """
{
 "date": "2026-01-01T00:00:00+0000",
 "dirty": false,
 "error": null,
 "full-revisionid": "0000000000000000000000000000000000000000",
 "version": "0.1.0"
}
"""


def get_versions():
    """The build record as a new mapping on every call."""
    return json.loads(version_json)
