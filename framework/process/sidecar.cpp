#include "framework/process/sidecar.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/process/live_process.hpp"
#include "framework/base/executable.hpp"
#include "framework/base/os_error.hpp"
#include "framework/process/spawn_child.hpp"

namespace fw::process {

namespace {

// What the two readers and the waiter of one sidecar share.
struct Watch {
  explicit Watch(pid_t pid) : process(std::make_shared<detail::LiveProcess>(pid)) {}

  std::shared_ptr<EventChannel> channel = std::make_shared<EventChannel>(3);
  std::shared_ptr<detail::LiveProcess> process;
  std::mutex mutex;
  std::condition_variable readers_changed;
  int readers_done = 0;

  void reader_finished() {
    {
      std::lock_guard lock(mutex);
      ++readers_done;
    }
    readers_changed.notify_all();
  }
};

void read_lines(const std::shared_ptr<Watch>& watch, UniqueFd fd, CommandEvent::Kind kind) {
  const char* stream = kind == CommandEvent::Kind::Stdout ? "standard output" : "standard error";
  std::vector<char> buffer(64 * 1024);
  std::string partial;
  std::vector<CommandEvent> batch;
  auto line_event = [kind](std::string bytes) {
    return CommandEvent{kind, std::move(bytes), std::nullopt, std::nullopt};
  };
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      watch->channel->push(CommandEvent::error(std::string("failed to read the process's ") + stream + ": " + os_error_text(errno)));
      break;
    }
    if (n == 0) break;
    const char* begin = buffer.data();
    const char* end = begin + n;
    while (begin < end) {
      const char* newline = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
      if (newline == nullptr) {
        partial.append(begin, end);
        break;
      }
      if (partial.empty()) {
        batch.push_back(line_event(std::string(begin, newline)));
      } else {
        partial.append(begin, newline);
        batch.push_back(line_event(std::move(partial)));
        partial.clear();
      }
      begin = newline + 1;
    }
    watch->channel->push_all(batch);
  }
  if (!partial.empty()) watch->channel->push(line_event(std::move(partial)));
  fd.reset();
  watch->reader_finished();
  watch->channel->producer_done();
}

void wait_for_exit(const std::shared_ptr<Watch>& watch) {
  auto status = watch->process->wait_and_reap();
  {
    std::unique_lock lock(watch->mutex);
    watch->readers_changed.wait_for(lock, kDrainGrace, [&] { return watch->readers_done == 2; });
  }
  if (status) {
    watch->channel->push(CommandEvent::terminated(status->code, status->signal));
  } else {
    watch->channel->push(CommandEvent::error(status.error()));
    watch->channel->push(CommandEvent::terminated(std::nullopt, std::nullopt));
  }
  watch->channel->producer_done();
}

}  // namespace

fw::Result<std::filesystem::path> sidecar_path(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fw::fail("invalid executable name \"" + std::string(name) + "\"");
  }
  auto dir = fw::executable_dir();
  if (!dir) return fw::fail(dir.error());
  return *dir / std::string(name);
}

fw::Result<std::pair<std::shared_ptr<EventChannel>, ChildHandle>> spawn_sidecar(const SpawnOptions& options) {
  SpawnOptions piped = options;
  piped.stdin_mode = Stdio::Pipe;
  piped.stdout_mode = Stdio::Pipe;
  piped.stderr_mode = Stdio::Pipe;
  auto child = detail::spawn_child(piped);
  if (!child) return fw::fail(child.error());

  auto watch = std::make_shared<Watch>(child->pid);
  ChildHandle handle(watch->process, std::move(child->stdin_write));

  // Each role takes its descriptor only once its thread runs; a role whose thread cannot be
  // started is wound up here so that the channel still closes and nothing is left behind.
  UniqueFd out = std::move(child->stdout_read);
  UniqueFd err = std::move(child->stderr_read);
  std::string thread_error;
  auto start = [&](auto&& body) {
    if (!thread_error.empty()) return false;
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error& e) {
      thread_error = e.what();
      return false;
    }
  };
  bool out_started = start([watch, fd = std::move(out)]() mutable {
    read_lines(watch, std::move(fd), CommandEvent::Kind::Stdout);
  });
  bool err_started = start([watch, fd = std::move(err)]() mutable {
    read_lines(watch, std::move(fd), CommandEvent::Kind::Stderr);
  });
  bool waiter_started = start([watch] { wait_for_exit(watch); });
  if (thread_error.empty()) return std::pair{watch->channel, std::move(handle)};

  (void)handle.kill();
  if (!out_started) watch->channel->producer_done();
  if (!err_started) watch->channel->producer_done();
  if (!waiter_started) {
    (void)watch->process->wait_and_reap();
    watch->channel->producer_done();
  }
  return fw::fail("failed to start the threads that watch " + options.program.string() + ": " + thread_error);
}

}  // namespace fw::process
