#pragma once
// Time texts: RFC 3339 in UTC, the log's local time, and durations written
// the way the log lines show them ("1.5s", "830.25ms").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

using SystemTime = std::chrono::system_clock::time_point;

// "2025-03-04T09:05:07.042+00:00": 0, 3, 6 or 9 fraction digits, as few as
// show the value exactly.
std::string rfc3339_utc(SystemTime time);

// Reads an RFC 3339 date-time with any offset ("Z" or "+hh:mm"). Instants
// beyond the clock's range come back as its first whole second or its last
// instant, so they still compare in the right order.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// Local time "%Y-%m-%d %H:%M:%S.mmm" in the machine's time zone.
std::string local_time_text(SystemTime time);

// Largest unit among s, ms, µs, ns in which the whole part is at least 1,
// fraction down to the nanosecond, trailing zeros dropped.
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace quillmar
