# Run by cmake --install: writes QVZIZUdad.pc for the prefix being installed
# to (the configured one, or that of --prefix) and installs it. Its folders
# are absolute and clean, so that a host linked with its libdir as rpath gets
# that folder as its RUNPATH.
#
# Set by the caller: QVZ_PC_TEMPLATE, QVZ_PC_OUTPUT, QVZ_PC_VERSION and the
# install folders QVZ_PC_LIBDIR and QVZ_PC_INCLUDEDIR, relative to the prefix
# or absolute.

# `folder` (relative to the prefix, or absolute) as a clean absolute path.
function(qvz_pc_folder variable folder)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  # Without "." and "..", doubled or final "/".
  get_filename_component(folder "${folder}" ABSOLUTE)
  set(${variable} "${folder}" PARENT_SCOPE)
endfunction()

qvz_pc_folder(QVZ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
qvz_pc_folder(QVZ_PC_LIBDIR_FULL "${QVZ_PC_LIBDIR}")
qvz_pc_folder(QVZ_PC_INCLUDEDIR_FULL "${QVZ_PC_INCLUDEDIR}")
configure_file("${QVZ_PC_TEMPLATE}" "${QVZ_PC_OUTPUT}" @ONLY)
# file(INSTALL) puts DESTDIR in front and records the file in the manifest.
file(INSTALL "${QVZ_PC_OUTPUT}" DESTINATION "${QVZ_PC_LIBDIR_FULL}/pkgconfig")
