// Recording: start and stop on the application's thread, the encoder
// thread's step (overlay, address hook, encoder call).
#include <cerrno>

#include "frame/data_directory.h"
#include "frame/log.h"
#include "pipeline/tvdecoder.h"

// Refused with -1 before initialisation or without a path. Under recordMutex_, the OSD and the
// platform encoder are set up only on the first start, after which encoderReady stays 1. Later
// starts therefore only open a new file.
int32_t TVDecoderBase::StartRecordEx(const char* path, int32_t value) {
  if (inited.load() == 0) {
    AvmLog("StartRecordEx zao \n ");
    return -1;
  }
  if (path == nullptr) {
    AvmLog("StartRecordEx: no path, refused\n");
    return -1;
  }
  AvmLog("StartRecordEx  %s %d \n", path, value);
  std::lock_guard<std::mutex> lock(recordMutex_);
  if (encoderReady.load() == 0) {
    // OSD set-up is skipped when it is already initialised or when OSD_Init fails. The recording
    // still starts either way.
    if (osd.initialised == 0 && OSD_Init(&osd, DataDirectory()) == 0) {
      OSD_AllocOverlay(&osd, &dateOverlay);
      OSD_AllocOverlay(&osd, &speedOverlay);
      OSD_DrawDateTime(&osd, &dateOverlay, 0);
      OSD_DrawSpeed(&osd, &speedOverlay, osdMode.load(), vehicleSpeed.load(), distanceKm.load());
    }
    AvmLog("VideoEncThread_Init \n");
    const int32_t rate = recordFrameRate.load();
    // The record frame rate is passed both as the integer and as the double rate.
    const int rc = platform.encoderInit(width, height, encodeWidth, encodeHeight, rate, static_cast<double>(rate));
    AvmLog("VideoEncThread_Init: end \n");
    // encoderReady stays 0 on failure, so the next start tries the set-up again.
    if (rc != 0) return KRV_TVDECODER_RECORD_ENCODER_FAILED;
    encoderReady = 1;
  }
  if (platform.startRecord(path) != 0) return KRV_TVDECODER_RECORD_ENCODER_FAILED;
  return 0;
}

void TVDecoderBase::StopRecordEx(int32_t value) {
  AvmLog("StopRecordEx   %d \n", value);
  std::lock_guard<std::mutex> lock(recordMutex_);
  // The one word of the recording's fate the void export can give: errno 0
  // when its file was written whole (or nothing was recording).
  errno = 0;
  // The platform stop runs only once the encoder was set up. Otherwise rc is 0.
  const int rc = encoderReady.load() != 0 ? platform.stopRecord() : 0;
  // On failure errno keeps what the platform stop left, and on success it is reset to 0.
  errno = rc != 0 ? errno : 0;
}

// Redraws the date and speed overlays from the current osdMode, speed and distance, then blends
// them into the frame at values[1]. This happens only for NV12 and a non-null address. A mode of
// 65535 skips all drawing.
void TVDecoderBase::DrawOverlay(int32_t s) {
  const int32_t mode = osdMode.load();
  if (mode == 65535) return;
  OSD_DrawDateTime(&osd, &dateOverlay, (mode & 4) != 0 ? 1 : 0);
  OSD_DrawSpeed(&osd, &speedOverlay, mode, vehicleSpeed.load(), distanceKm.load());
  uint8_t* frame = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(slots[s].values[1]));
  if (layout == kLayoutNV12 && frame != nullptr)
    OSD_DrawOverlay(frame, width, height, &osd, &dateOverlay, &speedOverlay, mode, 16, 16);
}

void TVDecoderBase::EncodeSlot(int32_t s) {
  const uint64_t* v = slots[s].values;
  // Overlays are drawn into the frame before it reaches the encoder, so the recording carries
  // them.
  if (overlayEnabled != 0) {
    DrawOverlay(s);
    TranslateAddress(v[2], v[0]);
  }
  // v[0] is used unless it is 0 or all ones, in which case v[2] is used. Each chroma plane starts
  // width*height bytes after its luma, e.g. 76800 bytes for 320x240.
  const uint64_t luma = (v[0] == 0 || v[0] == ~0ull) ? v[2] : v[0];
  const uint64_t planeBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  platform.encodeFrame(luma, luma + planeBytes, v[1], v[1] + planeBytes);
}
