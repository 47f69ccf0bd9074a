// tolvar-demo: the demonstration window of the bar indicator.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tolvar/Language.h>
#include <tolvar/Version.h>

#include "Application.h"
#include "ProgramSupport.h"
#include "Unit1.h"

namespace tolvar {
namespace {

// Qt aborts the program when its X11 platform finds no display to connect
// to. Ask libxcb, through which that platform connects, before Qt does;
// any other platform, or a machine without libxcb, is left to Qt.
bool NoXDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform") return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        if (std::strncmp(platform, "xcb", 3) != 0) return false;
    } else {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland && *wayland) return false;
    }
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool none = false;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);  // the display DISPLAY names
        none = hasError(connection) != 0;
        disconnect(connection);
    }
    dlclose(xcb);
    return none;
}

// Qt's own options that take a value, which Qt reads only as "-name value"
// (or "--name value").
const std::vector<std::string_view> kQtOptionsWithValue = {
    "-platform",  "--platform",  "-platformpluginpath", "--platformpluginpath", "-platformtheme", "--platformtheme",
    "-plugin",    "--plugin",    "-qwindowgeometry",    "--qwindowgeometry",    "-qwindowicon",   "--qwindowicon",
    "-qwindowtitle", "--qwindowtitle", "-session", "--session", "-display", "--display", "-style", "--style",
    "-stylesheet", "--stylesheet"};
const char* const kUsage =
    "Usage: tolvar-demo [--language en|ru] [Qt options]\n"
    "  or:  tolvar-demo --help | --version\n"
    "\n"
    "Opens the demonstration window of the bar indicator: \"Создать\" makes two indicators, one in a\n"
    "window of its own and one on the window's panel; while \"Выполнять\" is ticked a timer feeds them\n"
    "pseudo-random values; \"Удалить\" releases them. Right-click a picture to choose the control\n"
    "mode; left-click a bar to read it out.\n"
    "\n"
    "Options:\n"
    "  --language en|ru   the indicators' texts in English, or as written in Russian (the default)\n"
    "\n"
    "Qt options (the standard ones of every Qt program), for example:\n"
    "  -platform NAME     the Qt platform plugin (xcb, wayland, offscreen); also QT_QPA_PLATFORM\n"
    "  -display DISPLAY   the X display to open\n"
    "\n"
    "Environment:\n"
    "  DISPLAY            the X display; without one the program says so and exits 1\n";

// --help and --version are answered before Qt starts, so that they need no display.
bool Answered(int argc, char** argv, int* status) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a != "--help" && a != "-h" && a != "--version") continue;
        const bool ok = a == "--version" ? std::printf("tolvar-demo %s\n", kVersionString) >= 0
                                         : std::fputs(kUsage, stdout) >= 0;
        *status = ok && std::fflush(stdout) == 0 ? 0 : 1;
        return true;
    }
    return false;
}

}  // namespace
}  // namespace tolvar

int main(int argc, char** argv) {
    // "--name=value" is taken as "--name value", as by every program of ours.
    std::vector<std::string> split = tolvar::SplitLongOptions(argc, argv, tolvar::kQtOptionsWithValue);
    std::vector<char*> pointers;
    for (std::string& a : split) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    argc = int(split.size());
    argv = pointers.data();
    if (int status = 0; tolvar::Answered(argc, argv, &status)) return status;
    // The indicators' texts stay as written (Russian) unless --language asks.
    std::optional<tolvar::Language> language;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--language") continue;
        language = i + 1 < argc ? tolvar::languageFromName(argv[i + 1]) : std::nullopt;
        if (!language) {
            std::fputs("tolvar-demo: --language: want en or ru\n", stderr);
            return 2;
        }
    }
    if (tolvar::NoXDisplay(argc, argv)) {
        std::fputs("tolvar-demo: no screen: set DISPLAY (an X display) or WAYLAND_DISPLAY\n", stderr);
        return 1;
    }
    tolvar::Application->Initialize(argc, argv);
    if (language) tolvar::setLanguage(*language);
    tolvar::Application->CreateForm(tolvar::Form1);
    tolvar::Application->Run();
    return 0;
}
