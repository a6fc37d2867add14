// The resource handles the shell hands to the page: images, menus and their items, tray icons.
//
// A handle is a number the page keeps and passes back; it names one shared object of the shell
// until the page closes it. An object stays alive while anything still holds it (a menu that
// shows an image keeps that image even after its handle is closed). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace scrivlane::platform::gtk {

using ResourceId = uint32_t;

class ResourceTable {
 public:
  // Keeps `resource` under a new handle, never one handed out before.
  template <class T>
  ResourceId add(std::shared_ptr<T> resource) {
    ResourceId id = next_++;
    entries_[id] = Entry{std::move(resource), &kind_tag<T>};
    return id;
  }

  // The object behind `id` when it is a T; null when the handle is unknown, closed, or of
  // another kind.
  template <class T>
  std::shared_ptr<T> get(ResourceId id) const {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != &kind_tag<T>) return nullptr;
    return std::static_pointer_cast<T>(it->second.resource);
  }

  // The handle under which `resource` is kept, if any.
  template <class T>
  std::optional<ResourceId> find(const std::shared_ptr<T>& resource) const {
    for (const auto& [id, entry] : entries_) {
      if (entry.resource == resource) return id;
    }
    return std::nullopt;
  }

  // Forgets `id`; false when it names nothing.
  bool close(ResourceId id) { return entries_.erase(id) > 0; }

  size_t size() const { return entries_.size(); }

 private:
  template <class T>
  static constexpr char kind_tag = 0;

  struct Entry {
    std::shared_ptr<void> resource;
    const char* kind = nullptr;
  };
  std::map<ResourceId, Entry> entries_;
  ResourceId next_ = 1;
};

// The handle in the argument `value`: a whole number from 1 to 2^32-1; none otherwise.
std::optional<ResourceId> read_resource_id(const nlohmann::json* value);

}  // namespace scrivlane::platform::gtk
