// Plain POSIX output files shared by the page writers and the picture writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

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
// of its own under a temporary name in the same folder, which Commit (or an OutputBatch) renames
// over the name. Whatever stood there (a file, a symbolic or hard link, a FIFO) is replaced as a
// name and the file it led to keeps its bytes; a kill while writing leaves the old file or the new
// one under the name, never a cut-off one. The new file keeps the mode and group (and, for root,
// the owner) of the file it replaces, so a private album stays private; with nothing to replace
// it is made with mode 0666 before the umask. A plain file under the name that already holds
// exactly the bytes written is left alone (Unchanged): no new file is made, and its inode and
// times stay. A temporary file not committed is removed on destruction.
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
    // EROFS: a read-only file is not replaced behind its owner's back; root may replace it).
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_.IsOpen() || existing_.IsOpen(); }
    // Writes all of data (see WriteAll); false with errno set when the system refuses.
    bool Write(const void* data, std::size_t size, const std::function<bool()>& makeRoom = {});
    // Closes the new file, which stays under its temporary name; or finds that the name holds
    // the same bytes (Unchanged). False with errno set when the close reports an error (the
    // temporary file is gone then).
    bool Finish();
    // Finishes the output and renames it over the name (nothing to rename when Unchanged). False
    // with errno set when that fails; the temporary file is gone either way.
    bool Commit();
    // Closes and removes the temporary file, if any; the name keeps what it had.
    void Discard();

    // Once finished: the name already held exactly these bytes, and keeps its file.
    bool Unchanged() const { return unchanged_; }
    const std::string& Path() const { return path_; }
    const std::string& Temporary() const { return temporary_; }
    // The inode number the name holds once the output is committed.
    std::uint64_t Inode() const { return inode_; }
    // Gives up the finished temporary file: whoever takes its name renames or removes it.
    void Release() { temporary_.clear(); }

  private:
    bool MakeTemporary();
    bool SameAsExisting(const void* data, std::size_t size);
    // The new bytes part from the file under the name: the new file is made, with the bytes
    // that matched so far.
    bool Diverge();

    FileDescriptor fd_;        // the new file, once made
    FileDescriptor existing_;  // the file under the name, while the bytes written match it
    std::string path_;         // the output's name
    std::string temporary_;    // the new file's temporary name, next to it
    std::uint64_t inode_ = 0;
    std::uint64_t existingSize_ = 0;
    std::uint64_t matched_ = 0;  // how many bytes written match the file under the name
    bool unchanged_ = false;
};

// The finished outputs of one run, each under its temporary name until Commit puts all of them
// under their names at once, in the order they were added. Outputs not committed (the run failed
// or was stopped) are removed when the batch goes, so the names keep what they held. Takes a
// few dozen bytes an output, whatever its size.
class OutputBatch {
  public:
    OutputBatch() = default;
    ~OutputBatch() { Discard(); }
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // Takes a finished output (see ReplacingFile::Finish); one Unchanged needs nothing.
    void Add(ReplacingFile& file);
    // Renames every output added over its name, in order. False with errno set at the first
    // rename that fails; the outputs after it are removed and the ones before it stay.
    bool Commit();
    // Removes the temporary files of every output not yet committed.
    void Discard();
    // How many outputs wait for Commit.
    std::size_t Size() const { return count_; }

    // What frees room on a full file system for the outputs (the cache of copies dropping its
    // entries, which only save time). MakeRoom runs it the first time it is asked and says
    // whether it freed anything; never again after.
    void SetRoomMaker(std::function<bool()> makeRoom) { makeRoom_ = std::move(makeRoom); }
    bool MakeRoom();
    // MakeRoom as a callback for WriteAll.
    std::function<bool()> RoomMaker() {
        return [this] { return MakeRoom(); };
    }

  private:
    std::string pending_;  // "temporary\0name\0" for each output, in order
    std::size_t count_ = 0;
    std::function<bool()> makeRoom_;
};

// Removes the temporary files (kTemporaryPrefix) that a run ended by force left in folder. Call
// only while holding the folder's FolderLock: every other run's temporaries are then gone.
void RemoveLeftTemporaries(const std::string& folder);

// A run's hold on its photo folder: an exclusive lock on the folder itself (flock on the open
// folder), so that two runs never write one album at once and nothing is added to the folder
// for it. EFolderBusy when another run holds it; the I/O error of its errno when the folder is
// missing. A folder that cannot be opened for reading or a file system without locks gives no
// lock, and the run goes on as before.
class FolderLock {
  public:
    explicit FolderLock(const std::string& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return fd_.IsOpen(); }

  private:
    FileDescriptor fd_;
};

// Whether the output name (a bare name, or one with folders from a file-name prefix holding "/")
// stays inside folder: 0 when it does, or as far as can be told before it is created (a missing
// folder fails then), else the errno its creation fails with: ELOOP for a folder on the way that
// is a symbolic link, EACCES for a ".." that climbs out.
int OutsideFolderError(const std::string& folder, const std::string& name);

// Writes all of data, going on after interrupted or partial writes; returns false with errno set
// when the system refuses or a write makes no progress (ENOSPC for a full disk).
// makeRoom, when given, is asked once whenever the file system is full (ENOSPC, EDQUOT), and the
// write goes on if it made room.
bool WriteAll(int fd, const void* data, std::size_t size,
              const std::function<bool()>& makeRoom = {});

}  // namespace zenfo
