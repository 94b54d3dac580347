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
# Each seam's folder is published on its own ("platform/ui/...", ...), never
# platform/ as a whole: the services below are seen only by what links them.
set(app_platform_views ${CMAKE_CURRENT_SOURCE_DIR}/ui ${CMAKE_CURRENT_SOURCE_DIR}/sdk
  ${CMAKE_CURRENT_SOURCE_DIR}/desktop ${CMAKE_CURRENT_SOURCE_DIR}/notify ${CMAKE_CURRENT_SOURCE_DIR}/appenv)
vantrel_library(vantrel_app_platform
  GLOBS ${app_platform_globs}
  EXCLUDE "/fake/"
  VIEWS ${app_platform_views}
  DEPS vantrel_base Qt6::Widgets PkgConfig::JSONCPP vantrel_platform_messageport vantrel_platform_plist
  PRIVATE_DEPS vantrel_platform_bundle vantrel_platform_launcher Qt6::DBus Qt6::Network PkgConfig::LIBSECRET)

# The one QObject with slots (the notification service's signals arrive at slots only).
qt_wrap_cpp(app_platform_moc ${CMAKE_CURRENT_SOURCE_DIR}/notify/linux/NotificationSignals.h)
target_sources(vantrel_app_platform PRIVATE ${app_platform_moc})

vantrel_library(vantrel_app_platform_fake
  GLOBS ${CMAKE_CURRENT_SOURCE_DIR}/ui/fake/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sdk/fake/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/desktop/fake/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/notify/fake/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/appenv/fake/*.cpp
  VIEWS ${app_platform_views}
  DEPS vantrel_app_platform)
