// One offscreen application for a whole test program, made before the first test and gone before
// the program's exit handlers run (the toolkit's input devices must not outlive it).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace ambrel::meetings::test {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "meeting_windows";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registered once per test program by including this header in one of its files.
inline ::testing::Environment* const QT_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace ambrel::meetings::test
