// The WinHTTP client against an HTTPS server outside the test program
// (ctest starts it through tests/windows/tls-server.sh) whose self-made
// certificate no store trusts. Wine trusts only the host's own authorities
// and ignores ones added to its stores, so the accepting side of the check
// is left to a real Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include "hosts/windows/winhttp_client.h"

namespace quillmar {
namespace {

std::string tls_port() {
    char value[16] = {};
    DWORD length = GetEnvironmentVariableA("QUILLMAR_TEST_TLS_PORT", value, sizeof value);
    return length > 0 && length < sizeof value ? value : "";
}

TEST(WinHttpTls, RefusesACertificateNoStoreTrusts) {
    if (tls_port().empty()) GTEST_SKIP() << "run by ctest inside tests/windows/tls-server.sh";
    WinHttpClient client;
    int heads = 0;
    std::string body;
    Status got = client.get(
        {"https://127.0.0.1:" + tls_port() + "/f", {}, {}},
        [&](const HttpResponseHead&) {
            ++heads;
            return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        });
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().empty());
    EXPECT_EQ(heads, 0);
    EXPECT_TRUE(body.empty());
}

}  // namespace
}  // namespace quillmar
