// What the phone link reads from outside: "phone.json", the Windows check's JSON report, the
// macOS tools' output, and request paths against a pairing code. The first byte picks the reader.
#include <cstdint>
#include <string>

#include "pairwave/diagnosis.h"
#include "pairwave/pairing_code.h"
#include "pairwave/phone_server.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: pairwave::parse_link_file(text); break;
    case 1:
      if (auto doc = support::parse_json(text)) {
        try {
          pairwave::judge_windows(*doc, {"192.168.1.20", "10.0.0.4"});
        } catch (const support::Json::exception&) {
          // a record without a field the decision reads: reported to the caller by design
        }
      }
      break;
    case 2:
      pairwave::blocks_all(text);
      pairwave::vpn_interface_addresses(text);
      break;
    default: pairwave::ok_code(text, "abcdefghijklmnopqrstuv"); break;
  }
  return 0;
}
