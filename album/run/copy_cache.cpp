#include "album/run/copy_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <utility>

#include "album/errors.h"
#include "album/picture/colour_profile.h"
#include "album/picture/jpeg_codec.h"
#include "album/picture/picture.h"
#include "album/run/output_file.h"

namespace zenfo {

namespace {

// An entry file: the header, then the key's text, then the copy.
//   magic (8 bytes) | format version (4) | key length (4) | copy length (8) | checksum of the
//   copy (32: two 64-bit sums, then zeros)
// Numbers are little-endian. An entry whose every part does not check out is not used.
constexpr char kMagic[8] = {'Z', 'E', 'N', 'F', 'O', 'C', 'P', 'Y'};
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 32;
// Larger than any copy a box side in use gives; a bigger file is not read at all.
constexpr std::uint64_t kLargestEntry = std::uint64_t{256} << 20;
// How long a used entry counts as used now: a hit on an entry older than this marks it used.
constexpr long kUseGrain = 600;
// A temporary file this much older than a Trim belongs to a run that ended by force.
constexpr std::time_t kStaleTemporary = 3600;
constexpr char kEntryTemporaryPrefix[] = ".tmp-";

void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t GetNumber(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

std::string Hex(const ContentHash& hash) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : hash) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// The key in full, as it stands in the entry: the photo and everything else that decides the
// copy's bytes, this program's picture code and the library included.
const std::string& ProgramText() {
    static const std::string kProgram = "picture " + std::to_string(kPictureVersion) + "; " +
                                        detail::CodecIdentity() + "; lcms " +
                                        std::to_string(detail::LittleCmsVersion());
    return kProgram;
}

std::string KeyText(const CopyKey& key) {
    return "photo " + Hex(key.Photo) + "; side " + std::to_string(key.Side) + "; " +
           (key.Quantized ? "quantized" : "full colour") + "; " + ProgramText();
}

std::string KeyText(const PreviewKey& key) {
    return "photo " + Hex(key.Photo) + "; preview " + std::to_string(key.Size.Width) + "x" +
           std::to_string(key.Size.Height) + "; " + (key.Quantized ? "quantized" : "full colour") +
           "; " + ProgramText();
}

// The key of the record of what an album's picture holds (a copy's key text).
std::string OutputKeyText(const std::string& identity) {
    return "output " + identity + "; " + ProgramText();
}

// The key of what a file holds; the upright size it records depends on the program too.
std::string IdentityKeyText(const std::string& identity) {
    return "file " + identity + "; " + ProgramText();
}

// File systems whose change time the kernel sets on every change of a file and keeps: a file
// rewritten in place cannot keep its change time there. (On FAT file systems, for one, the change
// time shown is the time the file was created.)
bool KeepsChangeTime(unsigned long type) {
    switch (type) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // XFS
        case 0x9123683E:  // Btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // F2FS
        case 0x2FC12FC1:  // ZFS
            return true;
        default:
            return false;
    }
}

std::string TimeText(const struct timespec& time) {
    return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// The entry's file name: the hash of the key's text, so every part of the key picks the entry.
std::string EntryName(const std::string& keyText) {
    return Hex(HashContent(reinterpret_cast<const std::uint8_t*>(keyText.data()), keyText.size()));
}

bool IsEntryName(const char* name) {
    if (std::strlen(name) != 64) return false;
    return std::all_of(name, name + 64,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads the whole of a regular file of at most kLargestEntry bytes, and when it was last
// written; false when it cannot.
bool ReadEntry(const std::string& path, std::vector<std::uint8_t>& bytes, FileDescriptor& fd,
               struct timespec& written) {
    fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.IsOpen()) return false;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > kLargestEntry) {
        return false;
    }
    written = info.st_mtim;
    try {
        // One byte more than the size, so that a file grown since is seen as not matching.
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    } catch (const std::exception&) {
        return false;
    }
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return true;
}

// The copy in an entry's bytes when header, key, length and hash all check out.
// A checksum that finds an entry damaged on disk (a flipped bit, a block of another file): two
// multiply-and-shift sums over 8-byte words. It needs no secrecy, since the key (whose photo part
// is a SHA-256) already picks the entry, and it runs at memory speed, where a SHA-256 of every copy
// took most of a re-run's time.
ContentHash EntryChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint64_t a = 0x243F6A8885A308D3ULL ^ size;
    std::uint64_t b = 0x13198A2E03707344ULL + size;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        a = (a ^ word) * 0x9E3779B97F4A7C15ULL;
        a ^= a >> 31;
        b = (b + word) * 0xBF58476D1CE4E5B9ULL;
        b ^= b >> 29;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; at + i < size; ++i) tail |= std::uint64_t{data[at + i]} << (8 * i);
    a = (a ^ tail) * 0x94D049BB133111EBULL;
    b = (b + tail) * 0x9E3779B97F4A7C15ULL;
    a ^= a >> 32;
    b ^= b >> 32;
    ContentHash sum{};
    for (int i = 0; i < 8; ++i) {
        sum[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a >> (8 * i));
        sum[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(b >> (8 * i));
    }
    return sum;
}

std::optional<std::vector<std::uint8_t>> CopyIn(const std::vector<std::uint8_t>& entry,
                                                const std::string& keyText) {
    if (entry.size() < kHeaderSize || std::memcmp(entry.data(), kMagic, sizeof kMagic) != 0 ||
        GetNumber(entry.data() + 8, 4) != kFormatVersion ||
        GetNumber(entry.data() + 12, 4) != keyText.size()) {
        return std::nullopt;
    }
    const std::uint64_t copySize = GetNumber(entry.data() + 16, 8);
    if (keyText.size() > entry.size() - kHeaderSize ||
        copySize != entry.size() - kHeaderSize - keyText.size()) {
        return std::nullopt;
    }
    const std::uint8_t* keyBytes = entry.data() + kHeaderSize;
    if (std::memcmp(keyBytes, keyText.data(), keyText.size()) != 0) return std::nullopt;
    const std::uint8_t* copy = keyBytes + keyText.size();
    const ContentHash sum = EntryChecksum(copy, static_cast<std::size_t>(copySize));
    if (std::memcmp(entry.data() + 24, sum.data(), sum.size()) != 0) return std::nullopt;
    try {
        return std::vector<std::uint8_t>(copy, copy + copySize);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Makes folder and its parents (private to the user where they are new); errors are left to the
// first use of the folder to find.
void MakeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace

ContentHash HashContent(const std::uint8_t* data, std::size_t size) {
    // SHA-256 as libcrypto runs it: with the processor's SHA instructions where there are some,
    // it hashes a photo faster than the photo is read from disk.
    ContentHash hash{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, hash.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != hash.size()) {
        throw EOutOfResources();  // libcrypto fails only for want of memory
    }
    return hash;
}

CopyKey CopyKeyOf(const ContentHash& photo, int side, int displayDepth) {
    return {photo, side, displayDepth <= 8};
}

CopyCache::CopyCache(std::string folder, std::uint64_t limit, double settleSeconds)
    : folder_(std::move(folder)), limit_(limit), settleSeconds_(settleSeconds) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    if (!folder_.empty()) MakeFolders(folder_);
}

std::string CopyCache::DefaultFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/zenfo/copies/";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/zenfo/copies/";
    return {};
}

template <class Key>
std::optional<std::vector<std::uint8_t>> CopyCache::FindKeyed(const Key& key) const {
    if (folder_.empty()) return std::nullopt;
    try {
        return FindEntry(KeyText(key));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

template <class Key>
bool CopyCache::StoreKeyed(const Key& key, const std::vector<std::uint8_t>& content) const {
    if (folder_.empty()) return false;
    try {
        return StoreEntry(KeyText(key), content);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::vector<std::uint8_t>> CopyCache::Find(const CopyKey& key) const {
    return FindKeyed(key);
}

bool CopyCache::Store(const CopyKey& key, const std::vector<std::uint8_t>& copy) const {
    return StoreKeyed(key, copy);
}

void CopyCache::RememberOutput(const std::string& identity, const CopyKey& key) const {
    if (folder_.empty()) return;
    try {
        const std::string held = KeyText(key);
        StoreEntry(OutputKeyText(identity), std::vector<std::uint8_t>(held.begin(), held.end()));
    } catch (const std::exception&) {
        // Not remembered: the file is compared again next time.
    }
}

bool CopyCache::Holds(const std::string& path, const CopyKey& key) const {
    const std::optional<std::string> identity = SettledIdentity(path, false);
    if (!identity) return false;
    try {
        const std::optional<std::vector<std::uint8_t>> held = FindEntry(OutputKeyText(*identity));
        const std::string text = KeyText(key);
        return held && held->size() == text.size() &&
               std::equal(held->begin(), held->end(), text.begin());
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::vector<std::uint8_t>> CopyCache::Find(const PreviewKey& key) const {
    std::optional<std::vector<std::uint8_t>> pixels = FindKeyed(key);
    if (pixels && pixels->size() != static_cast<std::size_t>(key.Size.Width) *
                                        static_cast<std::size_t>(key.Size.Height) * 3) {
        return std::nullopt;
    }
    return pixels;
}

bool CopyCache::Store(const PreviewKey& key, const std::vector<std::uint8_t>& pixels) const {
    return StoreKeyed(key, pixels);
}

std::optional<std::string> CopyCache::SettledIdentity(const std::string& path,
                                                      bool throughLinks) const {
    if (folder_.empty()) return std::nullopt;
    struct stat info {};
    struct statfs fileSystem {};
    struct timespec now {};
    const int got = throughLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (got != 0 || !S_ISREG(info.st_mode) || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return std::nullopt;
    }
    {
        const std::lock_guard lock(fileSystemsMutex_);
        const auto device = static_cast<std::uint64_t>(info.st_dev);
        auto known = std::find_if(fileSystems_.begin(), fileSystems_.end(),
                                  [&](const auto& seen) { return seen.first == device; });
        if (known == fileSystems_.end()) {
            if (::statfs(path.c_str(), &fileSystem) != 0) return std::nullopt;
            try {
                fileSystems_.emplace_back(device, KeepsChangeTime(fileSystem.f_type));
            } catch (const std::exception&) {
                return std::nullopt;
            }
            known = fileSystems_.end() - 1;
        }
        if (!known->second) return std::nullopt;
    }
    const double age = static_cast<double>(now.tv_sec - info.st_ctim.tv_sec) +
                       static_cast<double>(now.tv_nsec - info.st_ctim.tv_nsec) * 1e-9;
    if (age < settleSeconds_) return std::nullopt;
    try {
        return "device " + std::to_string(info.st_dev) + "; inode " + std::to_string(info.st_ino) +
               "; size " + std::to_string(info.st_size) + "; written " + TimeText(info.st_mtim) +
               "; changed " + TimeText(info.st_ctim);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<KnownPhoto> CopyCache::Recall(const std::string& identity) const {
    if (folder_.empty()) return std::nullopt;
    try {
        const std::optional<std::vector<std::uint8_t>> entry = FindEntry(IdentityKeyText(identity));
        KnownPhoto photo;
        if (!entry || entry->size() != photo.Content.size() + 8) return std::nullopt;
        std::memcpy(photo.Content.data(), entry->data(), photo.Content.size());
        photo.Width = static_cast<int>(GetNumber(entry->data() + 32, 4));
        photo.Height = static_cast<int>(GetNumber(entry->data() + 36, 4));
        return photo;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void CopyCache::Remember(const std::string& identity, const KnownPhoto& photo) const {
    if (folder_.empty()) return;
    try {
        std::vector<std::uint8_t> entry(photo.Content.begin(), photo.Content.end());
        PutNumber(entry, static_cast<std::uint32_t>(photo.Width), 4);
        PutNumber(entry, static_cast<std::uint32_t>(photo.Height), 4);
        StoreEntry(IdentityKeyText(identity), entry);
    } catch (const std::exception&) {
    }
}

std::optional<std::vector<std::uint8_t>> CopyCache::FindEntry(const std::string& keyText) const {
    const std::string path = folder_ + EntryName(keyText);
    std::vector<std::uint8_t> bytes;
    FileDescriptor fd;
    struct timespec written {};
    if (!ReadEntry(path, bytes, fd, written)) {
        // A missing entry is the usual miss; anything else there is not an entry of ours.
        if (fd.IsOpen()) ::unlink(path.c_str());
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> content = CopyIn(bytes, keyText);
    if (!content) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    // Used now: Trim keeps it over entries used longer ago. An entry used in the last minutes
    // counts as used now already, so that a run reading many entries does not write to each.
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec - written.tv_sec > kUseGrain ||
        now.tv_sec < written.tv_sec) {
        ::futimens(fd.Get(), nullptr);
    }
    return content;
}

bool CopyCache::StoreEntry(const std::string& keyText,
                           const std::vector<std::uint8_t>& content) const {
    std::vector<std::uint8_t> entry;
    entry.reserve(kHeaderSize + keyText.size() + content.size());
    entry.insert(entry.end(), kMagic, kMagic + sizeof kMagic);
    PutNumber(entry, kFormatVersion, 4);
    PutNumber(entry, keyText.size(), 4);
    PutNumber(entry, content.size(), 8);
    const ContentHash sum = EntryChecksum(content.data(), content.size());
    entry.insert(entry.end(), sum.begin(), sum.end());
    entry.insert(entry.end(), keyText.begin(), keyText.end());
    entry.insert(entry.end(), content.begin(), content.end());

    // Written whole under a temporary name, then renamed: a reader sees the old entry, the new
    // one or none. A power cut may still leave a cut-off file, which FindEntry rejects.
    std::string temporary = folder_ + kEntryTemporaryPrefix + "XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsOpen()) return false;
    const bool written = WriteAll(fd.Get(), entry.data(), entry.size()) && fd.Close();
    if (!written || ::rename(temporary.c_str(), (folder_ + EntryName(keyText)).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    grown_.store(true, std::memory_order_relaxed);
    return true;
}

void CopyCache::Trim() const {
    TrimTo(limit_);
}

bool CopyCache::TrimTo(std::uint64_t limit) const {
    grown_.store(false, std::memory_order_relaxed);
    if (folder_.empty()) return false;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return false;
    bool removed = false;
    struct Entry {
        struct timespec Used;
        std::uint64_t Size;
        std::string Name;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    const std::time_t now = std::time(nullptr);
    try {
        while (const dirent* item = ::readdir(dir)) {
            struct stat info {};
            if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode)) {
                continue;
            }
            if (std::strncmp(item->d_name, kEntryTemporaryPrefix,
                             sizeof kEntryTemporaryPrefix - 1) == 0) {
                if (info.st_mtim.tv_sec < now - kStaleTemporary) {
                    ::unlinkat(::dirfd(dir), item->d_name, 0);
                }
                continue;
            }
            if (!IsEntryName(item->d_name)) continue;
            const auto size = static_cast<std::uint64_t>(info.st_size);
            entries.push_back({info.st_mtim, size, item->d_name});
            total += size;
        }
    } catch (const std::exception&) {
        ::closedir(dir);
        return false;
    }
    if (total > limit) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.Used.tv_sec != b.Used.tv_sec) return a.Used.tv_sec < b.Used.tv_sec;
            return a.Used.tv_nsec < b.Used.tv_nsec;
        });
        for (const Entry& entry : entries) {
            if (total <= limit) break;
            if (::unlinkat(::dirfd(dir), entry.Name.c_str(), 0) == 0) {
                total -= entry.Size;
                removed = true;
            }
        }
    }
    ::closedir(dir);
    return removed;
}

CachedCopies FindCopies(const CopyCache* cache, const std::vector<std::uint8_t>& photo,
                        const CopyRequest& request) {
    if (cache == nullptr) return {};
    return FindCopies(*cache, HashContent(photo), request);
}

PreviewKey PreviewKeyOf(const ContentHash& photo, const CopyRequest& request) {
    return {photo, request.Preview, request.DisplayDepth <= 8};
}

std::vector<BoxSize> CopySizes(int width, int height, const CopyRequest& request) {
    std::vector<BoxSize> sizes{FitToBox(width, height, request.ThumbSide)};
    if (request.MakeBody) sizes.push_back(FitToBox(width, height, request.BodySide));
    if (request.MakesPreview()) sizes.push_back(request.Preview);
    return sizes;
}

CachedCopies FindCopies(const CopyCache& cache, const ContentHash& photo,
                        const CopyRequest& request) {
    CachedCopies found;
    found.Photo = photo;
    found.Thumb = cache.Find(CopyKeyOf(photo, request.ThumbSide, request.DisplayDepth));
    if (request.MakeBody) {
        found.Body = cache.Find(CopyKeyOf(photo, request.BodySide, request.DisplayDepth));
    }
    if (request.MakesPreview()) found.Preview = cache.Find(PreviewKeyOf(photo, request));
    return found;
}

std::optional<UnchangedPhoto> FindUnchangedPhoto(const CopyCache& cache, const std::string& path,
                                                 const CopyRequest& request,
                                                 const std::string& thumb,
                                                 const std::string& body) {
    const std::optional<std::string> identity = cache.SettledIdentity(path);
    if (!identity) return std::nullopt;
    const std::optional<KnownPhoto> known = cache.Recall(*identity);
    if (!known) return std::nullopt;
    UnchangedPhoto photo{*known, {}};
    CachedCopies& copies = photo.Copies;
    copies.Photo = known->Content;
    // A copy already in its place is not read: an unchanged album reads no picture.
    const CopyKey thumbKey = CopyKeyOf(known->Content, request.ThumbSide, request.DisplayDepth);
    copies.ThumbInPlace = !thumb.empty() && cache.Holds(thumb, thumbKey);
    if (!copies.ThumbInPlace) copies.Thumb = cache.Find(thumbKey);
    if (request.MakeBody) {
        const CopyKey bodyKey = CopyKeyOf(known->Content, request.BodySide, request.DisplayDepth);
        copies.BodyInPlace = !body.empty() && cache.Holds(body, bodyKey);
        if (!copies.BodyInPlace) copies.Body = cache.Find(bodyKey);
    }
    if (request.MakesPreview()) copies.Preview = cache.Find(PreviewKeyOf(known->Content, request));
    if (!copies.AllFound(request)) return std::nullopt;
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsOpen()) throw EFOpenError(path, errno);
    return photo;
}

}  // namespace zenfo
