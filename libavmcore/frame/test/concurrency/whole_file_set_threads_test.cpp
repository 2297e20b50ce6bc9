// Threads of one process saving sets of files into one folder at once: each
// set is placed under the folder's lock, so after every round the folder
// holds one thread's whole set, never a mix, and nothing beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frame/whole_file.h"

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"lut_birdseye.krv", "lut_config.krv", "lut_dyncalpha.krv", "adas_base.krv"};

std::string ContentOf(const char* name, int writer) { return std::string(name) + std::string(2000, 'a' + writer); }

TEST(WholeFileSetThreads, SetsSavedIntoOneFolderAtOnceNeverMix) {
  const fs::path dir = fs::temp_directory_path() / ("whole_file_threads_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr int kWriters = 4, kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> writers;
    std::vector<int> ok(kWriters, 0);
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        WholeFileSet set;
        for (const char* name : kNames) {
          const std::string c = ContentOf(name, w);
          if (!WholeFile_Write((dir / name).c_str(), c.data(), c.size())) return;
        }
        ok[w] = set.Commit() ? 1 : 0;
      });
    for (std::thread& t : writers) t.join();
    ASSERT_EQ(std::count(ok.begin(), ok.end(), 1), kWriters);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path().filename().string());
    ASSERT_EQ(entries.size(), std::size(kNames)) << "left beside the set in round " << round;
    int writer = -1;
    for (const char* name : kNames) {
      std::ifstream in(dir / name, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      int w = 0;
      while (w < kWriters && bytes != ContentOf(name, w)) ++w;
      ASSERT_LT(w, kWriters) << name << " is no writer's whole file";
      if (writer < 0) writer = w;
      ASSERT_EQ(w, writer) << "a mix of writers " << writer << " and " << w << " in round " << round;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
