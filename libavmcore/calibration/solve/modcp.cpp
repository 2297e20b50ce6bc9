// Manual pose adjustment (ModCP).
#include "calibration/solve/modcp.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "camera/lut_config.h"
#include "camera/rotation.h"
#include "frame/data_directory.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "frame/whole_file.h"
#include "surround/byte_lut_file.h"
#include "surround/lutob.h"
#include "surround/merger_lut.h"
#include "surround/mix_area_info.h"

namespace {

// Epsilon handed to every pose refit here.
constexpr float kRefitEpsilon = 1.1920929e-07f;

// Blocks seen by each slot, and the neighbours re-fitted after a linked step.
const int32_t kBlocks6[6][2] = {{0, 1}, {4, 5}, {0, 2}, {1, 3}, {2, 4}, {3, 5}};
// Four-camera layout: camera 0 sees blocks 0 and 1, camera 1 blocks 2 and 3, camera 2 blocks 0 and
// 2, camera 3 blocks 1 and 3, so every block is seen by two cameras.
const int32_t kBlocks4[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
// For each camera, the other cameras sharing its two blocks: camera 0 sees blocks 0 and 1, which
// cameras 2 and 3 also see.
const int32_t kNeighbours6[6][2] = {{2, 3}, {4, 5}, {0, 4}, {0, 5}, {2, 1}, {3, 1}};
const int32_t kNeighbours4[4][2] = {{2, 3}, {2, 3}, {0, 1}, {0, 1}};

// File (0 first, 1 second) and camera (0..3) of each slot.
const int32_t kSlotFile6[6][2] = {{0, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}};

// The camera must have passed ValidCamera, since the tables hold only cameraCount rows.
const int32_t* Blocks(const ModCPObject* o, int32_t cam) { return o->cameraCount == 6 ? kBlocks6[cam] : kBlocks4[cam]; }
const int32_t* Neighbours(const ModCPObject* o, int32_t cam) {
  return o->cameraCount == 6 ? kNeighbours6[cam] : kNeighbours4[cam];
}

bool ValidCamera(const ModCPObject* o, int32_t cam) { return cam >= 0 && cam < o->cameraCount; }

// One loaded camera file; the points, heap-allocated, give each camera's block corners.
struct LoadedFile {
  LutConfigInfo info{};
  CameraParamSet params{};
  std::unique_ptr<LutConfigPoints> points{new LutConfigPoints()};
};

// Refits every camera from the current corners and makes the result the pose ModCP_Reset returns
// to.
void RefitAll(ModCPObject* o) {
  for (int32_t c = 0; c < o->cameraCount; ++c) {
    ModCP_RefitCamera(o, c);
    memcpy(o->resetR[c], o->curR[c], sizeof o->curR[c]);
    memcpy(o->resetT[c], o->curT[c], sizeof o->curT[c]);
  }
}

// Turns (x, y) about the vertical through the camera at (px, py) by the
// rotation of the vector (0, 0, angle).
void TurnCorner(const float* m, float px, float py, float* x, float* y) {
  // Only the upper-left 2 by 2 of the row-major 3 by 3 matrix is used, since a turn about the
  // vertical leaves height as it is.
  const float X = *x + px, Y = *y + py;
  *x = m[0] * X + m[1] * Y - px;
  *y = m[3] * X + m[4] * Y - py;
}

// Logs and returns an empty pointer on failure, so callers test !lut.
LutobPtr LoadLut(const char* path) {
  LutobPtr lut(LUTOB_Create());
  if (LUTOB_LoadConfig(lut.get(), path, nullptr) == 0) {
    AvmLog("T8~~~~~~~~ cannot load %s\n", path);
    lut.reset();
  }
  return lut;
}

// A null path becomes an empty string.
std::string Str(const char* s) { return s != nullptr ? s : ""; }

bool Finite(const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// False when a step took one of the values it may change (the camera's
// pose, the block corners, the camera's corner changes) from a number to a
// value that is none.
bool StepResultFinite(const ModCPObject* before, const ModCPObject* o, int32_t cam) {
  // Only a value that was finite and became non-finite fails; one already non-finite before the
  // step does not.
  const auto kept = [](const float* was, const float* now, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (std::isfinite(was[i]) && !std::isfinite(now[i])) return false;
    return true;
  };
  constexpr size_t kCorners = kModCPBlocks * 4;
  return kept(before->curR[cam], o->curR[cam], 3) && kept(before->curT[cam], o->curT[cam], 3) &&
         kept(before->cornerX, o->cornerX, kCorners) && kept(before->cornerY, o->cornerY, kCorners) &&
         kept(before->changeX[cam], o->changeX[cam], kCorners) && kept(before->changeY[cam], o->changeY[cam], kCorners);
}

// A step that is not a number, or that would carry a value beyond the
// floats, is no step: logged, and the caller goes on as for an unknown step
// mode.
bool StepOk(const char* who, int32_t cam, int32_t stepMode, float step) {
  if (std::isfinite(step)) return true;
  AvmLog("%s: step %g (camera %d, step mode %d) is not a finite number, the pose stays\n", who,
         static_cast<double>(step), cam, stepMode);
  return false;
}
bool StepResultOk(const char* who, const ModCPObject* before, const ModCPObject* o, int32_t cam, int32_t stepMode,
                  float step) {
  if (StepResultFinite(before, o, cam)) return true;
  AvmLog("%s: step %g (camera %d, step mode %d) leaves a value that is not finite, the pose stays\n", who,
         static_cast<double>(step), cam, stepMode);
  return false;
}

// Regenerates each LUT object, writes its byte LUT and camera file and the
// (merged) mix-area file into temporaries, and renames them when all landed.
bool RegenerateAndWrite(LUTOB* const* luts, int32_t n, const char* const* lutPaths, const char* const* configPaths) {
  // All merger tables are regenerated before any file is written, so a failure here writes
  // nothing.
  for (int32_t i = 0; i < n; ++i)
    if (LUT_GenerateMergerLUT(luts[i], 0, 0) != 0) {
      AvmLog("T8~~~~~~~~ regenerating the tables failed\n");
      return false;
    }
  // Every file takes its name only once all of them are whole; a failure
  // or a killed run leaves the earlier ones and nothing beside them.
  WholeFileSet files;
  for (int32_t i = 0; i < n; ++i) {
    // LUT i writes its byte table to lutPaths[i] and its camera file to configPaths[i].
    const std::string l = Str(lutPaths[i]), c = Str(configPaths[i]);
    if (LUT_GenerateByteLUTFile(luts[i], l.c_str(), c.c_str()) != 0) {
      AvmLog("T8~~~~~~~~ writing the tables failed\n");
      return false;
    }
  }
  MixAreaInfo info[2] = {MixAreaInfo_Empty(), MixAreaInfo_Empty()};
  // Each mix-area record is built at twice the LUT's camera width and height.
  for (int32_t i = 0; i < n; ++i)
    MixAreaInfo_Build(&info[i], &luts[i]->cfg, 2 * luts[i]->camW, 2 * luts[i]->camH, luts[i]->cornerCounts[0],
                      luts[i]->cornerCounts[1]);
  MixAreaInfo merged = MixAreaInfo_Empty();
  const MixAreaInfo* out = &info[0];
  // With two files their records are merged and the merged one saved; with one, the first is saved
  // as built.
  if (n == 2) {
    MixAreaInfo_Merge(&merged, &info[0], &info[1]);
    out = &merged;
  }
  const std::string mix = std::string(DataDirectory()) + "/lut_mixareainfo.krv";
  const int saved = MixAreaInfo_Save(out, mix.c_str());
  // All three records are released whether or not the save succeeded.
  MixAreaInfo_Release(&merged);
  MixAreaInfo_Release(&info[0]);
  MixAreaInfo_Release(&info[1]);
  if (saved == 0) {
    AvmLog("T8~~~~~~~~ writing the mix-area file failed\n");
    return false;
  }
  if (!files.Commit()) {
    AvmLog("T8~~~~~~~~ the tables could not take their names\n");
    return false;
  }
  return true;
}

}  // namespace

// Returns 1 without reloading when already initialised and 0 on any load failure. A non-empty
// second path selects six slots drawn from both files, otherwise four from the first; state 1
// marks loaded but not yet refitted.
int32_t ModCP_Init(ModCPObject* o, const char* configPath1, const char* configPath2, int32_t mode) {
  if (o == nullptr || configPath1 == nullptr) return 0;
  if (o->state != 0) return 1;
  const bool six = configPath2 != nullptr && configPath2[0] != '\0';
  LoadedFile files[2];
  if (LoadLUTConfig(&files[0].info, &files[0].params, configPath1, files[0].points.get()) == 0) return 0;
  if (six && LoadLUTConfig(&files[1].info, &files[1].params, configPath2, files[1].points.get()) == 0) return 0;
  // Each camera's first eight points are the corners of its two blocks.
  if (gv().pointsPerCamera < 8) {
    AvmLog("T8~~~~~~~~ %d points a camera do not hold the block corners\n", gv().pointsPerCamera);
    return 0;
  }
  o->mode = mode;
  o->cameraCount = six ? 6 : 4;
  // Half the quad sizes, as the fits take them.
  o->width = static_cast<int32_t>(files[0].info.quadWidth / 2);
  o->height = static_cast<int32_t>(files[0].info.quadHeight / 2);
  o->model = files[0].info.model;
  for (int32_t s = 0; s < o->cameraCount; ++s) {
    const int32_t f = six ? kSlotFile6[s][0] : 0, c = six ? kSlotFile6[s][1] : s;
    const LoadedFile& lf = files[f];
    o->lensSlot[s] = lf.info.lensSlot[c];
    memcpy(o->K[s], lf.params.K[c], sizeof o->K[s]);
    memcpy(o->D[s], lf.params.D[c], sizeof o->D[s]);
    memcpy(o->curR[s], lf.params.R[c], sizeof o->curR[s]);
    memcpy(o->curT[s], lf.params.T[c], sizeof o->curT[s]);
    memcpy(o->resetR[s], o->curR[s], sizeof o->curR[s]);
    memcpy(o->resetT[s], o->curT[s], sizeof o->curT[s]);
    for (int p = 0; p < 8; ++p) {
      // Stored points are (row, column): imageX takes the column.
      o->imageX[s][p] = lf.points->image[c][p][1];
      o->imageY[s][p] = lf.points->image[c][p][0];
    }
  }
  // Fills one block's four corners from a slot's file points, into both the loaded and the current
  // corner arrays.
  auto setBlock = [&](int32_t block, int32_t slot, int32_t firstPoint) {
    const int32_t f = six ? kSlotFile6[slot][0] : 0, c = six ? kSlotFile6[slot][1] : slot;
    for (int k = 0; k < 4; ++k) {
      const float* w = files[f].points->world[c][firstPoint + k];
      o->loadedX[4 * block + k] = o->cornerX[4 * block + k] = w[0];
      o->loadedY[4 * block + k] = o->cornerY[4 * block + k] = w[1];
      o->cornerZ[4 * block + k] = w[2];
    }
  };
  // Blocks 0 and 1 come from slot 0's first and last four points; blocks 2 and 3 from slots 2 and
  // 3's last four; in six slots, blocks 4 and 5 from slot 1.
  setBlock(0, 0, 0);
  setBlock(1, 0, 4);
  setBlock(2, 2, 4);
  setBlock(3, 3, 4);
  if (six) {
    setBlock(4, 1, 0);
    setBlock(5, 1, 4);
  }
  // The change arrays record each camera's linked moves of the corners so ModCP_Reset can take
  // them back.
  memset(o->changeX, 0, sizeof o->changeX);
  memset(o->changeY, 0, sizeof o->changeY);
  o->state = 1;
  return 1;
}

// Pairs the eight current world corners of the camera's two blocks with its eight image points and
// refits from the current pose with fit mode 4.
void ModCP_RefitCamera(ModCPObject* o, int32_t cam) {
  if (o == nullptr || !ValidCamera(o, cam)) return;
  const int32_t* b = Blocks(o, cam);
  float world[8][3], image[8][2];
  for (int k = 0; k < 8; ++k) {
    const int32_t corner = 4 * b[k / 4] + k % 4;
    world[k][0] = o->cornerX[corner];
    world[k][1] = o->cornerY[corner];
    world[k][2] = o->cornerZ[corner];
    image[k][0] = o->imageX[cam][k];
    image[k][1] = o->imageY[cam][k];
  }
  float R[3], T[3];
  memcpy(R, o->curR[cam], sizeof R);
  memcpy(T, o->curT[cam], sizeof T);
  Matrix mw{3, 8, &world[0][0]}, mi{2, 8, &image[0][0]};
  Matrix mK{3, 3, o->K[cam]}, mD{1, 8, o->D[cam]}, mR{1, 3, R}, mT{1, 3, T};
  const float err = CameraModel_Calibrate(o->width, o->height, static_cast<int32_t>(o->model), &mw, &mi, &mK, &mD,
                                          &mR, kRefitEpsilon, &mT, 4, 100, 0, static_cast<int32_t>(o->lensSlot[cam]));
  AvmLog("T8~~~~~~~~ %d %f %f %f %f %f %f %f \n", cam, err, o->D[cam][1], o->D[cam][2], o->K[cam][1], o->K[cam][3],
         o->K[cam][6], T[2]);
  // A fit that ended on no finite value keeps the pose it started from.
  if (!std::isfinite(err) || !Finite(R, 3) || !Finite(T, 3)) return;
  memcpy(o->curR[cam], R, sizeof R);
  memcpy(o->curT[cam], T, sizeof T);
}

// Only in mode 0: step modes 1 to 3 add step to T's x, y or z; 4 to 6 rotate by -step about axis
// x, y or z; any other mode moves nothing.
void ModCP_Adjust(ModCPObject* o, int32_t cam, int32_t stepMode, float step) {
  if (o == nullptr || o->mode != 0 || !ValidCamera(o, cam)) return;
  if (!StepOk("ModCP_Adjust", cam, stepMode, step)) return;
  // A whole copy of the object, restored when the step leaves a non-finite value.
  const ModCPObject before = *o;
  if (stepMode >= 1 && stepMode <= 3) {
    o->curT[cam][stepMode - 1] += step;
  } else if (stepMode >= 4 && stepMode <= 6) {
    float angles[3] = {0.0f, 0.0f, 0.0f};
    angles[stepMode - 4] = -step;
    RotationVec_ApplyAngles(o->curR[cam], angles, o->curR[cam]);
  }
  if (!StepResultOk("ModCP_Adjust", &before, o, cam, stepMode, step)) *o = before;
}

void ModCP_AdjustLinked(ModCPObject* o, int32_t cam, int32_t stepMode, float step) {
  if (o == nullptr || o->mode != 1 || !ValidCamera(o, cam)) return;
  // The first linked call after loading only refits every camera and moves to state 2; the step is
  // not applied.
  if (o->state == 1) {
    RefitAll(o);
    o->state = 2;
    return;
  }
  const int32_t* b = Blocks(o, cam);
  // A non-finite step becomes step mode 0: nothing moves, but the neighbours are still refitted.
  if (!StepOk("ModCP_AdjustLinked", cam, stepMode, step)) stepMode = 0;
  const ModCPObject before = *o;
  if (stepMode == 1 || stepMode == 2) {
    float* coord = stepMode == 1 ? o->cornerX : o->cornerY;
    float* change = stepMode == 1 ? o->changeX[cam] : o->changeY[cam];
    o->curT[cam][stepMode - 1] += step;
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 4; ++k) {
        // The camera's block corners move against the camera: a step of 5 in x adds 5 to T x and
        // takes 5 from the x of all eight corners and from their recorded changes.
        coord[4 * b[i] + k] -= step;
        change[4 * b[i] + k] -= step;
      }
  } else if (stepMode == 6) {
    const float angles[3] = {0.0f, 0.0f, step};
    RotationVec_ApplyAngles(o->curR[cam], angles, o->curR[cam]);
    // The corners turn by the opposite angle to the camera's rotation about the vertical.
    float rv[3] = {0.0f, 0.0f, -step}, m[9];
    Matrix mr{1, 3, rv}, mm{3, 3, m};
    Rodrigues(&mr, &mm, nullptr);
    const float px = o->curT[cam][0], py = o->curT[cam][1];
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 4; ++k) {
        const int32_t c = 4 * b[i] + k;
        const float x0 = o->cornerX[c], y0 = o->cornerY[c];
        TurnCorner(m, px, py, &o->cornerX[c], &o->cornerY[c]);
        // The displacement accumulates so a reset of this camera can subtract it.
        o->changeX[cam][c] += o->cornerX[c] - x0;
        o->changeY[cam][c] += o->cornerY[c] - y0;
      }
  }
  if (!StepResultOk("ModCP_AdjustLinked", &before, o, cam, stepMode, step)) *o = before;
  // The two cameras sharing this camera's blocks are refitted to the moved corners.
  const int32_t* n = Neighbours(o, cam);
  ModCP_RefitCamera(o, n[0]);
  ModCP_RefitCamera(o, n[1]);
}

void ModCP_Reset(ModCPObject* o, int32_t cam) {
  if (o == nullptr) return;
  // -2 puts every principal point at the image centre and refits all; state 3 tells
  // ModCP_SaveConfig to write the centres as well.
  if (cam == -2) {
    for (int32_t c = 0; c < o->cameraCount; ++c) {
      o->K[c][2] = static_cast<float>(o->width) / 2.0f;
      o->K[c][5] = static_cast<float>(o->height) / 2.0f;
    }
    RefitAll(o);
    o->state = 3;
    return;
  }
  // -1 restores every pose to its reset pose; corners and recorded changes stay as they are.
  if (cam == -1) {
    memcpy(o->curR, o->resetR, sizeof o->curR);
    memcpy(o->curT, o->resetT, sizeof o->curT);
    if (o->mode == 1 && o->state == 1) {
      RefitAll(o);
      o->state = 2;
    }
    return;
  }
  if (!ValidCamera(o, cam)) return;
  // Before the first linked refit a single-camera reset only refits all cameras.
  if (o->mode == 1 && o->state == 1) {
    RefitAll(o);
    o->state = 2;
    return;
  }
  memcpy(o->curR[cam], o->resetR[cam], sizeof o->curR[cam]);
  memcpy(o->curT[cam], o->resetT[cam], sizeof o->curT[cam]);
  if (o->mode == 1) {
    // Takes back this camera's linked moves of the corners; other cameras' moves stay.
    for (int32_t c = 0; c < kModCPBlocks * 4; ++c) {
      o->cornerX[c] -= o->changeX[cam][c];
      o->cornerY[c] -= o->changeY[cam][c];
    }
    memset(o->changeX[cam], 0, sizeof o->changeX[cam]);
    memset(o->changeY[cam], 0, sizeof o->changeY[cam]);
    const int32_t* n = Neighbours(o, cam);
    ModCP_RefitCamera(o, cam);
    ModCP_RefitCamera(o, n[0]);
    ModCP_RefitCamera(o, n[1]);
  }
}

// Three floats per camera, in slot order; a null output is skipped.
void ModCP_Output(const ModCPObject* o, float* outRotations, float* outPositions) {
  if (o == nullptr) return;
  for (int32_t c = 0; c < o->cameraCount; ++c) {
    if (outRotations != nullptr) memcpy(outRotations + 3 * c, o->curR[c], sizeof o->curR[c]);
    if (outPositions != nullptr) memcpy(outPositions + 3 * c, o->curT[c], sizeof o->curT[c]);
  }
}

// Returns 1 when every file was regenerated and written, 0 otherwise; six slots need the second
// camera file.
int32_t ModCP_SaveConfig(ModCPObject* o, const char* lutPath1, const char* lutPath2, const char* configPath1,
                         const char* configPath2) {
  if (o == nullptr || o->state == 0 || configPath1 == nullptr) return 0;
  const bool six = o->cameraCount == 6;
  if (six && (configPath2 == nullptr || configPath2[0] == '\0')) return 0;
  // A pose that is not a number makes a camera file no reader takes.
  for (int32_t c = 0; c < o->cameraCount; ++c)
    if (!Finite(o->curR[c], 3) || !Finite(o->curT[c], 3) || !Finite(o->K[c], 9)) {
      AvmLog("ModCP_SaveConfig: camera slot %d's pose is not finite, nothing replaced\n", c);
      return 0;
    }
  // The poses go into in-memory copies of the camera files; the files on
  // disk change only once everything was regenerated and written.
  LutobPtr first = LoadLut(configPath1);
  if (!first) return 0;
  LutobPtr second;
  if (six) {
    second = LoadLut(configPath2);
    if (!second) return 0;
  }
  auto setPose = [&](LUTOB* lut, int32_t fileCam, int32_t slot) {
    memcpy(lut->params.R[fileCam], o->curR[slot], sizeof o->curR[slot]);
    memcpy(lut->params.T[fileCam], o->curT[slot], sizeof o->curT[slot]);
    if (o->state == 3) {
      lut->params.K[fileCam][2] = o->K[slot][2];
      lut->params.K[fileCam][5] = o->K[slot][5];
    }
  };
  // Camera c of the first file takes slot c; the second file's cameras take slots 0, 1, 4 and 5,
  // so slots 0 and 1 are written to both files.
  const int32_t slots1[4] = {0, 1, 2, 3}, slots2[4] = {0, 1, 4, 5};
  for (int c = 0; c < 4; ++c) {
    setPose(first.get(), c, slots1[c]);
    if (six) setPose(second.get(), c, slots2[c]);
  }
  LUTOB* luts[2] = {first.get(), second.get()};
  const char* lutPaths[2] = {lutPath1, lutPath2};
  const char* cfgPaths[2] = {configPath1, configPath2};
  return RegenerateAndWrite(luts, six ? 2 : 1, lutPaths, cfgPaths) ? 1 : 0;
}

int32_t ModCP_ConfigFileBlind(int32_t extA, int32_t extB, int32_t extC, int32_t extD, const char* configPath1,
                              const char* configPath2, const char* lutPath1, const char* lutPath2) {
  if (configPath1 == nullptr) return 0;
  // Two files only when both a second camera path and a second table path are non-empty.
  const bool two = configPath2 != nullptr && configPath2[0] != '\0' && lutPath2 != nullptr && lutPath2[0] != '\0';
  LutobPtr luts[2];
  const char* cfgPaths[2] = {configPath1, configPath2};
  const char* lutPaths[2] = {lutPath1, lutPath2};
  const int32_t n = two ? 2 : 1;
  // extA=10 and extB=30 give dy = 10, a car 40 longer, and every camera moved 10 in y.
  const float dy = static_cast<float>(extB - extA) / 2.0f, dx = static_cast<float>(extD - extC) / 2.0f;
  for (int32_t i = 0; i < n; ++i) {
    luts[i] = LoadLut(cfgPaths[i]);
    if (!luts[i]) return 0;
    LUTOB* lut = luts[i].get();
    // A zero shift leaves the values (and their files) as they are, -0 included.
    for (int c = 0; c < 4; ++c) {
      if (dx != 0.0f) lut->params.T[c][0] += dx;
      if (dy != 0.0f) lut->params.T[c][1] += dy;
    }
    lut->cfg.carWidth += extC + extD;
    lut->cfg.carLength += extA + extB;
    LutConfig_CalcBlindArea(&lut->cfg, 1, 1);
  }
  LUTOB* raw[2] = {luts[0].get(), luts[1].get()};
  if (!RegenerateAndWrite(raw, n, lutPaths, cfgPaths)) return 0;
  // The global offsets follow only a rewrite that succeeded.
  GlobalVariables_ModChessParam(nullptr, nullptr, nullptr, nullptr);
  const int32_t ext[4] = {extA, extB, extC, extD};
  int32_t offsets[4];
  for (int k = 0; k < 4; ++k) {
    // The new offsets add each extension to the current ones: -995 with -5 gives -1000, stored as
    // -1001.
    offsets[k] = gv().f20_23[k] + ext[k];
    if (offsets[k] == -1000) offsets[k] = -1001;  // -1000 is the writer's "keep"
  }
  GlobalVariables_ModChessParam(nullptr, offsets, nullptr, nullptr);
  return 1;
}
