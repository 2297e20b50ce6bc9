#pragma once
// On-screen overlay of recordings: date and time, speed and distance, and
// the names of the four cameras, drawn from icon files (24-bit BMP under
// "<data>/res/") into semi-planar frames before they are encoded. Icon
// pixels are kept as Y, U, V bytes; Y = 0 is transparent.
#include <cstdint>
#include <ctime>
#include <vector>

constexpr int32_t kGlyphCount = 19;
constexpr int32_t kBlankGlyph = 10;
// The longest composed text: the date and time with a three-digit number.
constexpr int32_t kOverlayMaxGlyphs = 23;

struct OSDIcon {
  int32_t index = 0;
  std::vector<uint8_t> yuv;  // width x height pixels of Y, U, V
};

struct OSDState {
  int32_t initialised = 0;
  int32_t glyphWidth = 0, glyphHeight = 0;
  OSDIcon glyphs[kGlyphCount];
  int32_t cameraIconsValid = 0;
  int32_t cameraWidth = 0, cameraHeight = 0;
  OSDIcon cameras[4];  // front, back, left, right
};

// A composed line of glyphs. Its pixel store holds kOverlayMaxGlyphs glyphs,
// whatever the text.
struct OverlayBuffer {
  int32_t valid = 0;
  int32_t width = 0, height = 0, glyphWidth = 0;
  std::vector<uint8_t> yuv;
};

int32_t OSD_GlyphIndex(char c);
// Size of a 24- or 32-bit BMP icon: 0, or -1 (sizes 0) when it cannot be read.
int32_t OSD_ReadIconSize(const char* path, int32_t* width, int32_t* height);
// Reads an icon into Y, U, V pixels (pure black becomes Y = 0, transparent):
// 0, or -1 with the sizes 0 and the icon left as it was.
int32_t OSD_LoadIcon(const char* path, OSDIcon* icon, int32_t* width, int32_t* height);
void OSD_FreeIcon(OSDIcon* icon);
// Loads the icons from "<dataDirectory>/res/". 0, or -1 when glyph 10 cannot
// be read (nothing initialised).
int32_t OSD_Init(OSDState* osd, const char* dataDirectory);
void OSD_FreeIcons(OSDState* osd);
// Sizes the buffer for kOverlayMaxGlyphs glyphs of the overlay's glyph size.
void OSD_AllocOverlay(const OSDState* osd, OverlayBuffer* buffer);
void OSD_FreeOverlay(OverlayBuffer* buffer);
// Composes glyph indices (at most kOverlayMaxGlyphs are kept).
void OSD_ComposeGlyphs(const OSDState* osd, OverlayBuffer* buffer, const int32_t* indices, int32_t count);
// Date and time of t (local time), layout A (19 glyphs) or B (21 glyphs).
void OSD_DrawDateTimeAt(const OSDState* osd, OverlayBuffer* buffer, int32_t layoutB, time_t t);
void OSD_DrawDateTime(const OSDState* osd, OverlayBuffer* buffer, int32_t layoutB);
// Layout A, a blank and a three-digit number (23 glyphs). A number outside
// 0..999 returns -1 with the buffer's width 0; else 0.
int32_t OSD_DrawDateTimeNumberAt(const OSDState* osd, OverlayBuffer* buffer, int32_t number, time_t t);
int32_t OSD_DrawDateTimeNumber(const OSDState* osd, OverlayBuffer* buffer, int32_t number);
// Speed text by the osdMode bits 1 and 3; width 0 when there is none.
void OSD_DrawSpeed(const OSDState* osd, OverlayBuffer* buffer, int32_t mode, int32_t speed, int32_t distance);
// Glyph columns [firstGlyph, firstGlyph + glyphs) of a buffer into an NV12
// frame at (x, y), clipped to the frame.
void OSD_BlitPlanar(uint8_t* frame, int32_t width, int32_t height, const OverlayBuffer* buffer, int32_t x, int32_t y,
                    int32_t firstGlyph, int32_t glyphs);
// The buffer's first widthLimit columns (all when widthLimit <= 0) into a
// packed U Y V Y frame at (x, y), clipped to the frame: Y at every opaque
// pixel, U and V at even columns (the pair's shared chroma), on every row.
// An odd frame width has no whole pixel pairs and is refused with a log line.
void OSD_BlitPacked(uint8_t* frame, int32_t width, int32_t height, const OverlayBuffer* buffer, int32_t x, int32_t y,
                    int32_t widthLimit);
void OSD_BlitCameraIcon(uint8_t* frame, int32_t width, int32_t height, const uint8_t* yuv, int32_t iconW,
                        int32_t iconH, int32_t x, int32_t y);
// A character string in glyphs into an NV12 frame at (x, y), clipped; any
// length (drawn kOverlayMaxGlyphs glyphs at a time).
void OSD_DrawText(uint8_t* frame, int32_t width, int32_t height, const OSDState* osd, const char* text, int32_t x,
                  int32_t y);
// Corner of a text block by osdMode bits 6 (bottom) and 7 (right), margins
// from the edges.
void OSD_Position(int32_t mode, int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight,
                  int32_t marginX, int32_t marginY, int32_t* x, int32_t* y);
// The whole overlay by osdMode into an NV12 frame.
void OSD_DrawOverlay(uint8_t* frame, int32_t width, int32_t height, const OSDState* osd, const OverlayBuffer* date,
                     const OverlayBuffer* speed, int32_t mode, int32_t marginX, int32_t marginY);
