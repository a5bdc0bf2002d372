// What a worker of a parallel run does to one photo: reads it (or finds all its copies in the cache
// of copies), decodes it, and makes and encodes its scaled copies, as the one-thread run would,
// keeping the first failure for the calling thread to raise. Which photo is worked on when, and
// with how much memory, is the pipeline's business (album/run/photo_pipeline.h); this unit says
// only what a photo's work needs.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "album/picture/jpeg_codec.h"
#include "album/picture/raster.h"
#include "album/run/copy_cache.h"
#include "album/run/write_plan.h"

namespace zenfo {

// What a worker made of one photo, up to its first failure.
struct PreparedPhoto {
    // The steps of a photo in the order of the one-thread run.
    enum class Step { Read, Decode, Thumb, Body, Done };
    Step Failed = Step::Done;  // the step that failed; Done when none did
    std::exception_ptr Error;
    bool WantOfMemory = false;       // it failed for memory that could not be had
    std::vector<std::uint8_t> Data;  // the whole photo file
    int Width = 0;                   // its upright size from the header; 0 x 0 when empty
    int Height = 0;
    std::unique_ptr<DecodedRaster> Decoded;
    CachedCopies Cached;  // what the cache held of its copies (and its content's hash)
    // Its copies came from the cache (in Cached); it is decoded only for a window's preview.
    bool Reused = false;
    std::vector<std::uint8_t> Thumb;  // the copies made from its decode, encoded (not when Reused)
    std::vector<std::uint8_t> Body;
    // The window's preview picture drawn from its decode (RGB), when the run makes one and the
    // cache did not hold it.
    std::vector<std::uint8_t> Preview;
    // Read but not decoded: its decode fits only once the photo in hand has given up its raster,
    // so the calling thread adopts it and decodes it through PhotoPipeline::DecodeInHand.
    bool DecodeInHand = false;
    // Its decode as its header was read, kept for the decode (never in a photo taken).
    std::unique_ptr<detail::PreparedDecode> Prepared;
    detail::DecodeMemory Memory;  // what its decode needs

    // The encoded copies to write: those the cache held when reused, else those made (not for a
    // copy whose file holds it already: Cached.ThumbInPlace, BodyInPlace).
    const std::vector<std::uint8_t>& ThumbCopy() const { return Reused ? *Cached.Thumb : Thumb; }
    const std::vector<std::uint8_t>& BodyCopy() const { return Reused ? *Cached.Body : Body; }
    // The bytes its encoded copies and preview picture hold.
    std::uint64_t CopyBytes() const;
};

// Spare storage for a photo's decode: for its raster, and for its copies' bitmaps.
struct PhotoStorage {
    std::vector<std::uint8_t> Raster;
    std::vector<std::uint8_t> Thumb;
    std::vector<std::uint8_t> Body;
};

// The memory a photo's decode and copies take besides its bytes.
struct WorkMemory {
    std::uint64_t Raster = 0;   // its raster; 0 when its copies are made from its rows as they come
    std::uint64_t Library = 0;  // the library's whole-image buffers, given back when it is decoded
    std::uint64_t Thumb = 0;    // the bitmap of each copy (0 for a copy not made)
    std::uint64_t Body = 0;
    // The library's own structures and row buffers and the copies' pixel selections and
    // encodings, held until the copies are encoded.
    std::uint64_t Working = 0;
};

// The paths of the thumbnail and the enlarged copy (empty without one) of the photo of a number
// in the list. Called from several threads at once.
using CopyPaths = std::function<std::pair<std::string, std::string>(int number)>;

// The work of one photo with the settings of a run. Safe to use from several threads at once.
class PhotoWork {
  public:
    // request: the copies made of each photo. memoryLimit: the run's (RunContext::MemoryLimit),
    // which a photo's bytes and decode alone may not exceed. keepRasters: a window shows the photo
    // in hand, which keeps its decoded raster. cache: copies made before (nullptr: none).
    // copyPaths: where the photo's copies go, for a cache that may know them there already
    // (empty: never looked up).
    PhotoWork(const CopyRequest& request, std::uint64_t memoryLimit, bool keepRasters,
              const CopyCache* cache, CopyPaths copyPaths = {})
        : request_(request),
          memoryLimit_(memoryLimit),
          keepRasters_(keepRasters),
          cache_(cache),
          copyPaths_(std::move(copyPaths)) {}

    // Reads the photo file of item and its header and looks its copies (and preview picture) up in
    // the cache: when all copies are there the photo is Reused. Without keepRasters, a photo whose
    // file has not changed since the cache recorded it and whose copies and preview picture are
    // all there is not even read, and a copy whose output file is known to hold it already is not
    // read either. False when it failed (the error is kept in photo).
    bool Read(const WorkItem& item, PreparedPhoto& photo) const;
    // Whether the photo read is decoded: for copies the cache does not hold, for the window's
    // preview picture when the cache does not hold that, or for a window that draws the raster.
    bool NeedsDecode(const PreparedPhoto& photo) const {
        return !photo.Reused || keepRasters_ || MakesPreview(photo);
    }
    // Whether the decode of the photo draws the window's preview picture.
    bool MakesPreview(const PreparedPhoto& photo) const {
        return request_.MakesPreview() && !photo.Cached.Preview;
    }
    // What the decode and copies of the photo read take.
    WorkMemory Needs(const PreparedPhoto& photo) const;
    // Decodes the photo and makes its copies, into the storage given where it suits; stops at the
    // first failure and keeps its exception. Without keepRasters, the photo's decode is narrowed
    // to what its copies take, and a photo whose decoded rows are its upright rows has no raster
    // at all: its copies are made from its rows as they come. libraryReleased is called once the
    // library's buffers are given back (before the copies are encoded). The copies' bitmaps are
    // left in storage, for the next photo.
    void Decode(PreparedPhoto& photo, PhotoStorage& storage, detail::CancelFlag cancel,
                const std::function<void()>& libraryReleased) const;

  private:
    bool Streams(const PreparedPhoto& photo) const;
    void DecodeInto(PreparedPhoto& photo, std::vector<std::uint8_t> raster, RgbRaster& thumbBitmap,
                    RgbRaster& bodyBitmap, detail::CancelFlag cancel,
                    const std::function<void()>& libraryReleased) const;
    bool DecodeStreamed(PreparedPhoto& photo, RgbRaster& thumbBitmap, RgbRaster& bodyBitmap,
                        detail::CancelFlag cancel,
                        const std::function<void()>& libraryReleased) const;
    std::unique_ptr<detail::PreparedDecode> TakePrepared(PreparedPhoto& photo) const;

    const CopyRequest request_;
    const std::uint64_t memoryLimit_;
    const bool keepRasters_;
    const CopyCache* const cache_;
    const CopyPaths copyPaths_;
};

// The exception being handled, for the calling thread to raise; memory that could not be had
// (wantOfMemory is then set) is the run's message for want of resources, with one thread as with
// several, made before it was needed.
std::exception_ptr CurrentError(bool& wantOfMemory) noexcept;

}  // namespace zenfo
