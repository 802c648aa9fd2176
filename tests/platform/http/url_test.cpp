/*
 * Checks CrackUrl against a table of URLs it must accept and a list it must refuse. The accepted
 * rows pin its rules: the scheme comes back lowercased, the port is 0 when none is written, an
 * empty path becomes "/", a query stays in the path while a fragment is dropped, and the brackets
 * around an IPv6 host are stripped.
 */
#include <gtest/gtest.h>

#include "platform/http/Url.h"

using Lodestar::Http::CrackUrl;

TEST(CrackUrl, SplitsUrlsIntoTheirParts) {
    struct Case {
        const wchar_t* url;
        const wchar_t* scheme;
        const wchar_t* host;
        std::uint16_t port;
        const wchar_t* path;
    };
    const Case cases[] = {
        {L"https://www.example.test/collect", L"https", L"www.example.test", 0, L"/collect"},
        {L"HTTPS://host:8443/a/b?q=1#frag", L"https", L"host", 8443, L"/a/b?q=1"},
        {L"http://host", L"http", L"host", 0, L"/"},
        {L"http://host?x=1", L"http", L"host", 0, L"/?x=1"},
        {L"https://[::1]:9/p", L"https", L"::1", 9, L"/p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.url)));
        const auto parts = CrackUrl(c.url);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(parts->path, c.path);
    }
}

TEST(CrackUrl, RefusesWhatIsNotAnHttpUrl) {
    for (const wchar_t* url :
         {L"", L"collect", L"ftp://host/x", L"https://", L"https:///path", L"https://host:/x", L"https://host:0/x",
          L"https://host:65536/", L"https://host:8a/", L"https://u@host/", L"https://[::1/x", L"https://ho st/"}) {
        EXPECT_FALSE(CrackUrl(url).has_value()) << testing::PrintToString(std::wstring(url));
    }
}
