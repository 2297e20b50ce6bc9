#pragma once
// Shared by the tests of whole files and of the placing of sets: a fresh
// folder for each test, a file's bytes, a folder's names, a forked child,
// the temp folder for a scope.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> BytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string TextOf(const std::filesystem::path& file) {
  const std::vector<uint8_t> b = BytesOf(file);
  return std::string(b.begin(), b.end());
}

// Runs body in a forked child that ends with _exit(0) unless body ends it
// (a signal, its own _exit). The child's wait status.
template <typename Body>
int InChild(Body body) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int st = -1;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return st;
}

// Makes the folder and every missing one above it, each 0755 whatever the
// umask: a placing follows no record in a folder other users may write.
inline void MakeFolders(const std::filesystem::path& dir) {
  if (dir.empty() || std::filesystem::exists(dir)) return;
  MakeFolders(dir.parent_path());
  std::filesystem::create_directory(dir);
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
}

// The largest size of a file this process holds open that lies in dir (an
// unnamed file there, or one removed from it), or -1 when it holds none.
inline off_t OpenFileSizeIn(const std::filesystem::path& dir) {
  off_t largest = -1;
  const std::string prefix = dir.string() + "/";
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || target.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0) largest = std::max<off_t>(largest, st.st_size);
  }
  return largest;
}

// TMPDIR set for a scope, and back as it was after.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    const char* was = getenv("TMPDIR");
    had_ = was != nullptr;
    if (had_) was_ = was;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_)
      setenv("TMPDIR", was_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  bool had_ = false;
  std::string was_;
};

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("whole_file_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    MakeFolders(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};
