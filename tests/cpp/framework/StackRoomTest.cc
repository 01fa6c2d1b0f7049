// StackRoom: what is left of a thread's stack, measured where the caller
// stands, and a level of another library's recursion measured on a stack of
// its own.
#include "framework/interfaces/StackRoom.hh"

#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace {

using KORA::StackRoom::kMargin;

/// Runs `body` on a new thread with a stack of `size` bytes.
void OnThread(std::size_t size, std::function<void()> body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, size), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes,
                           [](void* run) -> void* {
                             (*static_cast<std::function<void()>*>(run))();
                             return nullptr;
                           },
                           &body),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

/// StackRoom::Left() from below a frame of `kFrame` bytes.
constexpr std::size_t kFrame = std::size_t(16) << 10;
__attribute__((noinline)) std::size_t LeftBelowAFrame() {
  volatile char frame[kFrame];
  std::memset(const_cast<char*>(frame), 1, sizeof frame);
  const std::size_t left = KORA::StackRoom::Left();
  return left + frame[kFrame / 2] - 1;
}

TEST(StackRoom, IsWhatIsLeftOfTheCallersThreadBelowItsFrame) {
  // Less than the margin left: no room for a level more. (First: a thread may
  // be given the larger stack of a thread that ended.)
  OnThread(kMargin, [] {
    EXPECT_FALSE(KORA::StackRoom::Enough());
    EXPECT_EQ(KORA::StackRoom::Levels(1), 0u);
  });
  for (const std::size_t size : {std::size_t(256) << 10, std::size_t(1) << 20}) {
    SCOPED_TRACE(size);
    OnThread(size, [size] {
      const std::size_t left = KORA::StackRoom::Left();
      EXPECT_LE(left, size);
      EXPECT_GT(left, size - (std::size_t(32) << 10));
      const std::size_t below = LeftBelowAFrame();
      EXPECT_GE(left - below, kFrame);
      EXPECT_LT(left - below, kFrame + (std::size_t(8) << 10));
      EXPECT_TRUE(KORA::StackRoom::Enough());
      const std::size_t levels = KORA::StackRoom::Levels(1024);
      EXPECT_LE(levels, (left - kMargin) / 1024);
      EXPECT_GT(levels, (left - kMargin) / 1024 - 4);
    });
  }
}

constexpr std::size_t kLevelFrame = 2048;

/// `levels` levels of a recursion of frames of kLevelFrame bytes and more.
__attribute__((noinline)) void Recurse(std::size_t levels, void* context) {
  volatile char frame[kLevelFrame];
  std::memset(const_cast<char*>(frame), static_cast<int>(levels), sizeof frame);
  if (levels > 1) Recurse(levels - 1, context);
  frame[0] = frame[kLevelFrame - 1];  // the frame lives until the deeper levels return
}

TEST(StackRoom, MeasuresALevelOfARecursionThatCannotCheck) {
  const std::size_t bytes = KORA::StackRoom::BytesPerLevel(Recurse, nullptr);
  EXPECT_GE(bytes, kLevelFrame);
  EXPECT_LT(bytes, kLevelFrame + 1024);
}

}  // namespace
