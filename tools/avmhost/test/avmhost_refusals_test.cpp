// avmhost's refusals say what and why: a frame that cannot be read names the
// system's reason or what is wrong with the file; an option given twice
// takes its last value, as every command's usage says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/avmhost/host_image.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_rig.h"

namespace {

namespace fs = std::filesystem;

class AvmhostRefusals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("avmhost_refusals_" + std::to_string(getpid())));
    fs::create_directories(*root_);
    ok_ = WriteSampleRig(*root_ / "rig");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static fs::path* root_;
  static bool ok_;
};
fs::path* AvmhostRefusals::root_ = nullptr;
bool AvmhostRefusals::ok_ = false;

std::vector<uint8_t> RefusalsBytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RefusalsWrite(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A quad frame that is missing, a folder, empty, no BMP, or cut short in its
// header or its pixels: the command reading it (each command in turn) names
// it and why, exits 1 and writes nothing.
TEST_F(AvmhostRefusals, AFrameThatCannotBeReadIsNamedWithWhy) {
  ASSERT_TRUE(ok_);
  const fs::path work = *root_ / "work";
  const std::string rig = (*root_ / "rig").string();
  const std::vector<uint8_t> quad = RefusalsBytesOf(*root_ / "rig" / "quad.bmp");
  ASSERT_GT(quad.size(), 1000u);
  const struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // none: the name is left missing
    bool folder;
    std::string why;
  } cases[] = {
      {"missing", {}, false, "No such file or directory"},
      {"a folder", {}, true, "Is a directory"},
      {"empty", {}, false, "the file is empty"},
      {"no BMP", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, false, "not a BMP file"},
      {"header cut short", std::vector<uint8_t>(quad.begin(), quad.begin() + 30), false,
       "cut short: 30 bytes, less than a BMP header"},
      {"pixels cut short", std::vector<uint8_t>(quad.begin(), quad.end() - 1), false, "cut short: its "},
  };
  const char* commands[] = {"views", "birdseye", "bowl", "calibrate"};
  int k = 0;
  for (const Case& c : cases) {
    const char* command = commands[k++ % 4];
    SCOPED_TRACE(std::string(c.name) + ", " + command);
    fs::create_directories(work);
    const fs::path frame = work / "frame.bmp";
    if (c.folder)
      fs::create_directory(frame);
    else if (std::string(c.name) != "missing")
      RefusalsWrite(frame, c.bytes);
    const std::string out = std::string(command) == "birdseye" ? "out.bmp" : "out";
    std::string text;
    EXPECT_EQ(RunHostIn(work.string(),
                        std::string(command) + " --data " + rig + " --frame " + frame.string() + " --out " + out,
                        &text),
              1)
        << text;
    EXPECT_NE(text.find("avmhost: cannot read the quad frame " + frame.string() + ": " + c.why), std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(work / out));
    fs::remove_all(work);
  }
}

// An option given twice takes its last value: two outputs, frames or data
// folders that are each refused, and the refusal names the last one. Every
// command's usage says so.
TEST_F(AvmhostRefusals, AnOptionGivenTwiceTakesItsLastValue) {
  ASSERT_TRUE(ok_);
  const fs::path work = *root_ / "twice";
  fs::create_directories(work);
  const std::string rig = (*root_ / "rig").string();
  const std::string first = (work / "none1" / "x").string(), last = (work / "none2" / "y").string();
  const struct Case {
    std::string args;
    std::string expected;  // a line the refusal of the last value prints
  } cases[] = {
      {"views --data " + rig + " --out " + first + " --out " + last, "cannot write " + last + ": "},
      {"birdseye --data " + rig + " --out " + first + " --out " + last, "cannot write " + last + ": "},
      {"calibrate --data " + rig + " --out " + first + " --out " + last, "cannot write " + last + ": "},
      {"views --data " + rig + " --frame " + first + " --frame " + last, "cannot read the quad frame " + last + ": "},
      {"bowl --data " + first + " --data " + last, "cannot read the quad frame " + last + "/quad.bmp: "},
      {"play --data " + rig + " --frames 2 --frames 0", "not '0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string text;
    EXPECT_NE(RunHostIn(work.string(), c.args, &text), 0) << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_EQ(text.find(first), std::string::npos) << text;
  }
  // The line follows every usage, the whole one and each command's.
  for (const char* help : {"--help", "play --help"}) {
    std::string text;
    EXPECT_EQ(RunHost(help, &text), 0);
    EXPECT_NE(text.find("\n  an option given twice takes its last value\n"), std::string::npos) << help << text;
  }
  fs::remove_all(work);
}

}  // namespace
