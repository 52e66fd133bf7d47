#include "launcher/LocalURLDetection.h"

#include <gtest/gtest.h>

using nerim::detectLocalURL;

namespace {

struct Case {
    const char *line;
    const char *expected; // nullptr: no address
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.line; }

class DetectLocalURL : public ::testing::TestWithParam<Case> {};

TEST_P(DetectLocalURL, MapsLineToAddress)
{
    const Case &c = GetParam();
    const auto url = detectLocalURL(QString::fromUtf8(c.line));
    if (!c.expected) {
        EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString().toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DetectLocalURL,
    ::testing::Values(
        // Written addresses, with trailing punctuation trimmed.
        Case{"  ➜  Local:   http://localhost:5173/", "http://localhost:5173/"},
        Case{"Server ready at http://localhost:3000.", "http://localhost:3000"},
        Case{"(see http://127.0.0.1:8000/docs)", "http://127.0.0.1:8000/docs"},
        Case{"Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ...", "http://127.0.0.1:41234/"},
        Case{"open [http://0.0.0.0:4000]", "http://0.0.0.0:4000"},
        Case{"Network: https://192.168.1.20:5173/?q=1", "https://192.168.1.20:5173/?q=1"},
        Case{"at http://172.16.0.5:9999/", "http://172.16.0.5:9999/"},
        Case{"at http://172.31.255.1:9999/", "http://172.31.255.1:9999/"},
        Case{"at http://10.0.0.2:3001/app", "http://10.0.0.2:3001/app"},
        Case{"at http://my-mac.local:8080/", "http://my-mac.local:8080/"},
        // QUrl lower-cases scheme and host; the IPv6 loopback host compares without brackets.
        Case{"Visit HTTP://LOCALHOST:3000/Path", "http://localhost:3000/Path"},
        Case{"listening at http://[::1]:8080/", "http://[::1]:8080/"},
        // Only IP addresses are judged by their numbers: names that merely begin
        // like a private or loopback address are public.
        Case{"at http://10.attacker.example:3001/app", nullptr},
        Case{"at http://192.168.1.20.example.com:5173/", nullptr},
        Case{"at http://127.0.0.1.example.net:8000/", nullptr},
        Case{"at http://172.16.0.5.nip.io:9999/", nullptr},
        Case{"Local: http://10.attacker.example:3000/", "http://localhost:3000"},
        Case{"at http://127.0.0.2:8000/", "http://127.0.0.2:8000/"},
        Case{"at http://[::ffff:192.168.0.9]:5000/", "http://[::ffff:192.168.0.9]:5000/"},
        Case{"at http://[2001:db8::1]:5000/", nullptr},
        Case{"at http://11.0.0.1:5000/", nullptr},
        Case{"at http://192.169.0.1:5000/", nullptr},
        // Public or out-of-range hosts fall back to the port patterns.
        Case{"at http://172.32.0.1:9999/", nullptr},
        Case{"docs: https://example.com/guide", nullptr},
        Case{"see https://example.com then http://localhost:3000", nullptr},
        Case{"see https://example.com, listening on port 3000", "http://localhost:3000"},
        // Announced ports.
        Case{"Listening on port 8080", "http://localhost:8080"},
        Case{"listening on port 443", nullptr},
        Case{"listening on port 80", "http://localhost:80"},
        Case{"LOCAL: 5173", "http://localhost:5173"},
        Case{"App running at: 4200", "http://localhost:4200"},
        Case{"server started on 0.0.0.0:8000", nullptr},
        Case{"using port 123456", "http://localhost:12345"},
        Case{"port 2999 is free", nullptr},
        Case{"available on http://foo:3000", "http://localhost:3000"},
        // Skip phrases win over any address.
        Case{"Error: listen EADDRINUSE: address already in use http://localhost:3000", nullptr},
        Case{"Port 3000 is ALREADY IN USE, trying http://localhost:3001", nullptr},
        Case{"[nodemon] app crashed - waiting for file changes before starting...", nullptr},
        // Servers that move to another port on their own name the taken one first.
        Case{"Port 5173 is in use, trying another one...", nullptr},
        Case{" ⚠ Port 3000 is in use, trying 3001 instead.", nullptr},
        Case{"Port 4321 is in use, trying another one at http://localhost:4321/", nullptr},
        Case{"Watching... Waiting for file changes on port 3000", nullptr},
        Case{"", nullptr}, Case{"compiled successfully", nullptr},
        // Lines are first screened cheaply; what those scans let through is
        // still every address the patterns find: one written without a digit,
        // phrases in any letter case without a colon, a port after tabs.
        Case{"open http://localhost/ now", "http://localhost/"},
        Case{"at https://devbox.local/app", "https://devbox.local/app"},
        Case{"LISTENING ON 3000", "http://localhost:3000"},
        Case{"server Running AT 4000", "http://localhost:4000"},
        Case{"Listening on\t\t8081", "http://localhost:8081"},
        Case{"compiling module 3000 of 4000", nullptr},
        Case{"build 2024: 3000 files", nullptr},
        // An address whose host is plainly a public name settles the written
        // address without the patterns; hosts in any other form still reach them.
        Case{"at http://example.com@127.0.0.1:3000/", "http://example.com@127.0.0.1:3000/"},
        Case{"at http://user@localhost:5173/", "http://user@localhost:5173/"},
        Case{"at http://DEVBOX.LOCAL:8080/", "http://devbox.local:8080/"},
        Case{"at http://127.1:3000/", "http://127.0.0.1:3000/"},
        Case{"at http://0x7f.0.0.1:3000/", "http://127.0.0.1:3000/"},
        Case{"at http://%6cocalhost:3000/", nullptr},
        Case{"at http://a@b@localhost:3000/", nullptr},
        Case{"at http://localhost.:3000/", nullptr},
        Case{"at http://localhost.", "http://localhost"},
        Case{"at http://2130706433:3000/", "http://127.0.0.1:3000/"},
        Case{"at https://cdn.example.org/x then Local: 5173", "http://localhost:5173"},
        Case{"at https://cdn.example.org:3000/x", nullptr},
        Case{"at https://user:pw@cdn.example.org:3000/x", nullptr},
        Case{"xhttps://localhost:3000", "https://localhost:3000"},
        Case{"http:// https://localhost:3000/", "https://localhost:3000/"}));

TEST(LocalURLDetection, PortTest)
{
    using nerim::localurl::isAcceptedPort;
    EXPECT_TRUE(isAcceptedPort(80));
    EXPECT_FALSE(isAcceptedPort(443));
    EXPECT_FALSE(isAcceptedPort(2999));
    EXPECT_TRUE(isAcceptedPort(3000));
    EXPECT_TRUE(isAcceptedPort(65535));
    EXPECT_FALSE(isAcceptedPort(65536));
    EXPECT_EQ(nerim::localurl::knownDevelopmentPorts().size(), 21);
}

TEST(LocalURLDetection, AddressForLogDropsCredentialsQueryAndFragment)
{
    using nerim::localurl::addressForLog;
    EXPECT_EQ(addressForLog(QUrl(QStringLiteral("http://127.0.0.1:8888/lab?token=0123abcd"))),
              QStringLiteral("http://127.0.0.1:8888/lab"));
    EXPECT_EQ(addressForLog(QUrl(QStringLiteral("https://me:pa55@localhost:3000/app/#access_token=xyz"))),
              QStringLiteral("https://localhost:3000/app/"));
    EXPECT_EQ(addressForLog(QUrl(QStringLiteral("http://[::1]:8080/"))), QStringLiteral("http://[::1]:8080/"));
}

TEST(LocalURLDetection, HostWithoutNameIsNotLocal)
{
    EXPECT_FALSE(nerim::localurl::isLocalHost(QUrl(QStringLiteral("file:///tmp/x"))));
    EXPECT_TRUE(nerim::localurl::isLocalHost(QUrl(QStringLiteral("http://[::1]:80/"))));
}

TEST(LocalURLDetection, IPv6FormsOfIPv4AddressesAreJudgedByTheirIPv4Number)
{
    using nerim::localurl::isLocalHost;
    const auto local = [](const char *url) { return isLocalHost(QUrl(QString::fromLatin1(url))); };
    EXPECT_TRUE(local("http://[::ffff:127.0.0.1]:3000/"));
    EXPECT_TRUE(local("http://[::ffff:10.1.2.3]:3000/"));
    EXPECT_FALSE(local("http://[::ffff:8.8.8.8]:3000/"));
    EXPECT_FALSE(local("http://[::ffff:172.32.0.1]:3000/"));
    EXPECT_TRUE(local("http://[::]:3000/"));
    EXPECT_TRUE(local("http://[::192.168.0.1]:3000/"));
    EXPECT_FALSE(local("http://[fe80::1]:3000/"));
    EXPECT_FALSE(local("http://[::2]:3000/"));
    // Names that only look like numbers are names.
    EXPECT_FALSE(local("http://127.0.0.1x:3000/"));
    EXPECT_FALSE(local("http://0.0.0.0.0:3000/"));
}

} // namespace
