#pragma once
#include <string>
#include <vector>

class AvmLibrary;

// One sub-command of avmhost. `args` holds the words after the command name,
// already checked against `options`; the result is the process exit code,
// 2 for a wrong call (the command's usage follows).
struct HostCommand {
  const char* name;
  const char* usage;
  // The options it takes, null-terminated: "--name=" takes a value (a
  // non-empty word not starting with '-'), "--name" is a flag.
  const char* const* options;
  int (*run)(AvmLibrary& lib, const std::vector<std::string>& args);
};

// The exit status of a wrong call.
constexpr int kUsageError = 2;

// Looks up "--name value" in args (the last one when given twice); returns
// fallback when absent.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name,
                        const std::string& fallback = "");

int RunConfig(AvmLibrary& lib, const std::vector<std::string>& args);
int RunViews(AvmLibrary& lib, const std::vector<std::string>& args);
int RunBirdseye(AvmLibrary& lib, const std::vector<std::string>& args);
int RunCalibrate(AvmLibrary& lib, const std::vector<std::string>& args);

// Builds the bird's-eye files of a calibrated data directory through the
// exports and stitches the quad frame into the picture at out (written to
// writeTo when that is given: the path of a descriptor, or the folder a
// set of files is gathered in). Prints its steps when verbose, naming the
// data directory shownDir when that is given; "written: OUT" only when it
// is not (a set's picture is written once the set is placed). The process
// exit code.
int StitchBirdseye(AvmLibrary& lib, const std::string& dir, const std::string& frame, const std::string& out,
                   bool verbose, const std::string& writeTo = "", const std::string& shownDir = "");
// True when args hold the flag.
bool HasFlag(const std::vector<std::string>& args, const std::string& flag);
int RunPlay(AvmLibrary& lib, const std::vector<std::string>& args);
int RunBowl(AvmLibrary& lib, const std::vector<std::string>& args);
// The six-camera form (birdseye --six): two camera groups meeting at a split
// line across the vehicle.
int RunBirdseyeSix(AvmLibrary& lib, const std::vector<std::string>& args);
