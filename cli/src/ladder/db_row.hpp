/*
 * Reads one column of a SOCI row as an integer, a double or text by asking the row which type the
 * backend reported and converting from that. The optional readers test the null indicator before
 * they fetch, then choose by type; the plain readers wrap them and put 0, 0.0 or empty text where
 * there is no value. Through the plain ones a null, an unconvertible value and a real zero look
 * the same.
 */
#pragma once

#include <cmath>
#include <optional>
#include <soci/soci.h>
#include <string>

namespace gridarena::ladder {

// A column's value whatever type the backend reports for it: SQLite and PostgreSQL differ (a
// count is an int8 on one, an integer on the other; an id is INTEGER or BIGINT), and a row's
// get<T> wants the exact type.

inline std::optional<long long> column_opt_int(const soci::row& row, std::size_t i) {
    if (row.get_indicator(i) == soci::i_null) {
        return std::nullopt;
    }
    switch (row.get_properties(i).get_data_type()) {
    case soci::dt_integer:
        return row.get<int>(i);
    case soci::dt_long_long:
        return row.get<long long>(i);
    case soci::dt_unsigned_long_long:
        return static_cast<long long>(row.get<unsigned long long>(i));
    case soci::dt_double:
        // Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives
        // -3.
        return std::llround(row.get<double>(i));
    case soci::dt_string:
        try {
            // stoll reads the leading number and ignores the rest, so "12abc" gives 12; text
            // without one, or one too large, throws and counts as no value.
            return std::stoll(row.get<std::string>(i));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    default:
        return std::nullopt;
    }
}

inline long long column_int(const soci::row& row, std::size_t i) {
    return column_opt_int(row, i).value_or(0);
}

inline std::optional<double> column_opt_double(const soci::row& row, std::size_t i) {
    if (row.get_indicator(i) == soci::i_null) {
        return std::nullopt;
    }
    switch (row.get_properties(i).get_data_type()) {
    case soci::dt_double:
        return row.get<double>(i);
    case soci::dt_integer:
        return row.get<int>(i);
    case soci::dt_long_long:
        return static_cast<double>(row.get<long long>(i));
    case soci::dt_unsigned_long_long:
        return static_cast<double>(row.get<unsigned long long>(i));
    case soci::dt_string:
        try {
            return std::stod(row.get<std::string>(i));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    default:
        return std::nullopt;
    }
}

inline double column_double(const soci::row& row, std::size_t i) {
    return column_opt_double(row, i).value_or(0.0);
}

inline std::optional<std::string> column_opt_text(const soci::row& row, std::size_t i) {
    if (row.get_indicator(i) == soci::i_null) {
        return std::nullopt;
    }
    if (row.get_properties(i).get_data_type() == soci::dt_string) {
        return row.get<std::string>(i);
    }
    // Numbers become whole ones on the way to text: a double of 2.7 comes back as "3".
    if (auto number = column_opt_int(row, i)) {
        return std::to_string(*number);
    }
    return std::nullopt;
}

inline std::string column_text(const soci::row& row, std::size_t i) {
    return column_opt_text(row, i).value_or("");
}

} // namespace gridarena::ladder
