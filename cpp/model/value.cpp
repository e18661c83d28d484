/*
 * Gives the Value variant its Python-like behaviour: type names, str and repr texts, numeric and
 * text reads, a check ahead of SQL writing, and equality. Texts come from visiting the stored
 * alternative, and containers recurse through python_repr for their items. A read that does not
 * suit the stored kind raises a type error whose message is built from kind_name and python_str,
 * so those two have to cover every kind. Nothing here modifies a Value.
 */
#include "value.h"

#include <cmath>

#include "errors.h"
#include "text.h"

namespace marlix {

namespace {

// Merges several lambdas into one callable, so that std::visit selects among them by overload
// resolution on the stored type. The deduction guide below lets the template arguments be left
// out.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

std::string null_text(NullKind kind) {
    switch (kind) {
        case NullKind::None: return "None";
        case NullKind::NaN: return "nan";
        case NullKind::NaT: return "NaT";
        case NullKind::NA: return "<NA>";
    }
    return "None";
}

// Python prints the items of a list with repr even inside str(), so python_str passes true for
// repr_items and gets ['a', 1] rather than [a, 1].
std::string sequence_text(const Sequence& seq, bool repr_items) {
    std::string out = seq.is_tuple ? "(" : "[";
    for (size_t i = 0; i < seq.items.size(); ++i) {
        if (i) out += ", ";
        out += repr_items ? seq.items[i].python_repr() : seq.items[i].python_str();
    }
    // A one-item tuple needs its trailing comma, (1,), because (1) is just a parenthesised number
    // in Python.
    if (seq.is_tuple && seq.items.size() == 1) out += ",";
    out += seq.is_tuple ? ")" : "]";
    return out;
}

// Keys and values are parallel vectors: the loop counts keys and reads values at the same index,
// so both must have the same length.
std::string mapping_text(const Mapping& map) {
    std::string out = "{";
    for (size_t i = 0; i < map.keys.size(); ++i) {
        if (i) out += ", ";
        out += map.keys[i].python_repr();
        out += ": ";
        out += map.values[i].python_repr();
    }
    return out + "}";
}

}  // namespace

// The lambdas spell out std::string because std::visit needs one common return type, and the bare
// literals would give const char*. A NaN null reports as float, and int64_t and uint64_t both
// report as int.
std::string Value::kind_name() const {
    return std::visit(overloaded{
                          [](const Null& n) -> std::string {
                              switch (n.kind) {
                                  case NullKind::None: return "NoneType";
                                  case NullKind::NaN: return "float";
                                  case NullKind::NaT: return "NaTType";
                                  case NullKind::NA: return "NAType";
                              }
                              return "NoneType";
                          },
                          [](bool) -> std::string { return "bool"; },
                          [](int64_t) -> std::string { return "int"; },
                          [](uint64_t) -> std::string { return "int"; },
                          [](double) -> std::string { return "float"; },
                          [](const std::string&) -> std::string { return "str"; },
                          [](const Bytes&) -> std::string { return "bytes"; },
                          [](const Date&) -> std::string { return "date"; },
                          [](const Timestamp&) -> std::string { return "Timestamp"; },
                          [](const Timedelta&) -> std::string { return "Timedelta"; },
                          [](const Interval&) -> std::string { return "Interval"; },
                          [](const Sequence& s) -> std::string { return s.is_tuple ? "tuple" : "list"; },
                          [](const Mapping&) -> std::string { return "dict"; },
                          [](const Regex&) -> std::string { return "Pattern"; },
                          [](const FunctionId& f) -> std::string { return std::string(enum_kind_name(f.kind)); },
                          [](const DType&) -> std::string { return "dtype"; },
                          [](const Offset& o) -> std::string { return o.type_name; },
                          [](const Opaque& o) -> std::string { return o.type_name; },
                      },
                      storage_);
}

// An alternative added to Storage needs a lambda here and in kind_name. Dates, timestamps,
// timedeltas and intervals return the text stored with them, so it must already agree with their
// other fields.
std::string Value::python_str() const {
    return std::visit(overloaded{
                          [](const Null& n) { return null_text(n.kind); },
                          [](bool b) { return py_bool_text(b); },
                          [](int64_t i) { return std::to_string(i); },
                          [](uint64_t u) { return std::to_string(u); },
                          [](double d) { return py_float_repr(d); },
                          [](const std::string& s) { return s; },
                          [](const Bytes& b) { return "b" + py_str_repr(b.data); },
                          [](const Date& d) { return d.text; },
                          [](const Timestamp& t) { return t.text; },
                          [](const Timedelta& t) { return t.text; },
                          [](const Interval& i) { return i.text; },
                          [](const Sequence& s) { return sequence_text(s, true); },
                          [](const Mapping& m) { return mapping_text(m); },
                          [](const Regex& r) { return "re.compile(" + py_str_repr(r.pattern) + ")"; },
                          [](const FunctionId& f) { return function_text(f); },
                          [](const DType& d) { return d.name; },
                          [](const Offset& o) { return o.text; },
                          [](const Opaque& o) { return o.text; },
                      },
                      storage_);
}

// Strings and timestamps get their own form here, and the other kinds reuse python_str. For a
// container that call leads back here for each item, so nested values are printed with repr at
// every depth.
std::string Value::python_repr() const {
    if (is<std::string>()) return py_str_repr(as<std::string>());
    if (is<Timestamp>()) return "Timestamp('" + as<Timestamp>().text + "')";
    return python_str();
}

// Accepts whole numbers of any numeric kind, and bool as 0 or 1: 2.0 gives 2, while 2.5, a null or
// a string raises.
int64_t Value::to_int64() const {
    if (is<int64_t>()) return as<int64_t>();
    if (is<bool>()) return as<bool>() ? 1 : 0;
    // A larger uint64_t matches no later branch and ends at the raise.
    if (is<uint64_t>() && as<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(as<uint64_t>());
    if (is<double>()) {
        double d = as<double>();
        // The bound sits just under 2^63, about 9.223e18, from where the cast would be undefined.
        // Fractions, NaN and infinity go on to the raise.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    }
    raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "Expected an integer, got " + kind_name() + " " + python_str());
}

double Value::to_double() const {
    if (is<double>()) return as<double>();
    if (is<int64_t>()) return static_cast<double>(as<int64_t>());
    if (is<uint64_t>()) return static_cast<double>(as<uint64_t>());
    if (is<bool>()) return as<bool>() ? 1.0 : 0.0;
    // A NaN null still reads as a number here, while None, NaT and NA raise. to_int64 accepts no
    // null at all.
    if (is<Null>() && as<Null>().kind == NullKind::NaN) return std::nan("");
    raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "Expected a number, got " + kind_name() + " " + python_str());
}

// The reference points into this Value and must not outlive it. Nothing is converted: an integer 5
// raises instead of becoming text.
const std::string& Value::text() const {
    if (is<std::string>()) return as<std::string>();
    raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "Expected a text, got " + kind_name() + " " + python_str());
}

// Walks lists, mappings and intervals down to their leaves and raises at the first opaque object,
// so the message names that inner object and not its container.
void require_sql_value(const Value& value) {
    if (value.is<Opaque>()) {
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Cannot write a value of type " + value.kind_name() + " into SQL: " + value.python_str());
    }
    if (value.is<Sequence>()) {
        for (const auto& item : value.items()) require_sql_value(item);
    }
    if (value.is<Mapping>()) {
        for (const auto& item : value.as<Mapping>().keys) require_sql_value(item);
        for (const auto& item : value.as<Mapping>().values) require_sql_value(item);
    }
    if (value.is<Interval>()) {
        // Both ends are dereferenced, so an Interval must carry two non-null pointers.
        require_sql_value(*value.as<Interval>().left);
        require_sql_value(*value.as<Interval>().right);
    }
}

void require_valid_dtype(const DType& dtype) {
    if (!dtype.valid) {
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "data type '" + dtype.name + "' not understood");
    }
}

bool python_equal(const Value& a, const Value& b) {
    // Numbers and bools are compared across kinds before the index test below would tell them
    // apart; this is how 1, 1.0 and True come out equal.
    if (a.is_number() || a.is<bool>()) {
        if (!(b.is_number() || b.is<bool>())) return false;
        if (a.is<double>() || b.is<double>()) return a.to_double() == b.to_double();
        if (a.is<uint64_t>() || b.is<uint64_t>()) {
            if (a.is<uint64_t>() && b.is<uint64_t>()) return a.as<uint64_t>() == b.as<uint64_t>();
            return false;  // one is above INT64_MAX, the other fits in int64
        }
        // Only int64_t and bool are left on either side, so to_int64 cannot raise.
        return a.to_int64() == b.to_int64();
    }
    if (a.is<Null>() && b.is<Null>()) {
        // None == None; NaN, NaT and NA never compare equal.
        return a.as<Null>().kind == NullKind::None && b.as<Null>().kind == NullKind::None;
    }
    // Past this line both sides hold the same alternative, so testing the kind of a is enough
    // before reading b.
    if (a.storage().index() != b.storage().index()) return false;
    if (a.is<std::string>()) return a.as<std::string>() == b.as<std::string>();
    if (a.is<Bytes>()) return a.as<Bytes>().data == b.as<Bytes>().data;
    if (a.is<Date>()) return a.as<Date>().days == b.as<Date>().days;
    // The UTC instant decides, so one moment read in two time zones compares equal.
    if (a.is<Timestamp>()) return a.as<Timestamp>().ns == b.as<Timestamp>().ns;
    if (a.is<Timedelta>()) return a.as<Timedelta>().ns == b.as<Timedelta>().ns;
    if (a.is<FunctionId>()) return a.as<FunctionId>() == b.as<FunctionId>();
    if (a.is<Sequence>()) {
        const auto& x = a.items();
        const auto& y = b.items();
        // A list never equals a tuple, even with equal items. Items go through python_equal again,
        // so [1] equals [1.0], and a list holding NaN does not equal itself.
        if (x.size() != y.size() || a.as<Sequence>().is_tuple != b.as<Sequence>().is_tuple) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!python_equal(x[i], y[i])) return false;
        }
        return true;
    }
    // Intervals, mappings, regexes, dtypes, offsets and opaque objects end up here and are
    // compared by their printed text.
    return a.python_str() == b.python_str();
}

}  // namespace marlix
