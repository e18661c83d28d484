// The pandas query predicate: a DataFrame.query expression as a WHERE clause.
//
// Only what the translation understands reaches the SQL: column labels (quoted), literals and
// variables (written by the value writer), and a fixed set of operators and keywords. Any
// other token is refused, so the text of a query can never add SQL of its own.

#include <algorithm>
#include <unordered_map>

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::unordered_map<std::string, std::string>& operators() {
    static const std::unordered_map<std::string, std::string> table = {
        {"&", "AND"}, {"|", "OR"}, {"[", "("}, {"]", ")"}, {"~", "NOT"},
        {"and", "AND"}, {"or", "OR"}, {"not", "NOT"}, {"in", "IN"}, {"True", "TRUE"}, {"False", "FALSE"},
        {"(", "("}, {")", ")"}, {",", ","}, {"==", "="}, {"!=", "<>"}, {"<", "<"}, {"<=", "<="}, {">", ">"},
        {">=", ">="}, {"+", "+"}, {"-", "-"}, {"*", "*"}, {"/", "/"},
    };
    return table;
}

}  // namespace

std::string SQLDialect::generate_pandas_query_predicate(const std::vector<PandasQueryToken>& tokens,
                                                        const std::vector<std::string>& input_columns) const {
    std::vector<std::string> output;
    bool variable_expected = false;
    for (const auto& token : tokens) {
        const std::string& v = token.text;
        if (v.empty() || v == " ") continue;
        if (variable_expected) {
            if (!token.variable) raise_value_error(ErrorCode::DATABASE_PANDAS_QUERY_VARIABLE_NOT_FOUND, v + " not found");
            const Value& value = *token.variable;
            if (value.is_list()) {
                std::vector<std::string> literals;
                for (const auto& item : value.items()) literals.push_back(format_value(item));
                output.push_back("(" + join(literals, ", ") + ")");
            } else {
                output.push_back(format_value(value));
            }
            variable_expected = false;
            continue;
        }
        if (v == "@") {
            variable_expected = true;
            continue;
        }
        if (contains(v, " ")) {
            raise_not_implemented(ErrorCode::DATABASE_PANDAS_QUERY_SPACES_IN_COLUMN_NAMES,
                                  "Columns with spaces are not supported yet");
        }
        bool is_name = token.kind == "NAME" || token.kind == "BACKTICK";
        if (is_name && std::find(input_columns.begin(), input_columns.end(), token.db_name) != input_columns.end()) {
            output.push_back(format_name(token.db_name));
        } else if (token.kind == "STRING" && token.literal) {
            output.push_back(format_value(*token.literal));
        } else if (token.kind == "NUMBER" && token.literal) {
            output.push_back(format_value_by_type(*token.literal));
        } else if (auto op = operators().find(v); op != operators().end() && token.kind != "BACKTICK") {
            output.push_back(op->second);
        } else {
            raise_not_implemented(ErrorCode::DATABASE_PANDAS_QUERY_TOKEN_NOT_SUPPORTED,
                                  "query() with " + v + " is not supported yet");
        }
    }
    return "WHERE " + join(output, " ");
}

}  // namespace marlix
