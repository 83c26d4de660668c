# SPDX-License-Identifier: MIT
# Run with cmake -P: builds the library's stress test with ThreadSanitizer in a build folder
# of its own and runs it; any report of a data race or a deadlock fails the run.
#   -DSOURCE_DIR=… -DBUILD_DIR=… -DGENERATOR=… -DCXX=… -DJOBS=…
foreach(var SOURCE_DIR BUILD_DIR GENERATOR CXX JOBS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ThreadSanitizerRun.cmake needs -D${var}=")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DCHIPWRIGHT_SANITIZE_THREAD=ON -DCHIPWRIGHT_BUILD_BENCH=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET)
if(configured)
  message(FATAL_ERROR "configuring the ThreadSanitizer build failed")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target tarvik2lib_stress_tests -j ${JOBS}
  RESULT_VARIABLE built OUTPUT_VARIABLE buildLog ERROR_VARIABLE buildLog)
if(built)
  message(FATAL_ERROR "building the ThreadSanitizer stress test failed:\n${buildLog}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
          "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 exitcode=66"
          ${BUILD_DIR}/bin/tarvik2lib_stress_tests
  RESULT_VARIABLE ran)
if(ran)
  message(FATAL_ERROR "the stress test under ThreadSanitizer failed (exit ${ran})")
endif()
