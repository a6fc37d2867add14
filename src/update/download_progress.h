// The chunk callback of one archive download: counts the received bytes and reports the whole
// percent of the stated total each time it changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace scrivlane::update {

class DownloadProgress {
 public:
  // `report` receives each new percent (the install task's progress reporter).
  explicit DownloadProgress(std::function<void(uint64_t)> report) : report_(std::move(report)) {}

  // One received chunk of `length` bytes. With a stated `total`: percent = downloaded × 100 ÷
  // max(total, 1), the fraction dropped, at most 100; reported when it differs from the last one
  // reported (the first last one is 0). Without a total nothing is reported.
  void on_chunk(uint64_t length, std::optional<uint64_t> total);

  uint64_t downloaded() const { return downloaded_; }

 private:
  std::function<void(uint64_t)> report_;
  uint64_t downloaded_ = 0;
  uint64_t last_percent_ = 0;
};

}  // namespace scrivlane::update
