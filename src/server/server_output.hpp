// What one launch has seen of its server: the last output texts (for the failure dialog) and
// two flags. Shared between the launch thread and its output watcher; the watcher is the
// only writer. Safe from any thread: `lines` under its mutex, the flags atomic.
// Also the decoding of the server's output into those texts, a line at a time or a piece of
// a line at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brivel {

// How many output texts a launch keeps.
inline constexpr std::size_t kKeptOutputLines = 40;
// How much of one text is kept: a longer one is cut at a character boundary at or before
// this many bytes and ends in "…" (U+2026), so that the ring stays small whatever a server
// prints.
inline constexpr std::size_t kKeptLineBytes = 64 * 1024;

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

// Appends `text` (cut to kKeptLineBytes, see there), dropping the oldest text when
// kKeptOutputLines are already kept.
void push_output_line(ServerOutput& output, std::string text);

// The text of one output line as the shell echoes, searches and keeps it: UTF-8 with every
// invalid sequence replaced by U+FFFD, with trailing Unicode white space (a "\r" left before
// the line end, blanks, tabs, no-break spaces…) removed and leading white space kept.
std::string decode_output_line(std::string_view bytes);

// The same decoding for a line that arrives in pieces, without holding the line: each piece
// gives at once the text that is certain (trailing white space waits until text follows it
// or the line ends, a character cut between pieces until its rest comes), so that the texts
// given for a line, joined, are decode_output_line of its bytes (except for a line that ends in
// more than kMaxHeldRuns runs of white space: the earlier runs are then given on as text, so
// that what is held stays small). It also notes whether the line's text contains `marker`
// (across pieces too), and keeps the line's start for the ring.
//
// Threading: used by one thread at a time.
class OutputLineDecoder {
 public:
  // Receives the line's text in order, in parts of at most about kKeptLineBytes.
  using Sink = std::function<void(std::string_view)>;

  // `marker` empty: nothing is searched for.
  explicit OutputLineDecoder(std::string_view marker = {});

  // Decodes the next piece of the current line.
  void feed(std::string_view bytes, const Sink& sink);

  // Ends the current line: gives the rest of its text (an incomplete last character as
  // U+FFFD; its trailing white space is dropped) and returns the line's text as far as the
  // ring keeps it (more than kKeptLineBytes means it was longer). The next feed starts a
  // new line.
  std::string end_line(const Sink& sink);

  // Whether the current line's text so far contains the marker.
  bool marker_found() const { return marker_found_; }

 private:
  // A run of one white-space character that may still turn out to end the line.
  struct HeldRun {
    std::string character;
    std::size_t count;
  };
  // Beyond this many runs (a line ending in many different white-space characters in turn)
  // the held white space is given on as text, so that holding it stays small.
  static constexpr std::size_t kMaxHeldRuns = 1024;

  void take(std::string_view text, const Sink& sink);
  void release_held(const Sink& sink);
  void emit(std::string_view text, const Sink& sink);

  std::string marker_;
  std::string carry_;  // an incomplete character at the end of the last piece
  std::vector<HeldRun> held_;
  std::string tail_;  // the last bytes of the given text, to find a marker cut between parts
  std::string kept_;  // at most kKeptLineBytes + 1 bytes of the line's text
  bool marker_found_ = false;
};

}  // namespace brivel
