// SPDX-License-Identifier: MIT
// The JSON and SARIF formats, written by jsoncpp where the build found it.
#include "lint/format.h"

#include <string>

// Prints findings as a JSON array or a SARIF log through jsoncpp, or answers false from stubs when
// the build has no such library. ValidUtf8 is compiled either way and repairs file names and
// messages before they enter a JSON string. Both printers build a whole Json::Value tree first and
// pass it to Write, so output starts only once the tree is complete. The SARIF path also turns the
// code table into rules and file names into URIs.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
        // Bytes 80 to C1 and F5 to FF can start nothing and leave the length at 0. The second byte
        // is narrowed for four leads: E0 from A0 and F0 from 90 shut out overlong forms, ED up to
        // 9F shuts out surrogates, and F4 up to 8F ends at U+10FFFF.
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool whole = length > 0 && i + length <= n;
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = k == 1 ? s[i + k] >= low && s[i + k] <= high : (s[i + k] & 0xC0) == 0x80;
        if (whole) {
            out.append(text, i, length);
            i += length;
        } else {
            // Skips a single byte, so a good character right after a broken one survives: E2 82 41
            // gives two U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

#ifdef VELK_LINT_HAVE_JSONCPP
#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

void Write(std::FILE* out, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, value);
    std::fprintf(out, "%s\n", text.c_str());
}

// SARIF's levels: error, warning, note.
const char* SarifLevel(Severity severity) {
    switch (severity) {
        case Severity::Error: return "error";
        case Severity::Warning: return "warning";
        default: return "note";
    }
}

// A file name as a relative URI reference: every byte outside the unreserved set and '/' is
// percent-encoded.
std::string UriOf(const std::string& name) {
    std::string uri;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            // Room for '%', two digits and the final zero; a space becomes "%20". The loop
            // variable is unsigned so that bytes from 80 up stay two digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri;
}

// The rules array: one entry per row of the code table, whose texts live as long as the program.
Json::Value SarifRules() {
    using S = Json::StaticString;
    Json::Value rules(Json::arrayValue);
    // Rules follow the table's order, so a rule's place in the array equals its row index, which
    // PrintSarifFormat writes as ruleIndex.
    for (std::size_t i = 0; i < FindingCodeCount; ++i) {
        Json::Value rule(Json::objectValue);
        rule[S("id")] = S(FindingCodes[i].code);
        rule[S("shortDescription")][S("text")] = S(FindingCodes[i].summary);
        rule[S("defaultConfiguration")][S("level")] = S(SarifLevel(FindingCodes[i].severity));
        rule[S("properties")][S("severity")] = S(SeverityName(FindingCodes[i].severity));
        rules.append(std::move(rule));
    }
    return rules;
}

}  // namespace

bool JsonFormatAvailable() { return true; }

bool PrintJsonFormat(std::FILE* out, const std::vector<Finding>& findings) {
    // Typed as an array from the start, so that no findings print as an empty array and not as
    // null.
    Json::Value list(Json::arrayValue);
    for (const Finding& f : findings) {
        Json::Value item(Json::objectValue);
        item["file"] = ValidUtf8(f.file);
        item["line"] = Json::UInt(f.line);
        item["column"] = Json::UInt(f.column);
        item["endColumn"] = Json::UInt(f.endColumn);
        item["severity"] = SeverityName(f.severity);
        item["code"] = f.code;
        item["message"] = ValidUtf8(f.message);
        list.append(std::move(item));
    }
    Write(out, list);
    return true;
}

bool PrintSarifFormat(std::FILE* out, const std::vector<Finding>& findings, const std::string& version,
                      const std::string& baseDirectory) {
    Json::Value driver(Json::objectValue);
    driver["name"] = "velk-lint";
    driver["version"] = version;
    // The same table in every log: built once, of static strings, so that a copy allocates only nodes.
    static const Json::Value rules = SarifRules();
    driver["rules"] = rules;

    Json::Value results(Json::arrayValue);
    for (const Finding& f : findings) {
        Json::Value result(Json::objectValue);
        result["ruleId"] = f.code;
        // The finding carries its code as text, so the row index is looked up again here.
        for (std::size_t i = 0; i < FindingCodeCount; ++i)
            if (std::strcmp(FindingCodes[i].code, f.code) == 0) result["ruleIndex"] = Json::UInt(i);
        result["level"] = SarifLevel(f.severity);
        result["message"]["text"] = ValidUtf8(f.message);
        Json::Value location(Json::objectValue);
        // A reference into `location`, so it must be filled before `location` is moved into the
        // result.
        Json::Value& physical = location["physicalLocation"];
        // Needs no ValidUtf8: UriOf encodes each non-ASCII byte, so the URI is plain ASCII.
        physical["artifactLocation"]["uri"] = UriOf(f.file);
        // Only relative names get the base; an absolute path stands alone.
        if (f.file.empty() || f.file[0] != '/') physical["artifactLocation"]["uriBaseId"] = "SRCROOT";
        physical["region"]["startLine"] = Json::UInt(f.line);
        // Character columns, to agree with the columnKind declared for the run; the JSON format
        // gives byte columns.
        physical["region"]["startColumn"] = Json::UInt(f.charColumn);
        physical["region"]["endColumn"] = Json::UInt(f.charEndColumn);
        result["locations"].append(std::move(location));
        results.append(std::move(result));
    }

    Json::Value run(Json::objectValue);
    run["tool"]["driver"] = std::move(driver);
    run["originalUriBaseIds"]["SRCROOT"]["uri"] = "file://" + UriOf(baseDirectory);
    run["columnKind"] = "unicodeCodePoints";
    run["results"] = std::move(results);
    Json::Value log(Json::objectValue);
    log["$schema"] = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/os/schemas/sarif-schema-2.1.0.json";
    log["version"] = "2.1.0";
    log["runs"].append(std::move(run));
    Write(out, log);
    return true;
}
#else
bool JsonFormatAvailable() { return false; }

// Writes nothing, so callers must look at the answer or ask JsonFormatAvailable first.
bool PrintJsonFormat(std::FILE*, const std::vector<Finding>&) { return false; }

bool PrintSarifFormat(std::FILE*, const std::vector<Finding>&, const std::string&, const std::string&) {
    return false;
}
#endif
