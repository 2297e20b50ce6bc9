#pragma once
// Plain pictures of the stand-in and their BMP files.
#include <cstdint>
#include <string>
#include <vector>

// Grey (channels 1) or R, G, B (channels 3) picture, row 0 at the top.
struct HostImage {
  int32_t width = 0, height = 0, channels = 1;
  std::vector<uint8_t> data;
};

// Reads an uncompressed 8-, 24- or 32-bit BMP, top-down or bottom-up, as a
// grey picture (channels 1) or in colour (channels 3). False, with the reason
// in *why when given (the system's error text, or what is wrong with the
// file: empty, not a BMP, cut short, a kind not read).
bool HostImage_ReadBmp(const std::string& path, HostImage* out, int channels = 1, std::string* why = nullptr);

// The same read in two steps: Open reads and judges the header (and the
// file's size against it) and holds the file; Read then reads its pixels
// from what is held. A command compares the picture's size with the one it
// needs in between, before any pixel is read. Open and Read fail with the
// reasons HostImage_ReadBmp gives.
class HostBmpFile {
 public:
  HostBmpFile() = default;
  ~HostBmpFile();
  HostBmpFile(const HostBmpFile&) = delete;
  HostBmpFile& operator=(const HostBmpFile&) = delete;
  bool Open(const std::string& path, std::string* why = nullptr);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool Read(HostImage* out, int channels = 1, std::string* why = nullptr);

 private:
  int fd_ = -1;
  int32_t width_ = 0, height_ = 0;
  bool topDown_ = false;
  uint16_t bits_ = 0;
  uint32_t offset_ = 0;
};
// Writes a 24-bit bottom-up BMP as HostFile_WriteWhole writes (host_files.h):
// the file appears under its name only whole, a link is written through, an
// existing device or pipe at path is written as it is. False, with the
// reason in *why when given, when the picture was not written.
bool HostImage_WriteBmp(const std::string& path, const HostImage& img, std::string* why = nullptr);
