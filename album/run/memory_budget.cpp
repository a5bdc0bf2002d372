/*
 * Defaults for a run's memory limit and worker count, and the budget's admission: Ask admits in
 * list order, Release gives bytes back, Shortfall measures the gap.
 */
#include "album/run/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>

namespace zenfo {

std::uint64_t DefaultMemoryLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
    // For example, 4,000,000 pages of 4096 bytes give 8,192,000,000; when sysconf fails the limit
    // is unbounded.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

int DefaultJobs() {
    return static_cast<int>(
        std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kMaxJobs)));
}

MemoryBudget::Answer MemoryBudget::Ask(std::size_t pos, std::uint64_t bytes) {
    if (Refuses(bytes)) throw std::logic_error("MemoryBudget: asked for more than the limit");
    // A waiting photo stays in waiting_, so every later position is held back until it is admitted
    // or withdrawn.
    if (EarlierWaits(pos) || Shortfall(bytes) > 0) {
        waiting_.insert(pos);
        return Answer::Wait;
    }
    waiting_.erase(pos);
    held_ += bytes;
    return Answer::Admitted;
}

void MemoryBudget::Release(std::uint64_t bytes) {
    if (bytes > held_) throw std::logic_error("MemoryBudget: more released than held");
    held_ -= bytes;
}

std::uint64_t MemoryBudget::Shortfall(std::uint64_t bytes) const {
    // Hold can take held_ past the limit: with limit 100, held 120, asking 10 gives 30; with held
    // 70, asking 50 gives 20.
    if (held_ > limit_) return held_ - limit_ + bytes;
    return bytes > limit_ - held_ ? bytes - (limit_ - held_) : 0;
}

}  // namespace zenfo
