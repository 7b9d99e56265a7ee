#pragma once
// RAII holders for GLib ownership: one per kind. GObjectPtr owns one reference of a
// GObject (adopt() takes over a reference already owned; retain() adds one);
// GCharPtr, ErrorPtr, VariantPtr and BytesPtr release with the matching free.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace qov::platform {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}
  static GObjectPtr adopt(T* owned) { return GObjectPtr(owned); }
  static GObjectPtr retain(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct BytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
using BytesPtr = std::unique_ptr<GBytes, BytesDeleter>;
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;

// For out-parameters: `ErrorOut err; f(..., err.out()); if (err) ...`
class ErrorOut {
 public:
  GError** out() { return &raw_; }
  ~ErrorOut() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ ? raw_->message : ""; }
  GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace qov::platform
