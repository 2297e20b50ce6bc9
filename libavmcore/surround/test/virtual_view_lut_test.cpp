#include "surround/virtual_view_lut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "surround/lutob.h"
#include "testsupport/config_state.h"
#include "testsupport/four_camera_rig.h"

namespace {

constexpr int32_t kVirtualCamW = 320, kVirtualCamH = 240, kVirtualW = 160, kVirtualH = 240;
constexpr float kHeight = 8000.0f, kFocal = 200.0f;

// Decodes a top texel's first source into quad-frame pixels.
void VirtualViewDecodeTop(uint32_t t, float* qx, float* qy) {
  *qx = ((t & 255) + ((t >> 24) & 127) / 127.0f) * (2 * kVirtualCamW) / 255.0f;
  *qy = (((t >> 8) & 255) + ((t >> 16) & 127) / 127.0f) * (2 * kVirtualCamH) / 255.0f;
}

class VirtualViewTest : public ::testing::Test {
 protected:
  ScopedConfigState state_;
  FourCameraRig* rig_ = nullptr;
  VirtualViewLUTGen gen_;
  std::string cfg_ = std::string(DataDirectory()) + "/lut_config.krv";
  void SetUp() override {
    GlobalVariables_InitRuntimeDefaults();
    rig_ = new FourCameraRig(kVirtualCamW, kVirtualCamH, 160, 240, true);
    ASSERT_EQ(SaveLUTConfig(rig_->lut, cfg_.c_str()), 1);
    ASSERT_EQ(VirtualViewLUTGen_Init(&gen_, cfg_.c_str(), kVirtualW, kVirtualH, kHeight, 1000.0f, 2000.0f, 2000.0f), 1);
  }
  void TearDown() override {
    VirtualViewLUTGen_Release(&gen_);
    delete rig_;
  }
  // Ground point (x, y) through rig camera k; false outside its field.
  bool Project(int k, float x, float y, float* u, float* v, float z = 0.0f) const {
    const SceneCamera& c = rig_->cams[k];
    float K[9], D[8], r[3], T[3];
    std::copy(c.K, c.K + 9, K);
    std::copy(c.D, c.D + 8, D);
    std::copy(c.r, c.r + 3, r);
    std::copy(c.T, c.T + 3, T);
    Matrix mK{3, 3, K}, mD{1, 8, D}, mr{3, 1, r}, mT{1, 3, T};
    ProjectPointFn fn = nullptr;
    ProjectionContext ctx;
    CameraModel_ProjectPoint(c.model, &mr, &mT, &mK, &mD, &fn, &ctx);
    return fn != nullptr && fn(c.model, &ctx, u, v, 0, x, y, z) != 0;
  }
};

// A spacing below 1 has no sample grid: the build is refused and the
// texture left alone, but the camera matrix is handed out as by any build
// of that view (an oblique one here). Every other spacing builds.
TEST_F(VirtualViewTest, UnsupportedStepsAreRefused) {
  std::vector<uint32_t> tex(2 * kVirtualW * kVirtualH, 7u);
  float want[12];
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, want, kFocal, 0.6f, 0.4f, 1, 500, -300, 0, 0), 1);
  ASSERT_GT(std::fabs(want[0] - 1.0f), 0.05f);  // not the straight-down view
  for (int s : {0, -4, INT32_MIN}) {
    ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);  // another view
    float m[12];
    std::fill(m, m + 12, 99.0f);
    EXPECT_EQ(VirtualViewLUTGen_Build(&gen_, s, tex.data(), m, kFocal, 0.6f, 0.4f, 1, 500, -300, 0, 0), 0) << s;
    EXPECT_TRUE(std::all_of(tex.begin(), tex.end(), [](uint32_t t) { return t == 7u; })) << s;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m[i], want[i]) << s << " element " << i;
  }
  // Every pixel a sample, and a spacing past the picture (the first and last
  // rows and columns the only samples): the car's middle stays empty.
  for (int s : {1, 1000, INT32_MAX}) {
    EXPECT_EQ(VirtualViewLUTGen_Build(&gen_, s, tex.data(), nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1) << s;
    EXPECT_EQ(tex[static_cast<size_t>(kVirtualH / 2) * kVirtualW + kVirtualW / 2], kVirtualViewEmptyTop) << s;
  }
}

TEST_F(VirtualViewTest, CameraMatrixWithoutTexture) {
  float m[12];
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, m, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  // Straight down from kHeight above the target: no rotation, the target
  // kHeight in front.
  const float want[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, kHeight};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(m[i], want[i], 1e-3f) << i;
}

// Ground point seen by pixel (row, col) of the straight-down virtual camera:
// an equidistant fisheye, so the ray's angle from the axis is the distance
// from the image centre over the focal length.
void GroundOfPixel(int32_t row, int32_t col, float* gx, float* gy) {
  const double du = col - (kVirtualW >> 1), dv = row - (kVirtualH >> 1), d = std::hypot(du, dv);
  const double r = d > 0 ? kHeight * std::tan(d / kFocal) / d : kHeight / kFocal;
  *gx = static_cast<float>(du * r);
  *gy = static_cast<float>(dv * r);
}

// Floor points land where the virtual camera's geometry puts them, for
// every spacing: sampled and interpolated pixels alike; the car stays empty.
// Between samples the build interpolates linearly (columns first, then
// along the row), so such a pixel can be no nearer to the truth than that
// interpolation: the test recomputes the row's interpolation from the values
// at the block's ends and holds the texel to it; exactly computed pixels are
// held to 1 px. Spacings 2 and 4 stay within 1 px everywhere. With 8, the
// interpolation itself strays further only in the corner blends, where a
// sample of weight 1 has no second source and its neighbour's is taken (a
// value 8 rows away) or the ends' cameras are swapped.
TEST_F(VirtualViewTest, FloorPointsLandInPlaceForEverySpacing) {
  for (int s : {2, 4, 8}) {
    std::vector<uint32_t> tex(2 * kVirtualW * kVirtualH, 0u);
    ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, s, tex.data(), nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
    float cx, cy;
    VirtualViewLUTGen_ProjectToView(&gen_, &cx, &cy, nullptr, 0, 0, 0);
    const size_t centre = static_cast<size_t>(kVirtualH / 2 + std::lround(cy)) * kVirtualW + kVirtualW / 2 + std::lround(cx);
    EXPECT_EQ(tex[centre], kVirtualViewEmptyTop);
    EXPECT_EQ(tex[kVirtualW * kVirtualH + centre], 0u);
    double worst = 0.0, worstRule = 0.0, worstOffRule = 0.0, worstOther = 0.0;
    int checked = 0, over = 0, overRule = 0, overSubstituted = 0, interpolated = 0;
    for (float y = -4000; y <= 4000; y += 137)
      for (float x = -2800; x <= 2800; x += 131) {
        if (std::fabs(x) < 900 + 100 && std::fabs(y) < 2300 + 100) continue;
        if (x * x / (2900.f * 2900.f) + y * y / (4300.f * 4300.f) > 0.95f) continue;  // the floor only
        float u, v;
        VirtualViewLUTGen_ProjectToView(&gen_, &u, &v, nullptr, x, y, 0);
        const int32_t col = (kVirtualW >> 1) + static_cast<int32_t>(std::lround(u)), row = (kVirtualH >> 1) + static_cast<int32_t>(std::lround(v));
        if (col < 0 || col >= kVirtualW || row < 0 || row >= kVirtualH) continue;
        const uint32_t t = tex[static_cast<size_t>(row) * kVirtualW + col];
        if (t == kVirtualViewEmptyTop) continue;
        float gx, gy;
        GroundOfPixel(row, col, &gx, &gy);
        const float qx = ((t & 255) + ((t >> 24) & 127) / 127.0f) * (2 * kVirtualCamW) / 255.0f;
        const float qy = (((t >> 8) & 255) + ((t >> 16) & 127) / 127.0f) * (2 * kVirtualCamH) / 255.0f;
        const int k = (qx >= kVirtualCamW ? 1 : 0) + (qy >= kVirtualCamH ? 2 : 0);
        const float ox = (k & 1) ? kVirtualCamW : 0.0f, oy = (k & 2) ? kVirtualCamH : 0.0f;
        float pu, pv, pu2, pv2;
        if (!Project(k, gx, gy, &pu, &pv) || !Project(k, gx + kHeight / kFocal, gy, &pu2, &pv2)) continue;
        const double scale = std::max(static_cast<double>(std::hypot(pu2 - pu, pv2 - pv)), 1e-3);  // camera px per virtual px
        const double err = std::hypot(qx - ox - pu, qy - oy - pv) / scale;
        worst = std::max(worst, err);
        if (err > 1.0) ++over;
        ++checked;
        // The row rule on the values the column pass left in the maps at
        // the block's ends: one camera, or two cameras both weighted at most
        // 0.9 (the right end's sources swapped); a weight below 0.01 takes
        // the left end's first source. Anything else is computed exactly.
        if (col % s == 0) {
          EXPECT_LE(err, 1.0) << "spacing " << s << " sample column (" << row << ", " << col << ")";
          worstOther = std::max(worstOther, err);
          continue;
        }
        const int32_t ca = col < kVirtualW - s ? col / s * s : (kVirtualW - 1) / s * s, cb = col < kVirtualW - s ? ca + s : kVirtualW - 1;
        const size_t ia = static_cast<size_t>(row) * kVirtualW + ca, ib = static_cast<size_t>(row) * kVirtualW + cb;
        const bool tail = col >= kVirtualW - s;
        const bool same = gen_.mask[ia] == gen_.mask[ib];
        const bool both = gen_.mask[ia] != 255 && gen_.mask[ib] != 255;
        const bool swapped = both && !same && (tail || (gen_.weight[ia] <= 0.9f && gen_.weight[ib] <= 0.9f));
        if (!both || !(same || swapped)) {
          worstOther = std::max(worstOther, err);
          EXPECT_LE(err, 1.0) << "spacing " << s << " exact pixel (" << row << ", " << col << ")";
          continue;
        }
        float bx = swapped ? gen_.x2[ib] : gen_.x1[ib], by = swapped ? gen_.y2[ib] : gen_.y1[ib];
        const float bw = swapped ? 1.0f - gen_.weight[ib] : gen_.weight[ib];
        if (bw < 0.01f) bx = gen_.x1[ia], by = gen_.y1[ia];
        const float f = static_cast<float>(col - ca) / (cb - ca);
        const float lx = gen_.x1[ia] + f * (bx - gen_.x1[ia]) - ox, ly = gen_.y1[ia] + f * (by - gen_.y1[ia]) - oy;
        const double ruleErr = std::hypot(lx - pu, ly - pv) / scale;
        // The texel keeps 1/127 of 1/255 of the quad size (truncated) per
        // axis: at most 0.02 camera px here.
        const double quantum = std::hypot(2.0 * kVirtualCamW, 2.0 * kVirtualCamH) / 255.0 / 127.0 / scale;
        const double offRule = std::hypot(qx - ox - lx, qy - oy - ly) / scale;
        EXPECT_LE(offRule, quantum + 0.01) << "spacing " << s << " pixel (" << row << ", " << col << ")";
        worstRule = std::max(worstRule, ruleErr);
        worstOffRule = std::max(worstOffRule, offRule);
        ++interpolated;
        if (ruleErr <= 1.0) continue;
        ++overRule;
        // Beyond 1 px only where the rule stands in a neighbour's source for
        // a missing one: a block end whose column-pass value came from
        // samples of which one had weight 1 (no second source, the other
        // sample's taken) or the two ends' cameras differ.
        const int32_t r0 = row / s * s, r1 = std::min(r0 + s, kVirtualH - 1);
        bool substituted = swapped;
        for (int32_t c : {ca, cb}) {
          const float w0 = gen_.weight[static_cast<size_t>(r0) * kVirtualW + c], w1 = gen_.weight[static_cast<size_t>(r1) * kVirtualW + c];
          substituted = substituted || (w0 > 0.99f) != (w1 > 0.99f);
        }
        overSubstituted += substituted ? 1 : 0;
        EXPECT_TRUE(substituted) << "spacing " << s << " pixel (" << row << ", " << col << ") " << ruleErr << " px";
      }
    EXPECT_GT(checked, 300) << s;
    // Spacings 2 and 4: every pixel within 1 px.
    if (s < 8) {
      EXPECT_LE(worst, 1.0) << "spacing " << s;
    }
    printf("spacing %d: %d floor points (%d interpolated), %d beyond 1 px, worst %.2f px; interpolated by the rule "
           "worst %.2f px (%d beyond 1 px, %d of them in blends with a stood-in source), texture off the rule by at "
           "most %.3f px; exact pixels worst %.2f px\n",
           s, checked, interpolated, over, worst, worstRule, overRule, overSubstituted, worstOffRule, worstOther);
  }
}

// Half resolution: the texture holds every second row and column; between
// the samples 16 apart the row pass interpolates from the nearest values the
// build stored in the maps on that row (block ends, exact columns of split
// blocks, the halving search's points): each seen texel equals that
// interpolation, and no floor point is further from the truth than it.
TEST_F(VirtualViewTest, HalfResolutionBuild) {
  constexpr int32_t tw = kVirtualW / 2, th = kVirtualH / 2, S = 16;
  std::vector<uint32_t> tex(2 * tw * th + 1, 7u);
  float m[12];
  ASSERT_EQ(VirtualViewLUTGen_BuildHalf(&gen_, tex.data(), m, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(tex[2 * tw * th], 7u);  // nothing past the half texture
  EXPECT_NEAR(m[11], kHeight, 1e-2f);
  // The car's middle is empty.
  EXPECT_EQ(tex[static_cast<size_t>(th / 2) * tw + tw / 2], kVirtualViewEmptyTop);
  EXPECT_EQ(tex[tw * th + static_cast<size_t>(th / 2) * tw + tw / 2], 0u);
  // Corner fill: rows from H - 16, columns from W - 16 (both divisible) copy
  // the texel pair there.
  const size_t corner = static_cast<size_t>((kVirtualH - S) / 2) * tw + (kVirtualW - S) / 2;
  for (int32_t r = (kVirtualH - S) / 2; r < th; ++r)
    for (int32_t c = (kVirtualW - S) / 2; c < tw; ++c) {
      ASSERT_EQ(tex[static_cast<size_t>(r) * tw + c], tex[corner]);
      ASSERT_EQ(tex[tw * th + static_cast<size_t>(r) * tw + c], tex[tw * th + corner]);
    }
  double worst = 0.0, worstRule = 0.0, worstOff = 0.0;
  double worstOne = 0.0;
  int checked = 0, over = 0, overRule = 0, overOne = 0;
  for (float y = -4000; y <= 4000; y += 97)
    for (float x = -2800; x <= 2800; x += 91) {
      if (std::fabs(x) < 900 + 100 && std::fabs(y) < 2300 + 100) continue;
      if (x * x / (2900.f * 2900.f) + y * y / (4300.f * 4300.f) > 0.95f) continue;
      float u, v;
      VirtualViewLUTGen_ProjectToView(&gen_, &u, &v, nullptr, x, y, 0);
      const int32_t col = ((kVirtualW >> 1) + static_cast<int32_t>(std::lround(u))) & ~1;
      const int32_t row = ((kVirtualH >> 1) + static_cast<int32_t>(std::lround(v))) & ~1;
      if (col < 0 || col >= kVirtualW - S || row < 0 || row >= kVirtualH - S) continue;  // not the corner fill or tail
      const uint32_t t = tex[static_cast<size_t>(row / 2) * tw + col / 2];
      if (t == kVirtualViewEmptyTop) continue;
      float gx, gy;
      GroundOfPixel(row, col, &gx, &gy);
      const float qx = ((t & 255) + ((t >> 24) & 127) / 127.0f) * (2 * kVirtualCamW) / 255.0f;
      const float qy = (((t >> 8) & 255) + ((t >> 16) & 127) / 127.0f) * (2 * kVirtualCamH) / 255.0f;
      const int k = (qx >= kVirtualCamW ? 1 : 0) + (qy >= kVirtualCamH ? 2 : 0);
      const float ox = (k & 1) ? kVirtualCamW : 0.0f, oy = (k & 2) ? kVirtualCamH : 0.0f;
      float pu, pv, pu2, pv2;
      if (!Project(k, gx, gy, &pu, &pv) || !Project(k, gx + kHeight / kFocal, gy, &pu2, &pv2)) continue;
      const double scale = std::max(static_cast<double>(std::hypot(pu2 - pu, pv2 - pv)), 1e-3);
      const double err = std::hypot(qx - ox - pu, qy - oy - pv) / scale;
      // The stored values around the pixel on its row, within its block.
      const int32_t c0 = col / S * S;
      const size_t base = static_cast<size_t>(row) * kVirtualW;
      int32_t L = -1, R = -1;
      for (int32_t c = col; c >= c0 && L < 0; --c)
        if (gen_.mask[base + c] != 255) L = c;
      for (int32_t c = col + 1; c <= c0 + S && R < 0 && L >= 0 && L != col; ++c)
        if (gen_.mask[base + c] != 255) R = c;
      ASSERT_GE(L, 0) << "a seen texel without a stored value at (" << row << ", " << col << ")";
      float lx = gen_.x1[base + L], ly = gen_.y1[base + L];
      if (R >= 0) {
        const size_t b = base + R;
        const bool swap = gen_.mask[b] != gen_.mask[base + L];
        float bx = swap ? gen_.x2[b] : gen_.x1[b], by = swap ? gen_.y2[b] : gen_.y1[b];
        if ((swap ? 1.0f - gen_.weight[b] : gen_.weight[b]) < 0.01f) bx = lx, by = ly;
        const float f = static_cast<float>(col - L) / (R - L);
        lx += f * (bx - lx);
        ly += f * (by - ly);
      } else {
        ASSERT_EQ(L, col) << "texel written past the last stored value at (" << row << ", " << col << ")";
      }
      const double quantum = std::hypot(2.0 * kVirtualCamW, 2.0 * kVirtualCamH) / 255.0 / 127.0 / scale;
      const double off = std::hypot(qx - lx, qy - ly) / scale;
      const double ruleErr = std::hypot(lx - ox - pu, ly - oy - pv) / scale;
      EXPECT_LE(off, quantum + 0.01) << "pixel (" << row << ", " << col << ")";
      EXPECT_LE(err, std::max(1.0, ruleErr + quantum + 0.01)) << "pixel (" << row << ", " << col << ")";
      worst = std::max(worst, err);
      worstRule = std::max(worstRule, ruleErr);
      worstOff = std::max(worstOff, off);
      const bool oneCamera = R < 0 || gen_.mask[base + R] == gen_.mask[base + L];
      if (oneCamera) {
        worstOne = std::max(worstOne, ruleErr);
        overOne += ruleErr > 1.0 ? 1 : 0;
      }
      over += err > 1.0 ? 1 : 0;
      overRule += ruleErr > 1.0 ? 1 : 0;
      ++checked;
    }
  EXPECT_GT(checked, 300);
  printf("half resolution: %d floor points, %d beyond 1 px, worst %.2f px; the rule's own worst %.2f px (%d beyond "
         "1 px; between two values of one camera worst %.2f px, %d beyond 1 px); texture off the rule by at most "
         "%.3f px\n",
         checked, over, worst, worstRule, overRule, worstOne, overOne, worstOff);
  // The maps stay full size; a second build refills the texture the same.
  std::vector<uint32_t> again(2 * tw * th, 0u);
  ASSERT_EQ(VirtualViewLUTGen_BuildHalf(&gen_, again.data(), nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), tex.begin()));
  EXPECT_EQ(gen_.mask.size(), static_cast<size_t>(kVirtualW) * kVirtualH);
}

// Every texel of the half build's row pass, in views whose seams and image
// edges cross the blocks and the row tail. On an even row r the pass writes
// texel c / 2 (c even) only between two values it stored on that row in the
// maps (block ends, the exact columns of a split block, the halving
// search's columns, odd ones included) and holds their interpolation, with
// the right end's sources swapped when the cameras differ and its first
// source replaced by the left end's when its weight is then below 0.01. A
// texel with no stored value at or left of it in its block was written for
// a column the build never saw. The row tail, columns ct = W - 16 .. W - 2,
// interpolates At(ct) and At(W - 1) at (c - ct) / (W - ct) and is written
// only when both are seen.
TEST_F(VirtualViewTest, HalfBuildTexelsFollowTheStoredValues) {
  constexpr int32_t tw = kVirtualW / 2, th = kVirtualH / 2, S = 16, ct = kVirtualW - S;
  const float targets[][2] = {{0, 0}, {-1500, 0}, {-2000, 0}, {2500, 0}, {0, -2600}, {3200, 1500}};
  int between = 0, oddStored = 0, sameTail = 0, twoTail = 0, oneEndTail = 0, swaps = 0;
  for (const auto& t : targets) {
    std::vector<uint32_t> tex(2 * tw * th, 0u);
    ASSERT_EQ(VirtualViewLUTGen_BuildHalf(&gen_, tex.data(), nullptr, kFocal, 0, 0, 1, t[0], t[1], 0, 0), 1);
    auto at = [&](int32_t r, int32_t c) { return static_cast<size_t>(r) * kVirtualW + c; };
    // The interpolation of stored values a and b at fraction f.
    auto expect = [&](int32_t r, int32_t c, size_t a, size_t b, float f) {
      float bx = gen_.x1[b], by = gen_.y1[b], bw = gen_.weight[b];
      if (gen_.mask[a] != gen_.mask[b]) {
        bx = gen_.x2[b], by = gen_.y2[b], bw = 1.0f - bw;
        ++swaps;
      }
      if (bw < 0.01f) bx = gen_.x1[a], by = gen_.y1[a];
      float qx, qy;
      VirtualViewDecodeTop(tex[static_cast<size_t>(r / 2) * tw + c / 2], &qx, &qy);
      // Truncated to 1/127 of 1/255 of the quad size: 0.020 and 0.015 px.
      EXPECT_NEAR(qx, gen_.x1[a] + f * (bx - gen_.x1[a]), 0.025f) << "target " << t[0] << ", " << t[1] << " (" << r << ", " << c << ")";
      EXPECT_NEAR(qy, gen_.y1[a] + f * (by - gen_.y1[a]), 0.02f) << "target " << t[0] << ", " << t[1] << " (" << r << ", " << c << ")";
    };
    for (int32_t r = 0; r < kVirtualH - S; r += 2) {
      for (int32_t c = 0; c < ct; c += 2) {
        if (tex[static_cast<size_t>(r / 2) * tw + c / 2] == kVirtualViewEmptyTop) continue;
        const int32_t c0 = c / S * S;
        int32_t L = -1, R = -1;
        for (int32_t x = c; x >= c0 && L < 0; --x)
          if (gen_.mask[at(r, x)] != 255) L = x;
        ASSERT_GE(L, 0) << "target " << t[0] << ", " << t[1] << ": texel (" << r << ", " << c << ") with nothing stored at or left of it";
        if (L == c) {
          // Its own value, or, as the right end of the span from the
          // stored value P on its left, that end swapped to P's camera.
          const size_t i = at(r, c);
          std::vector<std::pair<float, float>> ends = {{gen_.x1[i], gen_.y1[i]}};
          int32_t P = c - 1;
          while (P >= c0 && gen_.mask[at(r, P)] == 255) --P;
          if (P >= c0 && gen_.mask[at(r, P)] != gen_.mask[i])
            ends.emplace_back(gen_.weight[i] > 0.99f ? std::make_pair(gen_.x1[at(r, P)], gen_.y1[at(r, P)])
                                                     : std::make_pair(gen_.x2[i], gen_.y2[i]));
          float qx, qy;
          VirtualViewDecodeTop(tex[static_cast<size_t>(r / 2) * tw + c / 2], &qx, &qy);
          EXPECT_TRUE(std::any_of(ends.begin(), ends.end(), [&](const std::pair<float, float>& e) {
            return std::fabs(qx - e.first) <= 0.025f && std::fabs(qy - e.second) <= 0.02f;
          })) << "target " << t[0] << ", " << t[1] << " (" << r << ", " << c << ") at " << qx << ", " << qy;
          continue;
        }
        for (int32_t x = c + 1; x <= c0 + S && R < 0; ++x)
          if (gen_.mask[at(r, x)] != 255) R = x;
        ASSERT_GE(R, 0) << "target " << t[0] << ", " << t[1] << ": texel (" << r << ", " << c << ") past the last stored value";
        expect(r, c, at(r, L), at(r, R), static_cast<float>(c - L) / (R - L));
        ++between;
      }
      for (int32_t c = 1; c < ct; c += 2) oddStored += gen_.mask[at(r, c)] != 255 ? 1 : 0;
      const size_t a = at(r, ct), b = at(r, kVirtualW - 1);
      const bool both = gen_.mask[a] != 255 && gen_.mask[b] != 255;
      for (int32_t c = ct; c < kVirtualW; c += 2) {
        if (both) {
          expect(r, c, a, b, static_cast<float>(c - ct) / (kVirtualW - ct));
        } else {
          EXPECT_EQ(tex[static_cast<size_t>(r / 2) * tw + c / 2], kVirtualViewEmptyTop) << "target " << t[0] << ", " << t[1] << " (" << r << ", " << c << ")";
        }
      }
      sameTail += both && gen_.mask[a] == gen_.mask[b] ? 1 : 0;
      twoTail += both && gen_.mask[a] != gen_.mask[b] ? 1 : 0;
      oneEndTail += gen_.mask[a] != 255 && gen_.mask[b] == 255 ? 1 : 0;
    }
  }
  printf("half build: %d texels between stored values, %d swapped, %d odd columns stored by the halving search; row "
         "tails: %d of one camera, %d of two, %d with only the left end seen\n",
         between, swaps, oddStored, sameTail, twoTail, oneEndTail);
  EXPECT_GT(oddStored, 0);
  EXPECT_GT(sameTail, 0);
  EXPECT_GT(twoTail, 0);
  EXPECT_GT(oneEndTail, 0);
}

// The bowl as a height field, in double: over a ground point at elliptic
// radius n = sqrt(x^2 / a^2 + y^2 / b^2) >= 1, o = its distance outward of
// the ellipse along its radial line, the wall stands R - sqrt(R^2 - o^2)
// high; past o = R there is no wall. The first point of the ray
// eye + t d at or below that surface, found by marching and bisection; false
// when the ray leaves the wall's reach above it.
bool TrueBowlPoint(const double eye[3], const double d[3], double a, double b, double R, double p[3]) {
  auto height = [&](double x, double y, double* h) {
    const double n = std::sqrt(x * x / (a * a) + y * y / (b * b));
    if (n < 1.0) return *h = 0.0, true;
    const double o = std::hypot(x, y) * (1.0 - 1.0 / n);
    if (o > R) return false;
    *h = R - std::sqrt(R * R - o * o);
    return true;
  };
  // Above the surface: the ray's height (-z) over the surface's there.
  auto above = [&](double t, bool* out) {
    double h;
    if (!height(eye[0] + t * d[0], eye[1] + t * d[1], &h)) return false;
    *out = -(eye[2] + t * d[2]) > h;
    return true;
  };
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double dt = 2.0 / len;  // 2 mm steps
  double lo = 0.0;
  for (double t = dt; t < 40000.0 / len; t += dt) {
    bool up;
    if (!above(t, &up)) return false;
    if (up) {
      lo = t;
      continue;
    }
    double hi = t;
    for (int i = 0; i < 60; ++i) {
      const double m = 0.5 * (lo + hi);
      bool mu;
      if (above(m, &mu) && mu) lo = m;
      else hi = m;
    }
    for (int i = 0; i < 3; ++i) p[i] = eye[i] + hi * d[i];
    return true;
  }
  return false;
}

// Oblique views from inside the bowl that see floor, wall and sky: every
// sample pixel the walk maps has its first source where the true bowl point
// (found above, independently of the walk's solver) projects, and no
// sample pixel with a true bowl point on a single camera's side is lost to
// the walk (which ends a row's stretch at the first ray that finds no
// wall). The last row is a sample row, but the tail rows below the last
// block (rows e .. H - 1) are interpolated at fractions k / (H - e) that
// never reach 1: where rows e and H - 1 are both seen, row H - 1 holds the
// interpolation of the true sources of rows e and H - 1 at (H - e - 1) /
// (H - e), which the test computes from the true points and holds to the
// same 0.1 px. It lies one row's step, |P(H - 1) - P(e)| / (H - e), from
// its own true source: the same kind of interpolation error as on row
// H - 2 or on column W - 1, whose span also ends short of the last sample.
TEST_F(VirtualViewTest, WallSamplesFollowTheTrueBowl) {
  constexpr float kView1 = 2500.0f, kR = 1000.0f, kView3 = 2000.0f, kView4 = 2000.0f, kF = 60.0f;
  const struct {
    float angleA, angleB, extension;
  } views[] = {{0.9f, 0.0f, 0.0f}, {1.1f, 3.1415927f, 500.0f}, {1.0f, 1.5707964f, 0.0f}, {1.3f, -0.7f, 0.0f}};
  for (const auto& view : views) {
    VirtualViewLUTGen gen;
    ASSERT_EQ(VirtualViewLUTGen_Init(&gen, cfg_.c_str(), kVirtualW, kVirtualH, kView1, kR, kView3, kView4), 1);
    std::vector<uint32_t> tex(2 * kVirtualW * kVirtualH, 0u);
    constexpr int32_t s = 4;
    ASSERT_EQ(VirtualViewLUTGen_Build(&gen, s, tex.data(), nullptr, kF, view.angleA, view.angleB, 1, 0, 0, 0,
                                      view.extension),
              1);
    const double hw = 900, hl = 2300;
    const double axes[2][2] = {{kView3 + hw, kView4 + hl}, {kView3 + hw, kView4 + 2000 + hl + view.extension}};
    // The camera centre and each sample's ray, from the matrices the build
    // hands out: camera frame = Minv (world - eye).
    const double eye[3] = {gen.eye[0], gen.eye[1], gen.eye[2]};
    // The true bowl points (side, end) of pixel (r, c); false for sky.
    auto truePoints = [&](int32_t r, int32_t c, double side[3], double end[3]) {
      // Inverse equidistant projection of the pixel.
      const double u = (c - (kVirtualW >> 1)) / static_cast<double>(kF), v = (r - (kVirtualH >> 1)) / static_cast<double>(kF);
      const double rho = std::max(std::hypot(u, v), 1e-9);
      const double tr = std::tan(std::min(rho, 1.5705));
      const double cam[3] = {u / rho * tr, v / rho * tr, 1.0};
      double d[3];
      for (int i = 0; i < 3; ++i) d[i] = gen.M[3 * i] * cam[0] + gen.M[3 * i + 1] * cam[1] + gen.M[3 * i + 2] * cam[2];
      return TrueBowlPoint(eye, d, axes[0][0], axes[0][1], kR, side) &&
             TrueBowlPoint(eye, d, axes[1][0], axes[1][1], kR, end);
    };
    // Camera k's view of pixel (r, c)'s true point, in its own image.
    auto trueSource = [&](int32_t r, int32_t c, int k, double* pu, double* pv) {
      double side[3], end[3];
      if (!truePoints(r, c, side, end)) return false;
      const double* pt = k < 2 ? end : side;
      float u, v;
      if (!Project(k, static_cast<float>(pt[0]), static_cast<float>(pt[1]), &u, &v, static_cast<float>(pt[2])))
        return false;
      *pu = u, *pv = v;
      return true;
    };
    const int32_t e = (kVirtualH - s - 1) / s * s + s;  // lower sample row of the last block
    ASSERT_LT(e, kVirtualH - 2);
    int mapped = 0, wall = 0, lost = 0, sky = 0, tail = 0;
    double worst = 0.0, worstTail = 0.0;
    for (int32_t r = 0; r < kVirtualH; ++r) {
      if (r % s != 0 && r != kVirtualH - 1) continue;
      for (int32_t c = 0; c < kVirtualW; ++c) {
        if (c % s != 0 && c != kVirtualW - 1) continue;
        double side[3], end[3];
        const size_t i = static_cast<size_t>(r) * kVirtualW + c;
        if (!truePoints(r, c, side, end)) {
          ++sky;
          continue;
        }
        const bool onWall = side[2] < -1.0;
        wall += onWall ? 1 : 0;
        const int k = gen.mask[i];
        if (k == 255) {
          // Lost only when a single camera of its side sees it well inside.
          const bool front = side[1] < -hl, back = side[1] > hl, left = side[0] < -hw, right = side[0] > hw;
          if ((front || back) == (left || right)) continue;  // corner or car
          const int cam1 = front ? 0 : back ? 1 : left ? 2 : 3;
          const double* pt = cam1 < 2 ? end : side;
          float pu, pv;
          if (Project(cam1, static_cast<float>(pt[0]), static_cast<float>(pt[1]), &pu, &pv, static_cast<float>(pt[2])) &&
              pu > 4 && pu < kVirtualCamW - 5 && pv > 4 && pv < kVirtualCamH - 5) {
            ++lost;
            ADD_FAILURE() << "sample (" << r << ", " << c << ") left empty; camera " << cam1 << " sees it at " << pu
                          << ", " << pv;
          }
          continue;
        }
        ++mapped;
        double pu = 0, pv = 0;
        ASSERT_TRUE(trueSource(r, c, k, &pu, &pv));
        const float ox = (k & 1) ? kVirtualCamW : 0.0f, oy = (k & 2) ? kVirtualCamH : 0.0f;
        const double err = std::hypot(gen.x1[i] - ox - pu, gen.y1[i] - oy - pv);
        // The wall solve stops at steps below 0.03 mm; the rest is float
        // rounding of points some metres away: far below 0.1 camera px.
        const bool interpolated = r == kVirtualH - 1 && c % s == 0 && gen.mask[static_cast<size_t>(e) * kVirtualW + c] != 255;
        if (!interpolated) {
          worst = std::max(worst, err);
          EXPECT_LE(err, 0.1) << "sample (" << r << ", " << c << ") camera " << k;
          continue;
        }
        // The last row of a tail: the interpolation of the true sources.
        double eu = 0, ev = 0;
        ASSERT_TRUE(trueSource(e, c, k, &eu, &ev)) << "row " << e << " column " << c;
        const double f = static_cast<double>(kVirtualH - 1 - e) / (kVirtualH - e);
        const double iu = eu + f * (pu - eu), iv = ev + f * (pv - ev);
        EXPECT_LE(std::hypot(gen.x1[i] - ox - iu, gen.y1[i] - oy - iv), 0.1)
            << "last row (" << r << ", " << c << ") camera " << k;
        EXPECT_LE(err, std::hypot(pu - eu, pv - ev) / (kVirtualH - e) + 0.1) << "last row column " << c;
        worstTail = std::max(worstTail, err);
        ++tail;
      }
    }
    EXPECT_GT(wall, 50) << view.angleA;
    EXPECT_GT(sky, 20) << view.angleA;
    EXPECT_EQ(lost, 0);
    printf("view %.2f/%.2f: %d samples mapped (%d on the wall, %d the last row of a tail), %d without bowl point, "
           "%d lost; worst %.4f px, the last row of a tail %.2f px from its own point\n",
           view.angleA, view.angleB, mapped, wall, tail, sky, lost, worst, worstTail);
    VirtualViewLUTGen_Release(&gen);
  }
}

// ---- The steps of a build, one operation at a time ----

constexpr double kVvPi = 3.14159265358979323846;

// Seam angle and blend width of each corner with the default seam fractions
// (0.55, 0.75 for the front corners; 0.3, 0.5 for the back) at the corners
// of a square seen straight down (image y down): every edge angle is a
// quarter turn, the seam lies its fraction of the way from the end
// camera's edge. The last row turns the seam below -pi (corner 1: a1 -
// f0 d = -0.9 pi - 0.55 * 0.5 pi), which comes back by a whole turn.
TEST_F(VirtualViewTest, SeamDirectionAtKnownAngles) {
  const double c9 = std::cos(-0.9 * kVvPi), s9 = std::sin(-0.9 * kVvPi);
  const double c6 = std::cos(0.6 * kVvPi), s6 = std::sin(0.6 * kVvPi);
  const struct {
    int corner;
    double p[2], q1[2], q2[2];
    double seam, width;
  } cases[] = {
      {0, {-1, -1}, {-1, 1}, {1, -1}, -0.725 * kVvPi, 0.1 * kVvPi},
      {1, {1, -1}, {-1, -1}, {1, 1}, -0.275 * kVvPi, 0.1 * kVvPi},
      {2, {-1, 1}, {1, 1}, {-1, -1}, 0.85 * kVvPi, 0.1 * kVvPi},
      {3, {1, 1}, {1, -1}, {-1, 1}, 0.15 * kVvPi, 0.1 * kVvPi},
      {1, {0, 0}, {-c9, -s9}, {-c6, -s6}, 0.825 * kVvPi, 0.1 * kVvPi},
  };
  for (const auto& c : cases) {
    float seam = 99, width = 99;
    VirtualViewLUTGen_SeamDirection(c.corner, &seam, &width, static_cast<float>(c.p[0]), static_cast<float>(c.p[1]),
                                    static_cast<float>(c.q1[0]), static_cast<float>(c.q1[1]),
                                    static_cast<float>(c.q2[0]), static_cast<float>(c.q2[1]));
    EXPECT_NEAR(seam, c.seam, 1e-5) << "corner " << c.corner;
    EXPECT_NEAR(width, c.width, 1e-5) << "corner " << c.corner;
  }
  // Other fractions: corner 2 uses the back pair.
  gv().config.seamFraction[2] = 0.5f;
  gv().config.seamFraction[3] = 0.9f;
  float seam, width;
  VirtualViewLUTGen_SeamDirection(2, &seam, &width, -1, 1, 1, 1, -1, -1);
  EXPECT_NEAR(seam, 0.75 * kVvPi, 1e-5);
  EXPECT_NEAR(width, 0.2 * kVvPi, 1e-5);
}

// The weight of a pixel at a corner: its direction from the corner centre
// against the seam, 0 on the side camera's side, rising over the blend
// width to 1; corners 2 and 3 (front-right, back-left in 1..4 terms: 1
// and 2 here) measure the other way round. The centre is 0.5001 of the
// size, so with 100 x 100 and the corner at -0.01 the pixel's offset from
// it is (col - 50, row - 50).
TEST_F(VirtualViewTest, SeamWeightAtKnownAngles) {
  VirtualViewLUTGen gen;
  gen.W = gen.H = 100;
  for (int k = 0; k < 4; ++k) {
    gen.cornerX[k] = gen.cornerY[k] = -0.01f;
    gen.seam[k] = 0.0f;
    gen.blendWidth[k] = 0.5f;
  }
  gen.seam[3] = 3.0f;
  const double a = std::atan2(2.0, 10.0);  // 0.1974
  const struct {
    int corner, dx, dy;
    double weight;
  } cases[] = {
      {0, 10, 0, 0.0},        {0, 10, 2, a / 0.5},  {0, 10, -2, 0.0},    {0, 10, 10, 1.0},  {0, 0, 10, 1.0},
      {1, 10, -2, a / 0.5},   {1, 10, 2, 0.0},      {2, 10, -10, 1.0},   {2, 10, 1, 0.0},
      // Seam at 3.0: (-10, -1) lies at -pi + atan(0.1), 2 pi - 6.0419 past it.
      {3, -10, -1, (-kVvPi + std::atan(0.1) - 3.0 + 2 * kVvPi) / 0.5}, {3, -10, 1, (kVvPi - std::atan(0.1) - 3.0) / 0.5},
      {3, 10, 1, 0.0},
  };
  for (const auto& c : cases) {
    VirtualViewPixel px;
    px.row = 50 + c.dy;
    px.col = 50 + c.dx;
    px.corner = c.corner;
    VirtualViewLUTGen_SeamWeight(&gen, &px);
    EXPECT_NEAR(px.weight, c.weight, 1e-4) << "corner " << c.corner << " (" << c.dx << ", " << c.dy << ")";
  }
}

// Straight down: the corner centres are the car's corners at their angle
// from the axis times the focal length, symmetric about the image centre,
// and every corner's edge angle is a quarter turn.
TEST_F(VirtualViewTest, CornersOfAStraightDownView) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  VirtualViewLUTGen_SetupCorners(&gen_);
  const double sx[4] = {-900, 900, -900, 900}, sy[4] = {-2300, -2300, 2300, 2300};
  const double seams[4] = {-0.725 * kVvPi, -0.275 * kVvPi, 0.85 * kVvPi, 0.15 * kVvPi};
  for (int k = 0; k < 4; ++k) {
    const double r = std::hypot(sx[k], sy[k]), angle = std::acos(kHeight / std::sqrt(r * r + kHeight * kHeight));
    EXPECT_NEAR(gen_.cornerX[k], sx[k] / r * angle * kFocal, 1e-3) << k;
    EXPECT_NEAR(gen_.cornerY[k], sy[k] / r * angle * kFocal, 1e-3) << k;
    EXPECT_NEAR(gen_.seam[k], seams[k], 1e-5) << k;
    EXPECT_NEAR(gen_.blendWidth[k], 0.1 * kVvPi, 1e-5) << k;
  }
}

// The wall seen along a ray from a camera centre E above the ellipse's
// centre: the ray's ground track is a radial line, so the wall point is
// where the ray at horizontal distance q = t |d_xy| and height E_z + t d_z
// meets the circle of radius R about (n, -R) in that radial plane, n the
// ellipse's radius along the track. The two roots of that quadratic, in
// double; the wall's is the one with q >= n and a height from 0 to R.
bool VirtualViewWallRoot(double eyeZ, const double d[3], double a, double b, double R, double* t, double* X,
                         double* Y) {
  const double dh = std::hypot(d[0], d[1]), c = d[0] / dh, s = d[1] / dh;
  const double n = 1.0 / std::sqrt(c * c / (a * a) + s * s / (b * b));
  // (t dh - n)^2 + (eyeZ + t dz + R)^2 = R^2
  const double e = eyeZ + R;
  const double A = dh * dh + d[2] * d[2], B = 2 * (-n * dh + e * d[2]), C = n * n + e * e - R * R;
  const double disc = B * B - 4 * A * C;
  if (disc < 0) return false;
  for (double root : {(-B - std::sqrt(disc)) / (2 * A), (-B + std::sqrt(disc)) / (2 * A)}) {
    const double z = eyeZ + root * d[2];
    if (root > 0 && root * dh >= n && z <= 1e-9 && z >= -R) {
      *t = root;
      *X = n * c;
      *Y = n * s;
      return true;
    }
  }
  return false;
}

// Newton from a start near the wall lands on the wall point worked out in
// closed form; a ray that passes above the whole wall circle has no
// solution, and the flag stays clear with the last iterate kept.
TEST_F(VirtualViewTest, SolveWallMeetsTheWallCircle) {
  const struct {
    double eyeZ, d[3], a, b, R;
  } rays[] = {
      {-500, {1, 0, 0}, 2000, 2000, 1000},         // level, at half the wall's height
      {-8000, {0.45, 0, 1}, 2900, 4300, 1000},     // steeply down, past the floor's edge
      {-1500, {0.6, 0.8, 0.15}, 2900, 4300, 1000}, // oblique, across the ellipse
      {-300, {-0.3, -0.9, 0.05}, 2900, 6300, 1500},
  };
  for (const auto& r : rays) {
    double t, X, Y;
    ASSERT_TRUE(VirtualViewWallRoot(r.eyeZ, r.d, r.a, r.b, r.R, &t, &X, &Y));
    VirtualViewSolver sv;
    for (int i = 0; i < 3; ++i) sv.dir[i] = static_cast<float>(r.d[i]);
    sv.h = static_cast<float>(-r.R - r.eyeZ);
    sv.a2 = static_cast<float>(r.a * r.a);
    sv.b2 = static_cast<float>(r.b * r.b);
    sv.R = static_cast<float>(r.R);
    sv.cx = sv.cy = 0.0f;  // the camera centre above the ellipse's centre
    sv.guess[0] = static_cast<float>(t * 1.05);
    sv.guess[1] = static_cast<float>(X * 1.05);
    sv.guess[2] = static_cast<float>(Y * 1.05);
    EXPECT_EQ(VirtualViewLUTGen_SolveWall(&sv), 1) << r.d[0];
    EXPECT_EQ(sv.converged, 1);
    EXPECT_NEAR(sv.sol[0], t, 0.05 * t / 1000 + 0.05) << r.d[0];
    EXPECT_NEAR(sv.sol[1], X, 0.1) << r.d[0];
    EXPECT_NEAR(sv.sol[2], Y, 0.1) << r.d[0];
  }
  // Level at 2.5 R above the ground: over the top of the whole circle.
  VirtualViewSolver sv;
  sv.dir[0] = 1;
  sv.dir[1] = sv.dir[2] = 0;
  sv.h = -1000.0f + 2500.0f;
  sv.a2 = sv.b2 = 2000.0f * 2000.0f;
  sv.R = 1000.0f;
  sv.guess[0] = 3000;
  sv.guess[1] = 2000;
  sv.converged = 1;
  EXPECT_EQ(VirtualViewLUTGen_SolveWall(&sv), 0);
  EXPECT_EQ(sv.converged, 0);
}

// From the straight-down camera 8000 above the car: a ray to the floor in
// the car box (both solvers back to their row start), to the floor beside
// the car, to the side bowl's wall while still on the end bowl's longer
// floor, and a level ray from below the wall's top over the wall of an
// empty bowl.
TEST_F(VirtualViewTest, IntersectBowlFloorCarAndWall) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  ASSERT_NEAR(gen_.eye[2], -kHeight, 1e-2);
  VirtualViewPixel px;
  VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &px);
  EXPECT_EQ(px.xmin, -900);
  EXPECT_EQ(px.ymax, 2300);
  // The car box.
  px.solver[0].state = px.solver[1].state = 2;
  const float inCar[3] = {0.1f, 0.2f, 1.0f};
  EXPECT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, inCar), 1);
  EXPECT_EQ(px.solver[0].state, 0);
  EXPECT_EQ(px.solver[1].state, 0);
  // The floor of both bowls.
  const float floor[3] = {0.2f, 0.3f, 1.0f};
  ASSERT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, floor), 0);
  for (const float* p : {px.side, px.end}) {
    EXPECT_NEAR(p[0], 1600.0f, 0.05f);
    EXPECT_NEAR(p[1], 2400.0f, 0.05f);
    EXPECT_EQ(p[2], 0.0f);
  }
  EXPECT_EQ(px.solver[0].state, 1);
  EXPECT_EQ(px.solver[1].state, 1);
  // Floor point (2400, 2800): outside the side ellipse (2900 x 4300), inside
  // the end one (2900 x 6300). From a row start (state 0) the wall solve
  // starts at the floor point.
  px.solver[0].state = px.solver[1].state = 0;
  const double dw[3] = {0.3, 0.35, 1.0};
  const float wallRay[3] = {0.3f, 0.35f, 1.0f};
  ASSERT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, wallRay), 0);
  double t, X, Y;
  ASSERT_TRUE(VirtualViewWallRoot(-kHeight, dw, 2900, 4300, 1000, &t, &X, &Y));
  EXPECT_NEAR(px.side[0], t * dw[0], 0.1);
  EXPECT_NEAR(px.side[1], t * dw[1], 0.1);
  EXPECT_NEAR(px.side[2], -kHeight + t, 0.1);
  EXPECT_LT(px.side[2], -1.0f);  // on the wall, above the ground
  EXPECT_NEAR(px.end[0], 2400.0f, 0.05f);
  EXPECT_NEAR(px.end[1], 2800.0f, 0.05f);
  EXPECT_EQ(px.solver[0].state, 2);
  EXPECT_EQ(px.solver[1].state, 1);
  // The next pixel of the row starts from this solution (state 2).
  const double dw2[3] = {0.305, 0.355, 1.0};
  const float wallRay2[3] = {0.305f, 0.355f, 1.0f};
  ASSERT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, wallRay2), 0);
  ASSERT_TRUE(VirtualViewWallRoot(-kHeight, dw2, 2900, 4300, 1000, &t, &X, &Y));
  EXPECT_NEAR(px.side[0], t * dw2[0], 0.1);
  EXPECT_NEAR(px.side[2], -kHeight + t, 0.1);
  // A camera 2.5 m up looking level, over a wall 1 m high: no solution.
  gen_.eye[2] = -2500.0f;
  VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &px);
  const float level[3] = {1.0f, 0.0f, 0.0f};
  EXPECT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, level), 2);
}

// The wall solve's starts by solver state, on rays off both floors from a
// camera centre above the car's centre, so that the closed-form root of
// VirtualViewWallRoot is each surface's answer. A start at (0, 0, 0) makes
// the Jacobian singular: the solve ends unconverged at once, as from a
// lost solution. State 2 starts from the previous solution, state 1 (ray
// not going down) from the last wall entry; either retries from the floor
// point (plane guess) and gives 2 only when that fails too. State 1 going
// down takes the floor point's solve as it ends, converged or not (here a
// ray that passes high over the wall: no root at all).
TEST_F(VirtualViewTest, IntersectBowlRetriesByState) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  const double axes[2][2] = {{2900, 4300}, {2900, 6300}};  // side, end
  const struct {
    const char* what;
    float eyeZ;
    double d[3];
    int state;
    bool lostStart;
    int result;
    bool converged;
  } rows[] = {
      {"state 2 from its previous solution", -500, {1, 0.2, 0.1}, 2, false, 0, true},
      {"state 2 retried from the floor point", -500, {1, 0.2, 0.1}, 2, true, 0, true},
      {"state 2, no start solves", -2500, {1, 0, 0}, 2, true, 2, false},
      {"state 1 level from its last wall entry", -500, {0.3, 1, 0.0005}, 1, false, 0, true},
      {"state 1 level retried from the floor point", -500, {0.3, 1, 0.0005}, 1, true, 0, true},
      {"state 1 level, no start solves", -2500, {1, 0, 0}, 1, true, 2, false},
      {"state 1 going down, unconverged", -8000, {1, 0, 0.78}, 1, true, 0, false},
  };
  for (const auto& r : rows) {
    gen_.eye[2] = r.eyeZ;
    VirtualViewPixel px;
    VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &px);
    double root[2][3] = {};
    for (int k = 0; k < 2; ++k) {
      VirtualViewSolver& v = px.solver[k];
      v.state = r.state;
      const bool solvable = VirtualViewWallRoot(r.eyeZ, r.d, axes[k][0], axes[k][1], 1000, &root[k][0], &root[k][1], &root[k][2]);
      ASSERT_EQ(solvable, r.converged) << r.what;
      for (int i = 0; i < 3; ++i) {
        const float start = r.lostStart ? 0.0f : static_cast<float>(root[k][i] * 1.01);
        v.sol[i] = v.entry[i] = start;
      }
    }
    const float d[3] = {static_cast<float>(r.d[0]), static_cast<float>(r.d[1]), static_cast<float>(r.d[2])};
    ASSERT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, d), r.result) << r.what;
    if (r.result != 0) continue;
    for (int k = 0; k < 2; ++k) {
      const VirtualViewSolver& v = px.solver[k];
      const float* p = k == 0 ? px.side : px.end;
      EXPECT_EQ(v.state, 2) << r.what;
      EXPECT_EQ(v.converged, r.converged ? 1 : 0) << r.what;
      for (int i = 0; i < 3; ++i) {
        if (r.state == 1) {
          EXPECT_EQ(v.entry[i], v.sol[i]) << r.what;  // the solution becomes the last wall entry
        }
        EXPECT_NEAR(p[i], gen_.eye[i] + v.sol[0] * d[i], 0.05f) << r.what;
      }
      if (!r.converged) continue;
      EXPECT_NEAR(v.sol[0], root[k][0], 0.05) << r.what << " surface " << k;
      EXPECT_NEAR(v.sol[1], root[k][1], 0.1) << r.what << " surface " << k;
      EXPECT_NEAR(v.sol[2], root[k][2], 0.1) << r.what << " surface " << k;
    }
  }
}

// A ray in state 1 going up (dz below -0.01) stores its solution as the
// start for later upward rays when it rises more steeply than the stored
// one (whose dz starts at -100): (t, X, Y), with X moved by -0.6 times the
// point's world x when the point lies more along y than along x. The wall
// roots in closed form, from a camera centre 0.5 m up above the car's
// centre.
TEST_F(VirtualViewTest, IntersectBowlStoresTheUpwardGuess) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  constexpr float kEyeZ = -500.0f;
  gen_.eye[2] = kEyeZ;
  const double axes[2][2] = {{2900, 4300}, {2900, 6300}};
  const struct {
    double d[3];
    float storedDz;
    bool stores, shifts;
  } rows[] = {
      {{0.3, 0.95, -0.05}, -100.0f, true, true},   // along y: X shifted
      {{-0.4, -0.9, -0.03}, -100.0f, true, true},
      {{0.95, 0.3, -0.05}, -100.0f, true, false},  // along x: kept
      {{0.3, 0.95, -0.05}, -0.02f, false, false},  // the stored ray rises less steeply
      {{0.3, 0.95, -0.005}, -100.0f, false, false},  // barely rising
      {{0.3, 0.95, -0.011}, -100.0f, true, true},    // just steeper than -0.01
      {{0.3, 0.95, -0.01}, -100.0f, false, false},   // at -0.01 itself: not below it
  };
  for (const auto& r : rows) {
    VirtualViewPixel px;
    VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &px);
    double root[2][3];
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(VirtualViewWallRoot(kEyeZ, r.d, axes[k][0], axes[k][1], 1000, &root[k][0], &root[k][1], &root[k][2]));
      VirtualViewSolver& v = px.solver[k];
      v.state = 1;
      for (int i = 0; i < 3; ++i) v.entry[i] = static_cast<float>(root[k][i] * 1.01);
      v.up[0] = v.up[1] = v.up[2] = 7.0f;
      v.upDz = r.storedDz;
    }
    const float d[3] = {static_cast<float>(r.d[0]), static_cast<float>(r.d[1]), static_cast<float>(r.d[2])};
    ASSERT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, d), 0);
    for (int k = 0; k < 2; ++k) {
      const VirtualViewSolver& v = px.solver[k];
      if (!r.stores) {
        EXPECT_EQ(v.upDz, r.storedDz);
        EXPECT_EQ(v.up[0], 7.0f);
        EXPECT_EQ(v.up[1], 7.0f);
        continue;
      }
      const double wx = root[k][0] * r.d[0];  // the point's world x (the camera above x = 0)
      EXPECT_EQ(v.upDz, d[2]);
      EXPECT_NEAR(v.up[0], root[k][0], 0.05) << r.d[0] << " surface " << k;
      EXPECT_NEAR(v.up[1], root[k][1] - (r.shifts ? 0.6 * wx : 0.0), 0.1) << r.d[0] << " surface " << k;
      EXPECT_NEAR(v.up[2], root[k][2], 0.1) << r.d[0] << " surface " << k;
    }
  }
}

// A pixel's sources from its bowl points: the camera of its side, projected
// by the rig's own camera model and moved to its quadrant; a corner point
// blended by the seam weight; nothing written inside the car box or where
// the camera does not see the point (the maps keep what they held).
TEST_F(VirtualViewTest, MapPixelSourcesAndEmptyPixels) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  VirtualViewLUTGen_AllocMaps(&gen_);
  VirtualViewLUTGen_SetupProjections(&gen_);
  VirtualViewLUTGen_SetupCorners(&gen_);
  VirtualViewPixel px;
  VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &px);
  const size_t at = static_cast<size_t>(10) * kVirtualW + 20;
  px.row = 10;
  px.col = 20;
  const struct {
    float x, y;
    int cam;
  } sides[] = {{0, -3000, 0}, {0, 3000, 1}, {-1800, 0, 2}, {1800, 500, 3}};
  for (const auto& c : sides) {
    for (float* p : {px.side, px.end}) p[0] = c.x, p[1] = c.y, p[2] = 0.0f;
    float u, v;
    ASSERT_TRUE(Project(c.cam, c.x, c.y, &u, &v));
    ASSERT_TRUE(u > 3 && u < kVirtualCamW - 4 && v > 3 && v < kVirtualCamH - 4) << c.cam;
    ASSERT_EQ(VirtualViewLUTGen_MapPixel(&gen_, &px), 1) << c.cam;
    EXPECT_EQ(gen_.mask[at], c.cam);
    EXPECT_NEAR(gen_.x1[at], u + ((c.cam & 1) ? kVirtualCamW : 0), 1e-2) << c.cam;
    EXPECT_NEAR(gen_.y1[at], v + ((c.cam & 2) ? kVirtualCamH : 0), 1e-2) << c.cam;
    EXPECT_EQ(gen_.weight[at], 1.0f);
  }
  // Written as a texel: the first source in 255ths of the quad frame.
  std::vector<uint32_t> tex(2 * kVirtualW * kVirtualH, 0u);
  px.texture = VirtualViewTexture{tex.data(), kVirtualW, kVirtualH};
  px.writeMode = 1;
  for (float* p : {px.side, px.end}) p[0] = 0, p[1] = -3000, p[2] = 0;
  ASSERT_EQ(VirtualViewLUTGen_MapPixel(&gen_, &px), 1);
  float u, v;
  ASSERT_TRUE(Project(0, 0, -3000, &u, &v));
  const double qx = u * 255.0 / (2 * kVirtualCamW), qy = v * 255.0 / (2 * kVirtualCamH);
  const uint32_t want = static_cast<uint32_t>(qx) | static_cast<uint32_t>(qy) << 8 |
                        static_cast<uint32_t>((qy - std::floor(qy)) * 127) << 16 |
                        static_cast<uint32_t>((qx - std::floor(qx)) * 127) << 24 | 0x80000000u;
  EXPECT_EQ(tex[at], want);
  EXPECT_EQ(tex[kVirtualW * kVirtualH + at], 0u);
  px.writeMode = 0;
  // A corner point seen by both of its cameras, at pixels across the seam:
  // weight 0 the side camera alone, 1 the end camera alone, between them a
  // blend whose first source is the camera weighted at least one half.
  for (float* p : {px.side, px.end}) p[0] = -1300, p[1] = -2700, p[2] = 0;
  float ue, ve, us, vs;
  ASSERT_TRUE(Project(0, -1300, -2700, &ue, &ve));
  ASSERT_TRUE(Project(2, -1300, -2700, &us, &vs));
  ASSERT_TRUE(ue > 3 && ue < kVirtualCamW - 4 && ve > 3 && ve < kVirtualCamH - 4);
  ASSERT_TRUE(us > 3 && us < kVirtualCamW - 4 && vs > 3 && vs < kVirtualCamH - 4);
  int blends = 0, ends = 0, sidesOnly = 0;
  for (int32_t row = 0; row < kVirtualH / 2; row += 3)
    for (int32_t col = 0; col < kVirtualW / 2; col += 3) {
      px.row = row;
      px.col = col;
      const size_t i = static_cast<size_t>(row) * kVirtualW + col;
      ASSERT_EQ(VirtualViewLUTGen_MapPixel(&gen_, &px), 1);
      EXPECT_EQ(px.corner, 0);
      // The seam weight in double from the corner's data.
      double ang = std::atan2(row - 0.5001 * kVirtualH - gen_.cornerY[0], col - 0.5001 * kVirtualW - gen_.cornerX[0]) -
                   gen_.seam[0];
      if (ang < -kVvPi) ang += 2 * kVvPi;
      if (ang > kVvPi) ang -= 2 * kVvPi;
      const double w = ang < 0 ? 0.0 : std::min(1.0, ang / gen_.blendWidth[0]);
      if (std::fabs(w - 0.5) < 1e-3 || std::fabs(w - 0.01) < 1e-3 || std::fabs(w - 0.99) < 1e-3) continue;
      const bool endFirst = w >= 0.5;
      EXPECT_EQ(gen_.mask[i], endFirst ? 0 : 2) << row << ", " << col;
      EXPECT_NEAR(gen_.x1[i], endFirst ? ue : us, 1e-2);
      EXPECT_NEAR(gen_.y1[i], endFirst ? ve : vs + kVirtualCamH, 1e-2);
      const double first = endFirst ? w : 1.0 - w;
      if (first < 0.99) {
        ++blends;
        EXPECT_NEAR(gen_.weight[i], first, 1e-4) << row << ", " << col;
        EXPECT_NEAR(gen_.x2[i], endFirst ? us : ue, 1e-2);
        EXPECT_NEAR(gen_.y2[i], endFirst ? vs + kVirtualCamH : ve, 1e-2);
      } else {
        EXPECT_EQ(gen_.weight[i], 1.0f);
        ++(endFirst ? ends : sidesOnly);
      }
    }
  EXPECT_GT(blends, 0);
  EXPECT_GT(ends, 0);
  EXPECT_GT(sidesOnly, 0);
  // Nothing written: the car box, and a point 5 m up that the front camera,
  // looking down, does not see.
  px.row = 10;
  px.col = 20;
  gen_.mask[at] = 255;
  gen_.x1[at] = 12345.0f;
  for (float* p : {px.side, px.end}) p[0] = 100, p[1] = -200, p[2] = 0;
  EXPECT_EQ(VirtualViewLUTGen_MapPixel(&gen_, &px), 0);
  // A front pixel whose end-bowl point the front camera does not see (it is
  // the end-bowl point that camera 0 is given).
  const float unseen[][3] = {{0, 3000, 0}, {0, 6000, -2000}, {0, -40000, -500}, {0, -2100, -6000}};
  const float* hidden = nullptr;
  for (const auto& q : unseen) {
    float uh = -1, vh = -1;
    const bool seen = Project(0, q[0], q[1], &uh, &vh, q[2]);
    if (!(seen && uh >= 2 && uh < kVirtualCamW - 3 && vh >= 2 && vh < kVirtualCamH - 3)) {
      hidden = q;
      break;
    }
  }
  ASSERT_NE(hidden, nullptr);
  px.side[0] = 0, px.side[1] = -3000, px.side[2] = 0;
  std::copy(hidden, hidden + 3, px.end);
  EXPECT_EQ(VirtualViewLUTGen_MapPixel(&gen_, &px), 0);
  EXPECT_EQ(gen_.mask[at], 255);
  EXPECT_EQ(gen_.x1[at], 12345.0f);
}

// One pixel's texel pair from its sources, in 255ths of the quad frame
// (640 x 480 here): the top keeps the first source with 7-bit fractions, the
// bottom the second source with 4-bit fractions (y in bits 16-19, x in
// bits 20-23) and the weight rounded to a byte, round(255 w); a weight that
// rounds to 255 counts as 1 (bit 31 of the top) and leaves the bottom as it
// was. The fractions are chosen off the nibble and 127th boundaries.
TEST_F(VirtualViewTest, WriteTexelEncodesBothHalves) {
  const struct {
    float x1, y1, x2, y2, w;
    uint32_t weightByte;  // 255: weight 1, bottom untouched
  } cases[] = {
      {100.3f, 50.2f, 402.0f, 300.4f, 0.705f, 180},  // 179.775 rounds up
      {10.0f, 470.0f, 631.0f, 3.3f, 0.5f, 128},      // 127.5 rounds up
      {333.3f, 222.2f, 113.0f, 444.4f, 0.998f, 254},  // 254.49
      {5.5f, 6.6f, 7.7f, 8.8f, 0.01f, 3},            // 2.55
      {123.4f, 321.0f, 50.0f, 60.0f, 0.9985f, 255},  // 254.62 rounds to 255
      {600.0f, 400.0f, 50.0f, 60.0f, 1.0f, 255},
  };
  constexpr int32_t tw = 4, th = 3;
  for (const auto& c : cases) {
    uint32_t tex[2 * tw * th];
    std::fill(tex, tex + 2 * tw * th, 0x5A5A5A5Au);
    VirtualViewPixel px;
    px.texture = VirtualViewTexture{tex, tw, th};
    VirtualViewLUTGen_WriteTexel(&gen_, &px, 2, 1, c.x1, c.y1, c.x2, c.y2, c.w);
    const size_t at = 2 * tw + 1;
    auto field = [](float v, double scale, int levels, uint32_t* whole) {
      const double q = v * scale, f = q - std::floor(q);
      *whole = static_cast<uint32_t>(std::floor(q));
      EXPECT_GT(std::fabs(f * levels - std::round(f * levels)), 0.01) << v << " lies on a boundary";
      return static_cast<uint32_t>(f * levels);
    };
    uint32_t ix, iy, ix2, iy2;
    const uint32_t fx = field(c.x1, 255.0 / 640, 127, &ix), fy = field(c.y1, 255.0 / 480, 127, &iy);
    const uint32_t fx2 = field(c.x2, 255.0 / 640, 15, &ix2), fy2 = field(c.y2, 255.0 / 480, 15, &iy2);
    const bool one = c.weightByte == 255;
    EXPECT_EQ(tex[at], ix | iy << 8 | fy << 16 | fx << 24 | (one ? 0x80000000u : 0u)) << c.w;
    EXPECT_EQ(tex[tw * th + at], one ? 0x5A5A5A5Au : ix2 | iy2 << 8 | fy2 << 16 | fx2 << 20 | c.weightByte << 24) << c.w;
    for (size_t i = 0; i < 2 * tw * th; ++i) {
      if (i != at && i != tw * th + at) {
        EXPECT_EQ(tex[i], 0x5A5A5A5Au) << i;
      }
    }
  }
}

// A corner blend takes each camera's view of its own bowl surface: the end
// cameras (front, back) see the end-bowl point, the side cameras the
// side-bowl point, whichever of them is the first source. The corner's
// seam is set by hand (straight along +x from the image centre, blend
// width 0.5 rad), so the pixel's direction from the centre fixes the
// weight; the two bowl points lie apart, so a source taken from the wrong
// surface lands elsewhere in its image.
TEST_F(VirtualViewTest, MapPixelTakesEachCameraItsOwnSurface) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  VirtualViewLUTGen_AllocMaps(&gen_);
  VirtualViewLUTGen_SetupProjections(&gen_);
  for (int k = 0; k < 4; ++k) {
    gen_.cornerX[k] = -0.0001f * kVirtualW;  // the pixel offsets from the centre are (col - W / 2, row - H / 2)
    gen_.cornerY[k] = -0.0001f * kVirtualH;
    gen_.seam[k] = 0.0f;
    gen_.blendWidth[k] = 0.5f;
  }
  const struct {
    int corner;
    float side[3], end[3];
    int32_t dx, dy;  // the pixel off the centre
    int endCam, sideCam;
  } cases[] = {
      {0, {-1300, -2700, 0}, {-1150, -2900, -150}, 10, 4, 0, 2},   // weight 0.76: the end camera first
      {0, {-1300, -2700, 0}, {-1150, -2900, -150}, 10, 2, 0, 2},   // 0.39: the side camera first
      {3, {1250, 2750, -100}, {1400, 2600, 0}, 10, 4, 1, 3},
      {3, {1250, 2750, -100}, {1400, 2600, 0}, 10, 2, 1, 3},
      {1, {1300, -2700, 0}, {1200, -2850, -200}, 10, -4, 0, 3},  // corners 1 and 2 measure the other way
      {2, {-1300, 2700, -100}, {-1450, 2850, 0}, 10, -2, 1, 2},
  };
  VirtualViewPixel px;
  VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &px);
  for (const auto& c : cases) {
    std::copy(c.side, c.side + 3, px.side);
    std::copy(c.end, c.end + 3, px.end);
    px.row = (kVirtualH >> 1) + c.dy;
    px.col = (kVirtualW >> 1) + c.dx;
    const double w = std::atan2(std::abs(c.dy), c.dx) / 0.5;  // toward the end camera
    ASSERT_TRUE(w > 0.01 && w < 0.99);
    float ue, ve, us, vs;
    ASSERT_TRUE(Project(c.endCam, c.end[0], c.end[1], &ue, &ve, c.end[2]));
    ASSERT_TRUE(Project(c.sideCam, c.side[0], c.side[1], &us, &vs, c.side[2]));
    ASSERT_TRUE(ue > 3 && ue < kVirtualCamW - 4 && ve > 3 && ve < kVirtualCamH - 4) << c.corner;
    ASSERT_TRUE(us > 3 && us < kVirtualCamW - 4 && vs > 3 && vs < kVirtualCamH - 4) << c.corner;
    // The same camera's view of the other surface lies well apart.
    float uo, vo;
    ASSERT_TRUE(Project(c.endCam, c.side[0], c.side[1], &uo, &vo, c.side[2]));
    ASSERT_GT(std::hypot(uo - ue, vo - ve), 3.0f);
    ue += (c.endCam & 1) ? kVirtualCamW : 0, ve += (c.endCam & 2) ? kVirtualCamH : 0;
    us += (c.sideCam & 1) ? kVirtualCamW : 0, vs += (c.sideCam & 2) ? kVirtualCamH : 0;
    ASSERT_EQ(VirtualViewLUTGen_MapPixel(&gen_, &px), 1) << c.corner;
    EXPECT_EQ(px.corner, c.corner);
    const size_t i = static_cast<size_t>(px.row) * kVirtualW + px.col;
    const bool endFirst = w >= 0.5;
    EXPECT_EQ(gen_.mask[i], endFirst ? c.endCam : c.sideCam);
    EXPECT_NEAR(gen_.weight[i], endFirst ? w : 1.0 - w, 1e-4);
    EXPECT_NEAR(gen_.x1[i], endFirst ? ue : us, 1e-2) << c.corner << " w " << w;
    EXPECT_NEAR(gen_.y1[i], endFirst ? ve : vs, 1e-2) << c.corner << " w " << w;
    EXPECT_NEAR(gen_.x2[i], endFirst ? us : ue, 1e-2) << c.corner << " w " << w;
    EXPECT_NEAR(gen_.y2[i], endFirst ? vs : ve, 1e-2) << c.corner << " w " << w;
  }
}

// The forward projection is an equidistant fisheye: a point lands at the
// focal length times its angle from the axis, in its own direction, also
// behind the image plane (where atan(r / Z) would put it on the other side
// at pi minus that angle); on the axis it stays at the centre.
TEST_F(VirtualViewTest, ProjectToViewIsEquidistant) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  const struct {
    double x, y, z;
  } points[] = {{1000, 0, -9000}, {1000, 1000, 0}, {-3000, 500, -7000}, {0, -2000, -12000}, {2500, -2500, -8000},
                {0, 0, 0}};
  for (float aspect : {1.0f, 2.0f}) {
    gen_.aspect = aspect;
    for (const auto& p : points) {
      const double rel[3] = {p.x, p.y, p.z + kHeight};  // from the eye, straight down = camera frame
      const double len = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
      const double angle = std::acos(rel[2] / len), r = std::hypot(rel[0], rel[1]);
      const double wx = r > 0 ? rel[0] / r * angle * kFocal / aspect : 0.0, wy = r > 0 ? rel[1] / r * angle * kFocal : 0.0;
      float x, y, depth;
      VirtualViewLUTGen_ProjectToView(&gen_, &x, &y, &depth, static_cast<float>(p.x), static_cast<float>(p.y),
                                      static_cast<float>(p.z));
      EXPECT_NEAR(x, wx, 1e-2) << p.x << ", " << p.y << ", " << p.z;
      EXPECT_NEAR(y, wy, 1e-2) << p.x << ", " << p.y << ", " << p.z;
      EXPECT_NEAR(depth, rel[2], 1e-2);
    }
  }
}

// The viewing ray of a pixel makes the angle (distance from the centre) /
// focal with the axis, in the pixel's direction. Past a quarter turn the
// rule's tan would fold the rays back towards the axis (a pixel further out
// seeing what a nearer one sees); the angle is held just below a quarter
// turn instead, so the rays never turn back.
TEST_F(VirtualViewTest, ViewRayDoesNotFoldBack) {
  constexpr float kWide = 40.0f;  // 80 px from the centre: 2 rad
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kWide, 0, 0, 1, 0, 0, 0, 0), 1);
  for (int dir = -1; dir <= 1; dir += 2) {
    double last = -1.0;
    for (int32_t k = 1; k <= 79; ++k) {
      const int32_t col = (kVirtualW >> 1) + dir * k;
      float d[3];
      VirtualViewLUTGen_ViewRay(&gen_, kVirtualH >> 1, col, d);
      const double angle = std::atan2(std::hypot(d[0], d[1]), d[2]), rho = k / static_cast<double>(kWide);
      EXPECT_GT(d[0] * dir, 0.0f) << col;
      EXPECT_NEAR(d[1], 0.0f, 1e-3f * std::hypot(d[0], d[2]));
      EXPECT_GE(angle, last - 1e-6) << col;
      if (rho < kVvPi / 2) {
        EXPECT_NEAR(angle, rho, 1e-5) << col;
      }
      last = angle;
    }
  }
}

// The straight-down camera's ray of a pixel (dx, dy) off the centre: the
// angle from the axis is hypot(dx * aspect, dy) / focal (the aspect widens
// the columns only), up to a quarter turn, and its direction across the
// axis is that of (dx * aspect, dy). Rays between 1.5 rad and a quarter
// turn keep their angle; past the limit of 1.5705 rad they are held there.
TEST_F(VirtualViewTest, ViewRayAngleAndAspect) {
  const struct {
    float focal, aspect;
    int32_t dx, dy;
    double angle;  // from the axis
  } rays[] = {
      {100, 1, 60, 0, 0.6},          {100, 2, 30, -40, 0.72111},   {100, 0.5f, -60, 40, 0.5},
      {60 / 1.52f, 1, 60, 0, 1.52},  {60 / 1.55f, 1, 48, 36, 1.55}, {60 / 1.5704f, 1, -36, 48, 1.5704},
      {60 / 1.56f, 2, 30, 0, 1.56},  {60 / 1.6f, 1, 0, 60, 1.5705},  {20, 1, -60, 0, 1.5705},
  };
  for (const auto& r : rays) {
    ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, r.focal, 0, 0, r.aspect, 0, 0, 0, 0), 1);
    float d[3];
    VirtualViewLUTGen_ViewRay(&gen_, (kVirtualH >> 1) + r.dy, (kVirtualW >> 1) + r.dx, d);
    const double angle = std::atan2(std::hypot(d[0], d[1]), d[2]);
    EXPECT_NEAR(angle, r.angle, 2e-5) << "focal " << r.focal << " aspect " << r.aspect << " (" << r.dx << ", " << r.dy << ")";
    const double across = std::atan2(d[1], d[0]), want = std::atan2(r.dy, r.dx * static_cast<double>(r.aspect));
    EXPECT_NEAR(across, want, 1e-4) << "focal " << r.focal << " aspect " << r.aspect << " (" << r.dx << ", " << r.dy << ")";
  }
}

// The row tail between two samples of different cameras: the right end's
// sources are swapped, so each texel's first source stays between sources of
// one camera. Interpolating the two cameras' first sources directly would
// put the texels between two quadrants of the quad frame, in an image that
// does not show the point.
TEST_F(VirtualViewTest, RowTailAcrossTwoCamerasStaysInOneImage) {
  int rows = 0;
  // Looking at a point left of the car brings its right corners' seams
  // across the last columns.
  for (float targetX : {-1000.0f, -1500.0f, -2000.0f})
  for (int s : {8, 4}) {
    const int32_t ct = (kVirtualW - s - 1) / s * s + s;  // right end of the last row block
    std::vector<uint32_t> tex(2 * kVirtualW * kVirtualH, 0u);
    ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, s, tex.data(), nullptr, kFocal, 0, 0, 1, targetX, 0, 0, 0), 1);
    const int32_t fillRow = kVirtualH % s == 0 ? kVirtualH - s : kVirtualH - 1 - kVirtualH % s;
    for (int32_t r = 0; r < fillRow; ++r) {
      const size_t ia = static_cast<size_t>(r) * kVirtualW + ct, ib = static_cast<size_t>(r) * kVirtualW + kVirtualW - 1;
      if (gen_.mask[ia] == 255 || gen_.mask[ib] == 255 || gen_.mask[ia] == gen_.mask[ib]) continue;
      ++rows;
      // Every source either end holds, by camera.
      std::vector<std::pair<float, float>> pts[4];
      for (size_t i : {ia, ib}) {
        auto add = [&](float x, float y) {
          const int k = (x >= kVirtualCamW ? 1 : 0) + (y >= kVirtualCamH ? 2 : 0);
          pts[k].emplace_back(x, y);
        };
        add(gen_.x1[i], gen_.y1[i]);
        if (gen_.weight[i] < 0.99f) add(gen_.x2[i], gen_.y2[i]);
      }
      for (int32_t c = ct; c < kVirtualW; ++c) {
        float qx, qy;
        VirtualViewDecodeTop(tex[static_cast<size_t>(r) * kVirtualW + c], &qx, &qy);
        const int k = (qx >= kVirtualCamW ? 1 : 0) + (qy >= kVirtualCamH ? 2 : 0);
        bool inside = false;
        if (!pts[k].empty()) {
          float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
          for (const auto& p : pts[k]) {
            x0 = std::min(x0, p.first), x1 = std::max(x1, p.first);
            y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
          }
          inside = qx >= x0 - 2 && qx <= x1 + 2 && qy >= y0 - 2 && qy <= y1 + 2;
        }
        EXPECT_TRUE(inside) << "target x " << targetX << " spacing " << s << " texel (" << r << ", " << c << ") at "
                            << qx << ", " << qy;
      }
    }
  }
  EXPECT_GT(rows, 0);
}

// Spacing 3 has no interpolation between samples: only the samples
// themselves and the pixels computed exactly get texels. In a row block
// whose ends are one camera the two pixels between stay empty and the left
// end holds its own sample; a block computed exactly holds what the pixel
// computed alone gives.
TEST_F(VirtualViewTest, SpacingThreeLeavesThePixelsBetweenSamplesEmpty) {
  constexpr int32_t s = 3;
  std::vector<uint32_t> tex(2 * kVirtualW * kVirtualH, 0u);
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, s, tex.data(), nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  const size_t half = static_cast<size_t>(kVirtualW) * kVirtualH;
  // The samples' texels, encoded as the pixel writer does.
  std::vector<uint32_t> one(2 * half, 0u);
  VirtualViewPixel enc;
  enc.texture = VirtualViewTexture{one.data(), kVirtualW, kVirtualH};
  // Exact pixels on their own.
  VirtualViewPixel alone;
  VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &alone);
  alone.texture = enc.texture;
  alone.writeMode = 1;
  int sameBlocks = 0, exactBlocks = 0, emptyBetween = 0;
  const int32_t lastRow = kVirtualH - 3;  // the tail rows and the corner fill aside
  for (int32_t r = 0; r < lastRow; ++r) {
    for (int32_t c = 0; c + s < kVirtualW - s; c += s) {
      const size_t a = static_cast<size_t>(r) * kVirtualW + c, b = a + s;
      const int ma = gen_.mask[a], mb = gen_.mask[b];
      if (ma != 255 && ma == mb) {
        ++sameBlocks;
        VirtualViewLUTGen_WriteTexel(&gen_, &enc, r, c, gen_.x1[a], gen_.y1[a], gen_.x2[a], gen_.y2[a],
                                     gen_.weight[a]);
        EXPECT_EQ(tex[a], one[a]) << r << ", " << c;
        for (int k = 1; k < s; ++k) {
          EXPECT_EQ(tex[a + k], kVirtualViewEmptyTop) << r << ", " << c + k;
          emptyBetween += tex[a + k] == kVirtualViewEmptyTop ? 1 : 0;
        }
      } else if ((ma == 255) != (mb == 255)) {
        ++exactBlocks;
        for (int k = 0; k < s; ++k) {
          one[a + k] = kVirtualViewEmptyTop;
          one[half + a + k] = 0;
          alone.solver[0].state = alone.solver[1].state = 0;
          alone.row = r;
          alone.col = c + k;
          float d[3];
          VirtualViewLUTGen_ViewRay(&gen_, r, c + k, d);
          if (VirtualViewLUTGen_IntersectBowl(&gen_, &alone, d) == 0) VirtualViewLUTGen_MapPixel(&gen_, &alone);
          EXPECT_EQ(tex[a + k], one[a + k]) << r << ", " << c + k;
          EXPECT_EQ(tex[half + a + k], one[half + a + k]) << r << ", " << c + k;
        }
      }
    }
  }
  EXPECT_GT(sameBlocks, 1000);
  EXPECT_GT(exactBlocks, 50);
  EXPECT_EQ(emptyBetween, 2 * sameBlocks);
  // Between sample rows of one camera the column pass leaves the mask empty.
  for (int32_t r = 0; r + s < lastRow; r += s)
    for (int32_t c = 0; c < kVirtualW - 1; c += s) {
      const size_t a = static_cast<size_t>(r) * kVirtualW + c;
      if (gen_.mask[a] == 255 || gen_.mask[a] != gen_.mask[a + s * kVirtualW]) continue;
      EXPECT_EQ(gen_.mask[a + kVirtualW], 255) << r + 1 << ", " << c;
      EXPECT_EQ(gen_.mask[a + 2 * kVirtualW], 255) << r + 2 << ", " << c;
    }
  // Corner fill from (H - 3, W - 2): 240 is a multiple of 3, 160 is not.
  const size_t from = static_cast<size_t>(kVirtualH - 3) * kVirtualW + kVirtualW - 2;
  for (int32_t r = kVirtualH - 3; r < kVirtualH; ++r)
    for (int32_t c = kVirtualW - 2; c < kVirtualW; ++c) {
      EXPECT_EQ(tex[static_cast<size_t>(r) * kVirtualW + c], tex[from]);
      EXPECT_EQ(tex[half + static_cast<size_t>(r) * kVirtualW + c], tex[half + from]);
    }
}

// Sources of pixel (row, col) computed on its own (solvers at their row
// start) into alone's maps; cam 255 when it stays empty.
struct VirtualViewSources {
  int cam;
  float x1, y1, x2, y2, w;
};
VirtualViewSources VirtualViewExactAlone(VirtualViewLUTGen* alone, int32_t row, int32_t col) {
  const size_t i = static_cast<size_t>(row) * alone->W + col;
  alone->mask[i] = 255;
  VirtualViewPixel px;
  VirtualViewLUTGen_SetupBowl(alone, alone->endBowlExtension, &px);
  px.row = row;
  px.col = col;
  float d[3];
  VirtualViewLUTGen_ViewRay(alone, row, col, d);
  if (VirtualViewLUTGen_IntersectBowl(alone, &px, d) == 0) VirtualViewLUTGen_MapPixel(alone, &px);
  return {alone->mask[i], alone->x1[i], alone->y1[i], alone->x2[i], alone->y2[i], alone->weight[i]};
}

// The tail rows below the last sample block, rows e .. H - 1, are
// interpolated between the samples of rows e and H - 1 at fractions
// k / (H - e), the last row included: it ends one row's step short of its
// own sample. The ends are recomputed on their own (the build has
// overwritten row H - 1). Ends of two cameras take the swap rule: the
// lower end's second source (of the upper end's camera) with weight
// 1 - w, or, when it has none, the upper end's first source; every value
// then stays in the upper end's camera image, where interpolating the two
// first sources would cross between two quadrants of the quad frame.
// Looking at points behind and beside the car brings the back corners'
// seams across the last rows.
TEST_F(VirtualViewTest, TailRowsRunToTheLastRow) {
  const struct {
    float targetX, targetY;
    int s;
  } views[] = {{0, 0, 4}, {0, 0, 8}, {-1810, -2980, 4}, {-1810, -2980, 8}, {1810, -2980, 8}, {-1000, -2500, 8}};
  int same = 0, swapped = 0, stoodIn = 0;
  for (const auto& view : views) {
    const int32_t s = view.s;
    std::vector<uint32_t> tex(2 * kVirtualW * kVirtualH, 0u);
    ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, s, tex.data(), nullptr, kFocal, 0, 0, 1, view.targetX, view.targetY, 0, 0), 1);
    const int32_t e = (kVirtualH - s - 1) / s * s + s;  // the last block's lower sample row
    ASSERT_LT(e, kVirtualH - 2);
    const int32_t n = kVirtualH - e;
    VirtualViewLUTGen alone = gen_;
    int viewSame = 0, viewSwapped = 0;
    for (int32_t c = 0; c < kVirtualW; c += s) {
      const VirtualViewSources A = VirtualViewExactAlone(&alone, e, c), B = VirtualViewExactAlone(&alone, kVirtualH - 1, c);
      const size_t last = static_cast<size_t>(kVirtualH - 1) * kVirtualW + c;
      if (A.cam == 255 || B.cam == 255) {
        // Nothing to interpolate: the last row keeps what its sample gave.
        EXPECT_EQ(gen_.mask[last], B.cam) << c;
        continue;
      }
      // The lower end as the upper end's camera sees it.
      float bx = B.x1, by = B.y1;
      if (A.cam != B.cam) {
        const bool second = B.w < 0.99f && 1.0f - B.w >= 0.01f;
        bx = second ? B.x2 : A.x1;
        by = second ? B.y2 : A.y1;
        ++viewSwapped;
        stoodIn += second ? 0 : 1;
      } else {
        ++viewSame;
      }
      const float ox = (A.cam & 1) ? kVirtualCamW : 0.0f, oy = (A.cam & 2) ? kVirtualCamH : 0.0f;
      for (int32_t k = 0; k < n; ++k) {
        const size_t i = static_cast<size_t>(e + k) * kVirtualW + c;
        const float f = static_cast<float>(k) / n;
        EXPECT_EQ(gen_.mask[i], A.cam) << "row " << e + k << " column " << c;
        EXPECT_NEAR(gen_.x1[i], A.x1 + f * (bx - A.x1), 0.01f) << "spacing " << s << " row " << e + k << " column " << c;
        EXPECT_NEAR(gen_.y1[i], A.y1 + f * (by - A.y1), 0.01f) << "spacing " << s << " row " << e + k << " column " << c;
        // In the upper end's camera image.
        EXPECT_TRUE(gen_.x1[i] >= ox && gen_.x1[i] < ox + kVirtualCamW && gen_.y1[i] >= oy && gen_.y1[i] < oy + kVirtualCamH)
            << "spacing " << s << " row " << e + k << " column " << c << " at " << gen_.x1[i] << ", " << gen_.y1[i];
      }
      // One row's step short of the last row's own sample.
      if (A.cam == B.cam) {
        EXPECT_LE(std::hypot(gen_.x1[last] - B.x1, gen_.y1[last] - B.y1), std::hypot(B.x1 - A.x1, B.y1 - A.y1) / n + 0.01f)
            << c;
      }
    }
    printf("target %.0f, %.0f spacing %d: %d tails of one camera, %d of two\n", view.targetX, view.targetY, s,
           viewSame, viewSwapped);
    same += viewSame;
    swapped += viewSwapped;
  }
  EXPECT_GT(same, 20);
  EXPECT_GT(swapped - stoodIn, 0);  // a lower end with a second source
  EXPECT_GT(stoodIn, 0);            // and one without
}


// Where a wall solve starts by the ray's dz, at the two thresholds. From a
// row start (state 0) a ray going down (dz above 0.001) starts from its
// floor point, any other ray from the stored upward guess, and fails
// without trying the floor point. After a floor pixel (state 1) a ray going
// down takes the floor point's solve as it ends, converged or not, while a
// level ray needs a converged start (result 2 without one). A start at
// (0, 0, 0) is singular (the solve ends unconverged at once); the roots
// are the closed-form ones of VirtualViewWallRoot.
TEST_F(VirtualViewTest, IntersectBowlStartsByTheRaysSlope) {
  ASSERT_EQ(VirtualViewLUTGen_Build(&gen_, 4, nullptr, nullptr, kFocal, 0, 0, 1, 0, 0, 0, 0), 1);
  const double axes[2][2] = {{2900, 4300}, {2900, 6300}};  // side, end
  const struct {
    const char* what;
    float eyeZ;
    double d[3];
    int state;
    bool goodUp;  // upward guess near the root (else singular)
    int result;
    bool converged;
  } rows[] = {
      {"state 0 rising, from the upward guess", -500, {0.3, 0.95, -0.05}, 0, true, 0, true},
      {"state 0 rising, singular upward guess", -500, {0.3, 0.95, -0.05}, 0, false, 2, false},
      {"state 0 dz 0.0009, singular upward guess", -500, {0.3, 0.95, 0.0009}, 0, false, 2, false},
      {"state 0 dz 0.0011, from the floor point", -500, {0.3, 0.95, 0.0011}, 0, false, 0, true},
      {"state 1 dz 0.0011 over the wall, taken as it ends", -2500, {1, 0, 0.0011}, 1, false, 0, false},
      {"state 1 dz 0.0009 over the wall, no start solves", -2500, {1, 0, 0.0009}, 1, false, 2, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    gen_.eye[2] = r.eyeZ;
    VirtualViewPixel px;
    VirtualViewLUTGen_SetupBowl(&gen_, 0.0f, &px);
    double root[2][3] = {};
    for (int k = 0; k < 2; ++k) {
      VirtualViewSolver& v = px.solver[k];
      v.state = r.state;
      const bool solvable =
          VirtualViewWallRoot(r.eyeZ, r.d, axes[k][0], axes[k][1], 1000, &root[k][0], &root[k][1], &root[k][2]);
      ASSERT_EQ(solvable, r.eyeZ > -1000.0f);  // the low eye sees the wall, the high one passes over it
      for (int i = 0; i < 3; ++i) {
        v.up[i] = r.goodUp ? static_cast<float>(root[k][i] * 1.01) : 0.0f;
        v.sol[i] = v.entry[i] = 0.0f;  // no previous solution to fall back on
      }
      v.upDz = -0.02f;
    }
    const float d[3] = {static_cast<float>(r.d[0]), static_cast<float>(r.d[1]), static_cast<float>(r.d[2])};
    ASSERT_EQ(VirtualViewLUTGen_IntersectBowl(&gen_, &px, d), r.result);
    if (r.result != 0) continue;
    for (int k = 0; k < 2; ++k) {
      const VirtualViewSolver& v = px.solver[k];
      EXPECT_EQ(v.state, 2);
      EXPECT_EQ(v.converged, r.converged ? 1 : 0) << "surface " << k;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(v.entry[i], v.sol[i]);  // the last wall entry
      if (!r.converged) continue;
      EXPECT_NEAR(v.sol[0], root[k][0], 0.05) << "surface " << k;
      EXPECT_NEAR(v.sol[1], root[k][1], 0.1) << "surface " << k;
      EXPECT_NEAR(v.sol[2], root[k][2], 0.1) << "surface " << k;
    }
  }
}

// Views of sizes that the spacing does and does not divide, looking behind
// and beside the car so that the last rows and columns see the floor (the
// view about the car's centre serves the tail rows only: its corner sees
// no floor).
struct VirtualViewSizedView {
  int32_t W, H, s;  // s 16: the half build
  float targetX, targetY;
};
constexpr VirtualViewSizedView kVirtualViewSized[] = {
    {150, 230, 16, -1810, -2980}, {150, 230, 16, 0, 0},   {160, 240, 16, -1810, -2980},
    {150, 230, 4, -1810, -2980},  {150, 230, 8, -1810, -2980}, {160, 240, 8, -1810, -2980},
};

// The corner fill copies the texel pair at (r0, c0) over rows r0 .. and
// columns c0 .. to the end: r0 = H - 1 - H mod s, or H - s when s divides
// H (c0 likewise); at half resolution H - 2 - H mod 16, or H - 16. The
// block is one texel pair, and the texels just above and left of it are
// the row pass's own (this view sees the floor there, every texel its own
// point), so a fill from another origin shows.
TEST_F(VirtualViewTest, CornerFillStartsAtItsOrigin) {
  for (const auto& view : kVirtualViewSized) {
    SCOPED_TRACE(testing::Message() << view.W << " x " << view.H << " spacing " << view.s << " target "
                                    << view.targetX << ", " << view.targetY);
    if (view.targetX == 0) continue;
    VirtualViewLUTGen g;
    ASSERT_EQ(VirtualViewLUTGen_Init(&g, cfg_.c_str(), view.W, view.H, kHeight, 1000.0f, 2000.0f, 2000.0f), 1);
    const bool half = view.s == 16;
    const int32_t tw = half ? view.W / 2 : view.W, th = half ? view.H / 2 : view.H, step = half ? 2 : 1;
    std::vector<uint32_t> tex(2 * static_cast<size_t>(tw) * th, 0u);
    if (half)
      ASSERT_EQ(VirtualViewLUTGen_BuildHalf(&g, tex.data(), nullptr, kFocal, 0, 0, 1, view.targetX, view.targetY, 0,
                                            0),
                1);
    else
      ASSERT_EQ(VirtualViewLUTGen_Build(&g, view.s, tex.data(), nullptr, kFocal, 0, 0, 1, view.targetX, view.targetY,
                                        0, 0),
                1);
    const int32_t back = half ? 2 : 1;  // the last row (column) of the grid the texture holds
    const int32_t r0 = view.H % view.s == 0 ? view.H - view.s : view.H - back - view.H % view.s;
    const int32_t c0 = view.W % view.s == 0 ? view.W - view.s : view.W - back - view.W % view.s;
    const size_t n = static_cast<size_t>(tw) * th;
    const auto at = [&](int32_t r, int32_t c) { return static_cast<size_t>(r / step) * tw + c / step; };
    const uint32_t top = tex[at(r0, c0)], bottom = tex[n + at(r0, c0)];
    ASSERT_NE(top, kVirtualViewEmptyTop);
    for (int32_t r = r0; r < view.H; r += step)
      for (int32_t c = c0; c < view.W; c += step) {
        ASSERT_EQ(tex[at(r, c)], top) << r << ", " << c;
        ASSERT_EQ(tex[n + at(r, c)], bottom) << r << ", " << c;
      }
    for (int32_t r = r0; r < view.H; r += step) {
      EXPECT_NE(tex[at(r, c0 - step)], kVirtualViewEmptyTop) << r;
      EXPECT_NE(tex[at(r, c0 - step)], top) << "row " << r << " left of the block";
    }
    for (int32_t c = c0; c < view.W; c += step) {
      EXPECT_NE(tex[at(r0 - step, c)], kVirtualViewEmptyTop) << c;
      EXPECT_NE(tex[at(r0 - step, c)], top) << "column " << c << " above the block";
    }
    VirtualViewLUTGen_Release(&g);
  }
}

// The half build's tail rows: below the last sample block (lower row e)
// the even rows e, e + 2, ... below H - 1 hold the interpolation of the
// samples of rows e and H - 1 at (r - e) / (H - e), the ends recomputed on
// their own (with the swap rule when their cameras differ, as at full
// resolution); row H - 1 keeps its own sample. The corner fill aside, this
// is what the texel rows there are built from.
TEST_F(VirtualViewTest, HalfBuildTailRows) {
  int checked = 0;
  for (const auto& view : kVirtualViewSized) {
    if (view.s != 16) continue;
    SCOPED_TRACE(testing::Message() << view.W << " x " << view.H << " target " << view.targetX << ", " << view.targetY);
    VirtualViewLUTGen g;
    ASSERT_EQ(VirtualViewLUTGen_Init(&g, cfg_.c_str(), view.W, view.H, kHeight, 1000.0f, 2000.0f, 2000.0f), 1);
    std::vector<uint32_t> tex(2 * static_cast<size_t>(view.W / 2) * (view.H / 2), 0u);
    ASSERT_EQ(
        VirtualViewLUTGen_BuildHalf(&g, tex.data(), nullptr, kFocal, 0, 0, 1, view.targetX, view.targetY, 0, 0), 1);
    const int32_t e = (view.H - 1 - 1) / 16 * 16;  // the lower sample row of the last block (r + 16 < H)
    ASSERT_LT(e, view.H - 2);
    VirtualViewLUTGen alone = g;
    for (int32_t c = 0; c < view.W; c += 16) {
      const VirtualViewSources A = VirtualViewExactAlone(&alone, e, c);
      const VirtualViewSources B = VirtualViewExactAlone(&alone, view.H - 1, c);
      const size_t last = static_cast<size_t>(view.H - 1) * view.W + c;
      EXPECT_EQ(g.mask[last], B.cam) << c;
      if (B.cam != 255) {
        EXPECT_NEAR(g.x1[last], B.x1, 0.01f) << c;
        EXPECT_NEAR(g.y1[last], B.y1, 0.01f) << c;
      }
      if (A.cam == 255 || B.cam == 255) continue;
      float bx = B.x1, by = B.y1;
      if (A.cam != B.cam) {
        const bool second = B.w < 0.99f && 1.0f - B.w >= 0.01f;
        bx = second ? B.x2 : A.x1;
        by = second ? B.y2 : A.y1;
      }
      for (int32_t r = e; r < view.H - 1; r += 2) {
        const size_t i = static_cast<size_t>(r) * view.W + c;
        const float f = static_cast<float>(r - e) / (view.H - e);
        EXPECT_EQ(g.mask[i], A.cam) << "row " << r << " column " << c;
        EXPECT_NEAR(g.x1[i], A.x1 + f * (bx - A.x1), 0.01f) << "row " << r << " column " << c;
        EXPECT_NEAR(g.y1[i], A.y1 + f * (by - A.y1), 0.01f) << "row " << r << " column " << c;
        ++checked;
      }
    }
    VirtualViewLUTGen_Release(&g);
  }
  EXPECT_GT(checked, 20);
}

}  // namespace
