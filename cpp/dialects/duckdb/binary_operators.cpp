// DuckDB forms of the pieces of binary operations that differ from the PostgreSQL family's.
// DuckDB computes doubles as IEEE does (infinities, signed zeros, NaN), as NumPy does.

#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

std::string duckdb_dialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    return dividend + " / " + divisor;
}

// DuckDB's % is C's fmod, exact; NumPy moves a remainder whose sign differs from the divisor's
// by the divisor, and gives a zero remainder the divisor's sign.
std::string duckdb_dialect::generate_modulo(const std::string& dividend, const std::string& divisor) const {
    const std::string remainder = "(" + dividend + " % " + divisor + ")";
    return "CASE WHEN " + remainder + " <> 0 AND (" + remainder + " < 0) <> (" + divisor + " < 0) THEN " + remainder +
           " + " + divisor + " ELSE ABS(" + remainder + ") * SIGN(" + divisor + ") END";
}

// DuckDB's POW gives C's answers; only a missing value to the power 0, or 1 to a missing power,
// is 1 in pandas where SQL keeps it missing.
std::string duckdb_dialect::generate_power(const std::string& base, const std::string& exponent) const {
    return "CASE WHEN " + exponent + " = 0 OR " + base + " = 1 THEN 1.0 ELSE POW(" + base + ", " + exponent + ") END";
}

// DuckDB's square root is NaN below zero, as NumPy's is.
std::string duckdb_dialect::generate_square_root(const std::string& expression) const {
    return "SQRT(" + expression + ")";
}

}  // namespace marlix
