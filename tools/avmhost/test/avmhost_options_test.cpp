// avmhost's options: a word a command does not take, or an option without
// its value, is a wrong call in every command. The call prints the usage,
// exits with status 2 and writes nothing, though its data would be drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_calibrate.h"
#include "tools/avmsample/sample_play.h"
#include "tools/avmsample/sample_rig.h"
#include "tools/avmsample/six_sample.h"

namespace {

namespace fs = std::filesystem;

// Every file under dir with its size.
std::map<std::string, uintmax_t> OptionsTreeOf(const fs::path& dir) {
  // Keys are full path strings; folders, links and other non-regular entries are kept with size 0,
  // so even an empty new folder or file changes the map.
  std::map<std::string, uintmax_t> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  return files;
}

// The sample data of every command, written once.
class AvmhostOptions : public ::testing::Test {
 protected:
  // The root folder carries the process id so that parallel test runs do not share it, and the &&
  // chain stops at the first sample writer that fails, leaving ok_ false so the test fails at its
  // first assertion.
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("avmhost_options_" + std::to_string(getpid())));
    fs::create_directories(*root_);
    const fs::path& r = *root_;
    ok_ = WriteSampleRig(r / "rig") && WriteSixSample(r / "six") && WriteSamplePlay(r / "play") &&
          WriteSampleCalibrate(r / "cal");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  // Made on the heap in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid only
  // between the two.
  static fs::path* root_;
  static bool ok_;
};
fs::path* AvmhostOptions::root_ = nullptr;
bool AvmhostOptions::ok_ = false;

TEST_F(AvmhostOptions, WrongCallsPrintTheUsageAndWriteNothing) {
  ASSERT_TRUE(ok_);
  const std::string rig = (*root_ / "rig").string(), six = (*root_ / "six").string();
  const std::string play = (*root_ / "play").string(), cal = (*root_ / "cal").string();
  const struct Case {
    std::string args;
    // When null, the per-command check below is skipped, since the call failed before any command
    // was read.
    const char* usageOf;  // the command whose usage entry follows; null: every command's
    const char* says;     // what the error line says
  } cases[] = {
      {"views --data " + rig + " --out o --bogus", "views", "unknown option '--bogus'"},
      {"views --data " + rig + " --out", "views", "--out needs a value"},
      {"views --data " + rig + " --frame --out o", "views", "--frame needs a value"},
      {"views --data " + rig + " --out o extra", "views", "unexpected word 'extra'"},
      {"views --data " + rig + " --out ''", "views", "--out needs a value"},
      {"birdseye --data " + rig + " --out b.bmp --bogus", "birdseye", "unknown option '--bogus'"},
      {"birdseye --data " + rig + " --out", "birdseye", "--out needs a value"},
      {"birdseye --data " + rig + " --frame", "birdseye", "--frame needs a value"},
      {"birdseye --six --data " + six + " --out s.bmp --bogus", "birdseye", "unknown option '--bogus'"},
      {"birdseye --six --data " + six + " --out", "birdseye", "--out needs a value"},
      {"birdseye --six --data " + six + " --out s.bmp --frame " + six + "/frame1.bmp", "birdseye", "no --frame"},
      {"calibrate --data " + cal + " --out o --bogus", "calibrate", "unknown option '--bogus'"},
      {"calibrate --data " + cal + " --out", "calibrate", "--out needs a value"},
      {"calibrate --data " + cal + " --out o --frame", "calibrate", "--frame needs a value"},
      {"calibrate --json --out o --data", "calibrate", "--data needs a value"},
      {"play --data " + play + " --frames 2 --out o --bogus", "play", "unknown option '--bogus'"},
      {"play --data " + play + " --out o --frames", "play", "--frames needs a value"},
      {"play --data " + play + " --out o --frames two", "play", "--frames takes a number"},
      {"play --data " + play + " --out o --frames 0", "play", "1 to 1000000, not '0'"},
      {"play --data " + play + " --out o --frames 12abc", "play", "not '12abc'"},
      {"play --data " + play + " --frames 2 --out o --record", "play", "--record needs a value"},
      {"play --data " + play + " --frames 2 --out o --capture --record o/r.avi", "play", "--capture needs a value"},
      {"bowl --data " + rig + " --out o --bogus", "bowl", "unknown option '--bogus'"},
      {"bowl --data " + rig + " --out", "bowl", "--out needs a value"},
      {"config --data " + rig + " --bogus", "config", "unknown option '--bogus'"},
      {"config --data", "config", "--data needs a value"},
      {"--lib", nullptr, "--lib needs a path"},
      {"--lib --bogus views --data " + rig + " --out o", nullptr, "--lib needs a path"},
      {"--bogus views --data " + rig + " --out o", nullptr, "unknown option '--bogus'"},
  };
  // The working folder lies inside root_, so it must be gone again before each comparison with the
  // snapshot taken without it.
  const fs::path cwd = *root_ / "cwd";
  // A single snapshot serves every case: anything a case leaves behind also fails each later
  // case's comparison.
  const auto before = OptionsTreeOf(*root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::create_directory(cwd);
    std::string text;
    // Exit status 2 marks a wrong call; the runner gathers both streams into text, so the usage
    // and the error line are searched together.
    EXPECT_EQ(RunHostIn(cwd, c.args, &text), 2) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("usage: avmhost [--lib PATH] COMMAND"), std::string::npos) << text;
    if (c.usageOf != nullptr) {
      // A command's usage entry begins a line with two spaces and its name then a space, e.g. "\n
      // play "; finding only this one shows the usage was narrowed to the command named.
      EXPECT_NE(text.find(std::string("\n  ") + c.usageOf + " "), std::string::npos) << text;
      // The comparison builds a std::string from usageOf so that names are compared by content,
      // not by pointer.
      for (const char* other : {"config", "views", "birdseye", "calibrate", "play", "bowl"})
        if (other != std::string(c.usageOf)) {
          EXPECT_EQ(text.find(std::string("\n  ") + other + " "), std::string::npos) << other << "\n" << text;
        }
    }
    // Guards the global cases such as "--bogus views ...": the option must be the error reported,
    // not the word after it taken as a command.
    EXPECT_EQ(text.find("unknown command"), std::string::npos) << text;
    // Nothing in the working folder (the outputs and their defaults) nor
    // in the data folders (the bird's-eye builds write there).
    EXPECT_TRUE(fs::is_empty(cwd)) << "written into the working folder";
    // Removed before the tree comparison because the snapshot was taken before the folder existed;
    // it is made again at the start of the next case.
    fs::remove_all(cwd);
    EXPECT_EQ(OptionsTreeOf(*root_), before);
  }
}

}  // namespace
