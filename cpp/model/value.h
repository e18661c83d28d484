#pragma once
// The values that cross from Python into the dialects: scalars as pandas knows them,
// and the lists and mappings that carry a call's arguments.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dtype.h"
#include "enums.h"
#include "offset.h"

namespace marlix {

class Value;

// A missing value; the kind remembers which one pandas held.
enum class NullKind { None, NaN, NaT, NA };
struct Null {
    NullKind kind = NullKind::None;
};

struct Bytes {
    std::string data;
};

struct Date {
    int32_t days = 0;  // days since 1970-01-01
    std::string text;  // "2021-03-04"
};

struct Timestamp {
    int64_t ns = 0;       // pandas Timestamp.value: nanoseconds since the epoch (UTC for an aware value)
    int64_t wall_ns = 0;  // the wall-clock reading as nanoseconds since the epoch
    std::string tz;       // time zone name, empty for a naive value
    std::string text;     // str(Timestamp): "2021-03-04 05:06:07.890000+01:00"
};

struct Timedelta {
    int64_t ns = 0;
    std::string text;  // str(Timedelta): "1 days 02:00:00"
};

struct Interval {
    std::shared_ptr<const Value> left;
    std::shared_ptr<const Value> right;
    std::string closed;  // "right", "left", "both", "neither"
    std::string text;    // str(Interval): "(0.0, 1.0]"
};

struct Sequence {
    std::vector<Value> items;
    bool is_tuple = false;
};

// A mapping in its insertion order.
struct Mapping {
    std::vector<Value> keys;
    std::vector<Value> values;
};

// A compiled regular expression.
struct Regex {
    std::string pattern;
    int64_t flags = 0;
};

// Anything else Python handed over: a callable, an object of an unknown kind. It can be
// carried and named in a message, never written into SQL.
struct Opaque {
    std::string type_name;
    std::string text;  // str() of the object
    bool callable = false;
};

class Value {
public:
    using Storage = std::variant<Null, bool, int64_t, uint64_t, double, std::string, Bytes, Date, Timestamp,
                                 Timedelta, Interval, Sequence, Mapping, Regex, FunctionId, DType, Offset, Opaque>;

    Value() : storage_(Null{}) {}
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Value>>>
    Value(T&& v) : storage_(std::forward<T>(v)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(int v) : storage_(static_cast<int64_t>(v)) {}

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    template <typename T>
    const T& as() const {
        return std::get<T>(storage_);
    }
    const Storage& storage() const { return storage_; }

    bool is_null() const { return is<Null>(); }
    bool is_number() const { return is<int64_t>() || is<uint64_t>() || is<double>(); }
    bool is_text() const { return is<std::string>(); }
    bool is_list() const { return is<Sequence>(); }
    const std::vector<Value>& items() const { return as<Sequence>().items; }

    // The name of the kind, for messages ("int", "str", "Timestamp", ...).
    std::string kind_name() const;
    // The text Python's str() gives the value: "None", "nan", "NaT", "<NA>", "True", "2.5", ...
    std::string python_str() const;
    // The text Python's repr() gives for the plain kinds ('abc', 2.5, None, [1, 'a']).
    std::string python_repr() const;

    // Numeric reads with the usual conversions; throw the invalid-argument error otherwise.
    int64_t to_int64() const;
    double to_double() const;
    const std::string& text() const;

private:
    Storage storage_;
};

// Refuses, with the invalid-argument error, a value that cannot be written into SQL:
// an opaque object, or a list or mapping holding one.
void require_sql_value(const Value& value);
// Refuses a dtype that Python could not read as a dtype.
void require_valid_dtype(const DType& dtype);

// Equality as Python's == gives it for plain kinds (1 == 1.0 == True).
bool python_equal(const Value& a, const Value& b);

}  // namespace marlix
