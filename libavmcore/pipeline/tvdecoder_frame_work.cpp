// Per-frame work of the decoder's main thread: output, capture, day/night
// value, colour correction, and the calibration road.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame/global_variables.h"
#include "frame/log.h"
#include "pipeline/tvdecoder.h"
#include "surround/six_colour_stats.h"
#include "toolkit/frame_savers.h"
#include "toolkit/frame_statistics.h"
#include "toolkit/pixel_formats.h"

namespace {

// U Y V Y and Y U Y V keep two bytes per pixel in one plane; the NV layouts are semi-planar, a
// luma plane followed by interleaved chroma.
bool Packed(int32_t layout) { return layout == kLayoutUYVY || layout == kLayoutYUYV; }
bool Supported(int32_t layout) { return Decoder_FormatCode(layout) != 0; }

// Descriptor of a frame of the layout (the form the image routines take).
union FrameDescriptor {
  PackedFrame packed;
  YuvSemiPlanarFrame planar;
};

// A packed frame has a stride of 2 * w bytes; a semi-planar frame's chroma starts right after w *
// h luma bytes, e.g. at byte 921600 for 1280 x 720.
FrameDescriptor Describe(int32_t layout, int32_t w, int32_t h, uint8_t* data) {
  FrameDescriptor d;
  if (Packed(layout))
    d.packed = PackedFrame{w, h, data, 2 * w};
  else
    d.planar = YuvSemiPlanarFrame{w, h, data, data + static_cast<size_t>(w) * h, w};
  return d;
}

// The descriptor of a frame copy laid out for the converters.
FrameDescriptor Describe(int32_t layout, const FrameCopy& c) {
  FrameDescriptor d;
  if (Packed(layout))
    d.packed = c.Packed();
  else
    d.planar = c.SemiPlanar();
  return d;
}

// Returns the writer's result, which the callers compare with 1; a layout without a writer gives
// 0.
int SaveFrame(int32_t layout, const FrameDescriptor& d, const char* path) {
  switch (layout) {
    case kLayoutUYVY: return Bmp_SaveFrameUYVY(&d.packed, path);
    case kLayoutNV12: return Bmp_SaveFrameNV12(&d.planar, path);
    case kLayoutYUYV: return Bmp_SaveFrameYUYV(&d.packed, path);
    case kLayoutNV21:
      AvmLog("SaveImageBmpFile2 %d \n", layout);
      return Bmp_SaveFrameNV21(&d.planar, path);
    default: return 0;
  }
}

// A frame of w x h to write from: a stable copy, since the display
// application may refill its buffer while the picture is converted. Without
// memory for the copy, a frame the converters read within its bytes (even
// sides) is written where it lies; any other is not written, since the
// conversion would read past the caller's frame.
struct CaptureSource {
  FrameCopy copy;
  uint8_t* live = nullptr;
  int32_t w = 0, h = 0;
};

// The copy is tried first; without one, the live frame is used only when Frame_ConvertsInPlace
// allows it, otherwise both pointers stay null and SaveCaptureSource refuses the write.
CaptureSource TakeCaptureSource(int32_t layout, int32_t w, int32_t h, uint8_t* frame) {
  CaptureSource c;
  const int32_t code = Decoder_FormatCode(layout);
  c.w = w;
  c.h = h;
  c.copy = Frame_CopyForConversion(code, w, h, frame);
  if (c.copy.data == nullptr && Frame_ConvertsInPlace(code, w, h)) c.live = frame;
  return c;
}

int SaveCaptureSource(int32_t layout, const CaptureSource& c, const char* path) {
  if (c.copy.data != nullptr) return SaveFrame(layout, Describe(layout, c.copy), path);
  if (c.live != nullptr) return SaveFrame(layout, Describe(layout, c.w, c.h, c.live), path);
  AvmLog("SaveImageBmpFile: no copy of the %d x %d frame, %s not written\n", c.w, c.h, path);
  return 0;
}

// Frame pointers travel in the slot values as 64-bit integers; a zero value becomes a null
// pointer, which the capture and second-frame checks rely on.
uint8_t* Ptr(uint64_t v) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(v)); }

}  // namespace

int32_t Decoder_FormatCode(int32_t layout) {
  switch (layout) {
    case kLayoutUYVY: return kPixelFormatUYVY;
    case kLayoutNV12: return kPixelFormatNV12;
    case kLayoutYUYV: return kPixelFormatYUYV;
    case kLayoutNV21: return kPixelFormatNV21;
    default: return 0;
  }
}

// n is the frame number, and a rate gives the share of frames kept: 20 keeps 4 of every 5 frames
// and 16 keeps 2 of every 3. 12, which Decoder_RecordRate can return, and any other unlisted rate
// keep every second frame. For a negative n the remainder is negative, so -1 is encoded at rate 16
// (-1 % 3 is -1) but not at rate 8.
bool TVDecoderBase::ShouldEncodeFrame(int32_t rate, int32_t n) {
  switch (rate) {
    case 25: return true;
    case 20: return n % 5 != 4;
    case 16: return n % 3 != 2;
    case 8: return n % 3 == 0;
    case 4: return n % 6 == 0;
    case 2: return n % 12 == 0;
    case 1: return n % 25 == 0;
    default: return n % 2 == 0;
  }
}

// A dot before the last slash belongs to a directory: "/a/b.c/pic" gives "/a/b.c/pic_2.bmp", while
// "/x/cap.bmp" gives "/x/cap_2.bmp".
std::string Decoder_SecondCaptureName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_2.bmp";
  return path.substr(0, dot) + "_2.bmp";
}

// Gives luma 77 to the first two pixels of rows 0, 1, h - 2 and h - 1. In semi-planar frames it
// also sets the first two bytes of the first and last chroma rows to 128, the last being row h + h
// / 2 - 1 (1079 for h = 720). Sides below 2 would index outside the frame.
void TVDecoderBase::DrawCornerMarks(uint8_t* f) {
  const int32_t w = width, h = height;
  if (w < 2 || h < 2) return;
  const int32_t rows[4] = {0, 1, h - 2, h - 1};
  if (layout == kLayoutNV12 || layout == kLayoutNV21) {
    for (int32_t r : rows) f[static_cast<size_t>(r) * w] = f[static_cast<size_t>(r) * w + 1] = 77;
    uint8_t* first = f + static_cast<size_t>(w) * h;
    uint8_t* last = f + static_cast<size_t>(h + h / 2 - 1) * w;
    first[0] = first[1] = last[0] = last[1] = 128;
  } else if (layout == kLayoutUYVY || layout == kLayoutYUYV) {
    const uint8_t uyvy[4] = {128, 77, 128, 77}, yuyv[4] = {77, 128, 77, 128};
    for (int32_t r : rows) memcpy(f + static_cast<size_t>(r) * 2 * w, layout == kLayoutUYVY ? uyvy : yuyv, 4);
  }
}

// The frame reference is v[2] when set, else v[0], with v[5] or v[3] as the second reference; both
// are cut to 32 bits. A four-camera callback wins over a six-camera one when both are set. Without
// a callback, or for an unsupported layout, the result is 1, which the main thread reads as the
// frame being done.
int32_t TVDecoderBase::DeliverFrame(int32_t s) {
  const uint64_t* v = slots[s].values;
  const int32_t ref = static_cast<int32_t>(static_cast<uint32_t>(v[2] != 0 ? v[2] : v[0]));
  const int32_t ref2 = static_cast<int32_t>(static_cast<uint32_t>(v[2] != 0 ? v[5] : v[3]));
  if (!Supported(layout)) return 1;
  KRV_TVDecoder_VideoCallback four;
  KRV_TVDecoder_SixVideoCallback six;
  uint64_t user;
  {
    // Called outside the lock: a callback may register another.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    four = videoCallback.load();
    six = sixVideoCallback.load();
    user = callbackUser.load();
  }
  if (four != nullptr) {
    ++framesOut_;
    return four(layout, ref, v[1], width, height, user);
  }
  if (six != nullptr) {
    ++framesOut_;
    return six(layout, ref, v[1], ref2, v[4], width, height, user);
  }
  return 1;
}

// The default colour (space index 0 or unknown) is a mid-grey.
void TVDecoderBase::DrawCaptureMark(uint8_t* frame) {
  if (layout != kLayoutUYVY || frame == nullptr) return;
  uint8_t y = 125, u = 128, v = 128;
  switch (gv().SpaceIndex) {
    case 1: y = 49, u = 109, v = 184; break;
    case 2: y = 80, u = 91, v = 81; break;
    case 3: y = 28, u = 184, v = 119; break;
    default: break;
  }
  const uint8_t quad[4] = {u, y, v, y};
  // 8 pixels (four U Y V Y groups) of rows 0 to 7, within the frame.
  const int32_t groups = width / 2 < 4 ? width / 2 : 4;
  for (int32_t r = 0; r < 8 && r < height; ++r)
    for (int32_t k = 0; k < groups; ++k) memcpy(frame + static_cast<size_t>(r) * 2 * width + 4 * k, quad, 4);
}

int32_t TVDecoderBase::SaveImageBmpFile(int32_t s, const char* path) {
  AvmLog("SaveImageBmpFile1 %d \n", layout);
  if (path == nullptr || path[0] == '\0') {
    AvmLog("SaveImageBmpFile: no path, nothing written\n");
    return 0;
  }
  if (!Supported(layout)) {
    AvmLog("SaveImageBmpFile: layout %d has no picture writer, nothing written\n", layout);
    return 0;
  }
  uint8_t* frame = Ptr(slots[s].values[1]);
  if (frame == nullptr) {
    AvmLog("SaveImageBmpFile: slot %d holds no frame, nothing written\n", s);
    return 0;
  }
  // The second frame (six cameras) is width x height / 2 in the same layout.
  uint8_t* second = Ptr(slots[s].values[4]);
  // Both sources are taken before anything is written, so the two pictures come from the same
  // moment.
  const CaptureSource first = TakeCaptureSource(layout, width, height, frame);
  const CaptureSource next =
      second != nullptr ? TakeCaptureSource(layout, width, height / 2, second) : CaptureSource{};
  // errno tells the first failure's reason when this returns 0.
  int err = 0;
  // Cleared before each write, so that a value left over from earlier is not taken as this write's
  // reason.
  errno = 0;
  int32_t ok = SaveCaptureSource(layout, first, path) == 1 ? 1 : 0;
  if (ok == 0) {
    err = errno != 0 ? errno : EIO;
    AvmLog("SaveImageBmpFile: %s not written\n", path);
  }
  // The second picture is still attempted when the first failed.
  if (second != nullptr) {
    const std::string name = Decoder_SecondCaptureName(path);
    errno = 0;
    if (SaveCaptureSource(layout, next, name.c_str()) != 1) {
      if (err == 0) err = errno != 0 ? errno : EIO;
      AvmLog("SaveImageBmpFile: %s not written\n", name.c_str());
      ok = 0;
    }
  }
  errno = err;
  return ok;
}

// The request is copied under the lock and written outside it, so CaptureFileEx is not blocked
// while the picture is converted. Types of 128 and above write nothing, yet end the request with
// no error. The mark goes into the slot's frame after delivery, so the picture carries it.
void TVDecoderBase::SaveCapture(int32_t s) {
  std::string path;
  int32_t type;
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    if (capturePending_.load(std::memory_order_acquire) == 0) return;
    path = capturePath_;
    type = captureType_;
    seq = captureSeq_;
  }
  int err = 0;
  if (type < 128) {
    DrawCaptureMark(Ptr(slots[s].values[1]));
    if (SaveImageBmpFile(s, path.c_str()) == 0) err = errno != 0 ? errno : EIO;
  }
  // A request made while this one was written is the next frame's.
  ClearCaptureRequest(seq, err);
}

// An end older than the one already recorded does not overwrite the fate. The request stays
// pending when a newer one exists: when request 3 is written while request 4 is made, fate 3 is
// recorded and 4 remains for the next frame.
void TVDecoderBase::ClearCaptureRequest(uint64_t seq, int err) {
  std::lock_guard<std::mutex> lock(captureMutex_);
  if (seq >= captureDoneSeq_) {
    captureDoneSeq_ = seq;
    captureDoneErr_ = err;
  }
  if (captureSeq_ != seq) return;
  capturePath_.clear();
  capturePending_.store(0, std::memory_order_release);
}

int TVDecoderBase::CaptureFate(uint64_t seq) {
  std::lock_guard<std::mutex> lock(captureMutex_);
  // A request replaced or cancelled before a frame took it wrote nothing.
  return captureDoneSeq_ == seq ? captureDoneErr_ : ECANCELED;
}

int32_t TVDecoderBase::FrameBrightness(int32_t s) {
  const int32_t code = Decoder_FormatCode(layout);
  const int32_t night =
      code != 0 ? CalcFrameBrightnessWindow(code, width, height, Ptr(slots[s].values[1]), nullptr, 0) : 0;
  ADAS_UpdateNightMode(&adas, night);
  return night;
}

// A zero second value means a single frame. That path uses the score grid only once GetEXResult 7
// has published it; until then it gets null.
void TVDecoderBase::ColorCorrectStep(int32_t s) {
  const int32_t code = Decoder_FormatCode(layout);
  FrameDescriptor d = Describe(layout, width, height, Ptr(slots[s].values[1]));
  if (slots[s].values[4] == 0) {
    ColorCorrect_UpdateFrame(&colour, code, &d, &mixAreaInfo, scoreGridReady.load(std::memory_order_acquire));
    return;
  }
  // Six cameras: the rear side cameras arrive in a second frame of half the
  // height; no brightness score.
  FrameDescriptor d2 = Describe(layout, width, height / 2, Ptr(slots[s].values[4]));
  MergerColorStatsSix(&colour, code, &d, code, &d2, &mixAreaInfo);
  brightBalance.enabled = sixExRequested.load();
  BrightBalance_Update(&brightBalance, code, &d, code, &d2, &mixAreaSixEx);
}

// The order matters. The encode and analyse flags are decided first, then the frame is delivered,
// then comes capture, the day/night value and the parameter changes, and last the colour step.
// frameDone is 0 while the callback runs; a callback returning 0 leaves it at 0 until
// OnVideoDataOver.
void TVDecoderBase::PerFrameWork(int32_t s) {
  Slot& slot = slots[s];
  const bool deliverable =
      (videoCallback.load() != nullptr || sixVideoCallback.load() != nullptr) && outputPaused.load() == 0;
  bool encode = false;
  if (encoderReady.load() != 0 && platform.isRecording() != 0)
    encode = ShouldEncodeFrame(recordFrameRate.load(), encodeCounter);
  bool analyse = analysis.isActive != nullptr ? analysis.isActive(analysis.user) != 0 : ADAS_IsAnyActive(&adas) != 0;
  // Inside the window only odd frames lose encoding and analysis. Unsigned subtraction keeps the
  // elapsed time right across a clock wrap. Once more than skipWindowMs (1400 by default) has
  // passed, the window closes.
  if (skipWindow.load() != 0 && frameCounter % 2 != 0) {
    if (platform.clockMs() - skipWindowStart.load() <= timing.skipWindowMs) {
      encode = false;
      analyse = false;
    } else {
      skipWindow = 0;
    }
  }
  slot.encode = encode ? 1 : 0;
  slot.analyse = analyse ? 1 : 0;
  if (deliverable) {
    frameDone = 0;
    if (DeliverFrame(s) != 0) frameDone = 1;
  }
  SaveCapture(s);
  FrameBrightness(s);
  // Parameter changes from the application's thread take effect here, between steps.
  if (pendingRegionFromTables.exchange(0) != 0) colour.regionMode = mixAreaInfo.coverageMode;
  if (pendingHoldSpeedOff.exchange(0) != 0) colour.holdSpeed = -1.0f;
  ColorCorrect_SetHold(&colour, ADAS_IsNight(&adas), static_cast<float>(vehicleSpeed.load()));
  const int32_t mode = colorCorrectMode.load();
  // Colour values are refreshed only while frames are being delivered. Colour correction mode 0
  // keeps the last record.
  if (deliverable && mode != 0 && Supported(layout)) {
    ColorCorrectStep(s);
    lumaScore = colour.lumaScore;
    float values[kColorCorrectValueCount], six[12];
    // Modes 1 and 3 give RGB values, since 3 & ~2 is 1; mode 2 gives luma values.
    const int32_t rgb = (mode & ~2) == 1 ? 1 : 0;
    if (rgb != 0)
      ColorCorrect_ApplyValues(&colour, values);
    else
      ColorCorrect_ComputeLuma(&colour, values);
    BrightBalance_Gains(&brightBalance, rgb, six);
    // Both records are copied under one lock, so a reader never sees one frame's colour values
    // with another frame's balance gains.
    std::lock_guard<std::mutex> lock(valuesMutex_);
    memcpy(colorCorrectValues_, values, sizeof values);
    memcpy(sixExColorValues, six, sizeof six);
  }
}

// The frame is fed only for layouts with a descriptor, but the job is polled on every frame. A
// nonzero poll result ends the job, and the outcome is the result minus 1, so 1 becomes 0. The
// callback is returned for the caller to invoke once best3Mutex is released.
TVDecoderBase::CalibrationEnd TVDecoderBase::CalibrationRoad(int32_t s) {
  // best3Mutex is held by the caller.
  CalibrationEnd end{nullptr, 0, 0};
  if (Supported(layout)) {
    FrameDescriptor d = Describe(layout, width, height, Ptr(slots[s].values[1]));
    switch (layout) {
      case kLayoutUYVY: Best3Ctrl_InputFrameLayout0(best3Job, &d.packed); break;
      case kLayoutNV12: Best3Ctrl_InputFrameLayout1(best3Job, &d.planar); break;
      case kLayoutYUYV: Best3Ctrl_InputFrameLayout3(best3Job, &d.packed); break;
      case kLayoutNV21: Best3Ctrl_InputFrameLayout4(best3Job, &d.planar); break;
      default: break;
    }
  }
  const int32_t r = Best3Ctrl_PollAndSave(best3Job);
  if (r != 0) {
    Best3Ctrl_Release(best3Job);
    Best3Ctrl_Destroy(best3Job);
    best3Job = nullptr;
    end = CalibrationEnd{best3Callback, r - 1, best3User};
    best3Callback = nullptr;
  }
  return end;
}

// out must hold kColorCorrectValueCount floats.
void TVDecoderBase::GetColorCorrectValue(float* out) {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  memcpy(out, colorCorrectValues_, sizeof colorCorrectValues_);
}

// out must hold 12 floats. The first call turns the six-camera balance on from the next colour
// step, so that call still returns earlier gains.
void TVDecoderBase::GetSixExColorCorrectValue(float* out) {
  sixExRequested.store(1);
  std::lock_guard<std::mutex> lock(valuesMutex_);
  memcpy(out, sixExColorValues, sizeof sixExColorValues);
}

// Setting one callback does not clear the other, and the user value is shared by both. Passing
// null stops four-camera delivery.
void TVDecoderBase::RequestVideo(KRV_TVDecoder_VideoCallback cb, uint64_t user) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callbackUser = user;
  videoCallback = cb;
}

void TVDecoderBase::RequestSixVideo(KRV_TVDecoder_SixVideoCallback cb, uint64_t user) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callbackUser = user;
  sixVideoCallback = cb;
}
