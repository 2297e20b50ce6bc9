// Runs the built avmhost binary as the display application would run it.
#pragma once

#include <cstdint>
#include <string>

// Where the binary's error stream goes: into the captured text (log lines
// among the printed results) or away (a test that parses the standard
// output alone, e.g. JSON).
enum class HostStderr { kCaptured, kDropped };

// Runs `avmhost <args>`, appends its standard output (and, with kCaptured,
// its error stream) to *out when out is not null, and returns its exit
// status; -1 when it could not be started or did not exit normally.
int RunHost(const std::string& args, std::string* out, HostStderr err = HostStderr::kCaptured);

// The same with both streams captured, run in the folder cwd, and with no
// file it writes growing beyond fileSizeLimit bytes when that is not 0 (a
// write past it fails with EFBIG, as on a full disk, instead of ending the
// process).
int RunHostIn(const std::string& cwd, const std::string& args, std::string* out, uint64_t fileSizeLimit = 0);

// Longest run of the binary a test waits for: a run that hangs is ended
// (TERM, then KILL), and its status is then no exit status a test expects.
constexpr int kHostRunLimitSeconds = 600;

// The read end of a FIFO, held by the test itself from its making until its
// end: a run started after it finds the reader there, not one that opens
// too late and then waits for good. Not passed on to the runs.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  bool ok() const { return fd_ >= 0; }
  // What writers have put in and not yet been read, without waiting.
  std::string Take();

 private:
  int fd_ = -1;
};
