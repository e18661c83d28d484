// The SQL Server dialect: the statements the connection runs for itself.

#include <cctype>
#include <utility>
#include <vector>

#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// A statement's text read for its named queries: quoted names ([...], "...") and texts
// ('...') are passed over whole, so a parenthesis or a WITH inside one is no syntax.
class NamedQueryReader {
public:
    explicit NamedQueryReader(const std::string& text) : text_(text) {}

    // The named queries that `[begin, end)` reads, inner ones first, each name once, and the
    // text with each WITH inside a parenthesis left out (its final query kept in place).
    std::string hoisted(size_t begin, size_t end) {
        // Text without a WITH is kept whole, unread.
        if (const size_t with = text_.find("WITH", begin); with == std::string::npos || with >= end) {
            return text_.substr(begin, end - begin);
        }
        std::string out;
        size_t i = begin;
        while (i < end) {
            const char c = text_[i];
            if (c == '\'' || c == '"' || c == '[') {
                const size_t after = past_quoted(i);
                out.append(text_, i, after - i);
                i = after;
                continue;
            }
            if (c == '(') {
                const size_t close = matching(i);
                const size_t inner = skip_blanks(i + 1);
                if (starts_with_word(inner, "WITH")) {
                    moved_ = true;
                    const size_t final_query = read_named_queries(inner + 4, close);
                    out += "(" + hoisted(final_query, close) + ")";
                } else {
                    out += "(" + hoisted(i + 1, close) + ")";
                }
                i = close + 1;
                continue;
            }
            out.push_back(c);
            ++i;
        }
        return out;
    }

    // Reads the list of named queries from `i` (past its WITH): returns where the final query
    // begins.
    size_t read_named_queries(size_t i, size_t end) {
        while (true) {
            i = skip_blanks(i);
            // A quoted name, or a plain one (the statements' own MARLIX_... names).
            size_t name_end = past_quoted(i);
            if (text_[i] != '[' && text_[i] != '"') {
                while (name_end < text_.size() &&
                       (std::isalnum(static_cast<unsigned char>(text_[name_end])) || text_[name_end] == '_')) {
                    ++name_end;
                }
            }
            const std::string name = text_.substr(i, name_end - i);
            i = skip_blanks(name_end);
            if (starts_with_word(i, "AS")) i = skip_blanks(i + 2);
            const size_t close = matching(i);
            std::string body = hoisted(i + 1, close);
            bool known = false;
            for (const auto& named : named_) known = known || named.first == name;
            if (!known) named_.emplace_back(name, std::move(body));
            i = skip_blanks(close + 1);
            if (i < end && text_[i] == ',') {
                ++i;
                continue;
            }
            return i;
        }
    }

    const std::vector<std::pair<std::string, std::string>>& named() const { return named_; }
    // Whether a WITH inside a parenthesis was read.
    bool moved() const { return moved_; }

    size_t skip_blanks(size_t i) const {
        while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
        return i;
    }

    bool starts_with_word(size_t i, const char* word) const {
        const std::string w(word);
        if (text_.compare(i, w.size(), w) != 0) return false;
        const size_t after = i + w.size();
        return after < text_.size() && std::isspace(static_cast<unsigned char>(text_[after]));
    }

private:
    // Past a quoted name or text that opens at `i`, its doubled closing marks inside it; past
    // the character at `i` where none opens there.
    size_t past_quoted(size_t i) const {
        const char open = text_[i];
        if (open != '\'' && open != '"' && open != '[') return i + 1;
        const char close = open == '[' ? ']' : open;
        size_t j = i + 1;
        while (j < text_.size()) {
            if (text_[j] == close) {
                if (j + 1 < text_.size() && text_[j + 1] == close) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return text_.size();
    }

    // The parenthesis that closes the one at `i`.
    size_t matching(size_t i) const {
        int depth = 0;
        size_t j = i;
        while (j < text_.size()) {
            const char c = text_[j];
            if (c == '\'' || c == '"' || c == '[') {
                j = past_quoted(j);
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) return j;
            ++j;
        }
        return text_.size();
    }

    const std::string& text_;
    std::vector<std::pair<std::string, std::string>> named_;
    bool moved_ = false;
};

}  // namespace

std::string mssql_dialect::named_queries_at_top(const std::string& statement) const {
    if (statement.find("WITH") == std::string::npos) return statement;
    NamedQueryReader reader(statement);
    size_t start = reader.skip_blanks(0);
    // A statement that is a WITH itself: its own named queries come after those inside them.
    if (reader.starts_with_word(start, "WITH")) {
        start = reader.read_named_queries(start + 4, statement.size());
    } else if (!reader.starts_with_word(start, "SELECT") && !reader.starts_with_word(start, "INSERT")) {
        return statement;
    }
    const std::string rest = reader.hoisted(start, statement.size());
    if (!reader.moved()) return statement;
    std::vector<std::string> named;
    for (const auto& [name, query] : reader.named()) named.push_back(name + " AS (" + query + ")");
    return "WITH " + join(named, ", ") + " " + rest;
}

// T-SQL names the transaction in its COMMIT and ROLLBACK; the base's bare forms are also read,
// but the spelt-out ones say which statement closes which.
std::string mssql_dialect::generate_commit_command() const { return "COMMIT TRANSACTION"; }

std::string mssql_dialect::generate_rollback_command() const { return "ROLLBACK TRANSACTION"; }

// The id of the transaction a statement runs in (SQL Server 2016 and later).
std::string mssql_dialect::generate_transaction_id_probe() const { return "SELECT CURRENT_TRANSACTION_ID()"; }

// The session's count of open transactions: whether the user has one open, and whether the
// server opened one for a statement (implicit transactions, the client's default).
std::string mssql_dialect::generate_open_transaction_count_probe() const { return "SELECT @@TRANCOUNT"; }

// OBJECT_ID of the table's quoted name: NULL where there is no such table.
std::string mssql_dialect::generate_table_exists_probe(const std::string& table_name) const {
    return "SELECT OBJECT_ID(" + format_value(Value(format_table_name(table_name))) + ")";
}

// OFFSET ... FETCH needs an ORDER BY, which the first row read has none of: TOP.
std::string mssql_dialect::generate_first_row_query(const std::string& input_query,
                                                    const std::string& select_items) const {
    return "SELECT TOP 1 " + select_items + " FROM (" + input_query + ") AS INNER_QUERY";
}

}  // namespace marlix
