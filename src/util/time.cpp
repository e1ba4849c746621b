/*
 * Converts time points and durations to text and reads RFC 3339 text back. The RFC 3339 functions
 * do pure calendar arithmetic in UTC, while local_time_text asks the C library for the machine's
 * time zone. Parsing reads fixed-width fields, checks the date, applies the offset in whole
 * seconds and converts to the clock's unit last.
 */
#include "util/time.h"

#include <cstdio>
#include <ctime>

namespace quillmar {
namespace {

using namespace std::chrono;

// Takes exactly `count` ASCII digits, with no sign or blank, and leaves `out` untouched on
// failure. A field that runs past the end of the text is refused before any character is read.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::string rfc3339_utc(SystemTime time) {
    auto since = time.time_since_epoch();
    // floor rounds down even before 1970, so the remainder is never negative: -0.25 s becomes
    // second -1 plus 750,000,000 ns and is written as 23:59:59.750.
    auto secs = floor<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    year_month_day date{floor<days>(sys_seconds(secs))};
    auto in_day = sys_seconds(secs) - floor<days>(sys_seconds(secs));
    hh_mm_ss<seconds> clock{in_day};
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                          static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                          static_cast<int>(clock.minutes().count()),
                          static_cast<int>(clock.seconds().count()));
    std::string out(buffer, static_cast<std::size_t>(n));
    // Picks the shortest width that loses nothing: 42,000,000 ns gives ".042", 42,000 ns gives
    // ".000042" and 1,500 ns needs all nine digits, ".000001500".
    if (nanos != 0) {
        if (nanos % 1000000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(nanos / 1000000));
        } else if (nanos % 1000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(nanos / 1000));
        } else {
            std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
        }
        out += buffer;
    }
    out += "+00:00";
    return out;
}

std::optional<SystemTime> parse_rfc3339(std::string_view t) {
    int y, mo, d, h, mi, s;
    // The size test precedes every direct index, and 19 characters cover all positions up to the
    // seconds. A lower-case "t" or a space may also separate date and time.
    if (!read_digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !read_digits(t, 5, 2, mo) ||
        t[7] != '-' || !read_digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
        !read_digits(t, 11, 2, h) || t[13] != ':' || !read_digits(t, 14, 2, mi) || t[16] != ':' ||
        !read_digits(t, 17, 2, s))
        return std::nullopt;
    std::size_t at = 19;
    long long nanos = 0;
    if (at < t.size() && t[at] == '.') {
        ++at;
        std::size_t digits = 0;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            // Digits after the ninth are consumed but cut off, not rounded, which also keeps
            // `nanos` from overflowing.
            if (digits < 9) nanos = nanos * 10 + (t[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0) return std::nullopt;
        // Scales the digits to nanoseconds: ".5" reads as 5 and eight multiplications make it
        // 500,000,000.
        for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
    }
    // The offset is mandatory, so a time that ends here is refused.
    if (at >= t.size()) return std::nullopt;
    int offset_minutes = 0;
    if (t[at] == 'Z' || t[at] == 'z') {
        ++at;
    } else if (t[at] == '+' || t[at] == '-') {
        int oh, om;
        if (!read_digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
            !read_digits(t, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Minutes to subtract from the written time to reach UTC: "+02:00" gives 120, so 12:00
        // becomes 10:00, while "-01:30" gives -90 and moves the time later.
        offset_minutes = (oh * 60 + om) * (t[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the offset makes the whole text invalid.
    if (at != t.size()) return std::nullopt;
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() refuses days that do not exist, such as 30 February. Second 60 is let through for
    // leap seconds, and the addition below carries it into the next minute.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    // Whole seconds first: four-digit years fit, while the clock's own unit
    // (nanoseconds) only reaches from 1677 to 2262 and would overflow.
    seconds whole = sys_days(date).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) -
                    minutes(offset_minutes);
    // Both bounds are cut toward zero to whole seconds. In the last whole second a fraction could
    // still pass the maximum, so that second is already clamped; for earlier ones the sum below
    // fits.
    constexpr seconds last = duration_cast<seconds>(SystemTime::duration::max());
    constexpr seconds first = duration_cast<seconds>(SystemTime::duration::min());
    if (whole >= last) return SystemTime::max();
    // The first whole second, so that the time still writes as a text.
    if (whole <= first) return SystemTime(duration_cast<SystemTime::duration>(first));
    return SystemTime(duration_cast<SystemTime::duration>(whole) +
                      duration_cast<SystemTime::duration>(nanoseconds(nanos)));
}

std::string local_time_text(SystemTime time) {
    std::time_t secs = system_clock::to_time_t(time);
    auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000;
    if (millis < 0) millis += 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns the length without the terminator, so the milliseconds are written over it
    // and continue the same string.
    std::snprintf(buffer + n, sizeof buffer - n, ".%03lld", static_cast<long long>(millis));
    return buffer;
}

std::string duration_text(std::chrono::nanoseconds duration) {
    long long total = duration.count();
    // A negative duration is shown as "0ns".
    if (total < 0) total = 0;
    long long whole, fraction;
    int digits;
    const char* unit;
    if (total >= 1000000000LL) {
        whole = total / 1000000000LL, fraction = total % 1000000000LL, digits = 9, unit = "s";
    } else if (total >= 1000000LL) {
        whole = total / 1000000LL, fraction = total % 1000000LL, digits = 6, unit = "ms";
    } else if (total >= 1000LL) {
        whole = total / 1000LL, fraction = total % 1000LL, digits = 3, unit = "\u00b5s";
    } else {
        whole = total, fraction = 0, digits = 0, unit = "ns";
    }
    std::string out = std::to_string(whole);
    if (fraction != 0) {
        char buffer[16];
        // The padding keeps leading zeros: 1,050,000 ns has whole 1 and fraction 50000, which is
        // padded to "050000", trimmed to "05" and gives "1.05ms". The fraction is not zero here,
        // so the trimming leaves at least one digit.
        std::snprintf(buffer, sizeof buffer, "%0*lld", digits, fraction);
        std::string text = buffer;
        while (!text.empty() && text.back() == '0') text.pop_back();
        out += "." + text;
    }
    return out + unit;
}

}  // namespace quillmar
