// avmhost's bounds on a data file read or copied whole, at their edges: a
// lens table up to 4096 bytes past what its header and the entries it
// counts take, at most 64 MiB whatever it counts; any other data file 16 MiB;
// a one-line text file 64 KiB. One byte more is refused with the file's size
// and the bound, nothing read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/avmhost/host_reads.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1ull << 20;

// A file of size bytes (sparse past head) holding head at its start.
bool HostReadsSparse(const fs::path& path, const std::vector<uint8_t>& head, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                  ftruncate(fd, static_cast<off_t>(size)) == 0;
  return close(fd) == 0 && ok;
}

// A lens table's 28-byte header counting two tables of a and b entries.
std::vector<uint8_t> HostReadsLensHeader(uint32_t a, uint32_t b) {
  std::vector<uint8_t> h(28, 0);
  const auto put = [&h](size_t at, uint32_t v) { memcpy(&h[at], &v, 4); };
  put(0, 0x06060101u);
  put(20, a);
  put(24, b);
  return h;
}

TEST(HostReadBounds, EachKindIsTakenAtItsBoundAndRefusedOneBytePast) {
  const fs::path dir = fs::temp_directory_path() / ("host_read_bounds_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const uint64_t lensTakes = 28 + 4 * (1000 + 500);
  // Counting 16 Mi entries: what they take is past any lens table.
  const std::vector<uint8_t> lens = HostReadsLensHeader(1000, 500), huge = HostReadsLensHeader(16u << 20, 0);
  const std::vector<uint8_t> plain = {'d', 'a', 't', 'a'};
  const struct Case {
    const char* name;
    const char* file;
    const std::vector<uint8_t>* head;
    uint64_t size;
    std::string why;  // the refusal after "cannot read PATH: ", or empty when taken
  } cases[] = {
      {"a lens table as its header counts", "table7.krv", &lens, lensTakes, ""},
      {"a lens table 4096 bytes past", "table7.krv", &lens, lensTakes + 4096, ""},
      {"a lens table 4097 bytes past", "table7.krv", &lens, lensTakes + 4097,
       std::to_string(lensTakes + 4097) + " bytes, more than the " + std::to_string(lensTakes) +
           " bytes its header's entries take (at most " + std::to_string(lensTakes + 4096) + ")"},
      {"tableuser.krv 4097 bytes past", "tableuser.krv", &lens, lensTakes + 4097,
       std::to_string(lensTakes + 4097) + " bytes, more than the " + std::to_string(lensTakes) +
           " bytes its header's entries take (at most " + std::to_string(lensTakes + 4096) + ")"},
      {"a lens table counting more than 64 MiB, at 64 MiB", "table7.krv", &huge, 64 * kMiB, ""},
      {"a lens table counting more than 64 MiB, one byte past", "table7.krv", &huge, 64 * kMiB + 1,
       std::to_string(64 * kMiB + 1) + " bytes, more than a lens table holds (at most 67108864)"},
      {"a camera file of 16 MiB", "lut_config_base.krv", &plain, 16 * kMiB, ""},
      {"a camera file one byte past 16 MiB", "lut_config_base.krv", &plain, 16 * kMiB + 1,
       "16777217 bytes, more than a data file holds (at most 16777216)"},
      {"a lens table's header in a file of another kind is no lens table", "table.txt", &huge, 64 * 1024 + 1,
       "65537 bytes, more than a one-line text file holds (at most 65536)"},
      {"table.txt of 64 KiB", "table.txt", &plain, 64 * 1024, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.file;
    ASSERT_TRUE(HostReadsSparse(path, *c.head, c.size));
    std::string line;
    const HostRead judged = HostRead_DataFile(path.string(), nullptr, &line);
    if (c.why.empty()) {
      EXPECT_EQ(judged, HostRead::kOpened) << line;
    } else {
      EXPECT_EQ(judged, HostRead::kFailed);
      EXPECT_EQ(line, "cannot read " + path.string() + ": " + c.why);
    }
    // Read whole where small: all of it, or the same refusal.
    if (c.size <= lensTakes + 4097) {
      std::vector<uint8_t> bytes;
      std::string readLine;
      EXPECT_EQ(HostRead_DataFile(path.string(), &bytes, &readLine), judged) << readLine;
      EXPECT_EQ(readLine, line);
      if (judged == HostRead::kOpened) {
        EXPECT_EQ(bytes.size(), c.size);
      }
    }
    fs::remove(path);
  }
  fs::remove_all(dir);
}

}  // namespace
