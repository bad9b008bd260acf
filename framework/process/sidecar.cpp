#include "framework/process/sidecar.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "framework/base/executable.hpp"
#include "framework/base/fatal.hpp"
#include "framework/base/os_error.hpp"
#include "framework/process/io_runtime.hpp"
#include "framework/process/live_process.hpp"
#include "framework/process/spawn_child.hpp"

namespace fw::process {

namespace {

using Strand = asio::strand<asio::thread_pool::executor_type>;

// Runs a handler of the I/O runtime: nothing could handle an exception that left it there.
template <class F>
void guarded(F&& body) {
  fw::fatal_on_exception("watching a child process", std::forward<F>(body));
}

// Everything that watches one sidecar: its two output pipes, its pidfd and two timers, all
// used on one strand of the I/O runtime. Pending operations hold it; so does its pause
// timer while the channel is full, so that the channel itself never owns a descriptor.
class SidecarWatch : public std::enable_shared_from_this<SidecarWatch> {
 public:
  SidecarWatch(const Strand& strand, std::shared_ptr<detail::LiveProcess> process, UniqueFd out, UniqueFd err,
               UniqueFd pidfd)
      : process_(std::move(process)),
        out_(strand, std::move(out), CommandEvent::Kind::Stdout),
        err_(strand, std::move(err), CommandEvent::Kind::Stderr),
        pidfd_(strand, pidfd.release()),
        grace_(strand),
        resume_(strand),
        strand_(strand) {}

  SidecarWatch(const SidecarWatch&) = delete;
  SidecarWatch& operator=(const SidecarWatch&) = delete;

  ~SidecarWatch() {
    // Only when the runtime drops the watch at its shutdown: consumers must not wait forever.
    if (!finished_) channel_->producer_done();
  }

  std::shared_ptr<EventChannel> channel() const { return channel_; }

  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      std::weak_ptr<SidecarWatch> weak = self;
      self->on_room_ = [weak] {
        if (auto watch = weak.lock()) asio::post(watch->strand_, [watch] { guarded([&] { watch->resume(); }); });
      };
      self->read(self->out_);
      self->read(self->err_);
      self->pidfd_.async_wait(asio::posix::stream_descriptor::wait_read,
                              [self](const std::error_code& error) { guarded([&] { self->child_ended(error); }); });
    });
  }

 private:
  struct Stream {
    Stream(const Strand& strand, UniqueFd fd, CommandEvent::Kind kind)
        : pipe(strand, fd.release()), kind(kind), buffer(new char[kMaxPieceBytes]) {
      pipe.native_non_blocking(true);
    }

    asio::posix::stream_descriptor pipe;
    CommandEvent::Kind kind;
    std::unique_ptr<char[]> buffer;
    std::size_t begin = 0;  // bytes read but not yet handed on: [begin, end)
    std::size_t end = 0;
    bool open = true;        // not yet at end of file (or given up)
    bool paused = false;     // waiting for room in the channel
    bool line_open = false;  // the last piece handed on left its line open
    // Once the child has been reaped: how much of what was in the pipe then is still unread.
    std::optional<std::size_t> owed;

    const char* name() const { return kind == CommandEvent::Kind::Stdout ? "standard output" : "standard error"; }
  };

  // Waits until the pipe has bytes or has reached its end, then reads here, on the strand: so
  // every read is ordered with the snapshot of what the child left in the pipe when it ended.
  void read(Stream& stream) {
    stream.pipe.async_wait(asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this(), &stream](const std::error_code& error) {
                             guarded([&] { self->on_readable(stream, error); });
                           });
  }

  void on_readable(Stream& stream, const std::error_code& error) {
    if (finished_ || error == asio::error::operation_aborted) return;
    if (error) {
      end_stream(stream, std::string("failed to read the process's ") + stream.name() + ": " + os_error_text(error.value()));
      return;
    }
    ssize_t n;
    while ((n = ::read(stream.pipe.native_handle(), stream.buffer.get(), kMaxPieceBytes)) < 0 && errno == EINTR) {
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      read(stream);
      return;
    }
    if (n < 0) {
      end_stream(stream, std::string("failed to read the process's ") + stream.name() + ": " + os_error_text(errno));
      return;
    }
    if (n == 0) {
      end_stream(stream, {});
      return;
    }
    const auto got = static_cast<std::size_t>(n);
    stream.begin = 0;
    stream.end = got;
    if (stream.owed) *stream.owed -= std::min(*stream.owed, got);
    pump(stream);
  }

  // Hands on what has been read, a piece per line (or per part of a line), then reads on;
  // pauses when the channel is full.
  void pump(Stream& stream) {
    const char* data = stream.buffer.get();
    while (stream.begin < stream.end) {
      const char* from = data + stream.begin;
      auto* newline = static_cast<const char*>(std::memchr(from, '\n', stream.end - stream.begin));
      const char* to = newline != nullptr ? newline : data + stream.end;
      CommandEvent piece{stream.kind, std::string(from, to), {}, {}, newline == nullptr};
      if (!channel_->try_push(std::move(piece), on_room_)) {
        pause(stream);
        return;
      }
      stream.line_open = newline == nullptr;
      stream.begin = static_cast<std::size_t>(to - data) + (newline != nullptr ? 1 : 0);
    }
    start_grace_if_drained();
    read(stream);
  }

  void pause(Stream& stream) {
    stream.paused = true;
    // The pending wait keeps the watch alive until the channel has room again.
    resume_.expires_at(asio::steady_timer::time_point::max());
    resume_.async_wait([self = shared_from_this()](const std::error_code&) {});
  }

  void resume() {
    if (finished_) return;
    resume_.cancel();
    for (Stream* stream : {&out_, &err_}) {
      if (!stream->paused) continue;
      stream->paused = false;
      pump(*stream);
    }
  }

  void end_stream(Stream& stream, const std::string& error) {
    close(stream, *channel_);
    if (!error.empty()) channel_->push_now(CommandEvent::error(error));
    if (!process_reaped_) return;
    if (!out_.open && !err_.open) {
      finish();
    } else {
      start_grace_if_drained();
    }
  }

  void close(Stream& stream, EventChannel& channel) {
    if (stream.open) {
      stream.open = false;
      std::error_code ignored;
      stream.pipe.close(ignored);
      stream.buffer.reset();
      stream.begin = stream.end = 0;
    }
    if (stream.line_open) {
      stream.line_open = false;
      channel.push_now(CommandEvent{stream.kind, {}, {}, {}, false});
    }
  }

  void child_ended(const std::error_code& error) {
    if (finished_ || error == asio::error::operation_aborted) return;
    if (error) {
      // Not seen in practice; without a wait the end cannot be learned, so say so and let
      // the pipes' end of file close the channel.
      status_ = fw::fail("failed to wait for process " + std::to_string(process_->pid()) + ": " +
                         os_error_text(error.value()));
    } else {
      status_ = process_->wait_and_reap();
    }
    process_reaped_ = true;
    std::error_code ignored;
    pidfd_.close(ignored);
    for (Stream* stream : {&out_, &err_}) {
      int unread = 0;
      if (stream->open && ::ioctl(stream->pipe.native_handle(), FIONREAD, &unread) == 0) {
        stream->owed = static_cast<std::size_t>(std::max(unread, 0));
      } else {
        stream->owed = 0;
      }
    }
    if (!out_.open && !err_.open) {
      finish();
    } else {
      start_grace_if_drained();
    }
  }

  // Whether a stream has handed on everything the child had written when it was reaped.
  static bool drained(const Stream& stream) {
    return !stream.open || (stream.owed == 0u && stream.begin == stream.end && !stream.paused);
  }

  void start_grace_if_drained() {
    if (!process_reaped_ || grace_started_ || finished_ || !drained(out_) || !drained(err_)) return;
    grace_started_ = true;
    grace_.expires_after(kDrainGrace);
    grace_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) guarded([&] { self->finish(); });
    });
  }

  // Closes the pipes and frees what read them, then hands on the end and closes the channel;
  // the channel is no longer referenced from here once the consumer may see it closed.
  void finish() {
    if (finished_) return;
    finished_ = true;
    std::shared_ptr<EventChannel> channel = std::move(channel_);
    grace_.cancel();
    resume_.cancel();
    close(out_, *channel);
    close(err_, *channel);
    if (status_ && *status_) {
      channel->push_now(CommandEvent::terminated((*status_)->code, (*status_)->signal));
    } else {
      if (status_) channel->push_now(CommandEvent::error(status_->error()));
      channel->push_now(CommandEvent::terminated(std::nullopt, std::nullopt));
    }
    channel->producer_done();
  }

  std::shared_ptr<EventChannel> channel_ = std::make_shared<EventChannel>(1);
  std::shared_ptr<detail::LiveProcess> process_;
  Stream out_;
  Stream err_;
  asio::posix::stream_descriptor pidfd_;
  asio::steady_timer grace_;
  asio::steady_timer resume_;
  Strand strand_;
  std::function<void()> on_room_;
  std::optional<fw::Result<ExitStatus>> status_;
  bool process_reaped_ = false;
  bool grace_started_ = false;
  bool finished_ = false;
};

fw::Result<UniqueFd> open_pidfd(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return fw::fail(os_error_text(errno));
  return UniqueFd(fd);
}

// For a child that cannot be watched: it must not run on unseen, nor stay a zombie.
void end_unwatched(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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

  const std::string watch_failed = "failed to watch " + options.program.string() + ": ";
  auto pidfd = open_pidfd(child->pid);
  if (!pidfd) {
    end_unwatched(child->pid);
    return fw::fail(watch_failed + pidfd.error());
  }
  auto process = std::make_shared<detail::LiveProcess>(child->pid);
  std::shared_ptr<SidecarWatch> watch;
  try {
    watch = std::make_shared<SidecarWatch>(asio::make_strand(detail::io_runtime().executor()), process,
                                           std::move(child->stdout_read), std::move(child->stderr_read),
                                           std::move(*pidfd));
  } catch (const std::exception& e) {
    end_unwatched(child->pid);
    return fw::fail(watch_failed + e.what());
  }
  ChildHandle handle(process, std::move(child->stdin_write));
  auto channel = watch->channel();
  watch->start();
  return std::pair{std::move(channel), std::move(handle)};
}

}  // namespace fw::process
