#include "app/OffscreenMap.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "app/MainWindow.h"
#include "app/ReportExport.h"

namespace app {

namespace {

// Qt's notes about the missing screen and session are no news to a command
// line user; everything else goes on to stderr.
void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || message.startsWith("QStandardPaths:") ||
        message.contains("propagateSizeHints"))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

MapImage RenderProjectMap(const std::string& project, const std::vector<std::string>& addFiles, int width,
                          int height) {
    std::unique_ptr<QApplication> own;
    const QtMessageHandler previous = qInstallMessageHandler(QuietHandler);
    struct Restore {
        QtMessageHandler handler;
        ~Restore() { qInstallMessageHandler(handler); }
    } restore{previous};
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kestrune";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }
    MapImage out;
    {
        MainWindowOptions options;
        options.Headless = true;
        MainWindow window(options);
        window.resize(width, height);
        if (!window.OpenProject(QString::fromStdString(project)))
            throw std::runtime_error("the map could not be drawn: the project " + project + " could not be opened");
        for (const std::string& file : addFiles) {
            for (const host::LayerPtr& layer : window.AddDataFile(QString::fromStdString(file)))
                PlaceAboveStreams(window, layer);
        }
        const QImage image = window.RenderImage(QSize(width, height));
        if (image.isNull()) throw std::runtime_error("the map could not be drawn");
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) throw std::runtime_error("the map could not be encoded as PNG");
        out.Png.assign(bytes.begin(), bytes.end());
        out.Width = image.width();
        out.Height = image.height();
    }
    return out;
}

}  // namespace app
