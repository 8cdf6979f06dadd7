/*
 * Keeps the process-wide count of queries left pending, under one mutex, and words the errors
 * about volumes that failed or gave no answer.
 */
#include "common/volume_queries.hpp"

#include "system_info_core/collection_error.hpp"

namespace system_info_core::detail {

PendingQueries& PendingQueries::instance() {
    static PendingQueries* pending = new PendingQueries;
    return *pending;
}

bool PendingQueries::has(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_.count(key) != 0;
}

void PendingQueries::add(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A count, not a flag: overlapping calls may each leave a query on the same key, which stays
    // pending until the last one returns.
    ++count_[key];
}

void PendingQueries::remove(const std::string& key) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = count_.find(key);
    // has() tests for presence, so an entry must go when its count reaches 0.
    if (found != count_.end() && --found->second == 0) count_.erase(found);
}

void FirstFailure::throw_if_none_listed(std::size_t listed) const {
    if (listed == 0 && failure_) throw CollectionError("Failed to read " + failure_->second);
}

std::string no_answer_text(const std::string& volume, std::chrono::milliseconds patience) {
    return "the space of " + volume + ": no answer within " + std::to_string(patience.count()) + " ms";
}

}  // namespace system_info_core::detail
