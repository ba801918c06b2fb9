// The program: the desktop window, or a project's map rendered to an image.

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/MainWindow.h"

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: kestrune-desktop [--classes METHOD] [PROJECT.ktp]\n"
    "       kestrune-desktop --render PROJECT.ktp OUT.png [--size WxH] [--classes METHOD]\n";

constexpr const char* kHelp =
    "\n"
    "Opens the Kestrune desktop GIS, with the project when one is given.\n"
    "\n"
    "Options:\n"
    "  --render PROJECT OUT.png  write the project's map as the window shows it (legend, scale\n"
    "                            bar and north arrow) to the PNG image OUT.png without a screen\n"
    "  --size WxH                the size of that image in pixels (default 1200x900; only with\n"
    "                            --render)\n"
    "  --classes METHOD          how the culverts are classed by their sediment (SED):\n"
    "                            quantiles (the default, as in the styles of the results)\n"
    "                            or natural-breaks\n"
    "  -h, --help                print this help and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, -display NAME, -reverse, ...) are passed\n"
    "on to Qt.\n"
    "\n"
    "Exit status: 0 done, 1 the project could not be opened or the image not written, 2 bad\n"
    "usage.\n";

// Qt's own options, with a value (as the next argument or after '=') or without.
constexpr std::string_view kQtValueOptions[] = {"-platform",        "-platformpluginpath",
                                                "-platformtheme",   "-plugin",
                                                "-qwindowgeometry", "-qwindowicon",
                                                "-qwindowtitle",    "-display",
                                                "-geometry",        "-style",
                                                "-stylesheet",      "-session",
                                                "-qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

struct Options {
    bool help = false;
    bool render = false;
    QSize size{1200, 900};
    bool sizeGiven = false;
    host::ClassMethod classes = host::ClassMethod::Quantiles;
    std::string project, out;
};

// A usage error: the message and the usage on stderr.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "kestrune-desktop: %s\n%s(see kestrune-desktop --help)\n", message.c_str(), kUsage);
    return 2;
}

bool ParseSize(const char* text, QSize& size) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text, "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w <= 0 || h <= 0 ||
        w > 20000 || h > 20000)
        return false;
    size = QSize(w, h);
    return true;
}

// The options; an error message when the command line is not one this
// program takes.
std::optional<std::string> Parse(int argc, char** argv, Options& o) {
    const auto isQtValueOption = [](std::string_view a) {
        for (std::string_view q : kQtValueOptions) {
            if (a == q) return 1;  // value follows
            if (a.size() > q.size() && a.substr(0, q.size()) == q && a[q.size()] == '=')
                return 0;  // -style=fusion
        }
        return -1;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hasNext = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--render") {
            if (i + 2 >= argc)
                return "--render needs the project and the image: --render PROJECT.ktp OUT.png";
            o.render = true;
            o.project = argv[++i];
            o.out = argv[++i];
        } else if (a == "--size") {
            if (!hasNext) return "--size needs WxH, e.g. --size 1600x1200";
            if (!ParseSize(argv[++i], o.size))
                return std::string("--size ") + argv[i] + ": expected WxH, e.g. 1600x1200";
            o.sizeGiven = true;
        } else if (a == "--classes") {
            if (!hasNext) return "--classes needs natural-breaks or quantiles";
            const std::string_view m = argv[++i];
            if (m == "natural-breaks") {
                o.classes = host::ClassMethod::NaturalBreaks;
            } else if (m == "quantiles") {
                o.classes = host::ClassMethod::Quantiles;
            } else {
                return std::string("--classes ") + argv[i] + ": expected natural-breaks or quantiles";
            }
        } else if (const int qt = isQtValueOption(a); qt >= 0) {
            if (qt == 1) {
                if (!hasNext) return std::string(a) + " needs a value";
                ++i;
            }
        } else if (std::find(std::begin(kQtFlags), std::end(kQtFlags), a) != std::end(kQtFlags)) {
            continue;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + std::string(a);
        } else if (o.render || !o.project.empty()) {
            return "one project at a time: " + std::string(a) + " is one too many";
        } else {
            o.project = a;
        }
    }
    if (o.sizeGiven && !o.render) return "--size is for the image of --render";
    return std::nullopt;
}

}  // namespace

int RunDesktop(int argc, char** argv) {
    Options o;
    if (const auto error = Parse(argc, argv, o)) return UsageError(*error);
    if (o.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    // Without a screen, the offscreen platform draws all the same.
    if (o.render && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Kestrune");

    MainWindowOptions options;
    options.CulvertClasses = o.classes;
    if (o.render) {
        options.Headless = true;
        MainWindow window(options);
        window.resize(o.size);
        if (!window.OpenProject(QString::fromStdString(o.project))) return 1;
        // A map with a layer missing is not the map asked for (the reason is on stderr).
        if (!window.OpenWarnings().empty()) return 1;
        if (!window.ExportPng(QString::fromStdString(o.out), o.size)) return 1;
        std::printf("%s\n", o.out.c_str());
        return 0;
    }

    MainWindow window(options);
    window.show();
    if (!o.project.empty()) window.OpenProject(QString::fromStdString(o.project));
    return qapp.exec();
}

}  // namespace app
