// KRV_TVDecoder_* exports: thin forwarders to the one decoder object.
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "exports/export_guard.h"
#include "exports/tvdecoder_instance.h"
#include "frame/log.h"
#include "tvdecoder_api.h"

namespace {

// Null before Init and after Release. Only Init and Release store to it, under g_lifecycle, and
// every forwarder below takes one load and works on that copy.
std::atomic<TVDecoderBase*> g_decoder{nullptr};
// Init and Release are serialised; the other exports read the pointer.
std::mutex g_lifecycle;

// Lets the unique_ptr in Init hand a half-built decoder to TVDecoder_Release instead of plain
// delete, so a throw from Init takes the same teardown path as KRV_TVDecoder_Release.
struct DecoderReleaser {
  void operator()(TVDecoderBase* d) const { TVDecoder_Release(d); }
};

}  // namespace

// May return null; callers must test it, as the capture export does before forwarding.
TVDecoderBase* TVDecoder_Instance() { return g_decoder.load(); }

AVM_EXPORT int KRV_TVDecoder_Init(int32_t layout, int32_t width, int32_t height) try {
  AvmLog("KRV_TVDecoder_Init \n");
  // The frame size sizes every buffer of the decoder's threads.
  if (!ExportPictureOk(__func__, width, height)) return KRV_TVDECODER_FAILED;
  std::lock_guard<std::mutex> lock(g_lifecycle);
  // Runs on every Init, under the lifecycle lock and before the early return, so it is reached
  // even when a decoder already exists.
  TVDecoder_ReclaimAbandoned();
  // A second Init is a no-op that reports success; the new layout, width and height are ignored.
  if (g_decoder.load() != nullptr) return 0;
  // Held until it is published: a failure in Init releases it the way
  // KRV_TVDecoder_Release would (threads already started are stopped first).
  std::unique_ptr<TVDecoderMain, DecoderReleaser> d(new TVDecoderMain);
  d->Init(layout, width, height);
  // The pointer is published only after Init returned without throwing, so other exports never
  // load a decoder whose Init failed; release() drops ownership so the deleter does not run.
  g_decoder.store(d.release());
  return 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_Release(void) try {
  AvmLog("KRV_TVDecoder_Release \n");
  std::lock_guard<std::mutex> lock(g_lifecycle);
  // Returns within the stop bounds even when an output callback does not
  // return; such a decoder is kept until its threads have left.
  TVDecoder_Release(g_decoder.exchange(nullptr));
  return 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_InputVideoData(uint64_t value0, uint64_t value1) try {
  TVDecoderBase* d = g_decoder.load();
  // Input always takes six slots and unsupplied slots are zero, e.g. InputVideoData(7, 9) passes
  // {7, 9, 0, 0, 0, 0}.
  const uint64_t v[6] = {value0, value1, 0, 0, 0, 0};
  return d != nullptr ? d->Input(v) : 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_InputVideoDataEx(uint64_t value0, uint64_t value1, uint64_t value2) try {
  TVDecoderBase* d = g_decoder.load();
  const uint64_t v[6] = {value0, value1, value2, 0, 0, 0};
  return d != nullptr ? d->Input(v) : 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_InputSixVideoData(uint64_t value0, uint64_t value1, uint64_t value3, uint64_t value4) try {
  TVDecoderBase* d = g_decoder.load();
  // value3 and value4 keep their own slots 3 and 4, leaving slots 2 and 5 zero.
  const uint64_t v[6] = {value0, value1, 0, value3, value4, 0};
  return d != nullptr ? d->Input(v) : 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_InputSixVideoDataEx(uint64_t value0, uint64_t value1, uint64_t value2, uint64_t value3,
                                                 uint64_t value4, uint64_t value5) try {
  TVDecoderBase* d = g_decoder.load();
  const uint64_t v[6] = {value0, value1, value2, value3, value4, value5};
  return d != nullptr ? d->Input(v) : 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_RequestVideo(KRV_TVDecoder_VideoCallback callback, uint64_t user) try {
  // Before Init the callback is dropped and 0 is still returned, so success here does not mean a
  // callback was registered.
  if (TVDecoderBase* d = g_decoder.load()) d->RequestVideo(callback, user);
  return 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_RequestSixVideo(KRV_TVDecoder_SixVideoCallback callback, uint64_t user) try {
  if (TVDecoderBase* d = g_decoder.load()) d->RequestSixVideo(callback, user);
  return 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT void KRV_TVDecoder_OnVideoDataOver(void) try {
  if (TVDecoderBase* d = g_decoder.load()) d->OnVideoDataOver();
}
AVM_EXPORT_CATCH_VOID

AVM_EXPORT int KRV_TVDecoder_RequestADASEvent(KRV_TVDecoder_ADASEventCallback callback, void* user) try {
  // The callback goes to ADAS_SetEventCallback, not to the decoder object, but only once a decoder
  // exists.
  if (g_decoder.load() != nullptr) ADAS_SetEventCallback(callback, user);
  return 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT void KRV_TVDecoder_GetColorCorrectValue(float* values) try {
  TVDecoderBase* d = g_decoder.load();
  // Does nothing, and writes nothing into values, when there is no decoder or values is null.
  if (d != nullptr && values != nullptr) d->GetColorCorrectValue(values);
}
AVM_EXPORT_CATCH_VOID

AVM_EXPORT void KRV_TVDecoder_GetSixExColorCorrectValue(float* values) try {
  TVDecoderBase* d = g_decoder.load();
  if (d != nullptr && values != nullptr) d->GetSixExColorCorrectValue(values);
}
AVM_EXPORT_CATCH_VOID

AVM_EXPORT int KRV_TVDecoder_StartRecordEx(const char* path, int32_t value) try {
  TVDecoderBase* d = g_decoder.load();
  if (d == nullptr) {
    // Nothing records before Init: the caller must not take this for a start.
    AvmLog("StartRecordEx before Init, refused\n");
    return KRV_TVDECODER_REFUSED;
  }
  return d->StartRecordEx(path, value);
}
AVM_EXPORT_CATCH(KRV_TVDECODER_REFUSED)

AVM_EXPORT void KRV_TVDecoder_StopRecordEx(int32_t value) try {
  // Cleared first so errno afterwards reflects only StopRecordEx; with no decoder it stays 0.
  errno = 0;
  if (TVDecoderBase* d = g_decoder.load()) d->StopRecordEx(value);
}
AVM_EXPORT_CATCH_VOID

AVM_EXPORT int KRV_TVDecoder_SetEXParam(int32_t id, int32_t value) try {
  if (TVDecoderBase* d = g_decoder.load()) d->SetEXParam(id, value);
  return 0;
}
AVM_EXPORT_CATCH(KRV_TVDECODER_FAILED)

AVM_EXPORT int KRV_TVDecoder_GetEXResult(int32_t id) try {
  TVDecoderBase* d = g_decoder.load();
  // 0 means no decoder, an exception (the catch value is also 0) or a real result of 0, and the
  // caller cannot tell these apart.
  return d != nullptr ? d->GetEXResult(id) : 0;
}
AVM_EXPORT_CATCH(0)

AVM_EXPORT int KRV_TVDecoder_Better(int32_t mode, int32_t timeoutSeconds, const char* lutConfigPath,
                                    const char* lutPath1, const char* lutPath2, KRV_TVDecoder_CalibCallback callback,
                                    uint64_t user) try {
  TVDecoderBase* d = g_decoder.load();
  if (d == nullptr) {
    // No job can start without the decoder: 0 would promise a callback that
    // never comes.
    AvmLog("Better before Init, refused\n");
    return KRV_TVDECODER_REFUSED;
  }
  return d->Better(mode, timeoutSeconds, lutConfigPath, lutPath1, lutPath2, callback, user);
}
// A throw is reported as a refusal, the same code a call before Init gets.
AVM_EXPORT_CATCH(KRV_TVDECODER_REFUSED)
