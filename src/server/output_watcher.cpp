#include "src/server/output_watcher.hpp"

#include <unistd.h>

#include <utility>
#include <vector>

#include "framework/base/write_all.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/server/server_supervisor.hpp"

namespace brivel {

namespace {

using fw::process::CommandEvent;

constexpr std::string_view kRelayTag = "[next] ";

// One of the server's output streams as it is relayed: the line in progress, if any.
struct StreamRelay {
  StreamRelay(int fd, std::string_view marker) : fd(fd), decoder(marker) {}

  int fd;
  OutputLineDecoder decoder;
  bool line_open = false;     // the tag of the current line has been written
  bool marker_told = false;   // `ready` has been set for the current line
};

class OutputWatch : public std::enable_shared_from_this<OutputWatch> {
 public:
  OutputWatch(fw::AppHandle app, std::shared_ptr<fw::process::EventChannel> channel,
              std::shared_ptr<ServerOutput> output, std::uint64_t generation, std::function<void()> finished)
      : app_(std::move(app)),
        channel_(std::move(channel)),
        output_(std::move(output)),
        generation_(generation),
        finished_(std::move(finished)) {}

  void receive() {
    channel_->receive_async(app_.runtime().handle(), [self = shared_from_this()](std::vector<CommandEvent> events) {
      self->handle(std::move(events));
    });
  }

 private:
  void handle(std::vector<CommandEvent> events) {
    if (events.empty()) {
      // The channel has closed: let go of it, of the output and of the application before
      // telling whoever waits, so that they can end the application on their own thread. Were
      // this task the last holder, the application would end here, and its runtime on a
      // detached thread that a process about to exit does not wait for.
      end_line(out_);
      end_line(err_);
      channel_.reset();
      output_.reset();
      app_ = fw::AppHandle();
      if (finished_) finished_();
      return;
    }
    for (const CommandEvent& event : events) handle(event);
    receive();
  }

  void handle(const CommandEvent& event) {
    switch (event.kind) {
      case CommandEvent::Kind::Stdout:
        relay_piece(out_, event, /*search=*/true);
        break;
      case CommandEvent::Kind::Stderr:
        relay_piece(err_, event, /*search=*/false);
        break;
      case CommandEvent::Kind::Error:
        relay_whole_line("server error: " + event.data);
        break;
      case CommandEvent::Kind::Terminated:
        relay_whole_line(server_exited_text(event.code));
        output_->exited.exchange(true);
        output_->announce();
        // An end before readiness is the launch's failure, not a stop.
        if (output_->ready.load()) on_server_stopped(app_, generation_);
        break;
    }
  }

  // Relays a piece as it comes: the tag at the line's start, the text, the line end at its end.
  void relay_piece(StreamRelay& stream, const CommandEvent& event, bool search) {
    std::string pending;
    if (!stream.line_open) {
      pending = kRelayTag;
      stream.line_open = true;
    }
    auto sink = [&](std::string_view text) {
      // The flag is set before the echo of the text that completes the marker, so that
      // whoever reads the echo finds it set.
      if (search && !stream.marker_told && stream.decoder.marker_found()) {
        stream.marker_told = true;
        output_->ready.exchange(true);
        output_->announce();
      }
      pending.append(text);
      if (pending.size() >= kKeptLineBytes) {
        (void)fw::write_all(stream.fd, pending);
        pending.clear();
      }
    };
    stream.decoder.feed(event.data, sink);
    if (event.continues) {
      if (!pending.empty()) (void)fw::write_all(stream.fd, pending);
      return;
    }
    std::string kept = stream.decoder.end_line(sink);
    pending.push_back('\n');
    // One write for a line that came in one piece, as most do, so that no other writer's
    // line lands inside it.
    (void)fw::write_all(stream.fd, pending);
    stream.line_open = false;
    stream.marker_told = false;
    push_output_line(*output_, std::move(kept));
  }

  // Ends a line that a stream left open: relayed and kept as far as it came.
  void end_line(StreamRelay& stream) {
    if (!stream.line_open) return;
    relay_piece(stream, CommandEvent{CommandEvent::Kind::Stdout, {}, {}, {}, false}, /*search=*/false);
  }

  void relay_whole_line(std::string text) {
    // A message never lands inside a line of the server's standard error.
    end_line(err_);
    std::string line;
    line.reserve(kRelayTag.size() + text.size() + 1);
    line.append(kRelayTag).append(text).push_back('\n');
    (void)fw::write_all(STDERR_FILENO, line);
    push_output_line(*output_, std::move(text));
  }

  fw::AppHandle app_;
  std::shared_ptr<fw::process::EventChannel> channel_;
  std::shared_ptr<ServerOutput> output_;
  std::uint64_t generation_;
  std::function<void()> finished_;
  StreamRelay out_{STDOUT_FILENO, kReadinessMarker};
  StreamRelay err_{STDERR_FILENO, {}};
};

}  // namespace

std::string server_exited_text(std::optional<int> code) {
  return "server exited: " + (code ? "Some(" + std::to_string(*code) + ")" : std::string("None"));
}

void watch_server_output(fw::AppHandle app, std::shared_ptr<fw::process::EventChannel> channel,
                         std::shared_ptr<ServerOutput> output, std::uint64_t generation,
                         std::function<void()> finished) {
  auto watch = std::make_shared<OutputWatch>(std::move(app), std::move(channel), std::move(output), generation,
                                             std::move(finished));
  watch->receive();
}

}  // namespace brivel
