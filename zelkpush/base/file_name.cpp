/*
 * Compares bytes as unsigned values, so UTF-8 bytes from 0x80 up do not count as control
 * characters.
 */
#include "zelkpush/base/file_name.h"

namespace zelk {

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace zelk
