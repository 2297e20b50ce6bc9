// The cut views of types 1 and 2 project through the user lens table
// (tableuser.krv), which the first call that needs it loads. Mapping calls
// and LUT builds from several threads, on one view or on several, must load
// it once and map as one thread alone does; a forced reload while they run
// must leave every call on a whole table, the old one or the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/view_object.h"
#include "camera/view_point_mapping.h"
#include "camera/view_source_maps.h"
#include "frame/global_variables.h"
#include "globalimage_api.h"
#include "testsupport/config_state.h"
#include "testsupport/lens_table_fixture.h"
#include "testsupport/view_test_fixture.h"

namespace {

using namespace view_fixture;

using ViewSetUp = std::function<void(UndistOB*)>;

// Every ground point of a grid beside the car (where the side cameras'
// table cut views look) through one camera's view, as raw bits.
std::vector<uint32_t> MapAll(UndistOB* v, int camera) {
  std::vector<uint32_t> out;
  for (int gy = -1200; gy <= 1200; gy += 60)
    for (int gx = -2400; gx <= 2400; gx += 60) {
      float X = -9.0f, Y = -9.0f;
      const int rc =
          UndistView_Physical2DispPoint(v, camera, 0, static_cast<float>(gx), static_cast<float>(gy), 0.0f, &X, &Y);
      uint32_t bx, by;
      std::memcpy(&bx, &X, sizeof bx);
      std::memcpy(&by, &Y, sizeof by);
      out.insert(out.end(), {static_cast<uint32_t>(rc), bx, by});
    }
  return out;
}

// A few ground lines across a camera's view: the count and the points of
// each, as raw bits.
std::vector<uint32_t> LineAll(UndistOB* v, int camera) {
  std::vector<uint32_t> out;
  std::vector<float> xs(4096), ys(4096);
  for (int x = 900; x <= 1700; x += 200) {
    const int32_t n = UndistView_Physical2DispLine(v, camera, 0, static_cast<float>(x), -3000.0f,
                                                   static_cast<float>(x), 3000.0f, 4096, xs.data(), ys.data());
    out.push_back(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      uint32_t bx, by;
      std::memcpy(&bx, &xs[i], sizeof bx);
      std::memcpy(&by, &ys[i], sizeof by);
      out.insert(out.end(), {bx, by});
    }
  }
  return out;
}

int Reported(const std::vector<uint32_t>& m) {
  int n = 0;
  for (size_t i = 0; i < m.size(); i += 3) n += m[i] == 1u;
  return n;
}

// Runs every job on a thread of its own, all released at once.
void RunTogether(const std::vector<std::function<void()>>& jobs) {
  std::atomic<int> waiting{static_cast<int>(jobs.size())};
  std::vector<std::thread> threads;
  for (const auto& job : jobs)
    threads.emplace_back([&waiting, &job] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      job();
    });
  for (std::thread& t : threads) t.join();
}

class UserTableThreadsTest : public RigViewTest {
 protected:
  UserTableThreadsTest() : RigViewTest("user_table_threads.krv") {}

  // A view object of the rig with the given set-ups.
  UndistOB* NewView(const std::vector<ViewSetUp>& setUps) {
    UndistOB* v = UndistOB_Create();
    if (Undist4Camera_Init(v, path.c_str()) != 1) ADD_FAILURE() << "rig not read";
    for (const ViewSetUp& s : setUps) s(v);
    return v;
  }

  // The data directory and a configuration without the user table; tables
  // of two lenses, written in turn as tableuser.krv.
  void SetUpState() {
    state_.reset(new ScopedConfigState);
    gv().CalibLayoutCode = 3;
    gv().CutIfFill = 0;
    wide_.heightPerRadian = 1.0f;
    narrow_.heightPerRadian = 0.8f;
    ASSERT_TRUE(LensTableFixture_WriteUser(state_->dir(), wide_));
  }
  void TearDown() override {
    state_.reset();
    RigViewTest::TearDown();
  }

  std::unique_ptr<ScopedConfigState> state_;
  EquidistantTable wide_, narrow_;
};

const ViewSetUp kCut1Cam4 = [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 1, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); };
const ViewSetUp kCut2Cam4 = [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 2, 0.5f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); };
const ViewSetUp kCut2Cam3 = [](UndistOB* v) { CutView_SetParam(v, 3, 600, 400, 2, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); };
const ViewSetUp kCut3Cam3 = [](UndistOB* v) { CutView_SetParam(v, 3, 600, 400, 3, 1.0f, 0, 0, 1.0f, 50, 20, 0, 0, 0, 0); };
const ViewSetUp kUndist1Cam2 = [](UndistOB* v) {
  UndistView_SetParam(v, 2, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 20);
};

// Threads making the first mapping calls of table cut views before the
// table is loaded: on one view, and on two views in two view objects. Each
// thread gets what a view set up after the load gives.
TEST_F(UserTableThreadsTest, FirstCallsLoadTheTableOnce) {
  struct Mapped {
    int object;  // index into the case's objects
    int camera;
    int threads;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<ViewSetUp>> objects;
    std::vector<Mapped> mapped;
  } cases[] = {
      {"6 threads, cut type 1", {{kCut1Cam4}}, {{0, 4, 6}}},
      {"6 threads, cut type 2", {{kCut2Cam4}}, {{0, 4, 6}}},
      {"2 threads, 2 view objects", {{kCut1Cam4}, {kCut2Cam3}}, {{0, 4, 1}, {1, 3, 1}}},
  };
  SetUpState();
  for (const Case& c : cases) {
    GlobalVariables_Release();  // the table unloaded again
    std::vector<UndistOB*> objects;
    for (const auto& setUps : c.objects) objects.push_back(NewView(setUps));
    std::vector<std::vector<uint32_t>> got;
    std::vector<std::pair<int, int>> which;  // object, camera of each result
    for (const Mapped& m : c.mapped)
      for (int t = 0; t < m.threads; ++t) which.emplace_back(m.object, m.camera);
    got.resize(which.size());
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < which.size(); ++i)
      jobs.push_back([&, i] { got[i] = MapAll(objects[which[i].first], which[i].second); });
    RunTogether(jobs);
    for (size_t i = 0; i < which.size(); ++i) {
      UndistOB* fresh = NewView(c.objects[which[i].first]);
      const std::vector<uint32_t> want = MapAll(fresh, which[i].second);
      UndistOB_Destroy(fresh);
      EXPECT_GT(Reported(want), 100) << c.name;  // these views show a patch beside the camera
      EXPECT_EQ(got[i], want) << c.name << ", thread " << i;
      // And the view itself, after the race, maps as a fresh one.
      EXPECT_EQ(MapAll(objects[which[i].first], which[i].second), want) << c.name << ", thread " << i;
    }
    for (UndistOB* v : objects) UndistOB_Destroy(v);
  }
}

// Mapping calls on a view object's table cut view and two undistorted
// views, two threads each, and line calls on the table cut view, beside LUT
// builds of a table cut view of the same object (camera 3) and of a table
// cut view and an undistorted view of another object, all before the table
// is loaded.
TEST_F(UserTableThreadsTest, MappingsAndLutBuildsAtOnce) {
  SetUpState();
  const ViewSetUp undist3Cam1 = [](UndistOB* v) {
    UndistView_SetParam(v, 1, 600, 400, 3, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0);
  };
  const std::vector<ViewSetUp> mappedSetUps = {kCut1Cam4, kUndist1Cam2, undist3Cam1, kCut2Cam3};
  const std::vector<ViewSetUp> otherSetUps = {kCut2Cam4, [](UndistOB* v) {
                                                 UndistView_SetParam(v, 1, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0,
                                                                     0, 0);
                                               }};
  UndistOB* mapped = NewView(mappedSetUps);
  UndistOB* other = NewView(otherSetUps);
  const int cameras[] = {4, 2, 1};
  std::vector<std::vector<uint32_t>> got(6);
  std::vector<std::vector<uint32_t>> lines(2);
  std::vector<uint32_t> lutSame(600 * 400, 7u), lutOther(600 * 400, 7u), lutUndist(600 * 400, 7u);
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 6; ++i) jobs.push_back([&, i] { got[i] = MapAll(mapped, cameras[i / 2]); });
  for (int i = 0; i < 2; ++i) jobs.push_back([&, i] { lines[i] = LineAll(mapped, 4); });
  jobs.push_back([&] { EXPECT_EQ(CutView_GenerateLUT(mapped, 3, lutSame.data()), 1); });
  jobs.push_back([&] { EXPECT_EQ(CutView_GenerateLUT(other, 4, lutOther.data()), 1); });
  jobs.push_back([&] { EXPECT_EQ(UndistView_GenerateLUT(other, 1, lutUndist.data()), 1); });
  RunTogether(jobs);

  UndistOB* fresh = NewView(mappedSetUps);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], MapAll(fresh, cameras[i / 2])) << "camera " << cameras[i / 2];
  const std::vector<uint32_t> freshLines = LineAll(fresh, 4);
  EXPECT_GT(freshLines.size(), 100u);  // the lines cross the view
  for (int i = 0; i < 2; ++i) EXPECT_EQ(lines[i], freshLines) << "line thread " << i;
  std::vector<uint32_t> want(600 * 400, 9u);
  ASSERT_EQ(CutView_GenerateLUT(fresh, 3, want.data()), 1);
  EXPECT_EQ(lutSame, want);
  EXPECT_GT(std::count_if(want.begin(), want.end(), [](uint32_t w) { return w != 0u; }), 1000);
  UndistOB_Destroy(fresh);
  UndistOB* freshOther = NewView(otherSetUps);
  ASSERT_EQ(CutView_GenerateLUT(freshOther, 4, want.data()), 1);
  EXPECT_EQ(lutOther, want);
  EXPECT_GT(std::count_if(want.begin(), want.end(), [](uint32_t w) { return w != 0u; }), 1000);
  ASSERT_EQ(UndistView_GenerateLUT(freshOther, 1, want.data()), 1);
  UndistOB_Destroy(freshOther);
  EXPECT_EQ(lutUndist, want);
  EXPECT_GT(std::count_if(want.begin(), want.end(), [](uint32_t w) { return w != 0u; }), 1000);
  UndistOB_Destroy(mapped);
  UndistOB_Destroy(other);
}

// A forced reload (AdvanceCtrl 1) while threads map table cut views and
// build another view's LUT: each call runs over one whole table. Once the
// file holds the first lens again, the views map as fresh ones over it.
TEST_F(UserTableThreadsTest, ForcedReloadWhileMapping) {
  SetUpState();
  const std::vector<ViewSetUp> setUps = {kCut1Cam4, kCut2Cam3};
  UndistOB* view = NewView(setUps);
  UndistOB* other = NewView({kCut1Cam4});
  const std::vector<uint32_t> before4 = MapAll(view, 4), before3 = MapAll(view, 3);  // built over the wide lens
  std::vector<uint32_t> lut(600 * 400);
  std::atomic<bool> reloading{true};
  std::atomic<int> bad{0};
  auto mapping = [&](int camera) {
    do {
      const std::vector<uint32_t> m = MapAll(view, camera);
      for (size_t i = 0; i < m.size(); i += 3) {
        float X, Y;
        std::memcpy(&X, &m[i + 1], sizeof X);
        std::memcpy(&Y, &m[i + 2], sizeof Y);
        // A reported point lies in the view; a refused one is (-2, -2).
        const bool ok = m[i] == 1u ? (X >= 0.0f && X < 599.0f && Y >= 0.0f && Y <= 399.0f)
                                   : (m[i] == 0u && std::isfinite(X) && std::isfinite(Y));
        bad += !ok;
      }
    } while (reloading.load());
  };
  std::vector<std::function<void()>> jobs = {
      [&] { mapping(4); }, [&] { mapping(4); }, [&] { mapping(3); },
      [&] {
        do EXPECT_EQ(CutView_GenerateLUT(other, 4, lut.data()), 1);
        while (reloading.load());
      },
      [&] {
        for (int i = 0; i < 6; ++i) {
          // Only this thread writes the file and reloads it.
          ASSERT_TRUE(LensTableFixture_WriteUser(state_->dir(), i % 2 == 0 ? narrow_ : wide_));
          EXPECT_EQ(KRV_GlobalImage_AdvanceCtrl(1, 0), 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reloading = false;
      }};
  RunTogether(jobs);
  EXPECT_EQ(bad.load(), 0);
  // The file holds the wide lens again: the view built over it maps as
  // before, as does a view set up now.
  EXPECT_EQ(MapAll(view, 4), before4);
  EXPECT_EQ(MapAll(view, 3), before3);
  UndistOB* fresh = NewView(setUps);
  EXPECT_EQ(MapAll(fresh, 4), before4);
  EXPECT_EQ(MapAll(fresh, 3), before3);
  UndistOB_Destroy(fresh);
  UndistOB_Destroy(view);
  UndistOB_Destroy(other);
}

}  // namespace
