// How fast a sidecar's output reaches its consumer: a child prints lines as fast as it can
// and this process receives them through the event channel, as the shell's output watcher
// does. Prints lines per second, CPU time per line in the receiving process (the facility's
// reading and waiting and the consumer together) and the receiving process's peak RSS.
//
//   bench_process            200,000 lines
//   bench_process --quick     20,000 lines
//   bench_process --emit N    (child mode) prints N lines on standard output
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/process/sidecar.hpp"

namespace {

int emit(long count) {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (long i = 0; i < count; ++i) {
    std::printf("[%08ld] GET /api/boards/42/cards?page=3 200 in 4ms - a typical server log line\n", i);
  }
  std::fflush(stdout);
  return 0;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int relay(long count) {
  fw::process::SpawnOptions options;
  options.program = "/proc/self/exe";
  options.args = {"--emit", std::to_string(count)};

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  auto spawned = fw::process::spawn_sidecar(options);
  if (!spawned) {
    std::fprintf(stderr, "spawn failed: %s\n", spawned.error().c_str());
    return 1;
  }
  auto& channel = *spawned->first;
  long lines = 0;
  std::size_t bytes = 0;
  bool terminated = false;
  while (auto event = channel.recv()) {
    if (event->kind == fw::process::CommandEvent::Kind::Stdout) {
      // A line may come in pieces; each piece but the last says that it continues.
      bytes += event->data.size();
      if (!event->continues) {
        ++lines;
        ++bytes;
      }
    } else if (event->kind == fw::process::CommandEvent::Kind::Terminated) {
      terminated = true;
    }
  }
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);

  if (lines != count || !terminated) {
    std::fprintf(stderr, "relay lost events: %ld of %ld lines, terminated=%d\n", lines, count, terminated);
    return 1;
  }
  double cpu = cpu_seconds(after) - cpu_seconds(before);
  std::printf("lines relayed:            %ld (%.1f MiB)\n", lines, static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::printf("wall time:                %.3f s\n", elapsed);
  std::printf("throughput:               %.0f lines/s\n", static_cast<double>(lines) / elapsed);
  std::printf("receiver CPU per line:    %.0f ns\n", cpu / static_cast<double>(lines) * 1e9);
  std::printf("receiver peak RSS:        %ld KiB\n", after.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 200000;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--emit" && i + 1 < argc) return emit(std::atol(argv[i + 1]));
    if (arg == "--quick") count = 20000;
  }
  return relay(count);
}
