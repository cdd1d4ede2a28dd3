// SPDX-License-Identifier: MIT
// JSON-RPC dispatch, the life cycle of the protocol, and the translation of the workspace's
// answers into the protocol's shapes.
#include "lsp/server.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <unistd.h>

#include "lint/format.h"
#include "lsp/protocol.h"

#ifndef VELK_LSP_VERSION
// Stands in when the build defines no version; clients get it as serverInfo.version in the answer
// to initialize.
#define VELK_LSP_VERSION "0"
#endif

namespace {

// Both names are advertised by initialize and compared again in workspace/executeCommand, so one
// constant serves both places and they cannot drift apart.
constexpr const char* PreviewCommand = "velk.preview";
constexpr const char* SelectionCommand = "velk.setSelection";

// Answers -1 for a character that is no hex digit, which lets UriToPath test both digits before it
// combines them; 'F' becomes 'f' and gives 15. The cast to unsigned char matters because tolower
// is undefined for negative values.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

Json::Value PositionJson(const TextPosition& p) {
    Json::Value v;
    v["line"] = p.line;
    v["character"] = p.character;
    return v;
}

Json::Value RangeJson(const TextRange& r) {
    Json::Value v;
    v["start"] = PositionJson(r.start);
    v["end"] = PositionJson(r.end);
    return v;
}

// Throws on a missing, negative or fractional number. Dispatch turns the exception into
// ErrorInvalidParams for a request, and drops the notification if it came from one.
TextPosition PositionOf(const Json::Value& v) {
    if (!v.isObject() || !v["line"].isUInt() || !v["character"].isUInt())
        throw std::invalid_argument("a position needs a line and a character");
    return {v["line"].asUInt(), v["character"].asUInt()};
}

// Does not check that the start comes before the end; didChange puts the two offsets in order
// itself.
TextRange RangeOf(const Json::Value& v) {
    if (!v.isObject()) throw std::invalid_argument("a range is an object");
    return {PositionOf(v["start"]), PositionOf(v["end"])};
}

// LSP's SymbolKind numbers.
int SymbolKindNumber(SymbolKind kind) {
    // The numbers are fixed by the protocol, so a new enumerator shows up as a Variable until it
    // is given a case here.
    switch (kind) {
        case SymbolKind::Switch: return 17;   // Boolean
        case SymbolKind::Config: return 5;    // Class
        case SymbolKind::Macro: return 14;    // Constant
        case SymbolKind::FileTag: return 1;   // File
        default: return 13;                   // Variable
    }
}

// LSP's CompletionItemKind numbers.
int CompletionKindNumber(CompletionKind kind) {
    switch (kind) {
        case CompletionKind::Keyword: return 14;
        case CompletionKind::Switch: return 6;   // Variable
        case CompletionKind::Config: return 7;   // Class
        case CompletionKind::Macro: return 21;   // Constant
        case CompletionKind::FileTag: return 17; // File
    }
    // Reached only for a value outside the cases above; 1 is the protocol's Text.
    return 1;
}

// The prefix keeps the string "1" and the number 1 apart: they give "s1" and "n1". HandleBatch
// stores cancelled ids under these keys and Dispatch looks them up with the same function.
std::string IdKey(const Json::Value& id) { return id.isString() ? "s" + id.asString() : "n" + JsonText(id); }

// Used for members that must be present: an absent one reads as null and throws as well, with
// `what` naming it in the message the client sees.
std::string Text(const Json::Value& v, const char* what) {
    if (!v.isString()) throw std::invalid_argument(std::string(what) + " must be a string");
    return v.asString();
}

// Whether `size` bytes at `text` are well-formed UTF-8.
bool IsUtf8(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xE2 >> 4 is 14, so three bytes. A stray
        // continuation byte such as 0x80 matches no pattern and gives 0, which the next line
        // refuses.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is tested before the inner loop reads the continuation bytes, so a sequence
        // cut off at the end is refused without reading past `size`.
        if (n == 0 || i + n > size) return false;
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3
        // A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
        std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Indexed by sequence length, the smallest code point that needs that many bytes. It
        // refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. The surrogates and values
        // past 0x10FFFF are refused on the next line.
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

bool IsUtf8(const std::string& text) { return IsUtf8(text.data(), text.size()); }

// Packs three bytes into 24 bits and writes them as four digits of six bits, with '=' for the
// digits that have no input byte behind them. The single byte "M" (0x4D) gives the indexes 19 and
// 16, hence "TQ==".
std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// A string as jsoncpp writes it, made valid UTF-8 first as every message is. Plain ASCII, the
// common case, is copied; anything else is left to jsoncpp, so the bytes cannot differ.
void AppendJsonString(std::string& out, const std::string& text) {
    bool plain = true;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Quotes, backslashes, control characters, DEL and all bytes from 0x80 up take the slow
        // path, so the copy below never has to escape anything.
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += JsonText(Json::Value(ValidUtf8(text)));
}

// The character goes before the line because jsoncpp writes members sorted by name; this has to
// stay the same text that PositionJson would give.
void AppendPosition(std::string& out, const TextPosition& p) {
    out += "{\"character\":";
    out += std::to_string(p.character);
    out += ",\"line\":";
    out += std::to_string(p.line);
    out += '}';
}

}  // namespace

namespace {

// A read-only walk, so that the send wrapper copies a message only when a string in it needs
// repair. The length comes from the two pointers because a JSON string may hold a NUL.
bool AllUtf8(const Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return IsUtf8(begin, static_cast<std::size_t>(end - begin));
    }
    if (value.isArray() || value.isObject())
        for (const Json::Value& member : value)
            if (!AllUtf8(member)) return false;
    return true;
}

}  // namespace

// Repairs strings in place, at any depth, and leaves valid ones alone. The send wrapper hands it a
// copy, since the message it was given is const.
void MakeValidUtf8(Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        // Copied out first: the two pointers look into the value's own storage, which the
        // assignment below replaces.
        std::string text(begin, end);
        if (!IsUtf8(text)) value = ValidUtf8(text);
    } else if (value.isArray() || value.isObject()) {
        for (Json::Value& member : value) MakeValidUtf8(member);
    }
}

std::string UriToPath(const std::string& uri) {
    if (uri.compare(0, 7, "file://") != 0) return uri;
    std::string rest = uri.substr(7);
    // "file://host/path": a host other than localhost is kept in the name.
    if (!rest.empty() && rest[0] != '/') {
        std::size_t slash = rest.find('/');
        std::string host = rest.substr(0, slash);
        if (host != "localhost") return uri;
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Decodes an escape only when both digits are there and valid, so "a%20b" becomes "a b",
        // while "%zz" or a trailing "%2" stays as written. The extra step of two below skips the
        // digits; the loop skips the percent sign.
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            char c = static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            if (c == 0) return uri;  // no file name holds a NUL
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// The way back from UriToPath. A name that is not an absolute path is returned as it is, matching
// the URIs that UriToPath left unchanged.
std::string PathToUri(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        // Works byte by byte, so a character of several bytes becomes several escapes, and a blank
        // gives "%20". Slashes stay bare to keep the path's structure.
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// Messages built as values go through the wrapper below; sendBody_ takes finished text, whose
// strings AppendJsonString has already made valid. sendBody may be empty, in which case PublishAll
// goes through send_ too.
LspServer::LspServer(std::function<void(const Json::Value&)> send, std::function<void(const std::string&)> sendBody)
    : sendBody_(std::move(sendBody)), send_([send = std::move(send)](const Json::Value& message) {
          // A script's bytes need not be UTF-8; what goes on the wire is, so that every client reads it.
          if (AllUtf8(message)) {
              send(message);
              return;
          }
          Json::Value valid = message;
          MakeValidUtf8(valid);
          send(valid);
      }) {}

// Besides converting, remembers the client's own spelling of the URI. Clients escape differently,
// and UriOf must answer with the spelling the client knows the document by; the latest one wins.
std::string LspServer::PathOf(const std::string& uri) {
    std::string path = UriToPath(uri);
    uris_[path] = uri;
    return path;
}

// Falls back to building a URI for files the client has never named.
std::string LspServer::UriOf(const std::string& path) const {
    auto it = uris_.find(path);
    return it != uris_.end() ? it->second : PathToUri(path);
}

// Groups the edits under each file's URI. With no edit at all the value stays null rather than an
// empty object, and the callers test for that with isNull.
Json::Value LspServer::ChangesJson(const std::map<std::string, std::vector<TextEdit>>& edits) const {
    Json::Value changes;
    for (const auto& [path, list] : edits)
        for (const TextEdit& e : list) {
            Json::Value v;
            v["range"] = RangeJson(e.range);
            v["newText"] = e.text;
            changes[UriOf(path)].append(v);
        }
    return changes;
}

// Callers pass a null id when the message's own id could not be read or is not usable, as JSON-RPC
// asks.
void LspServer::Error(const Json::Value& id, int code, const std::string& text) {
    Json::Value m;
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["error"]["code"] = code;
    m["error"]["message"] = text;
    send_(m);
}

// A null result is still written as a member, since a JSON-RPC response must carry either a result
// or an error.
void LspServer::Respond(const Json::Value& id, const Json::Value& result) {
    Json::Value m;
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["result"] = result;
    send_(m);
}

// The body was never read, so there is no id to answer to.
void LspServer::HandleBadHeader(const std::string& error) { Error(Json::Value(), ErrorParse, error); }

// The end of the input counts as an exit: HandleBatch handles nothing further and publishes
// nothing.
void LspServer::HandleEnd() { exited_ = true; }

// Works in two passes. The first parses everything and collects the cancellations, so that a
// cancel standing later in the batch still reaches an earlier request: with request 7 followed by
// a cancel of 7, the request is answered as cancelled without being run. The second handles the
// messages in order, and the changes they make are diagnosed together at the end.
void LspServer::HandleBatch(const std::vector<std::string>& bodies) {
    std::vector<Json::Value> messages(bodies.size());
    std::vector<bool> parsed(bodies.size(), false);
    std::set<std::string> cancelled;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        std::string error;
        if (!ParseJson(bodies[i], messages[i], error)) {
            continue;
        }
        parsed[i] = true;
        const Json::Value& m = messages[i];
        // The shape tests come first because jsoncpp throws when a value that is neither an object
        // nor null is indexed by name, and nothing here would catch it.
        if (m.isObject() && m["method"].isString() && m["method"].asString() == "$/cancelRequest" &&
            m["params"].isObject() && (m["params"]["id"].isString() || m["params"]["id"].isIntegral()))
            cancelled.insert(IdKey(m["params"]["id"]));
    }
    for (std::size_t i = 0; i < bodies.size() && !exited_; ++i) {
        if (!parsed[i]) {
            // Parsed again just for the complaint: the first pass kept only a flag, and the error
            // is sent from here so that answers follow the order of the messages.
            std::string error;
            Json::Value unused;
            ParseJson(bodies[i], unused, error);
            Error(Json::Value(), ErrorParse, "parse error: " + error);
            continue;
        }
        Dispatch(messages[i], cancelled);
    }
    // Diagnoses once for the whole batch, unless a request among the messages has already made
    // Flush do so.
    if (!exited_) Flush();
}

// Checks the envelope first, then tells notifications from requests by whether an id is present.
// These early checks stand outside the try block, so each value's type has to be tested before it
// is indexed or converted.
void LspServer::Dispatch(const Json::Value& message, const std::set<std::string>& cancelled) {
    if (!message.isObject()) {
        Error(Json::Value(), ErrorInvalidRequest, "a message is a JSON object");
        return;
    }
    const Json::Value& id = message["id"];
    // Kept apart from the value because an absent id also reads as null: an explicit null id makes
    // a request that gets an answer, no id at all makes a notification.
    bool hasId = message.isMember("id");
    if (hasId && !id.isString() && !id.isIntegral() && !id.isNull()) {
        Error(Json::Value(), ErrorInvalidRequest, "an id is a number or a string");
        return;
    }
    if (!message["jsonrpc"].isString() || message["jsonrpc"].asString() != "2.0") {
        Error(hasId ? id : Json::Value(), ErrorInvalidRequest, "not JSON-RPC 2.0");
        return;
    }
    if (!message.isMember("method")) return;  // a response to nothing the server asked: ignored
    if (!message["method"].isString()) {
        Error(hasId ? id : Json::Value(), ErrorInvalidRequest, "the method is a string");
        return;
    }
    std::string method = message["method"].asString();
    const Json::Value& params = message["params"];
    if (!params.isNull() && !params.isObject() && !params.isArray()) {
        // Even a malformed notification gets no answer, so the error goes out only when there is
        // an id.
        if (hasId) Error(id, ErrorInvalidRequest, "params are an object or an array");
        return;
    }
    if (!hasId) {
        // Tested before the life cycle below, so exit works before initialize and after shutdown
        // alike.
        if (method == "exit") {
            exited_ = true;
            return;
        }
        if (!initialized_ || shutdown_) return;  // notifications before initialize are dropped
        try {
            Notification(method, params);
        } catch (const std::exception&) {
            // A notification has no answer; a malformed one changes nothing.
        }
        return;
    }
    // Comes before Flush, so a cancelled request does not set off a diagnosis. The set covers the
    // current batch only.
    if (cancelled.count(IdKey(id))) {
        Error(id, ErrorRequestCancelled, "request cancelled");
        return;
    }
    if (method != "initialize" && !initialized_) {
        Error(id, ErrorServerNotInitialized, "the server is not initialized");
        return;
    }
    if (shutdown_) {
        Error(id, ErrorInvalidRequest, "the server is shut down");
        return;
    }
    // Zero means success. Request reports a refusal by setting the code and the text, and
    // malformed parameters by throwing; both end in the single answer below.
    int code = 0;
    std::string text;
    Json::Value result;
    try {
        Flush();  // the request reads the diagnostics of the changes before it
        result = Request(method, params, code, text);
    } catch (const Json::Exception& e) {
        // jsoncpp throws this when a value has the wrong type, for instance when params is an
        // array and is indexed by name. The handler must stand before the one for std::exception,
        // its base class, or such mistakes would be reported as internal errors.
        code = ErrorInvalidParams, text = std::string("invalid params: ") + e.what();
    } catch (const std::invalid_argument& e) {
        code = ErrorInvalidParams, text = std::string("invalid params: ") + e.what();
    } catch (const std::exception& e) {
        code = ErrorInternal, text = std::string("internal error: ") + e.what();
    }
    if (code) Error(id, code, text);
    else Respond(id, result);
}

// Accepts the settings bare or under a "velk" member. It starts from the current settings, so a
// member that is absent keeps its value; a null or any other non-object changes nothing.
void LspServer::TakeSettings(const Json::Value& given) {
    if (!given.isObject()) return;
    const Json::Value& velk = given.isMember("velk") ? given["velk"] : given;
    if (!velk.isObject()) return;
    WorkspaceSettings s = workspace_.Settings();
    if (velk.isMember("selection")) {
        // Cleared as soon as the member is present, so an empty list, or a value that is neither a
        // list nor a string, leaves no selection.
        s.selection.clear();
        const Json::Value& list = velk["selection"];
        if (list.isArray()) {
            for (const Json::Value& name : list)
                if (name.isString() && !name.asString().empty()) s.selection.push_back(name.asString());
        } else if (list.isString()) {
            // A string is split at blanks, as a shell would pass the words.
            std::string word;
            // The added blank closes the last word: "A  B" gives "A" and "B", and the run of
            // blanks between them adds no empty name.
            for (char c : list.asString() + " ") {
                if (c == ' ' || c == '\t') {
                    if (!word.empty()) s.selection.push_back(word);
                    word.clear();
                } else {
                    word += c;
                }
            }
        }
    }
    // Any string other than "inherit" turns inheritance off; a value that is not a string leaves
    // it as it was.
    if (velk["env"].isString()) s.inheritEnvironment = velk["env"].asString() == "inherit";
    workspace_.SetSettings(s);
}

void PublishText(std::string& body, const std::string& uri, const std::vector<EditorDiagnostic>& list) {
    // The members in jsoncpp's order (sorted by name), as the tree it would build writes them.
    body.clear();
    // An estimate that avoids regrowth, not a limit: ten diagnostics and a URI of 40 bytes reserve
    // 64 + 40 + 1600 = 1704 bytes.
    body.reserve(64 + uri.size() + list.size() * 160);
    body += "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"diagnostics\":[";
    bool first = true;
    for (const EditorDiagnostic& d : list) {
        body += first ? "{" : ",{";
        first = false;
        // An empty code also decides the source further down: without a code the diagnostic is
        // shown as "velk", with one as "velk-lint".
        if (!d.code.empty()) {
            body += "\"code\":";
            AppendJsonString(body, d.code);
            body += ',';
        }
        body += "\"message\":";
        AppendJsonString(body, d.message);
        body += ",\"range\":{\"end\":";
        AppendPosition(body, d.range.end);
        body += ",\"start\":";
        AppendPosition(body, d.range.start);
        body += "},\"severity\":";
        // The enumerator's value goes out as it is, so renumbering the level would change the
        // severity clients see.
        body += std::to_string(static_cast<int>(d.level));
        body += d.code.empty() ? ",\"source\":\"velk\"" : ",\"source\":\"velk-lint\"";
        // 1 is the protocol's Unnecessary tag, which clients usually show as faded text.
        if (d.unnecessary) body += ",\"tags\":[1]";
        body += '}';
    }
    body += "],\"uri\":";
    AppendJsonString(body, uri);
    body += "}}";
}

// Sends the lists that differ from what was last published, and in any case those whose path is in
// `always`. A path never published before counts as different, even with an empty list.
void LspServer::PublishAll(std::map<std::string, std::vector<EditorDiagnostic>> diagnostics,
                           const std::set<std::string>& always) {
    for (auto& [path, list] : diagnostics) {
        // A client keeps what it was sent last: the same list again for a document it did not
        // change would only cost the wire. The one it changed hears back, as it waits to.
        auto last = published_.find(path);
        bool same = last != published_.end() && last->second == list;
        if (same && !always.count(path)) continue;
        // The text has to be made before the list is moved into published_ on the next line.
        PublishText(body_, UriOf(path), list);
        if (!same) published_[path] = std::move(list);  // the list is not read after this
        // The fast way out: the text is sent without building a JSON tree. The buffer is
        // overwritten for the next path, so a sink that keeps the text needs its own copy.
        if (sendBody_) {
            sendBody_(body_);
            continue;
        }
        // A sink of values alone (the fuzz entry's) gets the same text as a value: it parses, as
        // the text is the server's own.
        Json::Value m;
        std::string error;
        if (ParseJson(body_, m, error)) send_(m);
    }
}

// Diagnoses the documents changed since the last call. Dispatch calls it before each request and
// HandleBatch at the end, so several changes to one document in a row cost one diagnosis.
void LspServer::Flush() {
    if (dirty_.empty()) return;
    std::set<std::string> paths = std::move(dirty_);
    // A moved-from set is valid but its contents are unspecified, so it is emptied explicitly.
    dirty_.clear();
    std::map<std::string, std::vector<EditorDiagnostic>> all;
    std::set<std::string> done;
    for (const std::string& path : paths) {
        if (!workspace_.IsOpen(path)) continue;
        // One document's diagnosis can give lists for several paths; where two documents give a
        // list for the same path, the later one stands.
        for (auto& [p, list] : workspace_.Diagnose(path)) all[p] = std::move(list);
    }
    // The changed paths are passed as `always`, so a client hears back about its edit even when
    // the diagnostics did not change.
    PublishAll(std::move(all), paths);
}

// Changes to documents are only recorded here and marked in dirty_; the diagnosis waits for Flush.
// Unknown methods fall through without effect, as a notification has no answer.
void LspServer::Notification(const std::string& method, const Json::Value& params) {
    if (method == "initialized" || method == "$/cancelRequest" || method == "$/setTrace") return;
    if (method == "textDocument/didOpen") {
        const Json::Value& doc = params["textDocument"];
        std::string path = PathOf(Text(doc["uri"], "uri"));
        workspace_.Open(path, Text(doc["text"], "text"));
        dirty_.insert(path);
    } else if (method == "textDocument/didChange") {
        std::string path = PathOf(Text(params["textDocument"]["uri"], "uri"));
        if (!workspace_.IsOpen(path)) return;
        const Json::Value& changes = params["contentChanges"];
        if (!changes.isArray()) return;
        // Edits a copy, so that a malformed range that throws halfway leaves the open document as
        // it was.
        std::string text = workspace_.DocumentText(path);
        for (const Json::Value& change : changes) {
            if (!change.isObject() || !change["text"].isString()) continue;
            // A change without a range replaces the whole text, which is the kind initialize asks
            // for; ranges are applied as well if a client sends them.
            if (!change.isMember("range")) {
                text = change["text"].asString();
                continue;
            }
            TextRange r = RangeOf(change["range"]);
            // Offsets are taken in the text as the earlier changes left it, so the order of the
            // list matters. In "abc", replacing characters 1 to 2 with "XY" gives "aXYc".
            std::size_t from = Workspace::Offset(text, r.start), to = Workspace::Offset(text, r.end);
            // A reversed range would make the unsigned length below wrap around.
            if (to < from) std::swap(from, to);
            text.replace(from, to - from, change["text"].asString());
        }
        workspace_.Open(path, std::move(text));
        dirty_.insert(path);
    } else if (method == "textDocument/didSave") {
        std::string path = PathOf(Text(params["textDocument"]["uri"], "uri"));
        if (params["text"].isString() && workspace_.IsOpen(path)) workspace_.Open(path, params["text"].asString());
        // Marked even when the text is the same, so a save is always followed by a fresh diagnosis
        // of the open document.
        if (workspace_.IsOpen(path)) dirty_.insert(path);
    } else if (method == "textDocument/didClose") {
        std::string path = PathOf(Text(params["textDocument"]["uri"], "uri"));
        workspace_.Close(path);
        dirty_.erase(path);
        // Its own diagnostics go with it, as clients expect of a closed file that no open one reaches.
        std::map<std::string, std::vector<EditorDiagnostic>> none;
        // Indexing creates an empty list for the path, and publishing that clears the client's
        // display. If the last list sent was already empty, PublishAll sends nothing.
        none[path];
        PublishAll(none);
    } else if (method == "workspace/didChangeConfiguration") {
        TakeSettings(params["settings"]);
        // Settings can affect any document, so all are diagnosed at once rather than only those in
        // dirty_.
        PublishAll(workspace_.DiagnoseAll());
    }
}

// Each branch returns its own result. One left null is a valid answer meaning there is nothing to
// show; a refusal sets code and text instead.
Json::Value LspServer::Request(const std::string& method, const Json::Value& params, int& code, std::string& text) {
    Json::Value result;
    // Called only by the branches that need a document, since it throws when the URI is missing.
    auto docPath = [&]() { return PathOf(Text(params["textDocument"]["uri"], "textDocument.uri")); };
    if (method == "initialize") {
        if (initialized_) {
            code = ErrorInvalidRequest, text = "initialize was already received";
            return result;
        }
        initialized_ = true;
        std::string root;
        // rootUri wins over rootPath, and the first workspace folder is used only when neither
        // gave a root.
        if (params["rootUri"].isString()) root = UriToPath(params["rootUri"].asString());
        else if (params["rootPath"].isString()) root = params["rootPath"].asString();
        if (params["workspaceFolders"].isArray() && !params["workspaceFolders"].empty() &&
            params["workspaceFolders"][0]["uri"].isString() && root.empty())
            root = UriToPath(params["workspaceFolders"][0]["uri"].asString());
        // Changes the directory of the whole process, so relative file names resolve against the
        // root from here on. The workspace learns of the root only if that succeeded.
        if (!root.empty() && root[0] == '/' && chdir(root.c_str()) == 0) workspace_.SetRoot(root);
        TakeSettings(params["initializationOptions"]);
        Json::Value& caps = result["capabilities"];
        caps["textDocumentSync"]["openClose"] = true;
        caps["textDocumentSync"]["change"] = 1;  // the whole text
        caps["textDocumentSync"]["save"]["includeText"] = true;
        caps["hoverProvider"] = true;
        caps["definitionProvider"] = true;
        caps["referencesProvider"] = true;
        caps["documentSymbolProvider"] = true;
        caps["workspaceSymbolProvider"] = true;
        caps["renameProvider"]["prepareProvider"] = true;
        caps["completionProvider"]["triggerCharacters"].append("#");
        caps["completionProvider"]["triggerCharacters"].append("%");
        caps["codeActionProvider"]["codeActionKinds"].append("quickfix");
        caps["executeCommandProvider"]["commands"].append(PreviewCommand);
        caps["executeCommandProvider"]["commands"].append(SelectionCommand);
        result["serverInfo"]["name"] = "velk-lsp";
        result["serverInfo"]["version"] = VELK_LSP_VERSION;
        return result;
    }
    if (method == "shutdown") {
        // Only sets a flag: Dispatch then refuses further requests and drops notifications until
        // exit arrives.
        shutdown_ = true;
        return result;
    }
    if (method == "textDocument/hover") {
        std::string hover = workspace_.Hover(docPath(), PositionOf(params["position"]));
        if (hover.empty()) return result;
        result["contents"]["kind"] = "markdown";
        result["contents"]["value"] = hover;
        return result;
    }
    if (method == "textDocument/definition" || method == "textDocument/references") {
        // For references, the declaration is included unless the client explicitly says false.
        std::vector<TextLocation> found =
            method == "textDocument/definition"
                ? workspace_.Definition(docPath(), PositionOf(params["position"]))
                : workspace_.References(docPath(), PositionOf(params["position"]),
                                        params["context"]["includeDeclaration"].isBool()
                                            ? params["context"]["includeDeclaration"].asBool()
                                            : true);
        // Made an array up front, so that finding nothing answers [] and not null.
        result = Json::Value(Json::arrayValue);
        for (const TextLocation& l : found) {
            Json::Value v;
            v["uri"] = UriOf(l.path);
            v["range"] = RangeJson(l.range);
            result.append(v);
        }
        return result;
    }
    if (method == "textDocument/documentSymbol" || method == "workspace/symbol") {
        std::vector<EditorSymbol> found = method == "workspace/symbol"
                                              ? workspace_.WorkspaceSymbols(params["query"].isString()
                                                                                ? params["query"].asString()
                                                                                : std::string())
                                              : workspace_.DocumentSymbols(docPath());
        result = Json::Value(Json::arrayValue);
        for (const EditorSymbol& s : found) {
            Json::Value v;
            v["name"] = s.name;
            v["kind"] = SymbolKindNumber(s.kind);
            v["containerName"] = s.detail;
            v["location"]["uri"] = UriOf(s.location.path);
            v["location"]["range"] = RangeJson(s.location.range);
            result.append(v);
        }
        return result;
    }
    if (method == "textDocument/prepareRename") {
        TextRange range;
        std::string name;
        // A null result tells the client that nothing at this position can be renamed.
        if (!workspace_.RenameRange(docPath(), PositionOf(params["position"]), range, name)) return result;
        result["range"] = RangeJson(range);
        result["placeholder"] = name;
        return result;
    }
    if (method == "textDocument/rename") {
        std::map<std::string, std::vector<TextEdit>> edits;
        std::string refusal;
        if (!workspace_.Rename(docPath(), PositionOf(params["position"]), Text(params["newName"], "newName"), edits,
                               refusal)) {
            // The refusal's text goes to the client as the error message, so the user sees why.
            code = ErrorRequestFailed, text = refusal;
            return result;
        }
        Json::Value changes = ChangesJson(edits);
        if (!changes.isNull()) result["changes"] = changes;
        return result;
    }
    if (method == "textDocument/completion") {
        result = Json::Value(Json::arrayValue);
        for (const CompletionEntry& c : workspace_.Completion(docPath(), PositionOf(params["position"]))) {
            Json::Value v;
            v["label"] = c.label;
            v["kind"] = CompletionKindNumber(c.kind);
            v["detail"] = c.detail;
            result.append(v);
        }
        return result;
    }
    if (method == "textDocument/codeAction") {
        result = Json::Value(Json::arrayValue);
        for (const CodeFix& fix : workspace_.CodeActions(docPath(), RangeOf(params["range"]))) {
            Json::Value v;
            v["title"] = fix.title;
            v["kind"] = "quickfix";
            if (fix.preferred) v["isPreferred"] = true;
            Json::Value changes = ChangesJson(fix.edits);
            // A fix without edits is still listed, just without an "edit" member.
            if (!changes.isNull()) v["edit"]["changes"] = changes;
            result.append(v);
        }
        return result;
    }
    if (method == "workspace/executeCommand") {
        std::string command = Text(params["command"], "command");
        const Json::Value& args = params["arguments"];
        if (command == SelectionCommand) {
            Json::Value names(Json::arrayValue);
            // Takes the names either as one list argument or as separate arguments: [["A","B"]]
            // and ["A","B"] select the same two. No arguments at all clear the selection.
            if (args.isArray() && args.size() == 1 && args[0].isArray()) names = args[0];
            else if (args.isArray()) names = args;
            // Checked before anything is changed; TakeSettings would silently skip a name that is
            // not a string.
            for (const Json::Value& n : names)
                if (!n.isString()) throw std::invalid_argument("a selection is a list of names");
            Json::Value settings;
            // Only the selection is given, so TakeSettings leaves the environment setting alone.
            settings["selection"] = names;
            TakeSettings(settings);
            PublishAll(workspace_.DiagnoseAll());
            return result;
        }
        if (command == PreviewCommand) {
            std::string path;
            // Without a usable first argument the path stays empty and is passed to Preview that
            // way.
            if (args.isArray() && !args.empty() && args[0].isString()) path = PathOf(args[0].asString());
            PreviewResult preview;
            std::string error;
            if (!workspace_.Preview(path, preview, error)) {
                code = ErrorRequestFailed, text = error;
                return result;
            }
            // The run's exit status is part of a successful answer; the request itself fails only
            // when Preview answers false.
            result["status"] = preview.status;
            result["files"] = Json::Value(Json::arrayValue);
            for (const PreviewFile& f : preview.files) {
                Json::Value v;
                v["name"] = f.name;
                v["text"] = f.text;
                // Bytes that are not UTF-8 reach the client exactly only as base64.
                if (!IsUtf8(f.text)) v["base64"] = Base64(f.text);
                v["lineMap"] = Json::Value(Json::arrayValue);
                for (const std::string& line : f.lineMap) v["lineMap"].append(line);
                result["files"].append(v);
            }
            result["commandsNotRun"] = Json::Value(Json::arrayValue);
            for (const std::string& c : preview.commandsNotRun) result["commandsNotRun"].append(c);
            return result;
        }
        code = ErrorInvalidParams, text = "unknown command '" + command + "'";
        return result;
    }
    // Every known method has returned by now.
    code = ErrorMethodNotFound, text = "method not found: " + method;
    return result;
}
