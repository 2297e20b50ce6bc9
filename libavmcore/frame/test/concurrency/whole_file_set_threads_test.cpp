// Threads of one process saving sets of files into one folder at once: each
// set is placed under the folder's lock, so after every round the folder
// holds one thread's whole set, never a mix, and nothing beside it. A save
// whose file is replaced while it opens never writes into a live file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

std::string TextOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ContentOf(const char* name, int writer) { return std::string(name) + std::string(2000, 'a' + writer); }

TEST(WholeFileSetThreads, SetsSavedIntoOneFolderAtOnceNeverMix) {
  const fs::path dir = fs::temp_directory_path() / ("whole_file_threads_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));  // whatever the umask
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

// A save whose file other saves replace while it opens (a thread renaming a
// new file over the name again and again) never writes into a live file:
// every file the renamer placed (each also named in a folder beside) keeps
// its bytes, every save succeeds, and the name ends with one whole file.
TEST(WholeFileThreads, AFileReplacedWhileASaveOpensIsNeverWrittenInto) {
  const fs::path dir = fs::temp_directory_path() / ("whole_file_replaced_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));  // whatever the umask
  const fs::path file = dir / "lut_config.krv", incoming = dir / "incoming";
  const fs::path placed = dir.string() + "_placed";
  fs::remove_all(placed);
  fs::create_directories(placed);
  fs::permissions(placed, fs::perms(0755));
  auto placedBytes = [](int i) { return "placed " + std::to_string(100000 + i) + std::string(3000, 'p'); };
  const std::string saved(4000, 's');
  ASSERT_TRUE(WholeFile_Write(file.c_str(), saved.data(), saved.size()));
  constexpr int kRenames = 1500;
  std::atomic<bool> done{false};
  std::atomic<int> saves{0}, failed{0};
  std::thread renamer([&] {
    for (int i = 0; i < kRenames; ++i) {
      const fs::path p = placed / std::to_string(i);
      std::ofstream(p, std::ios::binary) << placedBytes(i);
      if (link(p.c_str(), incoming.c_str()) != 0 || rename(incoming.c_str(), file.c_str()) != 0) break;
    }
    done = true;
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([&] {
      while (!done) {
        ++saves;
        if (!WholeFile_Write(file.c_str(), saved.data(), saved.size())) ++failed;
      }
    });
  renamer.join();
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0) << "of " << saves.load() << " saves";
  int written = 0;
  for (int i = 0; i < kRenames; ++i)
    if (TextOf(placed / std::to_string(i)) != placedBytes(i)) ++written;
  EXPECT_EQ(written, 0) << "live files written into, of " << kRenames << " placed, " << saves.load() << " saves";
  const std::string last = TextOf(file);
  EXPECT_TRUE(last == saved || last.compare(0, 7, "placed ") == 0);
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"lut_config.krv"});
  fs::remove_all(placed);
  fs::remove_all(dir);
}

}  // namespace
