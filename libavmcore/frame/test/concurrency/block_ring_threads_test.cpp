/*
 * Two threaded tests. The first runs 100000 checksummed 64-byte blocks through an 8-block ring,
 * from a producer thread to the main thread as consumer, and checks each block's content, order
 * and tag. The producer fills, tags and commits each block; the consumer checks it, reads its tag
 * and then advances. Both sides call TurnWait's Miss and retry when they get no block. The second
 * test checks that a recursive mutex locked twice keeps another thread waiting until both locks
 * are released.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "frame/block_ring.h"
#include "frame/recursive_mutex.h"
#include "testsupport/turn_wait.h"

namespace {

constexpr uint32_t kBlocks = 100000;
constexpr int32_t kBlockSize = 64;

// Block layout: sequence number, then filler derived from it, then a
// checksum over both; a torn or stale block fails one of the checks.
void FillBlock(uint8_t* b, uint32_t seq) {
  memcpy(b, &seq, 4);
  uint32_t sum = seq;
  for (int i = 4; i < kBlockSize - 4; ++i) {
    b[i] = static_cast<uint8_t>(seq * 31u + static_cast<uint32_t>(i));
    // The sum starts at seq and folds in each filler byte, so a block with seq 0 gives b[4] = 4
    // and a running sum of 4 after that first step.
    sum = sum * 33u + b[i];
  }
  memcpy(b + kBlockSize - 4, &sum, 4);
}

bool CheckBlock(const uint8_t* b, uint32_t* seqOut) {
  uint32_t seq, stored;
  memcpy(&seq, b, 4);
  memcpy(&stored, b + kBlockSize - 4, 4);
  uint32_t sum = seq;
  for (int i = 4; i < kBlockSize - 4; ++i) sum = sum * 33u + b[i];
  *seqOut = seq;
  // Only the checksum is judged here; the caller compares seq with the order it expects.
  return sum == stored;
}

TEST(BlockRingThreads, ProducerAndConsumerPassEveryBlockIntact) {
  BlockRing ring;
  BlockRing_Init(&ring, 8, kBlockSize, 1);

  std::thread producer([&] {
    TurnWait turn;
    for (uint32_t seq = 0; seq < kBlocks;) {
      uint8_t* b = BlockRing_GetWriteBlock(&ring);
      if (!b) {
        turn.Miss();
        continue;
      }
      turn.Hit();
      FillBlock(b, seq);
      BlockRing_SetWriteTag(&ring, seq);
      BlockRing_CommitWrite(&ring);
      ++seq;
    }
  });

  uint32_t expected = 0, bad = 0, tagMismatch = 0;
  TurnWait turn;
  while (expected < kBlocks) {
    uint8_t* b = BlockRing_GetReadBlock(&ring);
    if (!b) {
      turn.Miss();
      continue;
    }
    turn.Hit();
    uint32_t seq;
    // Faults are counted rather than asserted, so the loop still drains all kBlocks and the
    // producer can finish.
    if (!CheckBlock(b, &seq) || seq != expected) ++bad;
    if (BlockRing_GetReadTag(&ring) != expected) ++tagMismatch;
    BlockRing_AdvanceRead(&ring);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(tagMismatch, 0u);
  EXPECT_EQ(BlockRing_Count(&ring), 0u);
  BlockRing_Release(&ring);
}

TEST(RecursiveMutexThreads, OtherThreadWaitsUntilEveryLockIsReleased) {
  pthread_mutex_t m;
  MutexInitRecursive(&m);
  int shared = 0;
  MutexLock(&m);
  MutexLock(&m);
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    MutexLock(&m);
    acquired = true;
    shared += 1;
    MutexUnlock(&m);
  });
  // This write happens under the lock, so the other thread's +1 can only follow it, which gives
  // 11.
  shared = 10;
  MutexUnlock(&m);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One unlock of two leaves the mutex held, so within 20 ms the other thread has not acquired it.
  EXPECT_FALSE(acquired.load());  // still held once
  MutexUnlock(&m);
  other.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(shared, 11);
  MutexDestroy(&m);
}

}  // namespace
