#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "frame/data_directory.h"
#include "frame/global_variables.h"
#include "frame/lens_table.h"
#include "frame/log.h"

namespace fuzz {
namespace {

void QuietSink(const char*) {}

// The directory Dir() made; libFuzzer leaves through exit(), which runs this.
std::string gMadeDir;

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(gMadeDir, ec);
}

}  // namespace

const std::string& Dir() {
  static const std::string dir = [] {
    AvmLog_SetSink(QuietSink);
    // Every input is written to a file here and read back by the reader
    // under test; scripts/fuzz.sh points TMPDIR at a memory file system.
    const char* tmp = getenv("TMPDIR");
    const std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    std::string tmpl = base + "/avmfuzzXXXXXX";
    const char* made = mkdtemp(tmpl.data());
    std::string d = made != nullptr ? made : base;
    if (made != nullptr) {
      gMadeDir = d;
      atexit(RemoveDir);
    }
    SetDataDirectory(d.c_str());
    return d;
  }();
  return dir;
}

std::string WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = Dir() + "/" + name;
  if (FILE* f = fopen(path.c_str(), "wb")) {
    if (size > 0) fwrite(data, 1, size, f);
    fclose(f);
  }
  return path;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  return WriteFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void ResetConfiguration() {
  Dir();
  GlobalVariables_Release();
  gv() = GlobalVariables{};
  LensTable_Registry() = LensTableRegistry{nullptr, -1, 0};
  GlobalVariables_InitRuntimeDefaults();
}

}  // namespace fuzz
