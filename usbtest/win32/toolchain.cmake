# 32-bit Windows with clang and ld.lld over Debian's MinGW-w64 headers and C
# run-time objects (mingw-w64-i686-dev).  No compiler support library of
# MinGW's own compiler is linked: compiler_support.cpp stands in for it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-windows-gnu)
# The compiler check links with the driver's defaults, which name libraries
# this set-up does not have.
set(CMAKE_C_COMPILER_WORKS TRUE)
set(CMAKE_CXX_COMPILER_WORKS TRUE)

set(KIT_MINGW /usr/i686-w64-mingw32 CACHE PATH "MinGW-w64 headers and C run-time")
set(KIT_MINGW_LIB ${KIT_MINGW}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
# Named by path, so no default search directory of the driver can supply them.
set(CMAKE_CXX_STANDARD_LIBRARIES
  "${KIT_MINGW_LIB}/libmingw32.a ${KIT_MINGW_LIB}/libmingwex.a ${KIT_MINGW_LIB}/libmsvcrt.a ${KIT_MINGW_LIB}/libkernel32.a ${KIT_MINGW_LIB}/libuser32.a ${KIT_MINGW_LIB}/libmingw32.a ${KIT_MINGW_LIB}/libmingwex.a"
  CACHE STRING "" FORCE)
set(CMAKE_FIND_ROOT_PATH ${KIT_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
