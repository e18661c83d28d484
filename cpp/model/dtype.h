#pragma once
// A pandas dtype as the dialects see it: its text form and the few facts the type maps
// and casts key on. Built on the Python side from the real dtype.

#include <string>

namespace marlix {

struct DType {
    std::string name;      // str(dtype): "int64", "datetime64[ns, UTC]", "category", "Int64", "object", ...
    char kind = 'O';       // NumPy kind character: b i u f c M m O S U V
    int itemsize = 0;      // bytes per element where the dtype has a fixed size, else 0
    std::string unit;      // "ns", "us", ... for datetime64 and timedelta64
    std::string tz;        // time zone of a time-zone-aware datetime dtype
    bool is_categorical = false;
    bool is_extension = false;  // a pandas extension dtype (Int64, string, boolean, category, ...)
    bool valid = true;     // false when Python handed over something that is not a dtype
    std::string categories_dtype;  // for a categorical: str() of its categories' dtype

    bool is_bool() const { return kind == 'b'; }
    bool is_signed_integer() const { return kind == 'i'; }
    bool is_unsigned_integer() const { return kind == 'u'; }
    bool is_integer() const { return kind == 'i' || kind == 'u'; }
    bool is_float() const { return kind == 'f'; }
    bool is_numeric() const { return kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c' || kind == 'b'; }
    bool is_datetime() const { return kind == 'M'; }
    bool is_datetime_tz() const { return kind == 'M' && !tz.empty(); }
    bool is_timedelta() const { return kind == 'm'; }
    bool is_object() const { return name == "object"; }
    bool is_string() const { return name == "string" || name == "str" || name == "object"; }

    bool operator==(const DType& other) const { return name == other.name; }
};

// NumPy's float64: the dtype of pandas' NaN, the answer of a reduction of no values.
inline DType float64_dtype() {
    DType dtype;
    dtype.name = "float64";
    dtype.kind = 'f';
    dtype.itemsize = 8;
    return dtype;
}

}  // namespace marlix
