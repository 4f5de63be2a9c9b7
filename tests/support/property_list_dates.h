// Dates (seconds since 1970) at the edges of what the property-list forms hold, shared by the
// tests of the reader and writer and of the stores. Constants: any thread.
#pragma once

namespace zelk::testing {

inline constexpr double kYear4001 = 64092211200;  // 4001-01-01, the platform's distant future
inline constexpr double kYear2100 = 4102444800;
inline constexpr double kYear1900 = -2208988800 + 12 * 3600 + 30 * 60 + 5;  // 1900-01-01T12:30:05Z
inline constexpr double kYear1 = -62135596800;
inline constexpr double kAfter2038 = 2147483648;  // one second past the 32-bit seconds since 1970
inline constexpr double kNewYear2024 = 1704067200;

}  // namespace zelk::testing
