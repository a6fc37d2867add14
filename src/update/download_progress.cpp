/*
 * Adds up chunk lengths and reports the whole percent when it changes.
 */
#include "update/download_progress.h"

#include <algorithm>

namespace scrivlane::update {

void DownloadProgress::on_chunk(uint64_t length, std::optional<uint64_t> total) {
  downloaded_ += length;
  if (!total) return;
  // In 128 bits, so that a count near 2^64 cannot wrap.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(downloaded_) * 100;
  // 3 bytes of 8 give 300 / 8 = 37; 2 bytes of a stated 0 give 200 / 1, capped at 100.
  const uint64_t percent =
      static_cast<uint64_t>(std::min<unsigned __int128>(scaled / std::max<uint64_t>(*total, 1), 100));
  if (percent == last_percent_) return;
  last_percent_ = percent;
  if (report_) report_(percent);
}

}  // namespace scrivlane::update
