// SPDX-License-Identifier: MIT
#include "platform/Fiber.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The compiler takes a thread's id for a constant of the function that asks for it, and may
// reuse one read before a suspension after it: asked from a function it cannot see into,
// the id is read anew.
__attribute__((noipa)) std::thread::id CurrentThread() { return std::this_thread::get_id(); }

TEST(Fiber, GoesOnWhereItSuspendedWhicheverThreadResumesIt) {
  std::vector<std::string> steps;
  std::vector<std::thread::id> ranOn;
  platform::Fiber* self = nullptr;
  platform::Fiber fiber([&] {
    // A local of the fiber's own stack keeps its value across the suspensions.
    int count = 0;
    for (int i = 0; i < 3; ++i) {
      ++count;
      ranOn.push_back(CurrentThread());
      steps.push_back("step " + std::to_string(count));
      self->Suspend();
    }
    steps.push_back("end after " + std::to_string(count));
  });
  self = &fiber;

  fiber.Resume();
  EXPECT_EQ(steps, (std::vector<std::string>{"step 1"}));
  EXPECT_FALSE(fiber.Finished());
  std::thread::id other;
  std::thread([&] {
    other = std::this_thread::get_id();
    fiber.Resume();
  }).join();
  EXPECT_EQ(steps.size(), 2u);
  fiber.Resume();
  EXPECT_FALSE(fiber.Finished());
  fiber.Resume();
  EXPECT_TRUE(fiber.Finished());
  EXPECT_EQ(steps, (std::vector<std::string>{"step 1", "step 2", "step 3", "end after 3"}));
  ASSERT_EQ(ranOn.size(), 3u);
  EXPECT_EQ(ranOn[0], std::this_thread::get_id());
  EXPECT_EQ(ranOn[1], other);
  EXPECT_EQ(ranOn[2], std::this_thread::get_id());
}

TEST(Fiber, AnExceptionThrownAfterASuspensionIsCaughtInsideTheFiber) {
  platform::Fiber* self = nullptr;
  std::string caught;
  platform::Fiber fiber([&] {
    try {
      self->Suspend();
      throw std::runtime_error("stopped");
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  self = &fiber;
  fiber.Resume();
  EXPECT_TRUE(caught.empty());
  std::thread([&] { fiber.Resume(); }).join();
  EXPECT_EQ(caught, "stopped");
  EXPECT_TRUE(fiber.Finished());
}

// A fiber that goes before its body has returned is unwound: what lives on its stack is
// destroyed, not left behind.
TEST(Fiber, OneDestroyedWhileSuspendedDestroysWhatItsStackHolds) {
  struct Guard {
    bool* destroyed;
    ~Guard() { *destroyed = true; }
  };
  bool destroyed = false;
  bool resumedPastTheSuspension = false;
  {
    platform::Fiber* self = nullptr;
    platform::Fiber fiber([&] {
      Guard guard{&destroyed};
      self->Suspend();
      resumedPastTheSuspension = true;
    });
    self = &fiber;
    fiber.Resume();
    EXPECT_FALSE(fiber.Finished());
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(resumedPastTheSuspension);
}

}  // namespace
