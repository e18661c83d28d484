// Missing values: dropping rows and columns that hold them, replacing values, and the
// conditional expressions of where and mask.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

namespace {

// pandas' answer over no columns: no value is missing in a row of none ("any" keeps it, a
// threshold above zero does not), and none is present ("all" drops it).
std::string drop_na_over_no_columns(const std::string& how, std::optional<int64_t> thresh) {
    if (thresh) return *thresh <= 0 ? "WHERE TRUE" : "WHERE FALSE";
    return how == "any" ? "WHERE TRUE" : "WHERE FALSE";
}

}  // namespace

// One aggregate per column over the rows considered, so that one scan decides every column
// (a sub-query per column would read the input once per column). Each item is true for a
// column that stays.
std::string SQLDialect::generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                        const std::optional<std::vector<std::string>>& columns) const {
    if (!columns || columns->empty()) return drop_na_over_no_columns(how, thresh);
    std::vector<std::string> terms;
    if (thresh) {
        for (const auto& column : *columns) terms.push_back("CASE WHEN " + format_name(column) + " IS NULL THEN 0 ELSE 1 END");
        return "WHERE " + join(terms, " + ") + " >= " + std::to_string(*thresh);
    }
    for (const auto& column : *columns) terms.push_back(format_name(column) + " IS NOT NULL");
    return "WHERE " + join(terms, how == "any" ? " AND " : " OR ");
}

// One aggregate per column over the rows considered, so that one scan decides every column
// (a sub-query per column would read the input once per column). Each item is true for a
// column that stays.
std::string SQLDialect::generate_drop_na_columns_query(const std::string& how, std::optional<int64_t> thresh,
                                                       const Value& subset, const std::string& index_name,
                                                       const std::vector<std::string>& columns) const {
    // Only the rows whose label is in `subset` count; an empty subset counts none.
    std::optional<std::string> considered;
    if (!is_none(subset)) {
        std::vector<std::string> labels;
        for (const auto& label : subset.items()) labels.push_back(format_value(label));
        considered = labels.empty() ? "FALSE" : format_name(index_name) + " IN (" + join(labels, ", ") + ")";
    }
    auto picked = [&](const std::string& expression) {
        return considered ? "CASE WHEN " + *considered + " THEN " + expression + " END" : expression;
    };
    std::vector<std::string> items;
    for (const auto& column : columns) {
        std::string c = format_name(column);
        std::string present = "COUNT(" + picked(c) + ")";
        std::string test;
        if (thresh) {
            test = present + " >= " + std::to_string(*thresh);
        } else if (how == "any") {
            test = present + " = COUNT(" + picked("1") + ")";
        } else {
            test = present + " > 0";
        }
        items.push_back(test + " AS " + c);
    }
    return join(items, ", ");
}

// A CASE over the items in their order, so that the first item a value equals decides, and
// each value is compared with the items as they were (a replacement is never replaced again).
std::string SQLDialect::generate_replace_values(const std::string& column, const Value& to_replace,
                                                const Value& values) const {
    std::string c = format_name(column);
    const auto& olds = to_replace.items();
    const auto& news = values.items();
    std::string whens;
    for (size_t i = 0; i < olds.size() && i < news.size(); ++i) {
        std::string test = olds[i].is_null() ? c + " IS NULL" : c + " = " + format_value(olds[i]);
        whens += " WHEN " + test + " THEN " + format_value(news[i]);
    }
    if (whens.empty()) return c;
    return "CASE" + whens + " ELSE " + c + " END";
}

std::string SQLDialect::replaced_test(const std::string& column, const Value& to_replace) const {
    std::string c = format_name(column);
    std::vector<std::string> literals;
    bool missing = false;
    for (const auto& item : to_replace.items()) {
        if (item.is_null()) {
            missing = true;
        } else {
            literals.push_back(format_value(item));
        }
    }
    std::vector<std::string> tests;
    if (!literals.empty()) tests.push_back(c + " IN (" + join(literals, ", ") + ")");
    if (missing) tests.push_back(c + " IS NULL");
    if (tests.empty()) return "FALSE";
    return "(" + join(tests, " OR ") + ")";
}

std::string SQLDialect::generate_choice(const std::string& condition, const std::string& when_true,
                                        const std::string& when_false) const {
    return "CASE WHEN " + condition + " THEN " + when_true + " ELSE " + when_false + " END";
}

std::string SQLDialect::generate_is_missing(const std::string& expression) const {
    return "(" + expression + " IS NULL)";
}

}  // namespace marlix

namespace marlix::sql_dialect_detail {

// Each pattern applied to the result of the one before, the first innermost, as pandas
// applies a list of patterns in turn.
std::string nested_regex_replace(
    const SQLDialect& dialect, const std::string& column, const Value& patterns, const Value& values,
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>& step) {
    std::string text = dialect.format_name(column);
    const auto& found = patterns.items();
    const auto& put = values.items();
    for (size_t i = 0; i < found.size() && i < put.size(); ++i) {
        if (!found[i].is_text() || !put[i].is_text()) {
            raise_value_error(ErrorCode::MISSING_VALUES_ARGUMENT_INVALID,
                              "a regular expression and its replacement must both be texts");
        }
        text = step(text, found[i].text(), put[i].text());
    }
    return text;
}

std::string nested_regex_replace(const SQLDialect& dialect, const std::string& column, const Value& patterns,
                                 const Value& values, const std::string& flags) {
    return nested_regex_replace(dialect, column, patterns, values,
                                [&](const std::string& text, const std::string& pattern, const std::string& repl) {
                                    return "REGEXP_REPLACE(" + text + ", " + dialect.format_value(Value(pattern)) +
                                           ", " + dialect.format_value(Value(repl)) + flags + ")";
                                });
}

}  // namespace marlix::sql_dialect_detail

namespace marlix {

std::string SQLDialect::generate_regex_replace_values(const std::string& column, const Value& patterns,
                                                      const Value& values) const {
    return nested_regex_replace(*this, column, patterns, values, "");
}

}  // namespace marlix
