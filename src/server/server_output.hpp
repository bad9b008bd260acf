// What one launch has seen of its server: the last output texts (for the failure dialog) and
// two flags. Shared between the launch thread and its output watcher; the watcher is the
// only writer. Safe from any thread: `lines` under its mutex, the flags atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brivel {

// How many output texts a launch keeps.
inline constexpr std::size_t kKeptOutputLines = 40;

struct ServerOutput {
  mutable std::mutex mutex;
  std::deque<std::string> lines;  // oldest first, at most kKeptOutputLines; under `mutex`
  std::atomic<bool> exited{false};
  std::atomic<bool> ready{false};

  // A copy of the kept texts, oldest first.
  std::vector<std::string> copy_lines() const;

  // The watcher calls this after setting `ready` or `exited`.
  void announce();
  // Sleeps up to `timeout`, but wakes as soon as the server ends or, when it had not yet
  // announced readiness (`ready_before` false), as soon as it does: the readiness wait then
  // reacts to the marker at once instead of at its next poll.
  void wait_for_news(std::chrono::milliseconds timeout, bool ready_before) const;

 private:
  mutable std::mutex news_mutex_;
  mutable std::condition_variable news_;
};

// Appends `text`, dropping the oldest text when kKeptOutputLines are already kept.
void push_output_line(ServerOutput& output, std::string text);

// The text of one output line as the shell echoes, searches and keeps it: UTF-8 with every
// invalid sequence replaced by U+FFFD, with trailing Unicode white space (a "\r" left before
// the line end, blanks, tabs, no-break spaces…) removed and leading white space kept.
std::string decode_output_line(std::string_view bytes);

}  // namespace brivel
