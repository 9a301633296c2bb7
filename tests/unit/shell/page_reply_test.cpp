/*
 * Checks that PageReply delivers its callback exactly once. The first resolve or reject on any
 * copy wins, and later ones are ignored. Dropping the last unanswered copy rejects with a shell
 * error. Threads answering at once still produce a single call.
 */
#include "shell/page_reply.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velamark {
namespace {

struct Answers {
  // Atomic because in the racing test the callback runs on worker threads.
  std::atomic<int> count{0};
  bool ok = false;
  std::string text;
};

PageReply reply_into(Answers& answers) {
  return PageReply([&answers](bool ok, std::string text) {
    answers.ok = ok;
    answers.text = std::move(text);
    ++answers.count;
  });
}

TEST(PageReply, AnswersOnceWhateverTheCopiesDo) {
  Answers answers;
  {
    PageReply reply = reply_into(answers);
    // Copies share one answered state, so the copy's resolve makes reply.answered() true.
    PageReply copy = reply;
    EXPECT_FALSE(reply.answered());
    copy.resolve("{\"b\":1,\"a\":2}");
    reply.reject("\"late\"");
    reply.resolve("null");
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(answers.count, 1);
  EXPECT_TRUE(answers.ok);
  EXPECT_EQ(answers.text, "{\"b\":1,\"a\":2}");
}

TEST(PageReply, LastCopyDroppedUnansweredRejectsWithShellError) {
  Answers answers;
  { PageReply reply = reply_into(answers); }
  EXPECT_EQ(answers.count, 1);
  EXPECT_FALSE(answers.ok);
  ASSERT_FALSE(answers.text.empty());
  EXPECT_EQ(answers.text.front(), '"');  // the shell's own errors are JSON strings
}

TEST(PageReply, RacingThreadsDeliverExactlyOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Answers answers;
    {
      PageReply reply = reply_into(answers);
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i)
        threads.emplace_back([reply, i] { i % 2 ? reply.resolve("1") : reply.reject("2"); });
      for (auto& thread : threads)
        thread.join();
    }
    EXPECT_EQ(answers.count, 1);
  }
}

TEST(PageReply, ShellErrorTextIsAQuotedEscapedString) {
  // The message is wrapped in double quotes and its inner quotes are backslash-escaped, making it
  // a JSON string.
  EXPECT_EQ(PageReply::shell_error_text("bad \"x\""), "\"bad \\\"x\\\"\"");
}

}  // namespace
}  // namespace velamark
