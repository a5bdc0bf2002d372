// The write plan of a parallel run, decided against a folder described name by name: which photo
// waits for which earlier photo's outputs. No threads, no disk (but for the disk's own answers).
#include "album/run/write_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

// Every looked-up path must begin with this folder; the fake lookup strips it off to find the bare
// name.
const std::string kFolder = "/album/";

// What stands under each name of a folder; names left out do not exist.
using FakeFolder = std::map<std::string, NameFacts>;

// A file of its own (or a hard link: another name of the same file).
NameFacts File(std::uint64_t file, std::uint64_t size = 1000) {
    // The values in order: exists, is not a link, leads to something, device 1 with the given
    // inode, size, is not a folder. A hard link is just another map name given the same inode.
    return {true, false, true, {1, file}, size, false};
}
NameFacts Folder(std::uint64_t file) {
    // Like File, but with a folder's 4096 size and the folder flag set.
    return {true, false, true, {1, file}, 4096, true};
}
NameFacts LinkTo(std::uint64_t file, std::uint64_t size = 1000) {
    // A symbolic link carries its target's identity and size, with the link flag set, as
    // DiskNameFacts reports in the disk test below.
    return {true, true, true, {1, file}, size, false};
}
NameFacts LinkToFolder(std::uint64_t file) {
    return {true, true, true, {1, file}, 4096, true};
}
// The same facts on another device: its inode numbers name other files.
NameFacts OnDevice(NameFacts facts, std::uint64_t device) {
    // A file is identified by its device and inode together, so inode 7 on device 2 never matches
    // inode 7 on device 1.
    facts.File.Device = device;
    return facts;
}
NameFacts Dangling() {
    // The name exists and is a link but leads nowhere, so it has no file identity and a size of 0.
    return {true, true, false, {}, 0, false};
}

NameLookup LookupIn(const FakeFolder& folder) {
    // The lambda captures the map by reference, so the FakeFolder must outlive every call; in
    // PlanOver it does, staying alive through PlanWork. A name missing from the map gives default
    // NameFacts, standing for no such name.
    return [&folder](const std::string& path) {
        EXPECT_EQ(path.rfind(kFolder, 0), 0u) << path << " is not in the photo folder";
        auto it = folder.find(path.substr(kFolder.size()));
        return it == folder.end() ? NameFacts{} : it->second;
    };
}

// One vector per WorkItem field, in item order, so each can be compared in one check.
struct Plan {
    std::vector<int> waitFor;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> paths;
};

// Plans the photos (all worked on, unless numbers names those that are) over the fake folder.
Plan PlanOver(const std::vector<std::string>& diskNames, std::vector<int> numbers,
              const FakeFolder& folder, const std::string& prefix, bool makeBody) {
    PhotoList photos;
    // Each entry gets the same name twice, so letter case and encoding play no part in the plan.
    for (const std::string& name : diskNames) photos.push_back({name, name});
    // numbers holds the places in photos of the photos worked on, and each place is also the
    // number in that photo's output names. Left empty, it becomes 0, 1, 2 and so on, one per
    // photo.
    if (numbers.empty()) {
        for (int n = 0; n < static_cast<int>(photos.size()); ++n) numbers.push_back(n);
    }
    Plan plan;
    for (const WorkItem& item :
         PlanWork(kFolder, photos, numbers, prefix, makeBody, LookupIn(folder))) {
        // WaitFor is an index among the returned items, not a photo number, and -1 means the photo
        // may start at once.
        plan.waitFor.push_back(item.WaitFor);
        plan.sizes.push_back(item.Size);
        plan.paths.push_back(item.Path);
    }
    return plan;
}

// A photo must wait only when something it reads, its own name or what that name leads to, can be
// changed by an earlier photo's writes. Such a thing is an earlier output's file reached through a
// link, a hard link or a path, or anything after a dangling link or a link to a folder.
TEST(WritePlan, EachPhotoWaitsForTheLastEarlierPhotoWhoseWritesChangeWhatItReads) {
    // Output names with the prefix "photo": photo n writes zenfo-s-photo000n.jpg (thumbnail),
    // zenfo-photo000n.jpg (enlarged picture) and zenfo-photo000n.html (page).
    const struct Row {
        const char* rule;
        std::vector<std::string> photos;
        FakeFolder folder;
        std::vector<int> waitFor;
        // When false, no enlarged picture is planned, so the names zenfo-<prefix>NNNN.jpg are not
        // outputs and a link to one waits for nothing.
        bool makeBody = true;
        // The prefix is spliced into every output name as it stands. With "a.b", every photo
        // writes zenfo-a.jpg, so p4 waits for p3, item 2. With "/../b", photo 0's thumbnail path
        // zenfo-s-/../b0000.jpg reaches the file of b0000.jpg, so b0000 waits for item 0.
        std::string prefix = "photo";
        // In the last row, numbers {0, 2, 3} skip s_x.jpg. c.jpg leads to zenfo-s-photo0002.jpg,
        // which b.jpg writes under its own number 2. b.jpg is item 1, so c.jpg waits for 1. The
        // file under photo0001 is another file and matters to nothing.
        std::vector<int> numbers = {};  // empty: every photo is worked on
    } rows[] = {
        {"plain photos wait for nothing, whatever a former run left",
         {"a.jpg", "b.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", File(2)},
          {"c.jpg", File(3)},
          {"zenfo-s-photo0000.jpg", File(4)},
          {"zenfo-photo0000.jpg", File(5)},
          {"zenfo-photo0000.html", File(6)}},
         {-1, -1, -1}},
        {"a link to an earlier photo's thumbnail waits for that photo",
         {"a.jpg", "b.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", File(2)},
          {"c.jpg", LinkTo(7)},
          {"zenfo-s-photo0000.jpg", File(7)}},
         {-1, -1, 0}},
        {"a link to an earlier photo's page waits for it, enlarged pictures or not",
         {"a.jpg", "b.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", File(2)},
          {"c.jpg", LinkTo(7)},
          {"zenfo-photo0001.html", File(7)}},
         {-1, -1, 1},
         false},
        {"an output name that is itself a link to the photo's file holds it back",
         {"a.jpg", "b.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", LinkTo(7)},
          {"zenfo-s-photo0000.jpg", LinkTo(7)},
          {"real.jpg", File(7)}},
         {-1, 0}},
        {"the same inode number on another device is another file",
         {"a.jpg", "b.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", OnDevice(LinkTo(7), 2)},
          {"zenfo-s-photo0000.jpg", File(7)}},
         {-1, -1}},
        {"a link to its own or a later photo's output name waits for nothing",
         {"a.jpg", "b.jpg", "c.jpg"},
         {{"a.jpg", LinkTo(7)},
          {"b.jpg", LinkTo(8)},
          {"c.jpg", File(3)},
          {"zenfo-s-photo0000.jpg", File(7)},
          {"zenfo-s-photo0002.jpg", File(8)}},
         {-1, -1, -1}},
        {"of several earlier photos writing the file, it waits for the last",
         {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"},
         {{"p1.jpg", File(1)},
          {"p2.jpg", File(2)},
          {"p3.jpg", File(3)},
          {"p4.jpg", LinkTo(7)},
          {"zenfo-a.jpg", File(7)}},  // "a.b": every photo writes zenfo-a.jpg
         {-1, -1, -1, 2},
         true,
         "a.b"},
        {"a link that leads nowhere waits for the photo before it",
         {"x.jpg", "a.jpg", "b.jpg", "y.jpg"},
         {{"x.jpg", Dangling()}, {"a.jpg", File(1)}, {"b.jpg", File(2)}, {"y.jpg", Dangling()}},
         {-1, -1, -1, 2}},
        {"an output name that is a link to a folder holds back every later link, no file",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
         {{"a.jpg", LinkTo(7)},
          {"b.jpg", File(2)},
          {"c.jpg", LinkTo(8)},
          {"d.jpg", File(4)},
          {"zenfo-photo0001.html", LinkToFolder(9)}},
         {-1, -1, 1, -1}},
        {"a link that leads nowhere still waits for the photo before it after such a folder",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", File(2)},
          {"c.jpg", File(3)},
          {"d.jpg", Dangling()},
          {"zenfo-s-photo0000.jpg", LinkToFolder(9)}},
         {-1, -1, -1, 2}},
        {"a folder that stands at an output name holds back nothing",
         {"a.jpg", "b.jpg"},
         {{"a.jpg", File(1)}, {"b.jpg", LinkTo(7)}, {"zenfo-s-photo0000.jpg", Folder(9)}},
         {-1, -1}},
        {"a link and a hard link to an earlier photo's enlarged picture wait for it",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", File(2)},
          {"c.jpg", LinkTo(7)},
          {"d.jpg", File(7)},
          {"zenfo-photo0001.jpg", File(7)}},
         {-1, -1, 1, 1}},
        {"a photo that is an earlier photo's output name through a \"..\" waits for it",
         {"a.jpg", "b0000.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"b0000.jpg", File(7)},
          {"c.jpg", File(3)},
          {"zenfo-s-/../b0000.jpg", File(7)}},
         {-1, 0, -1},
         false,
         "/../b"},
        {"without enlarged pictures their names are no outputs",
         {"a.jpg", "b.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", File(2)},
          {"c.jpg", LinkTo(7)},
          {"zenfo-photo0001.jpg", File(7)},
          {"zenfo-photo0000.jpg", LinkToFolder(9)}},
         {-1, -1, -1},
         false},
        {"a case-blind folder: the name the link spells in capitals is the thumbnail's file",
         {"a.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"c.jpg", LinkTo(7)},
          {"ZENFO-S-PHOTO0000.JPG", File(7)},
          {"zenfo-s-photo0000.jpg", File(7)}},
         {-1, 0}},
        {"a case-keeping folder: the same spelling in capitals is another file",
         {"a.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"c.jpg", LinkTo(7)},
          {"ZENFO-S-PHOTO0000.JPG", File(7)},
          {"zenfo-s-photo0000.jpg", File(8)}},
         {-1, -1}},
        {"a photo passed over keeps its number: the photo after it writes under its own",
         {"a.jpg", "s_x.jpg", "b.jpg", "c.jpg"},
         {{"a.jpg", File(1)},
          {"b.jpg", File(2)},
          {"c.jpg", LinkTo(7)},
          {"zenfo-s-photo0001.jpg", File(8)},
          {"zenfo-s-photo0002.jpg", File(7)}},
         {-1, -1, 1},
         true,
         "photo",
         {0, 2, 3}},
    };
    for (const Row& row : rows) {
        // Each failure message names the row's rule, since the rows share one loop.
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(PlanOver(row.photos, row.numbers, row.folder, row.prefix, row.makeBody).waitFor,
                  row.waitFor);
    }
}

// Path is each photo's own path in the folder, even when it is a link. Size is that of what the
// name leads to: 100 for a.jpg, the target's 200 for b.jpg, and 0 for the dangling c.jpg and the
// absent gone.jpg. Only the dangling c.jpg waits, for item 1.
TEST(WritePlan, PathsAndSizesAreThoseOfWhatEachPhotoLeadsTo) {
    const FakeFolder folder = {{"a.jpg", File(1, 100)},
                               {"b.jpg", LinkTo(7, 200)},
                               {"c.jpg", Dangling()},
                               {"target.jpg", File(7, 200)}};
    const Plan plan = PlanOver({"a.jpg", "b.jpg", "c.jpg", "gone.jpg"}, {}, folder, "photo", true);
    EXPECT_EQ(plan.paths, (std::vector<std::string>{"/album/a.jpg", "/album/b.jpg", "/album/c.jpg",
                                                    "/album/gone.jpg"}));
    EXPECT_EQ(plan.sizes, (std::vector<std::uint64_t>{100, 200, 0, 0}));
    EXPECT_EQ(plan.waitFor, (std::vector<int>{-1, -1, 1, -1}));
}

// The disk's answers, as the run's plan gets them.
TEST(WritePlan, TheDiskSaysWhatStandsUnderAName) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("file.jpg"), "12345");
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file.jpg", dir.File("link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("sub", dir.File("to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.jpg", dir.File("dangling.jpg").c_str()), 0);
    ASSERT_EQ(::link(dir.File("file.jpg").c_str(), dir.File("hard.jpg").c_str()), 0);

    // Real entries check that DiskNameFacts, the lookup a run uses, matches the fakes'
    // conventions: a link reports its target's identity and size, a hard link shares the file's
    // identity, and a link to a folder is both a link and a folder.
    const NameFacts file = DiskNameFacts(dir.File("file.jpg"));
    EXPECT_TRUE(file.Exists && file.Leads && !file.IsLink && !file.IsFolder);
    EXPECT_EQ(file.Size, 5u);
    const NameFacts link = DiskNameFacts(dir.File("link.jpg"));
    EXPECT_TRUE(link.Exists && link.Leads && link.IsLink && !link.IsFolder);
    EXPECT_EQ(link.File, file.File);
    EXPECT_EQ(link.Size, 5u);
    EXPECT_EQ(DiskNameFacts(dir.File("hard.jpg")).File, file.File);
    const NameFacts sub = DiskNameFacts(dir.File("sub"));
    EXPECT_TRUE(sub.Exists && sub.Leads && !sub.IsLink && sub.IsFolder);
    // A folder's identity differs from the file's, so it can never be mistaken for a photo's file.
    EXPECT_FALSE(sub.File == file.File);
    const NameFacts toFolder = DiskNameFacts(dir.File("to-folder"));
    EXPECT_TRUE(toFolder.Exists && toFolder.Leads && toFolder.IsLink && toFolder.IsFolder);
    EXPECT_EQ(toFolder.File, sub.File);
    const NameFacts dangling = DiskNameFacts(dir.File("dangling.jpg"));
    // A dangling link exists as a name but does not lead anywhere, while a name never created does
    // not exist at all.
    EXPECT_TRUE(dangling.Exists && dangling.IsLink && !dangling.Leads);
    EXPECT_FALSE(DiskNameFacts(dir.File("missing.jpg")).Exists);
}

}  // namespace
}  // namespace zenfo
