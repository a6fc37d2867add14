/*
 * Rethrows the stored exception so that catch clauses can sort it by type.
 */
#include "base/panic.h"

namespace scrivlane::base {

std::string panic_text(const std::exception_ptr& error) {
  // Rethrowing an empty pointer is undefined, so it is answered first.
  if (!error) return kNonStringPanicPayload;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string(kNonStringPanicPayload);
  } catch (...) {
    return kNonStringPanicPayload;
  }
}

}  // namespace scrivlane::base
