# Configures a small outer project that takes this source tree in with
# add_subdirectory, as a project embedding it would.
#   cmake -DSOURCE=<this tree> -DWORK=<scratch folder> -P subproject_check.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/outer")
file(WRITE "${WORK}/outer/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(Outer LANGUAGES C CXX)\n"
  "add_subdirectory(\"${SOURCE}\" corvane)\n")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${WORK}/outer" -B "${WORK}/build" -DCORVANE_ENGINE_ONLY=ON
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring as a subproject failed:\n${out}\n${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
