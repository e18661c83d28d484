#include "dialects/base/abstract_dialect.h"

namespace marlix {

std::string template_text(std::string_view fragment) {
    std::string out;
    out.reserve(fragment.size());
    for (char c : fragment) {
        out += c;
        if (c == '{' || c == '}') out += c;
    }
    return out;
}

std::string fill_map_template(std::string_view template_sql, std::string_view column_sql) {
    static constexpr std::string_view placeholder = "{0}";
    std::string out;
    out.reserve(template_sql.size() + column_sql.size());
    size_t i = 0;
    while (i < template_sql.size()) {
        char c = template_sql[i];
        if (c == '{' && template_sql.substr(i, placeholder.size()) == placeholder) {
            out += column_sql;
            i += placeholder.size();
        } else if ((c == '{' || c == '}') && i + 1 < template_sql.size() && template_sql[i + 1] == c) {
            out += c;
            i += 2;
        } else if (c == '{' || c == '}') {
            raise_runtime_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                                "Marlix Internal Error: map template has a lone brace at position " +
                                    std::to_string(i) + ": " + std::string(template_sql));
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace marlix
