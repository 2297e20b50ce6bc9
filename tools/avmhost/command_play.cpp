// avmhost play: drives the live pipeline through the KRV_TVDecoder_*
// exports as the display application does — Init, callbacks, quad frames
// in, frames out, the colour-correction record fetched and applied to the
// stitched bird's-eye picture, a capture and a recording.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "avm_library.h"
#include "commands.h"
#include "birdseye_planes.h"
#include "host_files.h"
#include "host_reads.h"
#include "host_image.h"
#include "host_placing.h"
#include "play_outputs.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bird's-eye exports and the decoder's.
struct Exports : BirdseyeExports {
  decltype(&KRV_TVDecoder_Init) decInit;
  decltype(&KRV_TVDecoder_Release) decRelease;
  decltype(&KRV_TVDecoder_InputVideoDataEx) input;
  decltype(&KRV_TVDecoder_RequestVideo) requestVideo;
  decltype(&KRV_TVDecoder_GetColorCorrectValue) getColour;
  decltype(&KRV_TVDecoder_StartRecordEx) startRecord;
  decltype(&KRV_TVDecoder_StopRecordEx) stopRecord;
  decltype(&KRV_TVDecoder_SetEXParam) setParam;
  decltype(&KRV_TVDecoder_GetEXResult) getResultEx;
};

bool Resolve(AvmLibrary& lib, Exports* e) {
  const bool birdseye = ResolveBirdseyeExports(lib, e);
  e->decInit = AVM_ENTRY(lib, KRV_TVDecoder_Init);
  e->decRelease = AVM_ENTRY(lib, KRV_TVDecoder_Release);
  e->input = AVM_ENTRY(lib, KRV_TVDecoder_InputVideoDataEx);
  e->requestVideo = AVM_ENTRY(lib, KRV_TVDecoder_RequestVideo);
  e->getColour = AVM_ENTRY(lib, KRV_TVDecoder_GetColorCorrectValue);
  e->startRecord = AVM_ENTRY(lib, KRV_TVDecoder_StartRecordEx);
  e->stopRecord = AVM_ENTRY(lib, KRV_TVDecoder_StopRecordEx);
  e->setParam = AVM_ENTRY(lib, KRV_TVDecoder_SetEXParam);
  e->getResultEx = AVM_ENTRY(lib, KRV_TVDecoder_GetEXResult);
  return birdseye && e->decInit && e->decRelease && e->input && e->requestVideo && e->getColour &&
         e->startRecord && e->stopRecord && e->setParam && e->getResultEx;
}

// What the output callback sees (it runs on the library's main thread
// while the input call blocks, so plain counters suffice).
struct Output {
  int64_t frames = 0;
  int32_t width = 0, height = 0;
};

int OnFrame(int32_t, int32_t, uint64_t, int32_t w, int32_t h, uint64_t user) {
  Output* o = reinterpret_cast<Output*>(static_cast<uintptr_t>(user));
  ++o->frames;
  o->width = w;
  o->height = h;
  return 1;
}

// One quadrant of an NV12 quad frame as an NV12 camera image.
std::vector<uint8_t> Quadrant(const uint8_t* quad, int32_t W, int32_t H, int k) {
  const int32_t cw = W / 2, ch = H / 2, ox = (k % 2) * cw, oy = (k / 2) * ch;
  std::vector<uint8_t> img(static_cast<size_t>(cw) * ch * 3 / 2);
  for (int32_t y = 0; y < ch; ++y) memcpy(&img[static_cast<size_t>(y) * cw], quad + static_cast<size_t>(oy + y) * W + ox, cw);
  const uint8_t* uv = quad + static_cast<size_t>(W) * H;
  for (int32_t y = 0; y < ch / 2; ++y)
    memcpy(&img[static_cast<size_t>(cw) * ch + static_cast<size_t>(y) * cw], uv + static_cast<size_t>(oy / 2 + y) * W + ox, cw);
  return img;
}

// Stitches a quad frame with the first 24 gains of the colour record (the
// end gains of the four cameras).
bool Stitch(const Exports& x, MergerCPUOB* merger, uint32_t w, uint32_t h, const uint8_t* quad, int32_t W,
            int32_t H, const float* gains, const std::string& path, std::string* why) {
  std::vector<uint8_t> cams[4];
  for (int k = 0; k < 4; ++k) cams[k] = Quadrant(quad, W, H, k);
  std::vector<uint8_t> luma(static_cast<size_t>(w) * h, 16), chroma(static_cast<size_t>(w) * ((h + 1) / 2), 128);
  uint8_t* planes[2] = {luma.data(), chroma.data()};
  uint32_t pitches[2] = {w, w};
  x.execMerger(merger, cams[0].data(), cams[1].data(), cams[2].data(), cams[3].data(), planes, pitches, gains, 0);
  return HostImage_WriteBmp(path, NV12ToRgb(luma.data(), chroma.data(), static_cast<int32_t>(w), static_cast<int32_t>(h)),
                            why);
}

// The files of the data folder the library reads on its own during the run,
// beside those the run reads and builds: the six-camera mix areas the
// decoder's start loads, and with a recording the overlay's icons. Each is
// judged as the run's own before any work: only a missing one is left to
// the library, which goes on without it.
bool CheckLibraryReads(const std::string& dir, bool recording) {
  std::vector<std::string> names = {"lut_mixareainfo_sixex.krv"};
  if (recording) {
    for (int i = 0; i <= 18; ++i) names.push_back("res/icon_720p_" + std::to_string(i) + ".bmp");
    for (const char* camera : {"front", "back", "left", "right"})
      names.push_back(std::string("res/icon_720p_") + camera + ".bmp");
  }
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    int fd = -1;
    std::string line;
    const HostRead opened = HostRead_Open(path, &fd, &line);
    if (opened == HostRead::kOpened) close(fd);
    if (opened != HostRead::kFailed) continue;
    // A refusal's line names the file; the system's reason is said after it.
    const std::string own = "cannot read " + path + ": ";
    fprintf(stderr, "avmhost: %s%s\n", line.compare(0, own.size(), own) == 0 ? "" : own.c_str(), line.c_str());
    return false;
  }
  return true;
}

}  // namespace

// The pictures written into --out.
const std::vector<std::string> kPlayPictures = {"birdseye_first_before.bmp", "birdseye_first_after.bmp",
                                                "birdseye_last_before.bmp", "birdseye_last_after.bmp"};

int RunPlay(AvmLibrary& lib, const std::vector<std::string>& args) {
  const std::string dir = OptionValue(args, "--data", ".");
  const std::string framesWord = OptionValue(args, "--frames", "48");
  char* end = nullptr;
  errno = 0;
  const long framesAsked = strtol(framesWord.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || framesAsked < 1 || framesAsked > 1000000) {
    fprintf(stderr, "avmhost: play --frames takes a number of frames, 1 to 1000000, not '%s'\n",
            framesWord.c_str());
    return kUsageError;
  }
  const int frames = static_cast<int>(framesAsked);
  const std::string record = OptionValue(args, "--record");
  const std::string captureDir = OptionValue(args, "--capture");
  const std::string outDir = OptionValue(args, "--out", dir);
  const std::string infoPath = dir + "/play_frames.txt", clipPath = dir + "/play_frames.nv12";
  const std::string capturePath = captureDir.empty() ? "" : captureDir + "/capture.bmp";
  // The bird's-eye files are built into the data folder; neither the
  // recording nor the capture may take the place of one of the run's files.
  std::vector<HostRunFile> own = {
      {infoPath, "play frames description"}, {clipPath, "play frames"}, {dir + "/quad.bmp", "quad frame"}};
  for (const std::string& name : HostData_BirdseyeFiles()) own.push_back({dir + "/" + name, "data file"});
  std::vector<std::string> outputs;
  if (!record.empty()) outputs.push_back(record);
  if (!capturePath.empty()) outputs.push_back(capturePath);
  if (!HostData_CheckFolderName(dir) || !HostData_CheckBaseFile(dir) || !CheckLibraryReads(dir, !record.empty()) ||
      !HostOutput_CheckApart(outputs, own) || !HostOutput_CheckDataFolder(dir) ||
      !HostOutput_CheckFolder(outDir) || (!captureDir.empty() && !HostOutput_CheckFolder(captureDir)) ||
      (!record.empty() && !HostOutput_CheckFile(record)) ||
      !HostOutput_CheckNames(dir, HostData_BirdseyeFiles()))
    return 1;
  // The pictures and the capture are judged now, each as an output file,
  // where their folder is there already (one made later holds none yet):
  // a name that cannot take the file is found before the playback.
  for (const auto& folder : {std::make_pair(outDir, kPlayPictures),
                             std::make_pair(captureDir, std::vector<std::string>{"capture.bmp"})}) {
    struct stat st;
    if (folder.first.empty() || stat(folder.first.c_str(), &st) != 0) continue;
    for (const std::string& name : folder.second)
      if (!HostOutput_CheckFile(folder.first + "/" + name)) return 1;
  }
  // A recording goes back to finish its header: a pipe cannot take it.
  struct stat recordSt;
  if (!record.empty() && stat(record.c_str(), &recordSt) == 0 &&
      (S_ISFIFO(recordSt.st_mode) || S_ISSOCK(recordSt.st_mode))) {
    fprintf(stderr, "avmhost: cannot write %s: %s (a recording needs a file it can go back in)\n", record.c_str(),
            strerror(ESPIPE));
    return 1;
  }
  // A recording or capture sent to standard output's (or standard error's)
  // own file holds nothing else: that stream's lines go to the other one,
  // and the output goes through the stream's own descriptor. The lines need
  // one stream: both outputs cannot take one each, nor share one.
  const int recordStream = record.empty() ? 0 : HostFile_StdStream(record);
  const int captureStream = capturePath.empty() ? 0 : HostFile_StdStream(capturePath);
  if (recordStream != 0 && captureStream != 0) {
    fprintf(stderr,
            "avmhost: cannot write %s: the recording %s goes through standard output's or standard error's file "
            "too; only one output may\n",
            capturePath.c_str(), record.c_str());
    return 1;
  }
  HostStreamAside aside(recordStream != 0 ? recordStream : captureStream);
  const std::string recordPath = recordStream != 0 ? aside.path() : record;
  const std::string captureTarget = captureStream != 0 ? aside.path() : capturePath;
  PlayOutputBefore recordBefore = recordStream != 0 ? PlayOutput_StatStream(aside.fd()) : PlayOutput_StatBefore(record);
  // The library refuses a capture path longer than its capture buffer
  // takes: told now, not after the run.
  constexpr size_t kCapturePathMax = 255;
  if (!captureDir.empty() && captureDir.size() + strlen("/capture.bmp") > kCapturePathMax) {
    fprintf(stderr, "avmhost: cannot write %s/capture.bmp: the library takes capture paths of up to %zu bytes\n",
            captureDir.c_str(), kCapturePathMax);
    return 1;
  }
  Exports x{};
  if (!Resolve(lib, &x)) {
    fprintf(stderr, "avmhost: %s\n", lib.error().c_str());
    return 1;
  }
  int32_t W = 0, H = 0, count = 0;
  std::string refused;
  FILE* info = host_placing::ReadOpen_File(infoPath.c_str(), "r", &refused);
  if (info == nullptr) {
    // A name that is no regular file is said so, with no hint to write it.
    if (refused.empty() && errno == ENOENT)
      fprintf(stderr, "avmhost: cannot read %s: %s (write the play frames with: avmsample play DIR)\n",
              infoPath.c_str(), strerror(errno));
    else
      fprintf(stderr, "avmhost: cannot read %s: %s\n", infoPath.c_str(),
              refused.empty() ? strerror(errno) : refused.c_str());
    return 1;
  }
  errno = 0;
  const bool described = fscanf(info, "%d %d %d", &W, &H, &count) == 3;
  // A read that failed is said as such, not as text that describes nothing.
  const int infoErr = ferror(info) != 0 ? (errno != 0 ? errno : EIO) : 0;
  fclose(info);
  if (infoErr != 0) {
    fprintf(stderr, "avmhost: cannot read %s: %s\n", infoPath.c_str(), strerror(infoErr));
    return 1;
  }
  if (!described || W <= 0 || H <= 0 || W % 4 != 0 || H % 4 != 0 || count <= 0 || count > 100000 || W > 32768 ||
      H > 32768) {
    fprintf(stderr,
            "avmhost: %s does not describe play frames: it holds no frame width and height divisible by 4 "
            "and a frame count\n",
            infoPath.c_str());
    return 1;
  }
  const size_t frameBytes = static_cast<size_t>(W) * H * 3 / 2;
  const uint64_t need = static_cast<uint64_t>(frameBytes) * static_cast<uint64_t>(count);
  int clipFd = -1;
  {
    std::string line;
    const HostRead opened = HostRead_Open(clipPath, &clipFd, &line);
    if (opened != HostRead::kOpened) {
      // A refusal's line names the file; the system's reason is said after it.
      const std::string own = "cannot read " + clipPath + ": ";
      if (opened == HostRead::kMissing) line = own + strerror(ENOENT);
      fprintf(stderr, "avmhost: %s%s\n", line.compare(0, own.size(), own) == 0 ? "" : own.c_str(), line.c_str());
      return 1;
    }
  }
  // The file's size judged against what play_frames.txt describes before
  // anything is held for it: the frames are read only where they are there.
  struct stat clipSt;
  if (fstat(clipFd, &clipSt) != 0) {
    fprintf(stderr, "avmhost: cannot read %s: %s\n", clipPath.c_str(), strerror(errno));
    close(clipFd);
    return 1;
  }
  const uint64_t held = static_cast<uint64_t>(clipSt.st_size);
  if (held < need) {
    fprintf(stderr, "avmhost: cannot read %s: cut short: %llu bytes, %d frames of %d x %d need %llu\n",
            clipPath.c_str(), static_cast<unsigned long long>(held), count, W, H,
            static_cast<unsigned long long>(need));
    close(clipFd);
    return 1;
  }
  // The frames handed in and the picture the bird's-eye files are built
  // from must be the quad frame the camera file describes (the build writes
  // the picture's size into it): judged, the picture's from its header,
  // before any pixel of either is read.
  const std::string config = dir + "/lut_config.krv", byteLut = dir + "/lut_birdseye.krv";
  HostBmpFile stillFile;
  std::string why;
  const bool stillOpened = stillFile.Open(dir + "/quad.bmp", &why);
  if (!stillOpened)
    fprintf(stderr, "avmhost: cannot read the quad frame %s/quad.bmp: %s\n", dir.c_str(), why.c_str());
  if (!stillOpened || !CameraFile_CheckFrame(config, dir + "/play_frames.nv12", W, H) ||
      !CameraFile_CheckFrame(config, dir + "/quad.bmp", stillFile.width(), stillFile.height())) {
    close(clipFd);
    return 1;
  }
  std::vector<uint8_t> clip(static_cast<size_t>(need));
  FILE* f = fdopen(clipFd, "rb");
  if (f == nullptr) {
    fprintf(stderr, "avmhost: cannot read %s: %s\n", clipPath.c_str(), strerror(errno));
    close(clipFd);
    return 1;
  }
  errno = 0;
  const size_t got = fread(clip.data(), 1, clip.size(), f);
  const int readErr = ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
  fclose(f);
  if (got != clip.size()) {
    const std::string why = readErr != 0 ? strerror(readErr)
                                         : "cut short: " + std::to_string(got) + " bytes, " + std::to_string(count) +
                                               " frames of " + std::to_string(W) + " x " + std::to_string(H) +
                                               " need " + std::to_string(clip.size());
    fprintf(stderr, "avmhost: cannot read %s: %s\n", clipPath.c_str(), why.c_str());
    return 1;
  }
  HostImage still;
  if (!stillFile.Read(&still, 1, &why)) {
    fprintf(stderr, "avmhost: cannot read the quad frame %s/quad.bmp: %s\n", dir.c_str(), why.c_str());
    return 1;
  }
  for (const std::string& folder : {outDir, captureDir})
    if (!folder.empty() && !HostOutput_MakeFolder(folder, &why)) {
      fprintf(stderr, "avmhost: cannot write %s: %s\n", folder.c_str(), why.c_str());
      return 1;
    }

  // The bird's-eye files of the rig, then the stitching object.
  x.setDir(dir.c_str(), 0, 152, 0);
  x.init();
  LUTOB* lut = x.loadLut((dir + "/quad.bmp").c_str(), config.c_str(), nullptr);
  errno = 0;
  const int built = lut != nullptr ? x.getResult(lut, byteLut.c_str(), config.c_str(), 0xBF) : -1;
  const int buildErr = errno;
  if (lut != nullptr) x.unInitLut(lut);
  uint32_t bw = 0, bh = 0;
  MergerCPUOB* merger =
      built == 0 ? x.initMerger(config.c_str(), byteLut.c_str(), 0, W / 2, H / 2, 0, &bw, &bh) : nullptr;
  if (merger == nullptr) {
    const std::string reason = lut == nullptr      ? "the camera file or quad.bmp was not taken"
                               : built != 0       ? (buildErr != 0 ? strerror(buildErr)
                                                                   : "the library's log names the file")
                                                  : "the files written were not taken";
    fprintf(stderr, "avmhost: the bird's-eye files of %s could not be built: %s\n", dir.c_str(), reason.c_str());
    x.release();
    return 1;
  }

  x.decInit(1, W, H);
  Output out;
  x.requestVideo(OnFrame, reinterpret_cast<uintptr_t>(&out));
  x.setParam(21, 2);  // overlay: date, time and speed
  x.setParam(12, 8);  // km/h
  // The decoder reads and draws into the frames it is handed until two
  // later input calls have returned 0: a buffer is refilled only then.
  std::vector<uint8_t> buffers[4];
  for (auto& b : buffers) b.resize(frameBytes);
  int zeroSince[4] = {2, 2, 2, 2};
  int next = 0;
  float firstGains[132];
  int64_t timeouts = 0;
  double sumMs = 0.0, worstMs = 0.0;
  // The recording holds the middle half of the run's frames, every one of
  // them: half the frames (rounded up, so a one-frame run records its
  // frame), from frame N/4 on.
  const int recordStart = frames / 4, recordStop = recordStart + (frames + 1) / 2;
  int recordResult = 0, recordStartErr = 0, recordErr = 0;
  if (!record.empty()) x.setParam(2, 25);  // every frame, at the cameras' rate
  // The recording thread encodes a frame only when it is free as the frame
  // comes, and finishes the last one after its input call: before each
  // frame of the recorded half, and before the stop, the decoder is let
  // finish the frames it holds. It is done with a frame once two later
  // input calls have returned 0; calls without a frame serve, bounded.
  auto settle = [&] {
    int zeros = 0;
    for (int tries = 0; zeros < 2 && tries < 100; ++tries)
      if (x.input(1, 0, 0) == 0) {
        ++zeros;
        for (int& z : zeroSince) ++z;
      }
  };
  // The recording's file and the capture must be new whole files after the
  // run: what was there before is told apart.
  PlayOutputBefore captureBefore = captureStream != 0 ? PlayOutput_StatStream(aside.fd()) : PlayOutput_StatBefore(capturePath);
  bool recordStopped = false;
  auto stopRecording = [&] {
    settle();
    recordStopped = true;
    errno = 0;
    x.stopRecord(0);
    recordErr = errno;
  };
  // The capture is asked for on a thread of its own that waits for it, as a
  // display application does: the waiting call's errno is the capture's
  // fate, which alone can tell a device or pipe that failed. Frames keep
  // coming meanwhile; after the run's frames, the last one is handed in
  // again (not counted) until a frame has taken the request.
  enum CaptureState { kNoCapture, kCaptureWaiting, kCaptureDone };
  std::atomic<int> captureState{kNoCapture};
  int captureErr = 0;
  std::thread captureThread;
  constexpr int kCaptureExtraFrames = 50;
  int64_t outFrames = -1;
  for (int i = 0; i < frames || (captureState.load() == kCaptureWaiting && i < frames + kCaptureExtraFrames); ++i) {
    if (i == frames) outFrames = out.frames;
    if (!record.empty() && i >= recordStart && i < recordStop && (i == recordStart || recordResult == 0)) settle();
    // Ping-pong through the clip: the car drives forward and back.
    const int period = count > 1 ? 2 * (count - 1) : 1;
    const int f = i < frames ? i : frames - 1;
    const int k = f % period < count ? f % period : period - f % period;
    int b = -1;
    for (int tries = 0; b < 0 && tries < 50; ++tries) {
      for (int n = 0; n < 4 && b < 0; ++n)
        if (zeroSince[(next + n) % 4] >= 2) b = (next + n) % 4;
      // Every buffer still in use after time-outs: a call without a frame.
      if (b < 0 && x.input(1, 0, 0) == 0)
        for (int& z : zeroSince) ++z;
    }
    if (b < 0) {
      fprintf(stderr, "avmhost: the decoder holds every frame buffer\n");
      break;
    }
    next = (b + 1) % 4;
    std::vector<uint8_t>& buf = buffers[b];
    memcpy(buf.data(), clip.data() + frameBytes * static_cast<size_t>(k), frameBytes);
    if (i == recordStart && !record.empty()) {
      // Through the stream: it begins where the descriptor stands now.
      if (recordStream != 0) recordBefore = PlayOutput_StatStream(aside.fd());
      errno = 0;
      recordResult = x.startRecord(recordPath.c_str(), 0);
      recordStartErr = errno;
    }
    if (i == recordStop && !record.empty() && recordResult == 0 && !recordStopped) stopRecording();
    const uint64_t addr = reinterpret_cast<uintptr_t>(buf.data());
    const auto t0 = Clock::now();
    const int taken = x.input(addr, addr, static_cast<uint64_t>(i + 1));
    if (taken != 0 && i < frames) ++timeouts;
    for (int n = 0; n < 4; ++n)
      if (n != b && taken == 0) ++zeroSince[n];
    zeroSince[b] = 0;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i < frames) {
      sumMs += ms;
      if (ms > worstMs) worstMs = ms;
    }
    if (i == 0) x.getColour(firstGains);
    if (i == 0 && !captureDir.empty()) {
      // Asked for while the next frame is on its way. Type 1: a request no
      // frame takes is only cancelled, never blacks out an earlier file.
      if (captureStream != 0) captureBefore = PlayOutput_StatStream(aside.fd());
      captureState = kCaptureWaiting;
      captureThread = std::thread([&] {
        errno = 0;
        x.setDir(captureTarget.c_str(), 1, 1, 1);
        captureErr = errno;
        captureState = kCaptureDone;
      });
    }
    // Frames come at the cameras' rate, 25 a second.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40));
  }
  if (captureThread.joinable()) {
    // A request no frame took is cancelled (an empty path replaces it).
    if (captureState.load() == kCaptureWaiting) x.setDir("", 0, 1, 0);
    captureThread.join();
  }
  if (outFrames < 0) outFrames = out.frames;
  if (!record.empty() && recordResult == 0 && !recordStopped) stopRecording();
  float gains[132];
  x.getColour(gains);
  const int recording = x.getResultEx(4);
  x.decRelease();

  printf("frames in: %d\nframes out: %lld\ndropped frames: %lld\ninput time-outs: %lld\n", frames,
         static_cast<long long>(outFrames), static_cast<long long>(frames - outFrames), static_cast<long long>(timeouts));
  printf("time per frame: mean %.2f ms, worst %.2f ms\n", sumMs / frames, worstMs);
  const char* names[4] = {"front", "back", "left", "right"};
  for (int c = 0; c < 4; ++c)
    printf("colour gains %-5s: R %.3f G %.3f B %.3f | R %.3f G %.3f B %.3f\n", names[c], gains[6 * c], gains[6 * c + 1],
           gains[6 * c + 2], gains[6 * c + 3], gains[6 * c + 4], gains[6 * c + 5]);
  // A recording or capture not written whole is named with the reason;
  // only a whole one is reported as written.
  bool ok = true;
  if (!record.empty()) {
    std::string problem;
    if (recordResult != 0 && recordStartErr != 0)
      problem = strerror(recordStartErr);
    else if (recordResult != 0)
      problem = "the recording did not start (" + std::to_string(recordResult) + ")";
    else if (recordErr != 0)
      problem = strerror(recordErr);
    else
      problem = PlayOutput_WrittenWhole(recordPath, recordBefore, true);
    if (problem.empty()) {
      printf("recording: %s (start %d, recent %d)\n", record.c_str(), recordResult, recording);
    } else {
      fprintf(stderr, "avmhost: cannot write %s: %s\n", record.c_str(), problem.c_str());
      ok = false;
    }
  }
  if (!captureDir.empty()) {
    const std::string problem =
        captureErr != 0 ? strerror(captureErr) : PlayOutput_WrittenWhole(capturePath, captureBefore, false);
    if (problem.empty()) {
      printf("capture: %s\n", capturePath.c_str());
    } else {
      fprintf(stderr, "avmhost: cannot write %s: %s\n", capturePath.c_str(), problem.c_str());
      ok = false;
    }
  }

  // First and last frames stitched before and after correction.
  const std::vector<float> unit(132, 1.0f);
  const int last = (frames - 1) % (count > 1 ? 2 * (count - 1) : 1);
  const uint8_t* lastFrame = clip.data() + frameBytes * static_cast<size_t>(last < count ? last : 2 * (count - 1) - last);
  const struct {
    const char* name;
    const uint8_t* frame;
    const float* gains;
  } pictures[] = {{kPlayPictures[0].c_str(), clip.data(), unit.data()},
                  {kPlayPictures[1].c_str(), clip.data(), firstGains},
                  {kPlayPictures[2].c_str(), lastFrame, unit.data()},
                  {kPlayPictures[3].c_str(), lastFrame, gains}};
  for (const auto& p : pictures) {
    const std::string path = outDir + "/" + p.name;
    if (!Stitch(x, merger, bw, bh, p.frame, W, H, p.gains, path, &why)) {
      fprintf(stderr, "avmhost: cannot write %s: %s\n", path.c_str(), why.c_str());
      ok = false;
      break;
    }
  }
  x.unInitMerger(merger);
  x.release();
  if (!ok) return 1;
  printf("bird's-eye pictures: %s/birdseye_{first,last}_{before,after}.bmp\n", outDir.c_str());
  return 0;
}
