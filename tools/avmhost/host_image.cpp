/*
 * Writes and reads BMP pictures for HostImage. A write builds the whole file in memory (54-byte
 * header, rows padded to 4 bytes, bottom-up, B, G, R) and hands it to HostFile_WriteWhole. A read
 * goes through HostBmpFile: Open opens the file with HostRead_Open, judges the header and the
 * file's size against it, and keeps the descriptor and header fields; Read then reads the palette
 * and pixels with pread at those offsets, giving grey or R, G, B with row 0 at the top. Read needs
 * a successful Open first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_files.h"
#include "host_image.h"
#include "host_placing.h"
#include "host_reads.h"

namespace {

// Little-endian loads; p[3] is widened to uint32_t so shifting it by 24 cannot reach an int's sign
// bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The whole BMP file of img.
std::vector<uint8_t> BmpBytes(const HostImage& img) {
  // Each row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, (15 + 3) & ~3 = 16.
  const uint32_t row = (static_cast<uint32_t>(img.width) * 3 + 3) & ~3u;
  const uint32_t dataSize = row * static_cast<uint32_t>(img.height);
  std::vector<uint8_t> file(54 + static_cast<size_t>(dataSize), 0);
  uint8_t* h = file.data();
  h[0] = 'B';
  h[1] = 'M';
  // The pixels start at byte 54 (no palette); the positive height marks a bottom-up file;
  // compression stays 0 from the zero fill.
  Put32(h + 2, 54 + dataSize);
  Put32(h + 10, 54);
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<uint32_t>(img.width));
  Put32(h + 22, static_cast<uint32_t>(img.height));
  h[26] = 1;
  h[28] = 24;
  Put32(h + 34, dataSize);
  // The picture's last row is written first: y = height - 1 lands in file row 0.
  for (int y = img.height - 1; y >= 0; --y) {  // bottom-up
    uint8_t* line = h + 54 + static_cast<size_t>(img.height - 1 - y) * row;
    for (int x = 0; x < img.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * img.width + x) * img.channels;
      if (img.channels == 1) {
        line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = img.data[i];
      } else {  // stored R, G, B; BMP wants B, G, R
        line[3 * x] = img.data[i + 2];
        line[3 * x + 1] = img.data[i + 1];
        line[3 * x + 2] = img.data[i];
      }
    }
  }
  return file;
}

// Bytes a BMP may carry past its pixels and its stated size.
constexpr uint64_t kBmpSlack = 4096;

// Reads n bytes from offset; false with errno (EIO where the file ended).
bool ReadAt(int fd, uint8_t* dst, size_t n, uint64_t offset) {
  // pread may return fewer bytes than asked, so the loop continues from where it stopped; a return
  // of 0 means the file ended early and is reported as EIO.
  while (n > 0) {
    const ssize_t got = pread(fd, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    dst += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool Fail(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return false;
}

}  // namespace

bool HostImage_WriteBmp(const std::string& path, const HostImage& img, std::string* why) {
  // The data must hold exactly width * height * channels bytes, so BmpBytes never reads past it.
  if (img.width < 1 || img.height < 1 || (img.channels != 1 && img.channels != 3) ||
      img.data.size() != static_cast<size_t>(img.width) * img.height * img.channels)
    return Fail(why, "no picture to write");
  return HostFile_WriteWhole(path, BmpBytes(img), why);
}

HostBmpFile::~HostBmpFile() {
  if (fd_ >= 0) close(fd_);
}

bool HostImage_ReadBmp(const std::string& path, HostImage* out, int channels, std::string* why) {
  if (channels != 1 && channels != 3) return Fail(why, "no such picture kind");
  HostBmpFile file;
  return file.Open(path, why) && file.Read(out, channels, why);
}

bool HostBmpFile::Open(const std::string& path, std::string* why) {
  // A second Open releases the file held before; fd_ stays -1 on every failure below, so a later
  // Read fails with EBADF.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  int fd = -1;
  std::string line;
  if (HostRead_Open(path, &fd, &line) != HostRead::kOpened) {
    // The callers name the file; the reason alone (a refusal's line names it).
    if (line.empty()) return Fail(why, strerror(ENOENT));
    const std::string prefix = "cannot read " + path + ": ";
    return Fail(why, line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line);
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{fd};
  // The header first: the picture it describes bounds what is read, and
  // the file's size is judged against it before any pixel is.
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(why, strerror(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint8_t head[54] = {};
  // A file shorter than 54 bytes is read only as far as it goes, so its first two bytes can still
  // be judged as "not a BMP" before "cut short".
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (!ReadAt(fd, head, headBytes, 0)) return Fail(why, strerror(errno));
  if (size == 0) return Fail(why, "the file is empty");
  if (size >= 2 && (head[0] != 'B' || head[1] != 'M')) return Fail(why, "not a BMP file");
  if (size < 54) return Fail(why, "cut short: " + std::to_string(size) + " bytes, less than a BMP header");
  const uint32_t fileSize = U32(&head[2]);
  const uint32_t offset = U32(&head[10]);
  const int32_t w = static_cast<int32_t>(U32(&head[18]));
  const int32_t storedH = static_cast<int32_t>(U32(&head[22]));
  const uint16_t bits = U16(&head[28]);
  const uint32_t compression = U32(&head[30]);
  const bool topDown = storedH < 0;
  // Negated in 64 bits: a top-down height of -2^31 has no int32 magnitude.
  const int64_t h64 = topDown ? -static_cast<int64_t>(storedH) : storedH;
  // The 16384-pixel bound keeps row * h small: even 16384 x 16384 at 4 bytes is 1 GiB, well within
  // 64 bits.
  if (w < 1 || h64 < 1 || w > 16384 || h64 > 16384 || compression != 0 || (bits != 8 && bits != 24 && bits != 32))
    return Fail(why, "a " + std::to_string(w) + " x " + std::to_string(h64) + " BMP of " + std::to_string(bits) +
                         " bits, compression " + std::to_string(compression) +
                         ": not an uncompressed 8-, 24- or 32-bit picture of 1 to 16384 pixels a side");
  const int32_t h = static_cast<int32_t>(h64);
  const size_t bpp = bits / 8;
  const size_t row = (static_cast<size_t>(w) * bpp + 3) & ~static_cast<size_t>(3);
  const uint64_t pixels = static_cast<uint64_t>(row) * static_cast<uint64_t>(h);
  const uint64_t need = static_cast<uint64_t>(offset) + pixels;
  // The offset is checked against the size first, so size - offset cannot wrap below zero.
  if (offset > size || size - offset < pixels)
    return Fail(why, "cut short: its " + std::to_string(w) + " x " + std::to_string(h) + " pixels need " +
                         std::to_string(pixels) + " bytes from byte " + std::to_string(offset) + ", the file holds " +
                         std::to_string(size) + " bytes");
  // A writer may pad the file a little past its pixels (or past the size
  // its header states); far more is no picture of this header.
  if (size > std::max<uint64_t>(need, fileSize) + kBmpSlack)
    return Fail(why, "too long: its " + std::to_string(w) + " x " + std::to_string(h) + " pixels need " +
                         std::to_string(pixels) + " bytes from byte " + std::to_string(offset) +
                         " (its header says a file of " + std::to_string(fileSize) + " bytes), the file holds " +
                         std::to_string(size) + " bytes");
  fd_ = fd;
  closer.fd = -1;
  width_ = w;
  height_ = h;
  topDown_ = topDown;
  bits_ = bits;
  offset_ = offset;
  return true;
}

bool HostBmpFile::Read(HostImage* out, int channels, std::string* why) {
  if (channels != 1 && channels != 3) return Fail(why, "no such picture kind");
  if (fd_ < 0) return Fail(why, strerror(EBADF));
  const int fd = fd_;
  const int32_t w = width_, h = height_;
  const bool topDown = topDown_;
  const uint16_t bits = bits_;
  const uint32_t offset = offset_;
  const size_t bpp = bits / 8;
  const size_t row = (static_cast<size_t>(w) * bpp + 3) & ~static_cast<size_t>(3);
  const uint64_t pixels = static_cast<uint64_t>(row) * static_cast<uint64_t>(h);
  // B, G, R of each palette entry; a file without a palette reads as grey levels.
  uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i) palette[i][0] = palette[i][1] = palette[i][2] = static_cast<uint8_t>(i);
  // The palette is read only when the pixel offset leaves room for 256 four-byte entries after the
  // header; otherwise the grey ramp stays. The fourth byte of each entry is dropped.
  if (bits == 8 && offset >= 54 + 4 * 256u) {
    uint8_t entries[4 * 256];
    if (!ReadAt(fd, entries, sizeof entries, 54)) return Fail(why, strerror(errno));
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) palette[i][c] = entries[4 * i + c];
  }
  // Only the pixels, read where they are.
  std::vector<uint8_t> all(static_cast<size_t>(pixels));
  if (!ReadAt(fd, all.data(), all.size(), offset)) return Fail(why, strerror(errno));
  out->width = w;
  out->height = h;
  out->channels = channels;
  out->data.assign(static_cast<size_t>(w) * h * channels, 0);
  for (int y = 0; y < h; ++y) {
    // A bottom-up file stores the picture's row y at file row h - 1 - y.
    const uint8_t* src = &all[row * static_cast<size_t>(topDown ? y : h - 1 - y)];
    for (int x = 0; x < w; ++x) {
      // For 32 bits, only the first three bytes of each pixel are used.
      const uint8_t* bgr = bits == 8 ? palette[src[x]] : src + bpp * x;
      uint8_t* dst = &out->data[(static_cast<size_t>(y) * w + x) * channels];
      if (channels == 1) {
        // The weights for B, G and R add up to 256, so white stays 255: 255 * 256 >> 8 = 255.
        dst[0] = static_cast<uint8_t>((bgr[0] * 29 + bgr[1] * 150 + bgr[2] * 77) >> 8);
      } else {
        dst[0] = bgr[2];
        dst[1] = bgr[1];
        dst[2] = bgr[0];
      }
    }
  }
  return true;
}
