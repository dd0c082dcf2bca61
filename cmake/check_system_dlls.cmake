# Fails unless the Windows program PROGRAM imports DLLs of the system only, so that it runs
# copied alone: cmake -DOBJDUMP=... -DPROGRAM=... -P check_system_dlls.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls
  advapi32 bcrypt crypt32 gdi32 kernel32 msvcrt ncrypt ntdll ole32 oleaut32 secur32 shell32
  shlwapi user32 userenv version winhttp winmm ws2_32)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM} lists no DLL at all: not a Windows program?")
endif()
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  if(NOT name IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which is not part of Windows")
  endif()
endforeach()
