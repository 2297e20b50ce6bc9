// Runs `avmhost calibrate --json` on the embedded sample (written by
// avmsample, a layout-1 site at known poses) and checks the JSON object it
// prints: four cameras, each solved near its true pose, result 0. Then the
// calibration's set of files: all new or all as before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "frame/data_directory.h"
#include "frame/placing_record.h"
#include "testsupport/config_state.h"
#include "tools/avmhost/host_image.h"
#include "tools/avmsample/sample_calibrate.h"
#include "tools/avmhost/test/host_runner.h"

namespace {

// The three numbers of "key": [x, y, z] after position `from` of the text.
bool Triple(const std::string& text, const std::string& key, size_t from, double v[3]) {
  const size_t at = text.find("\"" + key + "\": [", from);
  if (at == std::string::npos) return false;
  return sscanf(text.c_str() + at + key.size() + 5, "%lf, %lf, %lf", &v[0], &v[1], &v[2]) == 3;
}

double RotationErrorDeg(const double* a, const double* b) {
  auto m = [](const double* r, double R[9]) {
    const double th = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double k[3] = {th > 0 ? r[0] / th : 0, th > 0 ? r[1] / th : 0, th > 0 ? r[2] / th : 0};
    const double c = std::cos(th), s = std::sin(th), v = 1 - c;
    const double M[9] = {c + k[0] * k[0] * v,        k[0] * k[1] * v - k[2] * s, k[0] * k[2] * v + k[1] * s,
                         k[1] * k[0] * v + k[2] * s, c + k[1] * k[1] * v,        k[1] * k[2] * v - k[0] * s,
                         k[2] * k[0] * v - k[1] * s, k[2] * k[1] * v + k[0] * s, c + k[2] * k[2] * v};
    for (int i = 0; i < 9; ++i) R[i] = M[i];
  };
  double A[9], B[9], t = 0;
  m(a, A);
  m(b, B);
  for (int i = 0; i < 9; ++i) t += A[i] * B[i];
  return std::acos(std::fmax(-1.0, std::fmin(1.0, (t - 1) / 2))) * 180.0 / 3.14159265358979;
}

// The suite's site: one lens-table site (lens model 3, so the set holds
// data files too), rendered and calibrated once; the files of that good run
// are what every later good run must write.
class AvmhostCalibrateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new ScopedConfigState();
    site_ = new std::string(state_->Path("site"));
    good_ = new std::map<std::string, std::string>();
    if (!WriteSampleCalibrateLayout(*site_, 1, 3)) return;
    // Runs as another user read the site too: readable by all, whatever
    // the umask it was written under.
    if (std::system(("chmod -R a+rX '" + *site_ + "'").c_str()) != 0) return;
    std::string text;
    if (RunHost("calibrate --data " + *site_ + " --out " + state_->Path("good"), &text) != 0) return;
    for (const auto& e : std::filesystem::directory_iterator(state_->Path("good"))) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      (*good_)[e.path().filename().string()] = bytes.str();
    }
  }
  static void TearDownTestSuite() {
    delete good_;
    delete site_;
    delete state_;
  }
  static ScopedConfigState* state_;
  static std::string* site_;
  static std::map<std::string, std::string>* good_;
};
ScopedConfigState* AvmhostCalibrateTest::state_ = nullptr;
std::string* AvmhostCalibrateTest::site_ = nullptr;
std::map<std::string, std::string>* AvmhostCalibrateTest::good_ = nullptr;

TEST_F(AvmhostCalibrateTest, EmbeddedSampleSolvesEveryCameraNearItsTruePose) {
  ScopedConfigState state;
  const std::string out = state.Path("out");
  std::string json;
  ASSERT_EQ(RunHost("calibrate --json --out " + out, &json, HostStderr::kDropped), 0) << json;
  EXPECT_NE(json.find("\"result\": 0}"), std::string::npos) << json;
  size_t from = 0;
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    from = json.find("{\"camera\": " + std::to_string(c), from);
    ASSERT_NE(from, std::string::npos) << json;
    int corners = 0;
    ASSERT_EQ(sscanf(json.c_str() + json.find("\"corners\": ", from) + 11, "%d", &corners), 1);
    EXPECT_EQ(corners, 24);
    double r[3], p[3], tr[3], tp[3];
    ASSERT_TRUE(Triple(json, "rvec", from, r));
    ASSERT_TRUE(Triple(json, "position", from, p));
    ASSERT_TRUE(Triple(json, "true_rvec", from, tr));
    ASSERT_TRUE(Triple(json, "true_position", from, tp));
    EXPECT_LE(RotationErrorDeg(r, tr), 0.25);
    EXPECT_LE(std::hypot(std::hypot(p[0] - tp[0], p[1] - tp[1]), p[2] - tp[2]), 15.0);
  }
  FILE* f = fopen((out + "/birdseye.bmp").c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) fclose(f);
}

std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[e.path().filename().string()] = bytes.str();
  }
  return files;
}

// With --out every file of the calibration goes to the output directory; the
// data directory keeps exactly the files and bytes it had.
TEST_F(AvmhostCalibrateTest, OutputDirectoryTakesEveryFileAndTheDataStayAsTheyWere) {
  ScopedConfigState state;
  const std::string data = state.Path("data"), out = state.Path("out");
  ASSERT_TRUE(WriteSampleCalibrate(data));
  const auto before = Contents(data);
  std::string json;
  ASSERT_EQ(RunHost("calibrate --json --data " + data + " --out " + out, &json, HostStderr::kDropped), 0) << json;
  const auto after = Contents(data);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& f : after) {
    const auto it = before.find(f.first);
    EXPECT_TRUE(it != before.end() && it->second == f.second) << f.first << " written into the data directory";
  }
  const auto written = Contents(out);
  for (const char* name : {"lut_config.krv", "lut_birdseye.krv", "lut_mixareainfo.krv", "lut_dyncalpha.krv",
                           "birdseye.bmp", "adas_base.krv", "adas_bsds.krv", "adas_ldws.krv", "adas_lvsa.krv",
                           "adas_mods.krv", "adas_rcta.krv"})
    EXPECT_EQ(written.count(name), 1u) << name;
}

// Lens model 3: the cameras read the data directory's lens table. The
// output directory gets that table with the calibration's files, so the
// picture stitched there is the site's floor, not black; the data directory
// keeps what it had.
TEST_F(AvmhostCalibrateTest, LensTableCamerasStitchFromTheOutputDirectory) {
  ScopedConfigState state;
  const std::string data = state.Path("data"), out = state.Path("out");
  ASSERT_TRUE(WriteSampleCalibrateLayout(data, 1, 3));
  const auto before = Contents(data);
  ASSERT_EQ(before.count("table.txt"), 1u);
  ASSERT_EQ(before.count("table7.krv"), 1u);
  std::string json;
  ASSERT_EQ(RunHost("calibrate --json --data " + data + " --out " + out, &json, HostStderr::kDropped), 0) << json;
  EXPECT_NE(json.find("\"result\": 0}"), std::string::npos) << json;
  EXPECT_TRUE(Contents(data) == before) << "the data directory changed";
  const auto written = Contents(out);
  for (const char* name : {"table.txt", "table7.krv", "globalimage_base.txt"}) {
    ASSERT_EQ(written.count(name), 1u) << name;
    EXPECT_EQ(written.at(name), before.at(name)) << name;
  }
  HostImage pic;
  ASSERT_TRUE(HostImage_ReadBmp(out + "/birdseye.bmp", &pic, 1));
  // Only the car's box (about a tenth of the view) is left black.
  size_t lit = 0;
  for (uint8_t v : pic.data) lit += v > 8 ? 1 : 0;
  EXPECT_GT(lit, pic.data.size() * 3 / 4) << lit << " of " << pic.data.size() << " pixels lit";
}

TEST_F(AvmhostCalibrateTest, MissingFrameIsReported) {
  ScopedConfigState state;
  std::string text;
  EXPECT_EQ(RunHost("calibrate --data " + state.dir() + " --frame " + state.Path("none.bmp"), &text, HostStderr::kDropped), 1);
}

namespace fs = std::filesystem;

// Every entry of a folder, hidden ones too: a file's bytes, a link's target,
// "folder" for a folder.
std::map<std::string, std::string> Entries(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      all[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      all[name] = "folder";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      all[name] = bytes.str();
    }
  }
  return all;
}

// The lines avmhost itself printed on the error stream.
std::vector<std::string> HostLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("avmhost: ", 0) == 0) lines.push_back(line);
  return lines;
}

// A process id no process has: a child's, once reaped.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int st = 0;
  waitpid(pid, &st, 0);
  return pid;
}

// A set folder of a run that is alive, whatever its id: its maker holds the
// lock of the file inside it while it lives. Closing the descriptor ends it.
int HoldSetFolder(const std::string& folder) {
  fs::create_directories(folder);
  const int fd = open((folder + "/.avm-live").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A placing another run left in dir: a forward record of one new file,
// "extra.krv", staged in a set folder of a gone run.
void LeaveAPlacing(const std::string& dir) {
  const std::string sets = ".avmhost-1-1-set";
  fs::create_directories(dir + "/" + sets);
  fs::permissions(dir + "/" + sets, fs::perms::owner_all);
  std::ofstream(dir + "/" + sets + "/extra.krv") << "the other run's file";
  struct stat st;
  ASSERT_EQ(stat((dir + "/" + sets + "/extra.krv").c_str(), &st), 0);
  std::ofstream(dir + "/.avm-set") << "avm-set 2 forward\nN\t" << sets << "/extra.krv\textra.krv\t-\t-\t" << st.st_ino
                                   << ":" << st.st_size << "\t-\nend\n";
  ASSERT_EQ(chmod((dir + "/.avm-set").c_str(), 0600), 0);
}

// avmhost run as another user (uid and gid given to setpriv), bounded: its
// exit status, and its standard error (standard output too, unless
// dropped) in *text.
int RunHostAs(const std::string& user, const std::string& group, const std::string& args, std::string* text,
              bool dropOutput) {
  const std::string cmd = "timeout -k 5 600 setpriv --reuid=" + user + " --regid=" + group + " --clear-groups " +
                          std::string(AVMHOST_BINARY) + " " + args + (dropOutput ? " 2>&1 >/dev/null" : " 2>&1");
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text->append(buf, n);
  return pclose(p);
}


std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporaries of the library's form in a folder: ".avm" D "-" D ".tmp".
std::vector<std::string> Temporaries(const std::string& dir) {
  static const std::regex form(R"(\.avm[0-9]+-[0-9]+\.tmp)");
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (std::regex_match(e.path().filename().string(), form)) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// An earlier calibration in dir: every file of the set, each with bytes of
// its own that no run writes, and a file of the user's the run must leave.
void WriteEarlierSet(const std::string& dir, const std::map<std::string, std::string>& set) {
  fs::create_directories(dir);
  // Only its owner may write it, whatever the umask: whose links are
  // followed, and which set folders are swept, depend on it.
  fs::permissions(dir, fs::perms(0755));
  // The configuration one a reader takes (a command refuses one it cannot
  // use), its own values telling it from the new set's.
  for (const auto& f : set)
    std::ofstream(dir + "/" + f.first, std::ios::binary)
        << (f.first == "globalimage_base.txt" ? "1234,200,100,350,0,600,0,900,600,1,8,6,35,0,0,0,0,0,0,0;0,0,0,0"
                                              : "earlier " + f.first);
  std::ofstream(dir + "/notes.txt") << "the user's own file";
}

// A write that fails part way through a calibration over an earlier one:
// the earlier set stays byte for byte, nothing of the run stays beside it
// (no staging folder), exit status 1, and the one message names the first
// failure's file and reason. A failure after some files would have been put
// in place (a table is the last name) needs them put back.
TEST_F(AvmhostCalibrateTest, SetFailedPartWayLeavesTheEarlierSet) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  ASSERT_EQ(good_->count("table7.krv"), 1u);
  const struct Case {
    const char* what;
    std::vector<std::string> toFull;  // outputs that are links to /dev/full
    uint64_t sizeLimit;               // bytes a file may take, SIGXFSZ ignored; 0: none
    std::string message;              // the one line of avmhost ("DIR" for the folder)
    bool prefix;                      // message is the start of the line
  } cases[] = {
      {"a table linked to /dev/full, the last name put in place", {"table7.krv"}, 0,
       "avmhost: cannot write DIR/table7.krv: No space left on device; the files of DIR stay as they were", false},
      {"two outputs linked to /dev/full: the first is named", {"lut_dyncalpha.krv", "lut_mixareainfo.krv"}, 0,
       "avmhost: cannot write DIR/lut_dyncalpha.krv: No space left on device; the files of DIR stay as they were",
       false},
      // The library writes the 1.6 MB byte LUT first; its reason is the
      // library's errno after the save chain.
      {"the byte LUT past a file size limit", {}, 1000 * 1024,
       "avmhost: the calibration files were not written into DIR (-1): File too large", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = state_->Path("earlier");
    fs::remove_all(dir);
    WriteEarlierSet(dir, *good_);
    for (const std::string& name : c.toFull) {
      fs::remove(dir + "/" + name);
      fs::create_symlink("/dev/full", dir + "/" + name);
    }
    const auto before = Entries(dir);
    std::string text;
    EXPECT_EQ(RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, &text, c.sizeLimit), 1)
        << text;
    EXPECT_TRUE(Entries(dir) == before) << "the earlier set changed, or the run left files:\n" << text;
    std::string message = c.message;
    for (size_t at; (at = message.find("DIR")) != std::string::npos;) message.replace(at, 3, dir);
    const auto lines = HostLines(text);
    if (lines.size() != 1) {
      ADD_FAILURE() << "not one message:\n" << text;
      continue;
    }
    if (c.prefix)
      EXPECT_EQ(lines[0].rfind(message, 0), 0u) << lines[0];
    else
      EXPECT_EQ(lines[0], message);
    EXPECT_EQ(text.find("calibration result"), std::string::npos) << "a result for files that did not land";
    EXPECT_EQ(text.find("written: "), std::string::npos) << "a picture said written that did not land";
  }
}

// A run stopped at a step of its placing over an earlier set (a second
// name kept, a temporary made, the record, a rename, a removal), or one of
// whose renames fails. The set holds a file through a link into another
// folder and one through a dangling link. After a kill, the next run in the
// folder (avmhost's, even one that fails, or the library's reading it)
// finds the whole earlier set or the whole new one: earlier until the
// record, new from it on, with nothing of the run left. After a failed
// rename every earlier file is back, the linked one with its bytes, and the
// dangling link still names nothing.
TEST_F(AvmhostCalibrateTest, SetStoppedAtAStepOfItsPlacingIsWholeForTheNextRun) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  const std::string dir = state_->Path("steps"), store = state_->Path("steps-store");
  const std::string blank = state_->Path("blank.bmp");
  {
    HostImage empty;
    empty.width = 1440;
    empty.height = 1152;
    empty.channels = 3;
    empty.data.assign(static_cast<size_t>(1440) * 1152 * 3, 128);
    std::string why;
    ASSERT_TRUE(HostImage_WriteBmp(blank, empty, &why)) << why;
  }
  auto prepare = [&] {
    fs::remove_all(dir);
    fs::remove_all(store);
    WriteEarlierSet(dir, *good_);
    fs::create_directories(store);
    std::ofstream(store + "/config.krv") << "earlier config";
    fs::remove(dir + "/lut_config.krv");
    fs::create_symlink("../steps-store/config.krv", dir + "/lut_config.krv");
    fs::remove(dir + "/lut_mixareainfo.krv");
    fs::create_symlink("../steps-store/mix.krv", dir + "/lut_mixareainfo.krv");
  };
  prepare();
  const auto earlierDir = Entries(dir), earlierStore = Entries(store);
  std::map<std::string, std::string> newDir = *good_, newStore = earlierStore;
  newDir["lut_config.krv"] = earlierDir.at("lut_config.krv");
  newDir["lut_mixareainfo.krv"] = earlierDir.at("lut_mixareainfo.krv");
  newDir["notes.txt"] = earlierDir.at("notes.txt");
  newStore["config.krv"] = good_->at("lut_config.krv");
  newStore["mix.krv"] = good_->at("lut_mixareainfo.krv");
  // Which whole set the folders hold: 'o' the earlier, 'n' the new one,
  // '?' else. With hidden names only, the visible ones are judged (a reader
  // finishes a placing but leaves the removal of what gone runs left to the
  // next writer).
  auto which = [&](bool hidden = true) {
    auto seen = [&](const std::map<std::string, std::string>& m) {
      std::map<std::string, std::string> v;
      for (const auto& e : m)
        if (hidden || e.first[0] != '.') v.insert(e);
      return v;
    };
    const auto d = seen(Entries(dir)), s = seen(Entries(store));
    if (d == seen(earlierDir) && s == seen(earlierStore)) return 'o';
    if (d == seen(newDir) && s == seen(newStore)) return 'n';
    return '?';
  };
  const std::string run = "calibrate --data " + *site_ + " --out " + dir;
  std::string seen;
  int next = 0;
  // The steps: a second name or a link's earlier bytes kept for each of
  // the 15 files, the record, the renames, the removals; a kill past the
  // last is no kill.
  for (const int step : {8, 14, 25, 40}) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    prepare();
    std::string text;
    setenv("AVMHOST_KILL_AFTER_PLACING_STEP", std::to_string(step).c_str(), 1);
    const int rc = RunHostIn(state_->dir(), run, &text);
    unsetenv("AVMHOST_KILL_AFTER_PLACING_STEP");
    if (rc == 0) break;  // past the last step
    ASSERT_EQ(rc, -1) << "not killed:\n" << text;
    // The next one here: a run that fails (a frame with no corners), or
    // the library reading the folder.
    text.clear();
    const bool reader = next++ % 2 == 1;
    if (!reader)
      EXPECT_EQ(RunHostIn(state_->dir(), run + " --frame " + blank, &text), 1) << text;
    else
      EXPECT_EQ(RunHostIn(state_->dir(), "config --data " + dir, &text), 0) << text;
    const char set = which(!reader);
    EXPECT_NE(set, '?') << "a mix after a kill at step " << step << ":\n" << text;
    seen += set;
  }
  EXPECT_EQ(seen.find_first_not_of('o'), seen.find('n')) << seen;
  EXPECT_EQ(seen.find('o', seen.find('n')), std::string::npos) << seen;
  EXPECT_NE(seen.find('o'), std::string::npos) << seen;
  EXPECT_NE(seen.find('n'), std::string::npos) << seen;
  for (const int rename : {1, 14}) {
    SCOPED_TRACE("rename " + std::to_string(rename) + " failed");
    prepare();
    std::string text;
    setenv("AVMHOST_FAIL_PLACING_RENAME", std::to_string(rename).c_str(), 1);
    const int rc = RunHostIn(state_->dir(), run, &text);
    unsetenv("AVMHOST_FAIL_PLACING_RENAME");
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(which(), 'o') << text;
    const auto lines = HostLines(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(lines[0].rfind("avmhost: cannot write ", 0), 0u) << lines[0];
    const std::string tail = ": Input/output error; the files of " + dir + " stay as they were";
    EXPECT_TRUE(lines[0].size() > tail.size() && lines[0].compare(lines[0].size() - tail.size(), tail.size(), tail) == 0)
        << lines[0];
  }
}

// Two runs into one folder never mix their files: a run places its set
// only under the folder's lock, which another run (of avmhost or of the
// library) holds through its own placing; it waits, then places its whole
// set.
TEST_F(AvmhostCalibrateTest, SetWaitsForAnotherPlacingInTheSameFolder) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  const std::string dir = state_->Path("busy");
  fs::remove_all(dir);
  WriteEarlierSet(dir, *good_);
  // The holder's placing, under way: its record is the holder's to finish,
  // not the waiting run's first look's.
  LeaveAPlacing(dir);
  const auto before = Entries(dir);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  const int held = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // The run in the background: its output to a file, its end awaited.
  const std::string log = state_->Path("busy.log");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string cmd = "exec timeout 300 " + std::string(AVMHOST_BINARY) + " calibrate --data " + *site_ +
                            " --out " + dir + " > " + log + " 2>&1";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until it waits on the folder's lock (a waiter on that inode in
  // /proc/locks), bounded; its files stay where they are meanwhile.
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  auto waiting = [&] {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
  };
  bool waited = false;
  int status = 0;
  for (int i = 0; i < 60000 && !(waited = waiting()); ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    usleep(5000);
  }
  EXPECT_TRUE(waited) << "the run did not wait for the folder's lock";
  auto visible = [](std::map<std::string, std::string> m) {
    for (auto it = m.begin(); it != m.end();) it = it->first[0] == '.' ? m.erase(it) : std::next(it);
    return m;
  };
  EXPECT_TRUE(visible(Entries(dir)) == visible(before)) << "files placed while another held the folder";
  EXPECT_EQ(Entries(dir).count(".avm-set"), 1u) << "a placing the holder carries out finished by another";
  close(held);
  if (waited) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
  // Once the holder is gone, its placing is finished (and said), then the
  // run's own.
  EXPECT_EQ(HostLines(text.str()),
            (std::vector<std::string>{"avmhost: another run is placing its files in " + dir + "; waiting for it",
                                      "avmhost: finishing the placing another run left in " +
                                          fs::canonical(dir).string() + " (forward)"}));
  std::map<std::string, std::string> expected = *good_;
  expected["notes.txt"] = "the user's own file";
  expected["extra.krv"] = "the other run's file";
  EXPECT_TRUE(Entries(dir) == expected) << text.str();
}

// An output folder too long for the library, with a TMPDIR that cannot take
// the short link to its set folder: TMPDIR is named, before any work.
TEST_F(AvmhostCalibrateTest, AnUnusableTmpdirIsNamed) {
  const std::string base = state_->Path("t");
  const std::string dir = base + "/" + std::string(127 - base.size() - 1, 'o');
  fs::create_directories(base);
  const std::string file = state_->Path("tmpfile");
  std::ofstream(file) << "not a folder";
  const struct Case {
    std::string tmpdir, why;
  } cases[] = {{state_->Path("missing"), "No such file or directory"}, {file, "Not a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    std::string text;
    const char* saved = getenv("TMPDIR");
    const std::string savedTmp = saved != nullptr ? saved : "";
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    const int rc = RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, &text);
    if (saved != nullptr)
      setenv("TMPDIR", savedTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(HostLines(text), std::vector<std::string>{"avmhost: cannot write " + c.tmpdir + ": " + c.why}) << text;
  }
}

// A folder the caller may not write is refused before any work, the
// earlier set untouched.
TEST_F(AvmhostCalibrateTest, SetInAFolderTheCallerMayNotWriteIsRefused) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string dir = state_->Path("theirs");
  WriteEarlierSet(dir, *good_);
  fs::permissions(state_->dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const auto before = Entries(dir);
  std::string text;
  const int st = RunHostAs("nobody", "nogroup", "calibrate --data " + *site_ + " --out " + dir, &text, false);
  fs::permissions(state_->dir(), fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << text;
  EXPECT_EQ(text, "avmhost: cannot write " + dir + ": Permission denied\n");
  EXPECT_TRUE(Entries(dir) == before);
}

// A good run over an earlier set: every file of the set new and as the
// suite's good run wrote it; a link given as an output written through; an
// earlier file's owner and permissions kept; the user's own file left;
// the staging folders of runs that are gone removed, a live run's kept, and
// a link of that name not followed.
TEST_F(AvmhostCalibrateTest, SetReplacesTheEarlierOneWhole) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  const std::string dir = state_->Path("over"), store = state_->Path("store");
  WriteEarlierSet(dir, *good_);
  fs::create_directories(store);
  std::ofstream(store + "/config.krv") << "earlier config";
  fs::remove(dir + "/lut_config.krv");
  fs::create_symlink("../store/config.krv", dir + "/lut_config.krv");
  ASSERT_EQ(chown((dir + "/lut_birdseye.krv").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir + "/lut_birdseye.krv").c_str(), 0640), 0);
  // An access list (user::rw- user:1234:r-- group::r-- mask::rw- other::---)
  // and an attribute of the user's, where the file system takes them.
  std::string acl(4, '\0');
  const uint32_t version = 2;
  memcpy(&acl[0], &version, 4);
  for (const auto& [tag, perm, id] : {std::tuple<uint16_t, uint16_t, uint32_t>{0x01, 6, ~0u}, {0x02, 4, 1234},
                                      {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}}) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    acl.append(reinterpret_cast<const char*>(&id), 4);
  }
  const bool attributes =
      setxattr((dir + "/lut_birdseye.krv").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
      setxattr((dir + "/lut_birdseye.krv").c_str(), "user.avm", "kept", 4, 0) == 0;
  struct stat earlier;  // with a list, the mode's group bits are its mask
  ASSERT_EQ(stat((dir + "/lut_birdseye.krv").c_str(), &earlier), 0);
  // A killed run's folder (of an earlier avmhost too), one a run still
  // holds under an id that means nothing here (another PID namespace's),
  // and a link of such a name.
  const std::string gone = ".avmhost-" + std::to_string(GonePid()) + "-0-set";
  const std::string goneEarlier = ".avmhost-" + std::to_string(GonePid()) + "-set";
  const std::string live = ".avmhost-" + std::to_string(GonePid()) + "-3-set";
  const std::string linked = ".avmhost-" + std::to_string(GonePid()) + "-1-set";
  for (const std::string& g : {gone, goneEarlier}) {
    fs::create_directories(dir + "/" + g);
    std::ofstream(dir + "/" + g + "/lut_birdseye.krv") << "a killed run's";
  }
  const int held = HoldSetFolder(dir + "/" + live);
  ASSERT_GE(held, 0);
  std::ofstream(dir + "/" + live + "/lut_birdseye.krv") << "a running run's";
  fs::create_directories(store + "/kept");
  std::ofstream(store + "/kept/file") << "not the run's";
  fs::create_directory_symlink("../store/kept", dir + "/" + linked);

  std::string text;
  const int rc = RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, &text);
  close(held);
  ASSERT_EQ(rc, 0) << text;
  const auto after = Entries(dir);
  std::map<std::string, std::string> expected = *good_;
  expected["lut_config.krv"] = "-> ../store/config.krv";
  expected["notes.txt"] = "the user's own file";
  expected[live] = "folder";
  expected[linked] = "-> ../store/kept";
  EXPECT_EQ(after.size(), expected.size());
  for (const auto& f : expected) {
    const auto it = after.find(f.first);
    EXPECT_TRUE(it != after.end() && it->second == f.second) << f.first;
  }
  EXPECT_EQ(Entries(store + "/kept"), (std::map<std::string, std::string>{{"file", "not the run's"}}));
  EXPECT_EQ(Entries(dir + "/" + live),
            (std::map<std::string, std::string>{{".avm-live", ""}, {"lut_birdseye.krv", "a running run's"}}));
  std::ifstream in(store + "/config.krv", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_TRUE(bytes.str() == good_->at("lut_config.krv")) << "the file the link names is not the new one";
  struct stat st;
  ASSERT_EQ(stat((dir + "/lut_birdseye.krv").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, earlier.st_mode & 07777);
  if (attributes) {
    char value[256];
    const ssize_t n = getxattr((dir + "/lut_birdseye.krv").c_str(), "system.posix_acl_access", value, sizeof value);
    EXPECT_EQ(std::string(value, static_cast<size_t>(n > 0 ? n : 0)), acl) << "the access list was dropped";
    const ssize_t u = getxattr((dir + "/lut_birdseye.krv").c_str(), "user.avm", value, sizeof value);
    EXPECT_EQ(std::string(value, static_cast<size_t>(u > 0 ? u : 0)), "kept");
  }
  EXPECT_NE(text.find("data directory: " + dir + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bird's-eye picture: " + dir + "/birdseye.bmp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("written: " + dir + "/birdseye.bmp\n"), std::string::npos) << text;
}

// The output folder is the data folder: its data files are read where they
// are, never replaced (the same files, not copies of them), also a table in
// a folder of its own; the new files are the good run's, the picture too.
TEST_F(AvmhostCalibrateTest, SetInTheDataFolderLeavesItsDataFiles) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  for (const std::string& folder : {std::string(), std::string("lens/")}) {
    SCOPED_TRACE("table in '" + folder + "'");
    const std::string dir = state_->Path("inplace");
    fs::remove_all(dir);
    fs::copy(*site_, dir);
    std::map<std::string, std::string> expected = *good_;
    if (!folder.empty()) {
      fs::create_directories(dir + "/" + folder);
      fs::rename(dir + "/table7.krv", dir + "/" + folder + "table7.krv");
      std::string table = good_->at("table.txt");
      for (size_t at = 0; (at = table.find("table7", at)) != std::string::npos; at += folder.size() + 6)
        table.insert(at, folder);
      std::ofstream(dir + "/table.txt", std::ios::binary) << table;
      expected.erase("table7.krv");
      expected["table.txt"] = table;
    }
    std::map<std::string, ino_t> inodes;
    const std::vector<std::string> dataFiles = {"globalimage_base.txt", "table.txt", folder + "table7.krv"};
    for (const std::string& name : dataFiles) {
      struct stat st;
      ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
      inodes[name] = st.st_ino;
    }
    std::string text;
    ASSERT_EQ(RunHostIn(state_->dir(), "calibrate --data " + dir, &text), 0) << text;
    for (const auto& f : inodes) {
      struct stat st;
      ASSERT_EQ(stat((dir + "/" + f.first).c_str(), &st), 0) << f.first;
      EXPECT_EQ(st.st_ino, f.second) << f.first << " was replaced";
    }
    const auto after = Entries(dir);
    for (const auto& f : expected) {
      const auto it = after.find(f.first);
      EXPECT_TRUE(it != after.end() && it->second == f.second) << f.first;
    }
    for (const auto& f : after) EXPECT_NE(f.first[0], '.') << f.first << " left";
  }
}

// An output folder as long as the library's data directory takes (127
// characters): the staging folder inside it is longer, reached through a
// short link under TMPDIR, which is gone afterwards; so is the link of a
// run that is gone, a running one's stays.
TEST_F(AvmhostCalibrateTest, SetInTheLongestOutputFolder) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  const std::string base = state_->Path("l");
  const std::string dir = base + "/" + std::string(127 - base.size() - 1, 'o');
  ASSERT_EQ(dir.size(), 127u);
  fs::create_directories(base);
  const std::string tmp = state_->Path("tmp");
  fs::create_directories(tmp);
  // Links of runs: one whose folder is gone, one whose folder no run
  // holds, one whose folder a run holds (under another namespace's id).
  const std::string gone = ".avmhost-" + std::to_string(GonePid()) + "-0-set";
  const std::string unheld = ".avmhost-" + std::to_string(GonePid()) + "-1-set";
  const std::string live = ".avmhost-" + std::to_string(GonePid()) + "-2-set";
  const std::string liveFolder = state_->Path("elsewhere") + "/" + live;
  fs::create_directories(state_->Path("elsewhere") + "/" + unheld);
  const int held = HoldSetFolder(liveFolder);
  ASSERT_GE(held, 0);
  fs::create_symlink(dir + "/" + gone, tmp + "/" + gone);
  fs::create_symlink(state_->Path("elsewhere") + "/" + unheld, tmp + "/" + unheld);
  fs::create_symlink(liveFolder, tmp + "/" + live);
  const char* saved = getenv("TMPDIR");
  const std::string savedTmp = saved != nullptr ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string text;
  const int rc = RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, &text);
  if (saved != nullptr)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  close(held);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_TRUE(Entries(dir) == *good_) << text;
  EXPECT_EQ(Entries(tmp), (std::map<std::string, std::string>{{live, "-> " + liveFolder}}));
}

}  // namespace

// A run that fails before it writes anything (its frame missing) still
// finishes the placing another run left in its output folder, and says so.
TEST_F(AvmhostCalibrateTest, ARunThatFailsFinishesThePlacingLeftInItsFolder) {
  const std::string dir = state_->Path("left");
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The caller's alone, whatever the umask: a record in a folder others
  // may write is not followed.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  std::ofstream(dir + "/notes.txt") << "the user's own file";
  LeaveAPlacing(dir);
  std::string text;
  EXPECT_EQ(RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir + " --frame " +
                                         state_->Path("none.bmp"), &text), 1) << text;
  const std::map<std::string, std::string> expected = {{"extra.krv", "the other run's file"},
                                                       {"notes.txt", "the user's own file"}};
  EXPECT_TRUE(Entries(dir) == expected) << text;
  EXPECT_NE(text.find("avmhost: finishing the placing another run left in " + fs::canonical(dir).string() +
                      " (forward)"), std::string::npos) << text;
}

// A failed rename whose put-back fails too: the run says the earlier files
// go back with the next run, keeps what they need (its set folder and the
// record), and the next run there, even one that fails, puts every earlier
// file back and removes the rest.
TEST_F(AvmhostCalibrateTest, APutBackThatFailsIsLeftWholeToTheNextRun) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  const std::string dir = state_->Path("putback");
  fs::remove_all(dir);
  WriteEarlierSet(dir, *good_);
  const auto before = Entries(dir);
  std::string text;
  setenv("AVMHOST_FAIL_PLACING_RENAME", "12", 1);
  setenv("AVMHOST_FAIL_PLACING_RENAMES", "2", 1);
  const int rc = RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, &text);
  unsetenv("AVMHOST_FAIL_PLACING_RENAME");
  unsetenv("AVMHOST_FAIL_PLACING_RENAMES");
  EXPECT_EQ(rc, 1) << text;
  const auto lines = HostLines(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(lines[0], "avmhost: the earlier files of " + dir +
                          " could not all be put back yet (Input/output error); the next run there puts them back");
  EXPECT_EQ(lines[1].rfind("avmhost: cannot write " + dir + "/", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].find("stay as they were"), std::string::npos) << lines[1];
  EXPECT_TRUE(fs::exists(dir + "/.avm-set")) << text;
  // The next run, one that fails: every earlier file back, nothing beside.
  text.clear();
  EXPECT_EQ(RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir + " --frame " +
                                         state_->Path("none.bmp"), &text), 1) << text;
  EXPECT_TRUE(Entries(dir) == before) << text;
}

// A member's run killed at the first step of its placing in another
// member's project folder (2775, and folders made under umask 002 or open
// to all) leaves its set folder holding a second name of that member's
// earlier file; the member's own next run there places its whole set and
// removes that folder with the rest of what the killed run left, the other
// member's files named as they were until then.
TEST_F(AvmhostCalibrateTest, AMembersKilledRunInAnotherMembersFolderLeavesNothingOnceItsNextRunEnds) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string dir = state_->Path("member");
  fs::permissions(state_->dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  for (const mode_t mode : {02775, 0775, 0777}) {
    SCOPED_TRACE(mode);
    fs::remove_all(dir);
    WriteEarlierSet(dir, *good_);
    // The other member's folder and files, which its group may write.
    for (const auto& e : fs::directory_iterator(dir)) {
      ASSERT_EQ(chown(e.path().c_str(), 4321, 65534), 0);
      ASSERT_EQ(chmod(e.path().c_str(), 0664), 0);
    }
    ASSERT_EQ(chown(dir.c_str(), 4321, 65534), 0);
    ASSERT_EQ(chmod(dir.c_str(), mode), 0);
    std::string text;
    setenv("AVMHOST_KILL_AFTER_PLACING_STEP", "1", 1);
    const int killed = RunHostAs("65534", "65534", "calibrate --data " + *site_ + " --out " + dir, &text, true);
    unsetenv("AVMHOST_KILL_AFTER_PLACING_STEP");
    EXPECT_FALSE(WIFEXITED(killed) && WEXITSTATUS(killed) == 0) << "not killed:\n" << text;
    std::string set;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_directory()) set = e.path().string();
    ASSERT_FALSE(set.empty()) << "no set folder left by the killed run";
    struct stat kept;
    ASSERT_EQ(lstat((set + "/.kept-adas_base.krv").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_uid, 4321u) << "the second name is a hard link of the other member's file";
    text.clear();
    const int st = RunHostAs("65534", "65534", "calibrate --data " + *site_ + " --out " + dir, &text, true);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
    auto expected = *good_;
    expected["notes.txt"] = "the user's own file";
    std::string names;
    for (const auto& e : Entries(dir)) names += " " + e.first;
    EXPECT_TRUE(Entries(dir) == expected) << "not the whole set alone:" << names;
  }
  fs::permissions(state_->dir(), fs::perms::owner_all);
}

// In a project folder (2775), a run whose rename fails puts its earlier
// set back, but meets a name a member swapped for a file of theirs
// meanwhile: nothing is put back, and the run says what to do. The record
// it leaves (which no run can finish) tells the member's run there, which
// may not read it, the same: what to do, not to wait for a run.
TEST_F(AvmhostCalibrateTest, APutBackThatMetAMembersFileSaysWhatToDoToEveryone) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string dir = state_->Path("swapped"), log = state_->Path("swapped.log");
  fs::remove_all(dir);
  WriteEarlierSet(dir, *good_);
  ASSERT_EQ(chown(dir.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(dir.c_str(), 02775), 0);
  std::string text;
  {
    // The second rename fails; a name placed later is swapped meanwhile.
    StoppedRun run(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, log,
                   "AVMHOST_FAIL_PLACING_RENAME=2");
    ASSERT_TRUE(run.Stopped()) << ReadText(log);
    std::ofstream(dir + "/swap.new") << "the member's";
    ASSERT_EQ(chown((dir + "/swap.new").c_str(), 65534, 65534), 0);
    fs::rename(dir + "/swap.new", dir + "/lut_dyncalpha.krv");
    EXPECT_EQ(run.Finish(), 1);
    text = ReadText(log);
  }
  const auto lines = HostLines(text);
  ASSERT_FALSE(lines.empty()) << text;
  EXPECT_NE(lines[0].find("put back by hand what should stay, then remove the record"), std::string::npos)
      << lines[0];
  struct stat record;
  ASSERT_EQ(lstat((dir + "/.avm-set").c_str(), &record), 0);
  EXPECT_EQ(record.st_mode & 0777, 0400u) << "not left for a person";
  fs::permissions(state_->dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  text.clear();
  const int st = RunHostAs("65534", "65534", "calibrate --data " + *site_ + " --out " + dir, &text, true);
  fs::permissions(state_->dir(), fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << text;
  EXPECT_NE(text.find("avmhost: placing record " + dir + "/.avm-set is left as it is, and the files it names: it "
                      "is root's (mode 400), left by its run for a person: no run can finish its placing or take "
                      "it back: saves of sets into " + dir + " are refused until root puts back by hand what should "
                      "stay, then removes the record\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(ReadText(dir + "/lut_dyncalpha.krv"), "the member's");
}

// An output folder the caller may write into but not read cannot be
// locked: the run says so, and places its whole set all the same.
TEST_F(AvmhostCalibrateTest, AnOutputFolderThatCannotBeLockedIsSaid) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string dir = state_->Path("unreadable");
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec);
  fs::permissions(state_->dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  std::string text;
  const int st = RunHostAs("65534", "65534", "calibrate --data " + *site_ + " --out " + dir, &text, true);
  fs::permissions(state_->dir(), fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
  EXPECT_EQ(HostLines(text), std::vector<std::string>{"avmhost: " + dir +
                                                      " cannot be locked (Permission denied); a run placing its "
                                                      "files there at the same time is not kept apart from this one"})
      << text;
  EXPECT_TRUE(Entries(dir) == *good_) << text;
}

// A failed placing over an earlier set that holds files through links (one
// to a file of another folder, one naming nothing there yet) leaves no
// temporary beside the links' files, whatever failed: a rename (the first,
// or the last, once both links' files were replaced), or a device output
// before any rename. While the run lives its temporaries are held: a write
// into the linked folder meanwhile (the library's sweep of what gone runs
// left there) leaves them. A link turned to another folder (holding a copy
// of the earlier file) between the run's write and its rename fails the
// run; its temporary goes from the folder it was made in, and nothing is
// left in either folder. So does one turned to a file of other bytes there
// (the placing cannot tell that file the earlier one, yet the run knows it
// never touched the file the link named), and one turned once the renames
// are done (the folder, seen through the link, would be a mix): the set
// goes back, exit status 1, never a success; the file the link named
// before keeps the new bytes the placing put there. The line names the
// link that was turned (the set's own, or one on its way) and where it
// leads now.
TEST_F(AvmhostCalibrateTest, SetFailedThroughLinksLeavesNoTemporaryBesideTheirFiles) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  const std::string dir = state_->Path("through"), store = state_->Path("through-store"),
                    other = state_->Path("through-other"), mid = state_->Path("through-mid");
  enum class Between { kNothing, kSweep, kTurn, kTurnToOtherBytes, kTurnOncePlaced, kTurnOnTheWay };
  const struct Case {
    const char* what;
    const char* failRename;  // the rename made to fail, or null
    const char* toFull;      // an output linked to /dev/full, or null
    Between between;         // done while the run stands before its renames
    const char* message;     // the one line's start after "avmhost: cannot write DIR/", or ""
  } cases[] = {
      {"the first rename fails", "1", nullptr, Between::kNothing, ""},
      {"the last rename fails", "14", nullptr, Between::kNothing, ""},
      {"a device output fails once the temporaries are made", nullptr, "table7.krv", Between::kNothing,
       "table7.krv: No space left on device"},
      {"a sweep of the linked folder meanwhile, then the first rename fails", "1", nullptr, Between::kSweep, ""},
      {"the link turned to another folder meanwhile", nullptr, nullptr, Between::kTurn,
       "lut_config.krv: the link DIR/lut_config.krv was turned to ../through-other/config.krv while the run placed "
       "its files"},
      {"the link turned to a file of other bytes meanwhile", nullptr, nullptr, Between::kTurnToOtherBytes,
       "lut_config.krv: the link DIR/lut_config.krv was turned to ../through-other/another.krv while the run "
       "placed its files"},
      {"the link turned once the renames are done", nullptr, nullptr, Between::kTurnOncePlaced,
       "lut_config.krv: the link DIR/lut_config.krv was turned to ../through-other/config.krv while the run placed "
       "its files"},
      // The set's link leads through a second one, which is turned.
      {"a link on the way turned meanwhile", nullptr, nullptr, Between::kTurnOnTheWay,
       "lut_config.krv: the link DIR/../through-mid/config.krv was turned to ../through-other/config.krv while the "
       "run placed its files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& d : {dir, store, other, mid}) fs::remove_all(d);
    WriteEarlierSet(dir, *good_);
    fs::create_directories(store);
    fs::create_directories(other);
    std::ofstream(store + "/config.krv") << "earlier config";
    std::ofstream(other + "/config.krv") << "earlier config";
    std::ofstream(other + "/another.krv") << "another file";
    fs::remove(dir + "/lut_config.krv");
    if (c.between == Between::kTurnOnTheWay) {
      fs::create_directories(mid);
      fs::create_symlink("../through-store/config.krv", mid + "/config.krv");
      fs::create_symlink("../through-mid/config.krv", dir + "/lut_config.krv");
    } else {
      fs::create_symlink("../through-store/config.krv", dir + "/lut_config.krv");
    }
    fs::remove(dir + "/lut_mixareainfo.krv");
    fs::create_symlink("../through-store/mix.krv", dir + "/lut_mixareainfo.krv");
    if (c.toFull != nullptr) {
      fs::remove(dir + "/" + c.toFull);
      fs::create_symlink("/dev/full", dir + "/" + c.toFull);
    }
    auto before = Entries(dir);
    auto storeBefore = Entries(store);
    const auto otherBefore = Entries(other);
    const std::string run = "calibrate --data " + *site_ + " --out " + dir;
    std::string text;
    int rc;
    if (c.between == Between::kNothing) {
      if (c.failRename != nullptr) setenv("AVMHOST_FAIL_PLACING_RENAME", c.failRename, 1);
      rc = RunHostIn(state_->dir(), run, &text);
      unsetenv("AVMHOST_FAIL_PLACING_RENAME");
    } else {
      const std::string log = state_->Path("through.log");
      StoppedRun stopped(state_->dir(), run, log,
                         c.failRename != nullptr ? std::string("AVMHOST_FAIL_PLACING_RENAME=") + c.failRename : "",
                         c.between == Between::kTurnOncePlaced);
      ASSERT_TRUE(stopped.Stopped()) << ReadText(log);
      // Both links' temporaries wait beside their files (renamed over them
      // once placed).
      const std::vector<std::string> temps = Temporaries(store);
      EXPECT_EQ(temps.size(), c.between == Between::kTurnOncePlaced ? 0u : 2u);
      if (c.between == Between::kTurnOncePlaced) {
        fs::remove(dir + "/lut_config.krv");
        fs::create_symlink("../through-other/config.krv", dir + "/lut_config.krv");
        before["lut_config.krv"] = "-> ../through-other/config.krv";
        storeBefore["config.krv"] = good_->at("lut_config.krv");
      } else if (c.between == Between::kTurnToOtherBytes) {
        fs::remove(dir + "/lut_config.krv");
        fs::create_symlink("../through-other/another.krv", dir + "/lut_config.krv");
        before["lut_config.krv"] = "-> ../through-other/another.krv";
      } else if (c.between == Between::kTurnOnTheWay) {
        fs::remove(mid + "/config.krv");
        fs::create_symlink("../through-other/config.krv", mid + "/config.krv");
      } else if (c.between == Between::kSweep) {
        const int fd = open(store.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Placing_Settle(fd);
        close(fd);
        EXPECT_EQ(Temporaries(store), temps) << "a live run's temporary swept away";
      } else {
        fs::remove(dir + "/lut_config.krv");
        fs::create_symlink("../through-other/config.krv", dir + "/lut_config.krv");
        before["lut_config.krv"] = "-> ../through-other/config.krv";
      }
      rc = stopped.Finish();
      text = ReadText(log);
    }
    EXPECT_EQ(rc, 1) << text;
    EXPECT_TRUE(Entries(dir) == before) << "the earlier set changed, or the run left files:\n" << text;
    EXPECT_TRUE(Entries(store) == storeBefore)
        << "left in the linked folder: " << ::testing::PrintToString(Temporaries(store));
    EXPECT_TRUE(Entries(other) == otherBefore) << "left in the folder the link turned to";
    const auto lines = HostLines(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    std::string head = "avmhost: cannot write " + dir + "/" + c.message;
    for (size_t at; (at = head.find("DIR/")) != std::string::npos;) head.replace(at, 3, dir);
    const std::string tail = "; the files of " + dir + " stay as they were";
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].size() > tail.size() &&
                lines[0].compare(lines[0].size() - tail.size(), tail.size(), tail) == 0)
        << lines[0];
  }
}

// The run settles its output folder, and the folders its links reach, only
// where it writes through them itself: the links of the set's file names
// that are the caller's (or root's). Another user's link, under a set's
// name or any other, and a link of the caller's under another name, lead
// to folders whose leftover-like files (a second name, a half record, a
// temporary no run holds) all stay; those the caller's set-name link
// reaches go.
TEST_F(AvmhostCalibrateTest, SettlingFollowsOnlyTheRunsOwnLinks) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links to another user";
  const std::string dir = state_->Path("settled"), reached = state_->Path("settled-reached");
  fs::remove_all(dir);
  fs::remove_all(reached);
  WriteEarlierSet(dir, *good_);
  const struct Link {
    const char* name;  // in the output folder
    uid_t owner;
    bool settled;  // its folder's leftovers go
  } links[] = {{"elsewhere", 4321, false},
               {"lut_dyncalpha.krv", 4321, false},
               {"notes.lnk", 0, false},
               {"lut_config.krv", 0, true},
               // The data files copied in are the set's names too.
               {"globalimage_base.txt", 0, true},
               {"table7.krv", 0, true}};
  const std::vector<std::string> leftovers = {".avm-kept-1-1", ".avm-set.new", ".avm5-5.tmp"};
  for (const Link& l : links) {
    const std::string folder = reached + "/" + l.name + ".d";
    fs::create_directories(folder);
    for (const std::string& f : leftovers) std::ofstream(folder + "/" + f) << "left";
    std::ofstream(folder + "/file") << "earlier";
    ASSERT_EQ(chown(folder.c_str(), l.owner, l.owner), 0);
    fs::remove(dir + "/" + l.name);
    fs::create_symlink(folder + "/file", dir + "/" + l.name);
    ASSERT_EQ(lchown((dir + "/" + l.name).c_str(), l.owner, l.owner), 0);
  }
  std::string text;
  ASSERT_EQ(RunHostIn(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, &text), 0) << text;
  for (const Link& l : links) {
    SCOPED_TRACE(l.name);
    const std::string folder = reached + "/" + l.name + ".d";
    for (const std::string& f : leftovers) EXPECT_EQ(fs::exists(folder + "/" + f), !l.settled) << f;
  }
}

// Calibrate removes the short links under TMPDIR of gone runs only where
// they are the caller's: in a TMPDIR every user may write into (0777,
// without the sticky bit), another user's link stays, live (its folder,
// which the caller cannot look into, held) or gone (its folder missing);
// so does a live link of the caller's. The caller's links whose folder is
// missing, or held by no run, go.
TEST_F(AvmhostCalibrateTest, OnlyTheCallersGoneShortLinksAreRemoved) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string tmp = state_->Path("shared-tmp"), folders = state_->Path("shared-sets"),
                    dir = state_->Path("shared-out");
  for (const std::string& d : {tmp, folders, dir}) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folders.c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  const struct Link {
    const char* what;
    uid_t owner;
    bool folder, held;  // its folder is there; its maker's lock is held
    bool stays;
  } links[] = {{"another user's live link", 4321, true, true, true},
               {"another user's gone link", 4321, false, false, true},
               {"the caller's live link", 65534, true, true, true},
               {"the caller's link to a missing folder", 65534, false, false, false},
               {"the caller's link to a folder no run holds", 65534, true, false, false}};
  std::vector<int> held;
  std::vector<std::string> names;
  for (const Link& l : links) {
    const std::string name = ".avmhost-" + std::to_string(GonePid()) + "-" + std::to_string(names.size()) + "-set";
    names.push_back(name);
    const std::string folder = folders + "/" + name;
    if (l.folder) {
      const int fd = HoldSetFolder(folder);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(chown(folder.c_str(), l.owner, l.owner), 0);
      ASSERT_EQ(chown((folder + "/.avm-live").c_str(), l.owner, l.owner), 0);
      if (l.held)
        held.push_back(fd);
      else
        close(fd);
    }
    fs::create_symlink(folder, tmp + "/" + name);
    ASSERT_EQ(lchown((tmp + "/" + name).c_str(), l.owner, l.owner), 0);
  }
  fs::permissions(state_->dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const char* saved = getenv("TMPDIR");
  const std::string savedTmp = saved != nullptr ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string text;
  const int st = RunHostAs("65534", "65534", "calibrate --data " + *site_ + " --out " + dir, &text, true);
  if (saved != nullptr)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  fs::permissions(state_->dir(), fs::perms::owner_all);
  for (const int fd : held) close(fd);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(links[i].what);
    struct stat ls;
    EXPECT_EQ(lstat((tmp + "/" + names[i]).c_str(), &ls) == 0, links[i].stays);
  }
}

// A second name the placing kept that no longer holds the earlier file once
// the files are placed (another file put under it meanwhile): the placing
// cannot know it safe to remove, so the record stays, and with it the set
// folder with every file the record names; the run says so.
TEST_F(AvmhostCalibrateTest, ARecordThatCannotBeFinishedKeepsTheSetFolder) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  const std::string dir = state_->Path("unfinished"), log = state_->Path("unfinished.log");
  fs::remove_all(dir);
  WriteEarlierSet(dir, *good_);
  StoppedRun run(state_->dir(), "calibrate --data " + *site_ + " --out " + dir, log);
  ASSERT_TRUE(run.Stopped()) << ReadText(log);
  std::string set;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory()) set = e.path().filename().string();
  ASSERT_EQ(set.rfind(".avmhost-", 0), 0u) << set;
  const std::string kept = dir + "/" + set + "/.kept-lut_birdseye.krv";
  ASSERT_TRUE(fs::exists(kept));
  std::ofstream(kept + ".new") << "put there meanwhile";
  fs::rename(kept + ".new", kept);
  const int rc = run.Finish();
  const std::string text = ReadText(log);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(HostLines(text), std::vector<std::string>{"avmhost: the placing record " + dir +
                                                      "/.avm-set stays, with the earlier files it keeps in " + dir +
                                                      "/" + set + ": a second name there cannot be known safe to "
                                                                  "remove"})
      << text;
  EXPECT_TRUE(fs::exists(dir + "/.avm-set"));
  EXPECT_EQ(ReadText(kept), "put there meanwhile");
  EXPECT_EQ(ReadText(dir + "/" + set + "/.kept-lut_config.krv"), "earlier lut_config.krv");
  for (const auto& f : *good_) EXPECT_TRUE(ReadText(dir + "/" + f.first) == f.second) << f.first;
}

// In a sticky folder (1777) a run meeting another user's file of the set
// there, which it may write but not replace, is refused with a line that
// says why (the rename over it refused); every file stays as it was.
TEST_F(AvmhostCalibrateTest, AnotherUsersSetFileInAStickyFolderIsRefusedWithWhy) {
  ASSERT_GT(good_->size(), 10u) << "the suite's good calibration did not run";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string dir = state_->Path("sticky");
  fs::permissions(state_->dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  fs::remove_all(dir);
  WriteEarlierSet(dir, *good_);
  for (const auto& e : fs::directory_iterator(dir)) {
    ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(e.path().c_str(), 0666), 0);
  }
  ASSERT_EQ(chown((dir + "/lut_config.krv").c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  const auto before = Entries(dir);
  std::string text;
  const int st = RunHostAs("65534", "65534", "calibrate --data " + *site_ + " --out " + dir, &text, true);
  fs::permissions(state_->dir(), fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << text;
  EXPECT_EQ(HostLines(text), std::vector<std::string>{"avmhost: cannot write " + dir + "/lut_config.krv: Operation "
                                                      "not permitted: the folder is sticky and the file is user "
                                                      "4321's; the files of " + dir + " stay as they were"})
      << text;
  EXPECT_TRUE(Entries(dir) == before) << text;
}
