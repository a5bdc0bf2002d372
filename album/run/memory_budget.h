// The memory that the decodes of a run may hold at once, all worker threads together, and the
// defaults of a run's memory limit and worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace zenfo {

// Half of the physical memory: the default limit of a run.
std::uint64_t DefaultMemoryLimit();

// The most worker threads a run is given.
inline constexpr int kMaxJobs = 256;

// One worker thread per core, from 1 to kMaxJobs: the default of a run's worker threads.
int DefaultJobs();

// A run-wide limit on decode memory (rasters, the library's whole-image buffers, storage kept for
// reuse). A photo asks for what its decode needs and holds it until it releases it. Photos are
// served earliest first: while an earlier photo waits, no later one is admitted, so the photo the
// writer waits for is never starved by photos after it. Not thread-safe: its owner locks.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

    // The one refusal rule: a photo whose decode alone needs more than the limit never fits, and
    // fails at once instead of asking.
    bool Refuses(std::uint64_t bytes) const { return bytes > limit_; }

    enum class Answer {
        Admitted,  // the bytes are held from now on
        Wait,      // ask again once something is released; pos counts as waiting until then
    };
    // Asks for bytes for the photo at list position pos; never for bytes it Refuses
    // (std::logic_error).
    Answer Ask(std::size_t pos, std::uint64_t bytes);
    // The photo at pos stops waiting without being admitted.
    void Withdraw(std::size_t pos) { waiting_.erase(pos); }
    // Holds bytes that exist already and were not asked for (they may take the held sum over the
    // limit; nothing more is then admitted until enough is released).
    void Hold(std::uint64_t bytes) { held_ += bytes; }
    void Release(std::uint64_t bytes);

    // How many bytes must be released before bytes more would fit.
    std::uint64_t Shortfall(std::uint64_t bytes) const;
    std::uint64_t Held() const { return held_; }
    std::uint64_t Limit() const { return limit_; }
    // Whether a photo before pos waits.
    bool EarlierWaits(std::size_t pos) const {
        return !waiting_.empty() && *waiting_.begin() < pos;
    }

  private:
    std::uint64_t limit_;
    std::uint64_t held_ = 0;
    std::set<std::size_t> waiting_;
};

}  // namespace zenfo
