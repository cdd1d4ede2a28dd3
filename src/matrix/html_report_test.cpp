// SPDX-License-Identifier: MIT
#include "matrix/html_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the page's two string helpers, each through a table of cases whose SCOPED_TRACE names the
// failing input. Both tests are skipped when HtmlReportAvailable answers false, since HtmlSafeJson
// then returns its input unchanged and HtmlRedacted answers false for everything.
TEST(HtmlSafeJson, NothingCanEndTheScriptElement) {
    if (!HtmlReportAvailable()) GTEST_SKIP() << "velk-matrix built without jsoncpp: no page";
    struct Case {
        const char* json;
        const char* safe;
    };
    const Case cases[] = {
        {R"(["</script><img src=x onerror=alert(1)>"])", R"(["\u003c/script\u003e\u003cimg src=x onerror=alert(1)\u003e"])"},
        {R"({"a&b":"<!-- -->"})", R"({"a\u0026b":"\u003c!-- --\u003e"})"},
        {R"(["\"quoted\" 'single' \\ \/"])", R"(["\"quoted\" 'single' \\ \/"])"},
        {"[]", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.safe, HtmlSafeJson(c.json));
    }
}

TEST(HtmlRedacted, GlobsOverTheWholePath) {
    if (!HtmlReportAvailable()) GTEST_SKIP() << "velk-matrix built without jsoncpp: no page";
    struct Case {
        std::vector<std::string> globs;
        const char* path;
        bool redacted;
    };
    // '*' also crosses '/', so *.key matches etc/ssl/site.key, while '?' takes exactly one
    // character: secret? matches secret1 but not secret12.
    const Case cases[] = {
        {{"*.key"}, "etc/ssl/site.key", true},
        {{"*.key"}, "site.key", true},
        {{"*.key"}, "etc/site.key.pub", false},
        {{"etc/ssl/*"}, "etc/ssl/private/a", true},
        {{"etc/ssl/*"}, "etc/ssh/a", false},
        {{"a.conf", "secret?"}, "secret1", true},
        {{"a.conf", "secret?"}, "secret12", false},
        {{}, "anything", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.redacted, HtmlRedacted(c.globs, c.path));
    }
}

}  // namespace
