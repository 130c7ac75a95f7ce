/*
 * Checks Constants::read, which builds settings from an environment lookup and a reported
 * processor count. It covers defaults when variables are absent, present values winning even when
 * empty, trimmed numbers, a bad number stopping the load with the variable named, the prefetch
 * switch, and thread counts derived from the processor count.
 */
#include <gtest/gtest.h>

#include <map>
#include "support/testing/fake_env.h"
#include "vorlang/config/constants.h"

namespace vorlang {
namespace {

using support::testing::env_of;

TEST(Constants, DefaultsWithoutVariables) {
  // env_of({}) answers every name as absent, so each field shows its default.
  Constants c = Constants::read(env_of({}), 8);
  EXPECT_EQ(c.PAGE_GRACE_S, 10.0);
  EXPECT_EQ(c.PAGE_BYE_S, 3.0);
  EXPECT_EQ(c.REPAIR_AFTER_S, 30.0);
  EXPECT_EQ(c.PHONE_SURE, 0.00004);
  EXPECT_EQ(c.ROOM_SURE, 0.0008);
  EXPECT_EQ(c.PHONE_HF, 0.0001);
  EXPECT_EQ(c.GEMINI_MODEL, "gemini-3.8-flash");
  EXPECT_EQ(c.CLAUDE_MODEL, "claude-haiku-4-5");
  EXPECT_EQ(c.GEMINI_HOST, "");
  EXPECT_EQ(c.GEMINI_CA, "");
  EXPECT_EQ(c.ASR, "");
  EXPECT_EQ(c.WHISPER_MODEL, "");
  EXPECT_EQ(c.WHISPER_DEVICE, "");
  EXPECT_EQ(c.MT_DEVICE, "");
  EXPECT_EQ(c.WHISPER_GPU, "");
  EXPECT_TRUE(c.PREFETCH);
}

TEST(Constants, PresentEmptyTextCountsAndBadNumbersStopTheLoad) {
  Constants c = Constants::read(env_of({{"RIRAZOZADEZ_MODEL", ""},
                                        {"RIRAZOZADEZ_WHISPER_DEVICE", "CPU"},
                                        {"RIRAZOZADEZ_GRACE_S", " 2.5 "},
                                        {"RIRAZOZADEZ_GEMINI_HOST", "https://127.0.0.1:4443"},
                                        {"RIRAZOZADEZ_GEMINI_CA", "/tmp/ca.pem"}}),
                                8);
  // A present but empty text variable replaces the default rather than falling back to it.
  EXPECT_EQ(c.GEMINI_MODEL, "");
  EXPECT_EQ(c.GEMINI_HOST, "https://127.0.0.1:4443");
  EXPECT_EQ(c.GEMINI_CA, "/tmp/ca.pem");
  EXPECT_EQ(c.WHISPER_DEVICE, "CPU");
  // Spaces around a number are ignored: " 2.5 " reads as 2.5.
  EXPECT_EQ(c.PAGE_GRACE_S, 2.5);
  try {
    // An empty number counts as bad, and the error text must name the variable that held it.
    Constants::read(env_of({{"RIRAZOZADEZ_GRACE_S", ""}, {"RIRAZOZADEZ_BYE_S", "x"}}), 8);
    FAIL();
  } catch (const BadEnvironmentValue& e) {
    EXPECT_NE(std::string(e.what()).find("RIRAZOZADEZ_GRACE_S"), std::string::npos);
  }
}

TEST(Constants, Prefetch) {
  EXPECT_FALSE(Constants::read(env_of({{"RIRAZOZADEZ_PREFETCH", "0"}}), 8).PREFETCH);
  // Only the exact text "0" turns prefetch off. A trailing space, an empty value, "00" and "false"
  // all leave it on.
  for (const char* text : {"0 ", "", "00", "false"}) {
    EXPECT_TRUE(Constants::read(env_of({{"RIRAZOZADEZ_PREFETCH", text}}), 8).PREFETCH) << text;
  }
}

TEST(Constants, ProcessorCounts) {
  struct Case { unsigned reported; int cpus; int threads; bool live; };
  // A reported count of 0 falls back to 4 processors. Threads follow the table: 1 gives 2, 6 and 7
  // give 3, and 8 and 16 give 4. Live words are off only with a single processor.
  for (const Case& c : std::initializer_list<Case>{
           {0, 4, 2, true}, {1, 1, 2, false}, {4, 4, 2, true}, {6, 6, 3, true},
           {7, 7, 3, true}, {8, 8, 4, true}, {16, 16, 4, true},
       }) {
    Constants k = Constants::read(env_of({}), c.reported);
    EXPECT_EQ(k.CPUS, c.cpus);
    EXPECT_EQ(k.CPU_THREADS, c.threads);
    EXPECT_EQ(k.PARAKEET_THREADS, c.threads);
    EXPECT_EQ(k.LIVE_WORDS, c.live);
  }
}

}  // namespace
}  // namespace vorlang
