// How play judges a recording or capture written through a stream's own
// file: whole, cut short, or not written.
#include "tools/avmhost/play_outputs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A RIFF piece of n bytes whose header states exactly n.
std::vector<uint8_t> Riff(uint32_t n) {
  std::vector<uint8_t> b(n, 'x');
  const uint32_t stated = n - 8;
  b[0] = 'R';
  b[1] = 'I';
  b[2] = 'F';
  b[3] = 'F';
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(stated >> (8 * i));
  return b;
}

std::vector<uint8_t> Head(std::vector<uint8_t> b, size_t n) {
  b.resize(n);
  return b;
}

void WriteAll(int fd, const std::vector<uint8_t>& b) {
  ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

TEST(PlayOutputsTest, AStreamOutputIsJudgedOnTheRangeWrittenFromWhereItBegan) {
  const struct Case {
    const char* name;
    std::vector<uint8_t> written;  // after 100 bytes of the shell's own lines
    std::string why;               // empty: whole
  } cases[] = {
      {"nothing written", {}, "it was not written; the earlier file stays"},
      {"a whole recording", Riff(64), ""},
      {"its header stating more", Head(Riff(64), 40), "it was cut short (40 bytes)"},
  };
  char tmpl[] = "/tmp/avm-play-outputs-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    WriteAll(fd, std::vector<uint8_t>(100, '\n'));
    const PlayOutputBefore before = PlayOutput_StatStream(fd);
    EXPECT_EQ(before.start, 100);
    WriteAll(fd, c.written);
    EXPECT_EQ(PlayOutput_WrittenWhole("/dev/stdout", before, true), c.why);
  }
  close(fd);
}

}  // namespace
