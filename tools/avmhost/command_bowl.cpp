// avmhost bowl: the 3-D bowl view of a data directory through the exports.
// Creates the bowl object from lut_config.krv, fetches the four cameras'
// meshes and the view matrix of each orbit position, draws the textured
// meshes from the quad frame on the CPU with depth testing and writes one
// picture per position.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "avm_library.h"
#include "bowl_views.h"
#include "commands.h"
#include "host_files.h"
#include "host_reads.h"
#include "host_image.h"

namespace {

struct BowlExports {
  decltype(&KRV_TVDecoder_CaptureFileEx) setDir;
  decltype(&KRV_GlobalImage_Init) init;
  decltype(&KRV_GlobalImage_Release) release;
  decltype(&KRV_GlobalImage_Init3DTrianOB) initGrid;
  decltype(&KRV_GlobalImage_UnInit3DTrianOB) unInitGrid;
  decltype(&KRV_GlobalImage_Generate3DTrian) trian;
  decltype(&KRV_GlobalImage_Generate3DMVP_EX) mvp;
};

bool Resolve(AvmLibrary& lib, BowlExports* e) {
  e->setDir = AVM_ENTRY(lib, KRV_TVDecoder_CaptureFileEx);
  e->init = AVM_ENTRY(lib, KRV_GlobalImage_Init);
  e->release = AVM_ENTRY(lib, KRV_GlobalImage_Release);
  e->initGrid = AVM_ENTRY(lib, KRV_GlobalImage_Init3DTrianOB);
  e->unInitGrid = AVM_ENTRY(lib, KRV_GlobalImage_UnInit3DTrianOB);
  e->trian = AVM_ENTRY(lib, KRV_GlobalImage_Generate3DTrian);
  e->mvp = AVM_ENTRY(lib, KRV_GlobalImage_Generate3DMVP_EX);
  return e->setDir && e->init && e->release && e->initGrid && e->unInitGrid && e->trian && e->mvp;
}

struct CameraMesh {
  std::vector<float> vertices, texture;
  uint32_t count = 0;
};

std::string PictureName(const BowlOrbit& o) { return std::string("bowl_") + o.name + ".bmp"; }

}  // namespace

int RunBowl(AvmLibrary& lib, const std::vector<std::string>& args) {
  const std::string dir = OptionValue(args, "--data");
  std::string frame = OptionValue(args, "--frame");
  const std::string out = OptionValue(args, "--out", "avmhost-bowl");
  if (dir.empty()) {
    fprintf(stderr, "avmhost: bowl needs --data DIR\n");
    return kUsageError;
  }
  if (frame.empty()) frame = dir + "/quad.bmp";
  // The pictures must not take the place of the frame or the camera file,
  // nor replace files the caller may not write.
  std::vector<std::string> names, pictures;
  for (const BowlOrbit& o : kBowlOrbits) {
    names.push_back(PictureName(o));
    pictures.push_back(out + "/" + names.back());
  }
  if (!HostData_CheckFolderName(dir) || !HostData_CheckBaseFile(dir) || !HostOutput_CheckFolder(out) ||
      !HostOutput_CheckApart(pictures, {{frame, "quad frame"}, {dir + "/lut_config.krv", "camera file"}}) ||
      !HostOutput_CheckReplaced(out, names) || !HostOutput_CheckNames(out, names))
    return 1;
  BowlExports x{};
  if (!Resolve(lib, &x)) {
    fprintf(stderr, "avmhost: %s\n", lib.error().c_str());
    return 1;
  }
  // The frame's size is judged from its header, before any pixel is read.
  HostBmpFile frameFile;
  std::string why;
  if (!frameFile.Open(frame, &why)) {
    fprintf(stderr, "avmhost: cannot read the quad frame %s: %s\n", frame.c_str(), why.c_str());
    return 1;
  }
  if (frameFile.width() < 4 || frameFile.height() < 4) {
    fprintf(stderr, "avmhost: %s is not a readable quad frame: a %d x %d frame, less than 4 pixels a side\n",
            frame.c_str(), frameFile.width(), frameFile.height());
    return 1;
  }
  // The meshes address the frame in parts of its size.
  const std::string config = dir + "/lut_config.krv";
  if (!CameraFile_CheckFrame(config, frame, frameFile.width(), frameFile.height())) return 1;
  HostImage quad;
  if (!frameFile.Read(&quad, 1, &why)) {
    fprintf(stderr, "avmhost: cannot read the quad frame %s: %s\n", frame.c_str(), why.c_str());
    return 1;
  }
  if (!HostOutput_MakeFolder(out, &why)) {
    fprintf(stderr, "avmhost: cannot write %s: %s\n", out.c_str(), why.c_str());
    return 1;
  }
  x.setDir(dir.c_str(), 0, 152, 0);
  printf("data directory: %s\n", dir.c_str());
  printf("KRV_GlobalImage_Init: %d\n", x.init());
  D3DGrid* grid = x.initGrid(config.c_str());
  if (grid == nullptr) {
    fprintf(stderr, "avmhost: KRV_GlobalImage_Init3DTrianOB failed for %s: the camera file was not taken\n",
            config.c_str());
    x.release();
    return 1;
  }
  CameraMesh meshes[4];
  for (int c = 0; c < 4; ++c) {
    CameraMesh& m = meshes[c];
    x.trian(grid, c + 1, 3, &m.count, nullptr, nullptr);
    m.vertices.resize(static_cast<size_t>(m.count) * 9);
    m.texture.resize(static_cast<size_t>(m.count) * 12);
    x.trian(grid, c + 1, 3, &m.count, m.vertices.data(), m.texture.data());
    printf("camera %d: %u triangles\n", c + 1, m.count);
  }
  int failed = 0;
  for (const BowlOrbit& o : kBowlOrbits) {
    float mvp[16];
    x.mvp(grid, mvp, nullptr, nullptr, 0, 0, 1.0f, static_cast<float>(kBowlPictureW) / kBowlPictureH, 0.0f, 0.0f,
          o.pitch, o.yaw, o.distance, 0.0f, 0.0f);
    BowlCanvas canvas;
    BowlCanvas_Init(&canvas, kBowlPictureW, kBowlPictureH);
    for (int c = 0; c < 4; ++c)
      BowlCanvas_Draw(&canvas, c < 2 ? 0 : 1, meshes[c].vertices.data(), meshes[c].texture.data(), meshes[c].count,
                      12, mvp, quad);
    const std::string path = out + "/" + PictureName(o);
    if (!HostImage_WriteBmp(path, BowlCanvas_Picture(canvas), &why)) {
      fprintf(stderr, "avmhost: cannot write %s: %s\n", path.c_str(), why.c_str());
      failed = 1;
      continue;
    }
    printf("written: %s\n", path.c_str());
  }
  x.unInitGrid(grid);
  x.release();
  return failed;
}
