/*
 * Creates a fresh, uniquely named folder with mkdtemp and removes it with its whole tree on
 * destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace zenfo::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp fills in XXXXXX in place, which is why pattern's
    // own buffer is passed.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zenfo-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders a test made read-only must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Folders reached through symlinks are skipped, so permissions change only for folders
        // inside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The root itself needs this too, since the iterator visits only the entries below it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // Every error lands in ec, so the destructor never throws, even when something cannot be
    // removed.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace zenfo::test
