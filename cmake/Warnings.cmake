# Warning flags for the project's own targets; third-party headers are included as system headers.
# The C++-only ones are left out of the few C sources (those that read Cyclone DDS's internal headers).
function(vt_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast
                                           -Woverloaded-virtual>
                                           -Wcast-align -Wno-unused-parameter -Wno-missing-field-initializers)
  if(VT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
