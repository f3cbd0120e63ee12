# Run as a test (cmake -P) over the core libraries: fails when any of them
# calls libatomic's 16-byte operations, whose locks live in one process's
# memory and so are not atomic between the processes sharing a region, and
# when the library holding the reader slots lacks LOCK_FREE_PAIR_CAS, the
# instruction or helper that makes the compare-and-swap lock-free.
#   cmake -DOBJDUMP=.. -DLOCK_FREE_PAIR_CAS=.. -DPAIR_CAS_LIBRARY=.. -P this -- LIBRARY...
set(LIBRARIES)
set(after_separator OFF)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last_argument})
  if(after_separator)
    list(APPEND LIBRARIES "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator ON)
  endif()
endforeach()
if(NOT LIBRARIES)
  message(FATAL_ERROR "no libraries given")
endif()
foreach(library ${LIBRARIES})
  execute_process(COMMAND ${OBJDUMP} -dr ${library} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${library}")
  endif()
  string(REGEX MATCHALL "__atomic_[a-z_]+_16" locked_calls "${listing}")
  if(locked_calls)
    list(REMOVE_DUPLICATES locked_calls)
    message(FATAL_ERROR "${library} calls ${locked_calls}: not lock-free between processes")
  endif()
  if(library STREQUAL PAIR_CAS_LIBRARY AND NOT listing MATCHES "${LOCK_FREE_PAIR_CAS}")
    message(FATAL_ERROR "${library} has no ${LOCK_FREE_PAIR_CAS}: where did the pair CAS go?")
  endif()
endforeach()
message(STATUS "no 16-byte libatomic calls; ${LOCK_FREE_PAIR_CAS} present")
