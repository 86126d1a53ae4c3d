# What `cmake --install` places and what the release archives hold: the two
# programs in bin/, the README and a commented sample configuration in
# share/doc/quarvex/. Nothing else installs; the test programs, the fake
# compiler and GoogleTest stay in the build tree.
include(GNUInstallDirs)

install(TARGETS quarvex wrapgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The example project's configuration names every key, so it doubles as the
# sample a user starts from.
install(FILES README.md examples/calc/calc.ini DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quarvex)

if(QX_STATIC_RUNTIME AND NOT WIN32)
  # libstdc++ built in: an unpacked program needs no C++ runtime of a given
  # version on the user's machine, only the C library (glibc 2.34 or later)
  # and libgcc_s, which glibc itself relies on. --gc-sections drops the parts
  # of libstdc++ the programs never call; kept, they would ask for glibc 2.36
  # (arc4random, behind std::random_device).
  foreach(program quarvex wrapgen)
    target_link_options(${program} PRIVATE -static-libstdc++ -Wl,--gc-sections)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME quarvex)
set(CPACK_PACKAGE_VENDOR quarvex)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quarvex builds a D project with one compiler call; wrapgen writes Win32 API wrappers")
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)
include(CPack)
