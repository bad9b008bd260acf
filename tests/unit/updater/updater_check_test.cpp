// The check and the download against a real HTTPS update server on 127.0.0.1 with a test CA,
// and packages signed by the minisign tool.
#include <gtest/gtest.h>

#include "framework/updater/updater.hpp"
#include "unit/updater/update_test_support.hpp"

namespace fw::updater {
namespace {

using namespace update_test;
using nlohmann::json;

// The path that the default endpoint template fills to for current version 1.4.0. Every route the
// server needs for a check is registered under it.
const std::string kCheckPath = "/update/linux/x86_64/1.4.0";

class UpdaterCheckTest : public ::testing::Test {
 protected:
  // Goes through parse_updater_settings, so the https rule on endpoints applies. It then replaces
  // the build options: the test CA's PEM lets the client trust the local server, and packages are
  // capped at the default size. The version must parse as SemVer, because the result is
  // dereferenced.
  std::shared_ptr<const UpdaterSettings> settings(const std::string& installer_kind = "deb",
                                                  const std::string& version = "1.4.0",
                                                  std::vector<std::string> endpoints = {}) {
    // With no endpoints given, one template on server_ is used, which fills to kCheckPath.
    if (endpoints.empty()) endpoints = {server_.origin() + "/update/{{target}}/{{arch}}/{{current_version}}"};
    auto parsed = parse_updater_settings(json{{"endpoints", endpoints}, {"pubkey", key_.public_key()}});
    EXPECT_TRUE(parsed) << parsed.error();
    parsed->build = BuildOptions{installer_kind, pki().ca_pem(), "", kDefaultMaxPackageBytes};
    parsed->current_version = *SemVer::parse(version);
    return std::make_shared<const UpdaterSettings>(std::move(*parsed));
  }
  // A new Updater is created on each call, so every check uses exactly the settings passed in and
  // shares no state with earlier checks.
  Result<std::optional<UpdateRecord>> check(std::shared_ptr<const UpdaterSettings> with) {
    auto updater = Updater::create(std::move(with));
    EXPECT_TRUE(updater) << updater.error();
    return updater->check();
  }
  Result<std::optional<UpdateRecord>> check() { return check(settings()); }

  // Serves `body` as the package at /pkg/<name> and returns its URL.
  std::string serve_package(const std::string& name, const std::string& body) {
    // The file lives in the fixture's temporary directory, so it exists for as long as the test
    // does.
    fs::path file = files_ / name;
    write_file(file, body);
    server_.file_route("/pkg/" + name, file);
    return server_.origin() + "/pkg/" + name;
  }
  // The flat manifest form: a single url and signature, with no platforms object.
  json release(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version}, {"url", url}, {"signature", signature}};
  }

  UpdateServer server_;
  SigningKey key_;
  TempDir files_;
};

// A 204 answer means no update: the check succeeds with an empty optional. Exactly one request is
// made, a GET carrying a JSON accept header and the fixed user agent.
TEST_F(UpdaterCheckTest, SendsTheFilledPathWithAcceptAndUserAgent) {
  server_.status_route(kCheckPath, 204);
  auto result = check();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->has_value());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["url"], kCheckPath);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], kUserAgent);
}

TEST_F(UpdaterCheckTest, AVersionWithBuildMetadataIsEncodedInThePath) {
  // The "+" of the build metadata is percent-encoded as %2B in the path, while "-" and "." are
  // left as they are.
  server_.status_route("/update/linux/x86_64/1.4.0-rc.1%2Bb.7", 204);
  auto result = check(settings("deb", "1.4.0-rc.1+b.7"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server_.requests().at(0)["url"], "/update/linux/x86_64/1.4.0-rc.1%2Bb.7");
}

// 404, 500 and 301 all produce the same fetch error rather than an empty result. Only 204 counts
// as no release.
TEST_F(UpdaterCheckTest, StatusOutsideSuccessOrNoEndpointManifestIsNoRelease) {
  for (int status : {404, 500, 301}) {
    SCOPED_TRACE(status);
    server_.status_route(kCheckPath, status);
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not fetch a valid release JSON from the remote");
  }
}

// Each offer is compared with the current version 1.4.0. An equal or lower version, or a
// prerelease of 1.4.0, is not newer. Added build metadata (1.4.0+b1) and a version with a leading
// "v" whose remainder is newer do count as newer.
TEST_F(UpdaterCheckTest, NewerVersionDecision) {
  struct Case {
    std::string offered;
    bool newer;
  } cases[] = {{"1.4.0", false}, {"1.3.9", false}, {"v1.4.0", false}, {"1.4.0-rc.1", false},
               {"1.4.0+b1", true}, {"1.4.1", true},  {"v1.4.1", true},  {"2.0.0-alpha", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    // The URL is never fetched, because a check does not download. The URL and signature only have
    // to come back unchanged in the record.
    server_.json_route(kCheckPath, release(c.offered, "https://u.example/p.deb", "c2ln"));
    auto result = check();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->has_value(), c.newer);
    if (c.newer) {
      // The expected version is the offer with its single leading "v" removed.
      std::string plain = c.offered[0] == 'v' ? c.offered.substr(1) : c.offered;
      EXPECT_EQ((*result)->version, plain);
      EXPECT_EQ((*result)->download_url, "https://u.example/p.deb");
      EXPECT_EQ((*result)->signature, "c2ln");
    }
  }
}

// The key "linux-x86_64-<kind>" is looked up first, then "linux-x86_64". With an empty installer
// kind, only the plain key is tried. On failure the error lists the tried keys in that order. The
// signature field names the entry, which shows which one was chosen.
TEST_F(UpdaterCheckTest, PlatformKeys) {
  auto entry = [](const std::string& name) { return json{{"url", "https://u.example/" + name}, {"signature", name}}; };
  struct Case {
    std::string kind;
    json platforms;
    std::string chosen;  // empty: fails with the text
    std::string error;
  } cases[] = {
      {"deb", {{"linux-x86_64-deb", entry("deb")}, {"linux-x86_64", entry("plain")}}, "deb", ""},
      {"deb", {{"linux-x86_64", entry("plain")}, {"windows-x86_64", entry("win")}}, "plain", ""},
      {"", {{"linux-x86_64-deb", entry("deb")}, {"linux-x86_64", entry("plain")}}, "plain", ""},
      {"deb",
       {{"linux-x86_64-rpm", entry("rpm")}},
       "",
       "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"",
       {{"linux-x86_64-deb", entry("deb")}},
       "",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.platforms.dump());
    // The manifest has no top-level url or signature, so the platforms object alone supplies them.
    server_.json_route(kCheckPath, {{"version", "1.4.1"}, {"platforms", c.platforms}});
    auto result = check(settings(c.kind));
    if (c.chosen.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->signature, c.chosen);
    }
  }
}

// A manifest that lacks a required field, or that is not JSON, fails the check itself. The JSON
// library's parse error text is passed through, so it is matched by prefix.
TEST_F(UpdaterCheckTest, ManifestFailuresAreTheCheckError) {
  server_.json_route(kCheckPath, {{"version", "1.4.1"}, {"url", "https://u.example/p"}});
  EXPECT_EQ(check().error(), "the `signature` field was not set on the updater response");
  server_.json_route(kCheckPath, {{"version", "1.4.1"}, {"signature", "s"}});
  EXPECT_EQ(check().error(), "the `url` field was not set on the updater response");
  server_.route(kCheckPath, {{"status", 200}, {"body", "{not json"}});
  EXPECT_TRUE(check().error().starts_with("[json.exception.parse_error"));
}

// A 404 passes over to the next endpoint. A 204 stops at once. A manifest error is kept as the
// error of the whole check.
TEST_F(UpdaterCheckTest, EndpointsAreTriedInOrderAndTheLastErrorWins) {
  UpdateServer second;
  std::string template_path = "/update/{{target}}/{{arch}}/{{current_version}}";
  auto both = [&] { return settings("deb", "1.4.0", {server_.origin() + template_path, second.origin() + template_path}); };
  // The first answers 404 (passed over); the second gives the release.
  server_.status_route(kCheckPath, 404);
  second.json_route(kCheckPath, release("1.4.1", "https://u.example/p", "s"));
  auto result = check(both());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->has_value());
  // A bad manifest first, then a 404: the remembered error is the check's error.
  server_.route(kCheckPath, {{"status", 200}, {"body", "{\"version\":\"1.4.1\"}"}});
  second.status_route(kCheckPath, 404);
  // The second endpoint's 404 does not replace the manifest error remembered from the first.
  EXPECT_EQ(check(both()).error(), "the `url` field was not set on the updater response");
  // A 204 from the first ends the check without asking the second.
  server_.status_route(kCheckPath, 204);
  // The second server already answered in the earlier steps, so the test counts from here rather
  // than from zero.
  size_t asked = second.requests().size();
  ASSERT_TRUE(check(both()));
  EXPECT_EQ(second.requests().size(), asked);
}

// The impostor's certificate is made for another host name. The TLS check therefore fails before
// the manifest, whose 9.0.0 would otherwise count as newer, can be read.
TEST_F(UpdaterCheckTest, ACertificateForAnotherHostFails) {
  UpdateServer impostor("other");
  impostor.json_route(kCheckPath, release("9.0.0", "https://u.example/p", "s"));
  auto result = check(settings("deb", "1.4.0", {impostor.origin() + "/update/{{target}}/{{arch}}/{{current_version}}"}));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("error sending request for url (")) << result.error();
}

TEST_F(UpdaterCheckTest, AServerTheSystemStoreDoesNotTrustFails) {
  server_.json_route(kCheckPath, release("9.0.0", "https://u.example/p", "s"));
  auto parsed = *settings();
  // With the test CA removed, only the system store is left, and it does not trust the local
  // server.
  parsed.build.ca_pem.clear();
  auto result = check(std::make_shared<const UpdaterSettings>(parsed));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("error sending request for url (")) << result.error();
  // The handshake fails before any HTTP request reaches the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterCheckTest, DownloadsAndVerifiesThePackage) {
  const std::string package = "the 1.4.1 package";
  // The package is signed with a trusted comment for 1.4.1, the same version the manifest
  // announces, so the version binding holds.
  server_.json_route(kCheckPath, release("1.4.1", serve_package("p.deb", package), key_.sign(package, comment_for("1.4.1"))));
  auto record = check();
  ASSERT_TRUE(record && record->has_value());
  auto bytes = Updater::download(**record);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
  auto requests = server_.requests();
  // The first request is the check; the second is the package GET, which asks for octet-stream
  // instead of JSON.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["url"], "/pkg/p.deb");
  EXPECT_EQ(requests[1]["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[1]["headers"]["user-agent"], kUserAgent);
}

// Each case gets past the check and the download and fails in verification. The errors are matched
// by prefix.
TEST_F(UpdaterCheckTest, DownloadFailures) {
  const std::string package = "the 1.4.1 package";
  SigningKey stranger;
  struct Case {
    std::string name;
    std::string signature;
    std::string error;  // prefix
  } cases[] = {
      {"other bytes", key_.sign("other bytes", comment_for("1.4.1")), "signature verification failed"},
      {"another key", stranger.sign(package, comment_for("1.4.1")), "the signature was made with key "},
      {"version binding", key_.sign(package, comment_for("1.4.2")),
       "The update was signed for version 1.4.2 but the update endpoint announced version 1.4.1."},
      {"not base64", "%%%", "The signature %%% could not be decoded as base64."},
  };
  // The package route is registered once. Only the manifest's signature changes from case to case.
  std::string url = serve_package("p.deb", package);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.json_route(kCheckPath, release("1.4.1", url, c.signature));
    auto record = check();
    ASSERT_TRUE(record && record->has_value());
    auto bytes = Updater::download(**record);
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().starts_with(c.error)) << bytes.error();
  }
  // Passing cases: a legacy signature and a trusted comment without a version.
  for (const auto& signature : {key_.sign(package, comment_for("1.4.1"), true), key_.sign(package, "timestamp:1")}) {
    // A legacy signature, and a trusted comment with no version field, both verify when required
    // versions are not asked for.
    server_.json_route(kCheckPath, release("1.4.1", url, signature));
    auto record = check();
    ASSERT_TRUE(record && record->has_value());
    EXPECT_TRUE(Updater::download(**record));
  }
}

TEST_F(UpdaterCheckTest, ADownloadAnsweredWithAnErrorStatusSaysWhich) {
  server_.status_route("/pkg/missing.deb", 500);
  server_.json_route(kCheckPath, release("1.4.1", server_.origin() + "/pkg/missing.deb", "s"));
  auto record = check();
  ASSERT_TRUE(record && record->has_value());
  auto bytes = Updater::download(**record);
  ASSERT_FALSE(bytes);
  // A package answered with an error status fails before verification, and the status code and
  // reason phrase are put into the text.
  EXPECT_EQ(bytes.error(), "Download request failed with status: 500 Internal Server Error");
}

// Parsing rejects http, other schemes and text that is not a URL. Settings with no endpoints parse
// fine, but Updater::create refuses them.
TEST(UpdaterSettings, EndpointsMustBeHttps) {
  auto http = parse_updater_settings(json{{"endpoints", {"http://u.example/x"}}, {"pubkey", "k"}});
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(),
            "The updater endpoint `http://u.example/x` does not use the https scheme; only https endpoints are allowed.");
  EXPECT_FALSE(parse_updater_settings(json{{"endpoints", {"ftp://u.example/x"}}, {"pubkey", "k"}}));
  EXPECT_FALSE(parse_updater_settings(json{{"endpoints", {"not a url"}}, {"pubkey", "k"}}));
  auto none = parse_updater_settings(json{{"pubkey", "k"}});
  ASSERT_TRUE(none) << none.error();
  auto updater = Updater::create(std::make_shared<const UpdaterSettings>(*none));
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error(), "Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace fw::updater
