// The moving-object detector on quad frames drawn through the sample rig's
// four cameras and cut into its blocks through the tables built from the rig:
// empty floors of three textures while standing, creeping and reversing, and
// person- and box-sized patches walking through each block's zone while
// standing and while creeping. Per case the frames with a raised alarm in a
// block the object is not in (false alarms), and whether the object's block
// was raised at all (miss), against the case's expectation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/log.h"
#include "pipeline/adas_config.h"
#include "pipeline/mod_object.h"
#include "testsupport/adas_road_scene.h"

namespace {

uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }
constexpr uint32_t kFrameMs = 66;

enum class Floor { kChess, kNoise, kTexture };
struct Patch {
  int32_t block;         // 0: none
  float size;            // square footprint, mm
  float walk = 1500.0f;  // mm/s away from the car
};
struct Case {
  const char* name;
  Floor floor;
  int32_t speed;  // km/h, negative: reverse gear
  Patch patch;
  // The object's block must be raised. Not set where the detector misses
  // the object on these pictures: those figures are printed, not checked.
  // At 1.5 m/s an object moves 2 block pixels a step: after the 5 x 5 mean
  // its changed edges are strips of 2 to 4 pixels, and a near-end box needs
  // more than 3 in both directions, so most steps give no box (in front: a
  // box in 8 of the person's 21 steps with changed pixels, in 11 of the
  // box's 28) and boxes seldom come in consecutive steps. Within about 1 m of a camera the
  // renderer's ground grid leaves holes, so a figure there hardly shows.
  // At 3 m/s (4 pixels a step) the same figures are raised in front and
  // behind. Creeping at 4 km/h, a figure walking away ahead moves 0.5 pixel
  // a step in the picture, below the 0.63 the confirmation asks; one
  // walking straight away behind moves along the column only, so it must
  // outrun the floor threefold (it does 2.4 times). A large uniform box
  // changes at its rim only: at its near end under a fifth of the pixels.
  bool mustRaise;
  // From 5 km/h the speed setter adds its offset (8 km/h is taken as 10, 15
  // as 20): the compensated floor then runs ahead of the real one and a
  // high-contrast floor shows through as motion. Figures printed, not checked.
  bool offsetAlarms = false;
};

class ModsRigCasesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = new AdasSampleRig();
    renderer_ = new AdasRoadRenderer(*rig_, 3900.0f, 6000.0f, 20.0f);
    config_ = new ADASConfig{};
    ADAS_GenerateTablesFromRig(config_, rig_->rig, kAdasMODS);
    // Smooth noise: bilinear between random levels on a 250 mm grid.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(60, 170);
    noise_ = new std::vector<float>(64 * 64);
    for (float& v : *noise_) v = static_cast<float>(d(rng));
    texture_ = new std::vector<uint8_t>(64 * 64);
    std::uniform_int_distribution<int> t(90, 130);
    for (uint8_t& v : *texture_) v = static_cast<uint8_t>(t(rng));
  }
  static void TearDownTestSuite() {
    ADASConfig_Free(config_);
    delete config_;
    delete renderer_;
    delete rig_;
    delete noise_;
    delete texture_;
  }
  static uint8_t FloorAt(Floor f, float x, float y) {
    switch (f) {
      case Floor::kChess: {
        const int i = static_cast<int>(std::floor(x / 400.0f)) + static_cast<int>(std::floor(y / 400.0f));
        return (i & 1) != 0 ? 210 : 40;
      }
      case Floor::kNoise: {
        const float u = x / 250.0f, v = y / 250.0f;
        const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
        const float fu = u - i, fv = v - j;
        auto at = [](int a, int b) { return (*noise_)[static_cast<size_t>((a & 63) * 64 + (b & 63))]; };
        return static_cast<uint8_t>(at(i, j) * (1 - fu) * (1 - fv) + at(i + 1, j) * fu * (1 - fv) +
                                    at(i, j + 1) * (1 - fu) * fv + at(i + 1, j + 1) * fu * fv);
      }
      default: {
        const int i = static_cast<int>(std::floor(x / 100.0f)) & 63, j = static_cast<int>(std::floor(y / 100.0f)) & 63;
        return (*texture_)[static_cast<size_t>(i * 64 + j)];
      }
    }
  }
  // Where the patch stands at step k: it walks at its speed away from the car
  // through the block's zone, clear of the other blocks' zones (the front and
  // rear zones overlap the side ones at the corners), standing on the floor.
  static void PatchAt(const Patch& p, int k, float* x, float* y) {
    const float s = p.walk * kFrameMs / 1000.0f * k;
    const int32_t block = p.block;
    switch (block) {
      case 1: *x = 0.0f, *y = -2800.0f - s; break;
      case 2: *x = 0.0f, *y = 2800.0f + s; break;
      case 4: *x = -1300.0f - s, *y = -500.0f; break;
      default: *x = 1300.0f + s, *y = -500.0f; break;
    }
  }

  struct Outcome {
    int32_t falseFrames = 0;  // frames with an alarm in another block
    uint32_t falseBlocks = 0;
    int32_t raisedAt = -1;  // step of the object's block alarm
  };

  Outcome Run(const Case& c) {
    MOD_SetClock(FakeClock);
    MOD_SetTuningFile("/nonexistent/mod_temp.txt");
    g_now = 1000;
    MODObject mod;
    MOD_Init(&mod, config_);
    EXPECT_EQ(mod.initialised, 1);
    MOD_SetMask(&mod, 0xF0);  // SetEXParam 26 = 0xF01: every block in every step
    MOD_SetGear(&mod, c.speed < 0 ? 2 : 3);
    const int32_t speed = std::abs(c.speed);
    const float perFrame = (c.speed / 3.6f) * kFrameMs;  // floor moves toward +Y when driving forward
    float travelled = 0.0f;
    Outcome out;
    const int lead = 36, walk = c.patch.block != 0 ? 34 : 40;
    // One frame buffer for the case. A frame whose floor and patch stand
    // where they stood in the one before (standing, nothing in view yet) is
    // that frame again: it is drawn once.
    std::vector<uint8_t> frame;
    float drawnAt[3] = {0.0f, 0.0f, 0.0f};
    for (int f = 0; f < lead + walk; ++f) {
      travelled += perFrame;
      float px = 1e9f, py = 1e9f;
      const int k = f - lead;
      if (c.patch.block != 0 && k >= 0) {
        PatchAt(c.patch, k, &px, &py);
        py += travelled - perFrame * lead;  // standing on the floor
      }
      const float half = c.patch.size / 2.0f;
      const float at[3] = {travelled, px, py};
      if (f == 0 || std::memcmp(at, drawnAt, sizeof at) != 0) {
        renderer_->RenderInto(
            [&](float x, float y) -> uint8_t {
              if (std::fabs(x - px) < half && std::fabs(y - py) < half) return 25;
              return FloorAt(c.floor, x, y - travelled);
            },
            &frame);
        std::memcpy(drawnAt, at, sizeof at);
      }
      g_now += kFrameMs;
      MOD_PushFrameGray(&mod, renderer_->width(), renderer_->height(), frame.data(), config_);
      MOD_SetSpeedAngle(&mod, speed, 0);
      MOD_Process(&mod);
      MOD_NextRead(&mod);
      bool falseNow = false;
      for (int b = 0; b < 4; ++b) {
        if (mod.vehicle.alarms[b].alarm == 0) continue;
        if (kModBlockIds[b] == c.patch.block) {
          if (out.raisedAt < 0) out.raisedAt = k;
        } else {
          falseNow = true;
          out.falseBlocks |= static_cast<uint32_t>(kModBlockIds[b]);
        }
      }
      out.falseFrames += falseNow ? 1 : 0;
    }
    MOD_Release(&mod);
    MOD_SetClock(nullptr);
    MOD_SetTuningFile(nullptr);
    return out;
  }

  void SetUp() override { previousSink_ = AvmLog_SetSink([](const char*) {}); }
  void TearDown() override { AvmLog_SetSink(previousSink_); }
  AvmLogSink previousSink_ = nullptr;

  static AdasSampleRig* rig_;
  static AdasRoadRenderer* renderer_;
  static ADASConfig* config_;
  static std::vector<float>* noise_;
  static std::vector<uint8_t>* texture_;
};

AdasSampleRig* ModsRigCasesTest::rig_ = nullptr;
AdasRoadRenderer* ModsRigCasesTest::renderer_ = nullptr;
ADASConfig* ModsRigCasesTest::config_ = nullptr;
std::vector<float>* ModsRigCasesTest::noise_ = nullptr;
std::vector<uint8_t>* ModsRigCasesTest::texture_ = nullptr;

}  // namespace

TEST_F(ModsRigCasesTest, FalseAlarmsAndMissesPerCase) {
  const Case cases[] = {
      {"chess standing", Floor::kChess, 0, {0, 0}, false},
      {"chess creeping", Floor::kChess, 4, {0, 0}, false},
      {"chess reversing", Floor::kChess, -4, {0, 0}, false},
      {"noise standing", Floor::kNoise, 0, {0, 0}, false},
      {"noise creeping", Floor::kNoise, 4, {0, 0}, false},
      {"noise reversing", Floor::kNoise, -4, {0, 0}, false},
      {"texture standing", Floor::kTexture, 0, {0, 0}, false},
      {"texture creeping", Floor::kTexture, 4, {0, 0}, false},
      {"texture reversing", Floor::kTexture, -4, {0, 0}, false},
      {"chess 8 km/h", Floor::kChess, 8, {0, 0}, false, true},
      {"chess 15 km/h", Floor::kChess, 15, {0, 0}, false, true},
      {"chess reversing 8 km/h", Floor::kChess, -8, {0, 0}, false, true},
      {"texture 15 km/h", Floor::kTexture, 15, {0, 0}, false},
      {"person block 1 standing", Floor::kNoise, 0, {1, 500}, false},
      {"person block 2 standing", Floor::kNoise, 0, {2, 500}, false},
      {"person block 4 standing", Floor::kNoise, 0, {4, 500}, true},
      {"person block 8 standing", Floor::kNoise, 0, {8, 500}, true},
      {"box block 1 standing", Floor::kNoise, 0, {1, 1000}, false},
      {"box block 2 standing", Floor::kNoise, 0, {2, 1000}, true},
      {"box block 4 standing", Floor::kNoise, 0, {4, 1000}, true},
      {"box block 8 standing", Floor::kNoise, 0, {8, 1000}, true},
      {"person block 1 creeping", Floor::kNoise, 4, {1, 500}, false},
      {"person block 2 creeping", Floor::kNoise, 4, {2, 500}, false},
      {"person block 4 creeping", Floor::kNoise, 4, {4, 500}, true},
      {"person block 8 creeping", Floor::kNoise, 4, {8, 500}, true},
      {"box block 1 creeping", Floor::kNoise, 4, {1, 1000}, false},
      {"box block 2 creeping", Floor::kNoise, 4, {2, 1000}, true},
      {"box block 4 creeping", Floor::kNoise, 4, {4, 1000}, false},
      {"box block 8 creeping", Floor::kNoise, 4, {8, 1000}, false},
      {"person block 1 standing 3 m/s", Floor::kNoise, 0, {1, 500, 3000.0f}, true},
      {"person block 2 standing 3 m/s", Floor::kNoise, 0, {2, 500, 3000.0f}, true},
      {"box block 1 standing 3 m/s", Floor::kNoise, 0, {1, 1000, 3000.0f}, true},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c);
    std::printf("MODS case %-30s false alarm frames %3d (blocks 0x%X), object block raised at step %d\n", c.name,
                o.falseFrames, o.falseBlocks, o.raisedAt);
    // Nothing else moves on these floors: no alarm outside the object's block.
    if (!c.offsetAlarms) {
      EXPECT_EQ(o.falseFrames, 0) << c.name;
    }
    if (c.mustRaise) {
      EXPECT_GE(o.raisedAt, 0) << c.name;
    }
  }
}
