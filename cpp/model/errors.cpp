/*
 * Builds and throws the coded exceptions, taking each code's text from a table expanded from
 * error_codes.def. The ErrorCode enumeration expands the same list, so a code's numeric value is
 * its row index.
 */
#include "errors.h"

namespace marlix {

const std::vector<ErrorCodeEntry>& error_code_table() {
    static const std::vector<ErrorCodeEntry> table = {
#define MARLIX_ERROR(name, code) {#name, code},
#include "error_codes.def"
#undef MARLIX_ERROR
    };
    return table;
}

std::string_view error_code_text(ErrorCode code) {
    return error_code_table().at(static_cast<size_t>(code)).code;
}

std::string_view error_code_name(ErrorCode code) {
    return error_code_table().at(static_cast<size_t>(code)).name;
}

std::string coded_message(ErrorCode code, std::string_view message) {
    std::string text(message);
    text += " [MARLIX-";
    text += error_code_text(code);
    text += "]";
    return text;
}

// The base class is initialised first, so coded_message reads the message before it is moved into
// message_.
MarlixException::MarlixException(ExceptionKind kind, ErrorCode code, std::string message)
    : std::runtime_error(coded_message(code, message)),
      kind_(kind),
      code_(code),
      message_(std::move(message)) {}

// A second call replaces the earlier cause.
MarlixException& MarlixException::with_cause(ExceptionKind kind, std::string message) {
    cause_ = std::make_pair(kind, std::move(message));
    return *this;
}

void raise(ExceptionKind kind, ErrorCode code, std::string message) {
    throw MarlixException(kind, code, std::move(message));
}

}  // namespace marlix
