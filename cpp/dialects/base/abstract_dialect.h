#pragma once
// The interface of every SQL dialect: the operations that turn plan fragments into SQL text
// for one database. A dialect writes text only: it runs nothing, holds no connection and
// never calls back into Python.
//
// Conventions every dialect follows (decided once here; the dialects built on this keep them):
//
// * Argument types. Python callers pass keywords; the binding on this class gives every
//   operation its Python parameter names and defaults, and derived dialects inherit them.
//     - a bare name (column, table, alias)          -> std::string
//     - a list of names                             -> std::vector<std::string>
//     - text or none                                -> std::optional<std::string>
//     - a list of names or none                     -> std::optional<std::vector<std::string>>
//     - any value, a params_list, a kwargs mapping, an iterable of values, a mapping whose
//       values are values or names (renames, fill values, aggregation maps), and every
//       enumeration-member argument (function, aggfunc: a caller may hand over another
//       value, which the dialect refuses with its coded error)      -> marlix::Value
//       (a dict arrives as a Mapping with its keys and values in insertion order)
//     - a dtype                                     -> marlix::DType
//     - a list of dtypes                            -> std::vector<DType>
//     - a mapping from column name to dtype (a dict or a pandas Series of dtypes: its order
//       matters)                                    -> marlix::NamedDTypes, never std::map
//     - the inputs of a union (UnionAllDataForDialect records) -> std::vector<UnionAllData>
//     - a pandas offset                             -> marlix::Offset
//     - an integer / an integer or none             -> int64_t / std::optional<int64_t>
//   Arguments that Python hands over in another form are named in the list by a tag below
//   (Label, Labels, LabelOrNone, TypeName, NameOrNone, KeywordOptions) and the binding
//   converts them: a label arrives as its str(), further keyword options as one Mapping value
//   (empty when there are none). Two operations are bound by hand: `generate_map_node_command`
//   receives no `conn` (the dialect quotes with its own format_name), and
//   `generate_pandas_query_predicate` receives the query already split into tokens
//   (PandasQueryToken).
//
// * Names arrive bare and every identifier is quoted by the dialect's format_name (or
//   format_table_name for tables); every literal is written by format_value or
//   format_value_by_type. No builder pastes str() of a value or a name into SQL.
//
// * Map templates. An element-wise operation of the map-function group returns a template in
//   which "{0}" (the first element of params_list) stands for the column. A literal brace in
//   the template is written doubled ("{{", "}}"), and so is every brace of user text written
//   into it: write such text with SQLDialect::format_template_value (or double the braces of
//   a fragment with template_text). A template is filled only by fill_map_template, which
//   knows "{0}", "{{" and "}}" and nothing else; user text never reaches a formatter that
//   interprets it.
//
// * Errors are raised, never returned, as coded MarlixExceptions. Every operation of the list
//   has a default that raises the not-built error with the dialect's display name and the
//   code of its family (not_built_code): MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED for the
//   PostgreSQL family (postgres, duckdb, redshift, snowflake) and SQL Server,
//   GENERAL_PROTOTYPE_NOT_IMPLEMENTED for the base dialect and BigQuery. A dialect whose
//   database cannot run a form it would inherit names the operation among its refused
//   operations instead of writing a stub; callers reach every operation through the binding,
//   which refuses those first.
//
// * The operations themselves are listed once, in dialect_operations.def: each with its C++
//   signature, its Python parameter names and defaults, and whether the connection hands it
//   on. This header declares them from that list; the binding and Python's forwarding are
//   made from the same list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/dtype.h"
#include "model/errors.h"
#include "model/offset.h"
#include "model/value.h"

namespace marlix {

// A mapping from column name to dtype, in its own order.
struct NamedDTypes {
    std::vector<std::string> names;
    std::vector<DType> dtypes;

    size_t size() const { return names.size(); }
    // The dtype of `name`, or nullptr when the mapping lacks it.
    const DType* find(std::string_view name) const {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &dtypes[i];
        }
        return nullptr;
    }
};

// One input of a union: its statement and the dtypes of its columns.
struct UnionAllData {
    std::string sql;
    NamedDTypes dtypes;
};

// One token of a pandas query expression, as pandas' tokenizer gives it, with what Python
// knows about it: the database name that the frame's column-name mapping gives the token's
// text, the value of a string or number literal, and the value that the caller's variables
// hold under that name (local variables first).
struct PandasQueryToken {
    std::string kind;                // "NAME", "OP", "NUMBER", "STRING", "BACKTICK", "NEWLINE", ...
    std::string text;                // the token's text (a backtick-quoted name without its backticks)
    std::string db_name;             // column_name_mapper.get_db_name_from_df_name(text)
    std::optional<Value> literal;    // the value of a STRING or NUMBER token
    std::optional<Value> variable;   // the variable of that name, when either mapping holds it
};

// Doubles every brace, so that a fragment keeps its text through fill_map_template.
std::string template_text(std::string_view fragment);
// Fills a map template: every "{0}" becomes `column_sql`, "{{" becomes "{" and "}}" becomes
// "}". Any other brace means the template was built wrongly: an internal error.
std::string fill_map_template(std::string_view template_sql, std::string_view column_sql);

// A pair of statements (a temporary table and the query that reads it).
using StatementPair = std::pair<std::string, std::string>;

// Arguments that Python hands over in another form than the dialect takes them; the list
// names them by these tags and the binding converts.
struct Label {};          // any label: the dialect takes its str() text
struct Labels {};         // labels: their texts
struct LabelOrNone {};    // a label or None
struct TypeName {};       // a Python type: the dialect takes its __name__
struct NameOrNone {};     // a name or None: the dialect takes "" for None
struct KeywordOptions {}; // further keyword arguments: one Mapping value, empty when none

// How an argument of the list's type T reaches a dialect operation: numbers and flags by
// value, everything else by const reference, a tag as the value it stands for.
template <class T> struct dialect_param { using type = const T&; };
template <> struct dialect_param<int64_t> { using type = int64_t; };
template <> struct dialect_param<bool> { using type = bool; };
template <> struct dialect_param<double> { using type = double; };
template <> struct dialect_param<std::optional<int64_t>> { using type = std::optional<int64_t>; };
template <> struct dialect_param<std::optional<bool>> { using type = std::optional<bool>; };
template <> struct dialect_param<Label> { using type = const std::string&; };
template <> struct dialect_param<Labels> { using type = const std::vector<std::string>&; };
template <> struct dialect_param<LabelOrNone> { using type = const std::optional<std::string>&; };
template <> struct dialect_param<TypeName> { using type = const std::string&; };
template <> struct dialect_param<NameOrNone> { using type = const std::string&; };
template <> struct dialect_param<KeywordOptions> { using type = const Value&; };
template <class T> using param_t = typename dialect_param<T>::type;

// The names of every operation of the list, in its order.
std::span<const std::string_view> dialect_operation_names();

class AbstractDialect {
public:
    virtual ~AbstractDialect() = default;

#define OP_ARG(T, N) param_t<T> N
#define OP_ARG_OR(T, N, D) param_t<T> N
#define MARLIX_DIALECT_OPERATION(REACH, R, NAME, PARAMS) virtual R NAME PARAMS const;
#define MARLIX_DIALECT_OPERATION_BOUND_BY_HAND(REACH, R, NAME, PARAMS, PY) virtual R NAME PARAMS const;
#include "dialects/base/dialect_operations.def"
#undef MARLIX_DIALECT_OPERATION_BOUND_BY_HAND
#undef MARLIX_DIALECT_OPERATION
#undef OP_ARG_OR
#undef OP_ARG

    // The name this dialect goes by in messages ("PostgreSQL", "DuckDB").
    virtual std::string dialect_display_name() const = 0;
    // The code of the not-implemented error of the dialect's family.
    virtual ErrorCode not_built_code() const { return ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED; }
    // Operations that this dialect refuses although a dialect it derives from writes them:
    // its database cannot run the inherited form, or writes its own that is not built yet.
    virtual std::span<const std::string_view> refused_operations() const { return {}; }

    // Raises the not-built error when this dialect refuses `operation`.
    void require_answered(std::string_view operation) const;
    // The not-implemented error of an operation this dialect has not built.
    [[noreturn]] void not_built(std::string_view operation) const;
};

}  // namespace marlix
