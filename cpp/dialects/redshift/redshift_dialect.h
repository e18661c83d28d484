#pragma once
// The dialect of Amazon Redshift. It extends the PostgreSQL-family dialect and states only
// where Redshift's SQL differs from PostgreSQL's.

#include <optional>
#include <string>
#include <vector>

#include "dialects/postgres/postgres_dialect.h"

namespace marlix {

// How the dialect writes column names: as given, or folded to one letter case.
enum class NameFold { None = 1, Upper = 2, Lower = 3 };

// The Unicode full case mapping of a text (upper case, or lower case); the host that loads
// the extension installs its own, and until then only ASCII letters are mapped.
using CaseMapping = std::string (*)(const std::string& text, bool upper);
void set_case_mapping(CaseMapping mapping);

class redshift_dialect : public postgres_dialect {
public:
    // Redshift takes no correlated subquery in a select list: the bare IN stays.
    std::string generate_isin_present_query_expression(const std::string& column_name, const std::string& values_query,
                                                       const std::string& values_column_name) const override {
        return SQLDialect::generate_isin_present_query_expression(column_name, values_query, values_column_name);
    }
    std::string dialect_display_name() const override { return "Amazon Redshift"; }

    // What Redshift has no form of (dialect.cpp, a reason for each).
    std::span<const std::string_view> refused_operations() const override;

    // The session statement that keeps the case of quoted identifiers.
    std::string generate_case_sensitive_identifiers_command() const override {
        return "SET enable_case_sensitive_identifier TO true;";
    }
    // Redshift's extra_float_digits adds up to 2 to DBL_DIG's 15 significant digits of a float's
    // text (its default, 0, rounds 0.1 + 0.2 to 0.3): 17 digits tell every double from every
    // other, so the tagged records that hold a float as CAST(x AS TEXT) compare, group and read
    // back exactly.
    std::string generate_exact_float_digits_command() const override { return "SET extra_float_digits TO 2;"; }

    // Redshift's identity column: seed 0, step 1.
    std::optional<std::string> generate_autoincrement_type() const override;

    // Redshift has no PostgreSQL catalogue to tell a NOT NULL column by: every column is
    // scanned.
    std::string generate_null_presence_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt) const override;
    // The columns of a table (none of its rows) beside whether it has a row and the
    // null-presence probe's tests, in one statement (see session.cpp); no magnitude is tested.
    std::string generate_read_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt,
        const std::optional<std::vector<std::string>>& bounded_column_names = std::nullopt,
        double magnitude_bound = 0.0) const override;

    // Redshift names no collation but case_sensitive and case_insensitive (the COLLATE
    // function's); under case_sensitive, the default, text compares and sorts by its UTF-8
    // bytes, which is code point order.
    std::string generate_text_in_code_point_order(const std::string& quoted_column) const override {
        return "COLLATE(" + quoted_column + ", 'case_sensitive')";
    }

    // Two missing values equal: Redshift has no arrays to compare them in.
    std::string generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                              const std::string& dtype) const override;
    // Redshift has no arrays to order a join's rows by: the order keys are one text of
    // fixed-width digits, which compares as the keys do one after another.
    std::string join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const override;

    // Redshift has no arrays to unnest: the row is copied once per position, as the portable
    // form does.
    std::string generate_spread_over_rows_command(const std::string& source, const std::vector<std::string>& names,
                                                  const std::vector<std::string>& values,
                                                  int64_t row_count) const override {
        return SQLDialect::generate_spread_over_rows_command(source, names, values, row_count);
    }

    // Redshift has no ordered ARRAY_AGG to pick a group's first, last or extreme row from (nor
    // arrays to take a skew's deviations from, nor a quantile's sorted values other than
    // PERCENTILE_CONT's linear one): a window over the group picks it (a quantile's holds it in
    // one row of the group, which MIN reads).
    bool picks_group_row_by_window(const FunctionId& function) const override {
        return picks_a_row(function) || function.is(GROUPBY_FUNCTIONS::SKEW) || function.is(GROUPBY_FUNCTIONS::QUANTILE);
    }
    // Nor arrays to hold a group's unique() values in: LISTAGG joins the JSON texts of the
    // tagged records of each value at its first row in the group, in row order, into the tagged
    // record of a list, a SUPER made by JSON_PARSE, which the fetch reads back as the list. The
    // first rows are those of the distinct (keys, value) pairs grouped below the list, or, beside
    // other aggregates, the rows a ROW_NUMBER over the keys and the value marks (groupby.cpp).
    std::string generate_groupby_command(const std::string& input_query, const std::vector<std::string>& input_column_names,
                                         const Value& aggregation_function_map,
                                         const std::vector<std::string>& group_by_columns,
                                         const std::string& input_order_column_name,
                                         const std::string& result_order_column_name, bool sort_by_group_keys,
                                         const Value& aggregation_function_args, const Value& aggregation_function_kwargs,
                                         bool dropna_groupby_keys, const std::optional<std::string>& other_col_id) const override;
    bool lists_distinct_values_of_pairs() const override { return false; }
    // Redshift stores columns apart: a test reads its own column.
    bool tests_read_their_columns_alone() const override { return true; }
    std::string ordered_list_of_values(const std::string& value, const std::string& order) const override;

    // A value's position in the list of categories by CASE: Redshift has no arrays to look it
    // up in (tables.cpp).
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;

    // A table's cells as (row, column, value) rows, without LATERAL (tables.cpp).
    std::string generate_simple_unpivot(const std::string& input_node_query,
                                        const std::vector<std::string>& input_query_cols,
                                        bool transposed) const override;

    // Redshift has no generate_series over tables: the numbers come from digit tables.
    std::string generate_integer_series_query(int64_t count, const std::vector<std::string>& column_names) const override;

    // Bytes as VARBYTE from their hexadecimal digits (Redshift has no BYTEA and no decode), and
    // decimals as their digits, which the column's DECIMAL keeps with its scale.
    std::string format_value(const Value& value) const override;
    std::string format_value_by_type(const Value& value) const override;
    std::string format_bytes_literal(const std::string& hex_digits) const override;
    // The temporary table of an upload, its columns typed by their dtypes but for those that
    // hold bytes, decimals, dates or lists (`held`: "bytes", "decimals", "dates", "lists", or
    // "" for the dtype's type), which Redshift keeps in VARBYTE, DECIMAL of the column's scale
    // (`scales`), DATE and SUPER.
    std::string generate_create_upload_table_command(const std::string& table_name,
                                                     const std::vector<std::string>& column_names,
                                                     const std::vector<DType>& column_types,
                                                     const std::vector<std::string>& held,
                                                     const std::vector<int64_t>& scales) const;

    // Redshift has no arrays to hold a split's pieces in (strings.cpp): at one character, or at
    // runs of whitespace, they are held in a text, each piece after a break that no piece holds;
    // its pieces are counted and taken out by SPLIT_PART, and the fetch reads the text back as
    // a list by its marks. Other splits are the family's.
    std::string generate_str_split(const Value& params_list) const override;
    // A text's matches are held so too, marked and the rest taken away (strings.cpp).
    std::string generate_str_findall(const Value& params_list) const override;
    std::string generate_str_rsplit(const Value& params_list) const override;
    std::string generate_list_length(const std::string& list_expression) const override;
    std::vector<std::string> text_list_marks() const override;
    std::string generate_str_list_len(const Value& params_list) const override;
    std::string generate_str_list_get(const Value& params_list) const override;
    std::string generate_str_list_join(const Value& params_list) const override;
    // Redshift has no convert_to or convert_from: TO_VARBYTE and FROM_VARBYTE write and read a
    // text's UTF-8 bytes; ASCII is the UTF-8 of a text whose characters past ASCII are replaced,
    // left out or refused, as `errors` says (strings.cpp).
    std::string generate_str_encode(const Value& params_list) const override;
    std::string generate_str_decode(const Value& params_list) const override;
    // A slice of such a list runs from the break before its first piece to the one after its
    // last, found one SPLIT_PART for each piece before them; a slice with a step is refused.
    std::string generate_str_list_slice(const Value& params_list) const override;
    // Nor a series of positions to take a text's characters at, or to cut it into lines at:
    // a slice with a step and the wrap of a long word are refused with their code.
    std::string characters_at(const std::string& column, const std::string& positions) const override;
    std::string generate_str_slice(const Value& params_list) const override;
    // Nor to swap or title the case of each character: swapcase() by one TRANSLATE of every
    // character it changes (a capital sigma refused), title() of an ASCII text by INITCAP,
    // another refused where it runs (strings.cpp).
    std::string generate_str_swapcase(const Value& params_list) const override;
    std::string generate_str_title(const Value& params_list) const override;
    std::string text_chunks(const std::string& column, int64_t width) const override;
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
                                                             int64_t n) const override;

    // Bits of whole numbers from AND and arithmetic: its reference names no other integer
    // bitwise operator (dialect.cpp; the family's negation is arithmetic already). A uint64,
    // held in DECIMAL(20), which no bitwise operator takes, is taken by its two BIGINT halves
    // (the family's).
    std::string integer_bitwise_or(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    // Redshift has no arrays to gather a column's values in: each column's most frequent value
    // and its count are written into every row (of its group) first (the family's form).
    bool reads_most_frequent_apart() const override { return true; }

    // Column names and sanitised names follow the fold the instance is switched to; a new
    // instance writes them as the PostgreSQL family does.
    std::string format_name(const std::string& name) const override;
    std::string generate_sanitized_name(const std::string& col_name) const override;
    void switch_to_upper_case_names() { fold_ = NameFold::Upper; }
    NameFold name_fold() const { return fold_; }

    // The sanitised name of a label ("F"/"f" and 12 hexadecimal digits of its SHAKE-256
    // digest) and the written form of a column name, for one fold each.
    std::string sanitized_name_for(const std::string& col_name, NameFold fold) const;
    std::string name_for(const std::string& name, NameFold fold) const;

protected:
    // A float's text: Redshift's session writes 17 significant digits (extra_float_digits 2,
    // so that a tagged float keeps every digit), where Python writes the shortest digits that
    // read back as the float: refused (dialect.cpp).
    std::string float_text(const std::string& quoted_column) const override;
    // Redshift takes no VALUES list as a table: its rows are selects joined by UNION ALL.
    std::string values_table(const std::vector<std::vector<std::string>>& rows, const std::string& alias,
                             const std::vector<std::string>& columns) const override;
    // Redshift has no FILTER clause on an aggregate: its rows are chosen by CASE.
    std::string count_where(const std::string& condition) const override {
        return "COUNT(CASE WHEN " + condition + " THEN 1 END)";
    }
    // Nor arrays: of the one row that meets the condition, MAX takes the value it holds.
    std::string value_of_the_row_where(const std::string& value, const std::string& condition) const override {
        return "MAX(CASE WHEN " + condition + " THEN " + value + " END)";
    }
    // Its MAX takes no truth values: BOOL_OR, their MAX, takes the one row's.
    std::string truth_value_of_the_row_where(const std::string& value, const std::string& condition) const override {
        return "BOOL_OR(CASE WHEN " + condition + " THEN " + value + " END)";
    }
    // Redshift has no DIV: the family's quotient of MOD's remainder taken away, which its / of
    // two whole numbers divides exactly.
    std::string truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const override {
        return SQLDialect::truncated_integer_quotient(dividend, divisor);
    }
    // Redshift reads backslash escapes inside '...' (its QUOTE_LITERAL doubles backslashes
    // as well as quotes): a backslash is doubled, so that none can end the literal.
    std::string text_literal(const std::string& text) const override;
    // Redshift's regular expressions read as PCRE, each REGEXP_ function told 'p' (regex.cpp):
    // Python's classes as Unicode's general categories, the first match rather than POSIX's
    // longest. It has no arrays to hold a text's matches or pieces in: REGEXP_COUNT counts the
    // matches, REGEXP_SUBSTR with 'e' gives a group (of a pattern in which only that group
    // captures), SPLIT_PART finds where the n-th occurrence of a text ends.
    std::unique_ptr<pyre::RegexSyntax> regex_syntax() const override;
    std::string text_class(TextClass text_class) const override;
    std::string code_points_from(unsigned first) const override;
    std::string regex_search(const std::string& subject, const std::string& pattern) const override;
    std::string regex_match_count(const std::string& subject, const std::string& pattern) const override;
    std::string regex_group_literal(const pyre::Pattern& pattern, const std::string& literal, int group,
                                    std::string_view op) const override;
    std::string regex_group(const std::string& subject, const std::string& pattern, int group) const override;
    bool regex_group_missing_unless_taken() const override { return false; }
    // REGEXP_INSTR's start of the k-th match (option 0) or the position after it (option 1),
    // and REGEXP_SUBSTR's k-th match.
    std::string regex_instr(const std::string& subject, const std::string& pattern, int64_t occurrence,
                            int option) const;
    std::string regex_substr(const std::string& subject, const std::string& pattern, int64_t occurrence) const;
    std::string replace_first_occurrences(const std::string& column, const std::string& pat, const std::string& p,
                                          const std::string& r, int64_t n) const override;
    // Its REGEXP_REPLACE replaces every match and takes no count (its fourth argument is where
    // the search starts, its fifth the parameters): the first n matches are found by
    // REGEXP_INSTR (strings.cpp).
    std::string regex_replace_all(const std::string& subject, const std::string& pattern,
                                  const std::string& replacement) const override;
    std::string regex_replace_first(const std::string& subject, const std::string& pattern,
                                    const pyre::RenderedRegex& full_match, const std::string& replacement,
                                    int64_t n) const override;
    std::string generate_regex_replace_values(const std::string& column, const Value& patterns,
                                              const Value& values) const override {
        return SQLDialect::generate_regex_replace_values(column, patterns, values);
    }
    // Redshift has no collation of a language to read a text's cases and classes by: its case
    // maps and regular expressions take the text as it is, and their results keep its
    // byte-wise order.
    std::string unicode_text(const std::string& expr) const override { return expr; }
    std::string code_point_text(const std::string& expr) const override { return expr; }
    // Its UPPER and LOWER map a character to one character: those that Python maps to several
    // ("ß" to "SS") are replaced first, and a capital sigma, which Python lowers by its place
    // in a word, is refused (strings.cpp).
    std::string upper_text(const std::string& expr) const override;
    std::string lower_text(const std::string& expr) const override;
    // Nor arrays to hold a list of texts in a row (a text's characters, pieces or matches): what
    // the family builds from such a list is refused with its code (strings.cpp).
    std::string regex_match_list(const std::string& subject, const std::string& pattern, bool group) const override;
    std::string split_text(const std::string& expr, const std::string& separator) const override;
    std::string characters(const std::string& expr) const override;
    // Redshift has no STARTS_WITH: LIKE, the prefix's wildcards and backslashes escaped
    // (strings.cpp).
    std::string text_starts_with(const std::string& expr, const std::string& prefix) const override;
    // The separator put between each two characters by REGEXP_REPLACE, at every place a
    // character is before and after (regex.cpp).
    std::string characters_joined(const std::string& expr, const std::string& separator) const override;
    std::string empty_text_list() const override;
    // A table of str.translate() that gives some character a text of another length than one,
    // by TRANSLATE and REPLACE, a mark standing for each longer text meanwhile (strings.cpp).
    std::string translated_by_table(const std::string& column,
                                    const std::vector<std::pair<std::string, std::string>>& entries) const override;
    // The text of `form` where `column` holds ASCII characters only and `more` (if given, a
    // condition of what `more_what` names) is false; a refusal of `op` where it runs otherwise
    // (strings.cpp).
    std::string of_ascii_text(const std::string& column, const std::string& form, std::string_view op,
                              const std::string& more = "", std::string_view more_what = "") const;
    // Redshift has no JSON functions: OBJECT builds its SUPER value, handed over as JSON text.
    std::string json_object_function() const override { return "OBJECT"; }
public:
    // A cell of a column of values of several kinds is the JSON text of its tagged record
    // (JSON_SERIALIZE of the family's OBJECT): Redshift's reference gives SUPER objects no
    // equality, grouping or order, and texts have them (equal values are equal texts); the
    // fetch reads the texts back as the values (dialect.cpp).
    std::string generate_tagged_value(const std::string& expression, const DType& dtype) const override;
protected:
    // An interval (pd.cut's category) is the JSON text of its tagged record too, which the
    // fetch reads back (dialect.cpp).
    std::string interval_literal(const Interval& interval) const override;
    // Redshift has no MATERIALIZED nor NOT MATERIALIZED for a named query.
    std::string named_query_keyword() const override { return ""; }
    std::string inlined_query_keyword() const override { return ""; }
    // Redshift's NUMERIC without a scale holds whole numbers: the sum stays a plain SUM.
    std::optional<std::string> exact_float_sum(const std::string&) const override { return std::nullopt; }
    // TRY_CAST gives NULL for a text that holds no timestamp (its reference), which it reads
    // as CAST does; a blank text, which its reference does not let TRY_CAST take, is NULL
    // first. A format is the family's (dialect.cpp).
    std::string timestamp_from_text_or_null(const std::string& column_name,
                                            const std::optional<std::string>& format) const override;
    // Redshift stores TEXT as VARCHAR(256), 256 bytes: text columns take its widest VARCHAR.
    std::optional<std::string> postgres_type_for(const DType& dtype) const override;
    const pg_family::TypeMap& type_map() const override;
    // A quantile that picks a value, or interpolates whole numbers exactly, from the values
    // numbered in order (map_reduce.cpp).
    std::optional<std::string> windowed_reduction(const Value& function, const std::string& column,
                                                  const Value& percentile, const Value& params_list,
                                                  const std::vector<std::string>& partition, const std::string& order,
                                                  const std::optional<std::string>& other) const override;
    // The skew and kurtosis, taken in one pass from sums of powers (no arrays for the family's
    // two), of the deviations from the column's mean: the raw sums of large values lose the
    // digits the deviations keep (map_reduce.cpp).
    std::optional<std::string> centred_operand(const Value& function, const std::string& column,
                                               const std::vector<std::string>& partition) const override;
    // A row's statistics over its columns, without the family's VALUES table (map_reduce.cpp).
    std::optional<std::string> row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                          const Value& function,
                                                          const Value& params_list) const override;
    // The family's reductions, with a group's picked row read back and its moments taken in
    // one pass (groupby.cpp).
    const ReductionTable& reductions() const override;
    template <Reduction reduction>
    static std::string picked_value(const SQLDialect& dialect, const ReductionCall& call);
    // The skew and kurtosis from sums of powers (groupby.cpp).
    template <Reduction reduction>
    static std::string moment_statistic(const SQLDialect& dialect, const ReductionCall& call);
    // The most frequent value and its count, read from the columns that
    // generate_most_frequent_source adds (groupby.cpp).
    template <Reduction reduction>
    static std::string most_frequent(const SQLDialect& dialect, const ReductionCall& call);
    // `form`, where the text `c` holds no lead character of a list held in a text (which marks
    // a form's breaks before their escapes are made); a refusal of `what` where it runs
    // otherwise (strings.cpp).
    std::string unless_holding_the_lead(const std::string& c, const std::string& what, const std::string& form) const;
    // The pieces of an expanding split at one character held in a text (strings.cpp).
    std::optional<std::string> pieces_in_a_text(const Value& params_list, std::string_view op, bool from_the_end) const;
    // A column's texts joined in row order by LISTAGG, Redshift's STRING_AGG (groupby.cpp).
    static std::string joined_texts(const SQLDialect& dialect, const ReductionCall& call);
    // A group's quantile read from the one row of its picked column that holds it.
    static std::string picked_quantile(const SQLDialect& dialect, const ReductionCall& call);
    // A group's distinct values, as generate_groupby_command wrote them for the column; refused
    // where it wrote none (groupby.cpp).
    static std::string listed_values(const SQLDialect& dialect, const ReductionCall& call);

private:
    NameFold fold_ = NameFold::None;
};

}  // namespace marlix
