#include "tests/app/DesktopFixture.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "app/MapCanvas.h"
#include "app/QtScreenDisplay.h"
#include "app/QtWindowSystem.h"
#include "host/map/Map.h"
#include "tests/support/FileStorage.h"

namespace desktop_test {

std::string WriteProject(const test_support::TempDir& dir, const test_support::ProjectOptions& options,
                         const std::string& name) {
    test_support::ProjectOptions o = options;
    o.Folder = dir.Path();
    o.Storage = test_support::FileStorage();
    test_support::TestProject project(o);
    const std::string path = dir / name;
    project.App().SaveDocument(path);
    return path;
}

Desktop::Desktop(bool defaultModel) {
    app::MainWindowOptions options;
    options.RegisterDefaultModel = defaultModel;
    if (!defaultModel)
        options.Register = [](host::ClassRegistry& registry) { test_support::RegisterFixedSedimentModel(registry); };
    m_window = std::make_unique<app::MainWindow>(options);
    m_window->Windows().Answer = [this](const host::MessageRecord& m) {
        if (m.Buttons != host::MsgButtons::OK && !Answers.empty()) {
            const host::MsgResult a = Answers.front();
            Answers.pop_front();
            return a;
        }
        if (m.Buttons == host::MsgButtons::YesNo || m.Buttons == host::MsgButtons::YesNoCancel)
            return host::MsgResult::Yes;
        return host::MsgResult::OK;
    };
    m_window->resize(1000, 720);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) throw std::runtime_error("the window was not shown");
    QApplication::setActiveWindow(m_window.get());
    QCoreApplication::processEvents();
}

Desktop::~Desktop() = default;

std::vector<host::MessageRecord>& Desktop::Messages() { return m_window->Windows().Messages; }

QPoint Desktop::PixelOf(double x, double y) const {
    const host::DevicePoint d = m_window->Display()->Transformation().FromMapPoint({x, y});
    return {d.X, d.Y};
}

void Desktop::ClickMap(double x, double y, Qt::MouseButton button) {
    const QPoint p = PixelOf(x, y);
    QTest::mouseMove(m_window->Canvas(), p);
    QTest::mouseClick(m_window->Canvas(), button, Qt::NoModifier, p);
    QCoreApplication::processEvents();
}

void Desktop::Trigger(const std::string& progId, const std::function<void(QWidget*)>& during) {
    QAction* action = m_window->ActionFor(progId);
    if (!action) throw std::runtime_error("no action for " + progId);
    if (during) {
        // Runs once the modal form's own event loop is turning.
        QTimer::singleShot(0, m_window.get(), [during] {
            QWidget* modal = QApplication::activeModalWidget();
            during(modal);
        });
    }
    action->trigger();
    QCoreApplication::processEvents();
}

std::shared_ptr<host::IFeatureLayer> Desktop::LayerNamed(const std::string& name) const {
    auto map = m_window->App().GetDocument()->GetMap();
    for (int i = 0; i < map->LayerCount(); ++i) {
        if (map->Layer(i)->Name() == name) return std::dynamic_pointer_cast<host::IFeatureLayer>(map->Layer(i));
    }
    return nullptr;
}

std::string Desktop::Text(const std::vector<host::MessageRecord>& messages) {
    std::string all;
    for (const auto& m : messages) all += m.Text + "\n";
    return all;
}

double SumOf(const host::FeatureClassPtr& cls, const std::string& field) {
    double total = 0.0;
    for (const host::Value& v : test_support::FieldValues(cls, field)) {
        if (v.IsNumeric()) total += v.ToDouble();
    }
    return total;
}

int CountOf(const host::FeatureClassPtr& cls) { return static_cast<int>(cls->Rows().size()); }

}  // namespace desktop_test
