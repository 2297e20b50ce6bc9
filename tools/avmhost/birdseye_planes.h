#pragma once
// Picture conversions of the birdseye commands.
#include <cstdint>
#include <vector>

#include "avm_library.h"
#include "host_image.h"

// A cw x ch block of a colour picture at (ox, oy) as a semi-planar 4:2:0
// camera image (BT.601 studio range).
std::vector<uint8_t> QuadrantToNV12(const HostImage& quad, int32_t ox, int32_t oy, int32_t cw, int32_t ch);
// Semi-planar 4:2:0 planes (pitch w) back to a colour picture.
HostImage NV12ToRgb(const uint8_t* luma, const uint8_t* chroma, int32_t w, int32_t h);

// The exports the bird's-eye commands call, looked up in the loaded library.
struct BirdseyeExports {
  decltype(&KRV_TVDecoder_CaptureFileEx) setDir;
  decltype(&KRV_GlobalImage_Init) init;
  decltype(&KRV_GlobalImage_Release) release;
  decltype(&KRV_GlobalImage_LoadLUTOB) loadLut;
  decltype(&KRV_GlobalImage_GetLUTOBResult_EX) getResult;
  decltype(&KRV_GlobalImage_UnInitLUTOB) unInitLut;
  decltype(&KRV_GlobalImage_InitMergerCPUOB) initMerger;
  decltype(&KRV_GlobalImage_ExecCPUMerger) execMerger;
  decltype(&KRV_GlobalImage_UnInitMergerCPUOB) unInitMerger;
};

// False when any of them is missing.
bool ResolveBirdseyeExports(AvmLibrary& lib, BirdseyeExports* e);
