// The program: the desktop window, or a project's map rendered to an image.

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/MainWindow.h"

namespace app {

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: kestrune-desktop [PROJECT]\n"
                 "       kestrune-desktop --render PROJECT OUT.png [--size WxH]\n");
}

bool ParseSize(const char* text, QSize& size) {
    int w = 0, h = 0;
    char x = 0;
    if (std::sscanf(text, "%d%c%d", &w, &x, &h) != 3 || (x != 'x' && x != 'X') || w <= 0 || h <= 0 ||
        w > 20000 || h > 20000)
        return false;
    size = QSize(w, h);
    return true;
}

}  // namespace

int RunDesktop(int argc, char** argv) {
    bool render = false;
    QSize size(1200, 900);
    std::string project, out;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--render") == 0) {
            if (i + 2 >= argc) {
                Usage();
                return 2;
            }
            render = true;
            project = argv[++i];
            out = argv[++i];
        } else if (std::strcmp(a, "--size") == 0) {
            if (i + 1 >= argc || !ParseSize(argv[++i], size)) {
                Usage();
                return 2;
            }
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            Usage();
            return 0;
        } else if (a[0] == '-' && !render) {
            continue;  // Qt's own options
        } else if (project.empty()) {
            project = a;
        }
    }
    // Without a screen, the offscreen platform draws all the same.
    if (render && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Kestrune");

    if (render) {
        MainWindowOptions options;
        options.Headless = true;
        MainWindow window(options);
        window.resize(size);
        if (!window.OpenProject(QString::fromStdString(project))) return 1;
        if (!window.ExportPng(QString::fromStdString(out), size)) return 1;
        std::printf("%s\n", out.c_str());
        return 0;
    }

    MainWindow window;
    window.show();
    if (!project.empty()) window.OpenProject(QString::fromStdString(project));
    return qapp.exec();
}

}  // namespace app
