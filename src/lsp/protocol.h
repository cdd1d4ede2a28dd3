// SPDX-License-Identifier: MIT
// The transport of the language server: JSON-RPC messages framed by a Content-Length header,
// read from and written to file descriptors, with jsoncpp for the JSON.
#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

// The largest message body read; a larger one is read past and refused, so a client cannot make
// the server hold more than this at once.
constexpr std::size_t MaxMessageBytes = 64u << 20;
// The longest header block; past it the header is taken as garbage.
constexpr std::size_t MaxHeaderBytes = 8192;

// The JSON-RPC error codes the server answers with.
constexpr int ErrorParse = -32700;
constexpr int ErrorInvalidRequest = -32600;
constexpr int ErrorMethodNotFound = -32601;
constexpr int ErrorInvalidParams = -32602;
constexpr int ErrorInternal = -32603;
constexpr int ErrorServerNotInitialized = -32002;
constexpr int ErrorRequestFailed = -32803;
constexpr int ErrorRequestCancelled = -32800;

enum class ReadStatus {
    Message,    // a body was read
    End,        // the input ended (between messages or inside one)
    BadHeader,  // a header without a usable Content-Length, or too large a body; read past
};

// Reads framed messages from a descriptor, keeping what it read ahead.
struct MessageReader {
    int fd = 0;
    std::string pending;  // bytes read but not yet taken
    bool ended = false;   // the descriptor gave its end
};

// Reads the next message's body into `body`. On BadHeader, `error` says what was wrong and the
// reader stands after the bad message (or at the next header), so that reading can go on.
ReadStatus ReadMessage(MessageReader& reader, std::string& body, std::string& error);

// Frames a body as it goes on the wire.
std::string FrameMessage(const std::string& body);

// Writes a body, framed, to a descriptor; answers false when it could not be written whole.
bool WriteBody(int fd, const std::string& body);

// Writes a message, framed, to a descriptor; answers false when it could not be written whole.
bool WriteMessage(int fd, const Json::Value& message);

// Parses a JSON text; answers false with jsoncpp's complaint in `error`.
bool ParseJson(const std::string& text, Json::Value& value, std::string& error);

// The compact text of a JSON value, for the wire and the trace.
std::string JsonText(const Json::Value& value);
