#include "src/server/output_watcher.hpp"

#include <utility>

#include "src/diagnostics.hpp"
#include "src/server/server_supervisor.hpp"

namespace brivel {

std::string server_exited_text(std::optional<int> code) {
  return "server exited: " + (code ? "Some(" + std::to_string(*code) + ")" : std::string("None"));
}

void watch_server_output(fw::AppHandle app, std::shared_ptr<fw::process::EventChannel> channel,
                         std::shared_ptr<ServerOutput> output, std::uint64_t generation) {
  using Kind = fw::process::CommandEvent::Kind;
  while (std::optional<fw::process::CommandEvent> event = channel->recv()) {
    switch (event->kind) {
      case Kind::Stdout: {
        std::string text = decode_output_line(event->data);
        // Set before the echo, so whoever reads the echo finds the flag already set.
        if (text.find(kReadinessMarker) != std::string::npos) {
          output->ready.exchange(true);
          output->announce();
        }
        relay_line(true, text);
        push_output_line(*output, std::move(text));
        break;
      }
      case Kind::Stderr: {
        std::string text = decode_output_line(event->data);
        relay_line(false, text);
        push_output_line(*output, std::move(text));
        break;
      }
      case Kind::Error: {
        std::string text = "server error: " + event->data;
        relay_line(false, text);
        push_output_line(*output, std::move(text));
        break;
      }
      case Kind::Terminated: {
        std::string text = server_exited_text(event->code);
        relay_line(false, text);
        push_output_line(*output, std::move(text));
        output->exited.exchange(true);
        output->announce();
        // An end before readiness is the launch's failure, not a stop.
        if (output->ready.load()) on_server_stopped(app, generation);
        break;
      }
    }
  }
}

}  // namespace brivel
