// What `zelkpush cache` prints: the avatar cache's size, limits and path with the attachment
// files beside it (`stats`), or their sizes before and after a clean-up (`trim`, `clear`), for
// people or as JSON. Pure apart from writing to the stream; one thread.
#pragma once

#include <iosfwd>

#include "cli/input/device_cache.h"

namespace zelk::cli {

// `cache stats`: what the cache holds now.
void printCacheStats(const DeviceCache& cache, bool human, std::ostream& out);

// `cache trim` and `cache clear`: the avatar cache before and after, and the attachment files
// when they were cleared too.
struct CacheChange {
  FileUsage before;
  FileUsage after;
  bool attachmentsCleared = false;
  FileUsage attachmentsBefore;
  FileUsage attachmentsAfter;
};
void printCacheChange(const CacheChange& change, bool human, std::ostream& out);

}  // namespace zelk::cli
