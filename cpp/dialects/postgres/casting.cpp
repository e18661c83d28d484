// The PostgreSQL-family dialect: the per-column casts of astype and to_datetime, the
// timestamp parse and the single-column cast.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// The generalized type of a cast source or target: "date", "str", "bool", "int", "float",
// "timedelta" or "category".
std::string generalized_type(const DType& dtype) {
    static const std::vector<std::string> names = {"date", "str", "bool", "int", "float", "category", "datetime"};
    for (const auto& name : names) {
        if (dtype.name == name) return name == "datetime" ? "date" : name;
    }
    if (dtype.is_categorical) return "category";
    if (dtype.is_datetime()) return "date";
    if (dtype.is_timedelta()) return "timedelta";
    if (dtype.is_bool() || dtype.name == "boolean") return "bool";
    if (dtype.is_integer()) return "int";
    if (dtype.is_float()) return "float";
    if (dtype.kind == 'U' || dtype.kind == 'S' || dtype.kind == 'O' || dtype.is_string()) return "str";
    return dtype.name;
}

[[noreturn]] void raise_unmapped_type(const std::string& type_name) {
    raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "No SQL type for the type '" + type_name + "'");
}

}  // namespace

std::string postgres_dialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    // PostgreSQL reads "ff9" as text and drops the fraction; its microseconds are "US",
    // which like pandas' %f reads one to six digits.
    return replace_all(SQLDialect::pandas_datetime_format_to_db_datetime_format(pandas_format), "ff9", "US");
}

std::string postgres_dialect::format_datetime_format(const std::string& time_column,
                                                     const std::string& datetime_format) const {
    // TO_TIMESTAMP answers with a zoned timestamp; without a zone in the format the value is
    // a wall-clock time, as pandas reads it.
    std::string parse = "TO_TIMESTAMP(" + format_name(time_column) + ", " + text_literal(datetime_format) + ")";
    if (contains(to_upper_ascii(datetime_format), "TZH")) return parse;
    return parse + "::TIMESTAMP";
}

std::string postgres_dialect::epoch_nanoseconds(const std::string& quoted_column) const {
    return "ROUND(EXTRACT(EPOCH FROM " + quoted_column + ") * 1000000000)::BIGINT";
}

std::string postgres_dialect::generate_number_to_datetime_cast(const std::string&, const std::string&,
                                                               const Value&) const {
    raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                          "Marlix Internal Error: " + dialect_display_name() +
                              " conversion of numbers to datetimes not implemented");
}

std::vector<std::string> postgres_dialect::generate_casted_columns(const std::vector<std::string>& column_names,
                                                                   const NamedDTypes& cast_from_map,
                                                                   const NamedDTypes& cast_to_map,
                                                                   const Value& options) const {
    std::optional<std::string> format;
    if (options.is<Mapping>()) {
        const auto& map = options.as<Mapping>();
        for (size_t i = 0; i < map.keys.size(); ++i) {
            if (map.keys[i].is_text() && map.keys[i].text() == "format" && map.values[i].is_text()) {
                format = map.values[i].text();
            }
        }
    }

    std::vector<std::string> expressions;
    expressions.reserve(column_names.size());
    for (const auto& column : column_names) {
        const std::string quoted = format_name(column);
        const DType* target = cast_to_map.find(column);
        if (!target) {
            expressions.push_back(quoted);
            continue;
        }
        const std::string to = generalized_type(*target);
        if (to == "category") {
            expressions.push_back(quoted);
            continue;
        }
        // The target's own name when the map knows it ("int64"), else its generalized name.
        std::optional<std::string> db_type = postgres_type_for(*target);
        if (!db_type) db_type = pg_family::find_type(pandas_type_to_postgres_type_map(), to);
        if (!db_type) raise_unmapped_type(target->name);

        const DType* source = cast_from_map.find(column);
        if (!source) raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                           "No current type for the column '" + column + "'");
        const std::string from = generalized_type(*source);

        std::string expression;
        if (to == "int" && from == "float") {
            // astype(int) truncates toward zero, as NumPy does.
            expression = "TRUNC(" + quoted + ")::" + *db_type;
        } else if ((to == "int" || to == "float") && from == "bool") {
            // PostgreSQL casts a boolean only to INTEGER.
            expression = quoted + "::INTEGER::" + *db_type;
        } else if ((to == "int" || to == "float") && from == "date") {
            expression = epoch_nanoseconds(quoted) + (to == "float" ? "::" + *db_type : "");
        } else if (to == "bool" && (from == "int" || from == "float")) {
            expression = "(" + quoted + " <> 0)";
        } else if (to == "bool" && from == "str") {
            expression = "(LENGTH(" + quoted + ") > 0)";
        } else if (to == "date" && from == "str") {
            expression = format ? format_datetime_format(column, *format) : quoted + "::TIMESTAMP";
        } else if (to == "date" && (from == "int" || from == "float")) {
            expression = generate_number_to_datetime_cast(column, from, options);
        } else {
            expression = quoted + "::" + *db_type;
        }
        expressions.push_back(std::move(expression));
    }
    return expressions;
}

std::string postgres_dialect::generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const {
    auto db_type = pg_family::find_type(pandas_type_to_postgres_type_map(), cast_type);
    if (!db_type) raise_unmapped_type(cast_type);
    return "CAST(" + format_name(col) + " AS " + *db_type + ")";
}

}  // namespace marlix
