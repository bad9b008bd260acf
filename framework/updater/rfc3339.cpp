/*
 * Parses an RFC 3339 date-time in one left-to-right pass over fixed positions. The date and time
 * fields are checked for form only, then comes an optional fraction and a required offset. Only
 * once the whole text has been read are the values range-checked and turned into UTC seconds since
 * the epoch.
 */
#include "framework/updater/rfc3339.hpp"

#include <chrono>

namespace fw::updater {
namespace {

// Reads exactly `count` ASCII digits; it fails when the text is too short or any of them is not a
// digit.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool expect(std::string_view text, size_t at, char c) { return at < text.size() && text[at] == c; }

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !expect(text, 4, '-') || !digits(text, 5, 2, month) || !expect(text, 7, '-') ||
      !digits(text, 8, 2, day)) {
    return fail("the date is not in RFC 3339 form (YYYY-MM-DD)");
  }
  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't')) return fail("the date has no time part");
  if (!digits(text, 11, 2, hour) || !expect(text, 13, ':') || !digits(text, 14, 2, minute) ||
      !expect(text, 16, ':') || !digits(text, 17, 2, second)) {
    return fail("the time is not in RFC 3339 form (HH:MM:SS)");
  }
  size_t at = 19;
  std::uint32_t nanos = 0;
  if (expect(text, at, '.')) {
    ++at;
    size_t start = at;
    // The first fraction digit is worth 10^8 ns, so ".5" gives 500000000 and ".25" gives
    // 250000000. After nine digits the scale is 0, so further digits are read but add nothing.
    std::uint32_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return fail("the fraction of a second has no digits");
  }
  int offset = 0;
  if (expect(text, at, 'Z') || expect(text, at, 'z')) {
    ++at;
  } else if (expect(text, at, '+') || expect(text, at, '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    int offset_hour, offset_minute;
    if (!digits(text, at + 1, 2, offset_hour) || !expect(text, at + 3, ':') ||
        !digits(text, at + 4, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
      return fail("the offset is not in RFC 3339 form (Z or +HH:MM)");
    }
    // "+02:00" gives 120; "-05:30" gives -330.
    offset = sign * (offset_hour * 60 + offset_minute);
    at += 6;
  } else {
    return fail("the date-time has no offset (Z or +HH:MM)");
  }
  if (at != text.size()) return fail("unexpected text after the date-time");

  using namespace std::chrono;
  // ok() rejects days such as February 30, which the digit checks let through.
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return fail("the date is out of range");
  // 60 is a leap second, which RFC 3339 allows.
  if (hour > 23 || minute > 59 || second > 60) return fail("the time is out of range");
  DateTime parsed;
  // Subtracting the offset gives UTC: "1970-01-01T02:00:00+02:00" gives 0*86400 + 7200 - 120*60 =
  // 0. Second 60 lands on the same value as second 0 of the next minute.
  parsed.unix_seconds = sys_days(date).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second -
                        offset * 60;
  parsed.nanoseconds = nanos;
  parsed.offset_minutes = offset;
  return parsed;
}

}  // namespace fw::updater
