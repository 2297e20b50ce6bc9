// avmhost views: what the display application does for its single-camera
// views, on the CPU. Everything comes from the library's exports; the GPU's
// work (texture sampling, triangle drawing, line drawing) is done here.
#include "command_views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "avm_library.h"
#include "commands.h"
#include "host_files.h"
#include "host_reads.h"

namespace {

// Holds the library entry points that the views use, each null until Load binds it. RunViews calls
// Load once, before any other member, and calls nothing if Load returned false.
struct Api {
  // Bound to KRV_TVDecoder_CaptureFileEx. RunViews calls it with the data folder before init.
  decltype(&KRV_TVDecoder_CaptureFileEx) setDir = nullptr;
  decltype(&KRV_GlobalImage_Init) init = nullptr;
  decltype(&KRV_GlobalImage_AdvanceCtrl) advance = nullptr;
  decltype(&KRV_GlobalImage_InitUndistOB) create = nullptr;
  decltype(&KRV_GlobalImage_UnInitUndistOB) destroy = nullptr;
  decltype(&KRV_GlobalImage_SetUndistParam_EXDD) setUndist = nullptr;
  decltype(&KRV_GlobalImage_SetCutParam_EXDD) setCut = nullptr;
  decltype(&KRV_GlobalImage_GenerateUndistLUT) undistLut = nullptr;
  decltype(&KRV_GlobalImage_GenerateCutLUT) cutLut = nullptr;
  decltype(&KRV_GlobalImage_GenerateWideLUT_New) wideLut = nullptr;
  decltype(&KRV_GlobalImage_GenerateUndistTrian) undistMesh = nullptr;
  decltype(&KRV_GlobalImage_GenerateCutTrian) cutMesh = nullptr;
  decltype(&KRV_GlobalImage_GenerateWideTrian_New) wideMesh = nullptr;
  decltype(&KRV_GlobalImage_CalcUndistStaticTraceLine) staticLines = nullptr;
  decltype(&KRV_GlobalImage_CalcUndistDynamicTracePoint) dynamicLines = nullptr;

  // Binds every entry by name and returns true only when all fifteen were found. On false the
  // caller reports lib.error(), so whatever the library recorded for a missing entry is what the
  // user sees.
  bool Load(AvmLibrary& lib) {
    setDir = AVM_ENTRY(lib, KRV_TVDecoder_CaptureFileEx);
    init = AVM_ENTRY(lib, KRV_GlobalImage_Init);
    advance = AVM_ENTRY(lib, KRV_GlobalImage_AdvanceCtrl);
    create = AVM_ENTRY(lib, KRV_GlobalImage_InitUndistOB);
    destroy = AVM_ENTRY(lib, KRV_GlobalImage_UnInitUndistOB);
    setUndist = AVM_ENTRY(lib, KRV_GlobalImage_SetUndistParam_EXDD);
    setCut = AVM_ENTRY(lib, KRV_GlobalImage_SetCutParam_EXDD);
    undistLut = AVM_ENTRY(lib, KRV_GlobalImage_GenerateUndistLUT);
    cutLut = AVM_ENTRY(lib, KRV_GlobalImage_GenerateCutLUT);
    wideLut = AVM_ENTRY(lib, KRV_GlobalImage_GenerateWideLUT_New);
    undistMesh = AVM_ENTRY(lib, KRV_GlobalImage_GenerateUndistTrian);
    cutMesh = AVM_ENTRY(lib, KRV_GlobalImage_GenerateCutTrian);
    wideMesh = AVM_ENTRY(lib, KRV_GlobalImage_GenerateWideTrian_New);
    staticLines = AVM_ENTRY(lib, KRV_GlobalImage_CalcUndistStaticTraceLine);
    dynamicLines = AVM_ENTRY(lib, KRV_GlobalImage_CalcUndistDynamicTracePoint);
    return setDir && init && advance && create && destroy && setUndist && setCut && undistLut && cutLut &&
           wideLut && undistMesh && cutMesh && wideMesh && staticLines && dynamicLines;
  }
};

// Wide-view values: scale, shift, distance, height scale.
constexpr float kWideScale = 1.0f, kWideShift = 0.0f, kWideDistance = 0.0f, kWideHeight = 1.0f;

// Bilinear sample of the quad frame at a source pixel (pixel centres at
// integers); outside the frame is black.
float Sample(const HostImage& q, float x, float y) {
  // Anything beyond the last pixel centre on either axis counts as outside and returns 0, so a
  // source point at width - 0.5 is already black.
  if (!(x >= 0.0f && y >= 0.0f && x <= q.width - 1 && y <= q.height - 1)) return 0.0f;
  // x0 and y0 are clamped to the second-to-last pixel so that p[1] and p[q.width] stay inside the
  // image. On a 4-wide frame, x = 3 gives x0 = 2 and fx = 1, which yields exactly the last pixel.
  const int x0 = std::min(static_cast<int>(x), q.width - 2), y0 = std::min(static_cast<int>(y), q.height - 2);
  const float fx = x - x0, fy = y - y0;
  // Reads one byte per pixel at a row stride of width. Here the frame is the one read with channel
  // count 1.
  const uint8_t* p = &q.data[static_cast<size_t>(y0) * q.width + x0];
  // The blend runs along x on both rows, then along y. For example, x = 2.25 and y = 0 gives fx =
  // 0.25 and weights of 0.75 and 0.25 on the two neighbouring pixels.
  const float top = p[0] + fx * (p[1] - p[0]);
  const float bottom = p[q.width] + fx * (p[q.width + 1] - p[q.width]);
  return top + fy * (bottom - top);
}

// Rounds to the nearest value and clamps to 0..255, so 255.6 becomes 255 and -0.4 becomes 0.
uint8_t Grey(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The LUT applied to the quad frame: word = xq (int, frac/127 in the top
// byte) and yq; the source pixel is xq * Wq / 255.
HostImage ApplyLut(const std::vector<uint32_t>& lut, int w, int h, const HostImage& quad) {
  // The output has one grey byte per pixel, and every pixel starts black.
  HostImage out;
  out.width = w;
  out.height = h;
  out.data.assign(static_cast<size_t>(w) * h, 0);
  for (size_t i = 0; i < out.data.size(); ++i) {
    const uint32_t word = lut[i];
    // A zero word marks a pixel with no source, and it stays black. RunViews zero-fills the LUT,
    // so pixels the library leaves unwritten also stay black.
    if (word == 0) continue;
    // For word 0x3F008040, xq = 64 + 63/127 ≈ 64.50 and yq = 128. On a 1280 x 720 frame these map
    // to source x ≈ 323.7 and y ≈ 361.4.
    const float xq = (word & 0xFF) + (word >> 24) / 127.0f;
    const float yq = ((word >> 8) & 0xFF) + ((word >> 16) & 0xFF) / 127.0f;
    out.data[i] = Grey(Sample(quad, xq * quad.width / 255.0f, yq * quad.height / 255.0f));
  }
  return out;
}

// The mesh drawn as the GPU would: each triangle filled with its linearly
// interpolated texture coordinates. Triangles with a vertex without source
// (texture 0, 0) are left black, as the LUT leaves those pixels.
HostImage DrawMesh(const std::vector<float>& pos, const std::vector<float>& tex, uint32_t count, int w, int h,
                   const HostImage& quad) {
  // The picture is the same size as the LUT picture, so the two can be compared pixel for pixel.
  HostImage out;
  out.width = w;
  out.height = h;
  out.data.assign(static_cast<size_t>(w) * h, 0);
  for (uint32_t t = 0; t < count; ++t) {
    float px[3], py[3], u[3], v[3];
    bool sourced = true;
    for (int k = 0; k < 3; ++k) {
      // pos holds 9 floats per triangle (x, y, z per vertex) and tex holds 6 (u, v per vertex).
      // Clip-space x from -1 to 1 maps to columns 0 to w - 1, so x = 0 on a 640-wide view becomes
      // 319.5.
      px[k] = (pos[9 * t + 3 * k] + 1.0f) * 0.5f * (w - 1);
      // y is flipped, so clip y = 1 is the top row.
      py[k] = (1.0f - pos[9 * t + 3 * k + 1]) * 0.5f * (h - 1);
      u[k] = tex[6 * t + 2 * k] * quad.width;
      v[k] = tex[6 * t + 2 * k + 1] * quad.height;
      if (tex[6 * t + 2 * k] == 0.0f && tex[6 * t + 2 * k + 1] == 0.0f) sourced = false;
    }
    if (!sourced) continue;
    // This is twice the signed area. Dividing by it below gives correct barycentric weights for
    // either winding order.
    const float area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    // Degenerate triangles are skipped, which also keeps the divisions below away from zero.
    if (std::fabs(area) < 1e-6f) continue;
    // The bounding box is clamped to the picture, so triangles that reach past the edges are drawn
    // only where they overlap it.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({px[0], px[1], px[2]}))));
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max({px[0], px[1], px[2]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({py[0], py[1], py[2]}))));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max({py[0], py[1], py[2]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float b1 = ((x - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (y - py[0])) / area;
        const float b2 = ((px[1] - px[0]) * (y - py[0]) - (x - px[0]) * (py[1] - py[0])) / area;
        const float b0 = 1.0f - b1 - b2;
        // The slight negative tolerance lets pixels exactly on a shared edge be filled by both
        // triangles, so no cracks open between them.
        const float eps = -1e-4f;
        if (b0 < eps || b1 < eps || b2 < eps) continue;
        const float su = b0 * u[0] + b1 * u[1] + b2 * u[2], sv = b0 * v[0] + b1 * v[1] + b2 * v[2];
        out.data[static_cast<size_t>(y) * w + x] = Grey(Sample(quad, su, sv));
      }
  }
  return out;
}

// Copies each grey value into three channels so that coloured lines can be drawn over the LUT
// picture.
HostImage ToRgb(const HostImage& g) {
  HostImage out;
  out.width = g.width;
  out.height = g.height;
  out.channels = 3;
  out.data.resize(g.data.size() * 3);
  for (size_t i = 0; i < g.data.size(); ++i) out.data[3 * i] = out.data[3 * i + 1] = out.data[3 * i + 2] = g.data[i];
  return out;
}

// Rounds to the nearest pixel and silently drops points outside the picture. img must have three
// channels, as ToRgb makes.
void Dot(HostImage* img, float x, float y, const uint8_t* rgb) {
  const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
  if (ix < 0 || iy < 0 || ix >= img->width || iy >= img->height) return;
  uint8_t* p = &img->data[(static_cast<size_t>(iy) * img->width + ix) * 3];
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
}

// Takes one dot per step of the longer axis, plus one. A line from (0,0) to (10,3) gets steps = 11
// and dots at t = 0, 1/11, ..., 1. steps is never 0, so a zero-length line still gets its dot.
void Line(HostImage* img, float xa, float ya, float xb, float yb, const uint8_t* rgb) {
  const int steps = static_cast<int>(std::ceil(std::max(std::fabs(xb - xa), std::fabs(yb - ya)))) + 1;
  for (int i = 0; i <= steps; ++i) {
    const float t = static_cast<float>(i) / steps;
    Dot(img, xa + t * (xb - xa), ya + t * (yb - ya), rgb);
  }
}

// Zone colours: near red, middle yellow, far green; dynamic lines blue
// shades by kind.
const uint8_t kZone[4][3] = {{255, 255, 255}, {230, 40, 40}, {240, 220, 40}, {40, 200, 60}};
// The colour of every dynamic point.
const uint8_t kDyn[3] = {60, 140, 255};

// pictures counts files written. failures counts views that failed to compute or to write at least
// one picture.
struct Counts {
  int pictures = 0, failures = 0;
};

// Writes one picture; only a picture that reached the disk is counted.
bool Write(const std::string& path, const HostImage& img, Counts* n) {
  std::string why;
  if (!HostImage_WriteBmp(path, img, &why)) {
    fprintf(stderr, "avmhost: cannot write %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  ++n->pictures;
  return true;
}

// The front and rear undistorted views also get their guide lines drawn.
bool DrawsGuideLines(const HostView& hv) { return hv.kind == HostView::kUndist && hv.camera <= 2; }

}  // namespace

// Checks the options and every output name first, then checks the frame against the camera file
// and reads it. It then binds the library, creates the view object and only then makes the output
// folder. Each view gets a LUT picture and a mesh picture, and front and rear undistorted views
// also get a lines picture. Returns 1 if any view failed.
int RunViews(AvmLibrary& lib, const std::vector<std::string>& args) {
  const std::string outDir = OptionValue(args, "--out", "avmhost-views");
  std::string dataDir = OptionValue(args, "--data", "");
  std::string framePath = OptionValue(args, "--frame", "");
  if (dataDir.empty()) {
    fprintf(stderr, "avmhost: views needs --data DIR\n");
    return kUsageError;
  }
  if (framePath.empty()) framePath = dataDir + "/quad.bmp";
  // Every picture's name is known now: none may take the place of the
  // frame or the camera file, and none already there may be one the caller
  // may not write.
  std::vector<std::string> names, pictures;
  // These names must match the stems written in the loop below, so that the checks cover every
  // file the run can write.
  for (const HostView& hv : HostViews()) {
    names.push_back(std::string(hv.name) + ".bmp");
    names.push_back(std::string(hv.name) + "_mesh.bmp");
    if (DrawsGuideLines(hv)) names.push_back(std::string(hv.name) + "_lines.bmp");
  }
  for (const std::string& name : names) pictures.push_back(outDir + "/" + name);
  // All checks run before anything is created, so a refused run leaves nothing on disk.
  if (!HostData_CheckFolderName(dataDir) || !HostData_CheckBaseFile(dataDir) || !HostOutput_CheckFolder(outDir) ||
      !HostOutput_CheckApart(pictures, {{framePath, "quad frame"}, {dataDir + "/lut_config.krv", "camera file"}}) ||
      !HostOutput_CheckReplaced(outDir, names) || !HostOutput_CheckNames(outDir, names))
    return 1;
  // The frame's size is judged from its header, before any pixel is read.
  HostBmpFile frameFile;
  std::string why;
  if (!frameFile.Open(framePath, &why)) {
    fprintf(stderr, "avmhost: cannot read the quad frame %s: %s\n", framePath.c_str(), why.c_str());
    return 1;
  }
  const std::string cfg = dataDir + "/lut_config.krv";
  // The LUTs address the frame in parts of its size: a frame of another
  // size than the camera file's would be drawn, wrongly, without a word.
  if (!CameraFile_CheckFrame(cfg, framePath, frameFile.width(), frameFile.height())) return 1;
  HostImage quad;
  if (!frameFile.Read(&quad, 1, &why)) {
    fprintf(stderr, "avmhost: cannot read the quad frame %s: %s\n", framePath.c_str(), why.c_str());
    return 1;
  }
  Api api;
  if (!api.Load(lib)) {
    fprintf(stderr, "avmhost: %s\n", lib.error().c_str());
    return 1;
  }
  // The data folder is handed over before init, with the same arguments as play uses.
  api.setDir(dataDir.c_str(), 0, 152, 0);
  api.init();
  api.advance(5, 0);  // no random hole fill: the pictures are reproducible
  // A null object means the camera file was refused. The output folder has not been made yet at
  // this point.
  UndistOB* view = api.create(cfg.c_str());
  if (view == nullptr) {
    fprintf(stderr, "avmhost: cannot create the view object from %s: the camera file was not taken\n", cfg.c_str());
    return 1;
  }
  // Made only now: a refused call leaves nothing behind.
  if (!HostOutput_MakeFolder(outDir, &why)) {
    fprintf(stderr, "avmhost: cannot write %s: %s\n", outDir.c_str(), why.c_str());
    api.destroy(view);
    return 1;
  }

  Counts n;
  for (const HostView& hv : HostViews()) {
    const int w = hv.width, h = hv.height;
    // Zero-filled so that pixels the LUT call does not set read as having no source.
    std::vector<uint32_t> lut(static_cast<size_t>(w) * h, 0);
    // Stays nonzero, meaning failure, unless one of the LUT calls below reports 0.
    int lutRc = 1;
    // A single call serves both passes: with null buffers it reports the triangle count, and with
    // buffers it fills them.
    auto mesh = [&](uint32_t* count, float* p, float* t) {
      if (hv.kind == HostView::kUndist) return api.undistMesh(view, hv.camera, count, p, t);
      if (hv.kind == HostView::kCut) return api.cutMesh(view, hv.camera, count, p, t);
      return api.wideMesh(view, hv.camera, w, h, hv.type, count, p, t, kWideScale, kWideShift, kWideDistance,
                          kWideHeight);
    };
    if (hv.kind == HostView::kUndist) {
      api.setUndist(view, hv.camera, w, h, hv.type, 0, 0, 0, 0, kHostUndistFov, kHostUndistDivisor, 0.0f, 0.0f,
                    1.0f, 0.0f, 0.0f, 0.0f);
      lutRc = api.undistLut(view, hv.camera, lut.data());
    } else if (hv.kind == HostView::kCut) {
      api.setCut(view, hv.camera, w, h, hv.type, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, kHostCutFocal, 1.0f, 0.0f, 0.0f, 0.0f);
      lutRc = api.cutLut(view, hv.camera, lut.data());
    } else {
      lutRc = api.wideLut(view, hv.camera, w, h, hv.type, lut.data(), kWideScale, kWideShift, kWideDistance,
                          kWideHeight);
    }
    uint32_t count = 0;
    // The first pass learns the triangle count, and the buffers are sized from it.
    const int countRc = mesh(&count, nullptr, nullptr);
    std::vector<float> pos(static_cast<size_t>(count) * 9), tex(static_cast<size_t>(count) * 6);
    uint32_t full = count;
    // The second pass runs only if the first one succeeded. full must come back equal to count;
    // otherwise the buffers do not match what was drawn and the view counts as failed.
    const int meshRc = countRc == 0 ? mesh(&full, pos.data(), tex.data()) : 1;
    if (lutRc != 0 || meshRc != 0 || full != count) {
      fprintf(stderr, "avmhost: view %s failed (LUT %d, mesh %d)\n", hv.name, lutRc, meshRc);
      ++n.failures;
      continue;
    }
    // The same view is drawn two ways, through the LUT and through the mesh, as the GPU would draw
    // it.
    const HostImage lutPic = ApplyLut(lut, w, h, quad);
    const HostImage meshPic = DrawMesh(pos, tex, count, w, h, quad);
    const std::string stem = outDir + "/" + hv.name;
    bool ok = Write(stem + ".bmp", lutPic, &n);
    // Write is called before && ok, so the mesh picture is written even when the LUT picture was
    // not.
    ok = Write(stem + "_mesh.bmp", meshPic, &n) && ok;
    std::string lineInfo;
    if (DrawsGuideLines(hv)) {
      HostImage lines = ToRgb(lutPic);
      // Each static segment is given as (a, b) to (c, d) in view pixels, with a zone kind in k.
      // The buffers hold 256 entries.
      std::vector<float> a(256), b(256), c(256), d(256);
      std::vector<uint8_t> k(256);
      uint32_t segs = 0;
      api.staticLines(view, hv.camera, 0, &segs, a.data(), b.data(), c.data(), d.data(), k.data());
      // Kinds above 3 take the far-zone green, and kind 0 is drawn white.
      for (uint32_t i = 0; i < segs; ++i) Line(&lines, a[i], b[i], c[i], d[i], kZone[std::min<int>(k[i], 3)]);
      const uint32_t cap = 20000;
      std::vector<float> xs(cap), ys(cap);
      std::vector<uint8_t> ks(cap);
      // pts goes in as the buffers' capacity, and the count drawn comes back in it.
      uint32_t pts = cap;
      api.dynamicLines(view, hv.camera, 0, &pts, xs.data(), ys.data(), ks.data(), kHostSteeringAngle);
      for (uint32_t i = 0; i < pts; ++i) Dot(&lines, xs[i], ys[i], kDyn);
      ok = Write(stem + "_lines.bmp", lines, &n) && ok;
      lineInfo = "  static segments " + std::to_string(segs) + ", dynamic points " + std::to_string(pts);
    }
    // The view counts as one failure, but pictures it did write remain counted in n.pictures.
    if (!ok) {
      ++n.failures;
      continue;
    }
    printf("%-14s %dx%d  mesh %u triangles%s\n", hv.name, w, h, count, lineInfo.c_str());
  }
  // Destroyed only after every view, because each view's calls use the same object.
  api.destroy(view);
  printf("%d pictures written to %s\n", n.pictures, outDir.c_str());
  // Nonzero if any view failed, even though the others were written.
  return n.failures == 0 ? 0 : 1;
}
