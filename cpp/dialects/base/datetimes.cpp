// Datetime literals and formats: a timestamp as a date, and pandas' datetime format letters
// as the database's.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

std::string SQLDialect::generate_pandas_timestamp_to_date(const Value& timestamp) const {
    return "DATE(" + format_value(timestamp) + ")";
}

std::string SQLDialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    static constexpr std::string_view separators = "/- :.,";
    std::string out;
    for (size_t i = 0; i < pandas_format.size(); ++i) {
        char c = pandas_format[i];
        if (separators.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        if (c == '%') continue;
        const char* translation = nullptr;
        switch (c) {
            case 'm': translation = "mm"; break;
            case 'd': translation = "dd"; break;
            case 'y': translation = "yy"; break;
            case 'Y': translation = "yyyy"; break;
            case 'H': translation = "hh24"; break;
            case 'M': translation = "mi"; break;
            case 'S': translation = "ss"; break;
            case 'f': translation = "ff9"; break;
            case 'z': translation = "TZHTZM"; break;
            default: break;
        }
        if (translation) {
            if (i == 0 || pandas_format[i - 1] != '%') {
                raise_type_error(ErrorCode::DATETIME_FORMAT_STRING_INVALID,
                                 "to_datetime() has invalid format parameter!");
            }
            out += translation;
            continue;
        }
        // Name the whole character, also when it takes several bytes.
        size_t length = 1;
        while (i + length < pandas_format.size() && (static_cast<unsigned char>(pandas_format[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        raise_not_implemented(ErrorCode::DATETIME_FORMAT_STRING_NOT_SUPPORTED,
                              pandas_format.substr(i, length) + " not yet supported in to_datetime() format parameter!");
    }
    return out;
}

}  // namespace marlix
