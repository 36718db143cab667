// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A test fixture with a scratch directory of its own: made before each test,
// removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

template <typename Base = ::testing::Test>
class with_scratch_dir : public Base {
 protected:
  void SetUp() override {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { remove_tree(dir); }
  std::string dir;
};
