// Resampling statements: not written for the PostgreSQL family yet.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

std::string postgres_dialect::generate_downsample_command(const std::string&, const Offset&, const Value&, const Value&,
                                                          double) const {
    pg_family::refuse("Marlix Internal Error: PostgreSQL downsample not implemented");
}

std::string postgres_dialect::generate_downsample_index_command(const std::string&, const Offset&, const Value&,
                                                                const Value&) const {
    pg_family::refuse("Marlix Internal Error: PostgreSQL downsample not implemented");
}

std::string postgres_dialect::generate_upsample_command(const std::string&, const Offset&, const Value&, const Value&,
                                                        double, double) const {
    pg_family::refuse("Marlix Internal Error: PostgreSQL upsample not implemented");
}

}  // namespace marlix
