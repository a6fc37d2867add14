/*
 * Turns the manifest text into one machine's entry, from the outside in: the JSON object, its
 * version, the archives object, then that machine's url and signature. The first member that is
 * absent or of the wrong kind ends the reading with its own message, so a caller never gets a
 * partly filled entry. Entries for other machines are not looked at, so a wrong member in one of
 * those does not matter here.
 */
#include "platform/updater/updater_manifest.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "platform/updater/updater_signature.h"

namespace scrivlane::platform {

namespace {

base::Result<std::string> text_member(const base::Json& object, std::string_view name, std::string_view where) {
  auto it = object.find(std::string(name));
  if (it == object.end()) return base::fail(fmt::format("the manifest's {} has no \"{}\"", where, name));
  // The kind is tested first, because get_ref may ask for a string only when the value is one.
  if (!it->is_string() || it->get_ref<const std::string&>().empty())
    return base::fail(fmt::format("the manifest's \"{}\" is not a non-empty text", name));
  return it->get<std::string>();
}

}  // namespace

base::Result<UpdateManifestEntry> read_update_manifest(std::string_view text, std::string_view machine) {
  auto json = base::parse_json(text);
  if (!json) return base::fail("the manifest is not JSON");
  if (!json->is_object()) return base::fail("the manifest is not a JSON object");
  UpdateManifestEntry out;
  auto version = text_member(*json, "version", "object");
  if (!version) return std::unexpected(std::move(version.error()));
  out.version = std::move(*version);
  auto archives = json->find("archives");
  if (archives == json->end() || !archives->is_object()) return base::fail("the manifest has no \"archives\" object");
  auto mine = archives->find(std::string(machine));
  if (mine == archives->end()) return base::fail(fmt::format("the manifest has no archive for {}", machine));
  if (!mine->is_object()) return base::fail(fmt::format("the manifest's archive for {} is not an object", machine));
  auto url = text_member(*mine, "url", "archive");
  if (!url) return std::unexpected(std::move(url.error()));
  out.url = std::move(*url);
  auto signature = text_member(*mine, "signature", "archive");
  if (!signature) return std::unexpected(std::move(signature.error()));
  // Opens only the Base64 layer; whether the bytes form a signature file is not judged here.
  auto decoded = decode_base64(*signature);
  if (!decoded) return base::fail("the manifest's signature is not Base64");
  out.signature = std::move(*decoded);
  return out;
}

}  // namespace scrivlane::platform
