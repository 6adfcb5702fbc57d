# libdeflate, the whole-buffer deflate coder beside zlib: the target
# quillmere_libdeflate. Included by the top CMakeLists.txt.
#
# Debian ships it for Linux (libdeflate-dev, found through pkg-config) but has
# no mingw-w64 build of it, so a Windows build compiles the library from a
# source tree: QUILLMERE_LIBDEFLATE_SOURCE, the folder of Debian's source
# package of the same version that scripts/build-windows.sh unpacks. The
# programs scripts/package.sh ships link it statically either way.
set(QUILLMERE_LIBDEFLATE_SOURCE "" CACHE PATH
  "A libdeflate source tree to build the library from, instead of the system's")

if(QUILLMERE_LIBDEFLATE_SOURCE)
  set(src ${QUILLMERE_LIBDEFLATE_SOURCE})
  if(NOT EXISTS ${src}/libdeflate.h OR NOT EXISTS ${src}/lib/deflate_compress.c)
    message(FATAL_ERROR "QUILLMERE_LIBDEFLATE_SOURCE (${src}) holds no libdeflate source tree")
  endif()
  # The library's own sources, as its Makefile builds them (without gzip,
  # which nothing here calls).
  add_library(quillmere_libdeflate STATIC
    ${src}/lib/adler32.c
    ${src}/lib/crc32.c
    ${src}/lib/deflate_compress.c
    ${src}/lib/deflate_decompress.c
    ${src}/lib/utils.c
    ${src}/lib/x86/cpu_features.c
    ${src}/lib/arm/cpu_features.c
    ${src}/lib/zlib_compress.c
    ${src}/lib/zlib_decompress.c
  )
  target_include_directories(quillmere_libdeflate PUBLIC ${src})
  set_target_properties(quillmere_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  # Its Makefile's flags; its code is not ours to hold to our warnings.
  target_compile_options(quillmere_libdeflate PRIVATE -O2 -fomit-frame-pointer -w)
  target_compile_definitions(quillmere_libdeflate PRIVATE _ANSI_SOURCE)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBDEFLATE REQUIRED libdeflate)
  if(QUILLMERE_PACKAGE)
    # The archive, so that the shipped program needs no libdeflate.so.0.
    set(names libdeflate.a)
  else()
    set(names deflate)
  endif()
  find_library(QUILLMERE_LIBDEFLATE_LIBRARY NAMES ${names}
    HINTS ${LIBDEFLATE_LIBRARY_DIRS} NO_CACHE REQUIRED)
  add_library(quillmere_libdeflate INTERFACE)
  target_include_directories(quillmere_libdeflate INTERFACE ${LIBDEFLATE_INCLUDE_DIRS})
  target_link_libraries(quillmere_libdeflate INTERFACE ${QUILLMERE_LIBDEFLATE_LIBRARY})
endif()
