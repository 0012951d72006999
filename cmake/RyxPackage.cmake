# What the Debian package of the updater carries (scripts/package): the program under
# /usr/bin, installed with "cmake --install <build> --component updater".
include(GNUInstallDirs)
if(TARGET TovmirUpdate)
  install(TARGETS TovmirUpdate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT updater)
endif()
