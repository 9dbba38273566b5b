// Who may ask: the Host and Origin checks, the login limiter and the modules' policy files.
#include "host/access/host_check.h"
#include "host/access/login_limiter.h"
#include "host/access/policy.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/files.h"

namespace qrix::host {
namespace {

// An Origin is this server's only when scheme, host and port are those the request was sent
// to: another service of the same machine is another site.
TEST(HostCheckTest, OriginMustBeTheRequestsOwnSchemeHostAndPort) {
  struct Row {
    const char* origin;  // null: no Origin header
    const char* scheme;
    const char* host;
    bool allowed;
  };
  const Row rows[] = {
      {nullptr, "http", "nas:5080", true},
      {"http://nas:5080", "http", "nas:5080", true},
      {"HTTP://NAS:5080", "http", "Nas:5080", true},
      {"http://nas", "http", "nas:5080", false},  // port 80: another service
      {"http://nas:80", "http", "nas", true},
      {"https://nas:443", "https", "nas", true},
      {"https://nas", "http", "nas:443", false},  // no TLS front said https
      {"http://other:5080", "http", "nas:5080", false},
      {"http://[::1]:5080", "http", "[::1]:5080", true},
      {"http://nas:5080/", "http", "nas:5080", false},
      {"http://nas:5080@evil", "http", "nas:5080", false},
      {"http://nas:99999", "http", "nas:99999", false},
      {"null", "http", "nas:5080", false},
  };
  for (const Row& row : rows) {
    const std::string origin = row.origin != nullptr ? row.origin : "";
    EXPECT_EQ(
        HostCheck::OriginAllowed(row.origin != nullptr ? &origin : nullptr, row.scheme, row.host),
        row.allowed)
        << (row.origin ? row.origin : "(none)") << " on " << row.scheme << "://" << row.host;
  }
}

// Through the TLS front the port is the front's: the name alone decides.
TEST(HostCheckTest, HostNamesOwnPortDirectlyAnyPortThroughTheFront) {
  const HostCheck check(5080, {"NAS.example"});
  struct Row {
    const char* host;
    bool direct;
    bool proxied;
  };
  const Row rows[] = {
      {"127.0.0.1:5080", true, true},    {"127.0.0.1", false, true},
      {"nas.example", true, true},       {"nas.example:5080", true, true},
      {"nas.example:8443", false, true}, {"evil.example:5080", false, false},
      {"nas.example:x", false, false},   {"", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(check.HostAllowed(row.host), row.direct) << row.host;
    EXPECT_EQ(check.HostAllowed(row.host, true), row.proxied) << row.host << " proxied";
  }
}

using Admission = LoginLimiter::Admission;
namespace fs = std::filesystem;

class LoginLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    fs::remove_all(kDir);
  }
  size_t Records() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(kDir), {}));
  }

  static constexpr const char* kDir = "/tmp/login_limiter_test";
};

TEST_F(LoginLimiterTest, RecordsStayUnderTheCapAndExpiredOnesGo) {
  LoginLimiter limiter(kDir, {.per_address = 1000, .max_records = 8});
  std::string error;
  ASSERT_TRUE(limiter.Prepare(&error)) << error;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(limiter.Admit("name-" + std::to_string(i), "192.0.2.1"), Admission::kAdmitted);
    EXPECT_LE(Records(), 8u) << i;
  }
  // Every record made to look last written a lockout (and a second) ago.
  for (const auto& entry : fs::directory_iterator(kDir)) {
    fs::last_write_time(entry, entry.last_write_time() - std::chrono::seconds(301));
  }
  ASSERT_EQ(limiter.Admit("fresh", "192.0.2.2"), Admission::kAdmitted);
  EXPECT_EQ(Records(), 2u) << "expired records are swept";
}

// Failures per account and address are driven over HTTP by the login tests; an attempt that
// the password check could not decide is given back, which only this level can see.
TEST_F(LoginLimiterTest, AWithdrawnAttemptCountsNothing) {
  LoginLimiter limiter(kDir, {.per_account = 1});
  std::string error;
  ASSERT_TRUE(limiter.Prepare(&error)) << error;
  ASSERT_EQ(limiter.Admit("a", "192.0.2.1"), Admission::kAdmitted);
  limiter.Withdraw("a", "192.0.2.1");
  EXPECT_EQ(limiter.Admit("a", "192.0.2.1"), Admission::kAdmitted);
  EXPECT_EQ(limiter.Admit("a", "192.0.2.1"), Admission::kLockedOut);
}

TEST(PolicyTest, PathReplacesTheLibrarySuffix) {
  EXPECT_EQ(PolicyPath("/b/module/libhaulport_setting.so"),
            "/b/module/libhaulport_setting.policy.json");
  EXPECT_EQ(PolicyPath("/b/odd.so.1"), "/b/odd.so.1.policy.json");
  EXPECT_EQ(PolicyPath("/b/plain"), "/b/plain.policy.json");
}

TEST(PolicyTest, ReadsTheOpenListAndRefusesOtherShapes) {
  struct Row {
    const char* content;  // null: no file
    bool ok;
    std::set<std::string> open;
  };
  const Row rows[] = {
      {nullptr, true, {}},
      {R"({"open_to_every_user": ["A.One", "A.Two"]})", true, {"A.One", "A.Two"}},
      {R"({})", true, {}},
      {R"({"open_to_every_user": "A.One"})", false, {}},
      {R"({"open_to_every_user": ["A.One", 3]})", false, {}},
      {R"({"open_to_every_user": [""]})", false, {}},
      {R"(["A.One"])", false, {}},
      {"{not json", false, {}},
  };
  const std::string module = "/tmp/policy_test/libm.so";
  for (const Row& row : rows) {
    qrix::test::Remove(PolicyPath(module));
    if (row.content != nullptr) {
      qrix::test::WriteText(PolicyPath(module), row.content);
    }
    std::set<std::string> open = {"stale"};
    std::string error;
    EXPECT_EQ(ReadPolicy(module, &open, &error), row.ok) << (row.content ? row.content : "-");
    if (row.ok) {
      EXPECT_EQ(open, row.open);
    } else {
      EXPECT_NE(error.find(PolicyPath(module)), std::string::npos) << error;
    }
  }
}

// Only a missing file means "administrators only". One that exists but cannot be read, or that
// another account could have written, stops the host rather than quietly deciding who may
// change what.
TEST(PolicyTest, RefusesFilesOnlyRootShouldWriteButOthersCould) {
  const std::string module = "/tmp/policy_test/guarded.so";
  const std::string path = PolicyPath(module);
  struct Row {
    const char* label;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* reason;  // null: accepted
  };
  const Row rows[] = {
      {"root's, read-only for others", 0, 0, 0644, nullptr},
      {"writable by root's group", 0, 0, 0664, nullptr},
      {"owned by another account", 2001, 0, 0644, "is not a file only root may write"},
      {"writable by everyone", 0, 0, 0646, "is not a file only root may write"},
      {"writable by another group", 0, 100, 0664, "is not a file only root may write"},
  };
  std::set<std::string> open;
  std::string error;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    qrix::test::WriteText(path, R"({"open_to_every_user": ["A.One"]})");
    ASSERT_EQ(::chown(path.c_str(), row.owner, row.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    EXPECT_EQ(ReadPolicy(module, &open, &error), row.reason == nullptr) << error;
    if (row.reason != nullptr) {
      EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
  }
  qrix::test::Remove(path);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // even root cannot read it as a file
  EXPECT_FALSE(ReadPolicy(module, &open, &error));
  qrix::test::Remove(path);
  ASSERT_EQ(::symlink("/tmp/policy_test/elsewhere.json", path.c_str()), 0);
  qrix::test::WriteText("/tmp/policy_test/elsewhere.json", "{}");
  EXPECT_FALSE(ReadPolicy(module, &open, &error)) << "a link is not followed";
}

}  // namespace
}  // namespace qrix::host
