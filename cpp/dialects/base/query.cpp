// The pandas query predicate: a DataFrame.query expression as a WHERE clause.
//
// Only what the translation understands reaches the SQL: column labels (quoted), literals and
// variables (written by the value writer), and a fixed set of operators and keywords. Any
// other token is refused, so the text of a query can never add SQL of its own; so is a
// condition that is not whole (an operator without its operand, a bracket left open, an "@"
// with no name, nothing at all), which would leave a clause that filters by something else.

#include <algorithm>
#include <unordered_map>

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// Where each translated token may stand, so that only a complete condition becomes a WHERE
// clause: an operand, a prefix operator, an infix operator, or a bracket or comma.
enum class Place { Operand, Prefix, Infix, Open, Close, Comma };

// Tracks whether the condition so far is complete: no operand missing after an operator, no
// bracket left open.
class Completeness {
public:
    void add(Place place) {
        switch (place) {
            case Place::Operand: expect(true); operand_expected_ = false; break;
            case Place::Prefix: expect(true); break;
            case Place::Infix: expect(false); operand_expected_ = true; break;
            case Place::Open: expect(true); ++depth_; break;
            case Place::Close:
                // An empty pair of brackets is an empty list.
                if (depth_ == 0 || (operand_expected_ && !after_open_)) refuse();
                --depth_;
                operand_expected_ = false;
                break;
            case Place::Comma: if (depth_ == 0) refuse(); expect(false); operand_expected_ = true; break;
        }
        after_open_ = place == Place::Open;
    }

    bool expects_operand() const { return operand_expected_; }

    void finish() const {
        if (operand_expected_ || depth_ != 0) refuse();
    }

private:
    void expect(bool operand) const {
        if (operand_expected_ != operand) refuse();
    }

    [[noreturn]] static void refuse() {
        raise_value_error(ErrorCode::PANDAS_QUERY_INCOMPLETE, "query() needs a complete condition");
    }

    bool operand_expected_ = true;
    bool after_open_ = false;
    int depth_ = 0;
};

Place place_of(const std::string& sql) {
    if (sql == "(") return Place::Open;
    if (sql == ")") return Place::Close;
    if (sql == ",") return Place::Comma;
    if (sql == "NOT") return Place::Prefix;
    if (sql == "TRUE" || sql == "FALSE") return Place::Operand;
    return Place::Infix;
}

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
    Completeness completeness;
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
            completeness.add(Place::Operand);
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
            completeness.add(Place::Operand);
        } else if (token.kind == "STRING" && token.literal) {
            output.push_back(format_value(*token.literal));
            completeness.add(Place::Operand);
        } else if (token.kind == "NUMBER" && token.literal) {
            output.push_back(format_value_by_type(*token.literal));
            completeness.add(Place::Operand);
        } else if (auto op = operators().find(v); op != operators().end() && token.kind != "BACKTICK") {
            output.push_back(op->second);
            // A sign before an operand is a prefix, not an operator between two.
            bool sign = (v == "-" || v == "+") && completeness.expects_operand();
            completeness.add(sign ? Place::Prefix : place_of(op->second));
        } else {
            raise_not_implemented(ErrorCode::DATABASE_PANDAS_QUERY_TOKEN_NOT_SUPPORTED,
                                  "query() with " + v + " is not supported yet");
        }
    }
    if (variable_expected) raise_value_error(ErrorCode::PANDAS_QUERY_INCOMPLETE, "query() ends with '@' and no variable name");
    if (output.empty()) raise_value_error(ErrorCode::PANDAS_QUERY_INCOMPLETE, "expr cannot be an empty string");
    completeness.finish();
    return "WHERE " + join(output, " ");
}

}  // namespace marlix
