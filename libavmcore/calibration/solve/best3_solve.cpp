// Best3 pose solve: line fits of the four cameras from the line points of
// one combined image, the plausibility check against the poses held before,
// and the publish of a passing set into the LUT object.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/solve/best3_solve.h"
#include "camera/camera_model.h"
#include "frame/clock.h"
#include "frame/global_variables.h"
#include "frame/log.h"
#include "surround/lutob.h"
#include "surround/merger_lut.h"

namespace {

// Side pair: 10 floor units per patch pixel, so the 500-row patch covers the 5000-unit length (500
// x 10); the front/back pair at 20 units per pixel spans 250 x 20 = 5000 by 180 x 20 = 3600.
constexpr Best3SearchParams kLRParams{10, 100, 5000, 160, 500};
constexpr Best3SearchParams kFBParams{20, 5000, 3600, 250, 180};

// Sizes each scratch buffer at 20 bytes per pixel of the larger patch: the side patch has 160 x
// 500 = 80000 pixels and front/back 250 x 180 = 45000, so 80000 x 20 / 4 = 400000 floats.
size_t ScratchFloats() {
  const size_t lr = static_cast<size_t>(kLRParams.width) * kLRParams.height;
  const size_t fb = static_cast<size_t>(kFBParams.width) * kFBParams.height;
  return std::max(lr, fb) * 20 / sizeof(float);
}

// Both fits: start from the camera's previous pose and refine it so that
// the image points land on the given floor lines.
float LineFit(Best3Work* w, int32_t camera, bool frontBack, float* K, float* D, float* R, float* T) {
  // camera is 1-based (1..4), so the work entry is camera - 1.
  Best3Camera& cam = w->cams[camera - 1];
  memcpy(K, cam.K, sizeof cam.K);
  memcpy(D, cam.D, sizeof cam.D);
  memcpy(R, cam.prevR, sizeof cam.prevR);
  memcpy(T, cam.prevT, sizeof cam.prevT);
  float world[kBest3Points];
  // Front/back fits use the inner edge of both stripes (left in slot 0, right in slot 2). A side
  // fit uses its own stripe: slots 0 and 1 for camera 3, slots 2 and 3 for camera 4.
  const float a = frontBack ? w->lineValues[0] : w->lineValues[camera == 3 ? 0 : 2];
  const float b = frontBack ? w->lineValues[2] : w->lineValues[camera == 3 ? 1 : 3];
  // The first 40 floor samples carry value a and the next 40 carry value b, matching the point
  // order of the 80 image points.
  for (int32_t i = 0; i < kBest3EdgePoints; ++i) {
    world[i] = a;
    world[kBest3EdgePoints + i] = b;
  }
  // The side fit takes the inner edge alone.
  const int32_t n = frontBack ? kBest3Points : kBest3EdgePoints;
  // The matrices wrap the caller's K, D, R and T arrays, so the caller reads the fitted pose from
  // R and T once the call returns.
  Matrix mw{1, n, world}, mi{2, n, &cam.points[0][0]};
  Matrix mK{3, 3, K}, mD{1, 8, D}, mR{1, 3, R}, mT{1, 3, T};
  const int32_t slot = w->lut->cfg.lensSlot[camera - 1];
  const int32_t model = static_cast<int32_t>(cam.model);
  // Half the quad size equals one camera's image size, since the quad is twice camW by twice camH.
  // FB passes 0 and LR passes 1 as the flag argument.
  return frontBack ? CameraModel_LineCalibFB(model, &mw, &mi, &mK, &mD, &mR, &mT, 0, w->quadWidth / 2,
                                             w->quadHeight / 2, slot)
                   : CameraModel_LineCalibLR(model, &mw, &mi, &mK, &mD, &mR, &mT, 1, w->quadWidth / 2,
                                             w->quadHeight / 2, slot);
}

// Writes the new poses into the LUT object and rebuilds its tables. On a
// failed rebuild the object gets its old poses back: it must never hold
// poses that its tables do not show.
int32_t Publish(Best3Work* w) {
  LUTOB* lut = w->lut;
  // A full copy of the parameter set is kept so that a failed rebuild can put it back.
  CameraParamSet old = lut->params;
  // Only rotation and translation are replaced; K and D in the LUT object stay as they were.
  for (int k = 0; k < 4; ++k) {
    memcpy(lut->params.R[k], w->cams[k].newR, sizeof w->cams[k].newR);
    memcpy(lut->params.T[k], w->cams[k].newT, sizeof w->cams[k].newT);
  }
  GlobalVariables& g = gv();
  // Seam angles always go to the global config before the rebuild. Blend widths go only when both
  // are positive, so a zero or negative width keeps the previous globals.
  for (int k = 0; k < 4; ++k) g.config.seamAngle[k] = lut->seamAngles[k];
  if (lut->blendWidths[0] > 0 && lut->blendWidths[1] > 0) {
    g.extraConfig.frontBlendWidth = lut->blendWidths[0];
    g.extraConfig.rearBlendWidth = lut->blendWidths[1];
  }
  AvmLog("Best3 angle %f %f %f %f %d %d \n", lut->seamAngles[0], lut->seamAngles[1], lut->seamAngles[2],
         lut->seamAngles[3], lut->blendWidths[0], lut->blendWidths[1]);
  const int32_t r = LUT_GenerateMergerLUT(lut, 0, 0);
  if (r != 0) {
    AvmLog("Best3: rebuilding the tables failed (%d)\n", r);
    lut->params = old;
    return kBest3RegenerateFailed;
  }
  // done becomes 1 only after the tables are rebuilt. Release ordering means a reader that loads
  // done with acquire ordering also sees the new poses and tables.
  w->done.store(1, std::memory_order_release);
  return 0;
}

// The entries' check of the caller's image; 0 when it fits, else 17 (no
// line points on camera 1) with a log line.
int32_t CheckImage(const Matrix* image) {
  if (Best3_ImageFits(image)) return 0;
  // A missing image and an undersized one get separate log lines but the same code.
  if (image == nullptr || image->data == nullptr)
    AvmLog("CalibBest3: no image\n");
  else
    AvmLog("CalibBest3: image %d x %d smaller than %d x %d, refused\n", image->cols, image->rows,
           kBest3MinImageSide, kBest3MinImageSide);
  return 17;
}

// Fits cameras 1 and 2 first, then 3 and 4, and stops at the first fit over its limit with 32 +
// camera (33..36). Cameras fitted before that point keep their new poses in newR and newT. 49
// means every fit passed but the plausibility check refused the set.
int32_t FitAndCheck(Best3Work* w) {
  for (int32_t c = 1; c <= 2; ++c)
    if (CalibBest3_CalibFB(w, c) != 0) return 32 + c;
  for (int32_t c = 3; c <= 4; ++c)
    if (CalibBest3_CalibLR(w, c) != 0) return 32 + c;
  if (Best3Ctrl_CheckMaxSub(w) == 0) return 49;
  return 0;
}

}  // namespace

bool Best3_ImageFits(const Matrix* image) {
  // The && chain checks for null before data is read.
  return image != nullptr && image->data != nullptr && image->cols >= kBest3MinImageSide &&
         image->rows >= kBest3MinImageSide;
}

int32_t Best3Ctrl_CreateWork(Best3Work* w, LUTOB* lut) {
  if (w == nullptr || lut == nullptr) return 0;
  // Starts at 0 and is set to 1 only by a successful publish.
  w->done.store(0, std::memory_order_relaxed);
  w->rotationLimit = kBest3RotationLimit;
  w->heightLimit = kBest3HeightLimit;
  w->lut = lut;
  w->image = nullptr;
  for (int k = 0; k < 4; ++k) {
    Best3Camera& cam = w->cams[k];
    // The model lookup takes the 1-based camera number.
    cam.model = LutConfig_GetCameraModel(&lut->cfg, k + 1);
    memcpy(cam.K, lut->params.K[k], sizeof cam.K);
    memcpy(cam.D, lut->params.D[k], sizeof cam.D);
    memcpy(cam.prevR, lut->params.R[k], sizeof cam.prevR);
    memcpy(cam.prevT, lut->params.T[k], sizeof cam.prevT);
    // New poses start equal to the held ones, so a plausibility check made before any fit sees a
    // change of zero.
    memcpy(cam.newR, cam.prevR, sizeof cam.newR);
    memcpy(cam.newT, cam.prevT, sizeof cam.newT);
  }
  w->quadWidth = 2 * lut->camW;
  w->quadHeight = 2 * lut->camH;
  w->cfgWord0 = lut->cfg.carWidth;
  w->cfgWord1 = lut->cfg.carLength;
  w->lr = kLRParams;
  w->fb = kFBParams;
  // The || stops the second detector from being built once the first fails; in either case the
  // work is torn down and 0 is returned.
  if (Hough_Create(&w->lrHough, kLRParams.width, kLRParams.height, 64, 85, 0, 0.5f, 0.004363323f, 1.4333516f) == 0 ||
      Hough_Create(&w->fbHough, kFBParams.width, kFBParams.height, 64, 36, 0, 0.5f, 0.0055850535f, 1.3948672f) == 0) {
    Best3Ctrl_DestroyWork(w);
    return 0;
  }
  w->scratch1.assign(ScratchFloats(), 0.0f);
  w->scratch2.assign(ScratchFloats(), 0.0f);
  return 1;
}

void Best3Ctrl_DestroyWork(Best3Work* w) {
  if (w == nullptr) return;
  // Swapping with an empty vector frees the storage; clear() would keep the capacity.
  std::vector<float>().swap(w->scratch1);
  std::vector<float>().swap(w->scratch2);
  Hough_Destroy(&w->lrHough);
  Hough_Destroy(&w->fbHough);
  w->done.store(0, std::memory_order_relaxed);
}

int32_t CalibBest3_CalibFB(Best3Work* w, int32_t camera) {
  float K[9], D[8], R[3], T[3];
  const float err = LineFit(w, camera, true, K, D, R, T);
  AvmLog("Calib FB %f \n", err);
  // Written as !(err <= limit) so that a NaN error is also refused with 180. newR and newT change
  // only when the fit passes.
  if (!(err <= kBest3FBErrorLimit)) return 180;
  memcpy(w->cams[camera - 1].newR, R, sizeof R);
  memcpy(w->cams[camera - 1].newT, T, sizeof T);
  return 0;
}

int32_t CalibBest3_CalibLR(Best3Work* w, int32_t camera) {
  float K[9], D[8], R[3], T[3];
  const float err = LineFit(w, camera, false, K, D, R, T);
  AvmLog("Calib LR %f \n", err);
  // Same test with the tighter side limit: an error of 35.0 passes and 35.1 gives 183.
  if (!(err <= kBest3LRErrorLimit)) return 183;
  memcpy(w->cams[camera - 1].newR, R, sizeof R);
  memcpy(w->cams[camera - 1].newT, T, sizeof T);
  return 0;
}

int32_t Best3Ctrl_CheckMaxSub(Best3Work* w) {
  float rot[4], height[2];
  for (int k = 0; k < 4; ++k) {
    rot[k] = 0.0f;
    // rot[k] is the largest absolute change of any rotation-vector component against the pose the
    // LUT object now holds.
    for (int i = 0; i < 3; ++i) rot[k] = std::max(rot[k], std::fabs(w->lut->params.R[k][i] - w->cams[k].newR[i]));
  }
  // Height is compared only for cameras 1 and 2, using the third translation component.
  for (int k = 0; k < 2; ++k) height[k] = std::fabs(w->lut->params.T[k][2] - w->cams[k].newT[2]);
  AvmLog("BestCtrl MaxSub %f %f %f %f %f %f \n", rot[0], rot[1], rot[2], rot[3], height[0], height[1]);
  const float maxRot = *std::max_element(rot, rot + 4);
  const float maxHeight = std::max(height[0], height[1]);
  // Returns 0 when any camera exceeds a limit. For example, rotation changes of 0.1, 0.31, 0.0,
  // 0.2 give a maximum of 0.31 > 0.3, so the result is 0 whatever the heights are.
  return (maxRot > w->rotationLimit || maxHeight > w->heightLimit) ? 0 : 1;
}

int32_t CalibBest3_Run(Best3Work* w, const Matrix* image, int32_t) {
  if (w == nullptr || w->lut == nullptr) return 17;
  if (const int32_t r = CheckImage(image)) return r;
  w->image = image;
  // done is cleared before the search, so a poller cannot see the 1 left by an earlier publish
  // while this pass runs.
  w->done.store(0, std::memory_order_relaxed);
  for (int32_t c = 1; c <= 4; ++c) {
    // Cameras 1 and 2 use the front/back search and cameras 3 and 4 the side search; a failing
    // camera gives 16 + camera (17..20).
    const int32_t r = c <= 2 ? CalibBest3_GetFB_2LPoint(w, c, 0, 0.005f) : CalibBest3_GetLR_LPoint(w, c, 0, 0.005f);
    if (r != 0) return 16 + c;
  }
  const int32_t r = FitAndCheck(w);
  return r != 0 ? r : Publish(w);
}

int32_t CalibBest3_NewImage(Best3Work* w, const Matrix* image) {
  if (w == nullptr || w->lut == nullptr) return 17;
  if (const int32_t r = CheckImage(image)) return r;
  w->image = image;
  w->done.store(0, std::memory_order_relaxed);
  const float fbThresholds[2] = {-0.045f, -0.055f};
  int32_t fbCode = 17;
  // Cameras 1 and 2 must both succeed at the same threshold. If camera 2 fails at -0.045, camera 1
  // is searched again at -0.055, and the code reports the last failure (17 or 18).
  for (float t : fbThresholds) {
    AvmLog("CalibBest3_NewImage1 %d \n", static_cast<int32_t>(GetTickMs()));
    if (CalibBest3_GetFB_2LPoint(w, 1, 1, t) != 0) {
      fbCode = 17;
      continue;
    }
    AvmLog("CalibBest3_NewImage2 %d \n", static_cast<int32_t>(GetTickMs()));
    if (CalibBest3_GetFB_2LPoint(w, 2, 1, t) != 0) {
      fbCode = 18;
      continue;
    }
    fbCode = 0;
    break;
  }
  if (fbCode != 0) return fbCode;

  // Each pair gives the threshold for camera 3 and then camera 4; the mixed pairs are tried after
  // both equal pairs.
  const float lrThresholds[4][2] = {{-0.045f, -0.045f}, {-0.055f, -0.055f}, {-0.055f, -0.045f}, {-0.045f, -0.055f}};
  int32_t code = 19;
  for (int attempt = 0; attempt < 4; ++attempt) {
    AvmLog("CalibBest3_NewImage3 %d \n", static_cast<int32_t>(GetTickMs()));
    if (CalibBest3_GetLR_LPoint(w, 3, 1, lrThresholds[attempt][0]) != 0) {
      code = 19;
      continue;
    }
    AvmLog("CalibBest3_NewImage4 %d \n", static_cast<int32_t>(GetTickMs()));
    if (CalibBest3_GetLR_LPoint(w, 4, 1, lrThresholds[attempt][1]) != 0) {
      code = 20;
      continue;
    }
    AvmLog("CalibBest3_NewImage5 %d \n", static_cast<int32_t>(GetTickMs()));
    AvmLog("BestCtrl BeginCalib %d \n", attempt);
    // Each attempt refits all four cameras using the front/back points kept from the passing
    // threshold. The code returned is that of the last attempt, so a fit or check failure on
    // attempt 4 outranks earlier search failures.
    code = FitAndCheck(w);
    if (code == 0) break;
  }
  return code != 0 ? code : Publish(w);
}
