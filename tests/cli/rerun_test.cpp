// A re-run touches only what changed: an output whose name already holds the bytes the run
// would write keeps its file (inode and times), so an unchanged re-run writes nothing and a new
// title rewrites the pages but no picture; the album is always the one a cold run makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/zenfo_make.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::FilesOf;
using test::TempDir;

int Make(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    return RunZenfoMake(args, out, err);
}

// What tells a file written anew from one left alone.
using Identity = std::tuple<ino_t, long, long, long, long>;
std::map<std::string, Identity> IdentitiesOf(const std::string& folder) {
    std::map<std::string, Identity> identities;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        identities[entry.path().filename().string()] = {st.st_ino, st.st_mtim.tv_sec,
                                                        st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                                                        st.st_ctim.tv_nsec};
    }
    return identities;
}

bool IsPicture(const std::string& name) {
    return name.rfind("zenfo-", 0) == 0 && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".jpg") == 0;
}

TEST(ReRun, TouchesOnlyWhatChanged) {
    TempDir cache;
    const test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.Path().c_str());
    for (const bool useCache : {true, false}) {
        for (const int jobs : {1, 3}) {
            SCOPED_TRACE(std::string(useCache ? "cache" : "no cache") + ", " +
                         std::to_string(jobs) + " jobs");
            auto args = [&](const std::string& title, const std::string& folder) {
                std::vector<std::string> a = {"--quiet",      "--link", "created",
                                              "--show-names", "--jobs", std::to_string(jobs),
                                              "--title",      title};
                if (!useCache) a.push_back("--no-cache");
                a.push_back(folder);
                return a;
            };
            TempDir dir, cold;
            for (int i = 0; i < 5; ++i) {
                const std::string name = "p" + std::to_string(i) + ".jpg";
                const std::string bytes = test::PhotoBytes(60 + i * 7, 40 + i * 3, i);
                test::WriteFileBytes(dir.File(name), bytes);
                test::WriteFileBytes(cold.File(name), bytes);
            }
            ASSERT_EQ(Make(args("one", dir.Path())), 0);
            const auto first = IdentitiesOf(dir.Path());
            const auto firstFiles = FilesOf(dir.Path());

            // Unchanged: not one file written, renamed or added.
            ASSERT_EQ(Make(args("one", dir.Path())), 0);
            EXPECT_EQ(IdentitiesOf(dir.Path()), first);

            // A new title: every page anew, every picture kept.
            ASSERT_EQ(Make(args("two", dir.Path())), 0);
            const auto second = IdentitiesOf(dir.Path());
            ASSERT_EQ(second.size(), first.size());
            int pictures = 0;
            for (const auto& [name, identity] : second) {
                if (name.rfind("p", 0) == 0) continue;  // a photo
                if (IsPicture(name)) {
                    ++pictures;
                    EXPECT_EQ(identity, first.at(name)) << name << " was written again";
                } else {
                    EXPECT_NE(identity, first.at(name)) << name << " kept its old title";
                }
            }
            EXPECT_EQ(pictures, 10);

            // Whatever ran before, the album is the one a cold run makes.
            ASSERT_EQ(Make(args("two", cold.Path())), 0);
            EXPECT_TRUE(FilesOf(dir.Path()) == FilesOf(cold.Path()));
            ASSERT_EQ(Make(args("one", dir.Path())), 0);
            EXPECT_TRUE(FilesOf(dir.Path()) == firstFiles);
        }
    }
}

}  // namespace
}  // namespace zenfo
