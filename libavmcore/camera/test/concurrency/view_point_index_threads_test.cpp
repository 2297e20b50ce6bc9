// A view's point index is built on the first mapping call after its set-up;
// several threads mapping the same view at once must share one build and
// get the pixels one thread alone gets.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "camera/view_object.h"
#include "camera/view_point_index.h"
#include "camera/view_point_mapping.h"
#include "camera/view_source_maps.h"
#include "testsupport/view_test_fixture.h"

namespace {

using namespace view_fixture;

class PointIndexThreadsTest : public RigViewTest {
 protected:
  PointIndexThreadsTest() : RigViewTest("index_threads.krv") {}

  // Every ground point of a coarse grid through the view, as raw bits.
  static std::vector<uint32_t> MapAll(UndistOB* v, int camera) {
    std::vector<uint32_t> out;
    for (int gy = -12000; gy <= 12000; gy += 500)
      for (int gx = -12000; gx <= 12000; gx += 500) {
        float X = -9.0f, Y = -9.0f;
        const int rc = UndistView_Physical2DispPoint(v, camera, 0, static_cast<float>(gx), static_cast<float>(gy), 0.0f,
                                                     &X, &Y);
        uint32_t bx, by;
        std::memcpy(&bx, &X, sizeof bx);
        std::memcpy(&by, &Y, sizeof by);
        out.insert(out.end(), {static_cast<uint32_t>(rc), bx, by});
      }
    return out;
  }
};

TEST_F(PointIndexThreadsTest, ThreadsShareTheFirstBuild) {
  struct Case {
    int camera;
    void (*setUp)(UndistOB*);
  } cases[] = {
      {1, [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 2, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
      {2, [](UndistOB* v) { UndistView_SetParam(v, 2, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 20); }},
      {4, [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 3, 1.0f, 0, 0, 1.0f, 50, 20, 0, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    c.setUp(view);
    constexpr int kThreads = 4;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { got[t] = MapAll(view, c.camera); });
    for (std::thread& t : threads) t.join();
    const std::vector<uint32_t> alone = MapAll(view, c.camera);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], alone) << "camera " << c.camera << " thread " << t;
  }
}

// A LUT build keeps its grid samples for the index; one running beside the
// first mapping calls leaves them to whichever comes first, and every
// thread still gets what one thread alone gets.
TEST_F(PointIndexThreadsTest, LutBuildBesideTheFirstCalls) {
  struct Case {
    int camera;
    void (*setUp)(UndistOB*);
  } cases[] = {
      {1, [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
      {4, [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 16, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    c.setUp(view);
    constexpr int kThreads = 3;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<uint32_t> lut(600 * 400);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      if (c.camera <= 2)
        UndistView_GenerateLUT(view, c.camera, lut.data());
      else
        CutView_GenerateLUT(view, c.camera, lut.data());
    });
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { got[t] = MapAll(view, c.camera); });
    for (std::thread& t : threads) t.join();
    const std::vector<uint32_t> alone = MapAll(view, c.camera);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], alone) << "camera " << c.camera << " thread " << t;
  }
}

// A crowded bucket's finer lists are made on its first lookup: threads
// looking up the same crowded buckets at once share one split of each and
// place every camera point as one thread alone does on a fresh view.
TEST_F(PointIndexThreadsTest, ThreadsShareTheFirstSplitOfACrowdedBucket) {
  // A wide panorama: towards its horizon a bucket meets about a hundred cells.
  auto setUp = [](UndistOB* v) { UndistView_SetParam(v, 1, 2048, 64, 2, 0, 100, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); };
  setUp(view);
  const ViewPointIndex* g = UndistView_PointIndex(&view->undist[0]);
  ASSERT_NE(g, nullptr);
  ASSERT_GE(g->crowded.size(), 4u);
  // Points over every crowded bucket, each asked for near two places.
  std::vector<float> pts;
  for (uint32_t b : g->crowded) {
    const float x0 = static_cast<float>(b % static_cast<uint32_t>(g->bucketsX)) * g->bucketSize;
    const float y0 = static_cast<float>(b / static_cast<uint32_t>(g->bucketsX)) * g->bucketSize;
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i)
        pts.insert(pts.end(), {x0 + g->bucketSize * (0.1f + 0.2f * i), y0 + g->bucketSize * (0.1f + 0.2f * j)});
  }
  auto placeAll = [&pts](const ViewPointIndex& index) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < pts.size(); i += 2)
      for (int near = 0; near < 2; ++near) {
        float X = -9.0f, Y = -9.0f;
        const bool ok = ViewPointIndex_Place(index, pts[i], pts[i + 1], near == 1, 1500.0f, 40.0f, &X, &Y);
        uint32_t bx, by;
        std::memcpy(&bx, &X, sizeof bx);
        std::memcpy(&by, &Y, sizeof by);
        out.insert(out.end(), {ok ? 1u : 0u, bx, by});
      }
    return out;
  };
  constexpr int kThreads = 4;
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { got[t] = placeAll(*g); });
  for (std::thread& t : threads) t.join();
  UndistOB* fresh = UndistOB_Create();
  ASSERT_EQ(Undist4Camera_Init(fresh, path.c_str()), 1);
  setUp(fresh);
  const ViewPointIndex* alone = UndistView_PointIndex(&fresh->undist[0]);
  ASSERT_NE(alone, nullptr);
  const std::vector<uint32_t> want = placeAll(*alone);
  size_t placed = 0;
  for (size_t i = 0; i < want.size(); i += 3) placed += want[i];
  EXPECT_GT(placed, pts.size() / 4);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
  UndistOB_Destroy(fresh);
}

}  // namespace
