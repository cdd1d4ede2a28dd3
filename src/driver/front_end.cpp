// SPDX-License-Identifier: MIT
// The read-only view of the tables that a run or walk hands its front end at the end.
#include "driver/front_end.h"

#include "common/diagnostics.h"
#include "common/globals.h"
#include "files/file_table.h"
#include "lists/list_store.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "symbols/macros.h"
#include "symbols/switches.h"

namespace {

// Calls `take` with each record of a list that has the size of `Record`, first to last; a record
// that does not read is skipped, since the view must not end the run.
template <typename Record, typename Take>
void EachRecord(ListHandle list, Take take) {
    Record record;
    for (std::int16_t more = ListFirst(list); more; more = ListNext(list)) {
        std::int16_t size = static_cast<std::int16_t>(sizeof record);
        if (ListGet(list, size, &record) && size == static_cast<std::int16_t>(sizeof record)) take(record);
    }
}

}  // namespace

std::vector<ViewSwitch> RunView::Switches() const {
    std::vector<ViewSwitch> out;
    EachRecord<SwitchRecord>(SwitchList, [&](const SwitchRecord& r) {
        out.push_back({r.tag, r.expression, r.expression[0] ? std::int16_t{0} : r.value});
    });
    return out;
}

std::vector<ViewConfig> RunView::Configs() const {
    std::vector<ViewConfig> out;
    EachRecord<ConfigRecord>(ConfigList, [&](const ConfigRecord& r) { out.push_back({r.tag, r.tagList}); });
    return out;
}

std::vector<ViewMacro> RunView::Macros() const {
    std::vector<ViewMacro> out;
    EachRecord<MacroRecord>(MacroList, [&](const MacroRecord& r) { out.push_back({r.tag, r.text}); });
    return out;
}

std::vector<ViewFile> RunView::Files() const {
    std::vector<ViewFile> out;
    EachRecord<FileRecord>(FileList, [&](const FileRecord& r) {
        out.push_back({r.tag, r.fileName, r.type, r.isOpen != 0, r.inUse != 0});
    });
    return out;
}

const char* RunView::ScriptName() const { return ::ScriptName; }

const char* RunView::Selection() const { return ParamsText.c_str(); }

const char* RunView::SelectedSwitches() const { return SwitchesText.c_str(); }

bool RunView::Evaluate(const char* expression, std::int16_t& value) const {
    try {
        value = EvaluateExpression(expression);
        return true;
    } catch (const RunEnd&) {
        PrepareEvaluator();  // the nesting count of the evaluation it ended
        return false;
    }
}
