#include "dialects/base/abstract_dialect.h"

#include <algorithm>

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

std::span<const std::string_view> dialect_operation_names() {
#define MARLIX_DIALECT_OPERATION(REACH, R, NAME, PARAMS) #NAME,
#define MARLIX_DIALECT_OPERATION_BOUND_BY_HAND(REACH, R, NAME, PARAMS, PY) #NAME,
    static constexpr std::string_view names[] = {
#include "dialects/base/dialect_operations.def"
    };
#undef MARLIX_DIALECT_OPERATION_BOUND_BY_HAND
#undef MARLIX_DIALECT_OPERATION
    return names;
}

void AbstractDialect::require_answered(std::string_view operation) const {
    const auto refused = refused_operations();
    if (std::find(refused.begin(), refused.end(), operation) != refused.end()) not_built(operation);
}

void AbstractDialect::not_built(std::string_view operation) const {
    raise_not_implemented(not_built_code(), "Marlix Internal Error: " + dialect_display_name() + " " +
                                                std::string(operation) + " not implemented");
}

// Every operation of the list not built yet: the default of the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define OP_ARG(T, N) param_t<T> N
#define OP_ARG_OR(T, N, D) param_t<T> N
#define MARLIX_DIALECT_OPERATION(REACH, R, NAME, PARAMS) \
    R AbstractDialect::NAME PARAMS const { not_built(#NAME); }
#define MARLIX_DIALECT_OPERATION_BOUND_BY_HAND(REACH, R, NAME, PARAMS, PY) \
    R AbstractDialect::NAME PARAMS const { not_built(#NAME); }
#include "dialects/base/dialect_operations.def"
#undef MARLIX_DIALECT_OPERATION_BOUND_BY_HAND
#undef MARLIX_DIALECT_OPERATION
#undef OP_ARG_OR
#undef OP_ARG
#pragma GCC diagnostic pop

}  // namespace marlix
