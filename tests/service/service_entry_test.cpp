/*
 * Checks, without starting a service, how command-line arguments map to a command_word and how a
 * numeric error code becomes message text.
 */
#include "service/error_text.h"
#include "service/service_entry.h"

#include <gtest/gtest.h>

// Only one mark goes: "--install" still holds "-install" after the drop and matches nothing. The
// rest must be a whole word, so "instal" and "installx" both give none.
TEST(CommandWords, OneLeadingMarkIsDroppedAndCaseIgnored) {
  struct row {
    const char* arg;
    command_word want;
  } rows[] = {
      {"install", command_word::install},       {"INSTALL", command_word::install},
      {"/install", command_word::install},      {"-Install", command_word::install},
      {"+install", command_word::install},      {"\\install", command_word::install},
      {"remove", command_word::remove},         {"Uninstall", command_word::remove},
      {"register", command_word::com_register}, {"/UNREGISTER", command_word::com_unregister},
      {"+DEBUG", command_word::console},        {"desktop", command_word::console},
      {"--install", command_word::none},        {"//debug", command_word::none},
      {"installx", command_word::none},         {"instal", command_word::none},
      {"", command_word::none},                 {"-", command_word::none},
      {"*debug", command_word::none},           {" debug", command_word::none},
  };
  // The quotes make an empty argument or a leading space visible in a failure.
  for (const row& r : rows) EXPECT_EQ(match_command_word(r.arg), r.want) << '"' << r.arg << '"';
}

TEST(CommandWords, FirstMatchWinsAndUnknownWordsAreSkipped) {
  auto first = [](std::vector<std::string> args) {
    // These pointers reach into the strings of args, which must outlive the call. No null pointer
    // closes the list, so the count alone marks its end.
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    return find_command_word(static_cast<int>(v.size()), v.data());
  };
  EXPECT_EQ(first({"/opt/kx/kxservice", "nonsense", "install", "remove"}), command_word::install);
  EXPECT_EQ(first({"/opt/kx/kxservice", "-remove", "/debug"}), command_word::remove);
  EXPECT_EQ(first({"/opt/kx/kxservice"}), command_word::none);
}

TEST(ErrorText, MessageWithHexCodeOrEmpty) {
  EXPECT_EQ(win32_error_text(5), "Access is denied. (0x5)");
  // Only the tail is compared: 1060 is 0x424 in hex.
  EXPECT_TRUE(win32_error_text(1060).ends_with(". (0x424)")) << win32_error_text(1060);
  EXPECT_EQ(win32_error_text(0xFFFF1234u), "");
}
