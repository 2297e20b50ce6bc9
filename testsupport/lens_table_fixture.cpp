/*
 * Writes equidistant lens-table files and resets the two table slots so that tests of lens model 3
 * start from freshly loaded tables. LensTableFixture_Write samples the height curve every 1/400
 * degree and its inverse every 1/1000 height unit. It saves them through a local slot whose tables
 * point into local vectors, so the save must finish inside the call. Install names the written
 * files in table.txt, empties both slots, marks them for reload and selects slot 0. It should
 * therefore run after the files it names are written.
 */
#include "testsupport/lens_table_fixture.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "frame/lens_table.h"
#include "frame/data_directory.h"

bool LensTableFixture_Write(const std::string& dataDir, int32_t id, const EquidistantTable& t) {
  // One entry per 1/400 degree, less the entries the reader appends itself; 180 degrees gives
  // 72000 before that subtraction.
  const int nHeight = static_cast<int>(t.heightDegrees * 400.0f) - kLensTableHeightExtension;
  std::vector<float> height(nHeight);
  for (int k = 0; k < nHeight; ++k)
    height[k] = static_cast<float>(t.heightPerRadian * (k / 400.0) * M_PI / 180.0);
  // One entry per 0.001 height unit up to the height at pi radians; with 5.0, ceil(15707.96) + 1 =
  // 15709 entries.
  const int nAngle = static_cast<int>(std::ceil(t.heightPerRadian * M_PI * 1000.0)) + 1;
  std::vector<float> angle(nAngle);
  // The inverse curve: angle in radians is height / heightPerRadian.
  for (int i = 0; i < nAngle; ++i) angle[i] = static_cast<float>((i / 1000.0) / t.heightPerRadian);
  LensTableSlot slot;
  slot.kind = t.kind;
  slot.sensorA = t.sensorA;
  slot.sensorB = t.sensorB;
  slot.unitSize = t.unitSize;
  slot.heightTable = height.data();
  slot.heightCount = nHeight;
  slot.angleTable = angle.data();
  slot.angleCount = nAngle;
  const std::string path = dataDir + "/table" + std::to_string(id) + ".krv";
  return LensTable_SaveFile(&slot, path.c_str()) == 1;
}

void LensTableFixture_Install(const std::string& dataDir, int32_t id0, int32_t id1) {
  SetDataDirectory(dataDir.c_str());
  const std::string selector = dataDir + "/table.txt";
  if (FILE* f = fopen(selector.c_str(), "w")) {
    // With a negative id1, only slot 0's table is named.
    if (id1 >= 0)
      fprintf(f, "table%d,table%d\n", id0, id1);
    else
      fprintf(f, "table%d\n", id0);
    fclose(f);
  }
  LensTableRegistry& reg = LensTable_Registry();
  for (int s = 0; s < 2; ++s) {
    LensTableSlot* slot = LensTable_Slot(s);
    LensTable_FreeSlot(slot);
    slot->reloadFlag = 1;
    slot->trackCount = 0;
    slot->trackWidth = slot->trackHeight = 0;
    slot->centreX = slot->centreY = slot->scaleX = slot->scaleY = 0.0f;
  }
  // The registry goes back to slot 0 with no slot selected and slot 1 not marked unavailable
  // before slot 0 is selected.
  reg.current = LensTable_Slot(0);
  reg.selectedSlot = -1;
  reg.slot1Unavailable = 0;
  LensTable_Select(0);
}

bool LensTableFixture_WriteUser(const std::string& dataDir, const EquidistantTable& t) {
  // Written under a table number of its own, then renamed.
  constexpr int32_t kId = 5;
  // Any existing table5.krv in dataDir is overwritten first; a failed rename returns false.
  return LensTableFixture_Write(dataDir, kId, t) &&
         std::rename((dataDir + "/table" + std::to_string(kId) + ".krv").c_str(),
                     (dataDir + "/tableuser.krv").c_str()) == 0;
}
