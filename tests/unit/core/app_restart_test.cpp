// Restart: the application exits in order, then the same executable starts again with the
// same arguments. The test's own binary plays the application: its restarted copy notes its
// arguments in a file and ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace fw {
namespace {

constexpr const char* kReportVariable = "FW_RESTART_TEST_REPORT";

std::string own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void append(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::app) << text << '\n'; }

TEST(AppRestartDeathTest, ExitsInOrderThenStartsTheSameExecutableWithTheSameArguments) {
  const char* report = std::getenv(kReportVariable);
  if (report != nullptr) {
    // The restarted copy: say who we are and end, so the restart does not repeat.
    append(report, "restarted " + std::to_string(own_command_line().size()) + " " + own_command_line());
    std::fflush(nullptr);
    ::_exit(0);
  }
  const std::string file = (std::filesystem::temp_directory_path() / ("fw-restart-" + std::to_string(::getpid()))).string();
  std::filesystem::remove(file);
  const std::string original = own_command_line();

  EXPECT_EXIT(
      {
        ::setenv(kReportVariable, file.c_str(), 1);
        Builder builder;
        builder.setup([](AppHandle& app) {
          app.restart();
          return Status{};
        });
        Context context;
        auto app = builder.build(std::move(context), std::make_unique<headless::HeadlessBackend>());
        if (!app) ::_exit(3);
        (*app)->run([&](AppHandle&, RunEvent& event) {
          if (event.kind == RunEvent::Kind::Exit) append(file, "exit event");
        });
      },
      testing::ExitedWithCode(0), "");

  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "exit event");
  EXPECT_EQ(second, "restarted " + std::to_string(original.size()) + " " + original);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace fw
