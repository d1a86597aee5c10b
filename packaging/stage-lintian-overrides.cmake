# Run by CPack on the staged tree of the Debian package (CPACK_PRE_BUILD_SCRIPTS),
# so the overrides go into the package only: a plain `cmake --install` has
# no use for them.
set(dir "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${dir}")
file(COPY_FILE "${CPACK_KARTOTEKA_LINTIAN_OVERRIDES}" "${dir}/${CPACK_PACKAGE_NAME}")
