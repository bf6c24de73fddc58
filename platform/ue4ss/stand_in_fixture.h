// The fixture the stand-in's own tests share: each test starts from an empty
// engine and leaves the default engine version behind, whatever it changed.
#pragma once

#include <gtest/gtest.h>

#include "platform/ue4ss/stand_in.h"

namespace RC::Unreal {

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { StandIn::Reset(); }
  void TearDown() override {
    Version::Major = 5;
    Version::Minor = 4;
    StandIn::Reset();
  }
};

}  // namespace RC::Unreal
