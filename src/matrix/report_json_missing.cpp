// SPDX-License-Identifier: MIT
// The JSON report when velk-matrix was built without jsoncpp: it is refused before any run.
#include "matrix/report.h"

bool JsonReportAvailable() { return false; }

void PrintJsonReport(const ReportInput&) {}
