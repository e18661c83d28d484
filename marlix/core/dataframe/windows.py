"""Windows, resampling, sorting and group-by of the lazy frame."""

from marlix.core.dataframe.unbuilt import not_built


class WindowsMixin:
    rolling = not_built("rolling")
    expanding = not_built("expanding")
    resample = not_built("resample")
    map_pandas_grouper_to_database = not_built("map_pandas_grouper_to_database")
    _generate_database_by_params = not_built("_generate_database_by_params")
    _map_groupby_operator_to_database = not_built("_map_groupby_operator_to_database")
    groupby = not_built("groupby")
