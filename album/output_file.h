// Plain POSIX output files shared by the page writers and the picture writer.
#pragma once

#include <cstddef>
#include <string>

namespace zenfo {

// Owns a file descriptor and closes it.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    int Release();
    // Closes the descriptor; returns false with errno set when close reports an error.
    bool Close();

  private:
    int fd_;
};

// The prefix of the temporary names of outputs being written; hidden, so no scan lists them.
inline constexpr char kTemporaryPrefix[] = ".zenfo-";

// An output that replaces its name, never the file behind it: the content goes into a new file
// of its own under a temporary name in the same folder (mode 0666 before the umask), which Commit
// renames over the name. Whatever stood there (a file, a symbolic or hard link, a FIFO) is
// replaced as a name and the file it led to keeps its bytes; a kill while writing leaves the old
// file or the new one under the name, never a cut-off one. A temporary file not committed is
// removed on destruction.
class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile() { Discard(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;

    // Starts the output for path (dropping one in progress). False with errno set when it cannot
    // be created: the folder is missing or not writable (ENOENT, ENOTDIR, EACCES), a folder
    // stands at path (EISDIR), or a file there may not be written by this user (EACCES, EPERM,
    // EROFS: a read-only file is not replaced behind its owner's back).
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_.IsOpen(); }
    int Get() const { return fd_.Get(); }
    // Closes the new file and renames it over the name. False with errno set when that fails;
    // the temporary file is gone either way.
    bool Commit();
    // Closes and removes the temporary file, if any; the name keeps what it had.
    void Discard();

  private:
    FileDescriptor fd_;
    std::string path_;       // the output's name
    std::string temporary_;  // the new file's temporary name, next to it
};

// Whether the output name (a bare name, or one with folders from a file-name prefix holding "/")
// stays inside folder: 0 when it does, or as far as can be told before it is created (a missing
// folder fails then), else the errno its creation fails with: ELOOP for a folder on the way that
// is a symbolic link, EACCES for a ".." that climbs out.
int OutsideFolderError(const std::string& folder, const std::string& name);

// Writes all of data, going on after interrupted or partial writes; returns false with errno set
// when the system refuses or a write makes no progress (ENOSPC for a full disk).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace zenfo
