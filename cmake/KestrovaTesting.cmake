# Test registration helpers.
#
# kestrova_add_test(NAME SOURCES ... LIBS ... LABELS ... [SANITIZE] [WRAPPER cmd ...]
#                   [ENVIRONMENT VAR=value ...] [TIMEOUT s])
#   A GoogleTest executable registered with CTest. In a sanitizer build only the tests
#   marked SANITIZE are created; in a cross build only those labelled nodisplay, which
#   ctest runs under the emulator with Qt's offscreen platform; in the normal build all
#   of them are.
# kestrova_add_fuzzer(NAME SOURCES ... LIBS ... SECONDS n [SEEDS dir] [ARGS ...])
#   A libFuzzer target, created only in the sanitizer build, run for a bounded time as
#   a test labelled "fuzz", starting from the seed inputs in SEEDS.

find_package(GTest REQUIRED)

# Where a cross build keeps what runs its programs under the emulator.
set(KESTROVA_EMULATED_DIR ${PROJECT_BINARY_DIR}/emulated)

function(kestrova_add_test name)
    cmake_parse_arguments(T "SANITIZE;NO_GTEST_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER;ENVIRONMENT;ARGS" ${ARGN})
    if(KESTROVA_SANITIZE AND NOT T_SANITIZE)
        return()
    endif()
    if(CMAKE_CROSSCOMPILING)
        if(NOT "nodisplay" IN_LIST T_LABELS)
            return()
        endif()
        list(APPEND T_ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()
    add_executable(${name} ${T_SOURCES})
    if(CMAKE_CROSSCOMPILING)
        add_dependencies(${name} emulatedfork)
    endif()
    if(T_NO_GTEST_MAIN)
        target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    else()
        target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    endif()
    if(T_WRAPPER)
        add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}> ${T_ARGS})
    else()
        # The target's name, so that a cross build runs it under the emulator.
        add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    endif()
    set(labels ${T_LABELS})
    if(KESTROVA_SANITIZE)
        list(APPEND labels sanitize)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()

function(kestrova_add_fuzzer name)
    cmake_parse_arguments(F "" "SECONDS;SEEDS" "SOURCES;LIBS;ARGS" ${ARGN})
    if(NOT KESTROVA_SANITIZE)
        return()
    endif()
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0
            LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp
            $<TARGET_FILE:${name}> -max_total_time=${F_SECONDS} -print_final_stats=1
            -timeout=10 -rss_limit_mb=2048 ${F_ARGS} -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${corpus})
    file(MAKE_DIRECTORY ${corpus})
    if(F_SEEDS)
        file(GLOB seeds ${F_SEEDS}/*)
        file(COPY ${seeds} DESTINATION ${corpus})
    endif()
    math(EXPR timeout "${F_SECONDS} + 120")
    set_tests_properties(${name} PROPERTIES LABELS "fuzz;sanitize" TIMEOUT ${timeout})
endfunction()

# kestrova_program_path(VAR TARGET)
#   The path a test starts the built program TARGET by: the program itself, or in a cross
#   build a script next to it that runs it under the emulator.
function(kestrova_program_path var target)
    if(NOT CMAKE_CROSSCOMPILING)
        set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
        return()
    endif()
    string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(script ${KESTROVA_EMULATED_DIR}/${target})
    file(GENERATE OUTPUT ${script}
        CONTENT "#!/bin/sh\nexec ${emulator} $<TARGET_FILE:${target}> \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${var} ${script} PARENT_SCOPE)
endfunction()
