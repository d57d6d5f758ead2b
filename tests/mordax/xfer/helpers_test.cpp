// The header helpers, the check routines and the received-name rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mordax/xfer/protocol.h"
#include "mordax/xfer/received_name.h"

namespace {

// Byte by byte, or the data in one block call (split at split), then the two zeros.
uint16_t XmodemCrc(std::string_view data, bool block = false, size_t split = 0) {
  uint16_t crc = 0;
  auto bytes = reinterpret_cast<const uint8_t*>(data.data());
  if (block) {
    split = std::min(split, data.size());
    crc = UpdateCrc16Block(bytes + split, data.size() - split, UpdateCrc16Block(bytes, split, crc));
  } else {
    for (unsigned char c : data) crc = UpdateCrc16(c, crc);
  }
  crc = UpdateCrc16(0, UpdateCrc16(0, crc));
  return crc;
}

TEST(CheckRoutines, Crc16IsTheXmodemCrcAfterTwoZeroBytes) {
  struct Case {
    std::string data;
    uint16_t crc;
  } cases[] = {{"123456789", 0x31C3},  // the published check value of CRC-16/XMODEM
               {"", 0x0000},
               {"A", 0x58E5}};
  for (const auto& c : cases) {
    EXPECT_EQ(XmodemCrc(c.data), c.crc) << c.data;
    EXPECT_EQ(XmodemCrc(c.data, true), c.crc) << c.data << " in one block";
    EXPECT_EQ(XmodemCrc(c.data, true, 4), c.crc) << c.data << " in two blocks";
  }
}

TEST(CheckRoutines, Crc16BlockFormEqualsTheByteFormOverLongBlocks) {
  std::string data(1029, '\0');
  uint32_t x = 12345;
  for (auto& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  for (size_t size : {8u, 15u, 128u, 1029u})
    for (size_t split : {0u, 1u, 7u, 8u, 13u, 1000u}) {
      std::string_view part(data.data(), size);
      EXPECT_EQ(XmodemCrc(part, true, split), XmodemCrc(part)) << size << " bytes split at " << split;
    }
}

TEST(CheckRoutines, Crc32IsTheZmodemCrc) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : std::string("123456789")) crc = UpdateCrc32(c, crc);
  EXPECT_EQ(~crc, 0xCBF43926u);
}

TEST(HeaderHelpers, TrimNumber) {
  EXPECT_EQ(TrimNumber("  00012 \t"), "12");
  EXPECT_EQ(TrimNumber("000"), "");
  EXPECT_EQ(TrimNumber("102"), "102");
}

TEST(HeaderHelpers, OctalStringIsTwelveDigits) {
  EXPECT_EQ(OctalString(0), "000000000000");
  EXPECT_EQ(OctalString(8), "000000000010");
  EXPECT_EQ(OctalString(0xFFFFFFFFu), "037777777777");
}

TEST(HeaderHelpers, OctalValue) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"", 0},
      {"17", 15},
      {" 000017 ", 15},
      {"15176312640", 01517631264 * 8u},   // eleven digits: a time after 2004
      {"037777777777", 0xFFFFFFFFu},      // the largest 32-bit value, with a leading zero
      {"40000000000", 0},                 // more than 32 bits
      {"123456789012", 0},                // twelve significant digits
      {"128", 0},                         // not octal
      {"12a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(OctalValue(c.text), c.value) << c.text;
}

uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

TEST(HeaderHelpers, PackedAndUnixTimes) {
  EXPECT_EQ(PackedToUnix(Packed(1980, 1, 1, 0, 0, 0)), 315532800u);
  EXPECT_EQ(PackedToUnix(Packed(2000, 2, 29, 12, 34, 56)), 951827696u);
  EXPECT_EQ(UnixToPacked(951827696u), Packed(2000, 2, 29, 12, 34, 56));
  // Exact inverses from 1980 until 32-bit Unix time runs out in 2106, leap days and year ends included.
  for (int year = 1980; year <= 2105; year += 5) {
    for (auto [m, d] : {std::pair{1, 1}, {2, 28}, {3, 1}, {12, 31}}) {
      uint32_t p = Packed(year, m, d, 23, 59, 58);
      EXPECT_EQ(UnixToPacked(PackedToUnix(p)), p) << year << "-" << m << "-" << d;
    }
  }
}

TEST(ReceivedName, AlwaysAPlainNameInsideTheReceiveDirectory) {
  struct Case {
    std::string sender;
    std::string plain;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"../../etc/passwd", "passwd"},
      {"/etc/passwd", "passwd"},
      {"C:\\DOS\\COMMAND.COM", "COMMAND.COM"},
      {"C:AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"dir/sub\\mixed.zip", "mixed.zip"},
      {"..", "NONAME"},
      {".", "NONAME"},
      {"a/b/", "NONAME"},
      {"", "NONAME"},
      {std::string("bad\x01\x1b[2Jname\x7f.txt"), "bad[2Jname.txt"},
      {"  spaced.txt ", "spaced.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainReceivedName(c.sender), c.plain) << c.sender;
}

TEST(ReceivedName, LongNamesAreCutKeepingTheExtension) {
  std::string longName(120, 'x');
  longName += ".dat";
  std::string plain = PlainReceivedName(longName);
  EXPECT_EQ(plain.size(), 79u);
  EXPECT_EQ(plain.substr(75), ".dat");
}

TEST(Names, ProtocolAndCheckNames) {
  EXPECT_EQ(ProtocolName(kProtXmodemCrc), "XmodemCRC");
  EXPECT_EQ(ProtocolName(kProtYmodemG), "YmodemG");
  EXPECT_EQ(ProtocolName(kProtUser3), "UserProt3");
  EXPECT_EQ(ProtocolName(12), "");
  EXPECT_EQ(CheckKindName(kCheckCrc16), "Crc16    ");
  EXPECT_EQ(CheckKindName(kCheckCrcKermit), "Crckermit");
  EXPECT_EQ(CheckKindName(0), "");
  EXPECT_EQ(CheckKindName(9), "");
}

}  // namespace
