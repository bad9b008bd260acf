/*
 * Keeps the last output texts of one launch in a bounded ring and decodes raw server output into
 * UTF-8 text, either a whole line at once or piece by piece. For pieces, feed carries a cut-off
 * character to the next piece and take holds trailing white space as runs until more text or the
 * line end decides it. emit then searches for the marker across part boundaries and keeps the
 * line's start. end_line flushes and resets for the next line. announce and wait_for_news pair a
 * condition variable with the ready and exited flags.
 */
#include "src/server/server_output.hpp"

#include <algorithm>

#include "src/server/utf8_text.hpp"

namespace brivel {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::vector<std::string> ServerOutput::copy_lines() const {
  std::lock_guard lock(mutex);
  // The copy is made under the mutex, so the caller gets a consistent snapshot while the watcher
  // keeps pushing.
  return {lines.begin(), lines.end()};
}

void push_output_line(ServerOutput& output, std::string text) {
  if (text.size() > kKeptLineBytes) {
    // The cut is made before locking, so the mutex covers only the deque change; backing off to a
    // character start keeps a multibyte character whole.
    text.resize(character_start(text, kKeptLineBytes));
    text += kEllipsis;
  }
  std::lock_guard lock(output.mutex);
  // At 40 texts the oldest goes first, so the 41st push drops the first one.
  if (output.lines.size() >= kKeptOutputLines) output.lines.pop_front();
  output.lines.push_back(std::move(text));
}

std::string decode_output_line(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  // Trimming only removes a suffix, so resizing to the trimmed size keeps the leading white space.
  text.resize(trim_trailing_unicode_whitespace(text).size());
  return text;
}

void ServerOutput::announce() {
  // Taking the mutex orders the flag's change before a waiter's check of it: no lost wake-up.
  { std::lock_guard lock(news_mutex_); }
  news_.notify_all();
}

void ServerOutput::wait_for_news(std::chrono::milliseconds timeout, bool ready_before) const {
  std::unique_lock lock(news_mutex_);
  // The predicate is tested before sleeping and on each wake, so a flag set before the wait, or a
  // spurious wake, is handled; once ready_before is true, only an exit ends the sleep early.
  news_.wait_for(lock, timeout, [&] { return exited.load() || (!ready_before && ready.load()); });
}

// ---- OutputLineDecoder ----------------------------------------------------------------------

OutputLineDecoder::OutputLineDecoder(std::string_view marker) : marker_(marker) {}

void OutputLineDecoder::feed(std::string_view bytes, const Sink& sink) {
  std::string joined;
  if (!carry_.empty()) {
    // The last piece's incomplete character goes first so it can be completed; `joined` must
    // outlive `bytes`, which now views it.
    joined = std::move(carry_) + std::string(bytes);
    carry_.clear();
    bytes = joined;
  }
  std::size_t cut = bytes.size() - incomplete_utf8_tail(bytes);
  std::string text = utf8_lossy(bytes.substr(0, cut));
  carry_.assign(bytes.substr(cut));
  take(text, sink);
}

std::string OutputLineDecoder::end_line(const Sink& sink) {
  if (!carry_.empty()) {
    // At the line end a cut character can no longer complete, so lossy decoding turns it into
    // U+FFFD.
    take(utf8_lossy(carry_), sink);
    carry_.clear();
  }
  held_.clear();  // the line's trailing white space
  std::string kept = std::move(kept_);
  kept_.clear();
  tail_.clear();
  marker_found_ = false;
  return kept;
}

void OutputLineDecoder::take(std::string_view text, const Sink& sink) {
  std::string_view body = trim_trailing_unicode_whitespace(text);
  std::string_view white = text.substr(body.size());
  // Text after the held white space proves it was not trailing, so it is given on first, keeping
  // the order.
  if (!body.empty()) {
    release_held(sink);
    emit(body, sink);
  }
  while (!white.empty()) {
    std::string_view character = white.substr(0, first_character_length(white));
    white.remove_prefix(character.size());
    // Repeats merge into a count: three blanks then two tabs are held as two runs, {" ",3} and
    // {"\t",2}.
    if (!held_.empty() && held_.back().character == character) {
      ++held_.back().count;
    } else {
      held_.push_back({std::string(character), 1});
    }
  }
  if (held_.size() > kMaxHeldRuns) release_held(sink);
}

void OutputLineDecoder::release_held(const Sink& sink) {
  std::string part;
  for (const HeldRun& run : held_) {
    for (std::size_t i = 0; i < run.count; ++i) {
      part += run.character;
      // Flushing at kKeptLineBytes keeps each part near the Sink's size even for one very long
      // run.
      if (part.size() >= kKeptLineBytes) {
        emit(part, sink);
        part.clear();
      }
    }
  }
  if (!part.empty()) emit(part, sink);
  held_.clear();
}

void OutputLineDecoder::emit(std::string_view text, const Sink& sink) {
  if (!marker_.empty() && !marker_found_) {
    // The marker may begin in the text given before and end in this one.
    std::string seam = tail_;
    // The old tail plus up to marker.size()-1 new bytes covers every position where a marker could
    // straddle the boundary: for a 5-byte marker, 4 bytes on each side.
    seam.append(text.substr(0, std::min(text.size(), marker_.size() - 1)));
    marker_found_ = seam.find(marker_) != std::string::npos || text.find(marker_) != std::string_view::npos;
    if (!marker_found_) {
      std::size_t keep = marker_.size() - 1;
      if (text.size() >= keep) {
        tail_.assign(text.substr(text.size() - keep));
      } else {
        // When the text is shorter than the tail needs, the tail is taken from the end of the
        // seam, which still includes the older bytes.
        tail_ = seam.substr(seam.size() > keep ? seam.size() - keep : 0);
      }
    }
  }
  // kept_ stops at kKeptLineBytes + 1 bytes; the one extra byte lets end_line's caller tell that
  // the line was longer.
  if (kept_.size() <= kKeptLineBytes) kept_.append(text.substr(0, kKeptLineBytes + 1 - kept_.size()));
  sink(text);
}

}  // namespace brivel
