# Fails when a source includes a header of a layer above its own, or an OS header outside the
# folders that stand for the operating system (the platform and the window backend).
# Run as: cmake -DSOURCE_DIR=<root> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

# Folder, then the folders whose headers it may include ("name/*": the folder and its wings);
# the first matching folder counts.
set(layers
  "platform/posix|platform platform/posix"
  "platform/win32|platform platform/win32"
  "platform|platform"
  "metadata|platform metadata"
  "trust|platform metadata trust"
  "updater|platform metadata trust updater/*"
  "app|platform metadata trust updater/* app"
  "shell/gtk|platform metadata trust updater/* app shell shell/page shell/gtk"
  "shell|platform metadata trust updater/* app shell"
  "tools/update|platform metadata trust updater/* app tools/update"
  "tools/publish|platform metadata trust updater/* tools/publish"
  "tools/trust|platform metadata trust updater/* tools/trust")
set(os_header_regex "^<(unistd|fcntl|spawn|dirent|signal|pthread|windows|winioctl|shellapi|aclapi|io)\\.h>|^<(sys|gtk|gdk|glib|webkit2|X11)[/.]")
set(os_folders "platform" "shell/gtk")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp)
set(faults "")
foreach(source ${sources})
  get_filename_component(folder ${source} DIRECTORY)
  set(allowed "")
  foreach(layer ${layers})
    string(REPLACE "|" ";" fields "${layer}")
    list(GET fields 0 layer_folder)
    if(folder STREQUAL layer_folder OR folder MATCHES "^${layer_folder}/")
      list(GET fields 1 allowed)
      string(REPLACE " " ";" allowed "${allowed}")
      break()
    endif()
  endforeach()
  if(NOT allowed)
    string(APPEND faults "\n  ${source}: its folder is in no layer")
    continue()
  endif()
  set(os_allowed FALSE)
  foreach(os_folder ${os_folders})
    if(folder STREQUAL os_folder OR folder MATCHES "^${os_folder}/")
      set(os_allowed TRUE)
    endif()
  endforeach()

  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^#include ")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include +" "" header "${line}")
    if(header MATCHES "^\"(.+)/[^/]+\"$")
      set(header_folder ${CMAKE_MATCH_1})
      set(header_allowed FALSE)
      foreach(entry ${allowed})
        if(entry MATCHES "^(.+)/\\*$")
          if(header_folder STREQUAL CMAKE_MATCH_1 OR header_folder MATCHES "^${CMAKE_MATCH_1}/")
            set(header_allowed TRUE)
          endif()
        elseif(header_folder STREQUAL entry)
          set(header_allowed TRUE)
        endif()
      endforeach()
      if(NOT header_allowed)
        string(APPEND faults "\n  ${source}: ${header} is above its layer")
      endif()
    elseif(header MATCHES "${os_header_regex}" AND NOT os_allowed)
      string(APPEND faults "\n  ${source}: ${header} is an OS header")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Layering broken:${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources keep to their layers")
