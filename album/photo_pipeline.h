// The worker threads of a parallel run: they read, decode, scale and encode the next photos into
// memory, within the run's memory limit, while the calling thread writes the photo in hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "album/copy_cache.h"
#include "album/jpeg_codec.h"
#include "album/picture.h"
#include "album/write_plan.h"

namespace zenfo {

// What the scaled copies of a run are made with, and the memory their decodes may hold.
struct CopySettings {
    int DisplayDepth = kDefaultDisplayDepth;
    int ThumbSide = 0;
    int BodySide = 0;
    bool MakeBody = false;
    std::uint64_t MemoryLimit = 0;  // the run's limit (RunContext::MemoryLimit)
};

// What a worker made of one photo, up to its first failure.
struct PreparedPhoto {
    // The steps of a photo in the order of the one-thread run.
    enum class Step { Read, Decode, Thumb, Body, Done };
    Step Failed = Step::Done;  // the step that failed; Done when none did
    std::exception_ptr Error;
    std::vector<std::uint8_t> Data;  // the whole photo file
    int Width = 0;                   // its upright size from the header; 0 x 0 when empty
    int Height = 0;
    std::unique_ptr<DecodedRaster> Decoded;
    std::vector<std::uint8_t> Thumb;  // the encoded copies
    std::vector<std::uint8_t> Body;
    CachedCopies Cached;  // what the cache held of its copies (and its content's hash)
    bool Reused = false;  // its copies came from the cache; decoded only for a window's preview
    // Read but not decoded: its decode fits only once the photo in hand has given up its raster,
    // so the calling thread adopts it and decodes it through PhotoPipeline::DecodeInHand.
    bool DecodeInHand = false;
    // Its decode as its header was read, kept for the worker that decodes it (the pipeline's
    // own: never in a photo taken).
    std::unique_ptr<detail::PreparedDecode> Prepared;
    // The pipeline's own accounting.
    detail::DecodeMemory Memory;    // what its decode needs
    std::uint64_t HeldData = 0;     // bytes of its data counted as read ahead
    std::uint64_t HeldRaster = 0;   // bytes of its raster's storage held in the memory budget
    std::uint64_t HeldLibrary = 0;  // and of the library's buffers while it decodes
    std::uint64_t HeldWork = 0;     // and of the working memory of its decode and copies
    std::uint64_t HeldCopies = 0;   // bytes of its copies held ahead of the writer
    bool Admitted = false;          // its decode was let start
    bool WantOfMemory = false;      // it failed for memory that could not be had
    bool Ready = false;
};

// The workers and their results. Photos are taken in list order (Take), each once; the calling
// thread reports what became of it (Adopted, Written). The first failure stops every worker on
// the photos after it at once (decodes under way included); the photos before it go on, so the
// calling thread meets exactly the failure the one-thread run meets.
class PhotoPipeline {
  public:
    // keepRasters: the photo in hand keeps its decoded raster, for a window that shows it.
    // cache: copies made before, reused and added to (nullptr: none); without keepRasters, a
    // photo whose file the cache knows unchanged is not even read. As many workers are started
    // as the system gives, and a worker whose photo meets memory that cannot be had gives it back
    // and ends; with none left, Take prepares each photo on the calling thread, as one thread
    // would.
    PhotoPipeline(std::vector<WorkItem> items, CopySettings copy, int workers, bool keepRasters,
                  const CopyCache* cache = nullptr);
    // Stops the workers, cancelling their decodes, and joins them.
    ~PhotoPipeline();
    PhotoPipeline(const PhotoPipeline&) = delete;
    PhotoPipeline& operator=(const PhotoPipeline&) = delete;

    // Waits for the photo at pos, the next in list order, and takes its result (prepared here
    // when no worker is left).
    PreparedPhoto Take(std::size_t pos);
    // The photo taken last has replaced the photo in hand, which gave up its raster's storage.
    void Adopted(const PreparedPhoto& photo, std::vector<std::uint8_t> released);
    // For a photo taken with DecodeInHand, once adopted: waits for its memory, then runs decode
    // (which decodes the photo in hand) and counts its raster as the photo in hand's.
    // EOutOfResources when the photo alone needs more than the limit; decode's exceptions pass.
    void DecodeInHand(std::size_t pos, const PreparedPhoto& photo,
                      const std::function<void()>& decode);
    // Every file of the photo at pos is written.
    void Written(std::size_t pos);

  private:
    class State;
    std::unique_ptr<State> state_;
};

}  // namespace zenfo
