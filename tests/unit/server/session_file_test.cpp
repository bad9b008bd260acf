/*
 * Tests write_session_file and remove_session_files. The writer puts a compact JSON with the
 * origin first and then the secret into session.json. It goes through a session.json.tmp sibling,
 * creates missing directories and leaves the file readable by the user only. A failure is reported
 * with an error naming the temporary path. Each rewrite replaces the content in one step, so a
 * concurrent reader sees the old file or the new one. The remover deletes session.json and
 * session.key and leaves other files.
 */
#include "src/server/session_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using server_test::read_file;
using server_test::write_file;
namespace fs = std::filesystem;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Returns only the permission bits, or 0 when stat fails, so a missing file fails the comparison
// instead of the test crashing.
mode_t permissions_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The 111 bytes are 42 fixed characters, 5 port digits and 64 key digits.
TEST(SessionFile, CompactContentOf111BytesWithAFiveDigitPort) {
  fs::path dir = server_test::make_temp_dir("session");
  ASSERT_TRUE(write_session_file(dir, 41730, kKey));
  std::string text = read_file(dir / "session.json");
  EXPECT_EQ(text, "{\"origin\":\"http://127.0.0.1:41730\",\"secret\":\"" + kKey + "\"}");
  EXPECT_EQ(text.size(), 111u);
  // ordered_json keeps the written key order, so the first key shows what the writer put first.
  auto parsed = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(parsed.begin().key(), "origin");
  EXPECT_FALSE(fs::exists(dir / "session.json.tmp"));
}

TEST(SessionFile, ReadableByTheUserOnly) {
  fs::path dir = server_test::make_temp_dir("session");
  // A temporary file left with wide permissions by an earlier run is narrowed, too.
  write_file(dir / "session.json.tmp", "old");
  ASSERT_EQ(::chmod((dir / "session.json.tmp").c_str(), 0644), 0);
  ASSERT_TRUE(write_session_file(dir, 8080, kKey));
  EXPECT_EQ(permissions_of(dir / "session.json"), 0600u);
}

TEST(SessionFile, DirectoryCreatedWhenMissing) {
  // Two directory levels below the temporary directory do not exist yet.
  fs::path dir = server_test::make_temp_dir("session") / "a" / "b";
  ASSERT_TRUE(write_session_file(dir, 41731, kKey));
  EXPECT_TRUE(fs::exists(dir / "session.json"));
}

TEST(SessionFile, AnErrorIsReported) {
  fs::path dir = server_test::make_temp_dir("session");
  // A directory in the temporary file's place makes the write fail.
  fs::create_directory(dir / "session.json.tmp");
  auto written = write_session_file(dir, 41731, kKey);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("session.json.tmp"), std::string::npos) << written.error();
}

// The latch lets the writes begin only once the reader thread is running. A missing or empty file
// would also differ from both texts, so it counts as a mixture too.
TEST(SessionFile, AReaderSeesTheOldOrTheNewContentNeverAMixture) {
  fs::path dir = server_test::make_temp_dir("session");
  const std::string other_key(64, 'f');
  ASSERT_TRUE(write_session_file(dir, 41730, kKey));
  const std::string old_text = session_file_json(41730, kKey);
  const std::string new_text = session_file_json(50001, other_key);
  std::atomic<bool> done{false};
  std::atomic<int> mixtures{0};
  std::latch started(1);
  std::thread reader([&] {
    started.count_down();
    while (!done.load()) {
      std::string seen = read_file(dir / "session.json");
      if (seen != old_text && seen != new_text) mixtures.fetch_add(1);
    }
  });
  started.wait();
  // Odd iterations write the old content and even ones the new, 300 writes in all.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(write_session_file(dir, i % 2 ? 41730 : 50001, i % 2 ? kKey : other_key));
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixtures.load(), 0);
}

TEST(RemoveSessionFiles, RemovesBothAndToleratesMissingOnes) {
  fs::path dir = server_test::make_temp_dir("session");
  remove_session_files(dir);  // neither exists
  // A directory that does not exist is tolerated as well.
  remove_session_files(dir / "missing-directory");
  write_file(dir / "session.json", "{}");
  write_file(dir / "session.key", "k");
  write_file(dir / "other", "kept");
  remove_session_files(dir);
  EXPECT_FALSE(fs::exists(dir / "session.json"));
  EXPECT_FALSE(fs::exists(dir / "session.key"));
  EXPECT_TRUE(fs::exists(dir / "other"));
}

}  // namespace
}  // namespace brivel
