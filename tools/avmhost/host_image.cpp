#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_image.h"

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Every byte of buf to fd; false with errno set on the first failed write.
bool WriteAll(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, buf, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    buf += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The whole BMP file of img.
std::vector<uint8_t> BmpBytes(const HostImage& img) {
  const uint32_t row = (static_cast<uint32_t>(img.width) * 3 + 3) & ~3u;
  const uint32_t dataSize = row * static_cast<uint32_t>(img.height);
  std::vector<uint8_t> file(54 + static_cast<size_t>(dataSize), 0);
  uint8_t* h = file.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, 54 + dataSize);
  Put32(h + 10, 54);
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<uint32_t>(img.width));
  Put32(h + 22, static_cast<uint32_t>(img.height));
  h[26] = 1;
  h[28] = 24;
  Put32(h + 34, dataSize);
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

bool Fail(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return false;
}

}  // namespace

bool HostImage_WriteBmp(const std::string& path, const HostImage& img, std::string* why) {
  if (img.width < 1 || img.height < 1 || (img.channels != 1 && img.channels != 3) ||
      img.data.size() != static_cast<size_t>(img.width) * img.height * img.channels)
    return Fail(why, "no picture to write");
  const std::vector<uint8_t> file = BmpBytes(img);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return Fail(why, strerror(EISDIR));
    // A device or pipe takes the bytes as they come; no file is left.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail(why, strerror(errno));
    const bool ok = WriteAll(fd, file.data(), file.size());
    const int err = errno;
    if (close(fd) != 0 && ok) return Fail(why, strerror(errno));
    return ok ? true : Fail(why, strerror(err));
  }
  // Written under a hidden name in the same folder and renamed once whole:
  // a failed write (a full disk, a file size limit) leaves no part of the
  // picture under its name.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp;
  int fd = -1;
  for (int k = 0; k < 100 && fd < 0; ++k) {
    temp = folder + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(k) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(why, strerror(errno));
  bool ok = WriteAll(fd, file.data(), file.size());
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return Fail(why, strerror(err));
  }
  return true;
}

bool HostImage_ReadBmp(const std::string& path, HostImage* out, int channels) {
  if (channels != 1 && channels != 3) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> all;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
  fclose(f);
  if (all.size() < 54 || all[0] != 'B' || all[1] != 'M') return false;
  const uint32_t offset = U32(&all[10]);
  const int32_t w = static_cast<int32_t>(U32(&all[18]));
  int32_t h = static_cast<int32_t>(U32(&all[22]));
  const uint16_t bits = U16(&all[28]);
  const uint32_t compression = U32(&all[30]);
  const bool topDown = h < 0;
  if (topDown) h = -h;
  if (w < 1 || h < 1 || w > 16384 || h > 16384 || compression != 0 || (bits != 8 && bits != 24 && bits != 32))
    return false;
  const size_t bpp = bits / 8;
  const size_t row = (static_cast<size_t>(w) * bpp + 3) & ~static_cast<size_t>(3);
  if (offset > all.size() || all.size() - offset < row * static_cast<size_t>(h)) return false;
  // B, G, R of each palette entry; a file without a palette reads as grey levels.
  uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i) palette[i][0] = palette[i][1] = palette[i][2] = static_cast<uint8_t>(i);
  if (bits == 8 && offset >= 54 + 4 * 256u) {
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) palette[i][c] = all[54 + 4 * i + c];
  }
  out->width = w;
  out->height = h;
  out->channels = channels;
  out->data.assign(static_cast<size_t>(w) * h * channels, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = &all[offset + row * static_cast<size_t>(topDown ? y : h - 1 - y)];
    for (int x = 0; x < w; ++x) {
      const uint8_t* bgr = bits == 8 ? palette[src[x]] : src + bpp * x;
      uint8_t* dst = &out->data[(static_cast<size_t>(y) * w + x) * channels];
      if (channels == 1) {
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
