# Outside libraries, all from Debian 12 packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# libvips and ImageMagick (under libvips' BMP and ICO loader) are opened by
# the program when it first reads an image, by the names of the libraries it
# was compiled against (core/data/adapters/imaging/vips_setup.cpp): it
# compiles against their headers and does not link them. ImageMagick is
# called only to install its policy; that file alone gets its include paths
# and definitions (not its -fopenmp). Tests and benchmarks that make images
# of their own link libvips' C++ interface.
pkg_check_modules(VIPS REQUIRED vips)
pkg_check_modules(VIPSCPP REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(MAGICKCORE REQUIRED MagickCore)
pkg_check_modules(GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
function(hollvane_soname out pattern libraries)
  list(FILTER libraries INCLUDE REGEX "${pattern}")
  list(GET libraries 0 library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no SONAME in ${library}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
hollvane_soname(HOLLVANE_VIPS_SONAME "/libvips\\.so" "${VIPS_LINK_LIBRARIES}")
hollvane_soname(HOLLVANE_MAGICKCORE_SONAME "/libMagickCore" "${MAGICKCORE_LINK_LIBRARIES}")
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# Text drawn in its reading order (FriBidi) and shaped in its script's face
# (HarfBuzz): right-to-left names, Arabic joining, Indic conjuncts.
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
# DWARF reading (elfutils) resolves the diagnostics' stack frames into source
# file, routine and line, inlined calls included.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
find_package(OpenGL REQUIRED)

add_library(hollvane_thirdparty INTERFACE)
target_link_libraries(hollvane_thirdparty INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json OpenSSL::Crypto OpenSSL::SSL ZLIB::ZLIB
  PkgConfig::SQLITE3 PkgConfig::GOBJECT PkgConfig::SODIUM PkgConfig::ARGON2 PkgConfig::CURL
  PkgConfig::UTF8PROC PkgConfig::SECRET PkgConfig::LIBDW ${CMAKE_DL_LIBS})
target_include_directories(hollvane_thirdparty INTERFACE ${VIPS_INCLUDE_DIRS})

# Dear ImGui ships its GLFW and OpenGL 3 backends only as example sources; they
# are compiled into our build.
set(IMGUI_BACKENDS_DIR /usr/include/imgui/backends)
add_library(hollvane_gui STATIC
  /usr/share/doc/libimgui-dev/examples/backends/imgui_impl_glfw.cpp
  /usr/share/doc/libimgui-dev/examples/backends/imgui_impl_opengl3.cpp)
target_include_directories(hollvane_gui PUBLIC /usr/include/imgui ${IMGUI_BACKENDS_DIR})
target_compile_options(hollvane_gui PRIVATE -w)
target_link_libraries(hollvane_gui PUBLIC PkgConfig::IMGUI PkgConfig::GLFW OpenGL::GL PkgConfig::FRIBIDI
                      PkgConfig::HARFBUZZ ${CMAKE_DL_LIBS})
