/*
 * Tests for the rotated-template detector, covering model loading, detection and the image helpers
 * it uses. Each fixture test writes a 15-pixel template bitmap and a model file built from a
 * RotTemplateModelSpec, then loads them into one detector. It then checks one of three things: the
 * loaded tables, which inconsistent or oversized models are refused (and at what read cost), or
 * the boxes found in synthetic dot frames. The standalone tests cover the distance classes, the
 * 8-channel image operations and the normalised patch.
 */
#include "pipeline/rot_template_detector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "frame/log.h"
#include "testsupport/config_state.h"
#include "testsupport/read_cost.h"
#include "testsupport/rot_template_model.h"

namespace {

class RotTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The template must exist and templateSize must match it before any load; a templateSize of 0
    // makes loading fail, as a later test shows.
    ASSERT_TRUE(RotTemplateModel_WriteTemplate(state_.Path("t.bmp"), 15));
    detector_.templateSize = 15;
  }
  // Release runs after every test, so a refused or partial load must leave the detector
  // releasable.
  void TearDown() override { RotTemplate_Release(&detector_); }

  // Writes the spec to m.bin and loads it with the fixture's template; the result is 1 on success
  // and 0 on refusal.
  int Load(const RotTemplateModelSpec& spec) {
    const std::string model = state_.Path("m.bin");
    EXPECT_TRUE(RotTemplateModel_Write(spec, model));
    return RotTemplate_LoadModel(&detector_, model.c_str(), state_.Path("t.bmp").c_str());
  }

  // Dark frame with bright 3 x 3 dots on a grid of the given pitch.
  static std::vector<float> DotFrame(int32_t w, int32_t h, int32_t pitch) {
    // The background is 0.1 and the dots are 0.9. The loops stop 4 pixels short of the right and
    // bottom edges, so every 3 x 3 dot stays inside the frame.
    std::vector<float> f(static_cast<size_t>(w) * h, 0.1f);
    for (int32_t cy = pitch / 2; cy < h - 4; cy += pitch)
      for (int32_t cx = pitch / 2; cx < w - 4; cx += pitch)
        for (int32_t y = cy - 1; y <= cy + 1; ++y)
          for (int32_t x = cx - 1; x <= cx + 1; ++x) f[static_cast<size_t>(y) * w + x] = 0.9f;
    return f;
  }

  ScopedConfigState state_;
  RotTemplateDetector detector_;
};

TEST_F(RotTemplateTest, LoadsAConsistentModel) {
  RotTemplateModelSpec spec;
  spec.nodes = 3;
  ASSERT_EQ(Load(spec), 1);
  EXPECT_EQ(detector_.frameWidth, 200);
  EXPECT_EQ(detector_.frameHeight, 160);
  EXPECT_EQ(detector_.classifierCount, 4);
  EXPECT_EQ(detector_.trees, 240);
  EXPECT_EQ(detector_.nodes, 3);
  // Each template has 15 x 15 = 225 values, one per pixel of the 15-pixel template.
  ASSERT_EQ(detector_.templates.size(), 180u);
  EXPECT_EQ(detector_.templates[0].size(), 225u);
}

struct BadModel {
  const char* name;
  void (*edit)(RotTemplateModelSpec*);
};

// Each model breaks one of the rules that keep the scan inside its tables.
const BadModel kBadModels[] = {
    {"magic", [](RotTemplateModelSpec* s) { s->magic = 0x09030102u; }},
    {"239 trees", [](RotTemplateModelSpec* s) { s->trees = 239; }},
    {"3 classifiers", [](RotTemplateModelSpec* s) { s->classifiers = 3; }},
    {"negative classifiers", [](RotTemplateModelSpec* s) { s->classifiers = -4; }},
    {"no nodes", [](RotTemplateModelSpec* s) { s->nodes = 0; }},
    {"channels not half the frame", [](RotTemplateModelSpec* s) { s->channelWidth = 101; }},
    {"window beyond the channels", [](RotTemplateModelSpec* s) { s->windowHeight = 81; }},
    {"feature outside the window",
     [](RotTemplateModelSpec* s) {
       s->nodes = 3;
       // This is one past the last index of an 8 x 8 window with 8 channels.
       s->feature = 8 * 8 * 8;
     }},
    {"child beyond the tree",
     [](RotTemplateModelSpec* s) {
       s->nodes = 3;
       s->child = 3;
     }},
    {"child pointing back to its node",
     [](RotTemplateModelSpec* s) {
       s->nodes = 3;
       s->child = 1;
     }},
};

TEST_F(RotTemplateTest, RefusesModelsWhoseCountsDoNotHoldTogether) {
  // The same detector is reused for every case, so a refusal must also leave its classifiers and
  // templates empty.
  for (const BadModel& bad : kBadModels) {
    RotTemplateModelSpec spec;
    bad.edit(&spec);
    EXPECT_EQ(Load(spec), 0) << bad.name;
    EXPECT_TRUE(detector_.classifiers.empty()) << bad.name;
    EXPECT_TRUE(detector_.templates.empty()) << bad.name;
  }
}

TEST_F(RotTemplateTest, RefusesTruncatedFilesAndCountsLargerThanTheFile) {
  std::vector<uint8_t> bytes = RotTemplateModel_Bytes(RotTemplateModelSpec{});
  const std::string t = state_.Path("t.bmp");
  // The cuts cover an empty file, a partial header, a header one byte short of 40 bytes, a header
  // with no tables, and tables missing their last byte.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{39}, size_t{40}, bytes.size() - 1}) {
    EXPECT_EQ(RotTemplate_LoadModelBytes(&detector_, bytes.data(), cut, t.c_str()), 0) << cut;
  }
  std::vector<uint8_t> head = RotTemplateModel_Bytes(RotTemplateModelSpec{});
  head.resize(40);
  for (int i = 0; i < 4; ++i) {
    // This writes 0x7fffffff little-endian into the 4-byte fields at offsets 28 and 32; offset 28
    // is where the classifier count goes in the later test.
    head[28 + i] = static_cast<uint8_t>(0x7fffffffu >> (8 * i));
    head[32 + i] = static_cast<uint8_t>(0x7fffffffu >> (8 * i));
  }
  EXPECT_EQ(RotTemplate_LoadModelBytes(&detector_, head.data(), head.size(), t.c_str()), 0);
  // The intact bytes still load after all the refusals, so a refused load leaves nothing that
  // blocks the next one.
  EXPECT_EQ(RotTemplate_LoadModelBytes(&detector_, bytes.data(), bytes.size(), t.c_str()), 1);
}

TEST_F(RotTemplateTest, MissingFilesAndUnsetTemplateSizeLoadNothing) {
  EXPECT_EQ(RotTemplate_LoadModel(&detector_, state_.Path("none.bin").c_str(), state_.Path("t.bmp").c_str()), 0);
  const std::string model = state_.Path("m.bin");
  ASSERT_TRUE(RotTemplateModel_Write(RotTemplateModelSpec{}, model));
  EXPECT_EQ(RotTemplate_LoadModel(&detector_, model.c_str(), state_.Path("none.bmp").c_str()), 0);
  EXPECT_TRUE(detector_.classifiers.empty());
  detector_.templateSize = 0;
  EXPECT_EQ(RotTemplate_LoadModel(&detector_, model.c_str(), state_.Path("t.bmp").c_str()), 0);
}

std::vector<std::string>& ModelLog() {
  // The sink lambda captures nothing, so the collected lines live in this function-local static.
  static std::vector<std::string> lines;
  return lines;
}

// What a model load gives: its result, the classifiers' tables and its lines.
struct ModelRead {
  int result = 0;
  std::vector<uint32_t> tables;  // each classifier's sizes and entries (floats as their bits)
  std::vector<std::string> lines;
  // Log lines are part of equality, so a load that succeeds but logs something different counts as
  // a different read.
  bool operator==(const ModelRead& o) const { return result == o.result && tables == o.tables && lines == o.lines; }
};

std::ostream& operator<<(std::ostream& os, const ModelRead& r) {
  os << "result " << r.result << ", " << r.tables.size() << " words, lines:";
  for (const std::string& line : r.lines) os << " " << line;
  return os;
}

ModelRead ReadModelFile(RotTemplateDetector* detector, const std::string& model, const std::string& templ) {
  ModelRead r;
  ModelLog().clear();
  // The previous sink is restored right after the load, so lines from other code are not
  // collected.
  const AvmLogSink previous = AvmLog_SetSink([](const char* line) { ModelLog().push_back(line); });
  r.result = RotTemplate_LoadModel(detector, model.c_str(), templ.c_str());
  AvmLog_SetSink(previous);
  r.lines = ModelLog();
  auto bits = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  // Each classifier is flattened as cols, rows, features, children, thresholds and leaves. Floats
  // are stored as their bit patterns, so comparing two reads is exact.
  for (const RotTemplateClassifier& c : detector->classifiers) {
    r.tables.insert(r.tables.end(), {static_cast<uint32_t>(c.cols), static_cast<uint32_t>(c.rows)});
    r.tables.insert(r.tables.end(), c.features.begin(), c.features.end());
    r.tables.insert(r.tables.end(), c.children.begin(), c.children.end());
    for (const float v : c.thresholds) r.tables.push_back(bits(v));
    for (const float v : c.leaves) r.tables.push_back(bits(v));
  }
  return r;
}

// Bytes past a model file's tables are left unread: the file loads as it
// does without them (1, 100 and 8192 bytes of another model's tables), and
// a model at the start of a sparse 3 GiB file costs what its tables do, not
// the file. Only what the header itself makes impossible is refused, from
// the header alone however long the file: tables past the file's end,
// counts no model has.
TEST_F(RotTemplateTest, BytesPastTheTablesAreLeftUnread) {
  RotTemplateModelSpec spec;
  spec.nodes = 3;
  const std::string model = state_.Path("m.bin"), templ = state_.Path("t.bmp");
  const std::vector<uint8_t> made = RotTemplateModel_Bytes(spec);
  ASSERT_TRUE(RotTemplateModel_Write(spec, model));
  const ModelRead alone = ReadModelFile(&detector_, model, templ);
  ASSERT_EQ(alone.result, 1);
  // There are 4 classifiers, each with cols and rows plus four tables of 240 trees x 3 nodes: 4 x
  // (2 + 2880) = 11528 words.
  ASSERT_EQ(alone.tables.size(), 4u * (2 + 4 * 240 * 3));
  const auto writeBytes = [&model](const std::vector<uint8_t>& bytes) {
    std::ofstream out(model, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
  };
  RotTemplateModelSpec other = spec;
  other.threshold = 0.5f;
  other.leafAbove = 0.3f;
  const std::vector<uint8_t> otherTables = RotTemplateModel_Bytes(other);
  for (const size_t extra : {1, 100, 8192}) {
    SCOPED_TRACE(extra);
    std::vector<uint8_t> longer = made;
    // The extra bytes cycle through the other model's tables after its 40-byte header; the modulo
    // wraps when extra is larger than those tables.
    for (size_t i = 0; i < extra; ++i) longer.push_back(otherTables[40 + i % (otherTables.size() - 40)]);
    ASSERT_TRUE(writeBytes(longer));
    EXPECT_EQ(ReadModelFile(&detector_, model, templ), alone);
  }
  constexpr long long kSparse = 3ll << 30;
  ASSERT_TRUE(writeBytes(made));
  // Extending with truncate makes a sparse 3 GiB file whose first bytes are the valid model.
  ASSERT_EQ(truncate(model.c_str(), kSparse), 0);
  ModelRead sparse;
  testsupport::ReadCost cost = testsupport::MeasureReadCost([&] { sparse = ReadModelFile(&detector_, model, templ); });
  EXPECT_EQ(sparse, alone);
  ASSERT_GE(cost.peakGrowth, 0) << "the peak resident size cannot be restarted here";
  EXPECT_LT(cost.peakGrowth, 64ll << 20);
  // A negative bytesRead means the read count could not be measured; the bound is checked only
  // when it was.
  if (cost.bytesRead >= 0) {
    EXPECT_LT(cost.bytesRead, 1ll << 20);
  }
  const struct Impossible {
    int32_t classifiers;
    const char* why;
  } impossible[] = {
      {static_cast<int32_t>((kSparse - 40) / (240 * 3 * 16) + 1), "tables longer than the file"},
      {INT32_MAX, "tables longer than the file"},
      {0, "too few classifiers"},
      {-4, "too few classifiers"},
  };
  for (const Impossible& c : impossible) {
    SCOPED_TRACE(c.classifiers);
    std::vector<uint8_t> claims = made;
    // Only the classifier count at offset 28 changes; the file is then re-extended to the same
    // sparse size.
    std::memcpy(&claims[28], &c.classifiers, 4);
    ASSERT_TRUE(writeBytes(claims));
    ASSERT_EQ(truncate(model.c_str(), kSparse), 0);
    ModelRead refused;
    cost = testsupport::MeasureReadCost([&] { refused = ReadModelFile(&detector_, model, templ); });
    EXPECT_EQ(refused.result, 0);
    EXPECT_TRUE(refused.tables.empty());
    // Each refusal logs exactly one line naming its reason.
    EXPECT_EQ(refused.lines, std::vector<std::string>{std::string("RotTemplate model refused: ") + c.why + "\n"});
    EXPECT_LT(cost.peakGrowth, 64ll << 20);
    if (cost.bytesRead >= 0) {
      EXPECT_LT(cost.bytesRead, 1ll << 20);
    }
  }
  // The 3 GiB sparse file is removed explicitly rather than left in the test directory.
  ASSERT_EQ(unlink(model.c_str()), 0);
}

TEST_F(RotTemplateTest, CapsTheBoxesAt32AndIgnoresFramesOfAnotherSize) {
  ASSERT_EQ(Load(RotTemplateModelSpec{}), 1);  // every masked window scores 24
  std::vector<float> f = DotFrame(200, 160, 20);  // 80 dots, 20 pixels apart
  Matrix frame{200, 160, f.data()};
  RotTemplate_Detect(&detector_, &frame);
  // There are 80 candidate windows, but the box list holds at most 32.
  ASSERT_EQ(detector_.boxCount, 32);
  for (int i = 0; i < detector_.boxCount; ++i) {
    const RotTemplateBox& b = detector_.boxes[i];
    // The box extent equals templateSize, 15.
    EXPECT_EQ(b.y1, b.y + 15);
    EXPECT_EQ(b.x1, b.x + 15);
    EXPECT_NEAR(b.score, 24.0f, 1e-3f);
    for (int j = 0; j < i; ++j) {
      const float d = std::hypot(static_cast<float>(b.x - detector_.boxes[j].x),
                                 static_cast<float>(b.y - detector_.boxes[j].y));
      // Every pair of kept boxes lies at least 10 pixels apart.
      EXPECT_GE(d, 10.0f);
    }
  }
  // One column wider: nothing changes.
  std::vector<float> wide(201 * 160, 0.5f);
  Matrix other{201, 160, wide.data()};
  // This sentinel score shows whether the next Detect writes any box at all.
  detector_.boxes[0].score = -7.0f;
  RotTemplate_Detect(&detector_, &other);
  EXPECT_EQ(detector_.boxCount, 32);
  EXPECT_EQ(detector_.boxes[0].score, -7.0f);
}

TEST_F(RotTemplateTest, StumpsDecideByTheirFeature) {
  // One stump on channel 0 (grey contrast x 255) at the window's centre:
  // dots score 240 x 0.1, the flat ground never passes the mask.
  RotTemplateModelSpec spec;
  spec.nodes = 3;
  // The index is (row 4 x 8 + column 4) x 8 + channel 0: the window's centre cell, channel 0.
  spec.feature = (4 * 8 + 4) * 8;
  spec.threshold = 140.0f;
  ASSERT_EQ(Load(spec), 1);
  std::vector<float> f = DotFrame(200, 160, 60);
  Matrix frame{200, 160, f.data()};
  RotTemplate_Detect(&detector_, &frame);
  ASSERT_GT(detector_.boxCount, 0);
  for (int i = 0; i < detector_.boxCount; ++i) {
    const RotTemplateBox& b = detector_.boxes[i];
    // Within a few pixels of a dot centre (30 + 60k).
    EXPECT_LE(std::abs((b.x - 30 + 30) % 60 - 30), 4) << b.x;
    EXPECT_LE(std::abs((b.y - 30 + 30) % 60 - 30), 4) << b.y;
  }
  // The same stump with a threshold no window reaches scores -0.1 a tree.
  spec.threshold = 1e9f;
  // Reloading replaces the earlier tables, and the frame is detected again unchanged.
  ASSERT_EQ(Load(spec), 1);
  RotTemplate_Detect(&detector_, &frame);
  EXPECT_EQ(detector_.boxCount, 0);
}

TEST(RotTemplateDistance, Classes) {
  struct Case {
    float d;
    int32_t cls;
  } cases[] = {{63.65f, 0}, {80.0f, 1}, {98.74f, 1}, {100.0f, 0}, {150.0f, 3}, {172.1f, 0}, {180.0f, 2}, {198.5f, 0}};
  for (const Case& c : cases) EXPECT_EQ(RotTemplate_DistanceClass(c.d), c.cls) << c.d;
}

TEST(RotTemplateImages, ChannelOperations) {
  // These are 2 x 3 images with 8 interleaved channels, so pixel i's channel c sits at i x 8 + c.
  std::vector<float> a(2 * 3 * 8), b(2 * 3 * 8);
  Matrix ma{2, 3, a.data()}, mb{2, 3, b.data()};
  const float v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  Image8_Fill(&ma, v);
  std::vector<float> plane(6, 9.0f);
  Matrix p{2, 3, plane.data()};
  // Channel 3 takes the plane's 9s, channel 5 is doubled from 5 to 10, and channel 2 keeps its
  // fill value of 2; the copy carries all of them into b.
  Image8_SetChannel(&p, &ma, 3);
  Image8_ScaleChannel(&ma, 5, 2.0f);
  Image8_Copy(&ma, &mb);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(b[i * 8 + 2], 2.0f);
    EXPECT_EQ(b[i * 8 + 3], 9.0f);
    EXPECT_EQ(b[i * 8 + 5], 10.0f);
  }
}

TEST(RotTemplateImages, NormalisedPatchMapsMinToZeroAndMaxToOne) {
  std::vector<float> img(10 * 10);
  // Pixel values rise from 0 to 0.495, so a patch's minimum and maximum are distinct, and
  // normalising maps them to exactly 0 and 1.
  for (int i = 0; i < 100; ++i) img[i] = static_cast<float>(i) / 200.0f;
  Matrix m{10, 10, img.data()};
  float out[25];
  Image_NormalisedPatch(&m, 5, 5, 5, out);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[24], 1.0f);
  // A patch that crosses the image edge comes back as all zeros, with no values taken from outside
  // the image.
  Image_NormalisedPatch(&m, 1, 5, 5, out);  // leaves the image
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
