// Every bound on what comes from outside (pushes, server answers, stores on disk, downloads), in
// one record beside the timeouts so an embedding app or a test can change them. Plain values:
// copied into the platform bundle once and read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk {

struct Limits {
  // Nesting depth of any value read from outside: payloads, server answers, property-list and
  // JSON stores. Real pushes and settings nest a handful of levels; a deeper value is unreadable.
  std::size_t maxValueDepth = 512;
  // Size of a push payload as sent (its text without the whitespace between tokens, numbers and
  // escapes as written): what the push service accepts, for alert pushes and for VoIP pushes.
  std::size_t maxPayloadBytes = 4096;
  std::size_t maxVoipPayloadBytes = 5120;
  // Whitespace between tokens a payload file may hold besides its size: reading stops there, so
  // the tool reads at most the size limit plus this much of a payload. A real payload's
  // indentation is a few kilobytes; one nested to the depth limit and indented by two spaces per
  // level holds about 0.5 MB. 1 MiB is read in a few milliseconds.
  std::size_t maxPayloadWhitespaceBytes = 1024 * 1024;
  // Bytes after decoding, per kind of download. An attachment may be as large as the largest
  // file the attachment check accepts (video, 50 MiB).
  std::uint64_t maxAttachmentBytes = 50ull * 1024 * 1024;
  // A notification sound plays for under 30 s; 30 s of uncompressed 48 kHz 16-bit stereo PCM is
  // 5,760,000 bytes, and a sound file's headers and chunks add kilobytes: 6 MiB admits every
  // sound the device plays, with room to spare.
  std::uint64_t maxSoundBytes = 6ull * 1024 * 1024;
  std::uint64_t maxAvatarBytes = 5ull * 1024 * 1024;
  // An app's strings table given to the service host (`run --strings`); real ones are kilobytes.
  std::uint64_t maxStringsFileBytes = 5ull * 1024 * 1024;
  // Delivered notifications the simulated notification centre keeps; adding one more drops the
  // oldest. A phone's notification list holds the recent notifications only, and every push
  // reads and rewrites the whole list, so the bound keeps a push's cost flat (about half a
  // kilobyte per notification on disk).
  std::size_t maxDeliveredNotifications = 100;
  // Distinct causes a batch run's summary counts per step (and failures it keeps an example of):
  // causes name hosts, sounds and statuses from the pushes, so a log of any size could name
  // millions; the rest are counted together as other causes.
  std::size_t maxBatchSummaryCauses = 50;
};

// Copies of unreadable stores kept aside per store ("<store>.corrupt.1" the newest .. ".3"): the
// user's data survives a few rewrites of a store that keeps breaking, and a store broken on
// every push cannot fill the disk.
inline constexpr std::size_t kKeptAsideCopies = 3;

}  // namespace zelk
