# The menu-bar application's seams, one target per folder: the toolkit layer
# on Qt 6 Widgets (ui/), user notifications (notify/), desktop services
# (desktop/), the platform SDK stand-in (sdk/) and the environment that serves
# them all (appenv/). A folder's fake/ sources make its _fake target; a fake
# of headers only comes with the service's own folder.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Network)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

vantrel_platform_service(FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/ui APPLICATION
  DEPS Qt6::Widgets
  FAKE_DEPS vantrel_base)

vantrel_platform_service(FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/notify APPLICATION
  DEPS vantrel_platform_ui Qt6::Widgets
  PRIVATE_DEPS Qt6::DBus)
# The one QObject with slots (the notification service's signals arrive at slots only).
qt_wrap_cpp(notify_moc ${CMAKE_CURRENT_SOURCE_DIR}/notify/linux/NotificationSignals.h)
target_sources(vantrel_platform_notify PRIVATE ${notify_moc})

vantrel_platform_service(FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/desktop APPLICATION
  DEPS Qt6::Widgets
  PRIVATE_DEPS vantrel_base vantrel_platform_bundle vantrel_platform_launcher vantrel_platform_messageport vantrel_platform_process
       PkgConfig::JSONCPP Qt6::Network PkgConfig::LIBSECRET)

vantrel_platform_service(FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/sdk APPLICATION
  DEPS vantrel_base vantrel_platform_ui vantrel_platform_desktop vantrel_platform_messageport vantrel_platform_plist
       PkgConfig::JSONCPP Qt6::Widgets
  PRIVATE_DEPS vantrel_platform_bundle ZLIB::ZLIB)

vantrel_platform_service(FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/appenv APPLICATION
  DEPS vantrel_platform_ui vantrel_platform_notify vantrel_platform_desktop vantrel_platform_sdk Qt6::Widgets
  FAKE_DEPS vantrel_platform_ui_fake)
