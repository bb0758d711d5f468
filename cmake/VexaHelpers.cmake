# The ABI version in each library's SONAME: major.minor while the major version is 0 (every minor
# release may break the ABI), the major version after. The CMake package accepts a request for the
# same ABI only.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(VEXA_SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
  set(VEXA_PACKAGE_COMPATIBILITY SameMinorVersion)
else()
  set(VEXA_SOVERSION "${PROJECT_VERSION_MAJOR}")
  set(VEXA_PACKAGE_COMPATIBILITY SameMajorVersion)
endif()

# vexa_add_library(<target> OUTPUT_NAME vexa-<name> INCLUDE_DIR <dir> SOURCES ... [OLD_NAMES ...]
#                  [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [PC_REQUIRES ...] [HIDDEN_NAMESPACES ...]
#                  [HIDDEN_SCOPES ...] [DESCRIPTION text])
# Builds one shared library, libvexa-<name>, with a SONAME, installs it with its headers and a
# pkg-config file libvexa-<name>.pc, and exports it as Vexa::<name> in the VexaSdk package.
# Each of OLD_NAMES (names the target had before) stays usable as Vexa::<old name>, in this build
# and for a host of the installed package (see vexa_old_target_names).
function(vexa_add_library target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;INCLUDE_DIR;DESCRIPTION" "SOURCES;OLD_NAMES;PUBLIC_LIBS;PRIVATE_LIBS;PC_REQUIRES;PRIVATE_INCLUDES;HIDDEN_NAMESPACES;HIDDEN_SCOPES" ${ARGN})
  string(REGEX REPLACE "^vexa-" "" A_EXPORT_NAME "${A_OUTPUT_NAME}")
  add_library(${target} SHARED ${A_SOURCES})
  add_library(Vexa::${A_EXPORT_NAME} ALIAS ${target})
  foreach(old ${A_OLD_NAMES})
    add_library(Vexa::${old} ALIAS ${target})
    set_property(GLOBAL APPEND PROPERTY VEXA_OLD_TARGET_NAMES "${old}=${A_EXPORT_NAME}")
  endforeach()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT_NAME}
    EXPORT_NAME ${A_EXPORT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${VEXA_SOVERSION}
    UNITY_BUILD ${VEXA_UNITY}
    UNITY_BUILD_BATCH_SIZE 32)
  # An inline function is compiled into each library and host that calls it: no library exports
  # its copy.
  target_compile_options(${target} PRIVATE -fvisibility-inlines-hidden)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${A_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(A_PRIVATE_INCLUDES)
    target_include_directories(${target} PRIVATE ${A_PRIVATE_INCLUDES})
  endif()
  if(A_PUBLIC_LIBS)
    target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS})
  endif()
  if(A_PRIVATE_LIBS)
    target_link_libraries(${target} PRIVATE ${A_PRIVATE_LIBS})
  endif()
  # A client library exports only its own service's symbols: those whose name holds the
  # service's name (its include folder, vexa/<name>/, in any letter case). Everything the platform
  # already provides (shared instantiations, standard-library templates) stays inside it.
  file(GLOB service_dirs LIST_DIRECTORIES true RELATIVE ${A_INCLUDE_DIR}/vexa ${A_INCLUDE_DIR}/vexa/*)
  list(REMOVE_ITEM service_dirs core kivo runtime)
  list(LENGTH service_dirs service_count)
  if(service_count EQUAL 1)
    set(pattern "")
    string(LENGTH "${service_dirs}" name_length)
    math(EXPR last "${name_length} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${service_dirs}" ${i} 1 c)
      string(TOUPPER "${c}" upper)
      if(upper STREQUAL c)
        string(APPEND pattern "${c}")
      else()
        string(APPEND pattern "[${upper}${c}]")
      endif()
    endforeach()
    # Matched on the mangled names, as the SDK's own entities (namespace Vexa): their functions and
    # data, vtables, type information, thunks and function-local statics. A standard-library
    # template made for the service's types (a future's result, a vector of a model) is every
    # host's own copy and stays inside.
    set(globals "")
    foreach(head _ZN4Vexa _ZNK4Vexa _ZTVN4Vexa _ZTIN4Vexa _ZTSN4Vexa _ZTh _ZTv _ZTc _ZZN4Vexa _ZZNK4Vexa _ZGVZN4Vexa _ZGVZNK4Vexa)
      string(APPEND globals "    ${head}*${pattern}*;\n")
    endforeach()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT_NAME}.exports)
    file(WRITE ${script} "{\n  global:\n${globals}  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  else()
    # A platform library keeps its internal helpers to itself: the file-private namespaces of its
    # sources (namespace <Name>Detail), the namespaces given as HIDDEN_NAMESPACES and the fully
    # qualified scopes given as HIDDEN_SCOPES (a namespace or class such as A::Detail or
    # A::Writer::Impl whose members no installed header names) are not exported; everything else is.
    # A namespace that a public header names (an inline function calling into it) stays exported.
    file(GLOB_RECURSE public_headers ${A_INCLUDE_DIR}/*.h)
    set(public_text "")
    foreach(header ${public_headers})
      file(STRINGS ${header} named REGEX "[A-Za-z0-9_]+Detail")
      string(APPEND public_text "${named}\n")
    endforeach()
    set(hidden "")
    foreach(source ${A_SOURCES})
      file(STRINGS ${source} lines REGEX "^namespace [A-Za-z0-9_]+Detail {")
      foreach(line ${lines})
        string(REGEX REPLACE "^namespace ([A-Za-z0-9_]+Detail) {.*" "\\1" name "${line}")
        string(FIND "${public_text}" "${name}" named_in_public)
        if(named_in_public EQUAL -1)
          list(APPEND hidden "*::${name}::*" "${name}::*")
        endif()
      endforeach()
    endforeach()
    foreach(name ${A_HIDDEN_NAMESPACES})
      list(APPEND hidden "*::${name}::*" "${name}::*")
    endforeach()
    list(REMOVE_DUPLICATES hidden)
    # A scope is matched on the mangled names, which start with the entity's own qualified name
    # (a demangled name also shows parameter types, so a pattern there would hide a public function
    # taking a pointer to an opaque type of the scope): its functions and data, const members,
    # vtables and type information, thunks, and function-local statics with their guards.
    set(mangled "")
    foreach(scope ${A_HIDDEN_SCOPES})
      string(REPLACE "::" ";" parts "${scope}")
      set(prefix "")
      foreach(part ${parts})
        string(LENGTH "${part}" part_length)
        string(APPEND prefix "${part_length}${part}")
      endforeach()
      foreach(head _ZN _ZNK _ZT[VIS]N _ZTh*_N _ZTv*_N _ZGVZN _ZGVZNK _ZZN _ZZNK)
        list(APPEND mangled "${head}${prefix}*")
      endforeach()
    endforeach()
    if(hidden OR mangled)
      set(body "")
      if(hidden)
        list(JOIN hidden ";\n      " patterns)
        string(APPEND body "    extern \"C++\" {\n      ${patterns};\n    };\n")
      endif()
      foreach(pattern ${mangled})
        string(APPEND body "    ${pattern};\n")
      endforeach()
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT_NAME}.exports)
      file(WRITE ${script} "{\n  local:\n${body}};\n")
      target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
  endif()
  install(TARGETS ${target} EXPORT VexaSdkTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${A_INCLUDE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(VEXA_PC_NAME ${A_OUTPUT_NAME})
  set(VEXA_PC_LIB ${A_OUTPUT_NAME})
  set(VEXA_PC_DESCRIPTION "${A_DESCRIPTION}")
  string(REPLACE ";" " " VEXA_PC_REQUIRES "${A_PC_REQUIRES}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vexa.pc.in ${CMAKE_CURRENT_BINARY_DIR}/lib${A_OUTPUT_NAME}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lib${A_OUTPUT_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# vexa_old_target_names(<out>): sets <out> to the CMake code that the installed package runs after
# importing its targets: an interface target Vexa::<old name> for each OLD_NAMES of the libraries
# built, linking to the library's target.
function(vexa_old_target_names out)
  get_property(pairs GLOBAL PROPERTY VEXA_OLD_TARGET_NAMES)
  set(code "")
  foreach(pair ${pairs})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 old)
    list(GET pair 1 name)
    string(APPEND code
      "if(NOT TARGET Vexa::${old})\n"
      "  add_library(Vexa::${old} INTERFACE IMPORTED)\n"
      "  set_target_properties(Vexa::${old} PROPERTIES INTERFACE_LINK_LIBRARIES Vexa::${name})\n"
      "endif()\n")
  endforeach()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# vexa_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
function(vexa_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # A test program's files are compiled a few at a time, as the libraries are: most of each file's
  # time goes to the test framework's and the SDK's inline code, compiled once for the batch.
  # A batch includes its files as headers would be, so g++'s warning about a class of an unnamed
  # namespace used by a class of a header fires on every fixture a file keeps in its unnamed
  # namespace: the warning is off for the test programs.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${VEXA_UNITY} UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vexa_select_clients(<wanted> <all>): sets VEXA_SELECTED_CLIENTS (the clients to build, in the
# order of <all>) and VEXA_SKIPPED_CLIENTS. <wanted> is "all" or a list of client folder names;
# an unknown name is a configuration error.
macro(vexa_select_clients wanted all)
  set(VEXA_SELECTED_CLIENTS)
  set(VEXA_SKIPPED_CLIENTS)
  set(_vexa_wanted "${wanted}")
  set(_vexa_all "${all}")
  string(REPLACE "," ";" _vexa_wanted "${_vexa_wanted}")
  if(NOT _vexa_wanted STREQUAL "all")
    foreach(_vexa_name ${_vexa_wanted})
      if(NOT _vexa_name IN_LIST _vexa_all)
        message(FATAL_ERROR "VEXA_CLIENTS: unknown client \"${_vexa_name}\" (known: ${_vexa_all})")
      endif()
    endforeach()
  endif()
  foreach(_vexa_name ${_vexa_all})
    if(_vexa_wanted STREQUAL "all" OR _vexa_name IN_LIST _vexa_wanted)
      list(APPEND VEXA_SELECTED_CLIENTS ${_vexa_name})
    else()
      list(APPEND VEXA_SKIPPED_CLIENTS ${_vexa_name})
    endif()
  endforeach()
  message(STATUS "Client libraries: ${VEXA_SELECTED_CLIENTS}")
endmacro()

# vexa_belongs_to_skipped_client(<name> <out>): <out> is TRUE when <name> (a test area, benchmark or
# fuzz target name, with "-" or "_") is a client left out of the build or starts with one's name
# followed by "_".
function(vexa_belongs_to_skipped_client name out)
  string(REPLACE "-" "_" id "${name}")
  set(result FALSE)
  foreach(client ${VEXA_SKIPPED_CLIENTS})
    string(REPLACE "-" "_" client_id "${client}")
    string(LENGTH "${client_id}_" prefix_length)
    string(SUBSTRING "${id}_" 0 ${prefix_length} head)
    if(head STREQUAL "${client_id}_")
      set(result TRUE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
