# The launcher page is compiled into the program: cmake/inline_page.mjs inlines the web
# fonts from the npm packages (installed by `npm ci`, see scripts/setup) and writes both
# the page, for the browser tests, and a C++ source holding it.

find_program(BRENMOOR_NODE node REQUIRED)
set(page_generator ${CMAKE_SOURCE_DIR}/cmake/inline_page.mjs)
set(page_source ${CMAKE_SOURCE_DIR}/assets/launcher.html)
set(page_modules ${CMAKE_SOURCE_DIR}/node_modules)
set(page_html ${CMAKE_BINARY_DIR}/launcher.html)
set(page_cpp ${CMAKE_BINARY_DIR}/generated/launcher_page.cpp)

# The generator names the font files it reads, so the font table lives in one place.
execute_process(
  COMMAND ${BRENMOOR_NODE} ${page_generator} --modules ${page_modules} --list-inputs
  OUTPUT_VARIABLE page_fonts
  RESULT_VARIABLE page_fonts_result
  ERROR_VARIABLE page_fonts_error)
if(NOT page_fonts_result EQUAL 0)
  message(FATAL_ERROR "Cannot list the launcher page's fonts: ${page_fonts_error}")
endif()
string(STRIP "${page_fonts}" page_fonts)
string(REPLACE "\n" ";" page_fonts "${page_fonts}")
foreach(font ${page_fonts})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "Missing ${font}: run scripts/setup (npm ci) first")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_generator})

add_custom_command(
  OUTPUT ${page_cpp} ${page_html}
  COMMAND ${BRENMOOR_NODE} ${page_generator} --page ${page_source} --modules ${page_modules}
          --html ${page_html} --cpp ${page_cpp}
  DEPENDS ${page_generator} ${page_source} ${page_fonts}
  COMMENT "Embedding the launcher page"
  VERBATIM)

add_library(brenmoor_page STATIC ${page_cpp})
target_include_directories(brenmoor_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
