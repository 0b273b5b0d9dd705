# Builds the library with profile feedback (GCC): a copy of it, built to count how often each
# branch is taken, runs the training program (bench/profile/Train.cpp), and the library is then
# compiled with those counts. The code that every reply runs then lies together, with what is
# seldom run set aside; after a wait for the server, less of it has to come back into the caches.
# Functions the training does not reach are compiled as they would be without it.
#
# An object compiled before keeps its counts until its own sources change: code that did not
# change has the same branches, so its counts stay valid.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(WARNING "OSTRUMTS3_PROFILE_FEEDBACK needs GCC: the library is built without profile feedback")
  return()
endif()
if(OSTRUMTS3_SANITIZE)
  message(WARNING "OSTRUMTS3_PROFILE_FEEDBACK is not used with sanitizers: the library is built without it")
  return()
endif()

set(OSTRUMTS3_PROFILE_DIR ${CMAKE_CURRENT_BINARY_DIR}/profile-data)
get_target_property(OSTRUMTS3_PROFILED_SOURCES OstrumTS3 SOURCES)

# The counting copy. Each count file is named after its object's path below the target's own
# directory (-fprofile-prefix-path), so that the library's objects, compiled from the same
# sources with the same options, find theirs.
add_library(ostrumts3_profiling STATIC ${OSTRUMTS3_PROFILED_SOURCES})
target_include_directories(ostrumts3_profiling PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_features(ostrumts3_profiling PUBLIC cxx_std_20)
target_link_libraries(ostrumts3_profiling PUBLIC Threads::Threads PkgConfig::LIBSSH)
set_target_properties(ostrumts3_profiling PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(ostrumts3_profiling PRIVATE
  -fprofile-generate=${OSTRUMTS3_PROFILE_DIR} -fprofile-update=atomic
  -fprofile-prefix-path=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/ostrumts3_profiling.dir)
target_link_options(ostrumts3_profiling INTERFACE -fprofile-generate)

add_executable(ostrumts3_train
  bench/profile/Train.cpp
  bench/support/BenchServer.cpp
  bench/support/BenchData.cpp
  bench/support/Common.cpp)
target_link_libraries(ostrumts3_train PRIVATE ostrumts3_profiling ostrumts3_warnings)

# The counts of an earlier run are removed first: the counting code adds to what it finds.
add_custom_command(OUTPUT ${OSTRUMTS3_PROFILE_DIR}/trained
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${OSTRUMTS3_PROFILE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTRUMTS3_PROFILE_DIR}
  COMMAND ostrumts3_train
  COMMAND ${CMAKE_COMMAND} -E touch ${OSTRUMTS3_PROFILE_DIR}/trained
  DEPENDS ostrumts3_train
  COMMENT "Running the library's training for its profile"
  VERBATIM)
add_custom_target(ostrumts3_profile DEPENDS ${OSTRUMTS3_PROFILE_DIR}/trained)
add_dependencies(OstrumTS3 ostrumts3_profile)
target_compile_options(OstrumTS3 PRIVATE
  -fprofile-use=${OSTRUMTS3_PROFILE_DIR} -fprofile-partial-training -Wno-missing-profile
  -fprofile-prefix-path=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/OstrumTS3.dir)
# GCC notes "Missing counts for called function" for a varying handful of helpers that find no
# counts of their own, and compiles those as without a profile. The note has no switch of its
# own, and it must not fail a build that treats warnings as errors: -Wno-error comes after
# -Werror here. (The same sources are built with -Werror without profile feedback too.)
set_property(SOURCE ${OSTRUMTS3_PROFILED_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -Wno-error)
