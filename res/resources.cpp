// The program's resources: the compiled res/kestrin.rc, embedded in the program and read into the
// module's resource table whenever the table is filled.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "res/embedded.h"

namespace kestrin::res {

// Defined in the source the build generates from the compiled resource file.
extern const unsigned char kResourceFile[];
extern const std::size_t kResourceFileSize;

const unsigned char* CompiledResources(std::size_t* size) {
    *size = kResourceFileSize;
    return kResourceFile;
}

void ReadProgramResources(const unsigned char* data, std::size_t size,
                          platform::ResourceTable& table) {
    std::string error;
    if (!platform::ReadResourceFile(data, size, table, &error)) {
        std::fprintf(stderr, "kestrin: the program's embedded resources cannot be read: %s\n",
                     error.c_str());
        std::abort();
    }
}

namespace {

void ProvideResources(platform::ResourceTable& table) {
    ReadProgramResources(kResourceFile, kResourceFileSize, table);
}

const platform::ResourceRegistrar kRegistrar(ProvideResources);

}  // namespace
}  // namespace kestrin::res
