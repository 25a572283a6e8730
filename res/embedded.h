// The program's own resources: the compiled res/kestrin.rc, embedded by the build.
#pragma once

#include <cstddef>

#include "platform/resources.h"

namespace kestrin::res {

// The bytes of the compiled resource file; they live as long as the program.
const unsigned char* CompiledResources(std::size_t* size);

// Reads compiled resources into `table`, as the module's table is filled. The program cannot run
// without its own resources, and damaged ones mean a broken build: when they cannot be read this
// writes what is wrong to stderr and aborts, rather than start a window with no title, menu or
// icon.
void ReadProgramResources(const unsigned char* data, std::size_t size,
                          platform::ResourceTable& table);

}  // namespace kestrin::res
