// SPDX-License-Identifier: MIT
// --mode and --owner: the permission bits, owner and group that the options give an output file.
#include "apply/metadata.h"

#include <cstdio>
#include <fnmatch.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

struct Wanted {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

std::vector<MetadataRule> Rules;             // --mode and --owner, in command-line order
mode_t NewFileMode = 0644;                   // what a new file gets without --mode: 0666 less the umask
std::map<std::string, struct stat> OldStat;  // name -> the file as it was before its first commit

// Whether any rule matches `name`.
bool Matched(const std::string& name) {
    for (const MetadataRule& rule : Rules)
        if (fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// `base` with every matching rule applied in order, so a later rule wins.
Wanted Apply(const std::string& name, Wanted base) {
    for (const MetadataRule& rule : Rules) {
        if (fnmatch(rule.glob.c_str(), name.c_str(), 0) != 0) continue;
        if (rule.setsMode) base.mode = rule.mode;
        if (rule.setsUser) base.uid = rule.uid;
        if (rule.setsGroup) base.gid = rule.gid;
    }
    return base;
}

Wanted Of(const struct stat& info) { return Wanted{static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid}; }

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string OwnerText(uid_t uid, gid_t gid) {
    const struct passwd* user = getpwuid(uid);
    const struct group* group = getgrgid(gid);
    std::string text = user ? user->pw_name : std::to_string(uid);
    return text + ":" + (group ? group->gr_name : std::to_string(gid));
}

}  // namespace

void MetadataStart(const ApplyOptions& options) {
    Rules = options.metadata;
    mode_t mask = umask(0);
    umask(mask);
    NewFileMode = 0666 & ~mask;
}

bool MetadataMatches(const std::string& name, const struct stat& old) {
    if (!Matched(name)) return true;
    OldStat.emplace(name, old);
    Wanted now = Of(old);
    Wanted wanted = Apply(name, now);
    return wanted.mode == now.mode && wanted.uid == now.uid && wanted.gid == now.gid;
}

bool MetadataApply(const std::string& name, int fd) {
    if (!Matched(name)) return true;
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    Wanted now = Of(info);
    Wanted wanted = Apply(name, now);
    if ((wanted.uid != now.uid || wanted.gid != now.gid) && fchown(fd, wanted.uid, wanted.gid) != 0) return false;
    // fchown cleared the set-id bits; a mode the options give sets them again, as asked.
    bool modeAsked = false;
    for (const MetadataRule& rule : Rules)
        if (rule.setsMode && fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0) modeAsked = true;
    return !modeAsked || fchmod(fd, wanted.mode) == 0;
}

bool MetadataChangeOf(const std::string& name, const std::string& path, bool dryRun, MetadataChange& change) {
    if (!Matched(name)) return false;
    change = MetadataChange();
    struct stat info;
    bool exists = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    Wanted before{}, after{};
    bool hadBefore = false;
    if (dryRun) {
        hadBefore = exists;
        before = exists ? Of(info) : Wanted{NewFileMode, geteuid(), getegid()};
        after = Apply(name, before);
    } else {
        if (!exists) return false;
        after = Of(info);
        auto old = OldStat.find(name);
        hadBefore = old != OldStat.end();
        before = hadBefore ? Of(old->second) : after;
    }
    if (!hadBefore) {
        // A new file: show what the options gave it.
        for (const MetadataRule& rule : Rules) {
            if (fnmatch(rule.glob.c_str(), name.c_str(), 0) != 0) continue;
            if (rule.setsMode) change.modeAfter = ModeText(after.mode);
            if (rule.setsUser || rule.setsGroup) change.ownerAfter = OwnerText(after.uid, after.gid);
        }
        return !change.modeAfter.empty() || !change.ownerAfter.empty();
    }
    if (before.mode != after.mode) {
        change.modeBefore = ModeText(before.mode);
        change.modeAfter = ModeText(after.mode);
    }
    if (before.uid != after.uid || before.gid != after.gid) {
        change.ownerBefore = OwnerText(before.uid, before.gid);
        change.ownerAfter = OwnerText(after.uid, after.gid);
    }
    return !change.modeAfter.empty() || !change.ownerAfter.empty();
}

std::string MetadataText(const MetadataChange& change) {
    std::string text;
    auto add = [&text](const char* what, const std::string& before, const std::string& after) {
        if (after.empty()) return;
        if (!text.empty()) text += ", ";
        text += std::string(what) + " " + (before.empty() ? after : before + " -> " + after);
    };
    add("mode", change.modeBefore, change.modeAfter);
    add("owner", change.ownerBefore, change.ownerAfter);
    return text;
}
