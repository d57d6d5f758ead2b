// MORDAX's unpack command: the reader with hooks that write the console log.
#include <cctype>
#include <cstdio>

#include "mordax/comm/status.h"
#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "mordax/util/zip_reader.h"
#include "platform/dosfs.h"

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

const std::string kNewLine = "\r\n";

std::string ErrorLine(StatusCode st, const std::string& detail) {
  return "Error: " + (detail.empty() ? StatusText(st) : detail) + kNewLine;
}

}  // namespace

ReplaceAnswer AskReplaceOnScreen(const std::string& name) {
  WriteUtf8Text("Replace " + name + "? [Y]es, [N]o, [A]ll, N[o]ne: ");
  for (;;) {
    plat::KeyEvent k = ReadKeyEvent();
    if (k.Extended()) continue;
    char c = char(std::toupper(k.Char()));
    ReplaceAnswer answer;
    switch (c) {
      case 'Y': answer = ReplaceAnswer::kYes; break;
      case 'N': answer = ReplaceAnswer::kNo; break;
      case 'A': answer = ReplaceAnswer::kAll; break;
      case 'O': answer = ReplaceAnswer::kNone; break;
      case 27: answer = ReplaceAnswer::kNone, c = 'O'; break;
      default: continue;
    }
    WriteText(std::string(1, c) + kNewLine);
    return answer;
  }
}

uint16_t UnzipArchive(const std::string& archive_name, const LogWriter& write, const ReplaceQuestion& ask) {
  auto reader = ZipReader::Open(archive_name);
  if (!reader) {
    // Nothing was found to unpack: the user is told why.
    std::string text = ScreenText(archive_name) + ": " + ErrorLine(ZipConstructStatus, ZipConstructDetail).substr(7);
    if (write)
      write(text);
    else
      WriteUtf8Text(text);
    return ZipConstructStatus;
  }
  return UnzipWithLog(*reader, write, ask);
}

uint16_t UnzipWithLog(ZipReader& r, const LogWriter& write_to, const ReplaceQuestion& ask_given) {
  LogWriter write = write_to ? write_to : [](std::string_view s) { WriteUtf8Text(s); };
  ReplaceQuestion ask = ask_given;
  if (!ask) {
    if (write_to)
      ask = [](const std::string&) { return ReplaceAnswer::kAll; };
    else
      ask = AskReplaceOnScreen;
  }
  std::vector<std::string> masks;
  bool replace_all = false, replace_none = false;

  r.SetShowComment([&](std::string_view comment, uint16_t) {
    write("Searching " + r.archive_name());
    if (!comment.empty()) write(" - " + std::string(comment));
    write(kNewLine);
  });
  // A file that is there from before is replaced only when the user says so.
  r.SetOkToExtract([&](const ZipEntry&, const std::string& out) {
    if (!r.renamed_from().empty() || !plat::dos::Exists(out)) return true;
    if (replace_all) return true;
    bool yes = false;
    if (!replace_none) {
      ReplaceAnswer a = ask(out);
      replace_all = a == ReplaceAnswer::kAll;
      replace_none = a == ReplaceAnswer::kNone;
      yes = a == ReplaceAnswer::kYes || replace_all;
    }
    if (!yes) write("    Skipped: " + out + " (the existing file stays)" + kNewLine);
    return yes;
  });
  r.SetShowFileStart([&](const ZipEntry& e, const std::string& out) {
    if (const char* label = MethodLabel(e.Method())) write(std::string(label) + ": " + out + "  ");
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
      case ecOk:
        if (!r.renamed_from().empty()) write("  (an earlier member took " + r.renamed_from() + ")");
        break;
      case ecUnknownMethod: write("Unknown compression method used"); break;
      case ecEncrypted: write("Cannot extract encrypted file"); break;
      case ecBadCrc:
        write("CRC error: Is " + Hex8(r.computed_crc()) + ", should be " + Hex8(e.Crc32()));
        break;
      case ecCannotCreate: write("Cannot create output file"); break;
      case ecBadFileSize: write("Larger than the archive says: not kept"); break;
      default:
        write(kNewLine);
        return false;
    }
    write(kNewLine);
    return true;
  });

  r.ExtractAll(masks);
  StatusCode st = r.GetStatus();
  if (st != 0) write(ErrorLine(st, r.status_detail()));
  return st;
}
