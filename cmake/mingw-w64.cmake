# Cross build for Windows x86-64 with Debian's mingw-w64, the POSIX-threads variant, so that
# std::thread and std::mutex work. BRENMOOR_WINDOWS_PREFIX names the folder that
# scripts/setup-windows filled with the static dependencies (it prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# try_compile projects see the prefix too.
if(NOT BRENMOOR_WINDOWS_PREFIX AND DEFINED ENV{BRENMOOR_WINDOWS_PREFIX})
  set(BRENMOOR_WINDOWS_PREFIX $ENV{BRENMOOR_WINDOWS_PREFIX})
endif()
set(ENV{BRENMOOR_WINDOWS_PREFIX} "${BRENMOOR_WINDOWS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRENMOOR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} ${BRENMOOR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only the cross-built .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${BRENMOOR_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Tests and test discovery run under Wine, in the prefix scripts/setup-windows prepared.
if(NOT BRENMOOR_WINE_PREFIX AND DEFINED ENV{BRENMOOR_WINE_PREFIX})
  set(BRENMOOR_WINE_PREFIX $ENV{BRENMOOR_WINE_PREFIX})
endif()
if(BRENMOOR_WINE_PREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${BRENMOOR_WINE_PREFIX} WINEDEBUG=-all wine)
endif()
