// The notice map: the jobs whose end no window shows and a desktop notice announces, with the count
// of those not yet announced, which keeps the program alive.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kesra/uuid.hpp"

namespace kesra::app {

struct JobNotice {
    std::string path; // the job's first input, possibly empty
    std::string kind;
};

struct NoticeMap {
    std::mutex mutex;
    std::map<Uuid, JobNotice> notices;
    // Entries not yet taken, and notices being shown.
    std::atomic<std::size_t> pending{0};
};

// Puts the entry under the id, raising the count for a new entry; the replaced entry, if any.
std::optional<JobNotice> job_notice_insert(NoticeMap& map, const Uuid& id, JobNotice notice);
// Inserts only when the id has no entry; true when it did (and raised the count).
bool job_notice_insert_new(NoticeMap& map, const Uuid& id, JobNotice notice);
// Takes the entry out, lowering the count when there was one.
std::optional<JobNotice> job_notice_take(NoticeMap& map, const Uuid& id);

} // namespace kesra::app
