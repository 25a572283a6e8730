// Fuzz target: the compiled resource file reader on arbitrary bytes.
//
// Besides what the sanitizers catch (any read outside the input), each input checks what holds
// for any file: a refusal says why and leaves the table as it was, and a file that is read once
// reads again (the reader keeps no state between calls).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "platform/resources.h"

namespace {

using kestrin::fuzz::Fail;
using kestrin::platform::ResourceTable;

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy: libFuzzer's buffer is exact already, the replay program's may not be.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = data[i];
    }
    ResourceTable table;
    table.AddString(0xFFFF0, "sentinel");
    std::string error;
    if (!kestrin::platform::ReadResourceFile(bytes.get(), size, table, &error)) {
        Check(!error.empty(), "a refused file came without a reason");
        Check(table.FindString(0xFFFF0) != nullptr && *table.FindString(0xFFFF0) == "sentinel",
              "a refused file changed the table");
        return 0;
    }
    ResourceTable again;
    Check(kestrin::platform::ReadResourceFile(bytes.get(), size, again, &error),
          "a file read once was refused the second time");
    return 0;
}
