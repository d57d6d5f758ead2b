// The questions a line asks while it opens, on the message line: a secret is
// shown as stars and never kept; a yes/no question defaults to no.
#include "mordax/app/line_questions.h"

#include <gtest/gtest.h>

#include "platform/serial/line_terminal.h"
#include "support/terminal_fixture.h"

namespace {

using namespace plat::key;
using LineQuestionsTest = TerminalFixture;

TEST_F(LineQuestionsTest, SecretIsShownAsStars) {
  InstallLineQuestions();
  std::string row;
  for (char c : std::string("pa55")) m_.keyboard.Push(static_cast<uint8_t>(c));
  m_.keyboard.Push(Backspace);
  m_.keyboard.Push('x');
  OnFirstWait([&] { row = Row(1); }, Enter);
  std::string secret;
  ASSERT_TRUE(CurrentLinePrompts().secret("Password for me@host: ", secret));
  EXPECT_EQ(secret, "pa5x");
  EXPECT_EQ(row.substr(0, 26), "Password for me@host: ****");
  EXPECT_EQ(Row(1).find("pa5"), std::string::npos) << "nothing of it stays on the screen";
  // Esc gives nothing.
  m_.keyboard.Push('q');
  m_.keyboard.Push(Esc);
  EXPECT_FALSE(CurrentLinePrompts().secret("Passphrase: ", secret));
  EXPECT_EQ(secret, "");
  SetLinePrompts({});
}

TEST_F(LineQuestionsTest, HostKeyQuestionDefaultsToNo) {
  InstallLineQuestions();
  std::string row;
  OnFirstWait([&] { row = Row(1); }, Enter);
  EXPECT_FALSE(CurrentLinePrompts().yes_no("Unknown host key SHA256:abc. Trust it? "));
  EXPECT_NE(row.find("Unknown host key SHA256:abc. Trust it? "), std::string::npos) << row;
  m_.keyboard.Push('y');
  EXPECT_TRUE(CurrentLinePrompts().yes_no("Unknown host key SHA256:abc. Trust it? "));
  SetLinePrompts({});
}

}  // namespace
