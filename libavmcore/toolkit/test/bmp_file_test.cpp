/*
 * Tests the BMP readers and writers by writing and reading files in a temporary directory. It
 * covers byte-exact 24-bit headers and row padding, round trips of 24- and 32-bit pictures, the
 * grey and float conversion modes, both row orders, rejection of malformed files, writer failures
 * and the in-place binarize rewrite. Header24 gives the expected 54-byte header, and ThreeRowFile
 * patches its height to make bottom-up, top-down and damaged inputs. Every loaded object is freed
 * with its matching _Delete call. BinarizeLog gathers log lines through a sink that is swapped in
 * around one call and then restored.
 */
#include "toolkit/bmp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#if AVM_HAVE_OPENCV_IMGCODECS
#include <opencv2/imgcodecs.hpp>
#endif
#include <random>
#include <string>
#include <vector>

#include "frame/log.h"
#include "testsupport/read_cost.h"
#include "toolkit/test/pixel_test_util.h"

namespace {

using pixel_test::Exists;
using pixel_test::Le32;
using pixel_test::TempDir;
using pixel_test::WriteAll;

// The 54 header bytes every writer produces for a 24-bit picture.
std::vector<uint8_t> Header24(int32_t w, int32_t h) {
  // Fields go in at the standard header offsets: 0 magic, 2 file size, 10 pixel data offset, 14
  // info header size, 18 width, 22 height, 26 planes, 28 bits per pixel, 34 image size; all other
  // bytes stay zero.
  std::vector<uint8_t> b(54, 0);
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Counts 3 bytes a pixel with no row padding, so for 1 x 1 the image size is 3 and the file size
  // field is 57, while the file holds 58 bytes.
  const uint32_t image = static_cast<uint32_t>(w) * 3 * static_cast<uint32_t>(h);
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  put32(34, image);
  return b;
}

TEST(BmpFile, OnePixelFileIsByteExact) {
  TempDir dir;
  uint8_t bgr[3] = {1, 2, 3};
  Rgb24Image img{1, 1, 0, bgr, 3};
  ASSERT_EQ(Bmp_SaveRGB24(&img, dir.File("one.bmp").c_str()), 1);
  std::vector<uint8_t> want = Header24(1, 1);
  // The three pixel bytes go out in the order given (rgbOrder 0), plus one zero byte that pads the
  // 3-byte row to 4.
  want.insert(want.end(), {1, 2, 3, 0});
  const std::vector<uint8_t> got = testsupport::ReadFileBytes(dir.File("one.bmp"));
  EXPECT_EQ(got.size(), 58u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(Le32(got, 2), 57u);  // the size field leaves out the padding
}

TEST(BmpFile, RowPaddingForWidthsOneToFive) {
  TempDir dir;
  // Row lengths are 3 * w rounded up to a multiple of 4: 3, 6, 9, 12 and 15 bytes become 4, 8, 12,
  // 12 and 16.
  const int padded[] = {4, 8, 12, 12, 16};
  for (int w = 1; w <= 5; ++w) {
    SCOPED_TRACE(w);
    const int h = 2;
    std::vector<uint8_t> grey(w * h);
    for (int i = 0; i < w * h; ++i) grey[i] = static_cast<uint8_t>(10 + i);
    const std::string path = dir.File("w" + std::to_string(w) + ".bmp");
    // The third argument is the source stride, here the width, and each grey byte is written three
    // times as B, G and R.
    ASSERT_EQ(Bmp_SaveGrayU8(w, h, w, grey.data(), path.c_str()), 1);
    std::vector<uint8_t> want = Header24(w, h);
    for (int y = h - 1; y >= 0; --y) {  // bottom row first
      for (int x = 0; x < w; ++x) want.insert(want.end(), 3, grey[y * w + x]);
      want.insert(want.end(), padded[w - 1] - 3 * w, 0);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(path), want);
  }
}

TEST(BmpFile, Rgb24RoundTripBothByteOrders) {
  TempDir dir;
  const int w = 7, h = 5;
  std::mt19937 rng(1);
  std::vector<uint8_t> px(w * h * 3);
  for (auto& b : px) b = rng() & 255;
  for (int order = 0; order < 2; ++order) {
    // With order 1 the writer swaps the first and third byte of each pixel; the loader always
    // returns order 0 with a stride of 3 * w, so channel c comes back from index 2 - c.
    Rgb24Image img{w, h, order, px.data(), 3 * w};
    const std::string path = dir.File("rgb.bmp");
    ASSERT_EQ(Bmp_SaveRGB24(&img, path.c_str()), 1);
    Rgb24Image* back = Bmp_LoadRGB24(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->rgbOrder, 0);
    EXPECT_EQ(back->stride, 3 * w);
    for (int i = 0; i < w * h; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(back->data[3 * i + c], px[3 * i + (order ? 2 - c : c)]) << i;
    Rgb24Image_Delete(back);
  }
}

TEST(BmpFile, GreyRoundTrip) {
  TempDir dir;
  const int w = 5, h = 3;
  std::vector<uint8_t> grey(w * h);
  for (int i = 0; i < w * h; ++i) grey[i] = static_cast<uint8_t>(i * 17);
  ImageU8 img{w, h, grey.data()};
  const std::string path = dir.File("g.bmp");
  // Mode 0 writes each byte as it is; mode 1 is the two-level form checked below.
  ASSERT_EQ(Bmp_SaveImageU8(&img, path.c_str(), 0), 1);
  // Grey pixels come back through the luma rule, exactly for R = G = B only
  // where Y(g, g, g) = g; check the planes instead, which are exact.
  ImageU8 *r = nullptr, *g = nullptr, *b = nullptr;
  ASSERT_EQ(Bmp_LoadRGBPlanesU8(path.c_str(), &r, &g, &b), 1);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(r->data[i], grey[i]);
    EXPECT_EQ(g->data[i], grey[i]);
    EXPECT_EQ(b->data[i], grey[i]);
  }
  ImageU8* y = Bmp_LoadGrayU8(path.c_str());
  ASSERT_NE(y, nullptr);
  // Worked values: g = 17 gives (3740 + 128) >> 8 = 15, plus 16 = 31; g = 0 gives 16 and g = 255
  // gives 235.
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(y->data[i], ((220 * grey[i] + 128) >> 8) + 16);
  ImageU8_Delete(r);
  ImageU8_Delete(g);
  ImageU8_Delete(b);
  ImageU8_Delete(y);
  // Two-level flag: non-zero bytes become 255.
  ASSERT_EQ(Bmp_SaveImageU8(&img, path.c_str(), 1), 1);
  ASSERT_EQ(Bmp_LoadRGBPlanesU8(path.c_str(), &r, &g, &b), 1);
  EXPECT_EQ(r->data[0], 0);
  EXPECT_EQ(r->data[1], 255);
  ImageU8_Delete(r);
  ImageU8_Delete(g);
  ImageU8_Delete(b);
}

TEST(BmpFile, FloatPlanesRoundTripAndGreyModes) {
  TempDir dir;
  pixel_test::FloatImage img(3, 2);
  const float values[6] = {0.0f, 1.0f, 0.5f, -0.2f, 0.25f, 1.0f};
  for (int i = 0; i < 6; ++i) img.v[i] = values[i];
  const std::string path = dir.File("f.bmp");
  ASSERT_EQ(Bmp_SaveFloatPlanes(&img.m, path.c_str()), 1);
  // a starts as a non-null value so the check below proves that the loader writes nullptr into it.
  Matrix *r = nullptr, *g = nullptr, *b = nullptr, *a = reinterpret_cast<Matrix*>(1);
  ASSERT_EQ(Bmp_LoadRGBPlanesFloat(path.c_str(), &r, &g, &b, &a), 1);
  EXPECT_EQ(a, nullptr);  // a 24-bit file has no alpha
  // -0.2 clamps to 0, 0.5 * 255 = 127.5 becomes 128 and 0.25 * 255 = 63.75 becomes 64, so this
  // writer rounds rather than truncates.
  const uint8_t bytes[6] = {0, 255, 128, 0, 64, 255};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r->data[i], bytes[i] / 255.0f) << i;
  Matrix_Delete(r);
  Matrix_Delete(g);
  Matrix_Delete(b);
  // A white pixel: luma 235 in mode 0, 1.0 in modes 1 and 2.
  Matrix* m0 = Bmp_LoadGrayFloat(path.c_str(), 0);
  Matrix* m1 = Bmp_LoadGrayFloat(path.c_str(), 1);
  Matrix* m2 = Bmp_LoadGrayFloat(path.c_str(), 2);
  ASSERT_TRUE(m0 && m1 && m2);
  EXPECT_EQ(m0->cols, 3);
  EXPECT_EQ(m0->rows, 2);
  EXPECT_EQ(m0->data[1], 235 / 255.0f);
  EXPECT_EQ(m1->data[1], 1.0f);
  EXPECT_EQ(m2->data[1], 1.0f);
  Matrix_Delete(m0);
  Matrix_Delete(m1);
  Matrix_Delete(m2);
}

TEST(BmpFile, MaxAndMinModesOfAColourPixel) {
  TempDir dir;
  uint8_t bgr[3] = {30, 200, 90};
  Rgb24Image img{1, 1, 0, bgr, 3};
  const std::string path = dir.File("c.bmp");
  ASSERT_EQ(Bmp_SaveRGB24(&img, path.c_str()), 1);
  // Mode 1 takes the largest channel (200) and mode 7 the smallest (30) of the pixel's three
  // bytes.
  Matrix* m1 = Bmp_LoadGrayFloat(path.c_str(), 1);
  Matrix* m7 = Bmp_LoadGrayFloat(path.c_str(), 7);
  EXPECT_EQ(m1->data[0], 200 / 255.0f);
  EXPECT_EQ(m7->data[0], 30 / 255.0f);
  Matrix_Delete(m1);
  Matrix_Delete(m7);
}

TEST(BmpFile, Rgba32GivesFourPlanes) {
  TempDir dir;
  uint8_t r[2] = {1, 2}, g[2] = {3, 4}, b[2] = {5, 6}, a[2] = {7, 255};
  ImageU8 R{2, 1, r}, G{2, 1, g}, B{2, 1, b}, A{2, 1, a};
  const std::string path = dir.File("a.bmp");
  ASSERT_EQ(Bmp_SaveRGBA32(&R, &G, &B, &A, path.c_str()), 1);
  const std::vector<uint8_t> file = testsupport::ReadFileBytes(path);
  // Four bytes a pixel need no row padding, so two pixels give exactly 8 bytes after the header.
  ASSERT_EQ(file.size(), 54u + 8u);
  EXPECT_EQ(file[28], 32);
  EXPECT_EQ(Le32(file, 34), 8u);
  // Each pixel is stored as B, G, R, A.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()), (std::vector<uint8_t>{5, 3, 1, 7, 6, 4, 2, 255}));
  Matrix *pr, *pg, *pb, *pa;
  ASSERT_EQ(Bmp_LoadRGBPlanesFloat(path.c_str(), &pr, &pg, &pb, &pa), 1);
  ASSERT_NE(pa, nullptr);
  // Alpha 255 reads back as 1.0, and the second red byte 2 reads back as 2 / 255.
  EXPECT_EQ(pa->data[1], 1.0f);
  EXPECT_EQ(pr->data[1], 2 / 255.0f);
  Matrix_Delete(pr);
  Matrix_Delete(pg);
  Matrix_Delete(pb);
  Matrix_Delete(pa);
  // 32-bit files read as 24-bit pictures too.
  Rgb24Image* rgb = Bmp_LoadRGB24(path.c_str());
  ASSERT_NE(rgb, nullptr);
  // The alpha byte is dropped; pixel 1 keeps the file's B, G, R order, so byte 3 is blue 6 and
  // byte 5 is red 2.
  EXPECT_EQ(rgb->data[3], 6);
  EXPECT_EQ(rgb->data[5], 2);
  Rgb24Image_Delete(rgb);
}

// A 3-row picture written by hand, rows 10, 20, 30 in file order.
std::vector<uint8_t> ThreeRowFile(int32_t height) {
  // The image-size field stays that of a height of 3; only the signed height at offset 22 changes.
  // Each row is one grey pixel plus a pad byte.
  std::vector<uint8_t> f = Header24(1, 3);
  for (int i = 0; i < 4; ++i) f[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  for (uint8_t v : {10, 20, 30}) f.insert(f.end(), {v, v, v, 0});
  return f;
}

TEST(BmpFile, BottomUpAndTopDownFilesBothRead) {
  TempDir dir;
  const std::string up = dir.File("up.bmp"), down = dir.File("down.bmp");
  // A positive height stores rows bottom-up and a negative one stores them top-down.
  WriteAll(up, ThreeRowFile(3));
  WriteAll(down, ThreeRowFile(-3));
  // Bottom-up: image row 0 is the file's last row.
  ImageU8* a = Bmp_LoadGrayU8(up.c_str());
  Rgb24Image* rgb = Bmp_LoadRGB24(up.c_str());
  ASSERT_TRUE(a && rgb);
  EXPECT_EQ(a->height, 3);
  EXPECT_EQ(rgb->data[0], 30);
  // The stride is 3, so data[6] is image row 2: the file's first row, 10.
  EXPECT_EQ(rgb->data[6], 10);
  // Top-down: height 3, row 0 is the file's first row.
  ImageU8* b = Bmp_LoadGrayU8(down.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->height, 3);
  // The same file bytes read in reverse row order, so the first and last rows trade places.
  EXPECT_EQ(b->data[0], a->data[2]);
  EXPECT_EQ(b->data[2], a->data[0]);
  Rgb24Image* rgbDown = Bmp_LoadRGB24(down.c_str());
  Matrix* fDown = Bmp_LoadGrayFloat(down.c_str(), 1);
  ASSERT_TRUE(rgbDown && fDown);
  EXPECT_EQ(rgbDown->data[0], 10);
  EXPECT_EQ(fDown->rows, 3);
  EXPECT_EQ(fDown->data[0], 10 / 255.0f);
  ImageU8_Delete(a);
  ImageU8_Delete(b);
  Rgb24Image_Delete(rgb);
  Rgb24Image_Delete(rgbDown);
  Matrix_Delete(fDown);
}

// Checked against OpenCV's reader and writer where the build has them (the
// arm64 cross build links OpenCV without its image codecs).
#if AVM_HAVE_OPENCV_IMGCODECS
TEST(BmpFile, OpenCvReadsWhatWeWrite) {
  TempDir dir;
  const int w = 13, h = 7;
  std::mt19937 rng(2);
  std::vector<uint8_t> px(w * h * 3);
  for (auto& b : px) b = rng() & 255;
  Rgb24Image img{w, h, 0, px.data(), 3 * w};
  const std::string path = dir.File("ours.bmp");
  // Rows are compared top row first, which shows that order-0 bytes match OpenCV's B, G, R layout.
  ASSERT_EQ(Bmp_SaveRGB24(&img, path.c_str()), 1);
  cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(read.empty());
  ASSERT_EQ(read.type(), CV_8UC3);
  ASSERT_EQ(read.cols, w);
  ASSERT_EQ(read.rows, h);
  for (int y = 0; y < h; ++y) EXPECT_EQ(std::memcmp(read.ptr(y), &px[y * 3 * w], 3 * w), 0) << y;
}

TEST(BmpFile, WeReadWhatOpenCvWrites) {
  TempDir dir;
  const int w = 11, h = 6;
  cv::Mat img(h, w, CV_8UC3);
  // The upper bound is exclusive, so bytes cover 0 to 255.
  cv::randu(img, 0, 256);
  const std::string path = dir.File("theirs.bmp");
  ASSERT_TRUE(cv::imwrite(path, img));
  Rgb24Image* back = Bmp_LoadRGB24(path.c_str());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->width, w);
  ASSERT_EQ(back->height, h);
  for (int y = 0; y < h; ++y) EXPECT_EQ(std::memcmp(img.ptr(y), back->data + y * back->stride, 3 * w), 0) << y;
  Rgb24Image_Delete(back);
}
#endif

// Broken files: each is rejected with a null result, never a partial one.
TEST(BmpFile, MalformedFilesAreRejected) {
  TempDir dir;
  const std::vector<uint8_t> good = ThreeRowFile(3);
  // Both helpers copy the good file and overwrite one little-endian field, so each case differs
  // from a readable file in that field alone.
  auto with32 = [&](size_t off, uint32_t v) {
    std::vector<uint8_t> f = good;
    for (int i = 0; i < 4; ++i) f[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return f;
  };
  auto with16 = [&](size_t off, uint16_t v) {
    std::vector<uint8_t> f = good;
    f[off] = static_cast<uint8_t>(v);
    f[off + 1] = static_cast<uint8_t>(v >> 8);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"no pixel rows", std::vector<uint8_t>(good.begin(), good.begin() + 54)},
      {"last row short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"not a bitmap", with16(0, 0x5A4D)},
      {"8 bits a pixel", with16(28, 8)},
      {"16 bits a pixel", with16(28, 16)},
      {"0 bits a pixel", with16(28, 0)},
      {"compressed", with32(30, 1)},
      {"zero width", with32(18, 0)},
      {"negative width", with32(18, static_cast<uint32_t>(-1))},
      {"zero height", with32(22, 0)},
      {"most negative height", with32(22, 0x80000000u)},
      {"overflowing size", with32(18, 0x7FFFFFFF)},
      {"huge height", with32(22, 0x7FFFFFFF)},
      {"data offset past the end", with32(10, 1000)},
      {"data offset inside the header", with32(10, 20)},
      {"data offset far out", with32(10, 0xFFFFFFF0u)},
  };
  // Every case goes through each loader, since each does its own header and size checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.bmp");
    WriteAll(path, c.bytes);
    EXPECT_EQ(Bmp_LoadGrayU8(path.c_str()), nullptr);
    EXPECT_EQ(Bmp_LoadGrayFloat(path.c_str(), 0), nullptr);
    EXPECT_EQ(Bmp_LoadRGB24(path.c_str()), nullptr);
    EXPECT_EQ(Bmp_LoadRGB24Matrix(path.c_str()), nullptr);
    // Outputs start as non-null values so the checks prove that each failing loader clears all of
    // them.
    ImageU8 *r = reinterpret_cast<ImageU8*>(1), *g = r, *b = r;
    EXPECT_EQ(Bmp_LoadRGBPlanesU8(path.c_str(), &r, &g, &b), 0);
    EXPECT_TRUE(r == nullptr && g == nullptr && b == nullptr);
    Matrix *fr = reinterpret_cast<Matrix*>(1), *fg = fr, *fb = fr, *fa = fr;
    EXPECT_EQ(Bmp_LoadRGBPlanesFloat(path.c_str(), &fr, &fg, &fb, &fa), 0);
    EXPECT_TRUE(fr == nullptr && fg == nullptr && fb == nullptr && fa == nullptr);
    // The broken file itself is left as it was.
    EXPECT_EQ(testsupport::ReadFileBytes(path), c.bytes);
  }
}

// A missing file, a null path, a null image and a missing directory each make the call return null
// or 0, and the failed saves leave no file behind.
TEST(BmpFile, MissingFilesAndDirectories) {
  TempDir dir;
  EXPECT_EQ(Bmp_LoadGrayU8(dir.File("none.bmp").c_str()), nullptr);
  EXPECT_EQ(Bmp_LoadGrayU8(nullptr), nullptr);
  uint8_t px[3] = {0, 0, 0};
  Rgb24Image img{1, 1, 0, px, 3};
  const std::string inMissing = dir.File("missing/dir/x.bmp");
  EXPECT_EQ(Bmp_SaveRGB24(&img, inMissing.c_str()), 0);
  EXPECT_FALSE(Exists(inMissing));
  EXPECT_EQ(Bmp_SaveRGB24(nullptr, dir.File("n.bmp").c_str()), 0);
  EXPECT_FALSE(Exists(dir.File("n.bmp")));
  EXPECT_EQ(Bmp_SaveRGB24(&img, nullptr), 0);
}

TEST(BmpFile, WriterWithoutPixelsLeavesAnEmptyFile) {
  TempDir dir;
  Matrix m{4, 4, nullptr};
  const std::string path = dir.File("e.bmp");
  // The file is opened before the missing pixels are found, so it is left behind at zero length.
  EXPECT_EQ(Bmp_SaveFloatPlanes(&m, path.c_str()), 0);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(testsupport::ReadFileBytes(path).empty());
  // A negative size is refused before any file is made.
  uint8_t px[3] = {0, 0, 0};
  Rgb24Image bad{-2, 1, 0, px, 3};
  EXPECT_EQ(Bmp_SaveRGB24(&bad, dir.File("neg.bmp").c_str()), 0);
  EXPECT_FALSE(Exists(dir.File("neg.bmp")));
}

TEST(BmpFile, TypedGreyWriters) {
  TempDir dir;
  int32_t i32[4] = {-5, 0, 1, 300};
  uint16_t u16[4] = {0x8001, 0, 1, 0x1FF};
  ImageI32 a{4, 1, i32};
  ImageU16 b{4, 1, u16};
  struct Case {
    int which, twoLevel;
    std::vector<uint8_t> want;
  } cases[] = {{0, 0, {251, 0, 1, 44}}, {0, 1, {0, 0, 255, 255}}, {1, 0, {1, 0, 1, 255}}, {1, 1, {0, 0, 255, 255}}};
  for (const Case& c : cases) {
    const std::string path = dir.File("t.bmp");
    ASSERT_EQ(c.which == 0 ? Bmp_SaveImageI32(&a, path.c_str(), c.twoLevel)
                           : Bmp_SaveImageU16(&b, path.c_str(), c.twoLevel),
              1);
    const std::vector<uint8_t> f = testsupport::ReadFileBytes(path);
    // Reads the first byte of each padding-free 3-byte pixel after the 54-byte header.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(f[54 + 3 * x], c.want[x]) << c.which << c.twoLevel << x;
  }
}

TEST(BmpFile, OverlayAndRgbFloatWriters) {
  TempDir dir;
  pixel_test::FloatImage r(2, 1), g(2, 1);
  r.v = {1.0f, 0.5f};
  g.v = {0.2f, 0.0f};
  r.m.data = r.v.data();
  g.m.data = g.v.data();
  const std::string path = dir.File("o.bmp");
  ASSERT_EQ(Bmp_SaveOverlayFloat(&r.m, &g.m, nullptr, path.c_str()), 1);
  std::vector<uint8_t> f = testsupport::ReadFileBytes(path);
  // A null plane writes 0. Pixel 0 is B 0, G 0.2 * 255 = 51, R 255; pixel 1 has R 0.5 rounded to
  // 128.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 60), (std::vector<uint8_t>{0, 51, 255, 0, 0, 128}));
  // Planes of different sizes are refused.
  pixel_test::FloatImage small(1, 1);
  EXPECT_EQ(Bmp_SaveOverlayFloat(&r.m, &small.m, nullptr, dir.File("o2.bmp").c_str()), 0);
  EXPECT_FALSE(Exists(dir.File("o2.bmp")));

  uint8_t pr[2] = {9, 8}, pb[2] = {1, 2};
  ImageU8 R{2, 1, pr}, B{2, 1, pb};
  ASSERT_EQ(Bmp_SaveOverlayU8(&R, nullptr, &B, path.c_str()), 1);
  f = testsupport::ReadFileBytes(path);
  // With G null, each pixel is B from pb, a zero, then R from pr.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 60), (std::vector<uint8_t>{1, 0, 9, 2, 0, 8}));

  // RGB float: truncation, no rounding; round trip through the matrix reader.
  float rgb[6] = {0.999f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f};
  FloatPixelImage fi{2, 1, rgb};
  ASSERT_EQ(Bmp_SaveRGBFloat(&fi, path.c_str()), 1);
  f = testsupport::ReadFileBytes(path);
  // The source holds R, G, B and the file holds B, G, R: 0.999 * 255 = 254.7 gives 254, and 0.5
  // gives 127 by truncation.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 60), (std::vector<uint8_t>{0, 127, 254, 255, 255, 255}));
  FloatPixelImage* back = Bmp_LoadRGB24Matrix(path.c_str());
  ASSERT_NE(back, nullptr);
  // The matrix reader returns R, G, B again, so data[0] is the red 254.
  EXPECT_EQ(back->data[0], 254 / 255.0f);
  EXPECT_EQ(back->data[1], 127 / 255.0f);
  EXPECT_EQ(back->data[5], 1.0f);
  FloatPixelImage_Delete(back);
}

TEST(BmpFile, GreyWithMarks) {
  TempDir dir;
  pixel_test::FloatImage img(4, 3, 0.0f);
  const float xs[] = {1.0f, 3.0f, 0.0f, 2.5f, -1.0f};
  const float ys[] = {1.0f, 1.0f, 0.0f, 2.0f, 1.0f};
  const uint8_t colours[] = {1, 2, 3, 9, 4};  // only the first fits and has a known colour... and the fourth
  const std::string path = dir.File("m.bmp");
  ASSERT_EQ(Bmp_SaveGrayWithMarks(&img.m, 5, xs, ys, colours, path.c_str()), 1);
  Rgb24Image* back = Bmp_LoadRGB24(path.c_str());
  ASSERT_NE(back, nullptr);
  auto px = [&](int x, int y) { return back->data + y * back->stride + 3 * x; };
  const uint8_t red[3] = {0, 0, 255};
  // The one drawn mark, colour 1 at (1, 1), lights its own pixel, the one in row y - 1 and the one
  // at x + 1, each as B, G, R = 0, 0, 255.
  for (auto p : {px(1, 1), px(1, 0), px(2, 1)}) EXPECT_EQ(std::memcmp(p, red, 3), 0);
  // Everything else stays black: the marks at the last column, the first
  // row, with colour 9 and at x -1 are skipped.
  int lit = 0;
  // A zero grey image saves as black, and the stride is 3 * 4, so the 36 bytes are the whole
  // picture; three lit pixels with one non-zero byte each give 3.
  for (int i = 0; i < 4 * 3 * 3; ++i) lit += back->data[i] != 0;
  EXPECT_EQ(lit, 3);
  Rgb24Image_Delete(back);
}

TEST(BmpFile, BinarizeInPlaceKeepsHeadersAndLosesNothingOnFailure) {
  TempDir dir;
  // Dark left half, bright right half.
  std::vector<uint8_t> grey = {20, 30, 200, 220, 25, 35, 210, 230};
  const std::string path = dir.File("b.bmp");
  ASSERT_EQ(Bmp_SaveGrayU8(4, 2, 4, grey.data(), path.c_str()), 1);
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(path);
  ASSERT_EQ(Bmp_BinarizeGrayInPlace(path.c_str()), 1);
  const std::vector<uint8_t> after = testsupport::ReadFileBytes(path);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 54, after.begin()));
  // Columns 0 and 1 (20, 30, 25, 35) become 0 and columns 2 and 3 become 255 in both rows.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(after[54 + 3 * i], (i % 4) < 2 ? 0 : 255) << i;
  // The rewrite must leave no file named path + ".tmp" behind.
  EXPECT_FALSE(Exists(path + ".tmp"));
  // A truncated file is refused and left as it was.
  std::vector<uint8_t> cut(before.begin(), before.end() - 5);
  WriteAll(path, cut);
  EXPECT_EQ(Bmp_BinarizeGrayInPlace(path.c_str()), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(path), cut);
  // A missing file returns 0.
  EXPECT_EQ(Bmp_BinarizeGrayInPlace(dir.File("none.bmp").c_str()), 0);
}

// A function-local static, so the captureless sink lambda below can reach it.
std::vector<std::string>& BinarizeLog() {
  static std::vector<std::string> lines;
  return lines;
}

// The rewrite keeps the bytes after its picture (padding, a trailer) as
// they are, whatever their length, and gives the picture the answer it gets
// without them; its memory stays at the picture's size (a sparse 64 MiB
// trailer costs no more). It keeps them too where the file is written in
// place: a removed file reached through /proc (cut before it is written) and
// a file open on a descriptor, written from that descriptor's offset on,
// over bytes of its trailer.
TEST(BmpFile, BinarizeInPlaceKeepsTheBytesPastItsPicture) {
  TempDir dir;
  const std::vector<uint8_t> grey = {20, 30, 200, 220, 25, 35, 210, 230};
  const std::string path = dir.File("b.bmp");
  ASSERT_EQ(Bmp_SaveGrayU8(4, 2, 4, grey.data(), path.c_str()), 1);
  const std::vector<uint8_t> made = testsupport::ReadFileBytes(path);
  // A width of 4 gives 12-byte rows with no padding, so made is exactly the header plus two rows.
  ASSERT_EQ(made.size(), 54u + 2 * 12);
  ASSERT_EQ(Bmp_BinarizeGrayInPlace(path.c_str()), 1);
  const std::vector<uint8_t> alone = testsupport::ReadFileBytes(path);
  ASSERT_EQ(alone.size(), made.size());
  ASSERT_EQ(alone[54], 0);
  ASSERT_EQ(alone[54 + 3 * 2], 255);
  auto trailer = [](size_t n) {
    std::vector<uint8_t> t(n);
    // The trailer bytes follow i * 7 + 1 and so differ from neighbouring ones, which makes any
    // moved or overwritten byte show in the comparison.
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(i * 7 + 1);
    return t;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Past what a stream reads ahead of its reader: a write there goes over
  // bytes not yet read.
  constexpr off_t kOffset = 20000;
  enum class Through { kName, kRemovedThroughProc, kDescriptorAtAnOffset };
  const struct Case {
    Through through;
    size_t extra;
  } cases[] = {
      {Through::kName, 1},
      {Through::kName, 100},
      {Through::kName, 8192},
      {Through::kRemovedThroughProc, 8192},
      {Through::kRemovedThroughProc, 200000},
      {Through::kDescriptorAtAnOffset, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.through)) + " " + std::to_string(c.extra));
    const std::vector<uint8_t> longer = cat(made, trailer(c.extra));
    WriteAll(path, longer);
    std::string named = path;
    int fd = -1;
    if (c.through != Through::kName) {
      // The file is opened before any unlink or seek, so the descriptor still reaches it when the
      // name is gone.
      fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (c.through == Through::kRemovedThroughProc) {
        ASSERT_EQ(unlink(path.c_str()), 0);
        // After the unlink the file can only be named through this process's descriptor entry.
        named = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
      } else {
        ASSERT_EQ(lseek(fd, kOffset, SEEK_SET), kOffset);
        named = "/dev/fd/" + std::to_string(fd);
      }
    }
    BinarizeLog().clear();
    const AvmLogSink previous = AvmLog_SetSink([](const char* line) { BinarizeLog().push_back(line); });
    EXPECT_EQ(Bmp_BinarizeGrayInPlace(named.c_str()), 1);
    AvmLog_SetSink(previous);
    // A successful rewrite must log nothing.
    EXPECT_EQ(BinarizeLog(), std::vector<std::string>{});
    std::vector<uint8_t> want = cat(alone, trailer(c.extra));
    // The first 20000 bytes of the original stay in place, then the rewritten picture and the
    // whole trailer follow, so the file grows by 20000 bytes.
    if (c.through == Through::kDescriptorAtAnOffset) want.insert(want.begin(), longer.begin(), longer.begin() + kOffset);
    std::vector<uint8_t> got;
    if (fd >= 0) {
      // One byte more than expected is requested so a longer file shows as a size mismatch. pread
      // reads from offset 0 whatever the descriptor's offset, and a failure (-1) is clamped to an
      // empty result.
      got.resize(want.size() + 1);
      got.resize(static_cast<size_t>(std::max<ssize_t>(0, pread(fd, got.data(), got.size(), 0))));
      close(fd);
    } else {
      got = testsupport::ReadFileBytes(path);
    }
    EXPECT_TRUE(got == want) << got.size() << " bytes, " << want.size() << " expected";
  }
  // A sparse trailer of 64 MiB: copied whole, never held.
  constexpr long long kTrailer = 64ll << 20;
  WriteAll(path, made);
  // Extending with truncate leaves a hole that reads back as zero bytes without using disk blocks.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(made.size()) + kTrailer), 0);
  int result = 0;
  const testsupport::ReadCost cost = testsupport::MeasureReadCost([&] { result = Bmp_BinarizeGrayInPlace(path.c_str()); });
  EXPECT_EQ(result, 1);
  ASSERT_GE(cost.peakGrowth, 0) << "the peak resident size cannot be restarted here";
  // A growth well under the 64 MiB trailer shows the trailer is streamed and never held in memory.
  EXPECT_LT(cost.peakGrowth, 16ll << 20);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<long long>(st.st_size), static_cast<long long>(made.size()) + kTrailer);
  // The rewritten picture plus 4096 trailer bytes; the trailer part must still read as the hole's
  // zeros.
  std::vector<uint8_t> head(alone.size() + 4096);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  head.resize(fread(head.data(), 1, head.size(), f));
  fclose(f);
  ASSERT_EQ(head.size(), alone.size() + 4096);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), head.begin()));
  EXPECT_TRUE(std::all_of(head.begin() + static_cast<std::ptrdiff_t>(alone.size()), head.end(),
                          [](uint8_t b) { return b == 0; }));
}

}  // namespace
