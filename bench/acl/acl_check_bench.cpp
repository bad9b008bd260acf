// Time per command check over the whole grant table, from the boot screen and from the
// server's pages (allowed and refused), with heap allocations per call.
// Usage: bench_acl [--quick]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_grants.hpp"

namespace {

// Counts every call to the global operator new below; run() reads it before and after its timed
// loop, so the difference divided by the number of checks gives the allocations per check. Relaxed
// ordering is enough because only the running total is read.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counting replacement of the global allocator. GCC cannot see that operator new below
// allocates with malloc, and would warn about the matching free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Counted before malloc runs, so a request that ends in bad_alloc still adds one.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, so operator new returns a non-null pointer for
  // it as the language requires, and it throws only when malloc itself returns null.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized delete forward to free, so memory from the malloc-based new never
// reaches the default deallocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using fw::acl::CallOrigin;

// One printed row: its label, the origin passed to every check, and the keys cycled through in
// order.
struct Scenario {
  const char* name;
  CallOrigin origin;
  std::vector<std::string> keys;
};

// Each allowed result's size is added here; the volatile store keeps the compiler from dropping
// checks whose results would otherwise go unused.
volatile std::size_t g_sink = 0;

// Checks every key 64 times between clock reads, so reading the clock costs little per check, and
// stops at the first read past the deadline. With an empty key list the loop spins until the
// deadline with calls at 0, and each per-call figure becomes a division by zero.
void run(const fw::acl::RuntimeAuthority& authority, const Scenario& scenario, std::chrono::milliseconds budget) {
  std::uint64_t calls = 0, allowed = 0;
  std::uint64_t allocations_before = g_allocations.load();
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + budget;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int round = 0; round < 64; ++round) {
      for (const std::string& key : scenario.keys) {
        // Both labels are "main", the only window that grant_in_main lets any grant match.
        auto result = authority.check(key, "main", "main", scenario.origin);
        if (result) {
          ++allowed;
          g_sink = g_sink + result->size();
        }
        ++calls;
      }
    }
  }
  auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // For example, 6,400 new allocations over 64,000 checks prints 0.10 allocs/call.
  double allocations = static_cast<double>(g_allocations.load() - allocations_before) / static_cast<double>(calls);
  std::printf("%-34s %8.1f ns/call  %5.2f allocs/call  %3zu keys  %10llu calls  %5.1f%% allowed\n", scenario.name,
              elapsed / static_cast<double>(calls), allocations, scenario.keys.size(),
              static_cast<unsigned long long>(calls), 100.0 * static_cast<double>(allowed) / static_cast<double>(calls));
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  auto budget = std::chrono::milliseconds(quick ? 50 : 500);

  fw::acl::RuntimeAuthority authority = brivel::config::build_runtime_authority();
  std::vector<std::string> all_keys, server_keys, server_refused;
  // Every key goes into all_keys. A key goes into server_keys if at least one of its grants has a
  // non-local page origin, and into server_refused otherwise.
  for (const auto& [key, grants] : authority.allowed_commands()) {
    all_keys.push_back(key);
    bool remote = false;
    for (const auto& grant : grants) remote = remote || !grant.page_origin.is_local();
    (remote ? server_keys : server_refused).push_back(key);
  }
  // Names absent from the grant table, checked from the boot screen.
  std::vector<std::string> unknown = {"plugin:window|set_title", "plugin:shell|open", "plugin:updater|check",
                                      "update-check", "plugin:path|resolve_dir"};

  // Unlike the localhost origin below, this one carries a path and a query string.
  const CallOrigin server = CallOrigin::remote("http://127.0.0.1:41234/editor/project?tab=1");
  const Scenario scenarios[] = {
      {"boot screen, all keys", CallOrigin::local(), all_keys},
      {"server 127.0.0.1, allowed keys", server, server_keys},
      {"server localhost, allowed keys", CallOrigin::remote("http://localhost:41234/"), server_keys},
      {"server 127.0.0.1, refused keys", server, server_refused},
      {"boot screen, keys without a row", CallOrigin::local(), unknown},
      {"foreign page, allowed-for-server", CallOrigin::remote("http://127.0.0.1:80@evil.com/"), server_keys},
  };
  std::printf("command check (%s mode)\n", quick ? "quick" : "full");
  // Scenarios run in order and each gets the whole budget, so six rows take about 3 s in full mode
  // and 0.3 s with --quick.
  for (const Scenario& scenario : scenarios) run(authority, scenario, budget);
  return 0;
}
