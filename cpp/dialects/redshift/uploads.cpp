// Redshift's literals of bytes and decimals, and the table an upload writes them into.

#include <cctype>

#include "dialects/base/internal.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// The widest VARBYTE Redshift holds, in bytes.
constexpr const char* kWidestBytes = "VARBYTE(1024000)";
// The most digits a Redshift DECIMAL holds.
constexpr int64_t kDecimalDigits = 38;

// Each byte becomes two lowercase digits, high half first, so the byte 0x4f gives "4f". The loop
// reads unsigned char because a plain char may be negative, and a negative index would read
// outside the table.
std::string hex_digits_of(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(data.size() * 2);
    for (unsigned char c : data) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace

std::string redshift_dialect::format_bytes_literal(const std::string& hex_digits) const {
    for (char c : hex_digits) {
        // std::isxdigit is defined only for unsigned char values and EOF, hence the cast. An empty
        // string passes and gives FROM_HEX of an empty literal.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "Not a hexadecimal digit in a bytes literal");
        }
    }
    return "FROM_HEX(" + text_literal(hex_digits) + ")";
}

std::string redshift_dialect::format_value(const Value& value) const {
    if (value.is<Bytes>()) return format_bytes_literal(hex_digits_of(value.as<Bytes>().data));
    // An Opaque of another type name is not handled here and goes on to the family's format_value.
    if (value.is<Opaque>() && value.as<Opaque>().type_name == "Decimal") {
        const std::string& text = value.as<Opaque>().text;
        // The text is returned below without quotes and becomes part of the SQL, so this check has
        // to come first.
        if (!plain_decimal_text(text)) {
            raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "Cannot write the decimal " + text + " into Amazon Redshift's SQL: a DECIMAL holds digits only");
        }
        return text;
    }
    return postgres_dialect::format_value(value);
}

std::string redshift_dialect::format_value_by_type(const Value& value) const {
    // Bytes and Opaque values take the same path as in format_value, so both ways of writing a
    // value give the same literal.
    if (value.is<Bytes>() || value.is<Opaque>()) return format_value(value);
    return postgres_dialect::format_value_by_type(value);
}

std::string redshift_dialect::generate_create_upload_table_command(const std::string& table_name,
                                                                   const std::vector<std::string>& column_names,
                                                                   const std::vector<DType>& column_types,
                                                                   const std::vector<std::string>& held,
                                                                   const std::vector<int64_t>& scales) const {
    std::vector<std::string> columns;
    // The lists run in parallel by position. Columns stop at the shorter of names and types, while
    // `held` and `scales` may be shorter: a missing kind is "" and takes the mapped type, a
    // missing scale is 0.
    for (size_t i = 0; i < column_names.size() && i < column_types.size(); ++i) {
        const std::string kind = i < held.size() ? held[i] : "";
        std::string type;
        if (kind == "bytes") {
            type = kWidestBytes;
        } else if (kind == "dates") {
            type = "DATE";
        } else if (kind == "lists") {
            // Redshift has no arrays: a list is a SUPER value, made of its JSON text.
            type = "SUPER";
        } else if (kind == "decimals") {
            const int64_t scale = i < scales.size() ? scales[i] : 0;
            // The precision is fixed at 38, so the scale decides how many digits are left before
            // the point: scale 2 gives DECIMAL(38, 2) with 36 of them, scale 38 leaves none.
            if (scale < 0 || scale > kDecimalDigits) {
                raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                                  "A Redshift DECIMAL has a scale of 0 to 38, not " + std::to_string(scale));
            }
            type = "DECIMAL(" + std::to_string(kDecimalDigits) + ", " + std::to_string(scale) + ")";
        } else {
            // A kind not named above is no error: the column takes the type mapped from its dtype.
            type = mapped_column_type(postgres_type_for(column_types[i]), column_types[i],
                                      ErrorCode::POSTGRES_CREATE_TABLE_FAILED);
        }
        columns.push_back(format_name(column_names[i]) + " " + type);
    }
    return "CREATE TEMPORARY TABLE " + format_table_name(table_name) + " ( " + join(columns, ", ") + " )";
}

}  // namespace marlix
