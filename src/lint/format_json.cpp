// SPDX-License-Identifier: MIT
// The JSON format, written by jsoncpp where the build found it.
#include "lint/format.h"

#ifdef VELK_LINT_HAVE_JSONCPP
#include <json/json.h>

#include <memory>
#include <sstream>

bool JsonFormatAvailable() { return true; }

bool PrintJsonFormat(std::FILE* out, const std::vector<Finding>& findings) {
    Json::Value list(Json::arrayValue);
    for (const Finding& f : findings) {
        Json::Value item(Json::objectValue);
        item["file"] = f.file;
        item["line"] = Json::UInt(f.line);
        item["severity"] = SeverityName(f.severity);
        item["code"] = f.code;
        item["message"] = f.message;
        list.append(item);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, list);
    std::fprintf(out, "%s\n", text.c_str());
    return true;
}
#else
bool JsonFormatAvailable() { return false; }

bool PrintJsonFormat(std::FILE*, const std::vector<Finding>&) { return false; }
#endif
