// The record of a set's placing (".avm-set"), as a folder holds it after a
// kill: finished or left alone, it moves nothing outside its folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "frame/placing_record.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string TextOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetConfiguration();
  namespace fs = std::filesystem;
  const fs::path root = fuzz::Dir() + "/placing";
  const fs::path dir = root / "set", outside = root / "outside";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(dir / ".avmhost-1-1-set");
  fs::permissions(dir / ".avmhost-1-1-set", fs::perms::owner_all, ec);
  fs::create_directories(outside);
  std::ofstream(outside / "x") << "outside";
  fs::create_directory_symlink("../outside", dir / ".l", ec);
  fs::create_symlink("../outside/x", dir / "lnk", ec);
  fs::create_symlink("../outside/y", dir / "c.krv", ec);
  std::ofstream(dir / "a.krv") << "old";
  std::ofstream(dir / ".avm1-1.tmp") << "new";
  std::ofstream(dir / ".avmhost-1-1-set" / "b") << "staged";
  fs::create_hard_link(dir / "a.krv", dir / ".avm-kept-1-1", ec);
  fuzz::WriteFile("placing/set/.avm-set", data, size);
  Placing_SettleFolderOf((dir / "a.krv").c_str());
  const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    Placing_Settle(fd);
    close(fd);
  }
  // Nothing outside the folder is moved or changed, whatever the record.
  if (TextOf(outside / "x") != "outside" || fs::exists(outside / "y", ec)) abort();
  for (const auto& e : fs::directory_iterator(outside, ec))
    if (e.path().filename() != "x") abort();
  return 0;
}
