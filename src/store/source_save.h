// Writing the open document back to its Markdown file.
//
// A save never overwrites a version of the file that this process did not write: the disk is
// compared with the file-observation registry before writing and again just before the rename,
// and a foreign version becomes the document's held conflict ("rv:external-change").
#pragma once

#include <string>

#include "base/error.h"
#include "store/doc_state.h"

namespace scrivlane::store {

// Which witness check a save makes.
struct SaveWitness {
  enum class Kind {
    CheckFirst,  // the disk must hold this process's version before writing and before the rename
    AtRename,    // only before the rename
    Expect,      // before the rename the disk's observedHash must equal `observed_hash` exactly
  };
  Kind kind = Kind::CheckFirst;
  std::string observed_hash;

  static SaveWitness CheckFirst() { return {Kind::CheckFirst, {}}; }
  static SaveWitness AtRename() { return {Kind::AtRename, {}}; }
  static SaveWitness Expect(std::string observed_hash) { return {Kind::Expect, std::move(observed_hash)}; }
};

// The message a pre-rename refusal carries inside the staged write.
inline constexpr std::string_view kSourceWitnessChanged = "scrivlane source witness changed";

// Saves `doc` to its canonical path. Needs: the caller holds DocState for the whole call.
//
// Link labels are first brought up to date with their targets' titles; when that changes the
// text the revision is raised by one ("model revision exhausted" at 2^53-1, the model put back)
// and dirty is left alone. Then the rendered text goes through the staged write with the chosen
// witness check.
//
// Success: dirty, needs-save, the held observation and the recovery checkpoint are cleared;
// conflict-held is cleared after AtRename and Expect (CheckFirst leaves it); the registry's
// witness is the written text. A failed folder flush after the rename still succeeds and pushes
// one durability warning.
//
// Failures: "rv:external-change" when a foreign version was found (nothing written; conflict-held
// set and the foreign version held); the "rv:write-failed {path} at {phase}: {error}" text for
// any other failure of the write (file untouched, flags as they were).
base::Result<void> save_source(OpenDocument& doc, const SaveWitness& witness);

}  // namespace scrivlane::store
