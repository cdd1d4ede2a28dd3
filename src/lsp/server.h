// SPDX-License-Identifier: MIT
// The protocol side of the language server: JSON-RPC requests and notifications in, responses
// and published diagnostics out, over the plain calls of the workspace.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "lsp/workspace.h"

class LspServer {
public:
    // `send` takes every message the server sends, in order; `sendBody`, when given, takes the
    // published diagnostics instead, as the compact JSON text that `send` would have been given.
    explicit LspServer(std::function<void(const Json::Value&)> send,
                       std::function<void(const std::string&)> sendBody = {});

    // Handles the bodies read together, in order: a request that a $/cancelRequest among them
    // cancels is answered with RequestCancelled. The diagnostics of the documents the batch changed
    // are published once, at its end (or before a request that reads them).
    void HandleBatch(const std::vector<std::string>& bodies);

    // A message whose header was unusable: answered with a parse error.
    void HandleBadHeader(const std::string& error);

    // The input ended: the server ends as if told to exit.
    void HandleEnd();

    bool Exited() const { return exited_; }
    // 0 after shutdown then exit, 1 for an exit (or an end of input) without shutdown.
    int ExitStatus() const { return shutdown_ ? 0 : 1; }

    Workspace& Space() { return workspace_; }

private:
    void Dispatch(const Json::Value& message, const std::set<std::string>& cancelled);
    Json::Value Request(const std::string& method, const Json::Value& params, int& errorCode, std::string& errorText);
    void Notification(const std::string& method, const Json::Value& params);
    void Error(const Json::Value& id, int code, const std::string& text);
    void Respond(const Json::Value& id, const Json::Value& result);
    void Flush();
    // Sends the diagnostics of each path, but not a list that path was already sent, unless the
    // path is in `always`.
    void PublishAll(std::map<std::string, std::vector<EditorDiagnostic>> diagnostics,
                    const std::set<std::string>& always = {});
    void TakeSettings(const Json::Value& settings);
    std::string PathOf(const std::string& uri);
    std::string UriOf(const std::string& path) const;
    // The `changes` of a WorkspaceEdit: each path's edits under the client's URI (null if none).
    Json::Value ChangesJson(const std::map<std::string, std::vector<TextEdit>>& edits) const;

    std::function<void(const std::string&)> sendBody_;
    std::function<void(const Json::Value&)> send_;
    std::string body_;  // the last publishDiagnostics' text, its room kept for the next
    Workspace workspace_;
    bool initialized_ = false;
    bool shutdown_ = false;
    bool exited_ = false;
    std::set<std::string> dirty_;                    // paths whose diagnostics are to be published
    std::map<std::string, std::string> uris_;        // the client's URI of each path it opened
    std::map<std::string, std::vector<EditorDiagnostic>> published_;  // what each path was sent last
};

// The compact JSON text of a publishDiagnostics notification, byte for byte what jsoncpp writes of
// it (strings made valid UTF-8 first), written into `body` (whose room is reused).
void PublishText(std::string& body, const std::string& uri, const std::vector<EditorDiagnostic>& list);

// The path a file: URI names ("file:///a%20b" -> "/a b"); another URI is kept as it is.
std::string UriToPath(const std::string& uri);
// The file: URI of an absolute path.
std::string PathToUri(const std::string& path);

// Makes every string in a JSON value well-formed UTF-8, as velk-lint's ValidUtf8 does.
void MakeValidUtf8(Json::Value& value);
