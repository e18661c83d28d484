// Reshaping statements: pivot is not written for the PostgreSQL family yet.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

std::string postgres_dialect::generate_pivot_command(const std::optional<std::string>&, const std::string&,
                                                     const std::string&, const Value&, const std::string&,
                                                     const std::string&, const Value&, bool) const {
    pg_family::refuse("Marlix Internal Error: PostgreSQL pivot not implemented");
}

}  // namespace marlix
