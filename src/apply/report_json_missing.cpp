// SPDX-License-Identifier: MIT
// The JSON document when velk-apply was built without jsoncpp: --format=json is refused before the run.
#include "apply/report_json.h"

bool JsonReportAvailable() { return false; }

void PrintJsonReport(const RunReport&) {}
