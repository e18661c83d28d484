// Datetime literals and formats: a timestamp as a date, and pandas' datetime format letters
// as the database's; the templates of the .dt fields and time-zone maps.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

namespace {

// Nanoseconds in one step of a datetime64 unit (1 for nanoseconds and a dtype without one).
int64_t nanoseconds_in_unit(const DType& dtype) {
    if (dtype.unit == "s") return 1000000000;
    if (dtype.unit == "ms") return 1000000;
    if (dtype.unit == "us") return 1000;
    return 1;
}

}  // namespace

std::string SQLDialect::datetime_in_unit(const std::string& quoted, const DType& source, const DType& target) const {
    const int64_t step = nanoseconds_in_unit(target);
    if (step <= nanoseconds_in_unit(source)) return quoted;
    const std::string steps = generate_integer_floor_division(generate_epoch_nanoseconds(quoted), std::to_string(step));
    return generate_datetime_from_epoch_nanoseconds("(" + steps + " * " + std::to_string(step) + ")", target);
}

std::string SQLDialect::datetime_count_of_unit(const std::string& quoted, const DType& dtype) const {
    const int64_t step = nanoseconds_in_unit(dtype);
    const std::string nanoseconds = generate_epoch_nanoseconds(quoted);
    return step == 1 ? nanoseconds : generate_integer_result(generate_integer_floor_division(nanoseconds, std::to_string(step)));
}

std::string SQLDialect::generate_pandas_timestamp_to_date(const Value& timestamp) const {
    return "DATE(" + format_value(timestamp) + ")";
}

// TO_CHAR's letters, with "US" for the microseconds, which like pandas' %f reads one to six digits.
std::string_view SQLDialect::datetime_format_letter(char letter) const {
    switch (letter) {
        case 'm': return "mm";
        case 'd': return "dd";
        case 'y': return "yy";
        case 'Y': return "yyyy";
        case 'H': return "hh24";
        case 'M': return "mi";
        case 'S': return "ss";
        case 'f': return "US";
        case 'z': return "TZHTZM";
        default: return {};
    }
}

std::string SQLDialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    static constexpr std::string_view separators = "/- :.,";
    std::string out;
    for (size_t i = 0; i < pandas_format.size(); ++i) {
        char c = pandas_format[i];
        if (separators.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        if (c == '%') continue;
        const std::string_view translation = datetime_format_letter(c);
        if (!translation.empty()) {
            if (i == 0 || pandas_format[i - 1] != '%') {
                raise_type_error(ErrorCode::DATETIME_FORMAT_STRING_INVALID,
                                 "to_datetime() has invalid format parameter!");
            }
            out += std::string(translation);
            continue;
        }
        // Name the whole character, also when it takes several bytes.
        size_t length = 1;
        while (i + length < pandas_format.size() && (static_cast<unsigned char>(pandas_format[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        raise_not_implemented(ErrorCode::DATETIME_FORMAT_STRING_NOT_SUPPORTED,
                              pandas_format.substr(i, length) + " not yet supported in to_datetime() format parameter!");
    }
    return out;
}

// --- .dt fields and time zones ----------------------------------------------------------------
// A naive datetime column holds wall-clock readings (TIMESTAMP); a zoned one holds instants
// (TIMESTAMPTZ) and its dtype names the zone pandas shows them in. A field of a zoned column is
// read from the clock of that zone, which the map's parameter list names after the column, so
// the session's own time zone never counts.

namespace {

// The zone named after the column in a map's parameter list, or nullptr for a naive column.
const Value* column_zone(const Value& params_list, size_t position) {
    const auto& items = map_parameters(params_list);
    if (items.size() <= position || items[position].is_null()) return nullptr;
    return &items[position];
}

std::string integer(const std::string& expr) { return "CAST(" + expr + " AS INTEGER)"; }

std::string extract(std::string_view part, const std::string& clock) {
    return "EXTRACT(" + std::string(part) + " FROM " + clock + ")";
}

std::string names_by_number(const std::string& number, const std::string_view* names, size_t count, int first) {
    std::string out = "CASE " + number;
    for (size_t k = 0; k < count; ++k) {
        out += " WHEN " + std::to_string(first + static_cast<int>(k)) + " THEN '" + std::string(names[k]) + "'";
    }
    return out + " END";
}

}  // namespace

std::string SQLDialect::wall_clock(const Value& params_list) const {
    const std::string& col = map_column(params_list);
    const Value* zone = column_zone(params_list, 1);
    if (zone == nullptr) return "CAST(" + col + " AS TIMESTAMP)";
    return "(" + col + " AT TIME ZONE " + format_template_value(*zone) + ")";
}

// Each field's reading on the column's wall clock.
const SQLDialect::DatetimeFieldTable& SQLDialect::datetime_fields() const {
    static const DatetimeFieldTable table = {
        // A TIMESTAMP keeps microseconds: no value has nanoseconds.
        {DatetimeField::Nanosecond, [](const SQLDialect&, const Value& params_list) -> std::string {
            return integer("CASE WHEN " + map_column(params_list) + " IS NULL THEN NULL ELSE 0 END");
        }},
        // The microseconds field counts the seconds too.
        {DatetimeField::Microsecond, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer("CAST(" + extract("MICROSECONDS", dialect.wall_clock(params_list)) + " AS BIGINT) % 1000000");
        }},
        // The seconds field holds the fraction too.
        {DatetimeField::Second, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer("FLOOR(" + extract("SECOND", dialect.wall_clock(params_list)) + ")");
        }},
        {DatetimeField::Minute, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("MINUTE", dialect.wall_clock(params_list)));
        }},
        {DatetimeField::Hour, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("HOUR", dialect.wall_clock(params_list)));
        }},
        {DatetimeField::Day, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("DAY", dialect.wall_clock(params_list)));
        }},
        // pandas counts Monday as 0, the ISO day less one.
        {DatetimeField::DayOfWeek, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("ISODOW", dialect.wall_clock(params_list))) + " - 1";
        }},
        {DatetimeField::DayName, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            static constexpr std::string_view names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                         "Friday", "Saturday", "Sunday"};
            return names_by_number(integer(extract("ISODOW", dialect.wall_clock(params_list))), names, 7, 1);
        }},
        {DatetimeField::DayOfYear, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("DOY", dialect.wall_clock(params_list)));
        }},
        {DatetimeField::Week, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("WEEK", dialect.wall_clock(params_list)));
        }},
        {DatetimeField::Month, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("MONTH", dialect.wall_clock(params_list)));
        }},
        {DatetimeField::MonthName, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            static constexpr std::string_view names[] = {"January", "February", "March",     "April",   "May",      "June",
                                                         "July",    "August",   "September", "October", "November", "December"};
            return names_by_number(integer(extract("MONTH", dialect.wall_clock(params_list))), names, 12, 1);
        }},
        {DatetimeField::Quarter, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("QUARTER", dialect.wall_clock(params_list)));
        }},
        {DatetimeField::Year, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return integer(extract("YEAR", dialect.wall_clock(params_list)));
        }},
        // The list holds the column, the target zone (None: naive UTC readings) and, for a zoned
        // column, the zone it is shown in. A zoned column holds instants, which a new zone leaves as
        // they are: only its dtype changes.
        {DatetimeField::TzConvert, [](const SQLDialect&, const Value& params_list) -> std::string {
            const std::string& col = map_column(params_list);
            if (column_zone(params_list, 1) == nullptr) return "(" + col + " AT TIME ZONE 'UTC')";
            return col;
        }},
        // Localising reads each wall-clock reading in the zone. pandas refuses a reading that the
        // zone's clock skips (nonexistent) or shows twice (ambiguous) by default, and so does the
        // query: such a value fails as a conversion would. The zone's offsets a day before and a day
        // after the reading are the two that can meet at it.
        {DatetimeField::TzLocalize, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const std::string& col = map_column(params_list);
            const Value* zone = column_zone(params_list, 1);
            if (zone == nullptr) {
                const Value* shown_in = column_zone(params_list, 2);
                if (shown_in == nullptr) return "CAST(" + col + " AS TIMESTAMP)";
                // Dropping the zone keeps the readings of the zone the column is shown in.
                return "(" + col + " AT TIME ZONE " + dialect.format_template_value(*shown_in) + ")";
            }
            const std::string z = dialect.format_template_value(*zone);
            const std::string clock = "CAST(" + col + " AS TIMESTAMP)";
            const std::string instant = "(" + clock + " AT TIME ZONE " + z + ")";
            auto reading_in_zone = [&](const std::string& instant_expr) { return "(" + instant_expr + " AT TIME ZONE " + z + ")"; };
            auto offset_at = [&](const std::string& instant_expr) {
                return "(" + reading_in_zone(instant_expr) + " - (" + instant_expr + " AT TIME ZONE 'UTC'))";
            };
            const std::string before = offset_at("(" + instant + " - INTERVAL '24 hours')");
            const std::string after = offset_at("(" + instant + " + INTERVAL '24 hours')");
            auto shows = [&](const std::string& offset) {
                return reading_in_zone("((" + clock + " - " + offset + ") AT TIME ZONE 'UTC')") + " = " + clock;
            };
            auto failure = [&](std::string_view what) {
                return "CAST(" + dialect.format_template_value(Value(std::string(what) + " in " + zone->text() + ": ")) +
                       " || CAST(" + clock + " AS VARCHAR) AS TIMESTAMPTZ)";
            };
            return "CASE WHEN " + reading_in_zone(instant) + " <> " + clock + " THEN " + failure("nonexistent time") +
                   " WHEN " + before + " <> " + after + " AND " + shows(before) + " AND " + shows(after) + " THEN " +
                   failure("ambiguous time") + " ELSE " + instant + " END";
        }},
    };
    return table;
}

SQLDialect::DatetimeFieldTable SQLDialect::extended_datetime_fields(const DatetimeFieldTable& parent,
                                                                    const DatetimeFieldTable& rows) {
    DatetimeFieldTable out = rows;
    out.insert(parent.begin(), parent.end());
    return out;
}

std::string SQLDialect::datetime_field(DatetimeField field, std::string_view operation, const Value& params_list) const {
    const DatetimeFieldTable& table = datetime_fields();
    const auto writer = table.find(field);
    if (writer == table.end() || writer->second == nullptr) not_built(operation);
    return writer->second(*this, params_list);
}

// Every .dt operation of the list writes its field's row.
#define MARLIX_DATETIME_FIELD_OPERATION(NAME, FIELD)                                     \
    std::string SQLDialect::generate_dt_##NAME(const Value& params_list) const {         \
        return datetime_field(DatetimeField::FIELD, "generate_dt_" #NAME, params_list); \
    }
MARLIX_DATETIME_FIELD_OPERATION(nanosecond, Nanosecond)
MARLIX_DATETIME_FIELD_OPERATION(microsecond, Microsecond)
MARLIX_DATETIME_FIELD_OPERATION(second, Second)
MARLIX_DATETIME_FIELD_OPERATION(minute, Minute)
MARLIX_DATETIME_FIELD_OPERATION(hour, Hour)
MARLIX_DATETIME_FIELD_OPERATION(day, Day)
MARLIX_DATETIME_FIELD_OPERATION(dayofweek, DayOfWeek)
MARLIX_DATETIME_FIELD_OPERATION(day_name, DayName)
MARLIX_DATETIME_FIELD_OPERATION(dayofyear, DayOfYear)
MARLIX_DATETIME_FIELD_OPERATION(week, Week)
MARLIX_DATETIME_FIELD_OPERATION(month, Month)
MARLIX_DATETIME_FIELD_OPERATION(month_name, MonthName)
MARLIX_DATETIME_FIELD_OPERATION(quarter, Quarter)
MARLIX_DATETIME_FIELD_OPERATION(year, Year)
MARLIX_DATETIME_FIELD_OPERATION(is_month_start, IsMonthStart)
MARLIX_DATETIME_FIELD_OPERATION(is_month_end, IsMonthEnd)
MARLIX_DATETIME_FIELD_OPERATION(is_quarter_start, IsQuarterStart)
MARLIX_DATETIME_FIELD_OPERATION(is_quarter_end, IsQuarterEnd)
MARLIX_DATETIME_FIELD_OPERATION(is_year_start, IsYearStart)
MARLIX_DATETIME_FIELD_OPERATION(is_year_end, IsYearEnd)
MARLIX_DATETIME_FIELD_OPERATION(tz_convert, TzConvert)
MARLIX_DATETIME_FIELD_OPERATION(tz_localize, TzLocalize)
#undef MARLIX_DATETIME_FIELD_OPERATION

std::string SQLDialect::whole_number_text(const std::string& number) const {
    // A field may be a number of any kind (a FLOOR of a division): it is written as a whole one.
    return "CAST(CAST(" + number + " AS " + mapped_type("int64").value_or("BIGINT") + ") AS " +
           mapped_type("str").value_or("VARCHAR") + ")";
}

std::string SQLDialect::zero_padded(const std::string& number, int width) const {
    // The numbers padded here fit their widths: the zeros in front are cut back to it.
    return "RIGHT(" + generate_string_concat("'000000'", whole_number_text(number)) + ", " + std::to_string(width) + ")";
}

// strftime's text is put together from the fields of the column's wall clock, so every dialect
// writes it with its own field readings. The codes are those whose text does not depend on the
// locale beyond pandas' C locale; any other code is refused rather than written otherwise.
std::string SQLDialect::generate_dt_strftime(const Value& params_list) const {
    const auto& items = map_parameters(params_list);
    if (items.size() < 2 || items.size() > 3 || !items[0].is_text() || !items[1].is_text()) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                          "Marlix Internal Error: dt.strftime() takes 2 or 3 map function parameters");
    }
    const std::string& format = items[1].text();
    // The fields take the column and its zone, which follows the format in strftime's list.
    std::vector<Value> field_items{items[0]};
    if (items.size() == 3) field_items.push_back(items[2]);
    const Value field_params{Sequence{field_items}};
    auto field = [&](DatetimeField f) { return datetime_field(f, "generate_dt_strftime", field_params); };
    auto as_text = [&](const std::string& number) { return whole_number_text(number); };
    // glibc's "-" flag (%-d) writes a number without its leading zeros.
    bool unpadded = false;
    auto padded = [&](const std::string& number, int width) {
        return unpadded ? whole_number_text(number) : zero_padded(number, width);
    };
    auto first_three = [](const std::string& name) { return "LEFT(" + name + ", 3)"; };
    auto mod = [&](const std::string& number, int divisor) { return remainder(number, std::to_string(divisor)); };
    std::vector<std::string> pieces;
    std::string literal;
    auto flush = [&] {
        if (!literal.empty()) pieces.push_back(format_template_value(Value(literal)));
        literal.clear();
    };
    auto code_text = [&](char code) -> std::optional<std::string> {
        switch (code) {
            case 'Y': return as_text(field(DatetimeField::Year));
            case 'y': return padded(mod(field(DatetimeField::Year), 100), 2);
            case 'm': return padded(field(DatetimeField::Month), 2);
            case 'd': return padded(field(DatetimeField::Day), 2);
            case 'j': return padded(field(DatetimeField::DayOfYear), 3);
            case 'H': return padded(field(DatetimeField::Hour), 2);
            case 'I': return padded(mod(field(DatetimeField::Hour) + " + 11", 12) + " + 1", 2);
            case 'p': return "CASE WHEN " + field(DatetimeField::Hour) + " < 12 THEN 'AM' ELSE 'PM' END";
            case 'M': return padded(field(DatetimeField::Minute), 2);
            case 'S': return padded(field(DatetimeField::Second), 2);
            case 'f': return padded(field(DatetimeField::Microsecond), 6);
            case 'A': return field(DatetimeField::DayName);
            case 'a': return first_three(field(DatetimeField::DayName));
            case 'B': return field(DatetimeField::MonthName);
            case 'b': return first_three(field(DatetimeField::MonthName));
            // Monday is 1 to %u and Sunday 0 to %w.
            case 'u': return as_text(field(DatetimeField::DayOfWeek) + " + 1");
            case 'w': return as_text(mod(field(DatetimeField::DayOfWeek) + " + 1", 7));
            default: return std::nullopt;
        }
    };
    // glibc's shorthands, each the codes it stands for.
    auto shorthand = [](char code) -> std::string_view {
        switch (code) {
            case 'F': return "Y-m-d";
            case 'T': return "H:M:S";
            case 'R': return "H:M";
            case 'D': return "m/d/y";
            default: return {};
        }
    };
    auto add_code = [&](char code) {
        if (code == '%') {
            literal += '%';
            return;
        }
        std::optional<std::string> text = code_text(code);
        if (!text) {
            // A byte of a longer character is not named alone.
            const std::string named = static_cast<unsigned char>(code) < 0x80 ? " %" + std::string(1, code) : "";
            raise_not_implemented(ErrorCode::DATETIME_FORMAT_STRING_NOT_SUPPORTED,
                                  "The code" + named + " is not yet supported in dt.strftime()");
        }
        flush();
        pieces.push_back(*text);
    };
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            literal += format[i];
            continue;
        }
        unpadded = i + 2 < format.size() && format[i + 1] == '-' && std::string_view("dmHIMSjy").find(format[i + 2]) != std::string_view::npos;
        if (unpadded) ++i;
        if (i + 1 == format.size()) {
            raise_not_implemented(ErrorCode::DATETIME_FORMAT_STRING_NOT_SUPPORTED,
                                  "A format ending in a lone % is not yet supported in dt.strftime()");
        }
        const char code = format[++i];
        if (const std::string_view codes = shorthand(code); !codes.empty()) {
            for (char c : codes) {
                if (c == '-' || c == ':' || c == '/') {
                    literal += c;
                } else {
                    add_code(c);
                }
            }
            continue;
        }
        add_code(code);
    }
    const bool reads_column = !pieces.empty();
    flush();
    if (pieces.empty()) pieces.push_back("''");
    std::string text = pieces.front();
    for (size_t k = 1; k < pieces.size(); ++k) text = generate_string_concat(text, pieces[k]);
    // A missing datetime writes no text; the fields are missing there already.
    if (!reads_column) return "CASE WHEN " + items[0].text() + " IS NULL THEN NULL ELSE " + text + " END";
    return text;
}

}  // namespace marlix

namespace marlix {

// pandas writes a zoned Timestamp as its wall-clock reading, the microseconds where there are
// any, and the zone's offset at that instant ("2024-03-10 01:59:00-05:00"); NaT as "NaT". The
// offset is the zone's reading less UTC's, each as the dialect drops the zone of the column.
std::string SQLDialect::generate_dt_text(const Value& params_list) const {
    const auto& items = map_parameters(params_list);
    if (items.size() != 2 || !items[0].is_text() || !items[1].is_text()) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED, "Marlix Internal Error: dt_text takes 2 map function parameters");
    }
    constexpr std::string_view op = "generate_dt_text";
    const Value& column = items[0];
    const Value on_zone{Sequence{{column, items[1]}}};
    auto field = [&](DatetimeField f, const Value& clock) { return datetime_field(f, op, clock); };
    const Value naive{Sequence{{column, Value(), items[1]}}};
    const std::string difference = "(" + generate_epoch_nanoseconds(field(DatetimeField::TzLocalize, naive)) + " - " +
                                   generate_epoch_nanoseconds(field(DatetimeField::TzConvert, naive)) + ")";
    const std::string signed_offset = generate_integer_floor_division(difference, "60000000000");
    const std::string offset = "ABS(" + signed_offset + ")";
    const std::string micros = field(DatetimeField::Microsecond, on_zone);
    std::string text = generate_dt_strftime(Value(Sequence{{column, Value("%Y-%m-%d %H:%M:%S"), items[1]}}));
    text = generate_string_concat(text, "CASE WHEN " + micros + " = 0 THEN '' ELSE " +
                                            generate_string_concat("'.'", zero_padded(micros, 6)) + " END");
    text = generate_string_concat(text, "CASE WHEN " + signed_offset + " < 0 THEN '-' ELSE '+' END");
    text = generate_string_concat(text, zero_padded(truncated_integer_quotient(offset, "60"), 2));
    text = generate_string_concat(text, "':'");
    text = generate_string_concat(text, zero_padded(remainder(offset, "60"), 2));
    return "CASE WHEN " + column.text() + " IS NULL THEN 'NaT' ELSE " + text + " END";
}

}  // namespace marlix
