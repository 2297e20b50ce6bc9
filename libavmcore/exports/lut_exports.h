#pragma once
// What the LUT object exports share: the line-calibration build of the two
// InitLUTOBLine exports and the save chain of the GetLUTOBResult exports.
#include <cstdint>

#include "frame/matrix_types.h"
#include "surround/lutob.h"

// A new object loaded from the LUT parameter file and calibrated by the line
// targets of image (Best3 with option); null with err 2 when the file cannot
// be read, or with err = the calibration's non-zero code.
LutobPtr GlobalImage_InitLUTOBLineCore(const char* paramPath, Matrix* image, int32_t option, uint32_t* err);

// 0, or the kLutSave* code of the first step that failed.
int32_t GlobalImage_SaveLUTResult(LUTOB* lut, const char* path1, const char* path2, uint32_t mask);
