# How many tests run at once. KORV_TEST_JOBS from the environment first, since a workflow takes
# no -D and a value cached before must not outlast the one asked for now; then the variable (the
# cache, or -D in script mode); otherwise one per CPU that this process may run on, as nproc
# counts them, so that a job limited to a few of the machine's cores runs that many.
#
# In script mode it prints the count: cmake [-DKORV_TEST_JOBS=N] -P KorvTestSlots.cmake
function(korv_test_slots out)
    if(NOT "$ENV{KORV_TEST_JOBS}" STREQUAL "")
        set(slots "$ENV{KORV_TEST_JOBS}")
    elseif(NOT "${KORV_TEST_JOBS}" STREQUAL "")
        set(slots "${KORV_TEST_JOBS}")
    else()
        set(slots "")
        find_program(KORV_NPROC nproc)
        if(KORV_NPROC)
            execute_process(COMMAND ${KORV_NPROC} OUTPUT_VARIABLE slots
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
        if(NOT slots MATCHES "^[1-9][0-9]*$")
            cmake_host_system_information(RESULT slots QUERY NUMBER_OF_LOGICAL_CORES)
        endif()
    endif()
    if(NOT slots MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "KORV_TEST_JOBS must be a whole number above 0, not \"${slots}\"")
    endif()
    set(${out} "${slots}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    korv_test_slots(slots)
    message("${slots}")
endif()
