#include "app/ReportExport.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QStatusBar>
#include <exception>
#include <filesystem>

#include "app/MainWindow.h"
#include "core/clsExt.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "host/gdal/GdalIO.h"
#include "host/map/FeatureLayer.h"
#include "host/map/Map.h"
#include "report/Report.h"

namespace app {

namespace fs = std::filesystem;

void PlaceAboveStreams(MainWindow& window, const host::LayerPtr& layer) {
    const auto ext = window.Ext();
    const auto map = window.App().GetDocument()->GetMap();
    int at = -1, streams = -1;
    for (int i = 0; i < map->LayerCount(); ++i) {
        if (map->Layer(i) == layer) at = i;
        if (ext && ext->StreamLayer() && map->Layer(i) == ext->StreamLayer()) streams = i;
    }
    if (at >= 0 && streams > at + 1) window.MoveLayer(layer, streams - at - 1);
}

void ExportReport(MainWindow& window) {
    const QString folder = QFileDialog::getExistingDirectory(&window, "Export Report - choose a folder");
    if (!folder.isEmpty()) ExportReportTo(window, folder);
}

bool ExportReportTo(MainWindow& window, const QString& folder) {
    const auto map = window.App().GetDocument()->GetMap();
    report::ReportSettings settings;
    settings.RenderMap = [&](const fs::path& reaches) -> std::optional<report::MapPicture> {
        // The map as the window shows it, with the reaches over the streams for the picture.
        const auto layer = std::make_shared<host::FeatureLayer>(
            host::gdal::OpenWorkspace(reaches.string(), map->XYTolerance())->OpenFeatureClass(report::kReachLayerName));
        map->InsertLayer(layer, 0);
        QImage image;
        try {
            PlaceAboveStreams(window, layer);
            image = window.RenderImage(QSize());  // the canvas as it is
        } catch (...) {
            window.RemoveLayer(layer);
            throw;
        }
        window.RemoveLayer(layer);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG")) return std::nullopt;
        report::MapPicture picture;
        picture.Png.assign(bytes.begin(), bytes.end());
        picture.Width = image.width();
        picture.Height = image.height();
        return picture;
    };
    settings.MapMissing = "The map could not be drawn.";
    report::ReportSummary summary;
    try {
        summary = report::WriteReport(window.App(), fs::path(folder.toStdString()), settings);
    } catch (const std::exception& e) {
        host::MsgBox(std::string("The report could not be written: ") + e.what(), host::MsgButtons::OK,
                     host::MsgIcon::Critical);
        window.AfterEvent();
        return false;
    }
    // The reaches with their sums join the map (in place of an earlier export of the same file).
    const std::string reaches = (summary.Dir / "reaches.gpkg").string();
    for (int i = map->LayerCount() - 1; i >= 0; --i) {
        const auto fl = std::dynamic_pointer_cast<host::IFeatureLayer>(map->Layer(i));
        if (fl && fl->FeatureClass() && fl->FeatureClass()->GetWorkspace() &&
            fs::path(fl->FeatureClass()->GetWorkspace()->PathName()).lexically_normal() ==
                fs::path(reaches).lexically_normal())
            window.RemoveLayer(map->Layer(i));
    }
    for (const host::LayerPtr& layer : window.AddDataFile(QString::fromStdString(reaches)))
        PlaceAboveStreams(window, layer);
    window.statusBar()->showMessage(
        QString::fromStdString("Report written to " + (summary.Dir / "report.html").string()), 10000);
    window.AfterEvent();
    return true;
}

}  // namespace app
