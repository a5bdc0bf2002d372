/*
 * Reads /proc to list, test and end processes. AllPids lists the numeric entries of /proc.
 * StatFields splits a stat line after its last ')', so a command name with spaces or parentheses
 * cannot shift the fields. Runs, SessionMembers and EndBrowsers read the state (field 0) and the
 * session (field 3) from those fields. EndBrowsers repeats its kill passes until one finds nothing
 * left to end.
 */
#include "support/processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace zenfo::test {
namespace {

// The file's text, or empty when it cannot be read (a process may end at any moment).
std::string ProcText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or vanished file leaves the stream failed, so the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<pid_t> AllPids() {
    std::vector<pid_t> pids;
    std::error_code ec;
    // With the error_code form, an unreadable /proc gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; entries such as "self" are skipped.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

// The fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, ...
std::vector<std::string> StatFields(pid_t pid) {
    const std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    // paren+2 skips ") ", so the state letter is field 0; a truncated line gives no fields.
    if (paren == std::string::npos || paren + 2 > stat.size()) return {};
    std::istringstream rest(stat.substr(paren + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

bool Runs(pid_t pid) {
    const std::vector<std::string> fields = StatFields(pid);
    // "Z" is a zombie and "X" a dead process; no fields means the process is already gone.
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

std::vector<pid_t> SessionMembers(pid_t leader) {
    std::vector<pid_t> members;
    for (pid_t pid : AllPids()) {
        const std::vector<std::string> fields = StatFields(pid);
        // Field 3 is the session id: fields "S 1 4321 4321 ..." belong to the session of leader
        // 4321.
        if (fields.size() > 3 && fields[3] == std::to_string(leader) && Runs(pid)) {
            members.push_back(pid);
        }
    }
    return members;
}

void EndBrowsers(const std::set<pid_t>& leaders, const std::string& profileRoot) {
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        for (pid_t pid : AllPids()) {
            // The test process itself is never killed, even when its command line names
            // profileRoot.
            if (pid == ::getpid() || !Runs(pid)) continue;
            const std::vector<std::string> fields = StatFields(pid);
            const bool inSession =
                fields.size() > 3 && leaders.count(static_cast<pid_t>(std::stol(fields[3])));
            const bool namesRoot =
                ProcText("/proc/" + std::to_string(pid) + "/cmdline").find(profileRoot) !=
                std::string::npos;
            if (inSession || namesRoot) {
                ::kill(pid, SIGKILL);
                any = true;
            }
        }
        // Leaders that are children of this process are reaped so they do not stay zombies;
        // WNOHANG keeps this from blocking on one still running.
        for (pid_t leader : leaders) ::waitpid(leader, nullptr, WNOHANG);
        if (!any) return;
        // There are at most 50 rounds 100 ms apart, about five seconds; each round also catches
        // helpers started since the last one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace zenfo::test
