// The write plan of a parallel run: which photo may be read only after which earlier photo's
// outputs are written, decided from what the names in the photo folder are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "album/run/scan.h"

namespace zenfo {

// The identity of a file: the same for every name, hard link or symbolic link that leads to it.
struct FileKey {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const FileKey&) const = default;
};

// What stands under a name, as far as the plan asks.
struct NameFacts {
    bool Exists = false;  // something stands there, a symbolic link that leads nowhere included
    bool IsLink = false;  // it is a symbolic link
    // It leads to a file or folder: always when it exists and is no symbolic link; then File,
    // Size and IsFolder are those of what it leads to.
    bool Leads = false;
    FileKey File;
    std::uint64_t Size = 0;
    bool IsFolder = false;
};

// Answers for a path (the photo folder followed by a name) what stands there.
using NameLookup = std::function<NameFacts(const std::string& path)>;

// The file system's answer: the name itself, and what a symbolic link leads to.
NameFacts DiskNameFacts(const std::string& path);

// One photo for the workers: where it is, its size on disk when the run plans, and the position
// of the last earlier photo whose files must all be written before it may be read (-1: none).
struct WorkItem {
    std::string Path;
    std::uint64_t Size = 0;
    int WaitFor = -1;
    int Number = 0;  // its number in the photo list, which names its outputs
};

// The photos worked on (photos[numbers[pos]] for each position pos, in list order), with the
// outputs each writes under namePrefix (its enlarged picture only when makeBody), as lookup
// describes the folder before the run. Outputs replace names and never change a file, so a photo
// reads other bytes only when the name it is opened by is an earlier photo's output name (a ".."
// in the prefix can lead an output name back into the photo folder) or leads through one. A
// photo waits for the last earlier photo with an output name that leads to the photo's file. A
// hard link to such a file waits too, needlessly (it keeps the old file), as the identity of a
// file cannot tell it from the same name spelt otherwise (a case-blind file system) or reached
// otherwise. A symbolic link waits for every earlier photo when it leads nowhere yet, and for an
// earlier photo one of whose output names is a link to a folder (which it may pass through).
// index.html goes under its name only when the run ends; reading it no sooner gives it the bytes
// the one-thread run reads.
std::vector<WorkItem> PlanWork(const std::string& folder, const PhotoList& photos,
                               const std::vector<int>& numbers, const std::string& namePrefix,
                               bool makeBody, const NameLookup& lookup);

}  // namespace zenfo
