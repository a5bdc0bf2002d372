// The processes of browsers that tests start, as /proc shows them: whether one still runs, the
// members of a browser's session, and ending all of them when a test is done.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace zenfo::test {

// Whether pid is a live process (neither a zombie nor gone).
bool Runs(pid_t pid);

// The live processes of the session that leader leads (a started browser and its helpers).
std::vector<pid_t> SessionMembers(pid_t leader);

// Ends every process of the given sessions and every process whose command line names
// profileRoot (a browser's crash handler runs in a session of its own); stopped ones included.
void EndBrowsers(const std::set<pid_t>& leaders, const std::string& profileRoot);

}  // namespace zenfo::test
