#include "host/access/host_check.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qrix::host
