#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testsupport/view_test_fixture.h"
#include "camera/view_mesh.h"
#include "camera/view_object.h"
#include "camera/view_source_maps.h"
#include "frame/global_variables.h"

namespace {

using namespace view_fixture;

class ViewMeshViews : public RigViewTest {
 protected:
  ViewMeshViews() : RigViewTest("mesh_lut_config.krv") {}
  struct Mesh {
    uint32_t count = 0;
    std::vector<float> pos, tex;
  };
  // Count-only call, then the full call into arrays of that size.
  template <typename F>
  Mesh Fetch(F call) {
    Mesh m;
    EXPECT_EQ(call(&m.count, nullptr, nullptr), 1);
    m.pos.assign(m.count * 9, 0.0f);
    m.tex.assign(m.count * 6, 0.0f);
    uint32_t full = 0;
    EXPECT_EQ(call(&full, m.pos.data(), m.tex.data()), 1);
    EXPECT_EQ(full, m.count);
    return m;
  }
  void ExpectInQuadrant(const Mesh& m, int camera) {
    const float Wq = view->frameWidth, Hq = view->frameHeight;
    const float ox = (camera == 2 || camera == 4) ? 0.5f : 0.0f, oy = (camera == 3 || camera == 4) ? 0.5f : 0.0f;
    int textured = 0;
    for (uint32_t k = 0; k < m.count * 3; ++k) {
      const float u = m.tex[2 * k], v = m.tex[2 * k + 1];
      if (u == 0.0f && v == 0.0f) continue;
      ++textured;
      EXPECT_GE(u, ox);
      EXPECT_LE(u, ox + 0.5f);
      EXPECT_GE(v, oy);
      EXPECT_LE(v, oy + 0.5f);
      (void)Wq;
      (void)Hq;
    }
    EXPECT_GT(textured, 0) << camera;
  }
};

TEST_F(ViewMeshViews, UndistortedMeshesAgreeWithTheirLut) {
  for (int camera = 1; camera <= 4; ++camera) {
    for (int type : {1, 3, 4}) {
      UndistView_SetParam(view, camera, 600, 400, type, 0, 75.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
      Mesh m = Fetch([&](uint32_t* c, float* p, float* t) { return UndistView_GenerateTrian(view, camera, c, p, t); });
      ASSERT_GT(m.count, 0u);
      ExpectInQuadrant(m, camera);
      // A vertex on a grid point with a source samples where the LUT word of
      // that output pixel points.
      std::vector<uint32_t> lut(600 * 400);
      ASSERT_EQ(UndistView_GenerateLUT(view, camera, lut.data()), 1);
      int checked = 0;
      for (uint32_t k = 0; k < m.count * 3; ++k) {
        const float u = m.tex[2 * k], v = m.tex[2 * k + 1];
        if (u == 0.0f && v == 0.0f) continue;
        const int col = static_cast<int>(std::lround((m.pos[3 * k] + 1.0f) * 599.0f / 2.0f));
        const int row = static_cast<int>(std::lround((1.0f - m.pos[3 * k + 1]) * 399.0f / 2.0f));
        const uint32_t w = lut[row * 600 + col];
        if (w == 0) continue;  // a searched vertex stands on another row
        const float xq = (w & 0xFF) + (w >> 24) / 127.0f, yq = ((w >> 8) & 0xFF) + ((w >> 16) & 0xFF) / 127.0f;
        EXPECT_NEAR(u * 255.0f, xq, 0.02f);
        EXPECT_NEAR(v * 255.0f, yq, 0.02f);
        ++checked;
      }
      EXPECT_GT(checked, 100);
    }
  }
}

TEST_F(ViewMeshViews, CutAndWideMeshes) {
  CutView_SetParam(view, 3, 600, 400, 1, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  Mesh cut = Fetch([&](uint32_t* c, float* p, float* t) { return CutView_GenerateTrian(view, 3, c, p, t); });
  EXPECT_GT(cut.count, 0u);
  for (int camera : {1, 2}) {
    for (int mode : {1, 2}) {
      Mesh w = Fetch([&](uint32_t* c, float* p, float* t) {
        return WideView_GenerateTrian(view, camera, 800, 400, mode, c, p, t, 1.0f, 0.0f, 0.0f, 1.0f);
      });
      ASSERT_GT(w.count, 0u) << mode;
      ExpectInQuadrant(w, camera);
    }
  }
}

TEST_F(ViewMeshViews, CameraFiveUsesCameraOnesBlockAndQuadrant) {
  UndistView_SetParam(view, 1, 600, 400, 3, 0, 75.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  Mesh one = Fetch([&](uint32_t* c, float* p, float* t) { return UndistView_GenerateTrian(view, 1, c, p, t); });
  Mesh five = Fetch([&](uint32_t* c, float* p, float* t) { return UndistView_GenerateTrian(view, 5, c, p, t); });
  ASSERT_EQ(one.count, five.count);
  EXPECT_EQ(one.pos, five.pos);
  EXPECT_EQ(one.tex, five.tex);
}

TEST_F(ViewMeshViews, WidePanelsSplitByTheDividerSetting) {
  // W = 800: panel edges xL = 200, xR = 600. With AdvanceCtrl 9 on, the
  // centre and right meshes start one column after the edges.
  const float col201 = -1.0f + 2.0f * 201 / 799.0f, col601 = -1.0f + 2.0f * 601 / 799.0f;
  for (int adv : {1, 0}) {
    gv().advValue9 = adv;
    Mesh w = Fetch([&](uint32_t* c, float* p, float* t) {
      return WideView_GenerateTrian(view, 2, 800, 400, 1, c, p, t, 1.0f, 0.0f, 0.0f, 1.0f);
    });
    int at201 = 0, at601 = 0;
    for (uint32_t k = 0; k < w.count * 3; ++k) {
      at201 += std::fabs(w.pos[3 * k] - col201) < 1e-5f;
      at601 += std::fabs(w.pos[3 * k] - col601) < 1e-5f;
    }
    if (adv != 0) {
      EXPECT_GT(at201, 0);
      EXPECT_GT(at601, 0);
    } else {
      EXPECT_EQ(at201, 0);
      EXPECT_EQ(at601, 0);
    }
  }
}

TEST_F(ViewMeshViews, WideMeshSamplesTheWideMapsAtItsVertices) {
  // Every textured vertex takes the builder's own source point at its map
  // pixel (found rows and columns of searched vertices included), also in
  // the columns around the fold's panel edges, which the LUT gives to the
  // divider lines.
  gv().advValue9 = 1;
  struct Case {
    int camera, mode, W, H;
  } cases[] = {{1, 1, 800, 400}, {2, 1, 800, 400}, {3, 1, 640, 361}, {1, 2, 640, 360}, {2, 2, 800, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << c.camera << " mode " << c.mode);
    const float scale = 1.0f, shift = 5.0f, distance = 10.0f, heightScale = 1.0f;
    Mesh m = Fetch([&](uint32_t* n, float* p, float* t) {
      return WideView_GenerateTrian(view, c.camera, c.W, c.H, c.mode, n, p, t, scale, shift, distance, heightScale);
    });
    ASSERT_GT(m.count, 0u);
    Matrix mx{}, my{};
    ASSERT_EQ(c.mode == 1 ? WideView_SideFoldMap(view, c.camera, c.W, c.H, scale, distance, heightScale, &mx, &my)
                          : WideView_BuildPlaneMaps(view, c.camera, c.W, c.H, scale, shift, distance, heightScale,
                                                    &mx, &my),
              1);
    const float Wq = view->frameWidth, Hq = view->frameHeight;
    const float ox = (c.camera == 2 || c.camera == 4) ? Wq / 2 : 0.0f;
    const float oy = (c.camera == 3 || c.camera == 4) ? Hq / 2 : 0.0f;
    const int xL = (c.W / 4) & ~1, xR = (3 * c.W / 4) & ~1;
    int checked = 0, atEdges = 0;
    for (uint32_t k = 0; k < m.count * 3; ++k) {
      const float u = m.tex[2 * k], v = m.tex[2 * k + 1];
      if (u == 0.0f && v == 0.0f) continue;
      const int col = static_cast<int>(std::lround((m.pos[3 * k] + 1.0f) * (c.W - 1) / 2.0f));
      const int row = static_cast<int>(std::lround((1.0f - m.pos[3 * k + 1]) * (c.H - 1) / 2.0f));
      ASSERT_TRUE(col >= 0 && col < c.W && row >= 0 && row < c.H);
      const float X = mx.data[row * c.W + col], Y = my.data[row * c.W + col];
      ASSERT_GT(X, 0.0f) << row << " " << col;
      ASSERT_GT(Y, 0.0f) << row << " " << col;
      // One rounding of (X + ox) / Wq: a few units in the last place.
      EXPECT_NEAR(u, (X + ox) / Wq, 2e-7f) << row << " " << col;
      EXPECT_NEAR(v, (Y + oy) / Hq, 2e-7f) << row << " " << col;
      ++checked;
      atEdges += col == xL + 1 || col == xR || col == xR + 1;
    }
    EXPECT_GT(checked, 100);
    if (c.mode == 1) {
      EXPECT_GT(atEdges, 0);
    }
    delete[] mx.data;
    delete[] my.data;
  }
}

// At a width that 8 does not divide the panel edges W / 4 and 3 W / 4,
// cleared to even columns, fall from 159.75 and 479.25 to 158 and 478: the
// wide mesh is the left panel's mesh up to column 158, the centre's from
// 158 (159 with the dividers) to 478 and the right panel's from 478 (479)
// to the last column, each built here on the same fold map.
TEST_F(ViewMeshViews, WidePanelEdgesAtAWidthEightDoesNotDivide) {
  constexpr int32_t kPanelW = 639, kPanelH = 361, kPanelL = 158, kPanelR = 478;
  Matrix mx{}, my{};
  ASSERT_EQ(WideView_SideFoldMap(view, 2, kPanelW, kPanelH, 1.0f, 10.0f, 1.0f, &mx, &my), 1);
  const int32_t Wq = view->frameWidth, Hq = view->frameHeight;
  for (int adv : {1, 0}) {
    SCOPED_TRACE(adv);
    gv().advValue9 = adv;
    const Mesh got = Fetch([&](uint32_t* c, float* p, float* t) {
      return WideView_GenerateTrian(view, 2, kPanelW, kPanelH, 1, c, p, t, 1.0f, 0.0f, 10.0f, 1.0f);
    });
    const Mesh left = Fetch([&](uint32_t* c, float* p, float* t) {
      return GenerateTrian_Step(Wq, Hq, 2, &mx, &my, 0, kPanelL, 8, 1, c, p, t);
    });
    const Mesh centre = Fetch([&](uint32_t* c, float* p, float* t) {
      return GenerateTrian(Wq, Hq, 2, &mx, &my, kPanelL + adv, kPanelR, c, p, t);
    });
    const Mesh right = Fetch([&](uint32_t* c, float* p, float* t) {
      return GenerateTrian_Step(Wq, Hq, 2, &mx, &my, kPanelR + adv, kPanelW - 1, 8, 1, c, p, t);
    });
    Mesh want;
    want.count = left.count + centre.count + right.count;
    for (const Mesh* m : {&left, &centre, &right}) {
      want.pos.insert(want.pos.end(), m->pos.begin(), m->pos.end());
      want.tex.insert(want.tex.end(), m->tex.begin(), m->tex.end());
    }
    EXPECT_EQ(got.count, want.count);
    EXPECT_TRUE(got.pos == want.pos);
    EXPECT_TRUE(got.tex == want.tex);
  }
  delete[] mx.data;
  delete[] my.data;
}

TEST_F(ViewMeshViews, FoldDividersCoverOnlyTheColumnsAroundThePanelEdges) {
  // The LUT's fold (dividers on) and the mesh's fold are one map but for the
  // three columns around each panel edge.
  const int W = 800, H = 400, xL = 200, xR = 600;
  for (int camera : {1, 2}) {
    Matrix ax{}, ay{}, bx{}, by{};
    ASSERT_EQ(WideView_BuildFoldMaps(view, camera, W, H, 1.0f, 10.0f, 1.0f, true, &ax, &ay), 1);
    ASSERT_EQ(WideView_SideFoldMap(view, camera, W, H, 1.0f, 10.0f, 1.0f, &bx, &by), 1);
    int sources = 0;
    for (int r = 0; r < H; ++r)
      for (int col = 0; col < W; ++col) {
        const int i = r * W + col;
        if (std::abs(col - xL) <= 1 || std::abs(col - xR) <= 1) {
          EXPECT_EQ(ax.data[i], 1.0f);
          EXPECT_EQ(ay.data[i], 3.0f);
        } else {
          EXPECT_EQ(ax.data[i], bx.data[i]) << r << " " << col;
          EXPECT_EQ(ay.data[i], by.data[i]) << r << " " << col;
        }
        sources += std::abs(col - xR) <= 1 && bx.data[i] > 1.0f && by.data[i] > 1.0f;
      }
    EXPECT_GT(sources, 0) << camera;  // the mesh's map has real sources there
    for (float* d : {ax.data, ay.data, bx.data, by.data}) delete[] d;
  }
  Matrix nx{}, ny{};
  EXPECT_EQ(WideView_BuildFoldMaps(nullptr, 1, W, H, 1.0f, 10.0f, 1.0f, true, &nx, &ny), 0);
  EXPECT_EQ(WideView_BuildFoldMaps(view, 1, W, 1, 1.0f, 10.0f, 1.0f, true, &nx, &ny), 0);
  EXPECT_EQ(WideView_BuildPlaneMaps(view, 1, 0, H, 1.0f, 0.0f, 10.0f, 1.0f, &nx, &ny), 0);
}

TEST_F(ViewMeshViews, FailuresLeaveTheCountAlone) {
  uint32_t count = 4242;
  // A view type without a builder.
  UndistView_SetParam(view, 1, 600, 400, 9, 0, 75.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(UndistView_GenerateTrian(view, 1, &count, nullptr, nullptr), 0);
  EXPECT_EQ(WideView_GenerateTrian(view, 1, 800, 400, 3, &count, nullptr, nullptr, 1.0f, 0, 0, 1.0f), 0);
  EXPECT_EQ(UndistView_GenerateTrian(nullptr, 1, &count, nullptr, nullptr), 0);
  EXPECT_EQ(count, 4242u);
}

}  // namespace
