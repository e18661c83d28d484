// A table read where it is, its rows in the order of their physical addresses (ctid), which
// PostgreSQL keeps while a row is not updated and the table not rewritten; the transaction id
// that tells a transaction of the user's open; and the statements of an upload that retype
// its columns.

#include <algorithm>

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

std::string postgres_dialect::generate_transaction_id_probe() const { return "SELECT txid_current()"; }

namespace {

// The names of the nullable integer, boolean and timestamp columns of a table read in place
// (`tested_for_null`) and of those among them that hold a NULL (`holding_null`), NULL and NULL
// where the probe's version is still `known_version` or tells nothing (a transaction that
// wrote). With a `bound` (the text of a float literal), its float columns are tested in the
// same pass (`tested_for_bound`): those holding a value beyond the bound in magnitude, an
// infinity among them (NaN, which PostgreSQL orders above the infinity, is not one), are named
// among `holding_null` too. The columns are known only from the catalogue, so the test is a
// statement the catalogue writes, run by `query_to_xml` within this one: one pass over the
// table, whose aggregates answer every column's test and which PostgreSQL runs in parallel. (A
// scan that stops at the first value any test looks for, then one per column where it found
// one, read a table whose floats hold no such value once for each column; a float's test
// under EXISTS runs in one process, twice as slow as the aggregate.) A column that leads a
// valid B-tree index over all the rows (which holds its NULLs, last in its ascending order or
// first in its descending one) is tested by the first row of that column in the order that
// puts NULLs first, which the index gives without reading the table (an EXISTS of a NULL, which
// a planner without statistics reads by a scan, would read the table once for each column);
// where every column tested is one, the table is not read at all. Each name goes into that text through quote_ident, the table's
// as a literal of its quoted name.
std::string null_presence_of_read(const std::string& regclass, const std::string& table_literal,
                                  const std::string& known_version_literal, const std::string& bound,
                                  const std::string& double_type) {
    const std::string from_table = "' FROM ' || " + table_literal;
    const std::string is_float = "atttypid IN ('float4'::regtype, 'float8'::regtype)";
    const std::string column = "quote_ident(attname)";
    // The value each column's test looks for.
    const std::string sought =
        bound.empty() ? column + " || ' IS NULL'"
                      : "CASE WHEN " + is_float + " THEN '(ABS(' || " + column + " || ') > CAST(" + bound + " AS " +
                            double_type + ") AND ' || " + column + " || ' <= CAST(''Infinity'' AS " + double_type +
                            "))' ELSE " + column + " || ' IS NULL' END";
    const std::string indexed =
        "(NOT " + is_float +
        " AND EXISTS (SELECT 1 FROM pg_index AS MARLIX_INDEX JOIN pg_class AS MARLIX_INDEX_CLASS ON "
        "MARLIX_INDEX_CLASS.oid = MARLIX_INDEX.indexrelid JOIN pg_am AS MARLIX_METHOD ON MARLIX_METHOD.oid = "
        "MARLIX_INDEX_CLASS.relam WHERE MARLIX_INDEX.indrelid = pg_attribute.attrelid AND MARLIX_INDEX.indkey[0] = "
        "pg_attribute.attnum AND MARLIX_INDEX.indoption[0] IN (0, 3) AND MARLIX_INDEX.indisvalid AND "
        "MARLIX_INDEX.indpred IS NULL AND MARLIX_METHOD.amname = 'btree'))";
    const std::string flag = "CASE WHEN " + indexed + " THEN '(EXISTS (SELECT 1 FROM (SELECT ' || " + column +
                             " || ' AS v' || " + from_table + " || ' ORDER BY ' || " + column +
                             " || ' DESC NULLS FIRST LIMIT 1) AS MARLIX_FIRST WHERE v IS NULL))' ELSE 'BOOL_OR(' || " +
                             sought + " || ')' END";
    // One pass over the table answers every other column's test. It aggregates only the rows
    // holding a value some test looks for: a row's tests each cost an aggregate's step, which
    // took longer than the scan itself, and most rows hold none (where no row does, the pass
    // is the scan's cost and every aggregate is NULL, no value found).
    const std::string sought_by_scan = "STRING_AGG(" + sought + ", ' OR ') FILTER (WHERE NOT " + indexed + ")";
    const std::string flags = "'SELECT n FROM (SELECT ' || STRING_AGG(" + flag + " || ' AS f' || attnum, ', ') || "
                              "CASE WHEN BOOL_AND(" + indexed + ") THEN '' ELSE " + from_table + " || ' WHERE ' || " +
                              sought_by_scan + " END || ') AS MARLIX_FLAGS CROSS JOIN LATERAL (VALUES ' || "
                              "STRING_AGG('(' || attnum || ', f' || attnum || ')', ', ') || ') AS MARLIX_TESTS(n, found) "
                              "WHERE found'";
    const std::string nullable = "NOT attnotnull AND atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype, "
                                 "'bool'::regtype, 'timestamp'::regtype, 'timestamptz'::regtype)";
    const std::string tested_columns = bound.empty() ? nullable : "((" + nullable + ") OR " + is_float + ")";
    // Each list is empty rather than missing once a test runs: a missing one tells no test.
    const std::string ran = "CASE WHEN COUNT(*) > 0 THEN COALESCE(ARRAY_AGG(attname::TEXT) FILTER (WHERE ";
    const std::string tested =
        "SELECT " + ran + "NOT " + is_float + "), ARRAY[]::TEXT[]) END AS tested_for_null, " + ran + is_float +
        "), ARRAY[]::TEXT[]) END AS tested_for_bound, " + flags + " AS test FROM pg_attribute WHERE attrelid = " +
        regclass + " AND attnum > 0 AND NOT attisdropped AND " + tested_columns +
        " AND MARLIX_PROBE.in_place AND MARLIX_PROBE.version IS NOT NULL AND MARLIX_PROBE.version IS DISTINCT FROM " +
        known_version_literal;
    // The test runs once, in a sub-query of its own that the planner keeps (OFFSET 0), not once
    // for each row of the catalogue it is compared with (query_to_xml is strict: no test, no run).
    const std::string found = "SELECT CAST(CAST(xpath('/table/row/n/text()', query_to_xml(MARLIX_TESTED.test, FALSE, "
                              "FALSE, '')) AS TEXT[]) AS INT[]) AS numbers OFFSET 0";
    return "SELECT MARLIX_TESTED.tested_for_null, CASE WHEN MARLIX_TESTED.test IS NOT NULL THEN COALESCE((SELECT "
           "ARRAY_AGG(attname::TEXT) FROM pg_attribute WHERE attrelid = " + regclass +
           " AND attnum = ANY(MARLIX_FOUND.numbers)), ARRAY[]::TEXT[]) END AS holding_null, "
           "MARLIX_TESTED.tested_for_bound FROM (" + tested + ") AS MARLIX_TESTED CROSS JOIN LATERAL (" + found +
           ") AS MARLIX_FOUND";
}

// The first `wanted` rows of the input in the order `order_item` (of its row ids), read a range of
// pages at a time: each range's rows are taken in that order, at most `wanted` of them, and the
// ranges are read in turn until `wanted` rows are found. The caller adds the row limit.
std::string rows_of_page_ranges(const std::string& input_subselect, const std::string& order,
                                const std::string& order_item, const std::vector<std::string>& ranges,
                                const std::string& low_name, const std::string& high_name, const std::string& wanted) {
    const std::string steps = "SELECT MARLIX_PAGES.* FROM (VALUES " + join(ranges, ", ") + ") AS MARLIX_RANGES(" +
                              low_name + ", " + high_name + ") CROSS JOIN LATERAL (SELECT * FROM " + input_subselect +
                              " WHERE " + order + " >= MARLIX_RANGES." + low_name + " AND " + order +
                              " < MARLIX_RANGES." + high_name + " ORDER BY " + order_item + " LIMIT " + wanted +
                              ") AS MARLIX_PAGES LIMIT " + wanted;
    return "SELECT * FROM (" + steps + ") AS MARLIX_STEPS ORDER BY " + order_item;
}

}  // namespace

std::string postgres_dialect::generate_read_in_place_probe(const std::string& table_name,
                                                           const std::optional<std::string>& known_version,
                                                           double magnitude_bound) const {
    const std::string table_literal = format_value(Value(format_table_name(table_name)));
    const std::string regclass = "to_regclass(" + table_literal + ")";
    const std::string known = known_version ? format_value(Value(*known_version)) : "NULL::TEXT";
    const std::string bound = magnitude_bound > 0 ? format_value(Value{magnitude_bound}) : "";
    return "SELECT * FROM (" + generate_row_order_probe(table_name) + ") AS MARLIX_PROBE CROSS JOIN LATERAL (" +
           null_presence_of_read(regclass, table_literal, known, bound, double_type()) +
           ") AS MARLIX_NULLS LEFT JOIN (" + generate_read_table_metadata_statement(table_name) +
           ") AS MARLIX_COLUMNS ON " + generate_false_constant();
}

std::optional<std::string> postgres_dialect::generate_first_rows_with_ties(const std::string& query,
                                                                        const std::string& order_by,
                                                                        int64_t count) const {
    return "SELECT * FROM " + generate_subselect_expression(query) + " ORDER BY " + order_by + " FETCH FIRST " +
           std::to_string(std::max<int64_t>(count, 0)) + " ROWS WITH TIES";
}

// The steps are the rows of a list of ranges, each joined to the top-N of its range: the join
// takes the ranges in the list's order and stops at the rows wanted, and the server plans the
// input once for every range.
std::string postgres_dialect::generate_first_rows_by_row_id(const std::string& input_query,
                                                            const std::string& order_column_name,
                                                            const std::vector<int64_t>& page_bounds, int64_t limit,
                                                            int64_t offset) const {
    const std::string wanted = std::to_string(offset + limit);
    const std::string order = format_name(order_column_name);
    const std::string low_name = format_name("MARLIX_LOW");
    const std::string high_name = format_name("MARLIX_HIGH");
    std::vector<std::string> ranges;
    for (size_t i = 0; i + 1 < page_bounds.size(); ++i) {
        ranges.push_back("(" + generate_row_id_bound(page_bounds[i]) + ", " + generate_row_id_bound(page_bounds[i + 1]) +
                         ")");
    }
    return rows_of_page_ranges(generate_subselect_expression(input_query), order, order, ranges, low_name, high_name,
                               wanted) +
           " " + generate_limit_offset_clause(limit, offset);
}

// A sort over every row that carries the rows whole makes the scan build each row anew (its
// address is no column of the row); one that carries the keys and the address alone builds a
// row that narrow, and the rows kept are then read by their addresses.
std::string postgres_dialect::generate_top_rows_by_row_id(const std::string& input_query,
                                                          const std::string& order_column_name,
                                                          const std::string& order_by, int64_t limit,
                                                          int64_t offset) const {
    const std::string order = format_name(order_column_name);
    const std::string input = generate_subselect_expression(input_query);
    return "SELECT * FROM " + input + " WHERE " + order + " IN (SELECT " + order + " FROM " + input + " ORDER BY " +
           order_by + " " + generate_limit_offset_clause(limit, offset) + ")";
}

// A running sum adds the counts up, so the counts read the rows up to the last one once, by
// ranges of addresses; nothing is sorted but the rows kept.
std::string postgres_dialect::generate_row_positions_by_row_id(
    const std::string& kept_query, const std::string& row_id_column_name, const std::optional<std::string>& counted_table,
    const std::string& rows_query, const std::string& rows_order_column_name, int64_t first_position,
    const std::string& position_column_name, const std::vector<std::string>& carried_column_names) const {
    const std::string row_id = format_name(row_id_column_name);
    const std::string previous = format_name("_MARLIX_PREVIOUS_ROW_ID_");
    const std::string gap = format_name("_MARLIX_GAP_");
    const std::string table =
        counted_table ? format_table_name(*counted_table) : generate_subselect_expression(rows_query);
    const std::string address = counted_table ? generate_physical_row_id() : format_name(rows_order_column_name);
    const std::string gaps = "SELECT COUNT(*) AS " + gap + " FROM " + table + " WHERE " + address +
                             " < MARLIX_KEPT." + row_id + " AND " + address + " > COALESCE(MARLIX_KEPT." + previous +
                             ", " + generate_row_id_bound(0) + ")";
    const std::string in_order = "ORDER BY MARLIX_KEPT." + row_id + " ROWS UNBOUNDED PRECEDING";
    std::vector<std::string> items{"CAST(SUM(MARLIX_GAPS." + gap + ") OVER (" + in_order + ") + COUNT(*) OVER (" +
                                   in_order + ") - 1 + " + std::to_string(first_position) + " AS BIGINT) AS " +
                                   format_name(position_column_name)};
    for (const auto& name : carried_column_names) {
        if (name != position_column_name) items.push_back("MARLIX_KEPT." + format_name(name));
    }
    return "SELECT " + join(items, ", ") + " FROM (SELECT *, LAG(" + row_id + ") OVER (ORDER BY " + row_id + ") AS " +
           previous + " FROM (" + kept_query + ") AS MARLIX_ROWS) AS MARLIX_KEPT CROSS JOIN LATERAL (" + gaps +
           ") AS MARLIX_GAPS";
}

// The ranges from the last page back, each bounded by a page counted from the table's size as it
// stands (a row the statement sees stands on a page that was there when it began); the first
// range ends past every page a table can have.
std::string postgres_dialect::generate_last_rows_by_row_id(const std::string& input_query,
                                                           const std::string& order_column_name,
                                                           const std::string& table_name,
                                                           const std::vector<int64_t>& page_steps, int64_t limit,
                                                           int64_t offset) const {
    constexpr int64_t pages_beyond_any = 4294967295;
    const std::string wanted = std::to_string(offset + limit);
    const std::string order = format_name(order_column_name);
    const std::string from_end = generate_order_by_item(order, false, false);
    const std::string low_name = format_name("MARLIX_LOW");
    const std::string high_name = format_name("MARLIX_HIGH");
    const std::string pages = "(SELECT pg_relation_size(to_regclass(" + format_value(Value(format_table_name(table_name))) +
                              ")) / CAST(current_setting('block_size') AS BIGINT))";
    auto page_back = [&](int64_t step) {
        return "CAST('(' || GREATEST(" + pages + " - " + std::to_string(step) + ", 0) || ',0)' AS tid)";
    };
    std::vector<std::string> ranges;
    std::string high = generate_row_id_bound(pages_beyond_any);
    for (const int64_t step : page_steps) {
        ranges.push_back("(" + page_back(step) + ", " + high + ")");
        high = page_back(step);
    }
    ranges.push_back("(" + generate_row_id_bound(0) + ", " + high + ")");
    return rows_of_page_ranges(generate_subselect_expression(input_query), order, from_end, ranges, low_name,
                               high_name, wanted) +
           " " + generate_limit_offset_clause(limit, offset);
}

// The same counts from the other end: each row counts the addresses up to the next row kept (to
// past the last page, for the last), and a running sum from the last row back adds them up.
std::string postgres_dialect::generate_last_row_positions_by_row_id(
    const std::string& kept_query, const std::string& row_id_column_name, const std::optional<std::string>& counted_table,
    const std::string& rows_query, const std::string& rows_order_column_name, const std::string& row_count,
    int64_t first_position, const std::string& position_column_name,
    const std::vector<std::string>& carried_column_names) const {
    // A page number past the last page of any table (pages are numbered with 32 bits).
    constexpr int64_t pages_beyond_any = 4294967295;
    const std::string row_id = format_name(row_id_column_name);
    const std::string next = format_name("_MARLIX_NEXT_ROW_ID_");
    const std::string gap = format_name("_MARLIX_GAP_");
    const std::string table =
        counted_table ? format_table_name(*counted_table) : generate_subselect_expression(rows_query);
    const std::string address = counted_table ? generate_physical_row_id() : format_name(rows_order_column_name);
    const std::string gaps = "SELECT COUNT(*) AS " + gap + " FROM " + table + " WHERE " + address +
                             " > MARLIX_KEPT." + row_id + " AND " + address + " < COALESCE(MARLIX_KEPT." + next +
                             ", " + generate_row_id_bound(pages_beyond_any) + ")";
    const std::string from_end = "ORDER BY MARLIX_KEPT." + row_id + " DESC ROWS UNBOUNDED PRECEDING";
    std::vector<std::string> items{"CAST(" + row_count + " + " + std::to_string(first_position) + " - SUM(MARLIX_GAPS." +
                                   gap + ") OVER (" + from_end + ") - COUNT(*) OVER (" + from_end + ") AS BIGINT) AS " +
                                   format_name(position_column_name)};
    for (const auto& name : carried_column_names) {
        if (name != position_column_name) items.push_back("MARLIX_KEPT." + format_name(name));
    }
    return "SELECT " + join(items, ", ") + " FROM (SELECT *, LEAD(" + row_id + ") OVER (ORDER BY " + row_id + ") AS " +
           next + " FROM (" + kept_query + ") AS MARLIX_ROWS) AS MARLIX_KEPT CROSS JOIN LATERAL (" + gaps +
           ") AS MARLIX_GAPS";
}

std::string postgres_dialect::generate_float_as_printed(const std::string& quoted_column) const {
    return "CAST(CAST(" + quoted_column + " AS TEXT) AS DOUBLE PRECISION)";
}

std::string postgres_dialect::generate_alter_column_type_command(const std::string& table_name,
                                                                 const std::string& column_name,
                                                                 const std::string& database_type,
                                                                 bool convert_values) const {
    const std::string name = format_name(column_name);
    std::string statement = "ALTER TABLE " + format_table_name(table_name) + " ALTER COLUMN " + name + " TYPE " +
                            database_type;
    if (convert_values) statement += " USING " + name + "::" + database_type;
    return statement;
}

std::string postgres_dialect::generate_create_temp_table_of_columns_command(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::vector<DType>& column_types) const {
    // The plain table's columns, made temporary: the family's temporary tables add identity
    // columns of their own.
    const std::string plain =
        generate_create_table_command(table_name, column_names, column_types, "", std::nullopt, false, false, false);
    return "CREATE TEMPORARY TABLE " + plain.substr(std::string_view("CREATE TABLE ").size());
}

std::string postgres_dialect::generate_insert_default_rows_command(const std::string& table_name,
                                                                   int64_t row_count) const {
    // A select list may be empty here: each row of the series is a row of defaults.
    return "INSERT INTO " + format_table_name(table_name) + " SELECT FROM generate_series(1, " +
           std::to_string(row_count) + ")";
}

}  // namespace marlix
