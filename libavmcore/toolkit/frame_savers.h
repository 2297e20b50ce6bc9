#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/bmp_file.h"
#include "frame/matrix_types.h"
#include "toolkit/pixel_formats.h"

// Camera frames saved as 24-bit bottom-up BMP pictures, converted through a
// temporary Rgb24Image. Each returns what Bmp_SaveRGB24 / Bmp_SaveFloatPlanes
// return: 1 when the file was written, 0 with a message otherwise.

int Bmp_SaveFrameI420(const YuvPlanarFrame* frame, const char* path);
int Bmp_SaveFrameNV12(const YuvSemiPlanarFrame* frame, const char* path);
int Bmp_SaveFrameNV21(const YuvSemiPlanarFrame* frame, const char* path);
int Bmp_SaveFrameYUYV(const PackedFrame* frame, const char* path);
int Bmp_SaveFrameUYVY(const PackedFrame* frame, const char* path);
int Bmp_SaveFrameRGB565(const PackedFrame* frame, const char* path);

// One camera of a UYVY quad view: mask bit k selects quadrant k (0 top left,
// 1 top right, 2 bottom left, 3 bottom right); the lowest of bits 0..2 wins,
// quadrant 3 when none is set; 0 and 15 save the whole frame.
int Bmp_SaveQuadrantUYVY(const PackedFrame* frame, const char* path, int cameraMask);

// Four pictures of width / 2 x height / 2 joined into one width x height
// quad view (picture k in quadrant k), then saved. Semi-planar pictures are
// luma followed by interleaved chroma, both at a stride of width / 2.
int Bmp_SaveQuadNV12(int width, int height, const char* path, const uint8_t* p0, const uint8_t* p1,
                     const uint8_t* p2, const uint8_t* p3);
int Bmp_SaveQuadNV21(int width, int height, const char* path, const uint8_t* p0, const uint8_t* p1,
                     const uint8_t* p2, const uint8_t* p3);
int Bmp_SaveQuadUYVY(int width, int height, const char* path, const uint8_t* p0, const uint8_t* p1,
                     const uint8_t* p2, const uint8_t* p3);

// Float pictures: each value becomes min(scale * v, 1.0), then grey.
int Bmp_SaveScaledFloat(const Matrix* m, const char* path, float scale);
// Channel c (0..7) of a picture of 8 interleaved floats a pixel.
int Bmp_SaveFloatChannel(const FloatPixelImage* img, int channel, const char* path, float scale);

// A camera frame as the capture paths receive it: width x height in the
// layout of a YUV format code (NV12, NV21, YUYV, UYVY), held in exactly
// Frame_Bytes bytes: 2 a pixel for the packed codes, width * height * 3 / 2
// (integer division) for the semi-planar ones; 0 for any other code. For an
// odd side the converters read past such a frame (the chroma pair of a last
// odd pixel, the chroma row of a last odd row).
size_t Frame_Bytes(int32_t formatCode, int32_t width, int32_t height);
// True when the converters read the frame within its Frame_Bytes (both sides
// even): it may be converted where it lies.
bool Frame_ConvertsInPlace(int32_t formatCode, int32_t width, int32_t height);

// A frame laid out so that the converters read only inside it: rows of an
// even number of pixels `stride` bytes apart and, semi-planar, (height + 1)
// / 2 chroma rows behind the luma rows; every byte the frame does not hold
// is 128 (no colour). `data` is null when the code names no such layout or
// memory ran out.
struct FrameCopy {
  std::unique_ptr<uint8_t[]> data;
  int32_t width = 0, height = 0, stride = 0;
  uint8_t* chroma = nullptr;  // semi-planar: the chroma rows
  PackedFrame Packed() const { return PackedFrame{width, height, data.get(), stride}; }
  YuvSemiPlanarFrame SemiPlanar() const { return YuvSemiPlanarFrame{width, height, data.get(), chroma, stride}; }
};
// Copies Frame_Bytes(formatCode, width, height) bytes of `frame`.
FrameCopy Frame_CopyForConversion(int32_t formatCode, int32_t width, int32_t height, const uint8_t* frame);
