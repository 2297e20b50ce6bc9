// The driver-assistance frame rings between the analysis thread (producer)
// and a function's worker (consumer): every block arrives whole and in
// order. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/block_ring.h"
#include "pipeline/bsds.h"
#include "testsupport/turn_wait.h"

namespace {

constexpr uint32_t kBlocks = 100000;
constexpr int kWords = 64;

void FillBlock(uint32_t* w, uint32_t seq) {
  uint32_t sum = 0;
  for (int i = 1; i < kWords; ++i) {
    w[i] = seq * 2654435761u + static_cast<uint32_t>(i);
    sum += w[i];
  }
  w[0] = sum ^ seq;
}

bool CheckBlock(const uint32_t* w, uint32_t seq) {
  uint32_t sum = 0;
  for (int i = 1; i < kWords; ++i) {
    if (w[i] != seq * 2654435761u + static_cast<uint32_t>(i)) return false;
    sum += w[i];
  }
  return w[0] == (sum ^ seq);
}

// Hands blocks 0, 1, ... from a producer thread to this one: produce(seq)
// fills and commits block seq, or returns false when the ring is full;
// consume(seq) checks and releases block seq, or returns false when the ring
// is empty. Passes kBlocks blocks, or, on a busy machine, stops after 2 s
// once kMinBlocks have passed (many turns of a three-block ring); a ring
// that passes fewer in 60 s has stalled. Returns the blocks passed. The two
// sides share nothing but the ring and relaxed flags, which order no memory
// for it.
constexpr uint32_t kMinBlocks = 3000;

template <typename Produce, typename Consume>
uint32_t PassBlocks(Produce produce, Consume consume) {
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    TurnWait turn;
    for (uint32_t seq = 0; seq < kBlocks && !stop.load(std::memory_order_relaxed);) {
      if (!produce(seq)) {
        turn.Miss();
        continue;
      }
      turn.Hit();
      ++seq;
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::steady_clock::now() - t0; };
  TurnWait turn;
  uint32_t seq = 0;
  while (seq < kBlocks) {
    if (consume(seq)) {
      turn.Hit();
      ++seq;
      continue;
    }
    if (seq >= kMinBlocks && since() >= std::chrono::seconds(2)) break;
    if (since() >= std::chrono::seconds(60)) break;
    turn.Miss();
  }
  stop.store(true, std::memory_order_relaxed);
  producer.join();
  return seq;
}

}  // namespace

TEST(AdasRingTest, BlockRingPassesEveryChecksummedBlockInOrder) {
  BlockRing ring;
  BlockRing_Init(&ring, 3, kWords * 4, 1);
  uint32_t bad = 0;
  const uint32_t passed = PassBlocks(
      [&](uint32_t seq) {
        uint8_t* b = BlockRing_GetWriteBlock(&ring);
        if (b == nullptr) return false;
        FillBlock(reinterpret_cast<uint32_t*>(b), seq);
        BlockRing_CommitWrite(&ring);
        return true;
      },
      [&](uint32_t seq) {
        const uint8_t* b = BlockRing_GetReadBlock(&ring);
        if (b == nullptr) return false;
        if (!CheckBlock(reinterpret_cast<const uint32_t*>(b), seq)) ++bad;
        BlockRing_AdvanceRead(&ring);
        return true;
      });
  EXPECT_GE(passed, kMinBlocks);
  EXPECT_EQ(bad, 0u);
  BlockRing_Release(&ring);
}

TEST(AdasRingTest, BlindSpotRingIndicesPublishTheSlot) {
  BSDSState s;
  std::vector<uint32_t> slots(3 * kWords);
  uint32_t bad = 0;
  const uint32_t passed = PassBlocks(
      [&](uint32_t seq) {
        if (BSDS_CanWrite(&s) == 0) return false;
        FillBlock(
            &slots[static_cast<size_t>(s.writeIndex.load(std::memory_order_relaxed)) * kWords],
            seq);
        BSDS_AdvanceWrite(&s);
        return true;
      },
      [&](uint32_t seq) {
        if (BSDS_HasFrame(&s) == 0) return false;
        if (!CheckBlock(
                &slots[static_cast<size_t>(s.readIndex.load(std::memory_order_relaxed)) * kWords],
                seq))
          ++bad;
        BSDS_AdvanceRead(&s);
        return true;
      });
  EXPECT_GE(passed, kMinBlocks);
  EXPECT_EQ(bad, 0u);
}
