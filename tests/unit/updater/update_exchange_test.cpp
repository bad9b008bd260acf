// The bounds of the exchange with the update server: stalls, redirects that leave https,
// sizes, and which certificates are trusted. Against a real HTTPS (and plain http) server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "framework/updater/http_client.hpp"
#include "framework/updater/updater.hpp"
#include "unit/updater/update_test_support.hpp"

namespace fw::updater {
namespace {

using namespace update_test;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kCheckPath = "/update/linux/x86_64/1.4.0";

class UpdateExchangeTest : public ::testing::Test {
 protected:
  UpdaterSettings settings() {
    auto parsed = parse_updater_settings(
        json{{"endpoints", {server_.origin() + "/update/{{target}}/{{arch}}/{{current_version}}"}},
             {"pubkey", key_.public_key()}});
    EXPECT_TRUE(parsed) << parsed.error();
    parsed->build.installer_kind = "deb";
    parsed->build.ca_pem = pki().ca_pem();
    parsed->current_version = *SemVer::parse("1.4.0");
    return std::move(*parsed);
  }
  Result<std::optional<UpdateRecord>> check(const UpdaterSettings& with) {
    auto updater = Updater::create(std::make_shared<const UpdaterSettings>(with));
    EXPECT_TRUE(updater) << updater.error();
    return updater->check();
  }
  Result<std::optional<UpdateRecord>> check() { return check(settings()); }

  // Offers a release whose package is `package`, downloaded from `url`.
  void offer(const std::string& url, const std::string& package) {
    server_.json_route(kCheckPath,
                       {{"version", "1.4.1"}, {"url", url}, {"signature", key_.sign(package, comment_for("1.4.1"))}});
  }
  fs::path file_with(const std::string& name, const std::string& body) {
    fs::path file = files_ / name;
    write_file(file, body);
    return file;
  }
  // Checks and downloads with `with`; the download's outcome.
  Result<std::vector<unsigned char>> check_and_download(const UpdaterSettings& with) {
    auto record = check(with);
    if (!record) return fail("check: " + record.error());
    if (!*record) return fail("check: nothing offered");
    return Updater::download(**record);
  }
  Result<std::vector<unsigned char>> check_and_download() { return check_and_download(settings()); }

  UpdateServer server_;
  SigningKey key_;
  TempDir files_;
};

// Waits for `call` on a thread of its own, failing the test (rather than hanging it) when it
// does not come back within a generous deadline.
template <class F>
auto within_deadline(F call) -> std::optional<decltype(call())> {
  auto running = std::async(std::launch::async, std::move(call));
  if (running.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the exchange did not end";
    // Left running: the server's end (when the test fixture goes) releases it.
    static std::vector<std::future<decltype(call())>> abandoned;
    abandoned.push_back(std::move(running));
    return std::nullopt;
  }
  return running.get();
}

// Short enough for a test, long enough that a loaded machine's pauses do not pass for a stall.
constexpr auto kTestStallLimit = 5s;

class StallLimit {
 public:
  explicit StallLimit(std::chrono::seconds limit) { test_seam::set_stall_limit(limit); }
  ~StallLimit() { test_seam::set_stall_limit(60s); }
};

TEST_F(UpdateExchangeTest, AServerThatStopsSendingEndsTheExchangeWithLibcurlsText) {
  StallLimit limit(kTestStallLimit);
  const std::string package = "the 1.4.1 package";
  struct Case {
    std::string name;
    bool stall_check;
  } cases[] = {{"check", true}, {"download", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stall_check) {
      server_.route(kCheckPath, {{"status", 200}, {"headers", {{"content-type", "application/json"}}}, {"stall", true}});
    } else {
      server_.route("/pkg/stalled", {{"status", 200}, {"headers", {{"content-length", "17"}}}, {"stall", true}});
      offer(server_.origin() + "/pkg/stalled", package);
    }
    auto outcome = within_deadline([&] { return check_and_download(); });
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    std::string expected_url = c.stall_check ? server_.origin() + kCheckPath : server_.origin() + "/pkg/stalled";
    EXPECT_EQ(outcome->error(), std::string(c.stall_check ? "check: " : "") + "error sending request for url (" +
                                    expected_url +
                                    "): Operation too slow. Less than 1 bytes/sec transferred the last 5 seconds");
  }
}

TEST_F(UpdateExchangeTest, ASlowDownloadThatKeepsMovingGoesOn) {
  StallLimit limit(kTestStallLimit);
  // A byte every 100 ms: never a whole stall limit without one, though the body takes more
  // than two limits in all.
  std::string package;
  while (package.size() < 120) package += "a package that trickles in; ";
  package.resize(120);
  server_.route("/pkg/slow", {{"status", 200}, {"body", package}, {"drip", 100}});
  offer(server_.origin() + "/pkg/slow", package);
  auto outcome = within_deadline([&] { return check_and_download(); });
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ(std::string((*outcome)->begin(), (*outcome)->end()), package);
}

TEST_F(UpdateExchangeTest, TheCheckFollowsRedirectsOnlyToHttps) {
  json manifest = {{"version", "1.4.1"}, {"url", server_.origin() + "/pkg/p"}, {"signature", "s"}};
  server_.json_route("/manifest.json", manifest);

  server_.redirect_route(kCheckPath, server_.plain_origin() + "/manifest.json");
  auto refused = check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error sending request for url (" + server_.origin() + kCheckPath +
                                 "): the server redirected to " + server_.plain_origin() +
                                 "/manifest.json, which is not https; only https redirects are followed");

  for (const std::string& location : {server_.origin() + "/manifest.json", std::string("/manifest.json")}) {
    SCOPED_TRACE(location);
    server_.redirect_route(kCheckPath, location);
    auto followed = check();
    ASSERT_TRUE(followed) << followed.error();
    ASSERT_TRUE(followed->has_value());
    EXPECT_EQ((*followed)->version, "1.4.1");
  }

  server_.redirect_route(kCheckPath, "https://[::1");
  auto unreadable = check();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("error sending request for url (" + server_.origin() + kCheckPath +
                                             "): the server redirected to `https://[::1`, which is not a URL: "))
      << unreadable.error();

  // Ten redirects are followed, not an eleventh.
  server_.redirect_route(kCheckPath, "/hop/1");
  for (int hop = 1; hop <= 10; ++hop) {
    server_.redirect_route("/hop/" + std::to_string(hop), "/hop/" + std::to_string(hop + 1));
  }
  server_.json_route("/hop/11", manifest);
  auto too_many = check();
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(),
            "error sending request for url (" + server_.origin() + kCheckPath + "): Maximum (10) redirects followed");
  server_.redirect_route("/hop/9", "/manifest.json");
  auto ten = check();
  EXPECT_TRUE(ten) << ten.error();
}

// Waits until the server has written `file` (it does so once a response's connection is
// closed), failing the test after a generous deadline; its content.
std::string wait_for_file(const fs::path& file) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(file) || fs::file_size(file) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << file << " was never written";
      return "";
    }
    std::this_thread::sleep_for(20ms);
  }
  return read_file(file);
}

TEST_F(UpdateExchangeTest, ARedirectsBodyIsNotReadHoweverLongItIs) {
  StallLimit limit(kTestStallLimit);
  const std::string package = "the 1.4.1 package";
  server_.file_route("/pkg/p.deb", file_with("p.deb", package));
  json manifest = {{"version", "1.4.1"},
                   {"url", server_.origin() + "/pkg/p.deb"},
                   {"signature", key_.sign(package, comment_for("1.4.1"))}};
  server_.json_route("/manifest.json", manifest);
  // A kept connection and a body that goes on while it is read (a quarter of a gigabyte at
  // most, so that a client that reads it all still ends).
  constexpr std::uint64_t kEndless = std::uint64_t{256} << 20;
  struct Case {
    std::string name;
    std::string path;      // the redirect, with its endless body
    std::string location;  // where it leads
  } cases[] = {{"check", kCheckPath, "/manifest.json"}, {"download", "/pkg/moved", "/pkg/p.deb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path sent_file = files_ / (c.name + "-sent");
    server_.route(c.path, {{"status", 302},
                           {"headers", {{"location", c.location}, {"connection", "keep-alive"}}},
                           {"endless", kEndless},
                           {"count_file", sent_file.string()}});
    if (c.name == "download") offer(server_.origin() + c.path, package);
    auto outcome = within_deadline([&] { return check_and_download(); });
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error();
    EXPECT_EQ(std::string((*outcome)->begin(), (*outcome)->end()), package);
    // What the server got out before the connection closed: socket buffers at most, far below
    // the body and below the package bound's share of it.
    std::uint64_t sent = std::stoull(wait_for_file(sent_file));
    EXPECT_LT(sent, std::uint64_t{16} << 20);
  }
}

// The descriptors of this process's TCP connections to 127.0.0.1:`port`, each with whether it
// is close-on-exec.
std::vector<std::pair<int, bool>> connections_to(int port) {
  std::vector<std::pair<int, bool>> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) != port) continue;
    found.emplace_back(fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return found;
}

TEST_F(UpdateExchangeTest, TheConnectionIsCloseOnExecWhileItIsOpen) {
  server_.file_route("/pkg/p.deb", file_with("p.deb", std::string(100000, 'p')));
  HttpRequest request;
  request.url = server_.origin() + "/pkg/p.deb";
  request.ca_pem = pki().ca_pem();
  std::optional<std::vector<std::pair<int, bool>>> seen;
  request.on_body = [&](std::span<const unsigned char>) {
    if (!seen) seen = connections_to(server_.port());
  };
  auto response = http_get(request);
  ASSERT_TRUE(response) << response.error();
  ASSERT_TRUE(seen);
  ASSERT_FALSE(seen->empty()) << "no connection to the server was open during the transfer";
  for (auto [fd, close_on_exec] : *seen) EXPECT_TRUE(close_on_exec) << "descriptor " << fd;
}

TEST_F(UpdateExchangeTest, ADownloadFromHttpsStaysOnHttps) {
  const std::string package = "the 1.4.1 package";
  server_.file_route("/pkg/p.deb", file_with("p.deb", package));
  struct Case {
    std::string name;
    std::string start;     // the URL the record names
    std::string location;  // where it redirects
    bool followed;
  } cases[] = {
      {"https to http", server_.origin() + "/pkg/moved", server_.plain_origin() + "/pkg/p.deb", false},
      {"https to https", server_.origin() + "/pkg/moved", server_.origin() + "/pkg/p.deb", true},
      {"http to http", server_.plain_origin() + "/pkg/moved", server_.plain_origin() + "/pkg/p.deb", true},
      {"http to https", server_.plain_origin() + "/pkg/moved", server_.origin() + "/pkg/p.deb", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.redirect_route("/pkg/moved", c.location);
    offer(c.start, package);
    auto bytes = check_and_download();
    if (c.followed) {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), "error sending request for url (" + c.start + "): the server redirected to " +
                                   c.location + ", which is not https; only https redirects are followed");
    }
  }
}

TEST_F(UpdateExchangeTest, AManifestIsBoundedToOneMebibyte) {
  std::string manifest = json{{"version", "1.4.1"}, {"url", server_.origin() + "/pkg/p"}, {"signature", "s"}}.dump();
  const std::string url = server_.origin() + kCheckPath;
  // Exactly the bound, sent without a length: read and parsed.
  server_.route(kCheckPath, {{"status", 200}, {"body", manifest}, {"pad", kMaxManifestBytes - manifest.size()}});
  auto at_bound = check();
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_TRUE(at_bound->has_value());

  // One byte more, without a length: stopped once it passes the bound.
  server_.route(kCheckPath, {{"status", 200}, {"body", manifest}, {"pad", kMaxManifestBytes - manifest.size() + 1}});
  auto grown = check();
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(),
            "error reading the response body from " + url + ": the response is larger than the 1048576 bytes allowed");

  // An announced 40 GiB is refused before any of it is read or reserved (the server sends none).
  server_.route(kCheckPath, {{"status", 200}, {"headers", {{"content-length", "42949672960"}}}, {"stall", true}});
  auto announced = within_deadline([&] { return check(); });
  ASSERT_TRUE(announced);
  ASSERT_FALSE(*announced);
  EXPECT_EQ(announced->error(), "error reading the response body from " + url +
                                    ": the response announces 42949672960 bytes, more than the 1048576 bytes allowed");
}

TEST_F(UpdateExchangeTest, APackageIsBoundedByTheBuildsLimit) {
  UpdaterSettings bounded = settings();
  bounded.build.max_package_bytes = 4096;
  struct Case {
    std::string name;
    size_t size;
    bool chunked;
    std::string error;  // empty: accepted
  } cases[] = {
      {"at the bound, announced", 4096, false, ""},
      {"at the bound, chunked", 4096, true, ""},
      {"over the bound, announced", 4097, false, "the response announces 4097 bytes, more than the 4096 bytes allowed"},
      {"over the bound, chunked", 100000, true, "the response is larger than the 4096 bytes allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string package(c.size, 'p');
    server_.route("/pkg/p.deb", {{"status", 200}, {"file", file_with("p.deb", package).string()}, {"chunked", c.chunked}});
    offer(server_.origin() + "/pkg/p.deb", package);
    auto bytes = check_and_download(bounded);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(bytes->size(), c.size);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), "error reading the response body from " + server_.origin() + "/pkg/p.deb: " + c.error);
    }
  }
}

TEST_F(UpdateExchangeTest, ALargeBodyWithoutALengthArrivesWhole) {
  // Many pieces joined into one buffer: every byte in its place.
  std::string package;
  package.reserve(3'000'000);
  for (size_t i = 0; package.size() < 3'000'000; ++i) package += std::to_string(i) + ",";
  server_.route("/pkg/big.deb", {{"status", 200}, {"file", file_with("big.deb", package).string()}, {"chunked", true}});
  offer(server_.origin() + "/pkg/big.deb", package);
  auto bytes = check_and_download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == package);
}

// A certificate directory in the form libcurl's CApath reads (hashed names), trusting `ca`.
fs::path trust_directory(const TempDir& where, const std::string& ca) {
  fs::path dir = where / "certs";
  fs::create_directories(dir);
  fs::copy_file(ca, dir / "trusted.pem", fs::copy_options::overwrite_existing);
  run("openssl rehash " + sh_quote(dir.string()));
  return dir;
}

// A CA of its own name that signed nothing the test servers send.
fs::path another_ca(const TempDir& where) {
  fs::path pem = where / "another-ca.pem";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
      sh_quote((where / "another-ca.key").string()) + " -out " + sh_quote(pem.string()) +
      " -days 2 -subj '/CN=Another Update Test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign");
  return pem;
}

class SystemStore {
 public:
  explicit SystemStore(const fs::path& dir) { test_seam::set_system_ca_dir(dir.string()); }
  ~SystemStore() { test_seam::set_system_ca_dir(""); }
};

TEST_F(UpdateExchangeTest, TheBuildsCaFileReplacesTheSystemStore) {
  server_.json_route(kCheckPath, {{"version", "1.4.1"}, {"url", server_.origin() + "/pkg/p"}, {"signature", "s"}});
  // The server's chain is trusted by the stand-in system store only.
  SystemStore system(trust_directory(files_, pki().ca_file()));

  UpdaterSettings with_system = settings();
  with_system.build.ca_pem.clear();
  auto trusted = check(with_system);
  ASSERT_TRUE(trusted) << trusted.error();  // the stand-in store is the one consulted

  UpdaterSettings with_file = settings();
  with_file.build.ca_pem = read_file(another_ca(files_));
  size_t asked = server_.requests().size();
  auto refused = check(with_file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("error sending request for url (" + server_.origin() + kCheckPath + "): "))
      << refused.error();
  EXPECT_EQ(server_.requests().size(), asked);
}

}  // namespace
}  // namespace fw::updater
