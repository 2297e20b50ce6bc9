/*
 * Builds a calibration sample data directory: it checks the layout and lens model, picks the
 * matching calibration site, and for model 3 first writes and installs lens table 7. It then
 * writes the site's base configuration, layout 2's marker size file, a ground-truth text of the
 * vehicle and each camera's pose, and finally the 2 x 2 grey quad frame rendered from the site.
 * Any failed write stops the sequence and returns false.
 */
#include "tools/avmsample/sample_calibrate.h"

#include <cstdio>
#include <filesystem>

#include "testsupport/calibration_site.h"
#include "testsupport/lens_table_fixture.h"
#include "tools/avmhost/host_image.h"
#include "tools/avmsample/sample_rig.h"

bool WriteSampleCalibrate(const std::string& dir) { return WriteSampleCalibrateLayout(dir, 1); }

bool WriteSampleCalibrateLayout(const std::string& dir, int layout, int model) {
  // Checked before anything touches the disk, so a bad code leaves dir unchanged.
  if (layout < 1 || layout > 3 || (model != 2 && model != 3)) {
    fprintf(stderr, "avmsample: no calibration sample of layout %d (1, 2 or 3) and lens model %d (2 or 3)\n",
            layout, model);
    return false;
  }
  std::error_code ec;
  // The error code is not consulted; if the directory cannot be made, the first file write reports
  // it.
  std::filesystem::create_directories(dir, ec);
  const CalibrationSite site = layout == 3   ? CalibrationSite_Layout3(model)
                               : layout == 2 ? CalibrationSite_Layout2(model)
                                             : CalibrationSite_Compact(model);
  if (model == 3) {
    // The table the cameras are rendered through, and the data directory's
    // "table.txt" naming it for the library.
    EquidistantTable table;
    table.heightPerRadian = kCalibrationSiteTableHeight;
    if (!LensTableFixture_Write(dir, 7, table)) {
      fprintf(stderr, "avmsample: cannot write the lens table into %s\n", dir.c_str());
      return false;
    }
    LensTableFixture_Install(dir, 7);
  }
  if (!WriteSampleText(dir + "/globalimage_base.txt", site.BaseText())) return false;
  // Layout 2's marker size windows (working-picture pixels): the front and
  // rear cameras' markers, then the side cameras' near and far halves.
  if (layout == 2 && !WriteSampleText(dir + "/fw_cfg.txt", "30,250,40,300;8,250,20,300;8,250,20,300\n")) return false;

  char line[256];
  // The first truth lines; the 900 and 2700 overhang and wheelbase are the same values
  // WriteSampleRig stores.
  snprintf(line, sizeof line, "car %d %d %d 900 2700\nmodel %d\n", site.carWidth, site.carLength, site.SideShift(),
           site.model);
  std::string truth = line;
  for (int c = 1; c <= 4; ++c) {
    const SceneCamera cam = CalibrationSite_Camera(site, c);
    float p[3];
    CalibrationSite_CameraPosition(cam, p);
    snprintf(line, sizeof line, "camera %d %.7g %.7g %.7g %.7g %.7g %.7g\n", c, cam.r[0], cam.r[1], cam.r[2], p[0],
             p[1], p[2]);
    truth += line;
  }
  if (!WriteSampleText(dir + "/" + kSampleSiteFile, truth)) return false;

  HostImage quad;
  quad.width = 2 * site.camW;
  quad.height = 2 * site.camH;
  quad.channels = 1;
  quad.data = CalibrationSite_RenderQuad(site);
  return HostImage_WriteBmp(dir + "/quad.bmp", quad);
}
