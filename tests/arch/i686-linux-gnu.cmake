# Toolchain of the 32-bit x86 build: the system's g++ with -m32 (Debian's g++-multilib). The
# project adds SSE2 maths for it by itself; nothing here asks for that.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
