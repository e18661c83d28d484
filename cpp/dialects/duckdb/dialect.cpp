// The DuckDB dialect: its pandas-to-SQL type map, its QUALIFY clauses and its refusals.

#include "dialects/base/internal.h"
#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

const pg_family::TypeMap& duckdb_dialect::pandas_type_to_duckdb_type_map() {
    static const pg_family::TypeMap map = pg_family::extended(pandas_type_to_postgres_type_map(), {
        // DuckDB's DOUBLE and VARCHAR are its own names of PostgreSQL's DOUBLE PRECISION and TEXT.
        {"float", "DOUBLE"},
        {"float64", "DOUBLE"},
        {"Float64", "DOUBLE"},
        {"str", "VARCHAR"},
        {"object", "VARCHAR"},
        {"string", "VARCHAR"},
        // NumPy's fixed-width text dtype, which DuckDB hands back.
        {"unicode", "VARCHAR"},
        // Integers of up to 32 bits fit DuckDB's INTEGER, where PostgreSQL's map widens them all to BIGINT.
        {"int8", "INTEGER"},
        {"int16", "INTEGER"},
        {"int32", "INTEGER"},
        {"uint8", "INTEGER"},
        {"uint16", "INTEGER"},
        {"Int8", "INTEGER"},
        {"Int16", "INTEGER"},
        {"Int32", "INTEGER"},
        {"UInt8", "INTEGER"},
        {"UInt16", "INTEGER"},
        // DuckDB has an unsigned 64-bit integer, where PostgreSQL needs NUMERIC(20).
        {"uint64", "UBIGINT"},
        {"UInt64", "UBIGINT"},
    });
    return map;
}

std::string duckdb_dialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                                           const std::vector<int64_t>& n,
                                                           const std::optional<std::string>&) const {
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
        // a read asks the row-order probe alone and tests its columns in a statement of its own
        "generate_read_in_place_probe",
        // no pages to read from the end: its row ids are the rows' positions
        "generate_last_rows_by_row_id",
        // no empty select list (its engine uploads a frame by its own loader and never asks)
        "generate_insert_default_rows_command",
        // no JSONB; its loader gives every uploaded column its type
        "uploaded_values_type",
    };
    return refused;
}

}  // namespace marlix
