# `make package`: the programs, the desktop entry and the icons as one package. On Linux that is a
# Debian package (kestrin_<version>_<arch>.deb) with its run-time dependencies from
# dpkg-shlibdeps; another platform's build sets its own generator before this file is included.
include(GNUInstallDirs)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)  # a zip to unpack and run
  return()
endif()
if(EMSCRIPTEN)
  return()  # the browser build is served as files, not installed
endif()

if(NOT DEFINED CPACK_GENERATOR AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
endif()
# Kept for the package tests: including CPack leaves CPACK_GENERATOR at the source generators.
set(KESTRIN_PACKAGE_GENERATOR "${CPACK_GENERATOR}")

set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "The kestrin developers")
set(CPACK_PACKAGE_CONTACT "The kestrin developers <maintainers@users.noreply.c-seed-f1ffc50a.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time 3D demo drawn by its own software renderer")
set(CPACK_PACKAGE_DESCRIPTION
  "kestrin shows a flat-shaded cube spinning about three axes at about
60 frames a second, lit by a light whose colour runs round the hue
circle, in a small window with a Japanese menu and an About box. Every
pixel is drawn by its own exact software renderer, so the same frame is
the same picture on every machine.

The package also holds kestrin-snapshot, which renders the demo's
frames to PNG files without a display.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY kestrin)
set(CPACK_PACKAGE_FILE_NAME "kestrin-${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

# Debian: installed under /usr, named and described the Debian way.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, so dpkg-shlibdeps cannot see them; the Japanese
# menu needs a font with its glyphs, found through fontconfig. The wayland plugin is recommended,
# not required: X11 desktops, and Wayland desktops with Xwayland (GNOME, KDE), run kestrin
# without it; a Wayland session without Xwayland needs it, and kestrin names the package there.
# apt installs recommended packages unless told otherwise.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-vlgothic | fonts-noto-cjk")

# What every Debian package carries: under /usr/share/doc the copyright file and the changelog,
# and a manual page per program, compressed reproducibly (no name or time in the gzip header).
set(KESTRIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${KESTRIN_DOC_DIR})
find_program(KESTRIN_GZIP gzip)
if(NOT KESTRIN_GZIP)
  message(WARNING "gzip not found: the changelog and the manual pages are not installed")
else()
  set(compressed)
  foreach(name changelog kestrin.1 kestrin-snapshot.1)
    set(out ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
      COMMAND ${KESTRIN_GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/${name} > ${out}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${name}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND compressed ${out})
  endforeach()
  add_custom_target(kestrin_doc_files ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${KESTRIN_DOC_DIR})
  foreach(program kestrin kestrin-snapshot)
    if(TARGET ${program})
      install(FILES ${CMAKE_BINARY_DIR}/packaging/${program}.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
endif()

include(CPack)
