/*
 * Converts between RFC 3339 text and nanoseconds since 1970. parse_fields reads for both the form
 * check and the conversion: it moves one position through the text with digits and expect, then
 * checks ranges and the calendar. The conversion adds one more rule, that the moment must fit the
 * nanosecond count, so a text can pass is_rfc3339 and still give nullopt from parse_rfc3339.
 * Formatting always writes UTC, so the offset a text was read with is not kept.
 */
#include "base/time.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace kovrix {
namespace {

using namespace std::chrono;

struct DateTime {
  int year, month, day, hour, minute, second;
  std::int64_t nanoseconds;  // fraction, truncated to nanoseconds
  int offset_minutes;        // east of UTC
};

// Reads exactly `count` digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view choices) {
  if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// The grammar of RFC 3339 section 5.6 with its field ranges (second 60 for leap seconds), a
// day that exists in its month, and "T", "t" or a space as separator.
std::optional<DateTime> parse_fields(std::string_view text) {
  std::size_t pos = 0;
  DateTime dt{};
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, "-")) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, "-")) return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day || !expect(text, pos, "Tt ")) return std::nullopt;
  auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ":")) return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ":")) return std::nullopt;
  auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  dt = {*year, *month, *day, *hour, *minute, *second, 0, 0};

  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The first digit is worth 100000000 ns and each later one a tenth of the one before, so ".25"
    // gives 250000000. After nine digits scale is 0, which drops the rest without overflow.
    std::int64_t scale = 100000000;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      dt.nanoseconds += (text[pos] - '0') * scale;
      scale /= 10;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }

  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const int sign = text[pos++] == '-' ? -1 : 1;
    auto offset_hour = digits(text, pos, 2);
    if (!offset_hour || !expect(text, pos, ":")) return std::nullopt;
    auto offset_minute = digits(text, pos, 2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    // Positive is east: "+05:30" gives 330 and "-05:30" gives -330.
    dt.offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
  }
  if (pos != text.size()) return std::nullopt;

  const year_month_day date{std::chrono::year(dt.year), std::chrono::month(dt.month),
                            std::chrono::day(dt.day)};
  // ok() refuses days such as 30 February, and 29 February outside leap years.
  if (!date.ok() || dt.hour > 23 || dt.minute > 59 || dt.second > 60) return std::nullopt;
  return dt;
}

}  // namespace

bool is_rfc3339(std::string_view text) {
  return parse_fields(text).has_value();
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  const auto dt = parse_fields(text);
  if (!dt) return std::nullopt;
  // Below, the offset is subtracted to reach UTC: 12:00 at "+02:00" loses 7200 seconds and becomes
  // 10:00. Second 60 carries into the next minute, so 23:59:60 is the following midnight.
  const sys_days date{std::chrono::year(dt->year) / dt->month / dt->day};
  // Whole seconds first: years far from 1970 do not fit in nanoseconds and are refused
  // instead of overflowing.
  const std::int64_t seconds =
      duration_cast<std::chrono::seconds>(date.time_since_epoch()).count() + dt->hour * 3600 +
      dt->minute * 60 + dt->second - dt->offset_minutes * 60;
  // 9223372036 less one: the spare second leaves room to add a fraction of up to 999999999 ns
  // without overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return SystemTime(std::chrono::seconds(seconds) + nanoseconds(dt->nanoseconds));
}

std::string format_rfc3339_utc(SystemTime t) {
  // floor rounds towards the past, so moments before 1970 also get a non-negative time of day and
  // fraction: -1 ns is 1969-12-31T23:59:59.999999999.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(t - day)};
  const std::int64_t fraction = (t - floor<seconds>(t)).count();
  char text[64];
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  // Copied here because the buffer is reused for the fraction.
  std::string out(text, static_cast<std::size_t>(length));
  // The fewest of 3, 6 or 9 digits that hold the fraction exactly.
  if (fraction != 0) {
    // 500000000 gives ".500", 120000 gives ".000120" and 1 gives ".000000001".
    if (fraction % 1000000 == 0) {
      length =
          std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(fraction / 1000000));
    } else if (fraction % 1000 == 0) {
      length = std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction / 1000));
    } else {
      length = std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(fraction));
    }
    out.append(text, static_cast<std::size_t>(length));
  }
  return out + "+00:00";
}

}  // namespace kovrix
