// MORDAX's unpack command: the reader with hooks that write the console log.
#include <cstdio>

#include "mordax/comm/status.h"
#include "mordax/ui/text_window.h"
#include "mordax/util/zip_reader.h"

namespace {

const char* MethodLabel(uint16_t method) {
  switch (method) {
    case 0: return " Extracting";
    case 1: return "UnShrinking";
    case 2: case 3: case 4: case 5: return "  Expanding";
    case 6: return "  Exploding";
    case 8: return "  Inflating";
    default: return nullptr;
  }
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

uint16_t UnzipArchive(const std::string& archive_name,
                      const std::function<void(std::string_view)>& write) {
  auto reader = ZipReader::Open(archive_name);
  if (!reader) return ZipConstructStatus;
  return UnzipWithLog(*reader, write);
}

uint16_t UnzipWithLog(ZipReader& r, const std::function<void(std::string_view)>& write_to) {
  auto write = write_to ? write_to : [](std::string_view s) { WriteText(s); };
  const std::string kNewLine = "\r\n";
  std::vector<std::string> masks;

  r.SetShowComment([&](std::string_view comment, uint16_t) {
    write("Searching " + r.archive_name());
    if (!comment.empty()) write(" - " + std::string(comment));
    write(kNewLine);
  });
  r.SetShowFileStart([&](const ZipEntry& e, const std::string& out) {
    if (const char* label = MethodLabel(e.Method())) write(std::string(label) + ": " + ScreenText(out) + "  ");
  });
  r.SetShowProgress([&](uint64_t, uint64_t) {
    write(".");
    return true;
  });
  // Every member's line is ended, whatever its outcome, so the next one
  // starts on a line of its own.
  r.SetReportResult([&](const ZipEntry& e, const std::string&) {
    StatusCode st = r.GetStatus();
    switch (StatusBase(st)) {
      case ecOk: break;
      case ecUnknownMethod: write("Unknown compression method used"); break;
      case ecEncrypted: write("Cannot extract encrypted file"); break;
      case ecBadCrc:
        write("CRC error: Is " + Hex8(r.computed_crc()) + ", should be " + Hex8(e.Crc32()));
        break;
      case ecCannotCreate: write("Cannot create output file"); break;
      default:
        write(kNewLine);
        return false;
    }
    write(kNewLine);
    return true;
  });

  r.ExtractAll(masks);
  StatusCode st = r.GetStatus();
  if (st != 0) write("Error: " + StatusText(st) + kNewLine);
  return st;
}
