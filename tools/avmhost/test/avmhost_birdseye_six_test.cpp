// Runs `avmhost birdseye --six` on the six-camera sample and checks that the
// stitched picture shows the chessboard floor where the ground geometry of
// the bird's-eye view puts it, above and below the split line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "frame/data_directory.h"
#include "frame/global_variables.h"
#include "frame/placing_record.h"
#include "libavmcore/include/globalimage_api.h"
#include "libavmcore/include/tvdecoder_api.h"
#include "surround/lutob.h"
#include "surround/merger_lut.h"
#include "testsupport/config_state.h"
#include "testsupport/six_camera_rig.h"
#include "toolkit/bmp_file.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/six_sample.h"

namespace {

bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

std::string TextOrEmpty(const std::string& path) {
  std::string text;
  return ReadWhole(path, &text) ? text : std::string();
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

TEST(AvmhostBirdseyeSixTest, FloorInPlaceOnBothSidesOfTheSplit) {
  ScopedConfigState state;
  const std::string sample = std::string(DataDirectory()) + "/six";
  const std::string picture = std::string(DataDirectory()) + "/six.bmp";
  const std::string scratchRoot = std::string(DataDirectory()) + "/tmp";
  ASSERT_TRUE(WriteSixSample(sample));
  // Each group's save writes the shared files (the mix-area record, the
  // driver-assistance files) for its own four cameras alone, which a
  // six-camera run would misread: they go to a scratch folder under TMPDIR,
  // which is gone afterwards, and the data folder keeps its own.
  std::filesystem::create_directories(scratchRoot);
  const char* oldTmp = getenv("TMPDIR");
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  setenv("TMPDIR", scratchRoot.c_str(), 1);
  const std::string record = "the data folder's own mix-area record";
  ASSERT_TRUE(WriteWhole(sample + "/lut_mixareainfo.krv", record));
  std::string out;
  const int rc = RunHost("birdseye --six --data " + sample + " --out " + picture, &out);
  if (oldTmp != nullptr)
    setenv("TMPDIR", keptTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("split line at row"), std::string::npos) << out;
  std::string kept;
  ASSERT_TRUE(ReadWhole(sample + "/lut_mixareainfo.krv", &kept));
  EXPECT_TRUE(kept == record) << "the data folder's lut_mixareainfo.krv was replaced (" << kept.size() << " bytes)";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sample)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame1.bmp", "frame2.bmp", "globalimage_base.txt", "lut_birdseye_a.krv",
                                             "lut_birdseye_b.krv", "lut_config_a.krv", "lut_config_b.krv",
                                             "lut_mixareainfo.krv", "quad_a.bmp", "quad_b.bmp"}));
  EXPECT_TRUE(std::filesystem::is_empty(scratchRoot));

  // Ground geometry of the view, from the library itself.
  ASSERT_TRUE(SetDataDirectory(sample.c_str()));
  GlobalVariables_InitRuntimeDefaults();
  ASSERT_EQ(GlobalVariables_Init(1), 1);
  LUTOB* lut = LUTOB_Create();
  ASSERT_EQ(LUTOB_LoadConfig(lut, (sample + "/lut_config_a.krv").c_str(), nullptr), 1);
  ASSERT_EQ(LUT_GenerateMergerLUT(lut, 0, 0), 0);
  const int W = lut->cfg.W1.cols, H = lut->cfg.W1.rows;
  const float mm = lut->cfg.mmPerPixel;
  const std::vector<float> ground(lut->cfg.groundTable.data, lut->cfg.groundTable.data + 3 * size_t(W) * H);
  const int carLeft = lut->cfg.carLeft, carRight = lut->cfg.carRight, carTop = lut->cfg.carTop,
            carBottom = lut->cfg.carBottom;
  LUTOB_Destroy(lut);

  ImageU8* img = Bmp_LoadGrayU8(picture.c_str());
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->width, W);
  ASSERT_EQ(img->height, H);
  const TargetSpec floor = SixCameraRig::Floor();
  int checked[2] = {0, 0}, wrong[2] = {0, 0};
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const float x = ground[3 * (size_t(r) * W + c)], y = ground[3 * (size_t(r) * W + c) + 1];
      if (std::fabs(x) < 900 + 200 && std::fabs(y) < 2300 + 200) continue;  // the car and its rim
      // Farther out the cameras look at the ground so flatly that one
      // camera pixel spans several picture pixels: a square edge there is
      // wider than the margin below.
      if (std::fabs(x) > 900 + 1200 || std::fabs(y) > 2300 + 1200) continue;
      const float s = (x - floor.origin[0]) / floor.squareSize, t = (y - floor.origin[1]) / floor.squareSize;
      // Two picture pixels clear of every square edge.
      const float margin = 2.0f * mm / floor.squareSize;
      if (std::fabs(s - std::round(s)) < margin || std::fabs(t - std::round(t)) < margin) continue;
      const bool dark = ((static_cast<int>(std::floor(s)) + static_cast<int>(std::floor(t))) & 1) == 0;
      const int v = img->data[size_t(r) * W + c];
      const int half = r < H / 2 ? 0 : 1;
      ++checked[half];
      if (dark ? v > 110 : v < 140) ++wrong[half];
    }
  for (int half = 0; half < 2; ++half) {
    EXPECT_GT(checked[half], W * H / 16) << half;
    EXPECT_LT(wrong[half], checked[half] / 100 + 1) << "half " << half << ": " << wrong[half] << " of "
                                                     << checked[half];
  }

  // Which frame each half comes from: the same view again with the rear
  // side cameras (frame 2) at half their brightness. Group A, above the
  // split at the car's middle, reads frame 1 alone and stays byte for byte;
  // beside the car from the split on, group B's side cameras get darker.
  const int split = (H / 2) & ~1;
  ASSERT_NEAR(ground[3 * (size_t(split) * W + W / 2) + 1], 0.0f, 2.0f * mm);
  std::string frame2;
  ASSERT_TRUE(ReadWhole(sample + "/frame2.bmp", &frame2));
  for (size_t i = 54; i < frame2.size(); ++i) frame2[i] = static_cast<char>(static_cast<uint8_t>(frame2[i]) / 2);
  ASSERT_TRUE(WriteWhole(sample + "/frame2.bmp", frame2));
  const std::string darker = std::string(DataDirectory()) + "/six_darker.bmp";
  ASSERT_EQ(RunHost("birdseye --six --data " + sample + " --out " + darker, &out), 0) << out;
  ImageU8* img2 = Bmp_LoadGrayU8(darker.c_str());
  ASSERT_NE(img2, nullptr);
  ASSERT_EQ(img2->width, W);
  ASSERT_EQ(img2->height, H);
  for (int r = carTop; r < carBottom; ++r) {
    int sides = 0, darkened = 0, changed = 0;
    for (int c = 0; c < W; ++c) {
      const size_t i = size_t(r) * W + c;
      changed += img2->data[i] != img->data[i] ? 1 : 0;
      if (c >= carLeft - 4 && c <= carRight + 4) continue;
      ++sides;
      darkened += img2->data[i] + 8 < img->data[i] ? 1 : 0;
    }
    if (r < split)
      EXPECT_EQ(changed, 0) << "row " << r << " above the split line at row " << split;
    else
      EXPECT_GT(darkened, sides * 3 / 4) << "row " << r << " below the split line at row " << split;
  }
  for (ImageU8* p : {img, img2}) {
    free(p->data);
    free(p);
  }
}

// Camera files of another group or of the four-camera view are refused
// before anything is built or drawn.
TEST(AvmhostBirdseyeSixTest, CameraFilesOfAnotherGroupAreRefused) {
  ScopedConfigState state;
  const std::string sample = std::string(DataDirectory()) + "/six";
  ASSERT_TRUE(WriteSixSample(sample));
  const std::string a = sample + "/lut_config_a.krv", b = sample + "/lut_config_b.krv";
  std::string bytesA, bytesB;
  ASSERT_TRUE(ReadWhole(a, &bytesA));
  ASSERT_TRUE(ReadWhole(b, &bytesB));
  auto groupOf = [](std::string bytes, int32_t group) {
    memcpy(&bytes[44], &group, 4);
    return bytes;
  };
  ASSERT_EQ(groupOf(bytesA, 1), bytesA);
  ASSERT_EQ(groupOf(bytesB, 2), bytesB);
  struct Case {
    const char* what;
    std::string a, b, message;
  } cases[] = {
      {"group A's file twice", bytesA, bytesA, "holds camera group 1; group 2's is needed"},
      {"the groups swapped", bytesB, bytesA, "holds camera group 2; group 1's is needed"},
      {"a four-camera file as group B", bytesA, groupOf(bytesB, 0), "is a four-camera file"},
      {"a four-camera file as group A", groupOf(bytesA, 0), bytesB, "is a four-camera file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteWhole(a, c.a));
    ASSERT_TRUE(WriteWhole(b, c.b));
    const std::string picture = std::string(DataDirectory()) + "/refused.bmp";
    std::string out;
    EXPECT_EQ(RunHost("birdseye --six --data " + sample + " --out " + picture, &out), 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(picture));
    EXPECT_FALSE(std::filesystem::exists(sample + "/lut_birdseye_a.krv"));
  }
}

// TMPDIR set for the test's runs, and set back as it was.
class SixTmpDir {
 public:
  explicit SixTmpDir(const std::string& dir) {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~SixTmpDir() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  SixTmpDir(const SixTmpDir&) = delete;
  SixTmpDir& operator=(const SixTmpDir&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// A `birdseye --six` run (its lines to log) held by the test once it holds
// its folder under TMPDIR; killed at the end unless it was let go.
class SixRunHeld : public StoppedRun {
 public:
  SixRunHeld(const std::string& sample, const std::string& picture, const std::string& log)
      : StoppedRun(DataDirectory(), "birdseye --six --data " + sample + " --out " + picture, log,
                   "AVMHOST_STOP_SIX_AT=held", "AVMHOST_STOP_SIX_FDS") {}
};

// The folder of the groups' shared files under TMPDIR that a killed run
// left is removed by the next run, whatever step the kill came at; a folder
// a live run holds (a stopped run, or its lock file locked here), and every
// look-alike (another name, another mode, another owner, a file of the
// user's inside) stay.
TEST(AvmhostBirdseyeSixTest, AKilledRunsFolderIsRemovedByTheNextRun) {
  namespace fs = std::filesystem;
  ScopedConfigState state;
  const std::string sample = std::string(DataDirectory()) + "/six";
  const std::string picture = std::string(DataDirectory()) + "/six.bmp";
  const fs::path tmp = std::string(DataDirectory()) + "/tmp";
  ASSERT_TRUE(WriteSixSample(sample));
  fs::create_directories(tmp);
  const SixTmpDir tmpdir(tmp.string());
  struct Restore {
    ~Restore() { unsetenv("AVMHOST_KILL_SIX_AT"); }
  } restore;
  auto names = [&] {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(tmp)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  };
  // Killed after making the folder (before its lock file), once it holds
  // it, after group A's save into it and after group B's, and inside its
  // own clean-up: once the shared files are gone, and once its lock file
  // is gone too.
  std::vector<std::string> left;
  for (const char* step : {"made", "held", "a", "b", "emptied", "unheld"}) {
    SCOPED_TRACE(step);
    setenv("AVMHOST_KILL_SIX_AT", step, 1);
    std::string out;
    // Run through the shell: its status tells the kill.
    EXPECT_EQ(RunHost("birdseye --six --data " + sample + " --out " + picture, &out), 128 + SIGKILL) << out;
    std::vector<std::string> now = names();
    std::vector<std::string> added;
    std::set_difference(now.begin(), now.end(), left.begin(), left.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << "the killed run left no folder";
    EXPECT_EQ(added[0].rfind("avmhost-six-", 0), 0u) << added[0];
    const bool saved = std::string(step) == "a" || std::string(step) == "b";
    EXPECT_EQ(fs::exists(tmp / added[0] / "lut_mixareainfo.krv"), saved);
    EXPECT_EQ(fs::exists(tmp / added[0] / ".avm-live"), std::string(step) != "made" && std::string(step) != "unheld");
    left = now;
  }
  unsetenv("AVMHOST_KILL_SIX_AT");

  // What stays: a live run's folder (its lock file held here), a folder of
  // another name, mode or owner, and one with a file of the user's.
  auto folder = [&](const std::string& name, mode_t mode) {
    fs::create_directory(tmp / name);
    chmod((tmp / name).c_str(), mode);
    std::ofstream(tmp / name / ".avm-live").close();
    std::ofstream(tmp / name / "lut_mixareainfo.krv") << "shared";
  };
  folder("avmhost-six-Live01", 0700);
  const int held = open((tmp / "avmhost-six-Live01" / ".avm-live").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  folder("avmhost-six-Long012", 0700);
  folder("avmhost-six-Mode01", 0755);
  folder("avmhost-six-Owner1", 0700);
  ASSERT_EQ(chown((tmp / "avmhost-six-Owner1").c_str(), 4321, 4321), 0);
  folder("avmhost-six-User01", 0700);
  std::ofstream(tmp / "avmhost-six-User01" / "notes.txt") << "mine";
  fs::create_directory(tmp / "avmhost-six-Empty1");
  chmod((tmp / "avmhost-six-Empty1").c_str(), 0755);
  const std::vector<std::string> kept = {"avmhost-six-Empty1", "avmhost-six-Live01", "avmhost-six-Long012",
                                         "avmhost-six-Mode01", "avmhost-six-Owner1", "avmhost-six-User01"};

  // A run held once it holds its folder: alive, in its lock. SIGCONTs (a
  // shell's `fg`, a supervisor) do not let it go on.
  const std::vector<std::string> before = names();
  const std::string log = std::string(DataDirectory()) + "/held.log";
  SixRunHeld live(sample, picture, log);
  ASSERT_TRUE(live.Stopped()) << "the run did not stop in its folder: " << TextOrEmpty(log);
  ASSERT_TRUE(live.Waiting()) << "the run is not held by the test";
  for (int i = 0; i < 3; ++i) live.Signal(SIGCONT);
  EXPECT_TRUE(live.Waiting()) << "a SIGCONT let the held run go on";
  std::vector<std::string> liveFolder;
  const std::vector<std::string> withLive = names();
  std::set_difference(withLive.begin(), withLive.end(), before.begin(), before.end(), std::back_inserter(liveFolder));
  ASSERT_EQ(liveFolder.size(), 1u);

  std::string out;
  EXPECT_EQ(RunHost("birdseye --six --data " + sample + " --out " + picture, &out), 0) << out;
  std::vector<std::string> want = kept;
  want.push_back(liveFolder[0]);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(), want);
  EXPECT_EQ(TextOrEmpty((tmp / "avmhost-six-User01" / "notes.txt").string()), "mine");
  EXPECT_EQ(TextOrEmpty((tmp / "avmhost-six-Live01" / "lut_mixareainfo.krv").string()), "shared");
  close(held);

  // Once that run is killed, and the lock held here let go, the next run
  // removes both folders.
  live.Signal(SIGKILL);
  live.Finish();
  EXPECT_EQ(RunHost("birdseye --six --data " + sample + " --out " + picture, &out), 0) << out;
  want = kept;
  want.erase(std::find(want.begin(), want.end(), "avmhost-six-Live01"));
  EXPECT_EQ(names(), want);
}

// In a TMPDIR others may write (0777, no sticky bit), another user swaps
// the run's folder for a link of theirs to a folder of the caller's while
// the run holds it: the run's writes there are refused (the library
// follows no such link) and its clean-up empties only the folder it made,
// never the one the link names.
TEST(AvmhostBirdseyeSixTest, ARunsFolderSwappedForAnotherUsersLinkIsNeverFollowed) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  ScopedConfigState state;
  const std::string sample = std::string(DataDirectory()) + "/six-swapped";
  const std::string picture = std::string(DataDirectory()) + "/six-swapped.bmp";
  const fs::path tmp = std::string(DataDirectory()) + "/tmp-open", victims = std::string(DataDirectory()) + "/mine";
  ASSERT_TRUE(WriteSixSample(sample));
  fs::create_directories(tmp);
  ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
  fs::create_directories(victims);
  std::ofstream(victims / "notes.txt") << "mine";
  std::ofstream(victims / "lut_mixareainfo.krv") << "mine too";
  const SixTmpDir tmpdir(tmp.string());
  const std::string log = std::string(DataDirectory()) + "/held.log";
  SixRunHeld run(sample, picture, log);
  ASSERT_TRUE(run.Stopped()) << "the run did not stop in its folder: " << TextOrEmpty(log);
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(tmp)) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  fs::rename(made[0], tmp / "moved");
  fs::create_symlink(victims, made[0]);
  ASSERT_EQ(lchown(made[0].c_str(), 4321, 4321), 0);
  EXPECT_EQ(run.Finish(), 1) << "a run whose files were refused succeeded: " << TextOrEmpty(log);
  EXPECT_EQ(TextOrEmpty((victims / "notes.txt").string()), "mine");
  EXPECT_EQ(TextOrEmpty((victims / "lut_mixareainfo.krv").string()), "mine too");
  EXPECT_TRUE(fs::is_symlink(made[0])) << "another user's link was removed";
  EXPECT_FALSE(fs::exists(tmp / "moved" / ".avm-live")) << "the run's own folder was not emptied";
}

// A run killed inside the library's placing of the groups' shared files in
// its folder under TMPDIR (a temporary named, a second name kept, the
// record written, a rename or a removal done) leaves that placing there:
// the next run finishes it, then finds the folder a gone run's and removes
// it. The library's kill points are not reached through its exports: each
// killed run here is a child of the test that makes and holds a folder of
// the run's form as the run does, then saves both groups into it through
// the exports as the run does, killed after the n-th step of the library's
// placings (those of the data folder included).
TEST(AvmhostBirdseyeSixTest, ARunKilledInsideTheLibrarysPlacingLeavesNoFolder) {
  namespace fs = std::filesystem;
  ScopedConfigState state;
  const std::string sample = std::string(DataDirectory()) + "/six";
  const std::string picture = std::string(DataDirectory()) + "/six.bmp";
  const fs::path tmp = std::string(DataDirectory()) + "/tmp";
  ASSERT_TRUE(WriteSixSample(sample));
  fs::create_directories(tmp);
  // Both the caller's alone, whatever the umask: a placing killed in a
  // folder others may write is not finished there.
  ASSERT_EQ(chmod(sample.c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
  const SixTmpDir tmpdir(tmp.string());
  // A whole run first: the groups' quad frames the saves read.
  std::string out;
  ASSERT_EQ(RunHost("birdseye --six --data " + sample + " --out " + picture, &out), 0) << out;
  ASSERT_TRUE(fs::is_empty(tmp));
  auto entries = [](const fs::path& dir) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  };
  std::map<std::string, int> left;  // a killed run's folder: its step
  bool record = false, kept = false, temporary = false;
  bool finished = false;
  for (int step = 1; step < 1000 && !finished; ++step) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(120);  // bounded: a hung save ends with SIGALRM
      std::string folder = (tmp / "avmhost-six-XXXXXX").string();
      if (mkdtemp(&folder[0]) == nullptr) _exit(3);
      const int live = open((folder + "/.avm-live").c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (live < 0 || flock(live, LOCK_EX) != 0) _exit(3);
      KRV_TVDecoder_CaptureFileEx(sample.c_str(), 0, 152, 0);
      KRV_GlobalImage_Init();
      Placing_KillAfterStep(step);
      for (const char* tag : {"a", "b"}) {
        const std::string config = sample + "/lut_config_" + tag + ".krv";
        const std::string byteLut = sample + "/lut_birdseye_" + tag + ".krv";
        LUTOB* lut = KRV_GlobalImage_LoadLUTOB((sample + "/quad_" + tag + ".bmp").c_str(), config.c_str(), nullptr);
        if (lut == nullptr) _exit(4);
        KRV_TVDecoder_CaptureFileEx(folder.c_str(), 0, 152, 0);
        if (KRV_GlobalImage_GetLUTOBResult_EX(lut, byteLut.c_str(), config.c_str(), 0) != 0) _exit(5);
        KRV_TVDecoder_CaptureFileEx(sample.c_str(), 0, 152, 0);
        KRV_GlobalImage_UnInitLUTOB(lut);
      }
      _exit(0);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    const std::vector<std::string> now = entries(tmp);
    for (const std::string& name : now) {
      if (left.count(name) != 0) continue;
      left[name] = step;
      for (const std::string& e : entries(tmp / name)) {
        record = record || e == ".avm-set";
        kept = kept || e.rfind(".avm-kept-", 0) == 0;
        temporary = temporary || (e.rfind(".avm", 0) == 0 && e.size() > 4 && e.compare(e.size() - 4, 4, ".tmp") == 0);
      }
    }
    if (WIFEXITED(st)) {
      ASSERT_EQ(WEXITSTATUS(st), 0) << "step " << step;
      finished = true;  // past the last step: the child's folder stays, unheld, with its files
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "step " << step << ": " << st;
  }
  ASSERT_TRUE(finished) << "the saves were never whole";
  // The kills reached inside the placing in the folder.
  EXPECT_TRUE(record) << "no kill left a record there";
  EXPECT_TRUE(kept) << "no kill left a second name there";
  EXPECT_TRUE(temporary) << "no kill left a temporary there";
  ASSERT_EQ(RunHost("birdseye --six --data " + sample + " --out " + picture, &out), 0) << out;
  for (const std::string& name : entries(tmp)) {
    std::string what;
    for (const std::string& e : entries(tmp / name)) what += " " + e;
    ADD_FAILURE() << name << " (killed after step " << (left.count(name) ? left[name] : -1) << ") stays:" << what;
  }
}

}  // namespace
