#include "ipc/panic_message.h"

#include "base/utf.h"

namespace scrivlane::ipc {

std::string clip_panic_text(std::string_view text) {
  std::string valid = base::is_valid_utf8(text) ? std::string(text) : base::utf8_lossy(text);
  size_t pos = 0;
  size_t count = 0;
  while (pos < valid.size() && count < kPanicTextLimit) {
    size_t len = 0;
    base::decode_utf8(valid, pos, len);
    pos += len;
    ++count;
  }
  if (pos < valid.size()) {
    valid.resize(pos);
    valid.append("\u2026");
  }
  return valid;
}

std::string panic_message(const std::exception_ptr& payload) {
  if (!payload) return "non-string panic payload";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return clip_panic_text(e.what());
  } catch (const std::string& s) {
    return clip_panic_text(s);
  } catch (std::string_view s) {
    return clip_panic_text(s);
  } catch (const char* s) {
    return clip_panic_text(s != nullptr ? std::string_view(s) : std::string_view());
  } catch (...) {
  }
  return "non-string panic payload";
}

}  // namespace scrivlane::ipc
