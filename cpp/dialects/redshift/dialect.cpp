// The Redshift dialect: its identity column, its widest text column and the folding of
// column names.

#include "dialects/base/internal.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

std::string ascii_case_mapping(const std::string& text, bool upper) {
    return upper ? to_upper_ascii(text) : to_lower_ascii(text);
}

CaseMapping case_mapping = &ascii_case_mapping;

}  // namespace

void set_case_mapping(CaseMapping mapping) { case_mapping = mapping == nullptr ? &ascii_case_mapping : mapping; }

std::string redshift_dialect::float_text(const std::string&) const {
    // Redshift's float text has a fixed count of significant digits, 15 at its default
    // extra_float_digits and 17 in the session marlix sets up: neither is the shortest text
    // that reads back as the float (0.1 is 0.10000000000000001 in 17 digits, 0.1 + 0.2 is 0.3
    // in 15), which pandas writes.
    raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                          "Casting a float to text is not supported on Amazon Redshift, which writes no float as "
                          "the shortest digits that read back as it");
}

std::span<const std::string_view> redshift_dialect::refused_operations() const {
    static constexpr std::string_view refused[] = {
        // no row ids to read a table in place by: a table is read through a numbered copy
        "generate_physical_row_id", "generate_physical_row_id_as_number", "generate_row_id_bound",
        "generate_first_rows_by_row_id", "generate_top_rows_by_row_id", "generate_row_positions_by_row_id",
        "generate_last_rows_by_row_id", "generate_last_row_positions_by_row_id",
        // no PostgreSQL catalogue to probe a table in
        "generate_row_order_probe", "generate_text_order_probe", "generate_read_in_place_probe",
        // no arrays to unnest: a row is spread over rows by a copy per position
        "generate_unnested_values",
        // no table without columns (nor a select list without items): an upload writes its rows
        "generate_insert_default_rows_command",
        // no top-N that keeps its ties
        "generate_first_rows_with_ties",
        // no BYTEA nor JSONB: an upload holds lists in text and writes its values as literals
        "uploaded_values_type",
        // no JSONB to read a tagged record's fields from (SUPER's are read otherwise, not built yet)
        "generate_equal_values_of_several_kinds",
    };
    return refused;
}

std::optional<std::string> redshift_dialect::generate_autoincrement_type() const {
    return std::string("BIGINT IDENTITY(0,1)");
}

std::optional<std::string> redshift_dialect::postgres_type_for(const DType& dtype) const {
    auto type = postgres_dialect::postgres_type_for(dtype);
    // 65535 bytes is the most a Redshift VARCHAR holds.
    if (type && *type == "TEXT") return std::string("VARCHAR(65535)");
    return type;
}

const pg_family::TypeMap& redshift_dialect::type_map() const {
    // PostgreSQL's map with every TEXT entry widened, for casts as for columns.
    static const pg_family::TypeMap map = [] {
        pg_family::TypeMap entries;
        for (const auto& [key, type] : pandas_type_to_postgres_type_map())
            if (type == "TEXT") entries.emplace_back(key, "VARCHAR(65535)");
        return pg_family::extended(pandas_type_to_postgres_type_map(), entries);
    }();
    return map;
}

// Of a whole number's bits Redshift's reference names AND alone (|, # and ~ are its VARBYTE
// operators): a - (a & b) is a's bits that b lacks, which no borrow meets, and two numbers
// without a common bit add as their OR does, which no carry meets, so no sum leaves the type.
std::string redshift_dialect::integer_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "((" + op_1 + " - (" + op_1 + " & " + op_2 + ")) + " + op_2 + ")";
}

std::string redshift_dialect::integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    const std::string both = "(" + op_1 + " & " + op_2 + ")";
    return "((" + op_1 + " - " + both + ") + (" + op_2 + " - " + both + "))";
}

std::string redshift_dialect::timestamp_from_text_or_null(const std::string& column_name,
                                                          const std::optional<std::string>& format) const {
    if (format) return postgres_dialect::timestamp_from_text_or_null(column_name, format);
    const std::string c = format_name(column_name);
    return "CASE WHEN BTRIM(" + c + ") = '' THEN NULL ELSE TRY_CAST(" + c + " AS TIMESTAMP) END";
}

std::string redshift_dialect::text_literal(const std::string& text) const {
    // The family's literal (its NUL refusal and doubled quotes), its backslashes doubled first.
    return postgres_dialect::text_literal(replace_all(text, "\\", "\\\\"));
}

std::string redshift_dialect::sanitized_name_for(const std::string& col_name, NameFold fold) const {
    // The base form is "F" and upper-case digits; the others are that text in lower case.
    std::string name = SQLDialect::generate_sanitized_name(col_name);
    return fold == NameFold::Upper ? name : to_lower_ascii(name);
}

std::string redshift_dialect::name_for(const std::string& name, NameFold fold) const {
    std::string text = obfuscating() ? obfuscated(name) : name;
    if (fold == NameFold::Upper) {
        text = case_mapping(text, true);
    } else if (fold == NameFold::Lower) {
        text = case_mapping(text, false);
    }
    // Quoted, with case-sensitive identifiers on for the session, a folded name stays as it
    // is written: blanks, quotes and reserved words included.
    // The family's NUL refusal.
    if (text.find('\0') != std::string::npos) postgres_dialect::format_name(text);
    return quote_doubling(text, '"');
}

std::string redshift_dialect::format_name(const std::string& name) const {
    if (fold_ == NameFold::None) return postgres_dialect::format_name(name);
    return name_for(name, fold_);
}

std::string redshift_dialect::generate_sanitized_name(const std::string& col_name) const {
    return sanitized_name_for(col_name, fold_ == NameFold::None ? NameFold::Upper : fold_);
}

std::string redshift_dialect::generate_tagged_value(const std::string& expression, const DType& dtype) const {
    // The records are built alike (their keys in one order, a float as its text), and
    // JSON_SERIALIZE writes each as its RFC 8259 text: equal records are equal texts, under
    // the case-sensitive collation whatever the database's is (texts differing in case are
    // not equal values).
    // An interval is held as its record's text already (interval_literal): the record goes in
    // as the SUPER object it is made of again.
    const bool interval = dtype.is_categorical && dtype.categories_dtype.rfind("interval", 0) == 0;
    const std::string record =
        postgres_dialect::generate_tagged_value(interval ? "JSON_PARSE(" + expression + ")" : expression, dtype);
    return generate_text_in_code_point_order("JSON_SERIALIZE(" + record + ")");
}

std::string redshift_dialect::interval_literal(const Interval& interval) const {
    // As a value of several kinds, the JSON text of the family's record, which texts compare,
    // group and sort (see generate_tagged_value).
    return generate_text_in_code_point_order("JSON_SERIALIZE(" + postgres_dialect::interval_literal(interval) + ")");
}

}  // namespace marlix
