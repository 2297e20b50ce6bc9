// A quad frame whose size is not the one the camera file describes is
// refused by every command that draws one: the views and the bowl address
// the frame in parts of its size (they would draw it, wrongly, without a
// word), and the bird's-eye builds would write its size into the data
// folder's camera files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera/lut_config_file.h"
#include "frame/global_variables.h"
#include "testsupport/file_bytes.h"
#include "tools/avmhost/host_image.h"
#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_play.h"
#include "tools/avmsample/sample_rig.h"
#include "tools/avmsample/six_sample.h"

namespace {

namespace fs = std::filesystem;

// Every file under dir with its contents.
std::map<std::string, std::vector<uint8_t>> FrameSizeTreeOf(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[e.path().string()] = e.is_regular_file() ? testsupport::ReadFileBytes(e.path()) : std::vector<uint8_t>();
  return files;
}

bool WriteGreyFrame(const fs::path& path, int w, int h) {
  HostImage f;
  f.width = w;
  f.height = h;
  f.data.assign(static_cast<size_t>(w) * h, 128);
  return HostImage_WriteBmp(path.string(), f);
}

TEST(AvmhostFrameSize, AFrameOfAnotherSizeThanTheCameraFilesIsRefused) {
  const fs::path root = fs::temp_directory_path() / ("avmhost_frame_size_" + std::to_string(getpid()));
  const fs::path rig = root / "rig", six = root / "six", work = root / "work";
  ASSERT_TRUE(WriteSampleRig(rig.string()));
  ASSERT_TRUE(WriteSixSample(six.string()));
  // The two samples' frames are of one size, the size their camera files
  // describe.
  HostImage quad, frame1;
  ASSERT_TRUE(HostImage_ReadBmp((rig / "quad.bmp").string(), &quad));
  ASSERT_TRUE(HostImage_ReadBmp((six / "frame1.bmp").string(), &frame1));
  ASSERT_EQ(frame1.width, quad.width);
  ASSERT_EQ(frame1.height, quad.height);
  const std::string W = std::to_string(quad.width), H = std::to_string(quad.height);
  // The sizes a damaged or foreign frame comes in, and ones a few pixels off
  // in either side (the height is held as the width is).
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {1, 480}, {2, 2}, {64, 32}, {quad.width / 2, quad.height / 2},
               {quad.width + 4, quad.height}, {quad.width, quad.height + 8}};
  const std::string frame = (work / "frame.bmp").string(), out = (work / "out").string();
  const struct Command {
    std::string args;
    const char* cameraFile;  // the file the frame is held against
  } commands[] = {
      {"views --data " + rig.string() + " --frame " + frame + " --out " + out, "rig/lut_config.krv"},
      {"birdseye --data " + rig.string() + " --frame " + frame + " --out " + out, "rig/lut_config.krv"},
      {"bowl --data " + rig.string() + " --frame " + frame + " --out " + out, "rig/lut_config.krv"},
      // The six-camera form reads its frames from its folder: frame1.bmp in
      // the wrong size (frame2.bmp keeps its width, half the height).
      {"birdseye --six --data " + six.string() + " --out " + out, "six/lut_config_a.krv"},
  };
  for (const Command& c : commands)
    for (const auto& s : sizes) {
      const std::string tag = std::to_string(s.w) + " x " + std::to_string(s.h);
      SCOPED_TRACE(c.args + ", frame " + tag);
      fs::create_directories(work);
      const bool sixForm = c.args.find("--six") != std::string::npos;
      std::map<std::string, std::vector<uint8_t>> before;
      if (sixForm) {
        // Kept and put back: the refused call must leave the folder as
        // this row found it.
        const fs::path keep1 = work / "frame1.keep", keep2 = work / "frame2.keep";
        fs::copy_file(six / "frame1.bmp", keep1);
        fs::copy_file(six / "frame2.bmp", keep2);
        ASSERT_TRUE(WriteGreyFrame(six / "frame1.bmp", s.w, s.h));
        ASSERT_TRUE(WriteGreyFrame(six / "frame2.bmp", s.w, std::max(1, s.h / 2)));
      } else {
        ASSERT_TRUE(WriteGreyFrame(frame, s.w, s.h));
      }
      before = FrameSizeTreeOf(root);
      std::string text;
      EXPECT_EQ(RunHostIn(work.string(), c.args, &text), 1) << text;
      // Frames too small to be quad frames at all are refused by the
      // reading; every other by its size against the camera file.
      if (text.find("is not") == std::string::npos && text.find("needs frame1.bmp") == std::string::npos) {
        EXPECT_NE(text.find("is a " + tag + " frame; the camera file " + (root / c.cameraFile).string() +
                            " describes a " + W + " x " + H + " quad frame\n"),
                  std::string::npos)
            << text;
      }
      if (s.w == 64 || s.w == quad.width / 2 || s.w == quad.width + 4 || s.h == quad.height + 8) {
        EXPECT_NE(text.find("describes a " + W + " x " + H + " quad frame"), std::string::npos) << text;
      }
      EXPECT_EQ(text.find("written"), std::string::npos) << text;
      EXPECT_FALSE(fs::exists(out));
      EXPECT_TRUE(FrameSizeTreeOf(root) == before) << "a file written or changed";
      if (sixForm) {
        fs::rename(work / "frame1.keep", six / "frame1.bmp");
        fs::rename(work / "frame2.keep", six / "frame2.bmp");
      }
      fs::remove_all(work);
    }
  // birdseye --six builds each group from its own camera file and writes
  // the frame's size into it: either file describing another size than the
  // sample's frames (16 rows taller) is refused, and left as it was.
  LutConfigLayout lay;
  ASSERT_TRUE(LutConfigLayout_Make(gv().pointsPerCamera, gv().maxPoints, &lay));
  const std::string frames = (six / "frame1.bmp").string(), both = frames + " over " + (six / "frame2.bmp").string();
  const struct CameraFileCase {
    const char* file;
    std::string frame;  // as the refusal names it
  } cameraFiles[] = {{"lut_config_a.krv", frames}, {"lut_config_b.krv", both}};
  for (const CameraFileCase& c : cameraFiles) {
    SCOPED_TRACE(c.file);
    const fs::path file = six / c.file;
    const std::vector<uint8_t> kept = FrameSizeTreeOf(six)[file.string()];
    ASSERT_GT(kept.size(), static_cast<size_t>(lay.quadHeight) + 4);
    std::vector<uint8_t> taller = kept;
    int32_t height = 0;
    memcpy(&height, taller.data() + lay.quadHeight, 4);
    ASSERT_EQ(height, quad.height);
    height += 16;
    memcpy(taller.data() + lay.quadHeight, &height, 4);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(taller.data()), static_cast<std::streamsize>(taller.size()));
    fs::create_directories(work);
    const auto before = FrameSizeTreeOf(root);
    std::string text;
    EXPECT_EQ(RunHostIn(work.string(), "birdseye --six --data " + six.string() + " --out " + out, &text), 1) << text;
    EXPECT_NE(text.find(c.frame + " is a " + W + " x " + H + " frame; the camera file " + file.string() +
                        " describes a " + W + " x " + std::to_string(height) + " quad frame\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("written"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(FrameSizeTreeOf(root) == before) << "a file written or changed";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
    fs::remove_all(work);
  }
  // The samples' own frames are drawn: the birdseye, six-camera and bowl
  // suites.
  fs::remove_all(root);
}

// play hands its frames to the decoder and builds the bird's-eye files from
// the folder's quad.bmp: frames or a picture of another size than the
// camera file's are refused before the files are built.
TEST(AvmhostFrameSize, PlayRefusesFramesOfAnotherSize) {
  const fs::path root = fs::temp_directory_path() / ("avmhost_play_size_" + std::to_string(getpid()));
  const fs::path play = root / "play", work = root / "work";
  ASSERT_TRUE(WriteSamplePlay(play.string()));
  HostImage quad;
  ASSERT_TRUE(HostImage_ReadBmp((play / "quad.bmp").string(), &quad));
  const struct Case {
    int w, h;
    bool clip;  // the play frames in that size, else quad.bmp
  } cases[] = {{64, 32, true}, {quad.width / 2, quad.height / 2, true}, {64, 32, false}, {quad.width + 4, quad.height, false}};
  const fs::path keep = root / "keep";
  fs::create_directories(keep);
  for (const char* f : {"play_frames.txt", "play_frames.nv12", "quad.bmp"}) fs::copy_file(play / f, keep / f);
  for (const Case& c : cases) {
    const std::string tag = std::to_string(c.w) + " x " + std::to_string(c.h);
    SCOPED_TRACE(std::string(c.clip ? "play frames " : "quad.bmp ") + tag);
    fs::create_directories(work);
    if (c.clip) {
      std::ofstream(play / "play_frames.txt") << c.w << " " << c.h << " 2\n";
      std::ofstream(play / "play_frames.nv12", std::ios::binary)
          << std::string(static_cast<size_t>(c.w) * c.h * 3 / 2 * 2, '\x80');
    } else {
      ASSERT_TRUE(WriteGreyFrame(play / "quad.bmp", c.w, c.h));
    }
    const auto before = FrameSizeTreeOf(root);
    std::string text;
    EXPECT_EQ(RunHostIn(work.string(), "play --data " + play.string() + " --frames 2 --out " + (work / "o").string(),
                        &text),
              1)
        << text;
    EXPECT_NE(text.find((play / (c.clip ? "play_frames.nv12" : "quad.bmp")).string() + " is a " + tag +
                        " frame; the camera file " + (play / "lut_config.krv").string() + " describes a " +
                        std::to_string(quad.width) + " x " + std::to_string(quad.height) + " quad frame\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(FrameSizeTreeOf(root) == before) << "a file written or changed";
    for (const char* f : {"play_frames.txt", "play_frames.nv12", "quad.bmp"})
      fs::copy_file(keep / f, play / f, fs::copy_options::overwrite_existing);
    fs::remove_all(work);
  }
  fs::remove_all(root);
}

// Runs avmhost with args (no shell: the run is this process's own child)
// in cwd, both streams into *text, and gives in *readBytes what it read
// through read calls in all (the kernel's count, taken once it has ended and
// before it is reaped). Bounded by the run limit. Its exit status, or -1.
int RunHostCountingReads(const std::string& cwd, const std::vector<std::string>& args, std::string* text,
                         uint64_t* readBytes) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> words = {AVMHOST_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHostRunLimitSeconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (pid < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) break;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (pid < 0) return -1;
  siginfo_t info = {};
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0 && errno != EINTR) break;
    if (info.si_pid == pid || std::chrono::steady_clock::now() > deadline) break;
    usleep(10000);
  }
  if (info.si_pid != pid) kill(pid, SIGKILL);
  *readBytes = UINT64_MAX;
  if (FILE* io = fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r")) {
    unsigned long long rchar = 0;
    if (fscanf(io, "rchar: %llu", &rchar) == 1) *readBytes = rchar;
    fclose(io);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return info.si_pid == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The words of a command line whose words hold no space.
std::vector<std::string> FrameHeaderWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A BMP header of w x h pixels at 24 bits, the pixels a hole of the file:
// 4 KiB on disk whatever the size it states.
bool WriteSparseFrame(const fs::path& path, int32_t w, int32_t h) {
  const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) & ~3u, pixels = row * static_cast<uint32_t>(h);
  uint8_t head[54] = {'B', 'M'};
  const auto put = [&head](int at, uint32_t v) { memcpy(head + at, &v, 4); };
  put(2, 54 + pixels);
  put(10, 54);
  put(14, 40);
  put(18, static_cast<uint32_t>(w));
  put(22, static_cast<uint32_t>(h));
  head[26] = 1;
  head[28] = 24;
  put(34, pixels);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                  ftruncate(fd, static_cast<off_t>(54 + static_cast<uint64_t>(pixels))) == 0;
  return close(fd) == 0 && ok;
}

// A frame is refused from its header, before any of its pixels is read:
// another user's sparse 4 KiB file whose header says 16384 x 16384 is
// refused with the line the command gives for a frame of the wrong size,
// its 768 MiB of pixels never read (read first, they and the picture made
// of them would take 1.5 GiB and seconds).
TEST(AvmhostFrameSize, AFrameIsRefusedFromItsHeaderBeforeAnyPixelIsRead) {
  const fs::path root = fs::temp_directory_path() / ("avmhost_frame_header_" + std::to_string(getpid()));
  const fs::path rig = root / "rig", six = root / "six", play = root / "play", site = root / "site",
                 work = root / "work";
  ASSERT_TRUE(WriteSampleRig(rig.string()));
  ASSERT_TRUE(WriteSixSample(six.string()));
  ASSERT_TRUE(WriteSamplePlay(play.string()));
  ASSERT_TRUE(WriteSampleRig(site.string()));
  fs::create_directories(work);
  fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
  HostImage quad;
  ASSERT_TRUE(HostImage_ReadBmp((rig / "quad.bmp").string(), &quad));
  const std::string big = (work / "big.bmp").string(), out = (work / "out").string();
  const std::string huge = "16384 x 16384 frame; the camera file ", needed =
      " describes a " + std::to_string(quad.width) + " x " + std::to_string(quad.height) + " quad frame\n";
  // Far below the frames' pixels; far above what a refusal's run reads (the
  // camera file, the headers, the library and its data files).
  constexpr uint64_t kReadBound = 64u << 20;
  const struct Case {
    const char* name;
    std::vector<std::pair<fs::path, std::pair<int32_t, int32_t>>> frames;  // made sparse, of that size
    std::string args, line;
  } cases[] = {
      {"views", {{big, {16384, 16384}}}, "views --data " + rig.string() + " --frame " + big + " --out " + out,
       big + " is a " + huge + (rig / "lut_config.krv").string() + needed},
      {"birdseye", {{big, {16384, 16384}}}, "birdseye --data " + rig.string() + " --frame " + big + " --out " + out,
       big + " is a " + huge + (rig / "lut_config.krv").string() + needed},
      {"bowl", {{big, {16384, 16384}}}, "bowl --data " + rig.string() + " --frame " + big + " --out " + out,
       big + " is a " + huge + (rig / "lut_config.krv").string() + needed},
      {"birdseye --six",
       {{six / "frame1.bmp", {16384, 16384}}, {six / "frame2.bmp", {16384, 8192}}},
       "birdseye --six --data " + six.string() + " --out " + out,
       (six / "frame1.bmp").string() + " is a " + huge + (six / "lut_config_a.krv").string() + needed},
      {"play, its quad.bmp", {{play / "quad.bmp", {16384, 16384}}},
       "play --data " + play.string() + " --frames 2 --out " + out,
       (play / "quad.bmp").string() + " is a " + huge + (play / "lut_config.krv").string() + needed},
      // calibrate takes the camera pictures' size from its frame: it knows
      // only that a quad frame's sides divide by 4.
      {"calibrate", {{big, {16382, 16384}}},
       "calibrate --data " + site.string() + " --frame " + big + " --out " + out,
       big + " is not a quad frame: a 16382 x 16384 frame, its sides not divisible by 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> kept;
    for (const auto& f : c.frames) {
      if (fs::exists(f.first)) {
        kept.push_back(f.first.string() + ".keep");
        fs::rename(f.first, kept.back());
      }
      ASSERT_TRUE(WriteSparseFrame(f.first, f.second.first, f.second.second));
    }
    std::string text;
    uint64_t readBytes = 0;
    EXPECT_EQ(RunHostCountingReads(work.string(), FrameHeaderWords(c.args), &text, &readBytes), 1) << text;
    EXPECT_NE(text.find("avmhost: " + c.line), std::string::npos) << text;
    EXPECT_LT(readBytes, kReadBound) << text;
    EXPECT_FALSE(fs::exists(out));
    for (const auto& f : c.frames) fs::remove(f.first);
    for (const fs::path& k : kept) fs::rename(k, k.parent_path() / k.stem());
  }
  // play's frames: the size play_frames.txt gives them is held against the
  // camera file before any frame is read (a sparse clip of one 16384 x 16384
  // frame, 384 MiB).
  {
    SCOPED_TRACE("play, its frames");
    fs::copy_file(play / "play_frames.txt", work / "info.keep");
    std::ofstream(play / "play_frames.txt") << "16384 16384 1\n";
    const fs::path clip = play / "play_frames.nv12";
    fs::rename(clip, work / "clip.keep");
    const int fd = open(clip.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 16384LL * 16384 * 3 / 2), 0);
    close(fd);
    std::string text;
    uint64_t readBytes = 0;
    const std::vector<std::string> args = {"play", "--data", play.string(), "--frames", "1", "--out", out};
    EXPECT_EQ(RunHostCountingReads(work.string(), args, &text, &readBytes), 1) << text;
    EXPECT_NE(text.find("avmhost: " + clip.string() + " is a " + huge + (play / "lut_config.krv").string() + needed),
              std::string::npos)
        << text;
    EXPECT_LT(readBytes, kReadBound) << text;
    EXPECT_FALSE(fs::exists(out));
  }
  fs::remove_all(root);
}

}  // namespace
