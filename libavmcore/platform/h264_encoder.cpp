/*
 * Implements the T7H264EncFactory_* entry points with libx264, writing each recording through the
 * AVI writer. One process-wide Encoder, guarded by g_mutex, holds the validated sizes, the rate,
 * the x264 handle, the open file and the per-recording counters. g_recording mirrors whether a
 * recording is open, so isRecording can answer without the lock. The calls run in this order: init
 * stores the settings, startRecord opens x264 and the file, each encode call scales if needed and
 * appends one chunk, and stopRecord or uninit tears down through CloseRecording, which reports via
 * errno whether the file was written whole.
 */
#include "platform/h264_encoder.h"

#include <x264.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/log.h"
#include "platform/avi_file_services.h"

namespace {

// ready is set only by a successful init. file and x264 are both set for the length of a
// recording, because startRecord closes x264 again when the file cannot be created. pts counts
// every picture handed in. frames counts only calls that produced output.
struct Encoder {
  bool ready = false;
  int32_t srcW = 0, srcH = 0, encW = 0, encH = 0;
  // Used until init stores the caller's rate, and replaced by setFrameRate.
  double rate = 16.0;
  x264_t* x264 = nullptr;
  AviWriter* file = nullptr;
  int64_t pts = 0;
  int32_t frames = 0;
  // Resized on each scaled frame to encW*encH*3/2 bytes, e.g. 115200 for 320x240.
  std::vector<uint8_t> scaled;  // NV12 at the encode size when scaling
};

// Guards every field of g_enc. Only g_recording is read outside it.
std::mutex g_mutex;
Encoder g_enc;
// Asked on every frame by the decoder's main thread: answered without
// waiting for an encode in progress.
std::atomic<int> g_recording{0};

// False, with errno set, when the recording file could not be written
// whole.
bool CloseRecording(Encoder& e) {
  // Cleared first, so isRecording reports 0 as soon as teardown begins. When only x264 was open
  // (file null), the result is true.
  g_recording = 0;
  if (e.x264 != nullptr) {
    x264_encoder_close(e.x264);
    e.x264 = nullptr;
  }
  if (e.file == nullptr) return true;
  const bool whole = AviWriter_Close(e.file) == 0;
  e.file = nullptr;
  if (whole) return true;
  // The log call may overwrite errno, so the writer's error is saved and put back for the caller.
  const int err = errno;
  AvmLog("encoder: recording file not written whole: %s\n", strerror(err));
  errno = err;
  return false;
}

bool OpenX264(Encoder& e) {
  x264_param_t p;
  if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return false;
  p.i_csp = X264_CSP_NV12;
  p.i_width = e.encW;
  p.i_height = e.encH;
  // The rate is rounded and never below 1, e.g. 29.97 gives 30. The time base is 1/fps, so the pts
  // stepping by 1 is one frame per tick.
  const int fps = std::max(1, static_cast<int>(std::lround(e.rate)));
  p.i_fps_num = static_cast<uint32_t>(fps);
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = static_cast<uint32_t>(fps);
  p.i_threads = 1;
  p.b_repeat_headers = 1;  // every key frame carries its parameter sets
  // Start codes stay in the payloads, which are written unchanged as AVI chunks.
  p.b_annexb = 1;
  // A key frame at least every two seconds of frames, e.g. 32 at 16 fps.
  p.i_keyint_max = fps * 2;
  p.rc.i_rc_method = X264_RC_CRF;
  p.rc.f_rf_constant = 18.0f;
  p.i_log_level = X264_LOG_NONE;
  // If the profile cannot be applied, the encoder is never opened and e.x264 stays null.
  if (x264_param_apply_profile(&p, "high") < 0) return false;
  e.x264 = x264_encoder_open(&p);
  return e.x264 != nullptr;
}

// Nearest-neighbour scale of an NV12 frame.
void ScaleNV12(const uint8_t* luma, const uint8_t* chroma, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw,
               int32_t dh) {
  for (int32_t y = 0; y < dh; ++y) {
    // The source row is y*sh/dh in 64-bit arithmetic, and the column is x*sw/dw. For example,
    // 640x480 to 320x240 maps destination (10, 7) to source (20, 14). Both planes are read with a
    // stride equal to the width.
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * sh / dh);
    for (int32_t x = 0; x < dw; ++x) dst[static_cast<size_t>(y) * dw + x] = luma[static_cast<size_t>(sy) * sw + x * sw / dw];
  }
  uint8_t* uv = dst + static_cast<size_t>(dw) * dh;
  for (int32_t y = 0; y < dh / 2; ++y) {
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * (sh / 2) / (dh / 2));
    for (int32_t x = 0; x < dw / 2; ++x) {
      // U and V are copied as one pair from the same source position, so the interleaved chroma
      // stays matched.
      const int32_t sx = x * (sw / 2) / (dw / 2);
      uv[static_cast<size_t>(y) * dw + 2 * x] = chroma[static_cast<size_t>(sy) * sw + 2 * sx];
      uv[static_cast<size_t>(y) * dw + 2 * x + 1] = chroma[static_cast<size_t>(sy) * sw + 2 * sx + 1];
    }
  }
}

// NV12 halves both dimensions for chroma, so every size must be positive and even.
bool Even(int32_t v) { return v > 0 && v % 2 == 0; }

}  // namespace

int T7H264EncFactory_init(int32_t srcWidth, int32_t srcHeight, int32_t encWidth, int32_t encHeight, int32_t rate,
                          double frameRate) {
  (void)rate;
  std::lock_guard<std::mutex> lock(g_mutex);
  // A NaN rate fails the !(>= 1.0) test and is refused. The integer rate argument is not used.
  if (!Even(srcWidth) || !Even(srcHeight) || !Even(encWidth) || !Even(encHeight) || !(frameRate >= 1.0)) {
    AvmLog("T7H264EncFactory_init: unusable sizes %dx%d -> %dx%d or rate %.2f\n", srcWidth, srcHeight, encWidth,
           encHeight, frameRate);
    return -1;
  }
  // Any running recording is closed before the settings change. Its outcome is not reported here.
  CloseRecording(g_enc);
  g_enc.ready = true;
  g_enc.srcW = srcWidth;
  g_enc.srcH = srcHeight;
  g_enc.encW = encWidth;
  g_enc.encH = encHeight;
  g_enc.rate = frameRate;
  return 0;
}

void T7H264EncFactory_uninit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  CloseRecording(g_enc);
  // Resets everything to defaults, including ready, so startRecord refuses until the next init.
  g_enc = Encoder{};
}

int T7H264EncFactory_startRecord(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_enc.ready || path == nullptr) return -1;
  // A running recording is closed, and its close result is discarded, before the new one opens.
  CloseRecording(g_enc);
  if (!OpenX264(g_enc)) {
    AvmLog("T7H264EncFactory_startRecord: encoder not opened\n");
    return -1;
  }
  // The file is declared at the encode size and the current rate, with fourcc H264.
  g_enc.file = AviWriter_Open(path, g_enc.encW, g_enc.encH, "H264", static_cast<float>(g_enc.rate));
  if (g_enc.file == nullptr) {
    // errno still tells why when this returns.
    const int err = errno;
    AvmLog("T7H264EncFactory_startRecord: cannot create %s: %s\n", path, strerror(err));
    // Releases the x264 encoder opened just above. errno is restored afterwards, because the log
    // and cleanup may change it.
    CloseRecording(g_enc);
    errno = err;
    return -1;
  }
  // Reset only on success. After a failed start, framesEncoded still reports the previous
  // recording.
  g_enc.pts = 0;
  g_enc.frames = 0;
  g_recording = 1;
  return 0;
}

int T7H264EncFactory_stopRecord() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns -1 when no file is open, e.g. a second stop in a row. Otherwise errno comes from the
  // writer's close.
  if (g_enc.file == nullptr) return -1;
  return CloseRecording(g_enc) ? 0 : -1;
}

// An atomic read without g_mutex, so it never waits for an encode in progress.
int T7H264EncFactory_isRecording() { return g_recording.load(); }

int T7H264EncFactory_updateAddrAndEncodeFrame(uint64_t lumaDevice, uint64_t chromaDevice, uint64_t lumaCpu,
                                              uint64_t chromaCpu) {
  (void)lumaDevice;
  (void)chromaDevice;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Only the CPU addresses are read. A zero in either, or no open recording, refuses the frame.
  if (g_enc.file == nullptr || g_enc.x264 == nullptr || lumaCpu == 0 || chromaCpu == 0) return -1;
  const uint8_t* luma = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lumaCpu));
  const uint8_t* chroma = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(chromaCpu));
  // When the sizes differ, both planes are redirected into g_enc.scaled, with chroma starting
  // encW*encH bytes in.
  if (g_enc.srcW != g_enc.encW || g_enc.srcH != g_enc.encH) {
    g_enc.scaled.resize(static_cast<size_t>(g_enc.encW) * g_enc.encH * 3 / 2);
    ScaleNV12(luma, chroma, g_enc.srcW, g_enc.srcH, g_enc.scaled.data(), g_enc.encW, g_enc.encH);
    luma = g_enc.scaled.data();
    chroma = luma + static_cast<size_t>(g_enc.encW) * g_enc.encH;
  }
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_NV12;
  in.img.i_plane = 2;
  in.img.plane[0] = const_cast<uint8_t*>(luma);
  in.img.plane[1] = const_cast<uint8_t*>(chroma);
  // In NV12 the interleaved chroma rows are as wide in bytes as the luma rows, so both strides are
  // encW.
  in.img.i_stride[0] = g_enc.encW;
  in.img.i_stride[1] = g_enc.encW;
  in.i_pts = g_enc.pts++;
  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int bytes = x264_encoder_encode(g_enc.x264, &nals, &count, &in, &out);
  if (bytes < 0) return -1;
  // A call that yields no output yet is not an error, but it does not count as a frame.
  if (bytes == 0) return 0;
  // The payloads of one call lie back to back in x264's buffer.
  if (AviWriter_WriteVideo(g_enc.file, nals[0].p_payload, bytes, nullptr, 0, out.b_keyframe) != 0) return -1;
  ++g_enc.frames;
  return 0;
}

void T7H264EncFactory_setFrameRate(double frameRate) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Values below 1 or NaN are ignored. The new rate takes effect at the next startRecord, not in a
  // running recording.
  if (frameRate >= 1.0) g_enc.rate = frameRate;
}

int32_t T7H264EncFactory_framesEncoded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_enc.frames;
}
