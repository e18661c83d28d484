// The test-only extension module marlix._sql_testing: small concrete dialects that prove
// that a dialect bound as a subclass answers every operation through virtual dispatch, and
// that run the default dialect's text on DuckDB and PostgreSQL. It is built only for the
// tests (the MARLIX_TEST_MODULE build option) and is no part of the package's interface.

#include <cmath>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "dialects/base/abstract_dialect.h"
#include "dialects/base/sql_dialect.h"
#include "dialects/snowflake/snowflake_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace nb = nanobind;

namespace marlix::testing {

namespace {

// Writes only name quoting and rfind; every other operation keeps the not-built default.
class AbstractDialectProbe final : public AbstractDialect {
public:
    std::string format_name(const std::string& name) const override { return quote_doubling(name, '"'); }
    std::string generate_str_rfind(const Value& params_list) const override {
        return "RFIND(" + params_list.items().at(0).text() + ")";
    }
    // rindex answers what rfind answers in every real dialect (the base dialect says so).
    std::string generate_str_rindex(const Value& params_list) const override { return generate_str_rfind(params_list); }
    std::string dialect_display_name() const override { return "probe"; }
};

// PostgreSQL's quoting and literals over a dialect that writes none of its own: the
// smallest concrete form of it.
template <class Base>
class QuotingProbe : public Base {
public:
    std::string format_name(const std::string& name) const override { return quote_doubling(name, '"'); }
    std::string format_table_name(const std::string& table_or_query) const override {
        if (this->is_query_like(table_or_query)) return "(" + table_or_query + ")";
        std::vector<std::string> parts;
        for (const auto& part : split(table_or_query, '.')) parts.push_back(format_name(part));
        return join(parts, ".");
    }
    std::string format_value(const Value& value) const override { return format_value_by_type(value); }
    std::string format_value_by_type(const Value& value) const override {
        if (value.is_null()) return "NULL";
        if (value.is<bool>()) return value.as<bool>() ? "TRUE" : "FALSE";
        if (value.is<int64_t>() || value.is<uint64_t>()) return value.python_str();
        if (value.is<double>()) {
            double d = value.as<double>();
            if (std::isinf(d)) return d > 0 ? "CAST('Infinity' AS DOUBLE PRECISION)" : "CAST('-Infinity' AS DOUBLE PRECISION)";
            return py_float_repr(d);
        }
        if (value.is_text()) return quote_doubling(value.text(), '\'');
        if (value.is<Timestamp>()) {
            const auto& t = value.as<Timestamp>();
            return "CAST(" + quote_doubling(t.text, '\'') + (t.tz.empty() ? " AS TIMESTAMP)" : " AS TIMESTAMPTZ)");
        }
        if (value.is<Date>()) return "CAST(" + quote_doubling(value.as<Date>().text, '\'') + " AS DATE)";
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Cannot write a value of type " + value.kind_name() + " into SQL: " + value.python_str());
    }
};

// The default dialect with PostgreSQL's quoting and literals, the smallest concrete dialect
// that runs the default text on DuckDB and PostgreSQL.
class SQLDialectProbe final : public QuotingProbe<SQLDialect> {
public:
    // PostgreSQL wants an alias on a sub-select.
    std::string generate_subselect_expression(const std::string& input_sql) const override {
        return "(" + input_sql + ") AS MARLIX_INPUT";
    }
    std::string generate_str_find(const Value& params_list) const override {
        return "(STRPOS(" + params_list.items().at(0).text() + ", " +
               format_template_value(params_list.items().at(1)) + ") - 1)";
    }
    // PostgreSQL's refusal of a value: a failed cast of the coded message.
    std::string refusal_where(const std::string& condition, std::string_view message) const override {
        return "CAST(CASE WHEN " + condition + " THEN " +
               format_template_value(Value(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message))) +
               " END AS DOUBLE PRECISION)";
    }
    std::string dialect_display_name() const override { return "probe"; }
};

// The Snowflake dialect with the same quoting and literals: its text can be read without a
// Snowflake account.
class SnowflakeProbe final : public QuotingProbe<snowflake_dialect> {};

}  // namespace

}  // namespace marlix::testing

NB_MODULE(_sql_testing, m) {
    m.doc() = "Test-only dialects of marlix";
    // The interface and the default dialect are bound by the package's own module.
    nb::module_::import_("marlix._sql");
    nb::class_<marlix::testing::AbstractDialectProbe, marlix::AbstractDialect>(m, "AbstractDialectProbe")
        .def(nb::init<>());
    nb::class_<marlix::testing::SQLDialectProbe, marlix::SQLDialect>(m, "SQLDialectProbe").def(nb::init<>());
    nb::class_<marlix::testing::SnowflakeProbe, marlix::snowflake_dialect>(m, "SnowflakeProbe").def(nb::init<>());
}
