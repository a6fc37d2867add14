// The id of a node, as its node, its parent's child list and its children's parent link hold it.
//
// Every id a document holds is "root" or 26 characters (the id a marker carries, or a fresh
// ULID), so an id of up to 30 bytes is held inline and copying one copies 32 bytes; a longer id
// (only a model built by hand can have one) lives on the heap. A NodeId reads and compares like a
// string: it converts to a view and to a string, is made from either, and compares with anything
// that views as text.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace scrivlane::document {

class NodeId {
 public:
  static constexpr size_t kInlineCapacity = 30;

  NodeId() noexcept { set_inline(0); }
  NodeId(std::string_view text) { assign_fresh(text); }               // NOLINT: implicit, an id is given as text
  NodeId(const std::string& text) { assign_fresh(text); }             // NOLINT
  NodeId(const char* text) { assign_fresh(std::string_view(text)); }  // NOLINT
  NodeId(const NodeId& other) {
    if (other.on_heap()) {
      assign_fresh(other.view());
    } else {
      std::memcpy(inline_, other.inline_, sizeof inline_);
    }
  }
  NodeId(NodeId&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(NodeId));
    other.set_inline(0);
  }
  NodeId& operator=(const NodeId& other) {
    if (this == &other) return *this;
    if (!on_heap() && !other.on_heap()) {
      std::memcpy(inline_, other.inline_, sizeof inline_);
    } else {
      assign(other.view());
    }
    return *this;
  }
  NodeId& operator=(NodeId&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(static_cast<void*>(this), &other, sizeof(NodeId));
      other.set_inline(0);
    }
    return *this;
  }
  NodeId& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  NodeId& operator=(const std::string& text) { return *this = std::string_view(text); }
  NodeId& operator=(const char* text) { return *this = std::string_view(text); }
  ~NodeId() { release(); }

  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads like a string
  operator std::string() const { return std::string(view()); }   // NOLINT
  std::string str() const { return std::string(view()); }

  const char* data() const noexcept { return on_heap() ? heap().data : inline_; }
  // The id followed by a NUL byte.
  const char* c_str() const noexcept { return data(); }
  size_t size() const noexcept { return on_heap() ? heap().size : inline_size(); }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](size_t i) const noexcept { return data()[i]; }

  template <class T>
  requires std::convertible_to<const T&, std::string_view>
  friend bool operator==(const NodeId& a, const T& b) noexcept { return a.view() == std::string_view(b); }
  template <class T>
  requires std::convertible_to<const T&, std::string_view>
  friend std::strong_ordering operator<=>(const NodeId& a, const T& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::ostream& operator<<(std::ostream& out, const NodeId& id) { return out << id.view(); }

 private:
  static constexpr uint8_t kHeapTag = 0xFF;
  struct Heap {
    char* data;
    size_t size;
  };

  uint8_t tag() const noexcept { return static_cast<uint8_t>(inline_[kInlineCapacity + 1]); }
  void set_tag(uint8_t tag) noexcept { inline_[kInlineCapacity + 1] = static_cast<char>(tag); }
  Heap heap() const noexcept {
    Heap out;
    std::memcpy(&out, inline_, sizeof out);
    return out;
  }
  void set_heap(Heap record) noexcept { std::memcpy(inline_, &record, sizeof record); }
  bool on_heap() const noexcept { return tag() == kHeapTag; }
  size_t inline_size() const noexcept { return tag(); }
  void set_inline(size_t size) noexcept {
    inline_[size] = '\0';
    set_tag(static_cast<uint8_t>(size));
  }
  void release() noexcept {
    if (on_heap()) delete[] heap().data;
  }
  // Sets the id on an object that holds no heap storage.
  void assign_fresh(std::string_view text) {
    if (text.size() <= kInlineCapacity) {
      if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
      set_inline(text.size());
      return;
    }
    char* data = new char[text.size() + 1];
    std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
    set_heap(Heap{data, text.size()});
    set_tag(kHeapTag);
  }
  void assign(std::string_view text) {
    if (text.size() <= kInlineCapacity) {
      // `text` may view this very id: move the bytes before the storage is given up.
      char copy[kInlineCapacity];
      if (!text.empty()) std::memcpy(copy, text.data(), text.size());
      release();
      if (!text.empty()) std::memcpy(inline_, copy, text.size());
      set_inline(text.size());
      return;
    }
    const Heap old = on_heap() ? heap() : Heap{nullptr, 0};
    set_tag(0);
    assign_fresh(text);
    delete[] old.data;
  }

  // Inline: the id, a NUL byte, and in the last byte the id's size. On the heap: the heap
  // record, and kHeapTag in the last byte.
  alignas(8) char inline_[kInlineCapacity + 2];
};

static_assert(sizeof(NodeId) == 32);

}  // namespace scrivlane::document

template <>
struct std::hash<scrivlane::document::NodeId> {
  size_t operator()(const scrivlane::document::NodeId& id) const noexcept { return std::hash<std::string_view>{}(id); }
};
