#include "mordax/comm/status.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
  StatusCode code;
  const char* text;
};

TEST(StatusText, LooksUpTheBaseOfEitherClass) {
  const TextCase cases[] = {
      {0, "Ok"},
      {2923, "Timed out waiting for data"},
      {12923, "Timed out waiting for data"},
      {2, "File not found"},
      {162, "General failure"},
      {9911, "Incomming file already exists"},
      {19911, "Incomming file already exists"},
      {9966, "Not a ZIP file"},
      {10000, "Ok"},
      {20000 + 2922, "No characters to get"},  // class 2 still yields a text
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.code), c.text) << c.code;
}

TEST(StatusText, UnknownBasePrintsTheFullStoredValue) {
  const TextCase cases[] = {
      {9946, "Unknown error code 9946"},
      {19946, "Unknown error code 19946"},
      {65535, "Unknown error code 65535"},
      {8908, "Unknown error code 8908"},
      {1, "Unknown error code 1"},
      {9921, "Unknown error code 9921"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.code), c.text) << c.code;
}

TEST(StatusText, EveryNamedCodeHasItsMessage) {
  // The named codes are the ones the program raises; each must be in the table.
  const StatusCode named[] = {ecOk, ecFileNotFound, ecOutOfMemory, ecNoMoreFiles, ecReadBeyondEof,
                              ecGeneralFailure, ecNoPortSlots, ecUartOverrun, ecBlockShort,
                              ecBufferFull, ecNoChars, ecTimeout, ecStringShort, ecStringLong,
                              ecUserAbort, ecNoModemCommand, ecTraceFile, ecBadPortNumber, ecOutOfRange,
                              ecBadBaud, ecProgramming, ecNoDeviceLayer, ecNoUart, ecNotBuffered,
                              ecNotSupported, ecXmodemInit, ecTooManyErrors, ecZCrcE, ecZNoHandshake,
                              ecModemUnexpected, ecModemNoAnswer, ecModemError, ecUnknownMethod,
                              ecNotZip};
  for (StatusCode c : named) EXPECT_EQ(StatusText(c).rfind("Unknown error code", 0), std::string::npos) << c;
}

TEST(StatusCodes, BaseAndClass) {
  EXPECT_EQ(StatusBase(12923), 2923);
  EXPECT_EQ(StatusClass(12923), 1);
  EXPECT_EQ(StatusBase(2923), 2923);
  EXPECT_EQ(StatusClass(2923), 0);
  EXPECT_EQ(StatusBase(65535), 5535);
  EXPECT_EQ(StatusClass(65535), 6);
}

}  // namespace
