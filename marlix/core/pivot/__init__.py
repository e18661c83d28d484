"""The pivot node: rows of a group-by result spread into one column per pivot key."""
