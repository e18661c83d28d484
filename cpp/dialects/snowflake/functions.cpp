// Snowflake: user functions that run inside the database. A row-wise apply or an element-wise
// map passes every row through a temporary table function whose handler unpickles the user's
// function; a column-wise apply calls a temporary stored procedure.
//
// Nothing of the user's reaches the function's source as code: the extra arguments arrive
// pickled, as base64 text, and the body unpickles them.

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// base64's alphabet only, so that the text cannot end the Python literal it stands in.
const std::string& base64_text(const std::string& text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                  c == '=';
        if (!ok) {
            raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                              "The pickled arguments of a user function must be base64 text");
        }
    }
    return text;
}

}  // namespace

std::string snowflake_dialect::generate_apply_command(const std::string& input_node_sql,
                                                      const std::string& function_name,
                                                      const std::vector<std::string>& input_column_names,
                                                      const std::vector<DType>& input_column_types,
                                                      const std::vector<std::string>& output_column_names,
                                                      const Value& output_alias_map) const {
    const Mapping empty;
    const Mapping& aliases = output_alias_map.is<Mapping>() ? output_alias_map.as<Mapping>() : empty;
    std::vector<std::string> renamed_output_cols;
    for (const auto& name : output_column_names) {
        const Value* alias = nullptr;
        for (size_t i = 0; i < aliases.keys.size(); ++i) {
            if (aliases.keys[i].is_text() && aliases.keys[i].text() == name) alias = &aliases.values[i];
        }
        if (!alias) {
            raise(ExceptionKind::Key, ErrorCode::SNOWFLAKE_APPLY_OUTPUT_ALIAS_MAP_MISSING_KEYS,
                  "columns " + name + " was not found in the alias map");
        }
        renamed_output_cols.push_back("\n                " + format_name(name) + " AS\n                " +
                                      format_name(alias->python_str()) + "\n                ");
    }
    std::vector<std::string> arguments;
    for (size_t i = 0; i < input_column_names.size() && i < input_column_types.size(); ++i) {
        arguments.push_back(format_name(input_column_names[i]) +
                            "::" + get_database_type_for_pandas_type(input_column_types[i].name));
    }
    return "\n                SELECT\n                    " + join(renamed_output_cols, ", ") +
           "\n                FROM\n                    (" + input_node_sql + "),\n                TABLE(" +
           generated_name(function_name, "function") + "\n                    (" + join(arguments, ", ") +
           "))\n                ";
}

std::string snowflake_dialect::generate_udf_function_body(const Value& apply_type, const Value& na_action,
                                                          const std::string& pickled_arguments) const {
    const bool element_wise =
        apply_type.is<FunctionId>() && apply_type.as<FunctionId>().is(APPLY_FUNCTION::ELEMENT_WISE);
    const bool row_wise = apply_type.is<FunctionId>() && apply_type.as<FunctionId>().is(APPLY_FUNCTION::ROW_WISE);
    if (!element_wise && !row_wise) {
        const std::string kind =
            apply_type.is<FunctionId>() ? function_text(apply_type.as<FunctionId>()) : apply_type.python_str();
        raise_not_implemented(ErrorCode::SNOWFLAKE_APPLY_TYPE_NOT_SUPPORTED, "apply() with " + kind +
                                                                                 " is not implemented yet");
    }
    const std::string arguments = "__import__('pickle').loads(__import__('base64').b64decode('" +
                                  base64_text(pickled_arguments) + "'))";
    if (element_wise) {
        // pandas' map knows no other na_action than None and "ignore".
        std::string na_action_text = "None";
        if (na_action.is_text() && na_action.text() == "ignore") {
            na_action_text = "'ignore'";
        } else if (!na_action.is_null()) {
            raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                              "na_action must be None or 'ignore', got " + na_action.python_repr());
        }
        return "def func(x):\n            args, kwargs = " + arguments +
               "\n            return x.map(lambda v: self._func(v, *args, **kwargs), na_action=" + na_action_text +
               ")\n                ";
    }
    return "def func(x):\n            args, kwargs = " + arguments +
           "\n            return self._func(x, *args, **kwargs)\n                ";
}

std::string snowflake_dialect::generate_stored_procedure_call(const std::string& input_query,
                                                              const std::string& function_name,
                                                              const std::string& output_table_name,
                                                              const std::string& row_labels_column_name) const {
    return "CALL " + generated_name(function_name, "procedure") + "(" + text_literal(input_query) + ", " +
           text_literal(output_table_name) + ",\n            " + text_literal(row_labels_column_name) + ")";
}

}  // namespace marlix
