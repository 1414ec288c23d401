/*
 * Fixes the text of each file condition and install phase, and the order of the conditions that
 * decisions about consent compare.
 */
#include "install/status.hpp"

#include <gtest/gtest.h>

namespace kovrix::install {
namespace {

// Texts are compared literally, so a changed spelling fails here.
TEST(StatusTest, ValuesAreSnakeCaseTexts) {
  EXPECT_EQ(to_text(FileCondition::missing), "missing");
  EXPECT_EQ(to_text(FileCondition::unchanged), "unchanged");
  EXPECT_EQ(to_text(FileCondition::outdated), "outdated");
  EXPECT_EQ(to_text(FileCondition::modified), "modified");
  EXPECT_EQ(to_text(FileCondition::unsafe), "unsafe");
  EXPECT_EQ(to_text(InstallPhase::not_prepared), "not_prepared");
  EXPECT_EQ(to_text(InstallPhase::ready_for_codex), "ready_for_codex");
  EXPECT_EQ(to_text(InstallPhase::installed_bundle), "installed_bundle");
  EXPECT_EQ(to_text(InstallPhase::modified_files), "modified_files");
  EXPECT_EQ(to_text(InstallPhase::incomplete_state), "incomplete_state");
  // Consent is decided by position: "modified" and everything after it.
  EXPECT_LT(FileCondition::outdated, FileCondition::modified);
  // With both comparisons, the order outdated, modified, unsafe is fixed, and "at least modified"
  // covers the last two.
  EXPECT_LT(FileCondition::modified, FileCondition::unsafe);
}

}  // namespace
}  // namespace kovrix::install
