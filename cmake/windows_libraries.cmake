# The static mingw libraries that scripts/setup-windows builds. CMake's find modules look for
# import libraries unless told otherwise, and a static archive does not carry the system
# libraries and definitions its users need: both are added here.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${BRENMOOR_WINDOWS_PREFIX})
# ICU's static libraries carry an "s" in their names.
find_library(ICU_UC_LIBRARY_RELEASE NAMES sicuuc REQUIRED)
find_library(ICU_DATA_LIBRARY_RELEASE NAMES sicudt REQUIRED)
# One file to copy: no DLL of the compiler's runtime beside the programs.
add_link_options(-static)
enable_language(RC)

# A shipped program: the application manifest embedded, no debug information (a fifth of the
# size), and a check after each link that it imports nothing but the system's DLLs.
function(brenmoor_windows_program target)
  target_link_options(${target} PRIVATE -s)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/packaging/windows/manifest.rc)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/packaging/windows/manifest.rc APPEND PROPERTY
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/brenmoor.manifest)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/check_system_dlls.cmake
    VERBATIM)
endfunction()

# Called once the common find_package calls have made their targets.
function(brenmoor_complete_windows_targets)
  find_package(ICU REQUIRED COMPONENTS uc data)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)

  # curl's own CMake package names its static definition and system libraries.
  # zlib after libzip, which also draws its random bytes from the system.
  set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
  set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ZLIB::ZLIB advapi32)
  set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
endfunction()

# cpp-httplib for the tests' servers, as its header alone, with OpenSSL for HTTPS.
function(brenmoor_windows_httplib)
  find_package(OpenSSL REQUIRED COMPONENTS SSL)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_COMPILE_DEFINITIONS
    CPPHTTPLIB_OPENSSL_SUPPORT)
  set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_LINK_LIBRARIES
    OpenSSL::SSL ws2_32 crypt32)
endfunction()
