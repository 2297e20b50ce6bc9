#pragma once
// avmhost bowl: the orbit positions the command draws the bowl view from,
// and the CPU drawing of the bowl meshes.
#include <cstdint>
#include <vector>

#include "host_image.h"

struct BowlOrbit {
  const char* name;  // picture bowl_NAME.bmp
  float pitch, yaw, distance;  // radians, millimetres
};

// rear (behind the car, looking forward), front, left and right, each from
// inside the bowl, and top (straight down from high above).
constexpr BowlOrbit kBowlOrbits[] = {
    {"rear", 1.0f, 0.0f, 9000.0f},        {"front", 1.0f, 3.14159265f, 9000.0f},
    {"left", 1.0f, 4.71238898f, 6000.0f}, {"right", 1.0f, 1.57079633f, 6000.0f},
    {"top", 0.0f, 0.0f, 16000.0f},
};
constexpr int32_t kBowlPictureW = 640, kBowlPictureH = 480;

// Pixel (i, j) of a picture shows normalised device coordinates
// ((i - W/2) / (W/2), (H/2 - j) / (H/2)).
struct BowlCanvas {
  int32_t width = 0, height = 0;
  // Per camera group (0: front/rear cameras, 1: side cameras): depth,
  // sampled grey and blend weight of the nearest surface drawn.
  std::vector<float> depth[2], grey[2], weight[2];
};

void BowlCanvas_Init(BowlCanvas* c, int32_t width, int32_t height);
// Draws n triangles (9 vertex floats and `texStride` texture floats a
// triangle: u, v and, with a stride of 12, the weight as third of each
// corner's four) of one camera group through the view matrix, textured from
// the grey quad frame (at least 2 x 2, as BowlQuad_Sample takes it), with
// depth testing.
void BowlCanvas_Draw(BowlCanvas* c, int32_t group, const float* vertices, const float* texture, uint32_t n,
                     int32_t texStride, const float mvp[16], const HostImage& quad);
// The two groups blended by their weights; 0 where nothing was drawn.
HostImage BowlCanvas_Picture(const BowlCanvas& c);

// Bilinear grey of the quad frame at pixel (x, y), pixel centres at integers
// (clamped to the frame), and a grey level rounded into 0..255: the sampling
// and rounding every surface drawn takes. The frame must be at least 2 x 2:
// a sample reads the 2 x 2 block at (min(x, width - 2), min(y, height - 2)),
// outside the data of a narrower or lower frame (the bowl command refuses
// frames below 4 x 4). The two are public because the mesh drawing and the
// bowl test share them: the test draws the 3-D LUT's picture with the same
// sampling and rounding as the meshes' picture it holds it against.
float BowlQuad_Sample(const HostImage& quad, float x, float y);
uint8_t BowlGrey_Level(float v);
