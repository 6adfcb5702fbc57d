/*
 * Exercises the blocking queue from both ends: one thread puts while another takes, and the
 * values, order and sizes that come out are checked. A queue with room for entries makes a putter
 * wait only when it is full, while one of capacity 0 makes each put wait until its entry is taken.
 * The queues of a test share one QueueGroup, through which closing ends their waits and takeEither
 * can watch two of them. Where a test needs a hand-over to be under way, it polls size() instead
 * of sleeping for a guessed time.
 */
#include "platform/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace quillmere::sys {
namespace {

using namespace std::chrono_literals;

// Conditions for the put that can give up. With kAlways a put that would have to wait returns
// Interrupted, so a full queue can be tested on one thread; with kNever only room or closing ends
// the wait.
const auto kNever = [] { return false; };
const auto kAlways = [] { return true; };

// Waits, with a deadline, until cond() holds.
template <typename Cond>
bool eventually(Cond cond) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(QueueTest, FullQueueMakesThePutterWaitUntilAnEntryIsTaken) {
  QueueGroup group;
  Queue<int> queue(group, 50);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.put(i));

  // Full: the put waits rather than adding a 51st entry; the caller's
  // condition lets it give up with the item still its own.
  int item = 50;
  EXPECT_EQ(queue.put(item, kAlways), PutResult::Interrupted);
  EXPECT_EQ(item, 50);
  EXPECT_EQ(queue.size(), 50u);

  std::atomic<bool> returned = false;
  std::thread putter([&] {
    EXPECT_TRUE(queue.put(50));
    returned = true;
  });
  // Holds whether or not the putter has reached its wait yet: 50 entries, less the 0 taken here,
  // plus the new 50, make 50 again after the join.
  EXPECT_EQ(queue.take(), 0);
  putter.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(queue.size(), 50u);
  for (int i = 1; i <= 50; ++i) EXPECT_EQ(queue.take(), i);  // order kept
}

// Dropping entries keeps the others' order, and the room it makes lets a
// putter that waits at a full queue go on.
TEST(QueueTest, RemoveIfKeepsTheOrderOfTheRestAndMakesRoom) {
  QueueGroup group;
  Queue<int> queue(group, 5);
  for (int i : {1, 2, 3, 2, 4}) ASSERT_TRUE(queue.put(i));
  // The five entries fill the queue, so 5 cannot enter until removeIf drops both 2s; it then lands
  // behind 1, 3, 4.
  auto putter = std::async(std::launch::async, [&] { return queue.put(5); });
  EXPECT_TRUE(queue.anyOf([](int i) { return i == 2; }));
  queue.removeIf([](int i) { return i == 2; });
  EXPECT_FALSE(queue.anyOf([](int i) { return i == 2; }));
  ASSERT_EQ(putter.wait_for(5s), std::future_status::ready) << "the putter still waits";
  EXPECT_TRUE(putter.get());
  for (int i : {1, 3, 4, 5}) EXPECT_EQ(queue.take(), i);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(QueueTest, HandOverReturnsOnlyOnceTaken) {
  QueueGroup group;
  Queue<std::string> queue(group, 0);
  std::atomic<bool> returned = false;
  std::thread putter([&] {
    EXPECT_TRUE(queue.put("lost"));
    returned = true;
  });
  // An entry being handed over counts in size() although the capacity is 0, which shows that the
  // putter has got as far as offering it.
  ASSERT_TRUE(eventually([&] { return queue.size() == 1; }));
  // Nothing takes it, so nothing can have let the put return.
  EXPECT_FALSE(returned);
  EXPECT_EQ(queue.take(), "lost");
  putter.join();
  EXPECT_TRUE(returned);
}

TEST(QueueTest, InterruptedHandOverTakesItsItemBack) {
  QueueGroup group;
  Queue<std::string> queue(group, 0);
  std::string item = "error";
  EXPECT_EQ(queue.put(item, kAlways), PutResult::Interrupted);
  EXPECT_EQ(item, "error");
  EXPECT_EQ(queue.size(), 0u);  // not left behind to be taken a second time
  EXPECT_EQ(queue.tryTake(), std::nullopt);
}

TEST(QueueTest, ClosingReleasesEveryWaiter) {
  QueueGroup group;
  Queue<int> full(group, 1);
  Queue<int> handOver(group, 0);
  Queue<int> empty(group, 1);
  ASSERT_TRUE(full.put(1));
  auto blockedPut = std::async(std::launch::async, [&] {
    int item = 2;
    return full.put(item, kNever);
  });
  auto blockedHandOver = std::async(std::launch::async, [&] { return handOver.put(3); });
  auto blockedTake = std::async(std::launch::async, [&] { return empty.take(); });
  // Only the hand-over shows in size(). The other two may start waiting before or after the close,
  // and must end the same way in both cases.
  ASSERT_TRUE(eventually([&] { return handOver.size() == 1; }));
  group.close();
  EXPECT_EQ(blockedPut.get(), PutResult::Closed);
  EXPECT_FALSE(blockedHandOver.get());
  EXPECT_EQ(blockedTake.get(), std::nullopt);
  EXPECT_FALSE(full.put(4));
}

TEST(QueueTest, TakeEitherTakesFromWhicheverHasAnEntry) {
  QueueGroup group;
  Queue<int> numbers(group, 50);
  Queue<std::string> words(group, 0);

  ASSERT_TRUE(numbers.put(7));
  auto taken = takeEither(numbers, words);
  // The index tells the source: 1 for the first queue, 2 for the second, 0 when the deadline
  // passed with nothing taken.
  ASSERT_EQ(taken.index(), 1u);
  EXPECT_EQ(std::get<1>(taken), 7);

  auto handOver = std::async(std::launch::async, [&] { return words.put("w"); });
  taken = takeEither(numbers, words);
  ASSERT_EQ(taken.index(), 2u);
  EXPECT_EQ(std::get<2>(taken), "w");
  EXPECT_TRUE(handOver.get());

  // Nothing in either: the deadline passes.
  EXPECT_EQ(takeEither(numbers, words, std::chrono::steady_clock::now() + 10ms).index(), 0u);
}

TEST(QueueTest, TakeEitherLetsNeitherQueueStarveTheOther) {
  QueueGroup group;
  Queue<int> numbers(group, 50);
  Queue<int> errors(group, 0);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(numbers.put(i));
  auto handOver = std::async(std::launch::async, [&] { return errors.put(-1); });
  // Both queues must hold an entry before the first take, or numbers could rightly win both
  // rounds.
  ASSERT_TRUE(eventually([&] { return errors.size() == 1; }));
  bool errorTaken = false;
  // One number may come first, but the second take must then yield the error, although nine
  // numbers are still queued.
  for (int i = 0; i < 2 && !errorTaken; ++i) errorTaken = takeEither(numbers, errors).index() == 2;
  EXPECT_TRUE(errorTaken);
  EXPECT_TRUE(handOver.get());
}

}  // namespace
}  // namespace quillmere::sys
