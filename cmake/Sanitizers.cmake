# Sanitizer builds (clang). Read right after project(): configure with
#   -DCMAKE_PROJECT_INCLUDE=<repo>/cmake/Sanitizers.cmake -DPFM_SANITIZER=<kind>
# so every target, the framework's modules included, is built the same way.
#
#   address   AddressSanitizer and UndefinedBehaviorSanitizer, plus libFuzzer's
#             coverage instrumentation, so one build serves the unit tests and
#             the fuzz targets (tests/fuzz)
#   realtime  RealtimeSanitizer: the audio-thread safety tests (tests/rtsan)
#   thread    ThreadSanitizer: the processor's threading tests
#
# The build type should be one that adds no flags of its own (scripts/dev.sh
# uses "Sanitize"): the options below choose the optimisation level. NDEBUG
# keeps the framework's assertions out, as in a release build.
set(PFM_SANITIZER "" CACHE STRING "Sanitizer build: address, realtime or thread (empty: none)")
set_property(CACHE PFM_SANITIZER PROPERTY STRINGS "" address realtime thread)

if(PFM_SANITIZER STREQUAL "")
    return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PFM_SANITIZER needs clang (for example CC=clang-22 CXX=clang++-22)")
endif()

# JUCE 7.0.5 has a constructor template (AudioPluginInstance) whose body
# current clang rejects when it parses it eagerly; it is never instantiated,
# so parsing template bodies at instantiation sidesteps it.
set(PFM_SANITIZE_COMMON -g -O1 -fno-omit-frame-pointer -DNDEBUG -fdelayed-template-parsing)

if(PFM_SANITIZER STREQUAL "address")
    # fuzzer-no-link adds the coverage counters libFuzzer steers by; the
    # address sanitizer's runtime supplies them to programs without libFuzzer.
    add_compile_options(${PFM_SANITIZE_COMMON}
        -fsanitize=address,undefined,fuzzer-no-link
        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(PFM_SANITIZER STREQUAL "realtime")
    # Suppressions match functions on the call stack, so no call may drop
    # its caller's frame as a tail call.
    add_compile_options(${PFM_SANITIZE_COMMON} -fsanitize=realtime -fno-optimize-sibling-calls)
    add_link_options(-fsanitize=realtime)
elseif(PFM_SANITIZER STREQUAL "thread")
    add_compile_options(${PFM_SANITIZE_COMMON} -fsanitize=thread)
    add_link_options(-fsanitize=thread)
else()
    message(FATAL_ERROR "PFM_SANITIZER must be address, realtime or thread, not '${PFM_SANITIZER}'")
endif()
