// The real archives made by PKZIP-generation tools: every member must come out
// with its stored CRC-32 and size; shrunk and imploded ones must also equal what
// Info-ZIP unzip makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "mordax/util/zip_reader.h"
#include "support/zip_test_support.h"

namespace {

const std::string kFixtures = std::string(TV_FIXTURES_DIR) + "/zip/";

struct Outcome {
  uint16_t status;
  uint16_t method;
  uint32_t crc;
  uint64_t size;
};

// Extracts the whole archive into dir; the outcome of every member by name.
std::map<std::string, Outcome> ExtractInto(const std::string& archive, const ScratchDir& dir) {
  std::map<std::string, Outcome> got;
  auto reader = ZipReader::Open(archive);
  EXPECT_NE(reader, nullptr) << archive << " status " << ZipConstructStatus;
  if (!reader) return got;
  ZipReader* r = reader.get();
  r->SetOutputDirectory(dir.path() + "/");
  r->SetReportResult([&got, r](const ZipEntry& e, const std::string&) {
    got[e.name] = {r->GetStatus(), e.Method(), e.Crc32(), e.UncompressedSize()};
    return true;
  });
  reader->ExtractAll({});
  EXPECT_EQ(reader->GetStatus(), 0);
  return got;
}

class Fixture : public ::testing::TestWithParam<const char*> {};

TEST_P(Fixture, EveryMemberHasItsCrcAndSize) {
  ScratchDir dir;
  const std::string archive = kFixtures + GetParam();
  auto got = ExtractInto(archive, dir);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.size(), UnzipNames(archive).size());
  for (const auto& [name, o] : got) {
    SCOPED_TRACE(name);
    EXPECT_EQ(o.status, 0);
    Bytes data = ReadFileBytes(dir / name);
    EXPECT_EQ(data.size(), o.size);
    EXPECT_EQ(Crc32Of(data), o.crc);
    if (name.rfind("TESTDAT", 0) == 0) {
      EXPECT_EQ(data, ReadFileBytes(kFixtures + name));
    }
    if (o.method == 1 || o.method == 6) {
      EXPECT_EQ(data, UnzipOpinion(archive, name));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, Fixture,
                         ::testing::Values("example-s.zip", "example-r.zip", "example-i.zip",
                                           "HWSHRINK.ZIP", "HWREDUCE.ZIP", "HWIMPODE.ZIP",
                                           "PKZ80B2.ZIP", "PKZ90B1.ZIP"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
