// avmsample: writes the embedded sample data directories that avmhost's
// commands run on (the display application would have real ones).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/avmsample/sample_calibrate.h"
#include "tools/avmsample/sample_play.h"
#include "tools/avmsample/fuzz_seeds.h"
#include "tools/avmsample/sample_rig.h"
#include "tools/avmsample/six_sample.h"
#include "tools/avmhost/host_stdout.h"

namespace {

struct SampleKind {
  const char* name;
  const char* usage;
  bool (*write)(const std::string& dir);
};

const SampleKind kKinds[] = {
    {"rig", "rig DIR   four fisheye cameras around a car on a chessboard floor (views, birdseye)", WriteSampleRig},
    {"calibrate",
     "calibrate DIR [--layout 1|2|3]   a calibration site of board layout 1 (default), 2 or 3 seen by four cameras at known poses "
     "(calibrate)",
     WriteSampleCalibrate},
    {"play", "play DIR  the rig with a sequence of quad frames, the right camera tinted, and overlay icons (play)",
     WriteSamplePlay},
    {"six", "six DIR   six fisheye cameras around a car on a chessboard floor (birdseye --six)", WriteSixSample},
    {"fuzz-seeds", "fuzz-seeds DIR   seed inputs of the fuzz targets, one folder per target (fuzz/seeds)",
     WriteFuzzSeeds},
};

// Asked for, the usage goes to standard output; after a wrong call, to the
// error stream. With a kind, only that kind's entry.
void Usage(FILE* to, const SampleKind* only = nullptr) {
  fprintf(to, "usage: avmsample KIND DIR\n");
  for (const SampleKind& k : kKinds)
    if (only == nullptr || only == &k) fprintf(to, "  %s\n", k.usage);
  if (only == nullptr) fprintf(to, "  KIND --help   the usage of that kind\n");
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

int RunMain(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    Usage(stderr);
    return 2;
  }
  if (IsHelp(words[0])) {
    Usage(stdout);
    return 0;
  }
  const SampleKind* kind = nullptr;
  for (const SampleKind& k : kKinds)
    if (words[0] == k.name) kind = &k;
  if (kind == nullptr) {
    fprintf(stderr, "avmsample: unknown kind '%s'\n", words[0].c_str());
    Usage(stderr);
    return 2;
  }
  // A help word anywhere after the kind asks for its usage, never names a
  // folder to write into.
  for (size_t i = 1; i < words.size(); ++i)
    if (IsHelp(words[i])) {
      Usage(stdout, kind);
      return 0;
    }
  // The calibration site's board layout: calibrate DIR --layout N.
  const bool layoutGiven = strcmp(kind->name, "calibrate") == 0 && words.size() == 4 && words[2] == "--layout";
  if (words.size() != 2 && !layoutGiven) {
    Usage(stderr);
    return 2;
  }
  // An option in the folder's place is a mistyped call ("./-name" still
  // names such a folder).
  const std::string& dir = words[1];
  if (dir.empty() || dir[0] == '-') {
    fprintf(stderr, "avmsample: '%s' is not a folder name\n", dir.c_str());
    Usage(stderr);
    return 2;
  }
  if (layoutGiven) {
    const char* text = words[3].c_str();
    char* end = nullptr;
    const long layout = strtol(text, &end, 10);
    if (end == text || *end != '\0' || (layout < 1 || layout > 3)) {
      fprintf(stderr, "avmsample: --layout takes 1, 2 or 3\n");
      return 2;
    }
    if (!WriteSampleCalibrateLayout(dir, static_cast<int>(layout))) {
      fprintf(stderr, "avmsample: cannot write the calibrate sample into %s\n", dir.c_str());
      return 1;
    }
  } else if (!kind->write(dir)) {
    fprintf(stderr, "avmsample: cannot write the %s sample into %s\n", kind->name, dir.c_str());
    return 1;
  }
  printf("sample data directory: %s\n", dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that has gone is said at the end, as a full
  // disk is, instead of ending the run without a word.
  signal(SIGPIPE, SIG_IGN);
  HostStdout_Keep();
  return HostStdout_Finish("avmsample", RunMain(argc, argv));
}
