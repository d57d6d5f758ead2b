// MORDAX.PHO from anywhere: the directory is loaded as the dialer loads it,
// each entry taken apart into the entry form, checked and put back together.
#include <string>

#include "fuzz_line.h"
#include "mordax/dial/phone_directory.h"
#include "platform/dosfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir;
  fuzz::InDirectory here(dir.path());  // the file is read from the current directory
  plat::dos::WriteWholeFile(kPhoneFileName, std::string_view(reinterpret_cast<const char*>(data), size));
  plat::Machine machine;
  PhoneDirectory phones;
  LoadPhoneDirectory(phones);
  for (const std::string& slot : phones) {
    PhoneEntryForm form = FormFromLine(slot);
    CheckBaudField(form.baud);
    CheckDataBitsField(form.data_bits);
    CheckParityField(form.parity);
    CheckStopBitsField(form.stop_bits);
    std::string line = LineFromForm(form);
    (void)FormFromLine(line);
  }
  return 0;
}
