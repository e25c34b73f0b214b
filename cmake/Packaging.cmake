# The Debian package (cpack -G DEB, from a Release build): the two programs, their man pages
# made from their --help by help2man at build time (gzipped, as Debian keeps them), the
# desktop file and icon (installed by src/ui), and the licence as the package's copyright file.
# dpkg-shlibdeps turns the shared libraries the programs link against into its Depends.

find_program(HELP2MAN_EXECUTABLE help2man)
if(HELP2MAN_EXECUTABLE)
  set(vx_man_dir ${PROJECT_BINARY_DIR}/man)
  set(vx_man_pages ${vx_man_dir}/vexilla.1.gz)
  # The programs run at build time: without leak reports (a sanitizer build) and, for the
  # desktop application, on Qt's offscreen platform.
  set(vx_run_env ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen)
  add_custom_command(
    OUTPUT ${vx_man_dir}/vexilla.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vx_man_dir}
    COMMAND ${vx_run_env} ${HELP2MAN_EXECUTABLE} --no-info
            --name "author the navigation layer of Blu-ray discs"
            --section 1 --output ${vx_man_dir}/vexilla.1 $<TARGET_FILE:vexilla>
    COMMAND gzip -9nf ${vx_man_dir}/vexilla.1
    DEPENDS vexilla
    VERBATIM)
  if(TARGET vexilla-gui)
    list(APPEND vx_man_pages ${vx_man_dir}/vexilla-gui.1.gz)
    add_custom_command(
      OUTPUT ${vx_man_dir}/vexilla-gui.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${vx_man_dir}
      COMMAND ${vx_run_env} ${HELP2MAN_EXECUTABLE} --no-info
              --name "design Blu-ray disc menus on top of an existing disc"
              --section 1 --output ${vx_man_dir}/vexilla-gui.1 $<TARGET_FILE:vexilla-gui>
      COMMAND gzip -9nf ${vx_man_dir}/vexilla-gui.1
      DEPENDS vexilla-gui
      VERBATIM)
  endif()
  add_custom_target(vx_man_pages ALL DEPENDS ${vx_man_pages})
  install(FILES ${vx_man_pages} DESTINATION share/man/man1)
else()
  message(STATUS "help2man not found: no man pages")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/vexilla RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexilla)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Blu-ray navigation authoring: menus from layered PSD files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Vexilla opens an existing BDMV folder and adds interactive menus designed as layered "
       "PSD files, a logo clip and new episodes; it also makes a new disc from MKV, MP4 and "
       "other video files. Command line (vexilla) and desktop application (vexilla-gui).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vexilla developers <vexilla@corvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries loaded on first use are not among those dpkg-shlibdeps finds (src/libav).
if(VEXILLA_LOADED_LIBRARY_PACKAGES)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VEXILLA_LOADED_LIBRARY_PACKAGES}")
endif()
# libass draws subtitles with the system's fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
