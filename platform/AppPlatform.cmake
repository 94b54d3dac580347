# The menu-bar application's seams: the toolkit layer on Qt 6 Widgets (ui/),
# the platform SDK stand-in (sdk/), desktop services (desktop/), user
# notifications (notify/) and the environment that serves them all (appenv/).
# fake/ folders go into vantrel_app_platform_fake.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Network)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

set(app_platform_globs
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sdk/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/notify/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/appenv/*.cpp)
vantrel_library(vantrel_app_platform
  GLOBS ${app_platform_globs}
  EXCLUDE "/fake/"
  DEPS vantrel_base vantrel_platform vantrel_foundation Qt6::Widgets Qt6::DBus Qt6::Network PkgConfig::LIBSECRET
       PkgConfig::JSONCPP)

vantrel_library(vantrel_app_platform_fake
  GLOBS ${CMAKE_CURRENT_SOURCE_DIR}/ui/fake/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sdk/fake/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/desktop/fake/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/notify/fake/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/appenv/fake/*.cpp
  DEPS vantrel_app_platform)
