// A library that poses as the mock push server module: it exports the module's entry points,
// carries another build's stamp note (or none), and its constructor writes the file named by
// ZELKPUSH_TEST_MARKER, so a test can tell whether any of its code ran. Loaded by one thread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

#ifdef ZELKPUSH_POSING_STAMP
constexpr char kOwner[] = "zelkpush";
constexpr char kStamp[] = ZELKPUSH_POSING_STAMP;

// An ELF note as the real module carries it (owner "zelkpush", type 1), with another stamp.
struct StampNote {
  std::uint32_t ownerSize = sizeof kOwner;
  std::uint32_t descriptionSize = sizeof kStamp;
  std::uint32_t type = 1;
  char owner[(sizeof kOwner + 3) / 4 * 4] = "zelkpush";
  char description[(sizeof kStamp + 3) / 4 * 4] = ZELKPUSH_POSING_STAMP;
};

[[gnu::section(".note.zelkpush.stamp"), gnu::used, gnu::aligned(4)]] const StampNote kStampNote{};
#endif

[[gnu::constructor]] void leaveMarker() {
  const char* marker = std::getenv("ZELKPUSH_TEST_MARKER");
  if (marker == nullptr) return;
  if (std::FILE* file = std::fopen(marker, "w")) {
    std::fputs("loaded\n", file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" {
[[gnu::visibility("default")]] const char* zelkpush_mock_module_stamp() {
  return "posing";
}
[[gnu::visibility("default")]] const void* zelkpush_mock_module() {
  return nullptr;
}
}
