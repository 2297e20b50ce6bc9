// avmhost: command-line stand-in for the display application.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "avm_library.h"
#include "commands.h"
#include "host_files.h"
#include "host_stdout.h"

namespace {

const char* const kConfigOptions[] = {"--data=", nullptr};
const char* const kViewsOptions[] = {"--data=", "--frame=", "--out=", nullptr};
// --six is the six-camera form, which takes no --frame (RunBirdseyeSix).
const char* const kBirdseyeOptions[] = {"--data=", "--frame=", "--out=", "--six", nullptr};
const char* const kCalibrateOptions[] = {"--data=", "--frame=", "--out=", "--json", nullptr};
const char* const kPlayOptions[] = {"--data=", "--frames=", "--record=", "--capture=", "--out=", nullptr};
const char* const kBowlOptions[] = {"--data=", "--frame=", "--out=", nullptr};

const HostCommand kCommands[] = {
    {"config", "config [--data DIR]   set the data directory, Init, print the configuration records",
     kConfigOptions, RunConfig},
    {"views", "views --data DIR [--frame QUAD.bmp] [--out DIR]   draw every single-camera view from the library's LUTs, meshes and guide lines",
     kViewsOptions, RunViews},
    {"birdseye", "birdseye --data DIR [--frame QUAD.bmp] [--out FILE]   build the bird's-eye files, stitch the frame\n"
                 "    birdseye --six --data DIR [--out FILE]   the same for six cameras (frame1.bmp, frame2.bmp)",
     kBirdseyeOptions, RunBirdseye},
    {"calibrate",
     "calibrate [--data DIR] [--frame QUAD.bmp] [--out DIR] [--json]   solve the four camera poses from one quad "
     "frame of a calibration site (layout from its globalimage_base.txt), write the data files, stitch the bird's-eye picture (no --data: an embedded sample)",
     kCalibrateOptions, RunCalibrate},
    {"play", "play [--data DIR] [--frames N] [--record FILE.avi] [--capture DIR] [--out DIR]   run the live pipeline on the frames of avmsample play",
     kPlayOptions, RunPlay},
    {"bowl", "bowl --data DIR [--frame QUAD.bmp] [--out DIR]   draw the 3-D bowl view from the library's meshes and view matrices, one picture from each of five orbit positions (rear, front, left, right, top)",
     kBowlOptions, RunBowl},
};

// The usage of every command, or of one command when only is not null.
void Usage(FILE* to, const HostCommand* only = nullptr) {
  fprintf(to, "usage: avmhost [--lib PATH] COMMAND [options]\n");
  for (const HostCommand& c : kCommands)
    if (only == nullptr || only == &c) fprintf(to, "  %s\n", c.usage);
  fprintf(to, "  an option given twice takes its last value\n");
  if (only == nullptr) fprintf(to, "  COMMAND --help   the usage of that command\n");
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// A word that can stand as an option's value: not empty, not an option.
bool IsValue(const std::string& word) { return !word.empty() && word[0] != '-'; }

// Checks the words after a command against its options: every word an
// option it takes, every option with a value followed by one. Empty when
// they hold, else what is wrong.
std::string CheckOptions(const HostCommand& c, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const char* const* o = c.options;
    for (; *o != nullptr; ++o) {
      const std::string spec = *o;
      const bool takesValue = spec.back() == '=';
      if (a != (takesValue ? spec.substr(0, spec.size() - 1) : spec)) continue;
      if (takesValue && (i + 1 >= args.size() || !IsValue(args[i + 1]))) return a + " needs a value";
      if (takesValue) ++i;
      break;
    }
    if (*o == nullptr) {
      if (!a.empty() && a[0] == '-') return "unknown option '" + a + "'";
      return "unexpected word '" + a + "'";
    }
  }
  return "";
}

}  // namespace

std::string OptionValue(const std::vector<std::string>& args, const std::string& name,
                        const std::string& fallback) {
  // The last of an option given twice counts, as with most command-line
  // tools. The words were checked: every option with a value is followed by
  // one, so a value is never taken for an option.
  std::string value = fallback;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) value = args[++i];
  return value;
}

bool HasFlag(const std::vector<std::string>& args, const std::string& flag) {
  for (const std::string& a : args)
    if (a == flag) return true;
  return false;
}

namespace {

int RunMain(int argc, char** argv) {
  // A write past the file size limit fails with EFBIG and is reported, as
  // on a full disk, instead of ending the command without a word.
  signal(SIGXFSZ, SIG_IGN);
  // Likewise a FIFO or pipe whose reader left: the write fails with EPIPE
  // and is reported, never taken as written nor ending the command.
  signal(SIGPIPE, SIG_IGN);
  HostFile_StopsForTests();
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string libPath = DefaultLibraryPath();
  if (!words.empty() && words[0] == "--lib") {
    if (words.size() < 2 || !IsValue(words[1])) {
      fprintf(stderr, "avmhost: --lib needs a path\n");
      Usage(stderr);
      return kUsageError;
    }
    libPath = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty()) {
    Usage(stderr);
    return kUsageError;
  }
  if (IsHelp(words[0])) {
    Usage(stdout);
    return 0;
  }
  for (const HostCommand& c : kCommands) {
    if (words[0] != c.name) continue;
    for (size_t i = 1; i < words.size(); ++i)
      if (IsHelp(words[i])) {
        Usage(stdout, &c);
        return 0;
      }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const std::string wrong = CheckOptions(c, args);
    if (!wrong.empty()) {
      fprintf(stderr, "avmhost: %s: %s\n", c.name, wrong.c_str());
      Usage(stderr, &c);
      return kUsageError;
    }
    AvmLibrary lib;
    if (!lib.Open(libPath)) {
      fprintf(stderr, "avmhost: cannot load %s: %s\n", libPath.c_str(), lib.error().c_str());
      return 1;
    }
    const int status = c.run(lib, args);
    if (status == kUsageError) Usage(stderr, &c);
    return status;
  }
  if (words[0][0] == '-')
    fprintf(stderr, "avmhost: unknown option '%s'\n", words[0].c_str());
  else
    fprintf(stderr, "avmhost: unknown command '%s'\n", words[0].c_str());
  Usage(stderr);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  HostStdout_Keep();
  return HostStdout_Finish("avmhost", RunMain(argc, argv));
}
