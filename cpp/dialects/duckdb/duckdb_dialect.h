#pragma once
// The dialect of the in-process DuckDB engine. It extends the PostgreSQL family and states
// only where DuckDB's SQL differs: its own type map, table references, struct literals,
// strptime parsing, number-to-timestamp conversion and the statements that load files.

#include <string>
#include <utility>
#include <vector>

#include "dialects/postgres/postgres_dialect.h"

namespace marlix {

class duckdb_dialect : public postgres_dialect {
public:
    // DuckDB answers NOT (x IN (query)) by a hashed mark join: the bare IN stays.
    std::string generate_isin_present_query_expression(const std::string& column_name, const std::string& values_query,
                                                       const std::string& values_column_name) const override {
        return SQLDialect::generate_isin_present_query_expression(column_name, values_query, values_column_name);
    }
    // DuckDB builds the lists of order keys a vector at a time; PostgreSQL builds each array
    // row by row, which costs more than its window numbering the joined rows.
    bool key_arrays_cost_less_than_numbering() const override { return true; }
    // Every reader of the joined rows takes those lists; none needs the keys as columns.
    bool orders_joins_by_key_columns() const override { return false; }
    // DuckDB stores columns apart: a test reads its own column, and one of a column without a
    // NULL is answered from the blocks' statistics.
    bool tests_read_their_columns_alone() const override { return true; }
    // DuckDB keeps no ties in a LIMIT: the rows ranked within the count, which its window
    // takes as a sort of the rows kept below it.
    std::optional<std::string> generate_first_rows_with_ties(const std::string& query, const std::string& order_by,
                                                             int64_t count) const override {
        return "SELECT * FROM " + generate_subselect_expression(query) + " QUALIFY RANK() OVER (ORDER BY " + order_by +
               ") <= " + std::to_string(count);
    }
    // DuckDB's VAR_POP of a lone infinity is 0, where its deviation from itself is NaN.
    std::string population_variance(const std::string& formatted_col) const override {
        return "(VAR_POP(" + formatted_col + ") + (MAX(" + formatted_col + ") - MAX(" + formatted_col + ")))";
    }
    // The pandas-to-DuckDB type map: PostgreSQL's with DuckDB's own entries.
    static const pg_family::TypeMap& pandas_type_to_duckdb_type_map();
    const pg_family::TypeMap& type_map() const override { return pandas_type_to_duckdb_type_map(); }

    // Identifiers and literals.
    // A table reference is never obfuscated, and a query stands in parentheses.
    std::string format_table_name(const std::string& table_or_query) const override;
    // DuckDB has no decode(..., 'hex'); from_hex gives a BLOB.
    std::string format_bytes_literal(const std::string& hex_digits) const override;

    // Casts and datetime formats.
    // DuckDB parses with strptime (try_strptime for a text it cannot read), not TO_TIMESTAMP.
    std::string format_datetime_format(const std::string& time_column, const std::string& datetime_format) const override;
    // DuckDB's strptime reads pandas' directives as they are: no translation.
    std::string pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const override;
    // DuckDB counts from an origin with TO_DAYS/TO_SECONDS/... and keeps nanoseconds in TIMESTAMP_NS.
    std::string generate_number_to_datetime_cast(const std::string& column_name, const std::string& column_type,
                                                 const Value& options) const override;
    // The matrix product through UNPIVOT and PIVOT, which PostgreSQL lacks.
#include "dialects/base/matrix_product_overrides.inc"
    // A zoned timestamp is a TIMESTAMPTZ literal, which DuckDB reads without a cast.
    std::string generate_pandas_timestamp_to_date(const Value& timestamp) const override;

    // DuckDB's TIMESTAMP_NS keeps nanoseconds: its own row of the datetime fields.
    const DatetimeFieldTable& datetime_fields() const override;

    // DuckDB reads QUALIFY, which PostgreSQL lacks.
    std::string generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                               const std::vector<int64_t>& n,
                                               const std::optional<std::string>& source) const override;
    std::string generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
                                                int64_t n) const override;
    std::string generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
                                                int64_t n) const override;

    // Datetime arithmetic in whole microseconds: a span is a count of them, a difference too
    // (DuckDB's intervals keep months, days and microseconds apart, and an infinite instant
    // stays infinite where pandas' overflows).
#include "dialects/base/datetime_arithmetic_overrides.inc"

    // Reading loaded tables: their DuckDB row ids are the rows' positions, which stand for
    // the order and label columns the base reads.
    std::string generate_read_table_command(const std::string& table_name,
                                            const std::optional<std::vector<std::string>>& column_list,
                                            int64_t skipfooter) const override;

    // Temporary tables and sequences.
    // DuckDB's row ids count rows from 0, so the probe compares them with the row count.
    std::string generate_row_order_probe(const std::string& table_name) const override;
    // DuckDB answers each test from the column's statistics where they rule a NULL (or a NaN,
    // which it orders above every number) out, and skips the blocks whose statistics do: no
    // catalogue test is needed.
    std::string generate_null_presence_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt) const override;
    // The row-order probe's counts, whether DuckDB keeps the rows of a query in the order its
    // tables hold them, and the null-presence probe's tests: a read of a table in place asks
    // them all in one statement, one row per fact (see tables.cpp).
    std::string generate_read_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt,
        const std::optional<std::vector<std::string>>& bounded_column_names = std::nullopt,
        double magnitude_bound = 0.0) const override;
    // How many attached databases hold tables that a writer outside this process may change:
    // another engine's (SQLite, PostgreSQL, ...) or a DuckDB file reached over a network; and
    // whether DuckDB keeps the rows of a query in the order its tables hold them.
    std::string generate_shared_storage_probe() const override;
    // DuckDB's physical row id is rowid (PostgreSQL's ctid), a count of rows in vectors of 2048.
    std::string generate_physical_row_id() const override;
    // rowid is a number already.
    std::string generate_physical_row_id_as_number(const std::string& row_id) const override { return row_id; }
    std::string generate_row_id_bound(int64_t storage_unit) const override;
    // A DuckDB copy keeps the rows in the order it is given them, its row ids numbering them.
    std::string generate_create_temp_table_in_order_command(const std::string& temp_table_name,
                                                            const std::string& sql_query) const override;
    // rowid has gaps after a DELETE: a table's copy numbers its rows densely in rowid order.
    std::string generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                              const std::string& sql_query) const override;
    // DuckDB's row-id table is filled in batches of a fixed size, whatever the configured limit.
    std::vector<std::string> generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                    const Value& rowids) const override;
    // Sequences, which only the DuckDB engine's loads use, start from 0.
    std::string generate_temporary_sequence(const std::string& sequence_name) const override;
    std::string generate_drop_sequence_command(const std::string& sequence_name) const override;

    // Tables and loading: DuckDB reads CSV and Parquet files and in-process frames itself,
    // which a PostgreSQL server cannot; its tables number rows by a sequence, not an identity.
    std::string generate_create_table_command(const std::string& table_name,
                                              const std::vector<std::string>& column_names,
                                              const std::vector<DType>& column_types,
                                              const std::string& order_column_name,
                                              const std::optional<DType>& order_column_type, bool is_temp,
                                              bool is_global_temp, bool for_csv) const override;
    std::string generate_load_table_from_csv_command(const std::string& file_path, const std::string& table_name,
                                                     const std::vector<std::string>& column_names,
                                                     const std::vector<DType>& column_types,
                                                     const std::string& sep, const Value& header,
                                                     const Value& date_format, const Value& na_values,
                                                     const std::string& on_bad_lines) const override;
    std::string generate_copy_into_table_parquet_command(const std::string& table_name,
                                                         const std::vector<std::string>& column_names,
                                                         const std::vector<std::string>& files,
                                                         bool hive_partitioning) const override;
    std::string generate_create_table_for_sp_command(const std::string& table_name,
                                                     const std::vector<std::string>& column_names,
                                                     const std::vector<DType>& column_types,
                                                     const std::string& order_column_name,
                                                     const std::optional<DType>& order_column_type) const override;
    std::string generate_create_table_from_dataframe(const std::string& table_name, const std::string& dataframe_name,
                                                     const std::vector<std::string>& json_column_names) const override;
    std::string generate_create_table_from_df_command(const std::string& table_name, const std::string& df_name,
                                                      bool temp) const override;

    // Category codes as DuckDB struct literals, where PostgreSQL builds JSON.
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;
    std::string generate_category_object(const std::string& column_name) const override;

    // Reductions: DuckDB's own rows of the reduction table (see reductions.cpp), and the zero
    // of a missing group size, which only DuckDB's group-by asks for.
    const ReductionTable& reductions() const override;
    std::string generate_replace_nan_with_0(const std::string& col) const override;
    // Row-wise reductions: DuckDB counts a row's distinct values in a list.
    std::string generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
            const std::vector<DType>& input_column_types, const Value& function, const std::string& input_node_sql,
            const std::string& order_and_labels_column_strings, const std::string& result_column_name,
            const Value& params_list) const override;

    // The .str accessor (strings.cpp): DuckDB has no convert_to/convert_from for bytes, and
    // its regexp_replace takes RE2 patterns and replacements.
    std::string generate_str_decode(const Value& params_list) const override;
    std::string generate_str_encode(const Value& params_list) const override;
    std::string generate_str_replace(const Value& params_list) const override;
    // DuckDB divides by zero as IEEE does, which is pandas' answer: no guard.
    std::string generate_division(const std::string& dividend, const std::string& divisor) const override;
    // DuckDB's % is C's fmod: the sign of a remainder is moved to the divisor's, as NumPy's.
    std::string generate_modulo(const std::string& dividend, const std::string& divisor) const override;
    // DuckDB's POW gives C's answers: only the cases pandas makes 1 are written apart.
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    // DuckDB refuses a double past float32's range as a FLOAT, which NumPy makes infinite.
    std::string generate_float32_result(const std::string& expression) const override;
    // DuckDB's square root is NaN below zero, as NumPy's, where PostgreSQL's raises.
    std::string generate_square_root(const std::string& expression) const override;
    // DuckDB's ^ is a power and # nothing: exclusive or is XOR().
    std::string integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    // uint64 is DuckDB's own UBIGINT, whose bits its operators take.
    bool uint64_held_without_bits() const override { return false; }
    // DuckDB's unsigned types are its own, whose complement is no -1 - a, and its ~ takes
    // every integer type, HUGEINT (a sum of BIGINTs) among them.
    std::string integer_bitwise_negation(const std::string& op) const override {
        return SQLDialect::integer_bitwise_negation(op);
    }

    // IS NOT DISTINCT FROM, which DuckDB hashes.
    std::string generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                             const std::string& dtype) const override;

    // DuckDB's CARDINALITY counts in an unsigned UBIGINT, which overflows below zero:
    // ARRAY_LENGTH's count is a BIGINT (statements.cpp).
    std::string generate_list_length(const std::string& list_expression) const override;

    // The engine's own name, in messages.
    std::string dialect_display_name() const override { return "DuckDB"; }
    // Forms of the PostgreSQL family that DuckDB writes its own way (not built yet) or cannot
    // run.
    std::span<const std::string_view> refused_operations() const override;

protected:
    // DuckDB has no DIV: its // of whole numbers rounds toward zero.
    std::string truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const override;
    // Joins: missing keys match through IS NOT DISTINCT FROM, which DuckDB hashes, so a full
    // join is written as one and missing keys need no branch of their own.
    bool matches_missing_keys_apart() const override { return false; }
    bool full_joins_on_any_condition() const override { return true; }
    // DuckDB hashes the grouping and the join back; its window sorts every joined row.
    bool finds_first_left_rows_by_grouping() const override { return true; }
    // DuckDB plans a plan of inlined named queries quickly, and filters above them reach into them.
    std::string named_query_keyword() const override { return ""; }
    // DuckDB's texts may hold NUL characters, which PostgreSQL's cannot.
    bool holds_nul_in_text() const override { return true; }
    std::string join_key_condition(const std::string& left_key, const std::string& right_key, bool nulls_equal,
                                   const std::string& key_dtype = "") const override;
    // A join's order keys as one list: its single keys in one list literal, the lists of the
    // joins below appended by one LIST_CONCAT (a list per key, concatenated pair by pair,
    // costs three times as much per row).
    std::string join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const override;

    // DuckDB has no JSONB_BUILD_OBJECT; JSON_OBJECT builds the same object.
    std::string json_object_function() const override { return "JSON_OBJECT"; }
    // DuckDB's JSON, whose JSON_TYPE names the number types its own way.
    std::string tagged_record(const std::string& expression) const override {
        return "CAST(" + expression + " AS JSON)";
    }
    std::string tagged_data_is(const std::string& record, bool boolean) const override {
        return "JSON_TYPE(" + record + ", '$.data')" +
               (boolean ? " = 'BOOLEAN'" : " IN ('BIGINT', 'UBIGINT', 'HUGEINT', 'DOUBLE')");
    }
    // DuckDB's NUMERIC is DECIMAL(18,3), too narrow for int64.
    std::string exact_whole_number_type() const override { return "HUGEINT"; }
    // DuckDB adds doubles with a running compensation (FSUM) at the cost of a plain SUM.
    std::optional<std::string> exact_float_sum(const std::string& formatted_col) const override {
        return "FSUM(" + formatted_col + ")";
    }
    // DuckDB's statements are logged under the engine's own logger.
    std::string_view logger_name() const override { return pg_family::kDuckDBLogger; }
    // An interval is a struct the DuckDB connection turns back into a pandas Interval.
    std::string interval_literal(const Interval& interval) const override;
    // DuckDB spells the 64-bit float DOUBLE.
    std::string double_type() const override { return "DOUBLE"; }
    // A list is a bracketed list literal, where PostgreSQL writes ARRAY[...].
    std::string array_literal(const Value& values) const override;
    // DuckDB's "/" divides integers into a double; "//" keeps the whole quotient.
    std::string integer_quotient(const std::string& dividend, const std::string& divisor) const override {
        return "((" + dividend + ") // " + divisor + ")";
    }
    // DuckDB's epoch_ns keeps the nanoseconds that EXTRACT(EPOCH ...) rounds away.
    std::string epoch_nanoseconds(const std::string& quoted_column) const override;
    // DuckDB's grouping overflows on EXTRACT(YEAR) * 12 + EXTRACT(MONTH): months from 1970.
    std::string month_ordinal(const std::string& reading) const override;
    // DuckDB has no date_bin: buckets are counted from the readings' nanoseconds.
    std::optional<std::string> binned_bucket(const std::string&, bool, int64_t, int64_t) const override {
        return std::nullopt;
    }
    // DuckDB multiplies an interval by a 32-bit integer only.
    std::string microseconds_interval(const std::string& count) const override {
        return "to_microseconds(" + count + ")";
    }
    // make_timestamp_ns keeps every nanosecond of a wall-clock datetime.
    std::string generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                         const DType& dtype) const override;
    // RE2 writes a code point range as \x{...}.
    std::string code_points_from(unsigned first) const override;
    // DuckDB writes a double as Python's repr does: a plain cast.
    std::string float_text(const std::string& quoted_column) const override;
    // A count of nanoseconds (and its origin) as a nanosecond timestamp.
    std::string nanoseconds_to_datetime(const std::string& column_name, const std::string& column_type,
                                        const Value& options) const;
    // DuckDB's cast rounds "1.5" to 2, where Python's int() refuses it.
    std::string integer_from_text(const std::string& quoted_text) const override;
    // DuckDB's strftime: %g for milliseconds, %f for microseconds.
    std::string datetime_text(const std::string& quoted_column, const DatetimeTextShape& shape) const override;
    // try_strptime and TRY_CAST give NULL for a text they cannot read.
    std::string timestamp_from_text_or_null(const std::string& column_name,
                                            const std::optional<std::string>& format) const override;
    // A row's distinct values are counted in a DuckDB list.
    std::optional<std::string> row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                          const Value& function,
                                                          const Value& params_list) const override;

    // Strings: RE2 for regular expressions (no lookaround, no back references, word
    // boundaries by ASCII letters), lists for arrays, and case maps that follow Python's
    // where DuckDB maps one character to another one.
    std::string text_class(TextClass text_class) const override;
    std::unique_ptr<pyre::RegexSyntax> regex_syntax() const override;
    std::string unicode_text(const std::string& expr) const override;
    std::string code_point_text(const std::string& expr) const override;
    std::string regex_search(const std::string& subject, const std::string& pattern) const override;
    std::string regex_guard(const std::string& column, const pyre::RenderedRegex& pattern, std::string expr,
                            std::string_view operation) const override;
    std::string regex_match_list(const std::string& subject, const std::string& pattern, bool group) const override;
    std::string regex_group(const std::string& subject, const std::string& pattern, int group) const override;
    // regexp_extract gives the empty text for a group that took no part, and for no match.
    bool regex_group_missing_unless_taken() const override { return false; }
    std::string regex_replace_first(const std::string& subject, const std::string& pattern,
                                    const pyre::RenderedRegex& full_match, const std::string& replacement,
                                    int64_t n) const override;
    std::string replacement_text(const std::vector<pyre::ReplacementPiece>& pieces,
                                 std::string_view operation) const override;
    std::string split_text(const std::string& expr, const std::string& separator) const override;
    std::string characters(const std::string& expr) const override;
    std::string list_length(const std::string& list) const override;
    std::string strip_characters(std::string_view side, const std::string& expr,
                                 const std::string& characters) const override;
    std::string lower_text(const std::string& expr) const override;
    std::string upper_text(const std::string& expr) const override;
    std::string title_character(const std::string& expr) const override;
    std::string per_character(
        const std::string& column, const std::string& lowered,
        const std::function<std::string(const std::string&, const std::string&, const std::string&)>& body)
        const override;
    std::string position_range(const std::string& start, const std::string& stop, int64_t step) const override;
    std::string characters_at(const std::string& column, const std::string& positions) const override;
    std::string items_at(const std::string& list, const std::string& positions) const override;
    std::string last_position(const std::string& expr, const std::string& sub) const override;
    std::string text_chunks(const std::string& column, int64_t width) const override;
    std::string empty_text_list() const override;
    // A coded refusal raised by the database for the value being computed.
    std::string value_refusal(std::string_view message) const;
    // TIMESTAMP_NS holds pandas' extreme Timestamps as its infinities, read back as those instants.
    std::string wall_clock(const Value& params_list) const override;
    std::string finite_arithmetic(const std::string& datetime_sql, const std::string& result) const;
    // DuckDB's error() raises the coded message; PostgreSQL needs a failed cast to carry it.
    std::string refusal_where(const std::string& condition, std::string_view message) const override;
    // A pattern literal matching a character beyond ASCII.
    std::string beyond_ascii() const;
};

}  // namespace marlix
