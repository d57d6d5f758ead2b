// A test machine with a fake clock, working in a fresh temporary directory.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/machine.h"
#include "platform/support/key_script.h"

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mordax_dial_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ResetWindowStack();
    FullScreenWindow();
    TextAttr = 0x07;
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static void WriteFile(const std::string& name, const std::string& data) {
    std::ofstream(name, std::ios::binary) << data;
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
 public:
  std::string Row(int row1) { return m_.screen.RowText(row1 - 1); }

 protected:
  bool ScreenHas(const std::string& text) {
    for (int r = 1; r <= 25; ++r)
      if (Row(r).find(text) != std::string::npos) return true;
    return false;
  }

  plat::Machine m_;
  KeyScript keys_{m_};
  std::filesystem::path dir_, old_;
};
