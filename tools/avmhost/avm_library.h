#pragma once
#include <string>
#include <type_traits>

// The entry points' declarations: every pointer to one takes its type from
// here (AVM_ENTRY, decltype(&NAME)), never from a hand-written signature.
// Naming a function inside decltype references no symbol, so nothing of the
// library is linked in.
#include "globalimage_api.h"
#include "tvdecoder_api.h"

// The loaded libavmcore.so. Entry points are looked up by name, as the real
// display application does.
class AvmLibrary {
 public:
  AvmLibrary() = default;
  ~AvmLibrary();
  AvmLibrary(const AvmLibrary&) = delete;
  AvmLibrary& operator=(const AvmLibrary&) = delete;

  // Path from --lib, else $AVM_LIBRARY, else the library built beside us.
  bool Open(const std::string& path);
  const std::string& error() const { return error_; }

  // Returns the entry point or null (and records the error).
  void* Symbol(const char* name);

  // Prefer AVM_ENTRY: a pointer of another type than the export's own is
  // undefined behaviour to call.
  template <typename Fn>
  Fn Get(const char* name) {
    static_assert(std::is_pointer<Fn>::value && std::is_function<std::remove_pointer_t<Fn>>::value,
                  "entry points are looked up as function pointers");
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The entry point NAME of lib, typed as its public declaration; null when
// missing.
#define AVM_ENTRY(lib, NAME) ((lib).Get<decltype(&NAME)>(#NAME))

std::string DefaultLibraryPath();
