// A cache of encoded copies, so that a photo worked on before is not decoded again. A copy is a
// pure function of the photo's bytes, its box side, the decode's colour path and the picture code
// and library that made it; each entry is stored under all of these, and its content is verified
// whenever it is read, so that nothing but the exact bytes a fresh encoding gives can come out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "album/picture/picture.h"

namespace zenfo {

// SHA-256 of a photo's whole content: a photo rewritten in place is known by its bytes, whatever
// its size and times say. EOutOfResources when the memory for it cannot be had.
using ContentHash = std::array<std::uint8_t, 32>;
ContentHash HashContent(const std::uint8_t* data, std::size_t size);
inline ContentHash HashContent(const std::vector<std::uint8_t>& data) {
    return HashContent(data.data(), data.size());
}

// What decides the bytes of one scaled copy besides the program itself.
struct CopyKey {
    ContentHash Photo{};  // the photo file's content
    int Side = 0;         // the box side the copy is fitted into
    bool Quantized =
        false;  // the photo decodes through the 236-colour quantizer (display <= 8 bits)
};
// The key of the copy of a photo in a box of side, made for a display of displayDepth bits.
CopyKey CopyKeyOf(const ContentHash& photo, int side, int displayDepth);

// What decides a window's preview picture of a photo: the photo drawn over the whole preview
// area by pixel selection, proportions not kept (RGB, 3 bytes a pixel, no padding).
struct PreviewKey {
    ContentHash Photo{};
    BoxSize Size;
    bool Quantized = false;
};

// What the cache recorded of a photo file it read: the content's hash and its upright size.
struct KnownPhoto {
    ContentHash Content{};
    int Width = 0;
    int Height = 0;
};

// The cache in one folder. All members are safe to call from several threads and processes at
// once: entries are written under a temporary name and renamed, read whole and verified. Nothing
// here throws: a cache that cannot be read or written finds and keeps nothing.
class CopyCache {
  public:
    static constexpr std::uint64_t kDefaultLimit = std::uint64_t{512} << 20;

    // The entries live in folder, made (with its parents) when missing. limit: the bytes the
    // entries may take after a Trim. settleSeconds: how long ago a file must have last changed
    // for its identity to be trusted (SettledIdentity).
    explicit CopyCache(std::string folder, std::uint64_t limit = kDefaultLimit,
                       double settleSeconds = 1.0);

    // The user's cache of copies: $XDG_CACHE_HOME/zenfo/copies/ when XDG_CACHE_HOME is an absolute
    // path, else $HOME/.cache/zenfo/copies/; empty when neither is known.
    static std::string DefaultFolder();

    const std::string& Folder() const { return folder_; }

    // The copy stored under key, or nothing when there is none or its entry is damaged, cut short
    // or of another format (such an entry is removed). A hit counts as a use for Trim.
    std::optional<std::vector<std::uint8_t>> Find(const CopyKey& key) const;
    // Stores copy under key, replacing any entry there; false when it could not, leaving no file.
    bool Store(const CopyKey& key, const std::vector<std::uint8_t>& copy) const;
    // The same for preview pictures; one found has the size its key gives.
    std::optional<std::vector<std::uint8_t>> Find(const PreviewKey& key) const;
    bool Store(const PreviewKey& key, const std::vector<std::uint8_t>& pixels) const;
    // The identity of the file at path (device, inode, size, times of last write and of last
    // change) when it is sure to change with the file's content: its file system keeps a true
    // change time, which no program can set back, and the file last changed long enough ago that
    // a later change gets another change time even on a coarse clock. Otherwise nothing.
    // throughLinks: a link at path stands for the file it leads to; else only a plain file at
    // path itself has an identity (an album's picture, which a run replaces, never writes through).
    std::optional<std::string> SettledIdentity(const std::string& path,
                                               bool throughLinks = true) const;
    // What Remember recorded for a file identity, verified like a copy.
    std::optional<KnownPhoto> Recall(const std::string& identity) const;
    // Records what the file of identity holds; take the identity before reading the file and
    // remember only when it is the same after.
    void Remember(const std::string& identity, const KnownPhoto& photo) const;
    // The same for an album's picture: the file of identity holds the copy of key, byte for byte
    // (take the settled identity before the file is found to hold it: a file changed since has
    // another). Holds: whether the file at path is known to hold the copy of key, by its settled
    // identity, without reading it.
    void RememberOutput(const std::string& identity, const CopyKey& key) const;
    bool Holds(const std::string& path, const CopyKey& key) const;

    // Removes the entries used longest ago until the rest fit in the limit, and temporary files
    // that a run ended by force left behind. Costs one directory listing.
    void Trim() const;
    // The same down to limit bytes (0: every entry); whether it removed any.
    bool TrimTo(std::uint64_t limit) const;

    // Whether a Store has added an entry since the last Trim (or since this object was made).
    bool Grown() const { return grown_.load(std::memory_order_relaxed); }

  private:
    // Find and Store for any kind of key, which fail quietly.
    template <class Key>
    std::optional<std::vector<std::uint8_t>> FindKeyed(const Key& key) const;
    template <class Key>
    bool StoreKeyed(const Key& key, const std::vector<std::uint8_t>& content) const;
    std::optional<std::vector<std::uint8_t>> FindEntry(const std::string& keyText) const;
    bool StoreEntry(const std::string& keyText, const std::vector<std::uint8_t>& content) const;

    std::string folder_;  // ends with "/"
    std::uint64_t limit_;
    double settleSeconds_;
    mutable std::atomic<bool> grown_{false};
    // Whether each file system (by device) seen keeps true change times: asked once a run.
    mutable std::mutex fileSystemsMutex_;
    mutable std::vector<std::pair<std::uint64_t, bool>> fileSystems_;
};

// The copies a run makes of each photo.
struct CopyRequest {
    int DisplayDepth = 24;
    int ThumbSide = 0;
    int BodySide = 0;
    bool MakeBody = false;  // an enlarged copy besides the thumbnail
    // The window's preview picture of each photo, drawn like the copies over an area of this
    // size; 0 x 0: none.
    BoxSize Preview;
    bool MakesPreview() const { return Preview.Width > 0 && Preview.Height > 0; }
};

// The key of the preview picture the request makes of the photo whose content has the hash.
PreviewKey PreviewKeyOf(const ContentHash& photo, const CopyRequest& request);

// The sizes of the pictures the request makes of a photo of width x height (upright): the
// thumbnail's, then the enlarged copy's when there is one, then the preview's when there is one.
std::vector<BoxSize> CopySizes(int width, int height, const CopyRequest& request);

// What the cache holds of one photo's copies.
struct CachedCopies {
    ContentHash Photo{};
    std::optional<std::vector<std::uint8_t>> Thumb;
    std::optional<std::vector<std::uint8_t>> Body;
    std::optional<std::vector<std::uint8_t>> Preview;
    // The copy's output file holds it already (its bytes are then not read).
    bool ThumbInPlace = false;
    bool BodyInPlace = false;
    // Every copy the run makes was found: the photo need not be decoded for them.
    bool Complete(const CopyRequest& request) const {
        return (Thumb.has_value() || ThumbInPlace) &&
               (Body.has_value() || BodyInPlace || !request.MakeBody);
    }
    // The copies and the preview picture were found: the photo need not be decoded at all.
    bool AllFound(const CopyRequest& request) const {
        return Complete(request) && (Preview.has_value() || !request.MakesPreview());
    }
};

// Hashes the photo's content and looks its copies (and preview picture) up; finds nothing, hashing
// nothing, without a cache.
CachedCopies FindCopies(const CopyCache* cache, const std::vector<std::uint8_t>& photo,
                        const CopyRequest& request);
// Looks up the copies of the photo whose content has the hash.
CachedCopies FindCopies(const CopyCache& cache, const ContentHash& photo,
                        const CopyRequest& request);

// A photo file that has not changed since the cache recorded it, with all the copies and the
// preview picture the run needs, found without reading the file: the file is only opened, so that
// one that cannot be is reported as reading it would (EFOpenError). A copy whose output file
// (thumb, body: its path, or empty) is known to hold it already is not read either. Nothing when
// the file may have changed, or a copy is missing.
struct UnchangedPhoto {
    KnownPhoto Photo;
    CachedCopies Copies;
};
std::optional<UnchangedPhoto> FindUnchangedPhoto(const CopyCache& cache, const std::string& path,
                                                 const CopyRequest& request,
                                                 const std::string& thumb = {},
                                                 const std::string& body = {});

}  // namespace zenfo
