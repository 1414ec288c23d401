/*
 * Pins the parsing and formatting of RFC 3339 texts to moments built with the chrono calendar, so
 * the expected values never pass through the parser under test. Accepted, refused and out-of-range
 * texts are tables walked in loops, and a failed check prints its text to name the row. Formatting
 * is tested both ways: what is written for a moment must parse back to that same moment.
 */
#include <gtest/gtest.h>

#include "base/time.hpp"

namespace kovrix {
namespace {

using namespace std::chrono;

// Compiles only while SystemTime is at least as fine as nanoseconds, since the sum has to convert
// to the return type without loss.
SystemTime at(sys_days day, nanoseconds since_midnight = {}) {
  return SystemTime(day) + since_midnight;
}

TEST(Rfc3339Test, AcceptsEveryNamedFormAsTheSameMoment) {
  const SystemTime expected = at(2024y / March / 5, 12h + 30min + 15s + 250ms);
  // The offset is subtracted from the written clock time: 14:30 at +02:00 and 07:00 at -05:30 are
  // both 12:30 UTC, and 00:30 on March 6 at +12:00 falls back to 12:30 on March 5.
  for (const char* text : {
           "2024-03-05T12:30:15.25Z", "2024-03-05t12:30:15.250z", "2024-03-05 12:30:15.250000000Z",
           "2024-03-05T14:30:15.25+02:00", "2024-03-05T07:00:15.25-05:30",
           "2024-03-05T12:30:15.25-00:00", "2024-03-06T00:30:15.25+12:00",
           "2024-03-05T12:30:15.2500000001Z",  // beyond ns: cut
       }) {
    EXPECT_EQ(parse_rfc3339(text), expected) << text;
  }
  // Second 60 rolls over into the next minute, and here the carry runs through the hour, the day
  // and the leap-year February.
  EXPECT_EQ(parse_rfc3339("2024-02-29T23:59:60Z"), at(2024y / March / 1)) << "leap second";
  // Before the epoch the fraction still counts forward: second -1 plus 999999999 ns is -1 ns.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.999999999Z"), SystemTime(-1ns));
}

TEST(Rfc3339Test, RefusesOtherForms) {
  for (const char* text : {
           "",
           "2024-03-05",                 // date only
           "2024-03-05T12:30:15",        // no offset
           "2024-03-05T12:30Z",          // no seconds
           "2024-03-05_12:30:15Z",       // separator
           "2024-03-05T12:30:15.Z",      // empty fraction
           "2024-03-05T12:30:15,5Z",     // comma fraction
           "2024-03-05T12:30:15+0200",   // offset without colon
           "2024-03-05T12:30:15+02",     // short offset
           "2024-03-05T12:30:15+24:00",  // offset hour
           "2024-03-05T12:30:15+02:60",  // offset minute
           "2024-3-05T12:30:15Z",        // short month
           "24-03-05T12:30:15Z",         // short year
           "+2024-03-05T12:30:15Z",      // signed year
           "2024-13-05T12:30:15Z",       // month
           "2024-00-05T12:30:15Z",       // month zero
           "2023-02-29T12:30:15Z",       // not a leap year
           "2024-04-31T12:30:15Z",       // day past month end
           "2024-03-00T12:30:15Z",       // day zero
           "2024-03-05T24:00:00Z",       // hour
           "2024-03-05T12:60:15Z",       // minute
           "2024-03-05T12:30:61Z",       // second
           "2024-03-05T12:30:15Z ",      // trailing space
           " 2024-03-05T12:30:15Z",      // leading space
           "2024-03-05T12:30:15ZZ",      // trailing garbage
       }) {
    EXPECT_FALSE(is_rfc3339(text)) << text;
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

TEST(Rfc3339Test, FarYearsAreValidFormsButNotRepresentableMoments) {
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, so both
  // texts pass the form check and only the conversion refuses them.
  for (const char* text : {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z"}) {
    EXPECT_TRUE(is_rfc3339(text)) << text;
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
  EXPECT_TRUE(parse_rfc3339("1700-01-01T00:00:00Z"));
  EXPECT_TRUE(parse_rfc3339("2250-01-01T00:00:00Z"));
}

TEST(Rfc3339Test, FormatsUtcWithTheFewestExactFractionDigits) {
  const sys_days day = 2024y / January / 9;
  struct Case {
    nanoseconds since_midnight;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 1 us needs six, and
  // 123456700 ns needs nine although it ends in zeros.
  const Case cases[] = {
      {0ns, "2024-01-09T00:00:00+00:00"},
      {7h + 5min + 3s, "2024-01-09T07:05:03+00:00"},
      {250ms, "2024-01-09T00:00:00.250+00:00"},
      {1ms, "2024-01-09T00:00:00.001+00:00"},
      {123456us, "2024-01-09T00:00:00.123456+00:00"},
      {1us, "2024-01-09T00:00:00.000001+00:00"},
      {123456700ns, "2024-01-09T00:00:00.123456700+00:00"},
      {23h + 59min + 59s + 999999999ns, "2024-01-09T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) {
    const SystemTime t = at(day, c.since_midnight);
    EXPECT_EQ(format_rfc3339_utc(t), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), t) << c.text;
  }
  EXPECT_EQ(format_rfc3339_utc(SystemTime(-1ns)), "1969-12-31T23:59:59.999999999+00:00");
}

}  // namespace
}  // namespace kovrix
