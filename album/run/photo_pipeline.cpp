#include "album/run/photo_pipeline.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "album/errors.h"
#include "album/run/memory_budget.h"

namespace zenfo {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The stack of a worker: ample for the decoder, the colour conversion and the encoder, which
// keep their buffers on the heap. A sanitizer's frames are larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackBytes = std::size_t{8} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{1} << 20;
#endif

// A thread on a stack of its own mapping, given back when the thread is joined. (The library
// keeps the stacks of the threads it maps itself for reuse after they end: address space that a
// run going on with fewer workers needs back.)
class WorkerThread {
  public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { Join(); }

    // Runs body(context) on a new thread; false when no thread or stack can be had.
    bool Start(void* (*body)(void*), void* context) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t bytes = kStackBytes + page;
        void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return false;
        // The lowest page stops an overflow.
        bool started = ::mprotect(mapping, page, PROT_NONE) == 0;
        pthread_attr_t attributes;
        if (started && ::pthread_attr_init(&attributes) == 0) {
            started = ::pthread_attr_setstack(&attributes, static_cast<char*>(mapping) + page,
                                              kStackBytes) == 0 &&
                      ::pthread_create(&thread_, &attributes, body, context) == 0;
            ::pthread_attr_destroy(&attributes);
        } else {
            started = false;
        }
        if (!started) {
            ::munmap(mapping, bytes);
            return false;
        }
        mapping_ = mapping;
        mappingBytes_ = bytes;
        return true;
    }

    // Waits for the thread to end, once started, and unmaps its stack.
    void Join() noexcept {
        if (mapping_ == nullptr) return;
        ::pthread_join(thread_, nullptr);
        ::munmap(mapping_, mappingBytes_);
        mapping_ = nullptr;
    }

  private:
    pthread_t thread_{};
    void* mapping_ = nullptr;
    std::size_t mappingBytes_ = 0;
};

// Every thread allocates from the one heap of the program. The allocator would give each worker
// a heap of its own, reserving 64 MiB of address space for each that it never gives back: under an
// address-space limit, room that the photos need, and that no memory limit knows of. The workers'
// buffers of any size are mapped on their own (see the run's mapping threshold), so they share
// only the locking of small allocations. Process-wide, set once.
void ShareOneHeap() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_ARENA_MAX, 1); });
}

}  // namespace

// Memory. Every decode is admitted by the run's MemoryBudget: what it needs (the photo's bytes,
// its raster, the library's whole-image buffers and the working memory of its decode and copies)
// must fit, beside everything held (rasters, library buffers, spare storage), within the run's
// limit; a photo whose bytes, raster and library buffers alone exceed the limit fails with
// EOutOfResources, as on one thread (its working memory is then asked as the whole limit, so it
// decodes alone). Photos wait for memory rather than fail, the earliest first. With rasters kept
// (a window shows the photo in hand), at most as many photos as there are workers are started and
// not yet the photo in hand, and their decodes are admitted in list order, so the memory the photo
// awaited waits for is held only by the photo in hand; when that raster alone keeps it out, the
// photo is handed to the calling thread undecoded and decoded there once the photo in hand has
// given up its raster (DecodeInHand). Without (nothing shows it), a raster lives only while its
// photo is scaled, and a photo whose decoded rows are its upright rows has no raster at all, its
// copies being made from the rows as they come (PhotoWork); every admitted decode then ends by
// itself and gives its memory back. A photo that does not fit yet is put aside and the worker goes
// on with the next, and much larger photos a little further on are read first, so that the
// longest decodes start as early as memory allows.
//
// Work ahead of the writer. The photos started and not yet taken by the calling thread lie within
// a window of a few dozen photos per worker past the photo taken last, whatever the folder holds,
// and the bytes they hold while not being decoded (photos read ahead, finished copies) stay under
// a quarter of the limit (at least 1 MiB, at most 24 MiB), except for the photo awaited. Only the
// list of photos grows with the folder.
//
// Want of memory. A worker whose photo meets memory that cannot be had (an allocation that fails,
// as under an address-space limit) gives the photo back and ends: the run goes on with fewer
// workers. When none is left (or none could be started), the calling thread prepares each photo
// itself, as the one-thread run does, and only a failure there ends the run. The error for want
// of memory is one made when the program started, so that reporting it needs no memory.
//
// Storage. The storage of a raster given up (by the photo in hand, or after scaling when rasters
// are not kept) is decoded into again, which spares mapping, faulting in and zeroing fresh memory
// for every photo; idle storage counts in the budget and is given back when a decode needs room.
class PhotoPipeline::State {
  public:
    State(std::vector<WorkItem> items, const CopyRequest& request, std::uint64_t memoryLimit,
          int workers, bool keepRasters, const CopyCache* cache, CopyPaths copyPaths)
        : items_(std::move(items)),
          work_(request, memoryLimit, keepRasters, cache, std::move(copyPaths)),
          keepRasters_(keepRasters),
          window_(kWindowPerWorker * (static_cast<std::size_t>(workers) + 1)),
          mostAhead_(std::clamp(memoryLimit / 4, kLeastAhead, kMostAhead)),
          budget_(memoryLimit),
          workers_(static_cast<std::size_t>(workers)),
          threads_(static_cast<std::size_t>(workers)),
          results_(window_) {
        parked_.reserve(window_);
    }

    // Starts the threads, as many as the system gives (none at all: the calling thread prepares
    // every photo).
    void Start() {
        ShareOneHeap();
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            workers_[i].Owner = this;
            {
                std::lock_guard lock(mutex_);
                ++live_;
            }
            if (!threads_[i].Start(RunWorker, &workers_[i])) {
                std::lock_guard lock(mutex_);
                --live_;
                break;
            }
        }
    }

    ~State() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (Worker& worker : workers_) worker.Cancel = true;
        }
        changed_.notify_all();
        for (WorkerThread& thread : threads_) thread.Join();
    }

    PreparedPhoto Take(std::size_t pos) {
        std::unique_lock lock(mutex_);
        awaited_ = pos;
        changed_.notify_all();  // a photo waiting for memory may be this one
        changed_.wait(lock, [&] { return Slot(pos).Ready || live_ == 0 || Stranded(pos); });
        if (!Slot(pos).Ready) {
            // A photo given back that the workers left cannot take: they end too.
            if (live_ > 0) {
                lock.unlock();
                EndWorkers();
                lock.lock();
            }
            // No worker is left: the calling thread prepares the photo, once the workers' memory
            // (their stacks included) and the storage kept for them is given back.
            for (const std::vector<std::uint8_t>& spare : spares_) {
                budget_.Release(spare.capacity());
            }
            spares_.clear();
            lock.unlock();
            for (WorkerThread& thread : threads_) thread.Join();
            PrepareHere(pos);
            lock.lock();
        }
        Job job = std::move(Slot(pos));
        Slot(pos) = Job();
        taken_ = pos + 1;
        // What it holds becomes the photo in hand's once it is adopted.
        takenAhead_ = job.HeldData + job.HeldCopies;
        takenData_ = job.HeldData;
        takenRaster_ = job.HeldRaster;
        changed_.notify_all();  // the window has moved on
        return std::move(job.Photo);
    }

    void Adopted(std::vector<std::uint8_t> released) {
        {
            std::lock_guard lock(mutex_);
            --started_;
            budget_.Release(inHandRaster_);
            ahead_ -= takenAhead_;
            inHandRaster_ = takenRaster_;
            // With no worker left, the calling thread decodes the next photo itself, after this
            // storage is gone.
            if (live_ > 0) KeepSpare(std::move(released));
        }
        changed_.notify_all();
    }

    void DecodeInHand(std::size_t pos, const PreparedPhoto& photo,
                      const std::function<void()>& decode) {
        const std::uint64_t need = photo.Memory.Raster + photo.Memory.Library;
        // The photo's bytes, in hand, count too, as in the decode's own check.
        if (need + takenData_ > budget_.Limit()) throw EOutOfResources();
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                FreeSpares(need);
                if (budget_.Ask(pos, need) == MemoryBudget::Answer::Admitted) return true;
                // With no worker left nothing is given back before this photo is done: what it
                // lacks is held by photos decoded after it (before it was given back). It is
                // decoded all the same, as on one thread.
                if (live_ > 0) return false;
                budget_.Withdraw(pos);
                budget_.Hold(need);
                return true;
            });
            ++decoding_;
            Settle(pos);
        }
        changed_.notify_all();
        for (bool retried = false;; retried = true) {
            try {
                decode();
                break;
            } catch (...) {
                bool wantOfMemory = false;
                CurrentError(wantOfMemory);
                // Memory the workers hold may be what the decode lacked: they end, and it is
                // tried once more without them, as on one thread.
                if (wantOfMemory && !retried && EndWorkers()) continue;
                {
                    std::lock_guard lock(mutex_);
                    budget_.Release(need);
                    --decoding_;
                }
                changed_.notify_all();
                throw;
            }
        }
        {
            std::lock_guard lock(mutex_);
            budget_.Release(photo.Memory.Library);
            --decoding_;
            inHandRaster_ = photo.Memory.Raster;
        }
        changed_.notify_all();
    }

    void Written(std::size_t pos) {
        {
            std::lock_guard lock(mutex_);
            written_ = static_cast<int>(pos) + 1;
        }
        changed_.notify_all();
    }

  private:
    // A thread and its cancel flag, which stops the decode it is in.
    struct Worker {
        State* Owner = nullptr;
        std::atomic<bool> Cancel{false};
        std::size_t Pos = kNone;  // the photo it works on
    };

    enum class Admission { Admitted, Wait, Refused, HandOver };
    // What became of a photo a thread worked on.
    enum class Outcome { Published, PutAside, GivenBack, Stopped };

    // The bytes that photos read ahead and finished copies may hold while not being decoded.
    static constexpr std::uint64_t kMostAhead = std::uint64_t{24} << 20;
    static constexpr std::uint64_t kLeastAhead = std::uint64_t{1} << 20;
    // Photos that may be started ahead of the calling thread, for each worker.
    static constexpr std::size_t kWindowPerWorker = 16;

    static void* RunWorker(void* context) {
        auto* worker = static_cast<Worker*>(context);
        worker->Owner->Work(*worker);
        return nullptr;
    }

    // A photo being worked on, with what the pipeline counts it as holding.
    struct Job {
        PreparedPhoto Photo;
        std::uint64_t HeldData = 0;     // bytes of its data counted as read ahead
        std::uint64_t HeldRaster = 0;   // bytes of its raster's storage held in the memory budget
        std::uint64_t HeldLibrary = 0;  // and of the library's buffers while it decodes
        std::uint64_t HeldWork = 0;     // and of the working memory of its decode and copies
        std::uint64_t HeldCopies = 0;   // bytes of its copies held ahead of the writer
        bool Admitted = false;          // its decode was let start
        bool Ready = false;             // published: the calling thread may take it
    };

    Job& Slot(std::size_t pos) { return results_[pos % window_]; }

    // Whether the photo at pos comes after a photo that failed: the run ends before it.
    bool Beyond(std::size_t pos) const { return failedAt_ != kNone && pos > failedAt_; }

    // Whether the photo at pos lies within the window of photos that may be started. Once the
    // workers have found it full, they wait until half of it is free again, rather than wake for
    // every photo taken.
    bool InWindow(std::size_t pos) const {
        return pos < taken_ + (windowFull_ ? window_ / 2 : window_);
    }

    // Makes every worker give back its photo and end, and gives back the storage kept for them
    // and the rasters of the photos they finished; false when there were none.
    bool EndWorkers() {
        {
            std::unique_lock lock(mutex_);
            if (live_ == 0) return false;
            ending_ = true;
            for (Worker& worker : workers_) worker.Cancel = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return live_ == 0; });
            for (const std::vector<std::uint8_t>& spare : spares_) {
                budget_.Release(spare.capacity());
            }
            spares_.clear();
            // The rasters of photos finished ahead go too: each is decoded again in hand.
            for (Job& result : results_) {
                PreparedPhoto& photo = result.Photo;
                if (result.Ready && photo.Decoded && photo.Failed == PreparedPhoto::Step::Done) {
                    budget_.Release(result.HeldRaster);
                    result.HeldRaster = 0;
                    photo.Decoded.reset();
                    photo.DecodeInHand = true;
                }
            }
        }
        for (WorkerThread& thread : threads_) thread.Join();
        return true;
    }

    bool Ending() {
        std::lock_guard lock(mutex_);
        return ending_;
    }

    // Whether the photo at pos, awaited, was given back by a worker that ended while the workers
    // left cannot take it up: every one is on a later photo, which with rasters kept waits for
    // the decode of this one, or as many later photos as there are workers are started already
    // (decoded before this one was given back), and no worker starts another before they are
    // taken. The workers then end, and the calling thread prepares it (and decodes it in hand).
    bool Stranded(std::size_t pos) const {
        return keepRasters_ && !claimed_[pos] && (working_ >= live_ || started_ >= live_);
    }

    // Whether the photo at pos, not the one awaited, may be read now: the bytes held ahead of the
    // writer stay few.
    bool MayReadAhead(std::size_t pos) const { return ahead_ + items_[pos].Size <= mostAhead_; }

    // Whether the photo at next_ may be started by a worker.
    bool MayStartNext() {
        if (Beyond(next_) || items_[next_].WaitFor >= written_) return false;
        windowFull_ = !InWindow(next_);
        if (windowFull_) return false;
        if (keepRasters_) return started_ < live_;
        return working_ < live_ && (next_ <= awaited_ || MayReadAhead(next_));
    }

    // The photo to start when MayStartNext: next_, or, without rasters kept, a much larger photo a
    // little further on, so that the photos whose decodes take longest begin as early as memory
    // allows (put aside until then) rather than leave the other workers idle at the end.
    std::size_t NextToStart() const {
        std::size_t pick = next_;
        // The photo awaited goes first.
        if (keepRasters_ || next_ <= awaited_) return pick;
        const std::size_t end =
            std::min({items_.size(), next_ + kWindowPerWorker * workers_.size(), taken_ + window_});
        for (std::size_t j = next_ + 1; j < end; ++j) {
            if (!claimed_[j] && !Beyond(j) && items_[j].WaitFor < written_ &&
                items_[j].Size > 2 * items_[pick].Size && MayReadAhead(j)) {
                pick = j;
            }
        }
        return pick;
    }

    // The photo at pos is started now; its bytes count ahead from now, at their size on disk
    // until they are read. Under mutex_.
    void Claim(std::size_t pos, Job& job) {
        claimed_[pos] = true;
        while (next_ < items_.size() && claimed_[next_]) ++next_;
        ++started_;
        job.HeldData = items_[pos].Size;
        ahead_ += job.HeldData;
    }

    // With rasters kept, decodes are admitted in list order: the photo at pos has been.
    void Settle(std::size_t pos) {
        if (!keepRasters_) return;
        settled_[pos] = true;
        while (nextUnsettled_ < settled_.size() && settled_[nextUnsettled_]) ++nextUnsettled_;
    }

    // Storage given up, kept for the next decode and counted in the budget; the oldest goes once
    // a few for each thread are kept.
    void KeepSpare(std::vector<std::uint8_t> storage) {
        if (storage.capacity() == 0) return;
        if (spares_.size() >= 3 * (workers_.size() + 1)) {
            budget_.Release(spares_.front().capacity());
            spares_.erase(spares_.begin());
        }
        try {
            spares_.push_back(std::move(storage));
        } catch (const std::bad_alloc&) {
            return;  // not kept: freed
        }
        budget_.Hold(spares_.back().capacity());
    }

    // A spare of at least bytes and not much more, the smallest; empty when there is none. Its
    // capacity stays held in the budget.
    std::vector<std::uint8_t> TakeSpare(std::uint64_t bytes) {
        if (bytes == 0) return {};
        std::size_t chosen = spares_.size();
        for (std::size_t i = 0; i < spares_.size(); ++i) {
            const std::uint64_t capacity = spares_[i].capacity();
            if (capacity >= bytes && capacity <= bytes + bytes / 4 &&
                (chosen == spares_.size() || capacity < spares_[chosen].capacity())) {
                chosen = i;
            }
        }
        std::vector<std::uint8_t> spare;
        if (chosen < spares_.size()) {
            spare = std::move(spares_[chosen]);
            spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(chosen));
        }
        return spare;
    }

    // Gives back idle storage, the largest first, while need does not fit.
    void FreeSpares(std::uint64_t need) {
        while (budget_.Shortfall(need) > 0 && !spares_.empty()) {
            auto largest = std::max_element(
                spares_.begin(), spares_.end(),
                [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
            budget_.Release(largest->capacity());
            spares_.erase(largest);
        }
    }

    // Admits the decode of the photo at pos when its memory fits, and gives it spare storage that
    // suits its raster and its copies' bitmaps (large enough, and not much larger), where there
    // is some. Under mutex_.
    Admission TryAdmit(std::size_t pos, Job& job, PhotoStorage& storage) {
        const PreparedPhoto& photo = job.Photo;
        const detail::DecodeMemory& memory = photo.Memory;
        const std::uint64_t data = photo.Data.size();
        const std::uint64_t limit = budget_.Limit();
        if (budget_.Refuses(memory.Raster + memory.Library + data)) {
            budget_.Withdraw(pos);
            Settle(pos);
            return Admission::Refused;
        }
        if (keepRasters_ && pos != nextUnsettled_) return Admission::Wait;
        const WorkMemory needs = work_.Needs(photo);
        const std::uint64_t raster = needs.Raster;
        const std::uint64_t thumb = needs.Thumb;
        const std::uint64_t body = needs.Body;
        const std::uint64_t work = data + needs.Working + thumb + body;
        // A photo that needs nearly the whole limit asks for all of it (and so decodes alone),
        // its raster in fresh storage.
        const bool whole = raster + memory.Library + work > limit;
        PhotoStorage spare;
        if (!whole) spare.Raster = TakeSpare(raster);
        spare.Thumb = TakeSpare(thumb);
        spare.Body = TakeSpare(body);
        const std::uint64_t fresh = spare.Raster.capacity() > 0 ? 0 : raster;
        // What the decode adds; spares are held already.
        std::uint64_t added = memory.Library + fresh + work -
                              (spare.Thumb.capacity() > 0 ? thumb : 0) -
                              (spare.Body.capacity() > 0 ? body : 0);
        if (whole) {
            const std::uint64_t spares = spare.Thumb.capacity() + spare.Body.capacity();
            if (spares <= limit - memory.Library - raster) {
                added = limit - spares;
            } else {
                // Held still: back among the spares, where they were.
                for (std::vector<std::uint8_t>* kept : {&spare.Thumb, &spare.Body}) {
                    if (kept->capacity() > 0) spares_.push_back(std::move(*kept));
                }
                added = limit;
            }
        }
        if (!budget_.EarlierWaits(pos)) FreeSpares(added);
        if (budget_.Ask(pos, added) != MemoryBudget::Answer::Admitted) {
            // Room for them was reserved.
            for (std::vector<std::uint8_t>* kept : {&spare.Raster, &spare.Thumb, &spare.Body}) {
                if (kept->capacity() > 0) spares_.push_back(std::move(*kept));
            }
            // With rasters kept only the photo in hand can hold what the photo awaited waits
            // for, once no decode is under way: the calling thread decodes it after adopting it.
            if (keepRasters_ && pos == awaited_ && decoding_ == 0) {
                budget_.Withdraw(pos);
                return Admission::HandOver;
            }
            return Admission::Wait;
        }
        Settle(pos);
        ++decoding_;
        ahead_ -= job.HeldData;
        job.Admitted = true;
        job.HeldLibrary = memory.Library;
        job.HeldRaster = spare.Raster.capacity() > 0 ? spare.Raster.capacity() : raster;
        job.HeldWork =
            added - memory.Library - fresh + spare.Thumb.capacity() + spare.Body.capacity();
        storage = std::move(spare);
        return Admission::Admitted;
    }

    void Work(Worker& me) noexcept {
        try {
            WorkOn(me);
        } catch (...) {
            // Nothing outside a photo's own steps (which keep their failures) throws; should it,
            // the photo fails with what it threw and the worker ends, rather than the program.
            bool wantOfMemory = false;
            std::exception_ptr error = CurrentError(wantOfMemory);
            {
                std::lock_guard lock(mutex_);
                --live_;
                if (me.Pos != kNone && !Slot(me.Pos).Ready) {
                    --working_;
                    PreparedPhoto& failed = Slot(me.Pos).Photo;
                    failed.Error = error;
                    failed.Failed = PreparedPhoto::Step::Read;
                    MarkFailed(me.Pos);
                    Slot(me.Pos).Ready = true;
                    me.Pos = kNone;
                }
            }
            changed_.notify_all();
        }
    }

    void WorkOn(Worker& me) {
        for (;;) {
            std::size_t pos = 0;
            bool resumed = false;
            Admission admission = Admission::Admitted;
            Job job;
            PhotoStorage storage;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    if (stopping_ || ending_) return true;
                    // A photo put aside goes on first, once it fits: the one awaited, then the
                    // largest.
                    std::sort(parked_.begin(), parked_.end(), [&](std::size_t a, std::size_t b) {
                        if ((a <= awaited_) != (b <= awaited_)) return a <= awaited_;
                        return items_[a].Size > items_[b].Size;
                    });
                    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
                        admission = TryAdmit(*it, Slot(*it), storage);
                        if (admission != Admission::Wait) {
                            pos = *it;
                            resumed = true;
                            parked_.erase(it);
                            return true;
                        }
                    }
                    if (next_ == items_.size() || Beyond(next_)) return parked_.empty();
                    return MayStartNext();
                });
                if (stopping_) return;
                if (ending_) {
                    --live_;
                    changed_.notify_all();
                    return;
                }
                if (resumed) {
                    job = std::move(Slot(pos));
                    Slot(pos) = Job();
                } else {
                    if (next_ == items_.size() || Beyond(next_)) {
                        // Nothing left: a photo given back later is the others' (or the
                        // calling thread's).
                        --live_;
                        changed_.notify_all();
                        return;
                    }
                    pos = NextToStart();
                    Claim(pos, job);
                }
                ++working_;
                me.Pos = pos;
                me.Cancel = false;
            }
            const Outcome outcome =
                Prepare(pos, std::move(job), resumed, admission, std::move(storage), me, false);
            if (outcome == Outcome::GivenBack || outcome == Outcome::Stopped) return;
        }
    }

    // The calling thread prepares the photo at pos itself, no worker being left: read, decoded
    // and its copies made, as on one thread.
    void PrepareHere(std::size_t pos) {
        Job job;
        bool resumed = false;
        Admission admission = Admission::Admitted;
        PhotoStorage storage;
        {
            std::lock_guard lock(mutex_);
            const auto parked = std::find(parked_.begin(), parked_.end(), pos);
            if (parked != parked_.end()) {
                parked_.erase(parked);
                job = std::move(Slot(pos));
                Slot(pos) = Job();
                resumed = true;
                admission = TryAdmit(pos, job, storage);
            } else {
                Claim(pos, job);
            }
            ++working_;
            here_.Pos = pos;
        }
        Prepare(pos, std::move(job), resumed, admission, std::move(storage), here_, true);
    }

    // Reads, decodes and scales the photo at pos, or goes on with one put aside (resumed, with
    // its admission), and publishes the result. On a worker (not last), a photo that meets memory
    // that cannot be had is given back instead, and the worker ends.
    Outcome Prepare(std::size_t pos, Job job, bool resumed, Admission admission,
                    PhotoStorage storage, Worker& me, bool last) {
        PreparedPhoto& photo = job.Photo;
        if (!resumed) {
            if (!Read(pos, job)) {
                if ((photo.WantOfMemory || Ending()) && !last) {
                    return GiveBack(pos, std::move(job), me);
                }
                Publish(pos, std::move(job), me);
                return Outcome::Published;
            }
            // A photo whose copies all come from the cache is decoded only for a window that
            // shows it.
            if (!work_.NeedsDecode(photo)) {
                Publish(pos, std::move(job), me);
                return Outcome::Published;
            }
            std::unique_lock lock(mutex_);
            if (keepRasters_ && last) {
                // Decoded by the calling thread as the photo in hand, once the photo it replaces
                // has given up its raster, as on one thread.
                const detail::DecodeMemory& memory = photo.Memory;
                admission = budget_.Refuses(memory.Raster + memory.Library + photo.Data.size())
                                ? Admission::Refused
                                : Admission::HandOver;
            } else if (keepRasters_) {
                changed_.wait(lock, [&] {
                    if (stopping_ || ending_ || Beyond(pos)) return true;
                    admission = TryAdmit(pos, job, storage);
                    return admission != Admission::Wait;
                });
                if (stopping_) return Outcome::Stopped;
                if (ending_) {
                    lock.unlock();
                    return GiveBack(pos, std::move(job), me);
                }
                if (Beyond(pos)) {
                    budget_.Withdraw(pos);
                    --working_;
                    me.Pos = kNone;
                    return Outcome::PutAside;
                }
            } else {
                admission = TryAdmit(pos, job, storage);
            }
        }
        if (admission == Admission::Wait) {
            if (last) {
                // Nothing else holds memory that the calling thread could wait for.
                admission = Admission::Refused;
            } else {
                // Put aside: another photo may fit meanwhile. Like a photo read ahead, it holds
                // only its data meanwhile; its header is read again when it goes on.
                std::lock_guard lock(mutex_);
                photo.Prepared.reset();
                Slot(pos) = std::move(job);
                parked_.push_back(pos);  // within its reserved capacity: a window's photos
                --working_;
                me.Pos = kNone;
                return Outcome::PutAside;
            }
        }
        if (admission == Admission::Refused) {
            photo.Error = OutOfResourcesError();
            photo.Failed = PreparedPhoto::Step::Decode;
        } else if (admission == Admission::HandOver) {
            photo.DecodeInHand = true;
        } else {
            work_.Decode(photo, storage, &me.Cancel, [&] { LibraryReleased(job); });
            if ((photo.WantOfMemory || Ending()) && !last && !Beyond(pos)) {
                return GiveBack(pos, std::move(job), me);
            }
        }
        Publish(pos, std::move(job), me, std::move(storage));
        return Outcome::Published;
    }

    // The photo at pos met memory that could not be had on a worker: what it held is given back,
    // it is started again later (by another worker, or by the calling thread when none is left),
    // and this worker ends.
    Outcome GiveBack(std::size_t pos, Job job, Worker& me) {
        {
            std::lock_guard lock(mutex_);
            --working_;
            --live_;
            me.Pos = kNone;
            if (job.Admitted) {
                --decoding_;
            } else {
                ahead_ -= job.HeldData;
            }
            budget_.Release(job.HeldLibrary + job.HeldRaster + job.HeldWork);
            budget_.Withdraw(pos);
            claimed_[pos] = false;
            next_ = std::min(next_, pos);
            --started_;
            if (keepRasters_ && settled_[pos]) {
                settled_[pos] = false;
                nextUnsettled_ = std::min(nextUnsettled_, pos);
            }
        }
        changed_.notify_all();
        // The photo's memory goes with it, before the thread ends.
        job = Job();
        return Outcome::GivenBack;
    }

    // Reads the photo at pos (see PhotoWork::Read); its bytes count ahead from now at their size
    // read. False when that failed (the error is kept in the photo).
    bool Read(std::size_t pos, Job& job) {
        if (!work_.Read(items_[pos], job.Photo)) return false;
        std::lock_guard lock(mutex_);
        ahead_ = ahead_ - job.HeldData + job.Photo.Data.size();
        job.HeldData = job.Photo.Data.size();
        return true;
    }

    // The library's buffers are gone with the decode.
    void LibraryReleased(Job& job) {
        {
            std::lock_guard lock(mutex_);
            budget_.Release(job.HeldLibrary);
            job.HeldLibrary = 0;
        }
        changed_.notify_all();
    }

    // The run ends at the photo at pos: every worker on a later one stops now. Under mutex_.
    void MarkFailed(std::size_t pos) {
        if (Beyond(pos)) return;
        failedAt_ = pos;
        for (Worker& worker : workers_) {
            if (worker.Pos != kNone && worker.Pos > pos) worker.Cancel = true;
        }
        for (std::size_t parked : parked_) {
            if (parked > pos) budget_.Withdraw(parked);
        }
        std::erase_if(parked_, [&](std::size_t parked) { return parked > pos; });
    }

    // Publishes what became of the photo at pos; the spare storage it leaves is kept.
    void Publish(std::size_t pos, Job job, Worker& me, PhotoStorage storage = {}) {
        PreparedPhoto& photo = job.Photo;
        {
            std::lock_guard lock(mutex_);
            --working_;
            me.Pos = kNone;
            // A prepared decode not used (the photo failed, was reused or is handed over) is let
            // go: the calling thread decodes a photo handed over from its data.
            photo.Prepared.reset();
            // A photo handed over is admitted when the calling thread decodes it.
            if (!photo.DecodeInHand) Settle(pos);
            if (job.Admitted) {
                --decoding_;
                ahead_ += job.HeldData;
            }
            // Its copies wait for the writer with its bytes.
            job.HeldCopies = photo.CopyBytes();
            ahead_ += job.HeldCopies;
            // What a failed decode held is given back; it made no raster. The working memory
            // went with the decode.
            budget_.Release(job.HeldLibrary + job.HeldWork);
            job.HeldLibrary = 0;
            job.HeldWork = 0;
            if (!photo.Decoded) {
                budget_.Release(job.HeldRaster);
                job.HeldRaster = 0;
            } else if (!keepRasters_) {
                // Nothing shows the photo in hand: its raster's storage serves the next decode.
                budget_.Release(job.HeldRaster);
                job.HeldRaster = 0;
                KeepSpare(std::move(photo.Decoded->Pixels));
                photo.Decoded.reset();
            }
            KeepSpare(std::move(storage.Raster));
            KeepSpare(std::move(storage.Thumb));
            KeepSpare(std::move(storage.Body));
            if (photo.Failed != PreparedPhoto::Step::Done) MarkFailed(pos);
            job.Ready = true;
            Slot(pos) = std::move(job);
        }
        changed_.notify_all();
    }

    const std::vector<WorkItem> items_;
    const PhotoWork work_;  // what is done to each photo
    const bool keepRasters_;
    const std::size_t window_;       // photos that may be started past the one taken last
    const std::uint64_t mostAhead_;  // bytes that may be held ahead of the writer
    std::mutex mutex_;
    std::condition_variable changed_;
    MemoryBudget budget_;
    bool stopping_ = false;                                         // the pipeline is going
    std::size_t failedAt_ = kNone;                                  // the first photo that failed
    std::vector<bool> claimed_ = std::vector<bool>(items_.size());  // photos started
    std::vector<bool> settled_ = std::vector<bool>(items_.size());  // decodes admitted (in order)
    std::size_t nextUnsettled_ = 0;    // the first photo whose decode is not yet admitted
    std::size_t next_ = 0;             // position of the next photo to start
    std::size_t awaited_ = 0;          // the photo the calling thread waits for, or took last
    std::size_t taken_ = 0;            // photos taken by the calling thread
    bool windowFull_ = false;          // a worker found no room in the window
    bool ending_ = false;              // every worker is to give back its photo and end
    int live_ = 0;                     // workers started and not ended
    int decoding_ = 0;                 // photos admitted to decode and not yet finished
    int working_ = 0;                  // photos being read, decoded or scaled
    int started_ = 0;                  // photos started and not yet taken over as the photo in hand
    int written_ = 0;                  // photos whose files are all written, counted from the first
    std::vector<std::size_t> parked_;  // photos read and put aside for want of memory
    std::uint64_t ahead_ = 0;          // bytes of photos and copies held and not being decoded
    std::uint64_t inHandRaster_ = 0;   // bytes of the raster of the photo in hand, in the budget
    // What the photo taken last holds, until it is adopted: bytes ahead of the writer, of its
    // data, and of its raster's storage in the budget.
    std::uint64_t takenAhead_ = 0;
    std::uint64_t takenData_ = 0;
    std::uint64_t takenRaster_ = 0;
    std::vector<std::vector<std::uint8_t>> spares_;  // storage given up, to decode and draw into
    std::vector<Worker> workers_;
    Worker here_;  // the calling thread, when it prepares photos itself
    std::vector<WorkerThread> threads_;
    // The photos of the window: the photo at pos in results_[pos % window_].
    std::vector<Job> results_;
};

PhotoPipeline::PhotoPipeline(std::vector<WorkItem> items, const CopyRequest& request,
                             std::uint64_t memoryLimit, int workers, bool keepRasters,
                             const CopyCache* cache, CopyPaths copyPaths)
    : state_(std::make_unique<State>(std::move(items), request, memoryLimit, workers, keepRasters,
                                     cache, std::move(copyPaths))) {
    state_->Start();
}

PhotoPipeline::~PhotoPipeline() = default;

PreparedPhoto PhotoPipeline::Take(std::size_t pos) {
    return state_->Take(pos);
}

void PhotoPipeline::Adopted(std::vector<std::uint8_t> released) {
    state_->Adopted(std::move(released));
}

void PhotoPipeline::DecodeInHand(std::size_t pos, const PreparedPhoto& photo,
                                 const std::function<void()>& decode) {
    state_->DecodeInHand(pos, photo, decode);
}

void PhotoPipeline::Written(std::size_t pos) {
    state_->Written(pos);
}

}  // namespace zenfo
