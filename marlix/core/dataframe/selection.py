"""Selection, masking and renaming of the lazy frame."""

from marlix.core.dataframe._unbuilt import not_built


class SelectionMixin:
    setitem_scalar_broadcast = not_built("setitem_scalar_broadcast")
    binary_op_with_scalar = not_built("binary_op_with_scalar")
    get_from_binary_comparison = not_built("get_from_binary_comparison")
    from_labels = not_built("from_labels")
    index_to_labels = not_built("index_to_labels")
    to_labels = not_built("to_labels")
    rename = not_built("rename")
