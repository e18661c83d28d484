// Sanitised names, name casts, constants and the list form of name quoting.

#include <array>
#include <cstdint>
#include <cstdio>

#include "dialects/base/sql_dialect.h"

namespace marlix {

namespace {

// SHAKE-256 (FIPS 202): Keccak-f[1600] with a rate of 136 bytes and the domain suffix 0x1F.
class Shake256 {
public:
    // Call this once per object: the state starts at zero and nothing resets it, so a second call
    // would absorb its text into what the first one left behind.
    std::string digest_hex_upper(std::string_view data, size_t out_bytes) {
        absorb(data);
        std::string hex;
        static constexpr char digits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < out_bytes; ++i) {
            // Past 136 bytes of output the state must be permuted to yield the next block. The
            // first block needs no extra step, because absorb ends with a permutation.
            if (i > 0 && i % rate == 0) permute();
            uint8_t byte = state_byte(i % rate);
            hex += digits[byte >> 4];
            hex += digits[byte & 0x0F];
        }
        return hex;
    }

private:
    static constexpr size_t rate = 136;
    // 25 lanes of 64 bits make 200 bytes. Input and output touch only the first 136; the other 64
    // change only through permute.
    std::array<uint64_t, 25> state_{};

    // Byte 0 of a lane is its lowest eight bits, taken by shifts so that the machine's byte order
    // does not matter. Byte 10, for instance, is bits 16 to 23 of lane 1.
    uint8_t state_byte(size_t i) const { return static_cast<uint8_t>(state_[i / 8] >> (8 * (i % 8))); }
    void xor_byte(size_t i, uint8_t byte) { state_[i / 8] ^= static_cast<uint64_t>(byte) << (8 * (i % 8)); }

    void absorb(std::string_view data) {
        size_t pos = 0;
        for (char c : data) {
            xor_byte(pos++, static_cast<uint8_t>(c));
            // A full block is permuted at once, so pos is below 136 after the loop and the padding
            // has room. An input of exactly 136 bytes gets a second block that holds padding
            // alone.
            if (pos == rate) {
                permute();
                pos = 0;
            }
        }
        xor_byte(pos, 0x1F);
        // XOR rather than assignment matters when pos is 135: both padding marks then share the
        // last byte, as 0x1F ^ 0x80 = 0x9F.
        xor_byte(rate - 1, 0x80);
        permute();
    }

    // Zero is handled apart because shifting a 64-bit value by 64 is undefined, and lane 0 does
    // have rotation 0.
    static uint64_t rotl(uint64_t x, int n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

    void permute() {
        static constexpr uint64_t round_constants[24] = {
            0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
            0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
            0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
            0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
            0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
            0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
        static constexpr int rotations[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                              25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
        auto& a = state_;
        for (uint64_t rc : round_constants) {
            uint64_t c[5], d[5], b[25];
            for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
            for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int i = 0; i < 25; ++i) a[i] ^= d[i % 5];
            // Lanes are rotated and moved into b, not in place, since the next step reads three
            // unmodified lanes of a row for each result. Lane 1 (x = 1, y = 0), for example, is
            // rotated by 1 and lands in b[10].
            for (int x = 0; x < 5; ++x) {
                for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], rotations[x + 5 * y]);
            }
            for (int x = 0; x < 5; ++x) {
                for (int y = 0; y < 5; ++y) {
                    a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
                }
            }
            a[0] ^= rc;
        }
    }
};

}  // namespace

// Six digest bytes give twelve hex digits, so the result is 13 characters whatever the length of
// the name, and the same name yields the same result each time.
std::string SQLDialect::generate_sanitized_name(const std::string& col_name) const {
    return "F" + Shake256().digest_hex_upper(col_name, 6);
}

// The row predicates pass the kind name of the compared value here, so a column is cast only when
// it meets a "Timestamp"; the match is exact.
std::string SQLDialect::format_name_cast_to_type(const std::string& name, const std::string& type_name) const {
    if (type_name == "Timestamp") return "CAST(" + format_name(name) + " AS TIMESTAMP)";
    return format_name(name);
}

std::vector<std::string> SQLDialect::format_names_list(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(format_name(name));
    return out;
}

std::string SQLDialect::generate_false_constant() const { return "FALSE"; }

std::optional<std::string> SQLDialect::generate_autoincrement_type() const { return std::nullopt; }

// Handing the mask builder nothing would put a missing expression into its statement; the
// engines without a mask form refuse instead.
std::optional<std::string> SQLDialect::generate_pandas_mask(const std::string&, const std::string&, const Value&,
                                                            bool) const {
    raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                          "Marlix Internal Error: PostgreSQL mask not implemented");
}

std::string SQLDialect::format_template_value(const Value& value) const { return template_text(format_value(value)); }

const SQLDialect::TypeMap& SQLDialect::type_map() const {
    static const TypeMap map = {
        {"bool", "BOOLEAN"},           {"boolean", "BOOLEAN"},        {"int", "BIGINT"},
        {"int64", "BIGINT"},           {"float", "DOUBLE PRECISION"}, {"float64", "DOUBLE PRECISION"},
        {"str", "VARCHAR"},            {"object", "VARCHAR"},         {"string", "VARCHAR"},
        {"datetime", "TIMESTAMP"},     {"datetime64[ns]", "TIMESTAMP"}, {"date", "DATE"},
    };
    return map;
}

// Keys are compared exactly, case included: "int64" gives BIGINT, while "Int64" gives no type.
std::optional<std::string> SQLDialect::mapped_type(std::string_view name) const {
    for (const auto& [key, type] : type_map()) {
        if (key == name) return type;
    }
    return std::nullopt;
}

}  // namespace marlix
