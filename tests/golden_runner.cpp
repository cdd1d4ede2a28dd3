// SPDX-License-Identifier: MIT
// Golden-case runner: runs a program on one case file in a scratch directory and compares every result.
//
// Usage: golden_runner <velk-binary> <case-file> [<failure-dir> [NAME=PATH ...]]
// A case runs velk unless its "program" section names one of the NAME=PATH programs.
// Exit status: 0 the case passes, 1 it fails (a report is printed), 2 the case file is malformed.
// The case format is described in tests/golden/README.md.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::string;
using Pattern = std::vector<int>;  // byte values 0..255, or Any

constexpr int Any = -1;                         // <ANY>: any run of bytes other than '\n'
constexpr int DefaultTimeoutSeconds = 60;       // a run longer than this is killed; GOLDEN_TIMEOUT overrides
constexpr size_t MaxRepeatBytes = 64u << 20;    // bounds <REPEAT>, so a typo cannot eat the machine
constexpr int ContextLines = 2;                 // lines shown on each side of a difference
constexpr size_t ShowWidth = 100;               // bytes of one line shown in a report
constexpr const char* DefaultProgram = "velk";  // the program a case without "program" runs
constexpr const char* BasePath = "/usr/local/bin:/usr/bin:/bin";  // PATH of every run

// Sections that appear at most once and take no name.
const std::set<std::string> SingleSections = {"args", "env", "argv0", "program", "stdin", "stdout", "stderr", "status"};
// Sections that take a path and may appear once per path.
const std::set<std::string> NamedSections = {"file", "dir", "outfile", "nofile"};

struct Malformed {
    std::string msg;
};

struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string program = DefaultProgram;
    std::string argv0;  // the program's name unless the case sets it
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> dirs;
    bool hasStdin = false;
    Bytes stdinData;
    Pattern out, err;  // absent sections expect empty output
    int status = 0;
    std::vector<std::pair<std::string, Pattern>> outfiles;
    std::vector<std::string> nofiles;
};

struct Section {
    std::string name, arg;
    size_t line;  // 1-based line of the header
    std::vector<std::string> lines;
};

// ---- Case file parsing ----

bool ParseRepeat(const std::string& tok, size_t& count, std::string& text) {
    const std::string head = "REPEAT ";
    if (tok.compare(0, head.size(), head) != 0) return false;
    size_t i = head.size(), n = 0;
    if (i >= tok.size() || !isdigit(static_cast<unsigned char>(tok[i]))) return false;
    for (; i < tok.size() && isdigit(static_cast<unsigned char>(tok[i])); ++i) {
        n = n * 10 + static_cast<size_t>(tok[i] - '0');
        if (n > MaxRepeatBytes) n = MaxRepeatBytes + 1;  // saturate; refused by the caller
    }
    if (i >= tok.size() || tok[i] != ':') return false;
    count = n;
    text = tok.substr(i + 1);
    return true;
}

// Appends the bytes of one line with its escape tokens decoded; Any only when `pattern`.
// Returns true when the line ends in <NOEOL>.
bool DecodeLine(const std::string& s, bool pattern, Pattern& out, const std::string& where) {
    for (size_t i = 0; i < s.size();) {
        const size_t close = s[i] == '<' ? s.find('>', i) : std::string::npos;
        if (close == std::string::npos) {
            out.push_back(static_cast<unsigned char>(s[i++]));
            continue;
        }
        const std::string tok = s.substr(i + 1, close - i - 1);
        size_t count = 0;
        std::string text;
        if (tok == "CR") {
            out.push_back(13);
        } else if (tok == "TAB") {
            out.push_back(9);
        } else if (tok == "NUL") {
            out.push_back(0);
        } else if (tok.size() == 3 && tok[0] == 'x' && isxdigit(static_cast<unsigned char>(tok[1])) &&
                   isxdigit(static_cast<unsigned char>(tok[2]))) {
            out.push_back(std::stoi(tok.substr(1), nullptr, 16));
        } else if (tok == "NOEOL") {
            // Anywhere else it would be a silent mistake in the case.
            if (close + 1 != s.size()) throw Malformed{where + ": <NOEOL> must be at the very end of a line"};
            return true;
        } else if (tok == "ANY" && pattern) {
            out.push_back(Any);
        } else if (ParseRepeat(tok, count, text)) {
            if (count > MaxRepeatBytes || count * text.size() > MaxRepeatBytes)
                throw Malformed{where + ": <REPEAT> makes more than " + std::to_string(MaxRepeatBytes) + " bytes"};
            for (size_t k = 0; k < count; ++k)
                for (unsigned char c : text) out.push_back(c);
        } else {
            out.push_back('<');  // not a token: the '<' is literal
            ++i;
            continue;
        }
        i = close + 1;
    }
    return false;
}

std::string Where(const std::string& file, size_t line) { return file + ":" + std::to_string(line); }

Pattern DecodeContent(const Section& sec, bool pattern, const std::string& file) {
    Pattern out;
    for (size_t k = 0; k < sec.lines.size(); ++k)
        if (!DecodeLine(sec.lines[k], pattern, out, Where(file, sec.line + 1 + k))) out.push_back('\n');
    return out;
}

Bytes ToBytes(const Pattern& p) { return Bytes(p.begin(), p.end()); }

Pattern ToPattern(const Bytes& b) {
    Pattern p;
    for (unsigned char c : b) p.push_back(c);  // through unsigned char: bytes >= 0x80 must not look like Any
    return p;
}

// Arguments, environment values and argv[0] become C strings, so NUL and <NOEOL> make no sense there.
std::string DecodeWord(const std::string& s, const std::string& where) {
    Pattern p;
    if (DecodeLine(s, false, p, where)) throw Malformed{where + ": <NOEOL> is only for content sections"};
    if (std::find(p.begin(), p.end(), 0) != p.end()) throw Malformed{where + ": a NUL byte cannot be passed here"};
    return ToBytes(p);
}

// Paths are relative to the work directory and must stay inside it.
void CheckPath(const std::string& name, const std::string& where) {
    if (name.empty()) throw Malformed{where + ": section needs a path"};
    if (name[0] == '/' || name.back() == '/')
        throw Malformed{where + ": bad path \"" + name + "\" (relative, no trailing '/')"};
    std::stringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');)
        if (part.empty() || part == "." || part == "..")
            throw Malformed{where + ": bad path \"" + name + "\" (no empty, '.' or '..' components)"};
}

// A program name becomes a file name in the wrapper's PATH directory, so it is one plain word.
bool IsProgramName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-';
    });
}

bool IsBlank(const std::vector<std::string>& lines) {
    return std::all_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find_first_not_of(" \t") == std::string::npos; });
}

// Cuts the case into its sections; the text before the first one is a description and is dropped.
std::vector<Section> ReadSections(const Bytes& text, const std::string& file) {
    if (text.find('\r') != Bytes::npos)
        throw Malformed{file + ": contains a CR byte; case files use LF line ends only (write <CR>)"};
    std::vector<Section> secs;
    std::stringstream in(text);
    size_t number = 0;
    for (std::string l; std::getline(in, l);) {
        ++number;
        if (l.compare(0, 4, "=== ") != 0) {
            if (!secs.empty()) secs.back().lines.push_back(l);
            continue;
        }
        const std::string rest = l.substr(4);
        if (rest.empty() || isspace(static_cast<unsigned char>(rest.front())) ||
            isspace(static_cast<unsigned char>(rest.back())))
            throw Malformed{Where(file, number) + ": section header with stray blanks or no name"};
        const size_t sp = rest.find(' ');
        secs.push_back({rest.substr(0, sp), sp == std::string::npos ? "" : rest.substr(sp + 1), number, {}});
    }
    if (secs.empty()) throw Malformed{file + ": no sections"};
    return secs;
}

// Refuses an unknown section, a name where none belongs, and a section given twice.
void CheckHeader(const Section& s, std::set<std::string>& seen, const std::string& at) {
    if (SingleSections.count(s.name)) {
        if (!s.arg.empty()) throw Malformed{at + ": section \"" + s.name + "\" takes no name"};
        if (!seen.insert(s.name).second) throw Malformed{at + ": second \"" + s.name + "\" section"};
    } else if (NamedSections.count(s.name)) {
        CheckPath(s.arg, at);
        if (!seen.insert(s.name + " " + s.arg).second)
            throw Malformed{at + ": second \"" + s.name + " " + s.arg + "\" section"};
    } else {
        throw Malformed{at + ": unknown section \"" + s.name + "\""};
    }
}

void ReadEnv(const Section& s, const std::string& file, Case& c) {
    for (size_t k = 0; k < s.lines.size(); ++k) {
        if (s.lines[k].empty()) continue;  // cannot be NAME=value, so a blank line is harmless spacing
        const std::string w = Where(file, s.line + 1 + k);
        const size_t eq = s.lines[k].find('=');
        if (eq == 0 || eq == std::string::npos) throw Malformed{w + ": env line must be NAME=value"};
        c.env.emplace_back(s.lines[k].substr(0, eq), DecodeWord(s.lines[k].substr(eq + 1), w));
    }
}

// The status may sit on several lines or between blanks, as long as it is one number.
int ReadStatus(const Section& s, const std::string& at) {
    std::string t;
    for (const std::string& l : s.lines) t += l + " ";
    const size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
    t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) > 255)
        throw Malformed{at + ": status must be one number from 0 to 255"};
    return std::stoi(t);
}

// Stores what one section says in the case.
void AddSection(const Section& s, const std::string& file, Case& c) {
    const std::string at = Where(file, s.line);
    if (s.name == "args") {
        for (size_t k = 0; k < s.lines.size(); ++k)
            c.args.push_back(DecodeWord(s.lines[k], Where(file, s.line + 1 + k)));
    } else if (s.name == "env") {
        ReadEnv(s, file, c);
    } else if (s.name == "argv0") {
        if (s.lines.size() != 1) throw Malformed{at + ": argv0 takes exactly one line"};
        c.argv0 = DecodeWord(s.lines[0], Where(file, s.line + 1));
    } else if (s.name == "program") {
        if (s.lines.size() != 1) throw Malformed{at + ": program takes exactly one line"};
        if (!IsProgramName(s.lines[0]))
            throw Malformed{Where(file, s.line + 1) + ": bad program name \"" + s.lines[0] +
                            "\" (letters, digits, '.', '_' and '-')"};
        c.program = s.lines[0];
    } else if (s.name == "stdin") {
        c.hasStdin = true;
        c.stdinData = ToBytes(DecodeContent(s, false, file));
    } else if (s.name == "stdout") {
        c.out = DecodeContent(s, true, file);
    } else if (s.name == "stderr") {
        c.err = DecodeContent(s, true, file);
    } else if (s.name == "status") {
        c.status = ReadStatus(s, at);
    } else if (s.name == "file") {
        c.files.emplace_back(s.arg, ToBytes(DecodeContent(s, false, file)));
    } else if (s.name == "outfile") {
        c.outfiles.emplace_back(s.arg, DecodeContent(s, true, file));
    } else {
        if (!IsBlank(s.lines)) throw Malformed{at + ": section \"" + s.name + "\" takes no content"};
        (s.name == "dir" ? c.dirs : c.nofiles).push_back(s.arg);
    }
}

Case ParseCase(const Bytes& text, const std::string& file) {
    Case c;
    std::set<std::string> seen;
    for (const Section& s : ReadSections(text, file)) {
        CheckHeader(s, seen, Where(file, s.line));
        AddSection(s, file, c);
    }
    if (!seen.count("argv0")) c.argv0 = c.program;
    return c;
}

// ---- File system helpers ----

std::string Errno() { return std::strerror(errno); }

bool ReadFile(const std::string& path, Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

bool WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f.flush());
}

bool MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        if (mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Never follows symlinks; restores search permission in case the program under test took it away.
void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string& n : ListDir(path)) RemoveTree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void CopyTree(const std::string& from, const std::string& to) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        mkdir(to.c_str(), 0755);
        for (const std::string& n : ListDir(from)) CopyTree(from + "/" + n, to + "/" + n);
    } else if (S_ISLNK(st.st_mode)) {
        std::vector<char> buf(static_cast<size_t>(st.st_size) + 1);
        const ssize_t n = readlink(from.c_str(), buf.data(), buf.size());
        if (n >= 0) symlink(std::string(buf.data(), static_cast<size_t>(n)).c_str(), to.c_str());
    } else if (S_ISREG(st.st_mode)) {
        Bytes data;
        if (ReadFile(from, data)) WriteFile(to, data);
    }
}

// ---- The work directory ----

// Makes a fresh directory under TMPDIR and answers its real path, or "" with `error` set.
std::string MakeWorkDir(std::string& error) {
    const char* tmpEnv = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpEnv && *tmpEnv ? tmpEnv : "/tmp") + "/velk-golden-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        error = "cannot make a work directory " + tmpl + ": " + Errno();
        return "";
    }
    char* real = realpath(tmpl.c_str(), nullptr);
    const std::string work = real ? real : tmpl;
    std::free(real);
    return work;
}

// Writes what the case gives before the run: tmp/ (the program's TMPDIR), its dirs and files.
// Answers "" or what could not be made.
std::string PrepareWorkDir(const Case& c, const std::string& work) {
    if (!MakeDirs(work + "/tmp")) return "cannot create tmp: " + Errno();
    for (const std::string& d : c.dirs)
        if (!MakeDirs(work + "/" + d)) return "cannot create dir " + d + ": " + Errno();
    for (const auto& f : c.files) {
        const std::string path = work + "/" + f.first;
        const size_t slash = path.find_last_of('/');
        if (!MakeDirs(path.substr(0, slash)) || !WriteFile(path, f.second))
            return "cannot create file " + f.first + ": " + Errno();
    }
    return "";
}

// ---- Running the program ----

// How the program is started.
struct Launch {
    std::string binary;                // the program's real path
    std::vector<std::string> wrapper;  // GOLDEN_WRAPPER's words; empty runs the program itself
    std::string wrapperBin;            // with a wrapper: a directory in which the program has its own name
};

struct RunResult {
    Bytes out, err;
    int wstatus = 0;
    bool timedOut = false;
    std::string failure;  // set when the program could not be started at all
};

// GOLDEN_WRAPPER="valgrind -q --error-exitcode=99" runs the program under another program.
std::vector<std::string> WrapperWords() {
    std::vector<std::string> words;
    if (const char* w = std::getenv("GOLDEN_WRAPPER")) {
        std::istringstream in(w);
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

// Answers why a case cannot run under a wrapper, or "".
std::string WrapperSkipReason(const Case& c) {
    if (c.argv0 != c.program) return "sets argv[0], which a wrapper cannot pass on";
    // The wrapper finds the program through PATH, so a script that shows PATH would differ.
    for (const auto& f : c.files) {
        std::string upper(f.second.begin(), f.second.end());
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper.find("%PATH%") != std::string::npos) return "expands PATH, which the wrapper changes";
    }
    return "";
}

// The clean environment of a run with the case's own lines laid over it.
std::vector<std::string> Environment(const Case& c, const std::string& work, const Launch& l) {
    const std::string path = l.wrapper.empty() ? BasePath : l.wrapperBin + ":" + BasePath;
    std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", path}, {"TMPDIR", work + "/tmp"}, {"LC_ALL", "C"}, {"TZ", "UTC"}};
    for (const auto& kv : c.env) {
        auto it = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == kv.first; });
        if (it != env.end())
            it->second = kv.second;
        else
            env.push_back(kv);
    }
    std::vector<std::string> strings;
    for (const auto& kv : env) strings.push_back(kv.first + "=" + kv.second);
    return strings;
}

// With a wrapper the program is run by its name found through PATH, so that it still sees that
// argv[0].
std::vector<std::string> CommandLine(const Case& c, const Launch& l) {
    std::vector<std::string> words = l.wrapper;
    words.push_back(c.argv0);
    words.insert(words.end(), c.args.begin(), c.args.end());
    return words;
}

// A null-terminated array for execve; the strings must outlive it.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// The child's ends and ours; `exec` carries the child's errno when it cannot execute.
struct Pipes {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, exec[2] = {-1, -1};
    int nullFd = -1;  // stdin without a stdin section
};

bool OpenPipes(bool hasStdin, Pipes& p) {
    p.nullFd = hasStdin ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool haveStdin = hasStdin ? pipe2(p.in, O_CLOEXEC) == 0 : p.nullFd >= 0;
    return haveStdin && pipe2(p.out, O_CLOEXEC) == 0 && pipe2(p.err, O_CLOEXEC) == 0 && pipe2(p.exec, O_CLOEXEC) == 0;
}

// Makes `fd` the child's descriptor `target` and keeps it open across execve.
void Install(int fd, int target) {
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// In the child after fork: only system calls, since everything was built before.
[[noreturn]] void ExecChild(const Pipes& p, bool hasStdin, const std::string& work, const Launch& l, char** argv,
                            char** envp) {
    // Own process group, so that a timeout also kills the commands the program started.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (chdir(work.c_str()) != 0) {
        err = errno;
    } else {
        Install(hasStdin ? p.in[0] : p.nullFd, 0);
        Install(p.out[1], 1);
        Install(p.err[1], 2);
        if (l.wrapper.empty())
            execve(l.binary.c_str(), argv, envp);
        else
            execvpe(argv[0], argv, envp);
        err = errno;
    }
    // Tells the parent "could not execute" apart from a program that itself exits with 127.
    while (write(p.exec[1], &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// Our ends of the child's standard streams; -1 once closed.
struct Streams {
    int in, out, err;
};

void FeedStdin(Streams& s, const Bytes& data, size_t& pos) {
    const ssize_t n = write(s.in, data.data() + pos, data.size() - pos);
    if (n > 0) pos += static_cast<size_t>(n);
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || pos == data.size()) close(s.in), s.in = -1;
}

void Drain(int& fd, Bytes& buf) {
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0)
        buf.append(chunk, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        close(fd), fd = -1;
}

// Feeds stdin and collects stdout and stderr until the program has exited and the pipes are
// closed, or the deadline passes. Answers whether the program exited.
bool Exchange(pid_t pid, const Case& c, int timeoutSeconds, Streams& s, RunResult& r) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    size_t inPos = 0;
    bool exited = false;
    if (s.in >= 0 && c.stdinData.empty()) close(s.in), s.in = -1;
    // Polls with a short period because a leftover process can hold the pipes open after the program exits.
    while (!(exited && s.out < 0 && s.err < 0)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        std::vector<pollfd> fds;
        if (s.in >= 0) fds.push_back({s.in, POLLOUT, 0});
        if (s.out >= 0) fds.push_back({s.out, POLLIN, 0});
        if (s.err >= 0) fds.push_back({s.err, POLLIN, 0});
        if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(50, left.count()))) < 0 && errno != EINTR)
            break;
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == s.in)
                FeedStdin(s, c.stdinData, inPos);
            else if (p.fd == s.out)
                Drain(s.out, r.out);
            else
                Drain(s.err, r.err);
        }
        siginfo_t si{};
        if (!exited && waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            si.si_pid == pid) {
            exited = true;
            // Not yet reaped, so the group id cannot have been reused: stragglers are ours to stop.
            kill(-pid, SIGKILL);
            if (s.in >= 0) close(s.in), s.in = -1;
        }
    }
    return exited;
}

// Runs the program in `work` with the case's arguments, environment and stdin, under the timeout.
RunResult Run(const Case& c, const std::string& work, const Launch& l, int timeoutSeconds) {
    RunResult r;
    // Everything the child needs is built before fork, so the child only makes system calls.
    const std::vector<std::string> words = CommandLine(c, l), envStrings = Environment(c, work, l);
    std::vector<char*> argv = CStrings(words), envp = CStrings(envStrings);
    Pipes p;
    if (!OpenPipes(c.hasStdin, p)) {
        r.failure = "cannot set up pipes: " + Errno();
        return r;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        r.failure = "fork failed: " + Errno();
        return r;
    }
    if (pid == 0) ExecChild(p, c.hasStdin, work, l, argv.data(), envp.data());
    setpgid(pid, pid);  // also in the parent: the group must exist before we might kill it
    for (int fd : {p.in[0], p.out[1], p.err[1], p.exec[1], p.nullFd})
        if (fd >= 0) close(fd);
    Streams s = {p.in[1], p.out[0], p.err[0]};
    for (int fd : {s.in, s.out, s.err})
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);

    if (!Exchange(pid, c, timeoutSeconds, s, r)) {
        r.timedOut = true;
        kill(-pid, SIGKILL);
    }
    while (waitpid(pid, &r.wstatus, 0) < 0 && errno == EINTR) {
    }
    for (int fd : {s.in, s.out, s.err})
        if (fd >= 0) close(fd);
    int err = 0;
    if (read(p.exec[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err))
        r.failure = "cannot execute " + l.binary + ": " + std::strerror(err);
    close(p.exec[0]);
    return r;
}

// ---- Comparison and report ----

// The mismatches found so far, one indented line or block each, in the order they were found.
struct Findings {
    std::ostringstream text;
    bool ok = true;

    void Add(const std::string& msg) {
        text << "  " << msg << "\n";
        ok = false;
    }
};

std::string SignalName(int sig) {
    static const std::map<int, const char*> names = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
        {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
        {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
        {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"}};
    auto it = names.find(sig);
    return std::to_string(sig) + " (" + (it != names.end() ? it->second : "?") + ", " + strsignal(sig) + ")";
}

std::string Visible(int b) {
    if (b == Any) return "<ANY>";
    if (b == 9) return "<TAB>";
    if (b == 13) return "<CR>";
    if (b == 0) return "<NUL>";
    if (b < 32 || b >= 127) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<x%02X>", b);
        return hex;
    }
    return std::string(1, static_cast<char>(b));
}

std::vector<Pattern> SplitLines(const Pattern& p) {
    std::vector<Pattern> lines(1);
    for (int b : p) {
        if (b == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(b);
    }
    return lines;  // the last element is what follows the last '\n'
}

// Matches one line; `reached` gets how far into `s` the match got, the column of the first difference.
bool MatchLine(const Pattern& pat, const Pattern& s, size_t& reached) {
    // Greedy wildcard matching with backtracking to the last <ANY>; exact because lines hold no '\n'.
    size_t p = 0, a = 0, star = std::string::npos, starA = 0;
    reached = 0;
    while (a < s.size()) {
        if (p < pat.size() && pat[p] == s[a]) {
            reached = std::max(reached, ++a);
            ++p;
        } else if (p < pat.size() && pat[p] == Any) {
            star = p++;
            starA = a;
        } else if (star != std::string::npos) {
            p = star + 1;
            a = ++starA;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == Any) ++p;
    if (p < pat.size()) reached = s.size();
    return p == pat.size();
}

std::string ShowLine(const Pattern& line, bool isLast, size_t from) {
    std::string s = from > 0 ? "..." : "";
    for (size_t i = from; i < line.size() && i < from + ShowWidth; ++i) s += Visible(line[i]);
    if (line.size() > from + ShowWidth) s += "...";
    if (isLast) s += line.empty() ? "<EOF>" : "<NOEOL>";
    return s;
}

void ShowContext(std::ostream& rep, const char* title, const std::vector<Pattern>& lines, size_t diff, size_t from) {
    rep << "    " << title << ":\n";
    const size_t first = diff > ContextLines ? diff - ContextLines : 0;
    for (size_t i = first; i < lines.size() && i <= diff + ContextLines; ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "    %c%5zu | ", i == diff ? '>' : ' ', i + 1);
        rep << num << ShowLine(lines[i], i + 1 == lines.size(), i == diff ? from : 0) << "\n";
    }
}

// Compares actual bytes with an expected pattern; a mismatch is reported at its first difference.
void CompareText(Findings& f, const std::string& what, const Pattern& expected, const Bytes& actual) {
    const std::vector<Pattern> want = SplitLines(expected);
    const std::vector<Pattern> got = SplitLines(ToPattern(actual));
    size_t line = 0, col = 0, offset = 0;
    for (; line < want.size() && line < got.size(); ++line) {
        if (!MatchLine(want[line], got[line], col)) break;
        if (line + 1 == want.size() || line + 1 == got.size()) {
            if (want.size() == got.size()) return;
            col = got[line].size();  // one side ends here, the other goes on with a '\n'
            break;
        }
        offset += got[line].size() + 1;
    }
    offset += col;
    f.ok = false;
    f.text << "  " << what << " differs at byte " << offset << " (line " << line + 1 << ", column " << col + 1
           << "); expected "
           << (std::count(expected.begin(), expected.end(), Any) ? "a pattern with <ANY>"
                                                                 : std::to_string(expected.size()) + " bytes")
           << ", got " << actual.size() << " bytes\n";
    const size_t from = col > ShowWidth - 20 ? col - 40 : 0;
    ShowContext(f.text, "expected", want, line, from);
    ShowContext(f.text, "actual", got, line, from);
}

std::string StatusText(const RunResult& r) {
    if (r.timedOut) return "timed out";
    if (WIFSIGNALED(r.wstatus)) return "killed by signal " + SignalName(WTERMSIG(r.wstatus));
    return "exit " + std::to_string(WEXITSTATUS(r.wstatus));
}

void CheckStatus(Findings& f, const Case& c, const RunResult& r, int timeoutSeconds) {
    if (r.timedOut)
        f.Add("timed out after " + std::to_string(timeoutSeconds) + " s; the program was killed");
    else if (WIFSIGNALED(r.wstatus))
        f.Add("killed by signal " + SignalName(WTERMSIG(r.wstatus)));
    else if (WEXITSTATUS(r.wstatus) != c.status)
        f.Add("status: expected " + std::to_string(c.status) + ", got " + std::to_string(WEXITSTATUS(r.wstatus)));
}

void CheckFiles(Findings& f, const Case& c, const std::string& work) {
    for (const auto& of : c.outfiles) {
        const std::string path = work + "/" + of.first;
        struct stat st;
        Bytes data;
        if (stat(path.c_str(), &st) != 0)
            f.Add("outfile " + of.first + ": missing");
        else if (!S_ISREG(st.st_mode))
            f.Add("outfile " + of.first + ": not a regular file");
        else if (!ReadFile(path, data))
            f.Add("outfile " + of.first + ": cannot read: " + Errno());
        else
            CompareText(f, "outfile " + of.first, of.second, data);
    }
    for (const std::string& name : c.nofiles) {
        struct stat st;
        if (lstat((work + "/" + name).c_str(), &st) == 0) f.Add("nofile " + name + ": exists");
    }
}

// The program's TMPDIR must still be there, and empty.
void CheckTmp(Findings& f, const std::string& work) {
    struct stat st;
    if (stat((work + "/tmp").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        f.Add("tmp: the TMPDIR directory is gone");
        return;
    }
    std::string left;
    for (const std::string& n : ListDir(work + "/tmp")) left += " " + n;
    if (!left.empty()) f.Add("tmp: not empty after the run:" + left);
}

// Compares everything the case expects.
void Check(Findings& f, const Case& c, const RunResult& r, const std::string& work, int timeoutSeconds) {
    if (!r.failure.empty()) {
        f.Add(r.failure);
        return;  // nothing else can be compared against a program that never ran
    }
    CheckStatus(f, c, r, timeoutSeconds);
    CompareText(f, "stdout", c.out, r.out);
    CompareText(f, "stderr", c.err, r.err);
    CheckFiles(f, c, work);
    CheckTmp(f, work);
}

// Keeps the actual results of a failing case for inspection; returns the directory, or "" on failure.
std::string SaveFailure(const std::string& dir, const RunResult& r, const std::string& work,
                        const std::string& report) {
    RemoveTree(dir);  // stale results of an earlier run would mislead
    if (!MakeDirs(dir)) return "";
    WriteFile(dir + "/stdout", r.out);
    WriteFile(dir + "/stderr", r.err);
    WriteFile(dir + "/status", StatusText(r) + "\n");
    WriteFile(dir + "/report", report);
    CopyTree(work, dir + "/work");
    return dir;
}

// Prints PASS, or FAIL with the findings and where the actual results were kept. Returns the exit status.
int Report(const std::string& casePath, const std::string& failDir, const RunResult& r, const std::string& work,
           const Findings& f) {
    if (f.ok) {
        if (!failDir.empty()) RemoveTree(failDir);
        std::cout << "PASS " << casePath << "\n";
        return 0;
    }
    const std::string report = f.text.str();
    std::cout << "FAIL " << casePath << " (" << StatusText(r) << ")\n" << report;
    if (!failDir.empty()) {
        const std::string saved = SaveFailure(failDir, r, work, report);
        std::cout << (saved.empty() ? "  could not save the actual results in " + failDir
                                    : "  actual results saved in " + saved)
                  << "\n";
    }
    return 1;
}

// ---- The command line ----

struct Arguments {
    std::string casePath;
    bool keepFailures = false;
    std::string failureRoot;                      // failing cases keep their results in a directory here
    std::map<std::string, std::string> programs;  // program name to binary, as given
};

bool ParseArguments(int argc, char** argv, Arguments& a) {
    if (argc < 3) return false;
    a.programs[DefaultProgram] = argv[1];
    a.casePath = argv[2];
    if (argc >= 4) {
        a.keepFailures = true;
        a.failureRoot = argv[3];
    }
    for (int i = 4; i < argc; ++i) {
        const std::string pair = argv[i];
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || eq + 1 == pair.size() || !IsProgramName(pair.substr(0, eq))) return false;
        if (!a.programs.emplace(pair.substr(0, eq), pair.substr(eq + 1)).second) return false;
    }
    return true;
}

int TimeoutSeconds() {
    if (const char* t = std::getenv("GOLDEN_TIMEOUT"))  // slow builds (sanitizers, valgrind) may need longer
        if (std::atoi(t) > 0) return std::atoi(t);
    return DefaultTimeoutSeconds;
}

// The case file's name without its directory and ".case": the name of its failure directory.
std::string CaseName(const std::string& casePath) {
    std::string base = casePath.substr(casePath.find_last_of('/') + 1);
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".case") == 0) base.resize(base.size() - 5);
    return base;
}

// Everything between making the work directory and removing it. Returns the exit status.
int RunInWorkDir(const Arguments& a, const Case& c, Launch& l, const std::string& work) {
    const std::string setupError = PrepareWorkDir(c, work);
    if (!setupError.empty()) {
        std::cerr << "MALFORMED " << a.casePath << ": " << setupError << "\n";
        return 2;
    }
    l.wrapper = WrapperWords();
    if (!l.wrapper.empty()) {
        const std::string skip = WrapperSkipReason(c);
        if (!skip.empty()) {
            std::cout << "SKIP " << a.casePath << " (" << skip << ")\n";
            return 0;
        }
        l.wrapperBin = work + "/.bin";
        if (!MakeDirs(l.wrapperBin) || symlink(l.binary.c_str(), (l.wrapperBin + "/" + c.program).c_str()) != 0) {
            std::cerr << "cannot link the program for the wrapper: " << Errno() << "\n";
            return 2;
        }
    }
    const int timeoutSeconds = TimeoutSeconds();
    signal(SIGPIPE, SIG_IGN);  // a program that does not read its stdin must not kill the runner
    const RunResult r = Run(c, work, l, timeoutSeconds);
    Findings f;
    Check(f, c, r, work, timeoutSeconds);
    return Report(a.casePath, a.keepFailures ? a.failureRoot + "/" + CaseName(a.casePath) : "", r, work, f);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (!ParseArguments(argc, argv, a)) {
        std::cerr << "usage: golden_runner <velk-binary> <case-file> [<failure-dir> [NAME=PATH ...]]\n";
        return 2;
    }
    Bytes text;
    if (!ReadFile(a.casePath, text)) {
        std::cerr << a.casePath << ": cannot read: " << Errno() << "\n";
        return 2;
    }
    Case c;
    try {
        c = ParseCase(text, a.casePath);
    } catch (const Malformed& m) {
        std::cerr << "MALFORMED " << m.msg << "\n";
        return 2;
    }
    const auto program = a.programs.find(c.program);
    if (program == a.programs.end()) {
        std::cerr << "MALFORMED " << a.casePath << ": the runner was given no program \"" << c.program << "\" (add "
                  << c.program << "=PATH to its arguments)\n";
        return 2;
    }

    // Relative binary paths must survive the child's chdir.
    char* real = realpath(program->second.c_str(), nullptr);
    if (!real) {
        std::cout << "FAIL " << a.casePath << "\n  cannot find binary " << program->second << ": " << Errno() << "\n";
        return 1;
    }
    Launch l;
    l.binary = real;
    std::free(real);

    std::string error;
    const std::string work = MakeWorkDir(error);
    if (work.empty()) {
        std::cout << "FAIL " << a.casePath << "\n  " << error << "\n";
        return 1;
    }
    const int status = RunInWorkDir(a, c, l, work);
    RemoveTree(work);
    return status;
}
