// SPDX-License-Identifier: MIT
// The page without jsoncpp: refused, as the JSON report is.
#include "matrix/html_report.h"

bool HtmlReportAvailable() { return false; }

bool HtmlRedacted(const std::vector<std::string>&, const std::string&) { return false; }

bool WriteHtmlReport(const ReportInput&, const RunSettings&, const std::vector<std::string>&, const std::string&,
                     std::string& error) {
    error = "--html is not available: velk-matrix was built without jsoncpp";
    return false;
}

std::string HtmlSafeJson(const std::string& json) { return json; }
