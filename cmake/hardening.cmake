# The hardening Debian's packaging gives C and C++ programs that read
# untrusted files (dpkg-buildflags with hardening=+all), on by default: stack
# protector, fortified libc calls, stack clash probes, control-flow
# protection where the processor has it, a position-independent executable
# and read-only relocations bound at start-up. Each flag only where the
# compiler takes it (the cross compilers and clang take fewer).
option(SONAPLAY_HARDENING "Build with Debian's hardening flags" ON)
if(NOT SONAPLAY_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# -fPIE rather than CMake's position-independent code, which gives the static
# libraries -fPIC: that reaches the decoder's globals through the GOT.
foreach(flags -fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection "-Wformat -Werror=format-security")
  string(MAKE_C_IDENTIFIER "SONAPLAY_CXX ${flags}" supported)
  check_cxx_compiler_flag("${flags}" ${supported})
  if(${supported})
    separate_arguments(flags)
    add_compile_options(${flags})
  endif()
endforeach()

# glibc fortifies only optimised code, and the sanitizers check those calls
# themselves (fortified copies would hide them from AddressSanitizer).
if(NOT SONAPLAY_SANITIZE AND NOT SONAPLAY_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()

check_linker_flag(CXX "-pie" SONAPLAY_LINKS_PIE)
if(SONAPLAY_CXX__fPIE AND SONAPLAY_LINKS_PIE)
  add_link_options(-pie)
endif()
check_linker_flag(CXX "-Wl,-z,relro,-z,now" SONAPLAY_LINKS_RELRO_NOW)
if(SONAPLAY_LINKS_RELRO_NOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
