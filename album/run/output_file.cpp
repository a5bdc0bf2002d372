#include "album/run/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "album/errors.h"

namespace zenfo {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int FileDescriptor::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool FileDescriptor::Close() {
    if (fd_ < 0) return true;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}

namespace {

// A fresh suffix for a temporary name; O_EXCL settles the rare collision.
std::string TemporarySuffix() {
    static std::atomic<std::uint64_t> state{[] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device() ^ static_cast<std::uint64_t>(::getpid()) ^
               static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count());
    }()};
    // A Weyl step through a mixer: distinct values for every call of this process.
    std::uint64_t x = state.fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV";
    std::string suffix;
    for (int i = 0; i < 10; ++i, x /= 58) suffix.push_back(kDigits[x % 58]);
    return suffix;
}

// Whether an entry already at path stops the output: a folder, or a file this user may not
// write (read-only files are not replaced, as they could not be overwritten). A link is never
// followed: it is replaced whatever it leads to.
bool MayReplace(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;  // nothing there, or the creation says why
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS) return false;
    }
    return true;
}

// Gives the new file at fd what the user set on the file it replaces at path: its group and mode
// (and its owner, which only root may give). Nothing for a name that holds no plain file. A group
// the user may not give (one they are no longer in) stays the user's own.
void KeepWhatUserSet(int fd, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const uid_t owner = ::geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1);
    // Root on a file system that keeps no owners still tries the group alone. What cannot be
    // given is left as the new file has it.
    const bool owned =
        ::fchown(fd, owner, st.st_gid) == 0 ||
        (owner != static_cast<uid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0);
    // After the owner: a change of owner clears the set-ID bits.
    const bool moded = ::fchmod(fd, st.st_mode & 07777) == 0;
    static_cast<void>(owned);
    static_cast<void>(moded);
}

}  // namespace

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept {
    *this = std::move(other);
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::move(other.fd_);
        existing_ = std::move(other.existing_);
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, {});
        inode_ = other.inode_;
        existingSize_ = other.existingSize_;
        matched_ = other.matched_;
        unchanged_ = other.unchanged_;
    }
    return *this;
}

bool ReplacingFile::Open(const std::string& path) {
    Discard();
    if (!MayReplace(path)) return false;
    path_ = path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // A plain file under the name may already hold these bytes: it is read alongside, and
        // the new file made only where the two part. The folder must take a new file all the
        // same, so that the run fails here as it would have.
        FileDescriptor existing(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (existing.IsOpen() && ::fstat(existing.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
                path_.clear();
                return false;
            }
            existing_ = std::move(existing);
            existingSize_ = static_cast<std::uint64_t>(st.st_size);
            inode_ = static_cast<std::uint64_t>(st.st_ino);
            return true;
        }
    }
    if (MakeTemporary()) return true;
    path_.clear();
    return false;
}

bool ReplacingFile::MakeTemporary() {
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder + kTemporaryPrefix + TemporarySuffix();
        // O_EXCL never follows a link and never opens what is there: the file is our own.
        // 0666 before the umask, as any new file of the user's.
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            KeepWhatUserSet(fd, path_);
            struct stat st;
            inode_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
            fd_ = FileDescriptor(fd);
            temporary_ = std::move(temporary);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;  // errno is EEXIST
}

bool ReplacingFile::SameAsExisting(const void* data, std::size_t size) {
    if (existingSize_ - matched_ < size) return false;
    const char* p = static_cast<const char*>(data);
    char buffer[16384];
    std::uint64_t at = matched_;
    while (size > 0) {
        const std::size_t want = std::min(size, sizeof buffer);
        const ssize_t n = ::pread(existing_.Get(), buffer, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || std::memcmp(buffer, p, static_cast<std::size_t>(n)) != 0) return false;
        p += n;
        at += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacingFile::Diverge() {
    FileDescriptor existing = std::move(existing_);
    if (!MakeTemporary()) return false;
    // The bytes that matched so far are the new file's first bytes.
    char buffer[16384];
    std::uint64_t at = 0;
    while (at < matched_) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(matched_ - at, sizeof buffer));
        const ssize_t n = ::pread(existing.Get(), buffer, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        if (!WriteAll(fd_.Get(), buffer, static_cast<std::size_t>(n))) return false;
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool ReplacingFile::Write(const void* data, std::size_t size,
                          const std::function<bool()>& makeRoom) {
    if (existing_.IsOpen()) {
        if (SameAsExisting(data, size)) {
            matched_ += size;
            return true;
        }
        if (!Diverge()) return false;
    }
    if (!fd_.IsOpen()) {
        errno = EBADF;
        return false;
    }
    return WriteAll(fd_.Get(), data, size, makeRoom);
}

bool ReplacingFile::Finish() {
    if (existing_.IsOpen()) {
        if (matched_ == existingSize_) {
            existing_.Close();
            unchanged_ = true;
            return true;
        }
        if (!Diverge()) {
            const int error = errno;
            Discard();
            errno = error;
            return false;
        }
    }
    if (temporary_.empty()) {
        errno = EBADF;
        return false;
    }
    if (!fd_.Close()) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        errno = error;
        return false;
    }
    return true;
}

bool ReplacingFile::Commit() {
    if (!Finish()) return false;
    if (unchanged_) return true;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        errno = error;
        return false;
    }
    temporary_.clear();
    return true;
}

void ReplacingFile::Discard() {
    fd_.Close();
    existing_.Close();
    matched_ = 0;
    existingSize_ = 0;
    unchanged_ = false;
    if (!temporary_.empty()) {
        const int saved = errno;  // a failure being reported keeps its errno
        ::unlink(temporary_.c_str());
        errno = saved;
        temporary_.clear();
    }
}

void OutputBatch::Add(ReplacingFile& file) {
    if (file.Unchanged()) return;  // its name holds these bytes already
    pending_.append(file.Temporary()).push_back('\0');
    pending_.append(file.Path()).push_back('\0');
    file.Release();
    ++count_;
}

bool OutputBatch::Commit() {
    std::size_t at = 0;
    while (at < pending_.size()) {
        const char* temporary = pending_.c_str() + at;
        const std::size_t nameAt = at + std::strlen(temporary) + 1;
        const char* name = pending_.c_str() + nameAt;
        const std::size_t next = nameAt + std::strlen(name) + 1;
        if (::rename(temporary, name) != 0) {
            const int error = errno;
            pending_.erase(0, at);
            count_ = 0;
            Discard();
            errno = error;
            return false;
        }
        at = next;
    }
    pending_.clear();
    count_ = 0;
    return true;
}

void OutputBatch::Discard() {
    const int saved = errno;  // a failure being reported keeps its errno
    for (std::size_t at = 0; at < pending_.size();) {
        const char* temporary = pending_.c_str() + at;
        ::unlink(temporary);
        at += std::strlen(temporary) + 1;
        at += std::strlen(pending_.c_str() + at) + 1;
    }
    pending_.clear();
    pending_.shrink_to_fit();
    count_ = 0;
    errno = saved;
}

void RemoveLeftTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::size_t prefixLength = sizeof kTemporaryPrefix - 1;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kTemporaryPrefix, prefixLength) != 0) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

FolderLock::FolderLock(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw EInOutError(errno);
        return;  // unreadable: no lock, as on a file system without locks
    }
    FileDescriptor held(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) throw EFolderBusy(folder);
        return;
    }
    fd_ = std::move(held);
}

int OutsideFolderError(const std::string& folder, const std::string& name) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t slash; (slash = name.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string component = name.substr(start, slash - start);
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (--depth < 0) return EACCES;
            continue;
        }
        ++depth;
        struct stat st;
        const std::string path = folder + name.substr(0, slash);
        if (::lstat(path.c_str(), &st) != 0) return 0;  // the creation says why
        if (S_ISLNK(st.st_mode)) return ELOOP;
    }
    return 0;
}

bool OutputBatch::MakeRoom() {
    if (!makeRoom_) return false;
    const std::function<bool()> makeRoom = std::move(makeRoom_);
    makeRoom_ = nullptr;
    const int saved = errno;
    const bool made = makeRoom();
    errno = saved;
    return made;
}

bool WriteAll(int fd, const void* data, std::size_t size, const std::function<bool()>& makeRoom) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n == 0) errno = ENOSPC;
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            if ((errno == ENOSPC || errno == EDQUOT) && makeRoom && makeRoom()) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zenfo
