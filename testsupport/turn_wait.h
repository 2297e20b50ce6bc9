#pragma once
// Waiting for the other side of a lock-free ring in a threaded test: a spin
// of up to 100 us, then sleeps of 50 us. No lock: one would order the ring's
// memory for it and hide a missing release or acquire from the checks and
// from ThreadSanitizer. No yield: on a busy machine a yield hands the core to
// whatever else runs there for a whole time slice, while a sleeper runs again
// soon after it wakes. The spin keeps an idle machine's hand-overs quick.
#include <chrono>
#include <thread>

class TurnWait {
 public:
  // The ring gave nothing this time.
  void Miss() {
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_) {
      waiting_ = true;
      since_ = now;
    }
    if (now - since_ >= std::chrono::microseconds(100))
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // The ring gave a block.
  void Hit() { waiting_ = false; }

 private:
  bool waiting_ = false;
  std::chrono::steady_clock::time_point since_;
};
