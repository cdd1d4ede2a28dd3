// SPDX-License-Identifier: MIT
// The JSON and SARIF formats, written by jsoncpp where the build found it.
#include "lint/format.h"

#ifdef VELK_LINT_HAVE_JSONCPP
#include <json/json.h>

#include <cstdio>
#include <string>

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
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri;
}

}  // namespace

bool JsonFormatAvailable() { return true; }

bool PrintJsonFormat(std::FILE* out, const std::vector<Finding>& findings) {
    Json::Value list(Json::arrayValue);
    for (const Finding& f : findings) {
        Json::Value item(Json::objectValue);
        item["file"] = f.file;
        item["line"] = Json::UInt(f.line);
        item["column"] = Json::UInt(f.column);
        item["endColumn"] = Json::UInt(f.endColumn);
        item["severity"] = SeverityName(f.severity);
        item["code"] = f.code;
        item["message"] = f.message;
        list.append(item);
    }
    Write(out, list);
    return true;
}

bool PrintSarifFormat(std::FILE* out, const std::vector<Finding>& findings, const std::string& version,
                      const std::string& baseDirectory) {
    Json::Value driver(Json::objectValue);
    driver["name"] = "velk-lint";
    driver["version"] = version;
    Json::Value rules(Json::arrayValue);
    for (std::size_t i = 0; i < FindingCodeCount; ++i) {
        Json::Value rule(Json::objectValue);
        rule["id"] = FindingCodes[i].code;
        rule["shortDescription"]["text"] = FindingCodes[i].summary;
        rule["defaultConfiguration"]["level"] = SarifLevel(FindingCodes[i].severity);
        rule["properties"]["severity"] = SeverityName(FindingCodes[i].severity);
        rules.append(rule);
    }
    driver["rules"] = rules;

    Json::Value results(Json::arrayValue);
    for (const Finding& f : findings) {
        Json::Value result(Json::objectValue);
        result["ruleId"] = f.code;
        for (std::size_t i = 0; i < FindingCodeCount; ++i)
            if (FindingCodes[i].code == std::string(f.code)) result["ruleIndex"] = Json::UInt(i);
        result["level"] = SarifLevel(f.severity);
        result["message"]["text"] = f.message;
        Json::Value location(Json::objectValue);
        Json::Value& physical = location["physicalLocation"];
        physical["artifactLocation"]["uri"] = UriOf(f.file);
        if (f.file.empty() || f.file[0] != '/') physical["artifactLocation"]["uriBaseId"] = "SRCROOT";
        physical["region"]["startLine"] = Json::UInt(f.line);
        physical["region"]["startColumn"] = Json::UInt(f.charColumn);
        physical["region"]["endColumn"] = Json::UInt(f.charEndColumn);
        result["locations"].append(location);
        results.append(result);
    }

    Json::Value run(Json::objectValue);
    run["tool"]["driver"] = driver;
    run["originalUriBaseIds"]["SRCROOT"]["uri"] = "file://" + UriOf(baseDirectory);
    run["columnKind"] = "unicodeCodePoints";
    run["results"] = results;
    Json::Value log(Json::objectValue);
    log["$schema"] = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/os/schemas/sarif-schema-2.1.0.json";
    log["version"] = "2.1.0";
    log["runs"].append(run);
    Write(out, log);
    return true;
}
#else
bool JsonFormatAvailable() { return false; }

bool PrintJsonFormat(std::FILE*, const std::vector<Finding>&) { return false; }

bool PrintSarifFormat(std::FILE*, const std::vector<Finding>&, const std::string&, const std::string&) {
    return false;
}
#endif
