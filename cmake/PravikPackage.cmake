# The Debian package: everything `cmake --install` puts in place. Its
# dependencies are worked out from the libraries the programs and the
# extension link (dpkg-shlibdeps). Build it with
#   cmake -S . -B build/release -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build/release && \
#   (cd build/release && cpack)
# The package installs under the prefix the build was configured with: the
# entries and the extension name the converter by that path.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pravik-convert)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pravik")
set(CPACK_PACKAGE_CONTACT "Pravik developers <pravik@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch image converter with file manager menu entries")
set(CPACK_PACKAGE_DESCRIPTION
    "Converts the images selected in a file manager (GNOME Files, Dolphin, Thunar, Nemo) to JPEG, JPEG 2000, GIF, PSD, TIFF, BMP, PNG, ICO, PCX, TGA, PXM, WBMP, PostScript or PDF, in a small window or on the command line (pravik-convert).")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
