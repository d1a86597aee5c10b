// A power loss at any moment of a save leaves the file old or new, or else a
// backup that holds exactly the old content. A save runs in a process of its
// own under strace, which records every call with the bytes it wrote; the
// calls are then replayed against a model of the folder that keeps, for
// every file and folder, what is durable (what the last fsync or fdatasync
// made so) apart from what was only written. After each call the power is
// cut in every way the model allows, and each state the disk could come back
// in is checked.
//
// What the model lets a power loss keep, worst cases included:
// - folder entries (a create, link, rename, unlink): all that were made, or
//   only those a sync of their folder made durable;
// - file content: everything written, or only what was synced, or, for one
//   file at a time, the writes since its last sync in order up to any of
//   them, the last one torn after half its bytes.
// A file with no durable entry is gone, and so is a folder with none.
#include "RegisterFileTestSupport.h"
#include "SaveChildLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One call of a trace: its name, its arguments as strace printed them
// (strings decoded) and what it returned.
struct Call {
    std::string name;
    std::vector<std::string> args;
    long long result = -1;
    std::string line;
};

std::string decodeString(const std::string &quoted, bool &ok) {
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            out += quoted[i];
            continue;
        }
        const char c = quoted[++i];
        if (c == 'x') {
            out += static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else {
            out += c;
        }
    }
    // strace marks a string it cut short with "..." after the closing quote.
    ok = quoted.size() >= 2 && quoted.back() == '"';
    return out;
}

// Parses `name(arg, arg, ...) = result`; nothing for lines that are no call.
std::optional<Call> parseCall(const std::string &line) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0 ||
        line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren) {
        return std::nullopt;
    }
    Call call;
    call.name = line.substr(0, paren);
    call.line = line;
    std::size_t i = paren + 1;
    int depth = 0;
    std::string arg;
    bool inString = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            arg += c;
            if (c == '\\') {
                arg += line[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            arg += c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
            arg += c;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
            arg += c;
        } else if (c == ')') {
            break;
        } else if (c == ',' && depth == 0) {
            call.args.push_back(arg);
            arg.clear();
            if (i + 1 < line.size() && line[i + 1] == ' ') {
                ++i;
            }
        } else {
            arg += c;
        }
    }
    if (!arg.empty()) {
        call.args.push_back(arg);
    }
    const std::size_t eq = line.find(" = ", i);
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    const std::string result = line.substr(eq + 3);
    call.result = result[0] == '?' ? -1 : std::strtoll(result.c_str(), nullptr, 0);
    return call;
}

// A file or folder of the model.
struct Node {
    bool folder = false;
    // A file: its content as written, and every content a power loss could
    // leave, from the durable one (first) to the written one (last).
    std::string data;
    std::vector<std::string> states{""};
    // A folder: its entries as made, and as a sync of it made them durable.
    std::map<std::string, int> entries;
    std::map<std::string, int> durable;
};

struct Open {
    int node;
    std::shared_ptr<long long> offset; // shared by duplicates
};

class FolderModel {
public:
    // Reads the folder `root` as it is on disk now, all of it durable.
    explicit FolderModel(const std::string &root) : root_(root) { load(root, newNode(true)); }

    // Applies one call; false with a reason when the model cannot follow it.
    // A call it cannot resolve (a relative name, a descriptor it does not
    // track, a file mapped into memory) is refused rather than taken to
    // change nothing: only names and descriptors outside the folder, which
    // the model knows to be outside, are passed over.
    bool apply(const Call &c, std::string &why) {
        why.clear();
        if (ignored(c.name)) {
            return true;
        }
        const auto fd = [&](std::size_t i) { return argInt(c, i); };
        if (c.name == "close") {
            fds_.erase(static_cast<int>(fd(0)));
            outside_.erase(static_cast<int>(fd(0)));
            return true;
        }
        if (c.result < 0) {
            return true; // failed: changed nothing
        }
        if (c.name == "mmap") {
            const long long mapped = fd(4);
            if (mapped == -1 || outside_.count(static_cast<int>(mapped)) != 0) {
                return true;
            }
            why = "maps a file of the folder, or one the model does not know";
            return false;
        }
        if (c.name == "openat" || c.name == "open") {
            const bool at = c.name == "openat";
            return openCall(at ? fd(0) : AT_FDCWD, str(c, at ? 1 : 0), c.args[at ? 2 : 1],
                            static_cast<int>(c.result), why);
        }
        if (c.name == "mkdir" || c.name == "mkdirat") {
            const bool at = c.name == "mkdirat";
            const std::string name = str(c, at ? 1 : 0);
            const auto place = resolve(at ? fd(0) : AT_FDCWD, name);
            if (!place) {
                return outsideOrRefused(name, why);
            }
            const int n = newNode(true);
            nodes_[static_cast<std::size_t>(place->first)].entries[place->second] = n;
            return true;
        }
        if (c.name == "fcntl" || c.name == "dup" || c.name == "dup2" || c.name == "dup3") {
            if (c.name == "fcntl" && c.args[1].rfind("F_DUPFD", 0) != 0) {
                return true;
            }
            const auto it = fds_.find(static_cast<int>(fd(0)));
            if (it != fds_.end()) {
                fds_[static_cast<int>(c.result)] = it->second;
            } else if (outside_.count(static_cast<int>(fd(0))) != 0) {
                outside_.insert(static_cast<int>(c.result));
            } else {
                why = "duplicates a descriptor the model does not track";
                return false;
            }
            return true;
        }
        if (c.name == "linkat") {
            return linkCall(c, why);
        }
        if (c.name == "renameat" || c.name == "renameat2" || c.name == "rename") {
            const bool at = c.name != "rename";
            const auto from = resolve(at ? fd(0) : AT_FDCWD, str(c, at ? 1 : 0));
            const auto to = resolve(at ? fd(2) : AT_FDCWD, str(c, at ? 3 : 1));
            if (!from || !to) {
                return outsideOrRefused(str(c, at ? 1 : 0), why) &&
                       outsideOrRefused(str(c, at ? 3 : 1), why);
            }
            auto &fromEntries = nodes_[static_cast<std::size_t>(from->first)].entries;
            const auto it = fromEntries.find(from->second);
            if (it == fromEntries.end()) {
                why = "renames a name the model does not have";
                return false;
            }
            const int node = it->second;
            fromEntries.erase(it);
            nodes_[static_cast<std::size_t>(to->first)].entries[to->second] = node;
            return true;
        }
        if (c.name == "unlinkat" || c.name == "unlink") {
            const bool at = c.name == "unlinkat";
            const auto place = resolve(at ? fd(0) : AT_FDCWD, str(c, at ? 1 : 0));
            if (!place) {
                return outsideOrRefused(str(c, at ? 1 : 0), why);
            }
            nodes_[static_cast<std::size_t>(place->first)].entries.erase(place->second);
            return true;
        }
        if (c.name == "copy_file_range" || (c.name == "ioctl" && c.args.size() == 3 &&
                                            c.args[1].find("FICLONE") != std::string::npos)) {
            return copyCall(c, why);
        }
        if (c.name == "pipe2") {
            // The sanitizers' own check that memory may be read: a pipe of
            // their own, outside the folder.
            for (const std::string &end :
                 {c.args[0].substr(1), c.args[0].substr(c.args[0].find(',') + 1)}) {
                outside_.insert(std::atoi(end.c_str()));
            }
            return true;
        }
        // The rest act on a descriptor; one the model knows to be outside
        // (the standard output, for one) is not in the folder. Any other call
        // may change what the model cannot see, so it stops the check.
        static const char *const onDescriptor[] = {"fsync", "fdatasync", "write",     "pwrite64",
                                                   "lseek", "ftruncate", "fallocate", "ioctl"};
        if (std::find(std::begin(onDescriptor), std::end(onDescriptor), c.name) ==
            std::end(onDescriptor)) {
            why = "a call the model does not know";
            return false;
        }
        const auto it = fds_.find(static_cast<int>(fd(0)));
        if (it == fds_.end()) {
            if (outside_.count(static_cast<int>(fd(0))) != 0) {
                return true;
            }
            why = "acts on a descriptor the model does not track";
            return false;
        }
        Node &n = nodes_[static_cast<std::size_t>(it->second.node)];
        long long &offset = *it->second.offset;
        if (c.name == "fsync" || c.name == "fdatasync") {
            n.durable = n.entries;
            n.states = {n.data};
        } else if (c.name == "write") {
            put(n, static_cast<std::size_t>(offset),
                str(c, 1).substr(0, static_cast<std::size_t>(c.result)));
            offset += c.result;
        } else if (c.name == "pwrite64") {
            put(n, static_cast<std::size_t>(fd(3)),
                str(c, 1).substr(0, static_cast<std::size_t>(c.result)));
        } else if (c.name == "lseek") {
            offset = c.result;
        } else if (c.name == "ftruncate") {
            resize(n, static_cast<std::size_t>(fd(1)));
        } else if (c.name == "fallocate") {
            const std::size_t end = static_cast<std::size_t>(fd(2) + fd(3));
            if (c.args[1] == "0" && end > n.data.size()) {
                resize(n, end);
            }
        } else {
            why = "a call the model does not know on a file it tracks";
            return false;
        }
        return true;
    }

    // What a power loss now could leave under `path` (relative to the root)
    // and in every backup, for each way the model allows.
    struct Disk {
        std::string description;
        std::optional<std::string> file;
        std::vector<std::string> backups;
    };
    [[nodiscard]] std::vector<Disk> disks(const std::string &path) const {
        std::vector<Disk> out;
        for (const bool entriesDurable : {true, false}) {
            // -1: every file's durable content; -2: every file as written;
            // otherwise one file's states, one by one.
            std::vector<std::pair<int, std::size_t>> choices{{-1, 0}, {-2, 0}};
            for (std::size_t i = 0; i < nodes_.size(); ++i) {
                for (std::size_t s = 1; s + 1 < nodes_[i].states.size(); ++s) {
                    choices.emplace_back(static_cast<int>(i), s);
                }
            }
            for (const auto &choice : choices) {
                const int node = choice.first;
                const std::size_t state = choice.second;
                const auto content = [&](int id) -> const std::string & {
                    const Node &n = nodes_[static_cast<std::size_t>(id)];
                    if (node == -2) {
                        return n.data;
                    }
                    return id == node ? n.states[state] : n.states.front();
                };
                Disk disk;
                disk.description = std::string(entriesDurable ? "synced entries" : "all entries") +
                                   (node == -1   ? ", synced content"
                                    : node == -2 ? ", all content"
                                                 : ", file " + std::to_string(node) + " at write " +
                                                       std::to_string(state));
                walk(0, "", entriesDurable, [&](const std::string &name, int id) {
                    if (name == path) {
                        disk.file = content(id);
                    }
                    if (name.find(".kartoteka-backup") != std::string::npos) {
                        disk.backups.push_back(content(id));
                    }
                });
                out.push_back(std::move(disk));
            }
        }
        return out;
    }

private:
    static bool ignored(const std::string &name) {
        static const char *const names[] = {"newfstatat",   "fstat",         "statx",
                                            "stat",         "lstat",         "flock",
                                            "fgetxattr",    "flistxattr",    "fsetxattr",
                                            "fremovexattr", "fchmod",        "fchown",
                                            "read",         "pread64",       "readlink",
                                            "readlinkat",   "getrandom",     "munmap",
                                            "brk",          "mremap",        "madvise",
                                            "getpid",       "getuid",        "geteuid",
                                            "getgid",       "getegid",       "access",
                                            "faccessat",    "faccessat2",    "getcwd",
                                            "fadvise64",    "prlimit64",     "rt_sigaction",
                                            "getppid",      "futex",         "rt_sigprocmask",
                                            "sched_yield",  "clock_gettime", "gettid",
                                            "umask",        "sysinfo",       "getdents64",
                                            "kill",         "fstatfs"}; // kill: only with 0, to ask
        for (const char *n : names) {
            if (name == n) {
                return true;
            }
        }
        return false;
    }

    static long long argInt(const Call &c, std::size_t i) {
        if (i >= c.args.size()) {
            return -1;
        }
        if (c.args[i] == "AT_FDCWD") {
            return AT_FDCWD;
        }
        return std::strtoll(c.args[i].c_str(), nullptr, 0);
    }

    static std::string str(const Call &c, std::size_t i) {
        bool ok = true;
        return i < c.args.size() && !c.args[i].empty() && c.args[i][0] == '"'
                   ? decodeString(c.args[i], ok)
                   : std::string();
    }

    int newNode(bool folder) {
        Node n;
        n.folder = folder;
        nodes_.push_back(n);
        return static_cast<int>(nodes_.size() - 1);
    }

    void load(const std::string &path, int id) {
        for (const auto &e : fs::directory_iterator(path)) {
            const std::string name = e.path().filename().string();
            int child = -1;
            if (e.is_directory() && !e.is_symlink()) {
                child = newNode(true);
                load(e.path().string(), child);
            } else if (e.is_regular_file() && !e.is_symlink()) {
                child = newNode(false);
                std::ifstream in(e.path(), std::ios::binary);
                nodes_[static_cast<std::size_t>(child)].data.assign(
                    std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                nodes_[static_cast<std::size_t>(child)].states = {
                    nodes_[static_cast<std::size_t>(child)].data};
            } else {
                continue;
            }
            nodes_[static_cast<std::size_t>(id)].entries[name] = child;
        }
        nodes_[static_cast<std::size_t>(id)].durable = nodes_[static_cast<std::size_t>(id)].entries;
    }

    // The folder and entry a name given to a call stands for, or nothing
    // when it lies outside the root. "/proc/self/fd/N" stands for N's node
    // and comes back as (-1 - node, "").
    std::optional<std::pair<int, std::string>> resolve(long long at, const std::string &path) {
        const std::string proc = "/proc/self/fd/";
        if (path.rfind(proc, 0) == 0) {
            const auto it = fds_.find(std::stoi(path.substr(proc.size())));
            if (it == fds_.end()) {
                return std::nullopt;
            }
            return std::make_pair(-1 - it->second.node, std::string());
        }
        int folder = 0;
        std::string rest = path;
        if (!path.empty() && path[0] == '/') {
            const std::string root = root_ + "/";
            if ((path + "/").rfind(root, 0) != 0) {
                return std::nullopt;
            }
            rest = path.size() > root.size() ? path.substr(root.size()) : "";
        } else {
            const auto it = fds_.find(static_cast<int>(at));
            if (it == fds_.end() || !nodes_[static_cast<std::size_t>(it->second.node)].folder) {
                return std::nullopt;
            }
            folder = it->second.node;
        }
        std::vector<std::string> parts;
        std::stringstream in(rest);
        for (std::string part; std::getline(in, part, '/');) {
            if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
        }
        if (parts.empty()) {
            return std::make_pair(-1 - folder, std::string());
        }
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto &entries = nodes_[static_cast<std::size_t>(folder)].entries;
            const auto it = entries.find(parts[i]);
            if (it == entries.end()) {
                return std::nullopt;
            }
            folder = it->second;
        }
        return std::make_pair(folder, parts.back());
    }

    // The node a resolved name holds, -1 for none.
    [[nodiscard]] int nodeAt(const std::pair<int, std::string> &place) const {
        if (place.first < 0) {
            return -1 - place.first;
        }
        const auto &entries = nodes_[static_cast<std::size_t>(place.first)].entries;
        const auto it = entries.find(place.second);
        return it == entries.end() ? -1 : it->second;
    }

    // A name that resolve() cannot place: passed over when it lies outside
    // the root, refused when the model cannot tell where it lies.
    bool outsideOrRefused(const std::string &path, std::string &why) const {
        const std::string root = root_ + "/";
        if (!path.empty() && path[0] == '/' && (path + "/").rfind(root, 0) != 0 &&
            path.rfind("/proc/self/fd/", 0) != 0) {
            return true;
        }
        why = "a name the model cannot resolve";
        return false;
    }

    bool openCall(long long at, const std::string &path, const std::string &flags, int fd,
                  std::string &why) {
        const auto place = resolve(at, path);
        if (!place) {
            if (!outsideOrRefused(path, why)) {
                return false;
            }
            outside_.insert(fd);
            return true;
        }
        int node = -1;
        if (flags.find("O_TMPFILE") != std::string::npos) {
            node = newNode(false);
        } else {
            node = nodeAt(*place);
            if (node < 0 && flags.find("O_CREAT") != std::string::npos) {
                node = newNode(false);
                nodes_[static_cast<std::size_t>(place->first)].entries[place->second] = node;
            }
            if (node < 0) {
                why = "opens a name the model does not have";
                return false;
            }
            if (flags.find("O_TRUNC") != std::string::npos) {
                resize(nodes_[static_cast<std::size_t>(node)], 0);
            }
        }
        fds_[fd] = Open{node, std::make_shared<long long>(0)};
        return true;
    }

    bool linkCall(const Call &c, std::string &why) {
        int node = -1;
        if (c.args[4].find("AT_EMPTY_PATH") != std::string::npos && str(c, 1).empty()) {
            const auto it = fds_.find(static_cast<int>(argInt(c, 0)));
            node = it == fds_.end() ? -1 : it->second.node;
        } else if (const auto from = resolve(argInt(c, 0), str(c, 1))) {
            node = nodeAt(*from);
        }
        const auto to = resolve(argInt(c, 2), str(c, 3));
        if (!to) {
            return outsideOrRefused(str(c, 3), why);
        }
        if (node < 0) {
            why = "links a file the model does not have";
            return false;
        }
        nodes_[static_cast<std::size_t>(to->first)].entries[to->second] = node;
        return true;
    }

    // A copy by the kernel, a clone (ioctl(to, FICLONE, from)) or
    // copy_file_range(from, [offset] or NULL, to, [offset] or NULL, length,
    // 0): the bytes copied land in `to` as a write of them would, torn
    // included. Where the offsets are NULL, the files' own move.
    bool copyCall(const Call &c, std::string &why) {
        const bool clone = c.name == "ioctl";
        const int fromFd = static_cast<int>(argInt(c, clone ? 2 : 0));
        const int toFd = static_cast<int>(argInt(c, clone ? 0 : 2));
        const auto from = fds_.find(fromFd);
        const auto to = fds_.find(toFd);
        if (from == fds_.end() && to == fds_.end() && outside_.count(fromFd) != 0 &&
            outside_.count(toFd) != 0) {
            return true;
        }
        if (from == fds_.end() || to == fds_.end()) {
            why = "copies between a file the model does not track and another";
            return false;
        }
        const std::string &source = nodes_[static_cast<std::size_t>(from->second.node)].data;
        Node &target = nodes_[static_cast<std::size_t>(to->second.node)];
        if (clone) {
            put(target, 0, source);
            return true;
        }
        // "[N]", as strace shows an offset passed by address, or NULL.
        const auto offset = [&](std::size_t i, const Open &open) {
            return c.args[i] == "NULL" ? *open.offset
                                       : std::strtoll(c.args[i].c_str() + 1, nullptr, 10);
        };
        const long long in = offset(1, from->second);
        const long long out = offset(3, to->second);
        const auto length = static_cast<std::size_t>(c.result);
        const std::string bytes = in < static_cast<long long>(source.size())
                                      ? source.substr(static_cast<std::size_t>(in), length)
                                      : std::string();
        if (bytes.size() != length) {
            why = "copies bytes the model does not have";
            return false;
        }
        put(target, static_cast<std::size_t>(out), bytes);
        for (const auto &[arg, open] : {std::make_pair(1, from), std::make_pair(3, to)}) {
            if (c.args[static_cast<std::size_t>(arg)] == "NULL") {
                *open->second.offset += c.result;
            }
        }
        return true;
    }

    // Writes `bytes` at `at`; the disk may keep the first half of them alone.
    static void put(Node &n, std::size_t at, const std::string &bytes) {
        std::string half = n.data;
        const auto apply = [at](std::string &data, const std::string &b) {
            if (data.size() < at + b.size()) {
                data.resize(at + b.size(), '\0');
            }
            data.replace(at, b.size(), b);
        };
        apply(half, bytes.substr(0, bytes.size() / 2));
        apply(n.data, bytes);
        n.states.push_back(half);
        n.states.push_back(n.data);
    }

    static void resize(Node &n, std::size_t size) {
        n.data.resize(size, '\0');
        n.states.push_back(n.data);
    }

    template <typename F>
    void walk(int folder, const std::string &prefix, bool durable, const F &visit) const {
        const Node &n = nodes_[static_cast<std::size_t>(folder)];
        for (const auto &[name, id] : durable ? n.durable : n.entries) {
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            if (nodes_[static_cast<std::size_t>(id)].folder) {
                walk(id, path, durable, visit);
            } else {
                visit(path, id);
            }
        }
    }

    std::string root_;
    std::vector<Node> nodes_;
    std::map<int, Open> fds_;
    // Descriptors of what lies outside the root: the standard ones, and
    // those opened by a name outside it.
    std::set<int> outside_{0, 1, 2};
};

std::string head(const std::optional<std::string> &content) {
    if (!content) {
        return "(no file)";
    }
    std::string shown = content->substr(0, 40);
    for (char &ch : shown) {
        if (static_cast<unsigned char>(ch) < ' ') {
            ch = '.';
        }
    }
    return std::to_string(content->size()) + " bytes \"" + shown + "...\"";
}

std::string oldLines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "old line " + std::to_string(i) + "\r\n";
    }
    return text;
}

// The model follows only what it can place: a call it cannot resolve would
// otherwise pass as changing nothing, and the check would pass with it.
TEST(PowerLossModelTest, RefusesWhatItCannotResolve) {
    char folder[] = "/tmp/kartoteka-model-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string root = folder;
    struct Row {
        std::string call;
        bool followed;
    };
    const std::vector<Row> rows{
        {"openat(AT_FDCWD, \"" + root + "\", O_RDONLY|O_DIRECTORY) = 3", true},
        {"openat(3, \"reg.txt\", O_RDWR|O_CREAT, 0666) = 4", true},
        {"write(4, \"x\", 1) = 1", true},
        {"write(1, \"NewName\\n\", 8) = 8", true},
        {"openat(AT_FDCWD, \"/etc/hostname\", O_RDONLY) = 5", true},
        {"mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, 5, 0) = 0x7f0000000000", true},
        {"mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = "
         "0x7f0000001000",
         true},
        // A name relative to the working folder, or to a folder not opened.
        {"openat(AT_FDCWD, \"reg.txt\", O_RDWR|O_CREAT, 0666) = 6", false},
        {"renameat(9, \".kartoteka-x\", 3, \"reg.txt\") = 0", false},
        {"unlinkat(AT_FDCWD, \"reg.txt\", 0) = 0", false},
        // A descriptor it does not track.
        {"write(7, \"x\", 1) = 1", false},
        {"fsync(7) = 0", false},
        {"fcntl(7, F_DUPFD_CLOEXEC, 0) = 8", false},
        // A file of the folder in memory: its writes would be unseen.
        {"mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, 4, 0) = 0x7f0000002000", false},
    };
    FolderModel model(root);
    for (const Row &row : rows) {
        const std::optional<Call> call = parseCall(row.call);
        ASSERT_TRUE(call.has_value()) << row.call;
        std::string why;
        EXPECT_EQ(model.apply(*call, why), row.followed) << row.call << ": " << why;
    }
    fs::remove_all(root);
}

struct PowerLossCase {
    const char *name;
    const char *command;  // what register_save_child does
    std::size_t oldLines; // 0: no old file
    std::size_t newLines;
    // 0: the folder is the test's own. Otherwise the saver is uid 1001, who
    // owns the folder, and the folder has this mode while the save runs.
    mode_t folderMode;
    // Named temporaries, as on a file system without O_TMPFILE.
    bool named = false;
};

void PrintTo(const PowerLossCase &c, std::ostream *out) {
    *out << c.name;
}

class PowerLossTest : public RegisterFileTest,
                      public ::testing::WithParamInterface<PowerLossCase> {};

TEST_P(PowerLossTest, LeavesTheOldOrNewFileOrABackupOfTheOld) {
    const PowerLossCase &c = GetParam();
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    }
    const bool asOther = c.folderMode != 0;
    if (asOther && ::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    if (asOther) {
        SKIP_WHERE_MEDIUM_LACKS(kModesAndOwners);
    }
    // As the saver: the folder, the file and the state folder for backups.
    if ((mediumHas() & kModes) != 0) {
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("state").c_str(), 0700), 0);
    const std::string old = oldLines(c.oldLines);
    if (c.oldLines > 0) {
        writeBytes(path("w/reg.txt"), old);
    }
    if (asOther) {
        for (const char *name : {"w", "w/reg.txt", "state"}) {
            ASSERT_EQ(::chown(path(name).c_str(), 1001, 1001), 0);
        }
        ASSERT_EQ(::chmod(path("w").c_str(), c.folderMode), 0);
    }
    const std::string log = (dir_.parent_path() / (dir_.filename().string() + ".trace")).string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_STATE_HOME", path("state").c_str(), 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        std::vector<std::string> args{"/usr/bin/strace", "-qq", "-xx", "-s",
                                      "100000000",       "-o",  log,   KARTOTEKA_SAVE_CHILD};
        if (asOther) {
            args.insert(args.end(), {"--as", "1001"});
        }
        if (c.named) {
            args.emplace_back("--no-tmpfile");
        }
        args.insert(args.end(), {c.command, path("w/reg.txt"), std::to_string(c.newLines)});
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string trace = readBytes(log);
    ::unlink(log.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save failed";

    // The model starts from the folder as it was before the save.
    if (asOther) {
        ASSERT_EQ(::chmod(path("w").c_str(), 0755), 0);
    }
    const std::string newText = testText(c.newLines, 0);
    ASSERT_TRUE(sameBytes(readBytes(path("w/reg.txt")), newText));
    fs::remove(path("w/reg.txt"));
    for (const auto &e : fs::directory_iterator(path("w"))) {
        ADD_FAILURE() << "left in the folder: " << e.path();
    }
    fs::remove_all(path("state"));
    ASSERT_EQ(::mkdir(path("state").c_str(), 0700), 0);
    if (c.oldLines > 0) {
        writeBytes(path("w/reg.txt"), old);
    }
    FolderModel model(dir_.string());

    std::istringstream lines(trace);
    int marks = 0;
    int states = 0;
    int savedByBackup = 0;
    bool failed = false;
    std::string line;
    std::string lastCall = "(before the first call)";
    const auto check = [&] {
        for (const FolderModel::Disk &d : model.disks("w/reg.txt")) {
            ++states;
            const bool whole =
                d.file ? (*d.file == old && c.oldLines > 0) || *d.file == newText : c.oldLines == 0;
            if (whole) {
                continue;
            }
            const bool backedUp =
                std::find(d.backups.begin(), d.backups.end(), old) != d.backups.end();
            if (backedUp) {
                ++savedByBackup;
                continue;
            }
            ADD_FAILURE() << "power lost after " << lastCall << "\n  " << d.description
                          << ": the file holds " << head(d.file) << " and " << d.backups.size()
                          << " backup(s) of the old content";
            failed = true;
            return;
        }
    };
    // Once the save has said it is done, every state holds the new file.
    const auto checkDone = [&] {
        for (const FolderModel::Disk &d : model.disks("w/reg.txt")) {
            ++states;
            if (!d.file || *d.file != newText) {
                ADD_FAILURE() << "power lost after the save returned\n  " << d.description
                              << ": the file holds " << head(d.file);
                failed = true;
                return;
            }
        }
    };
    while (!failed && std::getline(lines, line)) {
        const std::optional<Call> call = parseCall(line);
        if (!call) {
            continue;
        }
        if (call->name == "getppid") {
            ++marks;
            if (marks == 1) {
                check();
            } else if (marks == 2) {
                checkDone();
            }
            continue;
        }
        if (marks != 1) {
            continue;
        }
        std::string why;
        ASSERT_TRUE(model.apply(*call, why)) << why << ": " << line;
        lastCall = line.substr(0, 120);
        check();
    }
    if (failed) {
        return;
    }
    EXPECT_EQ(marks, 2) << "the save's end is missing from the trace";
    EXPECT_GT(states, 10);
    RecordProperty("states", states);
    if (std::string(c.command) == "in-place" || asOther) {
        // The check reached the moments when only the backup held the old content.
        EXPECT_GT(savedByBackup, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NewFile, PowerLossTest,
    ::testing::Values(PowerLossCase{"NewName", "save", 0, 50, 0},
                      PowerLossCase{"Replace", "save", 20, 50, 0},
                      PowerLossCase{"NewNameNamedTemporary", "save", 0, 50, 0, true},
                      PowerLossCase{"ReplaceNamedTemporary", "save", 20, 50, 0, true}),
    [](const ::testing::TestParamInfo<PowerLossCase> &info) { return info.param.name; });

// The in-place way: a power loss in the rewrite leaves a mix of new and old
// lines, or the old content followed by the reservation's NULs, but only
// once the backup of the old content is synced. A folder the saver may
// write but not read cannot be synced, so its backup goes to the state
// folder like that of a folder the saver may not write.
INSTANTIATE_TEST_SUITE_P(
    InPlace, PowerLossTest,
    ::testing::Values(PowerLossCase{"ShorterOverLonger", "in-place", 1000, 1, 0},
                      PowerLossCase{"LongerOverShorter", "in-place", 20, 2000, 0},
                      PowerLossCase{"FolderNotWritable", "save", 1000, 1, 0555},
                      PowerLossCase{"FolderNotReadable", "in-place", 1000, 1, 0333},
                      PowerLossCase{"NamedBackup", "in-place", 1000, 1, 0, true}),
    [](const ::testing::TestParamInfo<PowerLossCase> &info) { return info.param.name; });

} // namespace
