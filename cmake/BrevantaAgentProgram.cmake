# brevanta_add_agent_program(TARGET [VERSION v] [RELAY url] [ACCESS_KEY k] [INSTALLER 1]
#                            [UPDATE_PUBLIC_KEY key] [DOWNLOAD_BASE url])
# The agent program with its build-time settings; a setting left out takes the project's. The
# tests build copies of it with settings of their own (another version, a test relay, a test key).
function(brevanta_add_agent_program target)
  cmake_parse_arguments(ARG "" "VERSION;RELAY;ACCESS_KEY;INSTALLER;UPDATE_PUBLIC_KEY;DOWNLOAD_BASE" "" ${ARGN})
  foreach(pair VERSION:APP_VERSION RELAY:DEFAULT_RELAY ACCESS_KEY:DEFAULT_ACCESS_KEY INSTALLER:INSTALLER_BUILD
               UPDATE_PUBLIC_KEY:UPDATE_PUBLIC_KEY DOWNLOAD_BASE:DOWNLOAD_BASE)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 argument)
    list(GET pair 1 setting)
    if(DEFINED ARG_${argument})
      set(BREVANTA_${setting} "${ARG_${argument}}")
    endif()
  endforeach()
  set(settings ${CMAKE_CURRENT_BINARY_DIR}/${target}-settings)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/build_settings.h.in ${settings}/build_settings.h @ONLY)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
  target_include_directories(${target} PRIVATE ${settings})
  target_link_libraries(${target} PRIVATE brevanta_agent)
  brevanta_warnings(${target})
endfunction()
