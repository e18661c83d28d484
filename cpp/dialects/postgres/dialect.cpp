// The PostgreSQL-family dialect: construction and its pandas-to-SQL type map.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

postgres_dialect::postgres_dialect() : obfuscate_(false), salt_(pg_family::new_uuid4_hex()) {}

const pg_family::TypeMap& postgres_dialect::pandas_type_to_postgres_type_map() {
    // float64 and int64 keep their precision (DOUBLE PRECISION, BIGINT); "date" is any
    // datetime, which PostgreSQL calls TIMESTAMP. Every dtype that a database hands back
    // has an entry, so a frame read from the database can be written back.
    static const pg_family::TypeMap map = {
        {"bool", "BOOLEAN"},
        {"date", "TIMESTAMP"},
        {"datetime64[ms]", "TIMESTAMP"},
        {"datetime64[ns]", "TIMESTAMP"},
        {"datetime", "TIMESTAMP"},
        {"float", "DOUBLE PRECISION"},
        {"float64", "DOUBLE PRECISION"},
        {"int", "BIGINT"},
        {"int8", "BIGINT"},
        {"int16", "BIGINT"},
        {"int32", "BIGINT"},
        {"int64", "BIGINT"},
        {"uint8", "BIGINT"},
        {"str", "TEXT"},
        {"object", "TEXT"},
        {"float32", "REAL"},
        {"datetime64[us]", "TIMESTAMP"},
        {"datetime64[s]", "TIMESTAMP"},
        {"uint16", "BIGINT"},
        {"uint32", "BIGINT"},
        {"uint64", "NUMERIC(20)"},
        {"Int8", "BIGINT"},
        {"Int16", "BIGINT"},
        {"Int32", "BIGINT"},
        {"Int64", "BIGINT"},
        {"UInt8", "BIGINT"},
        {"UInt16", "BIGINT"},
        {"UInt32", "BIGINT"},
        {"UInt64", "NUMERIC(20)"},
        {"Float32", "REAL"},
        {"Float64", "DOUBLE PRECISION"},
        {"boolean", "BOOLEAN"},
        {"string", "TEXT"},
        {"timedelta64[ns]", "INTERVAL"},
        {"timedelta64[us]", "INTERVAL"},
        {"timedelta64[ms]", "INTERVAL"},
        {"timedelta64[s]", "INTERVAL"},
    };
    return map;
}

std::optional<std::string> postgres_dialect::postgres_type_for(const DType& dtype) const {
    return pg_family::column_type_for(pandas_type_to_postgres_type_map(), dtype, "TIMESTAMPTZ");
}

std::optional<std::string> postgres_dialect::sql_type_for(const DType& dtype) const {
    return pg_family::column_type_for(type_map(), dtype, "TIMESTAMPTZ");
}

}  // namespace marlix
