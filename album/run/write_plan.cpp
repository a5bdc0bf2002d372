/*
 * Works out which photo must wait for an earlier photo's outputs before it is read, from what
 * stands under each photo name and output name. DiskNameFacts answers with lstat, then stat for a
 * link. PlanWork takes the lookup as a parameter, so a caller can describe the folder another way.
 * It first records each photo's file identity and which photos are links. It then checks every
 * position's output names against those records.
 */
#include "album/run/write_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <unordered_map>

#include "album/pages/names.h"

namespace zenfo {

namespace {

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        // Unsigned arithmetic wraps on overflow; keys that compare equal always hash alike.
        return std::hash<std::uint64_t>()(key.Inode * 31 + key.Device);
    }
};

}  // namespace

NameFacts DiskNameFacts(const std::string& path) {
    NameFacts facts;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return facts;
    facts.Exists = true;
    facts.IsLink = S_ISLNK(st.st_mode);
    // A dangling link stops here with Exists and IsLink set but Leads false.
    if (facts.IsLink && ::stat(path.c_str(), &st) != 0) return facts;
    facts.Leads = true;
    facts.File = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    facts.Size = static_cast<std::uint64_t>(st.st_size);
    facts.IsFolder = S_ISDIR(st.st_mode);
    return facts;
}

std::vector<WorkItem> PlanWork(const std::string& folder, const PhotoList& photos,
                               const std::vector<int>& numbers, const std::string& namePrefix,
                               bool makeBody, const NameLookup& lookup) {
    const int count = static_cast<int>(numbers.size());
    std::vector<WorkItem> items(static_cast<std::size_t>(count));
    std::unordered_map<FileKey, std::vector<int>, FileKeyHash> byFile;
    std::vector<int> links;  // the photos that are symbolic links, in list order
    for (int pos = 0; pos < count; ++pos) {
        const std::string& diskName = photos[static_cast<std::size_t>(numbers[pos])].DiskName;
        WorkItem& item = items[static_cast<std::size_t>(pos)];
        item.Path = folder + diskName;
        item.Number = numbers[pos];
        const NameFacts photo = lookup(item.Path);
        if (!photo.Exists) continue;  // reading it will say why
        if (photo.IsLink) links.push_back(pos);
        if (!photo.Leads) {
            // This holds the photo until its list predecessor is written; at position 0 that is
            // -1, no wait.
            item.WaitFor = pos - 1;
            continue;
        }
        item.Size = photo.Size;
        byFile[photo.File].push_back(pos);
    }
    for (int pos = 0; pos < count; ++pos) {
        // Only later photos are held back, and the larger position wins. For example, if positions
        // 1 and 2 both write names leading to position 3's file, position 3 gets WaitFor 2.
        auto holdBack = [&](int q) {
            WorkItem& later = items[static_cast<std::size_t>(q)];
            if (q > pos) later.WaitFor = std::max(later.WaitFor, pos);
        };
        const std::string stem = PhotoStem(namePrefix, numbers[pos]);
        std::vector<std::string> outputs = {ThumbFileName(stem), PageFileName(stem)};
        if (makeBody) outputs.push_back(BodyFileName(stem));
        for (const std::string& name : outputs) {
            const NameFacts output = lookup(folder + name);
            if (!output.Leads) continue;
            // A photo that is a link may pass through this folder link, so every such later photo
            // waits.
            if (output.IsLink && output.IsFolder) {
                for (int q : links) holdBack(q);
            }
            // Every later name leading to the same file waits, hard links included.
            if (auto it = byFile.find(output.File); it != byFile.end()) {
                for (int q : it->second) holdBack(q);
            }
        }
    }
    return items;
}

}  // namespace zenfo
