/*
 * Prepares an exception's text for the page by repairing its encoding and then cutting it on a
 * character boundary.
 */
#include "ipc/panic_message.h"

#include "base/panic.h"
#include "base/utf.h"

namespace scrivlane::ipc {

std::string clip_panic_text(std::string_view text) {
  // Repair comes first so that the loop below steps over well-formed characters.
  std::string valid = base::is_valid_utf8(text) ? std::string(text) : base::utf8_lossy(text);
  size_t pos = 0;
  size_t count = 0;
  while (pos < valid.size() && count < kPanicTextLimit) {
    size_t len = 0;
    base::decode_utf8(valid, pos, len);
    pos += len;
    ++count;
  }
  // True when text remains after the 300th character: 301 characters become 300 plus the ellipsis,
  // while exactly 300 stay as they are.
  if (pos < valid.size()) {
    valid.resize(pos);
    valid.append("\u2026");
  }
  return valid;
}

std::string panic_message(const std::exception_ptr& payload) { return clip_panic_text(base::panic_text(payload)); }

}  // namespace scrivlane::ipc
