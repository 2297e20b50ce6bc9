// avmhost's usage: asked for, it goes to standard output with exit 0; after
// an unknown command, to the error stream with exit 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct UsageRun {
  int status = -1;
  std::string out, err;
};

// Runs a tool (avmhost unless told) with its two streams kept apart.
UsageRun RunHostStreams(const std::string& args, const char* tool = AVMHOST_BINARY) {
  UsageRun r;
  const std::string errPath = "/tmp/avmhost_usage_" + std::to_string(getpid()) + ".err";
  const std::string cmd = std::string(tool) + " " + args + " 2>" + errPath;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(errPath);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  unlink(errPath.c_str());
  return r;
}

// Lines of the usage that start a command's entry ("  NAME ...").
int UsageEntries(const std::string& usage, const std::string& name) {
  std::istringstream in(usage);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.rfind("  " + name + " ", 0) == 0;
  return n;
}

TEST(AvmhostUsage, HelpGoesToStandardOutputAndAnUnknownCommandFails) {
  struct Case {
    const char* args;
    int status;
    bool usageOnStdout;  // else on the error stream
  } cases[] = {
      {"--help", 0, true},
      {"-h", 0, true},
      {"birdseye --help", 0, true},
      {"nosuchcommand", 2, false},
  };
  UsageRun runs[sizeof cases / sizeof cases[0]];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    const UsageRun& r = runs[i] = RunHostStreams(c.args);
    SCOPED_TRACE(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string& usage = c.usageOnStdout ? r.out : r.err;
    const std::string& other = c.usageOnStdout ? r.err : r.out;
    EXPECT_NE(usage.find("usage: avmhost [--lib PATH] COMMAND"), std::string::npos) << usage;
    EXPECT_EQ(other.find("usage:"), std::string::npos) << other;
    // birdseye once, its six-camera form beneath it.
    EXPECT_EQ(UsageEntries(usage, "birdseye"), 1) << usage;
    const size_t plain = usage.find("  birdseye --data"), six = usage.find("    birdseye --six");
    ASSERT_NE(six, std::string::npos) << usage;
    EXPECT_LT(plain, six);
  }
  // The whole usage lists every command once; a command's help only its own.
  for (const char* name : {"config", "views", "birdseye", "calibrate", "play", "bowl"}) {
    EXPECT_EQ(UsageEntries(runs[0].out, name), 1) << name << "\n" << runs[0].out;
    EXPECT_EQ(UsageEntries(runs[2].out, name), name == std::string("birdseye") ? 1 : 0)
        << runs[2].out;
  }
  EXPECT_EQ(runs[0].out, runs[1].out);
  EXPECT_EQ(runs[3].err.rfind("avmhost: unknown command 'nosuchcommand'\n", 0), 0u) << runs[3].err;
}

// avmsample answers the same way: KIND --help gives that kind's usage, and a
// word in the folder's place that starts with '-' or is empty, a word left
// over after the folder (and its layout, for calibrate alone) are wrong calls.
// No call here names a real folder, so none may write anything (each runs in
// an empty folder of its own).
TEST(AvmhostUsage, SampleToolHelpGoesToStandardOutputAndWritesNothing) {
  struct Case {
    const char* args;
    int status;
    bool usageOnStdout;
    const char* onlyKind;  // the one kind entry of its usage; null: every kind
  } cases[] = {
      {"--help", 0, true, nullptr},
      {"-h", 0, true, nullptr},
      {"rig --help", 0, true, "rig"},
      {"six -h", 0, true, "six"},
      {"play out --help", 0, true, "play"},
      {"calibrate --help", 0, true, "calibrate"},
      {"calibrate out --layout --help", 0, true, "calibrate"},
      {"fuzz-seeds -h", 0, true, "fuzz-seeds"},
      {"rig -x", 2, false, nullptr},
      {"calibrate --layout 2", 2, false, nullptr},
      {"calibrate -out --layout 2", 2, false, nullptr},
      {"rig ''", 2, false, nullptr},
      {"calibrate out --layout 2 extra", 2, false, nullptr},
      {"rig out --layout 2", 2, false, nullptr},
      {"nosuchkind DIR", 2, false, nullptr},
      {"nosuchkind --help", 2, false, nullptr},
      {"", 2, false, nullptr},
  };
  const char* kinds[] = {"rig", "calibrate", "play", "six", "fuzz-seeds"};
  char tmpl[] = "/tmp/avmsample_usage_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string cwd = tmpl;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const UsageRun r = RunHostStreams(c.args, ("cd " + cwd + " && " + AVMSAMPLE_BINARY).c_str());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string& usage = c.usageOnStdout ? r.out : r.err;
    EXPECT_EQ(usage.find("usage: avmsample KIND DIR"), usage.find("usage:")) << usage;
    EXPECT_NE(usage.find("usage: avmsample KIND DIR"), std::string::npos) << usage;
    EXPECT_EQ((c.usageOnStdout ? r.err : r.out).find("usage:"), std::string::npos);
    if (c.usageOnStdout) {
      for (const char* k : kinds) {
        EXPECT_EQ(UsageEntries(usage, k), c.onlyKind == nullptr || std::string(k) == c.onlyKind ? 1 : 0)
            << k << "\n" << usage;
      }
    }
    EXPECT_EQ(r.out.find("sample data directory"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(cwd)) << "written into " << cwd;
    // Each row judged alone: what a wrong call wrote goes before the next.
    std::filesystem::remove_all(cwd);
    std::filesystem::create_directory(cwd);
  }
  std::filesystem::remove_all(cwd);
}

// A folder name with a '-' inside it, or one written "./-name", is a folder
// like any other: the sample is written there and nowhere else.
TEST(AvmhostUsage, SampleToolWritesIntoFolderNamesWithADash) {
  const struct Case {
    const char* dir;
    const char* made;  // the folder that appears in the working folder
  } cases[] = {
      {"my-dir", "my-dir"},
      {"./-x", "-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    char tmpl[] = "/tmp/avmsample_names_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path cwd = tmpl;
    const UsageRun r =
        RunHostStreams(std::string("rig ") + c.dir, ("cd " + cwd.string() + " && " + AVMSAMPLE_BINARY).c_str());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("sample data directory: ") + c.dir + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    for (const char* file : {"globalimage_base.txt", "lut_config.krv", "quad.bmp"})
      EXPECT_TRUE(std::filesystem::is_regular_file(cwd / c.made / file)) << file;
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(cwd)) written.push_back(e.path().filename());
    EXPECT_EQ(written, std::vector<std::string>{c.made});
    std::filesystem::remove_all(cwd);
  }
}

}  // namespace
