// SPDX-License-Identifier: MIT
// Content-Length framing on file descriptors, written once for every message of the server.
#include "lsp/protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include <json/reader.h>
#include <json/writer.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Reads more bytes into the reader; false at the end of the input.
bool Fill(MessageReader& reader) {
    if (reader.ended) return false;
    char chunk[65536];
    for (;;) {
        ssize_t got = read(reader.fd, chunk, sizeof chunk);
        if (got > 0) {
            reader.pending.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        reader.ended = true;
        return false;
    }
}

// Case-insensitive test of a header line's name.
bool HeaderIs(const std::string& line, const char* name) {
    std::size_t n = std::strlen(name);
    return line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0;
}

// The header that goes before a body of `size` bytes.
std::string FrameHeader(std::size_t size) { return "Content-Length: " + std::to_string(size) + "\r\n\r\n"; }

}  // namespace

ReadStatus ReadMessage(MessageReader& reader, std::string& body, std::string& error) {
    std::size_t end;
    while ((end = reader.pending.find("\r\n\r\n")) == std::string::npos) {
        if (reader.pending.size() > MaxHeaderBytes) {
            // No header ends here: drop what we have up to a later "Content-Length" if any.
            std::size_t next = reader.pending.find("Content-Length", 1);
            reader.pending.erase(0, next == std::string::npos ? reader.pending.size() - 3 : next);
            error = "header longer than " + std::to_string(MaxHeaderBytes) + " bytes";
            return ReadStatus::BadHeader;
        }
        if (!Fill(reader)) return ReadStatus::End;
    }
    if (end > MaxHeaderBytes) {
        // Garbage before a header: start again at the last "Content-Length" in it, if any.
        std::size_t next = reader.pending.rfind("Content-Length", end);
        reader.pending.erase(0, next != std::string::npos && next > 0 ? next : end + 4);
        error = "header longer than " + std::to_string(MaxHeaderBytes) + " bytes";
        return ReadStatus::BadHeader;
    }
    std::string header = reader.pending.substr(0, end);
    reader.pending.erase(0, end + 4);
    long long length = -1;
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t stop = header.find("\r\n", start);
        if (stop == std::string::npos) stop = header.size();
        std::string line = header.substr(start, stop - start);
        if (HeaderIs(line, "Content-Length")) {
            const char* value = line.c_str() + std::strlen("Content-Length:");
            while (*value == ' ' || *value == '\t') ++value;
            char* after = nullptr;
            errno = 0;
            long long n = std::strtoll(value, &after, 10);
            while (after && (*after == ' ' || *after == '\t')) ++after;
            if (errno == 0 && after && after != value && *after == 0 && n >= 0) length = n;
        }
        start = stop + 2;
    }
    if (length < 0) {
        error = "no valid Content-Length in the header";
        return ReadStatus::BadHeader;
    }
    bool tooLarge = static_cast<unsigned long long>(length) > MaxMessageBytes;
    // Read the body, or past it when it is too large, keeping only what belongs to the next one.
    std::size_t want = static_cast<std::size_t>(length);
    if (tooLarge) {
        while (want > 0) {
            if (reader.pending.empty() && !Fill(reader)) return ReadStatus::End;
            std::size_t take = std::min(want, reader.pending.size());
            reader.pending.erase(0, take);
            want -= take;
        }
        error = "message of " + std::to_string(length) + " bytes, more than " + std::to_string(MaxMessageBytes);
        return ReadStatus::BadHeader;
    }
    while (reader.pending.size() < want)
        if (!Fill(reader)) return ReadStatus::End;
    body.assign(reader.pending, 0, want);
    reader.pending.erase(0, want);
    return ReadStatus::Message;
}

std::string FrameMessage(const std::string& body) { return FrameHeader(body.size()) + body; }

bool WriteBody(int fd, const std::string& body) {
    // The header and the body in one call, without copying the body behind the header.
    std::string header = FrameHeader(body.size());
    std::size_t done = 0, total = header.size() + body.size();
    while (done < total) {
        iovec parts[2];
        int count = 0;
        if (done < header.size()) {
            parts[count++] = {const_cast<char*>(header.data() + done), header.size() - done};
            parts[count++] = {const_cast<char*>(body.data()), body.size()};
        } else {
            parts[count++] = {const_cast<char*>(body.data() + (done - header.size())), total - done};
        }
        ssize_t put = writev(fd, parts, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool WriteMessage(int fd, const Json::Value& message) { return WriteBody(fd, JsonText(message)); }

bool ParseJson(const std::string& text, Json::Value& value, std::string& error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 200;  // a deeply nested message is refused, not a stack overflow
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    error.clear();
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &error)) {
            if (error.empty()) error = "malformed JSON";
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();  // jsoncpp throws past its stack limit
        return false;
    }
    return true;
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Non-ASCII goes out escaped: a document that is not UTF-8 still gives valid JSON.
    return Json::writeString(builder, value);
}
