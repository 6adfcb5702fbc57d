# The build of scripts/package.sh (QUILLMERE_PACKAGE=ON): programs that run on
# a user's machine with nothing installed beside them, whose bytes depend on
# the commit and the toolchain alone, not on the folder, the clock or the user
# that built them. Included by the top CMakeLists.txt after project(), before
# any target.

# No path of the build machine in the objects: __FILE__, debug info and the
# compilation folder are named relative to the source folder. The build folder
# lies inside it and gets a map of its own; GCC tries the last map first.
add_compile_options(
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

# No symbols or debug info in what users download.
add_link_options(-s)

if(WIN32)
  # The PE header's TimeDateStamp stays 0 instead of the link time.
  add_link_options(LINKER:--no-insert-timestamp)
else()
  # The C++ runtime and libgcc inside the binary, so that it needs only the C
  # library (zlib is linked in by ZLIB_USE_STATIC_LIBS).
  add_link_options(-static-libstdc++ -static-libgcc)
endif()

# Static libraries in ar's deterministic mode: members with zero times, owners
# and modes of 0644, whatever the distribution's default.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
