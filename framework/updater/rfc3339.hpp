// RFC 3339 date-times ("2026-01-31T12:00:00Z", "2026-01-31T12:00:00.5+02:00"). Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw::updater {

struct DateTime {
  std::int64_t unix_seconds = 0;  // the instant, in UTC
  std::uint32_t nanoseconds = 0;
  std::int32_t offset_minutes = 0;  // the offset as written
};

Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace fw::updater
