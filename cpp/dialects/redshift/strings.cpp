// Redshift's forms of the family's string expressions that hold a list of pieces: Redshift has
// no arrays, so a position is taken from the text itself.

#include "dialects/base/map_arguments.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/unicode_classes.h"

namespace marlix {

using map_args::not_carried_out;
using map_args::number;

// SPLIT_PART(c, p, k) is the k-th piece between occurrences (the empty text past the last):
// the n-th occurrence ends after the lengths of the first n pieces and of n separators. Up to
// there every occurrence is replaced; the rest is kept as it is. With no more than n
// occurrences every one is replaced.
std::string redshift_dialect::replace_first_occurrences(const std::string& c, const std::string& pat,
                                                        const std::string& p, const std::string& r, int64_t n) const {
    // The statement grows with n: one piece for each occurrence replaced.
    constexpr int64_t kMostOccurrences = 64;
    if (n > kMostOccurrences) {
        not_carried_out("str.replace()", "with `n` above " + number(kMostOccurrences) + " on Amazon Redshift");
    }
    const int64_t width = static_cast<int64_t>(unicode::code_point_count(pat));
    std::string end = number(n * width);
    for (int64_t k = 1; k <= n; ++k) end += " + LENGTH(SPLIT_PART(" + c + ", " + p + ", " + number(k) + "))";
    const std::string occurrences = "(LENGTH(" + c + ") - LENGTH(REPLACE(" + c + ", " + p + ", ''))) / " + number(width);
    return "CASE WHEN " + occurrences + " <= " + number(n) + " THEN REPLACE(" + c + ", " + p + ", " + r +
           ") ELSE REPLACE(LEFT(" + c + ", " + end + "), " + p + ", " + r + ") || SUBSTRING(" + c + ", " + end +
           " + 1) END";
}

}  // namespace marlix
