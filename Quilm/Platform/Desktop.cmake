# Desktop layers: input access on X11, the desktop's settings programs, the Secret Service.
pkg_check_modules(QUILM_X11 REQUIRED IMPORTED_TARGET x11 xi xtst)
find_package(Qt6Keychain REQUIRED)

target_sources(quilm_platform PRIVATE
    InputAccessProbe.h InputAccessProbe.cpp
    DesktopSettingsLauncher.h DesktopSettingsLauncher.cpp
    SecretStore.h SecretStore.cpp
)
target_link_libraries(quilm_platform PRIVATE PkgConfig::QUILM_X11 qt6keychain)
