// Helpers for the transfer tests: run one task and wait for its completion (with a safety
// deadline, so a broken service fails the test instead of hanging it). Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zelkpush/platform/transfer.h"

namespace zelk::test {

inline constexpr std::chrono::seconds kSafetyWait{20};

struct DataResult {
  std::optional<Bytes> bytes;
  std::optional<URLResponse> response;
  std::optional<NSError> error;
  std::thread::id thread;
  std::string text() const { return bytes ? stringFromBytes(*bytes) : std::string(); }
};

struct DownloadResult {
  std::optional<std::string> location{};
  std::optional<URLResponse> response{};
  std::optional<NSError> error{};
  bool fileExisted = false;  // the file was there while the completion ran
  std::string content{};     // read inside the completion (small files only)
  std::uintmax_t size = 0;
};

inline std::optional<DataResult> fetch(Transfer& transfer, URLRequest request) {
  auto promise = std::make_shared<std::promise<DataResult>>();
  auto future = promise->get_future();
  transfer.dataTask(std::move(request), [promise](auto bytes, auto response, auto error) {
    promise->set_value(DataResult{std::move(bytes), std::move(response), std::move(error),
                                  std::this_thread::get_id()});
  });
  if (future.wait_for(kSafetyWait) != std::future_status::ready) {
    ADD_FAILURE() << "the data task never completed";
    return std::nullopt;
  }
  return future.get();
}

inline std::optional<DataResult> fetch(Transfer& transfer, const std::string& url) {
  URLRequest request;
  request.url = url;
  return fetch(transfer, std::move(request));
}

// Reads the file inside the completion only up to this size; larger files are just measured.
inline constexpr std::uintmax_t kReadLimit = 1024 * 1024;

inline std::optional<DownloadResult> download(Transfer& transfer, DownloadRequest request) {
  auto promise = std::make_shared<std::promise<DownloadResult>>();
  auto future = promise->get_future();
  transfer.downloadTask(std::move(request), [promise](auto location, auto response, auto error) {
    DownloadResult result{location, std::move(response), std::move(error)};
    if (location) {
      std::error_code code;
      result.fileExisted = std::filesystem::is_regular_file(*location, code);
      result.size = std::filesystem::file_size(*location, code);
      if (result.size <= kReadLimit) {
        std::ifstream in(*location, std::ios::binary);
        result.content.assign(std::istreambuf_iterator<char>(in), {});
      }
    }
    promise->set_value(std::move(result));
  });
  if (future.wait_for(kSafetyWait) != std::future_status::ready) {
    ADD_FAILURE() << "the download task never completed";
    return std::nullopt;
  }
  return future.get();
}

// The service deletes a download's file right after its completion returned, on the completion's
// thread; the test thread may look a moment earlier, so it waits for the removal.
inline bool eventuallyGone(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyWait;
  while (std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::optional<std::string> headerValue(const URLResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::test
