# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model) and
# run the resulting .exe files under wine (ctest, GoogleTest discovery, try_run).
#
# ZK_MINGW_PREFIX (cache variable or environment) names the prefix that holds
# the cross-built static dependencies (scripts/mingw-deps prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_STRIP ${ZK_MINGW_TRIPLE}-strip CACHE FILEPATH "")

if(NOT ZK_MINGW_PREFIX AND DEFINED ENV{ZK_MINGW_PREFIX})
  set(ZK_MINGW_PREFIX "$ENV{ZK_MINGW_PREFIX}")
endif()
# try_compile projects read this file again: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZK_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZK_MINGW_TRIPLE})
if(ZK_MINGW_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${ZK_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${ZK_MINGW_PREFIX})
  # Only the prefix's .pc files, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${ZK_MINGW_PREFIX}/lib/pkgconfig:${ZK_MINGW_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the programs import only system DLLs. (The platform files
# set the library suffixes after this file; Debian's zlib ships an import library too.)
set(ZLIB_USE_STATIC_LIBS ON)

# Debian installs the 64-bit loader outside PATH.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZK_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
  if(NOT ZK_WINE64)
    find_program(ZK_WINE64 NAMES wine64 wine)
  endif()
  if(ZK_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZK_WINE64})
  endif()
endif()
