// The worker threads of a parallel run: they prepare the next photos in memory (read, decoded,
// scaled and encoded, album/run/photo_work.h), within the run's memory limit, while the calling
// thread writes the photo in hand. The pipeline decides which photo is worked on when and counts
// the memory; what is done to a photo is PhotoWork's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "album/run/copy_cache.h"
#include "album/run/photo_work.h"
#include "album/run/write_plan.h"

namespace zenfo {

// The workers and their results. Photos are taken in list order (Take), each once; the calling
// thread reports what became of it (Adopted, Written). The first failure stops every worker on
// the photos after it at once (decodes under way included); the photos before it go on, so the
// calling thread meets exactly the failure the one-thread run meets.
class PhotoPipeline {
  public:
    // request: the copies made of each photo. memoryLimit: the run's (RunContext::MemoryLimit).
    // keepRasters: the photo in hand keeps its decoded raster, for a window that shows it.
    // cache: copies made before, reused and added to (nullptr: none); without keepRasters, a
    // photo whose file the cache knows unchanged is not even read. As many workers are started
    // as the system gives, and a worker whose photo meets memory that cannot be had gives it back
    // and ends; with none left, Take prepares each photo on the calling thread, as one thread
    // would.
    // copyPaths: where each photo's copies go (see PhotoWork).
    PhotoPipeline(std::vector<WorkItem> items, const CopyRequest& request,
                  std::uint64_t memoryLimit, int workers, bool keepRasters,
                  const CopyCache* cache = nullptr, CopyPaths copyPaths = {});
    // Stops the workers, cancelling their decodes, and joins them.
    ~PhotoPipeline();
    PhotoPipeline(const PhotoPipeline&) = delete;
    PhotoPipeline& operator=(const PhotoPipeline&) = delete;

    // Waits for the photo at pos, the next in list order, and takes its result (prepared here
    // when no worker is left).
    PreparedPhoto Take(std::size_t pos);
    // The photo taken last has replaced the photo in hand, which gave up its raster's storage.
    void Adopted(std::vector<std::uint8_t> released);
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
