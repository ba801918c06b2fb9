#pragma once
// A small project on disk (roads, culverts, streams in a GeoPackage, the DEM
// as a GeoTIFF, and the project file) and a main window with the fixed
// sediment model (or the default one), whose message boxes are answered by a
// script instead of a user.

#include <QImage>
#include <QPoint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "host/framework/WindowSystem.h"
#include "tests/support/Fixtures.h"

namespace desktop_test {

// Writes the project into the folder and returns the project file's path.
std::string WriteProject(const test_support::TempDir& dir, const test_support::ProjectOptions& options,
                         const std::string& name = "demo.ktp");

class Desktop {
public:
    // With the default sediment model instead of the fixed one when asked.
    explicit Desktop(bool defaultModel = false);
    ~Desktop();

    [[nodiscard]] app::MainWindow& Window() { return *m_window; }
    [[nodiscard]] std::vector<host::MessageRecord>& Messages();
    // Answers for the next message boxes that ask (others: OK, and Yes).
    std::deque<host::MsgResult> Answers;

    // The device pixel of a map point on the canvas.
    [[nodiscard]] QPoint PixelOf(double x, double y) const;
    // A left (or right) click on the canvas at a map point, with the mouse
    // moved there first as a user would.
    void ClickMap(double x, double y, Qt::MouseButton button = Qt::LeftButton);
    // Triggers the command's first action, running `during` inside the modal
    // form the command opens (the form's view is the active modal widget).
    void Trigger(const std::string& progId, const std::function<void(QWidget* modal)>& during = {});
    [[nodiscard]] std::shared_ptr<host::IFeatureLayer> LayerNamed(const std::string& name) const;
    [[nodiscard]] static std::string Text(const std::vector<host::MessageRecord>& messages);

private:
    std::unique_ptr<app::MainWindow> m_window;
};

// The sum of a numeric field over a class.
double SumOf(const host::FeatureClassPtr& cls, const std::string& field);
int CountOf(const host::FeatureClassPtr& cls);

}  // namespace desktop_test
