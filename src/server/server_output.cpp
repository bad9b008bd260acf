#include "src/server/server_output.hpp"

#include "src/server/utf8_text.hpp"

namespace brivel {

std::vector<std::string> ServerOutput::copy_lines() const {
  std::lock_guard lock(mutex);
  return {lines.begin(), lines.end()};
}

void push_output_line(ServerOutput& output, std::string text) {
  std::lock_guard lock(output.mutex);
  if (output.lines.size() >= kKeptOutputLines) output.lines.pop_front();
  output.lines.push_back(std::move(text));
}

std::string decode_output_line(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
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
  news_.wait_for(lock, timeout, [&] { return exited.load() || (!ready_before && ready.load()); });
}

}  // namespace brivel
