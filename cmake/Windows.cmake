# What the Windows (MinGW-w64) build adds; included from the top level when WIN32.
# The libraries come from TUNEWRIGHT_MINGW_DEPS, which scripts/build-windows.sh fills.

# The installer packaging/windows makes, which tests/windows runs.
set(TUNEWRIGHT_SETUP "${CMAKE_BINARY_DIR}/tunewright-setup-${PROJECT_VERSION}.exe")

# A release signed with the maintainer's certificate: each program as it is
# linked (tunewright_windows_version below), the installer as NSIS writes it.
# The environment names the certificate (scripts/sign-windows.sh); the build never holds it.
option(TUNEWRIGHT_SIGN "Sign the Windows programs and installer (scripts/sign-windows.sh)" OFF)
set(TUNEWRIGHT_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh")

# Standalone programs: the C and C++ runtimes, winpthreads, zlib, libpng and
# libjpeg are linked in, so the .exe files import only Windows' own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# Debian's JUCE turns off its bundled libpng and libjpeg and, on Linux, links the
# system's through this target; the same name here keeps every target's link line.
add_library(pkgconfig_JUCE_IMG_LINUX_DEPS INTERFACE)
add_library(juce::pkgconfig_JUCE_IMG_LINUX_DEPS ALIAS pkgconfig_JUCE_IMG_LINUX_DEPS)
target_link_libraries(pkgconfig_JUCE_IMG_LINUX_DEPS INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)

# tunewright_windows_icon(<target>): the program's icon as the resource IDI_ICON1
# with its 16, 32, 48 and 128 pixel images at 32 bits per pixel. Windows and
# JUCE's window class take the first icon of the .exe.
find_program(TUNEWRIGHT_ICOTOOL icotool REQUIRED)
set(_ico "${CMAKE_BINARY_DIR}/tunewright.ico")
set(_icon_pngs)
foreach(size 16 32 48 128)
    list(APPEND _icon_pngs "${PROJECT_SOURCE_DIR}/resources/icon-${size}.png")
endforeach()
add_custom_command(OUTPUT "${_ico}"
    COMMAND "${TUNEWRIGHT_ICOTOOL}" --create --bit-depth=32 --output "${_ico}" ${_icon_pngs}
    DEPENDS ${_icon_pngs}
    COMMENT "Windows icon from resources/icon-*.png")
file(WRITE "${CMAKE_BINARY_DIR}/tunewright.rc.in" "IDI_ICON1 ICON \"${_ico}\"\n")
configure_file("${CMAKE_BINARY_DIR}/tunewright.rc.in" "${CMAKE_BINARY_DIR}/tunewright.rc" COPYONLY)
add_custom_target(tunewright_ico DEPENDS "${_ico}")

function(tunewright_windows_icon target)
    target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/tunewright.rc")
    set_source_files_properties("${CMAKE_BINARY_DIR}/tunewright.rc" TARGET_DIRECTORY ${target}
        PROPERTIES OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/tunewright.ico")
    add_dependencies(${target} tunewright_ico)
endfunction()

# tunewright_windows_version(<target> <description>): a VERSIONINFO resource,
# so Explorer's Properties and installers see the version, the product and the
# licence of each .exe; and its signature in a signed release.
function(tunewright_windows_version target description)
    string(REPLACE "." "," _numbers "${PROJECT_VERSION}.0")
    set(_rc "${CMAKE_BINARY_DIR}/${target}-version.rc")
    file(WRITE "${_rc}" "1 VERSIONINFO
FILEVERSION ${_numbers}
PRODUCTVERSION ${_numbers}
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"CompanyName\", \"VT9R Tunewright\"
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
      VALUE \"InternalName\", \"${target}\"
      VALUE \"LegalCopyright\", \"GPL-3.0-or-later\"
      VALUE \"OriginalFilename\", \"${target}.exe\"
      VALUE \"ProductName\", \"VT9R Tunewright\"
      VALUE \"ProductVersion\", \"${PROJECT_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
    target_sources(${target} PRIVATE "${_rc}")
    if(TUNEWRIGHT_SIGN)
        add_custom_command(TARGET ${target} POST_BUILD COMMAND bash "${TUNEWRIGHT_SIGN_SCRIPT}" "$<TARGET_FILE:${target}>")
    endif()
endfunction()
