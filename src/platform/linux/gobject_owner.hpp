/*
 * RAII holders for GLib resources. GObjectOwner holds one GObject reference: it can be moved but
 * not copied, and it unrefs the object on reset or destruction. The unique_ptr aliases free GLib
 * strings, errors, string vectors and variants with the matching GLib function.
 */
#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace velamark::gtk {

// Owns one reference to a GObject: unref on destruction, never copied.
template <typename T>
class GObjectOwner {
 public:
  GObjectOwner() = default;
  // Takes over a reference the caller already holds (a "transfer full" result).
  explicit GObjectOwner(T* adopted) : ptr_(adopted) {}
  // Adds a reference to a borrowed object, so the caller keeps its own; null yields an empty
  // owner.
  static GObjectOwner ref(T* borrowed) {
    if (borrowed)
      g_object_ref(borrowed);
    return GObjectOwner(borrowed);
  }
  GObjectOwner(GObjectOwner&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectOwner& operator=(GObjectOwner&& other) noexcept {
    // Takes the other's reference and leaves it empty, then drops the one held before.
    if (this != &other)
      reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  GObjectOwner(const GObjectOwner&) = delete;
  GObjectOwner& operator=(const GObjectOwner&) = delete;
  ~GObjectOwner() { reset(); }

  void reset(T* adopted = nullptr) {
    // The new pointer is stored before the old object is unreffed.
    T* old = std::exchange(ptr_, adopted);
    if (old)
      g_object_unref(old);
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
// A string or block that GLib allocated.
using GCharOwner = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorOwner = std::unique_ptr<GError, GErrorDeleter>;

// g_strfreev frees each string and the NULL-terminated array itself.
struct GStrvDeleter {
  void operator()(char** v) const noexcept { g_strfreev(v); }
};
using GStrvOwner = std::unique_ptr<char*, GStrvDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using GVariantOwner = std::unique_ptr<GVariant, GVariantDeleter>;

}  // namespace velamark::gtk
