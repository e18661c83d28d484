#pragma once
// Coded errors raised by the C++ side. They reach Python as the exception kind named
// here, with the message "<message> [MARLIX-<code>]", the same text make_exception builds.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marlix {

enum class ErrorCode : int {
#define MARLIX_ERROR(name, code) name,
#include "error_codes.def"
#undef MARLIX_ERROR
};

struct ErrorCodeEntry {
    std::string_view name;
    std::string_view code;
};

// Every row of the table, in declaration order.
const std::vector<ErrorCodeEntry>& error_code_table();
std::string_view error_code_text(ErrorCode code);
std::string_view error_code_name(ErrorCode code);

// The Python exception kind a raise site asks for.
enum class ExceptionKind {
    NotImplemented,
    Runtime,
    Value,
    Type,
    Key,
    Index,
    Attribute,
    Connection,
    Assertion,
    Exception,
    DataError,  // pandas.errors.DataError
};

class MarlixException : public std::runtime_error {
public:
    MarlixException(ExceptionKind kind, ErrorCode code, std::string message);

    ExceptionKind kind() const { return kind_; }
    ErrorCode code() const { return code_; }
    const std::string& message() const { return message_; }

    // An optional cause, raised on the Python side as the exception's __cause__.
    MarlixException& with_cause(ExceptionKind kind, std::string message);
    const std::optional<std::pair<ExceptionKind, std::string>>& cause() const { return cause_; }

private:
    ExceptionKind kind_;
    ErrorCode code_;
    std::string message_;
    std::optional<std::pair<ExceptionKind, std::string>> cause_;
};

// "<message> [MARLIX-<code>]"
std::string coded_message(ErrorCode code, std::string_view message);

[[noreturn]] void raise(ExceptionKind kind, ErrorCode code, std::string message);
[[noreturn]] inline void raise_not_implemented(ErrorCode code, std::string message) {
    raise(ExceptionKind::NotImplemented, code, std::move(message));
}
[[noreturn]] inline void raise_value_error(ErrorCode code, std::string message) {
    raise(ExceptionKind::Value, code, std::move(message));
}
[[noreturn]] inline void raise_type_error(ErrorCode code, std::string message) {
    raise(ExceptionKind::Type, code, std::move(message));
}
[[noreturn]] inline void raise_runtime_error(ErrorCode code, std::string message) {
    raise(ExceptionKind::Runtime, code, std::move(message));
}

}  // namespace marlix
