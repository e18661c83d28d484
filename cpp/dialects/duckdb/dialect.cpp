// The DuckDB dialect: its pandas-to-SQL type map.

#include "dialects/base/internal.h"
#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

const pg_family::TypeMap& duckdb_dialect::pandas_type_to_duckdb_type_map() {
    // float64 and int64 (and the generalized "float" and "int") keep their precision; every
    // dtype that DuckDB hands back has an entry, so a frame read from it can be written back.
    static const pg_family::TypeMap map = {
        {"bool", "BOOLEAN"},
        {"date", "TIMESTAMP"},
        {"datetime64[ms]", "TIMESTAMP"},
        {"datetime64[ns]", "TIMESTAMP"},
        {"datetime", "TIMESTAMP"},
        {"float", "DOUBLE"},
        {"float64", "DOUBLE"},
        {"uint8", "INTEGER"},
        {"int", "BIGINT"},
        {"int8", "INTEGER"},
        {"int16", "INTEGER"},
        {"int32", "INTEGER"},
        {"int64", "BIGINT"},
        {"str", "VARCHAR"},
        {"object", "VARCHAR"},
        {"unicode", "VARCHAR"},
        {"float32", "REAL"},
        {"datetime64[us]", "TIMESTAMP"},
        {"datetime64[s]", "TIMESTAMP"},
        {"uint16", "INTEGER"},
        {"uint32", "BIGINT"},
        {"uint64", "UBIGINT"},
        {"Int8", "INTEGER"},
        {"Int16", "INTEGER"},
        {"Int32", "INTEGER"},
        {"Int64", "BIGINT"},
        {"UInt8", "INTEGER"},
        {"UInt16", "INTEGER"},
        {"UInt32", "BIGINT"},
        {"UInt64", "UBIGINT"},
        {"Float32", "REAL"},
        {"Float64", "DOUBLE"},
        {"boolean", "BOOLEAN"},
        {"string", "VARCHAR"},
        {"timedelta64[ns]", "INTERVAL"},
        {"timedelta64[us]", "INTERVAL"},
        {"timedelta64[ms]", "INTERVAL"},
        {"timedelta64[s]", "INTERVAL"},
    };
    return map;
}

std::string duckdb_dialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                                           const std::vector<int64_t>& n) const {
    return sql_dialect_detail::qualify_nth_clause(by, order_column, n);
}

std::string duckdb_dialect::generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
                                                            int64_t n) const {
    return sql_dialect_detail::qualify_head_or_tail_clause(by, order_column, n, true);
}

std::string duckdb_dialect::generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
                                                            int64_t n) const {
    return sql_dialect_detail::qualify_head_or_tail_clause(by, order_column, n, false);
}

std::span<const std::string_view> duckdb_dialect::refused_operations() const {
    static constexpr std::string_view refused[] = {
        // resampling and reshaping
        "generate_downsample_command", "generate_downsample_index_command", "generate_upsample_command",
        "generate_pivot_command",
        // masks and fills
        "generate_pandas_mask",
        // DuckDB has no identity columns (its tables number rows with a sequence)
        "generate_autoincrement_type",
        // a read puts every text column in code point order: nothing to probe
        "generate_text_order_probe",
        // its statement count, not a probe, tells a table's version
        "generate_table_version_probe",
    };
    return refused;
}

}  // namespace marlix
