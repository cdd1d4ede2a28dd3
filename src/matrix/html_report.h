// SPDX-License-Identifier: MIT
// The report as one self-contained page: counts, a grid of selections by output files, each
// file's diff against the snapshot or another selection with the script line behind each changed
// line, the script's coverage, and a filter. Everything it shows comes in as data that the page's
// script puts into the document as text, never as markup.
#pragma once

#include <string>
#include <vector>

#include "matrix/report.h"
#include "matrix/runner.h"

// True when velk-matrix was built with the JSON writer the page's data needs.
bool HtmlReportAvailable();

// True when a file's path below a selection's tree matches one of the globs (fnmatch, '*'
// matching '/' too, so "*.key" hides keys at any depth).
bool HtmlRedacted(const std::vector<std::string>& globs, const std::string& path);

// Writes the page to `path` (a temporary file beside it, renamed over it once whole): reads the
// selections' trees below settings.outAbs and, with --check, the snapshot's, runs the system's
// diff (settings.jobs at a time), and builds the coverage when `input` has none. The content of a
// file `redact` matches is read only to tell same from changed; it reaches the page in no form.
// False with `error` set when a tree or file could not be read, diff failed, the page could not
// be written, or a stop signal came (no diff is started after it); the file at `path` is then
// left as it was.
bool WriteHtmlReport(const ReportInput& input, const RunSettings& settings, const std::vector<std::string>& redact,
                     const std::string& path, std::string& error);

// The page's data as JSON text, made safe to sit inside a <script> element: every '<', '>' and
// '&' (which JSON allows only inside strings) written as a \u escape.
std::string HtmlSafeJson(const std::string& json);
