// The bowl view matrix, texture re-projection and custom meshes.
#include "surround/view_matrix.h"

#include <cmath>
#include <cstring>

#include "frame/numeric_constants.h"
#include "surround/bowl_cameras.h"
#include "toolkit/matrix.h"
#include "toolkit/transform3d.h"

namespace {

// Camera numbers 1 to 3 pass through and every other value, including 0, negatives and 4 or more,
// becomes 4. The result is 1-based, so callers index R, T and meshes with c - 1.
int32_t PickCamera(int32_t camera) { return camera >= 1 && camera <= 3 ? camera : 4; }

// Inclusive picture bounds of the re-projections.
bool InsideInclusive(const BowlCameras& c, float u, float v) {
  // A point exactly on umax or vmax is kept. A coordinate that is not a number fails every
  // comparison and is rejected.
  return u >= 0.0f && u <= c.umax && v >= 0.0f && v <= c.vmax;
}

// Cameras of the object with camera index c given the pose (r, t) instead of
// its stored one.
void CamerasWithPose(const D3DGrid* grid, int32_t camera, const float* r, const float* t, BowlCameras* cams) {
  // The pose is written into this local copy, so grid->params keeps its stored pose. The headers
  // are built from the copy before setup reads them.
  CameraParamSet p = grid->params;
  CameraParamHeaders h;
  CameraParamSet_SetHeaders(&p, &h);
  std::memcpy(p.R[camera - 1], r, 3 * sizeof(float));
  std::memcpy(p.T[camera - 1], t, 3 * sizeof(float));
  BowlCameras_Setup(cams, &h, grid->model, grid->info.lensSlot, grid->quadW, grid->quadH);
}

}  // namespace

float Generate3DMVP_WrapYaw(float yaw) {
  // Example with kTwoPi near 6.283: yaw 7 gives turns 1.114, trunc 1, result 0.717. Yaw -1 gives
  // turns -0.159, trunc -0, minus 1 gives -1, result 5.283.
  const float turns = yaw / kTwoPi;
  // Whole turns as a float: trunc gives the int of every count an int32
  // holds, and beyond those there is no int to make.
  if (std::fabs(turns) < 2147483648.0f) {
    if (turns > 0.0f) return yaw - kTwoPi * std::trunc(turns);
    if (turns < 0.0f) return yaw - kTwoPi * (std::trunc(turns) - 1.0f);
    // Only a yaw of zero, of either sign, reaches this line, and it is returned unchanged.
    return yaw;
  }
  // Beyond (and for a yaw that is not finite, giving not a number) the
  // exact remainder is the wrapped angle.
  const float r = std::fmod(yaw, kTwoPi);
  return r < 0.0f ? r + kTwoPi : r;
}

void Generate3DMVP(float* mvp, float zoom, float aspect, float offX, float offY, float pitch, float yaw,
                   float distance, float tx, float ty) {
  float P[16];
  Mat4_Perspective(P, kQuarterPi, zoom, aspect, 0.1f, 100000.0f, -offX, offY);
  yaw = Generate3DMVP_WrapYaw(yaw);
  // V starts as the identity and takes the pitch rotation about X, then the yaw rotation about Z,
  // by the order of the Mat4_Rotate calls.
  float V[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Mat4_Rotate(V, -pitch, 1.0f, 0.0f, 0.0f);
  Mat4_Rotate(V, kTwoPi - yaw, 0.0f, 0.0f, 1.0f);
  // Only the magnitude of distance matters, so a negative distance places the view at the same
  // depth as a positive one.
  const float d = std::fabs(distance);
  // The translation column becomes minus the rotated (tx, ty, 0), and the Z row also moves back by
  // d.
  V[3] += -(V[0] * tx + V[1] * ty);
  V[7] += -(V[4] * tx + V[5] * ty);
  V[11] += -(V[8] * tx + V[9] * ty) - d;
  Matrix a, b, o;
  Matrix_Init(&a, 4, 4, P);
  Matrix_Init(&b, 4, 4, V);
  // o wraps the caller's 16 floats, so the product P times V is written straight into mvp.
  Matrix_Init(&o, 4, 4, mvp);
  Matrix_Product(&a, &b, &o);
}

void Mod3DTrianProject(D3DGrid* grid, int32_t camera, const float* r, const float* t, int32_t compose) {
  const int32_t c = PickCamera(camera);
  float rv[3], tv[3];
  // A nonzero compose applies r to the stored rotation and adds t to the stored translation. Zero
  // makes r and t the whole pose.
  if (compose != 0) {
    RotationVec_ApplyAngles(grid->params.R[c - 1], r, rv);
    for (int k = 0; k < 3; ++k) tv[k] = grid->params.T[c - 1][k] + t[k];
  } else {
    std::memcpy(rv, r, sizeof rv);
    std::memcpy(tv, t, sizeof tv);
  }
  BowlCameras cams;
  CamerasWithPose(grid, c, rv, tv, &cams);
  BowlCameraMesh& m = grid->meshes[c - 1];
  // There is one flag per triangle, hence three vertices each. Vertices have a stride of 3 and
  // texture records a stride of 4.
  for (size_t k = 0; k < m.flags.size() * 3; ++k) {
    const float* p = &m.vertices[k * 3];
    float u, v;
    // A vertex that does not project inside the picture keeps its old texture coordinates. Only
    // the first two floats of a record, u and v, are ever rewritten.
    if (!BowlCameras_Project(&cams, c, p[0], p[1], p[2], &u, &v) || !InsideInclusive(cams, u, v)) continue;
    BowlCameras_Texture(&cams, c, u, v, &m.texture[k * 4], &m.texture[k * 4 + 1]);
  }
}

void GenerateCustomTBTrian(const D3DGrid* grid, int32_t camera, const float* triangles, int32_t* count,
                           float* vertices, float* texture) {
  // count is in and out: it holds the number of 9-float triangles on entry and the number kept on
  // return.
  if (count == nullptr) return;
  if (*count < 1 || triangles == nullptr) {
    *count = 0;
    return;
  }
  const int32_t c = PickCamera(camera);
  BowlCameras cams;
  // Unlike Mod3DTrianProject, this uses the stored headers, so no pose override applies.
  BowlCameras_Setup(&cams, &grid->headers, grid->model, grid->info.lensSlot, grid->quadW, grid->quadH);
  int32_t kept = 0;
  for (int32_t t = 0; t < *count; ++t) {
    const float* p = triangles + static_cast<size_t>(t) * 9;
    float uv[6];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      float u, v;
      ok = BowlCameras_Project(&cams, c, p[3 * k], p[3 * k + 1], p[3 * k + 2], &u, &v) &&
           InsideInclusive(cams, u, v);
      if (ok) BowlCameras_Texture(&cams, c, u, v, &uv[2 * k], &uv[2 * k + 1]);
    }
    if (!ok) continue;
    // Kept triangles are packed at the front, so each output needs room for the input count.
    // Either output may be null, which only counts the triangles.
    if (vertices != nullptr) std::memcpy(vertices + static_cast<size_t>(kept) * 9, p, 9 * sizeof(float));
    if (texture != nullptr) std::memcpy(texture + static_cast<size_t>(kept) * 6, uv, sizeof uv);
    ++kept;
  }
  *count = kept;
}

void SetCustom3DTrian(D3DGrid* grid, const float* triangles, int32_t n, int32_t groupMode) {
  for (BowlCameraMesh& m : grid->meshes) m = BowlCameraMesh();
  // meshesBuilt is set even when the meshes stay empty.
  if (n < 1 || triangles == nullptr || grid->ready == 0) {
    grid->meshesBuilt = 1;
    return;
  }
  BowlCameras cams;
  BowlCameras_Setup(&cams, &grid->headers, grid->model, grid->info.lensSlot, grid->quadW, grid->quadH);
  const int32_t cols = grid->cols, rows = grid->rows;
  for (int32_t t = 0; t < n; ++t) {
    const float* p = triangles + static_cast<size_t>(t) * 9;
    bool allInside = true;
    for (int k = 0; k < 3; ++k)
      allInside = allInside && std::fabs(p[3 * k]) < grid->carW / 2 && std::fabs(p[3 * k + 1]) < grid->carL / 2;
    // A triangle with all three corners strictly inside the car footprint is skipped.
    if (allInside) continue;
    size_t node[3];
    bool onGrid = true;
    for (int k = 0; k < 3 && onGrid; ++k) {
      float px, py;
      D3DGrid_ViewPoint(grid, p[3 * k], p[3 * k + 1], grid->height, &px, &py);
      // Tested as floats: a corner that is not a number is on no node.
      const float c = std::floor(cols / 2 + px + 0.5f), r = std::floor(rows / 2 + py + 0.5f);
      onGrid = c >= 0.0f && c < static_cast<float>(cols) && r >= 0.0f && r < static_cast<float>(rows);
      if (onGrid) node[k] = static_cast<size_t>(r) * cols + static_cast<size_t>(c);
    }
    if (!onGrid) continue;
    float gw[2][3];
    bool part[2] = {false, false};
    for (int k = 0; k < 3; ++k) {
      // seamA gives each corner's group-0 weight, and group 1 gets the rest. A group takes part if
      // any corner's weight exceeds the threshold.
      gw[0][k] = grid->seamA.data[node[k]];
      gw[1][k] = 1.0f - gw[0][k];
      for (int g = 0; g < 2; ++g) part[g] = part[g] || gw[g][k] > 1.1920929e-5f;
    }
    if (groupMode == 1) part[1] = false;
    if (groupMode == 2) part[0] = false;
    // Flag 1 marks a triangle shared by both groups and flag 2 one used by a single group,
    // including after groupMode drops a group.
    const uint32_t flag = part[0] && part[1] ? 1u : 2u;
    // Only the first corner chooses the camera: its y sign picks 1 or 2 for group 0, and its x
    // sign picks 3 or 4 for group 1.
    const int32_t camOf[2] = {p[1] < 0.0f ? 1 : 2, p[0] < 0.0f ? 3 : 4};
    for (int g = 0; g < 2; ++g) {
      if (!part[g]) continue;
      const int32_t c = camOf[g];
      float rec[12];
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        float u, v;
        ok = BowlCameras_Project(&cams, c, p[3 * k], p[3 * k + 1], p[3 * k + 2], &u, &v) &&
             InsideInclusive(cams, u, v);
        if (!ok) break;
        BowlCameras_Texture(&cams, c, u, v, &rec[4 * k], &rec[4 * k + 1]);
        // Each record holds u, v, this group's weight and the seamB value, which is the 4-float
        // layout Mod3DTrianProject reads.
        rec[4 * k + 2] = gw[g][k];
        rec[4 * k + 3] = grid->seamB.data[node[k]];
      }
      if (!ok) continue;
      BowlCameraMesh& m = grid->meshes[c - 1];
      m.vertices.insert(m.vertices.end(), p, p + 9);
      m.texture.insert(m.texture.end(), rec, rec + 12);
      m.flags.push_back(flag);
      (flag == 1 ? m.part1 : m.part2) += 1;
    }
  }
  grid->meshesBuilt = 1;
}
